// The luma plane conversions 32 pixels at a time in AVX-512 (F, BW, DQ,
// VL): 32 16-bit lanes, one lane per pixel.
//
// 32 pixels take 96 words, three vectors; comp0 of pixel i is word 3i. On
// the way in each of the three vectors is one word permute of the 32 comp0
// with zero masking (comp1 and comp2 become 0) and one non-temporal store
// of a whole cache line: a line written whole needs none of its old
// contents, which the filter's threads have mostly left in other cores'
// caches, and the store takes it from them without fetching it. On the way
// back two permutes take comp0 out of the three loads.
//
// comp0 of 8-bit codes comes from the 256-entry table held in eight
// registers: four two-register word permutes each look up 64 entries by the
// code's low six bits, and bits 6 and 7 pick among them. comp0 of two-byte
// codes is worked out with the scale's multiply and shift (luma_scale.h),
// which gives the table's values without reading it.
#include <immintrin.h>

#include <array>

#include "host/luma_planes_internal.h"

namespace tolvane::host::avx512 {
namespace {

using convert::Comp0ToCodesTail;

constexpr int32_t kStep = 32;  // pixels per step

// Word indexes and masks of the 6-byte pixel layout (see the top).
struct Layout {
  std::array<std::array<uint16_t, 32>, 3> place{};  ///< per output vector: comp0 lane of each word
  std::array<uint32_t, 3> place_mask{};             ///< per output vector: the words that are comp0
  std::array<uint16_t, 32> take_low{};   ///< pixels 0..21: their words in vectors 0 and 1
  std::array<uint16_t, 32> take_high{};  ///< pixels 22..31: their words in vector 2
};

constexpr Layout MakeLayout() {
  Layout layout;
  for (int v = 0; v < 3; ++v) {
    for (int t = 0; t < 32; ++t) {
      const int word = 32 * v + t;
      if (word % 3 == 0) {
        layout.place[v][t] = static_cast<uint16_t>(word / 3);
        layout.place_mask[v] |= uint32_t{1} << t;
      }
    }
  }
  for (int i = 0; i < 32; ++i) {
    layout.take_low[i] = static_cast<uint16_t>(i <= 21 ? 3 * i : 0);
    layout.take_high[i] = static_cast<uint16_t>(i >= 22 ? 3 * i - 64 : 0);
  }
  return layout;
}

constexpr Layout kLayout = MakeLayout();
constexpr __mmask32 kHighPixels = 0xFFC00000u;  // pixels 22..31

inline __m512i LoadWords(const std::array<uint16_t, 32>& words) {
  return _mm512_loadu_si512(words.data());
}

// The 256-entry table of 8-bit codes in registers.
struct Table8 {
  __m512i part[8];
};

inline Table8 LoadTable8(const int16_t* table) {
  Table8 t;
  for (int k = 0; k < 8; ++k) t.part[k] = _mm512_loadu_si512(table + 32 * k);
  return t;
}

// comp0 of 32 codes of 8 bits (one per 16-bit lane).
inline __m512i Lookup8(const Table8& t, __m512i codes) {
  const __m512i r0 = _mm512_permutex2var_epi16(t.part[0], codes, t.part[1]);
  const __m512i r1 = _mm512_permutex2var_epi16(t.part[2], codes, t.part[3]);
  const __m512i r2 = _mm512_permutex2var_epi16(t.part[4], codes, t.part[5]);
  const __m512i r3 = _mm512_permutex2var_epi16(t.part[6], codes, t.part[7]);
  const __mmask32 bit6 = _mm512_test_epi16_mask(codes, _mm512_set1_epi16(64));
  const __mmask32 bit7 = _mm512_test_epi16_mask(codes, _mm512_set1_epi16(128));
  return _mm512_mask_mov_epi16(_mm512_mask_mov_epi16(r0, bit6, r1), bit7,
                               _mm512_mask_mov_epi16(r2, bit6, r3));
}

// comp0 of two-byte codes by the scale's multiply and shift
// (LumaScale::Comp0Multiply), in 64-bit lanes: the 32 codes of a step go
// to four vectors, the code 4j + r in lane j of vector r (the low 32 bits
// that vpmuludq multiplies); the low word of each result is comp0, and two
// word permutes and one blend put the 32 back in order.
struct Multiply16 {
  // Word w of the result: code 4j + r comes from word 4j of vector r; the
  // first permute takes r = 0 and 1 (indexes 32 and up name its second
  // vector), the second r = 2 and 3 alike.
  static constexpr std::array<uint16_t, 32> kMultiplyOrder = [] {
    std::array<uint16_t, 32> words{};
    for (int w = 0; w < 32; ++w) words[w] = static_cast<uint16_t>(4 * (w / 4) + (w % 2) * 32);
    return words;
  }();

