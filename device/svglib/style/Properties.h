// svg::Properties, as far as paint code names it today: the composite operations and the
// resolved paint parameters without their paint servers. A stand-in for the presentation
// property set, which replaces this header when it is built. Value types.
#pragma once

#include <cstdint>

namespace svg {

class Properties {
public:
    enum CompositeOperation : int32_t {
        SrcOver = 0,
        SrcAtop = 1,
        SrcIn = 2,
        SrcOut = 3,
        DstOver = 4,
        DstAtop = 5,
        DstIn = 6,
        DstOut = 7,
        Add = 8,
        Copy = 9,
        Xor = 10,
        Multiply = 11,
        Screen = 12,
        Darken = 13,
        Lighten = 14,
    };

    // Resolved fill and stroke of an element, handed to painters. The property set adds the
    // fill and stroke paint servers, the dash array and the line settings.
    struct PaintParams {
        int32_t fillType = 1; // 0 none, 1 solid colour, 2 linear gradient, 3 radial gradient
        float fillOpacity = 1;
        int32_t fillRule = 0;   // 0 nonzero, 1 evenodd
        int32_t strokeType = 0; // as fillType
        float strokeOpacity = 1;
        float strokeWidth = 1;
        bool nonScalingStroke = false;
        CompositeOperation compositeOperation = SrcOver;
    };
};

} // namespace svg
