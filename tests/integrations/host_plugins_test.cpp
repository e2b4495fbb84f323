// The GStreamer element and the MLT filter in their real hosts: clips that
// ffmpeg makes go through gst-launch-1.0 and melt, and the luma that comes out
// must be what `tolvane run` makes of the same clip with the same settings,
// bit for bit; the chroma must be what went in (for melt: what melt gives
// without the filter, since MLT itself converts chroma on the way). Values
// outside a control's bounds are refused, with the bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/y4m.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using host::Y4mFormat;

const fs::path kBuildDir = TOLVANE_BUILD_DIR;
// Put before the hosts' programs: what they need to load plug-ins built with
// a sanitizer ("" otherwise).
const std::string kHost = TOLVANE_HOST_PRELOAD;

std::string Quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  int exit_code;
  std::string err;
};

// The settings a run is made with, spelled for each host.
struct Settings {
  int amount = 25, range = 10, threshold = 50;
  std::string per_field = "auto";  // auto, on, off

  std::string Command() const {
    return " --amount " + std::to_string(amount) + " --range " + std::to_string(range) +
           " --threshold " + std::to_string(threshold) + " --per-field " + per_field;
  }
  std::string Gstreamer() const {
    return "tolvane amount=" + std::to_string(amount) + " range=" + std::to_string(range) +
           " threshold=" + std::to_string(threshold) + " per-field=" + per_field;
  }
  std::string Mlt() const {
    return "-filter tolvane amount=" + std::to_string(amount) + " range=" + std::to_string(range) +
           " threshold=" + std::to_string(threshold) + " per_field=" + per_field;
  }
};

// Frames of a clip, split into luma and chroma bytes.
struct Clip {
  Y4mFormat format;
  std::vector<std::string> luma;
  std::vector<std::string> chroma;
};

void SplitFrame(const Y4mFormat& format, const std::string& bytes, size_t at, Clip* clip) {
  clip->luma.push_back(bytes.substr(at, format.luma_bytes()));
  clip->chroma.push_back(
      bytes.substr(at + format.luma_bytes(), format.frame_bytes() - format.luma_bytes()));
}

Clip ReadY4m(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  Clip clip;
  const size_t header_end = bytes.find('\n');
  std::string error;
  const bool parsed =
      header_end != std::string::npos &&
      host::ParseY4mHeader(std::string_view(bytes).substr(0, header_end), &clip.format, &error);
  EXPECT_TRUE(parsed) << path << ": " << error;
  if (!parsed) return clip;
  size_t at = header_end + 1;
  while (at < bytes.size()) {
    const size_t line_end = bytes.find('\n', at);
    if (line_end == std::string::npos || bytes.compare(at, 5, "FRAME") != 0) break;
    at = line_end + 1;
    if (at + clip.format.frame_bytes() > bytes.size()) break;
    SplitFrame(clip.format, bytes, at, &clip);
    at += clip.format.frame_bytes();
  }
  return clip;
}

// Frames of raw planar video laid out as the Y4M frames of format.
Clip ReadRaw(const fs::path& path, const Y4mFormat& format) {
  const std::string bytes = ReadFile(path);
  Clip clip;
  clip.format = format;
  for (size_t at = 0; at + format.frame_bytes() <= bytes.size(); at += format.frame_bytes()) {
    SplitFrame(format, bytes, at, &clip);
  }
  return clip;
}

// Every frame's luma of `got` is that of `expected`, and so on for chroma.
void ExpectSamePlanes(const Clip& got, const Clip& expected, bool luma, const std::string& what) {
  ASSERT_EQ(got.luma.size(), expected.luma.size()) << what << ": frame count";
  ASSERT_GT(got.luma.size(), 0u) << what;
  for (size_t i = 0; i < got.luma.size(); ++i) {
    if (luma) {
      EXPECT_TRUE(got.luma[i] == expected.luma[i]) << what << ": luma of frame " << i;
    } else {
      EXPECT_TRUE(got.chroma[i] == expected.chroma[i]) << what << ": chroma of frame " << i;
    }
  }
}

class HostPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    work_ = kBuildDir / "host_plugins_test" /
            (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
    // The element from the build tree, with a registry of this test's own;
    // of the system's plug-ins only those the pipelines use (scanning every
    // one of them, in a sanitizer build under its runtime, takes minutes and
    // runs code that has nothing to do with the test); MLT's modules with
    // the filter beside them.
    fs::create_directories(work_ / "system-plugins");
    for (const char* plugin : {"libgstcoreelements.so", "libgsty4mdec.so", "libgsty4menc.so",
                               "libgstvideoconvertscale.so", "libgstrawparse.so"}) {
      fs::create_symlink(fs::path(TOLVANE_GST_SYSTEM_PLUGINS) / plugin,
                         work_ / "system-plugins" / plugin);
    }
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", (work_ / "system-plugins").c_str(), 1);
    setenv("GST_PLUGIN_PATH", (kBuildDir / "gstreamer-1.0").c_str(), 1);
    setenv("GST_REGISTRY", (work_ / "registry.bin").c_str(), 1);
    setenv("MLT_REPOSITORY", (kBuildDir / "mlt-7").c_str(), 1);
  }

  fs::path At(const std::string& name) const { return work_ / name; }

  Outcome Shell(const std::string& command) const {
    const fs::path err = work_ / "stderr.txt";
    const int status =
        std::system(("cd " + Quote(work_) + " && (" + command + ") 2>" + Quote(err)).c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(err)};
  }

  void Run(const std::string& command) const {
    const Outcome outcome = Shell(command);
    ASSERT_EQ(outcome.exit_code, 0) << command << "\n" << outcome.err;
  }

  // `tolvane run` on input.y4m with the settings, into name.
  void Command(const std::string& input, const Settings& s, const std::string& output) const {
    Run(Quote(kBuildDir / "tolvane") + " run -q" + s.Command() + " " + input + " " + output);
  }

  // A clip of 4 frames that ffmpeg makes from its test source. The width is a
  // multiple of 8: y4menc of GStreamer 1.22 writes the padding of rows whose
  // stride GStreamer rounds up.
  void Ffmpeg(const std::string& options, const std::string& output) const {
    Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size_ + ":rate=25 -frames:v 4 " +
        options + " " + output);
  }

  // melt's profile of the clips: progressive or interlaced.
  fs::path Profile(bool progressive) const {
    const fs::path path = work_ / (progressive ? "progressive.profile" : "interlaced.profile");
    std::ofstream(path) << "description=test\nframe_rate_num=25\nframe_rate_den=1\nwidth=" << width_
                        << "\nheight=" << height_ << "\nprogressive=" << (progressive ? 1 : 0)
                        << "\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num="
                        << width_ << "\ndisplay_aspect_den=" << height_ << "\ncolorspace=601\n";
    return path;
  }

  // melt from input.y4m to output.y4m, Y4M in and out so that nothing but
  // MLT's own conversions lies between; the consumer keeps the top field
  // first, as the clips have it, and renders every frame (a negative
  // real_time never drops one; the default, 1, may, and has been seen not
  // to end). A melt that hangs fails its case instead of the whole run.
  std::string Melt(bool progressive, const std::string& input, const std::string& filter,
                   const std::string& output, const std::string& consumer_options = "") const {
    return kHost + "timeout 600 melt -silent -profile " + Quote(Profile(progressive)) + " " +
           input + " " + filter + " -consumer avformat:" + output +
           " f=yuv4mpegpipe vcodec=wrapped_avframe an=1 top_field_first=1 real_time=-1 " +
           consumer_options;
  }

  fs::path work_;
  int width_ = 96, height_ = 54;
  std::string size_ = "96x54";
};

// ---------------------------------------------------------------- GStreamer

struct GstCase {
  const char* name;
  std::string ffmpeg;    // options of the clip (pixel format, fields)
  std::string pipeline;  // between the source and the sink, with {} for the element
  Settings settings;
  std::string raw_caps;  // raw planar clips: rawvideoparse's options; "" for Y4M
};

std::string WithElement(std::string pipeline, const std::string& element) {
  return pipeline.replace(pipeline.find("{}"), 2, element);
}

