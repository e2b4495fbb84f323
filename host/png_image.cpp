#include "host/png_image.h"

#include <cstdlib>
#include <cstring>

#include "host/png_chunk.h"

// stb in this file only, and only its PNG parts.
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wtype-limits"
#endif
#include <stb_image.h>
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tolvane::host {
namespace {

static_assert(kMaxPictureDimension == STBI_MAX_DIMENSIONS);

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);

uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// One scanline filtered with each of the five PNG filters; the one with the
// smallest sum of magnitudes (bytes read as signed) goes out.
void FilterRow(const uint8_t* row, const uint8_t* previous, size_t size, size_t pixel_bytes,
               std::vector<uint8_t>* candidate, std::string* out) {
  int best_filter = 0;
  uint64_t best_cost = UINT64_MAX;
  std::vector<uint8_t> best;
  for (int filter = 0; filter < 5; ++filter) {
    candidate->resize(size);
    uint64_t cost = 0;
    for (size_t i = 0; i < size; ++i) {
      const int a = i >= pixel_bytes ? row[i - pixel_bytes] : 0;
      const int b = previous != nullptr ? previous[i] : 0;
      const int c = (previous != nullptr && i >= pixel_bytes) ? previous[i - pixel_bytes] : 0;
      int predicted = 0;
      switch (filter) {
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) / 2; break;
        case 4: predicted = Paeth(a, b, c); break;
        default: break;
      }
      const uint8_t v = static_cast<uint8_t>(row[i] - predicted);
      (*candidate)[i] = v;
      cost += static_cast<uint64_t>(std::abs(static_cast<int8_t>(v)));
    }
    if (cost < best_cost) {
      best_cost = cost;
      best_filter = filter;
      best.swap(*candidate);
    }
  }
  out->push_back(static_cast<char>(best_filter));
  out->append(reinterpret_cast<const char*>(best.data()), best.size());
}

// 16-bit PNG: samples big-endian, each row filtered, deflated by stb.
bool Encode16(const Picture& picture, std::string* bytes, std::string* error) {
  static constexpr uint8_t kColourType[5] = {0, 0, 4, 2, 6};
  const size_t row_bytes = static_cast<size_t>(picture.width) * picture.channels * 2;
  const size_t pixel_bytes = static_cast<size_t>(picture.channels) * 2;
  std::string filtered;
  filtered.reserve((row_bytes + 1) * static_cast<size_t>(picture.height));
  std::vector<uint8_t> row(row_bytes), previous(row_bytes), candidate;
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint16_t* samples = picture.samples.data() + static_cast<size_t>(y) * picture.width * picture.channels;
    for (size_t i = 0; i < row_bytes / 2; ++i) {
      row[2 * i] = static_cast<uint8_t>(samples[i] >> 8);
      row[2 * i + 1] = static_cast<uint8_t>(samples[i]);
    }
    FilterRow(row.data(), y > 0 ? previous.data() : nullptr, row_bytes, pixel_bytes, &candidate,
              &filtered);
    row.swap(previous);
  }
  if (filtered.size() > static_cast<size_t>(INT32_MAX)) {
    *error = "picture too large to encode";
    return false;
  }
  int compressed_size = 0;
  unsigned char* compressed =
      stbi_zlib_compress(reinterpret_cast<unsigned char*>(filtered.data()),
                         static_cast<int>(filtered.size()), &compressed_size, 8);
  if (compressed == nullptr) {
    *error = "out of memory while compressing the PNG";
    return false;
  }
  std::string header;
  AppendBigEndian32(&header, static_cast<uint32_t>(picture.width));
  AppendBigEndian32(&header, static_cast<uint32_t>(picture.height));
  header += static_cast<char>(16);
  header += static_cast<char>(kColourType[picture.channels]);
  header.append(3, '\0');  // deflate, adaptive filters, no interlace
  bytes->assign(kSignature);
  AppendPngChunk(bytes, "IHDR", header);
  AppendPngChunk(bytes, "IDAT",
                 std::string_view(reinterpret_cast<const char*>(compressed), static_cast<size_t>(compressed_size)));
  AppendPngChunk(bytes, "IEND", {});
  STBIW_FREE(compressed);
  return true;
}

