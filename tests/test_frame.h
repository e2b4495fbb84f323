// Test fixtures: a host's value arrays and a frame with padding and guards.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "interface/filter_table.h"
#include "sharpen/sharpen_settings.h"

namespace tolvane::testing {

// The host's current values, attached to a table the way a host does it.
struct HostValues {
  int32_t sliders[3] = {25, 10, 50};  // amount, range, threshold
  int32_t checkboxes[1] = {1};        // per field

  HostValues() = default;
  HostValues(int32_t amount, int32_t range, int32_t threshold, int32_t per_field)
      : sliders{amount, range, threshold}, checkboxes{per_field} {}

  int32_t amount() const { return sliders[0]; }
  int32_t range() const { return sliders[1]; }
  int32_t threshold() const { return sliders[2]; }
  bool per_field() const { return checkboxes[0] != 0; }

  // The same values as the core takes them.
  SharpenSettings AsSettings() const {
    return MakeSharpenSettings(amount(), range(), threshold(), per_field());
  }

  void AttachTo(FilterTable& table) {
    table.slider_values = sliders;
    table.checkbox_values = checkboxes;
  }
};

// A frame of width x height pixels with stride - width pixels of padding
// after each row, and guard pixels before and after the whole block. Every
// byte outside comp0 of the frame's pixels is filled with a pattern, so a test
// can check that nothing but comp0 changed.
class TestFrame {
 public:
  static constexpr int kGuardPixels = 16;

  TestFrame(int32_t width, int32_t height, int32_t stride_pad = 0)
      : width_(width), height_(height), stride_(width + stride_pad),
        storage_(static_cast<size_t>(stride_) * height + 2 * kGuardPixels) {
    uint16_t pattern = 0x5A17;
    for (Pixel& p : storage_) {
      p.comp0 = static_cast<int16_t>(pattern * 3);
      p.comp1 = pattern;
      p.comp2 = static_cast<uint16_t>(~pattern);
      pattern = static_cast<uint16_t>(pattern * 31 + 7);
    }
    info_.host_word_00 = 0x0BADF00D;
    info_.pixels = storage_.data() + kGuardPixels;
    info_.host_word_08 = 0x0BADF00D;
    info_.width = width;
    info_.height = height;
    info_.stride = stride_;
  }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t stride() const { return stride_; }
  Pixel& at(int32_t x, int32_t y) { return info_.pixels[static_cast<size_t>(y) * stride_ + x]; }
  const Pixel& at(int32_t x, int32_t y) const {
    return info_.pixels[static_cast<size_t>(y) * stride_ + x];
  }
  int32_t comp0(int32_t x, int32_t y) const { return at(x, y).comp0; }
  void set_comp0(int32_t x, int32_t y, int32_t v) { at(x, y).comp0 = static_cast<int16_t>(v); }

  void Fill(int32_t v) {
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) set_comp0(x, y, v);
  }
  template <typename Engine>
  void FillRandom(Engine& engine, int32_t lo = -32768, int32_t hi = 32767) {
    std::uniform_int_distribution<int32_t> dist(lo, hi);
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) set_comp0(x, y, dist(engine));
  }

  FrameInfo* info() { return &info_; }
  const std::vector<Pixel>& storage() const { return storage_; }

  // True when every byte outside comp0 of the frame's pixels equals other's.
  bool OnlyComp0Differs(const TestFrame& other) const {
    if (storage_.size() != other.storage_.size()) return false;
    for (size_t i = 0; i < storage_.size(); ++i) {
      const Pixel& a = storage_[i];
      const Pixel& b = other.storage_[i];
      if (a.comp1 != b.comp1 || a.comp2 != b.comp2) return false;
      if (!InFrame(i) && a.comp0 != b.comp0) return false;
    }
    return true;
  }

  bool SameBytes(const TestFrame& other) const {
    return storage_.size() == other.storage_.size() &&
           std::memcmp(storage_.data(), other.storage_.data(), storage_.size() * sizeof(Pixel)) == 0;
  }

  // comp0 of the frame, row by row.
  std::vector<int16_t> Luma() const {
    std::vector<int16_t> out;
    out.reserve(static_cast<size_t>(width_) * height_);
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) out.push_back(at(x, y).comp0);
    return out;
  }

  TestFrame(const TestFrame& other)
      : width_(other.width_), height_(other.height_), stride_(other.stride_),
        storage_(other.storage_), info_(other.info_) {
    info_.pixels = storage_.data() + kGuardPixels;
  }
  TestFrame& operator=(const TestFrame&) = delete;

 private:
  bool InFrame(size_t index) const {
    if (index < kGuardPixels) return false;
    const size_t offset = index - kGuardPixels;
    const size_t row = offset / stride_;
    return row < static_cast<size_t>(height_) && offset % stride_ < static_cast<size_t>(width_);
  }

  int32_t width_;
  int32_t height_;
  int32_t stride_;
  std::vector<Pixel> storage_;
  FrameInfo info_{};
};

// The seed of a test's random inputs: TOLVANE_SEED when set, else a fixed one.
inline uint32_t TestSeed() {
  if (const char* text = std::getenv("TOLVANE_SEED")) return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
  return 20261214u;
}

}  // namespace tolvane::testing
