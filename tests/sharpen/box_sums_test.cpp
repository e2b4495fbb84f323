/*
 * Checks the three box-sum passes: SumRows builds clamped horizontal sums of comp0 from a frame,
 * and SumColumns or SumColumnsByField then sum that first plane vertically. RunPass is the single
 * entry point the tests use, with the frame supplying only the size and layout for the vertical
 * passes. Worked single-line cases pin the border clamping down to exact numbers, and random
 * frames are compared with the brute-force sums of the reference model.
 */
#include "sharpen/box_sums.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/reference_model.h"
#include "tests/test_frame.h"

namespace tolvane {
namespace {

using testing::TestFrame;

enum class Pass { kRows, kColumns, kColumnsByField };

// Runs one pass over frame (for kRows) or over first_plane (the vertical
// passes), with range r and field half-range k.
std::vector<int32_t> RunPass(Pass pass, TestFrame& frame, const std::vector<int32_t>& first_plane,
                             int32_t r, int32_t k) {
  const FrameView view = ViewOf(*frame.info());
  // Every entry starts as a sentinel, so any output entry a pass fails to write shows up as a
  // mismatch.
  std::vector<int32_t> out(static_cast<size_t>(frame.width()) * frame.height(), 0x7EADBEEF);
  switch (pass) {
    // SumRows never reads first_plane, which is why RowSums can pass an empty vector.
    case Pass::kRows: SumRows(view, r, out.data()); break;
    case Pass::kColumns: SumColumns(view, r, first_plane.data(), out.data()); break;
    case Pass::kColumnsByField:
      SumColumnsByField(view, k, first_plane.data(), out.data());
      break;
  }
  return out;
}

// k is unused by the row pass, so zero is passed for it.
std::vector<int32_t> RowSums(TestFrame& frame, int32_t r) { return RunPass(Pass::kRows, frame, {}, r, 0); }

struct LineCase {
  const char* what;
  Pass pass;
  int32_t half_window;
  std::vector<int32_t> samples;
  std::vector<int32_t> expected;
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }
};

class WorkedLineTest : public ::testing::TestWithParam<LineCase> {};

// A row case is a frame one row high; a column case is a first plane one
// column wide (the frame only gives its size).
TEST_P(WorkedLineTest, GivesTheClampedSums) {
  const LineCase& c = GetParam();
  const int32_t n = static_cast<int32_t>(c.samples.size());
  const bool row = c.pass == Pass::kRows;
  TestFrame frame(row ? n : 1, row ? 1 : n);
  for (int32_t i = 0; i < n; ++i) frame.set_comp0(row ? i : 0, row ? 0 : i, c.samples[i]);
  // half_window serves as both r and k, so a by-field case with half_window 1 sums three rows of
  // its own field: for {1..6}, row 0 gives 1+1+3 = 5 and row 1 gives 2+2+4 = 8.
  EXPECT_EQ(RunPass(c.pass, frame, c.samples, c.half_window, c.half_window), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, WorkedLineTest,
    ::testing::Values(
        LineCase{"border, middle and border", Pass::kRows, 2, {10, 20, 30, 40, 50, 60, 70},
                 {80, 110, 150, 200, 250, 290, 320}},
        LineCase{"2r+1 wide: empty middle", Pass::kRows, 2, {1, 2, 3, 4, 5}, {8, 11, 15, 19, 22}},
        LineCase{"column of 2r+1", Pass::kColumns, 2, {1, 2, 3, 4, 5}, {8, 11, 15, 19, 22}},
        LineCase{"-1 has all 16 bits set", Pass::kRows, 2, {-1, -1, -1, -1, -1}, {-5, -5, -5, -5, -5}},
        LineCase{"fields of an even height", Pass::kColumnsByField, 1, {1, 2, 3, 4, 5, 6},
                 {5, 8, 9, 12, 13, 16}},
        LineCase{"fields of an odd height", Pass::kColumnsByField, 1, {1, 2, 3, 4, 5, 6, 7},
                 {5, 8, 9, 12, 15, 16, 19}},
        LineCase{"single sample", Pass::kRows, 20, {7}, {287}},
        LineCase{"shorter than the window", Pass::kRows, 3, {1, 2, 3}, {12, 14, 16}},
        LineCase{"column shorter than the window", Pass::kColumns, 3, {1, 2, 3}, {12, 14, 16}},
        LineCase{"one row in each field", Pass::kColumnsByField, 2, {4, 9}, {20, 45}},
        LineCase{"a field of one row", Pass::kColumnsByField, 1, {1, 2, 3}, {5, 6, 7}}));

TEST(BoxSums, ConstantFrameGivesValueTimesWindow) {
  const int32_t v = -123;
  for (int32_t r : {1, 4, 10}) {
    const int32_t k = (r + 1) / 2;
    // Each line is longer than its window: the width 2r+9 exceeds 2r+1, and the height 4k+6 gives
    // each field 2k+3 rows against a field window of 2k+1.
    TestFrame frame(2 * r + 9, 4 * k + 6, 3);
    frame.Fill(v);
    const std::vector<int32_t> rows = RowSums(frame, r);
    for (int32_t e : rows) ASSERT_EQ(e, v * (2 * r + 1));
    for (int32_t e : RunPass(Pass::kColumns, frame, rows, r, k)) ASSERT_EQ(e, v * (2 * r + 1) * (2 * r + 1));
    for (int32_t e : RunPass(Pass::kColumnsByField, frame, rows, r, k))
      ASSERT_EQ(e, v * (2 * r + 1) * (2 * k + 1));
  }
}

TEST(BoxSums, FieldsNeverMix) {
  // 0 on even rows, 1 on odd rows, r = k = 1.
  TestFrame frame(5, 8);
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 5; ++x) frame.set_comp0(x, y, y % 2);
  const std::vector<int32_t> rows = RowSums(frame, 1);
  const std::vector<int32_t> by_field = RunPass(Pass::kColumnsByField, frame, rows, 1, 1);
  const std::vector<int32_t> whole = RunPass(Pass::kColumns, frame, rows, 1, 1);
  // Whole-frame sums of the row sums 0,3,0,3,…: row 0 clamps to rows 0,0,1 for 0+0+3 = 3, row 2
  // takes rows 1,2,3 for 6, and row 7 clamps to rows 6,7,7 for 6.
  const int32_t whole_by_row[] = {3, 3, 6, 3, 6, 3, 6, 6};
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(rows[y * 5 + x], y % 2 ? 3 : 0);
      // By field, odd rows only ever see odd rows, so 3+3+3 = 9, and even rows stay 0.
      EXPECT_EQ(by_field[y * 5 + x], y % 2 ? 9 : 0);
      EXPECT_EQ(whole[y * 5 + x], whole_by_row[y]);
    }
  }
}

