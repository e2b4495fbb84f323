// Division by a divisor fixed for a whole frame, as a multiplication.
//
// For a divisor d >= 2 take t = floor(log2(d - 1)) and m = ceil(2^(32+t) / d);
// then 2^t < d gives m < 2^32, and with e = m*d - 2^(32+t) (0 <= e < d <=
// 2^(t+1)) every magnitude n <= 2^31 has e*n < 2^(32+t), so
//   floor(n * m / 2^(32+t)) == floor(n / d).
// Applying that to |n| and restoring the sign gives n / d truncated toward
// zero, exactly, for every 32-bit signed n (INT32_MIN included) and every
// divisor 2 <= d <= INT32_MAX. The box mean (|box sum| <= 55,083,008, every
// window area 9..1681) and the blend (|numerator| <= 36,044,300, divisor 100)
// lie well inside that. Divisors below 2 have no multiplier: callers divide
// plainly instead.
#pragma once

// Both functions are always inlined: the instruction-set files include this
// header too, and an out-of-line copy built with their flags must never be
// the one the baseline code links to.

#include <cstdint>

namespace tolvane {

struct Divider {
  uint32_t multiplier;  ///< m
  int32_t shift;        ///< t: the quotient is (|n| * m) >> (32 + t)
};

// Builds the divider for d; false (and *out untouched) when d < 2.
[[gnu::always_inline]] constexpr inline bool MakeDivider(int32_t d, Divider* out) {
  if (d < 2) return false;
  int32_t t = 0;
  while ((uint32_t{1} << (t + 1)) <= static_cast<uint32_t>(d - 1)) ++t;
  const uint64_t power = uint64_t{1} << (32 + t);
  const uint64_t m = (power + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d);
  *out = Divider{static_cast<uint32_t>(m), t};
  return true;
}

// n / d truncated toward zero, for the d the divider was built for.
[[gnu::always_inline]] constexpr inline int32_t Divide(int32_t n, Divider d) {
  const uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  const uint32_t q =
      static_cast<uint32_t>((uint64_t{magnitude} * d.multiplier) >> (32 + d.shift));
  return n < 0 ? static_cast<int32_t>(0u - q) : static_cast<int32_t>(q);
}

}  // namespace tolvane
