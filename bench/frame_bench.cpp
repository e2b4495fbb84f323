// Benchmarks of the frame callback, called through the table as a host
// calls it, on video-like frames: every variant this CPU runs (the plain
// form among them) on one thread, the best variant on 2, 4 and all threads
// (mt2/, mt4/, mtall/), the streaming pass that reads and writes comp0 of
// every pixel once (the memory limit of any in-place filter), and, when
// built with OpenCV, the same filter made of cv::boxFilter plus the
// threshold and blend, on one thread (opencv/) and on all of OpenCV's
// (opencv-mt/). Each timing's ratio to the pass of the same frame size is
// reported as the counter x_pass; every call includes the work memory's
// trip to the heap and back. cold/... rows flush the frame out of the caches
// before every call and every pass. Besides: the row kernels alone
// (row/<variant>/...) and the row pipeline with the frame's own memory taken
// out (cached/<variant>) or with its rows read but not written
// (reads/<variant>), to tell the arithmetic from the memory traffic.
//
//   frame_bench [--warm_heap | --fresh_pages] [--cold_frame] [Google Benchmark flags]
//
// By default the heap is glibc's as any host gets it. --warm_heap keeps
// every freed block for reuse (no mapping of its own for large blocks, no
// returning of memory to the system); --fresh_pages makes the heap hand out
// fresh pages for every block from 64 KiB (mapped, and unmapped again when
// freed), as some hosts' heaps do, so that every page of the work memory
// that a frame touches faults.
//
// --cold_frame flushes the frame out of every cache level before each timed
// call and each pass, as for a frame that a host decoded or copied long
// before it reaches the filter. Without it the frame comes straight from
// being copied into place: a 1080p frame then mostly sits in the caches, and
// the pass measures their speed rather than the memory's.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if defined(TOLVANE_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "interface/filter_table.h"
#include "interface/module_settings.h"
#include "interface/process_frame.h"
#include "sharpen/frame.h"
#include "sharpen/frame_variants.h"
#include "sharpen/pixel_step.h"
#include "sharpen/row_pipeline.h"
#include "sharpen/threads.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

void StreamingPass(Pixel* pixels, int32_t width, int32_t height, int32_t stride);

// Set by --cold_frame: every row cold.
bool cold_frame = false;

