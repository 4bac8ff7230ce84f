/*
 * Maps orientations and output modes to their printable names, and orientation names back to
 * values by searching the same table.
 */
#include "device/svglib/dom/ScreenTypes.h"

namespace svg {

const char* orientationName(ScreenOrientation orientation)
{
    // The order must follow the ScreenOrientation values, which index this array.
    static const char* const names[6] = {"horizontal", "rotateRight", "rotate180", "rotateLeft", "flipVert", "flipHor"};
    return orientation >= 0 && orientation < 6 ? names[orientation] : "???";
}

ScreenOrientation orientationFromName(const std::string& name)
{
    for (int i = 0; i < 6; ++i)
        if (name == orientationName(static_cast<ScreenOrientation>(i)))
            return static_cast<ScreenOrientation>(i);
    return OrientationHorizontal;
}

const char* multiOutputModeName(MultiOutputMode mode)
{
    switch (mode) {
    case MultiOutputSingle:
        return "Single";
    case MultiOutputMirroring:
        return "Mirroring";
    case MultiOutputGrid:
        return "Grid";
    default:
        return "Custom";
    }
}

} // namespace svg
