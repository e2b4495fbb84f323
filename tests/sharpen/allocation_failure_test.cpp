// The core and the frame callback when the heap refuses their work memory,
// and what they ask of the heap otherwise. The program is linked with the HeapWatch seam
// (heap_watch.h), so the module's own malloc and free calls are seen here.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "interface/module_settings.h"
#include "interface/process_frame.h"
#include "sharpen/frame.h"
#include "tests/heap_watch.h"
#include "tests/reference_model.h"
#include "tests/test_frame.h"
#include "tests/variant_guard.h"

namespace tolvane {
namespace {

using testing::HeapWatch;
using testing::HostValues;
using testing::TestFrame;
using testing::VariantGuard;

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

// The row pipeline asks for one block, just what its ring, column sums and
// bands take, far less than a plane of the frame; the plain form for two
// planes of width x height entries, and it releases the first first.
TEST_F(AllocationTest, EachPathTakesItsOwnWorkMemoryAndReleasesAll) {
  const std::vector<Variant> fast = testing::RunnableFastVariants();
  if (fast.empty()) GTEST_SKIP() << "no row pipeline on this target";
  constexpr int32_t kWidth = 64, kHeight = 400;
  const size_t plane = size_t{kWidth} * kHeight * 4;
  const SharpenSettings settings = CurrentSettings(&table_);
  {
    TestFrame frame = RandomFrame(kWidth, kHeight);
    VariantGuard guard(fast.back());
    HeapWatch watch;
    EXPECT_EQ(ProcessFrame(&table_, frame.info()), 1);
    watch.Stop();
    EXPECT_EQ(guard.ran(), fast.back());
    ASSERT_EQ(watch.allocations(), 1);
    size_t bytes = 0;
    ASSERT_TRUE(WorkBytes(settings, ViewOf(*frame.info()), kOneThread, &bytes));
    EXPECT_EQ(watch.block(0).bytes, bytes);
    EXPECT_LT(bytes, plane / 8);
    EXPECT_EQ(watch.unfreed(), 0);
  }
  {
    // Four threads: a slot for each and a band between each two chunks.
    TestFrame frame = RandomFrame(kWidth, kHeight);
    const RowSplit split{4, 100};
    HeapWatch watch;
    EXPECT_TRUE(SharpenFrameSplit(settings, ViewOf(*frame.info()), fast.back(), split).done);
    watch.Stop();
    ASSERT_EQ(watch.allocations(), 1);
    size_t one = 0, four = 0;
    ASSERT_TRUE(WorkBytes(settings, ViewOf(*frame.info()), kOneThread, &one));
    ASSERT_TRUE(WorkBytes(settings, ViewOf(*frame.info()), split, &four));
    EXPECT_EQ(watch.block(0).bytes, four);
    EXPECT_GT(four, 4 * (one - 64));
    EXPECT_LT(four, plane / 2);
    EXPECT_EQ(watch.unfreed(), 0);
  }
  {
    TestFrame frame = RandomFrame(kWidth, kHeight);
    VariantGuard guard(Variant::kPlain);
    HeapWatch watch;
    EXPECT_EQ(ProcessFrame(&table_, frame.info()), 1);
    watch.Stop();
    ASSERT_EQ(watch.allocations(), 2);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(watch.block(i).bytes, plane) << "plane " << i;
      EXPECT_EQ(watch.block(i).freed_as, i + 1) << "plane " << i;
    }
    EXPECT_EQ(watch.unfreed(), 0);
  }
}

struct RefusedCase {
  const char* what;
  bool plain;          // the plain form, else the best fast variant
  int32_t threads;     // of the split (fast variants)
  int fail_at;         // the first malloc call that gets null
  int fail_count;      // how many in a row do
  int allocations;     // malloc calls expected
  bool sharpened;      // whether the frame is sharpened all the same
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.what; }
};

class RefusedMemoryTest : public AllocationTest,
                          public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedMemoryTest, FrameIsUntouchedOrWholeAndNothingLeaks) {
  const RefusedCase& c = GetParam();
  const std::vector<Variant> fast = testing::RunnableFastVariants();
  if (!c.plain && fast.empty()) GTEST_SKIP() << "no row pipeline on this target";
  const Variant cap = c.plain ? Variant::kPlain : fast.back();
  const SharpenSettings settings = CurrentSettings(&table_);
  const RowSplit split{c.threads, 5};
  TestFrame frame = RandomFrame(13, 29);
  const TestFrame before = frame;
  {
    HeapWatch watch(c.fail_at, c.fail_count);
    const SharpenOutcome outcome = SharpenFrameSplit(settings, ViewOf(*frame.info()), cap, split);
    watch.Stop();
    EXPECT_EQ(outcome.done, c.sharpened);
    EXPECT_EQ(watch.allocations(), c.allocations) << "no memory is asked for after giving up";
    EXPECT_EQ(watch.unfreed(), 0) << "every block obtained is released";
  }
  if (c.sharpened) {
    EXPECT_EQ(frame.Luma(), testing::ModelSharpen(before, values_));
    EXPECT_TRUE(frame.OnlyComp0Differs(before));
    return;
  }
  EXPECT_TRUE(frame.SameBytes(before));

  // No pixel may be read before the work memory is there: a frame with no
  // pixel memory at all goes through the same refusal without a fault.
  FrameInfo no_pixels = *frame.info();
  no_pixels.pixels = nullptr;
  {
    HeapWatch watch(c.fail_at, c.fail_count);
    EXPECT_FALSE(SharpenFrameSplit(settings, ViewOf(no_pixels), cap, split).done);
    watch.Stop();
    EXPECT_EQ(watch.unfreed(), 0);
  }

  // Nothing of the refusal stays behind: the next frame is sharpened in full,
  // through the frame callback too.
  VariantGuard guard(cap);
  EXPECT_EQ(ProcessFrame(&table_, frame.info()), 1);
  EXPECT_EQ(guard.ran(), cap);
  EXPECT_EQ(frame.Luma(), testing::ModelSharpen(before, values_));
  EXPECT_TRUE(frame.OnlyComp0Differs(before));
}

INSTANTIATE_TEST_SUITE_P(
    WorkMemory, RefusedMemoryTest,
    ::testing::Values(
        RefusedCase{"row pipeline block refused", false, 1, 1, 1, 1, false},
        RefusedCase{"threaded block refused: one thread's block instead", false, 3, 1, 1, 2, true},
        RefusedCase{"threaded block and one thread's block refused", false, 3, 1, 2, 2, false},
        RefusedCase{"first plane refused", true, 1, 1, 1, 1, false},
        RefusedCase{"second plane refused", true, 1, 2, 1, 2, false}));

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
