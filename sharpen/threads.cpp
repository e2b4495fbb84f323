#include "sharpen/threads.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#endif

namespace tolvane {
namespace {

// ---- The little the pool needs from the system: a lock, a way to block
// while a 32-bit word holds a value (with a time limit) and to wake the
// thread that blocks so, a clock for bounded spinning, detached threads that
// keep the module loaded.

#if defined(_WIN32)

using Mutex = SRWLOCK;
#define TOLVANE_MUTEX_INIT SRWLOCK_INIT

void Acquire(Mutex& m) { AcquireSRWLockExclusive(&m); }
void Release(Mutex& m) { ReleaseSRWLockExclusive(&m); }

// What a thread blocks on: a lock and a condition variable.
struct Parking {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE wake = CONDITION_VARIABLE_INIT;
};

// Blocks while word holds value, for at most `milliseconds` (-1: no limit);
// false when the time ran out with word still holding it.
bool WaitWhile(std::atomic<int32_t>& word, int32_t value, Parking& p, int32_t milliseconds) {
  bool changed = true;
  AcquireSRWLockExclusive(&p.lock);
  while (word.load() == value) {
    const DWORD limit = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    if (!SleepConditionVariableSRW(&p.wake, &p.lock, limit, 0)) {
      changed = word.load() != value;
      break;
    }
  }
  ReleaseSRWLockExclusive(&p.lock);
  return changed;
}

// Wakes the thread blocked in WaitWhile on word, if any; word has been
// changed before. (A thread that has not blocked yet sees the change under
// the lock, one that has is woken.)
void WakeWaiter(std::atomic<int32_t>&, Parking& p) {
  AcquireSRWLockExclusive(&p.lock);
  ReleaseSRWLockExclusive(&p.lock);
  WakeConditionVariable(&p.wake);
}

int64_t NowMicroseconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return count.QuadPart / frequency.QuadPart * 1000000 +
         count.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

#else

using Mutex = pthread_mutex_t;
#define TOLVANE_MUTEX_INIT PTHREAD_MUTEX_INITIALIZER

void Acquire(Mutex& m) { pthread_mutex_lock(&m); }
void Release(Mutex& m) { pthread_mutex_unlock(&m); }

// On Linux the word itself is what a thread blocks on (a futex): waking
// never waits for anything, unlike signalling a condition variable, which
// may wait for threads woken before to have run.
struct Parking {};

int64_t NowMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

bool WaitWhile(std::atomic<int32_t>& word, int32_t value, Parking&, int32_t milliseconds) {
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t), "a futex is a 32-bit word");
  // The layout of the timeout SYS_futex takes, 32- and 64-bit alike.
  struct {
    long seconds, nanoseconds;
  } limit{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  const int64_t until = NowMicroseconds() + int64_t{milliseconds} * 1000;
  while (word.load() == value) {
    if (milliseconds >= 0) {
      const int64_t left = until - NowMicroseconds();
      if (left <= 0) return word.load() != value;
      limit.seconds = static_cast<long>(left / 1000000);
      limit.nanoseconds = static_cast<long>(left % 1000000) * 1000;
    }
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
            milliseconds < 0 ? nullptr : &limit, nullptr, 0);
  }
  return true;
}

