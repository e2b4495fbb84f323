#include "sharpen/box_sums.h"

#include <cstddef>


namespace tolvane {
namespace {

inline int32_t SampleOf(const Pixel& pixel) { return pixel.comp0; }
inline int32_t SampleOf(int32_t entry) { return entry; }

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// One line of n samples at src[0], src[step], ... summed with half-window h
// into dst[0], dst[dst_step], ...
template <typename Source>
void SumLine(const Source* src, ptrdiff_t src_step, int32_t* dst,
             ptrdiff_t dst_step, int32_t n, int32_t h) {
  auto v = [&](int32_t i) { return SampleOf(src[i * src_step]); };
  auto out = [&](int32_t i) -> int32_t& { return dst[i * dst_step]; };
  if (n <= 0) return;

  if (n < 2 * h + 1) {
    // Too short for the four steps: clamp every index that leaves the line.
    int32_t sum = 0;
    for (int32_t j = -h; j <= h; ++j) sum += v(Clamp(j, 0, n - 1));
    out(0) = sum;
    for (int32_t i = 1; i < n; ++i) {
      sum = sum - v(Clamp(i - h - 1, 0, n - 1)) + v(Clamp(i + h, 0, n - 1));
      out(i) = sum;
    }
    return;
  }

  // The first sample stands in for the h positions before the line.
  int32_t sum = h * v(0);
  for (int32_t i = 0; i <= h; ++i) sum += v(i);
  out(0) = sum;
  // Leading border: the first sample leaves.
  for (int32_t i = 1; i <= h; ++i) {
    sum = sum - v(0) + v(i + h);
    out(i) = sum;
  }
  // Middle: no clamping.
  for (int32_t i = h + 1; i <= n - h - 1; ++i) {
    sum = sum - v(i - h - 1) + v(i + h);
    out(i) = sum;
  }
  // Trailing border: the last sample enters.
  for (int32_t i = n - h; i <= n - 1; ++i) {
    sum = sum - v(i - h - 1) + v(n - 1);
    out(i) = sum;
  }
}

}  // namespace

void SumRows(const FrameView& frame, int32_t r, int32_t* row_sums) {
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  const ptrdiff_t stride = frame.stride;
  const Pixel* pixels = frame.pixels;
  for (int32_t y = 0; y < height; ++y) {
    SumLine(pixels + y * stride, 1, row_sums + ptrdiff_t{y} * width, 1, width, r);
  }
}

void SumColumns(const FrameView& frame, int32_t r, const int32_t* row_sums, int32_t* box_sums) {
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  for (int32_t x = 0; x < width; ++x) {
    SumLine(row_sums + x, width, box_sums + x, width, height, r);
  }
}

void SumColumnsByField(const FrameView& frame, int32_t k, const int32_t* row_sums,
                       int32_t* box_sums) {
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  const ptrdiff_t field_step = ptrdiff_t{2} * width;
  for (int32_t x = 0; x < width; ++x) {
    // Even field (rows 0, 2, ...) first, then the odd field of the same column.
    SumLine(row_sums + x, field_step, box_sums + x, field_step, (height + 1) / 2, k);
    if (height >= 2) {
      SumLine(row_sums + width + x, field_step, box_sums + width + x, field_step,
              height / 2, k);
    }
  }
}

}  // namespace tolvane
