// Fuzz target: the frame callback, reached through the filter table the way a
// host reaches it. Each input (layout in frame_input.h) gives a frame, its
// padding and the host's values; every run checks the sharpened comp0 against
// the brute-force model, and that nothing else of the frame's memory (guard
// pixels, padding, comp1, comp2) changed. Any difference aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "interface/module_settings.h"
#include "sharpen/frame_variants.h"
#include "tests/fuzz/expected_luma.h"
#include "tests/fuzz/frame_input.h"
#include "tests/test_frame.h"
#include "tests/variant_guard.h"

namespace tolvane::fuzzing {
namespace {

using testing::TestFrame;

// Every variant of the frame callback this CPU can run, the plain form
// first; each input is checked with each of them, and each must really run.
template <typename CheckVariant>
void ForEachFrameVariant(CheckVariant&& check) {
  for (const Variant variant : testing::RunnableVariants()) {
    testing::VariantGuard guard(variant);
    check(VariantName(variant));
    if (guard.ran() != variant) {
      std::fprintf(stderr, "frame fuzzer: variant %s was asked for but %s ran\n",
                   VariantName(variant), VariantName(guard.ran()));
      std::abort();
    }
  }
}

[[noreturn]] void Fail(const FrameInput& in, const char* variant, const char* what) {
  std::fprintf(stderr,
               "frame fuzzer: %s\n  variant %s, %dx%d, stride %d, amount %d, range %d, "
               "threshold %d, check box %d (per field %s), comp0 shift %d, %s\n",
               what, variant, in.width, in.height, in.width + in.stride_pad, in.values.amount(),
               in.values.range(), in.values.threshold(), in.values.checkboxes[0],
               in.values.per_field() ? "on" : "off", in.comp0_shift,
               in.without_settings_callback ? "no settings callback before the frame"
                                            : "settings callback first");
  std::abort();
}

void CheckVariant(const FrameInput& in, const TestFrame& original,
                  const std::vector<int16_t>& expected, const char* variant) {
  TestFrame frame = original;
  testing::HostValues values = in.values;
  FilterTable& table = filter_table;
  values.AttachTo(table);

  if (in.without_settings_callback) {
    derived_settings = {};
  } else if (table.settings_callback(&table) != 1) {
    Fail(in, variant, "the settings callback did not return 1");
  }
  if (table.frame_callback(&table, frame.info()) != 1) {
    Fail(in, variant, "the frame callback did not return 1");
  }
  if (in.without_settings_callback) {
    // The frame derived the values itself; they must be the callback's.
    const DerivedSettings by_frame = derived_settings;
    table.settings_callback(&table);
    if (by_frame.threshold_limit != derived_settings.threshold_limit ||
        by_frame.field_half_range != derived_settings.field_half_range ||
        by_frame.window_area != derived_settings.window_area) {
      Fail(in, variant, "the values derived by the frame differ from the settings callback's");
    }
  }

  if (!frame.OnlyComp0Differs(original)) {
    Fail(in, variant, "memory outside comp0 of the frame changed (guards, padding, comp1 or comp2)");
  }
  const std::vector<int16_t> luma = frame.Luma();
  for (size_t i = 0; i < luma.size(); ++i) {
    if (luma[i] != expected[i]) {
      std::fprintf(stderr, "frame fuzzer: pixel %zu,%zu is %d, the model gives %d (was %d)\n",
                   i % in.width, i / in.width, luma[i], expected[i],
                   original.comp0(static_cast<int32_t>(i % in.width), static_cast<int32_t>(i / in.width)));
      Fail(in, variant, "comp0 differs from the brute-force model");
    }
  }

  // The value arrays end with this run, as they would when a host unloads.
  table.slider_values = nullptr;
  table.checkbox_values = nullptr;
}

}  // namespace
}  // namespace tolvane::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvane::fuzzing;
  const FrameInput in = ReadFrameInput(data, size);
  const tolvane::testing::TestFrame original = MakeFrame(in);
  const std::vector<int16_t> expected = ExpectedLuma(original, in.values);
  ForEachFrameVariant([&](const char* variant) { CheckVariant(in, original, expected, variant); });
  return 0;
}
