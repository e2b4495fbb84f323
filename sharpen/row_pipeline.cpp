#include "sharpen/row_pipeline.h"

#include <cstddef>


namespace tolvane {
namespace {

int32_t ClampLine(int32_t i, int32_t count) { return i < 0 ? 0 : (i >= count ? count - 1 : i); }

}  // namespace

bool RowPipelineTakes(const SharpenSettings& settings, const FrameView& frame) {
  if (frame.width <= 0 || frame.height <= 0) return false;
  if (settings.derived.window_area < 2) return false;
  const int32_t r = settings.range;
  if (r < 0 || r > kMaxPipelineRange) return false;
  if (settings.per_field) {
    const int32_t k = settings.derived.field_half_range;
    if (k < 0 || k > kMaxPipelineRange) return false;
  }
  return true;
}

RowParams MakeRowParams(const SharpenSettings& settings, int32_t width) {
  RowParams params{};
  params.width = width;
  params.range = settings.range;
  MakeDivider(settings.derived.window_area, &params.area);
  MakeDivider(100, &params.hundred);
  params.threshold_limit = settings.derived.threshold_limit;
  params.amount = settings.amount;
  params.gated =
      MakeChangeGate(settings.derived.window_area, params.threshold_limit, &params.gate);
  return params;
}

void SharpenByRows(const RowKernels& kernels, const SharpenSettings& settings,
                   const FrameView& frame, int32_t* first_plane, int32_t* second_plane) {
  const int32_t width = frame.width;
  const int32_t height = frame.height;
  const ptrdiff_t stride = frame.stride;
  Pixel* const pixels = frame.pixels;
  const int32_t r = settings.range;
  const bool per_field = settings.per_field;

  const RowParams params = MakeRowParams(settings, width);

  // A line is the sequence of frame rows one vertical running sum walks: the
  // whole frame, or one field (every other row).
  const int32_t half = per_field ? settings.derived.field_half_range : r;
  const int32_t row_step = per_field ? 2 : 1;
  // The last row a window of row y reaches, and the ring that holds every
  // row from the oldest leaving row to the newest entering one.
  const int32_t reach = half * row_step;
  int32_t ring_rows = per_field ? 4 * half + 3 : 2 * half + 2;
  if (ring_rows > height) ring_rows = height;
  int16_t* const ring = reinterpret_cast<int16_t*>(first_plane);
  auto ring_row = [&](int32_t y) { return ring + static_cast<ptrdiff_t>(y % ring_rows) * width; };
  // Whether each row in the ring holds a negative comp0.
  bool negative[4 * kMaxPipelineRange + 3];
  auto copy_row = [&](int32_t y) {
    negative[y % ring_rows] = kernels.load_luma(pixels + y * stride, width, ring_row(y));
  };
  auto negative_row = [&](int32_t y) { return negative[y % ring_rows] ? 1 : 0; };
  // Column sums of the even field (or the whole frame) and of the odd field,
  // and how many of the rows they add up hold a negative comp0 (a row that
  // stands in for rows past the edge counts as often as it is added).
  int32_t* const line_sums[2] = {second_plane, second_plane + (height >= 2 ? width : 0)};
  int32_t negative_rows[2] = {0, 0};

  int32_t copied = 0;  // rows 0..copied-1 are in the ring
  for (int32_t y = 0; y < height; ++y) {
    const int32_t field = per_field ? (y & 1) : 0;
    const int32_t m = per_field ? (y >> 1) : y;
    const int32_t lines = per_field ? (field == 0 ? (height + 1) / 2 : height / 2) : height;
    auto line_row = [&](int32_t i) { return field + row_step * ClampLine(i, lines); };

    // Copy comp0 of every row this window reaches before any of it is written.
    // The last of them is mostly the row entering the window: that one is
    // copied and added in one sweep.
    const int32_t last = y + reach < height ? y + reach : height - 1;
    int32_t* const sums = line_sums[field];
    int32_t& negatives = negative_rows[field];
    const int32_t entering = line_row(m + half);
    const int32_t leaving = line_row(m - half - 1);
    const bool entering_is_last = m > 0 && entering == last && copied <= last;
    for (; copied < last + (entering_is_last ? 0 : 1); ++copied) copy_row(copied);

    if (entering_is_last) {
      negative[last % ring_rows] = kernels.load_and_slide(pixels + last * stride, width,
                                                          ring_row(last), sums, ring_row(leaving));
      copied = last + 1;
      negatives += negative_row(entering) - negative_row(leaving);
    } else if (m == 0) {
      // First row of the line: the first row stands in for the `half` rows
      // above it.
      for (int32_t x = 0; x < width; ++x) sums[x] = 0;
      negatives = 0;
      for (int32_t i = -half; i <= half; ++i) {
        const int16_t* row = ring_row(line_row(i));
        for (int32_t x = 0; x < width; ++x) sums[x] += row[x];
        negatives += negative_row(line_row(i));
      }
    } else {
      kernels.slide_column_sums(sums, ring_row(entering), ring_row(leaving), width);
      negatives += negative_row(entering) - negative_row(leaving);
    }

    // The frame is read a row at a time, in bursts that the hardware
    // prefetcher alone does not run ahead of: the kernel asks the cache for
    // the next row to copy, the one the copy step reads right after this
    // row, while it works on this one.
    const Pixel* upcoming = copied < height ? pixels + copied * stride : nullptr;
    // Video rarely goes below zero: where no window row does, no box sum is
    // negative either, and the kernels skip the rounding that negative ones
    // need.
    kernels.sharpen_row(params, sums, ring_row(y), negatives == 0, pixels + y * stride, upcoming);
  }
}

}  // namespace tolvane
