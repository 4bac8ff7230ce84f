// svg::Surface: the shared handle of drawable pixels that a back end draws from; each concrete
// surface sets all members when it is made. Held by Surface::Ptr; read-only once made.
#pragma once

#include "device/svglib/paint/PaintTypes.h"

#include <cstdint>
#include <memory>

namespace svg {

class Surface {
public:
    using Ptr = std::shared_ptr<Surface>;

    virtual ~Surface() = default;

    Backend backend = BackendCairo;
    SurfaceType surfaceType = SurfaceARGB;
    uint8_t planes = 1;    // 0 scenes and display lists, 1 single plane, 2-3 GPU video planes
    int32_t primaries = 1; // ITU-T H.273 codes; 2 means unspecified
    int32_t transfer = 13;
    int32_t matrix = 0;
    uint8_t colourFlags = 0x48; // 0x48 8-bit content, 0x40 half-float content
    float peakLuminance = 0;    // cd/m²; 0 when the content does not state it
    int width = 0;
    int height = 0;
};

} // namespace svg
