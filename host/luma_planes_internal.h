// What the forms of the luma plane conversions share: sample access, the
// one-pixel way back that every form finishes a row with, and the AVX-512
// forms (luma_planes_avx512.cpp, built with AVX-512 F, BW, DQ and VL), which
// luma_planes.cpp calls only once cpuid has found those instructions and
// the system's support for them. The AVX-512 functions take the arguments
// of luma_planes.h and give the same results.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/luma_planes.h"

namespace tolvane::host {
namespace convert {
// In an anonymous namespace: every file that includes these gets its own
// copy, built with its own instruction-set flags, so that the linker can
// never hand baseline code the AVX-512 file's copy.
namespace {

static_assert(std::endian::native == std::endian::little,
              "two-byte samples are read and written as little-endian words in place");

inline uint32_t Code8(const uint8_t* row, int32_t x) { return row[x]; }
inline uint32_t Code16(const uint8_t* row, int32_t x) {
  uint16_t code;
  std::memcpy(&code, row + 2 * static_cast<ptrdiff_t>(x), 2);
  return code;
}
inline void PutCode(uint8_t* row, int32_t x, int bytes_per_sample, int32_t code) {
  if (bytes_per_sample == 1) {
    row[x] = static_cast<uint8_t>(code);
  } else {
    const uint16_t value = static_cast<uint16_t>(code);
    std::memcpy(row + 2 * static_cast<ptrdiff_t>(x), &value, 2);
  }
}

// The codes of pixels [x, end) of one row, one at a time: comp0 before the
// filter from before_row where there is one, else from the table.
template <int kBytes>
void Comp0ToCodesTail(const LumaTable& table, const Pixel* in, const int16_t* before_row,
                      uint8_t* out, int32_t x, int32_t end) {
  const LumaScale& scale = table.scale();
  for (; x < end; ++x) {
    const uint32_t code = kBytes == 1 ? Code8(out, x) : Code16(out, x);
    const int32_t before = before_row != nullptr ? before_row[x] : table.comp0(code);
    const int32_t after = in[x].comp0;
    if (after != before)
      PutCode(out, x, kBytes, scale.ApplyChange(static_cast<int32_t>(code), before, after));
  }
}

}  // namespace
}  // namespace convert

namespace avx512 {

void CodesToPixels(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels, int32_t width,
                   int32_t height, Comp0Plane kept);
void Comp0ToCodes(const LumaTable& table, ConstPixelPlane pixels, CodePlane codes, int32_t width,
                  int32_t height, ConstComp0Plane before);
void ExchangeCodes(const LumaTable& table, PixelPlane pixels, CodePlane back,
                   ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept, int32_t width,
                   int32_t height);

}  // namespace avx512
}  // namespace tolvane::host
