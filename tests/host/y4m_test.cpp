// Y4M headers, frames and streams: what is accepted, what is refused and
// with which message, and what is written back.
#include <gtest/gtest.h>

#include <string>

#include "host/y4m.h"

namespace tolvane::host {
namespace {

struct GoodHeader {
  std::string line;
  int32_t width, height;
  ChromaLayout chroma;
  int depth;
  bool full_range;
  char interlace;
  size_t frame_bytes;
};

TEST(Y4mHeader, AcceptsEveryLayoutAndDepth) {
  using enum ChromaLayout;
  // Worked sizes: 64x48 4:2:0 is 3072 luma bytes plus two 32x24 chroma planes, 4608 in all. With
  // odd sizes the chroma rounds up, so 65x47 4:2:0 gets 33x24 chroma planes. A line without a C
  // tag parses as 8-bit limited-range 4:2:0. Doubled spaces between tags are accepted.
  const GoodHeader cases[] = {
      {"YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG", 64, 48, k420, 8, false, 'p', 64 * 48 * 3 / 2},
      {"YUV4MPEG2 W64 H48 C420paldv", 64, 48, k420, 8, false, 0, 4608},
      {"YUV4MPEG2 W64 H48 C420mpeg2 It", 64, 48, k420, 8, false, 't', 4608},
      {"YUV4MPEG2 W64 H48 C420 Ib", 64, 48, k420, 8, false, 'b', 4608},
      {"YUV4MPEG2 W64 H48", 64, 48, k420, 8, false, 0, 4608},  // no C: 4:2:0
      {"YUV4MPEG2 W65 H47 C420jpeg Im", 65, 47, k420, 8, false, 'm', 65 * 47 + 2 * 33 * 24},
      {"YUV4MPEG2 W65 H47 C422", 65, 47, k422, 8, false, 0, 65 * 47 + 2 * 33 * 47},
      {"YUV4MPEG2 W65 H47 C444 XCOLORRANGE=FULL", 65, 47, k444, 8, true, 0, 65 * 47 * 3},
      {"YUV4MPEG2 W65 H47 Cmono", 65, 47, kMono, 8, false, 0, 65 * 47},
      {"YUV4MPEG2 W64 H48 C420p10 XYSCSS=420P10 XCOLORRANGE=LIMITED", 64, 48, k420, 10, false, 0, 4608 * 2},
      {"YUV4MPEG2 W64 H48 C422p10 XCOLORRANGE=FULL", 64, 48, k422, 10, true, 0, 64 * 48 * 4},
      {"YUV4MPEG2 W64 H48 C444p16", 64, 48, k444, 16, false, 0, 64 * 48 * 6},
      {"YUV4MPEG2 W64 H48 C420p9", 64, 48, k420, 9, false, 0, 4608 * 2},
      {"YUV4MPEG2 W64 H48 C444p12", 64, 48, k444, 12, false, 0, 64 * 48 * 6},
      {"YUV4MPEG2 W64 H48 Cmono16 XCOLORRANGE=FULL", 64, 48, kMono, 16, true, 0, 64 * 48 * 2},
      {"YUV4MPEG2 W64 H48 Cmono10", 64, 48, kMono, 10, false, 0, 64 * 48 * 2},
      {"YUV4MPEG2 W1 H1 C420jpeg", 1, 1, k420, 8, false, 0, 3},
      {"YUV4MPEG2  W16384 H4096  C420jpeg", 16384, 4096, k420, 8, false, 0, 16384 * 4096 * 3 / 2},
  };
  // Each line is parsed into a fresh format, so no field can carry over from the case before.
  for (const GoodHeader& c : cases) {
    Y4mFormat format;
    std::string error;
    ASSERT_TRUE(ParseY4mHeader(c.line, &format, &error)) << c.line << ": " << error;
    EXPECT_EQ(format.width, c.width) << c.line;
    EXPECT_EQ(format.height, c.height) << c.line;
    EXPECT_EQ(format.chroma, c.chroma) << c.line;
    EXPECT_EQ(format.depth, c.depth) << c.line;
    EXPECT_EQ(format.full_range, c.full_range) << c.line;
    EXPECT_EQ(format.interlace, c.interlace) << c.line;
    EXPECT_EQ(format.frame_bytes(), c.frame_bytes) << c.line;
  }
}

// The message is matched as a substring, so a case may give only the part that matters, as "width"
// does for the overflowing number.
TEST(Y4mHeader, RefusesBadHeadersWithTheirReason) {
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {"", "not a YUV4MPEG2 stream"},
      {"YUV4MPEG W64 H48", "not a YUV4MPEG2 stream"},
      {"YUV4MPEG2W64 H48", "not a YUV4MPEG2 stream"},
      {"YUV4MPEG2 H48", "no width (W)"},
      {"YUV4MPEG2 W64", "no height (H)"},
      {"YUV4MPEG2 W0 H48", "width '0' is not a number from 1 to 16384"},
      {"YUV4MPEG2 W-5 H48", "width '-5' is not a number"},
      {"YUV4MPEG2 W64x H48", "width '64x'"},
      {"YUV4MPEG2 W16385 H48", "width '16385' is not a number from 1 to 16384"},
      {"YUV4MPEG2 W99999999999 H48", "width"},
      {"YUV4MPEG2 W64 H0", "height '0'"},
      {"YUV4MPEG2 W16384 H16384", "larger than 67108864 pixels"},
      {"YUV4MPEG2 W64 H48 C411", "unsupported Y4M colour space 'C411'"},
      {"YUV4MPEG2 W64 H48 C444alpha", "unsupported Y4M colour space 'C444alpha'"},
      {"YUV4MPEG2 W64 H48 C420p8", "unsupported Y4M colour space"},
      {"YUV4MPEG2 W64 H48 C420p17", "unsupported Y4M colour space"},
      {"YUV4MPEG2 W64 H48 C422p", "unsupported Y4M colour space"},
      {"YUV4MPEG2 W64 H48 Cmono8", "unsupported Y4M colour space"},
      {"YUV4MPEG2 W64 H48 Ix", "unknown interlace tag 'Ix'"},
      {"YUV4MPEG2 W64 H48 F25", "bad frame rate 'F25'"},
      {"YUV4MPEG2 W64 H48 A1:x", "bad aspect 'A1:x'"},
      {"YUV4MPEG2 W64 H48 XCOLORRANGE=WIDE", "unknown colour range 'XCOLORRANGE=WIDE'"},
  };
  for (const auto& c : cases) {
    Y4mFormat format;
    std::string error;
    EXPECT_FALSE(ParseY4mHeader(c.line, &format, &error)) << c.line;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.line << " gave: " << error;
    // The error has to fit on one line, so no parse message may hold a newline.
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
}

// Tags come back in the order they were read, with the same spellings. Unknown X tags such as XFOO
// are kept. FormatY4mHeader ends the line with the newline.
TEST(Y4mHeader, WrittenAgainWithItsTags) {
  const std::string lines[] = {
      "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG",
      "YUV4MPEG2 W160 H120 F25:2 It A9:8 C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED",
      "YUV4MPEG2 W64 H48 F30000:1001 Ib A0:0 C422p10 XCOLORRANGE=FULL XFOO",
      "YUV4MPEG2 W64 H48 C420paldv",
      "YUV4MPEG2 W64 H48 Cmono16 XCOLORRANGE=FULL",
  };
  for (const std::string& line : lines) {
    Y4mFormat format;
    std::string error;
    ASSERT_TRUE(ParseY4mHeader(line, &format, &error)) << error;
    EXPECT_EQ(FormatY4mHeader(format), line + "\n");
  }
}

// At most 80 bytes: tags of less need give way first, W, H and C never.
TEST(Y4mHeader, WrittenInAtMost80Bytes) {
  Y4mFormat format;
  std::string error;
  // XYSCSS=420P10 is the one tag dropped. Without it the line is exactly 80 bytes with its
  // newline; keeping it would make 94. XA and XB stand after it and still stay.
  const std::string line =
      "YUV4MPEG2 W1920 H1080 F30000:1001 It A1:1 C420p10 XYSCSS=420P10 XCOLORRANGE=LIMITED XA=1 XB=2";
  ASSERT_TRUE(ParseY4mHeader(line, &format, &error)) << error;
  const std::string written = FormatY4mHeader(format);
  EXPECT_EQ(written, "YUV4MPEG2 W1920 H1080 F30000:1001 It A1:1 C420p10 XCOLORRANGE=LIMITED XA=1 XB=2\n");
  EXPECT_LE(written.size(), kMaxWrittenHeaderBytes);

  const std::string huge =
      "YUV4MPEG2 W16384 H4096 F999999999:999999999 Im A999999999:999999999 C420paldv XCOLORRANGE=FULL";
  ASSERT_TRUE(ParseY4mHeader(huge, &format, &error)) << error;
  const std::string short_written = FormatY4mHeader(format);
  EXPECT_LE(short_written.size(), kMaxWrittenHeaderBytes) << short_written;
  EXPECT_EQ(short_written, "YUV4MPEG2 W16384 H4096 F999999999:999999999 Im C420paldv XCOLORRANGE=FULL\n");
}

// Builds the header line, then each frame as "FRAME\n" and its bytes, each byte being (frame * 7 +
// byte) & 0xFF. The last frame gets last_frame_bytes, so a short value makes a truncated stream.
// With frames 0 only the header line is left.
std::string Stream(const std::string& header, int frames, size_t frame_bytes, size_t last_frame_bytes) {
  std::string s = header + "\n";
  for (int i = 0; i < frames; ++i) {
    s += "FRAME\n";
    const size_t n = i + 1 == frames ? last_frame_bytes : frame_bytes;
    for (size_t j = 0; j < n; ++j) s += static_cast<char>((i * 7 + j) & 0xFF);
  }
  return s;
}

TEST(Y4mReader, ReadsFramesOneByOne) {
  // 3x3 4:2:0 frames hold 9 luma bytes and two 2x2 chroma planes, 17 bytes in all.
  const std::string header = "YUV4MPEG2 W3 H3 C420jpeg";  // 9 + 2 * 4 bytes
  std::string bytes = Stream(header, 3, 17, 17);
  // The offset is the header line with its newline, plus the first "FRAME\n" (6) and its 17 bytes,
  // plus "FRAME" (5). So the parameter lands in the second frame's FRAME line, just before its
  // newline.
  bytes.insert(header.size() + 1 + 17 + 6 + 5, " Ixyz");  // frame parameters are allowed
  MemorySource source(bytes);
  Y4mReader reader(source);
  std::string error;
  ASSERT_TRUE(reader.ReadHeader(&error)) << error;
  // header_bytes counts the header's newline as well.
  EXPECT_EQ(reader.header_bytes(), header.size() + 1);
  std::vector<uint8_t> data;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(reader.ReadFrame(&data, &error), Y4mReader::Result::kFrame) << error;
    ASSERT_EQ(data.size(), 17u);
    // Byte 1 of frame i must be (i * 7 + 1) & 0xFF. This shows the frames come in order and the
    // inserted parameter did not shift the data.
    EXPECT_EQ(data[1], (i * 7 + 1) & 0xFF);
  }
  // Once the last frame has been read, the end of input gives kEnd, not kError.
  EXPECT_EQ(reader.ReadFrame(&data, &error), Y4mReader::Result::kEnd);
  EXPECT_EQ(reader.frames_read(), 3);

