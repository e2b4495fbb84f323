// A module whose table claims an impossible number of sliders: a host must
// refuse it with a message instead of reading past the arrays.
#include "interface/filter_table.h"

namespace {

constexpr const char* kNames[] = {"one"};
constexpr int32_t kValues[] = {0};
int32_t TOLVANE_CDECL Settings(const tolvane::FilterTable*) { return 1; }
int32_t TOLVANE_CDECL Frame(const tolvane::FilterTable*, const tolvane::FrameInfo*) { return 1; }

constinit tolvane::FilterTable table{
    .flags = 0,
    .word_04 = 0,
    .word_08 = 0,
    .name = "Broken",
    .slider_count = 1000,
    .slider_names = kNames,
    .slider_defaults = kValues,
    .slider_minimums = kValues,
    .slider_maximums = kValues,
    .checkbox_count = 0,
    .checkbox_names = nullptr,
    .checkbox_defaults = nullptr,
    .frame_callback = Frame,
    .word_34 = 0,
    .word_38 = 0,
    .settings_callback = Settings,
    .word_40 = 0,
    .slider_values = nullptr,
    .checkbox_values = nullptr,
    .word_4c = 0,
    .word_50 = 0,
    .information = "Broken table",
    .words_58 = {},
};

}  // namespace

extern "C" TOLVANE_EXPORT tolvane::FilterTable* TOLVANE_CDECL GetFilterTable() { return &table; }
