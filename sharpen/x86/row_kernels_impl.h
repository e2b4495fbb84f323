// The row kernels' algorithm, written once for every instruction set: the
// loops of the copy steps and of sharpen_row (sharpen/row_kernels.h),
// templated on a backend struct of primitives that each instruction-set file
// defines.
//
// Include this file only inside an anonymous namespace within namespace
// tolvane, after <immintrin.h> (or the SSE2 header) and row_kernels.h, in a
// file built with its instruction set's flags. Every function here then has
// internal linkage: each file instantiates its own copy under its own flags,
// and no copy built with wider instructions can be the one that baseline
// code links to. (Nothing the baseline files include may carry code the
// kernels call: row_kernels.h, divider.h and change_gate.h give the kernels
// types only.)
//
// A backend B provides:
//   Copying, with kPixels (the pixels of one step), constructible with no
//     arguments (the constants of the copy steps) and:
//     Luma Gather(const Pixel* src): comp0 of kPixels pixels as 16-bit lanes;
//     static Luma Zero(), Or(Luma, Luma), bool AnyNegative(Luma);
//     static void Store(int16_t* dst, Luma);
//     static void Slide(int32_t* sums, Luma entering, const int16_t* leaving):
//       sums[j] += entering[j] - leaving[j] for the kPixels columns;
//     static void SlideColumns(int32_t* sums, const int16_t* entering,
//       const int16_t* leaving): the same for kSlidePixels columns from rows.
//   Constants, the frame's constants for one row, constructible from
//     RowParams, with Vector (the vector type of a running sum) and
//     static Vector Splat(int32_t).
//   kPixels: the pixels that one step below handles (a divisor of
//     kGroupColumns), and kSlotPixels: those that one slot of the gate's
//     table holds (a divisor of kPixels; see PendingSlot), with Slot that
//     slot's type; and for kPixels pixels from column 0 of sums and luma
//     (sums valid from -r - 1 to kPixels - 1 + r), with *carry the box sum
//     of the column before them (it becomes that of their last) and `lanes`
//     bit j set for the columns to write:
//     template <bool kNonNegative> static Slot* Gate(k, sums, luma, r, lanes,
//       carry, Slot* next, Pixel* out): writes each kSlotPixels of them
//       into the slot at next (KeepIfChanged): the moved box sums (with the
//       gate's offset) and the changed pixels among lanes; returns the slot
//       after the kept ones;
//     template <bool kNonNegative> static void Finish(k, const int32_t*
//       moved, luma, uint32_t changed, Pixel* out): divides, blends and
//       stores the changed ones of a slot (kNonNegative as the Gate that
//       moved them);
//     static void SharpenDividing(k, sums, luma, r, lanes, Pixel* out,
//       carry): all of it, dividing every box sum (no gate).
//   Optionally (where kPixels is kGroupColumns), GateStages: Gate in three
//     stages, with types Steps and Boxes: static Steps Load(k, sums, r),
//     static Boxes Sum(k, const Steps&, carry) and template <bool
//     kNonNegative> static Slot* Gate(k, const Boxes&, luma, lanes, next,
//     out), which GateStretchInStages runs for different groups side by
//     side; and FinishStages: Finish in two stages where static bool
//     Apply(k) holds, with a type Numerators: template <bool kNonNegative>
//     static Numerators Blend(k, moved, luma) and static void Store(k,
//     const Numerators&, changed, out), which FinishGroups runs for
//     neighbouring slots side by side.
#pragma once

// The blend comp0 100 + (comp0 - mean) amount as one 16-bit multiply-add
// per pixel: (100 + amount) comp0 - amount mean, with the two factors as the
// low and high halves of one 32-bit word, and its division by 100 as the high
// half of one 32 x 32-bit product (Hundredths of the backends). Both are
// exact for |amount| <= kShortBlendAmount: comp0 and the mean are 16-bit
// values, so both factors fit 16 bits and the numerator's magnitude stays
// below 100 32768 + 16000 65535 < 2^30. Other amounts blend in 32 bits and
// divide by the general divider.
constexpr int32_t kShortBlendAmount = 16000;
static_assert(int64_t{100} * 32768 + int64_t{kShortBlendAmount} * 65535 < (int64_t{1} << 30));
constexpr bool ShortBlend(int32_t amount) {
  return amount >= -kShortBlendAmount && amount <= kShortBlendAmount;
}
// Two 16-bit factors as the low and high halves of one 32-bit word, for a
// 16-bit multiply-add.
constexpr int32_t PairWord(int32_t low, int32_t high) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                              static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}
constexpr int32_t BlendPairWord(int32_t amount) { return PairWord(100 + amount, -amount); }

