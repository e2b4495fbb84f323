#include "sharpen/cpu_features.h"

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace tolvane {

#if defined(__i386__) || defined(__x86_64__)

namespace {

// The register state the operating system saves and restores (XCR0).
uint64_t EnabledVectorState() {
  uint32_t low = 0, high = 0;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (uint64_t{high} << 32) | low;
}

constexpr uint64_t kSseState = 1u << 1;
constexpr uint64_t kYmmState = 1u << 2;
constexpr uint64_t kZmmState = (1u << 5) | (1u << 6) | (1u << 7);  // opmask, ZMM0-15 high, ZMM16-31

}  // namespace

CpuFeatures DetectCpuFeatures() {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return features;
  const unsigned max_leaf = eax;
  __cpuid(1, eax, ebx, ecx, edx);
  features.sse2 = (edx & bit_SSE2) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (max_leaf < 7 || !osxsave || !avx) return features;
  const uint64_t state = EnabledVectorState();
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool bmi1 = (ebx & bit_BMI) != 0;
  const bool bmi2 = (ebx & bit_BMI2) != 0;
  const bool ymm = (state & (kSseState | kYmmState)) == (kSseState | kYmmState);
  features.avx2 = ymm && bmi1 && (ebx & bit_AVX2) != 0;
  const unsigned avx512_bits = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
  features.avx512 = features.avx2 && bmi2 && (state & kZmmState) == kZmmState &&
                    (ebx & avx512_bits) == avx512_bits;
  return features;
}

#else

CpuFeatures DetectCpuFeatures() { return {}; }

#endif

}  // namespace tolvane
