#include "host/sharpen_job.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "host/byte_stream.h"
#include "host/filter_host.h"
#include "host/frame_convert.h"
#include "host/large_pages.h"
#include "host/pending_file.h"
#include "host/png_image.h"
#include "host/progress.h"
#include "host/stripe_crew.h"
#include "host/y4m.h"

namespace tolvane::host {
namespace {

constexpr size_t kMaxPngFileBytes = size_t{1} << 30;
constexpr int32_t kCompareGap = 4;  // separator columns in the before/after picture

enum class Kind { kY4m, kPng, kUnknown };

Kind KindOfName(const std::string& name) {
  if (name == "-") return Kind::kY4m;
  std::string extension = PathToUtf8(PathFromUtf8(name).extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".y4m") return Kind::kY4m;
  if (extension == ".png") return Kind::kPng;
  return Kind::kUnknown;
}

std::string Describe(const std::string& name, bool output) {
  if (name == "-") return output ? "standard output" : "standard input";
  return name;
}

// The run's state: the filter and the outputs that are still pending.
struct Job {
  const RunOptions& options;
  std::unique_ptr<FilterHost> filter;
  PendingFile output_file;
  PendingFile compare_file;
  std::string* error;

  int Fail(int code, std::string message) {
    *error = std::move(message);
    output_file.Abandon();
    compare_file.Abandon();
    return code;
  }

  // Every output is closed, and so its writing checked to the end, before
  // any is renamed into place: when one fails, none is left behind.
  int CommitOutputs() {
    std::string why;
    if (!output_file.Close(&why) || !compare_file.Close(&why) || !output_file.Commit(&why) ||
        !compare_file.Commit(&why)) {
      return Fail(kExitFailed, why);
    }
    return kExitOk;
  }
};

// Before and after side by side, 8 bits per sample, a mid-grey gap between.
Picture SideBySide(const Picture& before, const Picture& after) {
  const int channels = before.channels >= 3 ? 3 : 1;
  Picture out;
  out.width = before.width * 2 + kCompareGap;
  out.height = before.height;
  out.channels = channels;
  out.depth = 8;
  out.samples.assign(static_cast<size_t>(out.width) * out.height * channels, 128);
  const int shift = before.depth - 8;
  for (int32_t y = 0; y < before.height; ++y) {
    for (int32_t x = 0; x < before.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        out.at(x, y, c) = static_cast<uint16_t>(before.at(x, y, c) >> shift);
        out.at(x + before.width + kCompareGap, y, c) = static_cast<uint16_t>(after.at(x, y, c) >> shift);
      }
    }
  }
  return out;
}

Picture GrayPicture(int32_t width, int32_t height, const std::vector<uint8_t>& luma) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.channels = 1;
  picture.depth = 8;
  picture.samples.assign(luma.begin(), luma.end());
  return picture;
}

int WriteCompare(Job& job, const Picture& before, const Picture& after) {
  std::string bytes, why;
  if (!EncodePng(SideBySide(before, after), &bytes, &why)) {
    return job.Fail(kExitFailed, "cannot make the before/after picture: " + why);
  }
  if (!job.compare_file.stream().Write(bytes.data(), bytes.size())) {
    return job.Fail(kExitFailed, "cannot write " + job.options.compare + ": " + std::strerror(errno));
  }
  return kExitOk;
}

// Sets the sliders the user gave, refusing values outside the table's bounds.
int ApplySettings(Job& job) {
  const FilterDescription& description = job.filter->description();
  struct Setting {
    const std::optional<int32_t>& value;
    int index;
    const char* option;
  };
  const Setting settings[] = {{job.options.amount, kAmountSlider, "--amount"},
                              {job.options.range, kRangeSlider, "--range"},
                              {job.options.threshold, kThresholdSlider, "--threshold"}};
  for (const Setting& setting : settings) {
    if (!setting.value) continue;
    const SliderDescription& slider = description.sliders[static_cast<size_t>(setting.index)];
    std::string why;
    if (!job.filter->SetSlider(setting.index, *setting.value, &why)) {
      return job.Fail(kExitUsage, std::string(setting.option) + " " + std::to_string(*setting.value) +
                                      " is outside the module's bounds " + std::to_string(slider.minimum) +
                                      " to " + std::to_string(slider.maximum));
    }
  }
  return kExitOk;
}

