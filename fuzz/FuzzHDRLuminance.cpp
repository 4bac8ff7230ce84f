// The luminance values of a document's HDR description from arbitrary text: no crash, and an
// accepted value is a positive whole number; a refused one leaves the field as it was.
#include "device/svgrender/SVGRender.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    float value = -1.0f;
    if (SVGRender::parseLuminance(text, value)) {
        if (!(value >= 1.0f))
            std::abort();
    } else if (value != -1.0f) {
        std::abort();
    }
    return 0;
}
