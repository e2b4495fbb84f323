// Fuzz target: the PNG reader (chunk walk, size caps, stb_image's decoder)
// and the conversion of a picture to the host's pixels and back. The input is
// a PNG file. It is decoded as it is, and, when any chunk's checksum is wrong,
// a second time with every checksum mended, so that the fuzzer gets past the
// checksum test into the decoder. Each run checks:
//   - a refusal has a one-line printable message;
//   - a decoded picture keeps the caps (16384 a side, 2^26 pixels), has 1 to 4
//     channels of 8 or 16 bits, and samples that fit its depth;
//   - the host's pixels carry the luma scale's comp0 of the gray sample or of
//     the BT.709 luma, and comp1/comp2 of B - Y and R - Y; unchanged pixels
//     give the picture back unchanged, and comp0 changes give exactly the
//     scale's new codes (the same change to R, G and B), alpha untouched;
//   - a small picture, encoded and decoded again, comes back the same.
// (Conversion and round trip only for pictures small enough to keep runs
// short; see below.)
// Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/frame_convert.h"
#include "host/luma_scale.h"
#include "host/png_chunk.h"
#include "host/png_image.h"
#include "tests/fuzz/fuzz_check.h"

namespace tolvane::fuzzing {
namespace {

using host::HostFrame;
using host::LumaScale;
using host::Picture;

constexpr char kTarget[] = "png";
// A few kilobytes of PNG can hold tens of millions of pixels (deflate packs
// up to 1032 bytes into one). Pictures up to this many pixels are converted
// to the host's pixels and back; larger ones are only decoded, to keep each
// run short.
constexpr int64_t kMaxConvertedPixels = int64_t{1} << 20;
// Pictures up to this many pixels are also encoded and decoded again.
constexpr int64_t kMaxRoundTripPixels = 4096;

void Require(bool ok, const std::string& what) { fuzzing::Require(ok, kTarget, what); }

// The input with the checksum of every whole chunk set right.
std::string WithChecksumsMended(std::string_view bytes) {
  std::string out(bytes);
  size_t at = 8;  // after the signature
  while (out.size() >= at + 12) {
    const uint32_t length = host::BigEndian32(out.data() + at);
    if (length > out.size() - at - 12) break;
    const uint32_t crc = host::Crc32(std::string_view(out).substr(at + 4, size_t{length} + 4));
    for (int k = 0; k < 4; ++k) out[at + 8 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
    at += 12 + size_t{length};
  }
  return out;
}

// One value of comp0 after the filter: small and large steps, and the
// extremes of the 16 bits.
int16_t ChangedComp0(int16_t comp0, uint8_t choice) {
  constexpr int32_t kSteps[] = {0, 1, -1, 3, -45, 700, -4096, 4096, 25000, -25000};
  if (choice >= 250) return choice & 1 ? INT16_MAX : INT16_MIN;
  return static_cast<int16_t>(comp0 + kSteps[choice % std::size(kSteps)]);
}

void CheckConversion(const Picture& picture) {
  const LumaScale scale = host::ScaleOf(picture);
  Require(scale.full_range && scale.depth == picture.depth, "pictures are full range at their depth");
  const bool colour = picture.channels >= 3;
  const size_t count = static_cast<size_t>(picture.width) * picture.height;
  HostFrame frame;
  host::PictureToPixels(picture, &frame);
  Require(frame.info.pixels == frame.pixels.data() && frame.pixels.size() == count &&
              frame.info.width == picture.width && frame.info.height == picture.height &&
              frame.info.stride == picture.width,
          "FrameInfo does not describe the pixels");
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const Pixel& p = frame.pixels[static_cast<size_t>(y) * picture.width + x];
      if (colour) {
        const int32_t r = picture.at(x, y, 0), g = picture.at(x, y, 1), b = picture.at(x, y, 2);
        const int32_t luma = host::RgbLuma(r, g, b);
        Require(luma >= 0 && luma <= scale.max_code, "BT.709 luma outside the code range");
        Require(p.comp0 == scale.ToComp0(luma) && p.comp1 == static_cast<uint16_t>(scale.ToComp0(b - luma)) &&
                    p.comp2 == static_cast<uint16_t>(scale.ToComp0(r - luma)),
                "colour pixel is not its BT.709 luma and differences on the scale");
      } else {
        Require(p.comp0 == scale.ToComp0(picture.at(x, y, 0)), "gray pixel is not its sample on the scale");
      }
    }
  }