void ChoosePerField(Job& job, char interlace) {
  int32_t value = job.filter->checkbox(kPerFieldCheckbox);
  switch (job.options.per_field) {
    case PerField::kOn: value = 1; break;
    case PerField::kOff: value = 0; break;
    case PerField::kAuto:
      // Interlaced video keeps its fields apart; progressive video does not
      // need to; unknown or mixed field order keeps the module's default.
      if (interlace == 't' || interlace == 'b') value = 1;
      if (interlace == 'p') value = 0;
      break;
  }
  job.filter->SetCheckbox(kPerFieldCheckbox, value);
}

// One frame on its way through the command: the file's samples and, from
// its way in to its way back, the pixels made from them.
struct FrameSlot {
  std::vector<uint8_t> data;
  HostFrame* frame = nullptr;
  std::vector<uint8_t> luma_before;  ///< 8-bit luma of the first frame, for --compare
};

// The frames in flight between the stages of the command: read, convert in,
// filter, convert back, write. Frames keep their order (every stage takes
// them first in, first out), and only the filter stage, this thread, calls
// the module, as the host contract asks. A slot goes round: stage 0 takes it
// free, each stage passes it to the next, the last hands it back free. One
// thread works both conversion stages (TakeEither), so that it can take a
// frame on its way back and the next on its way in together.
class FramePipeline {
 public:
  FramePipeline(size_t slots, size_t stages) : slots_(slots), queues_(stages), finished_(stages, false) {
    for (FrameSlot& slot : slots_) queues_[0].push_back(&slot);
  }

  // The next slot for a stage; null once the stage before it has finished
  // and passed everything on, or once the pipeline stopped.
  FrameSlot* Take(size_t stage) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::deque<FrameSlot*>& queue = queues_[stage];
    changed_.wait(lock, [&] { return stopped_ || !queue.empty() || (stage > 0 && finished_[stage - 1]); });
    if (stopped_ || queue.empty()) return nullptr;
    FrameSlot* slot = queue.front();
    queue.pop_front();
    return slot;
  }
  // For a thread that works two stages, a and b: waits until there is a
  // slot for b, or for a when want_a, or until the stage before a (when
  // want_a) or b has finished with nothing left to take, and takes the
  // first slot of each queue it may (*a_slot only when want_a). Null where
  // there was none. Returns false, with nothing taken, once the pipeline
  // stopped or nothing more can come for either stage it waits on.
  bool TakeEither(size_t a, bool want_a, FrameSlot** a_slot, size_t b, FrameSlot** b_slot) {
    *a_slot = nullptr;
    *b_slot = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto a_done = [&] { return queues_[a].empty() && finished_[a - 1]; };
    const auto b_done = [&] { return queues_[b].empty() && finished_[b - 1]; };
    changed_.wait(lock, [&] {
      return stopped_ || (want_a && (!queues_[a].empty() || a_done())) || !queues_[b].empty() ||
             b_done();
    });
    if (stopped_) return false;
    if (want_a && !queues_[a].empty()) {
      *a_slot = queues_[a].front();
      queues_[a].pop_front();
    }
    if (!queues_[b].empty()) {
      *b_slot = queues_[b].front();
      queues_[b].pop_front();
    }
    return *a_slot != nullptr || *b_slot != nullptr || !((!want_a || a_done()) && b_done());
  }
  // Whether stage a's queue holds a slot or will get one later (for a thread
  // that works stage a itself).
  bool MoreFor(size_t a) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !stopped_ && (!queues_[a].empty() || !finished_[a - 1]);
  }
  // Hands a slot on to the next stage (from the last, back to the first).
  void Pass(size_t stage, FrameSlot* slot) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      queues_[(stage + 1) % queues_.size()].push_back(slot);
    }
    changed_.notify_all();
  }
  // The stage passes nothing more on.
  void Finish(size_t stage) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      finished_[stage] = true;
    }
    changed_.notify_all();
  }
  // Every stage stops at its next Take (an output failed: nothing more is
  // worth doing).
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::vector<FrameSlot> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::deque<FrameSlot*>> queues_;
  std::vector<bool> finished_;
  bool stopped_ = false;
};