// Where 100 / gcd(amount, 100) is 1, 2 or 4 (amount a multiple of 25, the
// default among them), the blend's division by 100 is a shift: with g that
// gcd, (100 + amount) comp0 - amount mean is g times (100 + amount) / g comp0
// - amount / g mean, so its quotient by 100 is that of the smaller numerator
// by 100 / g = 2^shift. The smaller factors also fit 16 bits (ShortBlend
// holds), and a quotient by 2^shift toward zero is an arithmetic shift of the
// numerator moved up by 2^shift - 1 when negative.
struct ShiftBlend {
  bool applies;
  // The factors the short blend's multiply-add takes: the two smaller ones
  // where the shift applies, else BlendPairWord(amount).
  int32_t pair;
  int32_t shift;  ///< log2(100 / g)
};
constexpr ShiftBlend MakeShiftBlend(int32_t amount) {
  const ShiftBlend hundredths{false, BlendPairWord(amount), 0};
  if (!ShortBlend(amount)) return hundredths;
  int32_t a = amount < 0 ? -amount : amount;
  int32_t b = 100;
  while (a != 0) {
    const int32_t rest = b % a;
    b = a;
    a = rest;
  }
  const int32_t g = b;  // gcd(|amount|, 100); 100 for amount 0
  const int32_t divisor = 100 / g;
  if (divisor != 1 && divisor != 2 && divisor != 4) return hundredths;
  return {true, PairWord((100 + amount) / g, -amount / g),
          divisor == 1 ? 0 : (divisor == 2 ? 1 : 2)};
}
static_assert(MakeShiftBlend(25).applies && MakeShiftBlend(25).shift == 2);
static_assert(MakeShiftBlend(-150).applies && MakeShiftBlend(-150).shift == 1);
static_assert(!MakeShiftBlend(10).applies && !MakeShiftBlend(16025).applies);
static_assert(MakeShiftBlend(25).pair == PairWord(5, -1));
static_assert(MakeShiftBlend(10).pair == BlendPairWord(10));

// The multiplier of Hundredths: m = ceil(2^32 / 100), so that m 100 = 2^32 +
// 4. For 0 <= n < 2^30, n m / 2^32 = n / 100 + n / (25 2^32) exceeds n / 100
// by less than 1/100, so its floor is floor(n / 100). For -2^30 < n < 0 it
// lies below n / 100 by less than 1/100, so its floor is one less than n /
// 100 truncated toward zero: floor(n m / 2^32) + 1 is the truncated quotient.
constexpr int32_t kHundredthMultiplier = 42949673;
static_assert(int64_t{kHundredthMultiplier} * 100 == (int64_t{1} << 32) + 4);

// What the vector kernels add to a moved box sum that carries the change
// gate's offset to make it non-negative before they divide: 32768 A less the
// offset (wrapping), so that the sum becomes s' + 32768 A, below 65536 A;
// the quotient is then the mean plus 32768.
constexpr int32_t MeanBias(const ChangeGate& gate) {
  return static_cast<int32_t>(static_cast<uint32_t>(32768 * gate.area) - gate.offset);
}
// The same where no box sum is negative: the offset alone comes off, the sum
// s itself (0 <= s <= 32767 A) is divided, and the quotient is the mean.
constexpr int32_t NonNegativeMeanBias(const ChangeGate& gate) {
  return static_cast<int32_t>(0u - gate.offset);
}

// ---- The copy steps ----

// The columns from x on that the vector loops of the copy steps leave: comp0
// of src[x..width-1] into dst and, when kSlide, those column sums slid by dst
// and leaving. Returns whether any of the copied values is negative.
template <bool kSlide>
bool CopyLumaTail(const Pixel* src, int32_t x, int32_t width, int16_t* dst, int32_t* sums,
                  const int16_t* leaving) {
  int32_t seen = 0;
  for (; x < width; ++x) {
    dst[x] = src[x].comp0;
    if constexpr (kSlide) sums[x] += dst[x] - leaving[x];
    seen |= dst[x];
  }
  return seen < 0;
}

template <typename C>
concept HasRowReader = requires { typename C::RowReader; };