TEST_F(HostPluginTest, GstreamerLumaIsTheCommandsChromaUntouched) {
  const Settings strong{120, 3, 10, "auto"};
  const Settings interlaced{60, 5, 20, "auto"};
  const GstCase cases[] = {
      {"8-bit 4:2:0 progressive", "-pix_fmt yuv420p", "y4mdec ! {} ! y4menc", strong, ""},
      {"8-bit 4:2:0 interlaced, per field auto", "-vf setfield=tff -pix_fmt yuv420p",
       "y4mdec ! {} ! y4menc", interlaced, ""},
      {"8-bit 4:2:0 interlaced, per field off", "-vf setfield=tff -pix_fmt yuv420p",
       "y4mdec ! {} ! y4menc", Settings{60, 5, 20, "off"}, ""},
      {"8-bit 4:2:0 progressive, per field on", "-pix_fmt yuv420p", "y4mdec ! {} ! y4menc",
       Settings{300, 20, 0, "on"}, ""},
      {"8-bit 4:2:0 as NV12", "-pix_fmt yuv420p",
       "y4mdec ! videoconvert ! video/x-raw,format=NV12 ! {} ! videoconvert ! "
       "video/x-raw,format=I420 ! y4menc",
       strong, ""},
      {"8-bit 4:2:2 as packed YUY2", "-pix_fmt yuv422p",
       "y4mdec ! videoconvert ! video/x-raw,format=YUY2 ! {} ! videoconvert ! "
       "video/x-raw,format=Y42B ! y4menc",
       strong, ""},
      {"10-bit 4:2:2 interlaced",
       "-vf format=rgb48le,gblur=sigma=1.2,setfield=tff -pix_fmt yuv422p10le", "{}", interlaced,
       "format=i422-10le interlaced=true top-field-first=true"},
      {"12-bit 4:4:4 full range",
       "-vf format=rgb48le,gblur=sigma=1.2 -pix_fmt yuv444p12le -color_range pc", "{}", strong,
       "format=y444-12le colorimetry=1:4:0:0"},
      // Gray caps state no range: full, as the command's gray pictures.
      {"8-bit gray", "-vf format=rgb48le,gblur=sigma=1.2 -pix_fmt gray -color_range pc", "{}",
       strong, "format=gray8"},
      {"16-bit gray", "-vf format=rgb48le,gblur=sigma=1.2 -pix_fmt gray16le -color_range pc", "{}",
       strong, "format=gray16-le"},
  };
  for (const GstCase& c : cases) {
    SCOPED_TRACE(c.name);
    Ffmpeg(c.ffmpeg + " -strict -1 -f yuv4mpegpipe", "in.y4m");
    Command("in.y4m", c.settings, "expected.y4m");
    const Clip input = ReadY4m(At("in.y4m"));
    const Clip expected = ReadY4m(At("expected.y4m"));
    Clip got;
    if (c.raw_caps.empty()) {
      Run(kHost + "timeout 600 gst-launch-1.0 -q filesrc location=in.y4m ! " +
          WithElement(c.pipeline, c.settings.Gstreamer()) + " ! filesink location=out.y4m");
      got = ReadY4m(At("out.y4m"));
    } else {
      Run("ffmpeg -nostdin -v error -y -i in.y4m -f rawvideo in.yuv");
      Run(kHost + "timeout 600 gst-launch-1.0 -q filesrc location=in.yuv ! rawvideoparse width=" +
          std::to_string(width_) + " height=" + std::to_string(height_) + " framerate=25/1 " +
          c.raw_caps + " ! " + WithElement(c.pipeline, c.settings.Gstreamer()) +
          " ! filesink location=out.yuv");
      got = ReadRaw(At("out.yuv"), input.format);
    }
    ExpectSamePlanes(got, expected, true, c.name);
    ExpectSamePlanes(got, input, false, c.name);
    // The settings did something: the luma moved.
    EXPECT_NE(got.luma.at(0), input.luma.at(0)) << c.name;
  }
}

