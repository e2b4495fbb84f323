// Row kernels with SSE2 only: the baseline of every x86 target this module
// is built for. Four 32-bit lanes per vector, eight pixels per step.
#include <emmintrin.h>

#include "sharpen/row_kernels.h"

namespace tolvane {
namespace {

#include "sharpen/x86/row_kernels_impl.h"

// comp0 of eight pixels as eight 16-bit lanes. A 16-byte load at pixel 2j
// (byte 12j) holds comp0 of pixels 2j and 2j + 1 at words 0 and 3; pixels 6
// and 7 come from byte 32 (words 2 and 5), the last load that stays within
// the eight pixels' 48 bytes. Each pair goes into the low 32 bits of its
// vector; then the four pairs are interleaved.
[[gnu::always_inline]] inline __m128i GatherLuma(const Pixel* src) {
  const char* p = reinterpret_cast<const char*>(src);
  auto pair = [](__m128i v) { return _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 0)); };
  const __m128i p01 = pair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128i p23 = pair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)));
  const __m128i p45 = pair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 24)));
  const __m128i p67 =
      pair(_mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), 4));
  return _mm_unpacklo_epi64(_mm_unpacklo_epi32(p01, p23), _mm_unpacklo_epi32(p45, p67));
}

// Sign-extends the low (high) four 16-bit lanes to 32 bits.
inline __m128i WidenLow(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i WidenHigh(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// The primitives of the copy steps: eight pixels a step.
struct Copying {
  static constexpr int32_t kPixels = 8;
  static constexpr int32_t kSlidePixels = 8;

  [[gnu::always_inline]] __m128i Gather(const Pixel* src) const { return GatherLuma(src); }
  [[gnu::always_inline]] static __m128i Zero() { return _mm_setzero_si128(); }
  [[gnu::always_inline]] static __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
  // Whether any 16-bit lane of v is negative.
  [[gnu::always_inline]] static bool AnyNegative(__m128i v) {
    return (static_cast<uint32_t>(_mm_movemask_epi8(v)) & 0xAAAAu) != 0;
  }
  [[gnu::always_inline]] static void Store(int16_t* dst, __m128i luma) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), luma);
  }
  // Each difference is one 16-bit multiply-add of the pair (entering,
  // leaving) with (1, -1).
  [[gnu::always_inline]] static void Slide(int32_t* sums, __m128i entering,
                                           const int16_t* leaving) {
    const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving));
    const __m128i plus_minus = _mm_set1_epi32(0xFFFF0001);
    __m128i* s = reinterpret_cast<__m128i*>(sums);
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(entering, out), plus_minus);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(entering, out), plus_minus);
    _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), lo));
    _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), hi));
  }
  [[gnu::always_inline]] static void SlideColumns(int32_t* sums, const int16_t* entering,
                                                  const int16_t* leaving) {
    Slide(sums, _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering)), leaving);
  }
};

// Lanes 1, 1, 3, 3: the odd lanes where the 32 x 32-bit products read
// theirs. A dword shuffle, which more of the vector pipes run than the
// 64-bit shift that would do the same.
[[gnu::always_inline]] inline __m128i OddDown(__m128i v) {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 1, 1));
}
// floor(n m / 2^32), unsigned, in the order of lanes 0, 2, 1, 3: the high
// halves of the even and odd lanes' products, which lie in their upper 32
// bits, taken out by one shuffle.
[[gnu::always_inline]] inline __m128i HighProducts(__m128i n, __m128i m) {
  const __m128i even = _mm_mul_epu32(n, m);
  const __m128i odd = _mm_mul_epu32(OddDown(n), m);
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(3, 1, 3, 1)));
}
// Lanes in the order 0, 2, 1, 3 back in their own order (and the reverse).
[[gnu::always_inline]] inline __m128i SwapMiddleLanes(__m128i v) {
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
}