// A frame and a pristine copy of it; every timed call starts from the
// pristine pixels, so that every iteration does the same work.
class BenchFrame {
 public:
  BenchFrame(int32_t width, int32_t height, bool cold = cold_frame)
      : width_(width), height_(height), cold_(cold),
        pixels_(static_cast<size_t>(width) * height) {
    // Video-like luma on the host's 0..4096 scale: soft shading, a slow
    // gradient, blocks with hard edges and a little noise.
    uint32_t noise = 12345;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        double v = 1800.0 + 900.0 * std::sin(x / 97.0) * std::cos(y / 61.0) + 700.0 * x / width;
        if ((x * 12 / width + y * 7 / height) % 3 == 0) v += 500.0;
        if (((x / 24) ^ (y / 24)) % 7 == 0) v -= 300.0;
        noise = noise * 1664525u + 1013904223u;
        v += static_cast<int32_t>(noise >> 27) - 16;
        const int32_t luma =
            static_cast<int32_t>(std::lround(std::fmin(std::fmax(v, 0.0), 4096.0)));
        Pixel& p = pixels_[static_cast<size_t>(y) * width + x];
        p.comp0 = static_cast<int16_t>(luma);
        p.comp1 = static_cast<uint16_t>(x * 7);
        p.comp2 = static_cast<uint16_t>(y * 5);
      }
    }
    pristine_ = pixels_;
    info_.pixels = pixels_.data();
    info_.width = width;
    info_.height = height;
    info_.stride = width;
  }

  // Puts the pristine pixels back (for a cold frame, in memory only).
  void Restore() {
    std::memcpy(pixels_.data(), pristine_.data(), pixels_.size() * sizeof(Pixel));
    if (cold_) EvictFromCaches();
  }
  FrameInfo* info() { return &info_; }
  // Runs the pass once and checks it did what it stands for: comp0 of every
  // pixel one up, nothing else touched (its vectors start mid-pixel); then
  // restores the frame.
  bool PassDoneOnce() {
    StreamingPass(pixels_.data(), width_, height_, width_);
    bool same = true;
    for (size_t i = 0; i < pixels_.size() && same; ++i) {
      same = pixels_[i].comp0 == static_cast<int16_t>(pristine_[i].comp0 + 1) &&
             pixels_[i].comp1 == pristine_[i].comp1 && pixels_[i].comp2 == pristine_[i].comp2;
    }
    Restore();
    return same;
  }
  Pixel* pixels() { return pixels_.data(); }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  // Share of pixels whose comp0 differs from the pristine frame.
  double ChangedShare() const {
    size_t changed = 0;
    for (size_t i = 0; i < pixels_.size(); ++i) changed += pixels_[i].comp0 != pristine_[i].comp0;
    return static_cast<double>(changed) / static_cast<double>(pixels_.size());
  }
  // Share of the groups of `group` pixels (from the start of each row)
  // that hold a changed pixel: the groups whose division and blend the fast
  // variants cannot skip.
  double ChangedGroupShare(int32_t group) const {
    size_t groups = 0, changed = 0;
    for (int32_t y = 0; y < height_; ++y) {
      for (int32_t x = 0; x < width_; x += group) {
        bool any = false;
        for (int32_t i = x; i < x + group && i < width_; ++i) {
          const size_t at = static_cast<size_t>(y) * width_ + i;
          any = any || pixels_[at].comp0 != pristine_[at].comp0;
        }
        ++groups;
        changed += any;
      }
    }
    return static_cast<double>(changed) / static_cast<double>(groups);
  }
  // Writes every line of the frame back to memory and drops it from every
  // cache level.
  void EvictFromCaches() {
#if defined(__SSE2__)
    const auto* bytes = reinterpret_cast<const char*>(pixels_.data());
    const size_t size = pixels_.size() * sizeof(Pixel);
    for (size_t at = 0; at < size; at += 64) _mm_clflush(bytes + at);
    _mm_clflush(bytes + size - 1);
    _mm_mfence();
#endif
  }
  bool SameAs(const BenchFrame& other) const {
    return std::memcmp(pixels_.data(), other.pixels_.data(), pixels_.size() * sizeof(Pixel)) == 0;
  }

 private:
  int32_t width_, height_;
  bool cold_;
  std::vector<Pixel> pixels_, pristine_;
  FrameInfo info_{};
};

// Eight, sixteen and thirty-two 16-bit words: an SSE2, an AVX2 and an
// AVX-512 vector.
typedef int16_t Words8 __attribute__((vector_size(16)));
typedef int16_t Words16 __attribute__((vector_size(32)));
typedef int16_t Words32 __attribute__((vector_size(64)));

