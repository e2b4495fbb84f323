// The fast conversions between luma planes and comp0 against their plain
// forms, on every instruction set the CPU has: random codes and filtered
// comp0 at every depth and range, odd widths, rows starting anywhere,
// strides with padding (checked untouched afterwards), and every code of the
// depth with the changes that reach the clamps.
#include "host/luma_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/test_frame.h"

namespace tolvane::host {
namespace {

constexpr uint8_t kPadByte = 0xA5;
constexpr Pixel kPadPixel{-12345, 0x5A5A, 0xC3C3};

// A plane of codes and a plane of pixels of one size, with padding after
// every row and the same contents for the fast and the plain form.
struct Planes {
  int32_t width, height;
  int bytes;
  ptrdiff_t code_stride, pixel_stride;
  std::vector<uint8_t> codes;
  std::vector<Pixel> pixels;
  std::vector<int16_t> kept;  ///< comp0 kept beside the pixels, the pixels' stride

  Planes(int32_t w, int32_t h, int bytes_per_sample, int32_t code_pad, int32_t pixel_pad)
      : width(w),
        height(h),
        bytes(bytes_per_sample),
        code_stride(static_cast<ptrdiff_t>(w) * bytes_per_sample + code_pad),
        pixel_stride(w + pixel_pad),
        codes(static_cast<size_t>(code_stride * h), kPadByte),
        pixels(static_cast<size_t>(pixel_stride * h), kPadPixel),
        kept(static_cast<size_t>(pixel_stride * h), kPadPixel.comp0) {}

  CodePlane code_plane() { return {codes.data(), code_stride}; }
  PixelPlane pixel_plane() { return {pixels.data(), pixel_stride}; }
  Comp0Plane kept_plane(bool use) {
    return use ? Comp0Plane{kept.data(), pixel_stride} : Comp0Plane{};
  }
  uint8_t* code_at(int32_t x, int32_t y) {
    return &codes[static_cast<size_t>(y * code_stride + x * bytes)];
  }
  Pixel& pixel(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * pixel_stride + x)]; }

  uint32_t code(int32_t x, int32_t y) {
    const uint8_t* at = code_at(x, y);
    return bytes == 1 ? at[0] : static_cast<uint32_t>(at[0] | (at[1] << 8));
  }
  void set_code(int32_t x, int32_t y, uint32_t value) {
    uint8_t* at = code_at(x, y);
    at[0] = static_cast<uint8_t>(value);
    if (bytes == 2) at[1] = static_cast<uint8_t>(value >> 8);
  }
};

// The fast forms to check here: the baseline, and every wider one the CPU
// runs.
std::vector<ConvertWith> FormsHere() {
  std::vector<ConvertWith> forms{ConvertWith::kBaseline};
  if (ConvertWithSupported(ConvertWith::kAvx512)) forms.push_back(ConvertWith::kAvx512);
  return forms;
}

std::string NameOf(ConvertWith with) {
  return with == ConvertWith::kAvx512 ? "AVX-512" : "baseline";
}

bool SamePixels(const std::vector<Pixel>& a, const std::vector<Pixel>& b, std::string* where) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].comp0 != b[i].comp0 || a[i].comp1 != b[i].comp1 || a[i].comp2 != b[i].comp2) {
      *where = "pixel " + std::to_string(i) + ": comp0 " + std::to_string(a[i].comp0) + " vs " +
               std::to_string(b[i].comp0);
      return false;
    }
  }
  return true;
}

// comp0 after a filter, for a pixel whose comp0 was `before`: mostly left
// alone or moved a little, sometimes far, sometimes to the 16-bit extremes.
int16_t FilteredComp0(std::mt19937& engine, int16_t before) {
  const uint32_t choice = engine() % 16;
  if (choice < 5) return before;
  if (choice < 11) return static_cast<int16_t>(before + static_cast<int32_t>(engine() % 81) - 40);
  if (choice < 14)
    return static_cast<int16_t>(before + static_cast<int32_t>(engine() % 16001) - 8000);
  if (choice == 14) return static_cast<int16_t>(engine());
  return (engine() & 1) ? INT16_MAX : INT16_MIN;
}

