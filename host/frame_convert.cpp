/*
 * Converts between external images, Y4M frames and Picture images, and the pixel buffer of a
 * HostFrame. Y4M luma passes through the frame's luma converter one band of rows at a time, and a
 * copy of comp0 from before filtering is kept beside the pixels only when KeepComp0Pays says so.
 * Y4M chroma goes through a per-frame lookup table that is rebuilt only when depth or range
 * change. Pictures are turned into luma plus colour differences, and on the way back only the
 * change in luma is added to each colour channel. PrepareY4mPixels, or Y4mToPixels, must run
 * before the row functions, because it sizes the buffers and prepares the luma converter.
 */
#include "host/frame_convert.h"

#include <algorithm>

#include "host/large_pages.h"

namespace tolvane::host {
namespace {

// Samples deeper than 8 bits take two bytes, low byte first: bytes 0x34 then 0x02 give 0x0234 =
// 564.
inline int32_t Sample(const uint8_t* plane, size_t index, int bytes_per_sample) {
  if (bytes_per_sample == 1) return plane[index];
  return plane[2 * index] | (plane[2 * index + 1] << 8);  // little-endian
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

LumaScale ScaleOfFormat(const Y4mFormat& format) {
  return LumaScale::For(format.depth, format.full_range);
}

// The chroma table for every value a sample of the format can hold (any
// 16-bit value above 8 bits), so a frame costs no division.
void PrepareChromaTable(const Y4mFormat& format, HostFrame* frame) {
  // Rebuilding costs up to 65536 entries, so it is skipped while depth and range match those the
  // table was last built for.
  if (frame->chroma_depth == format.depth && frame->chroma_full_range == format.full_range) return;
  const LumaScale scale = ScaleOf(format);
  // 256 entries cover every 8-bit sample, and 65536 cover every two-byte sample, so any value
  // Sample returns indexes inside the table.
  frame->chroma_table.resize(format.depth > 8 ? 65536 : 256);
  for (size_t code = 0; code < frame->chroma_table.size(); ++code) {
    frame->chroma_table[code] =
        static_cast<int16_t>(scale.ChromaToComp(static_cast<int32_t>(code)));
  }
  frame->chroma_depth = format.depth;
  frame->chroma_full_range = format.full_range;
}

}  // namespace

void HostFrame::Resize(int32_t width, int32_t height, bool zero_new) {
  // The product is formed in size_t: 1920 × 1080 gives 2073600 pixels.
  const size_t count = static_cast<size_t>(width) * height;
  // Memory is only reallocated when the pixel count changes; a frame of the same size keeps its
  // old contents, and zero_new has no effect then.
  if (pixels.size() != count) {
    ReserveInLargePages(&pixels, count);
    pixels.resize(count);
    if (zero_new) std::fill(pixels.begin(), pixels.end(), Pixel{0, 0, 0});
  }
  // info is reset on every call and then pointed at the packed rows; stride equals width, so there
  // is no padding.
  info = FrameInfo{};
  info.pixels = pixels.data();
  info.width = width;
  info.height = height;
  info.stride = width;
}

LumaScale ScaleOf(const Y4mFormat& format) { return ScaleOfFormat(format); }
// Pictures are always treated as full range.
LumaScale ScaleOf(const Picture& picture) { return LumaScale::For(picture.depth, true); }

void PrepareY4mPixels(const Y4mFormat& format, HostFrame* frame) {
  frame->Resize(format.width, format.height, false);  // CodesToPixels writes them whole
  frame->luma.Prepare(format.depth, format.full_range);
  const size_t count = static_cast<size_t>(format.width) * format.height;
  // When keeping pays nothing, comp0_before is emptied, and RowsFrom::Kept then hands out empty
  // planes.
  if (!KeepComp0Pays()) {
    frame->comp0_before = {};
  } else if (frame->comp0_before.size() != count) {
    ReserveInLargePages(&frame->comp0_before, count);
    frame->comp0_before.resize(count);
  }
}

namespace {

// Where rows from `first` on start in a Y4M frame's luma and in its pixels,
// and in the comp0 kept beside those pixels (no data where none is kept).
struct RowsFrom {
  int32_t width;
  ptrdiff_t code_stride;  ///< bytes between rows of luma
  ptrdiff_t codes;        ///< bytes from the luma's start to the first row
  ptrdiff_t pixels;       ///< pixels from the frame's start to the first row

