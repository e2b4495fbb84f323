// The host's luma scale and how file code values map onto it.
//
// comp0 carries luma with nominal black at 0 and nominal white at 4096.
// A code value c of a file with black code B and white code W becomes
//   comp0 = round((c - B) * 4096 / (W - B)),  halves rounded away from zero,
// where for bit depth d
//   limited range: B = 16 << (d - 8),  W = 235 << (d - 8)
//   full range:    B = 0,              W = 2^d - 1.
// Codes outside B..W land below 0 or above 4096, so footroom and headroom
// survive. Every result fits comfortably in comp0's signed 16 bits
// (-299 .. 4489 for every depth and range).
//
// The way back keeps the file's own codes: 4097 steps cannot tell every
// 16-bit code apart, so a pixel is rebuilt from its original code plus its
// comp0 change mapped back to codes:
//   code' = clamp(c + round((comp0' - comp0) * (W - B) / 4096), 0, 2^d - 1).
// A pixel whose comp0 the filter left alone therefore comes back as exactly
// its input code, at every depth; a changed one moves by the change scaled to
// the file's steps and clamps to the file's code range.
//
// Chroma goes to comp1/comp2 centred on 0 with the same 4096 per nominal
// span (limited: 224 << (d - 8) around 128 << (d - 8); full: 2^d - 1 around
// 2^(d - 1)). The filter does not read it; the files' chroma is copied from
// the input, never rebuilt from comp1/comp2, so the command leaves them at 0
// (frame_convert.h, PixelChroma::kSkip).
#pragma once

#include <cstdint>

namespace tolvane::host {

inline constexpr int32_t kComp0White = 4096;

// Rounds n / d to the nearest integer, halves away from zero; d > 0.
constexpr int64_t DivideRounded(int64_t n, int64_t d) {
  return n >= 0 ? (2 * n + d) / (2 * d) : -((-2 * n + d) / (2 * d));
}

struct LumaScale {
  int depth;          ///< bits per sample, 8 to 16
  bool full_range;
  int32_t black;      ///< code of nominal black
  int32_t white;      ///< code of nominal white
  int32_t max_code;   ///< 2^depth - 1

  // The scale of one bit depth (8 to 16) and range.
  static constexpr LumaScale For(int depth, bool full_range) {
    const int32_t max_code = (int32_t{1} << depth) - 1;
    if (full_range) return {depth, true, 0, max_code, max_code};
    return {depth, false, int32_t{16} << (depth - 8), int32_t{235} << (depth - 8), max_code};
  }

  // comp0 of a code. Codes above max_code (which a 16-bit container of fewer
  // bits can hold) count as max_code.
  constexpr int32_t ToComp0(int32_t code) const {
    if (code > max_code) code = max_code;
    return static_cast<int32_t>(
        DivideRounded(int64_t{code - black} * kComp0White, int64_t{white - black}));
  }

  // comp0 of a code by one multiply, one add and one shift, as vector lanes
  // of 64 bits work it (no division, no table):
  //   ToComp0(code) = int16(((min(code, max_code) * multiplier + addend) mod 2^64) >> shift).
  //
  // Why this is exact for every code. A rounding half never happens: it
  // would need 8192 (c - B) = (2j + 1) span, which is never 0, but
  // span = 219 << (d - 8) has at most 8 factors of two where a nonzero
  // 8192 (c - B) has at least 13, and in full range span = 2^d - 1 is
  // odd. So halves away from zero or up are alike:
  //   comp0 = floor((8192 (c - B) + span) / D),  D = 2 span.
  // With K = ceil((8192 B - span) / D) (0 in full range, 299 limited) and
  // R = span - 8192 B + K D, so that 0 <= R < D:
  //   comp0 + K = floor(x),  x = (8192 c + R) / D.
  // Take s the least with 2^s >= D (max_code + 1), A = ceil(2^s 8192 / D)
  // and C = ceil(2^s R / D). Then y = (A c + C) / 2^s lies in
  // [x, x + (c + 1) / 2^s), within [x, x + 1/D); D x is an integer, so no
  // integer lies in (x, x + 1/D) and floor(y) = floor(x).
  // addend = C - K 2^s modulo 2^64: when the sum is negative its logical
  // shift is 2^(64 - s) + comp0, whose low 16 bits are comp0's since
  // s <= 48. Sizes: D < 2^17 and max_code < 2^16, so s <= 33; A < 2^30 + 1
  // fits the 32 bits a lane multiplies, and A c + C < 2^47.
  struct Multiply {
    uint32_t multiplier;
    uint64_t addend;
    int shift;
  };
  constexpr Multiply Comp0Multiply() const {
    const int64_t span = white - black;
    const int64_t divisor = 2 * span;
    const int64_t above = int64_t{2 * kComp0White} * black - span;  // 8192 B - span
    const int64_t k = above > 0 ? (above + divisor - 1) / divisor : 0;
    const int64_t r = k * divisor - above;
    int shift = 0;
    while ((int64_t{1} << shift) < divisor * (int64_t{max_code} + 1)) ++shift;
    const auto ceil_scaled = [&](int64_t n) {  // ceil(2^shift n / divisor), no overflow
      const int64_t whole = n / divisor, rest = n % divisor;
      return (whole << shift) + (((rest << shift) + divisor - 1) / divisor);
    };
    return {static_cast<uint32_t>(ceil_scaled(2 * kComp0White)),
            static_cast<uint64_t>(ceil_scaled(r)) - (static_cast<uint64_t>(k) << shift), shift};
  }

  // A comp0 change mapped to codes: round(change * (white - black) / 4096).
  constexpr int32_t CodeChange(int32_t comp0_before, int32_t comp0_after) const {
    return static_cast<int32_t>(
        DivideRounded(int64_t{comp0_after - comp0_before} * (white - black), kComp0White));
  }

  // The code of a pixel whose comp0 went from comp0_before to comp0_after,
  // clamped to 0..max_code; exactly code when the two are equal.
  constexpr int32_t ApplyChange(int32_t code, int32_t comp0_before, int32_t comp0_after) const {
    if (comp0_after == comp0_before) return code;
    const int32_t moved = code + CodeChange(comp0_before, comp0_after);
    return moved < 0 ? 0 : (moved > max_code ? max_code : moved);
  }

  // Centred chroma on the host's scale (see the top of this file).
  constexpr int32_t ChromaToComp(int32_t code) const {
    if (code > max_code) code = max_code;
    const int32_t middle = int32_t{1} << (depth - 1);
    const int32_t span = full_range ? max_code : int32_t{224} << (depth - 8);
    return static_cast<int32_t>(DivideRounded(int64_t{code - middle} * kComp0White, span));
  }
};

}  // namespace tolvane::host