// load_luma (kSlide false) and load_and_slide (kSlide true) of RowKernels.
// Where the backend has a RowReader (constructed from the Copying, the row
// and its width; Begin() and End(), the columns it reads, multiples of
// kPixels; Next(), comp0 of the next kPixels pixels from Begin() on), it
// reads those columns, and Gather the others.
template <typename B, bool kSlide>
bool CopyLuma(const Pixel* src, int32_t width, int16_t* dst, int32_t* sums,
              const int16_t* leaving) {
  using C = typename B::Copying;
  const C copying;
  auto any = C::Zero();  // sign bits: a negative value seen
  int32_t x = 0;
  auto step = [&](const auto& luma) __attribute__((always_inline)) {
    C::Store(dst + x, luma);
    any = C::Or(any, luma);
    if constexpr (kSlide) C::Slide(sums + x, luma, leaving + x);
  };
  if constexpr (HasRowReader<C>) {
    typename C::RowReader reader(copying, src, width);
    for (const int32_t begin = reader.Begin(); x < begin; x += C::kPixels) {
      step(copying.Gather(src + x));
    }
    for (const int32_t end = reader.End(); x < end; x += C::kPixels) step(reader.Next());
  }
  for (; x + C::kPixels <= width; x += C::kPixels) step(copying.Gather(src + x));
  const bool tail_negative = CopyLumaTail<kSlide>(src, x, width, dst, sums, leaving);
  return C::AnyNegative(any) || tail_negative;
}

template <typename B>
bool LoadLuma(const Pixel* src, int32_t width, int16_t* dst) {
  return CopyLuma<B, false>(src, width, dst, nullptr, nullptr);
}

template <typename B>
bool LoadAndSlide(const Pixel* src, int32_t width, int16_t* dst, int32_t* sums,
                  const int16_t* leaving) {
  return CopyLuma<B, true>(src, width, dst, sums, leaving);
}

template <typename B>
void SlideColumnSums(int32_t* sums, const int16_t* entering, const int16_t* leaving,
                     int32_t width) {
  using C = typename B::Copying;
  int32_t x = 0;
  for (; x + C::kSlidePixels <= width; x += C::kSlidePixels) {
    C::SlideColumns(sums + x, entering + x, leaving + x);
  }
  for (; x < width; ++x) sums[x] += entering[x] - leaving[x];
}

// ---- The edges of a row ----

// sharpen_row works through a row in groups of kGroupColumns columns. A
// group's box sums need the column sums from r + 1 columns before it to r
// after it; the head group (column 0) and the tail groups (from TailStart
// on) reach past the ends of the row, where the edge columns repeat. Those
// groups read an EdgeCopy instead of the row: the column sums with the edge
// columns repeated and comp0 with zeros past the end, so that they go
// through the same vector code as every other group (their stores are
// limited to the columns before width). Backends with masked loads read
// those groups from the row itself instead (see WalkRow): a copy is stored
// just before its groups load it, and loads that span several of its
// stores wait until the stores reach the cache.
constexpr int32_t kGroupColumns = 32;
constexpr int32_t kEdgeLead = 32;    ///< columns a copy holds before its first group
constexpr int32_t kEdgeSpan = 128;   ///< columns of column sums a copy holds
constexpr int32_t kEdgeGroups = 2;   ///< groups a copy serves
// A copy holds every column its groups reach: r + 1 before the first, r
// after the last.
static_assert(kEdgeLead >= kMaxPipelineRange + 1);
static_assert(kEdgeLead + kEdgeGroups * kGroupColumns + kMaxPipelineRange <= kEdgeSpan);
// The tail (fewer than kGroupColumns + r columns) fits in the groups of one copy.
static_assert(kGroupColumns - 1 + kMaxPipelineRange <= kEdgeGroups * kGroupColumns);
static_assert(kEdgeLead <= kGroupColumns);

// The first group column from which a window reaches past the end of the
// row (x + kGroupColumns - 1 + r >= width): a multiple of kGroupColumns, at
// most two groups before the end.
constexpr int32_t TailStart(int32_t width, int32_t r) {
  const int32_t first = width - (kGroupColumns - 1) - r;
  return first <= 0 ? 0 : (first + kGroupColumns - 1) / kGroupColumns * kGroupColumns;
}

// The row's column sums that a copy holds at most: the head copy's entries
// after its kEdgeLead repeats of column 0. A tail copy (from = TailStart, so
// width - from <= kGroupColumns - 1 + r) holds fewer: kEdgeLead columns
// before `from` and the rest of the row.
constexpr int32_t kEdgeRowSums = kEdgeSpan - kEdgeLead;
static_assert(kEdgeLead + kGroupColumns - 1 + kMaxPipelineRange <= kEdgeRowSums);
// The comp0 entries a copy holds: those of its groups.
constexpr int32_t kEdgeLuma = kEdgeGroups * kGroupColumns;

