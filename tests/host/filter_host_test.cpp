// The host library's side of the contract, against tables made up here:
// what it reads from a table, what it refuses, and how it drives the
// callbacks and the value arrays.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/filter_host.h"
#include "host/text_encoding.h"

namespace tolvane::host {
namespace {

// What the fake callbacks saw.
struct CallLog {
  int settings_calls = 0;
  int frame_calls = 0;
  std::vector<int32_t> sliders_at_last_settings;
  std::vector<int32_t> checkboxes_at_last_settings;
};
// FakeSettings and FakeFrame are plain function pointers with no context argument, so they record
// into this one global; each test that counts calls must reset it first.
CallLog call_log;

int32_t TOLVANE_CDECL FakeSettings(const FilterTable* table) {
  ++call_log.settings_calls;
  // Copies the host-owned value arrays at the moment of the call, so later checks see what the
  // callback saw rather than the values current when the check runs.
  call_log.sliders_at_last_settings.assign(table->slider_values, table->slider_values + table->slider_count);
  call_log.checkboxes_at_last_settings.assign(table->checkbox_values,
                                              table->checkbox_values + table->checkbox_count);
  return 1;
}

int32_t TOLVANE_CDECL FakeFrame(const FilterTable*, const FrameInfo* frame) {
  ++call_log.frame_calls;
  // Writes a marker into the first pixel so the test can tell that the host handed its own frame
  // to the callback; the value 1234 is checked after FilterFrame.
  frame->pixels[0].comp0 = 1234;
  return 1;
}

// A well-formed table with the module's names, which each case then breaks.
struct FakeTable {
  const char* slider_names[3] = {"\x93\x4B\x89\x9E\x97\xCA", "\x94\xCD\x88\xCD", "\xE8\x87\x92\x6C"};
  int32_t defaults[3] = {25, 10, 50};
  int32_t minimums[3] = {1, 1, 0};
  int32_t maximums[3] = {500, 20, 500};
  const char* checkbox_names[1] = {"\x83\x74\x83\x42\x81\x5B\x83\x8B\x83\x68\x92\x50\x88\xCA"};
  int32_t checkbox_defaults[1] = {1};
  // Value-initialised, so every field the constructor leaves alone is zero, including
  // slider_values and checkbox_values, which the host is expected to fill.
  FilterTable table{};

