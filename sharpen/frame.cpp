#include "sharpen/frame.h"

#include <cstdlib>

#include "sharpen/box_sums.h"
#include "sharpen/frame_variants.h"
#include "sharpen/pixel_step.h"
#include "sharpen/row_pipeline.h"

namespace tolvane {

bool PlaneBytes(int32_t width, int32_t height, size_t* bytes) {
  if (width <= 0 || height <= 0) return false;
  size_t entries = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(width), static_cast<size_t>(height),
                             &entries)) {
    return false;
  }
  return !__builtin_mul_overflow(entries, sizeof(int32_t), bytes);
}

void SharpenPlain(const SharpenSettings& settings, const FrameView& frame, int32_t* row_sums,
                  int32_t* box_sums) {
  SumRows(frame, settings.range, row_sums);
  if (settings.per_field) {
    SumColumnsByField(frame, settings.derived.field_half_range, row_sums, box_sums);
  } else {
    SumColumns(frame, settings.range, row_sums, box_sums);
  }

  const int32_t width = frame.width;
  const int32_t height = frame.height;
  const ptrdiff_t stride = frame.stride;
  Pixel* const pixels = frame.pixels;
  const int32_t amount = settings.amount;
  const int32_t area = settings.derived.window_area;
  const int32_t limit = settings.derived.threshold_limit;
  for (int32_t y = 0; y < height; ++y) {
    Pixel* row = pixels + y * stride;
    const int32_t* sums = box_sums + ptrdiff_t{y} * width;
    for (int32_t x = 0; x < width; ++x) {
      const PixelStep step = SharpenSample(row[x].comp0, sums[x], area, limit, amount);
      if (step.changed) row[x].comp0 = step.value;
    }
  }
}

SharpenOutcome SharpenFrame(const SharpenSettings& settings, const FrameView& frame,
                            Variant cap) {
  if (frame.width <= 0 || frame.height <= 0) return {true, Variant::kPlain};
  size_t bytes = 0;
  if (!PlaneBytes(frame.width, frame.height, &bytes)) return {false, Variant::kPlain};
  auto* first_plane = static_cast<int32_t*>(std::malloc(bytes));
  if (first_plane == nullptr) return {false, Variant::kPlain};
  auto* second_plane = static_cast<int32_t*>(std::malloc(bytes));
  if (second_plane == nullptr) {
    std::free(first_plane);
    return {false, Variant::kPlain};
  }

  // The variant is chosen once for the whole frame.
  const RowKernels* kernels = KernelsFor(ChooseVariant(cap));
  Variant ran = Variant::kPlain;
  if (kernels != nullptr && RowPipelineTakes(settings, frame)) {
    SharpenByRows(*kernels, settings, frame, first_plane, second_plane);
    ran = kernels->variant;
  } else {
    SharpenPlain(settings, frame, first_plane, second_plane);
  }

  std::free(first_plane);
  std::free(second_plane);
  return {true, ran};
}

}  // namespace tolvane
