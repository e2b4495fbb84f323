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
// Chunks and runs. The frame may be cut into horizontal chunks of
// consecutive rows, swept by the threads of a RowSplit in runs of
// neighbouring chunks. A chunk's windows reach `reach` rows past its first
// and last row; where two neighbouring chunks are swept by different runs,
// the rows around their boundary that each reads and the other writes (a
// band of 2 reach rows) are copied once, as comp0, before either writes them,
// and both runs read the band's rows from that copy; where one run sweeps
// both, nothing is copied and its column sums run on. The frame starts as
// runs of run_chunks chunks, taken in order from a shared counter; the
// thread that takes one copies the band below it first. A run claims each
// of its chunks just before its windows reach into it; a thread that has no
// run left takes the unclaimed back half of the run with the most unclaimed
// chunks (a steal), copies the band above it, and sweeps it as a run of its
// own, while the run it came from ends at the band. So threads that arrive
// late, or finish early, still share the work, and most boundaries cost
// nothing. Each run starts its column sums afresh, so the result is the same
// for every split and every order, bit for bit.
//
// Work memory (WorkBytes): one slot per thread, with the ring (at most
// 2r + 2 rows, or 4k + 3 per field, of 16-bit entries) and one or two rows of
// column sums, the bands, one row of zeros and a few words per thread and
// per chunk.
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
  int32_t threads;     ///< threads that sweep runs, the calling one included; >= 1
  int32_t chunk_rows;  ///< rows of every chunk but the last, which takes the rest
  int32_t run_chunks = 1;  ///< chunks of every run the frame starts as but the last
};

// The whole frame as one chunk on the calling thread.
inline constexpr RowSplit kOneThread{1, INT32_MAX};

// The rows a window reaches above and below its own row: r, or 2k per field.
int32_t WindowReach(const SharpenSettings& settings);

// The split as SharpenByRows runs it: chunk_rows raised to at least
// WindowReach, 1 and the height over kMaxChunks, and lowered to the frame's
// height; run_chunks within 1 and the number of chunks; threads lowered to
// the number of chunks. Requires RowPipelineTakes.
RowSplit NormalSplit(const SharpenSettings& settings, const FrameView& frame, RowSplit split);

// The chunks of `split.chunk_rows` rows (> 0) that the frame is cut into,
// the last one taking the rest.
int32_t ChunksOf(const FrameView& frame, const RowSplit& split);

// Bytes of work memory SharpenByRows needs for this frame and split
// (normalised as NormalSplit does), or false when that cannot be represented
// in a size_t. Requires RowPipelineTakes.
bool WorkBytes(const SharpenSettings& settings, const FrameView& frame, RowSplit split,
               size_t* bytes);

// Sharpens the frame in place with the given kernels, the runs of the split
// swept by the calling thread and by up to threads - 1 threads of the pool
// (sharpen/threads.h; fewer when the pool has fewer to give: the result is
// the same). `work` holds WorkBytes(settings, frame, split) bytes, with any
// alignment; it is not read before being written. Requires
// RowPipelineTakes.
void SharpenByRows(const RowKernels& kernels, const SharpenSettings& settings,
                   const FrameView& frame, RowSplit split, void* work);

// For tests: SharpenByRows on the calling thread alone, the frame one run
// (whatever run_chunks says) from which `steals` runs are stolen, one after
// another, before any row is written; then every run is swept, the stolen
// ones first. The paths of a steal in an order that does not depend on
// timing. Requires steals < split.threads (a slot for each run) and work
// as for SharpenByRows; returns how many steals were made (fewer where no
// run had an unclaimed chunk left).
int32_t SharpenByRowsWithSteals(const RowKernels& kernels, const SharpenSettings& settings,
                                const FrameView& frame, RowSplit split, void* work, int32_t steals);

// The most chunks a frame is cut into: a run's chunk numbers fit 16 bits.
inline constexpr int32_t kMaxChunks = 65535;

}  // namespace tolvane
