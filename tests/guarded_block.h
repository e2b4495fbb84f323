// Test fixture: memory between two pages that cannot be read or written, so
// that any access past either end of it faults at once.
#pragma once

#include <cstddef>

namespace tolvane::testing {

class GuardedBlock {
 public:
  // At least `bytes` usable bytes, starting on a page; the page before and
  // the one after them are inaccessible. ok() is false when the system
  // refuses the memory.
  explicit GuardedBlock(size_t bytes);
  GuardedBlock(const GuardedBlock&) = delete;
  GuardedBlock& operator=(const GuardedBlock&) = delete;
  ~GuardedBlock();

  bool ok() const { return begin_ != nullptr; }
  char* begin() const { return begin_; }
  char* end() const { return begin_ + usable_; }

 private:
  char* base_ = nullptr;
  char* begin_ = nullptr;
  size_t usable_ = 0, total_ = 0;
};

}  // namespace tolvane::testing
