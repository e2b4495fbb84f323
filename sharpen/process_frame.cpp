/*
 * Sharpens comp0 of one frame in place. ProcessFrame sizes and obtains two 32-bit work planes of
 * width × height entries, picks a kernel set once, and runs either the row pipeline or
 * SharpenPlain, which sums rows, then columns (per field or whole frame), then applies
 * SharpenSample to each pixel. The variant that ran is written through variant_control.ran when
 * that pointer is set.
 */
#include "sharpen/process_frame.h"

#include <cstdlib>

#include "sharpen/box_sums.h"
#include "sharpen/frame_variants.h"
#include "sharpen/pixel_step.h"
#include "sharpen/row_pipeline.h"
#include "sharpen/settings.h"

namespace tolvane {

// Two overflow-checked products: width × height entries, then × 4 bytes; 1920 × 1080 gives
// 2,073,600 entries, 8,294,400 bytes. A non-positive side fails, so empty frames stay untouched.
bool PlaneBytes(int32_t width, int32_t height, size_t* bytes) {
  if (width <= 0 || height <= 0) return false;
  size_t entries = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height),
                             &entries)) {
    return false;
  }
  return !__builtin_mul_overflow(entries, sizeof(int32_t), bytes);
}

void SharpenPlain(const FilterTable* table, const FrameInfo* frame, int32_t* row_sums,
                  int32_t* box_sums) {
  SumRows(table, frame, row_sums);
  if (table->checkbox_values[kPerFieldCheckbox] != 0) {
    SumColumnsByField(table, frame, row_sums, box_sums);
  } else {
    SumColumns(table, frame, row_sums, box_sums);
  }

  const int32_t width = frame->width;
  const int32_t height = frame->height;
  const ptrdiff_t stride = frame->stride;
  Pixel* const pixels = frame->pixels;
  const int32_t amount = table->slider_values[kAmountSlider];
  for (int32_t y = 0; y < height; ++y) {
    // Stride counts Pixels, so padded rows are skipped, while box_sums is packed at width entries
    // per row.
    Pixel* row = pixels + y * stride;
    const int32_t* sums = box_sums + ptrdiff_t{y} * width;
    for (int32_t x = 0; x < width; ++x) {
      const PixelStep step =
          SharpenSample(row[x].comp0, sums[x], derived_settings.window_area,
                        derived_settings.threshold_limit, amount);
      // Pixels within the threshold keep their value.
      if (step.changed) row[x].comp0 = step.value;
    }
  }
}

int32_t TOLVANE_HOST_ENTRY ProcessFrame(const FilterTable* table, const FrameInfo* frame) {
  // A frame before any settings callback would divide by a window area of 0:
  // derive the settings from the host's current values, as the callback would.
  if (derived_settings.window_area == 0) UpdateSettings(table);

  size_t bytes = 0;
  if (!PlaneBytes(frame->width, frame->height, &bytes)) return 1;
  auto* first_plane = static_cast<int32_t*>(std::malloc(bytes));
  if (first_plane == nullptr) return 1;
  auto* second_plane = static_cast<int32_t*>(std::malloc(bytes));
  // The first plane is released before giving up.
  if (second_plane == nullptr) {
    std::free(first_plane);
    return 1;
  }

  // The variant is chosen once for the whole frame.
  const RowKernels* kernels = KernelsFor(ChooseVariant());
  Variant ran = Variant::kPlain;
  // Any null kernel set or a frame the pipeline declines falls back to the plain form.
  if (kernels != nullptr && RowPipelineTakes(table, frame)) {
    SharpenByRows(*kernels, table, frame, first_plane, second_plane);
    ran = kernels->variant;
  } else {
    SharpenPlain(table, frame, first_plane, second_plane);
  }
  if (variant_control.ran != nullptr) *variant_control.ran = ran;

  std::free(first_plane);
  std::free(second_plane);
  // Every path returns 1, failures included.
  return 1;
}

}  // namespace tolvane