enum Stage : size_t { kRead, kConvertIn, kFilter, kConvertBack, kWrite, kStages };

// Frames in flight. The conversion hands the pixels of a frame on its way
// back straight to the next frame's way in, in one pass over them
// (ExchangeY4mRows), so two sets of pixels go round: one in the filter while
// the other is converted both ways. Each frame's samples need a slot of
// their own from reading to writing: the two frames that hold the pixels
// (one in the filter, one on its way back), the next one, read ahead for the
// way in, and one being written. Very large frames
// go one at a time to keep memory in bounds (then each frame is converted
// in and back on its own).
struct InFlight {
  size_t slots;   ///< frames' samples
  size_t pixels;  ///< sets of pixels
};
InFlight InFlightFor(const Y4mFormat& format) {
  constexpr size_t kMaxOverlappedBytes = size_t{128} << 20;  // pixels of one frame
  const size_t pixel_bytes = static_cast<size_t>(format.width) * format.height * sizeof(Pixel);
  return pixel_bytes <= kMaxOverlappedBytes ? InFlight{4, 2} : InFlight{1, 1};
}

constexpr int32_t kMinStripeRows = 8;

int RunVideo(Job& job, ByteSource& source, int64_t input_size) {
  const RunOptions& options = job.options;
  const std::string input_name = Describe(options.input, false);
  Y4mReader reader(source);
  std::string why;
  if (!reader.ReadHeader(&why)) return job.Fail(kExitFailed, input_name + ": " + why);
  const Y4mFormat& format = reader.format();
  ChoosePerField(job, format.interlace);

  if (!options.compare.empty() && !job.compare_file.Open(PathFromUtf8(options.compare), &why)) {
    return job.Fail(kExitFailed, why);
  }
  std::unique_ptr<FileStream> standard_output;
  ByteSink* sink = nullptr;
  if (options.output == "-") {
    standard_output = std::make_unique<FileStream>(stdout, false);
    sink = standard_output.get();
  } else {
    if (!job.output_file.Open(PathFromUtf8(options.output), &why)) return job.Fail(kExitFailed, why);
    sink = &job.output_file.stream();
  }
  const std::string output_name = Describe(options.output, true);
  const auto write_error = [&] { return "cannot write " + output_name + ": " + std::strerror(errno); };

  // Frames to come, when the input is a file of known size.
  int64_t total = 0;
  if (input_size > 0) {
    total = (input_size - static_cast<int64_t>(reader.header_bytes())) /
            static_cast<int64_t>(format.frame_bytes() + 6);
  }
  Progress progress(!options.quiet && StandardErrorIsTerminal(), total);

  Y4mWriter writer(*sink, format);
  if (!writer.WriteHeader()) return job.Fail(kExitFailed, write_error());

  const InFlight in_flight = InFlightFor(format);
  FramePipeline pipeline(in_flight.slots, kStages);
  const bool compare = !options.compare.empty();
  // read_error is the read stage's own; output_error is shared by the later
  // stages (the first failure is kept). Both are read after the joins.
  std::string read_error, output_error;
  std::mutex output_error_mutex;
  const auto fail_output = [&](std::string message) {
    {
      const std::lock_guard<std::mutex> lock(output_error_mutex);
      if (output_error.empty()) output_error = std::move(message);
    }
    pipeline.Stop();
  };

  const auto read_frames = [&] {
    try {
      for (FrameSlot* slot; (slot = pipeline.Take(kRead)) != nullptr;) {
        // Room only: the reader still fills it as the bytes arrive.
        ReserveInLargePages(&slot->data, format.frame_bytes());
        const Y4mReader::Result result = reader.ReadFrame(&slot->data, &read_error);
        if (result != Y4mReader::Result::kFrame) {
          if (result == Y4mReader::Result::kError) read_error = input_name + ": " + read_error;
          break;
        }
        pipeline.Pass(kRead, slot);
      }
    } catch (const std::bad_alloc&) {
      read_error = input_name + ": out of memory for frame " + std::to_string(reader.frames_read() + 1);
    }
    pipeline.Finish(kRead);
  };

  // Both conversion stages on one thread and its crew. A frame comes in on
  // a free set of pixels while there is one; after that, each frame the
  // filter is done with goes back and, through the same pixels in the same
  // pass, the next frame comes in. Without a next frame at hand the way back
  // runs alone and frees the pixels.
  std::vector<HostFrame> pixel_frames(in_flight.pixels);
  StripeCrew crew(ConversionHelpers());
  const auto convert = [&] {
    std::vector<HostFrame*> free_frames;
    for (HostFrame& frame : pixel_frames) free_frames.push_back(&frame);
    bool first = true, more_in = true;
    // Waiting for the next frame while holding one on its way back leaves
    // the reader a slot only when there are more slots than pixels.
    const bool wait_for_next = in_flight.slots > in_flight.pixels;
    try {
      for (;;) {
        FrameSlot *in = nullptr, *out = nullptr;
        if (!pipeline.TakeEither(kConvertIn, more_in && !free_frames.empty(), &in, kConvertBack,
                                 &out)) {
          break;
        }
        if (out != nullptr && in == nullptr && more_in && wait_for_next) {
          // A frame on its way back: the next one comes in with it once it
          // has been read (null at the end of the input).
          in = pipeline.Take(kConvertIn);
        }
        if (in != nullptr) {
          if (compare && first) in->luma_before = Y4mLumaAs8Bit(format, in->data.data());
          first = false;
        }
        if (in == nullptr && out == nullptr) {
          // Nothing more to come in (checked below).
        } else if (in != nullptr && out != nullptr) {
          in->frame = out->frame;
          out->frame = nullptr;
          crew.Run(format.height, kMinStripeRows, [&](int32_t rows, int32_t end) {
            ExchangeY4mRows(format, in->frame, out->data.data(), in->data.data(), rows, end);
          });
        } else if (in != nullptr) {
          in->frame = free_frames.back();
          free_frames.pop_back();
          PrepareY4mPixels(format, in->frame);
          crew.Run(format.height, kMinStripeRows, [&](int32_t rows, int32_t end) {
            Y4mLumaRowsToPixels(format, in->data.data(), in->frame, rows, end);
          });
        } else {
          crew.Run(format.height, kMinStripeRows, [&](int32_t rows, int32_t end) {
            PixelsToY4mRows(format, *out->frame, out->data.data(), rows, end);
          });
          free_frames.push_back(out->frame);
          out->frame = nullptr;
        }
        if (in != nullptr) pipeline.Pass(kConvertIn, in);
        if (out != nullptr) {
          if (!out->luma_before.empty()) {
            const Picture before = GrayPicture(format.width, format.height, out->luma_before);
            out->luma_before.clear();
            const Picture after =
                GrayPicture(format.width, format.height, Y4mLumaAs8Bit(format, out->data.data()));
            std::string bytes, why_not;
            if (!EncodePng(SideBySide(before, after), &bytes, &why_not)) {
              fail_output("cannot make the before/after picture: " + why_not);
            } else if (!job.compare_file.stream().Write(bytes.data(), bytes.size())) {
              fail_output("cannot write " + options.compare + ": " + std::strerror(errno));
            }
          }
          pipeline.Pass(kConvertBack, out);
        }
        if (more_in && !pipeline.MoreFor(kConvertIn)) {
          more_in = false;
          pipeline.Finish(kConvertIn);
        }
      }
    } catch (const std::bad_alloc&) {
      fail_output("out of memory for the pixels of a frame or the before/after picture");
    }
    if (more_in) pipeline.Finish(kConvertIn);
    pipeline.Finish(kConvertBack);
  };

  const auto write_frames = [&] {
    for (FrameSlot* slot; (slot = pipeline.Take(kWrite)) != nullptr;) {
      if (!writer.WriteFrame(slot->data.data())) {
        fail_output(write_error());
        break;
      }
      progress.FrameDone();
      pipeline.Pass(kWrite, slot);
    }
  };

  std::vector<std::thread> threads;
  try {
    for (const auto& stage : {std::function<void()>(read_frames), std::function<void()>(convert),
                              std::function<void()>(write_frames)}) {
      threads.emplace_back(stage);
    }
  } catch (const std::system_error& e) {
    pipeline.Stop();
    for (std::thread& thread : threads) thread.join();
    return job.Fail(kExitFailed, std::string("cannot start the command's threads: ") + e.what());
  }
  for (FrameSlot* slot; (slot = pipeline.Take(kFilter)) != nullptr;) {
    job.filter->FilterFrame(&slot->frame->info);
    pipeline.Pass(kFilter, slot);
  }
  pipeline.Finish(kFilter);
  for (std::thread& thread : threads) thread.join();
  progress.Finish();

  // An output error stops the run at an earlier frame than any input error.
  if (!output_error.empty()) return job.Fail(kExitFailed, output_error);
  if (!read_error.empty()) return job.Fail(kExitFailed, read_error);
  if (compare && reader.frames_read() == 0) {
    return job.Fail(kExitFailed, input_name + " has no frames: no before/after picture to make");
  }
  if (!sink->Flush()) return job.Fail(kExitFailed, write_error());
  return job.CommitOutputs();
}

