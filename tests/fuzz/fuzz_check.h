// Checks shared by the fuzz targets of the host's readers: a failed check
// prints what went wrong and aborts, which libFuzzer reports as a crash and
// keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tolvane::fuzzing {

[[noreturn]] inline void FuzzFailure(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s fuzzer: %s\n", target, what.c_str());
  std::abort();
}

inline void Require(bool ok, const char* target, const std::string& what) {
  if (!ok) FuzzFailure(target, what);
}

// A refusal must come with a message the command can print as it is: one
// line of printable ASCII, whatever bytes the input held.
inline void RequireCleanMessage(std::string_view message, const char* target) {
  if (message.empty()) FuzzFailure(target, "refused with an empty message");
  for (char c : message) {
    if (c < 0x20 || c > 0x7E) {
      FuzzFailure(target, "message with a control or non-ASCII byte: " + std::string(message));
    }
  }
}

}  // namespace tolvane::fuzzing
