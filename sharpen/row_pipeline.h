// The fast frame path: the frame sharpened row by row, in one sweep or in
// horizontal chunks swept by several threads, with only a few rows of work
// memory per thread.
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
// Chunks. The frame may be split into horizontal chunks of consecutive rows,
// taken in order from a shared counter by the threads of a RowSplit. A
// chunk's windows reach `reach` rows past its first and last row, into rows
// that the neighbouring chunks write; those rows (a band of 2 reach rows
// around each boundary between two chunks) are copied once, as comp0, by the
// thread that takes the chunk above the boundary, before it writes anything,
// and both chunks read the band's rows from that copy. The chunk below waits
// for the copy before it writes (a flag per band: the thread it waits for
// took its chunk earlier, and copying is the first thing it does). Each
// chunk starts its column sums afresh, so the result is the same for every
// split, bit for bit.
//
// Work memory (WorkBytes): one slot per thread, with the ring (at most
// 2r + 2 rows, or 4k + 3 per field, of 16-bit entries) and one or two rows of
// column sums, the bands of the chunks, and one row of zeros.
#pragma once

#include <cstddef>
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

// How a frame is split among threads.
struct RowSplit {
  int32_t threads;     ///< threads that take chunks, the calling one included; >= 1
  int32_t chunk_rows;  ///< rows of every chunk but the last, which takes the rest
};

// The whole frame as one chunk on the calling thread.
inline constexpr RowSplit kOneThread{1, INT32_MAX};

// The rows a window reaches above and below its own row: r, or 2k per field.
int32_t WindowReach(const SharpenSettings& settings);

// The split as SharpenByRows runs it: chunk_rows raised to at least
// WindowReach and 1 and lowered to the frame's height, threads lowered to
// the number of chunks. Requires RowPipelineTakes.
RowSplit NormalSplit(const SharpenSettings& settings, const FrameView& frame, RowSplit split);

// Bytes of work memory SharpenByRows needs for this frame and split
// (normalised as NormalSplit does), or false when that cannot be represented
// in a size_t. Requires RowPipelineTakes.
bool WorkBytes(const SharpenSettings& settings, const FrameView& frame, RowSplit split,
               size_t* bytes);

// Sharpens the frame in place with the given kernels, the chunks of the
// split taken by the calling thread and by up to threads - 1 threads of the
// pool (sharpen/threads.h; fewer when the pool has fewer to give: the result
// is the same). `work` holds WorkBytes(settings, frame, split) bytes, with
// any alignment; it is not read before being written. Requires
// RowPipelineTakes.
void SharpenByRows(const RowKernels& kernels, const SharpenSettings& settings,
                   const FrameView& frame, RowSplit split, void* work);

}  // namespace tolvane
