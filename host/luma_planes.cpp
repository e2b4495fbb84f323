/*
 * Converts planes of one- or two-byte luma codes into pixels' comp0 and back again, in two forms:
 * a plain per-pixel form, and a fast form. The fast form goes through Resolve to the AVX-512 code
 * when that code is built in and the CPU has it; otherwise it runs the SSE2 or scalar templates
 * here. LumaTable::Prepare must run before any conversion, and its table is then only read. The
 * way back needs the codes that the pixels came from, and also either the kept comp0 plane or the
 * table, to recover comp0 as it was before filtering. ExchangeCodes chains the way back and the
 * way in one row at a time.
 */
#include "host/luma_planes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/luma_planes_internal.h"
#include "sharpen/cpu_features.h"

namespace tolvane::host {
namespace {

using convert::Code16;
using convert::Code8;
using convert::Comp0ToCodesTail;
using convert::PutCode;

// The form that runs for `with` on this CPU.
ConvertWith Resolve(ConvertWith with) {
#if defined(TOLVANE_X86_CONVERT)
  // An explicit kBaseline is honoured even on an AVX-512 CPU, which lets tests run the baseline
  // form there. Both kBest and kAvx512 become kAvx512 only when the CPU reports it;
  // DetectCpuFeatures is asked on every call.
  if (with == ConvertWith::kBaseline) return with;
  return DetectCpuFeatures().avx512 ? ConvertWith::kAvx512 : ConvertWith::kBaseline;
#else
  (void)with;
  // Without the x86 forms built in, every request runs the baseline.
  return ConvertWith::kBaseline;
#endif
}

// Writes only comp0 and its kept copy, so comp1 and comp2 keep their old contents. The template
// arguments fix the sample size and the keeping at compile time, so the inner loop does not branch
// on them.
template <int kBytes, bool kKeep>
void CodesToComp0Rows(const int16_t* table, ConstCodePlane codes, PixelPlane pixels,
                      Comp0Plane kept, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = codes.data + y * codes.stride;
    Pixel* out = pixels.pixels + y * pixels.stride;
    int16_t* keep = kKeep ? kept.data + y * kept.stride : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      // The table has an entry for every value the sample size can hold, so no clamp is needed
      // here. A two-byte code above max_code still finds its own entry.
      const int16_t comp0 = table[kBytes == 1 ? Code8(in, x) : Code16(in, x)];
      out[x].comp0 = comp0;
      if constexpr (kKeep) keep[x] = comp0;
    }
  }
}

#if defined(__SSE2__)
// Eight pixels' comp0, in order, from the 48 bytes that hold them. The masks
// pick comp0 out of the three loads as [p0 p3 p6 p1 p4 p7 p2 p5]; that order
// is put right with one swap of words 2 and 6 across the halves and one word
// shuffle in each half.
inline __m128i LoadComp0(const Pixel* pixels) {
  const __m128i* at = reinterpret_cast<const __m128i*>(pixels);
  const __m128i m0 = _mm_setr_epi16(-1, 0, 0, -1, 0, 0, -1, 0);
  const __m128i m1 = _mm_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1);
  const __m128i m2 = _mm_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0);
  const __m128i m26 = _mm_setr_epi16(0, 0, -1, 0, 0, 0, -1, 0);
  // A Pixel is three 16-bit words, so comp0 of pixel j is word 3j of the 24 words loaded. Words 0,
  // 3 and 6 of the first load hold p0, p1 and p2; words 1, 4 and 7 of the second hold p3, p4 and
  // p5; words 2 and 5 of the third hold p6 and p7.
  const __m128i picked = _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), m0),
                                                   _mm_and_si128(_mm_loadu_si128(at + 1), m1)),
                                      _mm_and_si128(_mm_loadu_si128(at + 2), m2));
  // Swapping the 64-bit halves gives [p4 p7 p2 p5 p0 p3 p6 p1]. Word 2 is now p2 and word 6 is p6,
  // and those are the two words that m26 takes.
  const __m128i halves_swapped = _mm_shuffle_epi32(picked, _MM_SHUFFLE(1, 0, 3, 2));
  // [p0 p3 p2 p1 p4 p7 p6 p5]
  const __m128i mixed =
      _mm_or_si128(_mm_andnot_si128(m26, picked), _mm_and_si128(m26, halves_swapped));
  // Word order 0, 3, 2, 1 in each half turns [p0 p3 p2 p1] into [p0 p1 p2 p3], and turns [p4 p7 p6
  // p5] into [p4 p5 p6 p7].
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(mixed, _MM_SHUFFLE(1, 2, 3, 0)),
                             _MM_SHUFFLE(1, 2, 3, 0));
}

