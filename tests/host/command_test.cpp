// The tolvane command end to end: video that ffmpeg makes goes through the
// command (from files and through pipes), and the result is checked against
// the module applied directly to the converted frames, with the conversion
// written out here on its own. Then the bad inputs, each with its message,
// exit code and no output file left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/byte_stream.h"
#include "host/module_library.h"
#include "host/png_chunk.h"
#include "host/png_image.h"
#include "host/y4m.h"
#include "tests/png_bytes.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using host::ChromaLayout;
using host::Picture;
using host::Y4mFormat;

// The source tree, from which the samples and the expected files under tests/data are read.
const fs::path kSourceDir = TOLVANE_SOURCE_DIR;

// The folder of the running test program, where the command, the module and the test modules are
// looked for, and where the work folders are made.
fs::path BuildDir() { return host::ExecutableDirectory(); }

// Single-quotes a path for bash: each quote inside it becomes '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string Quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Tolvane() { return Quote(BuildDir() / "tolvane"); }

// A file that cannot be opened inserts no characters and reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, before the caller goes
// on.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

// The slider and check box values the module is driven with.
struct Settings {
  // The order is slider 0, 1, 2 and check box 0, as InfoShowsTheTableInUtf8 lists them. The
  // defaults 25, 10, 50 and on are the module's own defaults.
  int32_t amount = 25, range = 10, threshold = 50, per_field = 1;
};

// The module, loaded on its own and driven through its table.
class DirectModule {
 public:
  DirectModule() {
    std::string error;
    // The module file is taken from beside the test program, which is the same file the command
    // loads by default.
    library_ = host::ModuleLibrary::Open(BuildDir() / host::ModuleFileName(), &error);
    EXPECT_NE(library_, nullptr) << error;
    // get_filter_table returns the module's entry point; calling it gives the table that every
    // later call writes to and reads from.
    table_ = library_->get_filter_table()();
  }
  ~DirectModule() {
    // The table keeps the two pointers it was given in Filter. They are cleared here so that it
    // does not point into this object's arrays once those are gone.
    table_->slider_values = nullptr;
    table_->checkbox_values = nullptr;
  }

  // Runs the frame callback over comp0 values (width x height).
  std::vector<int16_t> Filter(const std::vector<int16_t>& comp0, int32_t width, int32_t height,
                              const Settings& s) {
    sliders_[0] = s.amount;
    sliders_[1] = s.range;
    sliders_[2] = s.threshold;
    checkbox_[0] = s.per_field;
    // The values are set and settings_callback is run before every frame, so each Filter call is
    // applied with its own Settings, even when the same module is reused with other ones.
    table_->slider_values = sliders_;
    table_->checkbox_values = checkbox_;
    table_->settings_callback(table_);
    std::vector<Pixel> pixels(comp0.size());
    // Only comp0 carries data here; comp1 and comp2 are zero because only comp0 is read back.
    for (size_t i = 0; i < comp0.size(); ++i) pixels[i] = Pixel{comp0[i], 0, 0};
    FrameInfo frame{};
    frame.pixels = pixels.data();
    frame.width = width;
    frame.height = height;
    // A stride equal to the width means the rows are packed one after another, as they are in
    // comp0.
    frame.stride = width;
    // The callback filters the pixels in place, and comp0 is read back from the same vector.
    table_->frame_callback(table_, &frame);
    std::vector<int16_t> out(comp0.size());
    for (size_t i = 0; i < comp0.size(); ++i) out[i] = pixels[i].comp0;
    return out;
  }

 private:
  std::unique_ptr<host::ModuleLibrary> library_;
  FilterTable* table_ = nullptr;
  int32_t sliders_[3] = {};
  int32_t checkbox_[1] = {};
};

// The conversion, written out in floating point from its definition: black
// and white codes of the depth and range go to 0 and 4096; back, the change
// is scaled to codes, added, and clamped.
struct Scale {
  int32_t black, white, max_code;
  // Limited range puts black at 16 and white at 235, scaled by the depth. At 10 bits that gives 64
  // and 940; at 10 bits full range it gives 0 and 1023.
  Scale(int depth, bool full)
      : black(full ? 0 : 16 << (depth - 8)),
        white(full ? (1 << depth) - 1 : 235 << (depth - 8)),
        max_code((1 << depth) - 1) {}
  // Codes are clamped above to max_code but not to white, so codes beyond white map past 4096 and
  // codes below black go negative. At 8 bits limited, code 126 gives 110 * 4096 / 219 = 2057.3,
  // which rounds to 2057.
  int16_t ToComp0(int32_t code) const {
    return static_cast<int16_t>(
        std::lround((std::min(code, max_code) - black) * 4096.0 / (white - black)));
  }
  // Turns a comp0 difference back into codes: at 8 bits limited, a change of 100 becomes 100 * 219
  // / 4096 = 5.35, which rounds to 5.
  int32_t Change(int32_t before, int32_t after) const {
    return static_cast<int32_t>(
        std::lround((after - before) * static_cast<double>(white - black) / 4096.0));
  }
  // Clamps to the whole code range, not to black..white, so results may land in the limited
  // range's foot and head room.
  int32_t Clamp(int32_t code) const { return std::max(0, std::min(code, max_code)); }
};

// Two-byte samples are little-endian: the bytes 0x34, 0x12 give 0x1234. The index counts from the
// start of the frame, so on its own this reads only the luma plane.
int32_t SampleAt(const std::vector<uint8_t>& data, size_t index, int bytes) {
  return bytes == 1 ? data[index] : data[2 * index] | (data[2 * index + 1] << 8);
}

struct Stream {
  Y4mFormat format;
  std::string header_line;
  std::vector<std::vector<uint8_t>> frames;
};

// Reads a whole stream that must be well formed. The EXPECTs record a failure but still return
// what was read, so the caller's own checks then report the differences.
Stream ReadStream(const std::string& bytes) {
  Stream stream;
  host::MemorySource source(bytes);
  host::Y4mReader reader(source);
  std::string error;
  EXPECT_TRUE(reader.ReadHeader(&error)) << error;
  stream.format = reader.format();
  // header_bytes includes the newline, so the line kept here can be compared byte for byte with
  // another stream's.
  stream.header_line = bytes.substr(0, reader.header_bytes());
  std::vector<uint8_t> data;
  host::Y4mReader::Result result;
  while ((result = reader.ReadFrame(&data, &error)) == host::Y4mReader::Result::kFrame)
    stream.frames.push_back(data);
  EXPECT_EQ(result, host::Y4mReader::Result::kEnd) << error;
  return stream;
}

// The entries of a folder with their kinds, to see that a run left no file
// behind and replaced none.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // symlink_status lists a link as a link with its target instead of following it, so a run that
    // replaced a link with a file changes the listing.
    const fs::file_status status = entry.symlink_status();
    names.push_back(entry.path().filename().string() +
                    (fs::is_symlink(status)     ? " -> " + fs::read_symlink(entry.path()).string()
                     : fs::is_directory(status) ? "/"
                                                : ""));
  }
  // The directory iterator's order is unspecified, so the names are sorted before two listings are
  // compared.
  std::sort(names.begin(), names.end());
  return names;
}

