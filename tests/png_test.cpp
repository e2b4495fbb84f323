// PNG reading and writing: every sample layout at 8 and 16 bits, and the
// pictures that are refused.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/png_chunk.h"
#include "host/png_image.h"
#include "tests/test_frame.h"
#include "tests/png_bytes.h"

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

// The checksum against published values, so that the writer and the
// reader's check cannot agree on a wrong one: the standard check value of
// CRC-32, and the IEND chunk that ends every PNG (its bytes are fixed).
TEST(Png, ChunkChecksumsAreTheStandardOnes) {
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(Crc32(""), 0u);
  std::string iend;
  AppendPngChunk(&iend, "IEND", {});
  EXPECT_EQ(iend, std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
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
      {testing::PngHeaderOnly(16385, 16), "PNG picture 16385x16 is over the limit"},
      {testing::PngHeaderOnly(10000, 10000), "PNG picture 10000x10000 is over the limit"},
      {testing::PngHeaderOnly(0, 10), "unreadable PNG"},
  };
  for (const auto& c : cases) {
    Picture picture;
    EXPECT_FALSE(DecodePng(c.bytes, &picture, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "expected '" << c.message << "', got: " << error;
  }
}

}  // namespace
}  // namespace tolvane::host