  // The members are initialised in declaration order, so codes uses the code_stride already set:
  // width 640 at two bytes per sample with first 10 gives code_stride 1280, codes 12800 and pixels
  // 6400.
  RowsFrom(const Y4mFormat& format, int32_t first)
      : width(format.width),
        code_stride(static_cast<ptrdiff_t>(width) * format.bytes_per_sample()),
        codes(first * code_stride),
        pixels(static_cast<ptrdiff_t>(first) * width) {}

  // An empty comp0_before yields a default plane, so the converters see that nothing is kept.
  Comp0Plane Kept(HostFrame* frame) const {
    if (frame->comp0_before.empty()) return {};
    return {frame->comp0_before.data() + pixels, width};
  }
  ConstComp0Plane Kept(const HostFrame& frame) const {
    if (frame.comp0_before.empty()) return {};
    return {frame.comp0_before.data() + pixels, width};
  }
};

}  // namespace

// Only rows first up to end (exclusive) are converted, so one frame can be split into bands.
void Y4mLumaRowsToPixels(const Y4mFormat& format, const uint8_t* data, HostFrame* frame,
                         int32_t first, int32_t end) {
  const RowsFrom rows(format, first);
  CodesToPixels(frame->luma, ConstCodePlane(data + rows.codes, rows.code_stride),
                PixelPlane{frame->pixels.data() + rows.pixels, rows.width}, rows.width,
                end - first, rows.Kept(frame));
}

void PixelsToY4mRows(const Y4mFormat& format, const HostFrame& frame, uint8_t* data, int32_t first,
                     int32_t end) {
  const RowsFrom rows(format, first);
  Comp0ToCodes(frame.luma, ConstPixelPlane(frame.pixels.data() + rows.pixels, rows.width),
               CodePlane{data + rows.codes, rows.code_stride}, rows.width, end - first,
               rows.Kept(frame));
}

void ExchangeY4mRows(const Y4mFormat& format, HostFrame* frame, uint8_t* back,
                     const uint8_t* next, int32_t first, int32_t end) {
  // The same row offsets apply to the back buffer being written and the next buffer being read.
  const RowsFrom rows(format, first);
  const Comp0Plane kept = rows.Kept(frame);
  ExchangeCodes(frame->luma, PixelPlane{frame->pixels.data() + rows.pixels, rows.width},
                CodePlane{back + rows.codes, rows.code_stride}, kept,
                ConstCodePlane(next + rows.codes, rows.code_stride), kept, rows.width,
                end - first);
}

void Y4mToPixels(const Y4mFormat& format, const uint8_t* data, HostFrame* frame,
                 PixelChroma chroma) {
  const int bps = format.bytes_per_sample();
  const int32_t width = format.width, height = format.height;
  PrepareY4mPixels(format, frame);
  Y4mLumaRowsToPixels(format, data, frame, 0, height);
  // Both conditions return after luma only, leaving comp1 and comp2 unwritten by this call.
  if (chroma == PixelChroma::kSkip || format.chroma == ChromaLayout::kMono) return;

  PrepareChromaTable(format, frame);
  const int16_t* table = frame->chroma_table.data();
  // Cb follows the luma plane, and Cr follows Cb, each taking chroma_plane_bytes.
  const uint8_t* cb = data + format.luma_bytes();
  const uint8_t* cr = cb + format.chroma_plane_bytes();
  const int32_t chroma_width = format.chroma_width();
  // 4:4:4 is not subsampled, every other layout is halved across, and only 4:2:0 is halved down:
  // at 4:2:0, x 5 and y 3 read chroma index 1 × chroma_width + 2.
  const int x_shift = (format.chroma == ChromaLayout::k444) ? 0 : 1;
  const int y_shift = (format.chroma == ChromaLayout::k420) ? 1 : 0;
  for (int32_t y = 0; y < height; ++y) {
    Pixel* row = frame->pixels.data() + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      const size_t c = static_cast<size_t>(y >> y_shift) * chroma_width + (x >> x_shift);
      row[x].comp1 = static_cast<uint16_t>(table[Sample(cb, c, bps)]);
      row[x].comp2 = static_cast<uint16_t>(table[Sample(cr, c, bps)]);
    }
  }
}

void PixelsToY4m(const Y4mFormat& format, const HostFrame& frame, uint8_t* data) {
  PixelsToY4mRows(format, frame, data, 0, format.height);
}

void PictureToPixels(const Picture& picture, HostFrame* frame) {
  const LumaScale scale = ScaleOf(picture);
  frame->Resize(picture.width, picture.height);
  // With three or more channels, the first three are read as red, green and blue and any others
  // are ignored; grey pictures fill only comp0.
  const bool colour = picture.channels >= 3;
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      Pixel& p = frame->pixels[static_cast<size_t>(y) * picture.width + x];
      if (colour) {
        const int32_t r = picture.at(x, y, 0), g = picture.at(x, y, 1), b = picture.at(x, y, 2);
        const int32_t luma = RgbLuma(r, g, b);
        p.comp0 = static_cast<int16_t>(scale.ToComp0(luma));
        // The colour differences, blue minus luma and red minus luma, go through the same ToComp0
        // scaling as luma.
        p.comp1 = static_cast<uint16_t>(scale.ToComp0(b - luma));
        p.comp2 = static_cast<uint16_t>(scale.ToComp0(r - luma));
      } else {
        p.comp0 = static_cast<int16_t>(scale.ToComp0(picture.at(x, y, 0)));
      }
    }
  }
}

