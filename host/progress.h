// A progress line on standard error while frames go through the filter:
// frames done, frames per second, and the total and time left when known.
// Shown only when standard error is a terminal; redrawn at most a few times
// a second on one line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvane::host {

// True when standard error is a terminal (console on Windows).
bool StandardErrorIsTerminal();

class Progress {
 public:
  // total: frames expected, or 0 when unknown.
  Progress(bool enabled, int64_t total);
  void FrameDone();
  // Ends the line (when anything was shown).
  void Finish();

  // The text of the line for these counts (without carriage return).
  static std::string Line(int64_t done, int64_t total, double seconds);

 private:
  void Draw();
  bool enabled_;
  int64_t total_;
  int64_t done_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace tolvane::host
