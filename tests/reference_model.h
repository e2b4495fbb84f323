// A brute-force model of the filter, written straight from its definition:
// clamped window sums added sample by sample, no running sums. Slow and plain
// on purpose; the module is checked against it.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/test_frame.h"

namespace tolvane::testing {

inline int32_t ClampIndex(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Row sum of comp0 around (x, y), half-width r, indices clamped to the row.
inline int32_t ModelRowSum(const TestFrame& f, int32_t x, int32_t y, int32_t r) {
  int32_t sum = 0;
  for (int32_t j = -r; j <= r; ++j) sum += f.comp0(ClampIndex(x + j, 0, f.width() - 1), y);
  return sum;
}

// Box sum over the whole frame: rows y - r .. y + r, clamped.
inline int32_t ModelBoxSum(const TestFrame& f, int32_t x, int32_t y, int32_t r) {
  int32_t sum = 0;
  for (int32_t i = -r; i <= r; ++i) sum += ModelRowSum(f, x, ClampIndex(y + i, 0, f.height() - 1), r);
  return sum;
}

// Box sum per field: rows of y's own field only, k field rows either side.
inline int32_t ModelFieldBoxSum(const TestFrame& f, int32_t x, int32_t y, int32_t r, int32_t k) {
  const int32_t field = y % 2;
  const int32_t row_in_field = (y - field) / 2;
  const int32_t rows = field == 0 ? (f.height() + 1) / 2 : f.height() / 2;
  int32_t sum = 0;
  for (int32_t i = -k; i <= k; ++i) {
    sum += ModelRowSum(f, x, field + 2 * ClampIndex(row_in_field + i, 0, rows - 1), r);
  }
  return sum;
}

// The frame's comp0 after sharpening with the given host values, row by row.
inline std::vector<int16_t> ModelSharpen(const TestFrame& f, const HostValues& v) {
  const int32_t r = v.range();
  const int32_t k = (r + 1) / 2;
  const int32_t area = v.per_field() ? (2 * r + 1) * (2 * k + 1) : (2 * r + 1) * (2 * r + 1);
  const int32_t limit = 2 * v.threshold();
  std::vector<int16_t> out;
  for (int32_t y = 0; y < f.height(); ++y) {
    for (int32_t x = 0; x < f.width(); ++x) {
      const int32_t c = f.comp0(x, y);
      const int32_t s = v.per_field() ? ModelFieldBoxSum(f, x, y, r, k) : ModelBoxSum(f, x, y, r);
      const int32_t d = c - s / area;
      const int32_t magnitude = d < 0 ? -d : d;
      out.push_back(magnitude > limit ? static_cast<int16_t>((c * 100 + d * v.amount()) / 100)
                                      : static_cast<int16_t>(c));
    }
  }
  return out;
}

}  // namespace tolvane::testing
