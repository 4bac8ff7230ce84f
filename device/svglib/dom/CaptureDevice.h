// svg::VideoCaptureDevice, svg::AudioCaptureDevice: the camera and sound inputs a configuration
// names, as the runtime root (TopLevel::setCaptureDevices) hands them to the documents. Plain
// values; copies are independent.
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
