// The brute-force model's result for a fuzz input, from a file compiled
// without sanitizers or coverage: the model is the slow part of every run,
// and its own branches would only mislead the fuzzer.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/test_frame.h"

namespace tolvane::fuzzing {

// comp0 of the frame after sharpening with the given values, row by row.
std::vector<int16_t> ExpectedLuma(const testing::TestFrame& frame, const testing::HostValues& values);

}  // namespace tolvane::fuzzing
