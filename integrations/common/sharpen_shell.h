// What the plug-ins for other hosts share: the controls' bounds and defaults
// as the module's table states them, the per-field choice, and one luma plane
// sharpened through the core with the tolvane command's conversion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/luma_planes.h"
#include "interface/filter_table.h"
#include "sharpen/sharpen_settings.h"

namespace tolvane::shell {

// One slider of the module's table, under the name other hosts use for it.
struct SliderBounds {
  const char* name;  ///< property name: "amount", "range", "threshold"
  int32_t minimum;
  int32_t maximum;
  int32_t default_value;
};

enum class Slider { kAmount = 0, kRange = 1, kThreshold = 2 };

// Bounds and default of a slider, read from the module's table.
SliderBounds SliderOf(Slider slider);
// The per-field check box's default (true: on).
bool PerFieldDefault();

enum class PerField { kAuto, kOn, kOff };

// How a host describes the rows of its frames.
enum class Scan {
  kProgressive,  ///< one picture per frame
  kInterlaced,   ///< two fields woven together
  kUnknown,      ///< not said, or mixed
};

// The per-field setting a frame is sharpened with. Auto, as the tolvane
// command's: on for interlaced frames, off for progressive ones, the check
// box's default when the host does not say.
bool ResolvePerField(PerField choice, Scan scan);

// True when value lies within the slider's bounds.
bool InBounds(Slider slider, int64_t value);
// "amount 600 is outside its bounds 1..500" for a value out of bounds.
std::string OutOfBoundsMessage(Slider slider, int64_t value);

// What a host's controls say, as plain values.
struct Settings {
  int32_t amount;
  int32_t range;
  int32_t threshold;
  PerField per_field;
};

// The defaults of the module's table, per field automatic.
Settings DefaultSettings();

// The core's settings for a frame of the given scan; the values must lie
// within their bounds.
SharpenSettings ForFrame(const Settings& settings, Scan scan);

// The luma samples of a frame as other hosts lay them out: rows a byte stride
// apart, samples a byte step apart within a row (the sample size in a plane
// of its own, more in packed YUV such as YUYV), each one byte or two
// little-endian bytes.
struct LumaPlane {
  uint8_t* data;         ///< first sample of row 0
  ptrdiff_t stride;      ///< bytes from one row's start to the next
  int32_t width;         ///< samples in a row
  int32_t height;        ///< rows
  int step;              ///< bytes from one sample to the next in a row
  int bytes_per_sample;  ///< 1 (8-bit) or 2 (9 to 16 bits, little-endian)
};

// Sharpens luma planes in place. Keeps its work memory between frames, so an
// instance serves one thread at a time; instances share nothing.
class PlaneSharpener {
 public:
  // Sharpens the plane with the settings: its codes become comp0 through the
  // command's conversion (host/luma_planes.h, with the table of the plane's
  // depth and range), the core sharpens them, and only the codes whose comp0
  // changed are rewritten. Packed samples are gathered into a plane of their
  // own for the conversion and put back; no other byte is written. False,
  // with the plane untouched, when work memory cannot be had.
  bool Run(const SharpenSettings& settings, const host::LumaTable& table, const LumaPlane& plane);

 private:
  std::vector<Pixel> pixels_;
  std::vector<int16_t> kept_;    ///< comp0 before sharpening
  std::vector<uint8_t> packed_;  ///< gathered samples of a packed plane
};

}  // namespace tolvane::shell
