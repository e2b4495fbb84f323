// Test input: the bytes of a PNG that has only its header chunk.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace tolvane::testing