// A run that must fail cleanly: in a folder of its own, the files are
// written and the setup lines run; then the command must exit with the code
// given and one line on standard error that holds the message, and leave
// the folder as the setup made it (no output, no temporary file).
struct FailingRun {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;  // written first: name, bytes
  std::string setup;                                       // shell lines run next
  std::string command;  // "tolvane" stands for the command; its exit status is the case's
  int exit_code;
  std::string message;
};

// A bad argument or input: input_bytes written as in.y4m and in.png, and
// `tolvane run ARGS`, which also asks for a before/after picture unless
// ARGS names one (so that none may be left behind either).
FailingRun BadRun(const std::string& name, const std::string& input_bytes, const std::string& args,
                  int exit_code, const std::string& message) {
  // A case whose args already hold --compare gets no second one appended.
  const bool compare = args.find("--compare") != std::string::npos;
  return {name,      {{"in.y4m", input_bytes}, {"in.png", input_bytes}},
          "",        "tolvane run " + args + (compare ? "" : " --compare cmp.png"),
          exit_code, message};
}

class CommandTest : public ::testing::Test {
 protected:
  // Each test works in its own folder under the build folder, named suite.test. The folder is
  // emptied first so that files from an earlier run cannot pass or fail this one.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = BuildDir() / "command_test_work" /
           (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The folder of a failed test is kept so its files can be inspected.
    if (!HasFailure()) fs::remove_all(dir_);
  }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  // Runs a bash command line in the work folder; stdout and stderr kept.
  Outcome Shell(const std::string& command) {
    const fs::path script = Path("command.sh");
    // pipefail makes a pipeline fail when any of its commands fails, not only the last, and the cd
    // makes relative names refer to the work folder.
    WriteFile(script, "set -o pipefail\ncd " + Quote(dir_) + "\n" + command + "\n");
    const std::string line =
        "bash " + Quote(script) + " >" + Quote(Path("stdout")) + " 2>" + Quote(Path("stderr"));
    // std::system runs the script through the shell. WEXITSTATUS takes the script's exit status,
    // which is that of its last command unless the script exits earlier.
    const int status = std::system(line.c_str());
    Outcome outcome{WEXITSTATUS(status), ReadFile(Path("stdout")), ReadFile(Path("stderr"))};
    // The script and the two capture files are removed so that they do not stay in the work folder
    // between calls.
    fs::remove(script);
    fs::remove(Path("stdout"));
    fs::remove(Path("stderr"));
    return outcome;
  }

  void Ffmpeg(const std::string& args, const std::string& output) {
    // -nostdin keeps ffmpeg from reading standard input, -y lets it overwrite the file of an
    // earlier clip, and -v error keeps its standard error for errors only.
    const Outcome made = Shell("ffmpeg -nostdin -v error -y " + args + " " + output);
    ASSERT_EQ(made.exit_code, 0) << "ffmpeg " << args << ": " << made.err;
  }

  // Checks a tolvane output stream against its input, frame by frame.
  void ExpectSharpenedVideo(const std::string& input_bytes, const std::string& output_bytes,
                            const Settings& s) {
    const Stream in = ReadStream(input_bytes);
    const Stream out = ReadStream(output_bytes);
    // The whole header line must match, so every tag, including those the command does not use,
    // has to be written back in the same order.
    ASSERT_EQ(out.header_line, in.header_line) << "header tags are kept";
    ASSERT_EQ(out.frames.size(), in.frames.size());
    ASSERT_GT(in.frames.size(), 0u);
    const Y4mFormat& f = in.format;
    const Scale scale(f.depth, f.full_range);
    const int bytes = f.bytes_per_sample();
    const size_t count = static_cast<size_t>(f.width) * f.height;
    DirectModule module;
    for (size_t n = 0; n < in.frames.size(); ++n) {
      const std::vector<uint8_t>& a = in.frames[n];
      const std::vector<uint8_t>& b = out.frames[n];
      // Chroma starts at luma_bytes and runs to the end of the frame; only the luma plane may
      // differ from the input.
      ASSERT_TRUE(std::equal(a.begin() + static_cast<ptrdiff_t>(f.luma_bytes()), a.end(),
                             b.begin() + static_cast<ptrdiff_t>(f.luma_bytes())))
          << "chroma of frame " << n + 1 << " is bit for bit the input's";
      std::vector<int16_t> comp0(count);
      // The expected result is rebuilt from the input's luma codes with the floating-point Scale,
      // independently of the command's own conversion.
      for (size_t i = 0; i < count; ++i) comp0[i] = scale.ToComp0(SampleAt(a, i, bytes));
      const std::vector<int16_t> filtered = module.Filter(comp0, f.width, f.height, s);
      size_t changed = 0;
      for (size_t i = 0; i < count; ++i) {
        const int32_t code = SampleAt(a, i, bytes);
        // A pixel whose comp0 the module left alone keeps its code exactly. Otherwise the rounded
        // code change is added and clamped: at 8 bits limited, code 200 with a comp0 change of 100
        // becomes 205.
        const int32_t expected = filtered[i] == comp0[i]
                                     ? code
                                     : scale.Clamp(code + scale.Change(comp0[i], filtered[i]));
        changed += expected != code;
        ASSERT_EQ(SampleAt(b, i, bytes), expected)
            << "frame " << n + 1 << " pixel " << i % f.width << "," << i / f.width;
      }
      // Every frame must have at least one changed pixel, so a command that copied its input
      // unchanged cannot pass.
      EXPECT_GT(changed, 0u) << "frame " << n + 1 << ": the filter did something";
    }
  }

  // Runs each case in a folder of its own (see FailingRun).
  template <size_t N>
  void ExpectEachFailsCleanly(const FailingRun (&cases)[N]) {
    int number = 0;
    for (const FailingRun& c : cases) {
      SCOPED_TRACE(c.name);
      // Each case gets its own folder, case-1, case-2 and so on, so that the listing taken for one
      // case does not include another case's files.
      const fs::path dir = Path("case-" + std::to_string(++number));
      fs::create_directories(dir);
      for (const auto& [name, bytes] : c.files) WriteFile(dir / name, bytes);
      // The setup runs inside the case folder and must succeed before the command is tried.
      ASSERT_EQ(Shell("cd " + Quote(dir) + "\n" + c.setup).exit_code, 0);
      // The listing is taken after the setup, so folders and links the setup made belong to the
      // state that must survive the run.
      const std::vector<std::string> before = Listing(dir);

      std::string command = c.command;
      // Only the first "tolvane" in a case's command is replaced by the quoted path of the
      // command.
      command.replace(command.find("tolvane"), 7, Tolvane());
      const Outcome run = Shell("cd " + Quote(dir) + "\n" + command);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
      // rfind from 0 returns 0 only when standard error starts with the prefix.
      EXPECT_EQ(run.err.rfind("tolvane: ", 0), 0u) << run.err;
      EXPECT_NE(run.err.find(c.message), std::string::npos)
          << "expected '" << c.message << "' in: " << run.err;
      // Exactly one newline means one message line and nothing else on standard error.
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
      EXPECT_EQ(Listing(dir), before) << "the folder changed";
    }
  }