// A chunk type for a message: four letters, or their codes when they are not.
std::string ChunkName(std::string_view type) {
  std::string name;
  for (char c : type) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      name += c;
    } else {
      name += "\\x";
      name += "0123456789abcdef"[(c >> 4) & 0xF];
      name += "0123456789abcdef"[c & 0xF];
    }
  }
  return name;
}

// Deflate yields at most 1032 bytes per byte of its data (a 258-byte match
// coded in 2 bits), so compressed image data smaller than the picture's
// samples / 1032 cannot hold them.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Bits per pixel of an IHDR's bit depth and colour type (the smallest, 1,
// for a colour type stb_image will refuse anyway).
uint64_t BitsPerPixel(uint8_t depth, uint8_t colour_type) {
  const int channels = colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1;
  return uint64_t{depth == 0 ? 1u : depth} * channels;
}

// Walks the chunks of a PNG: each must lie within the file, have a type of
// four letters and match its checksum; the first must be a well-formed IHDR
// within the size caps and the chunks must end with IEND (bytes after it are
// ignored); a palette picture's palette must come before its image data; the
// image data must be large enough to hold the picture.
// stb_image checks none of the checksums, reads zeros past the end of the
// data, and sets aside memory for the whole picture before it finds the data
// short; without this walk a damaged or cut file could decode as garbage,
// fail with an unhelpful reason, or make a few bytes ask for a gigabyte.
// Sets *empty_image_chunks to the number of IDAT chunks without data.
bool CheckChunks(std::string_view bytes, int* empty_image_chunks, std::string* error) {
  size_t at = kSignature.size();
  uint64_t width = 0, height = 0, bits_per_pixel = 0, image_data = 0;
  bool palette_needed = false;
  *empty_image_chunks = 0;
  for (int index = 0;; ++index) {
    if (bytes.size() - at < 8) {
      *error = index == 0 ? "unreadable PNG: cut short before its IHDR chunk"
                          : "unreadable PNG: cut short (it ends before its IEND chunk)";
      return false;
    }
    const uint32_t length = BigEndian32(bytes.data() + at);
    const std::string_view type = bytes.substr(at + 4, 4);
    const std::string name = ChunkName(type);
    if (name.size() != 4) {
      *error = "unreadable PNG: damaged (chunk " + std::to_string(index + 1) + " has the type '" + name + "')";
      return false;
    }
    if (length > 0x7FFFFFFFu || bytes.size() - at - 8 < size_t{length} + 4) {
      *error = "unreadable PNG: cut short (chunk " + name + " of " + std::to_string(length) +
               " bytes runs past the end of the file)";
      return false;
    }
    if (Crc32(bytes.substr(at + 4, size_t{length} + 4)) != BigEndian32(bytes.data() + at + 8 + length)) {
      *error = "unreadable PNG: damaged (chunk " + name + " fails its checksum)";
      return false;
    }
    if (index == 0) {
      if (type != "IHDR" || length != 13) {
        *error = "unreadable PNG: damaged (it starts with chunk " + name + " instead of a 13-byte IHDR)";
        return false;
      }
      width = BigEndian32(bytes.data() + at + 8);
      height = BigEndian32(bytes.data() + at + 12);
      bits_per_pixel = BitsPerPixel(static_cast<uint8_t>(bytes[at + 16]), static_cast<uint8_t>(bytes[at + 17]));
      palette_needed = bytes[at + 17] == 3;
      if (width == 0 || height == 0) {
        *error = "unreadable PNG: the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                 " pixels";
        return false;
      }
      if (width > static_cast<uint64_t>(kMaxPictureDimension) ||
          height > static_cast<uint64_t>(kMaxPictureDimension) ||
          width * height > static_cast<uint64_t>(kMaxPicturePixels)) {
        *error = "PNG picture " + std::to_string(width) + "x" + std::to_string(height) +
                 " is over the limit of " + std::to_string(kMaxPictureDimension) + " per side and " +
                 std::to_string(kMaxPicturePixels) + " pixels";
        return false;
      }
    }
    if (type == "PLTE") palette_needed = false;
    if (type == "IDAT") {
      if (palette_needed) {
        *error = "unreadable PNG: damaged (its image data comes before its palette)";
        return false;
      }
      image_data += length;
      if (length == 0) ++*empty_image_chunks;
    }
    if (type == "IEND") {
      if (image_data == 0) {
        *error = "unreadable PNG: damaged (it has no image data)";
        return false;
      }
      const uint64_t sample_bytes = (width * height * bits_per_pixel + 7) / 8;
      if (sample_bytes > (image_data + 1) * kMaxDeflateRatio) {
        *error = "unreadable PNG: cut short (" + std::to_string(image_data) +
                 " bytes of image data cannot hold a " + std::to_string(width) + "x" +
                 std::to_string(height) + " picture)";
        return false;
      }
      return true;
    }
    at += 12 + size_t{length};
  }
}

