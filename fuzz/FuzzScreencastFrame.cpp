// Fuzzes the decoding of the browser's screencast frames (PNG or JPEG bytes): any input either
// decodes to exactly width x height x 4 bytes within the frame bounds or is refused.
#include "device/svglib/web/chromium/internal/FrameDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    svg::chromium::DecodedFrame frame;
    std::string error;
    if (svg::chromium::decodeFrameBytes(data, size, frame, error)) {
        if (frame.width <= 0 || frame.height <= 0 || frame.width > svg::chromium::kMaxFrameSide ||
            frame.height > svg::chromium::kMaxFrameSide ||
            frame.pixels.size() != static_cast<size_t>(frame.width) * frame.height * 4)
            abort();
        // Premultiplied: no colour above its alpha.
        for (size_t i = 0; i < frame.pixels.size(); i += 4)
            for (int k = 0; k < 3; ++k)
                if (frame.pixels[i + k] > frame.pixels[i + 3])
                    abort();
    } else if (error.empty()) {
        abort();
    }
    return 0;
}
