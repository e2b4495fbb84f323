/*
 * Shows a one-line frame count on standard error. FrameDone counts every frame but redraws only on
 * its first call and then at most once per 250 ms. Draw rewrites the line in place, and Finish
 * draws the final counts and ends the line. When disabled, it only counts.
 */
#include "host/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tolvane::host {
namespace {

std::string Clock(double seconds) {
  // Rounds to the nearest second, then prints h:mm:ss from an hour up, else m:ss: 3725.4 gives
  // "1:02:05" and 65.4 gives "1:05".
  const int64_t s = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return text;
}

}  // namespace

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

Progress::Progress(bool enabled, int64_t total)
    : enabled_(enabled), total_(total), start_(std::chrono::steady_clock::now()), last_draw_(start_) {}

std::string Progress::Line(int64_t done, int64_t total, double seconds) {
  // Averages over the whole run, not over recent frames, and is zero before any time has passed.
  const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char text[160];
  if (total > 0) {
    const int64_t left_frames = total > done ? total - done : 0;
    // Divides the remaining frames by the average rate: 100 of 400 frames done in 10 s is 10 fps,
    // so the 300 frames left show as "0:30". With no rate yet, it shows "?".
    const std::string left = fps > 0 ? Clock(static_cast<double>(left_frames) / fps) : "?";
    std::snprintf(text, sizeof text, "tolvane: frame %lld/%lld  %.1f fps  %s left",
                  static_cast<long long>(done), static_cast<long long>(total), fps, left.c_str());
  } else {
    std::snprintf(text, sizeof text, "tolvane: frame %lld  %.1f fps", static_cast<long long>(done), fps);
  }
  return text;
}

void Progress::FrameDone() {
  ++done_;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_draw_ < std::chrono::milliseconds(250)) return;
  last_draw_ = now;
  Draw();
}

void Progress::Draw() {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Pad so that a shorter line wipes out the end of a longer one.
  std::fprintf(stderr, "\r%-70s", Line(done_, total_, seconds).c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::Finish() {
  if (!enabled_) return;
  Draw();
  std::fputc('\n', stderr);
}

}  // namespace tolvane::host
