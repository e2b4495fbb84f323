#include "sharpen/threads.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#endif

namespace tolvane {
namespace {

// ---- The little the pool needs from the system: a lock, two condition
// variables with a timed wait, detached threads that keep the module loaded.

#if defined(_WIN32)

struct Lock {
  SRWLOCK lock;
  CONDITION_VARIABLE wake;  ///< work for idle threads
  CONDITION_VARIABLE done;  ///< the last helper of a task has returned
};
#define TOLVANE_LOCK_INIT {SRWLOCK_INIT, CONDITION_VARIABLE_INIT, CONDITION_VARIABLE_INIT}

void Acquire(Lock& l) { AcquireSRWLockExclusive(&l.lock); }
void Release(Lock& l) { ReleaseSRWLockExclusive(&l.lock); }
void WaitDone(Lock& l) { SleepConditionVariableSRW(&l.done, &l.lock, INFINITE, 0); }
void SignalDone(Lock& l) { WakeConditionVariable(&l.done); }
void SignalWake(Lock& l) { WakeConditionVariable(&l.wake); }
// False when the wait timed out.
bool WaitWake(Lock& l, int32_t milliseconds) {
  return SleepConditionVariableSRW(&l.wake, &l.lock, static_cast<DWORD>(milliseconds), 0) != 0;
}

#else

struct Lock {
  pthread_mutex_t lock;
  pthread_cond_t wake;  ///< work for idle threads
  pthread_cond_t done;  ///< the last helper of a task has returned
};
#define TOLVANE_LOCK_INIT {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER}

void Acquire(Lock& l) { pthread_mutex_lock(&l.lock); }
void Release(Lock& l) { pthread_mutex_unlock(&l.lock); }
void WaitDone(Lock& l) { pthread_cond_wait(&l.done, &l.lock); }
void SignalDone(Lock& l) { pthread_cond_signal(&l.done); }
void SignalWake(Lock& l) { pthread_cond_signal(&l.wake); }
bool WaitWake(Lock& l, int32_t milliseconds) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  return pthread_cond_clockwait(&l.wake, &l.lock, CLOCK_MONOTONIC, &until) != ETIMEDOUT;
}

#endif

// ---- The pool.

struct Pool {
  Lock lock;
  // The task of the caller that owns the pool, while one does.
  bool busy;
  PoolTask task;
  void* context;
  int32_t open_slots;  ///< helpers that may still join the task
  int32_t next_slot;   ///< the slot of the next helper to join
  int32_t running;     ///< helpers inside the task
  // The threads.
  int32_t threads;  ///< live pool threads (started or being started)
  int32_t idle;     ///< threads waiting for work
#if !defined(_WIN32)
  bool pinned;  ///< the module is marked not to be unloaded
#endif
};

constinit Pool pool{TOLVANE_LOCK_INIT, false, nullptr, nullptr, 0, 0, 0, 0, 0
#if !defined(_WIN32)
                    , false
#endif
};

// What a pool thread does until it has waited for work for longer than the
// idle time; returns with the lock released.
void ServeTasks() {
  Acquire(pool.lock);
  for (;;) {
    if (pool.open_slots > 0) {
      --pool.open_slots;
      const int32_t slot = pool.next_slot++;
      ++pool.running;
      const PoolTask task = pool.task;
      void* const context = pool.context;
      Release(pool.lock);
      task(context, slot);
      Acquire(pool.lock);
      if (--pool.running == 0) SignalDone(pool.lock);
      continue;
    }
    ++pool.idle;
    const bool woken = WaitWake(pool.lock, kPoolIdleMilliseconds);
    --pool.idle;
    if (!woken && pool.open_slots == 0) break;
  }
  --pool.threads;
  Release(pool.lock);
}

#if defined(_WIN32)

DWORD WINAPI PoolThreadMain(void* module) {
  ServeTasks();
  // Drops the thread's reference to the module and ends the thread without
  // returning into the module, which may be unmapped the moment the
  // reference goes.
  FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
  return 0;
}

// Starts one pool thread holding a reference to this module.
bool StartThread() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&PoolThreadMain), &module)) {
    return false;
  }
  // A small stack: the row kernels need a few kilobytes, and a 32-bit host's
  // address space is precious.
  HANDLE thread = CreateThread(nullptr, 256 * 1024, PoolThreadMain, module,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

#else

void* PoolThreadMain(void*) {
  // A name to tell the pool's threads apart in a debugger or /proc.
  pthread_setname_np(pthread_self(), "tolvane-pool");
  ServeTasks();
  return nullptr;
}

// Marks the module (or program) this code is in not to be unloaded, so that
// no pool thread outlives its code; called with the lock held.
void PinModule() {
  if (pool.pinned) return;
  pool.pinned = true;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PoolThreadMain), &info) != 0 && info.dli_fname != nullptr) {
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (self != nullptr) dlclose(self);
  }
}

