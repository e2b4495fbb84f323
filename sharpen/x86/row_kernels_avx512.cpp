// Row kernels with AVX-512 (F, BW, DQ, VL) and BMI2: sixteen 32-bit lanes
// per vector. Masked 16-bit stores write comp0 of the changed pixels and
// nothing else, straight into the interleaved pixels. Run only where the CPU
// and the operating system support all of them.
#include <immintrin.h>

#include "sharpen/row_kernels.h"

namespace tolvane {
namespace {

#include "sharpen/x86/row_kernels_impl.h"

// Lane indices for 16-bit permutes: lane i of the result takes lane
// index(i) of the source(s). Built at compile time.
struct WordTable {
  int16_t lanes[32];
};
template <typename Index>
constexpr WordTable MakeWordTable(Index index) {
  WordTable table{};
  for (int i = 0; i < 32; ++i) table.lanes[i] = static_cast<int16_t>(index(i) & 63);
  return table;
}
inline __m512i Load(const WordTable& table) { return _mm512_loadu_si512(table.lanes); }

// 32 pixels are 96 16-bit words; comp0 of pixel i is word 3i. Pixels 0-21
// lie in the first two 64-byte loads, pixels 22-31 in the third.
constexpr WordTable kGatherFirst = MakeWordTable([](int i) { return 3 * i; });
constexpr WordTable kGatherLast = MakeWordTable([](int i) { return 3 * i - 64; });
// The way back for 32 pixels (96 words, three stores of 32 words): word w
// of the row takes comp0 of pixel w / 3, the low word of its 32-bit result;
// with the results of pixels 0-15 and 16-31 as one table of 64 words, pixel
// i is word 2i.
constexpr int32_t Spread32(int block, int w) {
  const int word = 32 * block + w;
  return word % 3 == 0 ? 2 * (word / 3) : 0;
}
constexpr WordTable kSpread32First = MakeWordTable([](int w) { return Spread32(0, w); });
constexpr WordTable kSpread32Second = MakeWordTable([](int w) { return Spread32(1, w); });
constexpr WordTable kSpread32Third = MakeWordTable([](int w) { return Spread32(2, w) - 32; });
// The blend's pairs: word 2i takes comp0 of pixel i (word i of the first
// source), word 2i + 1 the low word of mean i (word 2i of the second).
constexpr WordTable kBlendWords =
    MakeWordTable([](int w) { return w % 2 == 0 ? w / 2 : 32 + w - 1; });
// comp0 of the 32 pixels at src, from three loads and two word permutes.
inline __m512i GatherLuma(const Pixel* src, __m512i first, __m512i last) {
  const int16_t* p = reinterpret_cast<const int16_t*>(src);
  const __m512i a = _mm512_loadu_si512(p);
  const __m512i b = _mm512_loadu_si512(p + 32);
  const __m512i c = _mm512_loadu_si512(p + 64);
  const __m512i head = _mm512_permutex2var_epi16(a, first, b);
  return _mm512_mask_permutexvar_epi16(head, 0xFFC00000u, last, c);
}

// Word 3i in lane i: where comp0 of pixel i lies among a step's words.
constexpr WordTable MakeThrice() {
  WordTable table{};
  for (int i = 0; i < 32; ++i) table.lanes[i] = static_cast<int16_t>(3 * i);
  return table;
}
constexpr WordTable kThrice = MakeThrice();

// Sixteen 16-bit values, sign-extended to 32 bits.
inline __m512i LoadLuma16(const int16_t* p) {
  return _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// The primitives of the copy steps: 32 pixels a step.
struct Copying {
  static constexpr int32_t kPixels = 32;
  static constexpr int32_t kSlidePixels = 16;
  __m512i first = Load(kGatherFirst), last = Load(kGatherLast);

  [[gnu::always_inline]] __m512i Gather(const Pixel* src) const {
    return GatherLuma(src, first, last);
  }
#if defined(__x86_64__)
  __m512i thrice = Load(kThrice);

  // A row's steps from the cache lines that hold them, each loaded once:
  // a frame's rows rarely start on a line (glibc hands large blocks out 16
  // bytes past one), and then each of Gather's loads spans two lines. The
  // 192 bytes of a step lie within the four lines from the line where they
  // start, and the fourth is the first of the next step. It reads only
  // lines that lie wholly within the row, as Gather reads only the row: from
  // the second step on (whose first line starts past the row's start),
  // while the fourth line ends within the row. Only 64-bit builds: it keeps
  // more vectors live than the eight registers of 32-bit code.
  class RowReader {
   public:
    RowReader(const Copying& c, const Pixel* src, int32_t width) {
      const auto address = reinterpret_cast<uintptr_t>(src);
      const int32_t offset = static_cast<int32_t>(address % 64);  // bytes; even
      // The lines of step 1 on: 192 bytes (three lines) past the line where
      // the row starts.
      line_ = reinterpret_cast<const __m512i*>(address - static_cast<uintptr_t>(offset)) + 3;
      // comp0 of pixel i of a step is word offset / 2 + 3i of its four
      // lines; the permutes read the low six bits, and the third and fourth
      // lines hold the words from 64 on.
      index_ = _mm512_add_epi16(c.thrice, _mm512_set1_epi16(static_cast<int16_t>(offset / 2)));
      far_ = _mm512_cmpge_epu16_mask(index_, _mm512_set1_epi16(64));
      // Step g's fourth line ends 192 g + 256 bytes past the line where the
      // row starts, which must be within its offset + 6 width bytes. Then
      // the step is whole: 192 g + 256 <= offset + 6 width < 64 + 6 width
      // gives 32 g + 32 < width.
      const int64_t bytes = offset + 6 * int64_t{width};
      const int64_t last = bytes < 256 ? 0 : (bytes - 256) / 192;
      begin_ = width < kPixels ? 0 : kPixels;
      end_ = begin_ + static_cast<int32_t>(last) * kPixels;
      if (end_ > begin_) first_ = _mm512_load_si512(line_);
    }
    int32_t Begin() const { return begin_; }
    int32_t End() const { return end_; }
    [[gnu::always_inline]] __m512i Next() {
      // The lines of the step kAheadSteps on, into the first-level cache
      // (hints only: they may lie past the row). The sharpening step has
      // brought the row into the second level; the core's own prefetchers
      // leave these loads waiting on it.
      const uintptr_t ahead = reinterpret_cast<uintptr_t>(line_) + kAheadSteps * 192;
      for (uintptr_t line = 0; line < 3; ++line) {
        _mm_prefetch(reinterpret_cast<const char*>(ahead + 64 * line), _MM_HINT_T0);
      }
      const __m512i second = _mm512_load_si512(line_ + 1);
      const __m512i third = _mm512_load_si512(line_ + 2);
      const __m512i fourth = _mm512_load_si512(line_ + 3);
      const __m512i near = _mm512_permutex2var_epi16(first_, index_, second);
      const __m512i far = _mm512_permutex2var_epi16(third, index_, fourth);
      first_ = fourth;
      line_ += 3;
      return _mm512_mask_blend_epi16(far_, near, far);
    }

   private:
    static constexpr uintptr_t kAheadSteps = 4;
    const __m512i* line_;
    __m512i first_ = _mm512_setzero_si512(), index_;
    __mmask32 far_;
    int32_t begin_, end_;
  };
#endif
  [[gnu::always_inline]] static __m512i Zero() { return _mm512_setzero_si512(); }
  [[gnu::always_inline]] static __m512i Or(__m512i a, __m512i b) { return _mm512_or_si512(a, b); }
  [[gnu::always_inline]] static bool AnyNegative(__m512i v) {
    return _mm512_movepi16_mask(v) != 0;
  }
  [[gnu::always_inline]] static void Store(int16_t* dst, __m512i luma) {
    _mm512_storeu_si512(dst, luma);
  }
  [[gnu::always_inline]] static void Slide(int32_t* sums, __m512i entering,
                                           const int16_t* leaving) {
    const __m512i step0 = _mm512_sub_epi32(_mm512_cvtepi16_epi32(_mm512_castsi512_si256(entering)),
                                           LoadLuma16(leaving));
    const __m512i step1 =
        _mm512_sub_epi32(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(entering, 1)),
                         LoadLuma16(leaving + 16));
    _mm512_storeu_si512(sums, _mm512_add_epi32(_mm512_loadu_si512(sums), step0));
    _mm512_storeu_si512(sums + 16, _mm512_add_epi32(_mm512_loadu_si512(sums + 16), step1));
  }
  [[gnu::always_inline]] static void SlideColumns(int32_t* sums, const int16_t* entering,
                                                  const int16_t* leaving) {
    const __m512i step = _mm512_sub_epi32(LoadLuma16(entering), LoadLuma16(leaving));
    _mm512_storeu_si512(sums, _mm512_add_epi32(_mm512_loadu_si512(sums), step));
  }
};

// The shifts of the divisions below take their counts from a vector, one
// per lane (`vpsrlvq`, `vpsravd`): on Intel cores a shift by a count in an
// `xmm` register is two operations, one of them on the port that every
// shuffle needs, where these are one.
struct Divisor {
  __m512i multiplier;
  __m512i shift_even, shift_odd;  ///< 32 + shift and shift, in every 64-bit lane
  explicit Divisor(const Divider& d)
      : multiplier(_mm512_set1_epi32(static_cast<int32_t>(d.multiplier))),
        shift_even(_mm512_set1_epi64(32 + d.shift)),
        shift_odd(_mm512_set1_epi64(d.shift)) {}
};

// n / d toward zero in every lane: Divide() of divider.h, sixteen at once.
inline __m512i DivideLanes(__m512i n, const Divisor& d) {
  const __m512i magnitude = _mm512_abs_epi32(n);
  const __m512i even = _mm512_srlv_epi64(_mm512_mul_epu32(magnitude, d.multiplier), d.shift_even);
  const __m512i odd = _mm512_srlv_epi64(
      _mm512_mul_epu32(_mm512_srli_epi64(magnitude, 32), d.multiplier), d.shift_odd);
  const __m512i q = _mm512_mask_blend_epi32(0xAAAA, even, odd);
  return _mm512_mask_sub_epi32(q, _mm512_movepi32_mask(n), _mm512_setzero_si512(), q);
}

// n / 100 toward zero in every lane, for |n| < 2^30: the high halves of the
// signed products n kHundredthMultiplier, plus one for negative n.
[[gnu::always_inline]] inline __m512i Hundredths(__m512i n) {
  const __m512i m = _mm512_set1_epi32(kHundredthMultiplier);
  const __m512i even = _mm512_srli_epi64(_mm512_mul_epi32(n, m), 32);
  const __m512i odd = _mm512_mul_epi32(_mm512_srli_epi64(n, 32), m);
  return _mm512_sub_epi32(_mm512_mask_blend_epi32(0xAAAA, even, odd), _mm512_srai_epi32(n, 31));
}

// n / 2^shift toward zero in every lane (MakeShiftBlend): round is 2^shift - 1,
// shift the count in every lane.
[[gnu::always_inline]] inline __m512i ShiftedDown(__m512i n, __m512i round, __m512i shift) {
  return _mm512_srav_epi32(_mm512_add_epi32(n, _mm512_and_si512(_mm512_srai_epi32(n, 31), round)),
                           shift);
}

// Hides a value from the optimiser, so that a product by a constant stays
// one multiplication instead of a chain of shifts and adds.
inline __m512i Opaque(__m512i v) {
  __asm__("" : "+v"(v));
  return v;
}

// The frame's constants for one row.
struct RowConstants {
  using Vector = __m512i;
  [[gnu::always_inline]] static Vector Splat(int32_t v) { return _mm512_set1_epi32(v); }