// One random size and layout, both directions, fast against plain. Widths
// run past two 32-pixel steps, and pixel strides of up to 40 pixels of
// padding start rows at every place in a cache line.
void CheckRandomPlanes(std::mt19937& engine, const LumaTable& table, ConvertWith with,
                       const std::string& what) {
  const LumaScale& scale = table.scale();
  const int bytes = table.bytes_per_sample();
  const int32_t width =
      static_cast<int32_t>(engine() % 3 == 0 ? 1 + engine() % 100 : 1 + engine() % 24);
  const int32_t height = static_cast<int32_t>(1 + engine() % 4);
  Planes fast(width, height, bytes, static_cast<int32_t>(engine() % 7),
              static_cast<int32_t>(engine() % 41));
  const bool above_max = bytes == 2 && scale.depth < 16 && engine() % 3 == 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t code = engine() % static_cast<uint32_t>(scale.max_code + 1);
      if (above_max && engine() % 4 == 0) code = engine() & 0xFFFF;
      fast.set_code(x, y, code);
      Pixel& p = fast.pixel(x, y);
      p.comp1 = static_cast<uint16_t>(engine());
      p.comp2 = static_cast<uint16_t>(engine());
    }
  }
  Planes plain = fast;
  const std::string where = NameOf(with) + ", " + what + ", " + std::to_string(width) + "x" +
                            std::to_string(height) + ", code stride " +
                            std::to_string(fast.code_stride) + ", pixel stride " +
                            std::to_string(fast.pixel_stride);
  std::string at;

  // comp0 kept beside the pixels, and used on the way back, or not.
  const bool keep = engine() % 2 == 0;
  CodesToComp0(table, fast.code_plane(), fast.pixel_plane(), width, height, fast.kept_plane(keep));
  CodesToComp0Plain(table, plain.code_plane(), plain.pixel_plane(), width, height,
                    plain.kept_plane(keep));
  ASSERT_TRUE(SamePixels(fast.pixels, plain.pixels, &at)) << "in: " << where << ": " << at;
  ASSERT_EQ(fast.kept, plain.kept) << "in: " << where;

  // Whole pixels: the same comp0 and kept values, comp1 and comp2 zero.
  Planes whole = fast, whole_plain = plain;
  CodesToPixels(table, whole.code_plane(), whole.pixel_plane(), width, height,
                whole.kept_plane(keep), with);
  CodesToPixelsPlain(table, whole_plain.code_plane(), whole_plain.pixel_plane(), width, height,
                     whole_plain.kept_plane(keep));
  ASSERT_TRUE(SamePixels(whole.pixels, whole_plain.pixels, &at))
      << "whole pixels: " << where << ": " << at;
  ASSERT_EQ(whole.kept, whole_plain.kept) << "whole pixels: " << where;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const Pixel& p = whole_plain.pixel(x, y);
      ASSERT_TRUE(p.comp0 == fast.pixel(x, y).comp0 && p.comp1 == 0 && p.comp2 == 0)
          << where << ", pixel " << x;
    }
  }

  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int16_t after = FilteredComp0(engine, fast.pixel(x, y).comp0);
      fast.pixel(x, y).comp0 = after;
      plain.pixel(x, y).comp0 = after;
      // A kept value that is not the code's: the forms still agree.
      if (keep && engine() % 16 == 0) {
        const int16_t other = static_cast<int16_t>(engine());
        fast.kept[static_cast<size_t>(y * fast.pixel_stride + x)] = other;
        plain.kept[static_cast<size_t>(y * plain.pixel_stride + x)] = other;
      }
    }
  }
  const std::vector<Pixel> pixels_before = fast.pixels;
  // Both ways at once: the filtered frame back into its codes and the next
  // frame's codes into the same pixels, comp0 kept in the plane the way back
  // reads it from, as a stream of frames does.
  Planes exchanged = fast, exchanged_plain = plain;
  Planes next(width, height, bytes, static_cast<int32_t>(fast.code_stride - width * bytes), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint32_t code = engine() % static_cast<uint32_t>(scale.max_code + 1);
      if (above_max && engine() % 4 == 0) code = engine() & 0xFFFF;
      next.set_code(x, y, code);
    }
  }
  ExchangeCodes(table, exchanged.pixel_plane(), exchanged.code_plane(),
                exchanged.kept_plane(keep), next.code_plane(), exchanged.kept_plane(keep), width,
                height, with);
  ExchangeCodesPlain(table, exchanged_plain.pixel_plane(), exchanged_plain.code_plane(),
                     exchanged_plain.kept_plane(keep), next.code_plane(),
                     exchanged_plain.kept_plane(keep), width, height);
  ASSERT_EQ(exchanged.codes, exchanged_plain.codes) << "exchange, back: " << where;
  ASSERT_TRUE(SamePixels(exchanged.pixels, exchanged_plain.pixels, &at))
      << "exchange, in: " << where << ": " << at;
  ASSERT_EQ(exchanged.kept, exchanged_plain.kept) << "exchange, kept: " << where;

  Comp0ToCodes(table, fast.pixel_plane(), fast.code_plane(), width, height, fast.kept_plane(keep),
               with);
  Comp0ToCodesPlain(table, plain.pixel_plane(), plain.code_plane(), width, height,
                    plain.kept_plane(keep));
  for (size_t i = 0; i < fast.codes.size(); ++i) {
    ASSERT_EQ(fast.codes[i], plain.codes[i])
        << "back: " << where << (keep ? ", kept comp0" : "") << ", byte " << i;
  }
  ASSERT_TRUE(SamePixels(fast.pixels, pixels_before, &at))
      << "back wrote pixels: " << where << ": " << at;
  ASSERT_EQ(exchanged.codes, plain.codes) << "exchange against the way back alone: " << where;

  // The padding of both planes, untouched by either form.
  for (int32_t y = 0; y < height; ++y) {
    for (ptrdiff_t b = static_cast<ptrdiff_t>(width) * bytes; b < fast.code_stride; ++b) {
      ASSERT_EQ(fast.codes[static_cast<size_t>(y * fast.code_stride + b)], kPadByte) << where;
    }
    for (ptrdiff_t x = width; x < fast.pixel_stride; ++x) {
      const size_t i = static_cast<size_t>(y * fast.pixel_stride + x);
      const Pixel& p = fast.pixels[i];
      ASSERT_TRUE(p.comp0 == kPadPixel.comp0 && p.comp1 == kPadPixel.comp1 &&
                  p.comp2 == kPadPixel.comp2)
          << where;
      ASSERT_EQ(fast.kept[i], kPadPixel.comp0) << where;
    }
  }
}