bool StartThread() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, PoolThreadMain, nullptr) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

#endif

}  // namespace

void RunOnPool(PoolTask task, void* context, int32_t helpers) {
  bool owner = false;
  if (helpers > 0) {
    Acquire(pool.lock);
    if (!pool.busy) {
      owner = true;
      pool.busy = true;
      pool.task = task;
      pool.context = context;
      pool.open_slots = helpers;
      pool.next_slot = 1;
      // Wake the idle threads the task needs, start the rest.
      int32_t start = helpers - pool.idle;
      if (start > kMaxPoolThreads - pool.threads) start = kMaxPoolThreads - pool.threads;
      if (start < 0) start = 0;
      for (int32_t i = 0; i < helpers && i < pool.idle; ++i) SignalWake(pool.lock);
#if !defined(_WIN32)
      if (start > 0) PinModule();
#endif
      pool.threads += start;
      Release(pool.lock);
      for (int32_t i = 0; i < start; ++i) {
        if (!StartThread()) {
          Acquire(pool.lock);
          pool.threads -= start - i;
          Release(pool.lock);
          break;
        }
      }
    } else {
      Release(pool.lock);
    }
  }

  task(context, 0);

  if (owner) {
    // No helper joins from now on; wait for those inside the task.
    Acquire(pool.lock);
    pool.open_slots = 0;
    while (pool.running > 0) WaitDone(pool.lock);
    pool.busy = false;
    pool.task = nullptr;
    pool.context = nullptr;
    Release(pool.lock);
  }
}

void WaitBriefly(int32_t round) {
  if (round < 64) {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
    return;
  }
#if defined(_WIN32)
  SwitchToThread();
#else
  sched_yield();
#endif
}

int32_t UsableProcessors() {
  int32_t count = 0;
#if defined(_WIN32)
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
    count = __builtin_popcountll(static_cast<unsigned long long>(process_mask));
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    count = CPU_COUNT(&set);
  } else {
    count = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));
  }
#endif
  return count < 1 ? 1 : count;
}

int32_t ThreadLimitOf(int32_t processors, int32_t asked) {
  int32_t limit = processors < 1 ? 1 : processors;
  if (asked > 0 && asked < limit) limit = asked;
  return limit > kMaxPoolThreads ? kMaxPoolThreads : limit;
}

int32_t ParseThreadLimit(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  int32_t value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (*c - '0');
    if (value > kMaxPoolThreads) value = kMaxPoolThreads;
  }
  return value;
}

namespace {
// ThreadLimit's value once known; 0 before the first call.
constinit std::atomic<int32_t> thread_limit{0};
}  // namespace

int32_t ThreadLimit() {
  int32_t limit = thread_limit.load(std::memory_order_relaxed);
  if (limit != 0) return limit;
  limit = UsableProcessors();
#if defined(_WIN32)
  char text[16];
  const DWORD length = GetEnvironmentVariableA("TOLVANE_THREADS", text, sizeof text);
  const int32_t asked = length > 0 && length < sizeof text ? ParseThreadLimit(text) : 0;
#else
  const int32_t asked = ParseThreadLimit(std::getenv("TOLVANE_THREADS"));
#endif
  limit = ThreadLimitOf(limit, asked);
  // Racing first callers compute the same value.
  thread_limit.store(limit, std::memory_order_relaxed);
  return limit;
}

}  // namespace tolvane
