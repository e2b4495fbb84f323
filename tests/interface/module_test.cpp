// The module as a host sees it: loaded from its file, reached only through
// GetFilterTable and the table's callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "host/module_library.h"
#include "tests/reference_model.h"
#include "tests/test_frame.h"

namespace tolvane {
namespace {

using host::ModuleLibrary;
using testing::HostValues;
using testing::TestFrame;

// Opens the module file named by ModuleFileName from the test executable's directory. A failure is
// reported with Open's error text but is not fatal here, so each caller asserts that the result is
// non-null.
std::unique_ptr<ModuleLibrary> LoadBuiltModule() {
  std::string error;
  auto module = ModuleLibrary::Open(host::ExecutableDirectory() / host::ModuleFileName(), &error);
  EXPECT_NE(module, nullptr) << error;
  return module;
}

// Turns a table string into std::string and shows null as <null>. A missing name then fails the
// comparison readably instead of constructing a string from a null pointer.
std::string Bytes(const char* text) { return text == nullptr ? "<null>" : std::string(text); }

TEST(Module, TableHoldsTheFilterDescription) {
  auto module = LoadBuiltModule();
  ASSERT_NE(module, nullptr);
  FilterTable* table = module->get_filter_table()();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(module->get_filter_table()(), table) << "the same table on every call";

  EXPECT_EQ(table->flags, 0x00040000);
  EXPECT_EQ(Bytes(table->name), "Tolvane");
  ASSERT_EQ(table->slider_count, 3);
  // The expected names as exact byte sequences, compared byte for byte. Defaults, minimums and
  // maximums pair with the sliders by index.
  const char* slider_names[] = {"\x93\x4B\x89\x9E\x97\xCA", "\x94\xCD\x88\xCD", "\xE8\x87\x92\x6C"};
  const int32_t defaults[] = {25, 10, 50}, minimums[] = {1, 1, 0}, maximums[] = {500, 20, 500};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Bytes(table->slider_names[i]), slider_names[i]) << "slider " << i;
    EXPECT_EQ(table->slider_defaults[i], defaults[i]) << "slider " << i;
    EXPECT_EQ(table->slider_minimums[i], minimums[i]) << "slider " << i;
    EXPECT_EQ(table->slider_maximums[i], maximums[i]) << "slider " << i;
  }
  ASSERT_EQ(table->checkbox_count, 1);
  EXPECT_EQ(Bytes(table->checkbox_names[0]),
            "\x83\x74\x83\x42\x81\x5B\x83\x8B\x83\x68\x92\x50\x88\xCA");
  EXPECT_EQ(table->checkbox_defaults[0], 1);
  const std::string information = Bytes(table->information);
  // rfind at position 0 returns 0 only when the text starts with the prefix, so this is a
  // starts-with check.
  EXPECT_EQ(information.rfind("Tolvane ver0.01 ", 0), 0u) << information;
  EXPECT_GT(information.size(), std::strlen("Tolvane ver0.01 ")) << "an author credit follows";
  EXPECT_NE(table->frame_callback, nullptr);
  EXPECT_NE(table->settings_callback, nullptr);
  // A freshly fetched table holds no value arrays; the tests attach their own with AttachTo.
  EXPECT_EQ(table->slider_values, nullptr);
  EXPECT_EQ(table->checkbox_values, nullptr);

