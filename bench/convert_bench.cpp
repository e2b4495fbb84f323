// Benchmarks of the conversion around the filter (host/luma_planes.h, as the
// tolvane command and the plug-ins use it) against the filter itself: a luma
// plane of codes into comp0 of a pixel frame, and the filtered comp0 back
// into codes, on a 1920x1080 frame of video-like luma. Every timing
// follows one call of the frame callback on the same frame (amount 25,
// range 10, threshold 50, per field off, on the module's threads), and the counter
// x_filter is the ratio of the two medians: the conversion's cost per frame
// as a share of the filter's.
//
//   convert_bench [Google Benchmark flags]
//
// command/<depth>/threads:<n>: what the command does per frame of a stream
//                  (ExchangeY4mRows: the frame just filtered back into its
//                  codes and the next frame's codes into the same pixels, row
//                  by row, with the best forms) on one thread, and cut
//                  into stripes over three and over as many threads as the
//                  command's conversion stage has on this machine
//                  (ConversionHelpers() + 1: six on 8 or more cores); the
//                  last is the figure to hold at or below 1.
// apart/<depth>/threads:<n>: the same two conversions as two passes over
//                  the frame, codes to pixels and, after the filter, back,
//                  as a host that converts one frame at a time does them.
// in/<depth>/<form>, out/<depth>/<form>: each direction alone in each form
//                  (see BenchIn and BenchOut).
// y4m_in/8bit/{luma,chroma}: a 4:2:0 frame into pixels without and with
//                  comp1/comp2 filled from its chroma.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/frame_convert.h"
#include "host/luma_planes.h"
#include "host/stripe_crew.h"
#include "interface/filter_table.h"

namespace tolvane::host {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One frame's luma plane, its pixels before and after the filter, and the
// filter attached as a host attaches it.
class ConvertFrame {
 public:
  ConvertFrame(int depth, bool full_range)
      : table_(depth, full_range),
        bytes_(table_.bytes_per_sample()),
        codes_(static_cast<size_t>(kWidth) * kHeight * bytes_),
        pixels_(static_cast<size_t>(kWidth) * kHeight, Pixel{0, 0, 0}),
        kept_(static_cast<size_t>(kWidth) * kHeight) {
    // Video-like luma: soft shading, a slow gradient, blocks with hard
    // edges and a little noise, over the nominal range of the scale.
    const LumaScale& s = table_.scale();
    uint32_t noise = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        double v = 0.45 + 0.22 * std::sin(x / 97.0) * std::cos(y / 61.0) + 0.17 * x / kWidth;
        if ((x * 12 / kWidth + y * 7 / kHeight) % 3 == 0) v += 0.12;
        if (((x / 24) ^ (y / 24)) % 7 == 0) v -= 0.07;
        noise = noise * 1664525u + 1013904223u;
        v += ((noise >> 27) - 16.0) / 1024.0;
        const int32_t code = std::clamp(
            static_cast<int32_t>(std::lround(s.black + v * (s.white - s.black))), 0, s.max_code);
        const size_t i = static_cast<size_t>(y) * kWidth + x;
        if (bytes_ == 1) {
          codes_[i] = static_cast<uint8_t>(code);
        } else {
          codes_[2 * i] = static_cast<uint8_t>(code);
          codes_[2 * i + 1] = static_cast<uint8_t>(code >> 8);
        }
      }
    }
    original_codes_ = codes_;
    table_ptr_ = GetFilterTable();
    table_ptr_->slider_values = sliders_;
    table_ptr_->checkbox_values = checkboxes_;
    table_ptr_->settings_callback(table_ptr_);
    info_.pixels = pixels_.data();
    info_.width = kWidth;
    info_.height = kHeight;
    info_.stride = kWidth;
    CodesToComp0(table_, codes(), pixels(), kWidth, kHeight, kept());
    before_ = pixels_;
    table_ptr_->frame_callback(table_ptr_, &info_);
    after_ = pixels_;
  }

  const LumaTable& table() const { return table_; }
  CodePlane codes() { return {codes_.data(), kWidth * bytes_}; }
  PixelPlane pixels() { return {pixels_.data(), kWidth}; }
  Comp0Plane kept() { return {kept_.data(), kWidth}; }

  void RestoreCodes() { std::memcpy(codes_.data(), original_codes_.data(), codes_.size()); }
  void SetPixelsBefore() {
    std::memcpy(pixels_.data(), before_.data(), pixels_.size() * sizeof(Pixel));
  }
  void SetPixelsAfter() {
    std::memcpy(pixels_.data(), after_.data(), pixels_.size() * sizeof(Pixel));
  }
  // The filter on this frame's pixels, or on another frame of the same size.
  void Filter(FrameInfo* info = nullptr) {
    table_ptr_->frame_callback(table_ptr_, info != nullptr ? info : &info_);
  }

  double ChangedShare() const {
    size_t changed = 0;
    for (size_t i = 0; i < before_.size(); ++i) changed += before_[i].comp0 != after_[i].comp0;
    return static_cast<double>(changed) / static_cast<double>(before_.size());
  }

 private:
  LumaTable table_;
  int bytes_;
  std::vector<uint8_t> codes_, original_codes_;
  std::vector<Pixel> pixels_, before_, after_;
  std::vector<int16_t> kept_;
  int32_t sliders_[3] = {25, 10, 50};
  int32_t checkboxes_[1] = {0};
  FilterTable* table_ptr_ = nullptr;
  FrameInfo info_{};
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each iteration runs `before` (untimed), the filter through `filter`
// (timed on its own), then `prepare` (untimed) and `convert` (timed): the
// conversion finds the frame where the filter's threads left it, as in the
// command, whose conversions run on other threads than the filter's. Reports
// x_filter, the ratio of the medians.
template <typename Before, typename Filter, typename Prepare, typename Convert>
void TimeAroundFilter(benchmark::State& state, ConvertFrame& frame, Before before, Filter filter,
                      Prepare prepare, Convert convert) {
  std::vector<double> calls, filters;
  for (auto _ : state) {
    state.PauseTiming();
    before();
    auto start = Clock::now();
    filter();
    filters.push_back(Seconds(start));
    prepare();
    state.ResumeTiming();
    start = Clock::now();
    convert();
    const double seconds = Seconds(start);
    state.SetIterationTime(seconds);
    calls.push_back(seconds);
  }
  state.counters["x_filter"] = Median(calls) / Median(filters);
  state.counters["filter_us"] = Median(filters) * 1e6;
  state.counters["changed"] = frame.ChangedShare();
}