  FakeTable() {
    table.flags = 0x00040000;
    table.name = "Tolvane";
    // Each count matches the length of its arrays above: three sliders, one check box.
    table.slider_count = 3;
    table.slider_names = slider_names;
    table.slider_defaults = defaults;
    table.slider_minimums = minimums;
    table.slider_maximums = maximums;
    table.checkbox_count = 1;
    table.checkbox_names = checkbox_names;
    table.checkbox_defaults = checkbox_defaults;
    table.frame_callback = FakeFrame;
    table.settings_callback = FakeSettings;
    table.information = "Tolvane ver0.01 test";
  }
  // Copying is deleted because the table points into this object's own arrays; a copy's table
  // would still point at the original's.
  FakeTable(const FakeTable&) = delete;
};

TEST(DescribeTable, ReadsNamesBoundsAndDefaultsInUtf8) {
  FakeTable fake;
  FilterDescription d;
  std::string error;
  // ASSERT rather than EXPECT, so a refused table stops the test before the indexing below.
  ASSERT_TRUE(DescribeTable(&fake.table, &d, &error)) << error;
  EXPECT_EQ(d.flags, 0x00040000);
  EXPECT_EQ(d.name, "Tolvane");
  EXPECT_EQ(d.information, "Tolvane ver0.01 test");
  ASSERT_EQ(d.sliders.size(), 3u);
  EXPECT_EQ(d.sliders[0].name, "\xE9\x81\xA9\xE5\xBF\x9C\xE9\x87\x8F");  // 適応量
  EXPECT_EQ(d.sliders[1].name, "\xE7\xAF\x84\xE5\x9B\xB2");              // 範囲
  EXPECT_EQ(d.sliders[2].name, "\xE9\x96\xBE\xE5\x80\xA4");              // 閾値
  EXPECT_EQ(d.sliders[2].minimum, 0);
  EXPECT_EQ(d.sliders[2].maximum, 500);
  EXPECT_EQ(d.sliders[2].default_value, 50);
  ASSERT_EQ(d.checkboxes.size(), 1u);
  EXPECT_EQ(d.checkboxes[0].name,
            "\xE3\x83\x95\xE3\x82\xA3\xE3\x83\xBC\xE3\x83\xAB\xE3\x83\x89\xE5\x8D\x98\xE4\xBD\x8D");  // フィールド単位
  EXPECT_EQ(d.checkboxes[0].default_value, 1);
}

TEST(DescribeTable, RefusesImpossibleTables) {
  // 5000 bytes is longer than the 4096-byte limit named in the expected message, so no terminator
  // is found in range. It is static so that captureless lambdas can reach it and its c_str() stays
  // valid.
  static const std::string long_text(5000, 'x');
  const struct {
    std::function<void(FakeTable&)> spoil;
    std::string message;
  } cases[] = {
      {[](FakeTable& f) { f.table.name = nullptr; }, "display name is a null pointer"},
      {[](FakeTable& f) { f.table.information = nullptr; }, "information text is a null pointer"},
      {[](FakeTable& f) { f.table.name = long_text.c_str(); }, "display name has no end within 4096 bytes"},
      {[](FakeTable& f) { f.table.name = "\x81"; }, "display name: text is not valid code page 932"},
      {[](FakeTable& f) { f.table.frame_callback = nullptr; }, "frame callback is a null pointer"},
      {[](FakeTable& f) { f.table.settings_callback = nullptr; }, "settings callback is a null pointer"},
      {[](FakeTable& f) { f.table.slider_count = -1; }, "impossible slider count -1"},
      {[](FakeTable& f) { f.table.slider_count = 1000000; }, "impossible slider count 1000000"},
      {[](FakeTable& f) { f.table.checkbox_count = -7; }, "impossible check box count -7"},
      {[](FakeTable& f) { f.table.checkbox_count = 65; }, "impossible check box count 65"},
      {[](FakeTable& f) { f.table.slider_names = nullptr; }, "slider names is a null pointer"},
      {[](FakeTable& f) { f.table.slider_defaults = nullptr; }, "slider defaults is a null pointer"},
      {[](FakeTable& f) { f.table.slider_minimums = nullptr; }, "slider minimums is a null pointer"},
      {[](FakeTable& f) { f.table.slider_maximums = nullptr; }, "slider maximums is a null pointer"},
      {[](FakeTable& f) { f.table.checkbox_names = nullptr; }, "check box names is a null pointer"},
      {[](FakeTable& f) { f.table.checkbox_defaults = nullptr; }, "check box defaults is a null pointer"},
      {[](FakeTable& f) { f.slider_names[1] = nullptr; }, "slider 1 name is a null pointer"},
      {[](FakeTable& f) { f.checkbox_names[0] = nullptr; }, "check box 0 name is a null pointer"},
      {[](FakeTable& f) { f.minimums[2] = 501; }, "slider 2 has minimum 501 above its maximum 500"},
      {[](FakeTable& f) { f.defaults[0] = 0; }, "slider 0 default 0 lies outside 1 to 500"},
      {[](FakeTable& f) { f.defaults[1] = 21; }, "slider 1 default 21 lies outside 1 to 20"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, so exactly one field is spoiled at a time.
    FakeTable fake;
    c.spoil(fake);
    FilterDescription d;
    std::string error;
    EXPECT_FALSE(DescribeTable(&fake.table, &d, &error)) << c.message;
    // Only a substring is required, so the error may carry more context around the expected
    // phrase.
    EXPECT_NE(error.find(c.message), std::string::npos) << "expected '" << c.message << "', got: " << error;
    // Attach must refuse every table that DescribeTable refuses and return no host.
    EXPECT_EQ(FilterHost::Attach(&fake.table, &error), nullptr);
  }
  std::string error;
  FilterDescription d;
  EXPECT_FALSE(DescribeTable(nullptr, &d, &error));
  EXPECT_EQ(error, "GetFilterTable returned a null pointer");
}

// Empty control lists are fine; their arrays may then be null.
TEST(DescribeTable, AcceptsATableWithoutControls) {
  FakeTable fake;
  // Only the names array of the sliders and the defaults array of the check boxes are nulled; the
  // other arrays stay set, so this shows that a count of zero alone is enough.
  fake.table.slider_count = 0;
  fake.table.slider_names = nullptr;
  fake.table.checkbox_count = 0;
  fake.table.checkbox_defaults = nullptr;
  FilterDescription d;
  std::string error;
  EXPECT_TRUE(DescribeTable(&fake.table, &d, &error)) << error;
  EXPECT_TRUE(d.sliders.empty());
}

TEST(FilterHost, OwnsTheValuesAndCallsBack) {
  FakeTable fake;
  // Reset so the counts below start at zero whatever the tests before did.
  call_log = {};
  std::string error;
  {
    // The host lives only in this block, so the state of the table after it is destroyed can be
    // checked at the end.
    auto host = FilterHost::Attach(&fake.table, &error);
    ASSERT_NE(host, nullptr) << error;
    // Values start at the defaults, and the settings callback has seen them
    // before any frame.
    ASSERT_NE(fake.table.slider_values, nullptr);
    ASSERT_NE(fake.table.checkbox_values, nullptr);
    // Exactly one settings call comes from Attach itself, carrying the defaults 25, 10, 50 and 1.
    EXPECT_EQ(call_log.settings_calls, 1);
    EXPECT_EQ(call_log.sliders_at_last_settings, (std::vector<int32_t>{25, 10, 50}));
    EXPECT_EQ(call_log.checkboxes_at_last_settings, (std::vector<int32_t>{1}));

    // Every change is followed by a settings callback that sees it.
    ASSERT_TRUE(host->SetSlider(0, 500, &error)) << error;
    EXPECT_EQ(call_log.settings_calls, 2);
    EXPECT_EQ(call_log.sliders_at_last_settings, (std::vector<int32_t>{500, 10, 50}));
    // 0 is slider 2's minimum, again the bound itself; together with the check box change this
    // brings the settings calls from 2 to 4, one per change.
    ASSERT_TRUE(host->SetSlider(2, 0, &error)) << error;
    // SetCheckbox takes no error string and its result is not checked here.
    host->SetCheckbox(0, 0);
    EXPECT_EQ(call_log.settings_calls, 4);
    EXPECT_EQ(call_log.sliders_at_last_settings, (std::vector<int32_t>{500, 10, 0}));
    EXPECT_EQ(call_log.checkboxes_at_last_settings, (std::vector<int32_t>{0}));

    // Values outside the table's bounds are refused, with the bounds.
    EXPECT_FALSE(host->SetSlider(0, 501, &error));
    EXPECT_NE(error.find("outside its bounds 1 to 500"), std::string::npos) << error;
    EXPECT_FALSE(host->SetSlider(1, 0, &error));
    EXPECT_NE(error.find("outside its bounds 1 to 20"), std::string::npos) << error;
    // After the refusals, slider 0 still holds 500 and slider 1 still holds 10.
    EXPECT_EQ(host->slider(0), 500);
    EXPECT_EQ(host->slider(1), 10);
    EXPECT_EQ(call_log.settings_calls, 4) << "a refused value changes nothing";

    Pixel pixel{0, 0, 0};
    FrameInfo frame{};
    frame.pixels = &pixel;
    // A one-pixel frame whose stride equals its width, so the callback touches only `pixel`.
    frame.width = frame.height = frame.stride = 1;
    host->FilterFrame(&frame);
    EXPECT_EQ(call_log.frame_calls, 1);
    EXPECT_EQ(pixel.comp0, 1234);
  }
  // The arrays went away with the host, and so did their addresses.
  EXPECT_EQ(fake.table.slider_values, nullptr);
  EXPECT_EQ(fake.table.checkbox_values, nullptr);
}

TEST(FilterHost, ReportsMissingModules) {
  std::string error;
  // A path that cannot exist; Load must return null and put the loader's reason into the error.
  EXPECT_EQ(FilterHost::Load("no-such-dir/no-such-module.so", &error), nullptr);
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

// Code page 932 as Windows has it, not plain Shift_JIS: 0x5C is a backslash,
// 0x7E a tilde, and the NEC row 13 extensions (circled digits) exist.
TEST(Cp932, ConvertsToUtf8LikeWindows) {
  const struct {
    std::string cp932, utf8;
  } cases[] = {
      {"Tolvane ver0.01", "Tolvane ver0.01"},
      {"a\\b~", "a\\b~"},
      {"\x87\x40", "\xE2\x91\xA0"},   // ①
      {"\x81\x60", "\xEF\xBD\x9E"},   // 〜 in CP932 is U+FF5E (fullwidth tilde)
      {"\xB1", "\xEF\xBD\xB1"},       // half-width katakana ｱ
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string utf8, error;
    // ASSERT stops at the first case that fails to convert, so the EXPECT below never compares
    // against a failed conversion's output.
    ASSERT_TRUE(Cp932ToUtf8(c.cp932, &utf8, &error)) << error;
    EXPECT_EQ(utf8, c.utf8);
  }
  std::string utf8, error;
  EXPECT_FALSE(Cp932ToUtf8("ok\x81", &utf8, &error)) << "a lead byte without its trail byte";
  EXPECT_NE(error.find("not valid code page 932"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolvane::host