// The constants of a scale for the eight-code step.
struct BackConstants {
  __m128i span;      ///< white - black, an unsigned word
  __m128i max_code;  ///< unsigned word
};

// New codes of eight pixels: the plain form's numbers for codes up to
// max_code (the caller sends groups holding a larger code to the plain
// form).
//
// diff = after - before saturates to 16 bits; with |diff| >= 32767 the
// change is at least 8 * (white - black) codes, more than max_code, so the
// code clamps to 0 or max_code either way. |diff| * span < 2^31 is split
// into its high and low words; the change rounded half away from zero is
// (|diff| * span + 2048) >> 12, saturated to 65535 (where it clamps anyway).
// It is added to or taken from the code with unsigned saturation, and the
// result capped at max_code.
inline __m128i NewCodes(const BackConstants& k, __m128i code, __m128i before, __m128i after) {
  // Lanes where comp0 is unchanged return their code untouched at the end, whatever the arithmetic
  // below gives for them.
  const __m128i unchanged = _mm_cmpeq_epi16(after, before);
  const __m128i diff = _mm_subs_epi16(after, before);
  // This is all ones in lanes where comp0 fell and zero elsewhere. The xor-and-subtract then gives
  // the absolute difference, and the same mask later picks down over up.
  const __m128i negative = _mm_srai_epi16(diff, 15);
  const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(diff, negative), negative);  // 0 .. 32768
  const __m128i low = _mm_mullo_epi16(magnitude, k.span);
  const __m128i high = _mm_mulhi_epu16(magnitude, k.span);
  // Together, high and low are the 32-bit product of magnitude and span. Shifting right by 12
  // moves high's low 12 bits up by 4 and takes low's top 4 bits; this is exact while high fits in
  // 12 bits.
  const __m128i shifted = _mm_or_si128(_mm_slli_epi16(high, 4), _mm_srli_epi16(low, 12));
  // Bit 11 of the product is the rounding half, so adding it after the shift equals adding 2048
  // before it. Example: magnitude 100 and span 219 give a product of 21900 = 5 * 4096 + 1420. That
  // makes shifted 5 with bit 11 clear, so the change is 5.
  const __m128i half = _mm_and_si128(_mm_srli_epi16(low, 11), _mm_set1_epi16(1));
  // A product at or above 2^28 no longer fits the 16-bit shifted value. Such lanes become 65535,
  // which then clamps to 0 or to max_code.
  const __m128i too_large = _mm_cmpgt_epi16(high, _mm_set1_epi16(4095));
  const __m128i change = _mm_or_si128(_mm_adds_epu16(shifted, half), too_large);
  // Unsigned saturation stops a fall at 0 and a rise at 65535, before the cap at max_code.
  const __m128i up = _mm_adds_epu16(code, change);
  const __m128i down = _mm_subs_epu16(code, change);
  __m128i moved = _mm_or_si128(_mm_and_si128(negative, down), _mm_andnot_si128(negative, up));
  // Subtracting moved's excess over max_code leaves the smaller of the two.
  moved = _mm_sub_epi16(moved, _mm_subs_epu16(moved, k.max_code));  // unsigned min
  return _mm_or_si128(_mm_and_si128(unchanged, code), _mm_andnot_si128(unchanged, moved));
}

// comp0 of eight codes, read from the table one at a time (SSE2 has no
// gather).
template <int kBytes>
inline __m128i Gather(const int16_t* table, const uint8_t* row, int32_t x) {
  const auto at = [&](int i) {
    return table[kBytes == 1 ? Code8(row, x + i) : Code16(row, x + i)];
  };
  return _mm_setr_epi16(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7));
}

