// The per-pixel decision and blend of the sharpening filter.
#pragma once

#include <cstdint>

namespace tolvane {

struct PixelStep {
  bool changed;   ///< false: the pixel is left as it is
  int16_t value;  ///< the new comp0 when changed
};

// Compares comp0 with its box mean (box_sum / window_area, truncated toward
// zero). Where the difference exceeds threshold_limit in magnitude, the
// difference is added once more, scaled by amount percent, in one division of
// the whole sum; the low 16 bits of the result are the new value. All 32-bit.
constexpr PixelStep SharpenSample(int32_t comp0, int32_t box_sum,
                                  int32_t window_area, int32_t threshold_limit,
                                  int32_t amount) {
  const int32_t mean = box_sum / window_area;
  const int32_t difference = comp0 - mean;
  if (difference <= threshold_limit && difference >= -threshold_limit) {
    return {false, 0};
  }
  const int32_t blended = (comp0 * 100 + difference * amount) / 100;
  return {true, static_cast<int16_t>(blended)};
}

}  // namespace tolvane
