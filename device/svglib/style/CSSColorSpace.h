// svg::CSSColorSpace: the colour spaces of CSS colour literals (functional notations and the
// predefined spaces of color()). Enumeration only.
#pragma once

#include <cstdint>

namespace svg {

enum CSSColorSpace : int32_t {
    CSS_SRGB = 0, // also hexadecimal, named and rgb() colours
    CSS_HSL = 1,
    CSS_HWB = 2,
    CSS_LAB = 3,
    CSS_LCH = 4,
    CSS_OKLAB = 5,
    CSS_OKLCH = 6,
    CSS_SRGB_LINEAR = 7,
    CSS_DISPLAY_P3 = 8,
    CSS_A98_RGB = 9,
    CSS_PROPHOTO_RGB = 10,
    CSS_REC2020 = 11,
    CSS_XYZ_D50 = 12,
    CSS_XYZ_D65 = 13,
    CSS_REC2100_PQ = 14,
    CSS_REC2100_HLG = 15,
    CSS_ICTCP = 16,
    CSS_JZAZBZ = 17,
    CSS_JZCZHZ = 18,
};

constexpr int32_t kCSSColorSpaceCount = 19;

} // namespace svg
