/*
 * Maps variants to their row kernels and picks the one a frame runs: the best the CPU reports,
 * stepped down past variants that are not built, then limited by the caller's cap. Kernels
 * prefetch into the second-level cache on Intel and the first-level cache otherwise.
 */
#include "sharpen/frame_variants.h"

namespace tolvane {

#if defined(TOLVANE_X86_KERNELS)
#define TOLVANE_KERNELS(name) name(upcoming)
#else
// Without the x86 kernels, every vector variant yields null, so BestVariant steps all the way down
// to kPlain.
#define TOLVANE_KERNELS(name) ((void)upcoming, nullptr)
#endif

UpcomingCache UpcomingCacheFor(const CpuFeatures& features) {
  return features.intel ? UpcomingCache::kSecondLevel : UpcomingCache::kFirstLevel;
}

const RowKernels* KernelsFor(Variant variant) {
  return KernelsFor(variant, UpcomingCacheFor(DetectCpuFeatures()));
}

const RowKernels* KernelsFor(Variant variant, UpcomingCache upcoming) {
  switch (variant) {
    case Variant::kSse2:
      return TOLVANE_KERNELS(Sse2RowKernels);
    case Variant::kAvx2:
      return TOLVANE_KERNELS(Avx2RowKernels);
    case Variant::kAvx512:
      return TOLVANE_KERNELS(Avx512RowKernels);
    case Variant::kPlain:
      break;
  }
  return nullptr;
}

Variant BestVariant(const CpuFeatures& features) {
  Variant best = Variant::kPlain;
  if (features.sse2) best = Variant::kSse2;
  if (features.avx2) best = Variant::kAvx2;
  if (features.avx512) best = Variant::kAvx512;
  // Whether a variant is built does not depend on where it prefetches.
  while (best != Variant::kPlain && KernelsFor(best, UpcomingCache::kFirstLevel) == nullptr) {
    // This relies on the variants being numbered consecutively upward from kPlain.
    best = static_cast<Variant>(static_cast<int32_t>(best) - 1);
  }
  return best;
}

Variant ChooseVariant(Variant cap) {
  const Variant best = BestVariant(DetectCpuFeatures());
  // Example: cap kAvx2 on an AVX-512 machine gives kAvx2; cap kAvx512 on an SSE2-only machine
  // gives kSse2.
  return static_cast<int32_t>(cap) < static_cast<int32_t>(best) ? cap : best;
}

const char* VariantName(Variant variant) {
  switch (variant) {
    case Variant::kPlain:
      return "plain";
    case Variant::kSse2:
      return "sse2";
    case Variant::kAvx2:
      return "avx2";
    case Variant::kAvx512:
      return "avx512";
  }
  return "?";
}

}  // namespace tolvane
