// Every variant of the frame callback that this CPU can run, against the
// plain form, in the manner of a checkasm: random frames of every small size
// and some big ones, random strides, every range, both field modes, the
// extremes of every slider; guards, padding, comp1 and comp2 checked after
// each frame; the variant that really ran checked too. The seed is printed
// and can be passed back through TOLVANE_SEED.
#include "sharpen/frame_variants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "interface/module_settings.h"
#include "interface/process_frame.h"
#include "sharpen/change_gate.h"
#include "sharpen/divider.h"
#include "sharpen/pixel_step.h"
#include "tests/edge_values.h"
#include "tests/guarded_block.h"
#include "tests/reference_model.h"
#include "tests/test_frame.h"
#include "tests/variant_guard.h"

namespace tolvane {
namespace {

using testing::EdgeNumerators;
using testing::GateEdgeSums;
using testing::GuardedBlock;
using testing::HostValues;
using testing::kGateComp0;
using testing::SliderAreas;
using testing::TestFrame;
using testing::VariantGuard;

std::string Describe(const TestFrame& f, const HostValues& v) {
  char text[160];
  std::snprintf(text, sizeof text, "%dx%d stride %d amount %d range %d threshold %d per field %d",
                f.width(), f.height(), f.stride(), v.amount(), v.range(), v.threshold(),
                v.checkboxes[0]);
  return text;
}

// Runs one frame with the variant capped at `variant`; returns the variant
// that ran.
Variant SharpenWith(Variant variant, TestFrame& frame, HostValues values) {
  FilterTable table = filter_table;
  values.AttachTo(table);
  UpdateSettings(&table);
  VariantGuard guard(variant);
  EXPECT_EQ(table.frame_callback(&table, frame.info()), 1);
  return guard.ran();
}

// Sharpens a copy of frame with the plain form and with `variant`; true when
// every byte of the two (guards, padding, comp1, comp2 included) is the same.
::testing::AssertionResult SameAsPlain(Variant variant, const TestFrame& frame,
                                       const HostValues& values) {
  TestFrame plain = frame;
  TestFrame fast = frame;
  if (SharpenWith(Variant::kPlain, plain, values) != Variant::kPlain) {
    return ::testing::AssertionFailure() << "the plain form did not run";
  }
  const Variant ran = SharpenWith(variant, fast, values);
  if (ran != variant) {
    return ::testing::AssertionFailure() << VariantName(ran) << " ran instead of "
                                         << VariantName(variant) << ": " << Describe(frame, values);
  }
  if (!fast.SameBytes(plain)) {
    const std::vector<int16_t> a = fast.Luma(), b = plain.Luma();
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) {
        return ::testing::AssertionFailure()
               << VariantName(variant) << " differs at x " << i % frame.width() << " y "
               << i / frame.width() << ": " << a[i] << ", plain " << b[i] << "; "
               << Describe(frame, values);
      }
    }
    return ::testing::AssertionFailure()
           << VariantName(variant)
           << " wrote outside comp0 of the frame: " << Describe(frame, values);
  }
  return ::testing::AssertionSuccess();
}

// Random settings within the sliders' bounds, extremes often.
HostValues RandomValues(std::mt19937& engine, int32_t range) {
  std::uniform_int_distribution<int32_t> amount(1, 500), threshold(0, 500), pick(0, 7);
  const int32_t per_field_values[] = {0, 1, 2, -1};
  const int32_t a = pick(engine) == 0 ? 1 : (pick(engine) == 0 ? 500 : amount(engine));
  int32_t t = threshold(engine) >> pick(engine);
  if (pick(engine) == 0) t = 0;
  if (pick(engine) == 0) t = 500;
  return HostValues(a, range, t, per_field_values[pick(engine) % 4]);
}

