// Fuzz target: the Y4M reader and writer and the conversion of frames to the
// host's pixels, driven the way the tolvane command drives them. The input is
// a stream. Its first bytes are taken from the source and handed back through
// a PrefixSource, as the command does to tell the format; then the header and
// every frame are read. Each run checks:
//   - a refusal has a one-line printable message;
//   - the format read keeps the caps, and its header written back is at most
//     80 bytes, reads back as the same format, drops a tag only when it would
//     not have fit, and is written again byte for byte;
//   - each frame becomes the host's pixels exactly as the luma scale says
//     (comp0 from the luma code, comp1/comp2 from the chroma sample covering
//     the pixel), comes back unchanged when the pixels are, and with comp0
//     changes gets exactly the scale's new codes in luma and untouched chroma;
//   - the frames read, written out as a stream, read back the same, and that
//     stream written again is identical.
// Any difference aborts.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "host/byte_stream.h"
#include "host/frame_convert.h"
#include "host/luma_scale.h"
#include "host/y4m.h"
#include "tests/fuzz/fuzz_check.h"

namespace tolvane::fuzzing {
namespace {

using host::ChromaLayout;
using host::HostFrame;
using host::LumaScale;
using host::Y4mFormat;
using host::Y4mReader;

constexpr char kTarget[] = "y4m";
constexpr std::string_view kRangeTag = "XCOLORRANGE=";

void Require(bool ok, const std::string& what) { fuzzing::Require(ok, kTarget, what); }

int32_t SampleAt(const std::vector<uint8_t>& data, size_t offset, size_t index, int bytes) {
  return bytes == 1 ? data[offset + index]
                    : data[offset + 2 * index] | (data[offset + 2 * index + 1] << 8);
}

void CheckFormat(const Y4mFormat& f) {
  Require(f.width >= 1 && f.width <= host::kMaxY4mDimension, "width outside 1..16384");
  Require(f.height >= 1 && f.height <= host::kMaxY4mDimension, "height outside 1..16384");
  Require(int64_t{f.width} * f.height <= host::kMaxY4mPixels, "frame above the pixel cap");
  Require(f.depth >= 8 && f.depth <= 16, "depth outside 8..16");
  Require(f.bytes_per_sample() == (f.depth > 8 ? 2 : 1), "bytes per sample do not follow the depth");
  int32_t cw = 0, ch = 0;
  switch (f.chroma) {
    case ChromaLayout::k420: cw = (f.width + 1) / 2; ch = (f.height + 1) / 2; break;
    case ChromaLayout::k422: cw = (f.width + 1) / 2; ch = f.height; break;
    case ChromaLayout::k444: cw = f.width; ch = f.height; break;
    case ChromaLayout::kMono: break;
  }
  Require(f.chroma_width() == cw && f.chroma_height() == ch, "chroma plane size");
  const size_t bps = static_cast<size_t>(f.bytes_per_sample());
  Require(f.frame_bytes() == (size_t{1} * f.width * f.height + 2 * size_t{1} * cw * ch) * bps,
          "frame size is not the sum of its planes");
}

bool IsRangeTag(const std::string& tag) { return tag.rfind(kRangeTag, 0) == 0; }

// The header written for a format: within 80 bytes, read back as the same
// format, tags dropped only where they would not have fit.
void CheckHeaderRoundTrip(const Y4mFormat& f) {
  const std::string line = host::FormatY4mHeader(f);
  Require(line.size() <= host::kMaxWrittenHeaderBytes, "written header longer than 80 bytes");
  Require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1,
          "written header is not one line");
  Y4mFormat back;
  std::string error;
  Require(host::ParseY4mHeader(std::string_view(line).substr(0, line.size() - 1), &back, &error),
          "written header does not parse: " + error + " in " + line);
  Require(back.width == f.width && back.height == f.height && back.chroma == f.chroma &&
              back.colour_tag == f.colour_tag && back.depth == f.depth && back.full_range == f.full_range,
          "written header reads back as another format: " + line);