  fs::path dir_;
};

struct Clip {
  std::string name;
  // This is everything up to the pixel format. The test appends -pix_fmt and -f yuv4mpegpipe to
  // it.
  std::string ffmpeg_input;  // everything before the output options
  std::string pixel_format;
  // The tags are searched for as a substring of the header line, so the spaces around a tag such
  // as " It " make it match only as a whole tag.
  std::string header_tags;  // tags the ffmpeg header must carry
  std::string tolvane_args;
  Settings expected;  // what the module must be driven with
};

// The expected per_field follows the interlace tag (Ip gives 0, It and Ib give 1) unless the
// arguments name --per-field, which takes precedence, as in the last two clips.
std::vector<Clip> Clips() {
  const std::string photo = Quote(kSourceDir / "samples/coffee.png");
  return {
      {"testsrc2, 8-bit 4:2:0, progressive: per field off",
       "-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 6",
       "yuv420p",
       " Ip A1:1 C420jpeg",
       "",
       {25, 10, 50, 0}},
      {"moving crop of the photo, 8-bit 4:2:0, interlaced top field first: per field on",
       "-loop 1 -i " + photo +
           " -vf "
           "crop=320:240:40+n*30:80,scale=160:120,format=yuv420p,tinterlace=interleave_top,"
           "setfield=tff"
           " -frames:v 3",
       "yuv420p",
       " It ",
       "--amount 150 --range 4 --threshold 3",
       {150, 4, 3, 1}},
      {"testsrc2, 10-bit 4:2:2",
       "-f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 3 -strict -1",
       "yuv422p10le",
       " C422p10 ",
       "--amount 200 --range 3 --threshold 5",
       {200, 3, 5, 0}},
      {"testsrc2, 12-bit 4:4:4 full range, bottom field first",
       "-f lavfi -i testsrc2=size=48x32:rate=25 -vf setfield=bff -frames:v 2 -strict -1 "
       "-color_range pc",
       "yuv444p12le",
       " Ib A1:1 C444p12 XYSCSS=444P12 XCOLORRANGE=FULL",
       "--threshold 0",
       {25, 10, 0, 1}},
      {"testsrc2, 16-bit mono full range, odd size, strongest settings",
       "-f lavfi -i testsrc2=size=65x47:rate=25 -frames:v 2 -strict -1 -color_range pc",
       "gray16le",
       " Cmono16 XCOLORRANGE=FULL",
       "--amount 500 --range 20 --threshold 0 --per-field off",
       {500, 20, 0, 0}},
      {"testsrc2, 8-bit 4:2:0 odd size, per field forced on",
       "-f lavfi -i testsrc2=size=65x47:rate=25 -frames:v 2",
       "yuv420p",
       " C420jpeg",
       "--per-field on",
       {25, 10, 50, 1}},
  };
}

TEST_F(CommandTest, VideoFromFilesMatchesTheModuleAppliedDirectly) {
  for (const Clip& clip : Clips()) {
    SCOPED_TRACE(clip.name);
    // -f yuv4mpegpipe makes ffmpeg write a Y4M stream into in.y4m.
    Ffmpeg(clip.ffmpeg_input + " -pix_fmt " + clip.pixel_format + " -f yuv4mpegpipe", "in.y4m");
    const std::string input = ReadFile(Path("in.y4m"));
    // The substring ends at the first newline, so the tags are looked for in the header line only,
    // never in frame data.
    ASSERT_NE(input.substr(0, input.find('\n')).find(clip.header_tags), std::string::npos)
        << input.substr(0, 100);

    const Outcome run = Shell(Tolvane() + " run " + clip.tolvane_args + " in.y4m out.y4m");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // In a file-to-file run, standard output and standard error must both stay empty; standard
    // error is a capture file here, not a terminal.
    EXPECT_EQ(run.out, "") << "no data, no chatter on standard output";
    EXPECT_EQ(run.err, "") << "no progress when standard error is not a terminal";
    ExpectSharpenedVideo(input, ReadFile(Path("out.y4m")), clip.expected);

    // -f null with the output - decodes every frame and writes nothing, so the exit status shows
    // whether ffmpeg accepts the output stream.
    const Outcome back = Shell("ffmpeg -nostdin -v error -i out.y4m -f null -");
    EXPECT_EQ(back.exit_code, 0) << "ffmpeg reads the output: " << back.err;
  }
}

// The stream the pipe test of every preset expects (tests/data): every byte
// value in the samples, the output checked like any other.
TEST_F(CommandTest, PipeFixtureIsTheModuleAppliedDirectly) {
  const fs::path input = kSourceDir / "tests/data/every_byte.y4m";
  // "- -" makes the command read standard input and write standard output; the input file is fed
  // in through the shell.
  const Outcome run = Shell(Tolvane() + " run - - < " + Quote(input));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectSharpenedVideo(ReadFile(input), run.out, Settings{25, 10, 50, 0});
  // EXPECT_TRUE on the comparison keeps a mismatch from printing both whole streams.
  EXPECT_TRUE(run.out == ReadFile(kSourceDir / "tests/data/every_byte_sharpened.y4m"))
      << "tests/data/every_byte_sharpened.y4m is out of date";
}

// --per-field auto follows the interlace tag; unknown or mixed order keeps
// the module's default (on).
TEST_F(CommandTest, PerFieldAutoFollowsTheInterlaceTag) {
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv420p -f yuv4mpegpipe",
         "ip.y4m");
  const std::string progressive = ReadFile(Path("ip.y4m"));
  const size_t tag = progressive.find(" Ip ");
  // The " Ip " tag must lie before the first newline, that is, in the header, and not in frame
  // data.
  ASSERT_LT(tag, progressive.find('\n'));
  const struct {
    std::string replacement;
    int32_t per_field;
  } cases[] = {{" Ip ", 0}, {" It ", 1}, {" Ib ", 1}, {" Im ", 1}, {" ", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("tag '" + c.replacement + "'");
    std::string input = progressive;
    // Four bytes, " Ip ", are replaced: the case " " drops the interlace tag altogether, and " Im
    // " marks the order as mixed.
    input.replace(tag, 4, c.replacement);
    WriteFile(Path("in.y4m"), input);
    const Outcome run = Shell(Tolvane() + " run in.y4m out.y4m");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ExpectSharpenedVideo(input, ReadFile(Path("out.y4m")), Settings{25, 10, 50, c.per_field});
  }
}

