/*
 * Reads once per process what the CPU reports and what vector state the operating system enables,
 * and caches the result as bits in one atomic byte. ReadCpuFeatures checks cpuid leaf 1 for SSE2,
 * OSXSAVE and AVX, and queries XCR0 and leaf 7 only when all three are present and leaf 7 exists.
 * Each wider level also requires the narrower one. DetectCpuFeatures adds a known bit to the
 * stored byte, so a zero byte means the features have not been read yet.
 */
#include "sharpen/cpu_features.h"

#include <atomic>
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

CpuFeatures ReadCpuFeatures() {
  CpuFeatures features;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return features;
  const unsigned max_leaf = eax;
  // "GenuineIntel" in ebx, edx, ecx.
  features.intel = ebx == 0x756E6547u && edx == 0x49656E69u && ecx == 0x6C65746Eu;
  __cpuid(1, eax, ebx, ecx, edx);
  features.sse2 = (edx & bit_SSE2) != 0;
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  // xgetbv faults unless OSXSAVE is set, so the enabled state is read only after this check;
  // without AVX, neither AVX2 nor AVX-512 can be reported.
  if (max_leaf < 7 || !osxsave || !avx) return features;
  const uint64_t state = EnabledVectorState();
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool bmi1 = (ebx & bit_BMI) != 0;
  const bool bmi2 = (ebx & bit_BMI2) != 0;
  const bool ymm = (state & (kSseState | kYmmState)) == (kSseState | kYmmState);
  features.avx2 = ymm && bmi1 && (ebx & bit_AVX2) != 0;
  const unsigned avx512_bits = bit_AVX512F | bit_AVX512BW | bit_AVX512DQ | bit_AVX512VL;
  // AVX-512 is reported only on top of avx2, so a set avx512 always comes with a set avx2 and its
  // BMI1 and YMM checks.
  features.avx512 = features.avx2 && bmi2 && (state & kZmmState) == kZmmState &&
                    (ebx & avx512_bits) == avx512_bits;
  return features;
}

// The features read, as bits: kKnown once read, and one bit per feature.
constexpr uint8_t kKnown = 1, kSse2 = 2, kAvx2 = 4, kAvx512 = 8, kIntel = 16;
constinit std::atomic<uint8_t> known_features{0};

}  // namespace

CpuFeatures DetectCpuFeatures() {
  uint8_t bits = known_features.load(std::memory_order_relaxed);
  if (bits == 0) {
    const CpuFeatures read = ReadCpuFeatures();
    // kKnown is always set in the stored byte, so even a CPU with no features stores a nonzero
    // value, and cpuid runs only on the first calls.
    bits = static_cast<uint8_t>(kKnown | (read.sse2 ? kSse2 : 0) | (read.avx2 ? kAvx2 : 0) |
                                (read.avx512 ? kAvx512 : 0) | (read.intel ? kIntel : 0));
    // Racing first callers store the same value.
    known_features.store(bits, std::memory_order_relaxed);
  }
  CpuFeatures features;
  features.sse2 = (bits & kSse2) != 0;
  features.avx2 = (bits & kAvx2) != 0;
  features.avx512 = (bits & kAvx512) != 0;
  features.intel = (bits & kIntel) != 0;
  return features;
}

#else

CpuFeatures DetectCpuFeatures() { return {}; }

#endif

}  // namespace tolvane
