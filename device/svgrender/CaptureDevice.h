// svg::VideoCaptureDevice, svg::AudioCaptureDevice: the camera and sound inputs a configuration
// names, as the document runtime receives them. Plain values. The runtime has no capture types of
// its own yet; when it gains them these move there and this header includes them.
#pragma once

#include <cstdint>
#include <string>

namespace svg {

struct VideoCaptureDevice {
    uint32_t index = 0;
    std::string name;
    std::string path;
    std::string audio; // the device's audio reference, as written
};

struct AudioCaptureDevice {
    uint32_t index = 0;
    std::string name;
    std::string id;
};

// One output of a multi-output layout, by output number in the map that holds it.
struct ContentOutput {
    int32_t x = 0, y = 0, right = 0, bottom = 0;
    int32_t orientation = 0; // 0 horizontal .. 5 flipHor
    bool operator==(const ContentOutput& o) const
    {
        return x == o.x && y == o.y && right == o.right && bottom == o.bottom && orientation == o.orientation;
    }
    bool operator!=(const ContentOutput& o) const { return !(*this == o); }
};

} // namespace svg
