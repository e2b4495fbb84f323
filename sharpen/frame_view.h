// A frame as the core sees it: where its pixels are and how they lie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/filter_table.h"

namespace tolvane {

struct FrameView {
  Pixel* pixels;      ///< first pixel of row 0
  int32_t width;      ///< pixels in a row
  int32_t height;     ///< rows
  ptrdiff_t stride;   ///< Pixels (not bytes) from one row's start to the next, >= width
};

// The view of a host's frame record.
inline FrameView ViewOf(const FrameInfo& frame) {
  return FrameView{frame.pixels, frame.width, frame.height, frame.stride};
}

}  // namespace tolvane
