// svg::ContentOutput, svg::MultiOutputMode, svg::ScreenOrientation: the small values of a
// multi-output layout that the player, the display outputs and the multiscreen elements share,
// with their printable names. Value types; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace svg {

// Multi-output modes of a multiscreen wall and the orientations of one screen.
enum MultiOutputMode : int32_t { MultiOutputSingle = 0, MultiOutputMirroring = 1, MultiOutputGrid = 2, MultiOutputCustom = 3 };
enum ScreenOrientation : int32_t {
    OrientationHorizontal = 0,
    OrientationRotateRight = 1,
    OrientationRotate180 = 2,
    OrientationRotateLeft = 3,
    OrientationFlipVert = 4,
    OrientationFlipHor = 5,
};
const char* orientationName(ScreenOrientation orientation);
// Exact comparison; any other text is "horizontal".
ScreenOrientation orientationFromName(const std::string& name);
const char* multiOutputModeName(MultiOutputMode mode);

// One output's content rectangle, by output number in the map that holds it.
struct ContentOutput {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0; // exclusive
    int32_t bottom = 0;
    int32_t orientation = OrientationHorizontal;
    friend bool operator==(const ContentOutput&, const ContentOutput&) = default;
};

} // namespace svg