  const int32_t zero_words[] = {table->word_04, table->word_08, table->word_34, table->word_38,
                                table->word_40, table->word_4c, table->word_50};
  for (int32_t word : zero_words) EXPECT_EQ(word, 0);
  for (int32_t word : table->words_58) EXPECT_EQ(word, 0);

#if defined(__i386__)
  // The 32-bit table word by word: 10 pointers, three numbers, 22 zeros.
  uint32_t words[35];
  // Copies the first 140 bytes as 35 words. The expected layout has the flags at 0x00, the number
  // 3 at 0x10 and 1 at 0x24 (matching the slider and checkbox counts checked above), each listed
  // pointer offset non-zero, and every other word zero.
  std::memcpy(words, table, sizeof words);
  const int pointer_words[] = {0x0C, 0x14, 0x18, 0x1C, 0x20, 0x28, 0x2C, 0x30, 0x3C, 0x54};
  for (int offset = 0; offset < 140; offset += 4) {
    const uint32_t word = words[offset / 4];
    bool is_pointer = false;
    for (int p : pointer_words) is_pointer |= p == offset;
    if (is_pointer) EXPECT_NE(word, 0u) << "offset " << offset;
    else if (offset == 0x00) EXPECT_EQ(word, 0x00040000u);
    else if (offset == 0x10) EXPECT_EQ(word, 3u);
    else if (offset == 0x24) EXPECT_EQ(word, 1u);
    else EXPECT_EQ(word, 0u) << "offset " << offset;
  }
#endif
}

// Own the value arrays, drive both callbacks and check the frames.
TEST(Module, SharpensFramesThroughItsCallbacks) {
  auto module = LoadBuiltModule();
  ASSERT_NE(module, nullptr);
  FilterTable* table = module->get_filter_table()();
  HostValues values(25, 10, 50, 1);
  values.AttachTo(*table);
  std::mt19937 engine(testing::TestSeed());
  for (HostValues settings : {HostValues(25, 10, 50, 1), HostValues(300, 2, 3, 0),
                              HostValues(500, 20, 0, -1), HostValues(1, 1, 500, 0)}) {
    values = settings;
    // The settings callback runs before each frame so that the module picks up the new slider and
    // checkbox values.
    ASSERT_EQ(table->settings_callback(table), 1);
    TestFrame frame(61, 47, 3);
    frame.FillRandom(engine, -2000, 2000);
    // Snapshot of the input: the model sharpens it on its own, and the untouched components are
    // compared against it.
    const TestFrame before = frame;
    ASSERT_EQ(table->frame_callback(table, frame.info()), 1);
    EXPECT_EQ(frame.Luma(), testing::ModelSharpen(before, settings));
    EXPECT_TRUE(frame.OnlyComp0Differs(before));
  }
  // values is destroyed before module (reverse order of declaration), so the table's pointers are
  // cleared first and never refer to freed arrays.
  table->slider_values = nullptr;
  table->checkbox_values = nullptr;
}

// A freshly loaded module that gets a frame before any settings callback
// derives its settings from the host's current values.
TEST(Module, FrameBeforeSettingsCallback) {
  // No settings callback here: the frame callback alone must leave the frame equal to the model
  // for these values, range 3 with per field off.
  auto module = LoadBuiltModule();
  ASSERT_NE(module, nullptr);
  FilterTable* table = module->get_filter_table()();
  HostValues values(80, 3, 4, 0);
  values.AttachTo(*table);
  std::mt19937 engine(testing::TestSeed() + 1);
  TestFrame frame(30, 20);
  frame.FillRandom(engine, -500, 500);
  const TestFrame before = frame;
  EXPECT_EQ(table->frame_callback(table, frame.info()), 1);
  EXPECT_EQ(frame.Luma(), testing::ModelSharpen(before, values));
  table->slider_values = nullptr;
  table->checkbox_values = nullptr;
}

// Open returns null with a message naming the cause: "no such file" for a missing path, and
// "cannot load module" for a file that exists but cannot be loaded as a module.
TEST(ModuleLibrary, ReportsFilesThatAreNotModules) {
  std::string error;
  EXPECT_EQ(ModuleLibrary::Open(host::ExecutableDirectory() / "no-such-module.dll", &error), nullptr);
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
  // A file that exists but is not a module.
  error.clear();
  const auto not_a_module = host::ExecutableDirectory() / "CMakeCache.txt";
  EXPECT_EQ(ModuleLibrary::Open(not_a_module, &error), nullptr);
  EXPECT_NE(error.find("cannot load module"), std::string::npos) << error;
}

}  // namespace
}  // namespace tolvane
