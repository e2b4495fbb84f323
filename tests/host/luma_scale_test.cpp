// The luma scale and the conversions between file samples and host pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "host/frame_convert.h"
#include "host/luma_scale.h"
#include "tests/test_frame.h"

namespace tolvane::host {
namespace {

struct DepthRange {
  int depth;
  bool full;
};

std::vector<DepthRange> EveryDepthAndRange() {
  std::vector<DepthRange> out;
  for (int depth = 8; depth <= 16; ++depth) {
    out.push_back({depth, false});
    out.push_back({depth, true});
  }
  return out;
}

std::string Name(const DepthRange& d) {
  return std::to_string(d.depth) + "-bit " + (d.full ? "full" : "limited");
}

TEST(LumaScale, NominalBlackAndWhiteLandOn0And4096) {
  for (const DepthRange& d : EveryDepthAndRange()) {
    const LumaScale scale = LumaScale::For(d.depth, d.full);
    const int32_t black = d.full ? 0 : 16 << (d.depth - 8);
    const int32_t white = d.full ? (1 << d.depth) - 1 : 235 << (d.depth - 8);
    EXPECT_EQ(scale.ToComp0(black), 0) << Name(d);
    EXPECT_EQ(scale.ToComp0(white), 4096) << Name(d);
    EXPECT_EQ(scale.max_code, (1 << d.depth) - 1) << Name(d);
  }
}

// Known values, worked out by hand: round((c - B) * 4096 / (W - B)).
TEST(LumaScale, KnownCodes) {
  const LumaScale limited8 = LumaScale::For(8, false);
  EXPECT_EQ(limited8.ToComp0(0), -299);    // -16 * 4096 / 219 = -299.25
  EXPECT_EQ(limited8.ToComp0(17), 19);     // 4096 / 219 = 18.70
  EXPECT_EQ(limited8.ToComp0(128), 2095);  // 112 * 4096 / 219 = 2094.76
  EXPECT_EQ(limited8.ToComp0(255), 4470);  // 239 * 4096 / 219 = 4470.06
  const LumaScale full10 = LumaScale::For(10, true);
  EXPECT_EQ(full10.ToComp0(1), 4);         // 4096 / 1023 = 4.004
  EXPECT_EQ(full10.ToComp0(512), 2050);    // 2050.0 exactly
  const LumaScale limited16 = LumaScale::For(16, false);
  EXPECT_EQ(limited16.ToComp0(65535), 4489);  // 61439 * 4096 / 56064 = 4488.67
  EXPECT_EQ(limited16.ToComp0(0), -299);
  // Halves round away from zero: 8-bit full, code 255 - ... ; 12-bit full: 4096/4095.
  EXPECT_EQ(DivideRounded(5, 2), 3);
  EXPECT_EQ(DivideRounded(-5, 2), -3);
  EXPECT_EQ(DivideRounded(-4, 2), -2);
}

// The multiply and shift that vector forms use instead of a division gives
// ToComp0 for every 16-bit value at every depth and range (values above the
// depth's largest code count as it), with the 32-bit multiplier and the
// 64-bit sum that the lanes hold.
TEST(LumaScale, MultiplyAndShiftIsToComp0ForEveryCode) {
  for (const DepthRange& d : EveryDepthAndRange()) {
    const LumaScale scale = LumaScale::For(d.depth, d.full);
    const LumaScale::Multiply m = scale.Comp0Multiply();
    ASSERT_LE(m.shift, 48) << Name(d);
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
      const uint64_t lane = std::min<uint64_t>(code, static_cast<uint64_t>(scale.max_code));
      const uint64_t sum = lane * m.multiplier + m.addend;  // modulo 2^64, as in a lane
      const auto comp0 = static_cast<int16_t>(static_cast<uint16_t>(sum >> m.shift));
      ASSERT_EQ(comp0, scale.ToComp0(static_cast<int32_t>(code))) << Name(d) << " code " << code;
    }
  }
}

// Codes map onto the scale in order; up to 12 bits every code has its own step.
TEST(LumaScale, MonotonicAndDistinctWhereStepsAllow) {
  for (const DepthRange& d : EveryDepthAndRange()) {
    const LumaScale scale = LumaScale::For(d.depth, d.full);
    const bool distinct = scale.white - scale.black <= kComp0White;
    for (int32_t code = 1; code <= scale.max_code; ++code) {
      const int32_t a = scale.ToComp0(code - 1), b = scale.ToComp0(code);
      ASSERT_LE(a, b) << Name(d) << " code " << code;
      if (distinct) {
        ASSERT_LT(a, b) << Name(d) << " code " << code;
      }
      ASSERT_GE(b, -32768);
      ASSERT_LE(b, 32767);
    }
  }
}

// The requirement: an unchanged comp0 gives back exactly the input code, for
// every code of every depth and range, through the frame conversion.
TEST(LumaScale, UnchangedLumaComesBackAsItsExactCode) {
  for (const DepthRange& d : EveryDepthAndRange()) {
    const LumaScale scale = LumaScale::For(d.depth, d.full);
    for (int32_t code = 0; code <= scale.max_code; ++code) {
      const int32_t comp0 = scale.ToComp0(code);
      ASSERT_EQ(scale.ApplyChange(code, comp0, comp0), code) << Name(d) << " code " << code;
    }
    // The same through a whole Y4M frame holding every code once (mono).
    Y4mFormat format;
    format.width = 256;
    format.height = (scale.max_code + 1 + 255) / 256;
    format.chroma = ChromaLayout::kMono;
    format.depth = d.depth;
    format.full_range = d.full;
    std::vector<uint8_t> data(format.frame_bytes());
    for (size_t i = 0; i < data.size() / format.bytes_per_sample(); ++i) {
      const uint32_t code = static_cast<uint32_t>(i) & static_cast<uint32_t>(scale.max_code);
      if (format.depth == 8) {
        data[i] = static_cast<uint8_t>(code);
      } else {
        data[2 * i] = static_cast<uint8_t>(code);
        data[2 * i + 1] = static_cast<uint8_t>(code >> 8);
      }
    }
    const std::vector<uint8_t> original = data;
    HostFrame frame;
    Y4mToPixels(format, data.data(), &frame);
    PixelsToY4m(format, frame, data.data());
    ASSERT_EQ(data, original) << Name(d);
  }
}

// A changed comp0: the change in codes is round(change * (W - B) / 4096),
// added to the original code and clamped to the code range.
TEST(LumaScale, ChangedLumaMovesByTheScaledChangeAndClamps) {
  struct Case {
    int depth;
    bool full;
    int32_t code, before, after, expected;
    const char* what;
  };
  const Case cases[] = {
      {8, false, 16, 0, 4096, 235, "a full black-to-white step is the nominal span"},
      {8, false, 100, 1571, 1581, 101, "10 * 219 / 4096 = 0.53 rounds to one code"},
      {8, false, 100, 1571, 1580, 100, "9 * 219 / 4096 = 0.48 rounds to no change"},
      {8, false, 100, 1571, 1561, 99, "-10 steps: -0.53 rounds to -1"},
      {8, false, 250, 4376, 5000, 255, "clamped at the top of the code range, not at white"},
      {8, false, 5, -205, -1000, 0, "clamped at 0"},
      {10, true, 900, 3604, 3700, 900 + 24, "96 * 1023 / 4096 = 23.98"},
      {16, true, 40000, 2500, 2501, 40016, "one step is 16 codes at 16 bits (15.9998 rounded)"},
      {16, true, 40007, 2500, 2500, 40007, "no change keeps the low bits"},
      {16, false, 65535, 4489, 4488, 65535 - 14, "limited 16-bit: one step is 13.69 codes"},
  };
  for (const Case& c : cases) {
    const LumaScale scale = LumaScale::For(c.depth, c.full);
    EXPECT_EQ(scale.ApplyChange(c.code, c.before, c.after), c.expected) << c.what;
  }
}

TEST(LumaScale, ChromaIsCentredOnZero) {
  for (const DepthRange& d : EveryDepthAndRange()) {
    const LumaScale scale = LumaScale::For(d.depth, d.full);
    EXPECT_EQ(scale.ChromaToComp(1 << (d.depth - 1)), 0) << Name(d);
  }
  EXPECT_EQ(LumaScale::For(8, false).ChromaToComp(240), 2048);
  EXPECT_EQ(LumaScale::For(8, false).ChromaToComp(16), -2048);
}

// Chroma planes go out bit for bit, whatever the filter does to comp0; the
// luma plane changes only where comp0 changed.
TEST(FrameConvert, Y4mChromaUntouchedLumaFollowsComp0) {
  std::mt19937 engine(testing::TestSeed());
  for (ChromaLayout layout : {ChromaLayout::k420, ChromaLayout::k422, ChromaLayout::k444}) {
    for (int depth : {8, 10, 16}) {
      Y4mFormat format;
      format.width = 7;  // odd: chroma rounds up
      format.height = 5;
      format.chroma = layout;
      format.depth = depth;
      std::vector<uint8_t> data(format.frame_bytes());
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(engine());
      const std::vector<uint8_t> original = data;
      HostFrame frame;
      Y4mToPixels(format, data.data(), &frame);
      // comp1/comp2 come from the covering chroma sample: check one.
      const LumaScale scale = ScaleOf(format);
      const int bps = format.bytes_per_sample();
      const size_t cx = layout == ChromaLayout::k444 ? 6 : 3;
      const size_t cy = layout == ChromaLayout::k420 ? 2 : 4;
      const size_t c_index = (cy * format.chroma_width() + cx) * bps;
      const uint8_t* cb = original.data() + format.luma_bytes();
      int32_t cb_code = cb[c_index];
      if (bps == 2) cb_code |= cb[c_index + 1] << 8;
      EXPECT_EQ(static_cast<int16_t>(frame.pixels[4 * 7 + 6].comp1),
                static_cast<int16_t>(scale.ChromaToComp(cb_code)));

      frame.pixels[0].comp0 = static_cast<int16_t>(frame.pixels[0].comp0 + 4096);  // up by the span
      PixelsToY4m(format, frame, data.data());
      EXPECT_TRUE(std::equal(data.begin() + static_cast<ptrdiff_t>(format.luma_bytes()), data.end(),
                             original.begin() + static_cast<ptrdiff_t>(format.luma_bytes())));
      EXPECT_TRUE(std::equal(data.begin() + bps, data.begin() + static_cast<ptrdiff_t>(format.luma_bytes()),
                             original.begin() + bps))
          << "only the changed pixel's luma moves";
      int32_t before = original[0], after = data[0];
      if (bps == 2) {
        before |= original[1] << 8;
        after |= data[1] << 8;
      }
      const int32_t expected = std::min(scale.max_code, std::min(before, scale.max_code) + (scale.white - scale.black));
      EXPECT_EQ(after, expected);
    }
  }
}

// RGB: the luma change goes to R, G and B alike, clamped per channel; alpha
// stays; a pixel whose comp0 is unchanged comes back identical.
TEST(FrameConvert, RgbSharpenedThroughItsLuma) {
  std::mt19937 engine(testing::TestSeed() + 1);
  for (int depth : {8, 16}) {
    for (int channels : {1, 2, 3, 4}) {
      Picture picture;
      picture.width = 64;
      picture.height = 32;
      picture.channels = channels;
      picture.depth = depth;
      const uint32_t max = (1u << depth) - 1;
      picture.samples.resize(64 * 32 * static_cast<size_t>(channels));
      for (uint16_t& s : picture.samples) s = static_cast<uint16_t>(engine() & max);
      // Corners of the colour cube, where clamping bites.
      for (int c = 0; c < channels; ++c) {
        picture.at(0, 0, c) = static_cast<uint16_t>(max);
        picture.at(1, 0, c) = 0;
      }
      const Picture original = picture;
      HostFrame frame;
      PictureToPixels(picture, &frame);
      PixelsToPicture(frame, &picture);
      ASSERT_EQ(picture.samples, original.samples) << depth << "-bit, " << channels << " channels";

      // Change every pixel by +300, and the first two rows by -5000 / +5000.
      const LumaScale scale = ScaleOf(picture);
      for (size_t i = 0; i < frame.pixels.size(); ++i) {
        const int32_t change = i < 64 ? 5000 : i < 128 ? -5000 : 300;
        frame.pixels[i].comp0 = static_cast<int16_t>(frame.pixels[i].comp0 + change);
      }
      PixelsToPicture(frame, &picture);
      const bool colour = channels >= 3;
      for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
          const int32_t change = y == 0 ? 5000 : y == 1 ? -5000 : 300;
          const int32_t code_change = scale.CodeChange(0, change);
          for (int c = 0; c < (colour ? 3 : 1); ++c) {
            const int32_t expected = std::clamp<int32_t>(original.at(x, y, c) + code_change, 0, static_cast<int32_t>(max));
            ASSERT_EQ(picture.at(x, y, c), expected) << x << "," << y << " channel " << c;
          }
          if (channels == 2 || channels == 4) {
            ASSERT_EQ(picture.at(x, y, channels - 1), original.at(x, y, channels - 1)) << "alpha";
          }
        }
      }
    }
  }
  // The integer BT.709 luma: white stays white, black black, weights 0.2126/0.7152/0.0722.
  EXPECT_EQ(RgbLuma(255, 255, 255), 255);
  EXPECT_EQ(RgbLuma(65535, 65535, 65535), 65535);
  EXPECT_EQ(RgbLuma(0, 0, 0), 0);
  EXPECT_EQ(RgbLuma(255, 0, 0), 54);   // 54.2
  EXPECT_EQ(RgbLuma(0, 255, 0), 182);  // 182.4
  EXPECT_EQ(RgbLuma(0, 0, 255), 18);   // 18.4
}

}  // namespace
}  // namespace tolvane::host