int RunPicture(Job& job, std::string bytes) {
  const RunOptions& options = job.options;
  std::string why;
  Picture picture;
  if (!DecodePng(bytes, &picture, &why)) return job.Fail(kExitFailed, options.input + ": " + why);
  bytes.clear();
  bytes.shrink_to_fit();
  ChoosePerField(job, 0);
  Progress progress(!options.quiet && StandardErrorIsTerminal(), 1);

  const Picture before = options.compare.empty() ? Picture{} : picture;
  HostFrame frame;
  PictureToPixels(picture, &frame);
  job.filter->FilterFrame(&frame.info);
  PixelsToPicture(frame, &picture);
  progress.FrameDone();
  progress.Finish();

  if (!EncodePng(picture, &bytes, &why)) return job.Fail(kExitFailed, "cannot encode " + options.output + ": " + why);
  if (!job.output_file.Open(PathFromUtf8(options.output), &why)) return job.Fail(kExitFailed, why);
  if (!job.output_file.stream().Write(bytes.data(), bytes.size())) {
    return job.Fail(kExitFailed, "cannot write " + options.output + ": " + std::strerror(errno));
  }
  if (!options.compare.empty()) {
    if (!job.compare_file.Open(PathFromUtf8(options.compare), &why)) return job.Fail(kExitFailed, why);
    const int code = WriteCompare(job, before, picture);
    if (code != kExitOk) return code;
  }
  return job.CommitOutputs();
}