void WakeWaiter(std::atomic<int32_t>& word, Parking&) {
  syscall(SYS_futex, reinterpret_cast<int32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

#endif

void Pause() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Hands the rest of the time slice to another thread ready to run on this
// processor, if there is one.
void GiveWay() {
#if defined(_WIN32)
  SwitchToThread();
#else
  sched_yield();
#endif
}

// Spins until done() holds or `microseconds` have passed; returns done().
// Every few microseconds it yields the processor: on a busy machine the
// thread it waits for may be the one waiting for this processor (a thread
// woken is often put on the processor of the thread that woke it).
template <typename Done>
bool SpinUntil(Done done, int32_t microseconds) {
  const int64_t until = NowMicroseconds() + microseconds;
  for (int32_t round = 1;; ++round) {
    for (int32_t i = 0; i < 32; ++i) {
      if (done()) return true;
      Pause();
    }
    if (NowMicroseconds() >= until) return done();
    if (round % 4 == 0) GiveWay();
  }
}

// ---- The pool.
//
// Every pool thread has a record of its own, on a cache line of its own, in
// which it waits for work: first spinning on its state for a while after
// its last task (frames that come back to back find it awake and start it
// with one store), then blocked on the state word. The caller that owns the
// pool claims idle records and hands each a slot; threads that must be woken
// are woken by the caller and, a few each, by the helpers already awake, so
// that the caller makes few system calls before it starts its own share.
// Nothing holds the pool's lock while a thread is woken.

// A record's state. The transitions:
//   kFree -> kClaimed             the owner starts a thread for the record
//   kIdle -> kParked              the thread stops spinning and blocks
//   kIdle / kParked -> kClaimed   the owner claims it (under the pool's lock)
//   kClaimed -> kAssigned         the owner publishes the task
//   kAssigned -> kRunning         the thread takes the task
//   kAssigned -> kIdle / kParked  the owner takes it back: its share is done
//   kRunning -> kIdle             the thread has returned from the task
//   kParked -> kFree              the thread leaves (under the pool's lock)
//   kAssigned -> kFree            the owner could not start the thread
enum : int32_t { kFree, kIdle, kParked, kClaimed, kAssigned, kRunning };

// How long a pool thread spins for its next task before it blocks, and how
// long the owner spins for its last helper before it blocks.
constexpr int32_t kIdleSpinMicroseconds = 200;
constexpr int32_t kJoinSpinMicroseconds = 200;
// Blocked threads the owner wakes itself before it starts its own share,
// and how many more every helper wakes as it starts: seven helpers are
// awake after two rounds of waking. Each wake is a system call that costs
// the waker microseconds (more in a virtual machine), and on a busy machine
// the woken thread may take the waker's processor: the owner, whose share
// starts the frame, makes few of them.
constexpr int32_t kOwnerWakes = 2;
constexpr int32_t kHelperWakes = 3;

struct alignas(64) Worker {
  std::atomic<int32_t> state{kFree};
  int32_t slot = 0;         ///< the helper's slot in the task it is assigned
  bool was_parked = false;  ///< blocked when claimed (so it must be woken)
  Parking parking;
#if defined(_WIN32)
  HMODULE module = nullptr;  ///< the thread's reference to this module
#endif
};

struct Pool {
  Mutex lock = TOLVANE_MUTEX_INIT;
  // The task of the caller that owns the pool, while one does; written
  // under the lock before the helpers' records are published.
  bool busy = false;
  PoolTask task = nullptr;
  void* context = nullptr;
  int32_t team[kMaxPoolThreads] = {};     ///< records claimed for the task
  int32_t team_size = 0;
  int32_t to_wake[kMaxPoolThreads] = {};  ///< blocked ones among them
  int32_t wake_count = 0;
  std::atomic<int32_t> wake_cursor{0};  ///< next of to_wake to wake
  std::atomic<int32_t> pending{0};      ///< claimed helpers not yet returned
  std::atomic<bool> owner_blocked{false};
  Parking owner_parking;  ///< where the owner blocks for pending to reach 0
#if !defined(_WIN32)
  bool pinned = false;  ///< the module is marked not to be unloaded
#endif
};

constinit Worker workers[kMaxPoolThreads]{};
constinit Pool pool{};

// Wakes up to `count` of the task's blocked helpers not woken yet.
void WakeSome(int32_t count) {
  for (int32_t n = 0; n < count; ++n) {
    const int32_t i = pool.wake_cursor.fetch_add(1, std::memory_order_relaxed);
    if (i >= pool.wake_count) return;
    Worker& w = workers[pool.to_wake[i]];
    WakeWaiter(w.state, w.parking);
  }
}

bool TryStart(Worker& w) {
  int32_t assigned = kAssigned;
  return w.state.compare_exchange_strong(assigned, kRunning, std::memory_order_acquire);
}

// Waits for the record's next task: true when the thread has one (state
// kRunning), false when it has waited longer than the idle time and is to
// leave (the record is then free again and must not be touched).
bool AwaitTask(Worker& w) {
  for (;;) {
    if (SpinUntil([&] { return w.state.load(std::memory_order_relaxed) == kAssigned; },
                  kIdleSpinMicroseconds) &&
        TryStart(w)) {
      return true;
    }
    // Still idle: block. (Claimed meanwhile, it spins above for its task,
    // which the owner publishes at once; taken back while it was awake, it
    // is kParked already.) Claimed while blocked, it is woken only once its
    // task is published.
    int32_t idle = kIdle;
    w.state.compare_exchange_strong(idle, kParked);
    if (!WaitWhile(w.state, kParked, w.parking, kPoolIdleMilliseconds)) {
      // Records are claimed under the pool's lock only, so under it the
      // record is either still blocked (and leaves) or has a task.
      Acquire(pool.lock);
      int32_t parked = kParked;
      const bool leave = w.state.compare_exchange_strong(parked, kFree);
      Release(pool.lock);
      if (leave) return false;
    }
    if (TryStart(w)) return true;
  }
}

// What a pool thread does until it leaves.
void ServeTasks(Worker& w) {
  while (AwaitTask(w)) {
    WakeSome(kHelperWakes);
    const PoolTask task = pool.task;
    void* const context = pool.context;
    task(context, w.slot);
    w.state.store(kIdle, std::memory_order_release);
    // The last one out wakes the owner if it has blocked. (Either this
    // thread sees owner_blocked set, or the owner sees pending at zero.)
    if (pool.pending.fetch_sub(1) == 1 && pool.owner_blocked.load()) {
      WakeWaiter(pool.pending, pool.owner_parking);
    }
  }
}

#if defined(_WIN32)

DWORD WINAPI PoolThreadMain(void* record) {
  Worker& w = *static_cast<Worker*>(record);
  const HMODULE module = w.module;
  ServeTasks(w);
  // Drops the thread's reference to the module and ends the thread without
  // returning into the module, which may be unmapped the moment the
  // reference goes.
  FreeLibraryAndExitThread(module, 0);
  return 0;
}

// Starts a pool thread for the record, holding a reference to this module.
bool StartThread(Worker& w) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&PoolThreadMain), &module)) {
    return false;
  }
  w.module = module;
  // A small stack: the row kernels need a few kilobytes, and a 32-bit host's
  // address space is precious.
  HANDLE thread = CreateThread(nullptr, 256 * 1024, PoolThreadMain, &w,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) {
    FreeLibrary(module);
    return false;
  }
  CloseHandle(thread);
  return true;
}

