// The frame callback: sharpens one frame in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interface/filter_table.h"

namespace tolvane {

// Sharpens comp0 of every pixel of the frame in place, from box sums of the
// frame as it was handed in. Reads amount, range and per field live from the
// host's arrays and the rest from derived_settings; if no settings callback
// has run yet, derives them first. comp1, comp2 and the pixels past each
// row's width are neither read nor written. Frames with no pixels, and frames
// whose work planes cannot be sized or obtained, are left untouched. Returns 1.
// Runs the variant that ChooseVariant picks (frame_variants.h) where the row
// pipeline takes the frame, and the plain form otherwise; both give the same
// result bit for bit. Each frame obtains both planes at its start and
// releases them (first, then second) before it returns.
int32_t TOLVANE_HOST_ENTRY ProcessFrame(const FilterTable* table, const FrameInfo* frame);

// The plain form, the reference for every faster variant: SumRows, then
// SumColumnsByField (per field on) or SumColumns, then the per-pixel step
// with one division per pixel. Fills both planes completely.
void SharpenPlain(const FilterTable* table, const FrameInfo* frame, int32_t* row_sums,
                  int32_t* box_sums);

// Bytes of one work plane of width x height 32-bit entries, or false when
// that count cannot be represented in a size_t.
bool PlaneBytes(int32_t width, int32_t height, size_t* bytes);

}  // namespace tolvane
