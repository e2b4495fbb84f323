// tolvane: the stand-in host. Loads a filter module with the table interface
// and runs it over Y4M video and PNG pictures, or shows what it offers.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "host/byte_stream.h"
#include "host/filter_host.h"
#include "host/pending_file.h"
#include "host/sharpen_job.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolvane::host {
namespace {

// "(module: 1 to 500, default 25)" for a slider of the module the command
// would use, so that the help text shows the real bounds; empty when the
// module cannot be read.
std::string BoundsNote(const FilterHost* filter, int slider) {
  if (filter == nullptr) return " Bounds and default come from the module (see tolvane info).";
  const SliderDescription& s = filter->description().sliders[static_cast<size_t>(slider)];
  return " Module's bounds: " + std::to_string(s.minimum) + " to " + std::to_string(s.maximum) +
         ", default " + std::to_string(s.default_value) + ".";
}

// The --module value among the arguments, to describe that module in --help.
std::filesystem::path ModuleArgument(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--module" && i + 1 < args.size()) return PathFromUtf8(args[i + 1]);
    if (args[i].rfind("--module=", 0) == 0) return PathFromUtf8(args[i].substr(9));
  }
  return {};
}

// What --version prints: the command's version, then the module's path and
// its own information text, or why no module could be read.
std::string VersionText(const std::filesystem::path& module, const FilterHost* filter,
                        const std::string& load_error) {
  std::string text = "tolvane " TOLVANE_VERSION "\n";
  if (filter != nullptr) {
    return text + "module " + PathToUtf8(module) + ": " + filter->description().information;
  }
  return text + "no module: " + load_error;
}

int Main(const std::vector<std::string>& args) {
  std::unique_ptr<FilterHost> described;
  std::string version;
  {
    std::string load_error;
    std::filesystem::path module = ModuleArgument(args);
    if (module.empty()) module = DefaultModulePath();
    described = FilterHost::Load(module, &load_error);
    version = VersionText(module, described.get(), load_error);
    if (described != nullptr && (described->description().sliders.size() < 3 ||
                                 described->description().checkboxes.empty())) {
      described.reset();
    }
  }

  CLI::App app{
      "tolvane: sharpens video and pictures with a filter module (tolvane.dll / tolvane.so).\n"
      "Video is YUV4MPEG2 (.y4m, or - for a pipe); pictures are PNG. Only luma is sharpened;\n"
      "chroma (and alpha) pass through unchanged.\n"
      "Exit codes: 0 done, 1 input/output problem, 2 bad arguments, 3 module problem.",
      "tolvane"};
  app.require_subcommand(1);
  // "/path/file" is a file, not a Windows-style option (CLI11 defaults to
  // reading it as one on Windows); subcommands inherit this.
  app.allow_windows_style_options(false);
  app.set_help_all_flag("--help-all", "Help for every command");
  app.set_version_flag("--version", version,
                       "Show the version of this program and the information text of its module");

  std::string module_text;
  const char* module_help =
      "The filter module to load. Default: the one beside this program (tolvane.so or "
      "tolvane.dll).";

  CLI::App* info = app.add_subcommand(
      "info", "Show the filter's name, information text, sliders and check box.");
  info->add_option("--module", module_text, module_help)->type_name("FILE");

  RunOptions options;
  std::string per_field = "auto";
  CLI::App* run = app.add_subcommand(
      "run",
      "Sharpen INPUT into OUTPUT.\n"
      "INPUT: a .y4m stream or a .png picture (told by its content), or - for Y4M on standard "
      "input.\n"
      "OUTPUT: .y4m, .png (the same kind as INPUT), or - for Y4M on standard output.\n"
      "Example: ffmpeg -i in.mp4 -f yuv4mpegpipe - | tolvane run - - | ffmpeg -i - out.mp4");
  run->add_option("--module", module_text, module_help)->type_name("FILE");
  run->add_option(
         "--amount", options.amount,
         "How strongly detail is boosted: the percent of a pixel's difference from the mean of "
         "its window that is added back." +
             BoundsNote(described.get(), kAmountSlider))
      ->type_name("N");
  run->add_option("--range", options.range,
                  "Size of the window: its half-width in pixels (and half-height in rows; with "
                  "--per-field on, (N + 1) / 2 rows of the pixel's own field). Larger values boost "
                  "coarser detail." +
                      BoundsNote(described.get(), kRangeSlider))
      ->type_name("N");
  run->add_option(
         "--threshold", options.threshold,
         "A pixel changes only where it differs from its window's mean by more than twice "
         "this: raise it to leave noise and fine texture alone. It is a hard gate, so strong "
         "amounts can show seams where it cuts in." +
             BoundsNote(described.get(), kThresholdSlider))
      ->type_name("N");
  run->add_option(
         "--per-field", per_field,
         "Take the window's rows from the pixel's own interlace field only, so the two fields "
         "of interlaced video never mix. auto (default): on for interlaced Y4M (It, Ib), off "
         "for progressive (Ip), the module's default otherwise and for pictures.")
      ->check(CLI::IsMember({"auto", "on", "off"}))
      ->type_name("auto|on|off");
  run->add_option(
         "--compare", options.compare,
         "Also write a before/after picture of the first frame (side by side) to this .png.")
      ->type_name("FILE.png");
  run->add_flag("-q,--quiet", options.quiet, "No progress line on standard error.");
  run->add_option("INPUT", options.input, "Input .y4m or .png file, or - for standard input.")
      ->required();
  run->add_option("OUTPUT", options.output, "Output .y4m or .png file, or - for standard output.")
      ->required();

  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "tolvane: %s (see tolvane --help)\n", e.what());
    return kExitUsage;
  }
  described.reset();  // the run loads its own

  std::string error;
  int code = kExitOk;
  if (info->parsed()) {
    code = ShowInfo(PathFromUtf8(module_text), stdout, &error);
  } else {
    options.module = PathFromUtf8(module_text);
    options.per_field = per_field == "on"    ? PerField::kOn
                        : per_field == "off" ? PerField::kOff
                                             : PerField::kAuto;
    code = RunSharpen(options, &error);
  }
  if (code != kExitOk) std::fprintf(stderr, "tolvane: %s\n", error.c_str());
  return code;
}

void SetUpStreams() {
  UseBinaryStandardStreams();
  static char input_buffer[1 << 20];
  static char output_buffer[1 << 20];
  std::setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
  std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
#if defined(_WIN32)
  SetConsoleOutputCP(CP_UTF8);  // names are printed in UTF-8
#else
  std::signal(SIGPIPE, SIG_IGN);  // a closed pipe becomes a write error with a message
  // Likewise a write past the file size limit (ulimit -f): EFBIG instead of
  // being killed with the temporary output left behind.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  InstallCleanupOnSignals();
#if defined(__GLIBC__)
  // The module takes two work planes from the heap for every frame and gives
  // them back at its end. Let glibc keep such blocks (up to its largest
  // threshold) in the heap instead of mapping and unmapping fresh pages for
  // every frame.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(4 * 1024 * 1024 * sizeof(long)));
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

}  // namespace
}  // namespace tolvane::host

#if defined(_WIN32)
// Arguments arrive as UTF-16 and go on as UTF-8, so any file name works.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(tolvane::host::PathToUtf8(std::filesystem::path(argv[i])));
  }
  tolvane::host::SetUpStreams();
  return tolvane::host::Main(args);
}
#else
int main(int argc, char** argv) {
  tolvane::host::SetUpStreams();
  return tolvane::host::Main(std::vector<std::string>(argv, argv + argc));
}
#endif