  __m512i max_code, multiplier, addend, order;
  __m128i shift;

  explicit Multiply16(const LumaScale& scale) {
    const LumaScale::Multiply m = scale.Comp0Multiply();
    max_code = _mm512_set1_epi16(static_cast<int16_t>(scale.max_code));
    multiplier = _mm512_set1_epi64(static_cast<int64_t>(m.multiplier));
    addend = _mm512_set1_epi64(static_cast<int64_t>(m.addend));
    shift = _mm_cvtsi32_si128(m.shift);
    order = LoadWords(kMultiplyOrder);
  }

  __m512i Lane(__m512i code) const {
    return _mm512_srl_epi64(_mm512_add_epi64(_mm512_mul_epu32(code, multiplier), addend), shift);
  }

  __m512i Comp0(__m512i codes) const {
    codes = _mm512_min_epu16(codes, max_code);
    const __m512i word = _mm512_set1_epi64(0xFFFF);
    const __m512i r0 = Lane(_mm512_and_si512(codes, word));
    const __m512i r1 = Lane(_mm512_and_si512(_mm512_srli_epi64(codes, 16), word));
    const __m512i r2 = Lane(_mm512_and_si512(_mm512_srli_epi64(codes, 32), word));
    const __m512i r3 = Lane(_mm512_srli_epi64(codes, 48));
    return _mm512_mask_mov_epi16(_mm512_permutex2var_epi16(r0, order, r1), 0xCCCCCCCCu,
                                 _mm512_permutex2var_epi16(r2, order, r3));
  }
};

template <int kBytes>
inline __m512i LoadCodes(const uint8_t* row, int32_t x) {
  if constexpr (kBytes == 1) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x)));
  } else {
    return _mm512_loadu_si512(row + 2 * static_cast<ptrdiff_t>(x));
  }
}

// Pixels before the first 64-byte boundary of a row (at most width), which
// the whole-line stores start at. Pixels are 2-byte aligned and 6 bytes
// long, so one of any 32 consecutive pixels starts on a boundary.
static_assert(alignof(Pixel) == 2 && sizeof(Pixel) == 6);
inline int32_t PixelsToLineStart(const Pixel* row, int32_t width) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(row);
  int32_t x = 0;
  while (x < width && (address + 6 * static_cast<uintptr_t>(x)) % 64 != 0) ++x;
  return x;
}

// The first n lanes (n <= 32).
inline __mmask32 FirstLanes(int32_t n) {
  return n >= 32 ? ~__mmask32{0} : (n <= 0 ? __mmask32{0} : (__mmask32{1} << n) - 1);
}

// Writes whole pixels [x, x + n) of a row, n <= 32, from their codes: one
// step of the vector form, its loads and stores masked to those pixels (a
// masked-off lane neither reads nor writes memory).
template <int kBytes, bool kKeep>
struct PixelWriter {
  Table8 table8;
  Multiply16 multiply;
  __m512i place[3];
  __mmask32 place_mask[3];

  explicit PixelWriter(const LumaTable& table) : table8{}, multiply(table.scale()) {
    if constexpr (kBytes == 1) table8 = LoadTable8(table.data());
    for (int v = 0; v < 3; ++v) {
      place[v] = LoadWords(kLayout.place[v]);
      place_mask[v] = kLayout.place_mask[v];
    }
  }