// One row as 3 width 16-bit words (comp0 of pixel i is word 3i), in
// vectors of kWords words, three vectors (kStep words) a step. The steps
// start at the row's first 64-byte boundary, as any fast copy aligns its
// stores and loads: a vector that straddles two cache lines costs two
// accesses, and a host's frame rarely starts on a boundary (glibc hands large
// blocks out 16 bytes past a page). The words before the boundary and after
// the last aligned step are done as any fast copy does its ends: by one
// unaligned step each, over the row's first and last kStep words, adding
// only to the words that the aligned steps leave. Those two go first (the
// last words) and last (the first words), so that no aligned step reads
// what an unaligned store has only just written. The tables are made once
// per frame. Always inlined, so that each caller's target flags build it.
template <typename Words>
struct PassTables {
  static constexpr int32_t kWords = sizeof(Words) / sizeof(int16_t);
  static constexpr int32_t kStep = 3 * kWords;
  // ones[p][q]: lane j is 1 where p + q kWords + j is a multiple of 3, else
  // 0 (a step starting p words past a multiple of 3); at[q]: q kWords + j.
  Words ones[3][3];
  Words at[3];
};
template <typename Words>
[[gnu::always_inline]] inline PassTables<Words> MakePassTables() {
  PassTables<Words> t;
  for (int q = 0; q < 3; ++q) {
    for (int j = 0; j < PassTables<Words>::kWords; ++j) {
      const int w = q * PassTables<Words>::kWords + j;
      for (int p = 0; p < 3; ++p) t.ones[p][q][j] = (p + w) % 3 == 0 ? 1 : 0;
      t.at[q][j] = static_cast<int16_t>(w);
    }
  }
  return t;
}
template <typename Words>
[[gnu::always_inline]] inline void PassStep(int16_t* p, const Words (&add)[3]) {
#pragma GCC unroll 3
  for (int q = 0; q < 3; ++q) {
    Words v;
    __builtin_memcpy(&v, p + q * PassTables<Words>::kWords, sizeof(Words));
    v += add[q];
    __builtin_memcpy(p + q * PassTables<Words>::kWords, &v, sizeof(Words));
  }
}
template <typename Words>
[[gnu::always_inline]] inline void StreamingPassIn(Pixel* pixels, int32_t width, int32_t height,
                                                   int32_t stride) {
  using Tables = PassTables<Words>;
  constexpr int32_t kStep = Tables::kStep;
  const Tables t = MakePassTables<Words>();
  const int32_t words = 3 * width;
  for (int32_t y = 0; y < height; ++y) {
    auto* word = reinterpret_cast<int16_t*>(pixels + static_cast<ptrdiff_t>(y) * stride);
    const auto address = reinterpret_cast<uintptr_t>(word);
    const int32_t head = static_cast<int32_t>((64 - address % 64) % 64 / sizeof(int16_t));
    if (address % sizeof(int16_t) != 0 || words < head + kStep) {
      for (int32_t w = 0; w < words; ++w) word[w] = static_cast<int16_t>(word[w] + (w % 3 == 0));
      continue;
    }
    const int32_t end = head + (words - head) / kStep * kStep;  // the aligned steps' end
    Words add[3];
    if (end < words) {
      // words - kStep is a multiple of 3.
      const int32_t from = end - (words - kStep);
      for (int q = 0; q < 3; ++q) add[q] = t.ones[0][q] & (t.at[q] >= static_cast<int16_t>(from));
      PassStep(word + words - kStep, add);
    }
    for (int32_t w = head; w < end; w += kStep) PassStep(word + w, t.ones[head % 3]);
    if (head > 0) {
      for (int q = 0; q < 3; ++q) add[q] = t.ones[0][q] & (t.at[q] < static_cast<int16_t>(head));
      PassStep(word, add);
    }
  }
}

#if defined(__SSE2__)
__attribute__((target("avx512f,avx512bw"))) void StreamingPassAvx512(Pixel* pixels, int32_t width,
                                                                     int32_t height,
                                                                     int32_t stride) {
  StreamingPassIn<Words32>(pixels, width, height, stride);
}
__attribute__((target("avx2"))) void StreamingPassAvx2(Pixel* pixels, int32_t width, int32_t height,
                                                       int32_t stride) {
  StreamingPassIn<Words16>(pixels, width, height, stride);
}
void StreamingPassSse2(Pixel* pixels, int32_t width, int32_t height, int32_t stride) {
  StreamingPassIn<Words8>(pixels, width, height, stride);
}
#endif

// One read and one write of comp0 of every pixel: the least an in-place
// filter must move. It adds 1 to comp0 and 0 to the other components, in the
// widest vectors the CPU has (AVX-512: 192 bytes, 32 pixels, a step; AVX2:
// 96 bytes, sixteen pixels; else SSE2: 48 bytes, eight pixels), so that the
// memory and caches limit it and not its instructions: with narrower
// vectors, a frame that sits in the caches waits on the instructions.
void StreamingPass(Pixel* pixels, int32_t width, int32_t height, int32_t stride) {
#if defined(__SSE2__)
  static const bool avx512 = BestVariant(DetectCpuFeatures()) == Variant::kAvx512;
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx512) {
    StreamingPassAvx512(pixels, width, height, stride);
  } else if (avx2) {
    StreamingPassAvx2(pixels, width, height, stride);
  } else {
    StreamingPassSse2(pixels, width, height, stride);
  }
