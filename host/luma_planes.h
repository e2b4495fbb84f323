// Between planes of luma codes and comp0 of a frame of host pixels: the
// conversion that every shell around the filter needs (the tolvane command
// on Y4M, the GStreamer and MLT plug-ins on their planar formats).
//
// A code plane is what those formats hand over: rows of `width` samples,
// `stride` bytes from one row's start to the next; one byte per sample at
// depth 8, two bytes (little-endian) at depths 9 to 16. A pixel plane is
// `stride` Pixels from one row's start to the next, as in FrameInfo.
//
// The numbers are those of luma_scale.h, exactly:
//   in:   comp0 = scale.ToComp0(code)
//   back: code' = scale.ApplyChange(code, scale.ToComp0(code), comp0')
// so a pixel whose comp0 the filter left alone gives back its own code, even
// a code above the depth's largest (which a two-byte sample can hold).
//
// Each conversion has a plain form beside it (…Plain), written straight from
// those formulas, one pixel at a time; the fast form gives the same bytes
// for every input (tests/host/luma_planes_test.cpp holds them to it). Both touch
// only the `width` samples and pixels of each row: nothing past a row's
// width, and comp1 and comp2 only in CodesToPixels. All forms are
// reentrant: a LumaTable is read only, so several threads may convert
// different rows (or frames) with one table at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/luma_scale.h"
#include "interface/filter_table.h"

namespace tolvane::host {

// comp0 of every code that a sample of one depth and range can hold: 256
// entries at depth 8, 65536 above. Built once per stream (65536 divisions),
// then only read.
class LumaTable {
 public:
  LumaTable() = default;
  LumaTable(int depth, bool full_range) { Prepare(depth, full_range); }

  // Makes the table that of depth (8 to 16) and range, unless it already is.
  void Prepare(int depth, bool full_range);

  bool ready() const { return !comp0_.empty(); }
  const LumaScale& scale() const { return scale_; }
  int depth() const { return scale_.depth; }
  int bytes_per_sample() const { return scale_.depth > 8 ? 2 : 1; }
  // comp0 of code, for any code the sample size holds.
  int16_t comp0(uint32_t code) const { return comp0_[code]; }
  const int16_t* data() const { return comp0_.data(); }

 private:
  LumaScale scale_{};
  std::vector<int16_t> comp0_;
};

struct CodePlane {
  uint8_t* data;
  ptrdiff_t stride;  ///< bytes between row starts
};
struct ConstCodePlane {
  const uint8_t* data;
  ptrdiff_t stride;  ///< bytes between row starts
  ConstCodePlane(const uint8_t* d, ptrdiff_t s) : data(d), stride(s) {}
  ConstCodePlane(CodePlane plane) : data(plane.data), stride(plane.stride) {}  // NOLINT: a view
};
struct PixelPlane {
  Pixel* pixels;
  ptrdiff_t stride;  ///< Pixels between row starts
};
struct ConstPixelPlane {
  const Pixel* pixels;
  ptrdiff_t stride;  ///< Pixels between row starts
  ConstPixelPlane(const Pixel* p, ptrdiff_t s) : pixels(p), stride(s) {}
  ConstPixelPlane(PixelPlane plane)
      : pixels(plane.pixels), stride(plane.stride) {}  // NOLINT: a view
};

// comp0 of a frame kept beside it: `stride` entries between row starts.
struct Comp0Plane {
  int16_t* data = nullptr;
  ptrdiff_t stride = 0;
};
struct ConstComp0Plane {
  const int16_t* data = nullptr;
  ptrdiff_t stride = 0;
  ConstComp0Plane() = default;
  ConstComp0Plane(const int16_t* d, ptrdiff_t s) : data(d), stride(s) {}
  ConstComp0Plane(Comp0Plane plane) : data(plane.data), stride(plane.stride) {}  // NOLINT: a view
};

// The instructions a fast form runs on. kBest takes the widest that the CPU
// and the system support (asked with cpuid on every call); the others let
// tests and benchmarks hold each form to the plain one. A form the CPU lacks
// falls back to kBaseline (SSE2 on x86-64, scalar elsewhere).
enum class ConvertWith { kBest, kBaseline, kAvx512 };

// Whether `with` runs as itself here (kBest and kBaseline always do).
bool ConvertWithSupported(ConvertWith with);

// Writes comp0 of width x height pixels from the codes of the table's depth,
// and the same values into `kept` when it has data. comp1 and comp2 keep
// what they held.
void CodesToComp0(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels, int32_t width,
                  int32_t height, Comp0Plane kept = {});
void CodesToComp0Plain(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels,
                       int32_t width, int32_t height, Comp0Plane kept = {});

// The same comp0 (and kept values), but whole pixels written: comp1 and comp2
// become 0. For frames whose comp1/comp2 nobody reads (the filter reads
// comp0 alone): a whole line written needs none of its old contents, which
// is what makes this form fast when the frame was last written on other
// cores (the filter's threads).
void CodesToPixels(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels, int32_t width,
                   int32_t height, Comp0Plane kept = {}, ConvertWith with = ConvertWith::kBest);
void CodesToPixelsPlain(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels,
                        int32_t width, int32_t height, Comp0Plane kept = {});

// Rewrites the codes of width x height samples from the filtered comp0: the
// codes must be those the pixels' comp0 came from (CodesToComp0); a code
// whose comp0 is unchanged keeps every bit, a changed one moves by the
// change mapped to codes and clamps to 0 .. 2^depth - 1. comp0 before the
// filter is `before` where it has data (what CodesToComp0 kept: the way back
// then needs no lookup and passes over runs of unchanged pixels), otherwise
// the table's value of the code.
void Comp0ToCodes(const LumaTable& table, ConstPixelPlane pixels, CodePlane codes, int32_t width,
                  int32_t height, ConstComp0Plane before = {},
                  ConvertWith with = ConvertWith::kBest);
// Whether keeping comp0 beside the pixels on the way in makes the way back
// faster: true but where working comp0 out from the codes again costs less
// than writing and reading the kept plane (in AVX-512, where 8-bit codes
// look it up in registers and deeper ones compute it), at every depth.
bool KeepComp0Pays(ConvertWith with = ConvertWith::kBest);
void Comp0ToCodesPlain(const LumaTable& table, ConstPixelPlane pixels, CodePlane codes,
                       int32_t width, int32_t height, ConstComp0Plane before = {});

// The way back of one frame and the way in of the next through the same
// pixels, a row at a time: each row's comp0 goes back into the codes of
// `back` (as Comp0ToCodes, with `before`), then the row is written whole
// from the codes of `next` (as CodesToPixels, with `kept`). The same bytes
// as the two calls over the whole plane one after the other. Done row by
// row, each line of pixels is fetched once, from wherever the filter left
// it, and rewritten while it is still in this core's cache, where the two
// passes would fetch every line and then write every line again. Both frames
// have the table's depth and range. `kept` may be `before`'s plane: each row
// is read before it is rewritten.
void ExchangeCodes(const LumaTable& table, PixelPlane pixels, CodePlane back,
                   ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept, int32_t width,
                   int32_t height, ConvertWith with = ConvertWith::kBest);
void ExchangeCodesPlain(const LumaTable& table, PixelPlane pixels, CodePlane back,
                        ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept,
                        int32_t width, int32_t height);

}  // namespace tolvane::host
