// Between file samples and the host's pixels (see luma_scale.h for the scale).
//
// Y4M: comp0 from the luma plane, comp1/comp2 from the chroma sample that
// covers the pixel (0 for mono). Back: only the luma plane is rewritten, and
// only where comp0 changed; chroma stays as the file had it, bit for bit.
//
// PNG: full range at the picture's depth. Gray pictures use the gray sample
// as luma. RGB pictures use the BT.709 luma in integers,
//   Y = (13933 R + 46871 G + 4732 B + 32768) >> 16   (weights sum to 65536),
// with comp1 = B - Y and comp2 = R - Y on the same scale. Back, the luma
// change in codes is added to R, G and B alike, each clamped to the code
// range, so the colour is kept and an unchanged pixel comes back identical.
// Alpha is never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "host/luma_planes.h"
#include "host/luma_scale.h"
#include "host/png_image.h"
#include "host/y4m.h"
#include "interface/filter_table.h"

namespace tolvane::host {

// An allocator that leaves elements it makes without a value as they come
// (no zeroing): for buffers written whole before anything reads them, whose
// first touch is then that writing (on the threads that do it).
template <typename T>
struct NoZeroAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoZeroAllocator<U>;
  };
  NoZeroAllocator() = default;
  template <typename U>
  NoZeroAllocator(const NoZeroAllocator<U>&) noexcept {}  // NOLINT: as std::allocator
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

// The pixels of one frame with the FrameInfo that points at them, and the
// code-to-comp tables of the last Y4M format converted (kept from frame to
// frame of a stream).
struct HostFrame {
  std::vector<Pixel, NoZeroAllocator<Pixel>> pixels;
  FrameInfo info{};

  // Sizes the frame; pixels are zero after a change of size, unless
  // zero_new is false (for a caller that writes every pixel whole next).
  void Resize(int32_t width, int32_t height, bool zero_new = true);

  LumaTable luma;  ///< comp0 of every sample value
  /// comp0 as Y4mToPixels made it, for the way back (empty where keeping it does not pay)
  std::vector<int16_t> comp0_before;
  std::vector<int16_t> chroma_table;  ///< comp1/comp2 of every sample value
  int chroma_depth = 0;
  bool chroma_full_range = false;
};

// Whether Y4mToPixels fills comp1/comp2 from the chroma planes. The filter
// reads neither and the way back copies chroma from the file, so the command
// skips them; they are kept for hosts that want the whole pixel.
enum class PixelChroma { kFill, kSkip };

LumaScale ScaleOf(const Y4mFormat& format);
LumaScale ScaleOf(const Picture& picture);

// Fills frame from one Y4M frame's samples (format.frame_bytes() bytes):
// comp0 from luma, and comp1/comp2 from the covering chroma sample (0 for
// mono) with kFill; with kSkip comp1/comp2 are 0.
void Y4mToPixels(const Y4mFormat& format, const uint8_t* data, HostFrame* frame,
                 PixelChroma chroma = PixelChroma::kFill);
// Rewrites the luma samples of data (the same frame, after Y4mToPixels with
// the same format and frame) from the filtered comp0.
void PixelsToY4m(const Y4mFormat& format, const HostFrame& frame, uint8_t* data);

// The luma part of Y4mToPixels (with PixelChroma::kSkip) and PixelsToY4m
// by rows, for several threads at once: PrepareY4mPixels sizes the frame
// and its tables on one thread; then each thread converts rows [first, end)
// of its own.
void PrepareY4mPixels(const Y4mFormat& format, HostFrame* frame);
void Y4mLumaRowsToPixels(const Y4mFormat& format, const uint8_t* data, HostFrame* frame,
                         int32_t first, int32_t end);
void PixelsToY4mRows(const Y4mFormat& format, const HostFrame& frame, uint8_t* data, int32_t first,
                     int32_t end);
// Both at once for a stream (ExchangeCodes of luma_planes.h): rows
// [first, end) of the frame's pixels back into the luma of `back` (the frame
// they were made from), then the luma of `next` (the next frame of the same
// stream) into the same rows, as PixelsToY4mRows and Y4mLumaRowsToPixels
// one after the other would.
void ExchangeY4mRows(const Y4mFormat& format, HostFrame* frame, uint8_t* back,
                     const uint8_t* next, int32_t first, int32_t end);

// The BT.709 integer luma of one RGB sample triple.
constexpr int32_t RgbLuma(int32_t r, int32_t g, int32_t b) {
  return static_cast<int32_t>(
      (int64_t{13933} * r + int64_t{46871} * g + int64_t{4732} * b + 32768) >> 16);
}

void PictureToPixels(const Picture& picture, HostFrame* frame);
void PixelsToPicture(const HostFrame& frame, Picture* picture);

// The luma of a Y4M frame (codes) or of a picture, as 8-bit gray.
std::vector<uint8_t> Y4mLumaAs8Bit(const Y4mFormat& format, const uint8_t* data);

}  // namespace tolvane::host
