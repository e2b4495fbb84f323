// The command's stripe crew: every row worked once, in stripes of
// consecutive rows no shorter than asked, on no more threads than the crew
// has, round after round.
#include "host/stripe_crew.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::host {
namespace {

struct Stripes {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  std::set<std::thread::id> threads;
};

// One Run, its stripes sorted by their first row.
Stripes RunOnce(StripeCrew& crew, int32_t rows, int32_t min_rows) {
  std::mutex mutex;
  Stripes stripes;
  crew.Run(rows, min_rows, [&](int32_t first, int32_t end) {
    const std::lock_guard<std::mutex> lock(mutex);
    stripes.ranges.emplace_back(first, end);
    stripes.threads.insert(std::this_thread::get_id());
  });
  std::sort(stripes.ranges.begin(), stripes.ranges.end());
  return stripes;
}

TEST(StripeCrew, EveryRowOnceInStripesOfConsecutiveRows) {
  struct Case {
    int helpers;
    int32_t rows, min_rows;
    size_t stripes;  ///< expected
  };
  const Case cases[] = {
      {0, 1080, 8, 1},  // no helpers: all on the caller
      {2, 1080, 8, 3},  // one stripe per thread
      {3, 1081, 8, 4},  // rows that do not divide evenly
      {3, 20, 8, 2},    // short work: no stripe under min_rows
      {3, 7, 8, 1},     // shorter than one stripe
      {2, 2, 1, 2},     // fewer rows than threads
      {2, 0, 8, 0},     // nothing to do
  };
  for (const Case& c : cases) {
    StripeCrew crew(c.helpers);
    ASSERT_EQ(crew.threads(), c.helpers + 1);
    const Stripes stripes = RunOnce(crew, c.rows, c.min_rows);
    const std::string what =
        std::to_string(c.helpers) + " helpers, " + std::to_string(c.rows) + " rows";
    ASSERT_EQ(stripes.ranges.size(), c.stripes) << what;
    int32_t next = 0;
    for (const auto& [first, end] : stripes.ranges) {
      EXPECT_EQ(first, next) << what;
      EXPECT_GE(end - first, std::min(c.min_rows, c.rows)) << what;
      next = end;
    }
    EXPECT_EQ(next, c.rows) << what;
    EXPECT_LE(stripes.threads.size(), static_cast<size_t>(crew.threads())) << what;
  }
}

// Rounds of different sizes one after another, as frames come: a helper
// that missed a round, or worked one twice, shows in the row counts.
TEST(StripeCrew, RoundAfterRound) {
  StripeCrew crew(3);
  std::vector<std::atomic<int>> counts(600);
  for (int round = 0; round < 2000; ++round) {
    const int32_t rows = 1 + (round * 37) % 600;
    crew.Run(rows, 1 + round % 5, [&](int32_t first, int32_t end) {
      for (int32_t row = first; row < end; ++row)
        counts[row].fetch_add(1, std::memory_order_relaxed);
    });
    for (int32_t row = 0; row < 600; ++row) {
      ASSERT_EQ(counts[row].exchange(0), row < rows ? 1 : 0)
          << "round " << round << ", row " << row;
    }
  }
}

}  // namespace
}  // namespace tolvane::host
