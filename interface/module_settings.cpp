/*
 * Keeps the module-wide derived settings: the settings callback rebuilds them from range,
 * threshold and per field, and each frame pairs them with amount, range and per field read afresh
 * from the table.
 */
#include "interface/module_settings.h"

namespace tolvane {

constinit DerivedSettings derived_settings{};

int32_t TOLVANE_HOST_ENTRY UpdateSettings(const FilterTable* table) {
  derived_settings = DeriveSettings(table->slider_values[kRangeSlider],
                                    table->slider_values[kThresholdSlider],
                                    table->checkbox_values[kPerFieldCheckbox] != 0);
  return 1;
}

SharpenSettings CurrentSettings(const FilterTable* table) {
  return SharpenSettings{table->slider_values[kAmountSlider], table->slider_values[kRangeSlider],
                         table->checkbox_values[kPerFieldCheckbox] != 0, derived_settings};
}

}  // namespace tolvane
