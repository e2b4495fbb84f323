// Whether a pixel changes, decided without dividing its box sum.
//
// A pixel stays as it is when its box mean m = s / A (s the box sum, A the
// window area, truncated toward zero) lies within L (the threshold limit) of
// its comp0 c: c - L <= m <= c + L. Truncation toward zero is flooring after
// moving a negative s up by A - 1: m = floor(s' / A) with
// s' = s + (s < 0 ? A - 1 : 0). So
//   c - L <= m <= c + L  <=>  (c - L) A <= s' < (c + L + 1) A
//                        <=>  0 <= s' - c A + L A < (2L + 1) A,
// one subtraction and one unsigned comparison against a constant of the
// frame, with c A a 16 x 16-bit product.
//
// Bounds: c and m are 16-bit values (s sums A of them), so |c - m| <= 65535
// and every limit from 65535 up decides like 65535; the gate uses
// min(L, 65535). Then s' and c A lie in [-32768 A, 32767 A] and L A <=
// 65535 A, so s' - c A + L A lies in [-65535 A, 131070 A] and (2L + 1) A
// is at most 131071 A: all below 2^31 for A <= kMaxGateArea. Negative limits
// change every pixel and have no gate (nor do areas outside 2..kMaxGateArea):
// callers then divide.
#pragma once

#include <cstdint>

namespace tolvane {

inline constexpr int32_t kMaxGateArea = 16383;

struct ChangeGate {
  int32_t area;            ///< A
  int32_t area_minus_one;  ///< A - 1: added to negative box sums
  uint32_t offset;         ///< L A + 2^31: the 2^31 turns the unsigned comparison signed
  uint32_t bound;          ///< (2L + 1) A - 1 + 2^31
};

// Builds the gate for window area A and threshold limit L; false (and *out
// untouched) when there is none.
[[gnu::always_inline]] constexpr inline bool MakeChangeGate(int32_t area, int32_t limit,
                                                            ChangeGate* out) {
  if (area < 2 || area > kMaxGateArea || limit < 0) return false;
  const uint32_t l = static_cast<uint32_t>(limit < 65535 ? limit : 65535);
  const uint32_t a = static_cast<uint32_t>(area);
  *out = ChangeGate{area, area - 1, l * a + 0x80000000u, (2 * l + 1) * a - 1 + 0x80000000u};
  return true;
}

// True when the pixel with comp0 c and box sum s (a sum of A 16-bit values:
// -32768 A <= s <= 32767 A) changes; the vector kernels compute the same,
// lane by lane.
[[gnu::always_inline]] constexpr inline bool GateSaysChanged(int32_t c, int32_t s,
                                                             const ChangeGate& gate) {
  const uint32_t moved =
      static_cast<uint32_t>(s) + (s < 0 ? static_cast<uint32_t>(gate.area_minus_one) : 0u);
  const uint32_t x = moved - static_cast<uint32_t>(c * gate.area) + gate.offset;
  return static_cast<int32_t>(x) > static_cast<int32_t>(gate.bound);
}

}  // namespace tolvane
