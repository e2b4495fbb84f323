// Choosing the variant of a frame: the best one that is built into the
// module, that the CPU and operating system support (asked once per process,
// cpuid), and that is not above the caller's cap.
#pragma once

#include "sharpen/cpu_features.h"
#include "sharpen/row_kernels.h"

namespace tolvane {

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