// TimeAroundFilter with the pixels of before the filter put back first and
// the filter run on the frame's own pixels.
template <typename Prepare, typename Convert>
void TimeAfterFilter(benchmark::State& state, ConvertFrame& frame, Prepare prepare,
                     Convert convert) {
  TimeAroundFilter(
      state, frame, [&] { frame.SetPixelsBefore(); }, [&] { frame.Filter(); }, prepare, convert);
}

// The forms of a benchmark's name.
ConvertWith WithOf(const std::string& form) {
  return form.rfind("avx512", 0) == 0 ? ConvertWith::kAvx512 : ConvertWith::kBaseline;
}

// What the command's conversion works with: a frame and the filter, its
// Y4M format (limited range), the pixels the conversion makes, prepared as
// the command prepares them, and a crew of `threads` threads in all.
struct CommandFrame {
  ConvertFrame frame;
  StripeCrew crew;
  Y4mFormat format;
  HostFrame host;
  uint8_t* codes;

  CommandFrame(int depth, int threads) : frame(depth, false), crew(threads - 1) {
    format.width = kWidth;
    format.height = kHeight;
    format.depth = depth;
    format.full_range = false;
    PrepareY4mPixels(format, &host);
    codes = frame.codes().data;
  }
};

// The command's conversion as it does it in a stream of frames, through
// the same calls (PrepareY4mPixels, then ExchangeY4mRows over stripes of
// rows on `threads` threads, the caller and a crew): after the filter, the
// frame's pixels go back into its codes and the next frame's codes come into
// the same pixels in one pass.
void BenchCommand(benchmark::State& state, int depth, int threads) {
  CommandFrame command(depth, threads);
  auto& [frame, crew, format, host, codes] = command;
  // The next frame of the stream: the same picture, its own bytes.
  const size_t bytes =
      static_cast<size_t>(kWidth) * kHeight * static_cast<size_t>(frame.table().bytes_per_sample());
  const std::vector<uint8_t> next(codes, codes + bytes);
  crew.Run(kHeight, 8, [&](int32_t first, int32_t end) {
    Y4mLumaRowsToPixels(format, codes, &host, first, end);
  });
  TimeAroundFilter(
      state, frame, [&] { frame.RestoreCodes(); }, [&] { frame.Filter(&host.info); }, [] {},
      [&] {
        crew.Run(kHeight, 8, [&](int32_t first, int32_t end) {
          ExchangeY4mRows(format, &host, codes, next.data(), first, end);
        });
      });
}

// The two conversions as two passes (PrepareY4mPixels, then
// Y4mLumaRowsToPixels and PixelsToY4mRows over stripes of rows on `threads`
// threads) around the filter: the codes into the frame's pixels, the filter
// (timed on its own), the pixels back into the codes. The conversion's time
// is the sum of the two.
void BenchApart(benchmark::State& state, int depth, int threads) {
  CommandFrame command(depth, threads);
  auto& [frame, crew, format, host, codes] = command;
  std::vector<double> calls, filters, ins, backs;
  for (auto _ : state) {
    state.PauseTiming();
    frame.RestoreCodes();
    state.ResumeTiming();
    auto start = Clock::now();
    crew.Run(kHeight, 8, [&](int32_t first, int32_t end) {
      Y4mLumaRowsToPixels(format, codes, &host, first, end);
    });
    double seconds = Seconds(start);
    ins.push_back(seconds);
    state.PauseTiming();
    start = Clock::now();
    frame.Filter(&host.info);
    filters.push_back(Seconds(start));
    state.ResumeTiming();
    start = Clock::now();
    crew.Run(kHeight, 8,
             [&](int32_t first, int32_t end) { PixelsToY4mRows(format, host, codes, first, end); });
    backs.push_back(Seconds(start));
    seconds += backs.back();
    state.SetIterationTime(seconds);
    calls.push_back(seconds);
  }
  state.counters["x_filter"] = Median(calls) / Median(filters);
  state.counters["filter_us"] = Median(filters) * 1e6;
  state.counters["in_us"] = Median(ins) * 1e6;
  state.counters["back_us"] = Median(backs) * 1e6;
  state.counters["changed"] = frame.ChangedShare();
}

