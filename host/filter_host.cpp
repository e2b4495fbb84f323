/*
 * Turns a module's FilterTable into a checked FilterDescription and wraps the table in a
 * FilterHost. Load opens the library, calls its table function and passes the result to Attach,
 * which builds a host only when DescribeTable accepts every field. The host keeps the current
 * slider and check box values in its own vectors and publishes their addresses through the table.
 * It calls the settings callback after construction and after each change, and FilterFrame hands
 * frames to the frame callback. The destructor clears those table pointers again.
 */
#include "host/filter_host.h"

#include "host/text_encoding.h"

namespace tolvane::host {
namespace {

// Reads a NUL-terminated code page 932 text of the table into UTF-8.
bool ReadText(const char* text, const std::string& what, std::string* utf8, std::string* error) {
  if (text == nullptr) {
    *error = "filter table: " + what + " is a null pointer";
    return false;
  }
  // Byte by byte: never read past the NUL of a short text.
  size_t length = 0;
  while (length < kMaxTextBytes && text[length] != '\0') ++length;
  // The scan stops at kMaxTextBytes, so reaching it means no NUL among the first 4096 bytes; the
  // longest text accepted is 4095 bytes.
  if (length == kMaxTextBytes) {
    *error = "filter table: " + what + " has no end within " + std::to_string(kMaxTextBytes) +
             " bytes";
    return false;
  }
  std::string why;
  // The converter's reason goes into a local so it can be prefixed with which table text failed.
  if (!Cp932ToUtf8(std::string_view(text, length), utf8, &why)) {
    *error = "filter table: " + what + ": " + why;
    return false;
  }
  return true;
}

bool CheckCount(int32_t count, const char* what, std::string* error) {
  // Negative counts are refused before they are used as loop bounds; 0 is accepted and means no
  // controls of that kind.
  if (count < 0 || count > kMaxControls) {
    *error = "filter table: impossible " + std::string(what) + " count " + std::to_string(count) +
             " (0 to " + std::to_string(kMaxControls) + " accepted)";
    return false;
  }
  return true;
}

bool CheckArray(const void* array, int32_t count, const std::string& what, std::string* error) {
  // A null array is accepted only with a count of 0, because then no element is ever read.
  if (count > 0 && array == nullptr) {
    *error = "filter table: " + what + " is a null pointer";
    return false;
  }
  return true;
}

}  // namespace

bool DescribeTable(const FilterTable* table, FilterDescription* description, std::string* error) {
  if (table == nullptr) {
    *error = "GetFilterTable returned a null pointer";
    return false;
  }
  // Built in a local and moved out only at the end, so *description is untouched when any check
  // fails.
  FilterDescription out;
  out.flags = table->flags;
  if (!ReadText(table->name, "display name", &out.name, error)) return false;
  if (!ReadText(table->information, "information text", &out.information, error)) return false;
  // Both callbacks are checked here so that ApplySettings and FilterFrame can call them without
  // checking.
  if (table->frame_callback == nullptr) {
    *error = "filter table: frame callback is a null pointer";
    return false;
  }
  if (table->settings_callback == nullptr) {
    *error = "filter table: settings callback is a null pointer";
    return false;
  }

  const int32_t sliders = table->slider_count;
  // The count is checked first, so the array checks and the loop only ever see 0 to kMaxControls;
  // the chain stops at, and reports, the first failure.
  if (!CheckCount(sliders, "slider", error) ||
      !CheckArray(table->slider_names, sliders, "slider names", error) ||
      !CheckArray(table->slider_defaults, sliders, "slider defaults", error) ||
      !CheckArray(table->slider_minimums, sliders, "slider minimums", error) ||
      !CheckArray(table->slider_maximums, sliders, "slider maximums", error)) {
    return false;
  }
  for (int32_t i = 0; i < sliders; ++i) {
    const std::string what = "slider " + std::to_string(i);
    SliderDescription slider;
    if (!ReadText(table->slider_names[i], what + " name", &slider.name, error)) return false;
    slider.minimum = table->slider_minimums[i];
    slider.maximum = table->slider_maximums[i];
    slider.default_value = table->slider_defaults[i];
    // For example, minimum 10 with maximum 5 is refused here, and minimum 0, maximum 100 with
    // default 150 is refused by the next check.
    if (slider.minimum > slider.maximum) {
      *error = "filter table: " + what + " has minimum " + std::to_string(slider.minimum) +
               " above its maximum " + std::to_string(slider.maximum);
      return false;
    }
    if (slider.default_value < slider.minimum || slider.default_value > slider.maximum) {
      *error = "filter table: " + what + " default " + std::to_string(slider.default_value) +
               " lies outside " + std::to_string(slider.minimum) + " to " +
               std::to_string(slider.maximum);
      return false;
    }
    out.sliders.push_back(std::move(slider));
  }

  const int32_t checkboxes = table->checkbox_count;
  if (!CheckCount(checkboxes, "check box", error) ||
      !CheckArray(table->checkbox_names, checkboxes, "check box names", error) ||
      !CheckArray(table->checkbox_defaults, checkboxes, "check box defaults", error)) {
    return false;
  }
  for (int32_t i = 0; i < checkboxes; ++i) {
    CheckboxDescription checkbox;
    if (!ReadText(table->checkbox_names[i], "check box " + std::to_string(i) + " name",
                  &checkbox.name, error)) {
      return false;
    }
    // Check box defaults get no range check; any int32_t value is taken as given.
    checkbox.default_value = table->checkbox_defaults[i];
    out.checkboxes.push_back(std::move(checkbox));
  }
  *description = std::move(out);
  return true;
}

std::unique_ptr<FilterHost> FilterHost::Load(const std::filesystem::path& module_path,
                                             std::string* error) {
  auto library = ModuleLibrary::Open(module_path, error);
  if (library == nullptr) return nullptr;
  // The returned function is called directly; a null table it returns is reported by
  // DescribeTable.
  FilterTable* table = library->get_filter_table()();
  std::string why;
  // The library is moved into Attach, so on failure it is released when Attach returns, and on
  // success it stays loaded as long as the host lives.
  auto host = Attach(table, &why, std::move(library));
  if (host == nullptr) *error = "module " + module_path.string() + ": " + why;
  return host;
}

std::unique_ptr<FilterHost> FilterHost::Attach(FilterTable* table, std::string* error,
                                               std::unique_ptr<ModuleLibrary> library) {
  FilterDescription description;
  if (!DescribeTable(table, &description, error)) return nullptr;
  return std::unique_ptr<FilterHost>(
      new FilterHost(table, std::move(description), std::move(library)));
}

FilterHost::FilterHost(FilterTable* table, FilterDescription description,
                       std::unique_ptr<ModuleLibrary> library)
    : library_(std::move(library)), table_(table), description_(std::move(description)) {
  // Each control gets one value, in table order, starting at its default.
  for (const SliderDescription& slider : description_.sliders) {
    slider_values_.push_back(slider.default_value);
  }
  for (const CheckboxDescription& checkbox : description_.checkboxes) {
    checkbox_values_.push_back(checkbox.default_value);
  }
  // The vectors are never resized again, so these addresses stay valid.
  table_->slider_values = slider_values_.empty() ? nullptr : slider_values_.data();
  table_->checkbox_values = checkbox_values_.empty() ? nullptr : checkbox_values_.data();
  // Runs only after both pointers are set, so the callback reads the default values through the
  // table.
  ApplySettings();  // once before the first frame
}

FilterHost::~FilterHost() {
  // The arrays go away with this object: leave no dangling address behind.
  table_->slider_values = nullptr;
  table_->checkbox_values = nullptr;
}

bool FilterHost::SetSlider(int index, int32_t value, std::string* error) {
  // at() throws std::out_of_range for a bad index; a negative index becomes a huge size_t and is
  // caught the same way.
  const SliderDescription& slider = description_.sliders.at(static_cast<size_t>(index));
  if (value < slider.minimum || value > slider.maximum) {
    *error = "value " + std::to_string(value) + " for " + slider.name + " is outside its bounds " +
             std::to_string(slider.minimum) + " to " + std::to_string(slider.maximum);
    return false;
  }
  // The value is stored, and the callback run, only after the bounds check passes.
  slider_values_.at(static_cast<size_t>(index)) = value;
  ApplySettings();
  return true;
}

void FilterHost::SetCheckbox(int index, int32_t value) {
  // No range check is made here: any value is stored and passed on.
  checkbox_values_.at(static_cast<size_t>(index)) = value;
  ApplySettings();
}

// The table itself is passed, so the callback reads the current values through slider_values and
// checkbox_values.
void FilterHost::ApplySettings() { table_->settings_callback(table_); }

void FilterHost::FilterFrame(FrameInfo* frame) { table_->frame_callback(table_, frame); }

}  // namespace tolvane::host
