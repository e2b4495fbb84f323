// PNG chunks: a chunk's checksum and a whole chunk put together. Used by the
// PNG writer and reader, and by the tests and fuzzer that build PNG input.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::host {

// CRC-32 as PNG (and zlib) use it: reflected polynomial 0xEDB88320, register
// starting with every bit set and inverted at the end.
inline uint32_t Crc32(std::string_view bytes) {
  static constexpr std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The 32-bit number whose four bytes, most significant first, start at p.
inline uint32_t BigEndian32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}

// The four bytes of v, most significant first, appended to out.
inline void AppendBigEndian32(std::string* out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
  out->append(bytes, 4);
}

// Appends one chunk: the length of data, the four-letter type, the data and
// the checksum of type and data.
inline void AppendPngChunk(std::string* out, std::string_view type, std::string_view data) {
  AppendBigEndian32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out->size();
  out->append(type);
  out->append(data);
  AppendBigEndian32(out, Crc32(std::string_view(*out).substr(start)));
}

}  // namespace tolvane::host
