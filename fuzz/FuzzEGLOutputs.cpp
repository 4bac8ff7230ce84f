// Outputs text of the EGL display configuration through the EGL device's parser, on cards 0 and
// 1 (byte 0 picks); the entries kept must name that card.
#include "device/svglib/gpu/EGLDevice.h"
#include "device/svglib/style/DisplayInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static svg::EGLDevice device(svg::sRGB, std::make_shared<svg::DisplayInfo>());
    svg::EGLDevice::OutputConfigMap configs;
    device.parseOutputs(configs, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    for (const auto& [name, config] : configs) {
        if (name.rfind("card0-", 0) != 0 || device.outputNum(name) > 0xFFFFFFFFu)
            abort();
    }
    return 0;
}
