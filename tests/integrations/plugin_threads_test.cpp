// Many instances of the GStreamer element and the MLT filter, with different
// settings, on many threads at once: every frame comes out as when the same
// instance runs alone, one frame at a time. Built with ThreadSanitizer this
// is also the race check of both shells. And the descriptions the hosts show
// (Kdenlive's effect, MLT's metadata) carry the module's bounds and defaults.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>
extern "C" {
#include <framework/mlt.h>
}

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/y4m.h"
#include "integrations/common/sharpen_shell.h"
#include "sharpen/frame.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

const fs::path kBuildDir = TOLVANE_BUILD_DIR;
const fs::path kSourceDir = TOLVANE_SOURCE_DIR;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where a Y4M stream first differs from the one expected: "" when they are
// equal; otherwise the frame (counted from 0), the plane, row and column of
// the first differing byte and both values, or the two sizes when one stream
// is the start of the other.
std::string FirstDifference(const std::string& got, const std::string& expected) {
  if (got == expected) return "";
  const size_t common = std::min(got.size(), expected.size());
  const size_t at = static_cast<size_t>(
      std::mismatch(got.begin(), got.begin() + common, expected.begin()).first - got.begin());
  const std::string sizes =
      std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size());
  if (at == common) return "the shorter is the start of the longer: " + sizes;
  const std::string byte = "byte " + std::to_string(at);
  const std::string values = " is " + std::to_string(static_cast<uint8_t>(got[at])) +
                             ", expected " + std::to_string(static_cast<uint8_t>(expected[at])) +
                             " (" + sizes + ")";
  const size_t header_end = expected.find('\n');
  host::Y4mFormat format;
  std::string error;
  if (header_end == std::string::npos || at <= header_end ||
      !host::ParseY4mHeader(std::string_view(expected).substr(0, header_end), &format, &error)) {
    return byte + ", in the header," + values;
  }
  const int bps = format.bytes_per_sample();
  size_t frame_start = header_end + 1;
  for (int frame = 0; frame_start < expected.size(); ++frame) {
    const size_t line_end = expected.find('\n', frame_start);
    if (line_end == std::string::npos) break;
    const size_t data = line_end + 1;
    const std::string where = "frame " + std::to_string(frame) + ", " + byte;
    if (at < data) return where + ", in the FRAME line," + values;
    if (at < data + format.frame_bytes()) {
      size_t offset = at - data;
      const char* plane = "Y";
      size_t width = static_cast<size_t>(format.width);
      if (offset >= format.luma_bytes()) {
        offset -= format.luma_bytes();
        plane = offset < format.chroma_plane_bytes() ? "U" : "V";
        offset %= format.chroma_plane_bytes();
        width = static_cast<size_t>(format.chroma_width());
      }
      const size_t sample = offset / bps;
      return where + " (" + plane + " row " + std::to_string(sample / width) + ", column " +
             std::to_string(sample % width) + ")" + values;
    }
    frame_start = data + format.frame_bytes();
  }
  return byte + ", past the last frame," + values;
}

struct Settings {
  int amount, range, threshold;
  const char* per_field;  // auto, on, off
};

// Settings far apart, so that a frame sharpened with another instance's
// settings cannot pass for its own.
const Settings kSettings[] = {
    {25, 10, 50, "auto"}, {300, 1, 0, "off"}, {120, 3, 10, "on"},
    {500, 20, 5, "auto"}, {60, 6, 500, "on"}, {200, 2, 20, "off"},
};

// Runs fn(i) for i in 0..count on count threads at once.
template <typename Fn>
void OnThreads(int count, Fn fn) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(fn, i);
  for (std::thread& t : threads) t.join();
}

// ---------------------------------------------------------------- GStreamer

// The clips every setting runs on: small progressive and interlaced frames,
// which the core sharpens on the calling thread, and frames big enough that
// it splits them over its thread pool (more than 2 x kPixelsPerThread), so
// that elements on many threads ask for the pool at once.
struct ClipShape {
  const char* name;
  char interlace;  // Y4M's I tag
  int width, height;
};
constexpr ClipShape kClips[] = {
    {"progressive", 'p', 160, 90}, {"interlaced", 't', 160, 90}, {"large", 'p', 1024, 576}};
static_assert(int64_t{kClips[2].width} * kClips[2].height >= 2 * kPixelsPerThread,
              "the large clip's frames are split over the pool");

class GstreamerThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // CTest runs each test in a process of its own, several at once: each
    // process writes its clips and its plug-in registry into a folder of its
    // own.
    const fs::path work = Work("");
    fs::remove_all(work);
    fs::create_directories(work / "system-plugins");
    // Of the system's plug-ins, only those the pipelines use: the registry is
    // built in this process, and loading every plug-in there would run code
    // of theirs that has nothing to do with the test.
    for (const char* plugin : {"libgstcoreelements.so", "libgsty4mdec.so", "libgsty4menc.so"}) {
      fs::create_symlink(fs::path(TOLVANE_GST_SYSTEM_PLUGINS) / plugin,
                         work / "system-plugins" / plugin);
    }
    setenv("GST_PLUGIN_SYSTEM_PATH_1_0", (work / "system-plugins").c_str(), 1);
    setenv("GST_PLUGIN_PATH", (kBuildDir / "gstreamer-1.0").c_str(), 1);
    setenv("GST_REGISTRY", (work / "registry.bin").c_str(), 1);
    // Scan in this process: a scanner process would load a sanitizer-built
    // element without its runtime.
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);
    for (const ClipShape& clip : kClips) WriteClip(work / (std::string(clip.name) + ".y4m"), clip);
  }

  static void TearDownTestSuite() { fs::remove_all(Work("")); }

  // Six frames of 8-bit 4:2:0: gradients with noise, so every setting
  // changes something.
  static void WriteClip(const fs::path& path, const ClipShape& shape) {
    host::Y4mFormat format;
    format.width = shape.width;
    format.height = shape.height;
    format.frame_rate = "25:1";
    format.interlace = shape.interlace;
    std::string bytes = host::FormatY4mHeader(format);
    std::mt19937 engine(shape.interlace);
    for (int f = 0; f < 6; ++f) {
      bytes += "FRAME\n";
      for (int y = 0; y < format.height; ++y) {
        for (int x = 0; x < format.width; ++x) {
          bytes += static_cast<char>(16 + (x * 3 + y * 2 + f * 7) % 200 + engine() % 24);
        }
      }
      for (size_t i = 0; i < 2 * format.chroma_plane_bytes(); ++i)
        bytes += static_cast<char>(engine());
    }
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static fs::path Work(const std::string& name) {
    return kBuildDir / "plugin_threads_test" / std::to_string(getpid()) / name;
  }

  static std::string Element(const Settings& s) {
    return "tolvane amount=" + std::to_string(s.amount) + " range=" + std::to_string(s.range) +
           " threshold=" + std::to_string(s.threshold) + " per-field=" + s.per_field;
  }

  // Runs a pipeline to its end; "" or the error.
  static std::string RunPipeline(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (pipeline == nullptr) {
      std::string message = error != nullptr ? error->message : "no pipeline";
      g_clear_error(&error);
      return message;
    }
    g_clear_error(&error);
    std::string result;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      result = "cannot play " + description;
    } else {
      GstBus* bus = gst_element_get_bus(pipeline);
      GstMessage* message = gst_bus_timed_pop_filtered(
          bus, GST_CLOCK_TIME_NONE,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
      if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        result = e->message;
        g_clear_error(&e);
      }
      gst_message_unref(message);
      gst_object_unref(bus);
    }
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return result;
  }

  static std::string Pipeline(const std::string& input, const Settings& s, const fs::path& output) {
    return "filesrc location=" + Work(input).string() + " ! y4mdec ! " + Element(s) +
           " ! y4menc ! filesink location=" + output.string();
  }

  // Fails, saying where, when the output differs from the expected one; then
  // both files are copied to a folder that outlives the test's work folder.
  static void ExpectSameOutput(const std::string& what, const fs::path& output,
                               const fs::path& expected) {
    const std::string difference = FirstDifference(ReadFile(output), ReadFile(expected));
    if (difference.empty()) return;
    const fs::path kept =
        kBuildDir / "plugin_threads_test" / "differing" / std::to_string(getpid());
    std::error_code error;
    fs::create_directories(kept, error);
    for (const fs::path& file : {output, expected})
      fs::copy_file(file, kept / file.filename(), fs::copy_options::overwrite_existing, error);
    ADD_FAILURE() << what << ": " << output.filename() << " differs from " << expected.filename()
                  << " at " << difference << "; both copied to " << kept;
  }
};