// A signal's action set to the default for the life of the object, and the
// one before put back after it.
class DefaultSignal {
 public:
  // std::signal returns the action in place before, which is kept here and put back by the
  // destructor. number_ is declared first, so it is set before the call that uses it.
  explicit DefaultSignal(int number) : number_(number), before_(std::signal(number, SIG_DFL)) {}
  ~DefaultSignal() { std::signal(number_, before_); }
  DefaultSignal(const DefaultSignal&) = delete;
  DefaultSignal& operator=(const DefaultSignal&) = delete;

 private:
  int number_;
  void (*before_)(int);
};

// Stopped by a signal half way, the command removes its temporary output; a
// signal it was started with ignored (nohup) stays ignored.
TEST_F(CommandTest, TerminationLeavesNoOutput) {
  // The commands inherit what this program was started with, and a runner
  // under nohup ignores SIGHUP (a shell cannot undo that for its children):
  // the cases start from the default actions, and the last one ignores
  // SIGHUP itself.
  const DefaultSignal hangup(SIGHUP), terminate(SIGTERM);
  // Three frames of 64x48 4:2:0 video are enough to start the command and kill it before it can
  // finish, because the feed stays open.
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe",
         "in.y4m");
  const struct {
    std::string signal;
    std::string start;  // how the command is started, reading the FIFO feed
    std::string status;
    std::string after;  // what is left once the feed is closed
  } cases[] = {
      {"TERM", Tolvane() + " run - out.y4m < feed &", "status 143", "after:\n"},
      {"HUP", Tolvane() + " run - out.y4m < feed &", "status 129", "after:\n"},
      {"HUP", "bash -c \"trap '' HUP; exec " + Tolvane() + " run - out.y4m\" < feed &", "status 0",
       "after: out.y4m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + ", then SIG" + c.signal);
    // The output of the previous case is removed, so the "after:" line shows only what this case
    // left behind.
    fs::remove(Path("out.y4m"));
    // The command reads the FIFO in the background. Holding the write end open on descriptor 3
    // after cat has finished keeps the command waiting for more input. The loop polls for the
    // temporary file for up to 5 seconds before the signal is sent. Closing descriptor 3
    // afterwards gives end of input, which lets the ignoring case finish. Status 143 is 128 + 15
    // (SIGTERM) and 129 is 128 + 1 (SIGHUP), which is how wait reports a child ended by that
    // signal.
    const Outcome run = Shell(
        "mkfifo feed\n" + c.start +
        "\npid=$!\nexec 3>feed\ncat in.y4m >&3\n"
        "for i in $(seq 50); do ls -a | grep -q 'out.y4m.tolvane-.*tmp' && break; sleep 0.1; done\n"
        "echo during: $(ls -a | grep tolvane)\nsleep 0.2\nkill -" +
        c.signal +
        " $pid\nsleep 0.2\n"
        "exec 3>&-\nwait $pid\necho status $?\nrm feed\necho after: $(ls -a | grep out.y4m)");
    EXPECT_NE(run.out.find("during: out.y4m.tolvane-"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find(c.status), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find(c.after), std::string::npos) << run.out << run.err;
  }
}

// ffmpeg | tolvane | ffmpeg, at 8 and 10 bits: the same frames as from files.
TEST_F(CommandTest, PipesCarryTheSameFrames) {
  // Each format's extra options are appended to the ffmpeg source, both for the file and for the
  // pipe.
  for (const auto& [format, extra] :
       {std::pair<std::string, std::string>{"yuv420p", ""},
        std::pair<std::string, std::string>{"yuv422p10le", " -strict -1"}}) {
    SCOPED_TRACE(format);
    const std::string source =
        "-f lavfi -i testsrc2=size=80x60:rate=25 -frames:v 4 -pix_fmt " + format + extra;
    Ffmpeg(source + " -f yuv4mpegpipe", "in.y4m");
    ASSERT_EQ(Shell(Tolvane() + " run --amount 120 in.y4m out.y4m").exit_code, 0);
    const Stream from_files = ReadStream(ReadFile(Path("out.y4m")));
    std::string frames;
    // The frames are concatenated without their FRAME lines, which is the layout ffmpeg's rawvideo
    // output has.
    for (const auto& frame : from_files.frames) frames.append(frame.begin(), frame.end());

    // With pipefail, a failure in any of the three commands makes the exit code nonzero.
    const Outcome piped =
        Shell("ffmpeg -nostdin -v error " + source + " -f yuv4mpegpipe - | " + Tolvane() +
              " run --amount 120 - - | ffmpeg -v error -f yuv4mpegpipe -i - -f rawvideo -pix_fmt " +
              format + " -y piped.raw");
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(ReadFile(Path("piped.raw")) == frames) << "pipe output differs from file output";

    // Standard input to a file, and a file to standard output.
    ASSERT_EQ(Shell(Tolvane() + " run --amount 120 - stdin.y4m < in.y4m").exit_code, 0);
    EXPECT_TRUE(ReadFile(Path("stdin.y4m")) == ReadFile(Path("out.y4m")));
    const Outcome to_stdout = Shell(Tolvane() + " run --amount 120 in.y4m -");
    ASSERT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == ReadFile(Path("out.y4m")));
  }
}

// The before/after picture of video: the first frame's luma, gray, side by side.
TEST_F(CommandTest, CompareShowsTheFirstFrameBeforeAndAfter) {
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 2 -pix_fmt yuv420p -f yuv4mpegpipe",
         "in.y4m");
  const Outcome run = Shell(Tolvane() + " run --amount 300 in.y4m out.y4m --compare cmp.png");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  Picture compare;
  std::string error;
  ASSERT_TRUE(host::DecodePng(ReadFile(Path("cmp.png")), &compare, &error)) << error;
  // The before and after luma pictures sit side by side with 4 columns between them, so the right
  // half starts at column 64 + 4 = 68.
  EXPECT_EQ(compare.width, 2 * 64 + 4);
  EXPECT_EQ(compare.height, 48);
  EXPECT_EQ(compare.channels, 1);
  const Stream in = ReadStream(ReadFile(Path("in.y4m")));
  const Stream out = ReadStream(ReadFile(Path("out.y4m")));
  for (int32_t y = 0; y < 48; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      // At 8 bits the first 64 * 48 bytes of a frame are its luma plane, one byte per sample,
      // which the picture must hold unchanged.
      ASSERT_EQ(compare.at(x, y, 0), in.frames[0][static_cast<size_t>(y) * 64 + x]);
      ASSERT_EQ(compare.at(x + 68, y, 0), out.frames[0][static_cast<size_t>(y) * 64 + x]);
    }
  }
}