// form: "plain", "comp0" (CodesToComp0, which keeps comp1/comp2), or the
// whole-pixel fast form on "baseline" or "avx512" instructions; comp0 kept
// beside the pixels in every form, as the command does.
void BenchIn(benchmark::State& state, int depth, std::string form) {
  ConvertFrame frame(depth, false);
  if (form == "avx512" && !ConvertWithSupported(ConvertWith::kAvx512)) {
    state.SkipWithError("no AVX-512 here");
    return;
  }
  const auto convert = [&] {
    if (form == "plain") {
      CodesToPixelsPlain(frame.table(), frame.codes(), frame.pixels(), kWidth, kHeight,
                         frame.kept());
    } else if (form == "comp0") {
      CodesToComp0(frame.table(), frame.codes(), frame.pixels(), kWidth, kHeight, frame.kept());
    } else {
      CodesToPixels(frame.table(), frame.codes(), frame.pixels(), kWidth, kHeight, frame.kept(),
                    WithOf(form));
    }
  };
  TimeAfterFilter(
      state, frame, [] {}, convert);
}

// form: "plain", "baseline", "avx512" use comp0 kept beside the pixels;
// "baseline-lookup" and "avx512-lookup" look comp0 before the filter up
// from the codes instead.
void BenchOut(benchmark::State& state, int depth, std::string form) {
  ConvertFrame frame(depth, false);
  const ConvertWith with = WithOf(form);
  if (with == ConvertWith::kAvx512 && !ConvertWithSupported(with)) {
    state.SkipWithError("no AVX-512 here");
    return;
  }
  const bool lookup = form.find("lookup") != std::string::npos;
  const ConstComp0Plane before = lookup ? ConstComp0Plane() : ConstComp0Plane(frame.kept());
  const auto convert = [&] {
    if (form == "plain") {
      Comp0ToCodesPlain(frame.table(), frame.pixels(), frame.codes(), kWidth, kHeight, before);
    } else {
      Comp0ToCodes(frame.table(), frame.pixels(), frame.codes(), kWidth, kHeight, before, with);
    }
  };
  TimeAfterFilter(
      state, frame, [&] { frame.RestoreCodes(); }, convert);
}

// Y4mToPixels on a 4:2:0 frame with comp1/comp2 filled from chroma, as the
// command did before it skipped them, against the luma alone.
void BenchY4mChroma(benchmark::State& state, bool fill) {
  ConvertFrame frame(8, false);
  Y4mFormat format;
  format.width = kWidth;
  format.height = kHeight;
  std::vector<uint8_t> data(format.frame_bytes(), 128);
  std::memcpy(data.data(), frame.codes().data, static_cast<size_t>(kWidth) * kHeight);
  HostFrame host;
  Y4mToPixels(format, data.data(), &host);
  TimeAfterFilter(
      state, frame, [] {},
      [&] {
        Y4mToPixels(format, data.data(), &host, fill ? PixelChroma::kFill : PixelChroma::kSkip);
      });
}

void RegisterAll() {
  for (int depth : {8, 10}) {
    const std::string d = std::to_string(depth) + "bit";
    // One thread, three, and as many as the command's crew has here.
    std::vector<int> counts{1, 3};
    if (ConversionHelpers() + 1 > 3) counts.push_back(ConversionHelpers() + 1);
    for (int threads : counts) {
      benchmark::RegisterBenchmark(("command/" + d + "/threads:" + std::to_string(threads)).c_str(),
                                   BenchCommand, depth, threads)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    for (int threads : {1, 3}) {
      benchmark::RegisterBenchmark(("apart/" + d + "/threads:" + std::to_string(threads)).c_str(),
                                   BenchApart, depth, threads)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    for (const std::string form : {"avx512", "baseline", "comp0", "plain"}) {
      benchmark::RegisterBenchmark(("in/" + d + "/" + form).c_str(), BenchIn, depth, form)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
    for (const std::string form :
         {"avx512", "avx512-lookup", "baseline", "baseline-lookup", "plain"}) {
      benchmark::RegisterBenchmark(("out/" + d + "/" + form).c_str(), BenchOut, depth, form)
          ->UseManualTime()
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (bool fill : {false, true}) {
    benchmark::RegisterBenchmark(fill ? "y4m_in/8bit/chroma" : "y4m_in/8bit/luma", BenchY4mChroma,
                                 fill)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace
}  // namespace tolvane::host

int main(int argc, char** argv) {
  tolvane::host::RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