// Whole pixels [x, end) of one row, one at a time.
template <int kBytes>
void CodesToPixelsTail(const int16_t* table, const uint8_t* in, Pixel* out, int16_t* keep,
                       int32_t x, int32_t end) {
  // Writing whole Pixels sets comp1 and comp2 to 0, so no old contents of the line are needed.
  for (; x < end; ++x) {
    const int16_t comp0 = table[kBytes == 1 ? Code8(in, x) : Code16(in, x)];
    out[x] = Pixel{comp0, 0, 0};
    if (keep != nullptr) keep[x] = comp0;
  }
}

// This is the baseline way in: each row goes whole through the per-pixel tail, with the kept row
// only when kKeep is set.
template <int kBytes, bool kKeep>
void CodesToPixelsRows(const int16_t* table, ConstCodePlane codes, PixelPlane pixels,
                       Comp0Plane kept, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    CodesToPixelsTail<kBytes>(table, codes.data + y * codes.stride,
                              pixels.pixels + y * pixels.stride,
                              kKeep ? kept.data + y * kept.stride : nullptr, 0, width);
  }
}

// Works on groups of eight pixels. The last pixels of each row, fewer than eight, go to
// Comp0ToCodesTail, and so does any group holding a code above max_code when kCodesMayExceed is
// set.
template <int kBytes, bool kCodesMayExceed>
void Comp0ToCodesRows(const LumaTable& table, ConstPixelPlane pixels, ConstComp0Plane before,
                      CodePlane codes, int32_t width, int32_t height) {
  const LumaScale& scale = table.scale();
  // Both constants are stored as 16-bit words and treated as unsigned by NewCodes.
  const BackConstants k{_mm_set1_epi16(static_cast<int16_t>(scale.white - scale.black)),
                        _mm_set1_epi16(static_cast<int16_t>(scale.max_code))};
  const int16_t* comp0 = table.data();
  for (int32_t y = 0; y < height; ++y) {
    const Pixel* in = pixels.pixels + y * pixels.stride;
    const int16_t* before_row = before.data != nullptr ? before.data + y * before.stride : nullptr;
    uint8_t* out = codes.data + y * codes.stride;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i after = LoadComp0(in + x);
      __m128i earlier;
      if (before_row != nullptr) {
        earlier = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before_row + x));
        // Eight pixels the filter left alone keep their codes.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(after, earlier)) == 0xFFFF) continue;
      } else {
        // With no kept plane, comp0 before the filter is looked up from the codes still in the
        // output row. Those codes have not yet been rewritten at this point.
        earlier = Gather<kBytes>(comp0, out, x);
      }
      __m128i code;
      if constexpr (kBytes == 1) {
        // Eight 8-bit codes are widened to 16-bit words for NewCodes.
        code = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(out + x)),
                                 _mm_setzero_si128());
      } else {
        code =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + 2 * static_cast<ptrdiff_t>(x)));
        if constexpr (kCodesMayExceed) {
          // Any lane above max_code leaves a nonzero excess, and that sends the whole group to the
          // per-pixel path. NewCodes follows the plain numbers only for codes up to max_code.
          const __m128i above = _mm_subs_epu16(code, k.max_code);
          if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) {
            Comp0ToCodesTail<kBytes>(table, in, before_row, out, x, x + 8);
            continue;
          }
        }
      }
      const __m128i result = NewCodes(k, code, earlier, after);
      if constexpr (kBytes == 1) {
        // The pack narrows the words back to bytes. Unchanged lanes hold their own byte and moved
        // ones are capped at max_code, so at these depths nothing saturates.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(result, result));
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * static_cast<ptrdiff_t>(x)), result);
      }
    }
    // Handles the pixels left after the last whole group of eight, including all of a row narrower
    // than eight.
    Comp0ToCodesTail<kBytes>(table, in, before_row, out, x, width);
  }
}
#else
// Without SSE2, every pixel of every row goes through the per-pixel tail.
template <int kBytes, bool kCodesMayExceed>
void Comp0ToCodesRows(const LumaTable& table, ConstPixelPlane pixels, ConstComp0Plane before,
                      CodePlane codes, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) {
    Comp0ToCodesTail<kBytes>(table, pixels.pixels + y * pixels.stride,
                             before.data != nullptr ? before.data + y * before.stride : nullptr,
                             codes.data + y * codes.stride, 0, width);
  }
}
#endif

}  // namespace