// Full 16-bit range (the blend then wraps), or a narrow one where thresholds
// decide, or video-like values on the host's 0..4096 scale, alone or with a
// negative value in a few rows (the rows whose windows hold one take the
// kernels' general path, the others the one for non-negative sums).
void FillRandom(std::mt19937& engine, TestFrame& frame) {
  std::uniform_int_distribution<int32_t> kind(0, 4), spread(0, 14);
  switch (kind(engine)) {
    case 0:
      frame.FillRandom(engine);
      break;
    case 1:
      frame.FillRandom(engine, 0, 4096);
      break;
    case 2: {
      frame.FillRandom(engine, 0, 4096);
      std::uniform_int_distribution<int32_t> column(0, frame.width() - 1), negative(-4096, -1),
          one_in(0, 15);
      for (int32_t y = 0; y < frame.height(); ++y) {
        if (one_in(engine) == 0) frame.set_comp0(column(engine), y, negative(engine));
      }
      break;
    }
    default: {
      const int32_t half = 1 << spread(engine);
      frame.FillRandom(engine, -half, half - 1);
    }
  }
}

class FrameVariantTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    seed_ = testing::TestSeed() + static_cast<uint32_t>(GetParam());
    std::printf("TOLVANE_SEED=%u (variant %s adds %d)\n", testing::TestSeed(),
                VariantName(GetParam()), static_cast<int>(GetParam()));
    engine_.seed(seed_);
  }
  uint32_t seed_ = 0;
  std::mt19937 engine_;
};

// Every size from 1x1 to 70x50, one random setting each; ranges cycle so
// that each meets many sizes.
TEST_P(FrameVariantTest, EverySmallSize) {
  const int32_t max_width = 70;
  const int32_t max_height = 50;
  std::uniform_int_distribution<int32_t> pad(0, 5);
  int32_t count = 0;
  for (int32_t h = 1; h <= max_height; ++h) {
    for (int32_t w = 1; w <= max_width; ++w) {
      TestFrame frame(w, h, pad(engine_));
      FillRandom(engine_, frame);
      const HostValues values = RandomValues(engine_, 1 + count++ % 20);
      ASSERT_TRUE(SameAsPlain(GetParam(), frame, values)) << "TOLVANE_SEED=" << testing::TestSeed();
    }
  }
}

// Every range and per-field value at the sizes where the windows meet the
// frame's edges: lines just shorter and just longer than a window, and
// widths around the vector widths.
TEST_P(FrameVariantTest, EveryRangeAtTheWindowEdges) {
  std::uniform_int_distribution<int32_t> pad(0, 3), jitter(-1, 1);
  for (int32_t r = 1; r <= 20; ++r) {
    const int32_t k = (r + 1) / 2;
    for (int32_t per_field : {0, 1, 2, -1}) {
      const int32_t window_rows = per_field ? 4 * k + 2 : 2 * r + 1;
      for (int32_t w : {2 * r + 1 + jitter(engine_), 2 * r + 17 + jitter(engine_), 33, 65}) {
        for (int32_t h : {window_rows + jitter(engine_), window_rows + 3, 2}) {
          TestFrame frame(w, h, pad(engine_));
          FillRandom(engine_, frame);
          HostValues values = RandomValues(engine_, r);
          values.checkboxes[0] = per_field;
          ASSERT_TRUE(SameAsPlain(GetParam(), frame, values))
              << "TOLVANE_SEED=" << testing::TestSeed();
        }
      }
    }
  }
}

// Every width from 80 to 200 pixels with every range: the row's last
// groups end at every place within a group, on either side of the width
// from which the copies of the head and tail groups take a fixed number of
// entries.
TEST_P(FrameVariantTest, EveryWidthAroundTheEdgeCopies) {
  std::uniform_int_distribution<int32_t> pad(0, 3), height(1, 12);
  for (int32_t w = 80; w <= 200; ++w) {
    for (int32_t r = 1; r <= 20; ++r) {
      TestFrame frame(w, height(engine_), pad(engine_));
      FillRandom(engine_, frame);
      ASSERT_TRUE(SameAsPlain(GetParam(), frame, RandomValues(engine_, r)))
          << "TOLVANE_SEED=" << testing::TestSeed();
    }
  }
}