// The low 16 bits of n / 100 toward zero in every lane, for |n| <=
// kWordHundredthsLimit, in the order of lanes 0, 2, 1, 3 (the upper 16 bits
// of each result are not the quotient's). With v = n + B + (n < 0 ? 99 : 0)
// for B = 81 65536 100, 0 <= v < 2^30, and floor(v / 100) is the high half
// of v kHundredthMultiplier (as for Hundredths), no shift count, no sign to
// take off or put back: floor((n + 99) / 100) is n / 100 truncated for
// negative n, floor(n / 100) for the others, and B / 100 = 81 65536 leaves
// the low 16 bits alone. The high halves of the even and odd lanes' products
// lie in their upper 32 bits, which one shuffle takes out.
constexpr int32_t kWordHundredthsBias = 81 * 65536 * 100;
constexpr int32_t kWordHundredthsLimit = kWordHundredthsBias;
static_assert(int64_t{kWordHundredthsBias} + kWordHundredthsLimit + 99 < (int64_t{1} << 30));
[[gnu::always_inline]] inline __m128i WordHundredths(__m128i n) {
  const __m128i m = _mm_set1_epi32(kHundredthMultiplier);
  const __m128i up = _mm_and_si128(_mm_srai_epi32(n, 31), _mm_set1_epi32(99));
  const __m128i v = _mm_add_epi32(_mm_add_epi32(n, _mm_set1_epi32(kWordHundredthsBias)), up);
  return HighProducts(v, m);
}
// n / 2^shift toward zero in every lane (MakeShiftBlend): round is 2^shift - 1.
[[gnu::always_inline]] inline __m128i ShiftedDown(__m128i n, __m128i round, __m128i shift) {
  return _mm_sra_epi32(_mm_add_epi32(n, _mm_and_si128(_mm_srai_epi32(n, 31), round)), shift);
}

// The amounts whose blend numerators (100 + amount) comp0 - amount mean
// stay within kWordHundredthsLimit for every comp0 and mean.
constexpr int32_t kWordBlendAmount = 8000;
static_assert(int64_t{100} * 32768 + int64_t{kWordBlendAmount} * 65535 <= kWordHundredthsLimit);

// Running sum across the four lanes. The move by two lanes is an unpack
// with zeros, which more of the vector pipes run than byte shifts.
inline __m128i Prefix(__m128i v) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  return _mm_add_epi32(v, _mm_unpacklo_epi64(_mm_setzero_si128(), v));
}

struct Divisor {
  __m128i multiplier, shift_even, shift_odd;
  explicit Divisor(const Divider& d)
      : multiplier(_mm_set1_epi32(static_cast<int32_t>(d.multiplier))),
        shift_even(_mm_cvtsi32_si128(32 + d.shift)),
        shift_odd(_mm_cvtsi32_si128(d.shift)) {}
};

// The frame's constants for one row.
struct RowConstants {
  using Vector = __m128i;
  [[gnu::always_inline]] static Vector Splat(int32_t v) { return _mm_set1_epi32(v); }

  Divisor area, hundred;
  __m128i odd_lanes, limit, amount;
  // The change gate's (zero when there is none).
  __m128i gate_area, gate_area_minus_one, gate_offset, gate_bound;
  // 32768 A less the gate's offset, which makes every moved box sum
  // non-negative and takes the offset out (see MoveSums); the offset alone,
  // for rows without negative box sums.
  __m128i mean_bias, word_bias, nonnegative_bias;
  // The short blend's factors (MakeShiftBlend's pair) in every lane, for
  // amounts where ShortBlend; where it divides by a shift, 2^shift - 1 and
  // the shift.
  __m128i blend_pair, blend_round, blend_shift;
  bool short_blend;
  bool word_blend;  ///< short_blend with |amount| <= kWordBlendAmount: WordHundredths
  bool shift_blend;
  explicit RowConstants(const RowParams& p) : RowConstants(p, MakeShiftBlend(p.amount)) {}
  RowConstants(const RowParams& p, const ShiftBlend& shift)
      : area(p.area),
        hundred(p.hundred),
        odd_lanes(_mm_set_epi32(-1, 0, -1, 0)),
        limit(_mm_set1_epi32(p.threshold_limit)),
        amount(_mm_set1_epi32(p.amount)),
        gate_area(_mm_set1_epi16(static_cast<int16_t>(p.gate.area))),
        gate_area_minus_one(_mm_set1_epi32(p.gate.area_minus_one)),
        gate_offset(_mm_set1_epi32(static_cast<int32_t>(p.gate.offset))),
        gate_bound(_mm_set1_epi32(static_cast<int32_t>(p.gate.bound))),
        mean_bias(_mm_set1_epi32(MeanBias(p.gate))),
        word_bias(_mm_set1_epi32(32768)),
        nonnegative_bias(_mm_set1_epi32(NonNegativeMeanBias(p.gate))),
        blend_pair(_mm_set1_epi32(shift.pair)),
        blend_round(_mm_set1_epi32((1 << shift.shift) - 1)),
        blend_shift(_mm_cvtsi32_si128(shift.shift)),
        short_blend(ShortBlend(p.amount)),
        word_blend(p.amount >= -kWordBlendAmount && p.amount <= kWordBlendAmount),
        shift_blend(shift.applies) {}
};