void LumaTable::Prepare(int depth, bool full_range) {
  // A table that already matches is kept, so calling this once per frame costs nothing after the
  // first call.
  if (ready() && scale_.depth == depth && scale_.full_range == full_range) return;
  scale_ = LumaScale::For(depth, full_range);
  // Above depth 8 the table covers all 65536 two-byte values. For example, depth 10 has 1024 codes
  // in range, yet a code above them still indexes the table safely.
  comp0_.resize(depth > 8 ? 65536 : 256);
  for (size_t code = 0; code < comp0_.size(); ++code) {
    comp0_[code] = static_cast<int16_t>(scale_.ToComp0(static_cast<int32_t>(code)));
  }
}

void CodesToComp0(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels, int32_t width,
                  int32_t height, Comp0Plane kept) {
  const bool keep = kept.data != nullptr;
  // Picks one of four instantiations, so the row loop tests neither the sample size nor whether to
  // keep.
  if (table.bytes_per_sample() == 1) {
    (keep ? CodesToComp0Rows<1, true> : CodesToComp0Rows<1, false>)(table.data(), codes, pixels,
                                                                    kept, width, height);
  } else {
    (keep ? CodesToComp0Rows<2, true> : CodesToComp0Rows<2, false>)(table.data(), codes, pixels,
                                                                    kept, width, height);
  }
}

void CodesToComp0Plain(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels,
                       int32_t width, int32_t height, Comp0Plane kept) {
  const LumaScale& scale = table.scale();
  const bool two = table.bytes_per_sample() == 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = codes.data + y * codes.stride;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t code = static_cast<int32_t>(two ? Code16(in, x) : Code8(in, x));
      // Calls ToComp0 for each pixel instead of reading the table's entries.
      const int16_t comp0 = static_cast<int16_t>(scale.ToComp0(code));
      pixels.pixels[y * pixels.stride + x].comp0 = comp0;
      if (kept.data != nullptr) kept.data[y * kept.stride + x] = comp0;
    }
  }
}

bool ConvertWithSupported(ConvertWith with) {
  // kBest and kBaseline always count as supported; kAvx512 counts only where Resolve keeps it.
  return with == ConvertWith::kBest || with == ConvertWith::kBaseline || Resolve(with) == with;
}

bool KeepComp0Pays(ConvertWith with) {
  // False only when AVX-512 would run. With kBaseline it is true even on an AVX-512 CPU, because
  // Resolve keeps kBaseline.
  return Resolve(with) != ConvertWith::kAvx512;
}

void CodesToPixels(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels, int32_t width,
                   int32_t height, Comp0Plane kept, ConvertWith with) {
#if defined(TOLVANE_X86_CONVERT)
  // Any outcome other than AVX-512 falls through to the baseline templates below.
  if (Resolve(with) == ConvertWith::kAvx512)
    return avx512::CodesToPixels(table, codes, pixels, width, height, kept);
#else
  (void)with;
#endif
  const bool keep = kept.data != nullptr;
  if (table.bytes_per_sample() == 1) {
    (keep ? CodesToPixelsRows<1, true> : CodesToPixelsRows<1, false>)(table.data(), codes, pixels,
                                                                      kept, width, height);
  } else {
    (keep ? CodesToPixelsRows<2, true> : CodesToPixelsRows<2, false>)(table.data(), codes, pixels,
                                                                      kept, width, height);
  }
}

// Writes comp0 first, then zeroes comp1 and comp2 in a second pass over the same pixels.
void CodesToPixelsPlain(const LumaTable& table, ConstCodePlane codes, PixelPlane pixels,
                        int32_t width, int32_t height, Comp0Plane kept) {
  CodesToComp0Plain(table, codes, pixels, width, height, kept);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      Pixel& p = pixels.pixels[y * pixels.stride + x];
      p.comp1 = 0;
      p.comp2 = 0;
    }
  }
}

