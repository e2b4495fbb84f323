// The MLT filter "tolvane": sharpens the luma of each frame through the core,
// with the tolvane command's mapping between codes and comp0
// (host/luma_planes.h); chroma is never touched.
//
// MLT shares one filter between its render threads and may ask several of
// them for images at once. So the settings are read when a frame passes
// through the filter (process, on the one thread that pulls frames) and ride
// with that frame as plain values; the image callback keeps no state of its
// own beyond the frame.
#include <framework/mlt.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/luma_planes.h"
#include "integrations/common/sharpen_shell.h"

namespace {

using tolvane::host::LumaTable;
using tolvane::shell::LumaPlane;
namespace shell = tolvane::shell;

constexpr char kPerField[] = "per_field";

// Reads per_field: "auto" (or unset), "on"/"off", or a number as the
// module's check box takes it (0 off, anything else on).
bool ParsePerField(const char* text, shell::PerField* out) {
  if (text == nullptr || *text == '\0' || std::strcmp(text, "auto") == 0) {
    *out = shell::PerField::kAuto;
    return true;
  }
  if (std::strcmp(text, "on") == 0) {
    *out = shell::PerField::kOn;
    return true;
  }
  if (std::strcmp(text, "off") == 0) {
    *out = shell::PerField::kOff;
    return true;
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return false;
  *out = value != 0 ? shell::PerField::kOn : shell::PerField::kOff;
  return true;
}

// The settings at the frame's position (properties may be animated, as
// Kdenlive's keyframes write them). False, with *error set, when a value is
// out of its bounds or per_field is not understood.
bool ReadSettings(mlt_filter filter, mlt_frame frame, shell::Settings* out, std::string* error) {
  mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
  const mlt_position position = mlt_filter_get_position(filter, frame);
  const mlt_position length = mlt_filter_get_length2(filter, frame);
  struct Slider {
    shell::Slider slider;
    int32_t* value;
  };
  const Slider sliders[] = {{shell::Slider::kAmount, &out->amount},
                            {shell::Slider::kRange, &out->range},
                            {shell::Slider::kThreshold, &out->threshold}};
  for (const Slider& s : sliders) {
    const shell::SliderBounds bounds = shell::SliderOf(s.slider);
    const char* text = mlt_properties_get(properties, bounds.name);
    if (text == nullptr) {
      *s.value = bounds.default_value;
      continue;
    }
    const int value = mlt_properties_anim_get_int(properties, bounds.name, position, length);
    if (!shell::InBounds(s.slider, value)) {
      *error = shell::OutOfBoundsMessage(s.slider, value);
      return false;
    }
    *s.value = value;
  }
  const char* per_field = mlt_properties_get(properties, kPerField);
  if (!ParsePerField(per_field, &out->per_field)) {
    *error = std::string(kPerField) + " \"" + per_field + "\" is not auto, on, off or a number";
    return false;
  }
  return true;
}

// The scan of a frame, from the properties its producer (or a deinterlacer
// before this filter) set on it. Either field order (top_field_first) keeps
// two fields apart, so only "progressive" decides.
shell::Scan ScanOf(mlt_properties frame) {
  if (mlt_properties_get(frame, "progressive") == nullptr) return shell::Scan::kUnknown;
  return mlt_properties_get_int(frame, "progressive") != 0 ? shell::Scan::kProgressive
                                                           : shell::Scan::kInterlaced;
}

// Frame properties the settings ride in from process to the image callback.
constexpr char kAmountKey[] = "tolvane.amount";
constexpr char kRangeKey[] = "tolvane.range";
constexpr char kThresholdKey[] = "tolvane.threshold";
constexpr char kPerFieldKey[] = "tolvane.per_field";

// The luma samples of an image MLT hands over, and their depth.
bool LumaOf(mlt_image_format format, uint8_t* image, int width, int height, LumaPlane* plane,
            int* depth) {
  switch (format) {
    case mlt_image_yuv420p:  // Y plane, then U and V
      *plane = LumaPlane{image, width, width, height, 1, 1};
      *depth = 8;
      return true;
    case mlt_image_yuv422:  // Y0 U Y1 V
      *plane = LumaPlane{image, ptrdiff_t{2} * width, width, height, 2, 1};
      *depth = 8;
      return true;
    case mlt_image_yuv422p16:  // Y plane of 16-bit samples, then U and V
      *plane = LumaPlane{image, ptrdiff_t{2} * width, width, height, 2, 2};
      *depth = 16;
      return true;
    default:
      return false;
  }
}

int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
             int /*writable*/) {
  mlt_filter filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
  mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
  // Work on the format asked for when it carries luma as it is; otherwise
  // ask for 8-bit 4:2:2, and MLT converts to what was asked for afterwards.
  if (*format != mlt_image_yuv420p && *format != mlt_image_yuv422 &&
      *format != mlt_image_yuv422p16) {
    *format = mlt_image_yuv422;
  }
  const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
  if (error != 0) return error;

  LumaPlane plane{};
  int depth = 0;
  if (!LumaOf(*format, *image, *width, *height, &plane, &depth)) {
    mlt_log_error(MLT_FILTER_SERVICE(filter), "cannot sharpen images of format %s\n",
                  mlt_image_format_name(*format));
    return 1;
  }
  const shell::Settings settings{
      mlt_properties_get_int(properties, kAmountKey), mlt_properties_get_int(properties, kRangeKey),
      mlt_properties_get_int(properties, kThresholdKey),
      static_cast<shell::PerField>(mlt_properties_get_int(properties, kPerFieldKey))};
  const bool full_range = mlt_properties_get_int(properties, "full_range") != 0;
  mlt_log_debug(MLT_FILTER_SERVICE(filter),
                "%s %dx%d, %s range, progressive %s, top_field_first %s\n",
                mlt_image_format_name(*format), *width, *height, full_range ? "full" : "limited",
                mlt_properties_get(properties, "progressive"),
                mlt_properties_get(properties, "top_field_first"));
  try {
    const LumaTable table(depth, full_range);
    shell::PlaneSharpener sharpener;
    if (sharpener.Run(shell::ForFrame(settings, ScanOf(properties)), table, plane)) return 0;
  } catch (const std::bad_alloc&) {
  }
  mlt_log_error(MLT_FILTER_SERVICE(filter), "out of memory for a %dx%d frame\n", *width, *height);
  return 1;
}

mlt_frame Process(mlt_filter filter, mlt_frame frame) {
  shell::Settings settings{};
  std::string error;
  if (!ReadSettings(filter, frame, &settings, &error)) {
    // Refused: the frame passes unchanged, and the reason is logged once per
    // distinct reason.
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    const char* last = mlt_properties_get(properties, "_refused");
    if (last == nullptr || error != last) {
      mlt_log_error(MLT_FILTER_SERVICE(filter), "%s; the frame is left as it is\n", error.c_str());
      mlt_properties_set(properties, "_refused", error.c_str());
    }
    return frame;
  }
  if (mlt_properties_get(MLT_FILTER_PROPERTIES(filter), "_refused") != nullptr) {
    mlt_properties_set(MLT_FILTER_PROPERTIES(filter), "_refused", nullptr);
  }
  mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
  mlt_properties_set_int(properties, kAmountKey, settings.amount);
  mlt_properties_set_int(properties, kRangeKey, settings.range);
  mlt_properties_set_int(properties, kThresholdKey, settings.threshold);
  mlt_properties_set_int(properties, kPerFieldKey, static_cast<int>(settings.per_field));
  mlt_frame_push_service(frame, filter);
  mlt_frame_push_get_image(frame, GetImage);
  return frame;
}

mlt_properties Metadata(mlt_service_type, const char*, void* data) {
  char file[PATH_MAX];
  std::snprintf(file, sizeof file, "%s/tolvane/%s", mlt_environment("MLT_DATA"),
                static_cast<char*>(data));
  return mlt_properties_parse_yaml(file);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) mlt_filter filter_tolvane_init(mlt_profile, mlt_service_type,
                                                                      const char*, char*) {
  mlt_filter filter = mlt_filter_new();
  if (filter == nullptr) return nullptr;
  filter->process = Process;
  mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
  for (shell::Slider slider :
       {shell::Slider::kAmount, shell::Slider::kRange, shell::Slider::kThreshold}) {
    const shell::SliderBounds bounds = shell::SliderOf(slider);
    mlt_properties_set_int(properties, bounds.name, bounds.default_value);
  }
  mlt_properties_set(properties, kPerField, "auto");
  return filter;
}

__attribute__((visibility("default"))) MLT_REPOSITORY {
  MLT_REGISTER(mlt_service_filter_type, "tolvane", filter_tolvane_init);
  MLT_REGISTER_METADATA(mlt_service_filter_type, "tolvane", Metadata,
                        const_cast<char*>("filter_tolvane.yml"));
}

}  // extern "C"
