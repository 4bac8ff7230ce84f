// svg::TextRunParams: the keyword values the text layout takes from the text elements (anchor,
// alignment, display alignment, direction), with the codes of their property keyword tables.
// Fonts, paints and decorations are the property set's (svg::Properties).
#pragma once

#include <cstdint>

namespace svg {

struct TextRunParams {
    enum TextAnchor : int32_t { AnchorStart = 0, AnchorMiddle = 1, AnchorEnd = 2, AnchorLeft = 3, AnchorRight = 4 };
    enum TextAlign : int32_t {
        AlignStart = 0,
        AlignCenter = 1,
        AlignEnd = 2,
        AlignJustify = 3,
        AlignLeft = 4,
        AlignRight = 5,
    };
    enum DisplayAlign : int32_t { DisplayAuto = 0, DisplayBefore = 1, DisplayCenter = 2, DisplayAfter = 3 };
    enum Direction : int32_t { DirectionLTR = 0, DirectionRTL = 1 };
};

} // namespace svg
