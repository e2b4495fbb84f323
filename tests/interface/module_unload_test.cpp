// The module loaded, run on frames big enough for its thread pool, and
// unloaded again, many times in one process, as a host may do between any
// two frames: every frame matches the plain form, and once the pool's
// threads have been idle long enough they are gone (on Windows, the module
// is then unmapped: the threads' references to it were its last).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include "host/module_library.h"
#include "sharpen/frame.h"
#include "sharpen/threads.h"
#include "tests/test_frame.h"

namespace tolvane {
namespace {

using host::ModuleLibrary;
using testing::HostValues;
using testing::TestFrame;

// The module's pool threads now (on Windows: every thread of the process,
// for want of names).
int PoolThreads() {
  int count = 0;
#if defined(_WIN32)
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
#else
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    if (std::FILE* file = std::fopen(path.c_str(), "r")) {
      char name[32] = {};
      if (std::fgets(name, sizeof name, file) != nullptr &&
          std::strncmp(name, "tolvane-pool", 12) == 0) {
        ++count;
      }
      std::fclose(file);
    }
  }
  closedir(tasks);
#endif
  return count;
}

// Waits until the pool's threads have left (at most a few seconds);
// returns whether they have: on Windows, whether the module is unmapped.
bool PoolThreadsLeft(int baseline) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
#if defined(_WIN32)
    (void)baseline;
    const bool left = GetModuleHandleW(L"tolvane.dll") == nullptr;
#else
    const bool left = PoolThreads() <= baseline;
#endif
    if (left) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TEST(ModuleUnload, LoadFramesUnloadCyclesMatchThePlainForm) {
  const int baseline = PoolThreads();
  // The module counts the same processors and reads the same environment.
  const bool threaded = ThreadLimit() > 1;
  std::mt19937 engine(testing::TestSeed());
  std::uniform_int_distribution<int32_t> amount(1, 500), range(1, 20), threshold(0, 80),
      per_field(0, 1);
  int cycles_with_threads = 0;
  for (int cycle = 0; cycle < 9; ++cycle) {
    std::string error;
    auto module = ModuleLibrary::Open(host::ExecutableDirectory() / host::ModuleFileName(), &error);
    ASSERT_NE(module, nullptr) << error;
    FilterTable* table = module->get_filter_table()();
    HostValues values(amount(engine), range(engine), threshold(engine), per_field(engine));
    values.AttachTo(*table);
    EXPECT_EQ(table->settings_callback(table), 1);
    const SharpenSettings settings = values.AsSettings();
    for (int n = 0; n < 3; ++n) {
      // Big enough that the module splits it over several threads.
      TestFrame frame(1024 + 7 * n, 576 + cycle, n);
      ASSERT_GE(int64_t{frame.width()} * frame.height(), 2 * kPixelsPerThread);
      frame.FillRandom(engine, -200, 4096);
      TestFrame plain = frame;
      ASSERT_TRUE(
          SharpenFrameSplit(settings, ViewOf(*plain.info()), Variant::kPlain, kOneThread).done);
      EXPECT_EQ(table->frame_callback(table, frame.info()), 1);
      ASSERT_TRUE(frame.SameBytes(plain)) << "cycle " << cycle << " frame " << n;
    }
    if (threaded && baseline >= 0) {
      // A thread started for the last frame may not have named itself yet;
      // once it has, it waits for work for a while before it leaves. (On a
      // busy machine the frame may also have run on threads that were idle
      // and have just left: hence a count over all cycles.)
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      bool started = false;
      while (!(started = PoolThreads() > baseline) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      cycles_with_threads += started ? 1 : 0;
    }
    table->slider_values = nullptr;
    table->checkbox_values = nullptr;
    // Unloaded now, or as soon as the last pool thread has left.
    module.reset();
    if (cycle % 3 == 2 && baseline >= 0) {
      EXPECT_TRUE(PoolThreadsLeft(baseline)) << "cycle " << cycle;
    }
  }
  if (threaded && baseline >= 0) {
    EXPECT_GT(cycles_with_threads, 0) << "the module started no pool thread";
  }
}

}  // namespace
}  // namespace tolvane