#else
  for (int32_t y = 0; y < height; ++y) {
    Pixel* row = pixels + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) row[x].comp0 = static_cast<int16_t>(row[x].comp0 + 1);
  }
#endif
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Times fn on the frame restored before every call, and after each call the
// streaming pass on the same frame, restored again: the two alternate, so
// that the ratio is taken under the same conditions even on a busy machine.
// Sets the counters x_pass, the ratio of the medians, and x_pass_min, that of the
// fastest call to the fastest pass.
template <typename Fn>
void TimeCalls(benchmark::State& state, BenchFrame& frame, Fn fn) {
  std::vector<double> calls, passes;
  for (auto _ : state) {
    frame.Restore();
    auto start = Clock::now();
    fn();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    calls.push_back(seconds);
    state.PauseTiming();
    frame.Restore();
    start = Clock::now();
    StreamingPass(frame.pixels(), frame.width(), frame.height(), frame.width());
    passes.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    state.ResumeTiming();
  }
  state.counters["x_pass"] = Median(calls) / Median(passes);
  // On a busy machine the fastest calls are the least disturbed ones.
  state.counters["x_pass_min"] = *std::min_element(calls.begin(), calls.end()) /
                                 *std::min_element(passes.begin(), passes.end());
  // Leave the frame as the last call left it.
  frame.Restore();
  fn();
}

struct Settings {
  int32_t sliders[3];
  int32_t checkboxes[1];
};

// The host's side: obtain the table, attach the value arrays, call the
// settings callback. Returns the table.
FilterTable* HostTable(Settings& settings) {
  FilterTable* table = GetFilterTable();
  table->slider_values = settings.sliders;
  table->checkbox_values = settings.checkboxes;
  table->settings_callback(table);
  return table;
}

void BenchPass(benchmark::State& state, int32_t width, int32_t height, bool cold) {
  BenchFrame frame(width, height, cold || cold_frame);
  if (!frame.PassDoneOnce()) {
    state.SkipWithError("the pass changed something other than comp0 + 1");
    return;
  }
  TimeCalls(state, frame, [&] { StreamingPass(frame.pixels(), width, height, width); });
  state.SetBytesProcessed(state.iterations() * int64_t{width} * height * 6);
}

// threads: the most the frame may use (kAllThreads: as many as the module
// takes).
void BenchFilter(benchmark::State& state, Variant variant, int32_t width, int32_t height,
                 Settings settings, int32_t threads, bool cold) {
  BenchFrame frame(width, height, cold || cold_frame);
  FilterTable* table = HostTable(settings);
  Variant ran = Variant::kPlain;
  const VariantControl saved = variant_control;
  variant_control = {variant, &ran, threads};
  TimeCalls(state, frame, [&] { table->frame_callback(table, frame.info()); });
  variant_control = saved;
  if (ran != variant) {
    state.SkipWithError((std::string(VariantName(ran)) + " ran instead").c_str());
    return;
  }
  if (threads != 1) {
    state.counters["threads"] =
        PlanSplit(CurrentSettings(table), ViewOf(*frame.info()), threads).threads;
  }
  state.counters["changed"] = frame.ChangedShare();
  state.counters["changed8"] = frame.ChangedGroupShare(8);
  state.counters["changed16"] = frame.ChangedGroupShare(16);
}