// The PNG up to its IEND chunk without the IDAT chunks that hold no data
// (the picture is the same). stb_image reads an IDAT chunk's data into its
// buffer before it has set one up, and copies to a null pointer when the
// first chunks are empty. The chunks must have passed CheckChunks.
std::string WithoutEmptyImageChunks(std::string_view bytes) {
  std::string out(kSignature);
  size_t at = kSignature.size();
  for (;;) {
    const uint32_t length = BigEndian32(bytes.data() + at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type != "IDAT" || length != 0) out.append(bytes.substr(at, 12 + size_t{length}));
    if (type == "IEND") return out;
    at += 12 + size_t{length};
  }
}

// stb_image's reason for a failure, printable (it can carry the raw bytes of
// a chunk type).
std::string FailureReason() {
  const char* reason = stbi_failure_reason();
  std::string text;
  for (const char* p = reason; p != nullptr && *p != '\0' && text.size() < 60; ++p) {
    text += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
  }
  return text.empty() ? "corrupt data" : text;
}

void AppendToString(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                             static_cast<size_t>(size));
}

}  // namespace

bool LooksLikePng(std::string_view bytes) { return bytes.substr(0, kSignature.size()) == kSignature; }

bool DecodePng(std::string_view bytes, Picture* picture, std::string* error) {
  if (!LooksLikePng(bytes)) {
    *error = "not a PNG picture";
    return false;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    *error = "PNG file is too large";
    return false;
  }
  int empty_image_chunks = 0;
  if (!CheckChunks(bytes, &empty_image_chunks, error)) return false;
  std::string mended;
  if (empty_image_chunks > 0) {
    mended = WithoutEmptyImageChunks(bytes);
    bytes = mended;
  }
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int size = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, size, &width, &height, &channels)) {
    *error = "unreadable PNG: " + FailureReason();
    return false;
  }
  const bool sixteen = stbi_is_16_bit_from_memory(data, size) != 0;
  Picture out;
  void* pixels = sixteen ? static_cast<void*>(stbi_load_16_from_memory(data, size, &width, &height, &channels, 0))
                         : static_cast<void*>(stbi_load_from_memory(data, size, &width, &height, &channels, 0));
  if (pixels == nullptr) {
    *error = "unreadable PNG: " + FailureReason();
    return false;
  }
  out.width = width;
  out.height = height;
  out.channels = channels;
  out.depth = sixteen ? 16 : 8;
  const size_t count = static_cast<size_t>(width) * height * channels;
  out.samples.resize(count);
  if (sixteen) {
    std::memcpy(out.samples.data(), pixels, count * 2);
  } else {
    const auto* p = static_cast<const uint8_t*>(pixels);
    for (size_t i = 0; i < count; ++i) out.samples[i] = p[i];
  }
  stbi_image_free(pixels);
  *picture = std::move(out);
  return true;
}

bool EncodePng(const Picture& picture, std::string* bytes, std::string* error) {
  if (picture.width <= 0 || picture.height <= 0 || picture.channels < 1 || picture.channels > 4 ||
      picture.samples.size() != static_cast<size_t>(picture.width) * picture.height * picture.channels) {
    *error = "cannot encode a picture of that shape";
    return false;
  }
  if (picture.depth == 16) return Encode16(picture, bytes, error);
  std::vector<uint8_t> narrow(picture.samples.begin(), picture.samples.end());
  bytes->clear();
  if (!stbi_write_png_to_func(AppendToString, bytes, picture.width, picture.height,
                              picture.channels, narrow.data(), picture.width * picture.channels)) {
    *error = "cannot encode the PNG";
    return false;
  }
  return true;
}

}  // namespace tolvane::host
