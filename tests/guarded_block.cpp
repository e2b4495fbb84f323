// The system's calls stay in this file: <windows.h> defines macros (near,
// far, min, max) that the tests' own names would meet.
#include "tests/guarded_block.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace tolvane::testing {
namespace {

size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

}  // namespace

GuardedBlock::GuardedBlock(size_t bytes) {
  const size_t page = PageSize();
  // Rounds the request up to whole pages: with 4096-byte pages, 5000 bytes give 8192 usable bytes,
  // and total_ adds one guard page on each side, 16384 in all.
  usable_ = (bytes + page - 1) / page * page;
  total_ = usable_ + 2 * page;
#if defined(_WIN32)
  // The whole range starts out inaccessible, and only the middle pages are then opened for reading
  // and writing, so the first and last pages stay as guards.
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
  // If either step fails, both pointers stay null: ok() then reports false and the destructor
  // releases nothing.
  begin_ = base_ == nullptr ? nullptr : base_ + page;
}

GuardedBlock::~GuardedBlock() {
  if (base_ == nullptr) return;
#if defined(_WIN32)
  VirtualFree(base_, 0, MEM_RELEASE);
#else
  munmap(base_, total_);
#endif
}

}  // namespace tolvane::testing