#if defined(TOLVANE_BENCH_OPENCV)
// The same filter from OpenCV's box filter: comp0 taken out of the pixels,
// unnormalised box sums with the border replicated (per field: each field's
// rows on their own), then the threshold and blend in plain code.
void SharpenWithOpenCv(const Settings& s, FrameInfo* frame) {
  const int32_t width = frame->width, height = frame->height, stride = frame->stride;
  const int32_t r = s.sliders[kRangeSlider];
  const int32_t amount = s.sliders[kAmountSlider];
  const bool per_field = s.checkboxes[kPerFieldCheckbox] != 0;
  const int32_t k = (r + 1) / 2;
  const int32_t area = derived_settings.window_area;
  const int32_t limit = derived_settings.threshold_limit;
  const int32_t parts = per_field ? 2 : 1;
  for (int32_t f = 0; f < parts && f < height; ++f) {
    const int32_t rows = per_field ? (f == 0 ? (height + 1) / 2 : height / 2) : height;
    Pixel* first = frame->pixels + static_cast<ptrdiff_t>(f) * stride;
    const size_t step = static_cast<size_t>(stride) * sizeof(Pixel) * parts;
    cv::Mat pixels(rows, width, CV_16SC3, first, step);
    cv::Mat luma, sums;
    cv::extractChannel(pixels, luma, 0);
    cv::boxFilter(luma, sums, CV_32S, cv::Size(2 * r + 1, per_field ? 2 * k + 1 : 2 * r + 1),
                  cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
    for (int32_t y = 0; y < rows; ++y) {
      Pixel* row = first + static_cast<ptrdiff_t>(y) * stride * parts;
      const int16_t* c = luma.ptr<int16_t>(y);
      const int32_t* sum = sums.ptr<int32_t>(y);
      for (int32_t x = 0; x < width; ++x) {
        const PixelStep step = SharpenSample(c[x], sum[x], area, limit, amount);
        if (step.changed) row[x].comp0 = step.value;
      }
    }
  }
}

// threads: 1, or 0 for as many as OpenCV takes.
void BenchOpenCv(benchmark::State& state, int32_t width, int32_t height, Settings settings,
                 int32_t threads) {
  // 0: run every function sequentially; else OpenCV's threads, one per processor.
  cv::setNumThreads(threads == 1 ? 0 : cv::getNumberOfCPUs());
  BenchFrame frame(width, height);
  FilterTable* table = HostTable(settings);
  // Check once that it is the same filter.
  BenchFrame check(width, height);
  table->frame_callback(table, check.info());
  SharpenWithOpenCv(settings, frame.info());
  if (!frame.SameAs(check)) {
    state.SkipWithError("OpenCV's result differs from the module's");
    return;
  }
  TimeCalls(state, frame, [&] { SharpenWithOpenCv(settings, frame.info()); });
  state.counters["threads"] = cv::getNumThreads();
}
#endif

// The row kernels of one variant on their own, one 1920-pixel row of the
// benchmark frame after another (16 rows from its middle, per field at the
// defaults, their data in the L2 cache): `copy` is the step that takes comp0
// out of the entering row and updates the column sums, `sharpen` the one
// that forms the box sums of a row and writes its changed pixels. The
// counter ns_16px is the time per 16 pixels (for the streaming pass:
// pass/1920x1080's time over the frame's 129,600 groups of 16).
void BenchRowKernel(benchmark::State& state, Variant variant, bool sharpen) {
  const RowKernels* kernels = KernelsFor(variant);
  if (kernels == nullptr) {
    state.SkipWithError("variant not built");
    return;
  }
  constexpr int32_t kWidth = 1920, kHeight = 1080, kRows = 16, kFirst = 500;
  BenchFrame frame(kWidth, kHeight);
  Settings settings{{25, 10, 50}, {1}};
  FilterTable* table = HostTable(settings);
  const RowParams params = MakeRowParams(CurrentSettings(table), kWidth);
  const int32_t k = derived_settings.field_half_range;
  const Pixel* pixels = frame.pixels();
  auto at = [&](int32_t y, int32_t x) { return pixels[static_cast<size_t>(y) * kWidth + x].comp0; };
  std::vector<std::vector<int32_t>> sums(kRows, std::vector<int32_t>(kWidth));
  std::vector<std::vector<int16_t>> luma(kRows, std::vector<int16_t>(kWidth));
  std::vector<std::vector<Pixel>> rows(kRows);
  for (int32_t i = 0; i < kRows; ++i) {
    const int32_t y = kFirst + i;
    for (int32_t x = 0; x < kWidth; ++x) {
      for (int32_t j = -k; j <= k; ++j) sums[i][x] += at(y + 2 * j, x);
      luma[i][x] = at(y, x);
    }
    rows[i].assign(pixels + static_cast<size_t>(y) * kWidth,
                   pixels + static_cast<size_t>(y + 1) * kWidth);
  }
  std::vector<int16_t> ring(kWidth);
  int64_t calls = 0;
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int32_t i = 0; i < kRows; ++i) {
      if (sharpen) {
        // The frame has no negative comp0, as the pipeline would tell the kernel.
        kernels->sharpen_row(params, sums[i].data(), luma[i].data(), true, rows[i].data(), nullptr);
      } else {
        // Entering and leaving rows swap from call to call, so that the sums
        // stay what they were.
        const int32_t leaving = (i + 1 + static_cast<int32_t>(calls & 1)) % kRows;
        kernels->load_and_slide(rows[i].data(), kWidth, ring.data(), sums[i].data(),
                                luma[leaving].data());
      }
    }
    benchmark::ClobberMemory();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    ++calls;
  }
  // Median time per 16 pixels, in nanoseconds.
  state.counters["ns_16px"] = Median(times) * 1e9 / (kRows * kWidth / 16.0);
  state.counters["ns_16px_min"] =
      *std::min_element(times.begin(), times.end()) * 1e9 / (kRows * kWidth / 16.0);
}