// Big frames: whole rows of vectors, odd sizes, the default settings.
TEST_P(FrameVariantTest, BigFrames) {
  struct Size {
    int32_t width, height, pad;
  };
  const std::vector<Size> sizes = {{1920, 1080, 0}, {333, 257, 7}, {1000, 61, 1}, {17, 700, 3}};
  for (const Size& s : sizes) {
    for (int32_t r : {1, 10, 20}) {
      TestFrame frame(s.width, s.height, s.pad);
      FillRandom(engine_, frame);
      HostValues values = RandomValues(engine_, r);
      if (r == 10) values = HostValues(25, 10, 50, 1);
      ASSERT_TRUE(SameAsPlain(GetParam(), frame, values)) << "TOLVANE_SEED=" << testing::TestSeed();
    }
  }
}

// The largest magnitudes: -32768 and 32767 in blocks, at range 20 over the
// whole frame (box sums reach -55,083,008) and with every threshold extreme.
TEST_P(FrameVariantTest, LargestMagnitudes) {
  for (int32_t per_field : {0, 1}) {
    for (int32_t amount : {1, 500}) {
      for (int32_t threshold : {0, 500}) {
        TestFrame frame(97, 90, 2);
        for (int32_t y = 0; y < 90; ++y)
          for (int32_t x = 0; x < 97; ++x)
            frame.set_comp0(x, y, (x / 45 + y / 43) % 2 ? 32767 : -32768);
        const HostValues values(amount, 20, threshold, per_field);
        ASSERT_TRUE(SameAsPlain(GetParam(), frame, values));
      }
    }
  }
}

// The variant's result is also the model's: guards against the plain form
// and a variant sharing one mistake.
TEST_P(FrameVariantTest, MatchesTheModel) {
  for (int32_t r : {1, 2, 7, 20}) {
    for (int32_t per_field : {0, 1}) {
      TestFrame frame(45, 46, 3);
      FillRandom(engine_, frame);
      HostValues values = RandomValues(engine_, r);
      values.checkboxes[0] = per_field;
      const TestFrame before = frame;
      ASSERT_EQ(SharpenWith(GetParam(), frame, values), GetParam());
      ASSERT_EQ(frame.Luma(), testing::ModelSharpen(before, values)) << Describe(frame, values);
    }
  }
}

std::string VariantParamName(const ::testing::TestParamInfo<Variant>& info) {
  return VariantName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Runnable, FrameVariantTest,
                         ::testing::ValuesIn(testing::RunnableFastVariants()), VariantParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FrameVariantTest);

TEST(FrameVariants, CapChoosesTheVariantAndPlainRunsOutsideThePipelineBounds) {
  TestFrame frame(40, 30);
  frame.Fill(7);
  for (Variant v : testing::RunnableVariants()) {
    TestFrame copy = frame;
    EXPECT_EQ(SharpenWith(v, copy, HostValues()), v);
  }
  // A range above what the pipeline takes (the host broke the slider's
  // bounds) goes to the plain form, which still gives its result.
  TestFrame copy = frame;
  EXPECT_EQ(SharpenWith(Variant::kAvx512, copy, HostValues(25, 21, 50, 0)), Variant::kPlain);
}