void Comp0ToCodes(const LumaTable& table, ConstPixelPlane pixels, CodePlane codes, int32_t width,
                  int32_t height, ConstComp0Plane before, ConvertWith with) {
#if defined(TOLVANE_X86_CONVERT)
  if (Resolve(with) == ConvertWith::kAvx512)
    return avx512::Comp0ToCodes(table, pixels, codes, width, height, before);
#else
  (void)with;
#endif
  if (table.bytes_per_sample() == 1) {
    Comp0ToCodesRows<1, false>(table, pixels, before, codes, width, height);
  } else if (table.depth() == 16) {
    // At depth 16 no two-byte code lies above the largest code, so the check for such codes is
    // compiled out.
    Comp0ToCodesRows<2, false>(table, pixels, before, codes, width, height);
  } else {
    // At depths 9 to 15, a two-byte sample can hold codes above max_code, so each group is
    // checked.
    Comp0ToCodesRows<2, true>(table, pixels, before, codes, width, height);
  }
}

void Comp0ToCodesPlain(const LumaTable& table, ConstPixelPlane pixels, CodePlane codes,
                       int32_t width, int32_t height, ConstComp0Plane before) {
  const LumaScale& scale = table.scale();
  const int bytes = table.bytes_per_sample();
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = codes.data + y * codes.stride;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t code = static_cast<int32_t>(bytes == 2 ? Code16(row, x) : Code8(row, x));
      // With no kept plane, comp0 before the filter is worked out again from the code.
      const int32_t earlier =
          before.data != nullptr ? before.data[y * before.stride + x] : scale.ToComp0(code);
      const int32_t after = pixels.pixels[y * pixels.stride + x].comp0;
      // Every pixel goes through ApplyChange, even unchanged ones, as the formula of luma_planes.h
      // prescribes.
      PutCode(row, x, bytes, scale.ApplyChange(code, earlier, after));
    }
  }
}

void ExchangeCodes(const LumaTable& table, PixelPlane pixels, CodePlane back,
                   ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept, int32_t width,
                   int32_t height, ConvertWith with) {
#if defined(TOLVANE_X86_CONVERT)
  if (Resolve(with) == ConvertWith::kAvx512) {
    return avx512::ExchangeCodes(table, pixels, back, before, next, kept, width, height);
  }
#endif
  // The baseline forms set up nothing costly, so a row each is as good.
  for (int32_t y = 0; y < height; ++y) {
    // Each plane advances by its own stride. An absent plane stays absent, so the callees take
    // their paths for no kept comp0.
    const ConstComp0Plane before_row =
        before.data != nullptr ? ConstComp0Plane(before.data + y * before.stride, before.stride)
                               : ConstComp0Plane();
    const Comp0Plane kept_row =
        kept.data != nullptr ? Comp0Plane{kept.data + y * kept.stride, kept.stride} : Comp0Plane{};
    const PixelPlane row{pixels.pixels + y * pixels.stride, pixels.stride};
    // The row's codes go back into `back` before `next` rewrites the pixels, which is why `kept`
    // may share before's plane. kBaseline is passed because AVX-512 was already ruled out; kBest
    // would ask the CPU again on every row.
    Comp0ToCodes(table, row, CodePlane{back.data + y * back.stride, back.stride}, width, 1,
                 before_row, ConvertWith::kBaseline);
    CodesToPixels(table, ConstCodePlane(next.data + y * next.stride, next.stride), row, width, 1,
                  kept_row, ConvertWith::kBaseline);
  }
}

void ExchangeCodesPlain(const LumaTable& table, PixelPlane pixels, CodePlane back,
                        ConstComp0Plane before, ConstCodePlane next, Comp0Plane kept,
                        int32_t width, int32_t height) {
  // Two whole passes, back and then in; the row-by-row form must give the same bytes.
  Comp0ToCodesPlain(table, pixels, back, width, height, before);
  CodesToPixelsPlain(table, next, pixels, width, height, kept);
}

}  // namespace tolvane::host
