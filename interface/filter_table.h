// The records that pass between a host video application and the Tolvane
// module, and the module's one exported entry point.
//
// Everything here is laid out for the 32-bit x86 interface the host speaks:
// little-endian, one 32-bit word per field and per pointer, no gaps. Builds
// with wider pointers keep the field order; every word that is not a pointer
// stays a 32-bit integer, and fields take their natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>

// The host calls with the C calling convention of 32-bit x86: arguments on the
// stack, removed by the caller, result in EAX.
#if defined(__i386__)
#define TOLVANE_CDECL __attribute__((cdecl))
#else
#define TOLVANE_CDECL
#endif

// Functions the host calls directly. On 32-bit x86 the host may hand over a
// stack aligned to 4 bytes only; realign it on entry so that vector spills
// inside the module stay safe.
#if defined(__i386__)
#define TOLVANE_HOST_ENTRY TOLVANE_CDECL __attribute__((force_align_arg_pointer))
#else
#define TOLVANE_HOST_ENTRY TOLVANE_CDECL
#endif

// The one symbol the module exports, by its plain undecorated name.
#if defined(_WIN32)
#define TOLVANE_EXPORT __declspec(dllexport)
#else
#define TOLVANE_EXPORT __attribute__((visibility("default")))
#endif

namespace tolvane {

// One pixel of the host's frame. The filter reads and writes comp0 alone.
struct Pixel {
  int16_t comp0;   ///< luma on the host's scale, signed
  uint16_t comp1;  ///< passed through untouched
  uint16_t comp2;  ///< passed through untouched
};

// The host's description of one frame. The module reads pixels, width,
// height and stride and nothing else; the host may make the record longer.
struct FrameInfo {
  int32_t host_word_00;  ///< the host's own, never read
  Pixel* pixels;         ///< first pixel of row 0
  int32_t host_word_08;  ///< the host's own, never read
  int32_t width;         ///< pixels in a row
  int32_t height;        ///< rows in the frame
  int32_t stride;        ///< Pixels (not bytes) from one row's start to the next
};

struct FilterTable;

// Frame callback: sharpens the frame in place and returns 1.
using FrameCallback = int32_t(TOLVANE_CDECL*)(const FilterTable* table,
                                              const FrameInfo* frame);
// Settings callback: recomputes the module's derived values and returns 1.
using SettingsCallback = int32_t(TOLVANE_CDECL*)(const FilterTable* table);

// The filter's description: one static instance that the module hands out and
// never writes. The host fills slider_values and checkbox_values. Texts are
// NUL-terminated code page 932 (Shift_JIS).
struct FilterTable {
  int32_t flags;
  int32_t word_04;  ///< always 0
  int32_t word_08;  ///< always 0
  const char* name;
  int32_t slider_count;
  const char* const* slider_names;
  const int32_t* slider_defaults;
  const int32_t* slider_minimums;
  const int32_t* slider_maximums;
  int32_t checkbox_count;
  const char* const* checkbox_names;
  const int32_t* checkbox_defaults;
  FrameCallback frame_callback;
  int32_t word_34;  ///< always 0
  int32_t word_38;  ///< always 0
  SettingsCallback settings_callback;
  int32_t word_40;  ///< always 0
  int32_t* slider_values;    ///< host's current slider values, null until set
  int32_t* checkbox_values;  ///< host's current check box values, null until set
  int32_t word_4c;           ///< always 0
  int32_t word_50;           ///< always 0
  const char* information;
  int32_t words_58[13];  ///< always 0
};

#if defined(__i386__)
static_assert(sizeof(Pixel) == 6);
static_assert(offsetof(Pixel, comp1) == 2 && offsetof(Pixel, comp2) == 4);
static_assert(offsetof(FrameInfo, pixels) == 4);
static_assert(offsetof(FrameInfo, width) == 12);
static_assert(offsetof(FrameInfo, height) == 16);
static_assert(offsetof(FrameInfo, stride) == 20);
static_assert(sizeof(FilterTable) == 140);
static_assert(offsetof(FilterTable, flags) == 0x00);
static_assert(offsetof(FilterTable, name) == 0x0C);
static_assert(offsetof(FilterTable, slider_count) == 0x10);
static_assert(offsetof(FilterTable, slider_names) == 0x14);
static_assert(offsetof(FilterTable, slider_defaults) == 0x18);
static_assert(offsetof(FilterTable, slider_minimums) == 0x1C);
static_assert(offsetof(FilterTable, slider_maximums) == 0x20);
static_assert(offsetof(FilterTable, checkbox_count) == 0x24);
static_assert(offsetof(FilterTable, checkbox_names) == 0x28);
static_assert(offsetof(FilterTable, checkbox_defaults) == 0x2C);
static_assert(offsetof(FilterTable, frame_callback) == 0x30);
static_assert(offsetof(FilterTable, settings_callback) == 0x3C);
static_assert(offsetof(FilterTable, slider_values) == 0x44);
static_assert(offsetof(FilterTable, checkbox_values) == 0x48);
static_assert(offsetof(FilterTable, information) == 0x54);
static_assert(offsetof(FilterTable, words_58) == 0x58);
#elif defined(__x86_64__)
static_assert(sizeof(Pixel) == 6);
static_assert(offsetof(FrameInfo, pixels) == 8);
static_assert(offsetof(FrameInfo, width) == 20);
static_assert(offsetof(FrameInfo, height) == 24);
static_assert(offsetof(FrameInfo, stride) == 28);
static_assert(offsetof(FilterTable, slider_values) == 120);
static_assert(offsetof(FilterTable, information) == 144);
static_assert(sizeof(FilterTable) == 208);
#endif

}  // namespace tolvane

// Returns the address of the module's static FilterTable, the same on every
// call, and does nothing else.
extern "C" TOLVANE_EXPORT tolvane::FilterTable* TOLVANE_CDECL GetFilterTable();