// The row pipeline over a whole 1080p frame (defaults) with the frame's own
// memory taken out: every row it copies is read from one row kept in the
// cache, and every row it sharpens is written into one scratch row, while
// the ring of copied rows and the column sums are used as for a real frame.
// What is left is the arithmetic and the work memory; x_pass against
// <variant>/1920x1080/r10/field shows what reading and writing the frame
// adds. With `reads`, the rows are copied from the frame itself (and the
// next one asked for, as the pipeline does), and only the finished rows go
// into the scratch row: the same arithmetic as for the frame, bit for bit,
// with the frame's reads and without its writes. Function pointers have no
// state, so the stand-in kernels find the rows here.
struct CachedRows {
  const RowKernels* kernels;
  const Pixel* in;  ///< null: the frame's own rows
  Pixel* out;
};
CachedRows cached_rows{};

bool CachedLoadLuma(const Pixel* src, int32_t width, int16_t* dst) {
  const Pixel* in = cached_rows.in != nullptr ? cached_rows.in : src;
  return cached_rows.kernels->load_luma(in, width, dst);
}
bool CachedLoadAndSlide(const Pixel* src, int32_t width, int16_t* dst, int32_t* sums,
                        const int16_t* leaving) {
  const Pixel* in = cached_rows.in != nullptr ? cached_rows.in : src;
  return cached_rows.kernels->load_and_slide(in, width, dst, sums, leaving);
}
void CachedSharpenRow(const RowParams& params, const int32_t* column_sums, const int16_t* luma,
                      bool nonnegative, Pixel*, const Pixel* upcoming) {
  cached_rows.kernels->sharpen_row(params, column_sums, luma, nonnegative, cached_rows.out,
                                   cached_rows.in != nullptr ? nullptr : upcoming);
}

void BenchCachedPipeline(benchmark::State& state, Variant variant, bool reads) {
  const RowKernels* kernels = KernelsFor(variant);
  if (kernels == nullptr) {
    state.SkipWithError("variant not built");
    return;
  }
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  BenchFrame frame(kWidth, kHeight);
  Settings settings{{25, 10, 50}, {1}};
  FilterTable* table = HostTable(settings);
  const Pixel* middle = frame.pixels() + static_cast<size_t>(kHeight / 2) * kWidth;
  std::vector<Pixel> in(middle, middle + kWidth), out(in);
  cached_rows = {kernels, reads ? nullptr : in.data(), out.data()};
  RowKernels cached = *kernels;
  cached.load_luma = CachedLoadLuma;
  cached.load_and_slide = CachedLoadAndSlide;
  cached.sharpen_row = CachedSharpenRow;
  const SharpenSettings sharpen_settings = CurrentSettings(table);
  const FrameView view = ViewOf(*frame.info());
  size_t bytes = 0;
  WorkBytes(sharpen_settings, view, kOneThread, &bytes);
  std::vector<char> work(bytes);
  TimeCalls(state, frame,
            [&] { SharpenByRows(cached, sharpen_settings, view, kOneThread, work.data()); });
}

