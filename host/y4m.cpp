/*
 * Reads and writes Y4M streams. ParseY4mHeader turns a header line into a Y4mFormat. The format's
 * size methods give frame_bytes, which Y4mReader::ReadFrame reads after each FRAME line, so
 * ReadHeader must run before the first ReadFrame. FormatY4mHeader rebuilds a header line within
 * kMaxWrittenHeaderBytes, and Y4mWriter writes that line and then raw frames of the same size. The
 * helpers in the unnamed namespace check numbers, ratios and colour tags, and make tag text
 * printable for error messages.
 */
#include "host/y4m.h"

#include <algorithm>
#include <array>

namespace tolvane::host {
namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";
constexpr std::string_view kFrameMagic = "FRAME";

// A decimal number of at most 9 digits, nothing else.
bool ParseNumber(std::string_view text, int32_t* value) {
  // Nine digits keep v below 10^9, so the int32_t cannot overflow: "999999999" is accepted and a
  // tenth digit is refused. Leading zeros are accepted.
  if (text.empty() || text.size() > 9) return false;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// "N:D", both decimal numbers.
bool ParseRatio(std::string_view text) {
  // The text is split at the first colon, so "1:2:3" fails because ':' is not a digit. The two
  // numbers are only checked and then dropped, so "0:0" passes.
  const size_t colon = text.find(':');
  int32_t n = 0, d = 0;
  return colon != std::string_view::npos && ParseNumber(text.substr(0, colon), &n) &&
         ParseNumber(text.substr(colon + 1), &d);
}

// Printable for a message: control bytes and long tags shortened.
std::string Quote(std::string_view text) {
  std::string out;
  // Only the first 40 bytes are shown. Any byte outside printable ASCII, including a negative char
  // from UTF-8, becomes '?'.
  for (char c : text.substr(0, 40)) {
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  if (text.size() > 40) out += "...";
  return out;
}

// The C tag: layout and depth.
bool ParseColourTag(std::string_view tag, ChromaLayout* chroma, int* depth) {
  // The bare 4:2:0 names are caught here, so the family loop below never accepts an empty rest for
  // 420.
  if (tag == "420jpeg" || tag == "420paldv" || tag == "420mpeg2" || tag == "420") {
    *chroma = ChromaLayout::k420;
    *depth = 8;
    return true;
  }
  struct Family {
    std::string_view prefix;
    ChromaLayout chroma;
  };
  // 8-bit names are the bare prefix; ffmpeg adds "pN" (or "N" for mono).
  constexpr std::array<Family, 4> families = {{{"420", ChromaLayout::k420},
                                               {"422", ChromaLayout::k422},
                                               {"444", ChromaLayout::k444},
                                               {"mono", ChromaLayout::kMono}}};
  // The prefixes do not overlap, so the first match decides the result. For example, "422p10"
  // leaves "p10", which gives 4:2:2 at depth 10. "mono16" has no 'p' and gives depth 16. "420xyz"
  // is refused because the rest does not start with 'p'.
  for (const Family& family : families) {
    if (tag.substr(0, family.prefix.size()) != family.prefix) continue;
    std::string_view rest = tag.substr(family.prefix.size());
    if (rest.empty() && family.chroma != ChromaLayout::k420) {
      *chroma = family.chroma;
      *depth = 8;
      return true;
    }
    if (family.chroma != ChromaLayout::kMono) {
      if (rest.empty() || rest[0] != 'p') return false;
      rest.remove_prefix(1);
    }
    int32_t bits = 0;
    // 8-bit formats exist only as bare names, so "420p8" and "mono8" are refused.
    if (!ParseNumber(rest, &bits) || bits < 9 || bits > 16) return false;
    *chroma = family.chroma;
    *depth = bits;
    return true;
  }
  return false;
}

}  // namespace

int32_t Y4mFormat::chroma_width() const {
  switch (chroma) {
    case ChromaLayout::k420:
    // Odd widths round up, so a width of 5 gives chroma 3 samples wide.
    case ChromaLayout::k422: return (width + 1) / 2;
    case ChromaLayout::k444: return width;
    case ChromaLayout::kMono: return 0;
  }
  return 0;
}

int32_t Y4mFormat::chroma_height() const {
  switch (chroma) {
    case ChromaLayout::k420: return (height + 1) / 2;
    case ChromaLayout::k422:
    case ChromaLayout::k444: return height;
    case ChromaLayout::kMono: return 0;
  }
  return 0;
}

size_t Y4mFormat::luma_bytes() const {
  // The factors are multiplied in size_t, so the largest frame (2^26 pixels at 2 bytes each)
  // cannot overflow int32.
  return static_cast<size_t>(width) * static_cast<size_t>(height) * bytes_per_sample();
}

size_t Y4mFormat::chroma_plane_bytes() const {
  return static_cast<size_t>(chroma_width()) * static_cast<size_t>(chroma_height()) *
         bytes_per_sample();
}

// Mono has empty chroma planes. For example, a 1920x1080 8-bit 4:2:0 frame is 2073600 + 2 x 518400
// = 3110400 bytes.
size_t Y4mFormat::frame_bytes() const { return luma_bytes() + 2 * chroma_plane_bytes(); }

bool ParseY4mHeader(std::string_view line, Y4mFormat* format, std::string* error) {
  // The magic must be followed by a space or the end of the line, so "YUV4MPEG2X" is refused.
  if (line.substr(0, kMagic.size()) != kMagic ||
      (line.size() > kMagic.size() && line[kMagic.size()] != ' ')) {
    *error = "not a YUV4MPEG2 stream (no YUV4MPEG2 header)";
    return false;
  }
  // The tags fill a default format, so a missing C tag leaves 420jpeg at 8 bits and limited range.
  // *format is written only on success.
  Y4mFormat out;
  bool have_width = false, have_height = false;
  std::string_view rest = line.substr(kMagic.size());
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    const std::string_view tag = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // Leading, doubled and trailing spaces give empty tags, and those are skipped.
    if (tag.empty()) continue;  // runs of blanks
    const std::string_view value = tag.substr(1);
    switch (tag[0]) {
      case 'W':
      case 'H': {
        int32_t n = 0;
        // Each repeated W or H replaces the earlier one.
        if (!ParseNumber(value, &n) || n <= 0 || n > kMaxY4mDimension) {
          *error = std::string("Y4M header: ") + (tag[0] == 'W' ? "width" : "height") + " '" +
                   Quote(value) + "' is not a number from 1 to " +
                   std::to_string(kMaxY4mDimension);
          return false;
        }
        (tag[0] == 'W' ? out.width : out.height) = n;
        (tag[0] == 'W' ? have_width : have_height) = true;
        break;
      }
      case 'F':
      case 'A':
        if (!ParseRatio(value)) {
          *error = std::string("Y4M header: bad ") + (tag[0] == 'F' ? "frame rate" : "aspect") +
                   " '" + Quote(tag) + "'";
          return false;
        }
        (tag[0] == 'F' ? out.frame_rate : out.aspect) = std::string(value);
        break;
      case 'I':
        if (value.size() != 1 || std::string_view("ptbm").find(value[0]) == std::string_view::npos) {
          *error = "Y4M header: unknown interlace tag '" + Quote(tag) + "'";
          return false;
        }
        out.interlace = value[0];
        break;
      case 'C':
        if (!ParseColourTag(value, &out.chroma, &out.depth)) {
          *error = "unsupported Y4M colour space '" + Quote(tag) +
                   "' (4:2:0, 4:2:2, 4:4:4 or mono, 8 to 16 bits)";
          return false;
        }
        out.colour_tag = std::string(value);
        break;
      default:
        // XCOLORRANGE is checked and read here, and then kept whole in other_tags like any unknown
        // tag. FormatY4mHeader uses it to write the range back in the same place.
        if (value.substr(0, 11) == "COLORRANGE=" && tag[0] == 'X') {
          const std::string_view range = value.substr(11);
          if (range != "FULL" && range != "LIMITED") {
            *error = "Y4M header: unknown colour range '" + Quote(tag) + "'";
            return false;
          }
          out.full_range = range == "FULL";
        }
        out.other_tags.emplace_back(tag);
        break;
    }
  }
  // When both W and H are missing, the message names the width.
  if (!have_width || !have_height) {
    *error = std::string("Y4M header: no ") + (have_width ? "height (H)" : "width (W)");
    return false;
  }
  // The product is taken in int64_t. 8192x8192 (2^26) passes, and 16384x16384 is refused.
  if (int64_t{out.width} * out.height > kMaxY4mPixels) {
    *error = "Y4M frame " + std::to_string(out.width) + "x" + std::to_string(out.height) +
             " is larger than " + std::to_string(kMaxY4mPixels) + " pixels";
    return false;
  }
  *format = std::move(out);
  return true;
}

std::string FormatY4mHeader(const Y4mFormat& format) {
  struct Tag {
    std::string text;
    // Tags with need 0 are written even past the byte limit. Tags with lower numbers win the space
    // first.
    int need;  // 0: always; lower numbers are kept longer
  };
  std::vector<Tag> tags;
  tags.push_back({"W" + std::to_string(format.width), 0});
  tags.push_back({"H" + std::to_string(format.height), 0});
  if (!format.frame_rate.empty()) tags.push_back({"F" + format.frame_rate, 2});
  if (format.interlace != 0) tags.push_back({std::string("I") + format.interlace, 3});
  if (!format.aspect.empty()) tags.push_back({"A" + format.aspect, 4});
  tags.push_back({"C" + format.colour_tag, 0});
  // XCOLORRANGE stays where it was; full range must be written even when
  // the tag was not read.
  constexpr std::string_view kRange = "XCOLORRANGE=";
  const std::string range = std::string(kRange) + (format.full_range ? "FULL" : "LIMITED");
  bool range_written = false;
  int need = 5;
  for (const std::string& other : format.other_tags) {
    // The first XCOLORRANGE tag takes its value from full_range, so a changed range is still
    // written. Any later XCOLORRANGE tags are dropped.
    if (other.rfind(kRange, 0) == 0) {
      if (!range_written) tags.push_back({range, 1});
      range_written = true;
    } else {
      // The other tags get needs 5, 6 and so on in arrival order, so the earliest of them is kept
      // first.
      tags.push_back({other, need++});
    }
  }
  // With no range tag read, limited range is what the reader assumes, so only full range needs a
  // new tag.
  if (!range_written && format.full_range) tags.push_back({range, 1});

  // Take tags by need while they fit, then write the kept ones in order.
  std::vector<const Tag*> by_need;
  for (const Tag& tag : tags) by_need.push_back(&tag);
  // A stable sort keeps tags of equal need in the order they were added.
  std::stable_sort(by_need.begin(), by_need.end(),
                   [](const Tag* a, const Tag* b) { return a->need < b->need; });
  // This is a greedy count. "YUV4MPEG2" plus the newline is 10 bytes, and " W1920" brings it to
  // 16. A tag that does not fit is skipped, but a later, shorter tag may still fit.
  size_t length = kMagic.size() + 1;  // the newline
  std::vector<bool> kept(tags.size(), false);
  for (const Tag* tag : by_need) {
    const size_t with = length + 1 + tag->text.size();
    if (tag->need == 0 || with <= kMaxWrittenHeaderBytes) {
      length = with;
      // The pointer difference gives the tag's index in tags. This is valid because tags is not
      // changed after by_need is built.
      kept[static_cast<size_t>(tag - tags.data())] = true;
    }
  }
  // The kept tags are written in their original order, not in the order of need.
  std::string line(kMagic);
  for (size_t i = 0; i < tags.size(); ++i) {
    if (kept[i]) line += " " + tags[i].text;
  }
  line += '\n';
  return line;
}

// The line is read one byte at a time, so no frame bytes after the newline are taken from the
// source. A line of exactly kMaxY4mLine bytes is accepted, and one more byte before the newline
// sets too_long.
bool Y4mReader::ReadLine(std::string* line, bool* any, bool* too_long) {
  line->clear();
  *any = false;
  *too_long = false;
  char c = 0;
  while (source_.Read(&c, 1) == 1) {
    *any = true;
    if (c == '\n') return true;
    if (line->size() == kMaxY4mLine) {
      *too_long = true;
      return false;
    }
    line->push_back(c);
  }
  return false;
}

bool Y4mReader::ReadHeader(std::string* error) {
  std::string line;
  bool any = false, too_long = false;
  if (!ReadLine(&line, &any, &too_long)) {
    // The causes are tested in a fixed order: read failure, empty input, a line that is too long,
    // a wrong magic, and otherwise a missing newline.
    if (source_.failed()) *error = "cannot read the Y4M header (read error)";
    else if (!any) *error = "input is empty (no YUV4MPEG2 header)";
    else if (too_long) *error = "Y4M header line is longer than " + std::to_string(kMaxY4mLine) + " bytes";
    else if (line.substr(0, kMagic.size()) != kMagic) *error = "not a YUV4MPEG2 stream (no YUV4MPEG2 header)";
    else *error = "Y4M header line has no end (no newline before the end of the input)";
    return false;
  }
  header_bytes_ = line.size() + 1;
  return ParseY4mHeader(line, &format_, error);
}

Y4mReader::Result Y4mReader::ReadFrame(std::vector<uint8_t>* data, std::string* error) {
  // Messages count frames from 1, and frames_read_ counts only complete frames.
  const std::string frame = "frame " + std::to_string(frames_read_ + 1);
  std::string line;
  bool any = false, too_long = false;
  if (!ReadLine(&line, &any, &too_long)) {
    if (source_.failed()) {
      *error = frame + ": read error";
      return Result::kError;
    }
    // A clean end means no byte at all. A partial FRAME line is reported as truncation.
    if (!any) return Result::kEnd;
    *error = too_long ? frame + ": FRAME line is longer than " + std::to_string(kMaxY4mLine) + " bytes"
                      : frame + " is truncated (its FRAME line has no end)";
    return Result::kError;
  }
  // Parameters after "FRAME " are accepted and ignored.
  if (line.substr(0, kFrameMagic.size()) != kFrameMagic ||
      (line.size() > kFrameMagic.size() && line[kFrameMagic.size()] != ' ')) {
    *error = frame + ": expected a FRAME line, found '" + Quote(line) + "'";
    return Result::kError;
  }
  // The buffer grows with the bytes that arrive (doubling, from 64 KiB), so
  // a short input whose header claims the largest frame costs memory in
  // proportion to its own size, not 400 MB. Later frames of the same size
  // reuse it as it is.
  constexpr size_t kFirstChunk = size_t{1} << 16;
  const size_t size = format_.frame_bytes();
  // Shrinking first makes *data end at exactly frame_bytes. The growth steps for 3110400 bytes are
  // 65536, 131072 and so on up to 2097152, then 3110400.
  if (data->size() > size) data->resize(size);
  size_t got = 0;
  while (got < size) {
    if (got == data->size()) data->resize(std::min(size, std::max(2 * got, kFirstChunk)));
    const size_t count = source_.Read(data->data() + got, data->size() - got);
    // A count of 0 stops the loop. source_.failed() then tells a read error from a short input.
    if (count == 0) break;
    got += count;
  }
  if (got < size) {
    *error = source_.failed() ? frame + ": read error"
                              : frame + " is truncated: " + std::to_string(got) + " of " +
                                    std::to_string(size) + " bytes";
    return Result::kError;
  }
  ++frames_read_;
  return Result::kFrame;
}

bool Y4mWriter::WriteHeader() {
  const std::string header = FormatY4mHeader(format_);
  return sink_.Write(header.data(), header.size());
}

bool Y4mWriter::WriteFrame(const uint8_t* data) {
  constexpr std::string_view kFrameLine = "FRAME\n";
  // A FRAME line without parameters is written, then exactly frame_bytes from data. If the first
  // write fails, the frame is not written.
  return sink_.Write(kFrameLine.data(), kFrameLine.size()) &&
         sink_.Write(data, format_.frame_bytes());
}

}  // namespace tolvane::host
