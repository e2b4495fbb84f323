// PNG pictures: read through stb_image (PNG only), written through
// stb_image_write (8 bits per sample) or a small writer of our own (16 bits,
// over stb's deflate).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::host {

inline constexpr int32_t kMaxPictureDimension = 16384;       // width or height
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;  // width x height

// A picture of interleaved samples: 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;
  int depth = 8;                  ///< 8 or 16 bits per sample
  std::vector<uint16_t> samples;  ///< width x height x channels, row by row

  uint16_t& at(int32_t x, int32_t y, int channel) {
    return samples[(static_cast<size_t>(y) * width + x) * channels + channel];
  }
  uint16_t at(int32_t x, int32_t y, int channel) const {
    return samples[(static_cast<size_t>(y) * width + x) * channels + channel];
  }
};

// True when bytes start with the PNG signature.
bool LooksLikePng(std::string_view bytes);

// Decodes a PNG held in memory. Palette and low-depth pictures come out as
// 8-bit; 16-bit pictures keep their 16 bits. Pictures above the caps are
// refused before their pixels are decoded. On failure returns false and sets
// *error to a one-line message.
bool DecodePng(std::string_view bytes, Picture* picture, std::string* error);

// Encodes a picture as PNG (8- or 16-bit, as its depth says).
bool EncodePng(const Picture& picture, std::string* bytes, std::string* error);

}  // namespace tolvane::host
