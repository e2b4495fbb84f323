// A seam around the C heap for tests, leaving the module's code as it ships.
// A test program that links heap_watch.cpp with
//   -Wl,--wrap=malloc -Wl,--wrap=free
// has the linker send every malloc and free called from its own object files
// (the module's among them) through the wrappers here. While a HeapWatch is
// running they count calls, log each block, and can make the Nth malloc fail;
// otherwise they pass straight through to the real malloc and free.
// Allocations made inside shared libraries (operator new in libstdc++.so, for
// one) do not pass through the wrappers.
#pragma once

#include <cstddef>

namespace tolvane::testing {

class HeapWatch {
 public:
  static constexpr int kMaxBlocks = 8;

  struct Block {
    size_t bytes;    ///< size asked for
    void* address;   ///< null when the allocation failed
    int freed_as;    ///< 1 for the first free seen, 2 for the second...; 0 not freed
  };

  // Starts watching; the fail_at-th malloc from now on (1 = the first) and
  // the fail_count - 1 after it return null, or none when fail_at is 0. One
  // watch runs at a time.
  explicit HeapWatch(int fail_at = 0, int fail_count = 1);
  // Stops watching.
  ~HeapWatch();
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;

  // Stops watching before the end of the scope, so that checks of the log
  // are not themselves logged.
  void Stop();

  int allocations() const;  ///< malloc calls seen, failed ones included
  int frees() const;        ///< free calls seen of blocks obtained while watching
  int unfreed() const;      ///< blocks obtained while watching and not freed
  const Block& block(int i) const;  ///< the i-th malloc call seen, from 0
};

}  // namespace tolvane::testing
