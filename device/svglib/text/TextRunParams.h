// svg::TextRunParams: the resolved font of a text run and the keyword values the text layout
// takes (anchor, alignment, display alignment, direction, decoration). Value types. The
// property set resolves these from an element; until it provides them, producers fill them here.
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace svg {

struct TextRunParams {
    enum FontStyle : int32_t { StyleNormal = 0, StyleItalic = 1, StyleOblique = 2 };
    enum FontVariant : int32_t { VariantNormal = 0, VariantSmallCaps = 1 };
    enum TextDecoration : int32_t {
        DecorationInherit = 0,
        DecorationNone = 1,
        DecorationUnderline = 2,
        DecorationOverline = 3,
        DecorationLineThrough = 4,
    };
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

    // Font of a run: family names in preference order, style, weight (handed to Pango as it is),
    // variant and size in user units.
    struct FontParams {
        std::list<std::string> families;
        FontStyle style = StyleNormal;
        int32_t weight = 400;
        FontVariant variant = VariantNormal;
        float size = 12;

        // True when any member differs; a NaN size always differs.
        bool checkChanges(const FontParams& other) const;
    };
};

} // namespace svg