// n / d toward zero in every lane: Divide() of divider.h, four lanes at once.
[[gnu::always_inline]] inline __m128i DivideLanes(__m128i n, const Divisor& d, __m128i odd_lanes) {
  const __m128i sign = _mm_srai_epi32(n, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(n, sign), sign);
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(magnitude, d.multiplier), d.shift_even);
  const __m128i odd = _mm_and_si128(
      _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(magnitude, 32), d.multiplier), d.shift_odd),
      odd_lanes);
  const __m128i q = _mm_or_si128(even, odd);
  return _mm_sub_epi32(_mm_xor_si128(q, sign), sign);
}

// n / 100 toward zero in every lane, for |n| < 2^30: the high halves of the
// products |n| kHundredthMultiplier, with the sign of n.
[[gnu::always_inline]] inline __m128i Hundredths(__m128i n, __m128i odd_lanes) {
  const __m128i m = _mm_set1_epi32(kHundredthMultiplier);
  const __m128i sign = _mm_srai_epi32(n, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(n, sign), sign);
  const __m128i even = _mm_srli_epi64(_mm_mul_epu32(magnitude, m), 32);
  const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(magnitude, 32), m), odd_lanes);
  const __m128i q = _mm_or_si128(even, odd);
  return _mm_sub_epi32(_mm_xor_si128(q, sign), sign);
}

// Low 32 bits of a * b in every lane (b the same in every lane).
[[gnu::always_inline]] inline __m128i MultiplyLow(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

[[gnu::always_inline]] inline __m128i Times100(__m128i v) {
  return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 6), _mm_slli_epi32(v, 5)),
                       _mm_slli_epi32(v, 2));
}

[[gnu::always_inline]] inline __m128i Abs(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}


// The gated kernels' box sums carry the gate's offset (L A + 2^31, added once
// to the running sum of a row), so that the gate needs no addition of its
// own. Moved as the gate moves them: negative ones (less the offset) up by
// A - 1, so that flooring their quotient gives the truncated one. Where no
// column sum is negative (kNonNegative), nothing moves.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m128i MoveSums(const RowConstants& k, __m128i sums) {
  if constexpr (kNonNegative) return sums;
  const __m128i sign = _mm_srai_epi32(_mm_sub_epi32(sums, k.gate_offset), 31);
  return _mm_add_epi32(sums, _mm_and_si128(sign, k.gate_area_minus_one));
}

// GateSaysChanged of change_gate.h for four pixels: their moved box sums
// (with the offset) and comp0 times the area.
[[gnu::always_inline]] inline __m128i GateLanes(const RowConstants& k, __m128i moved,
                                                __m128i times_area) {
  return _mm_cmpgt_epi32(_mm_sub_epi32(moved, times_area), k.gate_bound);
}

// The box means of four pixels from their moved sums, which carry the
// gate's offset (mean_bias takes it out): floor((moved + 32768 A) / A) -
// 32768, the quotient of a non-negative number below 65536 A < 2^31, which
// the area's multiplier divides exactly. Where no box sum is negative
// (kNonNegative), the sum itself, below 32768 A, is divided and nothing
// comes off the quotient.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m128i Means(const RowConstants& k, __m128i moved) {
  const __m128i n = _mm_add_epi32(moved, kNonNegative ? k.nonnegative_bias : k.mean_bias);
  // floor(n m / 2^32) shifted right by t (shift_odd holds t itself).
  const __m128i q =
      SwapMiddleLanes(_mm_srl_epi32(HighProducts(n, k.area.multiplier), k.area.shift_odd));
  return kNonNegative ? q : _mm_sub_epi32(q, k.word_bias);
}

