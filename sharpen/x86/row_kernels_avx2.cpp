// Row kernels with AVX2 (and BMI1): eight 32-bit lanes per vector, sixteen
// pixels per step. Built with -mavx2 -mbmi; run only where the CPU and the
// operating system support them.
#include <immintrin.h>

#include "sharpen/row_kernels.h"

namespace tolvane {
namespace {

#include "sharpen/x86/row_kernels_impl.h"

// Byte shuffles that gather comp0 of eight pixels (48 bytes, three 16-byte
// loads a, b, c) into eight 16-bit lanes: a gives pixels 0-2, b 3-5, c 6-7.
inline __m256i GatherMask(int8_t b0, int8_t b1, int8_t b2, int8_t b3, int8_t b4, int8_t b5,
                          int8_t b6, int8_t b7, int8_t b8, int8_t b9, int8_t b10, int8_t b11,
                          int8_t b12, int8_t b13, int8_t b14, int8_t b15) {
  return _mm256_setr_epi8(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15, b0,
                          b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
}

// Two 16-byte loads, from p and from p + 48 bytes, as one vector.
inline __m256i LoadPair(const char* p) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), 1);
}

// comp0 of sixteen pixels as sixteen 16-bit lanes.
inline __m256i GatherLuma(const Pixel* src) {
  const __m256i from_a = GatherMask(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i from_b = GatherMask(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
  const __m256i from_c = GatherMask(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
  const char* p = reinterpret_cast<const char*>(src);
  const __m256i a = _mm256_shuffle_epi8(LoadPair(p), from_a);
  const __m256i b = _mm256_shuffle_epi8(LoadPair(p + 16), from_b);
  const __m256i c = _mm256_shuffle_epi8(LoadPair(p + 32), from_c);
  return _mm256_or_si256(_mm256_or_si256(a, b), c);
}

inline __m256i Widen(const int16_t* p) {
  return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The primitives of the copy steps: sixteen pixels a step.
struct Copying {
  static constexpr int32_t kPixels = 16;
  static constexpr int32_t kSlidePixels = 8;

  [[gnu::always_inline]] __m256i Gather(const Pixel* src) const { return GatherLuma(src); }
  [[gnu::always_inline]] static __m256i Zero() { return _mm256_setzero_si256(); }
  [[gnu::always_inline]] static __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
  // Whether any 16-bit lane of v is negative.
  [[gnu::always_inline]] static bool AnyNegative(__m256i v) {
    return (static_cast<uint32_t>(_mm256_movemask_epi8(v)) & 0xAAAAAAAAu) != 0;
  }
  [[gnu::always_inline]] static void Store(int16_t* dst, __m256i luma) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), luma);
  }
  [[gnu::always_inline]] static void Slide(int32_t* sums, __m256i entering,
                                           const int16_t* leaving) {
    __m256i* s = reinterpret_cast<__m256i*>(sums);
    const __m256i step0 = _mm256_sub_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(entering)),
                                           Widen(leaving));
    const __m256i step1 = _mm256_sub_epi32(
        _mm256_cvtepi16_epi32(_mm256_extracti128_si256(entering, 1)), Widen(leaving + 8));
    _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), step0));
    _mm256_storeu_si256(s + 1, _mm256_add_epi32(_mm256_loadu_si256(s + 1), step1));
  }
  [[gnu::always_inline]] static void SlideColumns(int32_t* sums, const int16_t* entering,
                                                  const int16_t* leaving) {
    __m256i* s = reinterpret_cast<__m256i*>(sums);
    const __m256i step = _mm256_sub_epi32(Widen(entering), Widen(leaving));
    _mm256_storeu_si256(s, _mm256_add_epi32(_mm256_loadu_si256(s), step));
  }
};

// The shifts of the divisions below take their counts from a vector, one
// per lane (`vpsrlvq`, `vpsravd`): on Intel cores a shift by a count in an
// `xmm` register is two operations, one of them on the port that every
// shuffle needs, where these are one.
struct Divisor {
  __m256i multiplier;
  __m256i shift_even, shift_odd;  ///< 32 + shift and shift, in every 64-bit lane
  explicit Divisor(const Divider& d)
      : multiplier(_mm256_set1_epi32(static_cast<int32_t>(d.multiplier))),
        shift_even(_mm256_set1_epi64x(32 + d.shift)),
        shift_odd(_mm256_set1_epi64x(d.shift)) {}
};

