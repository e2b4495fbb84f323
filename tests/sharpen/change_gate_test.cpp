// The change gate (sharpen/change_gate.h), which decides without division
// whether a pixel changes, against the plain pixel step's division at every
// edge of the gate.
#include "sharpen/change_gate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "sharpen/pixel_step.h"
#include "tests/edge_values.h"

namespace tolvane {
namespace {

using testing::GateEdgeSums;
using testing::kGateComp0;
using testing::kGateLimits;

// Each gate must answer "changed?" exactly as SharpenSample does with its division, for every area
// and limit and at the box sums that lie next to each edge of the gate.
TEST(ChangeGate, DecidesLikeTheDivisionAtEveryEdge) {
  std::vector<int32_t> areas;
  for (int32_t a = 2; a <= 1700; ++a) areas.push_back(a);
  // Past the exhaustive run from 2 to 1700, a few larger areas are added: the neighbours of a
  // power of two and the top of the accepted range.
  for (int32_t a : {4095, 4096, 10000, kMaxGateArea - 1, kMaxGateArea}) areas.push_back(a);
  for (int32_t area : areas) {
    for (int32_t limit : kGateLimits) {
      ChangeGate gate{};
      ASSERT_TRUE(MakeChangeGate(area, limit, &gate));
      for (int32_t c : kGateComp0) {
        for (int32_t s : GateEdgeSums(c, limit, area)) {
          ASSERT_EQ(GateSaysChanged(c, s, gate), SharpenSample(c, s, area, limit, 25).changed)
              << "comp0 " << c << " box sum " << s << " area " << area << " limit " << limit;
        }
      }
    }
  }
}

TEST(ChangeGate, NoneForNegativeLimitsOrAreasOutsideItsRange) {
  // The gate is filled with 7s first, so that the check of area afterwards shows that a refused
  // MakeChangeGate leaves its output untouched.
  ChangeGate gate{7, 7, 7, 7};
  // These cover negative limits, areas 1 and 0 below the range, and one area just above
  // kMaxGateArea.
  for (auto [area, limit] : {std::pair{9, -1}, std::pair{9, INT32_MIN}, std::pair{1, 0},
                             std::pair{0, 0}, std::pair{kMaxGateArea + 1, 0}}) {
    EXPECT_FALSE(MakeChangeGate(area, limit, &gate)) << area << " " << limit;
  }
  EXPECT_EQ(gate.area, 7);
}

}  // namespace
}  // namespace tolvane
