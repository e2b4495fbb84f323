// The frame callback when the heap refuses its work planes, and what it asks
// of the heap otherwise. The program is linked with the HeapWatch seam
// (heap_watch.h), so the module's own malloc and free calls are seen here.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "sharpen/process_frame.h"
#include "sharpen/settings.h"
#include "tests/heap_watch.h"
#include "tests/reference_model.h"
#include "tests/test_frame.h"

namespace tolvane {
namespace {

using testing::HeapWatch;
using testing::HostValues;
using testing::TestFrame;

class AllocationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    values_.AttachTo(table_);
    UpdateSettings(&table_);
  }
  static TestFrame RandomFrame(int32_t width, int32_t height) {
    std::mt19937 engine(testing::TestSeed());
    TestFrame frame(width, height, 3);
    frame.FillRandom(engine, -2000, 2000);
    return frame;
  }

  HostValues values_{80, 3, 10, 1};
  FilterTable table_ = filter_table;
};

TEST_F(AllocationTest, AFrameTakesTwoPlanesAndReleasesBothFirstPlaneFirst) {
  TestFrame frame = RandomFrame(13, 9);
  HeapWatch watch;
  EXPECT_EQ(ProcessFrame(&table_, frame.info()), 1);
  watch.Stop();
  ASSERT_EQ(watch.allocations(), 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(watch.block(i).bytes, size_t{13} * 9 * 4) << "plane " << i;
    EXPECT_EQ(watch.block(i).freed_as, i + 1) << "plane " << i;
  }
  EXPECT_EQ(watch.unfreed(), 0);
}

struct RefusedCase {
  const char* what;
  int fail_at;  // which malloc call gets null
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }
};

class RefusedPlaneTest : public AllocationTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedPlaneTest, FrameIsUntouchedAndNothingLeaks) {
  const RefusedCase& c = GetParam();
  TestFrame frame = RandomFrame(13, 9);
  const TestFrame before = frame;
  {
    HeapWatch watch(c.fail_at);
    EXPECT_EQ(ProcessFrame(&table_, frame.info()), 1);
    watch.Stop();
    EXPECT_EQ(watch.allocations(), c.fail_at) << "no plane is asked for after a refusal";
    EXPECT_EQ(watch.frees(), c.fail_at - 1) << "every plane obtained is released";
    EXPECT_EQ(watch.unfreed(), 0);
  }
  EXPECT_TRUE(frame.SameBytes(before));

  // No pixel may be read before both planes are there: a frame with no
  // pixel memory at all goes through the same refusal without a fault.
  FrameInfo no_pixels = *frame.info();
  no_pixels.pixels = nullptr;
  {
    HeapWatch watch(c.fail_at);
    EXPECT_EQ(ProcessFrame(&table_, &no_pixels), 1);
    watch.Stop();
    EXPECT_EQ(watch.unfreed(), 0);
  }

  // Nothing of the refusal stays behind: the next frame is sharpened in full.
  EXPECT_EQ(ProcessFrame(&table_, frame.info()), 1);
  EXPECT_EQ(frame.Luma(), testing::ModelSharpen(before, values_));
  EXPECT_TRUE(frame.OnlyComp0Differs(before));
}

INSTANTIATE_TEST_SUITE_P(Planes, RefusedPlaneTest,
                         ::testing::Values(RefusedCase{"first plane refused", 1},
                                           RefusedCase{"second plane refused", 2}));

TEST_F(AllocationTest, FramesWithNoPixelsAskForNothing) {
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {0, 0}, {-1, 5}, {5, -3}, {INT_MIN, 7}, {7, INT_MIN}}) {
    FrameInfo info{};
    info.pixels = nullptr;
    info.width = w;
    info.height = h;
    info.stride = 7;
    HeapWatch watch;
    EXPECT_EQ(ProcessFrame(&table_, &info), 1);
    watch.Stop();
    EXPECT_EQ(watch.allocations(), 0) << w << "x" << h;
    EXPECT_EQ(watch.frees(), 0) << w << "x" << h;
  }
}

}  // namespace
}  // namespace tolvane
