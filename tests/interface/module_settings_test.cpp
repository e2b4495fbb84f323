/*
 * Checks that UpdateSettings, given a copy of filter_table whose value pointers lead to HostValues
 * arrays, returns 1 and writes threshold_limit, field_half_range and window_area into the global
 * derived_settings. The expected cases follow one pattern: the limit is twice the threshold, the
 * half-range is half the range rounded up, and the area is (2·range+1) squared with per field off
 * or (2·range+1)·(2·half-range+1) with it on. For example, range 3 gives 7·7 = 49 with it off and
 * 7·5 = 35 with it on.
 */
#include <gtest/gtest.h>

#include "interface/module_settings.h"
#include "tests/test_frame.h"

namespace tolvane {
namespace {

using testing::HostValues;

struct SettingsCase {
  HostValues values;
  DerivedSettings expected;
  // Lets a failing parameterised case print its host inputs instead of raw bytes.
  friend void PrintTo(const SettingsCase& c, std::ostream* os) {
    *os << "amount " << c.values.amount() << " range " << c.values.range() << " threshold "
        << c.values.threshold() << " per field " << c.values.checkboxes[0];
  }
};

class UpdateSettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(UpdateSettingsTest, DerivesLimitHalfRangeAndArea) {
  HostValues values = GetParam().values;
  // A copy, so attaching this test's value arrays leaves the shared filter_table untouched.
  FilterTable table = filter_table;
  values.AttachTo(table);
  // Sentinels: any field that UpdateSettings leaves unwritten stays -7 and fails its check.
  derived_settings = {-7, -7, -7};
  EXPECT_EQ(UpdateSettings(&table), 1);
  const DerivedSettings& want = GetParam().expected;
  EXPECT_EQ(derived_settings.threshold_limit, want.threshold_limit);
  EXPECT_EQ(derived_settings.field_half_range, want.field_half_range);
  EXPECT_EQ(derived_settings.window_area, want.window_area);
}

// amount, range, threshold, per field -> limit, field half-range, area.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateSettingsTest,
    ::testing::Values(
        SettingsCase{{25, 10, 50, 1}, {100, 5, 231}},   // the defaults
        SettingsCase{{25, 10, 50, 0}, {100, 5, 441}},   // per field off: area alone changes
        SettingsCase{{500, 10, 50, 1}, {100, 5, 231}},  // amount changes nothing
        SettingsCase{{1, 10, 50, 0}, {100, 5, 441}},
        SettingsCase{{25, 10, 0, 1}, {0, 5, 231}},
        SettingsCase{{25, 10, 500, 1}, {1000, 5, 231}},
        SettingsCase{{25, 1, 5, 1}, {10, 1, 9}},
        SettingsCase{{25, 1, 5, 0}, {10, 1, 9}},
        SettingsCase{{25, 2, 5, 1}, {10, 1, 15}},
        SettingsCase{{25, 2, 5, 0}, {10, 1, 25}},
        SettingsCase{{25, 3, 5, 1}, {10, 2, 35}},
        SettingsCase{{25, 3, 5, 0}, {10, 2, 49}},
        SettingsCase{{25, 20, 5, 1}, {10, 10, 861}},
        SettingsCase{{25, 20, 5, 0}, {10, 10, 1681}},
        SettingsCase{{25, 10, 50, 2}, {100, 5, 231}},    // any non-zero value is on
        SettingsCase{{25, 10, 50, -1}, {100, 5, 231}}));

TEST(UpdateSettings, ReadsTheValuesCurrentAtEachCall) {
  HostValues values(25, 10, 50, 1);
  FilterTable table = filter_table;
  values.AttachTo(table);
  UpdateSettings(&table);
  EXPECT_EQ(derived_settings.window_area, 231);
  // Changed after attaching, so the second call must read the arrays afresh: range 3 with per
  // field off gives 7·7 = 49 and half-range 2.
  values.checkboxes[0] = 0;
  values.sliders[1] = 3;
  UpdateSettings(&table);
  EXPECT_EQ(derived_settings.window_area, 49);
  EXPECT_EQ(derived_settings.field_half_range, 2);
}

}  // namespace
}  // namespace tolvane