  // A tag may be missing only if adding it would pass 80 bytes.
  const auto dropped_for_room = [&](const std::string& tag) {
    return line.size() + 1 + tag.size() > host::kMaxWrittenHeaderBytes;
  };
  if (back.frame_rate != f.frame_rate) {
    Require(back.frame_rate.empty() && dropped_for_room("F" + f.frame_rate), "F tag lost or changed");
  }
  if (back.interlace != f.interlace) {
    Require(back.interlace == 0 && dropped_for_room("Ix"), "I tag lost or changed");
  }
  if (back.aspect != f.aspect) {
    Require(back.aspect.empty() && dropped_for_room("A" + f.aspect), "A tag lost or changed");
  }
  // The other tags come back in order, the range tag once at most; those
  // missing did not fit.
  std::vector<std::string> others, others_back;
  bool had_range = f.full_range, range_back = false;
  for (const std::string& tag : f.other_tags) {
    if (IsRangeTag(tag)) {
      had_range = true;
    } else {
      others.push_back(tag);
    }
  }
  for (const std::string& tag : back.other_tags) {
    if (IsRangeTag(tag)) {
      Require(!range_back, "colour range written twice");
      range_back = true;
    } else {
      others_back.push_back(tag);
    }
  }
  Require(range_back == had_range, "colour range tag lost or added");
  size_t next = 0;
  for (const std::string& tag : others) {
    if (next < others_back.size() && others_back[next] == tag) {
      ++next;
    } else {
      Require(dropped_for_room(tag), "tag " + tag + " dropped though it fits");
    }
  }
  Require(next == others_back.size(), "written header has tags that were not read");
  Require(host::FormatY4mHeader(back) == line, "header written twice differs");
}

// One value of comp0 after the filter, from the input's bytes: small and
// large steps, and the extremes of the 16 bits.
int16_t ChangedComp0(int16_t comp0, uint8_t choice) {
  constexpr int32_t kSteps[] = {0, 1, -1, 2, -37, 600, -4096, 4096, 20000, -20000};
  if (choice >= 250) return choice & 1 ? INT16_MAX : INT16_MIN;
  return static_cast<int16_t>(comp0 + kSteps[choice % std::size(kSteps)]);
}

void CheckConversion(const Y4mFormat& f, const std::vector<uint8_t>& data, HostFrame* frame) {
  const LumaScale scale = host::ScaleOf(f);
  const int bps = f.bytes_per_sample();
  const size_t count = static_cast<size_t>(f.width) * f.height;
  const size_t cb = f.luma_bytes(), cr = cb + f.chroma_plane_bytes();

  host::Y4mToPixels(f, data.data(), frame);
  Require(frame->info.pixels == frame->pixels.data() && frame->pixels.size() == count &&
              frame->info.width == f.width && frame->info.height == f.height && frame->info.stride == f.width,
          "FrameInfo does not describe the pixels");
  const int x_shift = f.chroma == ChromaLayout::k444 ? 0 : 1;
  const int y_shift = f.chroma == ChromaLayout::k420 ? 1 : 0;
  for (int32_t y = 0; y < f.height; ++y) {
    for (int32_t x = 0; x < f.width; ++x) {
      const size_t i = static_cast<size_t>(y) * f.width + x;
      const Pixel& p = frame->pixels[i];
      Require(p.comp0 == scale.ToComp0(SampleAt(data, 0, i, bps)), "comp0 is not the luma code on the scale");
      int32_t u = 0, v = 0;
      if (f.chroma != ChromaLayout::kMono) {
        const size_t c = static_cast<size_t>(y >> y_shift) * f.chroma_width() + (x >> x_shift);
        u = scale.ChromaToComp(SampleAt(data, cb, c, bps));
        v = scale.ChromaToComp(SampleAt(data, cr, c, bps));
      }
      Require(p.comp1 == static_cast<uint16_t>(u) && p.comp2 == static_cast<uint16_t>(v),
              "comp1/comp2 are not the covering chroma samples");
    }
  }

  // Unchanged pixels give the frame back unchanged.
  std::vector<uint8_t> back = data;
  host::PixelsToY4m(f, *frame, back.data());
  Require(back == data, "an unchanged frame came back changed");

  // Changed comp0: the scale's new codes in luma, chroma untouched.
  std::vector<int16_t> before(count);
  for (size_t i = 0; i < count; ++i) {
    before[i] = frame->pixels[i].comp0;
    frame->pixels[i].comp0 = ChangedComp0(before[i], static_cast<uint8_t>(data[(i * 7) % data.size()] ^ i));
  }
  host::PixelsToY4m(f, *frame, back.data());
  for (size_t i = 0; i < count; ++i) {
    const int32_t code = SampleAt(data, 0, i, bps);
    Require(SampleAt(back, 0, i, bps) == scale.ApplyChange(code, before[i], frame->pixels[i].comp0),
            "luma code after a change is not the scale's");
  }
  Require(std::equal(back.begin() + static_cast<ptrdiff_t>(cb), back.end(), data.begin() + static_cast<ptrdiff_t>(cb)),
          "chroma changed");

  // The 8-bit luma of the before/after picture.
  const std::vector<uint8_t> gray = host::Y4mLumaAs8Bit(f, data.data());
  Require(gray.size() == count, "8-bit luma has the wrong size");
  for (size_t i = 0; i < count; ++i) {
    Require(gray[i] == std::min(SampleAt(data, 0, i, bps) >> (f.depth - 8), 255), "8-bit luma value");
  }
}

struct ReadResult {
  bool header_ok = false;
  Y4mFormat format;
  std::vector<std::vector<uint8_t>> frames;
  bool clean_end = false;
};

// Reads a whole stream as the command does: the first bytes taken to tell the
// format, then handed back in front of the rest.
ReadResult ReadStream(std::string_view bytes, bool convert) {
  ReadResult out;
  host::MemorySource memory(bytes);
  std::string head(9, '\0');
  head.resize(memory.Read(head.data(), head.size()));
  host::PrefixSource source(head, memory);
  Y4mReader reader(source);
  std::string error;
  if (!reader.ReadHeader(&error)) {
    RequireCleanMessage(error, kTarget);
    return out;
  }
  out.header_ok = true;
  out.format = reader.format();
  Require(reader.header_bytes() >= 10 && reader.header_bytes() <= host::kMaxY4mLine + 1 &&
              bytes[reader.header_bytes() - 1] == '\n',
          "header size");
  std::vector<uint8_t> data;
  HostFrame frame;  // one for the stream, as the command keeps it
  for (;;) {
    const Y4mReader::Result result = reader.ReadFrame(&data, &error);
    if (result == Y4mReader::Result::kEnd) {
      out.clean_end = true;
      break;
    }
    if (result == Y4mReader::Result::kError) {
      RequireCleanMessage(error, kTarget);
      break;
    }
    Require(data.size() == out.format.frame_bytes(), "frame data of the wrong size");
    Require(reader.frames_read() == static_cast<int64_t>(out.frames.size()) + 1, "frame count");
    if (convert) CheckConversion(out.format, data, &frame);
    out.frames.push_back(data);
  }
  return out;
}

std::string WriteStream(const Y4mFormat& format, const std::vector<std::vector<uint8_t>>& frames) {
  host::StringSink sink;
  host::Y4mWriter writer(sink, format);
  Require(writer.WriteHeader(), "writing the header failed");
  for (const auto& frame : frames) Require(writer.WriteFrame(frame.data()), "writing a frame failed");
  return sink.bytes();
}

}  // namespace
}  // namespace tolvane::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::fuzzing;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const ReadResult read = ReadStream(bytes, true);
  if (!read.header_ok) return 0;
  CheckFormat(read.format);
  CheckHeaderRoundTrip(read.format);

  // What was read, written out, reads back the same; written again, the
  // same bytes.
  const std::string written = WriteStream(read.format, read.frames);
  const ReadResult again = ReadStream(written, false);
  Require(again.header_ok && again.clean_end, "the written stream does not read back");
  Require(again.format.frame_bytes() == read.format.frame_bytes() && again.frames == read.frames,
          "the written stream reads back with other frames");
  Require(WriteStream(again.format, again.frames) == written, "the stream written twice differs");
  return 0;
}