#else

void* PoolThreadMain(void* record) {
  // A name to tell the pool's threads apart in a debugger or /proc.
  pthread_setname_np(pthread_self(), "tolvane-pool");
  ServeTasks(*static_cast<Worker*>(record));
  return nullptr;
}

// Marks the module (or program) this code is in not to be unloaded, so that
// no pool thread outlives its code; called with the pool's lock held.
void PinModule() {
  if (pool.pinned) return;
  pool.pinned = true;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PoolThreadMain), &info) != 0 && info.dli_fname != nullptr) {
    void* self = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (self != nullptr) dlclose(self);
  }
}

bool StartThread(Worker& w) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const bool started = pthread_create(&thread, &attributes, PoolThreadMain, &w) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

#endif

// Claims up to `helpers` records for the caller's task (the caller owns the
// pool): idle threads first, then free records for new threads, listed in
// `start`. Called with the pool's lock held; returns the number of new threads.
int32_t ClaimTeam(int32_t helpers, int32_t* start) {
  int32_t size = 0, started = 0;
  pool.wake_count = 0;
  for (int32_t i = 0; i < kMaxPoolThreads && size < helpers; ++i) {
    Worker& w = workers[i];
    int32_t s = w.state.load();
    while ((s == kIdle || s == kParked) && !w.state.compare_exchange_weak(s, kClaimed)) {
    }
    if (s != kIdle && s != kParked) continue;
    w.was_parked = s == kParked;
    if (w.was_parked) pool.to_wake[pool.wake_count++] = i;
    w.slot = ++size;
    pool.team[size - 1] = i;
  }
  for (int32_t i = 0; i < kMaxPoolThreads && size < helpers; ++i) {
    Worker& w = workers[i];
    if (w.state.load() != kFree) continue;
    w.state.store(kClaimed);
    w.was_parked = false;
    w.slot = ++size;
    pool.team[size - 1] = i;
    start[started++] = i;
  }
  pool.team_size = size;
  pool.wake_cursor.store(0, std::memory_order_relaxed);
  pool.pending.store(size);
  return started;
}

}  // namespace

void RunOnPool(PoolTask task, void* context, int32_t helpers) {
  if (helpers > kMaxPoolThreads) helpers = kMaxPoolThreads;
  bool owner = false;
  if (helpers > 0) {
    Acquire(pool.lock);
    if (!pool.busy) {
      owner = true;
      pool.busy = true;
      pool.task = task;
      pool.context = context;
      int32_t start[kMaxPoolThreads];
      const int32_t started = ClaimTeam(helpers, start);
#if !defined(_WIN32)
      if (started > 0) PinModule();
#endif
      // Publish: from here on the claimed threads may take the task.
      for (int32_t k = 0; k < pool.team_size; ++k) {
        workers[pool.team[k]].state.store(kAssigned, std::memory_order_release);
      }
      Release(pool.lock);
      for (int32_t k = 0; k < started; ++k) {
        Worker& w = workers[start[k]];
        if (!StartThread(w)) {
          // Not started: the record is free again unless taken back below.
          int32_t assigned = kAssigned;
          if (w.state.compare_exchange_strong(assigned, kFree)) pool.pending.fetch_sub(1);
        }
      }
      WakeSome(kOwnerWakes);
    } else {
      Release(pool.lock);
    }
  }

  task(context, 0);

  if (owner) {
    // Take back the helpers that have not started: the work they would have
    // shared is done. Wait for those inside the task.
    for (int32_t k = 0; k < pool.team_size; ++k) {
      Worker& w = workers[pool.team[k]];
      int32_t assigned = kAssigned;
      if (w.state.compare_exchange_strong(assigned, w.was_parked ? kParked : kIdle)) {
        pool.pending.fetch_sub(1);
      }
    }
    auto all_returned = [] { return pool.pending.load(std::memory_order_acquire) == 0; };
    if (!SpinUntil(all_returned, kJoinSpinMicroseconds)) {
      pool.owner_blocked.store(true);
      for (int32_t left; (left = pool.pending.load()) != 0;) {
        WaitWhile(pool.pending, left, pool.owner_parking, -1);
      }
      pool.owner_blocked.store(false);
    }
    Acquire(pool.lock);
    pool.busy = false;
    pool.task = nullptr;
    pool.context = nullptr;
    Release(pool.lock);
  }
}

void WaitBriefly(int32_t round) {
  if (round < 64) {
    Pause();
    return;
  }
  GiveWay();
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