  Divisor area, hundred;
  __m512i limit, amount, times100;
  __m512i previous_block_total, earlier_blocks_total, last_lane;
  __m512i spread_first, spread_second, spread_third, blend_words;
  // The change gate's (zero when there is none); 32768 A less the gate's
  // offset, which makes every moved box sum non-negative and takes the
  // offset out (see MoveSums).
  __m512i gate_area, gate_area_minus_one, gate_offset, gate_bound, mean_bias, word_bias;
  __m512i nonnegative_bias;  ///< NonNegativeMeanBias
  // The short blend's factors (MakeShiftBlend's pair) in every lane, for
  // amounts where ShortBlend; where it divides by a shift, 2^shift - 1 and
  // the shift.
  __m512i blend_pair, blend_round, blend_shift;
  bool short_blend, shift_blend;

  explicit RowConstants(const RowParams& p) : RowConstants(p, MakeShiftBlend(p.amount)) {}
  RowConstants(const RowParams& p, const ShiftBlend& shift)
      : area(p.area),
        hundred(p.hundred),
        limit(_mm512_set1_epi32(p.threshold_limit)),
        amount(_mm512_set1_epi32(p.amount)),
        times100(Opaque(_mm512_set1_epi32(100))),
        // Prefix across 128-bit blocks: each block j adds the last lane of
        // block j - 1; then block 2 adds block 0's total and block 3 the sum
        // of blocks 0 and 1 (by then the last lane of block 1).
        previous_block_total(_mm512_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11)),
        earlier_blocks_total(_mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 7, 7, 7, 7)),
        last_lane(_mm512_set1_epi32(15)),
        spread_first(Load(kSpread32First)),
        spread_second(Load(kSpread32Second)),
        spread_third(Load(kSpread32Third)),
        blend_words(Load(kBlendWords)),
        gate_area(_mm512_set1_epi32(p.gate.area)),
        gate_area_minus_one(_mm512_set1_epi32(p.gate.area_minus_one)),
        gate_offset(_mm512_set1_epi32(static_cast<int32_t>(p.gate.offset))),
        gate_bound(_mm512_set1_epi32(static_cast<int32_t>(p.gate.bound))),
        mean_bias(_mm512_set1_epi32(MeanBias(p.gate))),
        word_bias(_mm512_set1_epi32(32768)),
        nonnegative_bias(_mm512_set1_epi32(NonNegativeMeanBias(p.gate))),
        blend_pair(_mm512_set1_epi32(shift.pair)),
        blend_round(_mm512_set1_epi32((1 << shift.shift) - 1)),
        blend_shift(_mm512_set1_epi32(shift.shift)),
        short_blend(ShortBlend(p.amount)),
        shift_blend(shift.applies) {}
};