struct EdgeCopy {
  // Room before sums and luma, where the fixed-length copies of a tail copy
  // start (see MakeEdgeCopy); nothing reads it.
  int32_t sum_store[kEdgeRowSums + kEdgeSpan];
  int16_t luma_store[kEdgeLuma + kEdgeLuma];
  /// column sums of from - kEdgeLead on, clamped
  int32_t* sums() { return sum_store + kEdgeRowSums; }
  /// comp0 of from on, zero past the row
  int16_t* luma() { return luma_store + kEdgeLuma; }
};

// A copy or fill of a fixed number of bytes, in 64-byte pieces. The
// compiler turns each piece into vector moves; a single copy of a few
// hundred bytes may become `rep movs` or `rep stos`, whose start costs more
// than these copies do.
template <size_t kBytes>
[[gnu::always_inline]] inline void CopyPieces(void* dst, const void* src) {
  static_assert(kBytes % 64 == 0);
#pragma GCC unroll 8
  for (size_t i = 0; i < kBytes; i += 64) {
    __builtin_memcpy(static_cast<char*>(dst) + i, static_cast<const char*>(src) + i, 64);
  }
}
template <size_t kBytes>
[[gnu::always_inline]] inline void ZeroPieces(void* dst) {
  static_assert(kBytes % 64 == 0);
#pragma GCC unroll 8
  for (size_t i = 0; i < kBytes; i += 64) __builtin_memset(static_cast<char*>(dst) + i, 0, 64);
}

// Fills copy for the groups from column `from` (0 or a tail start, which is
// a multiple of kGroupColumns and so at least kEdgeLead): sums[i] is
// column_sums[clamp(from - kEdgeLead + i)], luma[i] is luma[from + i] or 0
// past the row. Every copy has a fixed length where the row is wide enough,
// so that it compiles to a few vector moves rather than calls: the head copy
// takes the row's first entries, a tail copy the row's last ones, placed so
// that they end where the row does (starting in the room before sums and
// luma); the fills beyond are made first and the row's entries copied over
// them.
[[gnu::always_inline]] inline void MakeEdgeCopy(const int32_t* column_sums, const int16_t* luma,
                                                int32_t width, int32_t from, EdgeCopy* copy) {
  int32_t* const sums = copy->sums();
  int16_t* const luma_copy = copy->luma();
  const int32_t last = column_sums[width - 1];
  for (int32_t i = 0; i < kEdgeSpan; ++i) sums[i] = last;
  ZeroPieces<sizeof(int16_t) * kEdgeLuma>(luma_copy);
  const int32_t start = from - kEdgeLead;  // the column of sums[0]
  const int32_t left = width - from < kEdgeLuma ? width - from : kEdgeLuma;  // luma entries
  if (start < 0) {
    // The head copy: kEdgeLead entries repeat the first column, the row's
    // own columns follow them.
    const int32_t first = column_sums[0];
    for (int32_t i = 0; i < kEdgeLead; ++i) sums[i] = first;
    if (width >= kEdgeRowSums) {
      CopyPieces<sizeof(int32_t) * kEdgeRowSums>(sums + kEdgeLead, column_sums);
      CopyPieces<sizeof(int16_t) * kEdgeLuma>(luma_copy, luma);
      return;
    }
    __builtin_memcpy(sums + kEdgeLead, column_sums, sizeof(int32_t) * width);
    __builtin_memcpy(luma_copy, luma, sizeof(int16_t) * left);
    return;
  }
  const int32_t inside = width - start;  // the row's entries in sums, <= kEdgeRowSums
  if (width >= kEdgeRowSums) {
    CopyPieces<sizeof(int32_t) * kEdgeRowSums>(sums + inside - kEdgeRowSums,
                                               column_sums + width - kEdgeRowSums);
    CopyPieces<sizeof(int16_t) * kEdgeLuma>(luma_copy + left - kEdgeLuma, luma + width - kEdgeLuma);
    return;
  }
  __builtin_memcpy(sums, column_sums + start, sizeof(int32_t) * inside);
  __builtin_memcpy(luma_copy, luma + from, sizeof(int16_t) * left);
}

// ---- sharpen_row ----

// Columns of a row whose groups the gated kernels gate before they finish
// the changed ones (the walk flushes after each such stretch that another
// follows, see WalkRow).
constexpr int32_t kStretchColumns = 32 * kGroupColumns;