// n / d toward zero in every lane: Divide() of divider.h, eight lanes at once.
[[gnu::always_inline]] inline __m256i DivideLanes(__m256i n, const Divisor& d) {
  const __m256i magnitude = _mm256_abs_epi32(n);
  const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(magnitude, d.multiplier), d.shift_even);
  const __m256i odd = _mm256_srlv_epi64(
      _mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), d.multiplier), d.shift_odd);
  const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
  return _mm256_sign_epi32(q, n);
}

// n / 100 toward zero in every lane, for |n| < 2^30: the high halves of the
// signed products n kHundredthMultiplier, plus one for negative n.
[[gnu::always_inline]] inline __m256i Hundredths(__m256i n) {
  const __m256i m = _mm256_set1_epi32(kHundredthMultiplier);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(n, m), 32);
  const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(n, 32), m);
  return _mm256_sub_epi32(_mm256_blend_epi32(even, odd, 0xAA), _mm256_srai_epi32(n, 31));
}

// n / 2^shift toward zero in every lane (MakeShiftBlend): round is 2^shift - 1,
// shift the count in every lane.
[[gnu::always_inline]] inline __m256i ShiftedDown(__m256i n, __m256i round, __m256i shift) {
  return _mm256_srav_epi32(_mm256_add_epi32(n, _mm256_and_si256(_mm256_srai_epi32(n, 31), round)),
                           shift);
}

// Hides a value from the optimiser, so that a product by a constant stays
// one multiplication instead of a chain of shifts and adds.
inline __m256i Opaque(__m256i v) {
  __asm__("" : "+x"(v));
  return v;
}

// The frame's constants for one row.
struct RowConstants {
  using Vector = __m256i;
  [[gnu::always_inline]] static Vector Splat(int32_t v) { return _mm256_set1_epi32(v); }

  Divisor area, hundred;
  __m256i limit, amount, times100, last_lane;
  // The change gate's (zero when there is none); 32768 A less the gate's
  // offset, which makes every moved box sum non-negative and takes the
  // offset out (see MoveSums).
  __m256i gate_area, gate_area_minus_one, gate_offset, gate_bound, mean_bias, word_bias;
  __m256i nonnegative_bias;  ///< NonNegativeMeanBias
  // The short blend's factors (MakeShiftBlend's pair) in every lane, for
  // amounts where ShortBlend; where it divides by a shift, 2^shift - 1 and
  // the shift.
  __m256i blend_pair, blend_round, blend_shift;
  bool short_blend, shift_blend;
  explicit RowConstants(const RowParams& p) : RowConstants(p, MakeShiftBlend(p.amount)) {}
  RowConstants(const RowParams& p, const ShiftBlend& shift)
      : area(p.area),
        hundred(p.hundred),
        limit(_mm256_set1_epi32(p.threshold_limit)),
        amount(_mm256_set1_epi32(p.amount)),
        times100(Opaque(_mm256_set1_epi32(100))),
        last_lane(_mm256_set1_epi32(7)),
        gate_area(_mm256_set1_epi32(p.gate.area)),
        gate_area_minus_one(_mm256_set1_epi32(p.gate.area_minus_one)),
        gate_offset(_mm256_set1_epi32(static_cast<int32_t>(p.gate.offset))),
        gate_bound(_mm256_set1_epi32(static_cast<int32_t>(p.gate.bound))),
        mean_bias(_mm256_set1_epi32(MeanBias(p.gate))),
        word_bias(_mm256_set1_epi32(32768)),
        nonnegative_bias(_mm256_set1_epi32(NonNegativeMeanBias(p.gate))),
        blend_pair(_mm256_set1_epi32(shift.pair)),
        blend_round(_mm256_set1_epi32((1 << shift.shift) - 1)),
        blend_shift(_mm256_set1_epi32(shift.shift)),
        short_blend(ShortBlend(p.amount)),
        shift_blend(shift.applies) {}
};

// Box sums of eight columns from the steps between neighbours; *carry is
// the box sum of the column before them, and becomes that of their last.
[[gnu::always_inline]] inline __m256i BoxSums(const RowConstants& k, __m256i step, __m256i* carry) {
  __m256i prefix = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
  prefix = _mm256_add_epi32(prefix, _mm256_slli_si256(prefix, 8));
  // The low half's total into every lane of the high half.
  prefix = _mm256_add_epi32(
      prefix, _mm256_shuffle_epi32(_mm256_permute2x128_si256(prefix, prefix, 0x08), 0xFF));
  const __m256i sums = _mm256_add_epi32(prefix, *carry);
  *carry = _mm256_add_epi32(*carry, _mm256_permutevar8x32_epi32(prefix, k.last_lane));
  return sums;
}

