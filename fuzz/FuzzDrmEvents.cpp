// Raw bytes as read from a DRM card through the EGL device's event walk: it must stay inside the
// bytes and report only whole flip events.
#include "device/svglib/gpu/EGLDevice.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    // A copy of exactly the bytes, so that any read past them is caught.
    std::vector<uint8_t> bytes(data, data + size);
    size_t events = 0;
    const size_t walked = svg::walkDrmEvents(bytes.data(), bytes.size(),
                                             [&](uint32_t, uint32_t, uint32_t, uint32_t) { ++events; });
    if (walked > size || events * 32 > walked)
        abort();
    return 0;
}
