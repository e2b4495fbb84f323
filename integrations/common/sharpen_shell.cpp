#include "integrations/common/sharpen_shell.h"

#include <new>

#include "sharpen/frame.h"
#include "sharpen/settings.h"

namespace tolvane::shell {

SliderSpec SliderOf(Slider slider) {
  static constexpr const char* kNames[] = {"amount", "range", "threshold"};
  const int i = static_cast<int>(slider);
  return SliderSpec{kNames[i], filter_table.slider_minimums[i], filter_table.slider_maximums[i],
                    filter_table.slider_defaults[i]};
}

bool PerFieldDefault() { return filter_table.checkbox_defaults[kPerFieldCheckbox] != 0; }

bool ResolvePerField(PerField choice, Scan scan) {
  switch (choice) {
    case PerField::kOn:
      return true;
    case PerField::kOff:
      return false;
    case PerField::kAuto:
      break;
  }
  if (scan == Scan::kInterlaced) return true;
  if (scan == Scan::kProgressive) return false;
  return PerFieldDefault();
}

bool InBounds(Slider slider, int64_t value) {
  const SliderSpec spec = SliderOf(slider);
  return value >= spec.minimum && value <= spec.maximum;
}

std::string OutOfBoundsMessage(Slider slider, int64_t value) {
  const SliderSpec spec = SliderOf(slider);
  return std::string(spec.name) + " " + std::to_string(value) + " is outside its bounds " +
         std::to_string(spec.minimum) + ".." + std::to_string(spec.maximum);
}

Settings DefaultSettings() {
  return Settings{SliderOf(Slider::kAmount).default_value, SliderOf(Slider::kRange).default_value,
                  SliderOf(Slider::kThreshold).default_value, PerField::kAuto};
}

SharpenSettings ForFrame(const Settings& settings, Scan scan) {
  return MakeSharpenSettings(settings.amount, settings.range, settings.threshold,
                             ResolvePerField(settings.per_field, scan));
}

bool PlaneSharpener::Run(const SharpenSettings& settings, const host::Comp0Table& table,
                         const host::LumaPlane& plane) {
  if (plane.width <= 0 || plane.height <= 0) return true;
  const size_t count = static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height);
  try {
    if (pixels_.size() < count) pixels_.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  host::LumaPlaneToPixels(table, plane, pixels_.data());
  const FrameView view{pixels_.data(), plane.width, plane.height, plane.width};
  if (!SharpenFrame(settings, view).done) return false;
  host::PixelsToLumaPlane(table, pixels_.data(), plane);
  return true;
}

}  // namespace tolvane::shell
