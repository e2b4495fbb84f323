// Test inputs at the edges of the exact integer arithmetic: the window areas
// the sliders give, numerators around the multiples of a divisor, and box
// sums around the edges of the change gate. Shared by the tests of the
// divider, of the gate, and of the row kernels that use both.
#pragma once

#include <cstdint>
#include <vector>

namespace tolvane::testing {

// Every window area the sliders give: (2r+1)^2 and (2((r+1)/2)+1)(2r+1).
inline std::vector<int32_t> SliderAreas() {
  std::vector<int32_t> areas;
  for (int32_t r = 1; r <= 20; ++r) {
    areas.push_back((2 * r + 1) * (2 * r + 1));
    areas.push_back((2 * ((r + 1) / 2) + 1) * (2 * r + 1));
  }
  return areas;
}

// Numerators at the edges of the proven range for divisor d: 0, +-1, the
// largest box sum and blend numerator, the 32-bit extremes, and the
// neighbours of multiples of d near each of them.
inline std::vector<int32_t> EdgeNumerators(int32_t d) {
  std::vector<int32_t> n = {
      0,        1,         -1,        55083008,  -55083008,     55081327,
      36044300, -36044300, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
  for (int64_t edge : {int64_t{d}, int64_t{55083008}, int64_t{36044300}, int64_t{1} << 26,
                       int64_t{INT32_MAX} - 2 * int64_t{d}}) {
    const int64_t q = edge / d;
    for (int64_t k = q - 2; k <= q + 1; ++k) {
      if (k < 0) continue;
      for (int32_t delta : {-1, 0, 1}) {
        const int64_t v = int64_t{k} * d + delta;
        if (v > INT32_MAX || v < 0) continue;
        n.push_back(static_cast<int32_t>(v));
        n.push_back(static_cast<int32_t>(-v));
      }
    }
  }
  return n;
}

// Box sums around the edges of the gate for comp0 c: the multiples of the
// area where the mean crosses c - limit and c + limit, and their
// neighbours, kept to sums of `area` 16-bit values.
inline std::vector<int32_t> GateEdgeSums(int32_t c, int32_t limit, int32_t area) {
  std::vector<int32_t> sums = {0, 1, -1, -32768 * area, 32767 * area};
  const int64_t l = limit;
  for (int64_t mean : {c - l, c + l, c - l - 1, c + l + 1, int64_t{c}}) {
    for (int64_t delta : {-int64_t{area}, 1 - int64_t{area}, int64_t{-1}, int64_t{0}, int64_t{1},
                          int64_t{area} - 1, int64_t{area}}) {
      const int64_t s = mean * area + delta;
      if (s >= -32768 * int64_t{area} && s <= 32767 * int64_t{area}) {
        sums.push_back(static_cast<int32_t>(s));
      }
    }
  }
  return sums;
}

inline constexpr int32_t kGateLimits[] = {0, 1, 2, 50, 1000, 65534, 65535, 65536, INT32_MAX};
inline constexpr int32_t kGateComp0[] = {-32768, -32767, -1, 0, 1, 4096, 32766, 32767};

}  // namespace tolvane::testing