// Each setting alone, one pipeline at a time; then all pipelines at once, each
// on its own streaming thread; then all settings as branches of one pipeline.
TEST_F(GstreamerThreads, ManyElementsAtOnceGiveWhatEachGivesAlone) {
  const int count = static_cast<int>(std::size(kSettings));
  for (const ClipShape& shape : kClips) {
    const std::string clip = shape.name;
    SCOPED_TRACE(clip);
    const std::string input = clip + ".y4m";
    const auto output = [&](const std::string& kind, int i) {
      return Work(clip + "_" + kind + "_" + std::to_string(i) + ".y4m");
    };
    std::vector<std::string> alone(count);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(RunPipeline(Pipeline(input, kSettings[i], output("alone", i))), "");
      alone[i] = ReadFile(output("alone", i));
      ASSERT_GT(alone[i].size(), 100u);
    }
    for (int i = 1; i < count; ++i)
      EXPECT_NE(alone[i], alone[0]) << "settings " << i << " change nothing";

    std::vector<std::string> errors(2 * count);
    OnThreads(2 * count, [&](int t) {
      errors[t] = RunPipeline(Pipeline(input, kSettings[t % count], output("together", t)));
    });
    for (int t = 0; t < 2 * count; ++t) {
      EXPECT_EQ(errors[t], "");
      ExpectSameOutput("pipeline " + std::to_string(t) + " of those together (settings " +
                           std::to_string(t % count) + ")",
                       output("together", t), output("alone", t % count));
    }

    std::string tee = "filesrc location=" + Work(input).string() + " ! y4mdec ! tee name=split";
    for (int i = 0; i < count; ++i) {
      tee += " split. ! queue ! " + Element(kSettings[i]) +
             " ! y4menc ! filesink location=" + output("branch", i).string();
    }
    ASSERT_EQ(RunPipeline(tee), "");
    for (int i = 0; i < count; ++i) {
      ExpectSameOutput("branch " + std::to_string(i) + " of the tee", output("branch", i),
                       output("alone", i));
    }
  }
}

// A property changes while a pipeline plays, from another thread: every frame
// is sharpened with the value before or after the change, never anything else.
TEST_F(GstreamerThreads, SettingsChangedWhilePlayingApplyPerFrame) {
  const Settings a = kSettings[2];
  Settings b = a;
  b.amount = 400;
  ASSERT_EQ(RunPipeline(Pipeline("progressive.y4m", a, Work("whole_a.y4m"))), "");
  ASSERT_EQ(RunPipeline(Pipeline("progressive.y4m", b, Work("whole_b.y4m"))), "");
  const std::string out_a = ReadFile(Work("whole_a.y4m")), out_b = ReadFile(Work("whole_b.y4m"));

  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      ("filesrc location=" + Work("progressive.y4m").string() +
       " ! y4mdec ! identity sleep-time=2000 ! tolvane name=sharpen ! y4menc ! filesink location=" +
       Work("whole_mixed.y4m").string())
          .c_str(),
      &error);
  ASSERT_NE(pipeline, nullptr);
  g_clear_error(&error);
  GstElement* sharpen = gst_bin_get_by_name(GST_BIN(pipeline), "sharpen");
  g_object_set(sharpen, "amount", a.amount, "range", a.range, "threshold", a.threshold, nullptr);
  gst_util_set_object_arg(G_OBJECT(sharpen), "per-field", a.per_field);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done; ++i) {
      g_object_set(sharpen, "amount", i % 2 ? a.amount : b.amount, nullptr);
    }
  });
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  done = true;
  changer.join();
  EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_EOS);
  gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sharpen);
  gst_object_unref(pipeline);

  // Frame by frame: FRAME lines split the same way in all three.
  const std::string mixed = ReadFile(Work("whole_mixed.y4m"));
  ASSERT_EQ(mixed.size(), out_a.size());
  const size_t header = out_a.find('\n') + 1;
  const size_t frame = (out_a.size() - header) / 6;
  for (size_t f = 0; f < 6; ++f) {
    const std::string got = mixed.substr(header + f * frame, frame);
    EXPECT_TRUE(got == out_a.substr(header + f * frame, frame) ||
                got == out_b.substr(header + f * frame, frame))
        << "frame " << f << " is neither setting's";
  }
}

// ---------------------------------------------------------------- MLT

class MltThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MLT_REPOSITORY", (kBuildDir / "mlt-7").c_str(), 1);
    repository_ = mlt_factory_init(nullptr);
    ASSERT_NE(repository_, nullptr);
    profile_ = mlt_profile_init(nullptr);
  }
  static void TearDownTestSuite() {
    mlt_profile_close(profile_);
    mlt_factory_close();
  }

  struct FrameShape {
    mlt_image_format format;
    int progressive;  // -1: not said
    uint32_t seed;
  };

  static int ImageBytes(mlt_image_format format) {
    const int pixels = kWidth * kHeight;
    switch (format) {
      case mlt_image_yuv420p:
        return pixels + 2 * (kWidth / 2) * (kHeight / 2);
      case mlt_image_yuv422:
        return 2 * pixels;
      default:
        return 4 * pixels;  // yuv422p16
    }
  }

  static mlt_frame MakeFrame(const FrameShape& shape) {
    mlt_frame frame = mlt_frame_init(nullptr);
    const int size = ImageBytes(shape.format);
    auto* image = static_cast<uint8_t*>(mlt_pool_alloc(size));
    std::mt19937 engine(shape.seed);
    for (int i = 0; i < size; ++i)
      image[i] = static_cast<uint8_t>(64 + (i * 7 + engine() % 40) % 128);
    mlt_frame_set_image(frame, image, size, mlt_pool_release);
    mlt_properties properties = MLT_FRAME_PROPERTIES(frame);
    mlt_properties_set_int(properties, "format", shape.format);
    mlt_properties_set_int(properties, "width", kWidth);
    mlt_properties_set_int(properties, "height", kHeight);
    if (shape.progressive >= 0) mlt_properties_set_int(properties, "progressive", shape.progressive);
    return frame;
  }

  static mlt_filter MakeFilter(const Settings& s) {
    mlt_filter filter = mlt_factory_filter(profile_, "tolvane", nullptr);
    EXPECT_NE(filter, nullptr);
    Set(filter, s);
    return filter;
  }

  static void Set(mlt_filter filter, const Settings& s) {
    mlt_properties properties = MLT_FILTER_PROPERTIES(filter);
    mlt_properties_set_int(properties, "amount", s.amount);
    mlt_properties_set_int(properties, "range", s.range);
    mlt_properties_set_int(properties, "threshold", s.threshold);
    mlt_properties_set(properties, "per_field", s.per_field);
  }

  // The image of a processed frame, as bytes; the frame is closed.
  static std::string TakeImage(mlt_frame frame, mlt_image_format format) {
    uint8_t* image = nullptr;
    int width = kWidth, height = kHeight;
    std::string bytes;
    if (mlt_frame_get_image(frame, &image, &format, &width, &height, 1) == 0 && image != nullptr) {
      bytes.assign(reinterpret_cast<const char*>(image), static_cast<size_t>(ImageBytes(format)));
    }
    mlt_frame_close(frame);
    return bytes;
  }

  // Frames of every format MLT hands the filter, progressive, interlaced and
  // not said.
  static std::vector<FrameShape> Frames(uint32_t seed) {
    std::vector<FrameShape> out;
    const mlt_image_format formats[] = {mlt_image_yuv420p, mlt_image_yuv422, mlt_image_yuv422p16};
    for (int i = 0; i < 9; ++i) out.push_back(FrameShape{formats[i % 3], i / 3 - 1, seed + i});
    return out;
  }

  static constexpr int kWidth = 72, kHeight = 40;
  static inline mlt_repository repository_ = nullptr;
  static inline mlt_profile profile_ = nullptr;
};

