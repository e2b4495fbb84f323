// Test input: PNG files built chunk by chunk, and PNG files taken apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/png_chunk.h"

namespace tolvane::testing {

// A PNG signature and an IHDR chunk (with a valid checksum) claiming an 8-bit
// RGB picture of the given size, and nothing more.
inline std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string ihdr;
  host::AppendBigEndian32(&ihdr, width);
  host::AppendBigEndian32(&ihdr, height);
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  host::AppendPngChunk(&png, "IHDR", ihdr);
  return png;
}

// One chunk of a PNG: its four-letter type and its data.
struct PngChunkParts {
  std::string type;
  std::string data;
};

// The chunks of a PNG whose chunks are all whole (checksums are not looked
// at), up to the end of the file.
inline std::vector<PngChunkParts> PngChunks(std::string_view png) {
  std::vector<PngChunkParts> chunks;
  for (size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = host::BigEndian32(png.data() + at);
    chunks.push_back({std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length))});
    at += 12 + size_t{length};
  }
  return chunks;
}

// A PNG file of the given chunks, each with its checksum.
inline std::string PngOf(const std::vector<PngChunkParts>& chunks) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  for (const auto& chunk : chunks) host::AppendPngChunk(&png, chunk.type, chunk.data);
  return png;
}

// A zlib stream holding data in stored (uncompressed) deflate blocks, for
// image data written by hand.
inline std::string ZlibStored(std::string_view data) {
  std::string out("\x78\x01", 2);
  size_t at = 0;
  do {
    const size_t size = std::min<size_t>(data.size() - at, 65535);
    const bool last = at + size == data.size();
    out += static_cast<char>(last ? 1 : 0);
    for (uint32_t v : {static_cast<uint32_t>(size), static_cast<uint32_t>(~size & 0xFFFF)}) {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>((v >> 8) & 0xFF);
    }
    out.append(data.substr(at, size));
    at += size;
  } while (at < data.size());
  uint32_t a = 1, b = 0;  // Adler-32 of the data
  for (const unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  host::AppendBigEndian32(&out, (b << 16) | a);
  return out;
}

}  // namespace tolvane::testing
