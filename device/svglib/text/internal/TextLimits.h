// Bounds and conversions the text layout applies to what documents hand it: Pango units from
// user-unit floats (saturated, NaN as 0), valid UTF-8, bounded character walks; the painter's
// plain paints.
#pragma once

#include "device/svglib/style/Properties.h"

#include <cstddef>
#include <string>

namespace svg::internal {

// Pango units are 1024 per user unit in a 32-bit int; sizes, widths and pointer positions from
// documents (font-size 3e6, NaN) stay inside this magnitude.
constexpr int kMaxPangoUnits = 1 << 30;

// The split safety a font face keeps for plain areas, one record per script, language and
// direction shaped in it: past this many, further ones give the area to its Pango layout.
constexpr size_t kMaxSplitPlansPerFace = 16;

// (int)(1024 × v) saturated to ±kMaxPangoUnits; NaN gives 0.
int toPangoUnits(double v);
// (int)v saturated to the range whose 1024-fold still fits; NaN gives 0.
int truncateCoordinate(double v);

// The text with every invalid sequence and every NUL replaced by U+FFFD.
std::string makeValidUTF8(const std::string& text);
// Appends makeValidUTF8(text) to out, without the copy when text is valid already.
void appendValidUTF8(std::string& out, const std::string& text);

// Byte offset of character number chars in text (valid UTF-8), never past its end: -1 for a
// negative count or one past the last character; the text length for the count of characters.
long charsToBytes(const std::string& text, long chars);
// Characters before byte offset index (clamped to the text; a byte inside a character counts
// that character).
long bytesToChars(const std::string& text, size_t index);

// A paint that fills with one colour and does not stroke.
Properties::PaintParams solidPaint(const ColorSpec& color);
// No fill, no stroke.
Properties::PaintParams noPaint();

} // namespace svg::internal