// Asks the cache for the 192 bytes of the pixels x..x+31 of `ahead`, a row
// the pipeline loads soon, into the level that kUpcoming names
// (`prefetcht0` or `prefetcht1`).
template <UpcomingCache kUpcoming>
[[gnu::always_inline]] inline void PrefetchGroup(const char* ahead, int32_t x) {
  constexpr int kLocality = kUpcoming == UpcomingCache::kSecondLevel ? 2 : 3;
  __builtin_prefetch(ahead + 6 * x, 0, kLocality);
  __builtin_prefetch(ahead + 6 * x + 64, 0, kLocality);
  __builtin_prefetch(ahead + 6 * x + 128, 0, kLocality);
}

// The inside(x, end) of WalkRow that hands the groups to group() one by one.
template <UpcomingCache kUpcoming, typename Group>
[[gnu::always_inline]] inline void EachGroup(const int32_t* column_sums, const int16_t* luma,
                                             const char* ahead, int32_t x, int32_t end,
                                             Group&& group) {
  for (; x < end; x += kGroupColumns) {
    PrefetchGroup<kUpcoming>(ahead, x);
    group(column_sums + x, luma + x, ~0u, x);
  }
}

// The edge(x, lanes, luma_copy) of WalkRow for backends whose head and
// tail groups read EdgeCopies.
struct EdgesFromCopies {};
// edge itself where kFromRow, else EdgesFromCopies.
template <bool kFromRow, typename Edge>
[[gnu::always_inline]] inline auto EdgeFor(const Edge& edge) {
  if constexpr (kFromRow) {
    return edge;
  } else {
    return EdgesFromCopies{};
  }
}

// The lanes of a group at column x of a row of `width` columns: bit j for
// the columns before width.
constexpr uint32_t GroupLanes(int32_t width, int32_t x) {
  return width - x >= 32 ? ~0u : (1u << (width - x)) - 1;
}

// Walks a row of `width` columns in groups of kGroupColumns: the head group
// from an EdgeCopy, the groups whose windows lie inside the row from the
// row itself, the tail groups from another EdgeCopy. Where edge is not an
// EdgesFromCopies, edge(x, lanes, luma_copy) handles the head and tail
// groups instead, from the row itself: the group at column x with those
// lanes, which may copy the group's comp0 into luma_copy (kGroupColumns
// entries, 64-byte aligned, which live as long as the copies would).
// group(sums, luma, lanes, x) handles the group at column x: sums[j] and
// luma[j] are the column sum and comp0 of its column j, lanes has bit j set
// for the columns before width. inside(x, end) handles the groups from x to
// end (multiples of kGroupColumns, x < end) in order, as group(column_sums +
// x, luma + x, ~0u, x) would each, and asks the cache for the same columns of
// `ahead` (PrefetchGroup). flush() follows the row's last group and every
// stretch of at most kStretchColumns columns that other stretches follow:
// between two flushes lie at most the head group, one stretch and the tail
// groups (kFlushColumns). Each flush ends a loop whose length no predictor
// foresees (the number of groups with a changed pixel), so a row of up to
// kStretchColumns columns flushes once. Both copies live until the row's
// last flush.
constexpr int32_t kFlushColumns = kGroupColumns + kStretchColumns + kEdgeGroups * kGroupColumns;
template <typename Group, typename Edge, typename Inside, typename Flush>
[[gnu::always_inline]] inline void WalkRow(const int32_t* column_sums, const int16_t* luma,
                                           int32_t width, int32_t r, Group&& group, Edge&& edge,
                                           Inside&& inside, Flush&& flush) {
  constexpr bool kFromRow = requires { edge(int32_t{0}, 0u, static_cast<int16_t*>(nullptr)); };
  const int32_t tail = TailStart(width, r);
  EdgeCopy head_copy, tail_copy;
  // The head group's, then the tail groups'.
  alignas(64) int16_t edge_luma[(1 + kEdgeGroups) * kGroupColumns];
  int32_t x = 0;
  if (tail > 0) {
    if constexpr (kFromRow) {
      edge(0, ~0u, edge_luma);
    } else {
      MakeEdgeCopy(column_sums, luma, width, 0, &head_copy);
      group(head_copy.sums() + kEdgeLead, head_copy.luma(), ~0u, 0);
    }
    x = kGroupColumns;
  }
  while (x < tail) {
    const int32_t end = tail - x > kStretchColumns ? x + kStretchColumns : tail;
    inside(x, end);
    x = end;
    if (x < tail) flush();
  }
  if (x < width) {
    if constexpr (kFromRow) {
      for (int16_t* copy = edge_luma + kGroupColumns; x < width; x += kGroupColumns) {
        edge(x, GroupLanes(width, x), copy);
        copy += kGroupColumns;
      }
    } else {
      MakeEdgeCopy(column_sums, luma, width, x, &tail_copy);
      for (int32_t i = 0; x < width; x += kGroupColumns, i += kGroupColumns) {
        group(tail_copy.sums() + kEdgeLead + i, tail_copy.luma() + i, GroupLanes(width, x), x);
      }
    }
  }
  flush();
}

