// The camera source's address checks over any URI text: accepted requests stay within the
// limits (size, rate, a configured device path), anything else is refused with a reason.
#include "device/svglib/media/internal/UVCSource2.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::vector<svg::VideoCaptureDevice> kVideo = {{1, "a", "/dev/video1", ""}, {2, "b", "video2", ""}};
    static const std::vector<svg::AudioCaptureDevice> kAudio = {{1, "m", "Mic"}, {3, "n", ""}};
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const URI uri = URI::fromString(text);
    try {
        const auto r = svg::UVCSource2::parseRequest(uri, data[0] & 1, data[0] & 2, kVideo, kAudio);
        if (!r.wantAudio && !r.wantVideo)
            std::abort();
        if (uint64_t(r.width) * r.height > svg::UVCSource2::kMaxPixels || r.fps > svg::UVCSource2::kMaxFps)
            std::abort();
        if (!r.devicePath.empty() && r.devicePath != "/dev/video1")
            std::abort();
        if (r.input < 0)
            std::abort();
    } catch (const std::runtime_error&) {
        // refused
    }
    return 0;
}