// Values the host should not send, or changed without the settings
// callback: every variant still gives the plain form's result wherever that
// is defined (no 32-bit overflow), running the plain form itself where the
// pipeline does not take the frame.
TEST(FrameVariants, SettingsOutsideTheSlidersMatchThePlainForm) {
  struct Case {
    const char* what;
    HostValues at_callback;  // values when the settings callback ran
    HostValues at_frame;     // values when the frame comes
    bool pipeline;           // whether the row pipeline takes it
  };
  const Case cases[] = {
      {"range changed without a callback", {25, 3, 10, 0}, {25, 7, 10, 0}, true},
      {"per field switched on without a callback", {25, 5, 10, 0}, {25, 5, 10, 1}, true},
      {"per field switched off without a callback", {25, 5, 10, 1}, {25, 5, 10, 0}, true},
      {"amount 0", {0, 4, 3, 1}, {0, 4, 3, 1}, true},
      {"amount 3000", {3000, 4, 3, 0}, {3000, 4, 3, 0}, true},
      {"negative threshold changes every pixel", {25, 2, -5, 0}, {25, 2, -5, 0}, true},
      {"range 0 over the whole frame: area 1", {25, 0, 1, 0}, {25, 0, 1, 0}, false},
      {"range 0 per field: area 1", {25, 0, 1, 1}, {25, 0, 1, 1}, false},
      {"range 21", {25, 21, 1, 0}, {25, 21, 1, 0}, false},
  };
  std::mt19937 engine(testing::TestSeed());
  for (const Case& c : cases) {
    for (Variant variant : testing::RunnableFastVariants()) {
      TestFrame frame(53, 47, 2);
      frame.FillRandom(engine, -2000, 2000);  // small enough that no blend overflows
      TestFrame plain = frame;
      for (auto [target, cap] : {std::pair{&plain, Variant::kPlain}, std::pair{&frame, variant}}) {
        HostValues values = c.at_callback;
        FilterTable table = filter_table;
        values.AttachTo(table);
        UpdateSettings(&table);
        values = c.at_frame;
        VariantGuard guard(cap);
        ASSERT_EQ(table.frame_callback(&table, target->info()), 1);
        ASSERT_EQ(guard.ran(), cap == Variant::kPlain || !c.pipeline ? Variant::kPlain : variant)
            << c.what;
      }
      ASSERT_TRUE(frame.SameBytes(plain)) << c.what << ", " << VariantName(variant);
    }
  }
}

// Where the runner knows which CPU the tests run on (the emulated CPUs of
// the 32-bit Windows guest, scripts/win32/guest), the best variant this CPU
// offers is the one it names, and a frame with the normal cap runs it.
TEST(FrameVariants, BestVariantIsTheOneTheRunnerExpects) {
  const char* expected = std::getenv("TOLVANE_EXPECT_BEST_VARIANT");
  if (expected == nullptr) GTEST_SKIP() << "TOLVANE_EXPECT_BEST_VARIANT is not set";
  EXPECT_STREQ(VariantName(BestVariant(DetectCpuFeatures())), expected);
  TestFrame frame(64, 20);
  frame.Fill(300);
  EXPECT_STREQ(VariantName(SharpenWith(variant_control.cap, frame, HostValues())), expected);
}

TEST(FrameVariants, CpuHasWhatTheBaselineAssumes) {
  const CpuFeatures features = DetectCpuFeatures();
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_TRUE(features.sse2);
#endif
  // AVX-512 here implies AVX2; print what this machine runs.
  if (features.avx512) {
    EXPECT_TRUE(features.avx2);
  }
  std::printf("best variant on this CPU: %s\n", VariantName(BestVariant(features)));
}

// ---- The per-pixel step of every variant at the edges of the division.

// sharpen_row's parameters for a row of `width` pixels with these settings
// (the gate where MakeChangeGate gives one).
RowParams RowParamsFor(int32_t width, int32_t range, int32_t area, int32_t limit, int32_t amount) {
  RowParams params{};
  params.width = width;
  params.range = range;
  MakeDivider(area, &params.area);
  MakeDivider(100, &params.hundred);
  params.threshold_limit = limit;
  params.amount = amount;
  params.gated = MakeChangeGate(area, limit, &params.gate);
  return params;
}