std::unique_ptr<FilterHost> LoadFilter(const std::filesystem::path& module, std::string* error) {
  const std::filesystem::path path = module.empty() ? DefaultModulePath() : module;
  auto filter = FilterHost::Load(path, error);
  if (filter == nullptr) return nullptr;
  const FilterDescription& description = filter->description();
  if (description.sliders.size() < 3 || description.checkboxes.empty()) {
    *error = "module " + PathToUtf8(path) + " has " + std::to_string(description.sliders.size()) +
             " sliders and " + std::to_string(description.checkboxes.size()) +
             " check boxes; tolvane needs amount, range and threshold sliders and a per-field check box";
    return nullptr;
  }
  return filter;
}

}  // namespace

std::filesystem::path DefaultModulePath() { return ExecutableDirectory() / ModuleFileName(); }

int ShowInfo(const std::filesystem::path& module, std::FILE* out, std::string* error) {
  auto filter = LoadFilter(module, error);
  if (filter == nullptr) return kExitModule;
  const FilterDescription& d = filter->description();
  const char* const slider_options[] = {"--amount", "--range", "--threshold"};
  std::fprintf(out, "name: %s\n", d.name.c_str());
  std::fprintf(out, "information: %s\n", d.information.c_str());
  std::fprintf(out, "module: %s\n", PathToUtf8(module.empty() ? DefaultModulePath() : module).c_str());
  for (size_t i = 0; i < d.sliders.size(); ++i) {
    const SliderDescription& s = d.sliders[i];
    std::fprintf(out, "slider %zu \"%s\"%s%s: %d to %d, default %d\n", i, s.name.c_str(),
                 i < 3 ? ", " : "", i < 3 ? slider_options[i] : "", s.minimum, s.maximum,
                 s.default_value);
  }
  for (size_t i = 0; i < d.checkboxes.size(); ++i) {
    const CheckboxDescription& c = d.checkboxes[i];
    std::fprintf(out, "check box %zu \"%s\"%s: default %s\n", i, c.name.c_str(),
                 i == 0 ? ", --per-field" : "", c.default_value != 0 ? "on" : "off");
  }
  if (std::fflush(out) != 0) {
    *error = "cannot write standard output";
    return kExitFailed;
  }
  return kExitOk;
}