  __m512i Values(__m512i codes) const {
    if constexpr (kBytes == 1) {
      return Lookup8(table8, codes);
    } else {
      return multiply.Comp0(codes);
    }
  }

  // 32 pixels from x, out + x on a 64-byte boundary.
  void Step(const uint8_t* in, Pixel* out, int16_t* keep, int32_t x) const {
    const __m512i value = Values(LoadCodes<kBytes>(in, x));
    if constexpr (kKeep) _mm512_storeu_si512(keep + x, value);
    __m512i* to = reinterpret_cast<__m512i*>(out + x);
    for (int v = 0; v < 3; ++v) {
      _mm512_stream_si512(to + v, _mm512_maskz_permutexvar_epi16(place_mask[v], place[v], value));
    }
  }

  void Part(const uint8_t* in, Pixel* out, int16_t* keep, int32_t x, int32_t n) const {
    const __mmask32 lanes = FirstLanes(n);
    __m512i codes;
    if constexpr (kBytes == 1) {
      codes = _mm512_cvtepu8_epi16(_mm256_maskz_loadu_epi8(lanes, in + x));
    } else {
      codes = _mm512_maskz_loadu_epi16(lanes, in + 2 * static_cast<ptrdiff_t>(x));
    }
    const __m512i value = Values(codes);
    if constexpr (kKeep) _mm512_mask_storeu_epi16(keep + x, lanes, value);
    int16_t* to = reinterpret_cast<int16_t*>(out + x);
    for (int v = 0; v < 3; ++v) {
      const __mmask32 words = FirstLanes(3 * n - 32 * v);
      if (words == 0) break;
      _mm512_mask_storeu_epi16(to + 32 * v, words,
                               _mm512_maskz_permutexvar_epi16(place_mask[v], place[v], value));
    }
  }

  // Row y of the planes.
  void Row(ConstCodePlane codes, PixelPlane pixels, Comp0Plane kept, int32_t width,
           int32_t y) const {
    const uint8_t* in = codes.data + y * codes.stride;
    Pixel* out = pixels.pixels + y * pixels.stride;
    int16_t* keep = kKeep ? kept.data + y * kept.stride : nullptr;
    int32_t x = PixelsToLineStart(out, width);
    if (x > 0) Part(in, out, keep, 0, x);
    for (; x + kStep <= width; x += kStep) Step(in, out, keep, x);
    if (x < width) Part(in, out, keep, x, width - x);
  }
};

template <int kBytes, bool kKeep>
void CodesToPixelsRows(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels,
                       Comp0Plane kept, int32_t width, int32_t height) {
  const PixelWriter<kBytes, kKeep> writer(table);
  for (int32_t y = 0; y < height; ++y) writer.Row(codes, pixels, kept, width, y);
  // Non-temporal stores are ordered with the others only by a fence: the
  // frame goes to other threads next.
  _mm_sfence();
}

// comp0 of 32 pixels, in order.
inline __m512i TakeComp0(const Pixel* pixels, __m512i take_low, __m512i take_high) {
  const __m512i* at = reinterpret_cast<const __m512i*>(pixels);
  const __m512i low =
      _mm512_permutex2var_epi16(_mm512_loadu_si512(at), take_low, _mm512_loadu_si512(at + 1));
  return _mm512_mask_permutexvar_epi16(low, kHighPixels, take_high, _mm512_loadu_si512(at + 2));
}