// With the gate the work of a row is split in two loops per stretch. The
// first forms the box sums and gates every kPixels pixels; it writes each
// kPixels into the next slot here and moves on past those with a changed
// pixel only. The second (the flush) divides, blends and stores the slots.
// Neither branches on the pattern of changes, which no predictor foresees.
// Everything a slot holds lies together, so that the gate loop addresses it
// from one pointer that it moves on by a slot or not at all. The fewer
// pixels a slot holds, the fewer of the unchanged pixels around the changed
// ones the second loop divides and blends (changes come in clusters, but
// narrower than 32 pixels), at the cost of more slots to note.
// The changed pixels of a slot, bit j for pixel j: exactly as wide as a
// 16-bit mask register where a slot holds 16 pixels, so that the gate
// stores it straight from one.
template <int32_t kPixels>
struct SlotMask {
  using Type = uint32_t;
};
template <>
struct SlotMask<16> {
  using Type = uint16_t;
};
template <int32_t kPixels>
struct alignas(64) PendingSlot {
  using Mask = typename SlotMask<kPixels>::Type;
  int32_t moved[kPixels];  ///< moved box sums
  const int16_t* luma;
  Pixel* out;
  Mask mask;
};
template <int32_t kPixels>
struct PendingGroups {
  static constexpr int32_t kSlots = kFlushColumns / kPixels;
  PendingSlot<kPixels> slots[kSlots];
};

// The box sum of column -1 (the value before the first step of a row's
// running sum): r + 1 copies of the first column, then columns 0..r-1,
// clamped; with kGated, plus the change gate's offset, as the gated steps
// carry it in every box sum (wrapping, as unsigned arithmetic does).
template <bool kGated>
int32_t BoxSumBeforeRow(const RowParams& p, const int32_t* column_sums) {
  const int32_t r = p.range;
  uint32_t sum = static_cast<uint32_t>(column_sums[0]) * static_cast<uint32_t>(r + 1);
  for (int32_t j = 0; j < r; ++j) {
    sum += static_cast<uint32_t>(column_sums[j < p.width ? j : p.width - 1]);
  }
  if constexpr (kGated) sum += p.gate.offset;
  return static_cast<int32_t>(sum);
}

// Notes in `slot`, just gated, where its pixels lie, and returns the slot
// the next gate writes: the one after it where a pixel changed (the slot is
// kept for the flush), otherwise the same one again.
template <int32_t kPixels>
[[gnu::always_inline]] inline PendingSlot<kPixels>* KeepIfChanged(bool any,
                                                                  PendingSlot<kPixels>* slot,
                                                                  const int16_t* luma,
                                                                  Pixel* out) {
  slot->luma = luma;
  slot->out = out;
  return any ? slot + 1 : slot;
}

// One group of kGroupColumns columns, in steps of B::kPixels: gated into
// the slots from `next` on (kept where a pixel changes). Returns the slot
// after the kept ones. (The caller keeps that pointer in a variable of its
// own, not in memory that the vector stores could alias.)
template <typename B, bool kNonNegative>
[[gnu::always_inline]] inline typename B::Slot* GateGroup(const typename B::Constants& k,
                                                          const int32_t* sums,
                                                          const int16_t* luma, int32_t r,
                                                          uint32_t lanes, Pixel* out,
                                                          typename B::Constants::Vector* carry,
                                                          typename B::Slot* next) {
#pragma GCC unroll 4
  for (int32_t part = 0; part < kGroupColumns; part += B::kPixels) {
    next = B::template Gate<kNonNegative>(k, sums + part, luma + part, r, lanes >> part, carry,
                                          next, out + part);
  }
  return next;
}