int RunSharpen(const RunOptions& options, std::string* error) {
  // Everything about the arguments first, before any file is touched.
  const Kind output_kind = KindOfName(options.output);
  if (output_kind == Kind::kUnknown) {
    *error = "OUTPUT " + options.output + " must end in .y4m or .png, or be - for standard output";
    return kExitUsage;
  }
  if (!options.compare.empty() && (options.compare == "-" || KindOfName(options.compare) != Kind::kPng)) {
    *error = "--compare " + options.compare + " must be a file ending in .png";
    return kExitUsage;
  }
  Job job{options, nullptr, {}, {}, error};
  std::string why;
  job.filter = LoadFilter(options.module, &why);
  if (job.filter == nullptr) return job.Fail(kExitModule, why);
  if (const int code = ApplySettings(job); code != kExitOk) return code;

  // The input, told by its first bytes.
  std::unique_ptr<FileStream> input;
  int64_t input_size = 0;
  if (options.input == "-") {
    input = std::make_unique<FileStream>(stdin, false);
  } else {
    const std::filesystem::path path = PathFromUtf8(options.input);
    std::FILE* file = OpenFile(path, "rb");
    if (file == nullptr) return job.Fail(kExitFailed, "cannot open " + options.input + ": " + std::strerror(errno));
    input = std::make_unique<FileStream>(file, true);
    std::error_code code;
    if (std::filesystem::is_regular_file(path, code)) {
      input_size = static_cast<int64_t>(std::filesystem::file_size(path, code));
      if (code) input_size = 0;
    }
  }
  std::string head(9, '\0');
  head.resize(input->Read(head.data(), head.size()));
  const int read_errno = errno;
  const std::string input_name = Describe(options.input, false);
  const Kind input_kind = LooksLikePng(head) ? Kind::kPng : Kind::kY4m;
  if (input_kind == Kind::kPng && output_kind != Kind::kPng) {
    return job.Fail(kExitUsage, input_name + " is a PNG picture: OUTPUT must be a .png file");
  }
  if (input_kind == Kind::kY4m && output_kind != Kind::kY4m && head.rfind("YUV4MPEG2", 0) == 0) {
    return job.Fail(kExitUsage, input_name + " is a Y4M stream: OUTPUT must be a .y4m file or -");
  }
  if (input_kind == Kind::kY4m && head.rfind("YUV4MPEG2", 0) != 0) {
    if (input->failed()) return job.Fail(kExitFailed, "cannot read " + input_name + ": " + std::strerror(read_errno));
    if (head.empty()) return job.Fail(kExitFailed, input_name + " is empty");
    return job.Fail(kExitFailed, input_name + " is neither a PNG picture nor a YUV4MPEG2 stream");
  }

  if (input_kind == Kind::kPng) {
    std::string bytes = head;
    char buffer[1 << 16];
    for (;;) {
      const size_t count = input->Read(buffer, sizeof buffer);
      if (count == 0) break;
      if (bytes.size() + count > kMaxPngFileBytes) {
        return job.Fail(kExitFailed, input_name + " is larger than " + std::to_string(kMaxPngFileBytes) + " bytes");
      }
      bytes.append(buffer, count);
    }
    if (input->failed()) return job.Fail(kExitFailed, "cannot read " + input_name + ": " + std::strerror(errno));
    input.reset();
    return RunPicture(job, std::move(bytes));
  }
  PrefixSource source(head, *input);
  return RunVideo(job, source, input_size);
}

}  // namespace tolvane::host