void RegisterAll() {
  const std::pair<int32_t, int32_t> sizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
  const Variant best = BestVariant(DetectCpuFeatures());
  for (int v = static_cast<int>(best); v > 0; --v) {
    const Variant variant = static_cast<Variant>(v);
    for (const bool sharpen : {false, true}) {
      benchmark::RegisterBenchmark(
          (std::string("row/") + VariantName(variant) + (sharpen ? "/sharpen" : "/copy")).c_str(),
          BenchRowKernel, variant, sharpen)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (int v = static_cast<int>(best); v > 0; --v) {
    const Variant variant = static_cast<Variant>(v);
    for (const bool reads : {false, true}) {
      benchmark::RegisterBenchmark(
          (std::string(reads ? "reads/" : "cached/") + VariantName(variant)).c_str(),
          BenchCachedPipeline, variant, reads)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (auto [w, h] : sizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    for (const bool cold : {false, true}) {
      benchmark::RegisterBenchmark(((cold ? "cold/pass/" : "pass/") + size).c_str(), BenchPass,
                                   w, h, cold)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    for (int32_t range : {10, 1, 20}) {
      for (int32_t per_field : {1, 0}) {
        const Settings settings{{25, range, 50}, {per_field}};
        const std::string tail =
            "/" + size + "/r" + std::to_string(range) + (per_field ? "/field" : "/frame");
        // Every variant on one thread; the best on more, at the defaults'
        // range; the best on one thread with the frame cold, at the defaults.
        for (int v = static_cast<int>(best); v >= 0; --v) {
          const Variant variant = static_cast<Variant>(v);
          benchmark::RegisterBenchmark((std::string(VariantName(variant)) + tail).c_str(),
                                       BenchFilter, variant, w, h, settings, 1, false)
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond);
        }
        if (range == 10) {
          for (const int32_t threads : {2, 4, kAllThreads}) {
            const std::string name = "mt" + (threads == kAllThreads ? std::string("all")
                                                                   : std::to_string(threads));
            benchmark::RegisterBenchmark((name + "/" + VariantName(best) + tail).c_str(),
                                         BenchFilter, best, w, h, settings, threads, false)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
          }
        }
        if (range == 10 && per_field == 1) {
          benchmark::RegisterBenchmark(
              (std::string("cold/") + VariantName(best) + tail).c_str(), BenchFilter, best, w, h,
              settings, 1, true)
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond);
        }
#if defined(TOLVANE_BENCH_OPENCV)
        benchmark::RegisterBenchmark(("opencv" + tail).c_str(), BenchOpenCv, w, h, settings, 1)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        if (range == 10) {
          benchmark::RegisterBenchmark(("opencv-mt" + tail).c_str(), BenchOpenCv, w, h, settings,
                                       0)
              ->UseManualTime()
              ->Unit(benchmark::kMicrosecond);
        }
#endif
      }
    }
  }
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
  bool fresh_pages = false, warm_heap = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fresh_pages") == 0) {
      fresh_pages = true;
    } else if (std::strcmp(argv[i], "--warm_heap") == 0) {
      warm_heap = true;
    } else if (std::strcmp(argv[i], "--cold_frame") == 0) {
      tolvane::cold_frame = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  if (fresh_pages) {
    // Every block from 64 KiB up is mapped afresh and unmapped when freed.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024);
  } else if (warm_heap) {
    // No mapping of its own for large blocks and no returning of memory to
    // the system: freed blocks are reused by the next frame.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
  }
  benchmark::AddCustomContext("heap", fresh_pages ? "fresh pages for every block"
                                      : (warm_heap ? "blocks kept for reuse" : "glibc's defaults"));
  benchmark::AddCustomContext("threads", std::to_string(tolvane::ThreadLimit()));
  benchmark::AddCustomContext("frame", tolvane::cold_frame ? "out of the caches before every call"
                                                           : "as copied into place");
  benchmark::AddCustomContext(
      "best variant", tolvane::VariantName(tolvane::BestVariant(tolvane::DetectCpuFeatures())));
  tolvane::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
