// Boot-image files from bytes: PNG and JPEG decoding into RGB rows, then drawn centred into a
// small framebuffer-sized buffer the way the device draws them.
#include "modeset/DrmDumbFB.h"
#include "modeset/ImageLoader.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {
class NullLogger : public flog::Logger {
public:
    void logMessageAtLevel(flog::LogLevel, const std::string&) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    NullLogger log;
    modeset::ImageLoader image("fuzz", &log);
    try {
        image.load(data, size);
    } catch (const std::exception&) {
        if (image.pixels || image.width || image.height)
            __builtin_trap(); // a failed load must leave the loader empty
        return 0;
    }
    // The buffer belongs to the caller here, so the framebuffer must not unmap it.
    std::vector<uint32_t> pixels(37 * 23);
    modeset::DrmDumbFB fb(1, 37, 23, 37 * 4, pixels.size() * 4, pixels.data());
    fb.copy(image);
    fb.mapping = nullptr;
    return 0;
}