// Writes the low 16 bits of values0 (pixels 0-3) and values1 (4-7) into
// comp0 of the pixels whose bit is set in mask; with kEvenOdd, each holds
// its pixels in the order 0, 2, 1, 3 (as WordHundredths gives them). Only
// the changed pixels are written, comp0 alone: the stores of the others go
// to a scratch word, so that no branch depends on the pattern.
template <bool kEvenOdd = false>
[[gnu::always_inline]] inline void StoreChanged(__m128i values0, __m128i values1, unsigned mask,
                                                Pixel* out) {
  int32_t values[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values), values0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4), values1);
  // Read back from memory: loads take the lanes out, where shuffles and
  // moves to general registers would compete with the rest of the
  // finishing for the vector pipes.
  __asm__("" : "+m"(values));
  int16_t scratch = 0;
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    int16_t* target = (mask >> i) & 1u ? &out[i].comp0 : &scratch;
    constexpr int kEvenOddLane[4] = {0, 2, 1, 3};
    *target = static_cast<int16_t>(values[kEvenOdd ? (i & 4) + kEvenOddLane[i & 3] : i]);
  }
  __asm__("" : "+m"(scratch));
}

// Box sums of four columns from the steps between neighbours; *carry is the
// box sum of the column before them, and becomes that of their last (kept
// off the chain from one group to the next: taking it from the last box sum
// instead makes every group wait for a shuffle as well as an addition).
[[gnu::always_inline]] inline __m128i BoxSums(__m128i step, __m128i* carry) {
  const __m128i prefix = Prefix(step);
  const __m128i sums = _mm_add_epi32(prefix, *carry);
  *carry = _mm_add_epi32(*carry, _mm_shuffle_epi32(prefix, _MM_SHUFFLE(3, 3, 3, 3)));
  return sums;
}

// Box sums of eight columns of a group: sums[j] is the column sum of column
// j (valid from -r - 1 to 7 + r); *carry is the box sum of the column
// before them and becomes that of their last.
[[gnu::always_inline]] inline void BoxSums8(const int32_t* sums, int32_t r, __m128i* carry,
                                            __m128i* box0, __m128i* box1) {
  const int32_t* enter = sums + r;
  const int32_t* leave = sums - r - 1;
  const __m128i step0 = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave)));
  const __m128i step1 =
      _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + 4)),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + 4)));
  *box0 = BoxSums(step0, carry);
  *box1 = BoxSums(step1, carry);
}

// comp0 x area for eight pixels (comp0 as eight 16-bit lanes), exact in 32
// bits: the low and high halves of the 16 x 16-bit products, interleaved.
[[gnu::always_inline]] inline void TimesArea(const RowConstants& k, __m128i c16, __m128i* low,
                                             __m128i* high) {
  const __m128i lo = _mm_mullo_epi16(c16, k.gate_area);
  const __m128i hi = _mm_mulhi_epi16(c16, k.gate_area);
  *low = _mm_unpacklo_epi16(lo, hi);
  *high = _mm_unpackhi_epi16(lo, hi);
}

// The changed ones of eight pixels with moved box sums moved0 and moved1
// and comp0 c16 (eight 16-bit lanes): blend and store.
template <bool kNonNegative>
[[gnu::always_inline]] inline void FinishGated(const RowConstants& k, __m128i moved0,
                                               __m128i moved1, __m128i c16, unsigned mask,
                                               Pixel* out) {
  // The means are 16-bit values.
  const __m128i means0 = Means<kNonNegative>(k, moved0);
  const __m128i means1 = Means<kNonNegative>(k, moved1);
  if (k.short_blend) {
    // comp0 100 + difference amount = (100 + amount) comp0 - amount mean,
    // exact as a sum of two 16 x 16-bit products.
    const __m128i means16 = _mm_packs_epi32(means0, means1);
    const __m128i blend0 = _mm_madd_epi16(_mm_unpacklo_epi16(c16, means16), k.blend_pair);
    const __m128i blend1 = _mm_madd_epi16(_mm_unpackhi_epi16(c16, means16), k.blend_pair);
    if (k.shift_blend) {
      StoreChanged(ShiftedDown(blend0, k.blend_round, k.blend_shift),
                   ShiftedDown(blend1, k.blend_round, k.blend_shift), mask, out);
    } else if (k.word_blend) {
      StoreChanged<true>(WordHundredths(blend0), WordHundredths(blend1), mask, out);
    } else {
      StoreChanged(Hundredths(blend0, k.odd_lanes), Hundredths(blend1, k.odd_lanes), mask, out);
    }
    return;
  }
  const __m128i c0 = WidenLow(c16);
  const __m128i c1 = WidenHigh(c16);
  const __m128i blend0 =
      _mm_add_epi32(Times100(c0), MultiplyLow(_mm_sub_epi32(c0, means0), k.amount));
  const __m128i blend1 =
      _mm_add_epi32(Times100(c1), MultiplyLow(_mm_sub_epi32(c1, means1), k.amount));
  StoreChanged(DivideLanes(blend0, k.hundred, k.odd_lanes),
               DivideLanes(blend1, k.hundred, k.odd_lanes), mask, out);
}