// Box sums of sixteen columns from the steps between neighbours, in two
// halves: the running sums within each 128-bit block (InBlockSums), then
// the totals of the blocks before each block and *carry, the box sum of the
// column before them, added (BlockSums; *carry becomes the box sum of their
// last column). Within a block, the moves by one and by two lanes are dword
// shuffles with zeroing masks. Some cores (Zen 5) run those on every vector
// pipe, where a byte shift would take one of the two pipes that the
// permutes and widenings of the loops need.
[[gnu::always_inline]] inline __m512i InBlockSums(__m512i step) {
  // Lanes 1 and 3 of each block add lanes 0 and 2, then lanes 2 and 3 add
  // lane 1.
  const __m512i pairs =
      _mm512_add_epi32(step, _mm512_maskz_shuffle_epi32(0xAAAA, step, _MM_PERM_CCAA));
  return _mm512_add_epi32(pairs, _mm512_maskz_shuffle_epi32(0xCCCC, pairs, _MM_PERM_BBBB));
}
[[gnu::always_inline]] inline __m512i BlockSums(const RowConstants& k, __m512i prefix,
                                                __m512i* carry) {
  prefix = _mm512_add_epi32(prefix,
                            _mm512_maskz_permutexvar_epi32(0xFFF0, k.previous_block_total, prefix));
  prefix = _mm512_add_epi32(prefix,
                            _mm512_maskz_permutexvar_epi32(0xFF00, k.earlier_blocks_total, prefix));
  const __m512i sums = _mm512_add_epi32(prefix, *carry);
  *carry = _mm512_add_epi32(*carry, _mm512_permutexvar_epi32(k.last_lane, prefix));
  return sums;
}

