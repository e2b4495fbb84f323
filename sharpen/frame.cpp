/*
 * Sharpens a frame either through the row pipeline or through the plain two-plane form. The row
 * pipeline uses the kernels of the chosen instruction-set variant and a row split planned per
 * frame. SharpenFrame plans that split only when the pipeline takes the frame; SharpenFrameSplit
 * then picks the variant, normalises the split and allocates work memory, retrying for one thread
 * if a multi-thread block is refused. The plain form fills a row-sum plane, then a box-sum plane,
 * then updates comp0 pixel by pixel.
 */
#include "sharpen/frame.h"

#include <cstdlib>

#include "sharpen/box_sums.h"
#include "sharpen/frame_variants.h"
#include "sharpen/pixel_step.h"
#include "sharpen/row_pipeline.h"
#include "sharpen/threads.h"

namespace tolvane {

bool PlaneBytes(int32_t width, int32_t height, size_t* bytes) {
  if (width <= 0 || height <= 0) return false;
  size_t entries = 0;
  // Example: 1920 x 1080 gives 2,073,600 entries and 8,294,400 bytes; if either multiplication
  // overflows size_t, the function returns false.
  if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height),
                             &entries)) {
    return false;
  }
  return !__builtin_mul_overflow(entries, sizeof(int32_t), bytes);
}

void SharpenPlain(const SharpenSettings& settings, const FrameView& frame, int32_t* row_sums,
                  int32_t* box_sums) {
  // All sums are finished before any comp0 is written below; writing first would feed sharpened
  // values into neighbours' windows.
  SumRows(frame, settings.range, row_sums);
  if (settings.per_field) {
    SumColumnsByField(frame, settings.derived.field_half_range, row_sums, box_sums);
  } else {
    SumColumns(frame, settings.range, row_sums, box_sums);
  }

  const int32_t width = frame.width;
  const int32_t height = frame.height;
  const ptrdiff_t stride = frame.stride;
  Pixel* const pixels = frame.pixels;
  const int32_t amount = settings.amount;
  const int32_t area = settings.derived.window_area;
  const int32_t limit = settings.derived.threshold_limit;
  for (int32_t y = 0; y < height; ++y) {
    Pixel* row = pixels + y * stride;
    const int32_t* sums = box_sums + ptrdiff_t{y} * width;
    for (int32_t x = 0; x < width; ++x) {
      const PixelStep step = SharpenSample(row[x].comp0, sums[x], area, limit, amount);
      if (step.changed) row[x].comp0 = step.value;
    }
  }
}

RowSplit PlanSplit(const SharpenSettings& settings, const FrameView& frame, int32_t max_threads) {
  int32_t threads = ThreadLimit();
  if (max_threads > 0 && max_threads < threads) threads = max_threads;
  const int64_t pixels = int64_t{frame.width} * frame.height;
  // Example: ThreadLimit 16, max_threads 0, 1920 x 1080 gives 2,073,600 / 262,144 = 7 threads.
  if (pixels / kPixelsPerThread < threads) threads = static_cast<int32_t>(pixels / kPixelsPerThread);
  if (threads <= 1) return kOneThread;
  // Chunks aim at kChunksPerThread per thread: 1080 rows over 7 x 8 = 56 chunks rounds up to 20
  // rows.
  int32_t rows = static_cast<int32_t>((int64_t{frame.height} + threads * kChunksPerThread - 1) /
                                      (threads * kChunksPerThread));
  if (rows < kMinChunkRows) rows = kMinChunkRows;
  // Normalised once for its chunk rows and threads; a run per thread of at
  // most as many chunks as there are then stays within what NormalSplit
  // allows.
  const RowSplit split = NormalSplit(settings, frame, RowSplit{threads, rows});
  const int32_t chunks = ChunksOf(frame, split);
  // The last value is each thread's starting run: chunks over threads, rounded up, so the runs
  // cover every chunk.
  return RowSplit{split.threads, split.chunk_rows, (chunks + split.threads - 1) / split.threads};
}

SharpenOutcome SharpenFrameSplit(const SharpenSettings& settings, const FrameView& frame,
                                 Variant cap, RowSplit split) {
  if (frame.width <= 0 || frame.height <= 0) return {true, Variant::kPlain};

  // The variant is chosen once for the whole frame.
  const RowKernels* kernels = KernelsFor(ChooseVariant(cap));
  if (kernels != nullptr && RowPipelineTakes(settings, frame)) {
    // The split may come straight from a caller, so it is normalised before WorkBytes sizes memory
    // for it.
    split = NormalSplit(settings, frame, split);
    size_t bytes = 0;
    void* work = nullptr;
    if (WorkBytes(settings, frame, split, &bytes)) work = std::malloc(bytes);
    if (work == nullptr && split.threads > 1) {
      // Less memory for fewer threads: the calling thread alone.
      split = kOneThread;
      if (WorkBytes(settings, frame, split, &bytes)) work = std::malloc(bytes);
    }
    // The frame stays untouched and is reported not done; the plain form is not tried instead.
    if (work == nullptr) return {false, Variant::kPlain};
    SharpenByRows(*kernels, settings, frame, split, work);
    std::free(work);
    return {true, kernels->variant};
  }

  size_t bytes = 0;
  if (!PlaneBytes(frame.width, frame.height, &bytes)) return {false, Variant::kPlain};
  auto* first_plane = static_cast<int32_t*>(std::malloc(bytes));
  if (first_plane == nullptr) return {false, Variant::kPlain};
  auto* second_plane = static_cast<int32_t*>(std::malloc(bytes));
  if (second_plane == nullptr) {
    std::free(first_plane);
    return {false, Variant::kPlain};
  }
  SharpenPlain(settings, frame, first_plane, second_plane);
  std::free(first_plane);
  std::free(second_plane);
  return {true, Variant::kPlain};
}

SharpenOutcome SharpenFrame(const SharpenSettings& settings, const FrameView& frame, Variant cap,
                            int32_t max_threads) {
  // Empty frames return here, so PlanSplit never sees zero pixels.
  if (frame.width <= 0 || frame.height <= 0) return {true, Variant::kPlain};
  const RowSplit split = RowPipelineTakes(settings, frame)
                             ? PlanSplit(settings, frame, max_threads)
                             : kOneThread;
  return SharpenFrameSplit(settings, frame, cap, split);
}

}  // namespace tolvane
