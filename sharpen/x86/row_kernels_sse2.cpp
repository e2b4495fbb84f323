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

// The frame's constants in vector form.
struct Constants {
  __m128i area_multiplier, area_shift_even, area_shift_odd;
  __m128i hundred_multiplier, hundred_shift_even, hundred_shift_odd;
  __m128i odd_lanes, limit, amount;

  explicit Constants(const RowParams& p)
      : area_multiplier(_mm_set1_epi32(static_cast<int32_t>(p.area.multiplier))),
        area_shift_even(_mm_cvtsi32_si128(32 + p.area.shift)),
        area_shift_odd(_mm_cvtsi32_si128(p.area.shift)),
        hundred_multiplier(_mm_set1_epi32(static_cast<int32_t>(p.hundred.multiplier))),
        hundred_shift_even(_mm_cvtsi32_si128(32 + p.hundred.shift)),
        hundred_shift_odd(_mm_cvtsi32_si128(p.hundred.shift)),
        odd_lanes(_mm_set_epi32(-1, 0, -1, 0)),
        limit(_mm_set1_epi32(p.threshold_limit)),
        amount(_mm_set1_epi32(p.amount)) {}
};

// n / d toward zero in every lane: Divide() of divider.h, four lanes at once.
inline __m128i DivideLanes(__m128i n, __m128i multiplier, __m128i shift_even, __m128i shift_odd,
                           __m128i odd_lanes) {
  const __m128i sign = _mm_srai_epi32(n, 31);
  const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(n, sign), sign);
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(magnitude, multiplier), shift_even);
  const __m128i odd = _mm_and_si128(
      _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(magnitude, 32), multiplier), shift_odd),
      odd_lanes);
  const __m128i q = _mm_or_si128(even, odd);
  return _mm_sub_epi32(_mm_xor_si128(q, sign), sign);
}

// Low 32 bits of a * b in every lane (b the same in every lane).
inline __m128i MultiplyLow(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), b);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

inline __m128i Times100(__m128i v) {
  return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 6), _mm_slli_epi32(v, 5)),
                       _mm_slli_epi32(v, 2));
}

inline __m128i Abs(__m128i v) {
  const __m128i sign = _mm_srai_epi32(v, 31);
  return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

void SharpenRow(const RowParams& p, const int32_t* column_sums, const int16_t* luma, Pixel* dst) {
  const int32_t width = p.width;
  const int32_t r = p.range;
  const Constants k(p);
  const int32_t first_sum = FirstBoxSum(column_sums, width, r);
  // Box sum of the column before the current eight, in every lane.
  __m128i carry = _mm_setzero_si128();
  for (int32_t x = 0; x < width; x += 8) {
    // Steps from one box sum to the next; edges and the tail one by one.
    __m128i step0, step1;
    if (x >= r + 1 && x + 7 + r < width) {
      const int32_t* enter = column_sums + x + r;
      const int32_t* leave = column_sums + x - r - 1;
      step0 = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave)));
      step1 = _mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(enter + 4)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(leave + 4)));
    } else {
      int32_t steps[8];
      for (int32_t i = 0; i < 8; ++i) {
        const int32_t xi = x + i;
        steps[i] = xi >= width ? 0 : (xi == 0 ? first_sum : BoxSumStep(column_sums, width, r, xi));
      }
      step0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps));
      step1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps + 4));
    }
    const __m128i prefix0 = Prefix(step0);
    const __m128i prefix1 = Prefix(step1);
    const __m128i sum0 = _mm_add_epi32(prefix0, carry);
    carry = _mm_add_epi32(carry, _mm_shuffle_epi32(prefix0, _MM_SHUFFLE(3, 3, 3, 3)));
    const __m128i sum1 = _mm_add_epi32(prefix1, carry);
    carry = _mm_add_epi32(carry, _mm_shuffle_epi32(prefix1, _MM_SHUFFLE(3, 3, 3, 3)));

    const int32_t valid = width - x;
    __m128i c16;
    if (valid >= 8) {
      c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
    } else {
      int16_t tail[8] = {};
      for (int32_t i = 0; i < valid; ++i) tail[i] = luma[x + i];
      c16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    }
    const __m128i c0 = WidenLow(c16);
    const __m128i c1 = WidenHigh(c16);
    const __m128i mean0 =
        DivideLanes(sum0, k.area_multiplier, k.area_shift_even, k.area_shift_odd, k.odd_lanes);
    const __m128i mean1 =
        DivideLanes(sum1, k.area_multiplier, k.area_shift_even, k.area_shift_odd, k.odd_lanes);
    const __m128i diff0 = _mm_sub_epi32(c0, mean0);
    const __m128i diff1 = _mm_sub_epi32(c1, mean1);
    const __m128i changed0 = _mm_cmpgt_epi32(Abs(diff0), k.limit);
    const __m128i changed1 = _mm_cmpgt_epi32(Abs(diff1), k.limit);
    unsigned mask = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed0))) |
                    static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(changed1))) << 4;
    if (valid < 8) mask &= (1u << valid) - 1;
    if (mask == 0) continue;

    const __m128i blend0 = _mm_add_epi32(Times100(c0), MultiplyLow(diff0, k.amount));
    const __m128i blend1 = _mm_add_epi32(Times100(c1), MultiplyLow(diff1, k.amount));
    int32_t values[8];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values),
                     DivideLanes(blend0, k.hundred_multiplier, k.hundred_shift_even,
                                 k.hundred_shift_odd, k.odd_lanes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4),
                     DivideLanes(blend1, k.hundred_multiplier, k.hundred_shift_even,
                                 k.hundred_shift_odd, k.odd_lanes));
    // Only the changed pixels are written, comp0 alone.
    Pixel* out = dst + x;
    do {
      const int i = __builtin_ctz(mask);
      out[i].comp0 = static_cast<int16_t>(values[i]);
      mask &= mask - 1;
    } while (mask != 0);
  }
}

constexpr RowKernels kSse2Kernels{Variant::kSse2, LoadLuma, SlideColumnSums, SharpenRow};

}  // namespace

const RowKernels* Sse2RowKernels() { return &kSse2Kernels; }

}  // namespace tolvane
