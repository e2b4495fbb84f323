// The row kernels of the fast frame path: the three steps that the row
// pipeline (sharpen/row_pipeline.h) runs for every row, one set per
// instruction set, each set in its own file under sharpen/x86/ built with its
// own compiler flags. The loops they share are written once, in
// sharpen/x86/row_kernels_impl.h, which each of those files includes inside
// an anonymous namespace; they take only types from this header (and from
// divider.h and change_gate.h), no code, so that no copy of a function built
// with an instruction set's flags can be linked into baseline code.
//
// Every kernel is exact: the same 32-bit integer results as the plain form
// (box_sums.cpp, pixel_step.h), bit for bit, for every input. Kernels read
// and write only the entries and pixels named in their contract, never past
// width, never comp1 or comp2, and need no alignment of any pointer.
#pragma once

#include <cstdint>

#include "interface/filter_table.h"
#include "sharpen/change_gate.h"
#include "sharpen/divider.h"

namespace tolvane {

// The variants of the frame callback. The plain form is the reference that
// every other is tested against; the rest run the row pipeline with the
// kernels of their instruction set. Ordered: each needs more of the CPU than
// the one before.
enum class Variant : int32_t { kPlain = 0, kSse2 = 1, kAvx2 = 2, kAvx512 = 3 };
inline constexpr int kVariantCount = 4;

// The largest horizontal half-window and per-field half-window the row
// pipeline takes: with these, no sum it forms leaves 32 bits. Frames with
// larger ones go to the plain form.
inline constexpr int32_t kMaxPipelineRange = 20;

// The cache level into which sharpen_row asks for the row that the pipeline
// loads next (prefetch hints; the results are the same either way). Which
// serves a CPU better is measured: see KernelsFor in frame_variants.h.
enum class UpcomingCache : int32_t { kFirstLevel = 0, kSecondLevel = 1 };

// What sharpen_row needs besides its rows; fixed for a whole frame.
struct RowParams {
  int32_t width;            ///< pixels in the row, >= 1
  int32_t range;            ///< horizontal half-window r, 0..kMaxPipelineRange
  Divider area;             ///< divides by window_area
  Divider hundred;          ///< divides by 100
  int32_t threshold_limit;  ///< a pixel changes where |difference| > this
  int32_t amount;           ///< percent of the difference added back
  bool gated;               ///< whether `gate` holds (MakeChangeGate gave one)
  ChangeGate gate;          ///< picks the changed pixels without dividing; all zero when !gated
};

struct RowKernels {
  Variant variant;
  UpcomingCache upcoming;  ///< where sharpen_row asks for its `upcoming` row
  // dst[x] = comp0 of src[x] for x < width. Reads comp0 of those pixels only.
  // Returns whether any of them is negative.
  bool (*load_luma)(const Pixel* src, int32_t width, int16_t* dst);
  // sums[x] += entering[x] - leaving[x] for x < width (entering and leaving
  // may be the same row).
  void (*slide_column_sums)(int32_t* sums, const int16_t* entering, const int16_t* leaving,
                            int32_t width);
  // Both steps in one sweep, for the entering row when it is the row to load:
  // dst[x] = comp0 of src[x], then sums[x] += dst[x] - leaving[x], for
  // x < width (leaving is not dst). Returns whether any dst[x] is negative.
  bool (*load_and_slide)(const Pixel* src, int32_t width, int16_t* dst, int32_t* sums,
                         const int16_t* leaving);
  // One finished row. column_sums holds, for every x < width, the vertical
  // sum of comp0 over the pixel's window rows; the box sum of pixel x is the
  // sum of column_sums[clamp(x + j, 0, width - 1)] for j = -r..r. luma holds
  // comp0 of the row as handed in. For every pixel whose difference from its
  // box mean exceeds the limit, writes the blended value into dst[x].comp0;
  // writes nothing else. `nonnegative` promises that no column sum is
  // negative (no window row holds a negative comp0): the kernel may then
  // skip the care that the truncation of negative box sums takes.
  // `upcoming`, when not null, is a row of width pixels that the pipeline
  // loads soon: the kernel asks the cache for it as it goes (prefetch hints
  // only; it reads nothing there).
  void (*sharpen_row)(const RowParams& params, const int32_t* column_sums, const int16_t* luma,
                      bool nonnegative, Pixel* dst, const Pixel* upcoming);
};

// The kernel sets built into this module, one for each UpcomingCache (null
// where an instruction set is not built for this target).
const RowKernels* Sse2RowKernels(UpcomingCache upcoming);
const RowKernels* Avx2RowKernels(UpcomingCache upcoming);
const RowKernels* Avx512RowKernels(UpcomingCache upcoming);

}  // namespace tolvane
