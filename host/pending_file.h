// Output files that appear only when everything went well: each is written
// under a temporary name beside its destination and renamed over the
// destination by Commit. Until then the temporary file is removed when the
// object goes away, and also when the program is stopped by Ctrl-C or a
// termination signal (once InstallCleanupOnSignals has run).
//
// A destination that is a link to a file gets that file replaced, the link
// kept. One that exists but is no file (a device such as /dev/null, a named
// pipe) is written in place: nothing to rename, nothing to remove. A folder is
// refused.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "host/byte_stream.h"

namespace tolvane::host {

class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Creates the temporary file beside destination (or opens a device or
  // pipe in place).
  bool Open(const std::filesystem::path& destination, std::string* error);
  FileStream& stream() { return *stream_; }
  // Flushes and closes the file, so that every write has been checked; on
  // failure sets *error (naming the destination and the cause) and removes
  // the temporary file. Nothing to do when not open or already closed.
  bool Close(std::string* error);
  // Closes the file (if not done yet) and renames it to the destination. On
  // failure sets *error and removes the temporary file. Nothing to do when
  // the file was never opened.
  bool Commit(std::string* error);
  // Closes and removes the temporary file.
  void Abandon();

  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  std::unique_ptr<FileStream> stream_;
  int slot_ = -1;  // entry in the signal-time cleanup list
  bool closed_ = false;
};

// Removes pending temporary files when SIGINT, SIGTERM or SIGHUP (where it
// exists) stops the program; signals the program was started with ignored
// stay ignored.
void InstallCleanupOnSignals();

}  // namespace tolvane::host
