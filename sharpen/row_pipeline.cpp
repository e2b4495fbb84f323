#include "sharpen/row_pipeline.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>

#include "sharpen/threads.h"

namespace tolvane {
namespace {

int32_t ClampLine(int32_t i, int32_t count) { return i < 0 ? 0 : (i >= count ? count - 1 : i); }

// The most rows a ring holds: 4k + 3 per field.
constexpr int32_t kMaxRingRows = 4 * kMaxPipelineRange + 3;

// Every part of the work memory starts on its own cache line, so that no two
// threads write to one line.
constexpr size_t kLine = 64;

bool AddBytes(size_t a, size_t b, size_t* sum) { return !__builtin_add_overflow(a, b, sum); }
bool MulBytes(size_t a, size_t b, size_t* product) {
  return !__builtin_mul_overflow(a, b, product);
}
bool RoundToLine(size_t bytes, size_t* rounded) {
  if (!AddBytes(bytes, kLine - 1, rounded)) return false;
  *rounded &= ~(kLine - 1);
  return true;
}

// Where everything lies in the work memory for one frame and split.
struct Layout {
  RowSplit split;      ///< normalised
  int32_t chunks;      ///< chunks of the frame
  int32_t runs;        ///< runs the frame starts as
  int32_t bands;       ///< bands: one per boundary between runs, and room for steals
  int32_t reach;       ///< rows a window reaches above and below its row
  int32_t ring_rows;   ///< rows in each thread's ring
  int32_t band_rows;   ///< rows a band holds: 2 reach
  size_t ring_bytes;   ///< of a slot's ring, from the slot's start
  size_t slot_bytes;   ///< ring and two rows of column sums, per thread
  size_t band_bytes;   ///< one band's comp0 rows
  size_t bands_at;     ///< offset of the first band
  size_t ready_at;     ///< offset of the bands' flags (one line each)
  size_t negative_at;  ///< offset of the bands' negative-row marks
  size_t boundary_at;  ///< offset of the band of each chunk's upper boundary
  size_t claims_at;    ///< offset of the threads' claim words (one line each)
  size_t zeros_at;     ///< offset of a row of zeros, shared by every thread
  size_t total;        ///< bytes from the first slot's start
};

// The bands a split may need: one for each boundary between the runs the
// frame starts as, and, where runs have chunks to steal, one for a steal by
// each thread (a thief that finds none left stops).
int32_t BandsOf(const RowSplit& split, int32_t chunks, int32_t runs) {
  int32_t bands = runs - 1;
  if (split.threads > 1 && split.run_chunks > 1) bands += split.threads;
  return bands < chunks - 1 ? bands : chunks - 1;
}

bool MakeLayout(const SharpenSettings& settings, const FrameView& frame, RowSplit split,
                Layout* layout) {
  const bool per_field = settings.per_field;
  Layout& l = *layout;
  l.split = NormalSplit(settings, frame, split);
  l.chunks = ChunksOf(frame, l.split);
  l.runs = (l.chunks + l.split.run_chunks - 1) / l.split.run_chunks;
  l.bands = BandsOf(l.split, l.chunks, l.runs);
  l.reach = WindowReach(settings);
  const int32_t half = per_field ? settings.derived.field_half_range : settings.range;
  l.ring_rows = per_field ? 4 * half + 3 : 2 * half + 2;
  if (l.ring_rows > frame.height) l.ring_rows = frame.height;
  l.band_rows = 2 * l.reach;
  const size_t width = static_cast<size_t>(frame.width);
  size_t ring = 0, sums = 0, band = 0;
  if (!MulBytes(width, sizeof(int16_t), &ring) ||
      !MulBytes(ring, static_cast<size_t>(l.ring_rows), &ring)) {
    return false;
  }
  if (!MulBytes(width, 2 * sizeof(int32_t), &sums) || !RoundToLine(ring, &l.ring_bytes)) {
    return false;
  }
  if (!RoundToLine(sums, &sums) || !AddBytes(l.ring_bytes, sums, &l.slot_bytes)) return false;
  if (!MulBytes(width, sizeof(int16_t), &band) ||
      !MulBytes(band, static_cast<size_t>(l.band_rows), &band) ||
      !RoundToLine(band, &l.band_bytes)) {
    return false;
  }
  const size_t bands = static_cast<size_t>(l.bands);
  const size_t threads = static_cast<size_t>(l.split.threads);
  size_t slots_bytes = 0, bands_bytes = 0, marks = 0, boundaries = 0;
  if (!MulBytes(l.slot_bytes, threads, &slots_bytes)) return false;
  l.bands_at = slots_bytes;
  if (!MulBytes(l.band_bytes, bands, &bands_bytes) ||
      !AddBytes(l.bands_at, bands_bytes, &l.ready_at)) {
    return false;
  }
  if (!AddBytes(l.ready_at, bands * kLine, &l.negative_at)) return false;
  if (!RoundToLine(bands * static_cast<size_t>(l.band_rows), &marks)) return false;
  if (!AddBytes(l.negative_at, marks, &l.boundary_at)) return false;
  if (!RoundToLine(static_cast<size_t>(l.chunks) * sizeof(int32_t), &boundaries)) return false;
  if (!AddBytes(l.boundary_at, boundaries, &l.claims_at)) return false;
  if (!AddBytes(l.claims_at, threads * kLine, &l.zeros_at)) return false;
  size_t zeros = 0;
  if (!MulBytes(width, sizeof(int16_t), &zeros) || !RoundToLine(zeros, &zeros)) return false;
  return AddBytes(l.zeros_at, zeros, &l.total);
}

// A thread's claim word: the chunk its run claims next (low 16 bits) and the
// chunk its run ends before (high 16 bits). The run's owner moves the first
// on as it claims its chunks; a thief lowers the second, never below the
// first.
constexpr uint32_t ClaimWord(int32_t next, int32_t end) {
  return static_cast<uint32_t>(next) | static_cast<uint32_t>(end) << 16;
}
constexpr int32_t NextOf(uint32_t word) { return static_cast<int32_t>(word & 0xFFFFu); }
constexpr int32_t EndOf(uint32_t word) { return static_cast<int32_t>(word >> 16); }

// One frame's runs and what the threads share while they sweep them.
struct ChunkJob {
  const RowKernels* kernels;
  RowParams params;
  FrameView frame;
  bool per_field;
  int32_t half;  ///< vertical half-window in lines (rows of the frame or of a field)
  Layout layout;
  char* base;  ///< the work memory, aligned to a line
  std::atomic<int32_t> next_run;
  // Steals are made one at a time, under this lock; the bands handed out so
  // far are counted under it.
  std::atomic<int32_t> steal_lock;
  int32_t bands_used;

