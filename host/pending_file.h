// Output files that appear only when everything went well: each is written
// under a temporary name beside its destination and renamed over the
// destination by Commit. Until then the temporary file is removed when the
// object goes away, and also when the program is stopped by Ctrl-C or a
// termination signal (once InstallCleanupOnSignals has run).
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

  // Creates the temporary file beside destination.
  bool Open(const std::filesystem::path& destination, std::string* error);
  FileStream& stream() { return *stream_; }
  // Closes the temporary file and renames it to the destination.
  bool Commit(std::string* error);
  // Closes and removes the temporary file.
  void Abandon();

  const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  std::unique_ptr<FileStream> stream_;
  int slot_ = -1;  // entry in the signal-time cleanup list
};

// Removes pending temporary files when SIGINT or SIGTERM stops the program.
void InstallCleanupOnSignals();

}  // namespace tolvane::host
