// Byte sources and sinks over files, standard input/output and memory, so
// that the format readers and writers work on any of them (and can be fed
// plain bytes in tests and fuzzers).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::host {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to size bytes; fewer only at the end of the data or on an error.
  virtual size_t Read(void* buffer, size_t size) = 0;
  // True once a read failed for a reason other than the end of the data.
  virtual bool failed() const { return false; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all size bytes, or returns false.
  virtual bool Write(const void* data, size_t size) = 0;
  virtual bool Flush() { return true; }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t Read(void* buffer, size_t size) override;

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

class StringSink final : public ByteSink {
 public:
  bool Write(const void* data, size_t size) override;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Hands out prefix first, then whatever source gives: lets a reader see bytes
// that were already taken from a stream to tell its format.
class PrefixSource final : public ByteSource {
 public:
  PrefixSource(std::string prefix, ByteSource& source) : prefix_(std::move(prefix)), source_(source) {}
  size_t Read(void* buffer, size_t size) override;
  bool failed() const override { return source_.failed(); }

 private:
  std::string prefix_;
  size_t position_ = 0;
  ByteSource& source_;
};

// A C stdio stream; closes it when destroyed if it owns it.
class FileStream final : public ByteSource, public ByteSink {
 public:
  FileStream(std::FILE* file, bool owned) : file_(file), owned_(owned) {}
  ~FileStream() override;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  size_t Read(void* buffer, size_t size) override;
  bool failed() const override { return std::ferror(file_) != 0; }
  bool Write(const void* data, size_t size) override;
  bool Flush() override { return std::fflush(file_) == 0; }
  // Flushes and closes an owned file; false when anything failed on the way.
  bool Close();
  std::FILE* file() const { return file_; }

 private:
  std::FILE* file_;
  bool owned_;
};

// Opens a file by path (UTF-8 paths on Windows too); mode as for fopen.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);

// Sets standard input and output to binary (Windows; nothing elsewhere).
void UseBinaryStandardStreams();

// Reads a whole file, refusing files larger than max_bytes.
bool ReadWholeFile(const std::filesystem::path& path, size_t max_bytes, std::string* bytes,
                   std::string* error);

// A path from a UTF-8 command-line argument, and back.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace tolvane::host
