// convert_row_rgb24: one row of a 4:2:2 image as 8-bit R, G, B triples.
#pragma once

#include "outsnap/ImageDesc.h"

#include <cstdint>

namespace outsnap {

// Writes 3 × width bytes for row `row` (< height) into out; pixel pairs only, so the last
// column of an odd width is left as it was. Unknown formats, and formats that do not fit the
// buffer, print a message on standard error, set errno to EINVAL and return false.
bool convert_row_rgb24(const image_desc& img, uint32_t row, uint8_t* out);

// The checks of convert_row_rgb24 alone, with the same messages: writers call it before they
// allocate rows of the image's width.
bool check_convertible(const image_desc& img);

} // namespace outsnap
