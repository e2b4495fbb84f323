#include "interface/process_frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "interface/module_settings.h"
#include "sharpen/frame.h"
#include "sharpen/pixel_step.h"
#include "tests/reference_model.h"
#include "tests/test_frame.h"
#include "tests/variant_guard.h"

namespace tolvane {
namespace {

using testing::HostValues;
using testing::TestFrame;

// Runs the frame callback the way a host does: settings first, then the frame.
int32_t Sharpen(TestFrame& frame, HostValues values) {
  FilterTable table = filter_table;
  values.AttachTo(table);
  UpdateSettings(&table);
  return ProcessFrame(&table, frame.info());
}

struct PixelCase {
  int32_t comp0, box_sum, window_area, threshold_limit, amount;
  bool changed;
  int32_t result;
  friend void PrintTo(const PixelCase& c, std::ostream* os) {
    *os << "comp0 " << c.comp0 << " sum " << c.box_sum << " area " << c.window_area << " limit "
        << c.threshold_limit << " amount " << c.amount;
  }
};

class PixelStepTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(PixelStepTest, ComparesAndBlends) {
  const PixelCase& c = GetParam();
  const PixelStep step = SharpenSample(c.comp0, c.box_sum, c.window_area, c.threshold_limit, c.amount);
  EXPECT_EQ(step.changed, c.changed);
  if (c.changed) {
    EXPECT_EQ(step.value, c.result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PixelStepTest,
    ::testing::Values(PixelCase{100, 720, 9, 10, 25, true, 105},
                      PixelCase{80, 900, 9, 10, 25, true, 75},      // negative difference
                      PixelCase{100, 810, 9, 10, 25, false, 100},   // equal to the limit
                      PixelCase{100, 809, 9, 10, 25, true, 102},    // mean truncates
                      PixelCase{-100, -809, 9, 10, 25, true, -102}, // toward zero for negatives
                      PixelCase{100, 918, 9, 0, 25, true, 99},      // one division of the sum
                      PixelCase{100, 810, 9, 0, 500, true, 150},
                      PixelCase{1000, 9000, 9, 0, 500, false, 1000},
                      PixelCase{0, 9, 9, 0, 500, true, -5},
                      PixelCase{32767, 288000, 9, 0, 500, true, -28934}));  // low 16 bits

TEST(ProcessFrame, ConstantFrameStaysForEverySetting) {
  for (int32_t threshold : {0, 1, 500}) {
    for (int32_t per_field : {0, 1}) {
      TestFrame frame(23, 19, 2);
      frame.Fill(-4321);
      const TestFrame before = frame;
      EXPECT_EQ(Sharpen(frame, HostValues(500, 7, threshold, per_field)), 1);
      EXPECT_TRUE(frame.SameBytes(before));
    }
  }
}

// Frames with comp0 100 everywhere and 190 at one pixel.
struct CentreCase {
  const char* what;
  int32_t width, height, stride_pad, cx, cy;
  HostValues values;
  int32_t centre_result;
  friend void PrintTo(const CentreCase& c, std::ostream* os) { *os << c.what; }
};

class CentreTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentreTest, OnlyThePeakChanges) {
  const CentreCase& c = GetParam();
  TestFrame frame(c.width, c.height, c.stride_pad);
  frame.Fill(100);
  frame.set_comp0(c.cx, c.cy, 190);
  const TestFrame before = frame;
  EXPECT_EQ(Sharpen(frame, c.values), 1);
  for (int32_t y = 0; y < c.height; ++y)
    for (int32_t x = 0; x < c.width; ++x)
      EXPECT_EQ(frame.comp0(x, y), x == c.cx && y == c.cy ? c.centre_result : 100)
          << c.what << " at " << x << "," << y;
  EXPECT_TRUE(frame.OnlyComp0Differs(before)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, CentreTest,
    ::testing::Values(
        CentreCase{"amount 100", 5, 5, 0, 2, 2, {100, 1, 5, 0}, 270},
        CentreCase{"amount 25", 5, 5, 0, 2, 2, {25, 1, 5, 0}, 210},
        CentreCase{"per field: rows 1 and 3 never see it", 5, 6, 0, 2, 2, {100, 1, 5, 1}, 270},
        CentreCase{"per field value 2", 5, 6, 0, 2, 2, {100, 1, 5, 2}, 270},
        CentreCase{"per field value -1", 5, 6, 0, 2, 2, {100, 1, 5, -1}, 270},
        CentreCase{"stride 5 keeps the padding", 3, 3, 2, 1, 1, {100, 1, 5, 0}, 270}));

TEST(ProcessFrame, PerFieldValueSelectsTheFieldPass) {
  // Over the whole frame rows 1 and 3 see the peak and would change.
  TestFrame whole(5, 6);
  whole.Fill(100);
  whole.set_comp0(2, 2, 190);
  Sharpen(whole, HostValues(100, 1, 0, 0));
  EXPECT_NE(whole.comp0(2, 1), 100);
  EXPECT_NE(whole.comp0(2, 3), 100);
}

// The filter against the brute-force model on random frames, small sizes
// included, every range, both field modes, random amounts and thresholds.
TEST(ProcessFrame, MatchesTheModelOnRandomFrames) {
  const uint32_t seed = testing::TestSeed();
  SCOPED_TRACE(::testing::Message() << "TOLVANE_SEED=" << seed);
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int32_t> size(1, 40), pad(0, 4), amount(1, 500), threshold(0, 500);
  std::uniform_int_distribution<int32_t> spread(0, 15);
  for (int32_t r = 1; r <= 20; ++r) {
    for (int trial = 0; trial < 8; ++trial) {
      const HostValues values(amount(engine), r, threshold(engine) >> (trial % 4 * 2), trial % 2);
      TestFrame frame(size(engine), size(engine), pad(engine));
      // Narrow value ranges make thresholds matter; full ranges wrap the store.
      const int32_t half = 1 << spread(engine);
      frame.FillRandom(engine, -half, half - 1);
      const TestFrame before = frame;
      ASSERT_EQ(Sharpen(frame, values), 1);
      ASSERT_EQ(frame.Luma(), testing::ModelSharpen(before, values))
          << frame.width() << "x" << frame.height() << " amount " << values.amount() << " range " << r
          << " threshold " << values.threshold() << " per field " << values.per_field();
      ASSERT_TRUE(frame.OnlyComp0Differs(before));
    }
  }
}

TEST(ProcessFrame, FrameBeforeAnySettingsCallbackUsesTheCurrentValues) {
  std::mt19937 engine(testing::TestSeed());
  const HostValues values(60, 4, 3, 1);
  TestFrame frame(17, 13);
  frame.FillRandom(engine, -300, 300);
  TestFrame expected = frame;
  Sharpen(expected, values);

  HostValues host = values;
  FilterTable table = filter_table;
  host.AttachTo(table);
  derived_settings = {};  // as loaded: no settings callback yet
  EXPECT_EQ(ProcessFrame(&table, frame.info()), 1);
  EXPECT_TRUE(frame.SameBytes(expected));
  // The derived values stay, as after a settings callback.
  EXPECT_EQ(derived_settings.threshold_limit, 6);
  EXPECT_EQ(derived_settings.field_half_range, 2);
  EXPECT_EQ(derived_settings.window_area, 45);
}

TEST(ProcessFrame, FramesWithNoPixelsAreLeftAlone) {
  HostValues values;
  FilterTable table = filter_table;
  values.AttachTo(table);
  UpdateSettings(&table);
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {0, 0}, {-1, 5}, {5, -3}, {INT_MIN, INT_MIN}}) {
    FrameInfo info{};
    info.pixels = nullptr;  // any access would crash
    info.width = w;
    info.height = h;
    info.stride = 5;
    EXPECT_EQ(ProcessFrame(&table, &info), 1);
  }
}

TEST(PlaneBytes, RefusesCountsThatDoNotFit) {
  size_t bytes = 0;
  ASSERT_TRUE(PlaneBytes(1920, 1080, &bytes));
  EXPECT_EQ(bytes, size_t{1920} * 1080 * 4);
  ASSERT_TRUE(PlaneBytes(1, 1, &bytes));
  EXPECT_EQ(bytes, 4u);
  EXPECT_FALSE(PlaneBytes(0, 7, &bytes));
  EXPECT_FALSE(PlaneBytes(7, -1, &bytes));
  // 2^30 entries: 2^32 bytes, beyond a 32-bit size_t. A 32-bit product of the
  // two sizes would silently wrap here.
  EXPECT_EQ(PlaneBytes(32768, 32768, &bytes), sizeof(size_t) > 4);
  EXPECT_EQ(PlaneBytes(65536, 65537, &bytes), sizeof(size_t) > 4);
  if (sizeof(size_t) == 4) {
    EXPECT_TRUE(PlaneBytes(32767, 32767, &bytes));
    EXPECT_EQ(bytes, size_t{32767} * 32767 * 4);
  }
  EXPECT_EQ(PlaneBytes(INT32_MAX, INT32_MAX, &bytes), sizeof(size_t) > 4);
}

TEST(ProcessFrame, FrameWhoseWorkMemoryCannotBeHadIsUntouched) {
  // The sizes claimed here are far beyond the frame's memory: no work memory
  // can be obtained for them, so nothing is read.
  HostValues values;
  FilterTable table = filter_table;
  values.AttachTo(table);
  UpdateSettings(&table);
  TestFrame frame(4, 4);
  const TestFrame before = frame;
  FrameInfo info = *frame.info();
  {
    // The plain form's two planes of width x height entries: more than any
    // heap gives, or more than a size_t holds on 32-bit targets.
    testing::VariantGuard guard(Variant::kPlain);
    info.width = INT32_MAX;
    info.height = INT32_MAX;
    info.stride = INT32_MAX;
    EXPECT_EQ(ProcessFrame(&table, &info), 1);
    if (sizeof(size_t) == 4) {
      info.width = 65536;
      info.height = 16384;
      EXPECT_EQ(ProcessFrame(&table, &info), 1);
    }
  }
  if (sizeof(size_t) == 4) {
    // The row pipeline's block grows with the width alone; for the widest
    // frames it is more than a 32-bit size_t holds.
    info.width = INT32_MAX;
    info.height = 4;
    EXPECT_EQ(ProcessFrame(&table, &info), 1);
  }
  EXPECT_TRUE(frame.SameBytes(before));
}

}  // namespace
}  // namespace tolvane
