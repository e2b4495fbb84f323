// The row pipeline split into chunks over the thread pool, against the plain
// form: every split (threads, chunk height) gives the same bytes, for every
// variant, both field modes, every window reach against chunks of a few rows
// and frames of a few rows; several callers at once; the pool itself; the
// thread limit. Runs under ThreadSanitizer in the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sharpen/frame.h"
#include "sharpen/frame_variants.h"
#include "sharpen/row_pipeline.h"
#include "sharpen/threads.h"
#include "tests/test_frame.h"
#include "tests/variant_guard.h"

namespace tolvane {
namespace {

using testing::HostValues;
using testing::TestFrame;

std::string Describe(const TestFrame& f, const HostValues& v, Variant variant, RowSplit split) {
  char text[200];
  std::snprintf(text, sizeof text,
                "%s %dx%d stride %d amount %d range %d threshold %d per field %d, "
                "%d threads, chunks of %d rows",
                VariantName(variant), f.width(), f.height(), f.stride(), v.amount(), v.range(),
                v.threshold(), v.checkboxes[0], split.threads, split.chunk_rows);
  return text;
}

// Sharpens a copy of frame with the plain form and one with `variant` under
// `split`; true when every byte of the two is the same.
TestFrame SharpenedPlain(const TestFrame& frame, const HostValues& values) {
  TestFrame plain = frame;
  EXPECT_TRUE(
      SharpenFrameSplit(values.AsSettings(), ViewOf(*plain.info()), Variant::kPlain, kOneThread)
          .done);
  return plain;
}

// The same against the plain form's result, already made.
::testing::AssertionResult SplitSameAsPlain(Variant variant, RowSplit split,
                                            const TestFrame& frame, const HostValues& values,
                                            const TestFrame& plain) {
  TestFrame fast = frame;
  const SharpenOutcome f = SharpenFrameSplit(values.AsSettings(), ViewOf(*fast.info()), variant,
                                             split);
  if (!f.done || f.ran != variant) {
    return ::testing::AssertionFailure() << VariantName(f.ran) << " ran: "
                                         << Describe(frame, values, variant, split);
  }
  if (!fast.SameBytes(plain)) {
    const std::vector<int16_t> a = fast.Luma(), b = plain.Luma();
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) {
        return ::testing::AssertionFailure()
               << "differs at x " << i % frame.width() << " y " << i / frame.width() << ": "
               << a[i] << ", plain " << b[i] << "; " << Describe(frame, values, variant, split);
      }
    }
    return ::testing::AssertionFailure()
           << "wrote outside comp0: " << Describe(frame, values, variant, split);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SplitSameAsPlain(Variant variant, RowSplit split,
                                            const TestFrame& frame, const HostValues& values) {
  return SplitSameAsPlain(variant, split, frame, values, SharpenedPlain(frame, values));
}

class SplitTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    std::printf("TOLVANE_SEED=%u\n", testing::TestSeed());
    engine_.seed(testing::TestSeed() + static_cast<uint32_t>(GetParam()));
  }
  std::mt19937 engine_;
};

// Frames of 1 to a few rows up to a few chunks of rows, against splits of
// 1 to more threads than chunks, chunks of one row (raised to the window's
// reach) up to the whole frame, with windows of every reach between.
TEST_P(SplitTest, EverySplitGivesThePlainResult) {
  struct Split {
    int32_t threads, chunk_rows;
  };
  const Split splits[] = {{1, 1}, {2, 1},  {2, 3},  {3, 2},  {3, 7},
                          {4, 5}, {5, 16}, {7, 4},  {8, 1},  {16, 1000}};
  const int32_t heights[] = {1, 2, 3, 4, 5, 7, 9, 12, 17, 31, 64, 97};
  std::uniform_int_distribution<int32_t> width(1, 80), pad(0, 3), amount(1, 500),
      threshold(0, 60);
  for (int32_t h : heights) {
    for (int32_t range : {1, 2, 3, 6, 10, 20}) {
      for (int32_t per_field : {0, 1}) {
        TestFrame frame(width(engine_), h, pad(engine_));
        frame.FillRandom(engine_, -300, 4096);
        const HostValues values(amount(engine_), range, threshold(engine_), per_field);
        const TestFrame plain = SharpenedPlain(frame, values);
        for (const Split& s : splits) {
          ASSERT_TRUE(SplitSameAsPlain(GetParam(), RowSplit{s.threads, s.chunk_rows}, frame,
                                       values, plain))
              << "TOLVANE_SEED=" << testing::TestSeed();
        }
      }
    }
  }
}

