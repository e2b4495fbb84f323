// The module's thread pool: threads that help the calling thread through one
// task at a time, and how many threads a frame may use.
//
// There is one pool per process (per loaded copy of the module), created
// lazily: its state is constant-initialised, and threads start when a task
// first asks for more helpers than are waiting. Any number of callers may
// call RunOnPool at once: the first gets the pool's threads, and a caller
// that finds the pool busy runs its task on its own thread alone. The
// result of a task must not depend on how many threads run it (the row
// pipeline's does not), so nothing but the time depends on who got the pool.
//
// A pool thread that has finished a task spins for a few hundred
// microseconds, so that a task that follows at once finds it awake, then
// blocks; one that has waited for work longer than kPoolIdleMilliseconds
// leaves. The caller wakes few blocked threads itself before it starts its
// own share: each helper that starts wakes more.
// Every pool thread keeps the module loaded while it lives: on Windows it
// holds a reference to the module (taken by the thread that starts it) and
// ends with FreeLibraryAndExitThread, so a host may FreeLibrary the module
// at any time between frames and the module is unmapped when the last pool
// thread has left; on Linux the module is marked not to be unloaded
// (RTLD_NODELETE) before its first pool thread starts. Nothing runs at load
// or unload: no constructors, no DllMain work.
//
// A thread that cannot be started is not an error: the task runs on the
// threads there are, at worst on the calling thread alone.
#pragma once

#include <cstdint>

namespace tolvane {

// The most threads the pool keeps.
inline constexpr int32_t kMaxPoolThreads = 64;

// How long an idle pool thread waits for work before it leaves.
inline constexpr int32_t kPoolIdleMilliseconds = 200;

// One participant's share of a task: slot 0 is the calling thread, 1..n the
// helpers, each slot used by one thread only. The participants find their
// work through the context (a shared counter, typically); a helper may
// arrive after all the work is taken, and then returns at once.
using PoolTask = void (*)(void* context, int32_t slot);

// Runs task(context, 0) on the calling thread and task(context, s) on up to
// `helpers` pool threads (slots 1..helpers, fewer when the pool is busy with
// another caller or threads cannot be started); returns when every
// participant has returned. Helpers that have not started by the time the
// caller's own task returns are not started at all (the work they would
// share is taken). Never throws; safe to call from any thread.
void RunOnPool(PoolTask task, void* context, int32_t helpers);

// One round of waiting for another thread that is known to be running and
// about to store what this one waits for: a pause, and from the 64th round
// on, the rest of the time slice handed to other threads.
void WaitBriefly(int32_t round);

// Processors this process may run on: its affinity mask (sched_getaffinity
// on Linux, GetProcessAffinityMask on Windows); at least 1.
int32_t UsableProcessors();

// The value of TOLVANE_THREADS: N in 1..kMaxPoolThreads for a decimal N
// (larger values count as kMaxPoolThreads), 0 when the text is null, empty,
// zero, or not a plain decimal number.
int32_t ParseThreadLimit(const char* text);

// The thread limit for this many processors and this TOLVANE_THREADS value
// (0: not set): the smaller of the two, and at most kMaxPoolThreads.
int32_t ThreadLimitOf(int32_t processors, int32_t asked);

// The most threads a frame may use: UsableProcessors, at most
// TOLVANE_THREADS when that is set, at most kMaxPoolThreads. Reads the
// environment on the first call only.
int32_t ThreadLimit();

}  // namespace tolvane