TEST(LumaPlanes, FastFormsMatchThePlainOnRandomPlanes) {
  const uint32_t seed = testing::TestSeed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TOLVANE_SEED to repeat)");
  std::mt19937 engine(seed);
  for (int depth = 8; depth <= 16; ++depth) {
    for (bool full : {false, true}) {
      const LumaTable table(depth, full);
      const std::string what = std::to_string(depth) + "-bit " + (full ? "full" : "limited");
      for (ConvertWith with : FormsHere()) {
        for (int round = 0; round < 60; ++round) {
          CheckRandomPlanes(engine, table, with, what);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// Every code of every depth (and, in two-byte samples, every 16-bit value)
// in, against the plain form, and back with the changes at the edges of the
// arithmetic: none, one step,
// the first whose product with a 16-bit span needs more than 28 bits
// (4097), the largest and smallest comp0 and what saturates a 16-bit
// difference.
TEST(LumaPlanes, EveryCodeWithTheExtremeChanges) {
  const int32_t changes[] = {0,     1,    -1,    2,     -2,     8,     -8,    4096,
                             -4096, 4097, -4097, 32767, -32768, 40000, -40000};
  for (int depth = 8; depth <= 16; ++depth) {
    for (bool full : {false, true}) {
      const LumaTable table(depth, full);
      const int bytes = table.bytes_per_sample();
      const int32_t codes = bytes == 1 ? 256 : 65536;
      const int32_t width = 256;
      const int32_t height = codes / width;
      for (bool keep : {false, true}) {
        Planes every(width, height, bytes, 0, 0);
        for (int32_t i = 0; i < codes; ++i)
          every.set_code(i % width, i / width, static_cast<uint32_t>(i));
        Planes comp0 = every;
        CodesToComp0Plain(table, comp0.code_plane(), comp0.pixel_plane(), width, height,
                          comp0.kept_plane(keep));
        // In once per form, against the plain form; every change below
        // starts from these pixels.
        std::vector<std::pair<ConvertWith, Planes>> entered;
        for (ConvertWith with : FormsHere()) {
          Planes in = every;
          CodesToPixels(table, in.code_plane(), in.pixel_plane(), width, height,
                        in.kept_plane(keep), with);
          for (size_t i = 0; i < in.pixels.size(); ++i) {
            ASSERT_EQ(in.pixels[i].comp0, comp0.pixels[i].comp0)
                << NameOf(with) << ", " << depth << "-bit " << (full ? "full" : "limited")
                << ", code " << i;
          }
          ASSERT_EQ(in.kept, comp0.kept) << NameOf(with) << ", kept comp0";
          entered.emplace_back(with, std::move(in));
        }
        const auto changed = [&](Planes planes, int32_t change) {
          for (Pixel& p : planes.pixels) {
            p.comp0 = static_cast<int16_t>(std::clamp(p.comp0 + change, -32768, 32767));
          }
          return planes;
        };
        for (int32_t change : changes) {
          Planes plain = changed(comp0, change);
          Comp0ToCodesPlain(table, plain.pixel_plane(), plain.code_plane(), width, height,
                            plain.kept_plane(keep));
          if (change == 0) {
            for (int32_t i = 0; i < codes; ++i) {
              ASSERT_EQ(plain.code(i % width, i / width), static_cast<uint32_t>(i))
                  << "unchanged code " << i;
            }
          }
          for (const auto& [with, in] : entered) {
            Planes fast = changed(in, change);
            Comp0ToCodes(table, fast.pixel_plane(), fast.code_plane(), width, height,
                         fast.kept_plane(keep), with);
            ASSERT_EQ(fast.codes, plain.codes)
                << NameOf(with) << ", " << depth << "-bit "
                << (full ? "full" : "limited") << ", change " << change
                << (keep ? ", kept comp0" : "");
          }
        }
      }
    }
  }
}

// The plain forms are the scale's formulas: spot values worked out by hand.
TEST(LumaPlanes, PlainFormsFollowTheScale) {
  const LumaTable limited8(8, false);
  Planes planes(3, 1, 1, 0, 0);
  planes.set_code(0, 0, 16);
  planes.set_code(1, 0, 235);
  planes.set_code(2, 0, 100);
  CodesToComp0Plain(limited8, planes.code_plane(), planes.pixel_plane(), 3, 1);
  EXPECT_EQ(planes.pixel(0, 0).comp0, 0);
  EXPECT_EQ(planes.pixel(1, 0).comp0, 4096);
  EXPECT_EQ(planes.pixel(2, 0).comp0, 1571);  // 84 * 4096 / 219 = 1571.06
  planes.pixel(0, 0).comp0 = 4096;            // black to white: the whole span
  planes.pixel(2, 0).comp0 = 1581;            // 10 * 219 / 4096 = 0.53: one code
  Comp0ToCodesPlain(limited8, planes.pixel_plane(), planes.code_plane(), 3, 1);
  EXPECT_EQ(planes.code(0, 0), 235u);
  EXPECT_EQ(planes.code(1, 0), 235u);
  EXPECT_EQ(planes.code(2, 0), 101u);

  // A 10-bit code above 1023 in its two bytes: comp0 as for 1023, and kept
  // as it is while comp0 is unchanged.
  const LumaTable full10(10, true);
  Planes wide(1, 1, 2, 0, 0);
  wide.set_code(0, 0, 5000);
  CodesToComp0Plain(full10, wide.code_plane(), wide.pixel_plane(), 1, 1);
  EXPECT_EQ(wide.pixel(0, 0).comp0, 4096);
  Comp0ToCodesPlain(full10, wide.pixel_plane(), wide.code_plane(), 1, 1);
  EXPECT_EQ(wide.code(0, 0), 5000u);
  wide.pixel(0, 0).comp0 = 4095;
  Comp0ToCodesPlain(full10, wide.pixel_plane(), wide.code_plane(), 1, 1);
  EXPECT_EQ(wide.code(0, 0), 1023u) << "a changed code clamps to the depth's range";
}

}  // namespace
}  // namespace tolvane::host