// The gated kernels' box sums carry the gate's offset (L A + 2^31, added once
// to the running sum of a row), so that the gate needs no addition of its
// own. Moved as the gate moves them: negative ones (less the offset) up by
// A - 1, so that flooring their quotient gives the truncated one. Where no
// column sum is negative (kNonNegative), nothing moves.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m256i MoveSums(const RowConstants& k, __m256i sums) {
  if constexpr (kNonNegative) return sums;
  const __m256i sign = _mm256_srai_epi32(_mm256_sub_epi32(sums, k.gate_offset), 31);
  return _mm256_add_epi32(sums, _mm256_and_si256(sign, k.gate_area_minus_one));
}

// GateSaysChanged of change_gate.h for eight pixels: their moved box sums
// (with the offset) and comp0 (sign-extended, so that one 16-bit
// multiply-add gives comp0 A).
[[gnu::always_inline]] inline __m256i GateLanes(const RowConstants& k, __m256i moved, __m256i c) {
  const __m256i x = _mm256_sub_epi32(moved, _mm256_madd_epi16(c, k.gate_area));
  return _mm256_cmpgt_epi32(x, k.gate_bound);
}

// The box means of eight pixels from their moved sums, which carry the
// gate's offset (mean_bias takes it out): floor((moved + 32768 A) / A) -
// 32768, the quotient of a non-negative number below 65536 A < 2^31, which
// the area's multiplier divides exactly. Where no box sum is negative
// (kNonNegative), the sum itself, below 32768 A, is divided and nothing
// comes off the quotient.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m256i Means(const RowConstants& k, __m256i moved) {
  const __m256i n = _mm256_add_epi32(moved, kNonNegative ? k.nonnegative_bias : k.mean_bias);
  const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(n, k.area.multiplier), k.area.shift_even);
  const __m256i odd = _mm256_srlv_epi64(
      _mm256_mul_epu32(_mm256_srli_epi64(n, 32), k.area.multiplier), k.area.shift_odd);
  const __m256i q = _mm256_blend_epi32(even, odd, 0xAA);
  return kNonNegative ? q : _mm256_sub_epi32(q, k.word_bias);
}

// Writes the low 16 bits of values0 (pixels 0-7) and values1 (8-15) into
// comp0 of the pixels whose bit is set in mask. Only the
// changed pixels are written, comp0 alone: the stores of the others go to a
// scratch word, so that no branch depends on the pattern.
[[gnu::always_inline]] inline void StoreChanged(__m256i values0, __m256i values1, unsigned mask,
                                                Pixel* out) {
  // The low 16 bits of each result, in order.
  const __m256i words = _mm256_permute4x64_epi64(
      _mm256_packs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(values0, 16), 16),
                         _mm256_srai_epi32(_mm256_slli_epi32(values1, 16), 16)),
      0xD8);
  int16_t values[16];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), words);
  int16_t scratch = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    int16_t* target = (mask >> i) & 1u ? &out[i].comp0 : &scratch;
    *target = values[i];
  }
  __asm__("" : "+m"(scratch));
}

// (comp0 100 + (comp0 - mean) amount) / 100 for eight pixels, from comp0
// and their moved box sums: with short_blend, (100 + amount) comp0 - amount
// mean as a sum of two 16 x 16-bit products and Hundredths; otherwise in 32
// bits and the general divider.
template <bool kNonNegative>
[[gnu::always_inline]] inline __m256i Blended(const RowConstants& k, __m256i c, __m256i moved) {
  const __m256i means = Means<kNonNegative>(k, moved);
  if (k.short_blend) {
    const __m256i n =
        _mm256_madd_epi16(_mm256_blend_epi16(c, _mm256_slli_epi32(means, 16), 0xAA), k.blend_pair);
    return k.shift_blend ? ShiftedDown(n, k.blend_round, k.blend_shift) : Hundredths(n);
  }
  return DivideLanes(_mm256_add_epi32(_mm256_mullo_epi32(c, k.times100),
                                      _mm256_mullo_epi32(_mm256_sub_epi32(c, means), k.amount)),
                     k.hundred);
}

