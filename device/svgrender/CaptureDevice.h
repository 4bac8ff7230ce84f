// svg::VideoCaptureDevice, svg::AudioCaptureDevice: the camera and sound inputs a configuration
// names, as the document runtime receives them. Plain values. (Content outputs are the engine's
// svg::ContentOutput, device/svglib/dom/ScreenTypes.h.) The runtime has no capture types of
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

} // namespace svg
