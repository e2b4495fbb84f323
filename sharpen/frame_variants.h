// Choosing the variant (and the thread cap) of the frame callback.
//
// Each frame asks the CPU once (cpuid) and takes the best variant that is
// built into the module, that the CPU and operating system support, and that
// is not above the caller's cap. The module's frame callback takes its cap
// from variant_control; the module itself never changes it: it is there for
// the tests and the benchmarks, which lower it to run each variant through
// the ordinary frame callback.
#pragma once

#include "sharpen/cpu_features.h"
#include "sharpen/row_kernels.h"

namespace tolvane {

struct VariantControl {
  Variant cap;   ///< the best variant frames may use; kAvx512 normally
  Variant* ran;  ///< when not null, each frame stores here the variant that sharpened it
  int32_t max_threads = 0;  ///< the most threads a frame may use; 0 (normally): ThreadLimit
};

// Module-wide, for the module's frame callback only; written only by tests
// and benchmarks, read once per frame.
extern constinit VariantControl variant_control;

// The best variant that this module and these features can run.
Variant BestVariant(const CpuFeatures& features);

// The variant for the next frame: BestVariant of the CPU now, at most cap.
Variant ChooseVariant(Variant cap);

// The row kernels of a variant; null for the plain form and for variants not
// built into this module.
const RowKernels* KernelsFor(Variant variant);

// "plain", "sse2", "avx2", "avx512".
const char* VariantName(Variant variant);

}  // namespace tolvane
