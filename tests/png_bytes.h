// Test input: the bytes of a PNG that has only its header chunk.
#pragma once

#include <cstdint>
#include <string>

namespace tolvane::testing {

// A PNG signature and an IHDR chunk (with a valid checksum) claiming an 8-bit
// RGB picture of the given size, and nothing more.
inline std::string PngHeaderOnly(uint32_t width, uint32_t height) {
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

}  // namespace tolvane::testing
