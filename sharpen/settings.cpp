/*
 * Recomputes the module-wide derived values from the host's range, threshold and per-field
 * controls each time the settings callback runs.
 */
#include "sharpen/settings.h"

namespace tolvane {

constinit DerivedSettings derived_settings{};

int32_t TOLVANE_HOST_ENTRY UpdateSettings(const FilterTable* table) {
  const int32_t threshold = table->slider_values[kThresholdSlider];
  const int32_t range = table->slider_values[kRangeSlider];
  derived_settings.threshold_limit = threshold + threshold;
  derived_settings.field_half_range = (range + 1) / 2;
  const int32_t width = 2 * range + 1;
  if (table->checkbox_values[kPerFieldCheckbox] != 0) {
    // Uses field_half_range set just above: range 3 gives k = 2, so 5 field rows by 7 columns make
    // 35 samples, against 7 * 7 = 49 over the whole frame.
    derived_settings.window_area = (2 * derived_settings.field_half_range + 1) * width;
  } else {
    derived_settings.window_area = width * width;
  }
  return 1;
}

}  // namespace tolvane