TEST(BoxSums, LargestMagnitudeDoesNotOverflow) {
  TestFrame frame(41, 41);
  frame.Fill(-32768);
  const std::vector<int32_t> rows = RowSums(frame, 20);
  // With r = 20 each row sum is 41 × −32768 = −1343488, and the column pass gives 41 times that,
  // −55083008, well inside int32_t.
  for (int32_t e : rows) ASSERT_EQ(e, -1343488);
  for (int32_t e : RunPass(Pass::kColumns, frame, rows, 20, 10)) ASSERT_EQ(e, -55083008);
}

TEST(BoxSums, IgnoreStridePaddingAndOtherComponents) {
  std::mt19937 engine(testing::TestSeed());
  // A padding of 5 gives a stride of 14, so x from 9 to 13 is padding, and only there is comp0
  // altered below.
  TestFrame frame(9, 7, 5);
  frame.FillRandom(engine);
  TestFrame changed = frame;
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 14; ++x) {
      Pixel& p = changed.info()->pixels[y * 14 + x];
      p.comp1 ^= 0xFFFF;
      p.comp2 += 17;
      if (x >= 9) p.comp0 = static_cast<int16_t>(p.comp0 ^ 0x4321);
    }
  }
  EXPECT_EQ(RowSums(frame, 3), RowSums(changed, 3));
}

// Every pass against the brute-force clamped sums, on random frames of every
// small size (lines shorter than the window included) and every range.
TEST(BoxSums, MatchBruteForceOnRandomFrames) {
  const uint32_t seed = testing::TestSeed();
  SCOPED_TRACE(::testing::Message() << "TOLVANE_SEED=" << seed);
  std::mt19937 engine(seed);
  std::uniform_int_distribution<int32_t> size(1, 48);
  std::uniform_int_distribution<int32_t> pad(0, 3);
  for (int32_t r = 1; r <= 20; ++r) {
    const int32_t k = (r + 1) / 2;
    for (int trial = 0; trial < 12; ++trial) {
      // The first three trials force the shapes 1x3, 2x2 and 3x1, so lines of one to three samples
      // are always covered, whatever the seed.
      const int32_t w = trial < 3 ? trial + 1 : size(engine);
      const int32_t h = trial < 3 ? 3 - trial : size(engine);
      TestFrame frame(w, h, pad(engine));
      frame.FillRandom(engine);
      const TestFrame before = frame;
      const std::vector<int32_t> rows = RowSums(frame, r);
      const std::vector<int32_t> whole = RunPass(Pass::kColumns, frame, rows, r, k);
      const std::vector<int32_t> by_field = RunPass(Pass::kColumnsByField, frame, rows, r, k);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          ASSERT_EQ(rows[i], testing::ModelRowSum(frame, x, y, r)) << w << "x" << h << " r=" << r;
          ASSERT_EQ(whole[i], testing::ModelBoxSum(frame, x, y, r)) << w << "x" << h << " r=" << r;
          ASSERT_EQ(by_field[i], testing::ModelFieldBoxSum(frame, x, y, r, k))
              << w << "x" << h << " r=" << r;
        }
      }
      // The passes only read the frame, so its bytes, padding included, must come out unchanged.
      ASSERT_TRUE(frame.SameBytes(before)) << "a pass wrote the frame";
    }
  }
}

}  // namespace
}  // namespace tolvane
