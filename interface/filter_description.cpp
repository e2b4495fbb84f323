// What the host shows of the filter: name, sliders, check box and credits.
#include "interface/module_settings.h"
#include "interface/process_frame.h"

namespace tolvane {
namespace {

// Texts are code page 932 bytes; the readable text is beside each.
constexpr char kName[] = "Tolvane";
constexpr char kAmountName[] = "\x93\x4B\x89\x9E\x97\xCA";  // 適応量 (amount)
constexpr char kRangeName[] = "\x94\xCD\x88\xCD";           // 範囲 (range)
constexpr char kThresholdName[] = "\xE8\x87\x92\x6C";       // 閾値 (threshold)
// フィールド単位 (per field)
constexpr char kPerFieldName[] = "\x83\x74\x83\x42\x81\x5B\x83\x8B\x83\x68\x92\x50\x88\xCA";
// TOLVANE_VERSION is the project version of the top CMakeLists.txt.
constexpr char kInformation[] = "Tolvane ver" TOLVANE_VERSION " by the Tolvane developers";

constexpr const char* kSliderNames[] = {kAmountName, kRangeName, kThresholdName};
constexpr int32_t kSliderDefaults[] = {25, 10, 50};
constexpr int32_t kSliderMinimums[] = {1, 1, 0};
constexpr int32_t kSliderMaximums[] = {500, 20, 500};

constexpr const char* kCheckboxNames[] = {kPerFieldName};
constexpr int32_t kCheckboxDefaults[] = {1};

constexpr int32_t kFlags = 0x00040000;

}  // namespace

constinit FilterTable filter_table{
    .flags = kFlags,
    .word_04 = 0,
    .word_08 = 0,
    .name = kName,
    .slider_count = 3,
    .slider_names = kSliderNames,
    .slider_defaults = kSliderDefaults,
    .slider_minimums = kSliderMinimums,
    .slider_maximums = kSliderMaximums,
    .checkbox_count = 1,
    .checkbox_names = kCheckboxNames,
    .checkbox_defaults = kCheckboxDefaults,
    .frame_callback = ProcessFrame,
    .word_34 = 0,
    .word_38 = 0,
    .settings_callback = UpdateSettings,
    .word_40 = 0,
    .slider_values = nullptr,
    .checkbox_values = nullptr,
    .word_4c = 0,
    .word_50 = 0,
    .information = kInformation,
    .words_58 = {},
};

}  // namespace tolvane
