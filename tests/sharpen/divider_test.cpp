// Division by multiplication (sharpen/divider.h) against plain division:
// every divisor the frame code uses and every divisor up to a few thousand,
// at the edges of the proven range of numerators and at random ones.
#include "sharpen/divider.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/edge_values.h"
#include "tests/test_frame.h"

namespace tolvane {
namespace {

using testing::EdgeNumerators;
using testing::SliderAreas;

TEST(Divider, EverySliderAreaAndOneHundredMatchPlainDivision) {
  std::vector<int32_t> divisors = SliderAreas();
  divisors.push_back(100);
  for (int32_t d : divisors) {
    Divider divider{};
    ASSERT_TRUE(MakeDivider(d, &divider)) << d;
    for (int32_t n : EdgeNumerators(d)) ASSERT_EQ(Divide(n, divider), n / d) << n << " / " << d;
    // Every numerator of the box-sum range in steps that visit every residue.
    for (int64_t n = -55083008; n <= 55083008; n += 7919) {
      ASSERT_EQ(Divide(static_cast<int32_t>(n), divider), static_cast<int32_t>(n) / d)
          << n << " / " << d;
    }
  }
}

TEST(Divider, EveryDivisorUpToAFewThousandAndLargeOnes) {
  std::mt19937 engine(testing::TestSeed());
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::vector<int32_t> divisors;
  for (int32_t d = 2; d <= 5000; ++d) divisors.push_back(d);
  for (int32_t d : {1 << 20, (1 << 20) + 1, 1 << 30, (1 << 30) + 1, INT32_MAX - 1, INT32_MAX})
    divisors.push_back(d);
  for (int32_t d : divisors) {
    Divider divider{};
    ASSERT_TRUE(MakeDivider(d, &divider)) << d;
    for (int32_t n : EdgeNumerators(d)) ASSERT_EQ(Divide(n, divider), n / d) << n << " / " << d;
    for (int i = 0; i < 20; ++i) {
      const int32_t n = any(engine);
      ASSERT_EQ(Divide(n, divider), n / d) << n << " / " << d;
    }
  }
}

TEST(Divider, DivisorsBelowTwoHaveNoMultiplier) {
  Divider divider{7, 7};
  for (int32_t d : {1, 0, -1, -9, INT32_MIN}) EXPECT_FALSE(MakeDivider(d, &divider)) << d;
  EXPECT_EQ(divider.multiplier, 7u);
}

}  // namespace
}  // namespace tolvane