// New codes of 32 pixels, each lane as the SSE2 form of luma_planes.cpp
// works it (codes up to max_code; the caller sends groups holding a larger
// code to the one-pixel form): the difference saturated to 16 bits, its
// magnitude times the span split into high and low words, rounded half
// away from zero, added or taken with unsigned saturation, capped at
// max_code. Lanes whose comp0 is unchanged come out as anything: the
// caller stores only the changed ones.
inline __m512i NewCodes(__m512i span, __m512i max_code, __m512i code, __m512i before,
                        __m512i after) {
  const __m512i diff = _mm512_subs_epi16(after, before);
  const __mmask32 negative = _mm512_movepi16_mask(diff);
  const __m512i magnitude = _mm512_abs_epi16(diff);  // 0 .. 32768 as unsigned words
  const __m512i low = _mm512_mullo_epi16(magnitude, span);
  const __m512i high = _mm512_mulhi_epu16(magnitude, span);
  const __m512i shifted = _mm512_or_si512(_mm512_slli_epi16(high, 4), _mm512_srli_epi16(low, 12));
  const __m512i half = _mm512_and_si512(_mm512_srli_epi16(low, 11), _mm512_set1_epi16(1));
  const __mmask32 too_large = _mm512_cmpgt_epu16_mask(high, _mm512_set1_epi16(4095));
  const __m512i change =
      _mm512_mask_mov_epi16(_mm512_adds_epu16(shifted, half), too_large, _mm512_set1_epi16(-1));
  const __m512i moved =
      _mm512_mask_subs_epu16(_mm512_adds_epu16(code, change), negative, code, change);
  return _mm512_min_epu16(moved, max_code);
}

// The way back, a row at a time.
template <int kBytes, bool kCodesMayExceed, bool kBefore>
struct CodeReturner {
  const LumaTable& table;
  Table8 table8{};
  Multiply16 multiply;
  __m512i span, max_code, take_low, take_high;

  explicit CodeReturner(const LumaTable& t)
      : table(t),
        multiply(t.scale()),
        span(_mm512_set1_epi16(static_cast<int16_t>(t.scale().white - t.scale().black))),
        max_code(_mm512_set1_epi16(static_cast<int16_t>(t.scale().max_code))),
        take_low(LoadWords(kLayout.take_low)),
        take_high(LoadWords(kLayout.take_high)) {
    if constexpr (kBytes == 1 && !kBefore) table8 = LoadTable8(t.data());
  }

  // Row y of the planes.
  void Row(ConstPixelPlane pixels, ConstComp0Plane before, CodePlane codes, int32_t width,
           int32_t y) const {
    const Pixel* in = pixels.pixels + y * pixels.stride;
    const int16_t* before_row = kBefore ? before.data + y * before.stride : nullptr;
    uint8_t* out = codes.data + y * codes.stride;
    int32_t x = 0;
    for (; x + kStep <= width; x += kStep) {
      const __m512i after = TakeComp0(in + x, take_low, take_high);
      __m512i earlier, code;
      __mmask32 changed;
      if constexpr (kBefore) {
        // 32 pixels the filter left alone: their codes are not even read.
        earlier = _mm512_loadu_si512(before_row + x);
        changed = _mm512_cmpneq_epi16_mask(after, earlier);
        if (changed == 0) continue;
        code = LoadCodes<kBytes>(out, x);
      } else {
        code = LoadCodes<kBytes>(out, x);
        if constexpr (kBytes == 1) {
          earlier = Lookup8(table8, code);
        } else {
          earlier = multiply.Comp0(code);
        }
        changed = _mm512_cmpneq_epi16_mask(after, earlier);
        if (changed == 0) continue;
      }
      if constexpr (kCodesMayExceed) {
        if (_mm512_cmpgt_epu16_mask(code, max_code) != 0) {
          Comp0ToCodesTail<kBytes>(table, in, before_row, out, x, x + kStep);
          continue;
        }
      }
      const __m512i result = NewCodes(span, max_code, code, earlier, after);
      if constexpr (kBytes == 1) {
        _mm256_mask_storeu_epi8(out + x, changed, _mm512_cvtepi16_epi8(result));
      } else {
        _mm512_mask_storeu_epi16(out + 2 * static_cast<ptrdiff_t>(x), changed, result);
      }
    }
    Comp0ToCodesTail<kBytes>(table, in, before_row, out, x, width);
  }
};

