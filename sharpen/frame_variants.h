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

// Where the row kernels ask for the next row to load, for a CPU. Intel cores
// take the second-level cache: there the first level is better left to the
// row's own work (the ring of rows, the column sums, the row being
// finished), and measured on a Xeon, whole frames were faster that way. On
// AMD Zen 5 the first level was as fast or faster, so other CPUs keep it
// (docs/performance.md).
UpcomingCache UpcomingCacheFor(const CpuFeatures& features);

// The row kernels of a variant; null for the plain form and for variants not
// built into this module. Without `upcoming`, UpcomingCacheFor this CPU.
const RowKernels* KernelsFor(Variant variant);
const RowKernels* KernelsFor(Variant variant, UpcomingCache upcoming);

// "plain", "sse2", "avx2", "avx512".
const char* VariantName(Variant variant);

}  // namespace tolvane
