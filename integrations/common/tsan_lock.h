// Tells ThreadSanitizer about locks it cannot see. GLib's mutexes wait on
// futexes directly, outside the pthread calls ThreadSanitizer watches, so
// code built with it would see two threads that take turns under such a lock
// as racing. Announcing "acquired" after taking the lock and "released"
// before letting go gives it the order the lock really imposes. Without
// ThreadSanitizer both are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TOLVANE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLVANE_TSAN 1
#endif
#endif

#ifdef TOLVANE_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tolvane::shell {

inline void AnnounceAcquired([[maybe_unused]] void* lock) {
#ifdef TOLVANE_TSAN
  __tsan_acquire(lock);
#endif
}

inline void AnnounceReleased([[maybe_unused]] void* lock) {
#ifdef TOLVANE_TSAN
  __tsan_release(lock);
#endif
}

}  // namespace tolvane::shell
