// svg::PaintSpec: the specified value of fill, stroke and the other paint properties: none,
// currentColor, a colour, a url(#id) reference with a fallback, or a system paint. Value type;
// the system paint tables are read-only after static initialisation.
#pragma once

#include <cstdint>
#include <string>

#include "device/svglib/style/ColorSpec.h"

namespace svg {

class PaintSpec {
public:
    enum Kind : int32_t { KindNone = 0, KindCurrentColor = 1, KindColor = 2, KindReference = 3, KindSystem = 4 };
    enum Fallback : int32_t { FallbackNone = 0, FallbackCurrentColor = 1, FallbackColor = 2 };

    // The system paint that is a pattern, not a colour.
    static constexpr int32_t kChessBoard = 28;
    static constexpr int32_t kSystemPaintCount = 29;

    ColorSpec color;
    int32_t kind = KindNone;
    std::string fragment; // the referenced id, without "#"
    int32_t fallback = FallbackNone;
    int32_t systemPaint = 0;

    static const PaintSpec none;
    static const StringToChoiceMap::Entry ms_aStringToSystemServer[kSystemPaintCount];
    static const StringToChoiceMap ms_mapStringToSystemServer;
    static const StringToChoiceMap* const parseSystemServer;
    // Colours of system paints 0 to 27 as red * 65536 + green * 256 + blue.
    static const int32_t ms_aSystemColors[kChessBoard];

    // False leaves the value unchanged.
    bool parse(const char* text);
    std::string unparse() const;
    bool operator==(const PaintSpec& other) const;
    bool operator!=(const PaintSpec& other) const { return !(*this == other); }
    // Additive animation: colours add; anything else takes the other's value.
    PaintSpec& operator+=(const PaintSpec& other);
};

} // namespace svg
