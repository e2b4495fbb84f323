/*
 * Counts and logs heap calls while a HeapWatch runs, through the linker's malloc and free
 * wrappers, which share one static state. The constructor resets that state and arms the failure
 * window. __wrap_malloc numbers each call, returns null for calls inside the window and logs the
 * first kMaxBlocks calls. __wrap_free marks the matching logged block with its place in the order
 * of frees. Stop or the destructor clears running, and from then on both wrappers forward to the
 * real functions without logging.
 */
#include "tests/heap_watch.h"

#include <cstdlib>

extern "C" void* __real_malloc(size_t bytes);
extern "C" void __real_free(void* block);

namespace tolvane::testing {
namespace {

// The log of the running watch. Plain static data: the wrappers must not
// allocate themselves.
struct WatchState {
  bool running;
  int fail_at;
  int fail_count;
  int allocations;
  int frees;
  HeapWatch::Block blocks[HeapWatch::kMaxBlocks];
};
constinit WatchState state{};

}  // namespace

HeapWatch::HeapWatch(int fail_at, int fail_count) {
  // A second watch started while one runs would reset the first one's log, so it aborts instead.
  if (state.running) std::abort();  // one watch at a time
  state = WatchState{};
  state.fail_at = fail_at;
  state.fail_count = fail_count;
  state.running = true;
}

HeapWatch::~HeapWatch() { Stop(); }

void HeapWatch::Stop() { state.running = false; }

int HeapWatch::allocations() const { return state.allocations; }
int HeapWatch::frees() const { return state.frees; }

int HeapWatch::unfreed() const {
  int count = 0;
  // Calls past the kMaxBlocks-th are counted but not logged, so they never count as unfreed;
  // failed calls have a null address and are skipped too.
  for (int i = 0; i < state.allocations && i < kMaxBlocks; ++i) {
    const Block& b = state.blocks[i];
    if (b.address != nullptr && b.freed_as == 0) ++count;
  }
  return count;
}

const HeapWatch::Block& HeapWatch::block(int i) const {
  if (i < 0 || i >= kMaxBlocks) std::abort();
  return state.blocks[i];
}

}  // namespace tolvane::testing

using tolvane::testing::state;

extern "C" void* __wrap_malloc(size_t bytes) {
  if (!state.running) return __real_malloc(bytes);
  const int n = ++state.allocations;
  // The failure window is [fail_at, fail_at + fail_count): with fail_at 3 and fail_count 2, calls
  // 3 and 4 get null and call 5 gets memory again.
  const bool fail = state.fail_at > 0 && n >= state.fail_at && n < state.fail_at + state.fail_count;
  void* block = fail ? nullptr : __real_malloc(bytes);
  if (n <= tolvane::testing::HeapWatch::kMaxBlocks) state.blocks[n - 1] = {bytes, block, 0};
  return block;
}

extern "C" void __wrap_free(void* block) {
  if (state.running && block != nullptr) {
    for (int i = 0; i < state.allocations && i < tolvane::testing::HeapWatch::kMaxBlocks; ++i) {
      // The earliest logged entry not yet freed is marked, so an address that malloc hands out
      // again after a free gets its own mark when it is freed a second time.
      if (state.blocks[i].address == block && state.blocks[i].freed_as == 0) {
        state.blocks[i].freed_as = ++state.frees;
        break;
      }
    }
  }
  // Every block is passed on, including null and blocks obtained before the watch started.
  __real_free(block);
}