  // The writer gives back the same bytes (without frame parameters).
  StringSink sink;
  // The writer takes the first reader's format. A second stream with no frame parameters is then
  // copied through it, and the sink must match that stream byte for byte, header line included.
  Y4mWriter writer(sink, reader.format());
  ASSERT_TRUE(writer.WriteHeader());
  const std::string two_frames = Stream(header, 2, 17, 17);
  MemorySource again(two_frames);
  Y4mReader second(again);
  ASSERT_TRUE(second.ReadHeader(&error));
  while (second.ReadFrame(&data, &error) == Y4mReader::Result::kFrame) ASSERT_TRUE(writer.WriteFrame(data.data()));
  EXPECT_EQ(sink.bytes(), two_frames);
}

// A good_frames of -1 means the header itself must fail. Otherwise that many frames are read
// first, and the next ReadFrame must return kError. Frames are numbered from 1 in the message. A
// header without C parses as 4:2:0, so each frame here takes 17 bytes.
TEST(Y4mReader, RefusesBrokenStreamsNamingTheFrame) {
  const std::string header = "YUV4MPEG2 W3 H3 C420jpeg\n";
  const struct {
    std::string bytes;
    int good_frames;
    std::string message;
  } cases[] = {
      {"", -1, "input is empty"},
      {"YUV4MPEG2 W3 H3", -1, "header line has no end"},
      {"RIFF....", -1, "not a YUV4MPEG2 stream"},
      {"YUV4MPEG2 W3 H3 " + std::string(5000, 'X'), -1, "header line is longer than 4096 bytes"},
      {Stream("YUV4MPEG2 W3 H3", 2, 17, 16), 1, "frame 2 is truncated: 16 of 17 bytes"},
      {Stream("YUV4MPEG2 W3 H3", 1, 17, 0), 0, "frame 1 is truncated: 0 of 17 bytes"},
      {header + "FRAME", 0, "frame 1 is truncated (its FRAME line has no end)"},
      {header + "FRAMEX\n", 0, "frame 1: expected a FRAME line, found 'FRAMEX'"},
      {Stream("YUV4MPEG2 W3 H3", 2, 17, 17) + "garbage\n", 2, "frame 3: expected a FRAME line, found 'garbage'"},
      {header + "FRAME " + std::string(5000, 'x') + "\n", 0, "frame 1: FRAME line is longer than 4096 bytes"},
  };
  for (const auto& c : cases) {
    MemorySource source(c.bytes);
    Y4mReader reader(source);
    std::string error;
    std::vector<uint8_t> data;
    if (c.good_frames < 0) {
      EXPECT_FALSE(reader.ReadHeader(&error)) << c.message;
    } else {
      ASSERT_TRUE(reader.ReadHeader(&error)) << error;
      for (int i = 0; i < c.good_frames; ++i) {
        ASSERT_EQ(reader.ReadFrame(&data, &error), Y4mReader::Result::kFrame) << error;
      }
      EXPECT_EQ(reader.ReadFrame(&data, &error), Y4mReader::Result::kError) << c.message;
    }
    // Both branches leave their message in error, and it is checked the same way for each case.
    EXPECT_NE(error.find(c.message), std::string::npos) << "expected '" << c.message << "', got: " << error;
  }
}

}  // namespace
}  // namespace tolvane::host
