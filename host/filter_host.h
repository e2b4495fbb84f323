// The host's side of the module contract: reads a module's FilterTable into a
// plain description, owns the current values of its controls, and drives the
// two callbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "interface/filter_table.h"

namespace tolvane::host {

// Limits of a table this host accepts; a table beyond them is refused as
// impossible rather than read.
inline constexpr int32_t kMaxControls = 64;       // sliders, and check boxes
inline constexpr size_t kMaxTextBytes = 4096;     // one name or information text

struct SliderDescription {
  std::string name;  ///< UTF-8
  int32_t minimum;
  int32_t maximum;
  int32_t default_value;
};

struct CheckboxDescription {
  std::string name;  ///< UTF-8
  int32_t default_value;
};

// What a module's table says about the filter, with texts in UTF-8.
struct FilterDescription {
  int32_t flags = 0;
  std::string name;
  std::string information;
  std::vector<SliderDescription> sliders;
  std::vector<CheckboxDescription> checkboxes;
};

// Reads and checks a table: null pointers, counts below 0 or above
// kMaxControls, a minimum above its maximum, a default outside its bounds,
// texts without a NUL within kMaxTextBytes or not valid code page 932. On
// failure returns false and sets *error to a one-line message.
bool DescribeTable(const FilterTable* table, FilterDescription* description, std::string* error);

// One filter, attached to its table: the host's value arrays live here and
// their addresses are in the table's slider_values and checkbox_values for
// as long as this object lives. Values start at the table's defaults, and the
// settings callback has run once for them before Attach/Load returns.
class FilterHost {
 public:
  // Loads the module file, calls GetFilterTable and attaches to the table.
  static std::unique_ptr<FilterHost> Load(const std::filesystem::path& module_path,
                                          std::string* error);
  // Attaches to a table that is already in memory (the library, when given,
  // is kept loaded as long as the host lives).
  static std::unique_ptr<FilterHost> Attach(FilterTable* table, std::string* error,
                                            std::unique_ptr<ModuleLibrary> library = nullptr);
  ~FilterHost();
  FilterHost(const FilterHost&) = delete;
  FilterHost& operator=(const FilterHost&) = delete;

  const FilterDescription& description() const { return description_; }
  int32_t slider(int index) const { return slider_values_[static_cast<size_t>(index)]; }
  int32_t checkbox(int index) const { return checkbox_values_[static_cast<size_t>(index)]; }

  // Sets a slider within the table's bounds and calls the settings callback.
  // A value outside the bounds is refused: false, with *error naming the
  // slider and its bounds.
  bool SetSlider(int index, int32_t value, std::string* error);
  // Sets a check box (0 off, anything else on) and calls the settings callback.
  void SetCheckbox(int index, int32_t value);

  // Calls the frame callback for one frame; the frame is filtered in place.
  void FilterFrame(FrameInfo* frame);

 private:
  FilterHost(FilterTable* table, FilterDescription description,
             std::unique_ptr<ModuleLibrary> library);
  void ApplySettings();

  std::unique_ptr<ModuleLibrary> library_;
  FilterTable* table_;
  FilterDescription description_;
  std::vector<int32_t> slider_values_;
  std::vector<int32_t> checkbox_values_;
};

}  // namespace tolvane::host
