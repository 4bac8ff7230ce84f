// The VA-API decoder's buffer fills over arbitrary packets: each codec's hardware surface parses
// the input and hands its parser state to the decoder, which fills libva's buffers on the driver
// stand-in. Every submitted slice buffer must hold exactly the bytes its parameters announce,
// and every buffer of a picture must be gone once the picture is.
#include "device/svglib/gpu/VAFactory.h"
#include "device/svglib/gpu/testing/FakeVA.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const QOVCodecType kCodecs[] = {QOV_CODEC_MPEG2, QOV_CODEC_VC1, QOV_CODEC_WMV3, QOV_CODEC_H264,
                                QOV_CODEC_HEVC,  QOV_CODEC_AV1, QOV_CODEC_MJPEG, QOV_CODEC_H264};

// A sequence header and extension of 64 × 48 Main profile, so that MPEG-2 has a profile.
const uint8_t kMpeg2Sequence[] = {0x00, 0x00, 0x01, 0xB3, 0x04, 0x00, 0x30, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                                  0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};

uint8_t take(const uint8_t*& data, size_t& size)
{
    if (!size)
        return 0;
    --size;
    return *data++;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    svg::testing::FakeVA va;
    svg::VAFactory factory;
    factory.setRenderNode("/dev/null");
    factory.init(nullptr);
    const uint8_t head = take(data, size);
    const uint8_t shape = take(data, size);
    const QOVCodecType codec = kCodecs[head & 7];
    svg::VideoParams p;
    p.width = p.codedWidth = 64;
    p.height = p.codedHeight = 48;
    p.interlaced = (head >> 3) & 1;
    p.reorderDepth = int8_t(shape & 3);
    p.refFrames = int8_t((shape >> 2) & 7);
    const bool mpeg2 = codec == QOV_CODEC_MPEG2;
    std::unique_ptr<svg::VideoSurface> surface(factory.create(codec, p, 25, 1, mpeg2 ? kMpeg2Sequence : nullptr,
                                                              mpeg2 ? sizeof kMpeg2Sequence : 0, 1 + (head >> 6),
                                                              false));
    if (!surface)
        std::abort(); // the stand-in takes every codec of the table
    uint64_t tag = 0;
    int64_t pts = 0;
    while (size) {
        const uint8_t op = take(data, size);
        const size_t n = std::min<size_t>(size, size_t(take(data, size)) * 16 + (op & 15));
        std::vector<uint8_t> bytes(data, data + n);
        data += n;
        size -= n;
        svg::ConstPacket packet(bytes.data(), uint32_t(bytes.size()));
        packet.pts = svg::ticks(pts += 40000000);
        surface->setData(&packet, (op >> 6) & 2, ++tag);
        if (op & 0x10)
            surface->swapBuffers();
    }
    svg::FlushPacket flush(0);
    surface->setData(&flush, 0, ++tag);
    for (const auto& r : va.renders) {
        const svg::testing::FakeVA::Buffer* parameters = nullptr;
        for (const auto& b : r.buffers) {
            if (b.type == VASliceParameterBufferType) {
                parameters = &b;
            } else if (b.type == VASliceDataBufferType) {
                if (!parameters || parameters->data.size() < sizeof(uint32_t))
                    std::abort();
                uint32_t announced;
                std::memcpy(&announced, parameters->data.data(), sizeof announced); // slice_data_size comes first
                if (announced != b.data.size())
                    std::abort();
            }
        }
    }
    surface.reset();
    // The decoder's filter buffer went with it; nothing else outlives its picture.
    if (!va.buffers.empty())
        std::abort();
    factory.uninit();
    return 0;
}
