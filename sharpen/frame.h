// Sharpening one frame: the core that every shell (the module's frame
// callback, the plug-ins for other hosts) hands its frames to. It takes its
// settings and its thread cap as values and keeps no state between calls
// (the thread pool it shares is safe for any number of callers), so any
// number of calls with different settings may run at once on different
// frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sharpen/frame_view.h"
#include "sharpen/row_kernels.h"
#include "sharpen/row_pipeline.h"
#include "sharpen/sharpen_settings.h"

namespace tolvane {

struct SharpenOutcome {
  bool done;    ///< false: work memory could not be had and the frame is untouched
  Variant ran;  ///< the variant that sharpened the frame (kPlain when not done)
};

// max_threads for as many threads as ThreadLimit (sharpen/threads.h) allows.
inline constexpr int32_t kAllThreads = 0;

// Sharpens comp0 of every pixel of the frame in place, from box sums of the
// frame as it was handed in. comp1, comp2 and the pixels past each row's
// width are neither read nor written. A frame with no pixels is left as it
// is (and counts as done); so is a frame whose work memory cannot be sized
// or obtained (not done). Runs the best variant the CPU has, at most `cap`,
// where the row pipeline takes the frame, and the plain form otherwise; all
// give the same result bit for bit, on any number of threads.
// settings.derived.window_area must not be 0 (the plain form divides by it).
//
// The row pipeline runs on the calling thread and up to max_threads - 1
// threads of the module's pool (PlanSplit), within ThreadLimit; small frames
// run on the calling thread alone. Work memory comes from the heap and goes
// back before the call returns: for the row pipeline one block of WorkBytes
// (sharpen/row_pipeline.h), and if a block for several threads is refused,
// one for the calling thread alone; for the plain form two planes of
// width x height entries, the first released first. Any number of calls may
// run at once, from any threads, with any settings.
SharpenOutcome SharpenFrame(const SharpenSettings& settings, const FrameView& frame,
                            Variant cap = Variant::kAvx512, int32_t max_threads = kAllThreads);

// SharpenFrame with the row pipeline's frames split as given (normalised by
// NormalSplit), whatever the frame's size: for tests and benchmarks.
SharpenOutcome SharpenFrameSplit(const SharpenSettings& settings, const FrameView& frame,
                                 Variant cap, RowSplit split);

// The split SharpenFrame gives a frame that the row pipeline takes: at most
// max_threads threads (kAllThreads: ThreadLimit), fewer where each would
// get fewer than kPixelsPerThread pixels; a run per thread to start with,
// of about kChunksPerThread chunks each, no fewer rows to a chunk than
// kMinChunkRows. Waking a pool thread costs tens of microseconds of the
// frame's time, as much as a thread takes for a few tens of thousands of
// pixels: with a quarter of a million pixels each, 1280x720 runs on three
// threads, 1920x1080 on seven, 3840x2160 on eight. Threads that start late
// or finish early take chunks from the others' runs, a chunk at the least.
RowSplit PlanSplit(const SharpenSettings& settings, const FrameView& frame, int32_t max_threads);
inline constexpr int64_t kPixelsPerThread = 256 * 1024;
inline constexpr int32_t kMinChunkRows = 16;
inline constexpr int32_t kChunksPerThread = 8;

// The plain form, the reference for every faster variant: SumRows, then
// SumColumnsByField (per field on) or SumColumns, then the per-pixel step
// with one division per pixel. Fills both planes completely.
void SharpenPlain(const SharpenSettings& settings, const FrameView& frame, int32_t* row_sums,
                  int32_t* box_sums);

// Bytes of one work plane of width x height 32-bit entries, or false when
// that count cannot be represented in a size_t.
bool PlaneBytes(int32_t width, int32_t height, size_t* bytes);

}  // namespace tolvane