template <int kBytes, bool kCodesMayExceed, bool kBefore>
void Comp0ToCodesRows(const LumaTable& table, ConstPixelPlane pixels, ConstComp0Plane before,
                      CodePlane codes, int32_t width, int32_t height) {
  const CodeReturner<kBytes, kCodesMayExceed, kBefore> returner(table);
  for (int32_t y = 0; y < height; ++y) returner.Row(pixels, before, codes, width, y);
}

// Both ways, row by row: a row's lines are read by the way back and then
// written whole by the way in while this core still holds them.
template <int kBytes, bool kCodesMayExceed, bool kBefore, bool kKeep>
void ExchangeRows(const LumaTable& table, PixelPlane pixels, CodePlane back,
                  ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept, int32_t width,
                  int32_t height) {
  const CodeReturner<kBytes, kCodesMayExceed, kBefore> returner(table);
  const PixelWriter<kBytes, kKeep> writer(table);
  for (int32_t y = 0; y < height; ++y) {
    returner.Row(pixels, before, back, width, y);
    writer.Row(next, pixels, kept, width, y);
  }
  _mm_sfence();
}

template <int kBytes, bool kCodesMayExceed>
void ExchangeWith(const LumaTable& table, PixelPlane pixels, CodePlane back,
                  ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept, int32_t width,
                  int32_t height) {
  const bool has_before = before.data != nullptr, keep = kept.data != nullptr;
  auto run = has_before ? (keep ? ExchangeRows<kBytes, kCodesMayExceed, true, true>
                                : ExchangeRows<kBytes, kCodesMayExceed, true, false>)
                        : (keep ? ExchangeRows<kBytes, kCodesMayExceed, false, true>
                                : ExchangeRows<kBytes, kCodesMayExceed, false, false>);
  run(table, pixels, back, before, next, kept, width, height);
}

template <int kBytes, bool kCodesMayExceed>
void Comp0ToCodesWith(const LumaTable& table, ConstPixelPlane pixels, ConstComp0Plane before,
                      CodePlane codes, int32_t width, int32_t height) {
  if (before.data != nullptr) {
    Comp0ToCodesRows<kBytes, kCodesMayExceed, true>(table, pixels, before, codes, width, height);
  } else {
    Comp0ToCodesRows<kBytes, kCodesMayExceed, false>(table, pixels, before, codes, width, height);
  }
}

}  // namespace

void CodesToPixels(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels, int32_t width,
                   int32_t height, Comp0Plane kept) {
  const bool keep = kept.data != nullptr;
  if (table.bytes_per_sample() == 1) {
    (keep ? CodesToPixelsRows<1, true> : CodesToPixelsRows<1, false>)(table, codes, pixels, kept,
                                                                      width, height);
  } else {
    (keep ? CodesToPixelsRows<2, true> : CodesToPixelsRows<2, false>)(table, codes, pixels, kept,
                                                                      width, height);
  }
}

void Comp0ToCodes(const LumaTable& table, ConstPixelPlane pixels, CodePlane codes, int32_t width,
                  int32_t height, ConstComp0Plane before) {
  if (table.bytes_per_sample() == 1) {
    Comp0ToCodesWith<1, false>(table, pixels, before, codes, width, height);
  } else if (table.depth() == 16) {
    Comp0ToCodesWith<2, false>(table, pixels, before, codes, width, height);
  } else {
    Comp0ToCodesWith<2, true>(table, pixels, before, codes, width, height);
  }
}

void ExchangeCodes(const LumaTable& table, PixelPlane pixels, CodePlane back,
                   ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept, int32_t width,
                   int32_t height) {
  if (table.bytes_per_sample() == 1) {
    ExchangeWith<1, false>(table, pixels, back, before, next, kept, width, height);
  } else if (table.depth() == 16) {
    ExchangeWith<2, false>(table, pixels, back, before, next, kept, width, height);
  } else {
    ExchangeWith<2, true>(table, pixels, back, before, next, kept, width, height);
  }
}

}  // namespace tolvane::host::avx512
