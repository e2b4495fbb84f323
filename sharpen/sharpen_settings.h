// The settings of one sharpening run, as plain values: what a host's sliders
// and check box say, and what follows from them. The core takes these by
// value, so instances with different settings can run side by side.
#pragma once

#include <cstdint>

namespace tolvane {

// Values that follow from range, threshold and per field.
struct DerivedSettings {
  int32_t threshold_limit;   ///< twice the threshold
  int32_t field_half_range;  ///< (range + 1) / 2: vertical half-window in rows of one field
  int32_t window_area;       ///< samples in one box window: the divisor of the box mean
};

// Everything a frame is sharpened with.
struct SharpenSettings {
  int32_t amount;           ///< percent of the difference added back (1..500 in the table)
  int32_t range;            ///< horizontal half-window r, and vertical over the whole frame
  bool per_field;           ///< vertical window over the pixel's own interlace field only
  DerivedSettings derived;  ///< the divisor, the limit and the field half-window
};

// The derived values for range, threshold and per field: the limit is twice
// the threshold; the window is 2r + 1 wide and, over the whole frame, 2r + 1
// rows high or, per field, 2k + 1 rows of one field with k = (r + 1) / 2.
// Plain 32-bit arithmetic, division truncating toward zero.
constexpr DerivedSettings DeriveSettings(int32_t range, int32_t threshold, bool per_field) {
  DerivedSettings d{};
  d.threshold_limit = threshold + threshold;
  d.field_half_range = (range + 1) / 2;
  const int32_t width = 2 * range + 1;
  d.window_area = per_field ? (2 * d.field_half_range + 1) * width : width * width;
  return d;
}

// Settings whose derived values match the rest.
constexpr SharpenSettings MakeSharpenSettings(int32_t amount, int32_t range, int32_t threshold,
                                              bool per_field) {
  return SharpenSettings{amount, range, per_field, DeriveSettings(range, threshold, per_field)};
}

}  // namespace tolvane
