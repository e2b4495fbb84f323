// Row kernels with AVX-512 (F, BW, DQ, VL) and BMI2: sixteen 32-bit lanes
// per vector. Masked 16-bit stores write comp0 of the changed pixels and
// nothing else, straight into the interleaved pixels. Run only where the CPU
// and the operating system support all of them.
#include <immintrin.h>

#include "sharpen/row_kernels.h"

namespace tolvane {
namespace {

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
// The way back: 16 pixels span 48 words, stored as words 0-31 (pixels 0-10)
// and 32-47 (pixels 11-15); word w takes comp0 of pixel w / 3.
constexpr WordTable kSpreadLow = MakeWordTable([](int i) { return i % 3 == 0 ? i / 3 : 0; });
constexpr WordTable kSpreadHigh =
    MakeWordTable([](int i) { return (i + 32) % 3 == 0 ? (i + 32) / 3 : 0; });

void LoadLuma(const Pixel* src, int32_t width, int16_t* dst) {
  const __m512i first = Load(kGatherFirst);
  const __m512i last = Load(kGatherLast);
  int32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const int16_t* p = reinterpret_cast<const int16_t*>(src + x);
    const __m512i a = _mm512_loadu_si512(p);
    const __m512i b = _mm512_loadu_si512(p + 32);
    const __m512i c = _mm512_loadu_si512(p + 64);
    const __m512i head = _mm512_permutex2var_epi16(a, first, b);
    const __m512i luma = _mm512_mask_permutexvar_epi16(head, 0xFFC00000u, last, c);
    _mm512_storeu_si512(dst + x, luma);
  }
  for (; x < width; ++x) dst[x] = src[x].comp0;
}

void SlideColumnSums(int32_t* sums, const int16_t* entering, const int16_t* leaving,
                     int32_t width) {
  int32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512i in = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(entering + x)));
    const __m512i out = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(leaving + x)));
    _mm512_storeu_si512(sums + x, _mm512_add_epi32(_mm512_loadu_si512(sums + x), _mm512_sub_epi32(in, out)));
  }
  for (; x < width; ++x) sums[x] += entering[x] - leaving[x];
}

struct Divisor {
  __m512i multiplier;
  __m128i shift_even, shift_odd;
  explicit Divisor(const Divider& d)
      : multiplier(_mm512_set1_epi32(static_cast<int32_t>(d.multiplier))),
        shift_even(_mm_cvtsi32_si128(32 + d.shift)),
        shift_odd(_mm_cvtsi32_si128(d.shift)) {}
};

// n / d toward zero in every lane: Divide() of divider.h, sixteen at once.
inline __m512i DivideLanes(__m512i n, const Divisor& d) {
  const __m512i magnitude = _mm512_abs_epi32(n);
  const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(magnitude, d.multiplier), d.shift_even);
  const __m512i odd = _mm512_srl_epi64(
      _mm512_mul_epu32(_mm512_srli_epi64(magnitude, 32), d.multiplier), d.shift_odd);
  const __m512i q = _mm512_mask_blend_epi32(0xAAAA, even, odd);
  return _mm512_mask_sub_epi32(q, _mm512_movepi32_mask(n), _mm512_setzero_si512(), q);
}

void SharpenRow(const RowParams& p, const int32_t* column_sums, const int16_t* luma, Pixel* dst) {
  const int32_t width = p.width;
  const int32_t r = p.range;
  const Divisor area(p.area);
  const Divisor hundred(p.hundred);
  const __m512i limit = _mm512_set1_epi32(p.threshold_limit);
  const __m512i amount = _mm512_set1_epi32(p.amount);
  const __m512i times100 = _mm512_set1_epi32(100);
  const __m512i zero = _mm512_setzero_si512();
  // Prefix across 128-bit blocks: each block j adds the last lane of block
  // j - 1; then block 2 adds block 0's total and block 3 the sum of blocks 0
  // and 1 (now the last lane of block 1).
  const __m512i previous_block_total =
      _mm512_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3, 7, 7, 7, 7, 11, 11, 11, 11);
  const __m512i earlier_blocks_total =
      _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 7, 7, 7, 7);
  const __m512i last_lane = _mm512_set1_epi32(15);
  const __m512i spread_low = Load(kSpreadLow);
  const __m512i spread_high = Load(kSpreadHigh);
  const int32_t first_sum = FirstBoxSum(column_sums, width, r);
  __m512i carry = zero;
  for (int32_t x = 0; x < width; x += 16) {
    __m512i step;
    if (x >= r + 1 && x + 15 + r < width) {
      step = _mm512_sub_epi32(_mm512_loadu_si512(column_sums + x + r),
                              _mm512_loadu_si512(column_sums + x - r - 1));
    } else {
      int32_t steps[16];
      for (int32_t i = 0; i < 16; ++i) {
        const int32_t xi = x + i;
        steps[i] = xi >= width ? 0 : (xi == 0 ? first_sum : BoxSumStep(column_sums, width, r, xi));
      }
      step = _mm512_loadu_si512(steps);
    }
    __m512i prefix = _mm512_add_epi32(step, _mm512_bslli_epi128(step, 4));
    prefix = _mm512_add_epi32(prefix, _mm512_bslli_epi128(prefix, 8));
    prefix = _mm512_add_epi32(prefix, _mm512_maskz_permutexvar_epi32(0xFFF0, previous_block_total, prefix));
    prefix = _mm512_add_epi32(prefix, _mm512_maskz_permutexvar_epi32(0xFF00, earlier_blocks_total, prefix));
    const __m512i sum = _mm512_add_epi32(prefix, carry);
    carry = _mm512_add_epi32(carry, _mm512_permutexvar_epi32(last_lane, prefix));

    const int32_t valid = width - x;
    __mmask16 lanes = 0xFFFF;
    __m512i c;
    if (valid >= 16) {
      c = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x)));
    } else {
      lanes = static_cast<__mmask16>((1u << valid) - 1);
      int16_t tail[16] = {};
      for (int32_t i = 0; i < valid; ++i) tail[i] = luma[x + i];
      c = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)));
    }
    const __m512i diff = _mm512_sub_epi32(c, DivideLanes(sum, area));
    const __mmask16 changed =
        _mm512_mask_cmpgt_epi32_mask(lanes, _mm512_abs_epi32(diff), limit);
    if (changed == 0) continue;

    const __m512i blend =
        _mm512_add_epi32(_mm512_mullo_epi32(c, times100), _mm512_mullo_epi32(diff, amount));
    const __m512i values = _mm512_castsi256_si512(_mm512_cvtepi32_epi16(DivideLanes(blend, hundred)));
    int16_t* out = reinterpret_cast<int16_t*>(dst + x);
    const unsigned bits = changed;
    _mm512_mask_storeu_epi16(out, _pdep_u32(bits, 0x49249249u),
                             _mm512_permutexvar_epi16(spread_low, values));
    if (bits >> 11) {
      _mm512_mask_storeu_epi16(out + 32, _pdep_u32(bits >> 11, 0x2492u),
                               _mm512_permutexvar_epi16(spread_high, values));
    }
  }
}

constexpr RowKernels kAvx512Kernels{Variant::kAvx512, LoadLuma, SlideColumnSums, SharpenRow};

}  // namespace

const RowKernels* Avx512RowKernels() { return &kAvx512Kernels; }

}  // namespace tolvane