// One instance per setting, each frame alone; then each instance on its own
// thread, all at once; then one instance shared by four threads that get the
// images of frames processed with changing settings, as melt's render
// threads do.
TEST_F(MltThreads, ManyFiltersAtOnceGiveWhatEachGivesAlone) {
  const int count = static_cast<int>(std::size(kSettings));
  const std::vector<FrameShape> frames = Frames(7);
  std::vector<std::vector<std::string>> alone(count);
  for (int i = 0; i < count; ++i) {
    mlt_filter filter = MakeFilter(kSettings[i]);
    for (const FrameShape& shape : frames) {
      alone[i].push_back(TakeImage(mlt_filter_process(filter, MakeFrame(shape)), shape.format));
      ASSERT_FALSE(alone[i].back().empty());
    }
    mlt_filter_close(filter);
  }
  for (size_t f = 0; f < frames.size(); ++f) {
    mlt_frame untouched = MakeFrame(frames[f]);
    const std::string input = TakeImage(untouched, frames[f].format);
    for (int i = 0; i < count; ++i)
      EXPECT_NE(alone[i][f], input) << "settings " << i << ", frame " << f;
  }

  std::vector<std::vector<std::string>> together(count);
  OnThreads(count, [&](int i) {
    mlt_filter filter = MakeFilter(kSettings[i]);
    for (int round = 0; round < 3; ++round) {
      for (const FrameShape& shape : frames) {
        together[i].push_back(TakeImage(mlt_filter_process(filter, MakeFrame(shape)), shape.format));
      }
    }
    mlt_filter_close(filter);
  });
  for (int i = 0; i < count; ++i) {
    for (size_t k = 0; k < together[i].size(); ++k) {
      EXPECT_TRUE(together[i][k] == alone[i][k % frames.size()])
          << "settings " << i << ", frame " << k;
    }
  }

  // Shared: settings change from frame to frame as the frames pass through.
  mlt_filter shared = MakeFilter(kSettings[0]);
  std::vector<mlt_frame> processed;
  std::vector<std::pair<int, size_t>> made_with;  // settings, frame
  for (int round = 0; round < 4; ++round) {
    for (size_t f = 0; f < frames.size(); ++f) {
      const int i = static_cast<int>((f + round) % count);
      Set(shared, kSettings[i]);
      processed.push_back(mlt_filter_process(shared, MakeFrame(frames[f])));
      made_with.emplace_back(i, f);
    }
  }
  std::vector<std::string> images(processed.size());
  OnThreads(4, [&](int t) {
    for (size_t k = static_cast<size_t>(t); k < processed.size(); k += 4) {
      images[k] = TakeImage(processed[k], frames[made_with[k].second].format);
    }
  });
  mlt_filter_close(shared);
  for (size_t k = 0; k < images.size(); ++k) {
    EXPECT_TRUE(images[k] == alone[made_with[k].first][made_with[k].second])
        << "frame " << k << " (settings " << made_with[k].first << ")";
  }
}

// ---------------------------------------------------------------- descriptions

// name -> attributes of each <parameter .../> of Kdenlive's effect.
std::map<std::string, std::map<std::string, std::string>> KdenliveParameters(
    const std::string& xml) {
  std::map<std::string, std::map<std::string, std::string>> out;
  const std::regex tag("<parameter([^>]*)>");
  const std::regex attribute("(\\w+)=\"([^\"]*)\"");
  for (auto t = std::sregex_iterator(xml.begin(), xml.end(), tag); t != std::sregex_iterator();
       ++t) {
    std::map<std::string, std::string> attributes;
    const std::string inside = (*t)[1];
    for (auto a = std::sregex_iterator(inside.begin(), inside.end(), attribute);
         a != std::sregex_iterator(); ++a) {
      attributes[(*a)[1]] = (*a)[2];
    }
    out[attributes["name"]] = attributes;
  }
  return out;
}

TEST(Descriptions, KdenliveAndMltShowTheModulesBoundsAndDefaults) {
  const std::string xml = ReadFile(kSourceDir / "integrations/mlt/kdenlive/tolvane.xml");
  const auto parameters = KdenliveParameters(xml);
  EXPECT_NE(xml.find("<effect tag=\"tolvane\""), std::string::npos);
  const std::string yml = ReadFile(kSourceDir / "integrations/mlt/filter_tolvane.yml");
  for (shell::Slider slider :
       {shell::Slider::kAmount, shell::Slider::kRange, shell::Slider::kThreshold}) {
    const shell::SliderBounds bounds = shell::SliderOf(slider);
    SCOPED_TRACE(bounds.name);
    ASSERT_EQ(parameters.count(bounds.name), 1u);
    const auto& p = parameters.at(bounds.name);
    EXPECT_EQ(p.at("type"), "animated");
    EXPECT_EQ(p.at("min"), std::to_string(bounds.minimum));
    EXPECT_EQ(p.at("max"), std::to_string(bounds.maximum));
    EXPECT_EQ(p.at("default"), std::to_string(bounds.default_value));
    const std::string block = "identifier: " + std::string(bounds.name) + "\n";
    const size_t at = yml.find(block);
    ASSERT_NE(at, std::string::npos);
    const std::string rest = yml.substr(at, yml.find("- identifier:", at + 1) - at);
    EXPECT_NE(rest.find("minimum: " + std::to_string(bounds.minimum) + "\n"), std::string::npos)
        << rest;
    EXPECT_NE(rest.find("maximum: " + std::to_string(bounds.maximum) + "\n"), std::string::npos)
        << rest;
    EXPECT_NE(rest.find("default: " + std::to_string(bounds.default_value) + "\n"), std::string::npos)
        << rest;
  }
  ASSERT_EQ(parameters.count("per_field"), 1u);
  EXPECT_EQ(parameters.at("per_field").at("type"), "bool");
  EXPECT_EQ(parameters.at("per_field").at("default"), shell::PerFieldDefault() ? "1" : "0");
}

}  // namespace
}  // namespace tolvane