// One row through a variant's row kernel, with range 0: the box sum of
// pixel x is then column_sums[x] itself, so a row carries any box sums to
// the vector code. The row has a guard pixel at either end. `nonnegative`
// takes the kernel's path for rows without negative column sums (all sums
// must then be >= 0).
std::vector<Pixel> SharpenOneRow(const RowKernels& kernels, const std::vector<int32_t>& sums,
                                 const std::vector<int16_t>& comp0, int32_t area, int32_t limit,
                                 int32_t amount, bool nonnegative) {
  const int32_t width = static_cast<int32_t>(sums.size());
  std::vector<Pixel> row(width + 2, Pixel{0x1234, 0x5678, 0x9ABC});
  for (int32_t x = 0; x < width; ++x) row[x + 1].comp0 = comp0[x];
  kernels.sharpen_row(RowParamsFor(width, 0, area, limit, amount), sums.data(), comp0.data(),
                      nonnegative, row.data() + 1, nullptr);
  return row;
}

// Box sums with their pixels' comp0, for one row of SharpenOneRow.
struct RowSums {
  std::vector<int32_t> sums;
  std::vector<int16_t> comp0;
};

// The row as the general path takes it, and its sums >= 0 as the path for
// rows without negative column sums takes them.
std::vector<std::pair<bool, RowSums>> BothPaths(const RowSums& row) {
  RowSums nonnegative;
  for (size_t i = 0; i < row.sums.size(); ++i) {
    if (row.sums[i] < 0) continue;
    nonnegative.sums.push_back(row.sums[i]);
    nonnegative.comp0.push_back(row.comp0[i]);
  }
  return {{false, row}, {true, nonnegative}};
}

// A pixel of SharpenOneRow's row against the plain pixel step: comp0 as the
// step gives it, comp1 and comp2 as the row was filled.
::testing::AssertionResult MatchesPixelStep(const Pixel& out, int16_t comp0, int32_t box_sum,
                                            int32_t area, int32_t limit, int32_t amount) {
  const PixelStep step = SharpenSample(comp0, box_sum, area, limit, amount);
  const int16_t want = step.changed ? step.value : comp0;
  if (out.comp0 != want || out.comp1 != 0x5678 || out.comp2 != 0x9ABC) {
    return ::testing::AssertionFailure()
           << "comp0 " << out.comp0 << " (want " << want << "), comp1 " << out.comp1 << ", comp2 "
           << out.comp2 << " for box sum " << box_sum << " area " << area << " comp0 " << comp0
           << " amount " << amount << " limit " << limit;
  }
  return ::testing::AssertionSuccess();
}

TEST(RowKernels, SharpenRowMatchesThePixelStepAtTheDivisionEdges) {
  std::mt19937 engine(testing::TestSeed());
  std::uniform_int_distribution<int32_t> luma(-32768, 32767);
  for (Variant variant : testing::RunnableFastVariants()) {
    const RowKernels* kernels = KernelsFor(variant);
    ASSERT_NE(kernels, nullptr);
    for (int32_t area : SliderAreas()) {
      std::vector<int32_t> sums = EdgeNumerators(area);
      // Box sums are sums of `area` 16-bit values; keep the rest within
      // that, so that the blend stays within the reference's defined range.
      for (int32_t& s : sums) {
        s = static_cast<int32_t>(s < 0 ? int64_t{s} % (int64_t{area} * 32768 + 1)
                                       : int64_t{s} % (int64_t{area} * 32767 + 1));
      }
      sums.push_back(-32768 * area);
      sums.push_back(32767 * area);
      const int32_t width = static_cast<int32_t>(sums.size());
      for (int32_t amount : {1, 25, 500}) {
        for (int32_t limit : {0, 100, 1000}) {
          std::vector<int16_t> comp0(width);
          for (int16_t& c : comp0) c = static_cast<int16_t>(luma(engine));
          comp0[0] = 32767;
          comp0[1] = -32768;
          for (const auto& [nonnegative, part] : BothPaths({sums, comp0})) {
            const std::vector<Pixel> row =
                SharpenOneRow(*kernels, part.sums, part.comp0, area, limit, amount, nonnegative);
            const size_t n = part.sums.size();
            for (size_t x = 0; x < n; ++x) {
              ASSERT_TRUE(
                  MatchesPixelStep(row[x + 1], part.comp0[x], part.sums[x], area, limit, amount))
                  << VariantName(variant) << (nonnegative ? ", non-negative row" : "");
            }
            ASSERT_EQ(row[0].comp0, 0x1234);
            ASSERT_EQ(row[n + 1].comp0, 0x1234);
          }
        }
      }
    }
  }
}