// Pictures: the module applied to the BT.709 luma, the change added to R, G
// and B alike, alpha untouched; also the file the Windows test expects.
TEST_F(CommandTest, PicturesMatchTheModuleAppliedDirectly) {
  const std::string photo = Quote(kSourceDir / "samples/coffee.png");
  struct Case {
    std::string name, make, args;
    Settings expected;
    int channels, depth;  // of the input
  };
  const Case cases[] = {
      {"the photo, 8-bit RGB, defaults", "cp " + photo + " in.png", "", {25, 10, 50, 1}, 3, 8},
      {"16-bit RGBA",
       "ffmpeg -nostdin -v error -y -i " + photo + " -vf scale=120:80,format=rgba64be in.png",
       "--amount 400 --threshold 0 --range 2",
       {400, 2, 0, 1},
       4,
       16},
      {"8-bit gray",
       "ffmpeg -nostdin -v error -y -i " + photo + " -vf scale=90:60,format=gray in.png",
       "--per-field off --amount 500",
       {500, 10, 50, 0},
       1,
       8},
      {"16-bit gray + alpha",
       "ffmpeg -nostdin -v error -y -i " + photo + " -vf scale=90:61,format=ya16be in.png",
       "--threshold 1",
       {25, 10, 1, 1},
       2,
       16},
      {"a crop of the photo (the Windows test's input)",
       "cp " + Quote(kSourceDir / "tests/data/coffee_crop.png") + " in.png",
       "",
       {25, 10, 50, 1},
       3,
       8},
  };
  DirectModule module;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Shell(c.make).exit_code, 0);
    const Outcome run = Shell(Tolvane() + " run " + c.args + " in.png out.png --compare cmp.png");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Picture in, out, compare;
    std::string error;
    ASSERT_TRUE(host::DecodePng(ReadFile(Path("in.png")), &in, &error)) << error;
    ASSERT_TRUE(host::DecodePng(ReadFile(Path("out.png")), &out, &error)) << error;
    ASSERT_TRUE(host::DecodePng(ReadFile(Path("cmp.png")), &compare, &error)) << error;
    ASSERT_EQ(in.channels, c.channels);
    ASSERT_EQ(in.depth, c.depth);
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    ASSERT_EQ(out.channels, in.channels);
    ASSERT_EQ(out.depth, in.depth);
    EXPECT_EQ(compare.width, 2 * in.width + 4);
    // Pictures are always taken as full range at their own depth.
    const Scale scale(in.depth, true);
    const bool colour = in.channels >= 3;
    std::vector<int16_t> comp0;
    for (int32_t y = 0; y < in.height; ++y) {
      for (int32_t x = 0; x < in.width; ++x) {
        // The BT.709 weights scaled by 65536 add up to 65536, and the 32768 rounds the result:
        // white (255, 255, 255) gives (16711680 + 32768) >> 16 = 255.
        const int32_t luma =
            colour ? static_cast<int32_t>((13933LL * in.at(x, y, 0) + 46871LL * in.at(x, y, 1) +
                                           4732LL * in.at(x, y, 2) + 32768) >>
                                          16)
                   : in.at(x, y, 0);
        comp0.push_back(scale.ToComp0(luma));
      }
    }
    const std::vector<int16_t> filtered = module.Filter(comp0, in.width, in.height, c.expected);
    size_t changed = 0;
    for (int32_t y = 0; y < in.height; ++y) {
      for (int32_t x = 0; x < in.width; ++x) {
        const size_t i = static_cast<size_t>(y) * in.width + x;
        // One code change per pixel, computed from the luma, is added to R, G and B alike, and
        // each channel is clamped on its own.
        const int32_t change = scale.Change(comp0[i], filtered[i]);
        for (int ch = 0; ch < (colour ? 3 : 1); ++ch) {
          const int32_t expected =
              filtered[i] == comp0[i] ? in.at(x, y, ch) : scale.Clamp(in.at(x, y, ch) + change);
          ASSERT_EQ(out.at(x, y, ch), expected) << x << "," << y << " channel " << ch;
        }
        if (in.channels == 2 || in.channels == 4) {
          ASSERT_EQ(out.at(x, y, in.channels - 1), in.at(x, y, in.channels - 1)) << "alpha";
        }
        // Counted per pixel, not per channel, so that the test requires at least one pixel the
        // module changed.
        changed += filtered[i] != comp0[i];
      }
    }
    EXPECT_GT(changed, 0u);
  }
  // The Windows test compares its output with this file byte for byte.
  EXPECT_TRUE(ReadFile(Path("out.png")) ==
              ReadFile(kSourceDir / "tests/data/coffee_crop_sharpened.png"))
      << "tests/data/coffee_crop_sharpened.png is out of date";
}

TEST_F(CommandTest, InfoShowsTheTableInUtf8) {
  const Outcome info = Shell(Tolvane() + " info");
  ASSERT_EQ(info.exit_code, 0) << info.err;
  // Everything before the "module:" line must be exactly the name line and the information line.
  EXPECT_EQ(info.out.substr(0, info.out.find("module:")),
            "name: Tolvane\ninformation: Tolvane ver0.01 by the Tolvane developers\n");
  // The slider and check box names are compared as UTF-8 bytes, so output in another encoding
  // fails.
  for (const char* line : {"slider 0 \"適応量\", --amount: 1 to 500, default 25\n",
                           "slider 1 \"範囲\", --range: 1 to 20, default 10\n",
                           "slider 2 \"閾値\", --threshold: 0 to 500, default 50\n",
                           "check box 0 \"フィールド単位\", --per-field: default on\n"}) {
    EXPECT_NE(info.out.find(line), std::string::npos) << line << " in:\n" << info.out;
  }
  const Outcome help = Shell(Tolvane() + " run --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Module's bounds: 1 to 500, default 25."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("hard gate"), std::string::npos);
}

// --version: the command's version, then the module it would load and that
// module's own information text, which carries the same version. Without a
// module beside it the command still tells its version.
TEST_F(CommandTest, VersionNamesTheCommandAndItsModule) {
  const Outcome info = Shell(Tolvane() + " info");
  ASSERT_EQ(info.exit_code, 0) << info.err;
  // 13 is the length of "information: ", so the text starts just after the label.
  const size_t start = info.out.find("information: ") + 13;
  const std::string information = info.out.substr(start, info.out.find('\n', start) - start);
  // The macro is a string literal, so it joins the literals beside it at compile time.
  EXPECT_EQ(information.rfind("Tolvane ver" TOLVANE_VERSION " ", 0), 0u) << information;

  const Outcome version = Shell(Tolvane() + " --version");
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "tolvane " TOLVANE_VERSION "\nmodule " +
                             (BuildDir() / host::ModuleFileName()).string() + ": " + information +
                             "\n");
  EXPECT_EQ(version.err, "");

  fs::create_directories(Path("alone"));
  // A copy of the command alone in a folder has no module beside it to load.
  fs::copy_file(BuildDir() / "tolvane", Path("alone/tolvane"));
  const Outcome alone = Shell("alone/tolvane --version");
  EXPECT_EQ(alone.exit_code, 0) << alone.err;
  // rfind from 0 checks that the output starts with the version line followed by the start of the
  // open error.
  EXPECT_EQ(alone.out.rfind("tolvane " TOLVANE_VERSION "\nno module: cannot open module ", 0), 0u)
      << alone.out;
  // Two newlines: the version line and the one line about the missing module, nothing more.
  EXPECT_EQ(std::count(alone.out.begin(), alone.out.end(), '\n'), 2) << alone.out;
}

