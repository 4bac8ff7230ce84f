// svg::RenderingMode and svg::HDRMode: the working colour space of rendering and the
// signalling of an output, with their names. Enumerations; any thread.
#pragma once

#include <cstdint>

namespace svg {

// sRGB keeps sRGB-encoded values; the others are linear light in their primaries, 1.0 at
// reference white.
enum RenderingMode : int32_t { sRGB = 0, DisplayP3 = 1, Rec2020 = 2, scRGB = 3 };
enum HDRMode : int32_t { Gamma = 0, PQ = 1, HLG = 2 };

const char* renderingModeName(RenderingMode mode); // "Unknown" outside the enumeration
const char* hdrModeName(HDRMode mode);             // "???" outside the enumeration

} // namespace svg
