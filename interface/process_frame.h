// The frame callback: sharpens one frame of the host in place.
#pragma once

#include <cstdint>

#include "interface/filter_table.h"

namespace tolvane {

// Sharpens the frame with the settings the host's arrays hold now (amount,
// range, per field) and the values the last settings callback derived; if no
// settings callback has run yet, derives them first. Hands the frame to
// SharpenFrame (sharpen/frame.h) with the variant and thread caps of
// variant_control and reports the variant that ran there. Frames with no pixels, and frames whose
// work memory cannot be had, are left untouched. Returns 1.
int32_t TOLVANE_HOST_ENTRY ProcessFrame(const FilterTable* table, const FrameInfo* frame);

}  // namespace tolvane