// Random sizes, settings and splits, the checkasm way.
TEST_P(SplitTest, RandomFramesAndSplits) {
  std::uniform_int_distribution<int32_t> width(1, 150), height(1, 120), pad(0, 5),
      range(1, 20), amount(1, 500), threshold(0, 500), per_field(0, 1), threads(1, 9),
      chunk_rows(1, 40);
  for (int i = 0; i < 300; ++i) {
    TestFrame frame(width(engine_), height(engine_), pad(engine_));
    frame.FillRandom(engine_, -2000, 2000);
    const HostValues values(amount(engine_), range(engine_), threshold(engine_) >> (i % 6),
                            per_field(engine_));
    const RowSplit split{threads(engine_), chunk_rows(engine_)};
    ASSERT_TRUE(SplitSameAsPlain(GetParam(), split, frame, values))
        << "TOLVANE_SEED=" << testing::TestSeed();
  }
}

// A big frame as SharpenFrame splits it, and in many small chunks.
TEST_P(SplitTest, BigFrame) {
  TestFrame frame(1280, 720, 3);
  frame.FillRandom(engine_, 0, 4096);
  for (const HostValues& values : {HostValues(25, 10, 50, 1), HostValues(25, 10, 50, 0),
                                   HostValues(300, 20, 3, 1)}) {
    const RowSplit planned = PlanSplit(values.AsSettings(), ViewOf(*frame.info()), kAllThreads);
    const TestFrame plain = SharpenedPlain(frame, values);
    for (const RowSplit split :
         {planned, RowSplit{8, 40}, RowSplit{3, 41}, RowSplit{8, 16, 1000}, RowSplit{5, 21, 7}}) {
      ASSERT_TRUE(SplitSameAsPlain(GetParam(), split, frame, values, plain));
    }
  }
}

// Runs stolen one after another on the calling thread (SharpenByRowsWithSteals),
// so that every boundary a steal makes is covered whatever the timing:
// runs of one chunk up to many, stolen from the first run and from stolen
// ones, chunks of one row (raised to the window's reach) up to many.
TEST_P(SplitTest, StolenRunsGiveThePlainResult) {
  const RowKernels* kernels = KernelsFor(GetParam());
  ASSERT_NE(kernels, nullptr);
  std::uniform_int_distribution<int32_t> width(1, 120), height(1, 150), pad(0, 3), range(1, 20),
      amount(1, 500), threshold(0, 60), per_field(0, 1), chunk_rows(1, 30), threads(2, 9);
  int32_t steals_made = 0;
  for (int i = 0; i < 200; ++i) {
    TestFrame frame(width(engine_), height(engine_), pad(engine_));
    frame.FillRandom(engine_, -300, 4096);
    const HostValues values(amount(engine_), range(engine_), threshold(engine_),
                            per_field(engine_));
    const SharpenSettings settings = values.AsSettings();
    const TestFrame plain = SharpenedPlain(frame, values);
    TestFrame fast = frame;
    const FrameView view = ViewOf(*fast.info());
    if (!RowPipelineTakes(settings, view)) continue;
    const RowSplit split{threads(engine_), chunk_rows(engine_), 1000};
    std::uniform_int_distribution<int32_t> steals(1, split.threads - 1);
    size_t bytes = 0;
    ASSERT_TRUE(WorkBytes(settings, view, split, &bytes));
    std::vector<char> work(bytes);
    const int32_t made =
        SharpenByRowsWithSteals(*kernels, settings, view, split, work.data(), steals(engine_));
    steals_made += made;
    ASSERT_TRUE(fast.SameBytes(plain))
        << made << " steals; " << Describe(frame, values, GetParam(), split)
        << " TOLVANE_SEED=" << testing::TestSeed();
  }
  EXPECT_GT(steals_made, 200) << "frames tall enough to steal from";
}

std::string VariantParamName(const ::testing::TestParamInfo<Variant>& info) {
  return VariantName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Runnable, SplitTest,
                         ::testing::ValuesIn(testing::RunnableFastVariants()), VariantParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SplitTest);

