/*
 * Splits a span of rows into stripes worked at once by the caller, on stripe 0, and by helper
 * threads started in the constructor. Run publishes the work and a new round number under the
 * mutex, helper i takes stripe i+1, and Run waits until the helpers have counted pending_ down to
 * zero. The destructor sets quit_ and joins the helpers.
 */
#include "host/stripe_crew.h"

#include <algorithm>
#include <system_error>

namespace tolvane::host {
namespace {

// The first row of stripe i of n over `rows` rows (stripe n starts at rows).
int32_t StripeStart(int32_t rows, int i, int n) {
  // Widening to 64 bits keeps rows*i from overflowing: 10 rows in 3 stripes start at 0, 3 and 6,
  // and end at 10.
  return static_cast<int32_t>(int64_t{rows} * i / n);
}

}  // namespace

StripeCrew::StripeCrew(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    try {
      helpers_.emplace_back([this, i] { Help(i); });
    } catch (const std::system_error&) {
      break;  // work with the threads there are
    }
  }
}

StripeCrew::~StripeCrew() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void StripeCrew::Run(int32_t rows, int32_t min_rows, const Work& work) {
  if (rows <= 0) return;
  const int stripes =
      static_cast<int>(std::clamp<int64_t>(rows / std::max<int32_t>(min_rows, 1), 1, threads()));
  if (stripes == 1) {
    work(0, rows);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    work_ = &work;
    rows_ = rows;
    stripes_ = stripes;
    pending_ = stripes - 1;
    ++round_;
  }
  start_.notify_all();
  work(0, StripeStart(rows, 1, stripes));
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return pending_ == 0; });
  work_ = nullptr;
}

void StripeCrew::Help(int index) {
  const int stripe = index + 1;  // stripe 0 is the caller's
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return quit_ || round_ != seen; });
    if (quit_) return;
    seen = round_;
    // A helper beyond the round's stripe count skips the round without touching pending_, which
    // counts only the stripes - 1 helper stripes.
    if (stripe >= stripes_) continue;  // a round of fewer stripes
    const Work& work = *work_;
    const int32_t first = StripeStart(rows_, stripe, stripes_);
    const int32_t end = StripeStart(rows_, stripe + 1, stripes_);
    lock.unlock();
    work(first, end);
    lock.lock();
    if (--pending_ == 0) done_.notify_one();
  }
}

int ConversionHelpers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // Takes three quarters of the cores, less one, capped at 5: 8 cores give 5 helpers, and 2 cores
  // give none.
  return std::clamp(cores * 3 / 4 - 1, 0, 5);
}

}  // namespace tolvane::host
