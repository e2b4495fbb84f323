// YUV4MPEG2 (Y4M) streams: a header line, then frames of planar samples, each
// after a "FRAME" line.
//
// Read: 4:2:0 (C420jpeg, C420paldv, C420mpeg2, C420), 4:2:2 (C422), 4:4:4
// (C444) and mono (Cmono) at 8 bits, and the 9- to 16-bit forms ffmpeg
// writes (C420p10, C422p12, C444p16, Cmono16, ...: two bytes per sample,
// little-endian). No C tag means C420jpeg. XCOLORRANGE=FULL or =LIMITED gives
// the range; without it the range is limited. Chroma planes of odd sizes
// round up. The F, I and A tags and every other tag (X extensions included)
// are kept as text and written out again.
//
// Written: the same tags, in the order W H F I A C X..., in at most
// kMaxWrittenHeaderBytes bytes (newline included). W, H and C are always
// written; when everything does not fit, the others are taken in this order
// of need, each only if it still fits: XCOLORRANGE (it changes what the
// samples mean), F, I, A, then the other tags as they came.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/byte_stream.h"

namespace tolvane::host {

inline constexpr int32_t kMaxY4mDimension = 16384;      // width or height
inline constexpr int64_t kMaxY4mPixels = int64_t{1} << 26;  // width x height
inline constexpr size_t kMaxY4mLine = 4096;             // header or FRAME line
inline constexpr size_t kMaxWrittenHeaderBytes = 80;

enum class ChromaLayout { k420, k422, k444, kMono };

struct Y4mFormat {
  int32_t width = 0;
  int32_t height = 0;
  ChromaLayout chroma = ChromaLayout::k420;
  std::string colour_tag = "420jpeg";  ///< C tag value as read ("420jpeg", "422p10", ...)
  int depth = 8;                        ///< bits per sample, 8 to 16
  bool full_range = false;              ///< from XCOLORRANGE; written back in its place
  char interlace = 0;                   ///< 'p', 't', 'b', 'm', or 0 when absent
  std::string frame_rate;               ///< F value as read, "" when absent
  std::string aspect;                   ///< A value as read, "" when absent
  std::vector<std::string> other_tags;  ///< X and unknown tags, whole ("XYSCSS=420JPEG"), in order

  int bytes_per_sample() const { return depth > 8 ? 2 : 1; }
  int32_t chroma_width() const;   ///< 0 for mono
  int32_t chroma_height() const;  ///< 0 for mono
  size_t luma_bytes() const;
  size_t chroma_plane_bytes() const;
  size_t frame_bytes() const;     ///< all planes of one frame
};

// Parses a header line (without its newline). On failure returns false and
// sets *error to a one-line message.
bool ParseY4mHeader(std::string_view line, Y4mFormat* format, std::string* error);

// The header line for format, newline included, at most kMaxWrittenHeaderBytes.
std::string FormatY4mHeader(const Y4mFormat& format);

// Reads a stream one frame at a time: memory for one frame, not the stream.
class Y4mReader {
 public:
  explicit Y4mReader(ByteSource& source) : source_(source) {}

  // Reads and parses the header line.
  bool ReadHeader(std::string* error);

  enum class Result { kFrame, kEnd, kError };
  // Reads the next frame's samples into *data (resized to frame_bytes()).
  // kEnd at a clean end of the stream; kError (with *error naming the frame,
  // counted from 1) for a bad FRAME line or a truncated frame.
  Result ReadFrame(std::vector<uint8_t>* data, std::string* error);

  const Y4mFormat& format() const { return format_; }
  size_t header_bytes() const { return header_bytes_; }  ///< header line with its newline
  int64_t frames_read() const { return frames_read_; }

 private:
  // Reads a line up to '\n' (not kept). False at the end of the data or when
  // longer than kMaxY4mLine; *any tells whether anything was read at all.
  bool ReadLine(std::string* line, bool* any, bool* too_long);

  ByteSource& source_;
  Y4mFormat format_;
  size_t header_bytes_ = 0;
  int64_t frames_read_ = 0;
};

// Writes a stream: the header, then frames of format.frame_bytes() bytes.
class Y4mWriter {
 public:
  Y4mWriter(ByteSink& sink, const Y4mFormat& format) : sink_(sink), format_(format) {}
  bool WriteHeader();
  bool WriteFrame(const uint8_t* data);

 private:
  ByteSink& sink_;
  Y4mFormat format_;
};

}  // namespace tolvane::host