  Picture back = picture;
  host::PixelsToPicture(frame, &back);
  Require(back.samples == picture.samples, "unchanged pixels changed the picture");

  std::vector<int16_t> before(count);
  for (size_t i = 0; i < count; ++i) {
    before[i] = frame.pixels[i].comp0;
    frame.pixels[i].comp0 = ChangedComp0(before[i], static_cast<uint8_t>(picture.samples[(i * 5) % picture.samples.size()] ^ i));
  }
  host::PixelsToPicture(frame, &back);
  for (int32_t y = 0; y < picture.height; ++y) {
    for (int32_t x = 0; x < picture.width; ++x) {
      const size_t i = static_cast<size_t>(y) * picture.width + x;
      const int32_t after = frame.pixels[i].comp0;
      if (colour) {
        const int32_t change = after == before[i] ? 0 : scale.CodeChange(before[i], after);
        for (int c = 0; c < 3; ++c) {
          const int32_t expected = std::clamp(picture.at(x, y, c) + change, 0, scale.max_code);
          Require(back.at(x, y, c) == expected, "colour sample after a change is not the scale's");
        }
      } else {
        Require(back.at(x, y, 0) == scale.ApplyChange(picture.at(x, y, 0), before[i], after),
                "gray sample after a change is not the scale's");
      }
      if (picture.channels == 2 || picture.channels == 4) {
        Require(back.at(x, y, picture.channels - 1) == picture.at(x, y, picture.channels - 1), "alpha changed");
      }
    }
  }
}

void CheckPicture(std::string_view bytes) {
  Picture picture;
  std::string error;
  if (!host::DecodePng(bytes, &picture, &error)) {
    RequireCleanMessage(error, kTarget);
    return;
  }
  Require(host::LooksLikePng(bytes), "decoded something without the PNG signature");
  Require(picture.width >= 1 && picture.width <= host::kMaxPictureDimension && picture.height >= 1 &&
              picture.height <= host::kMaxPictureDimension &&
              int64_t{picture.width} * picture.height <= host::kMaxPicturePixels,
          "picture outside the size caps");
  Require(picture.channels >= 1 && picture.channels <= 4, "channels outside 1..4");
  Require(picture.depth == 8 || picture.depth == 16, "depth neither 8 nor 16");
  Require(picture.samples.size() == static_cast<size_t>(picture.width) * picture.height * picture.channels,
          "sample count does not match the size");
  if (picture.depth == 8) {
    Require(std::all_of(picture.samples.begin(), picture.samples.end(), [](uint16_t s) { return s <= 255; }),
            "8-bit picture with a sample above 255");
  }
  if (int64_t{picture.width} * picture.height <= kMaxConvertedPixels) CheckConversion(picture);

  if (int64_t{picture.width} * picture.height <= kMaxRoundTripPixels) {
    std::string encoded;
    Require(host::EncodePng(picture, &encoded, &error), "cannot encode a decoded picture: " + error);
    Picture back;
    Require(host::DecodePng(encoded, &back, &error), "the encoded picture does not decode: " + error);
    Require(back.width == picture.width && back.height == picture.height && back.channels == picture.channels &&
                back.depth == picture.depth && back.samples == picture.samples,
            "the picture encoded and decoded again differs");
  }
}

}  // namespace
}  // namespace tolvane::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::fuzzing;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckPicture(bytes);
  if (bytes.size() >= 8) {
    const std::string mended = WithChecksumsMended(bytes);
    if (mended != bytes) CheckPicture(mended);
  }
  return 0;
}