// The gated kernels' box sums carry the gate's offset (L A + 2^31, added once
// to the running sum of a row), so that the gate needs no addition of its
// own. Moved as the gate moves them: negative ones up by A - 1, so that
// flooring their quotient gives the truncated one. With the offset, a box
// sum is negative exactly when it lies below the offset, unsigned (it stays
// within 2^31 of it). Where no column sum is negative (kNonNegative),
// nothing moves.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m512i MoveSums(const RowConstants& k, __m512i sums) {
  if constexpr (kNonNegative) return sums;
  return _mm512_mask_add_epi32(sums, _mm512_cmplt_epu32_mask(sums, k.gate_offset), sums,
                               k.gate_area_minus_one);
}

// GateSaysChanged of change_gate.h for sixteen pixels among `lanes`: their
// moved box sums (with the offset) and comp0 (sign-extended, so that one
// 16-bit multiply-add gives comp0 A).
[[gnu::always_inline]] inline __mmask16 GateLanes(const RowConstants& k, __mmask16 lanes,
                                                  __m512i moved, __m512i c) {
  const __m512i x = _mm512_sub_epi32(moved, _mm512_madd_epi16(c, k.gate_area));
  return _mm512_mask_cmpgt_epi32_mask(lanes, x, k.gate_bound);
}

