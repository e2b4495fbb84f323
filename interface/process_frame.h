// The frame callback: sharpens one frame of the host in place.
#pragma once

#include <cstdint>

#include "interface/filter_table.h"
#include "sharpen/row_kernels.h"

namespace tolvane {

// The caps of the frame callback's frames. The module itself never changes
// them: they are there for the tests and the benchmarks, which lower them to
// run each variant, or fewer threads, through the ordinary frame callback.
struct VariantControl {
  Variant cap;   ///< the best variant frames may use; kAvx512 normally
  Variant* ran;  ///< when not null, each frame stores here the variant that sharpened it
  int32_t max_threads = 0;  ///< the most threads a frame may use; 0 (normally): ThreadLimit
};

// Module-wide, for the frame callback only; written only by tests and
// benchmarks, read once per frame.
extern constinit VariantControl variant_control;

// Sharpens the frame with the settings the host's arrays hold now (amount,
// range, per field) and the values the last settings callback derived; if no
// settings callback has run yet, derives them first. Hands the frame to
// SharpenFrame (sharpen/frame.h) with the variant and thread caps of
// variant_control and reports the variant that ran there. Frames with no
// pixels, and frames whose work memory cannot be had, are left untouched.
// Returns 1.
int32_t TOLVANE_HOST_ENTRY ProcessFrame(const FilterTable* table, const FrameInfo* frame);

}  // namespace tolvane