// Callers on several threads at once, each splitting its frames over the
// pool (one of them gets it, the others run alone), give what each gives
// alone.
TEST(Threads, ConcurrentCallersShareThePool) {
  const std::vector<Variant> fast = testing::RunnableFastVariants();
  if (fast.empty()) GTEST_SKIP() << "no row pipeline on this target";
  std::mt19937 engine(testing::TestSeed());
  const HostValues settings[] = {HostValues(25, 10, 50, 1), HostValues(500, 3, 0, 0),
                                 HostValues(1, 20, 2, 1), HostValues(120, 1, 5, 0)};
  constexpr int kCallers = 4, kFrames = 6;
  std::vector<TestFrame> frames, alone;
  for (int i = 0; i < kCallers; ++i) {
    frames.emplace_back(301 + 17 * i, 97 + 11 * i, i);
    frames.back().FillRandom(engine, -500, 3000);
    alone.push_back(frames.back());
    SharpenFrameSplit(settings[i].AsSettings(), ViewOf(*alone.back().info()), Variant::kPlain,
                      kOneThread);
  }
  std::vector<std::vector<bool>> same(kCallers, std::vector<bool>(kFrames));
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      for (int n = 0; n < kFrames; ++n) {
        TestFrame frame = frames[i];
        const RowSplit split{2 + (i + n) % 4, 9 + n};
        SharpenFrameSplit(settings[i].AsSettings(), ViewOf(*frame.info()),
                          fast[(i + n) % fast.size()], split);
        same[i][n] = frame.SameBytes(alone[i]);
      }
    });
  }
  for (std::thread& t : callers) t.join();
  for (int i = 0; i < kCallers; ++i) {
    for (int n = 0; n < kFrames; ++n) EXPECT_TRUE(same[i][n]) << "caller " << i << " frame " << n;
  }
}

// A task of numbered items that participants take from a shared counter,
// counting what each item and each slot saw; the caller (slot 0) may start
// its share late, after the helpers have had time to take the work.
struct CountedTask {
  std::atomic<int32_t> next{0};
  int32_t items = 0;
  int32_t caller_delay_us = 0;
  std::atomic<int32_t> done[48] = {};
  std::atomic<int32_t> slot_uses[kMaxPoolThreads + 1] = {};
  std::atomic<int32_t> inside{0};

  static void Run(void* context, int32_t slot) {
    auto& t = *static_cast<CountedTask*>(context);
    t.inside.fetch_add(1);
    t.slot_uses[slot].fetch_add(1);
    if (slot == 0 && t.caller_delay_us > 0) {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::microseconds(t.caller_delay_us);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    for (int32_t i; (i = t.next.fetch_add(1)) < t.items;) t.done[i].fetch_add(1);
    t.inside.fetch_sub(1);
  }

  // Every item done once, the caller in slot 0, no helper slot used twice or
  // beyond `helpers`, nobody inside after RunOnPool has returned.
  ::testing::AssertionResult RanOnce(int32_t helpers) const {
    if (inside.load() != 0) {
      return ::testing::AssertionFailure() << "a participant still ran after RunOnPool returned";
    }
    for (int32_t i = 0; i < items; ++i) {
      if (done[i].load() != 1) {
        return ::testing::AssertionFailure() << "item " << i << " done " << done[i].load() << " times";
      }
    }
    if (slot_uses[0].load() != 1) return ::testing::AssertionFailure() << "the caller takes slot 0";
    for (int32_t s = 1; s <= kMaxPoolThreads; ++s) {
      if (slot_uses[s].load() > (s <= helpers ? 1 : 0)) {
        return ::testing::AssertionFailure() << "slot " << s << " used " << slot_uses[s].load()
                                             << " times with " << helpers << " helpers";
      }
    }
    return ::testing::AssertionSuccess();
  }
};

// The pool runs the task on the caller (slot 0) and helpers with slots of
// their own, every one returning before RunOnPool does; helpers that come
// after the work is gone find none. Also after the helpers have left for
// being idle.
TEST(Threads, PoolRunsEveryParticipantOnceWithItsOwnSlot) {
  for (int round = 0; round < 3; ++round) {
    for (int32_t helpers : {0, 1, 3, 12}) {
      CountedTask task;
      task.items = 5;
      RunOnPool(CountedTask::Run, &task, helpers);
      EXPECT_TRUE(task.RanOnce(helpers)) << "round " << round;
    }
    if (round == 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(3 * kPoolIdleMilliseconds));
    }
  }
}