// The box means of sixteen pixels from their moved sums, which carry the
// gate's offset (mean_bias takes it out): floor((moved + 32768 A) / A) -
// 32768, the quotient of a non-negative number below 65536 A < 2^31, which
// the area's multiplier divides exactly. Where no box sum is negative
// (kNonNegative), the sum itself, below 32768 A, is divided and nothing
// comes off the quotient.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m512i Means(const RowConstants& k, __m512i moved) {
  const __m512i n = _mm512_add_epi32(moved, kNonNegative ? k.nonnegative_bias : k.mean_bias);
  const __m512i even = _mm512_srlv_epi64(_mm512_mul_epu32(n, k.area.multiplier), k.area.shift_even);
  const __m512i odd = _mm512_srlv_epi64(
      _mm512_mul_epu32(_mm512_srli_epi64(n, 32), k.area.multiplier), k.area.shift_odd);
  const __m512i q = _mm512_mask_blend_epi32(0xAAAA, even, odd);
  return kNonNegative ? q : _mm512_sub_epi32(q, k.word_bias);
}

// (comp0 100 + (comp0 - mean) amount) / 100 for sixteen pixels, from comp0
// and their moved box sums: with short_blend, (100 + amount) comp0 - amount
// mean as a sum of two 16 x 16-bit products and Hundredths; otherwise in 32
// bits and the general divider. ShortBlendNumerators gives the short form's
// numerators, before their division by 100.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m512i ShortBlendNumerators(const RowConstants& k,
                                                           const int16_t* luma, __m512i moved) {
  const __m512i means = Means<kNonNegative>(k, moved);
  // One word permute pairs comp0 of pixel i (word i of the load) with the low
  // word of mean i (word 2i of means) in 32-bit lane i.
  const __m512i c =
      _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma)));
  return _mm512_madd_epi16(_mm512_permutex2var_epi16(c, k.blend_words, means), k.blend_pair);
}
// The short blend's numerators divided: by 100, or by a shift.
[[gnu::always_inline]] inline __m512i BlendQuotients(const RowConstants& k, __m512i n) {
  return k.shift_blend ? ShiftedDown(n, k.blend_round, k.blend_shift) : Hundredths(n);
}
template <bool kNonNegative>
[[gnu::always_inline]] inline __m512i Blended(const RowConstants& k, const int16_t* luma,
                                              __m512i moved) {
  if (k.short_blend) return BlendQuotients(k, ShortBlendNumerators<kNonNegative>(k, luma, moved));
  const __m512i c = LoadLuma16(luma);
  const __m512i means = Means<kNonNegative>(k, moved);
  return DivideLanes(_mm512_add_epi32(_mm512_mullo_epi32(c, k.times100),
                                      _mm512_mullo_epi32(_mm512_sub_epi32(c, means), k.amount)),
                     k.hundred);
}

// Writes the low 16 bits of values0 (pixels 0-15) and values1 (16-31) into
// comp0 of the pixels of dst whose bit is set in bits (pixel i at word 3i).
[[gnu::always_inline]] inline void StoreChanged(const RowConstants& k, __m512i values0,
                                                __m512i values1, uint32_t bits, Pixel* dst) {
  int16_t* const out = reinterpret_cast<int16_t*>(dst);
  _mm512_mask_storeu_epi16(out, _pdep_u32(bits, 0x49249249u),
                           _mm512_permutexvar_epi16(k.spread_first, values0));
  _mm512_mask_storeu_epi16(out + 32, _pdep_u32(bits >> 11, 0x92492492u),
                           _mm512_permutex2var_epi16(values0, k.spread_second, values1));
  _mm512_mask_storeu_epi16(out + 64, _pdep_u32(bits >> 22, 0x24924924u),
                           _mm512_permutexvar_epi16(k.spread_third, values1));
}
// The same for sixteen pixels (48 words): words 0-31 as above, and words
// 32-47, which hold pixels 11-15 only (lanes 22-30 of values, which the
// second table reads from its first source).
[[gnu::always_inline]] inline void StoreChanged16(const RowConstants& k, __m512i values,
                                                  uint32_t bits, Pixel* dst) {
  int16_t* const out = reinterpret_cast<int16_t*>(dst);
  _mm512_mask_storeu_epi16(out, _pdep_u32(bits, 0x49249249u),
                           _mm512_permutexvar_epi16(k.spread_first, values));
  _mm256_mask_storeu_epi16(
      out + 32, static_cast<__mmask16>(_pdep_u32(bits >> 11, 0x2492u)),
      _mm512_castsi512_si256(_mm512_permutexvar_epi16(k.spread_second, values)));
}

