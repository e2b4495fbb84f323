// What the CPU and the operating system let the module run, read with the
// cpuid instruction (and xgetbv for the vector state the operating system
// saves) on the first call and kept for the process: neither changes while it
// runs, and under a hypervisor every cpuid traps, which costs microseconds per
// frame. Kept in a constinit atomic, so there is no static initialisation.
#pragma once

namespace tolvane {

struct CpuFeatures {
  bool sse2 = false;
  bool avx2 = false;    ///< AVX2 and BMI1, with the YMM state enabled
  bool avx512 = false;  ///< AVX-512 F, BW, DQ, VL, BMI1 and BMI2, with the ZMM state enabled
  bool intel = false;   ///< the vendor string is "GenuineIntel"
};

CpuFeatures DetectCpuFeatures();

}  // namespace tolvane
