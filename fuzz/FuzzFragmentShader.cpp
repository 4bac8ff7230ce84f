// Scene program bytes through the GL device's fragment-shader generator, in each rendering
// mode and frame-buffer format: byte 0 picks the mode, byte 1 the format, the rest is the
// program. The generator makes no GL call, so the device needs no context.
#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/style/DisplayInfo.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class ContextFreeDevice : public svg::GLDevice {
public:
    using GLDevice::GLDevice;
    bool makeCurrent(bool) override { return false; }
    bool swapBuffers() override { return false; }
    void* getProcAddress(const char*) override { return nullptr; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    auto display = std::make_shared<svg::DisplayInfo>();
    display->frameBufferFormat = static_cast<svg::DisplayInfo::FrameBufferFormat>(data[1] % 6);
    display->hdrMode = static_cast<svg::HDRMode>((data[1] / 6) % 3);
    ContextFreeDevice device(static_cast<svg::RenderingMode>(data[0] % 4), display);
    svg::PaintCtxScene::Program program;
    program.bytes.assign(data + 2, data + size);
    const std::string text = device.writeFragmentShader(program);
    return text.empty() ? 0 : 0;
}