  int16_t* Ring(int32_t slot) const {
    return reinterpret_cast<int16_t*>(base + static_cast<size_t>(slot) * layout.slot_bytes);
  }
  int32_t* Sums(int32_t slot) const {
    return reinterpret_cast<int32_t*>(base + static_cast<size_t>(slot) * layout.slot_bytes +
                                      layout.ring_bytes);
  }
  int16_t* Band(int32_t b) const {
    return reinterpret_cast<int16_t*>(base + layout.bands_at +
                                      static_cast<size_t>(b) * layout.band_bytes);
  }
  const int16_t* Zeros() const { return reinterpret_cast<const int16_t*>(base + layout.zeros_at); }
  bool* BandNegative(int32_t b) const {
    return reinterpret_cast<bool*>(base + layout.negative_at) +
           static_cast<size_t>(b) * layout.band_rows;
  }
  std::atomic<uint32_t>* BandReady(int32_t b) const {
    return std::launder(reinterpret_cast<std::atomic<uint32_t>*>(base + layout.ready_at +
                                                                 static_cast<size_t>(b) * kLine));
  }
  // The band around the upper boundary of chunk j (j >= 1), once some run
  // ends there: written before that run's claim word says so.
  int32_t* BoundaryBand(int32_t j) const {
    return reinterpret_cast<int32_t*>(base + layout.boundary_at) + j;
  }
  std::atomic<uint32_t>* Claims(int32_t slot) const {
    return std::launder(reinterpret_cast<std::atomic<uint32_t>*>(
        base + layout.claims_at + static_cast<size_t>(slot) * kLine));
  }
  // The first row of chunk j, or the height past the last chunk.
  int32_t ChunkTop(int32_t j) const {
    const int64_t top = int64_t{j} * layout.split.chunk_rows;
    return top < frame.height ? static_cast<int32_t>(top) : frame.height;
  }
};

// A band's copy of comp0, for the rows from `first` on.
struct BandView {
  const int16_t* rows;
  const bool* negative;
  int32_t first;  ///< frame row of the band's row 0
  int32_t end;    ///< frame row after its last row
};

// The frame rows a band around the upper boundary of chunk j holds: those
// within the window's reach of it on either side.
struct BandRows {
  int32_t first, end;
};
BandRows BandRowsAt(const ChunkJob& job, int32_t j) {
  const int32_t boundary = job.ChunkTop(j);
  const int32_t reach = job.layout.reach;
  return {boundary - reach,
          boundary + reach < job.frame.height ? boundary + reach : job.frame.height};
}

// Copies the rows of band b, around the upper boundary of chunk j, out of
// the frame (comp0 and whether each row holds a negative comp0), and flags
// it copied.
void CopyBandAt(const ChunkJob& job, int32_t b, int32_t j) {
  const BandRows rows = BandRowsAt(job, j);
  const FrameView& f = job.frame;
  int16_t* copy = job.Band(b);
  bool* negative = job.BandNegative(b);
  for (int32_t y = rows.first; y < rows.end; ++y) {
    negative[y - rows.first] = job.kernels->load_luma(
        f.pixels + y * f.stride, f.width, copy + static_cast<ptrdiff_t>(y - rows.first) * f.width);
  }
  job.BandReady(b)->store(1, std::memory_order_release);
}

// The band around the upper boundary of chunk j, once it is copied.
BandView ReadyBand(const ChunkJob& job, int32_t j) {
  const int32_t b = *job.BoundaryBand(j);
  for (int32_t round = 0; job.BandReady(b)->load(std::memory_order_acquire) == 0; ++round) {
    WaitBriefly(round);
  }
  const BandRows rows = BandRowsAt(job, j);
  return BandView{job.Band(b), job.BandNegative(b), rows.first, rows.end};
}

// Claims chunk j for the run of `slot`, whose chunks so far end at j; false
// when the run ends there (a thief took the chunk, or the run's last chunk
// is done).
bool Claim(const ChunkJob& job, int32_t slot, int32_t j) {
  std::atomic<uint32_t>& claims = *job.Claims(slot);
  uint32_t word = claims.load(std::memory_order_acquire);
  while (j < EndOf(word)) {
    if (claims.compare_exchange_weak(word, ClaimWord(j + 1, EndOf(word)), std::memory_order_acq_rel,
                                     std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

// Sweeps the run of `slot` from chunk `first` on (claimed already), with the
// ring and column sums of the slot: as long as it claims the chunks after
// it, and to the band where it cannot. Rows within `above` (the band above
// chunk `first`, or none for chunk 0) or the band below are read from those
// bands, every other row from the frame. A chunk is claimed before its first
// row is copied and before any row that its band holds is written, which is
// when the first window reaches into it.
void SweepRun(const ChunkJob& job, int32_t slot, int32_t first, const BandView* above) {
  const RowKernels& kernels = *job.kernels;
  const FrameView& f = job.frame;
  const int32_t width = f.width;
  const int32_t height = f.height;
  const ptrdiff_t stride = f.stride;
  Pixel* const pixels = f.pixels;
  const bool per_field = job.per_field;
  const int32_t half = job.half;
  const int32_t row_step = per_field ? 2 : 1;
  const int32_t reach = job.layout.reach;
  const int32_t ring_rows = job.layout.ring_rows;

  // A line is the sequence of frame rows one vertical running sum walks: the
  // whole frame, or one field (every other row). The ring holds every row
  // from the oldest leaving row to the newest entering one; each of its
  // entries points at the row's copy in the ring's own storage or in a band.
  int16_t* const ring = job.Ring(slot);
  const int16_t* ring_rows_at[kMaxRingRows];
  // Whether each row in the ring holds a negative comp0.
  bool negative[kMaxRingRows];
  auto ring_row = [&](int32_t y) { return ring_rows_at[y % ring_rows]; };
  auto storage = [&](int32_t y) { return ring + static_cast<ptrdiff_t>(y % ring_rows) * width; };
  const int32_t top = job.ChunkTop(first);
  int32_t bottom = job.ChunkTop(first + 1);  // the end of the chunks claimed so far
  BandView below_band{};
  const BandView* below = nullptr;  // once the run's end is known, the band there
  auto band_of = [&](int32_t y) -> const BandView* {
    if (above != nullptr && y >= above->first && y < above->end) return above;
    if (below != nullptr && y >= below->first && y < below->end) return below;
    return nullptr;
  };
  auto copy_row = [&](int32_t y) {
    const int32_t at = y % ring_rows;
    if (const BandView* band = band_of(y)) {
      ring_rows_at[at] = band->rows + static_cast<ptrdiff_t>(y - band->first) * width;
      negative[at] = band->negative[y - band->first];
    } else {
      ring_rows_at[at] = storage(y);
      negative[at] = kernels.load_luma(pixels + y * stride, width, storage(y));
    }
  };
  auto negative_row = [&](int32_t y) { return negative[y % ring_rows] ? 1 : 0; };
  // Column sums of the even field (or the whole frame) and of the odd field,
  // and how many of the rows they add up hold a negative comp0 (a row that
  // stands in for rows past the edge counts as often as it is added).
  int32_t* const sums_of_slot = job.Sums(slot);
  int32_t* const line_sums[2] = {sums_of_slot, sums_of_slot + width};
  int32_t negative_rows[2] = {0, 0};

  int32_t copied = top - reach > 0 ? top - reach : 0;  // rows before this are in the ring
  for (int32_t y = top;; ++y) {
    while (below == nullptr && bottom < height && y + reach >= bottom) {
      const int32_t j = static_cast<int32_t>(bottom / job.layout.split.chunk_rows);
      if (Claim(job, slot, j)) {
        bottom = job.ChunkTop(j + 1);
      } else {
        below_band = ReadyBand(job, j);
        below = &below_band;
      }
    }
    if (y >= bottom) break;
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
    // The first row of each line in the chunk starts its column sums afresh.
    const bool first = y - top < row_step;
    const bool entering_is_last =
        !first && entering == last && copied <= last && band_of(last) == nullptr;
    for (; copied < last + (entering_is_last ? 0 : 1); ++copied) copy_row(copied);

    if (entering_is_last) {
      ring_rows_at[last % ring_rows] = storage(last);
      negative[last % ring_rows] = kernels.load_and_slide(pixels + last * stride, width,
                                                          storage(last), sums, ring_row(leaving));
      copied = last + 1;
      negatives += negative_row(entering) - negative_row(leaving);
    } else if (first) {
      // At the first row of the line, the first row stands in for the `half`
      // rows above it.
      // (Added as rows entering over a row of zeros leaving, in the
      // kernels' vectors.)
      std::memset(sums, 0, static_cast<size_t>(width) * sizeof(int32_t));
      negatives = 0;
      for (int32_t i = m - half; i <= m + half; ++i) {
        kernels.slide_column_sums(sums, ring_row(line_row(i)), job.Zeros(), width);
        negatives += negative_row(line_row(i));
      }
    } else {
      kernels.slide_column_sums(sums, ring_row(entering), ring_row(leaving), width);
      negatives += negative_row(entering) - negative_row(leaving);
    }

    // The frame is read a row at a time, in bursts that the hardware
    // prefetcher alone does not run ahead of: the kernel asks the cache for
    // the next row to copy, the one the copy step reads right after this
    // row, while it works on this one (up to the last row that the windows
    // of the chunks claimed so far reach).
    const int32_t reached = bottom - 1 + reach < height ? bottom - 1 + reach : height - 1;
    const Pixel* upcoming = copied <= reached ? pixels + copied * stride : nullptr;
    // Video rarely goes below zero: where no window row does, no box sum is
    // negative either, and the kernels skip the rounding that negative ones
    // need.
    kernels.sharpen_row(job.params, sums, ring_row(y), negatives == 0, pixels + y * stride,
                        upcoming);
  }
}

// Takes run i of those the frame starts as: claims its first chunk, copies
// the band below it, waits for the band above it (copied first thing by the
// thread that took run i - 1, earlier), then sweeps it.
void RunInitial(ChunkJob& job, int32_t slot, int32_t i) {
  const int32_t first = i * job.layout.split.run_chunks;
  const int32_t end = job.layout.chunks - first > job.layout.split.run_chunks
                          ? first + job.layout.split.run_chunks
                          : job.layout.chunks;
  job.Claims(slot)->store(ClaimWord(first + 1, end), std::memory_order_release);
  if (end < job.layout.chunks) {
    // Rows of this run and of the next that the other one reads; the next
    // run writes none of them before the flag says they are copied, and this
    // one none before this point. (A thief that takes this run's last
    // chunks inherits the band and waits for the same flag.)
    CopyBandAt(job, *job.BoundaryBand(end), end);
  }
  if (i == 0) {
    SweepRun(job, slot, first, nullptr);
  } else {
    const BandView above = ReadyBand(job, first);
    SweepRun(job, slot, first, &above);
  }
}

// Takes the unclaimed back half of the run with the most unclaimed chunks
// (rounded up) for the run of `slot`, and notes the band at its upper
// boundary; false when no run has an unclaimed chunk or no band is left.
// The band's rows are not copied yet: the caller copies them before it
// writes any row, and the run stolen from waits for them.
bool Steal(ChunkJob& job, int32_t slot, int32_t* first, int32_t* band) {
  for (int32_t round = 0; job.steal_lock.exchange(1, std::memory_order_acquire) != 0; ++round) {
    WaitBriefly(round);
  }
  bool stolen = false;
  while (job.bands_used < job.layout.bands) {
    int32_t victim = -1, most = 0;
    uint32_t word = 0;
    for (int32_t t = 0; t < job.layout.split.threads; ++t) {
      const uint32_t w = job.Claims(t)->load(std::memory_order_acquire);
      if (EndOf(w) - NextOf(w) > most) {
        victim = t;
        most = EndOf(w) - NextOf(w);
        word = w;
      }
    }
    if (victim < 0) break;
    const int32_t end = EndOf(word);
    const int32_t from = end - (most + 1) / 2;
    *job.BoundaryBand(from) = job.bands_used;
    // Only the owner competes (thieves hold the lock): it may have claimed
    // another chunk since; then look again.
    if (job.Claims(victim)->compare_exchange_strong(word, ClaimWord(NextOf(word), from),
                                                    std::memory_order_acq_rel)) {
      job.Claims(slot)->store(ClaimWord(from + 1, end), std::memory_order_release);
      *first = from;
      *band = job.bands_used++;
      stolen = true;
      break;
    }
  }
  job.steal_lock.store(0, std::memory_order_release);
  return stolen;
}

// Copies the band of a stolen run and sweeps the run.
void RunStolen(ChunkJob& job, int32_t slot, int32_t first, int32_t b) {
  CopyBandAt(job, b, first);
  const BandView above = ReadyBand(job, first);
  SweepRun(job, slot, first, &above);
}

// One thread's part: the runs the frame starts as, in order from the shared
// counter, then steals until none is left.
void TakeRuns(void* context, int32_t slot) {
  auto& job = *static_cast<ChunkJob*>(context);
  for (;;) {
    const int32_t i = job.next_run.fetch_add(1, std::memory_order_relaxed);
    if (i >= job.layout.runs) break;
    RunInitial(job, slot, i);
  }
  int32_t first = 0, band = 0;
  while (Steal(job, slot, &first, &band)) RunStolen(job, slot, first, band);
}

// Sets up the job for a frame: the layout, the flags, the claim words, the
// bands of the boundaries between the runs the frame starts as.
void StartJob(ChunkJob& job, const RowKernels& kernels, const SharpenSettings& settings,
              const FrameView& frame, RowSplit split, void* work) {
  job.kernels = &kernels;
  job.params = MakeRowParams(settings, frame.width);
  job.frame = frame;
  job.per_field = settings.per_field;
  job.half = settings.per_field ? settings.derived.field_half_range : settings.range;
  MakeLayout(settings, frame, split, &job.layout);
  const auto start = reinterpret_cast<uintptr_t>(work);
  job.base = static_cast<char*>(work) + ((kLine - start % kLine) % kLine);
  for (int32_t b = 0; b < job.layout.bands; ++b) {
    new (job.base + job.layout.ready_at + static_cast<size_t>(b) * kLine) std::atomic<uint32_t>(0);
  }
  for (int32_t t = 0; t < job.layout.split.threads; ++t) {
    new (job.base + job.layout.claims_at + static_cast<size_t>(t) * kLine) std::atomic<uint32_t>(0);
  }
  for (int32_t i = 1; i < job.layout.runs; ++i) {
    *job.BoundaryBand(i * job.layout.split.run_chunks) = i - 1;
  }
  std::memset(job.base + job.layout.zeros_at, 0,
              static_cast<size_t>(frame.width) * sizeof(int16_t));
  job.next_run.store(0, std::memory_order_relaxed);
  job.steal_lock.store(0, std::memory_order_relaxed);
  job.bands_used = job.layout.runs - 1;
}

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

int32_t WindowReach(const SharpenSettings& settings) {
  return settings.per_field ? 2 * settings.derived.field_half_range : settings.range;
}

RowSplit NormalSplit(const SharpenSettings& settings, const FrameView& frame, RowSplit split) {
  const int32_t reach = WindowReach(settings);
  int32_t rows = split.chunk_rows;
  if (rows < reach) rows = reach;
  if (rows < 1) rows = 1;
  const int32_t fewest =
      static_cast<int32_t>((int64_t{frame.height} + kMaxChunks - 1) / kMaxChunks);
  if (rows < fewest) rows = fewest;
  if (rows > frame.height) rows = frame.height;
  const int32_t chunks = ChunksOf(frame, RowSplit{1, rows});
  int32_t run_chunks = split.run_chunks < 1 ? 1 : split.run_chunks;
  if (run_chunks > chunks) run_chunks = chunks;
  int32_t threads = split.threads < 1 ? 1 : split.threads;
  if (threads > chunks) threads = chunks;
  if (threads > kMaxPoolThreads + 1) threads = kMaxPoolThreads + 1;
  return RowSplit{threads, rows, run_chunks};
}

int32_t ChunksOf(const FrameView& frame, const RowSplit& split) {
  return static_cast<int32_t>((int64_t{frame.height} + split.chunk_rows - 1) / split.chunk_rows);
}

bool WorkBytes(const SharpenSettings& settings, const FrameView& frame, RowSplit split,
               size_t* bytes) {
  Layout layout{};
  if (!MakeLayout(settings, frame, split, &layout)) return false;
  // Room to align the start to a line.
  return AddBytes(layout.total, kLine, bytes);
}

void SharpenByRows(const RowKernels& kernels, const SharpenSettings& settings,
                   const FrameView& frame, RowSplit split, void* work) {
  ChunkJob job{};
  StartJob(job, kernels, settings, frame, split, work);
  RunOnPool(TakeRuns, &job, job.layout.split.threads - 1);
}

int32_t SharpenByRowsWithSteals(const RowKernels& kernels, const SharpenSettings& settings,
                                const FrameView& frame, RowSplit split, void* work,
                                int32_t steals) {
  ChunkJob job{};
  StartJob(job, kernels, settings, frame, split, work);
  // The whole frame as the calling thread's run (its bands were never
  // needed: no run starts at their boundaries).
  job.Claims(0)->store(ClaimWord(1, job.layout.chunks), std::memory_order_relaxed);
  job.bands_used = 0;
  int32_t first[kMaxPoolThreads + 1] = {}, band[kMaxPoolThreads + 1] = {};
  int32_t made = 0;
  while (made < steals && made + 1 < job.layout.split.threads &&
         Steal(job, made + 1, &first[made + 1], &band[made + 1])) {
    ++made;
  }
  // Every band is copied before any run writes a row; then a run never
  // waits for another, and any order of the sweeps is one the threads could
  // have taken.
  for (int32_t t = 1; t <= made; ++t) CopyBandAt(job, band[t], first[t]);
  for (int32_t t = made; t >= 1; --t) {
    const BandView above = ReadyBand(job, first[t]);
    SweepRun(job, t, first[t], &above);
  }
  SweepRun(job, 0, 0, nullptr);
  return made;
}

}  // namespace tolvane
