/*
 * Converts a strided plane of one- or two-byte luma codes into the comp0 of host pixels, and
 * writes filtered comp0 back into the plane. A Comp0Table is built once from a LumaScale and is
 * then only read. LumaPixelsToPlane's counterpart, PixelsToLumaPlane, must get the same table and
 * a plane left unchanged since LumaPlaneToPixels. It works out each pixel's earlier comp0 again
 * from the code still in the plane, and it writes only where that value differs from the filtered
 * one.
 */
#include "host/luma_plane.h"

namespace tolvane::host {
namespace {

inline int32_t Sample(const uint8_t* sample, int bytes_per_sample) {
  if (bytes_per_sample == 1) return sample[0];
  // The low byte comes first; a sample at depth 9 to 16 never needs more than these two bytes.
  return sample[0] | (sample[1] << 8);  // little-endian
}

inline void PutSample(uint8_t* sample, int bytes_per_sample, int32_t value) {
  sample[0] = static_cast<uint8_t>(value);
  if (bytes_per_sample == 2) sample[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

Comp0Table::Comp0Table(const LumaScale& scale)
    : scale_(scale), comp0_(static_cast<size_t>(scale.max_code) + 1) {
  for (int32_t code = 0; code <= scale.max_code; ++code) {
    comp0_[static_cast<size_t>(code)] = static_cast<int16_t>(scale.ToComp0(code));
  }
}

void LumaPlaneToPixels(const Comp0Table& table, const LumaPlane& plane, Pixel* pixels) {
  for (int32_t y = 0; y < plane.height; ++y) {
    const uint8_t* row = plane.data + y * plane.stride;
    Pixel* out = pixels + static_cast<ptrdiff_t>(y) * plane.width;
    for (int32_t x = 0; x < plane.width; ++x) {
      const int32_t code = Sample(row + ptrdiff_t{x} * plane.step, plane.bytes_per_sample);
      out[x] = Pixel{static_cast<int16_t>(table(code)), 0, 0};
    }
  }
}

void PixelsToLumaPlane(const Comp0Table& table, const Pixel* pixels, const LumaPlane& plane) {
  const LumaScale& scale = table.scale();
  for (int32_t y = 0; y < plane.height; ++y) {
    uint8_t* row = plane.data + y * plane.stride;
    const Pixel* filtered = pixels + static_cast<ptrdiff_t>(y) * plane.width;
    for (int32_t x = 0; x < plane.width; ++x) {
      uint8_t* sample = row + ptrdiff_t{x} * plane.step;
      const int32_t code = Sample(sample, plane.bytes_per_sample);
      // The earlier comp0 comes from the code still in the plane rather than from a stored copy.
      // As a result, an untouched pixel compares equal and its bytes are never written.
      const int32_t before = table(code);
      const int32_t after = filtered[x].comp0;
      if (after != before)
        PutSample(sample, plane.bytes_per_sample, scale.ApplyChange(code, before, after));
    }
  }
}

}  // namespace tolvane::host