// GLib refuses a value outside a property's bounds before the element sees
// it, with a warning, and the property keeps its value (here the default);
// gst-inspect-1.0 shows the bounds.
TEST_F(HostPluginTest, GstreamerRefusesValuesOutOfBounds) {
  Ffmpeg("-pix_fmt yuv420p -f yuv4mpegpipe", "in.y4m");
  Command("in.y4m", Settings{}, "defaults.y4m");
  const Clip defaults = ReadY4m(At("defaults.y4m"));
  const struct {
    const char* property;
    int value;
  } cases[] = {{"amount", 0}, {"amount", 501},   {"range", 0},
               {"range", 21}, {"threshold", -1}, {"threshold", 501}};
  for (const auto& c : cases) {
    const std::string value = std::to_string(c.value);
    SCOPED_TRACE(std::string(c.property) + "=" + value);
    const Outcome outcome =
        Shell(kHost + "timeout 600 gst-launch-1.0 -q filesrc location=in.y4m ! y4mdec ! tolvane " +
              std::string(c.property) + "=" + value + " ! y4menc ! filesink location=out.y4m");
    EXPECT_NE(outcome.err.find("value \"" + value +
                               "\" of type 'gint' is invalid or out of range for property '" +
                               c.property + "'"),
              std::string::npos)
        << outcome.err;
    ExpectSamePlanes(ReadY4m(At("out.y4m")), defaults, true, "the default stays");
  }
  const Outcome bad_enum = Shell(kHost +
                                 "timeout 600 gst-launch-1.0 -q filesrc location=in.y4m ! y4mdec ! "
                                 "tolvane per-field=sometimes ! fakesink");
  EXPECT_NE(bad_enum.exit_code, 0);
  EXPECT_NE(bad_enum.err.find("could not set property \"per-field\""), std::string::npos)
      << bad_enum.err;

  Run(kHost + "gst-inspect-1.0 tolvane > inspect.txt");
  const std::string inspect = ReadFile(At("inspect.txt"));
  for (const char* shown :
       {"Integer. Range: 1 - 500 Default: 25", "Integer. Range: 1 - 20 Default: 10",
        "Integer. Range: 0 - 500 Default: 50", "Default: 0, \"auto\"", "(1): on", "(2): off",
        "I420_10LE", "Y444_16LE", "GRAY16_LE"}) {
    EXPECT_NE(inspect.find(shown), std::string::npos) << "gst-inspect-1.0 shows " << shown << "\n"
                                                      << inspect;
  }
}

// ---------------------------------------------------------------- MLT

