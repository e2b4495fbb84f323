#include "interface/process_frame.h"

#include "interface/module_settings.h"
#include "sharpen/frame.h"
#include "sharpen/frame_variants.h"

namespace tolvane {

constinit VariantControl variant_control{Variant::kAvx512, nullptr, 0};

int32_t TOLVANE_HOST_ENTRY ProcessFrame(const FilterTable* table, const FrameInfo* frame) {
  // A frame before any settings callback would divide by a window area of 0:
  // derive the settings from the host's current values, as the callback would.
  if (derived_settings.window_area == 0) UpdateSettings(table);

  const SharpenOutcome outcome =
      SharpenFrame(CurrentSettings(table), ViewOf(*frame), variant_control.cap,
                   variant_control.max_threads);
  if (variant_control.ran != nullptr) *variant_control.ran = outcome.ran;
  return 1;
}

}  // namespace tolvane
