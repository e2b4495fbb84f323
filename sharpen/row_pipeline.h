// The fast frame path: the whole frame sharpened row by row in one sweep,
// with only a few rows of work memory in use at a time.
//
// Box sums are summed vertically first, then horizontally. Walking the rows
// in order, each field (or, per field off, the whole frame) keeps one row of
// column sums: the sum of comp0 over the window rows of the current output
// row, updated by adding the entering row and subtracting the leaving one,
// with clamped row indices at the top and bottom of the frame or field. The
// horizontal sum of that row, with clamped column indices, is the box sum;
// the per-pixel step follows at once and writes the finished row back.
//
// Every box sum comes from the frame as handed in: rows are copied into a
// ring of comp0 rows when they first enter a window, before the output row
// catches up with them, and later sums read the copies. Exact integer sums
// in another order than the plain form's, so the results are bit-identical.
//
// Work memory comes from the frame's two planes: the first holds the ring
// (at most 2r + 2 rows, or 4k + 3 per field, of 16-bit entries), the second
// one or two rows of column sums. That fits planes of width x height entries
// for every frame size.
#pragma once

#include <cstdint>

#include "sharpen/frame_view.h"
#include "sharpen/row_kernels.h"
#include "sharpen/sharpen_settings.h"

namespace tolvane {

// True when the frame and the settings are within what the row pipeline
// takes: a frame with pixels, window_area >= 2 (so that it has a
// multiplier), range 0..kMaxPipelineRange and, per field, a field half-range
// of 0..kMaxPipelineRange. Everything else goes to the plain form.
bool RowPipelineTakes(const SharpenSettings& settings, const FrameView& frame);

// What sharpen_row needs for rows of `width` pixels under these settings.
// Requires RowPipelineTakes.
RowParams MakeRowParams(const SharpenSettings& settings, int32_t width);

// Sharpens the frame in place with the given kernels, using the two planes
// (width x height entries each) as work memory. Requires RowPipelineTakes.
void SharpenByRows(const RowKernels& kernels, const SharpenSettings& settings,
                   const FrameView& frame, int32_t* first_plane, int32_t* second_plane);

}  // namespace tolvane