// The groups from column x to end (inside the row, multiples of
// kGroupColumns, x < end) gated into the slots from `next` on, as GateGroup
// gates them one by one, for backends whose gate comes in three stages
// (B::GateStages): Load (the steps between box sums and their running sums
// within a block), Sum (the box sums, moving *carry on) and Gate (the change
// gate and the slot). One group's chain of dependent operations, from its
// loads to its slot, is long, and the core holds only so many operations
// that wait for their inputs: with the stages of a group one after the
// other, those of few groups fit in at once, and the vector pipes wait.
// Here every pass of the loop loads the group two ahead and sums the next
// one, whose loads the pass before issued, beside the gate of this one,
// whose box sums are ready.
template <typename B, bool kNonNegative, UpcomingCache kUpcoming>
[[gnu::always_inline]] inline typename B::Slot* GateStretchInStages(
    const typename B::Constants& k, const int32_t* column_sums, const int16_t* luma, int32_t r,
    int32_t x, int32_t end, Pixel* dst, const char* ahead, typename B::Constants::Vector* carry,
    typename B::Slot* next) {
  using Stages = typename B::GateStages;
  static_assert(B::kPixels == kGroupColumns);
  const int32_t groups = (end - x) / kGroupColumns;
  auto gate = [&](int32_t g, const typename Stages::Boxes& boxes) __attribute__((always_inline)) {
    const int32_t at = x + g * kGroupColumns;
    PrefetchGroup<kUpcoming>(ahead, at);
    next = Stages::template Gate<kNonNegative>(k, boxes, luma + at, ~0u, next, dst + at);
  };
  typename Stages::Steps steps = Stages::Load(k, column_sums + x, r);
  if (groups >= 2) {
    typename Stages::Boxes boxes = Stages::Sum(k, steps, carry);
    steps = Stages::Load(k, column_sums + x + kGroupColumns, r);
    for (int32_t g = 2; g < groups; ++g) {
      gate(g - 2, boxes);
      boxes = Stages::Sum(k, steps, carry);
      steps = Stages::Load(k, column_sums + x + g * kGroupColumns, r);
    }
    gate(groups - 2, boxes);
  }
  gate(groups - 1, Stages::Sum(k, steps, carry));
  return next;
}

template <typename B>
concept HasGateStages = requires { typename B::GateStages; };

template <typename B>
concept HasFinishStages = requires { typename B::FinishStages; };

// Backends whose head and tail groups read the row itself (see WalkRow),
// with B::EdgeFromRow: Gate<kNonNegative>(k, column_sums, luma, width, r,
// x, lanes, luma_copy, carry, next, out) and Dividing(k, column_sums, luma,
// width, r, x, lanes, luma_copy, out, carry), which handle the group at
// column x as Gate and SharpenDividing would from an EdgeCopy.
template <typename B>
concept HasEdgeFromRow = requires {
  typename B::EdgeFromRow;
};

// Divides, blends and stores the slots from `slot` to `end`. Where the
// backend's finishing step comes in two stages (B::FinishStages, where its
// Apply(k) holds: Blend, the loads and the numerators, and Store, the
// division and the stores), every pass of the loop blends the next slot
// beside the division and stores of this one, for the reason
// GateStretchInStages gives.
template <typename B, bool kNonNegative>
[[gnu::always_inline]] inline void FinishGroups(const typename B::Constants& k,
                                                const typename B::Slot* slot,
                                                const typename B::Slot* end) {
  if constexpr (HasFinishStages<B>) {
    using Stages = typename B::FinishStages;
    if (Stages::Apply(k)) {
      if (slot == end) return;
      auto numerators = Stages::template Blend<kNonNegative>(k, slot->moved, slot->luma);
      for (; slot + 1 != end; ++slot) {
        const auto following =
            Stages::template Blend<kNonNegative>(k, (slot + 1)->moved, (slot + 1)->luma);
        Stages::Store(k, numerators, slot->mask, slot->out);
        numerators = following;
      }
      Stages::Store(k, numerators, slot->mask, slot->out);
      return;
    }
  }
  for (; slot != end; ++slot) {
    B::template Finish<kNonNegative>(k, slot->moved, slot->luma, slot->mask, slot->out);
  }
}

template <typename B>
[[gnu::always_inline]] inline void SharpenGroupDividing(const typename B::Constants& k,
                                                        const int32_t* sums, const int16_t* luma,
                                                        int32_t r, uint32_t lanes, Pixel* out,
                                                        typename B::Constants::Vector* carry) {
#pragma GCC unroll 4
  for (int32_t part = 0; part < kGroupColumns; part += B::kPixels) {
    B::SharpenDividing(k, sums + part, luma + part, r, lanes >> part, out + part, carry);
  }
}