// Every variant's row step at the gate's edges, through its vector code
// (range 0: the box sum of pixel x is column_sums[x]); amounts whose blend
// takes the short forms (16 x 16-bit products, a numerator below 2^30 or,
// in SSE2, below 2^29 divided without a shift count), the edges of those
// forms, and amounts past them.
TEST(RowKernels, SharpenRowMatchesThePixelStepAtTheGateEdges) {
  for (Variant variant : testing::RunnableFastVariants()) {
    const RowKernels* kernels = KernelsFor(variant);
    ASSERT_NE(kernels, nullptr);
    for (int32_t area : SliderAreas()) {
      for (int32_t limit : {0, 1, 50, 1000, 65535, -1}) {
        std::vector<int16_t> comp0;
        std::vector<int32_t> sums;
        for (int32_t c : kGateComp0) {
          for (int32_t s : GateEdgeSums(c, limit < 0 ? 0 : limit, area)) {
            comp0.push_back(static_cast<int16_t>(c));
            sums.push_back(s);
          }
        }
        for (int32_t amount : {1, 25, 50, 75, 100, 500, 8000, 8001, -8000, -8001, 15975, 16000,
                               16001, -16000, -16001, 32667, 32668, -32767, -32768, 40000, 0,
                               -25, -50, -75, -100, -150}) {
          for (const auto& [nonnegative, part] : BothPaths({sums, comp0})) {
            const std::vector<Pixel> row =
                SharpenOneRow(*kernels, part.sums, part.comp0, area, limit, amount, nonnegative);
            const size_t n = part.sums.size();
            for (size_t x = 0; x < n; ++x) {
              // The reference's blend is defined only without 32-bit overflow.
              const int64_t diff = int64_t{part.comp0[x]} - part.sums[x] / area;
              const int64_t product = diff * amount;
              const int64_t blend = int64_t{part.comp0[x]} * 100 + product;
              if (product < INT32_MIN || product > INT32_MAX) continue;
              if (blend < INT32_MIN || blend > INT32_MAX) continue;
              ASSERT_TRUE(
                  MatchesPixelStep(row[x + 1], part.comp0[x], part.sums[x], area, limit, amount))
                  << VariantName(variant) << (nonnegative ? ", non-negative row" : "");
            }
            ASSERT_EQ(row[0].comp0, 0x1234);
            ASSERT_EQ(row[n + 1].comp0, 0x1234);
          }
        }
      }
    }
  }
}

// Every fast variant this CPU runs, with each place the next row is asked
// for.
std::vector<std::pair<Variant, UpcomingCache>> EveryKernelSet() {
  std::vector<std::pair<Variant, UpcomingCache>> sets;
  for (Variant variant : testing::RunnableFastVariants()) {
    for (UpcomingCache upcoming : {UpcomingCache::kFirstLevel, UpcomingCache::kSecondLevel}) {
      sets.emplace_back(variant, upcoming);
    }
  }
  return sets;
}