// The primitives of sharpen_row: eight pixels a step (two vectors).
struct Backend {
  using Copying = tolvane::Copying;
  using Constants = RowConstants;
  static constexpr int32_t kPixels = 8;
  static constexpr int32_t kSlotPixels = 8;
  using Slot = PendingSlot<kSlotPixels>;

  template <bool kNonNegative>
  [[gnu::always_inline]] static Slot* Gate(const RowConstants& k, const int32_t* sums,
                                           const int16_t* luma, int32_t r, uint32_t lanes,
                                           __m128i* carry, Slot* next, Pixel* out) {
    int32_t* const moved = next->moved;
    __m128i box0, box1;
    BoxSums8(sums, r, carry, &box0, &box1);
    const __m128i c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    __m128i area0, area1;
    TimesArea(k, c16, &area0, &area1);
    const __m128i moved0 = MoveSums<kNonNegative>(k, box0);
    const __m128i moved1 = MoveSums<kNonNegative>(k, box1);
    const __m128i changed0 = GateLanes(k, moved0, area0);
    const __m128i changed1 = GateLanes(k, moved1, area1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(moved), moved0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(moved + 4), moved1);
    const uint32_t bits =
        (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed0))) |
         static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed1))) << 4) &
        lanes & 0xFFu;
    next->mask = static_cast<Slot::Mask>(bits);
    return KeepIfChanged(bits != 0, next, luma, out);
  }

  template <bool kNonNegative>
  [[gnu::always_inline]] static void Finish(const RowConstants& k, const int32_t* moved,
                                            const int16_t* luma, uint32_t changed, Pixel* out) {
    const __m128i* m = reinterpret_cast<const __m128i*>(moved);
    FinishGated<kNonNegative>(k, _mm_loadu_si128(m), _mm_loadu_si128(m + 1),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)), changed, out);
  }

  // Without a gate (areas or limits it does not cover): every box sum is
  // divided, and groups of eight with a changed pixel blend.
  [[gnu::always_inline]] static void SharpenDividing(const RowConstants& k, const int32_t* sums,
                                                     const int16_t* luma, int32_t r,
                                                     uint32_t lanes, Pixel* out, __m128i* carry) {
    __m128i box0, box1;
    BoxSums8(sums, r, carry, &box0, &box1);
    const __m128i c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i c0 = WidenLow(c16);
    const __m128i c1 = WidenHigh(c16);
    const __m128i diff0 = _mm_sub_epi32(c0, DivideLanes(box0, k.area, k.odd_lanes));
    const __m128i diff1 = _mm_sub_epi32(c1, DivideLanes(box1, k.area, k.odd_lanes));
    const __m128i changed0 = _mm_cmpgt_epi32(Abs(diff0), k.limit);
    const __m128i changed1 = _mm_cmpgt_epi32(Abs(diff1), k.limit);
    const unsigned mask = (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed0))) |
                           static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed1)))
                               << 4) &
                          lanes & 0xFFu;
    // In flat areas whole runs of pixels stay: skip their blend.
    if (mask == 0) return;
    const __m128i blend0 = _mm_add_epi32(Times100(c0), MultiplyLow(diff0, k.amount));
    const __m128i blend1 = _mm_add_epi32(Times100(c1), MultiplyLow(diff1, k.amount));
    StoreChanged(DivideLanes(blend0, k.hundred, k.odd_lanes),
                 DivideLanes(blend1, k.hundred, k.odd_lanes), mask, out);
  }
};

constexpr KernelSets<Backend> kSse2Kernels(Variant::kSse2);

}  // namespace

const RowKernels* Sse2RowKernels(UpcomingCache upcoming) { return kSse2Kernels.For(upcoming); }

}  // namespace tolvane
