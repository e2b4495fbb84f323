// Running box sums of comp0: the two passes that give every pixel the sum of
// comp0 over its box window.
//
// Where a window reaches past the edge of a line (a row, a column, or a field
// of a column), the edge sample counts once for every position beyond the
// edge, so every window holds the same number of samples:
//   out(i) = sum of v(clamp(i + j, 0, n - 1)) for j in -h..h.
// Lines of at least 2h + 1 samples use a running sum (one subtraction and one
// addition per entry); shorter lines, down to a single sample, get the same
// clamped sums without touching anything outside the line.
//
// A plane holds width x height signed 32-bit entries, the entry of column x,
// row y at index y * width + x, whatever the frame's stride. Each pass writes
// every entry of its destination and nothing else; sources and destinations
// must not overlap. All arithmetic is 32-bit and exact: with |comp0| <= 32768
// and range <= 20 no sum exceeds 55,083,008 in magnitude.
#pragma once

#include <cstdint>

#include "sharpen/frame_view.h"

namespace tolvane {

// Row sums of comp0 with half-width r into row_sums. Reads only columns
// 0..width-1 of each row.
void SumRows(const FrameView& frame, int32_t r, int32_t* row_sums);

// Box sums over the whole frame: each column of row_sums summed over rows
// y - r .. y + r. Uses the frame's width and height only.
void SumColumns(const FrameView& frame, int32_t r, const int32_t* row_sums, int32_t* box_sums);

// Box sums per interlace field: each column of row_sums summed over rows of
// the pixel's own field only (even rows, odd rows), k rows of that field
// either side (the field half-range). Uses the frame's width and height only.
void SumColumnsByField(const FrameView& frame, int32_t k, const int32_t* row_sums,
                       int32_t* box_sums);

}  // namespace tolvane