void PixelsToPicture(const HostFrame& frame, Picture* picture) {
  const LumaScale scale = ScaleOf(*picture);
  const bool colour = picture->channels >= 3;
  for (int32_t y = 0; y < picture->height; ++y) {
    for (int32_t x = 0; x < picture->width; ++x) {
      // The frame is indexed with the picture's width, so it must have the picture's size, as
      // PictureToPixels gives it.
      const int32_t after = frame.pixels[static_cast<size_t>(y) * picture->width + x].comp0;
      if (colour) {
        const int32_t luma =
            RgbLuma(picture->at(x, y, 0), picture->at(x, y, 1), picture->at(x, y, 2));
        // The value before filtering is recomputed from the unchanged picture rather than stored.
        const int32_t before = scale.ToComp0(luma);
        // Pixels the filter left alone keep their exact original values.
        if (after == before) continue;
        // The change in codes, applied to each colour alike.
        const int32_t change = scale.CodeChange(before, after);
        for (int c = 0; c < 3; ++c) {
          // Each result is clamped to 0 through scale.max_code, so a large change saturates rather
          // than wrapping in uint16_t.
          picture->at(x, y, c) =
              static_cast<uint16_t>(Clamp(picture->at(x, y, c) + change, 0, scale.max_code));
        }
      } else {
        const int32_t code = picture->at(x, y, 0);
        const int32_t before = scale.ToComp0(code);
        if (after != before)
          picture->at(x, y, 0) = static_cast<uint16_t>(scale.ApplyChange(code, before, after));
      }
    }
  }
}

std::vector<uint8_t> Y4mLumaAs8Bit(const Y4mFormat& format, const uint8_t* data) {
  const size_t count = static_cast<size_t>(format.width) * format.height;
  std::vector<uint8_t> out(count);
  const int bps = format.bytes_per_sample();
  // The shift drops the bits above 8: at depth 10, 1023 >> 2 gives 255, and at depth 8 the shift
  // is 0; the clamp caps any sample above its depth's range at 255.
  const int shift = format.depth - 8;
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(Clamp(Sample(data, i, bps) >> shift, 0, 255));
  }
  return out;
}

}  // namespace tolvane::host