// Progress goes to standard error only when it is a terminal.
TEST_F(CommandTest, ProgressOnlyOnATerminal) {
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe",
         "in.y4m");
  // script(1) gives the command a terminal; its output is what the terminal showed.
  const Outcome shown = Shell("script -qec \"" + Tolvane() + " run in.y4m out.y4m\" /dev/null");
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("frame 3/3"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("fps"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("left"), std::string::npos) << shown.out;
  const Outcome quiet =
      Shell("script -qec \"" + Tolvane() + " run --quiet in.y4m out.y4m\" /dev/null");
  EXPECT_EQ(quiet.out.find("frame"), std::string::npos) << quiet.out;
  // From a pipe the total is unknown.
  const Outcome piped = Shell("script -qec \"" + Tolvane() + " run - out.y4m < in.y4m\" /dev/null");
  // "frame 3 " followed by a space instead of "/3" shows that no total is printed when reading a
  // pipe.
  EXPECT_NE(piped.out.find("frame 3 "), std::string::npos) << piped.out;
  EXPECT_EQ(piped.out.find("left"), std::string::npos) << piped.out;
}

// A failed run leaves an existing output file as it was.
TEST_F(CommandTest, FailureKeepsAnExistingOutput) {
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe",
         "good.y4m");
  const std::string good = ReadFile(Path("good.y4m"));
  // Cutting 10 bytes from the end leaves the last frame short, so the run fails with exit code 1.
  WriteFile(Path("cut.y4m"), good.substr(0, good.size() - 10));
  WriteFile(Path("out.y4m"), "previous contents");
  const Outcome run = Shell(Tolvane() + " run cut.y4m out.y4m --compare cmp.png");
  EXPECT_EQ(run.exit_code, 1);
  // The output file is written elsewhere until the run succeeds, so the old contents survive, and
  // no before/after picture appears either.
  EXPECT_EQ(ReadFile(Path("out.y4m")), "previous contents");
  EXPECT_FALSE(fs::exists(Path("cmp.png")));
}

// One PNG chunk: length, type, data and checksum.
std::string PngChunk(const std::string& type, const std::string& data) {
  std::string out;
  host::AppendPngChunk(&out, type, data);
  return out;
}

// A Y4M stream of the given size with patterned samples, made here so that
// it can be large (to fill a pipe) without ffmpeg.
std::string SyntheticY4m(int32_t width, int32_t height, int frames) {
  // Each 4:2:0 frame of even size holds width * height * 3 / 2 bytes: 640x480 gives 460800 bytes,
  // and six frames come to about 2.7 MB.
  std::string out = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                    " F25:1 Ip C420jpeg\n";
  const size_t frame_bytes = static_cast<size_t>(width) * height * 3 / 2;
  for (int n = 0; n < frames; ++n) {
    out += "FRAME\n";
    for (size_t i = 0; i < frame_bytes; ++i)
      out += static_cast<char>((i * 7 + i / width * 13 + n * 31) & 0xFF);
  }
  return out;
}

TEST_F(CommandTest, BadInputsFailWithAMessageAndNoOutput) {
  Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=25 -frames:v 3 -pix_fmt yuv420p -f yuv4mpegpipe",
         "good.y4m");
  const std::string good = ReadFile(Path("good.y4m"));
  // The header line, with its newline, of a valid 64x48 4:2:0 stream, reused in front of a bad
  // frame line.
  const std::string header = good.substr(0, good.find('\n') + 1);
  const std::string photo = Quote(kSourceDir / "samples/coffee.png");
  const std::string modules = Quote(BuildDir());
  // Exit code 1 covers bad inputs and failed input or output, 2 bad arguments, 3 module problems.
  // A 64x48 4:2:0 frame is 3072 + 2 * 32 * 24 = 4608 bytes, so cutting 100 leaves 4508 of the
  // third. 16384 squared is 268435456, above the cap of 67108864 = 2^26.
  const FailingRun cases[] = {
      BadRun("empty input", "", "in.y4m out.y4m", 1, "in.y4m is empty"),
      BadRun("neither format", "hello\n", "in.y4m out.y4m", 1,
             "in.y4m is neither a PNG picture nor a YUV4MPEG2 stream"),
      BadRun("header without end", "YUV4MPEG2 W64 H48", "in.y4m out.y4m", 1,
             "in.y4m: Y4M header line has no end"),
      BadRun("bad width", "YUV4MPEG2 W0 H48\n", "in.y4m out.y4m", 1,
             "width '0' is not a number from 1 to 16384"),
      BadRun("dimensions over the cap", "YUV4MPEG2 W16384 H16384\n", "in.y4m out.y4m", 1,
             "larger than 67108864 pixels"),
      BadRun("unsupported colour space", "YUV4MPEG2 W64 H48 C411\n", "in.y4m out.y4m", 1,
             "unsupported Y4M colour space 'C411'"),
      BadRun("truncated last frame", good.substr(0, good.size() - 100), "in.y4m out.y4m", 1,
             "in.y4m: frame 3 is truncated: 4508 of 4608 bytes"),
      BadRun("truncated through a pipe", good.substr(0, good.size() - 100), "- - < in.y4m", 1,
             "standard input: frame 3 is truncated"),
      BadRun("bad FRAME line", header + "FRAMES\n", "in.y4m out.y4m", 1,
             "frame 1: expected a FRAME line, found 'FRAMES'"),
      BadRun("unreadable PNG", std::string("\x89PNG\r\n\x1a\nnonsense", 16), "in.png out.png", 1,
             "in.png: unreadable PNG"),
      BadRun("PNG over the cap", testing::PngHeaderOnly(10000, 10000), "in.png out.png", 1,
             "in.png: PNG picture 10000x10000 is over the limit"),
      BadRun("missing input", "", "nothing.y4m out.y4m", 1,
             "cannot open nothing.y4m: No such file or directory"),
      BadRun("missing output folder", good, "in.y4m nowhere/out.y4m", 1,
             "cannot create nowhere/out.y4m"),
      BadRun("missing module", good, "--module nothing.so in.y4m out.y4m", 3,
             "cannot open module nothing.so: no such file"),
      BadRun("a picture as the module", good, "--module " + photo + " in.y4m out.y4m", 3,
             "cannot load module"),
      BadRun("module without GetFilterTable", good,
             "--module " + modules + "/no_entry_module.so in.y4m out.y4m", 3,
             "does not export GetFilterTable"),
      BadRun("module with an impossible table", good,
             "--module " + modules + "/bad_table_module.so in.y4m out.y4m", 3,
             "filter table: impossible slider count 1000 (0 to 64 accepted)"),
      BadRun("amount above its bound", good, "--amount 501 in.y4m out.y4m", 2,
             "--amount 501 is outside the module's bounds 1 to 500"),
      BadRun("range below its bound", good, "--range 0 in.y4m out.y4m", 2,
             "--range 0 is outside the module's bounds 1 to 20"),
      BadRun("negative threshold", good, "--threshold=-1 in.y4m out.y4m", 2,
             "--threshold -1 is outside the module's bounds 0 to 500"),
      BadRun("amount not a number", good, "--amount lots in.y4m out.y4m", 2, "--amount"),
      BadRun("per field not a choice", good, "--per-field maybe in.y4m out.y4m", 2, "--per-field"),
      BadRun("unknown output type", good, "in.y4m out.mp4", 2,
             "OUTPUT out.mp4 must end in .y4m or .png"),
      BadRun("video into a picture", good, "in.y4m out.png", 2,
             "in.y4m is a Y4M stream: OUTPUT must be a .y4m file or -"),
      BadRun("picture into video", testing::PngHeaderOnly(10, 10), "in.png out.y4m", 2,
             "in.png is a PNG picture: OUTPUT must be a .png"),
      BadRun("compare not a PNG", good, "--compare cmp.jpg in.y4m out.y4m", 2,
             "--compare cmp.jpg must be a file ending in .png"),
      BadRun("no output named", good, "in.y4m", 2, "OUTPUT is required"),
  };
  ExpectEachFailsCleanly(cases);
}

