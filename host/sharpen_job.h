// The work of the tolvane command: describe a module, or sharpen one video
// stream or picture with it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace tolvane::host {

// Exit codes of the command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // input, output or processing problem
inline constexpr int kExitUsage = 2;   // bad arguments, values outside a slider's bounds
inline constexpr int kExitModule = 3;  // module missing, not loadable, or its table unusable

// Positions of the controls the command sets, in the module's table.
inline constexpr int kAmountSlider = 0;
inline constexpr int kRangeSlider = 1;
inline constexpr int kThresholdSlider = 2;
inline constexpr int kPerFieldCheckbox = 0;

enum class PerField { kAuto, kOn, kOff };

struct RunOptions {
  std::filesystem::path module;  ///< empty: the module beside the executable
  std::optional<int32_t> amount;
  std::optional<int32_t> range;
  std::optional<int32_t> threshold;
  PerField per_field = PerField::kAuto;
  std::string input;    ///< UTF-8 path, or "-" for Y4M on standard input
  std::string output;   ///< UTF-8 path (.y4m, .png), or "-" for Y4M on standard output
  std::string compare;  ///< UTF-8 path of a before/after PNG, or ""
  bool quiet = false;
};

// The module used when none is named: the one beside the executable.
std::filesystem::path DefaultModulePath();

// Prints the filter's description read from the module to out.
int ShowInfo(const std::filesystem::path& module, std::FILE* out, std::string* error);

// Sharpens options.input into options.output. On failure returns a non-zero
// exit code with *error a one-line message, and leaves no output file.
int RunSharpen(const RunOptions& options, std::string* error);

}  // namespace tolvane::host
