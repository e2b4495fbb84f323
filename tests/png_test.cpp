// PNG reading and writing: every sample layout at 8 and 16 bits, and the
// pictures that are refused.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/png_image.h"
#include "tests/test_frame.h"

namespace tolvane::host {
namespace {

Picture RandomPicture(std::mt19937& engine, int32_t width, int32_t height, int channels, int depth) {
  Picture p;
  p.width = width;
  p.height = height;
  p.channels = channels;
  p.depth = depth;
  p.samples.resize(static_cast<size_t>(width) * height * channels);
  const uint32_t mask = (1u << depth) - 1;
  // Smooth ramps with noise, so that every row filter gets used.
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        p.at(x, y, c) = static_cast<uint16_t>(((x * 37 + y * 11 + c * 1000) * (depth == 16 ? 257 : 1) +
                                               (engine() % 5)) & mask);
  p.at(0, 0, 0) = static_cast<uint16_t>(mask);
  return p;
}

TEST(Png, EveryLayoutRoundTrips) {
  std::mt19937 engine(testing::TestSeed());
  for (int depth : {8, 16}) {
    for (int channels = 1; channels <= 4; ++channels) {
      for (auto [w, h] : {std::pair{1, 1}, std::pair{37, 23}, std::pair{64, 3}}) {
        const Picture picture = RandomPicture(engine, w, h, channels, depth);
        std::string bytes, error;
        ASSERT_TRUE(EncodePng(picture, &bytes, &error)) << error;
        EXPECT_TRUE(LooksLikePng(bytes));
        Picture back;
        ASSERT_TRUE(DecodePng(bytes, &back, &error)) << depth << "-bit " << channels << ": " << error;
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.height, h);
        EXPECT_EQ(back.channels, channels);
        EXPECT_EQ(back.depth, depth);
        EXPECT_EQ(back.samples, picture.samples) << depth << "-bit, " << channels << " channels, " << w << "x" << h;
      }
    }
  }
}

// A PNG made of an IHDR for the given size and nothing else useful.
std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string ihdr("IHDR", 4);
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>(v >> shift);
  }
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : ihdr) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc = ~crc;
  std::string png("\x89PNG\r\n\x1a\n\x00\x00\x00\x0d", 12);
  png += ihdr;
  for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>(crc >> shift);
  return png;
}

TEST(Png, RefusesBrokenAndOversizedPictures) {
  std::mt19937 engine(testing::TestSeed());
  std::string good, error;
  ASSERT_TRUE(EncodePng(RandomPicture(engine, 40, 30, 3, 8), &good, &error));
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "not a PNG picture"},
      {"GIF89a", "not a PNG picture"},
      {good.substr(0, 8), "unreadable PNG"},
      {good.substr(0, good.size() / 2), "unreadable PNG"},
      {PngHeaderOnly(16385, 16), "PNG picture 16385x16 is over the limit"},
      {PngHeaderOnly(10000, 10000), "PNG picture 10000x10000 is over the limit"},
      {PngHeaderOnly(0, 10), "unreadable PNG"},
  };
  for (const auto& c : cases) {
    Picture picture;
    EXPECT_FALSE(DecodePng(c.bytes, &picture, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "expected '" << c.message << "', got: " << error;
  }
}

}  // namespace
}  // namespace tolvane::host
