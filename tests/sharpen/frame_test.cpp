// The core's own entry: settings as values, no module state, and several
// frames with different settings sharpened at once.
#include "sharpen/frame.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "interface/module_settings.h"
#include "tests/reference_model.h"
#include "tests/test_frame.h"
#include "tests/variant_guard.h"

namespace tolvane {
namespace {

using testing::HostValues;
using testing::TestFrame;

// DeriveSettings takes its settings as plain values. It must produce the same three derived fields
// that UpdateSettings writes into the module-level derived_settings.
TEST(DeriveSettings, MatchesTheSettingsCallback) {
  for (int32_t range : {1, 2, 3, 10, 19, 20}) {
    for (int32_t threshold : {0, 7, 500}) {
      // -1 checks that any nonzero checkbox value counts as per field, just as per_field != 0 does
      // below.
      for (int32_t per_field : {0, 1, -1}) {
        HostValues values(25, range, threshold, per_field);
        // The host values are attached to a copy of filter_table, so the shared table stays
        // unchanged.
        FilterTable table = filter_table;
        values.AttachTo(table);
        UpdateSettings(&table);
        const DerivedSettings d = DeriveSettings(range, threshold, per_field != 0);
        EXPECT_EQ(d.threshold_limit, derived_settings.threshold_limit);
        EXPECT_EQ(d.field_half_range, derived_settings.field_half_range);
        EXPECT_EQ(d.window_area, derived_settings.window_area);
      }
    }
  }
}

// Every variant through the core entry gives the model's result and leaves
// the module's derived values alone.
TEST(SharpenFrame, EveryVariantMatchesTheModelWithoutModuleState) {
  std::mt19937 engine(testing::TestSeed());
  // These are sentinels. If window_area is still -7 after every variant has run, the core entry
  // never wrote the module's derived values.
  derived_settings = {-7, -7, -7};
  for (const Variant cap : testing::RunnableVariants()) {
    for (const HostValues& values : {HostValues(25, 10, 50, 1), HostValues(500, 3, 0, 0),
                                     HostValues(1, 20, 2, 1), HostValues(120, 1, 5, 0)}) {
      TestFrame frame(37, 23, 3);
      frame.FillRandom(engine, -2000, 2000);
      const std::vector<int16_t> want = testing::ModelSharpen(frame, values);
      // The frame is copied before sharpening, so OnlyComp0Differs can confirm that comp1, comp2
      // and everything outside comp0 are unchanged.
      const TestFrame before = frame;
      const SharpenOutcome outcome = SharpenFrame(values.AsSettings(), ViewOf(*frame.info()), cap);
      EXPECT_TRUE(outcome.done);
      // ran must equal the cap, which shows that each runnable variant really ran and no fallback
      // took its place.
      EXPECT_EQ(outcome.ran, cap);
      EXPECT_EQ(frame.Luma(), want) << VariantName(cap);
      EXPECT_TRUE(frame.OnlyComp0Differs(before));
    }
  }
  EXPECT_EQ(derived_settings.window_area, -7);
  // derived_settings is cleared so that later tests do not start from the sentinels.
  derived_settings = {};
}

// Several instances with different settings on several threads at once give
// what each gives alone.
TEST(SharpenFrame, ConcurrentFramesWithDifferentSettingsMatchOneAtATime) {
  std::mt19937 engine(testing::TestSeed());
  const HostValues settings[] = {HostValues(25, 10, 50, 1), HostValues(500, 3, 0, 0),
                                 HostValues(1, 20, 2, 1),   HostValues(120, 1, 5, 0),
                                 HostValues(75, 7, 9, 1),   HostValues(300, 15, 1, 0)};
  constexpr int kInstances = 6;
  std::vector<TestFrame> frames;
  std::vector<std::vector<int16_t>> alone;
  for (int i = 0; i < kInstances; ++i) {
    // Each instance gets its own width, height and padding, from 97x41 with pad 0 up to 162x76
    // with pad 5.
    frames.emplace_back(97 + 13 * i, 41 + 7 * i, i);
    frames.back().FillRandom(engine, -500, 3000);
    // The expected result comes from sharpening a copy alone on this thread, before any other
    // thread starts.
    TestFrame copy = frames.back();
    SharpenFrame(settings[i].AsSettings(), ViewOf(*copy.info()));
    alone.push_back(copy.Luma());
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    // i is captured by value because the loop variable keeps changing. Each thread touches only
    // frames[i] and settings[i].
    threads.emplace_back([&, i] {
      SharpenFrame(settings[i].AsSettings(), ViewOf(*frames[i].info()));
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(frames[i].Luma(), alone[i]) << "instance " << i;
}

}  // namespace
}  // namespace tolvane
