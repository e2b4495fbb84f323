// A few threads that share one piece of row work with the thread that asks
// for it: Run cuts [0, rows) into one stripe of consecutive rows per
// thread, works the first on the calling thread and the others on the
// crew, and returns once every stripe is done. The tolvane command gives
// each of its conversion stages a crew, so that a frame's conversion takes
// a fraction of its time on one thread.
//
// One caller at a time. A crew that could not start some of its threads
// works with those it has (with none, Run works every row on the caller).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane::host {

class StripeCrew {
 public:
  // Work on rows [first, end). Must not throw.
  using Work = std::function<void(int32_t first, int32_t end)>;

  explicit StripeCrew(int helpers);
  ~StripeCrew();
  StripeCrew(const StripeCrew&) = delete;
  StripeCrew& operator=(const StripeCrew&) = delete;

  // Threads that work a Run: the helpers and the caller.
  int threads() const { return static_cast<int>(helpers_.size()) + 1; }

  // Runs work over [0, rows), no stripe shorter than min_rows (fewer
  // stripes than threads for short work).
  void Run(int32_t rows, int32_t min_rows, const Work& work);

 private:
  void Help(int index);

  std::mutex mutex_;
  std::condition_variable start_, done_;
  const Work* work_ = nullptr;
  int32_t rows_ = 0;
  int stripes_ = 0;
  uint64_t round_ = 0;
  int pending_ = 0;
  bool quit_ = false;
  std::vector<std::thread> helpers_;
};

// Helpers for the crew of the command's conversion stage on this machine: a
// frame's conversion is cut into stripes of rows, so that it takes less than
// the filter's time even though the filter runs on every core. Few enough
// that the module's threads are not crowded out on small machines.
int ConversionHelpers();

}  // namespace tolvane::host
