// Hardware type of the appliance (from the processor information file) and what it means for
// the capture: default device, which buffers count, how the chosen buffer is mapped.
#pragma once

#include <string>

namespace outsnap {

enum class MapMethod {
    None,        // no way to map: the capture fails
    VideoDevice, // mmap on the video device at the buffer's offset
    DevMem,      // the buffer's offset is a physical address, mapped through /dev/mem
};

struct hw_settings {
    std::string default_device = "unknown-video-dev";
    bool only_mapped = false;  // consider only buffers flagged V4L2_BUF_FLAG_MAPPED
    MapMethod map = MapMethod::None;
};

// Reads `cpuinfo` (normally /proc/cpuinfo); the last "Hardware" line decides. Problems are
// printed on standard error and give the settings of unknown hardware.
hw_settings detect_hardware(const char* cpuinfo);

} // namespace outsnap