// The steps between neighbouring box sums of a group of 32 columns and
// their running sums within each 128-bit block: sums[j] is the column sum of
// the group's column j (valid from -r - 1 to 31 + r).
struct GroupSteps {
  __m512i prefix0, prefix1;
};
[[gnu::always_inline]] inline GroupSteps GroupInBlockSums(const int32_t* sums, int32_t r) {
  const int32_t* enter = sums + r;
  const int32_t* leave = sums - r - 1;
  const __m512i step0 = _mm512_sub_epi32(_mm512_loadu_si512(enter), _mm512_loadu_si512(leave));
  const __m512i step1 =
      _mm512_sub_epi32(_mm512_loadu_si512(enter + 16), _mm512_loadu_si512(leave + 16));
  return GroupSteps{InBlockSums(step0), InBlockSums(step1)};
}

// An address `offset` entries from p, which may lie outside p's array: for
// masked loads, which touch only the lanes they load.
template <typename T>
[[gnu::always_inline]] inline const T* Beside(const T* p, int32_t offset) {
  return reinterpret_cast<const T*>(reinterpret_cast<uintptr_t>(p) +
                                    static_cast<uintptr_t>(static_cast<intptr_t>(offset)) *
                                        sizeof(T));
}
// Lanes 0 to count - 1 of sixteen, for any count.
[[gnu::always_inline]] inline __mmask16 FirstLanes(int32_t count) {
  return count <= 0 ? 0 : (count >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << count) - 1));
}

// GroupInBlockSums of a head or tail group (at column x), read from the
// row itself rather than from an EdgeCopy, which would have been stored
// just before: loads that span several of those stores wait until all of
// them reach the cache, behind the stores of the row before. The lanes
// whose entering column lies past the row take the last column's sum, those
// whose leaving column lies before it the first's, by masked loads, which
// touch no memory outside the lanes they load. (A leaving column past the
// row belongs to a lane past it, whose box sum nothing keeps.)
[[gnu::always_inline]] inline GroupSteps EdgeInBlockSums(const int32_t* sums, int32_t width,
                                                         int32_t r, int32_t x) {
  const __m512i first = _mm512_set1_epi32(sums[0]);
  const __m512i last = _mm512_set1_epi32(sums[width - 1]);
  __m512i prefix[2];
  for (int32_t half = 0; half < 2; ++half) {
    const int32_t base = x + 16 * half;  // the column of lane 0
    // Lane j enters column base + r + j and leaves column base - r - 1 + j.
    const __m512i enter =
        _mm512_mask_loadu_epi32(last, FirstLanes(width - base - r), Beside(sums, base + r));
    const auto leaving =
        static_cast<__mmask16>(FirstLanes(width - base + r + 1) & ~FirstLanes(r + 1 - base));
    const __m512i leave = _mm512_mask_loadu_epi32(first, leaving, Beside(sums, base - r - 1));
    prefix[half] = InBlockSums(_mm512_sub_epi32(enter, leave));
  }
  return GroupSteps{prefix[0], prefix[1]};
}

// comp0 of the lanes of a head or tail group at column x into copy (zero in
// the others), by masked loads; returns copy. The gate and the finishing
// step read copy with loads of the same place and size as these stores,
// which the core forwards from the stores at once.
[[gnu::always_inline]] inline const int16_t* EdgeLuma(const int16_t* luma, int32_t x,
                                                      uint32_t lanes, int16_t* copy) {
  for (int32_t half = 0; half < 2; ++half) {
    const __m256i c = _mm256_maskz_loadu_epi16(static_cast<__mmask16>(lanes >> (16 * half)),
                                               Beside(luma, x + 16 * half));
    _mm256_store_si256(reinterpret_cast<__m256i*>(copy + 16 * half), c);
  }
  return copy;
}

// The box sums of a group from its GroupInBlockSums: *carry is the box sum
// of the column before the group and becomes that of its last column.
struct GroupBoxes {
  __m512i box0, box1;
};
[[gnu::always_inline]] inline GroupBoxes GroupBlockSums(const RowConstants& k,
                                                        const GroupSteps& steps,
                                                        __m512i* carry) {
  const __m512i box0 = BlockSums(k, steps.prefix0, carry);
  return GroupBoxes{box0, BlockSums(k, steps.prefix1, carry)};
}

