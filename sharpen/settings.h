// The filter's description and the values derived from its settings.
#pragma once

#include <cstdint>

#include "interface/filter_table.h"

namespace tolvane {

// Positions of the controls in the table's arrays and the host's value arrays.
inline constexpr int kAmountSlider = 0;     // percent of the difference added back, 1..500
inline constexpr int kRangeSlider = 1;      // window half-width in pixels, 1..20
inline constexpr int kThresholdSlider = 2;  // half the difference a pixel must exceed, 0..500
inline constexpr int kPerFieldCheckbox = 0; // 0 off; any other value on

// Values derived by the settings callback; all 0 until it first runs.
struct DerivedSettings {
  int32_t threshold_limit;   ///< twice the threshold
  int32_t field_half_range;  ///< (range + 1) / 2: vertical half-window in rows of one field
  int32_t window_area;       ///< samples in one box window: the divisor of the box mean
};

// The module-wide derived values. Written only by UpdateSettings (and by the
// frame callback when no settings callback came before the first frame);
// the host never runs the two callbacks at once, so no lock guards them.
extern constinit DerivedSettings derived_settings;

// The one table the module hands to the host.
extern constinit FilterTable filter_table;

// Settings callback: reads range, threshold and per field through the table
// and recomputes derived_settings. Checks nothing; returns 1.
int32_t TOLVANE_HOST_ENTRY UpdateSettings(const FilterTable* table);

}  // namespace tolvane
