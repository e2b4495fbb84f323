#include "host/pending_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tolvane::host {
namespace {

using NativeChar = std::filesystem::path::value_type;

// Paths to remove if a signal stops the program, kept in fixed storage so
// that the handler neither allocates nor locks.
constexpr int kSlots = 4;
constexpr size_t kSlotChars = 4096;
NativeChar cleanup_paths[kSlots][kSlotChars];
volatile std::sig_atomic_t cleanup_used[kSlots];

int RegisterCleanup(const std::filesystem::path& path) {
  const auto& native = path.native();
  if (native.size() >= kSlotChars) return -1;
  for (int i = 0; i < kSlots; ++i) {
    if (cleanup_used[i]) continue;
    std::memcpy(cleanup_paths[i], native.c_str(), (native.size() + 1) * sizeof(NativeChar));
    cleanup_used[i] = 1;
    return i;
  }
  return -1;
}

void UnregisterCleanup(int slot) {
  if (slot >= 0) cleanup_used[slot] = 0;
}

extern "C" void RemovePendingAndExit(int signal_number) {
  for (int i = 0; i < kSlots; ++i) {
    if (!cleanup_used[i]) continue;
#if defined(_WIN32)
    DeleteFileW(cleanup_paths[i]);
#else
    unlink(cleanup_paths[i]);
#endif
  }
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

int ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

}  // namespace

void InstallCleanupOnSignals() {
  // A signal that the program was started with ignored stays ignored (nohup,
  // background jobs of a script).
  const auto catch_unless_ignored = [](int signal_number) {
    if (std::signal(signal_number, RemovePendingAndExit) == SIG_IGN) std::signal(signal_number, SIG_IGN);
  };
  catch_unless_ignored(SIGINT);
  catch_unless_ignored(SIGTERM);
#if defined(SIGHUP)
  catch_unless_ignored(SIGHUP);  // the terminal went away
#endif
}

PendingFile::~PendingFile() { Abandon(); }

bool PendingFile::Open(const std::filesystem::path& destination, std::string* error) {
  std::error_code code;
  const std::filesystem::file_status target = std::filesystem::status(destination, code);  // through links
  if (std::filesystem::is_directory(target)) {
    *error = "cannot write " + PathToUtf8(destination) + ": it is a folder";
    return false;
  }
  destination_ = destination;
  if (std::filesystem::exists(target) && !std::filesystem::is_regular_file(target)) {
    // A device or a named pipe: written in place, as there is no file to
    // replace (a rename would put a plain file where the pipe was).
    std::FILE* file = OpenFile(destination, "wb");
    if (file == nullptr) {
      *error = "cannot open " + PathToUtf8(destination) + ": " + std::strerror(errno);
      return false;
    }
    stream_ = std::make_unique<FileStream>(file, true);
    return true;
  }
  if (std::filesystem::exists(target) && std::filesystem::is_symlink(std::filesystem::symlink_status(destination, code))) {
    // A link to a file: the file it names is replaced and the link kept.
    const std::filesystem::path linked = std::filesystem::canonical(destination, code);
    if (!code) destination_ = linked;
  }
  std::filesystem::path name = destination_.filename();
  name += ".tolvane-" + std::to_string(ProcessId()) + ".tmp";
  temporary_ = destination_.parent_path() / name;
  slot_ = RegisterCleanup(temporary_);
  std::FILE* file = OpenFile(temporary_, "wb");
  if (file == nullptr) {
    *error = "cannot create " + PathToUtf8(destination) + ": " + std::strerror(errno);
    UnregisterCleanup(slot_);
    slot_ = -1;
    temporary_.clear();
    return false;
  }
  stream_ = std::make_unique<FileStream>(file, true);
  return true;
}

bool PendingFile::Close(std::string* error) {
  if (stream_ == nullptr || closed_) return true;
  closed_ = true;
  if (!stream_->Close()) {
    *error = "cannot write " + PathToUtf8(destination_) + ": " + std::strerror(errno);
    Abandon();
    return false;
  }
  return true;
}

bool PendingFile::Commit(std::string* error) {
  if (!Close(error)) return false;
  if (temporary_.empty()) {  // never opened, or written in place
    stream_.reset();
    return true;
  }
  std::error_code code;
  std::filesystem::rename(temporary_, destination_, code);
  if (code) {
    *error = "cannot write " + PathToUtf8(destination_) + ": " + code.message();
    Abandon();
    return false;
  }
  UnregisterCleanup(slot_);
  slot_ = -1;
  temporary_.clear();
  stream_.reset();
  closed_ = false;
  return true;
}

void PendingFile::Abandon() {
  stream_.reset();
  closed_ = false;
  if (!temporary_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
    temporary_.clear();
  }
  UnregisterCleanup(slot_);
  slot_ = -1;
}

}  // namespace tolvane::host
