/*
 * Forwards straight to the reference model's ModelSharpen, giving the fuzz target its expected
 * comp0 values.
 */
#include "tests/fuzz/expected_luma.h"

#include "tests/reference_model.h"

namespace tolvane::fuzzing {

std::vector<int16_t> ExpectedLuma(const testing::TestFrame& frame, const testing::HostValues& values) {
  return testing::ModelSharpen(frame, values);
}

}  // namespace tolvane::fuzzing