// Every variant's row step on rows of every length of stretch the gated
// kernels loop over in stages, short and around a whole stretch: 1 to 5
// groups of 32 columns between the head and the tail, and 31 to 36, which
// fill a stretch and spill into the next. Changed pixels are dense in some
// rows and sparse in others, so that the finishing loop meets runs of one
// slot and of many; amounts that take the short blend and one that does not.
// Both kernel sets of each variant, whichever cache level this CPU's frames
// ask for the next row into.
TEST(RowKernels, SharpenRowMatchesThePixelStepForEveryStretchLength) {
  std::mt19937 engine(testing::TestSeed());
  constexpr int32_t kArea = 441;
  constexpr int32_t kLimit = 100;
  std::uniform_int_distribution<int32_t> luma(0, 4096), near(-(kLimit + 3), kLimit + 3),
      percent(0, 99);
  for (const auto& [variant, upcoming] : EveryKernelSet()) {
    const RowKernels* kernels = KernelsFor(variant, upcoming);
    ASSERT_NE(kernels, nullptr);
    ASSERT_EQ(kernels->upcoming, upcoming);
    for (int32_t groups : {1, 2, 3, 4, 5, 31, 32, 33, 34, 35, 36}) {
      // range 0: the head group, `groups` whole groups, then a tail of 31.
      const int32_t width = 32 * (groups + 1) + 31;
      for (int32_t changed_percent : {3, 50, 97}) {
        RowSums row;
        for (int32_t x = 0; x < width; ++x) {
          const int32_t c = luma(engine);
          const int32_t mean = percent(engine) < changed_percent ? c + 2 * near(engine)
                                                                  : c + near(engine) / 2;
          row.comp0.push_back(static_cast<int16_t>(c));
          row.sums.push_back(mean * kArea + percent(engine) % 7);
        }
        for (int32_t amount : {25, -300, 40000}) {
          for (const auto& [nonnegative, part] : BothPaths(row)) {
            const std::vector<Pixel> out =
                SharpenOneRow(*kernels, part.sums, part.comp0, kArea, kLimit, amount, nonnegative);
            const size_t n = part.sums.size();
            for (size_t x = 0; x < n; ++x) {
              ASSERT_TRUE(
                  MatchesPixelStep(out[x + 1], part.comp0[x], part.sums[x], kArea, kLimit, amount))
                  << VariantName(variant) << ", next row into level "
                  << static_cast<int>(upcoming) + 1 << ", " << groups << " groups, pixel " << x
                  << (nonnegative ? ", non-negative row" : "");
            }
            ASSERT_EQ(out[0].comp0, 0x1234);
            ASSERT_EQ(out[n + 1].comp0, 0x1234);
          }
        }
      }
    }
  }
}

// Every variant's sharpening step reads its row's column sums and comp0 and
// nothing around them, wherever the windows reach past an end of the row:
// the two rows placed so that they end where a page that cannot be touched
// begins, and so that they start where one ends, at every width up to a few
// groups, ranges from 0 to the largest, with the gate and without it (a
// negative limit, which changes every pixel), against the pixel step.
TEST(RowKernels, SharpenRowReadsOnlyItsRow) {
  std::mt19937 engine(testing::TestSeed());
  std::uniform_int_distribution<int32_t> level(0, 255);
  constexpr int32_t kMaxWidth = 100;
  constexpr int32_t kAmount = 25;
  GuardedBlock sums_block(sizeof(int32_t) * kMaxWidth), luma_block(sizeof(int16_t) * kMaxWidth);
  ASSERT_TRUE(sums_block.ok() && luma_block.ok());
  for (Variant variant : testing::RunnableFastVariants()) {
    const RowKernels* kernels = KernelsFor(variant);
    ASSERT_NE(kernels, nullptr);
    for (int32_t r : {0, 1, 10, kMaxPipelineRange}) {
      // Column sums of three rows of 8-bit values.
      const int32_t area = 3 * (2 * r + 1);
      for (int32_t width = 1; width <= kMaxWidth; ++width) {
        for (bool at_end : {true, false}) {
          auto* sums = reinterpret_cast<int32_t*>(
              at_end ? sums_block.end() - sizeof(int32_t) * width : sums_block.begin());
          auto* luma = reinterpret_cast<int16_t*>(
              at_end ? luma_block.end() - sizeof(int16_t) * width : luma_block.begin());
          for (int32_t x = 0; x < width; ++x) {
            luma[x] = static_cast<int16_t>(level(engine));
            sums[x] = level(engine) + level(engine) + level(engine);
          }
          for (int32_t limit : {4, -1}) {
            std::vector<Pixel> row(width + 2, Pixel{0x1234, 0x5678, 0x9ABC});
            for (int32_t x = 0; x < width; ++x) row[x + 1].comp0 = luma[x];
            kernels->sharpen_row(RowParamsFor(width, r, area, limit, kAmount), sums, luma, at_end,
                                 row.data() + 1, nullptr);
            for (int32_t x = 0; x < width; ++x) {
              int32_t box_sum = 0;
              for (int32_t j = x - r; j <= x + r; ++j) {
                box_sum += sums[j < 0 ? 0 : (j < width ? j : width - 1)];
              }
              ASSERT_TRUE(MatchesPixelStep(row[x + 1], luma[x], box_sum, area, limit, kAmount))
                  << VariantName(variant) << ", width " << width << ", range " << r << ", limit "
                  << limit << ", pixel " << x;
            }
            ASSERT_EQ(row[0].comp0, 0x1234);
            ASSERT_EQ(row[width + 1].comp0, 0x1234);
          }
        }
      }
    }
  }
}

