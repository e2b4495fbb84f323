/*
 * Provides byte sources and sinks over memory, strings and C stdio streams, plus helpers for
 * opening files by path, switching Windows standard streams to binary, reading a capped whole file
 * and converting paths to and from UTF-8. PrefixSource serves its saved bytes before passing reads
 * on to a wrapped source, which stays the caller's. FileStream both reads and writes one FILE and
 * closes it only when it owns it. ReadWholeFile combines OpenFile with an owning FileStream, so
 * the file is closed on every return path.
 */
#include "host/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace tolvane::host {

size_t MemorySource::Read(void* buffer, size_t size) {
  // position_ only advances by count, which never exceeds what remains, so the subtraction cannot
  // wrap: with 10 bytes and position_ 8, a request for 5 yields 2, and the next yields 0.
  const size_t count = std::min(size, bytes_.size() - position_);
  if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

size_t PrefixSource::Read(void* buffer, size_t size) {
  const size_t from_prefix = std::min(size, prefix_.size() - position_);
  if (from_prefix > 0) std::memcpy(buffer, prefix_.data() + position_, from_prefix);
  position_ += from_prefix;
  // The wrapped source is only read once the prefix is used up: with a 4-byte prefix, a 10-byte
  // request takes 4 from the prefix and asks the source for 6.
  if (from_prefix == size) return size;
  return from_prefix + source_.Read(static_cast<char*>(buffer) + from_prefix, size - from_prefix);
}

bool StringSink::Write(const void* data, size_t size) {
  bytes_.append(static_cast<const char*>(data), size);
  return true;
}

FileStream::~FileStream() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
}

// A short count means end of file or an error; failed() tells them apart through ferror.
size_t FileStream::Read(void* buffer, size_t size) { return std::fread(buffer, 1, size, file_); }

bool FileStream::Write(const void* data, size_t size) {
  return std::fwrite(data, 1, size, file_) == size;
}

bool FileStream::Close() {
  // A stream it does not own, or one already closed, is only flushed and stays open.
  if (!owned_ || file_ == nullptr) return Flush();
  // Checked before fclose, since the FILE cannot be queried afterwards; this catches earlier write
  // errors as well.
  const bool ok = std::ferror(file_) == 0;
  const bool closed = std::fclose(file_) == 0;
  // Cleared so the destructor does not close the file a second time.
  file_ = nullptr;
  return ok && closed;
}

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
  std::wstring wide_mode(mode, mode + std::strlen(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

void UseBinaryStandardStreams() {
#if defined(_WIN32)
  // In text mode Windows translates line endings, which would change the bytes read and written.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
}

bool ReadWholeFile(const std::filesystem::path& path, size_t max_bytes, std::string* bytes,
                   std::string* error) {
  std::FILE* file = OpenFile(path, "rb");
  if (file == nullptr) {
    *error = "cannot open " + PathToUtf8(path) + ": " + std::strerror(errno);
    return false;
  }
  FileStream stream(file, true);
  bytes->clear();
  char buffer[1 << 16];
  for (;;) {
    const size_t count = stream.Read(buffer, sizeof buffer);
    if (count == 0) break;
    // Checked before appending, so bytes never exceeds max_bytes: with a cap of 100, chunks of 64
    // and 36 are accepted, but one more byte is refused.
    if (bytes->size() + count > max_bytes) {
      *error = PathToUtf8(path) + " is larger than " + std::to_string(max_bytes) + " bytes";
      return false;
    }
    bytes->append(buffer, count);
  }
  // A zero count ends the loop both at end of file and on an error; ferror decides which it was.
  if (stream.failed()) {
    *error = "cannot read " + PathToUtf8(path);
    return false;
  }
  return true;
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
  // Going through u8string makes the bytes count as UTF-8 rather than as the platform's narrow
  // encoding.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tolvane::host
