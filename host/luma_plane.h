// The luma samples of a frame as other hosts lay them out (GStreamer, MLT):
// rows a byte stride apart, samples a byte step apart within a row (the
// sample size in a plane of its own, more in packed YUV such as YUYV), each
// one byte or two little-endian bytes. The
// same mapping as the tolvane command's (luma_scale.h): comp0 from each code,
// and back only where comp0 changed, by LumaScale::ApplyChange, so an
// untouched pixel keeps its code exactly. Chroma planes are never part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/luma_scale.h"
#include "interface/filter_table.h"

namespace tolvane::host {

struct LumaPlane {
  uint8_t* data;         ///< first sample of row 0
  ptrdiff_t stride;      ///< bytes from one row's start to the next
  int32_t width;         ///< samples in a row
  int32_t height;        ///< rows
  int step;              ///< bytes from one sample to the next in a row
  int bytes_per_sample;  ///< 1 (8-bit) or 2 (9 to 16 bits, little-endian)
};

// comp0 of every code of one scale, so a frame costs no division.
class Comp0Table {
 public:
  explicit Comp0Table(const LumaScale& scale);
  const LumaScale& scale() const { return scale_; }
  // comp0 of a code; codes above max_code count as max_code, as in ToComp0.
  int32_t operator()(int32_t code) const {
    return comp0_[code > scale_.max_code ? scale_.max_code : code];
  }

 private:
  LumaScale scale_;
  std::vector<int16_t> comp0_;  ///< index: code 0..max_code
};

// Fills pixels (plane.width x plane.height, rows plane.width Pixels apart)
// with comp0 from the plane's codes; comp1 and comp2 become 0.
void LumaPlaneToPixels(const Comp0Table& table, const LumaPlane& plane, Pixel* pixels);

// Rewrites the plane's codes from the filtered pixels of LumaPlaneToPixels
// (same table, same plane, not written in between): where comp0 changed, the
// code moves by the change mapped to codes, clamped to the code range; every
// other code, and every byte outside the plane's rows, stays as it is.
void PixelsToLumaPlane(const Comp0Table& table, const Pixel* pixels, const LumaPlane& plane);

}  // namespace tolvane::host