// Every variant's copy steps read the row and nothing around it, whatever
// the row's place within a cache line: rows that end where a page that
// cannot be touched begins (at every width up to a few hundred pixels, so
// that they start at every offset within a line) and rows that start where
// one ends, each against comp0 taken out one pixel at a time.
TEST(RowKernels, CopyStepsReadOnlyTheRow) {
  std::mt19937 engine(testing::TestSeed());
  std::uniform_int_distribution<int32_t> word(-32768, 32767);
  constexpr int32_t kMaxWidth = 420;
  GuardedBlock block(sizeof(Pixel) * (kMaxWidth + 1));
  ASSERT_TRUE(block.ok());
  for (Variant variant : testing::RunnableFastVariants()) {
    const RowKernels* kernels = KernelsFor(variant);
    ASSERT_NE(kernels, nullptr);
    for (int32_t width = 1; width <= kMaxWidth; ++width) {
      const size_t bytes = sizeof(Pixel) * width;
      for (char* at : {block.end() - bytes, block.begin()}) {
        Pixel* row = reinterpret_cast<Pixel*>(at);
        std::vector<int16_t> want(width), leaving(width);
        std::vector<int32_t> sums(width), want_sums(width);
        bool negative = false;
        for (int32_t x = 0; x < width; ++x) {
          row[x] = Pixel{static_cast<int16_t>(word(engine)), 0xBEEF, 0xF00D};
          // Every other width without a negative comp0.
          if (width % 2 == 0) row[x].comp0 = static_cast<int16_t>(row[x].comp0 & 0x7FFF);
          want[x] = row[x].comp0;
          negative = negative || want[x] < 0;
          leaving[x] = static_cast<int16_t>(word(engine));
          sums[x] = word(engine) * 40;
          want_sums[x] = sums[x] + want[x] - leaving[x];
        }
        std::vector<int16_t> luma(width + 1, 0x7E57);
        EXPECT_EQ(kernels->load_luma(row, width, luma.data()), negative);
        EXPECT_EQ(std::vector<int16_t>(luma.begin(), luma.begin() + width), want)
            << VariantName(variant) << ", width " << width;
        EXPECT_EQ(luma[width], 0x7E57);
        luma.assign(width + 1, 0x7E57);
        EXPECT_EQ(kernels->load_and_slide(row, width, luma.data(), sums.data(), leaving.data()),
                  negative);
        EXPECT_EQ(std::vector<int16_t>(luma.begin(), luma.begin() + width), want)
            << VariantName(variant) << ", width " << width;
        EXPECT_EQ(sums, want_sums) << VariantName(variant) << ", width " << width;
        ASSERT_FALSE(HasFailure()) << VariantName(variant) << ", width " << width;
      }
    }
  }
}

}  // namespace
}  // namespace tolvane
