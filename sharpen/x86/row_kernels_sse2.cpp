// Row kernels with SSE2 only: the baseline of every x86 target this module
// is built for. Four 32-bit lanes per vector, eight pixels per step.
#include <emmintrin.h>

#include "sharpen/row_kernels.h"

namespace tolvane {
namespace {

void LoadLuma(const Pixel* src, int32_t width, int16_t* dst) {
  // SSE2 has no byte shuffle; plain 16-bit copies keep pace with the rest.
  for (int32_t x = 0; x < width; ++x) dst[x] = src[x].comp0;
}

// Sign-extends the low (high) four 16-bit lanes to 32 bits.
inline __m128i WidenLow(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i WidenHigh(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

void SlideColumnSums(int32_t* sums, const int16_t* entering, const int16_t* leaving,
                     int32_t width) {
  int32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(entering + x));
    const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(leaving + x));
    __m128i* s = reinterpret_cast<__m128i*>(sums + x);
    const __m128i lo = _mm_sub_epi32(WidenLow(in), WidenLow(out));
    const __m128i hi = _mm_sub_epi32(WidenHigh(in), WidenHigh(out));
    _mm_storeu_si128(s, _mm_add_epi32(_mm_loadu_si128(s), lo));
    _mm_storeu_si128(s + 1, _mm_add_epi32(_mm_loadu_si128(s + 1), hi));
  }
  for (; x < width; ++x) sums[x] += entering[x] - leaving[x];
}

// Running sum across the four lanes.
inline __m128i Prefix(__m128i v) {
  v = _mm_add_epi32(v, _mm_slli_si128(v, 4));
  return _mm_add_epi32(v, _mm_slli_si128(v, 8));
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
  Divisor area, hundred;
  __m128i odd_lanes, limit, amount;
  explicit RowConstants(const RowParams& p)
      : area(p.area),
        hundred(p.hundred),
        odd_lanes(_mm_set_epi32(-1, 0, -1, 0)),
        limit(_mm_set1_epi32(p.threshold_limit)),
        amount(_mm_set1_epi32(p.amount)) {}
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

// Box sums of four columns from the steps between neighbours; *carry is the
// box sum of the column before them, and becomes that of their last.
[[gnu::always_inline]] inline __m128i BoxSums(__m128i step, __m128i* carry) {
  const __m128i prefix = Prefix(step);
  const __m128i sums = _mm_add_epi32(prefix, *carry);
  *carry = _mm_add_epi32(*carry, _mm_shuffle_epi32(prefix, _MM_SHUFFLE(3, 3, 3, 3)));
  return sums;
}

// The per-pixel step for eight pixels (two vectors of box sums, comp0 as
// eight 16-bit lanes); writes comp0 of the changed ones among `lanes`.
[[gnu::always_inline]] inline void Sharpen(const RowConstants& k, __m128i sums0, __m128i sums1,
                                           __m128i c16, unsigned lanes, Pixel* out) {
  const __m128i c0 = WidenLow(c16);
  const __m128i c1 = WidenHigh(c16);
  const __m128i diff0 = _mm_sub_epi32(c0, DivideLanes(sums0, k.area, k.odd_lanes));
  const __m128i diff1 = _mm_sub_epi32(c1, DivideLanes(sums1, k.area, k.odd_lanes));
  const __m128i changed0 = _mm_cmpgt_epi32(Abs(diff0), k.limit);
  const __m128i changed1 = _mm_cmpgt_epi32(Abs(diff1), k.limit);
  unsigned mask = (static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed0))) |
                   static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed1))) << 4) &
                  lanes;
  // In flat areas whole runs of pixels stay: skip their blend.
  if (mask == 0) return;
  const __m128i blend0 = _mm_add_epi32(Times100(c0), MultiplyLow(diff0, k.amount));
  const __m128i blend1 = _mm_add_epi32(Times100(c1), MultiplyLow(diff1, k.amount));
  int32_t values[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values), DivideLanes(blend0, k.hundred, k.odd_lanes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4),
                   DivideLanes(blend1, k.hundred, k.odd_lanes));
  // Only the changed pixels are written, comp0 alone: the stores of the
  // others go to a scratch word, so that no branch depends on the pattern.
  int16_t scratch = 0;
  for (int i = 0; i < 8; ++i) {
    int16_t* target = (mask >> i) & 1u ? &out[i].comp0 : &scratch;
    *target = static_cast<int16_t>(values[i]);
  }
  __asm__("" : : "r"(&scratch) : "memory");
}

// Eight columns from x with every index clamped and only the columns before
// width: the edges of the row and its tail.
[[gnu::noinline]] void SharpenEdge(const RowConstants& k, const RowParams& p,
                                   const int32_t* column_sums, int32_t first_sum,
                                   const int16_t* luma, Pixel* dst, int32_t x, __m128i* carry) {
  const int32_t width = p.width;
  int32_t steps[8];
  int16_t c[8];
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t xi = x + i;
    steps[i] =
        xi >= width ? 0 : (xi == 0 ? first_sum : BoxSumStep(column_sums, width, p.range, xi));
    c[i] = xi < width ? luma[xi] : 0;
  }
  const int32_t valid = width - x;
  const unsigned lanes = valid >= 8 ? 0xFFu : (1u << valid) - 1;
  const __m128i sums0 = BoxSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps)), carry);
  const __m128i sums1 =
      BoxSums(_mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + 4)), carry);
  Sharpen(k, sums0, sums1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), lanes, dst + x);
}

void SharpenRow(const RowParams& p, const int32_t* column_sums, const int16_t* luma, Pixel* dst,
                const Pixel* upcoming) {
  const int32_t width = p.width;
  const int32_t r = p.range;
  const RowConstants k(p);
  const int32_t first_sum = FirstBoxSum(column_sums, width, r);
  __m128i carry = _mm_setzero_si128();
  int32_t x = 0;
  for (; x < width && (x < r + 1 || x + 7 + r >= width); x += 8) {
    SharpenEdge(k, p, column_sums, first_sum, luma, dst, x, &carry);
  }
  // Columns whose windows lie inside the row.
  const char* ahead = reinterpret_cast<const char*>(upcoming != nullptr ? upcoming : dst);
  for (; x + 7 + r < width; x += 8) {
    // The 48 bytes of the upcoming row's pixels x..x+7.
    _mm_prefetch(ahead + 6 * x, _MM_HINT_T0);
    const int32_t* enter = column_sums + x + r;
    const int32_t* leave = column_sums + (x - r - 1);
    const __m128i step0 = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave)));
    const __m128i step1 =
        _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + 4)),
                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + 4)));
    const __m128i sums0 = BoxSums(step0, &carry);
    const __m128i sums1 = BoxSums(step1, &carry);
    Sharpen(k, sums0, sums1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x)), 0xFFu,
            dst + x);
  }
  for (; x < width; x += 8) {
    SharpenEdge(k, p, column_sums, first_sum, luma, dst, x, &carry);
  }
}

constexpr RowKernels kSse2Kernels{Variant::kSse2, LoadLuma, SlideColumnSums, SharpenRow};

}  // namespace

const RowKernels* Sse2RowKernels() { return &kSse2Kernels; }

}  // namespace tolvane
