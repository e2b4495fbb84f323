// The row kernels of the fast frame path: the three steps that the row
// pipeline (sharpen/row_pipeline.h) runs for every row, one set per
// instruction set, each set in its own file under sharpen/x86/ built with its
// own compiler flags.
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

// The blend comp0 100 + (comp0 - mean) amount as one 16-bit multiply-add
// per pixel: (100 + amount) comp0 - amount mean, with the two factors as the
// low and high halves of one 32-bit word. Exact where both factors fit 16
// bits (comp0 and the mean are 16-bit values); other amounts blend in 32 bits.
[[gnu::always_inline]] constexpr inline bool BlendPairFits(int32_t amount) {
  return amount >= -32767 && amount <= 32667;
}
[[gnu::always_inline]] constexpr inline int32_t BlendPairWord(int32_t amount) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(100 + amount)) |
                              static_cast<uint32_t>(static_cast<uint16_t>(-amount)) << 16);
}

struct RowKernels {
  Variant variant;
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

// The kernel sets built into this module (null where an instruction set is
// not built for this target).
const RowKernels* Sse2RowKernels();
const RowKernels* Avx2RowKernels();
const RowKernels* Avx512RowKernels();

// The columns from x on that the copy steps' vector loops leave: comp0 of
// src[x..width-1] into dst and, when sums is not null, those column sums
// slid by dst and leaving. Returns whether any of the copied values is
// negative. Always inlined, so each instruction-set file has its own.
[[gnu::always_inline]] inline bool CopyLumaTail(const Pixel* src, int32_t x, int32_t width,
                                                int16_t* dst, int32_t* sums = nullptr,
                                                const int16_t* leaving = nullptr) {
  int32_t seen = 0;
  for (; x < width; ++x) {
    dst[x] = src[x].comp0;
    if (sums != nullptr) sums[x] += dst[x] - leaving[x];
    seen |= dst[x];
  }
  return seen < 0;
}

// The edges of a row. sharpen_row works through a row in groups of
// kGroupColumns columns. A group's box sums need the column sums from r + 1
// columns before it to r after it; the head group (column 0) and the tail
// groups (from TailStart on) reach past the ends of the row, where the edge
// columns repeat. Those groups read an EdgeCopy instead of the row: the
// column sums with the edge columns repeated and comp0 with zeros past the
// end, so that they go through the same vector code as every other group
// (their stores are limited to the columns before width).
inline constexpr int32_t kGroupColumns = 32;
inline constexpr int32_t kEdgeLead = 32;    ///< columns a copy holds before its first group
inline constexpr int32_t kEdgeSpan = 128;   ///< columns of column sums a copy holds
inline constexpr int32_t kEdgeGroups = 2;   ///< groups a copy serves
// A copy holds every column its groups reach: r + 1 before the first, r
// after the last.
static_assert(kEdgeLead >= kMaxPipelineRange + 1);
static_assert(kEdgeLead + kEdgeGroups * kGroupColumns + kMaxPipelineRange <= kEdgeSpan);
// The tail (fewer than kGroupColumns + r columns) fits in the groups of one copy.
static_assert(kGroupColumns - 1 + kMaxPipelineRange <= kEdgeGroups * kGroupColumns);

// The first group column from which a window reaches past the end of the
// row (x + kGroupColumns - 1 + r >= width): a multiple of kGroupColumns, at
// most two groups before the end.
[[gnu::always_inline]] constexpr inline int32_t TailStart(int32_t width, int32_t r) {
  const int32_t first = width - (kGroupColumns - 1) - r;
  return first <= 0 ? 0 : (first + kGroupColumns - 1) / kGroupColumns * kGroupColumns;
}

struct EdgeCopy {
  int32_t sums[kEdgeSpan];                     ///< column sums of from - kEdgeLead on, clamped
  int16_t luma[kEdgeGroups * kGroupColumns];   ///< comp0 of from on, zero past the row
};

// Fills copy for the groups from column `from` (0 or a tail start, which is
// a multiple of kGroupColumns and so at least kEdgeLead): sums[i] is
// column_sums[clamp(from - kEdgeLead + i)], luma[i] is luma[from + i] or 0
// past the row. The fills have fixed lengths, so that they compile to a few
// vector stores, and the row's own entries are copied over them. Always
// inlined, so each instruction-set file has its own.
[[gnu::always_inline]] inline void MakeEdgeCopy(const int32_t* column_sums, const int16_t* luma,
                                                int32_t width, int32_t from, EdgeCopy* copy) {
  const int32_t last = column_sums[width - 1];
  for (int32_t i = 0; i < kEdgeSpan; ++i) copy->sums[i] = last;
  // The head copy starts kEdgeLead columns before the row; those repeat the
  // first column, and the row's own columns follow them.
  const int32_t start = from - kEdgeLead;  // the column of copy->sums[0]
  int32_t offset = 0;                      // the entry of the row's first column copied
  if (start < 0) {
    const int32_t first = column_sums[0];
    for (int32_t i = 0; i < kEdgeLead; ++i) copy->sums[i] = first;
    offset = kEdgeLead;
  }
  const int32_t at = start + offset;
  const int32_t room = kEdgeSpan - offset;
  const int32_t inside = width - at < room ? width - at : room;
  __builtin_memcpy(copy->sums + offset, column_sums + at, sizeof(int32_t) * inside);
  constexpr int32_t kCount = kEdgeGroups * kGroupColumns;
  for (int32_t j = 0; j < kCount; ++j) copy->luma[j] = 0;
  const int32_t left = width - from < kCount ? width - from : kCount;
  __builtin_memcpy(copy->luma, luma + from, sizeof(int16_t) * left);
}
static_assert(kEdgeLead <= kGroupColumns);

// Columns of a row whose groups the gated kernels gate before they finish
// the changed ones (sharpen_row's walk flushes after each such stretch).
inline constexpr int32_t kStretchColumns = 32 * kGroupColumns;

// Walks a row of `width` columns in groups of kGroupColumns: the head group
// from an EdgeCopy, the groups whose windows lie inside the row from the
// row itself (asking the cache for the same columns of `ahead`, a row the
// pipeline loads soon), the tail groups from another EdgeCopy.
// group(sums, luma, lanes, x) handles the group at column x: sums[j] and
// luma[j] are the column sum and comp0 of its column j, lanes has bit j set
// for the columns before width. flush() follows every stretch of at most
// kStretchColumns columns, the head and the tail, before the copies go.
template <typename Group, typename Flush>
[[gnu::always_inline]] inline void WalkRow(const int32_t* column_sums, const int16_t* luma,
                                           int32_t width, int32_t r, const char* ahead,
                                           Group&& group, Flush&& flush) {
  const int32_t tail = TailStart(width, r);
  EdgeCopy copy;
  int32_t x = 0;
  if (tail > 0) {
    MakeEdgeCopy(column_sums, luma, width, 0, &copy);
    group(copy.sums + kEdgeLead, copy.luma, ~0u, 0);
    flush();
    x = kGroupColumns;
  }
  while (x < tail) {
    const int32_t end = tail - x > kStretchColumns ? x + kStretchColumns : tail;
    for (; x < end; x += kGroupColumns) {
      // The 192 bytes of the pixels x..x+31 of the row ahead.
      __builtin_prefetch(ahead + 6 * x, 0, 3);
      __builtin_prefetch(ahead + 6 * x + 64, 0, 3);
      __builtin_prefetch(ahead + 6 * x + 128, 0, 3);
      group(column_sums + x, luma + x, ~0u, x);
    }
    flush();
  }
  if (x >= width) return;
  MakeEdgeCopy(column_sums, luma, width, x, &copy);
  for (int32_t i = 0; x < width; x += kGroupColumns, i += kGroupColumns) {
    const int32_t valid = width - x;
    group(copy.sums + kEdgeLead + i, copy.luma + i, valid >= 32 ? ~0u : (1u << valid) - 1, x);
  }
  flush();
}

// With the gate the work of a row is split in two loops per stretch. The
// first forms the box sums and gates every kPixels pixels; it writes each
// kPixels into the next slot here and moves on past those with a changed
// pixel only. The second (the flush) divides, blends and stores the slots.
// Neither branches on the pattern of changes, which no predictor foresees.
template <int32_t kPixels>
struct PendingGroups {
  static constexpr int32_t kSlots = kStretchColumns / kPixels;
  int32_t moved[kSlots][kPixels];  ///< moved box sums
  const int16_t* luma[kSlots];
  Pixel* out[kSlots];
  uint32_t mask[kSlots];  ///< the changed pixels
  int32_t count;