// Box sums of sixteen columns from x of a group: sums[j] is the column sum of
// column j (valid from x - r - 1 to x + 15 + r); *carry is the box sum of
// the column before them and becomes that of their last.
[[gnu::always_inline]] inline void BoxSums16(const RowConstants& k, const int32_t* sums,
                                             int32_t r, __m256i* carry, __m256i* box0,
                                             __m256i* box1) {
  const int32_t* enter = sums + r;
  const int32_t* leave = sums - r - 1;
  const __m256i step0 =
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(enter)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leave)));
  const __m256i step1 =
      _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(enter + 8)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(leave + 8)));
  *box0 = BoxSums(k, step0, carry);
  *box1 = BoxSums(k, step1, carry);
}

// The primitives of sharpen_row: sixteen pixels a step (two vectors).
struct Backend {
  using Copying = tolvane::Copying;
  using Constants = RowConstants;
  static constexpr int32_t kPixels = 16;
  static constexpr int32_t kSlotPixels = 16;
  using Slot = PendingSlot<kSlotPixels>;

  template <bool kNonNegative>
  [[gnu::always_inline]] static Slot* Gate(const RowConstants& k, const int32_t* sums,
                                           const int16_t* luma, int32_t r, uint32_t lanes,
                                           __m256i* carry, Slot* next, Pixel* out) {
    int32_t* const moved = next->moved;
    __m256i box0, box1;
    BoxSums16(k, sums, r, carry, &box0, &box1);
    const __m256i moved0 = MoveSums<kNonNegative>(k, box0);
    const __m256i moved1 = MoveSums<kNonNegative>(k, box1);
    const __m256i changed0 = GateLanes(k, moved0, Widen(luma));
    const __m256i changed1 = GateLanes(k, moved1, Widen(luma + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(moved), moved0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(moved + 8), moved1);
    const uint32_t bits =
        (static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(changed0))) |
         static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(changed1))) << 8) &
        lanes & 0xFFFFu;
    next->mask = static_cast<Slot::Mask>(bits);
    return KeepIfChanged(bits != 0, next, luma, out);
  }

  template <bool kNonNegative>
  [[gnu::always_inline]] static void Finish(const RowConstants& k, const int32_t* moved,
                                            const int16_t* luma, uint32_t changed, Pixel* out) {
    const __m256i* m = reinterpret_cast<const __m256i*>(moved);
    StoreChanged(Blended<kNonNegative>(k, Widen(luma), _mm256_loadu_si256(m)),
                 Blended<kNonNegative>(k, Widen(luma + 8), _mm256_loadu_si256(m + 1)), changed,
                 out);
  }

  // Without a gate (areas or limits it does not cover): every box sum is
  // divided, and groups of sixteen with a changed pixel blend.
  [[gnu::always_inline]] static void SharpenDividing(const RowConstants& k, const int32_t* sums,
                                                     const int16_t* luma, int32_t r,
                                                     uint32_t lanes, Pixel* out, __m256i* carry) {
    __m256i box0, box1;
    BoxSums16(k, sums, r, carry, &box0, &box1);
    const __m256i c0 = Widen(luma);
    const __m256i c1 = Widen(luma + 8);
    const __m256i diff0 = _mm256_sub_epi32(c0, DivideLanes(box0, k.area));
    const __m256i diff1 = _mm256_sub_epi32(c1, DivideLanes(box1, k.area));
    const __m256i changed0 = _mm256_cmpgt_epi32(_mm256_abs_epi32(diff0), k.limit);
    const __m256i changed1 = _mm256_cmpgt_epi32(_mm256_abs_epi32(diff1), k.limit);
    const unsigned mask =
        (static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(changed0))) |
         static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(changed1))) << 8) &
        lanes & 0xFFFFu;
    // In flat areas whole runs of pixels stay: skip their blend.
    if (mask == 0) return;
    const __m256i blend0 =
        _mm256_add_epi32(_mm256_mullo_epi32(c0, k.times100), _mm256_mullo_epi32(diff0, k.amount));
    const __m256i blend1 =
        _mm256_add_epi32(_mm256_mullo_epi32(c1, k.times100), _mm256_mullo_epi32(diff1, k.amount));
    StoreChanged(DivideLanes(blend0, k.hundred), DivideLanes(blend1, k.hundred), mask, out);
  }
};

constexpr KernelSets<Backend> kAvx2Kernels(Variant::kAvx2);

}  // namespace

const RowKernels* Avx2RowKernels(UpcomingCache upcoming) { return kAvx2Kernels.For(upcoming); }

}  // namespace tolvane
