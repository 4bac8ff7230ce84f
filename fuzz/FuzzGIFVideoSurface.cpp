// The GIF frame decoder from arbitrary packets: two bytes give the surface's width and height
// (1 to 256), the rest are packets, each led by a 16-bit length, fed in order; canvases of one
// and of three buffers. No crash, no undefined behaviour, nothing written outside the canvas.
#include "device/svglib/media/GIFVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static svg::testing::TestDevice* device = new svg::testing::TestDevice(64, 64, svg::sRGB);
    if (size < 3)
        return 0;
    svg::VideoParams params;
    params.width = params.codedWidth = 1u + data[0];
    params.height = params.codedHeight = 1u + data[1];
    params.colorsEncoding = svg::VCE_RGBA;
    const unsigned buffers = (data[2] & 1) ? 3 : 1;
    std::unique_ptr<svg::SoftVideoSurface> surface(svg::SoftVideoSurface::factory(QOV_CODEC_GIF, "fuzz.gif"));
    if (!surface || !surface->init(device, params, 0, 0, nullptr, 0, buffers, false))
        return 0;
    size_t at = 3;
    uint64_t ts = 1;
    while (at + 2 <= size) {
        const size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        const size_t len = n < size - at ? n : size - at;
        svg::ConstPacket packet(len ? data + at : nullptr, static_cast<uint32_t>(len));
        at += len;
        surface->setData(&packet, 0, ts++);
    }
    return 0;
}