  // Fills the rest of slot n and keeps it only when a pixel changes. n is
  // count as the caller read it before storing the moved sums into
  // moved[n]: vector stores may alias count, which would then be read again.
  [[gnu::always_inline]] void Commit(int32_t n, const int16_t* l, Pixel* o, uint32_t m) {
    luma[n] = l;
    out[n] = o;
    mask[n] = m;
    count = n + (m != 0 ? 1 : 0);
  }
};

// The box sum of column -1 (the value before the first step of a row's
// running sum): r + 1 copies of the first column, then columns 0..r-1,
// clamped.
[[gnu::always_inline]] inline int32_t BoxSumBeforeRow(const int32_t* column_sums, int32_t width,
                                                      int32_t r) {
  uint32_t sum = static_cast<uint32_t>(column_sums[0]) * static_cast<uint32_t>(r + 1);
  for (int32_t j = 0; j < r; ++j) {
    sum += static_cast<uint32_t>(column_sums[j < width ? j : width - 1]);
  }
  return static_cast<int32_t>(sum);
}

// The same with the change gate's offset added, as the gated kernels carry
// it in every box sum (wrapping, as unsigned arithmetic does).
[[gnu::always_inline]] inline int32_t GatedBoxSumBeforeRow(const int32_t* column_sums,
                                                           int32_t width, int32_t r,
                                                           const ChangeGate& gate) {
  return static_cast<int32_t>(static_cast<uint32_t>(BoxSumBeforeRow(column_sums, width, r)) +
                              gate.offset);
}

// The row driver of the vector kernels: sharpen_row for the kernel set
// whose row constants and table of gated groups are Constants and Pending.
// Each instruction-set file provides, in its own anonymous namespace (found
// through its Constants):
//   Constants(const RowParams&), the frame's constants for one row, with
//     Constants::Vector its vector type and Constants::Splat(v) v in every
//     lane of one;
//   Pending, its PendingGroups (how many pixels a slot holds);
//   GateGroup<kNonNegative>(k, sums, luma, r, lanes, dst, &carry, &pending),
//     FinishGroups(k, &pending) and SharpenDividing(k, sums, luma, r, lanes,
//     dst, &carry): the steps of a group as WalkRow hands it over (dst its
//     first pixel), of a flush, and of a group without a gate.
// Each file's instantiation has that file's types, so it is built with that
// file's flags.
template <typename Constants, typename Pending, bool kGated, bool kNonNegative>
void SharpenRowWith(const RowParams& p, const int32_t* column_sums, const int16_t* luma,
                    Pixel* dst, const Pixel* upcoming) {
  const int32_t r = p.range;
  const Constants k(p);
  const char* ahead = reinterpret_cast<const char*>(upcoming != nullptr ? upcoming : dst);
  typename Constants::Vector carry =
      Constants::Splat(kGated ? GatedBoxSumBeforeRow(column_sums, p.width, r, p.gate)
                              : BoxSumBeforeRow(column_sums, p.width, r));
  if constexpr (kGated) {
    Pending pending;
    pending.count = 0;
    WalkRow(
        column_sums, luma, p.width, r, ahead,
        [&](const int32_t* sums, const int16_t* l, uint32_t lanes, int32_t x)
            __attribute__((always_inline)) {
              GateGroup<kNonNegative>(k, sums, l, r, lanes, dst + x, &carry, &pending);
            },
        [&]() __attribute__((always_inline)) { FinishGroups(k, &pending); });
  } else {
    WalkRow(
        column_sums, luma, p.width, r, ahead,
        [&](const int32_t* sums, const int16_t* l, uint32_t lanes, int32_t x)
            __attribute__((always_inline)) {
              SharpenDividing(k, sums, l, r, lanes, dst + x, &carry);
            },
        [] {});
  }
}

// Gated where the frame has a change gate, the shorter gate where the
// pipeline promises no negative column sum (which matters only with one).
template <typename Constants, typename Pending>
void SharpenRowOf(const RowParams& p, const int32_t* column_sums, const int16_t* luma,
                  bool nonnegative, Pixel* dst, const Pixel* upcoming) {
  if (!p.gated) {
    SharpenRowWith<Constants, Pending, false, false>(p, column_sums, luma, dst, upcoming);
  } else if (nonnegative) {
    SharpenRowWith<Constants, Pending, true, true>(p, column_sums, luma, dst, upcoming);
  } else {
    SharpenRowWith<Constants, Pending, true, false>(p, column_sums, luma, dst, upcoming);
  }
}

}  // namespace tolvane
