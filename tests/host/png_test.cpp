// PNG reading and writing: every sample layout at 8 and 16 bits, palette
// pictures, image data split over chunks (empty ones too), and the pictures
// that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

// A 3x2 palette picture of 8-bit indices, made by hand (the writer makes
// none), as its chunks; it shows kPaletteSamples.
constexpr uint16_t kPaletteSamples[] = {10, 20, 30, 200, 100, 0, 10, 20, 30,
                                        0, 0, 0, 255, 255, 255, 200, 100, 0};
std::vector<testing::PngChunkParts> PaletteChunks() {
  std::string ihdr;
  AppendBigEndian32(&ihdr, 3);
  AppendBigEndian32(&ihdr, 2);
  ihdr += std::string("\x08\x03\x00\x00\x00", 5);
  const std::string palette("\x0a\x14\x1e\xc8\x64\x00\x00\x00\x00\xff\xff\xff", 12);
  const std::string rows("\x00\x00\x01\x00\x00\x02\x03\x01", 8);  // filter 0, then indices
  return {{"IHDR", ihdr}, {"PLTE", palette}, {"IDAT", testing::ZlibStored(rows)}, {"IEND", ""}};
}

// The PNG with its image data laid out anew where its first IDAT chunk was:
// in layout, each 'd' is an IDAT chunk with the next share of the data, each
// 'e' an IDAT chunk without data (an empty layout leaves no IDAT chunk).
std::string WithImageData(std::string_view png, std::string_view layout) {
  std::vector<testing::PngChunkParts> chunks, image;
  std::string data;
  size_t first = SIZE_MAX;
  for (auto& chunk : testing::PngChunks(png)) {
    if (chunk.type != "IDAT") {
      chunks.push_back(std::move(chunk));
      continue;
    }
    if (first == SIZE_MAX) first = chunks.size();
    data += chunk.data;
  }
  const size_t shares = static_cast<size_t>(std::count(layout.begin(), layout.end(), 'd'));
  size_t share = 0;
  for (char c : layout) {
    if (c == 'e') {
      image.push_back({"IDAT", ""});
    } else {
      const size_t begin = data.size() * share / shares, end = data.size() * ++share / shares;
      image.push_back({"IDAT", data.substr(begin, end - begin)});
    }
  }
  chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(first), image.begin(), image.end());
  return testing::PngOf(chunks);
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

// IDAT chunks without data may stand anywhere among the others and add
// nothing: the picture is the one without them (the decoder used to copy
// into a null buffer when the first one was empty).
TEST(Png, EmptyImageDataChunksLeaveThePictureUnchanged) {
  std::mt19937 engine(testing::TestSeed());
  std::string rgb8, gray_alpha16, error;
  ASSERT_TRUE(EncodePng(RandomPicture(engine, 37, 23, 3, 8), &rgb8, &error));
  ASSERT_TRUE(EncodePng(RandomPicture(engine, 19, 5, 2, 16), &gray_alpha16, &error));
  const std::string palette = testing::PngOf(PaletteChunks());
  Picture palette_picture;
  ASSERT_TRUE(DecodePng(palette, &palette_picture, &error)) << error;
  EXPECT_EQ(palette_picture.samples, std::vector<uint16_t>(std::begin(kPaletteSamples), std::end(kPaletteSamples)));

  // 'd' a share of the image data, 'e' an empty chunk ("dd" only splits it).
  const char* const layouts[] = {"dd", "ed", "eed", "ded", "de", "dee", "edeede"};
  for (const std::string& png : {rgb8, gray_alpha16, palette}) {
    Picture plain;
    ASSERT_TRUE(DecodePng(png, &plain, &error)) << error;
    for (const char* layout : layouts) {
      Picture picture;
      ASSERT_TRUE(DecodePng(WithImageData(png, layout), &picture, &error)) << layout << ": " << error;
      EXPECT_EQ(picture.width, plain.width) << layout;
      EXPECT_EQ(picture.height, plain.height) << layout;
      EXPECT_EQ(picture.channels, plain.channels) << layout;
      EXPECT_EQ(picture.depth, plain.depth) << layout;
      EXPECT_EQ(picture.samples, plain.samples) << layout << ", " << plain.channels << " channels";
    }
  }
}

TEST(Png, RefusesBrokenAndOversizedPictures) {
  std::mt19937 engine(testing::TestSeed());
  std::string good, error;
  ASSERT_TRUE(EncodePng(RandomPicture(engine, 40, 30, 3, 8), &good, &error));
  const std::vector<testing::PngChunkParts> palette = PaletteChunks();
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
      {WithImageData(good, ""), "it has no image data"},
      {WithImageData(good, "eee"), "it has no image data"},
      {testing::PngOf({palette[0], {"IDAT", ""}, palette[1], palette[2], palette[3]}),
       "its image data comes before its palette"},
      {testing::PngOf({palette[0], palette[2], palette[1], palette[3]}), "its image data comes before its palette"},
  };
  for (const auto& c : cases) {
    Picture picture;
    EXPECT_FALSE(DecodePng(c.bytes, &picture, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << "expected '" << c.message << "', got: " << error;
  }
}

}  // namespace
}  // namespace tolvane::host