// What the bad-inputs table does not cover: damaged and cut files, absurd
// sizes, outputs that cannot be written (a closed pipe, a full device, the
// file size limit, a folder), inputs that cannot be read, and module files
// that are no module.
TEST_F(CommandTest, HostileConditionsFailCleanly) {
  const std::string photo = ReadFile(kSourceDir / "tests/data/coffee_crop.png");
  // The image data chunk's type is found by its four letters; byte 200 after it is one of its data
  // bytes.
  const size_t idat = photo.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  std::string flipped = photo;
  // Flipping one bit in the data leaves every length intact, so only the checksum can catch the
  // damage.
  flipped[idat + 200] = static_cast<char>(flipped[idat + 200] ^ 0x10);
  std::string bad_type = photo;
  // Skipping the IHDR type (4), its 13 data bytes and checksum (4), and the next chunk's length
  // (4) lands on the second chunk's type, which is overwritten with control bytes.
  bad_type.replace(photo.find("IHDR") + 4 + 13 + 4 + 4, 4, std::string("\x01\x02\x03\x04", 4));
  // A PNG claiming the largest picture (16-bit RGBA) with 12 bytes of image
  // data, every checksum right.
  std::string ihdr_data;
  // Width 16384 and height 4096, each as four big-endian bytes.
  for (uint32_t v : {16384u, 4096u})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr_data += static_cast<char>(v >> shift);
  // The remaining header fields: bit depth 16, colour type 6 (RGBA), and compression, filter and
  // interlace all 0.
  ihdr_data += std::string("\x10\x06\x00\x00\x00", 5);
  const std::string huge =
      std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr_data) +
      PngChunk("IDAT", std::string("\x78\x9c\x63\x60\xa0\x3d\x00\x00\x00\x64\x00\x01", 12)) +
      PngChunk("IEND", "");

  const std::string module = Quote(BuildDir() / host::ModuleFileName());
  const std::string big = SyntheticY4m(640, 480, 6);  // 2.7 MB: more than a pipe holds
  const std::string y4m_header = "YUV4MPEG2 W64 H48 C420jpeg\n";
  // The largest frame claimed is 16384 * 4096 = 2^26 pixels, within the cap, times 3 planes times
  // 2 bytes = 402653184 bytes. PIPESTATUS[0] reports the command's exit status, not that of head,
  // which exits after 10 bytes. bash's ulimit -f counts blocks of 1024 bytes. The dd writes 1 into
  // byte 4 of the ELF header, its class byte, which marks a 32-bit file.
  const FailingRun cases[] = {
      // Cut and damaged files.
      {"PNG cut in half",
       {{"in.png", photo.substr(0, photo.size() / 2)}},
       "",
       "tolvane run in.png out.png",
       1,
       "in.png: unreadable PNG: cut short (chunk IDAT of"},
      {"PNG without its IEND",
       {{"in.png", photo.substr(0, photo.size() - 12)}},
       "",
       "tolvane run in.png out.png",
       1,
       "in.png: unreadable PNG: cut short (it ends before its IEND chunk)"},
      {"PNG with one bit flipped in its image data",
       {{"in.png", flipped}},
       "",
       "tolvane run in.png out.png",
       1,
       "in.png: unreadable PNG: damaged (chunk IDAT fails its checksum)"},
      {"PNG with a chunk type of control bytes",
       {{"in.png", bad_type}},
       "",
       "tolvane run in.png out.png",
       1,
       "in.png: unreadable PNG: damaged (chunk 2 has the type '\\x01\\x02\\x03\\x04')"},
      {"FRAME line without end",
       {{"in.y4m", y4m_header + "FRAME"}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "in.y4m: frame 1 is truncated (its FRAME line has no end)"},
      {"FRAME line of 5000 bytes",
       {{"in.y4m", y4m_header + "FRAME " + std::string(5000, 'x') + "\n"}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "in.y4m: frame 1: FRAME line is longer than 4096 bytes"},
      {"header line of a megabyte without end",
       {{"in.y4m", "YUV4MPEG2 W64 H48 " + std::string(1 << 20, 'x')}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "in.y4m: Y4M header line is longer than 4096 bytes"},
      {"header line without end through a pipe",
       {{"in.y4m", "YUV4MPEG2 W64 H48 C42"}},
       "",
       "tolvane run - - < in.y4m",
       1,
       "standard input: Y4M header line has no end"},
      // Absurd sizes.
      {"width above the cap",
       {{"in.y4m", "YUV4MPEG2 W16385 H2\n"}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "width '16385' is not a number from 1 to 16384"},
      {"width of twelve digits",
       {{"in.y4m", "YUV4MPEG2 W999999999999 H2\n"}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "width '999999999999' is not a number from 1 to 16384"},
      {"negative height",
       {{"in.y4m", "YUV4MPEG2 W64 H-48\n"}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "height '-48' is not a number from 1 to 16384"},
      {"no height",
       {{"in.y4m", "YUV4MPEG2 W64 C420jpeg\n"}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "Y4M header: no height (H)"},
      {"largest frame claimed, none sent",
       {{"in.y4m", "YUV4MPEG2 W16384 H4096 C444p16\nFRAME\n"}},
       "",
       "tolvane run in.y4m out.y4m",
       1,
       "in.y4m: frame 1 is truncated: 0 of 402653184 bytes"},
      {"PNG wider than the cap",
       {{"in.png", testing::PngHeaderOnly(16385, 16)}},
       "",
       "tolvane run in.png out.png",
       1,
       "PNG picture 16385x16 is over the limit"},
      {"PNG of 2^31 columns",
       {{"in.png", testing::PngHeaderOnly(0x80000000u, 1)}},
       "",
       "tolvane run in.png out.png",
       1,
       "PNG picture 2147483648x1 is over the limit"},
      {"PNG of no rows",
       {{"in.png", testing::PngHeaderOnly(10, 0)}},
       "",
       "tolvane run in.png out.png",
       1,
       "in.png: unreadable PNG: the picture is 10x0 pixels"},
      {"PNG claiming the largest picture with 12 bytes of data",
       {{"in.png", huge}},
       "",
       "tolvane run in.png out.png",
       1,
       "12 bytes of image data cannot hold a 16384x4096 picture"},
      // Outputs that cannot be written.
      {"closed output pipe",
       {{"in.y4m", big}},
       "",
       "tolvane run in.y4m - | head -c 10 > /dev/null; exit ${PIPESTATUS[0]}",
       1,
       "cannot write standard output: Broken pipe"},
      {"standard output closed",
       {{"in.y4m", big}},
       "",
       "tolvane run in.y4m - >&-",
       1,
       "cannot write standard output: Bad file descriptor"},
      {"standard output on a full device",
       {{"in.y4m", big}},
       "",
       "tolvane run in.y4m - > /dev/full",
       1,
       "cannot write standard output: No space left on device"},
      {"output file linked to a full device",
       {{"in.y4m", big}},
       "ln -s /dev/full out.y4m",
       "tolvane run in.y4m out.y4m",
       1,
       "cannot write out.y4m: No space left on device"},
      {"output picture linked to a full device",
       {{"in.png", photo}},
       "ln -s /dev/full out.png",
       "tolvane run in.png out.png",
       1,
       "cannot write out.png: No space left on device"},
      {"video past the file size limit",
       {{"in.y4m", big}},
       "",
       "ulimit -f 64; tolvane run in.y4m out.y4m",
       1,
       "cannot write out.y4m: File too large"},
      {"picture past the file size limit",
       {{"in.png", photo}},
       "",
       "ulimit -f 4; tolvane run in.png out.png",
       1,
       "cannot write out.png: File too large"},
      {"before/after picture linked to a full device",
       {{"in.y4m", big}},
       "ln -s /dev/full cmp.png",
       "tolvane run in.y4m out.y4m --compare cmp.png",
       1,
       "cannot write cmp.png: No space left on device"},
      {"small before/after picture linked to a full device (fails at its last flush)",
       {{"in.y4m", SyntheticY4m(32, 16, 2)}},
       "ln -s /dev/full cmp.png",
       "tolvane run in.y4m out.y4m --compare cmp.png",
       1,
       "cannot write cmp.png: No space left on device"},
      {"output is a folder",
       {{"in.y4m", big}},
       "mkdir out.y4m",
       "tolvane run in.y4m out.y4m",
       1,
       "cannot write out.y4m: it is a folder"},
      // Inputs that cannot be read.
      {"input is a folder",
       {},
       "mkdir in.y4m",
       "tolvane run in.y4m out.y4m",
       1,
       "cannot read in.y4m: Is a directory"},
      {"input fails on reading",
       {},
       "",
       "tolvane run /proc/self/mem out.y4m",
       1,
       "cannot read /proc/self/mem: Input/output error"},
      // Module files that are no module.
      {"module cut short",
       {{"in.y4m", big}},
       "head -c 2000 " + module + " > cut.so",
       "tolvane run --module ./cut.so in.y4m out.y4m",
       3,
       "cannot load module ./cut.so: the file is cut short (2000 bytes"},
      {"empty module",
       {{"in.y4m", big}, {"empty.so", ""}},
       "",
       "tolvane run --module ./empty.so in.y4m out.y4m",
       3,
       "cannot load module ./empty.so"},
      {"module of the other word size",
       {{"in.y4m", big}},
       "cp " + module +
           " wide.so\nprintf '\\001' | dd of=wide.so bs=1 seek=4 conv=notrunc status=none",
       "tolvane run --module ./wide.so in.y4m out.y4m",
       3,
       "cannot load module ./wide.so"},
      {"module is a folder",
       {{"in.y4m", big}},
       "mkdir mod.so",
       "tolvane run --module mod.so in.y4m out.y4m",
       3,
       "cannot open module mod.so: not a regular file"},
  };
  ExpectEachFailsCleanly(cases);
}

// A file the user cannot read. Tests usually run as root, who reads it
// anyway: then the command runs as nobody (setpriv), when it can.
TEST_F(CommandTest, InputWithoutReadPermissionIsRefused) {
  WriteFile(Path("in.y4m"), SyntheticY4m(64, 48, 2));
  // Removes every permission bit, so opening the file for reading fails for anyone but a
  // privileged user.
  fs::permissions(Path("in.y4m"), fs::perms::none);
  std::string as_user;
  if (geteuid() == 0) {
    // Runs the command as user and group 65534 with no supplementary groups, so the file's
    // permissions apply.
    as_user = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // If that user cannot even start the command, for instance when it cannot reach the build
    // folder, the test is skipped instead of failing.
    if (Shell(as_user + Tolvane() + " info").exit_code != 0) {
      GTEST_SKIP() << "running as root, and nobody cannot run the command here";
    }
  }
  const Outcome run = Shell(as_user + Tolvane() + " run in.y4m out.y4m");
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // The whole of standard error is checked: one line with the system's reason.
  EXPECT_EQ(run.err, "tolvane: cannot open in.y4m: Permission denied\n");
  EXPECT_FALSE(fs::exists(Path("out.y4m")));
}

// Outputs that are no plain file: a named pipe is written in place (a
// reader on it gets the stream, and it stays a pipe); a link to a file gets
// that file replaced and stays a link.
TEST_F(CommandTest, OutputIntoAPipeOrThroughALink) {
  WriteFile(Path("in.y4m"), SyntheticY4m(64, 48, 3));
  ASSERT_EQ(Shell(Tolvane() + " run in.y4m expected.y4m").exit_code, 0);
  const std::string expected = ReadFile(Path("expected.y4m"));

  // The reader runs in the background with a 30-second limit, so that a command that never opens
  // the pipe cannot block the test forever. The command's status is saved before wait, so the
  // script exits with the command's status rather than the reader's.
  const Outcome piped = Shell("mkfifo pipe.y4m\ntimeout 30 cat pipe.y4m > from-pipe.y4m &\n" +
                              Tolvane() + " run in.y4m pipe.y4m\nstatus=$?\nwait\nexit $status");
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_TRUE(fs::is_fifo(Path("pipe.y4m")));
  EXPECT_TRUE(ReadFile(Path("from-pipe.y4m")) == expected);

  fs::create_directories(Path("elsewhere"));
  WriteFile(Path("elsewhere/target.y4m"), "old contents");
  // The link's target is relative, so it is resolved from the folder the link is in.
  fs::create_symlink("elsewhere/target.y4m", Path("link.y4m"));
  const Outcome linked = Shell(Tolvane() + " run in.y4m link.y4m");
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_TRUE(fs::is_symlink(Path("link.y4m")));
  EXPECT_TRUE(ReadFile(Path("elsewhere/target.y4m")) == expected);
  // The target folder must hold only the target, with no temporary file left beside it after the
  // replacement.
  EXPECT_EQ(Listing(Path("elsewhere")), std::vector<std::string>{"target.y4m"});
}

}  // namespace
}  // namespace tolvane