// A slot holds sixteen pixels, half a group: a group of 32 often has a
// changed pixel in one half only, and the finishing loop then divides and
// blends that half alone.
using Slot = PendingSlot<16>;

// Notes sixteen gated pixels in the slot at next (KeepIfChanged): their
// moved box sums and changed pixels. The mask is stored and tested in the
// mask registers, without a move to a general register and a comparison
// there.
[[gnu::always_inline]] inline Slot* KeepHalf(Slot* next, __m512i moved, __mmask16 changed,
                                             const int16_t* luma, Pixel* out) {
  _mm512_storeu_si512(next->moved, moved);
  _store_mask16(&next->mask, changed);
  return KeepIfChanged(_kortestz_mask16_u8(changed, changed) == 0, next, luma, out);
}

// The change gate of a group from its box sums (with the gate's offset),
// into the slots from next on; returns the slot after the kept ones.
template <bool kNonNegative>
[[gnu::always_inline]] inline Slot* GateBoxes(const RowConstants& k, const GroupBoxes& boxes,
                                              const int16_t* luma, uint32_t lanes, Slot* next,
                                              Pixel* out) {
  const __m512i moved0 = MoveSums<kNonNegative>(k, boxes.box0);
  const __m512i moved1 = MoveSums<kNonNegative>(k, boxes.box1);
  const __mmask16 changed0 = GateLanes(k, static_cast<__mmask16>(lanes), moved0, LoadLuma16(luma));
  const __mmask16 changed1 =
      GateLanes(k, static_cast<__mmask16>(lanes >> 16), moved1, LoadLuma16(luma + 16));
  next = KeepHalf(next, moved0, changed0, luma, out);
  return KeepHalf(next, moved1, changed1, luma + 16, out + 16);
}

// The primitives of sharpen_row: 32 pixels a step (two vectors).
struct Backend {
  using Copying = tolvane::Copying;
  using Constants = RowConstants;
  static constexpr int32_t kPixels = 32;
  static constexpr int32_t kSlotPixels = 16;
  using Slot = tolvane::Slot;

  template <bool kNonNegative>
  [[gnu::always_inline]] static Slot* Gate(const RowConstants& k, const int32_t* sums,
                                           const int16_t* luma, int32_t r, uint32_t lanes,
                                           __m512i* carry, Slot* next, Pixel* out) {
    return GateBoxes<kNonNegative>(k, GroupBlockSums(k, GroupInBlockSums(sums, r), carry), luma,
                                   lanes, next, out);
  }

  template <bool kNonNegative>
  [[gnu::always_inline]] static void Finish(const RowConstants& k, const int32_t* moved,
                                            const int16_t* luma, uint32_t changed, Pixel* out) {
    StoreChanged16(k, Blended<kNonNegative>(k, luma, _mm512_loadu_si512(moved)), changed, out);
  }

#if defined(__x86_64__)
  // The stages below keep the values of two or three groups live at once:
  // only 64-bit code has the 32 vector registers for them (32-bit code has
  // eight, and would spill them to the stack on every group), so 32-bit
  // builds keep the one-group loops.

  // The same in three stages, for GateStretchInStages.
  struct GateStages {
    using Steps = GroupSteps;
    using Boxes = GroupBoxes;
    [[gnu::always_inline]] static Steps Load(const RowConstants&, const int32_t* sums, int32_t r) {
      return GroupInBlockSums(sums, r);
    }
    [[gnu::always_inline]] static Boxes Sum(const RowConstants& k, const Steps& steps,
                                            __m512i* carry) {
      return GroupBlockSums(k, steps, carry);
    }
    template <bool kNonNegative>
    [[gnu::always_inline]] static Slot* Gate(const RowConstants& k, const Boxes& boxes,
                                             const int16_t* luma, uint32_t lanes, Slot* next,
                                             Pixel* out) {
      return GateBoxes<kNonNegative>(k, boxes, luma, lanes, next, out);
    }
  };

