/*
 * Links the filter_table settings to the sharpening core for host planes. SliderOf reads the
 * bounds and defaults, and ResolvePerField decides per-field mode from the user's choice and the
 * scan. PlaneSharpener::Run gathers a plane's sample codes if they are interleaved, converts them
 * to pixels, sharpens them, converts them back and scatters them into place. Its buffers only ever
 * grow, so later planes of the same or smaller size reuse them.
 */
#include "integrations/common/sharpen_shell.h"

#include <cstring>
#include <new>

#include "interface/module_settings.h"
#include "sharpen/frame.h"

namespace tolvane::shell {

SliderBounds SliderOf(Slider slider) {
  // A Slider's integer value indexes both these names and the filter_table arrays, in the order
  // amount, range, threshold.
  static constexpr const char* kNames[] = {"amount", "range", "threshold"};
  const int i = static_cast<int>(slider);
  return SliderBounds{kNames[i], filter_table.slider_minimums[i], filter_table.slider_maximums[i],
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
  // With auto, interlaced scans are on, progressive scans are off, and any other scan uses the
  // module's check box default.
  if (scan == Scan::kInterlaced) return true;
  if (scan == Scan::kProgressive) return false;
  return PerFieldDefault();
}

bool InBounds(Slider slider, int64_t value) {
  const SliderBounds bounds = SliderOf(slider);
  return value >= bounds.minimum && value <= bounds.maximum;
}

std::string OutOfBoundsMessage(Slider slider, int64_t value) {
  const SliderBounds bounds = SliderOf(slider);
  return std::string(bounds.name) + " " + std::to_string(value) + " is outside its bounds " +
         std::to_string(bounds.minimum) + ".." + std::to_string(bounds.maximum);
}

Settings DefaultSettings() {
  return Settings{SliderOf(Slider::kAmount).default_value, SliderOf(Slider::kRange).default_value,
                  SliderOf(Slider::kThreshold).default_value, PerField::kAuto};
}

SharpenSettings ForFrame(const Settings& settings, Scan scan) {
  return MakeSharpenSettings(settings.amount, settings.range, settings.threshold,
                             ResolvePerField(settings.per_field, scan));
}

bool PlaneSharpener::Run(const SharpenSettings& settings, const host::LumaTable& table,
                         const LumaPlane& plane) {
  // An empty plane is left untouched and counts as done.
  if (plane.width <= 0 || plane.height <= 0) return true;
  const size_t count = static_cast<size_t>(plane.width) * static_cast<size_t>(plane.height);
  const int bps = plane.bytes_per_sample;
  // When samples are not adjacent (step differs from the sample size), they are copied into
  // packed_ as rows of width times bps bytes.
  const bool packed = plane.step != bps;
  const bool keep = host::KeepComp0Pays();
  try {
    // On bad_alloc the call returns false before anything has been converted.
    if (pixels_.size() < count) pixels_.resize(count);
    if (keep && kept_.size() < count) kept_.resize(count);
    if (packed && packed_.size() < count * bps) packed_.resize(count * bps);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The codes as a plane of their own: the host's, or the gathered samples.
  host::CodePlane codes{plane.data, plane.stride};
  if (packed) {
    codes = host::CodePlane{packed_.data(), ptrdiff_t{plane.width} * bps};
    for (int32_t y = 0; y < plane.height; ++y) {
      const uint8_t* from = plane.data + y * plane.stride;
      uint8_t* to = codes.data + y * codes.stride;
      for (int32_t x = 0; x < plane.width; ++x)
        std::memcpy(to + x * bps, from + ptrdiff_t{x} * plane.step, bps);
    }
  }
  const host::PixelPlane pixels{pixels_.data(), plane.width};
  const host::Comp0Plane kept =
      keep ? host::Comp0Plane{kept_.data(), plane.width} : host::Comp0Plane{};
  // When KeepComp0Pays is true, kept carries extra data from CodesToPixels to Comp0ToCodes.
  // Otherwise kept is an empty plane.
  host::CodesToPixels(table, codes, pixels, plane.width, plane.height, kept);
  const FrameView view{pixels_.data(), plane.width, plane.height, plane.width};
  // If sharpening does not finish, the call returns before Comp0ToCodes, so no new codes are
  // written.
  if (!SharpenFrame(settings, view).done) return false;
  host::Comp0ToCodes(table, pixels, codes, plane.width, plane.height, kept);
  // This scatters the codes back with the plane's step, reversing the gather done above.
  if (packed) {
    for (int32_t y = 0; y < plane.height; ++y) {
      const uint8_t* from = codes.data + y * codes.stride;
      uint8_t* to = plane.data + y * plane.stride;
      for (int32_t x = 0; x < plane.width; ++x)
        std::memcpy(to + ptrdiff_t{x} * plane.step, from + x * bps, bps);
    }
  }
  return true;
}

}  // namespace tolvane::shell