// Tasks back to back and after pauses shorter and longer than the time an
// idle pool thread spins for its next task, so that the caller finds its
// helpers spinning, blocked or between the two; the caller's own share
// starts at once or only after the helpers have had time to take the work;
// helpers come and go in every number.
TEST(Threads, TasksAfterPausesOfEveryLength) {
  const int32_t pauses_us[] = {0, 0, 30, 150, 250, 600, 2000};
  for (int round = 0; round < 140; ++round) {
    const int32_t helpers = 1 + round % 9;
    CountedTask task;
    task.items = 1 + (round * 7) % 48;
    task.caller_delay_us = round % 3 == 0 ? 300 : 0;
    RunOnPool(CountedTask::Run, &task, helpers);
    ASSERT_TRUE(task.RanOnce(helpers)) << "round " << round;
    std::this_thread::sleep_for(std::chrono::microseconds(pauses_us[round % 7]));
  }
}

TEST(Threads, ThreadLimitFromProcessorsAndTheEnvironment) {
  struct Case {
    const char* text;
    int32_t parsed;
  };
  const Case cases[] = {{nullptr, 0}, {"", 0},    {"0", 0},    {"1", 1},     {"3", 3},
                        {"08", 8},    {"64", 64}, {"65", 64},  {"99999999999", 64},
                        {"-2", 0},    {"2x", 0},  {" 2", 0},   {"two", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseThreadLimit(c.text), c.parsed) << (c.text ? c.text : "null");
  }
  EXPECT_EQ(ThreadLimitOf(8, 0), 8);
  EXPECT_EQ(ThreadLimitOf(8, 1), 1);
  EXPECT_EQ(ThreadLimitOf(8, 3), 3);
  EXPECT_EQ(ThreadLimitOf(8, 20), 8);
  EXPECT_EQ(ThreadLimitOf(200, 0), kMaxPoolThreads);
  EXPECT_EQ(ThreadLimitOf(0, 0), 1);
  EXPECT_GE(UsableProcessors(), 1);
  EXPECT_GE(ThreadLimit(), 1);
  EXPECT_LE(ThreadLimit(), UsableProcessors());
  std::printf("usable processors %d, thread limit %d\n", UsableProcessors(), ThreadLimit());
}

// Small frames stay on the calling thread; big ones get no more threads
// than the cap and the limit allow, in chunks no lower than the window's
// reach and kMinChunkRows, a run of several chunks per thread to start with.
TEST(Threads, PlanSplitKeepsSmallFramesOnTheCallingThread) {
  const SharpenSettings settings = MakeSharpenSettings(25, 10, 50, true);
  auto plan = [&](int32_t w, int32_t h, int32_t cap) {
    Pixel pixel{};
    return PlanSplit(settings, FrameView{&pixel, w, h, w}, cap);
  };
  EXPECT_EQ(plan(200, 200, kAllThreads).threads, 1);
  EXPECT_EQ(plan(1920, 1080, 1).threads, 1);
  // One thread per kPixelsPerThread pixels, counted down.
  EXPECT_EQ(plan(1024, 2 * kPixelsPerThread / 1024 - 1, kAllThreads).threads, 1);
  EXPECT_EQ(plan(1024, 2 * kPixelsPerThread / 1024, kAllThreads).threads,
            ThreadLimit() >= 2 ? 2 : 1);
  EXPECT_EQ(plan(1024, 3 * kPixelsPerThread / 1024 + 100, kAllThreads).threads,
            ThreadLimit() >= 3 ? 3 : ThreadLimit());
  EXPECT_EQ(plan(100000, 3, kAllThreads).threads, 1) << "one chunk of three rows";
  for (int32_t cap : {kAllThreads, 2, 3, 4}) {
    const RowSplit s = plan(1920, 1080, cap);
    EXPECT_GE(s.threads, 1);
    EXPECT_LE(s.threads, ThreadLimit());
    if (cap != kAllThreads) {
      EXPECT_LE(s.threads, cap);
    }
    if (s.threads > 1) {
      EXPECT_GE(s.chunk_rows, kMinChunkRows);
      EXPECT_GE(s.chunk_rows, WindowReach(settings));
      const int32_t chunks = (1080 + s.chunk_rows - 1) / s.chunk_rows;
      EXPECT_LE((chunks + s.run_chunks - 1) / s.run_chunks, s.threads) << "a run per thread";
      EXPECT_GE(int64_t{s.run_chunks} * s.chunk_rows * s.threads, 1080) << "a run per thread";
      EXPECT_GT(s.run_chunks, 1) << "chunks for threads that start late to take";
    }
  }
  if (ThreadLimit() >= 2) {
    EXPECT_EQ(plan(1920, 1080, 2).threads, 2);
  }
}

}  // namespace
}  // namespace tolvane