TEST_F(HostPluginTest, MeltLumaIsTheCommandsChromaAsMeltLeavesIt) {
  const struct {
    const char* name;
    std::string ffmpeg;
    bool progressive;
    Settings settings;
    std::string consumer;  // consumer options: the image format MLT hands the filter
  } cases[] = {
      {"8-bit 4:2:0 progressive, as yuv422 images", "-pix_fmt yuv420p", true,
       Settings{120, 3, 10, "auto"}, ""},
      {"8-bit 4:2:0 progressive, as yuv420p images", "-pix_fmt yuv420p", true,
       Settings{120, 3, 10, "auto"}, "mlt_image_format=yuv420p"},
      {"8-bit 4:2:0 interlaced, per field auto", "-vf setfield=tff -pix_fmt yuv420p", false,
       Settings{60, 5, 20, "auto"}, ""},
      {"8-bit 4:2:0 interlaced, per field off", "-vf setfield=tff -pix_fmt yuv420p", false,
       Settings{60, 5, 20, "0"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ffmpeg(c.ffmpeg + " -f yuv4mpegpipe", "in.y4m");
    Settings command = c.settings;
    if (command.per_field == "0") command.per_field = "off";
    Command("in.y4m", command, "expected.y4m");
    Run(Melt(c.progressive, "in.y4m", "", "plain.y4m", c.consumer));
    Run(Melt(c.progressive, "in.y4m", c.settings.Mlt(), "out.y4m", c.consumer));
    const Clip input = ReadY4m(At("in.y4m"));
    const Clip plain = ReadY4m(At("plain.y4m"));
    const Clip got = ReadY4m(At("out.y4m"));
    ExpectSamePlanes(plain, input, true, "melt alone keeps the luma");
    ExpectSamePlanes(got, ReadY4m(At("expected.y4m")), true, c.name);
    ExpectSamePlanes(got, plain, false, c.name);
    EXPECT_NE(got.luma.at(0), input.luma.at(0)) << c.name;
  }
}

// MLT 7.12 hands a filter 8-bit images (its yuv422p16 path does not keep the
// codes), so 10-bit video is sharpened as the 8-bit frames melt makes of it:
// exactly as the command sharpens those frames.
TEST_F(HostPluginTest, MeltTenBitIsSharpenedAsTheEightBitFramesMltHandsOver) {
  const Settings settings{120, 3, 10, "auto"};
  Ffmpeg("-vf format=rgb48le,gblur=sigma=1.2 -pix_fmt yuv422p10le -strict -1 -f yuv4mpegpipe",
         "in.y4m");
  Run(Melt(true, "in.y4m", "", "plain.y4m", "pix_fmt=yuv422p10le strict=-1"));
  Run(Melt(true, "in.y4m", settings.Mlt(), "out.y4m", "pix_fmt=yuv422p10le strict=-1"));
  const Clip plain = ReadY4m(At("plain.y4m"));
  const Clip got = ReadY4m(At("out.y4m"));
  ASSERT_EQ(plain.format.depth, 10);
  ExpectSamePlanes(got, plain, false, "chroma as melt leaves it");

  // The 8-bit frames: melt's 10-bit output holds 8-bit codes shifted up.
  Y4mFormat eight = plain.format;
  eight.depth = 8;
  eight.colour_tag = "422";
  eight.other_tags.clear();
  std::string bytes = host::FormatY4mHeader(eight);
  for (size_t f = 0; f < plain.luma.size(); ++f) {
    bytes += "FRAME\n";
    const std::string samples = plain.luma[f] + plain.chroma[f];
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
      const int code = static_cast<uint8_t>(samples[i]) | static_cast<uint8_t>(samples[i + 1]) << 8;
      ASSERT_EQ(code % 4, 0) << "melt's 10-bit output is not 8-bit codes shifted up";
      bytes += static_cast<char>(code >> 2);
    }
  }
  std::ofstream(At("plain8.y4m"), std::ios::binary) << bytes;
  Command("plain8.y4m", settings, "expected8.y4m");
  const Clip expected8 = ReadY4m(At("expected8.y4m"));
  ASSERT_EQ(expected8.luma.size(), got.luma.size());
  for (size_t f = 0; f < got.luma.size(); ++f) {
    std::string shifted;
    for (char code : expected8.luma[f]) {
      const int value = static_cast<uint8_t>(code) << 2;
      shifted += static_cast<char>(value & 0xFF);
      shifted += static_cast<char>(value >> 8);
    }
    EXPECT_TRUE(got.luma[f] == shifted) << "luma of frame " << f;
  }
  EXPECT_NE(got.luma.at(0), plain.luma.at(0));
}

// A value outside its bounds is refused with a message naming the bounds, and
// the frames pass as melt gives them without the filter.
TEST_F(HostPluginTest, MeltRefusesValuesOutOfBounds) {
  Ffmpeg("-pix_fmt yuv420p -frames:v 2 -f yuv4mpegpipe", "in.y4m");
  Run(Melt(true, "in.y4m", "", "plain.y4m"));
  const Clip plain = ReadY4m(At("plain.y4m"));
  const struct {
    const char* setting;
    const char* message;
  } cases[] = {
      {"amount=0", "amount 0 is outside its bounds 1..500"},
      {"amount=501", "amount 501 is outside its bounds 1..500"},
      {"range=0", "range 0 is outside its bounds 1..20"},
      {"range=21", "range 21 is outside its bounds 1..20"},
      {"threshold=-1", "threshold -1 is outside its bounds 0..500"},
      {"threshold=501", "threshold 501 is outside its bounds 0..500"},
      {"per_field=sometimes", "per_field \"sometimes\" is not auto, on, off or a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    const Outcome outcome =
        Shell(Melt(true, "in.y4m", std::string("-filter tolvane ") + c.setting, "out.y4m"));
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    const Clip got = ReadY4m(At("out.y4m"));
    ExpectSamePlanes(got, plain, true, "frames pass untouched");
    ExpectSamePlanes(got, plain, false, "frames pass untouched");
  }
}

// melt with real_time=-4 renders with four threads that share the one filter
// and may run it on four frames at once: the frames are those of one thread.
TEST_F(HostPluginTest, MeltRenderThreadsGiveTheSameFrames) {
  Ffmpeg("-pix_fmt yuv420p -frames:v 12 -f yuv4mpegpipe", "in.y4m");
  const Settings settings{200, 2, 5, "auto"};
  Run(Melt(true, "in.y4m", settings.Mlt(), "serial.y4m", "real_time=-1"));
  Run(Melt(true, "in.y4m", settings.Mlt(), "threads.y4m", "real_time=-4"));
  const Clip serial = ReadY4m(At("serial.y4m"));
  const Clip threads = ReadY4m(At("threads.y4m"));
  ExpectSamePlanes(threads, serial, true, "four render threads");
  ExpectSamePlanes(threads, serial, false, "four render threads");
}

}  // namespace
}  // namespace tolvane