template <typename B, bool kGated, bool kNonNegative, UpcomingCache kUpcoming>
void SharpenRowWith(const RowParams& p, const int32_t* column_sums, const int16_t* luma, Pixel* dst,
                    const Pixel* upcoming) {
  using Constants = typename B::Constants;
  const int32_t r = p.range;
  const Constants k(p);
  const char* ahead = reinterpret_cast<const char*>(upcoming != nullptr ? upcoming : dst);
  typename Constants::Vector carry = Constants::Splat(BoxSumBeforeRow<kGated>(p, column_sums));
  if constexpr (kGated) {
    static_assert(B::kPixels % B::kSlotPixels == 0);
    PendingGroups<B::kSlotPixels> pending;
    typename B::Slot* next = pending.slots;
    auto group = [&](const int32_t* sums, const int16_t* l, uint32_t lanes, int32_t x)
                     __attribute__((always_inline)) {
                       next = GateGroup<B, kNonNegative>(k, sums, l, r, lanes, dst + x, &carry,
                                                         next);
                     };
    auto flush = [&]() __attribute__((always_inline)) {
      FinishGroups<B, kNonNegative>(k, pending.slots, next);
      next = pending.slots;
    };
    // clang-format would take the pointer for a product: it misreads the
    // attribute.
    // clang-format off
    auto edge = [&](int32_t x, uint32_t lanes, int16_t* luma_copy) __attribute__((always_inline)) {
      if constexpr (HasEdgeFromRow<B>) {
        next = B::EdgeFromRow::template Gate<kNonNegative>(k, column_sums, luma, p.width, r, x,
                                                           lanes, luma_copy, &carry, next, dst + x);
      }
    };
    // clang-format on
    if constexpr (HasGateStages<B>) {
      WalkRow(
          column_sums, luma, p.width, r, group, EdgeFor<HasEdgeFromRow<B>>(edge),
          [&](int32_t x, int32_t end) __attribute__((always_inline)) {
            next = GateStretchInStages<B, kNonNegative, kUpcoming>(k, column_sums, luma, r, x, end,
                                                                   dst, ahead, &carry, next);
          },
          flush);
    } else {
      WalkRow(
          column_sums, luma, p.width, r, group, EdgeFor<HasEdgeFromRow<B>>(edge),
          [&](int32_t x, int32_t end) __attribute__((always_inline)) {
            EachGroup<kUpcoming>(column_sums, luma, ahead, x, end, group);
          },
          flush);
    }
  } else {
    // clang-format would indent the lines after this lambda as if they went
    // on with it: it misreads the attribute.
    // clang-format off
    auto group = [&](const int32_t* sums, const int16_t* l, uint32_t lanes, int32_t x)
                     __attribute__((always_inline)) {
                       SharpenGroupDividing<B>(k, sums, l, r, lanes, dst + x, &carry);
                     };
    auto inside = [&](int32_t x, int32_t end) __attribute__((always_inline)) {
      EachGroup<kUpcoming>(column_sums, luma, ahead, x, end, group);
    };
    auto edge = [&](int32_t x, uint32_t lanes, int16_t* luma_copy) __attribute__((always_inline)) {
      if constexpr (HasEdgeFromRow<B>) {
        B::EdgeFromRow::Dividing(k, column_sums, luma, p.width, r, x, lanes, luma_copy, dst + x,
                                 &carry);
      }
    };
    WalkRow(column_sums, luma, p.width, r, group, EdgeFor<HasEdgeFromRow<B>>(edge), inside,
            [] {});
  }
}
// clang-format on

// Gated where the frame has a change gate, the shorter gate where the
// pipeline promises no negative column sum (which matters only with one).
template <typename B, UpcomingCache kUpcoming>
void SharpenRow(const RowParams& p, const int32_t* column_sums, const int16_t* luma,
                bool nonnegative, Pixel* dst, const Pixel* upcoming) {
  if (!p.gated) {
    SharpenRowWith<B, false, false, kUpcoming>(p, column_sums, luma, dst, upcoming);
  } else if (nonnegative) {
    SharpenRowWith<B, true, true, kUpcoming>(p, column_sums, luma, dst, upcoming);
  } else {
    SharpenRowWith<B, true, false, kUpcoming>(p, column_sums, luma, dst, upcoming);
  }
}

// The kernel set of backend B that asks for the upcoming row into kUpcoming.
template <typename B, UpcomingCache kUpcoming>
constexpr RowKernels MakeRowKernels(Variant variant) {
  return RowKernels{variant,         kUpcoming,
                    LoadLuma<B>,     SlideColumnSums<B>,
                    LoadAndSlide<B>, SharpenRow<B, kUpcoming>};
}

// Both kernel sets of backend B, indexed by UpcomingCache.
template <typename B>
struct KernelSets {
  RowKernels sets[2];
  constexpr explicit KernelSets(Variant variant)
      : sets{MakeRowKernels<B, UpcomingCache::kFirstLevel>(variant),
             MakeRowKernels<B, UpcomingCache::kSecondLevel>(variant)} {}
  constexpr const RowKernels* For(UpcomingCache upcoming) const {
    return &sets[static_cast<int>(upcoming)];
  }
};
