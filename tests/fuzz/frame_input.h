// How the frame fuzz target reads its input: the frame's size and padding,
// the host's values and the pixels. Every byte string is a valid input; the
// header bytes past the end of a short input read as 0.
//
//   byte 0       width - 1, modulo 100                  (width 1..100)
//   byte 1       height - 1, modulo 100                 (height 1..100)
//   byte 2       bits 0-2: pixels of padding after each row (stride - width)
//                bit 3:    no settings callback before the frame; the derived
//                          values are zero, as when the module is loaded
//                bits 4-7: every comp0 is shifted right, with its sign, by this
//                          many bits, so small differences (and with them the
//                          threshold) come into play
//   bytes 3-4    amount - 1, modulo 500                 (amount 1..500)
//   byte 5       range - 1, modulo 20                   (range 1..20)
//   bytes 6-7    threshold, modulo 501                  (threshold 0..500)
//   bytes 8-11   per-field check box value, any 32-bit value
//   bytes 12...  comp0, comp1, comp2 of each pixel, row by row, 16 bits each;
//                taken again from the start of this part when they run out,
//                all 0 when there are none
// Multi-byte values are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/test_frame.h"

namespace tolvane::fuzzing {

inline constexpr int32_t kMaxFrameSide = 100;
inline constexpr size_t kFrameHeaderBytes = 12;

struct FrameInput {
  int32_t width = 1;
  int32_t height = 1;
  int32_t stride_pad = 0;
  bool without_settings_callback = false;
  int comp0_shift = 0;
  testing::HostValues values;
  const uint8_t* pixel_bytes = nullptr;
  size_t pixel_byte_count = 0;
};

inline FrameInput ReadFrameInput(const uint8_t* data, size_t size) {
  auto byte = [&](size_t i) -> uint32_t { return i < size ? data[i] : 0u; };
  auto u16 = [&](size_t i) { return byte(i) | byte(i + 1) << 8; };
  auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };

  FrameInput in;
  in.width = 1 + static_cast<int32_t>(byte(0) % kMaxFrameSide);
  in.height = 1 + static_cast<int32_t>(byte(1) % kMaxFrameSide);
  in.stride_pad = static_cast<int32_t>(byte(2) & 7);
  in.without_settings_callback = (byte(2) & 8) != 0;
  in.comp0_shift = static_cast<int>(byte(2) >> 4);
  in.values = testing::HostValues(1 + static_cast<int32_t>(u16(3) % 500),
                                  1 + static_cast<int32_t>(byte(5) % 20),
                                  static_cast<int32_t>(u16(6) % 501),
                                  static_cast<int32_t>(u32(8)));
  if (size > kFrameHeaderBytes) {
    in.pixel_bytes = data + kFrameHeaderBytes;
    in.pixel_byte_count = size - kFrameHeaderBytes;
  }
  return in;
}

// The frame the input describes, with the guard pixels and the padding of a
// TestFrame around it.
inline testing::TestFrame MakeFrame(const FrameInput& in) {
  testing::TestFrame frame(in.width, in.height, in.stride_pad);
  size_t next = 0;
  auto u16 = [&]() -> uint16_t {
    if (in.pixel_byte_count == 0) return 0;
    const uint8_t lo = in.pixel_bytes[next++ % in.pixel_byte_count];
    const uint8_t hi = in.pixel_bytes[next++ % in.pixel_byte_count];
    return static_cast<uint16_t>(lo | hi << 8);
  };
  for (int32_t y = 0; y < in.height; ++y) {
    for (int32_t x = 0; x < in.width; ++x) {
      Pixel& p = frame.at(x, y);
      p.comp0 = static_cast<int16_t>(static_cast<int16_t>(u16()) >> in.comp0_shift);
      p.comp1 = u16();
      p.comp2 = u16();
    }
  }
  return frame;
}

}  // namespace tolvane::fuzzing
