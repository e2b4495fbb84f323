// The module's side of the settings: the table it hands to the host and the
// values its settings callback derives from the host's sliders.
#pragma once

#include <cstdint>

#include "interface/filter_table.h"
#include "sharpen/sharpen_settings.h"

namespace tolvane {

// Positions of the controls in the table's arrays and the host's value arrays.
inline constexpr int kAmountSlider = 0;     // percent of the difference added back, 1..500
inline constexpr int kRangeSlider = 1;      // window half-width in pixels, 1..20
inline constexpr int kThresholdSlider = 2;  // half the difference a pixel must exceed, 0..500
inline constexpr int kPerFieldCheckbox = 0; // 0 off; any other value on

// The module-wide derived values, all 0 until the settings callback first
// runs. Written only by UpdateSettings (and by the frame callback when no
// settings callback came before the first frame); the host never runs the two
// callbacks at once, so no lock guards them.
extern constinit DerivedSettings derived_settings;

// The one table the module hands to the host.
extern constinit FilterTable filter_table;

// Settings callback: reads range, threshold and per field through the table
// and recomputes derived_settings. Checks nothing; returns 1.
int32_t TOLVANE_HOST_ENTRY UpdateSettings(const FilterTable* table);

// The settings a frame callback sharpens with: amount, range and per field as
// the host's arrays hold them now, the rest as the last settings callback
// derived them.
SharpenSettings CurrentSettings(const FilterTable* table);

}  // namespace tolvane