  // The same in two stages where the blend takes the short form, for
  // FinishGroups: Blend (the means and the blend's numerators) and Store
  // (their division by 100 and the stores).
  struct FinishStages {
    using Numerators = __m512i;
    [[gnu::always_inline]] static bool Apply(const RowConstants& k) { return k.short_blend; }
    template <bool kNonNegative>
    [[gnu::always_inline]] static Numerators Blend(const RowConstants& k, const int32_t* moved,
                                                   const int16_t* luma) {
      return ShortBlendNumerators<kNonNegative>(k, luma, _mm512_loadu_si512(moved));
    }
    [[gnu::always_inline]] static void Store(const RowConstants& k, Numerators n, uint32_t changed,
                                             Pixel* out) {
      StoreChanged16(k, BlendQuotients(k, n), changed, out);
    }
  };
#endif

  // Without a gate (areas or limits it does not cover): every box sum is
  // divided, and groups with a changed pixel blend.
  [[gnu::always_inline]] static void SharpenDividing(const RowConstants& k, const int32_t* sums,
                                                     const int16_t* luma, int32_t r,
                                                     uint32_t lanes, Pixel* out, __m512i* carry) {
    SharpenStepsDividing(k, GroupInBlockSums(sums, r), luma, lanes, out, carry);
  }

  // The head and tail groups from the row itself (EdgeInBlockSums, EdgeLuma).
  struct EdgeFromRow {
    template <bool kNonNegative>
    [[gnu::always_inline]] static Slot* Gate(const RowConstants& k, const int32_t* column_sums,
                                             const int16_t* luma, int32_t width, int32_t r,
                                             int32_t x, uint32_t lanes, int16_t* luma_copy,
                                             __m512i* carry, Slot* next, Pixel* out) {
      const GroupSteps steps = EdgeInBlockSums(column_sums, width, r, x);
      return GateBoxes<kNonNegative>(k, GroupBlockSums(k, steps, carry),
                                     EdgeLuma(luma, x, lanes, luma_copy), lanes, next, out);
    }
    [[gnu::always_inline]] static void Dividing(const RowConstants& k, const int32_t* column_sums,
                                                const int16_t* luma, int32_t width, int32_t r,
                                                int32_t x, uint32_t lanes, int16_t* luma_copy,
                                                Pixel* out, __m512i* carry) {
      SharpenStepsDividing(k, EdgeInBlockSums(column_sums, width, r, x),
                           EdgeLuma(luma, x, lanes, luma_copy), lanes, out, carry);
    }
  };

  [[gnu::always_inline]] static void SharpenStepsDividing(const RowConstants& k,
                                                          const GroupSteps& steps,
                                                          const int16_t* luma, uint32_t lanes,
                                                          Pixel* out, __m512i* carry) {
    const GroupBoxes boxes = GroupBlockSums(k, steps, carry);
    const __m512i box0 = boxes.box0, box1 = boxes.box1;
    const __m512i c0 = LoadLuma16(luma);
    const __m512i c1 = LoadLuma16(luma + 16);
    const __m512i diff0 = _mm512_sub_epi32(c0, DivideLanes(box0, k.area));
    const __m512i diff1 = _mm512_sub_epi32(c1, DivideLanes(box1, k.area));
    const __mmask16 changed0 = _mm512_mask_cmpgt_epi32_mask(static_cast<__mmask16>(lanes),
                                                            _mm512_abs_epi32(diff0), k.limit);
    const __mmask16 changed1 = _mm512_mask_cmpgt_epi32_mask(static_cast<__mmask16>(lanes >> 16),
                                                            _mm512_abs_epi32(diff1), k.limit);
    const uint32_t bits = _cvtmask32_u32(_mm512_kunpackw(changed1, changed0));
    // In flat areas whole runs of pixels stay: skip their blend.
    if (bits == 0) return;
    const __m512i blend0 =
        _mm512_add_epi32(_mm512_mullo_epi32(c0, k.times100), _mm512_mullo_epi32(diff0, k.amount));
    const __m512i blend1 =
        _mm512_add_epi32(_mm512_mullo_epi32(c1, k.times100), _mm512_mullo_epi32(diff1, k.amount));
    StoreChanged(k, DivideLanes(blend0, k.hundred), DivideLanes(blend1, k.hundred), bits, out);
  }
};

constexpr KernelSets<Backend> kAvx512Kernels(Variant::kAvx512);

}  // namespace

const RowKernels* Avx512RowKernels(UpcomingCache upcoming) { return kAvx512Kernels.For(upcoming); }

}  // namespace tolvane
