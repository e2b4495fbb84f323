// Test fixture: memory between two pages that cannot be read or written, so
// that any access past either end of it faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tolvane::testing {

class GuardedBlock {
 public:
  // At least `bytes` usable bytes, starting on a page; the page before and
  // the one after them are inaccessible.
  explicit GuardedBlock(size_t bytes) {
    const size_t page = PageSize();
    usable_ = (bytes + page - 1) / page * page;
    total_ = usable_ + 2 * page;
#if defined(_WIN32)
    void* base = VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    DWORD old = 0;
    if (base != nullptr &&
        VirtualProtect(static_cast<char*>(base) + page, usable_, PAGE_READWRITE, &old) == 0) {
      VirtualFree(base, 0, MEM_RELEASE);
      base = nullptr;
    }
#else
    void* base = mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
      base = nullptr;
    } else if (mprotect(static_cast<char*>(base) + page, usable_, PROT_READ | PROT_WRITE) != 0) {
      munmap(base, total_);
      base = nullptr;
    }
#endif
    base_ = static_cast<char*>(base);
    begin_ = base_ == nullptr ? nullptr : base_ + page;
  }
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;
  ~GuardedBlock() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, total_);
#endif
  }

  bool ok() const { return begin_ != nullptr; }
  char* begin() const { return begin_; }
  char* end() const { return begin_ + usable_; }

 private:
  static size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
  }

  char* base_ = nullptr;
  char* begin_ = nullptr;
  size_t usable_ = 0, total_ = 0;
};

}  // namespace tolvane::testing
