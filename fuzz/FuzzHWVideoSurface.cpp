// The hardware-decoded surfaces over arbitrary packets: each codec's parser and picture
// management with the recording back-end, its past and future windows, field modes, seeks, late
// frames, pushes and flushes chosen by the input. Every decode and output names a pool surface.
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/testing/RecordingHWVideoDecoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const QOVCodecType kCodecs[] = {QOV_CODEC_MPEG2, QOV_CODEC_MPEG4, QOV_CODEC_VC1, QOV_CODEC_WMV3,
                                QOV_CODEC_H264,  QOV_CODEC_HEVC,  QOV_CODEC_AV1, QOV_CODEC_MJPEG};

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
    const uint8_t head = take(data, size);
    const uint8_t shape = take(data, size);
    const QOVCodecType codec = kCodecs[head & 7];
    svg::VideoParams p;
    p.width = p.codedWidth = 64 + (shape & 0x30);
    p.height = p.codedHeight = 48;
    p.interlaced = (head >> 3) & 1;
    p.fieldRate = (head >> 4) & 1;
    p.reorderDepth = int8_t((shape & 3) - 1);
    p.refFrames = int8_t(((shape >> 2) & 3) * 2 - 1);
    const uint32_t surfaces = 2 + (take(data, size) & 15);
    auto rec = std::make_unique<svg::testing::RecordingHWVideoDecoder>(surfaces, (shape >> 6) & 1,
                                                                       (shape >> 7) & 1 ? 2 : 0, (head >> 5) & 1);
    auto* recorder = rec.get();
    std::unique_ptr<svg::VideoSurface> surface(svg::HWAcceleratedVideoSurface::factory(
        codec, p, 25, 1, nullptr, 0, std::move(rec), false, (head >> 6) & 1));
    if (!surface)
        std::abort(); // every codec of the table has a surface
    auto& hw = static_cast<svg::HWAcceleratedVideoSurface&>(*surface);
    uint64_t tag = 0;
    int64_t pts = 0;
    while (size) {
        const uint8_t op = take(data, size);
        const int flags = (op >> 6) & 3;
        if ((op & 7) == 6) {
            svg::PushPacket push(0, svg::ticks(pts), svg::ticks(40000000), 0);
            surface->setData(&push, flags, ++tag);
            continue;
        }
        if ((op & 7) == 7) {
            svg::FlushPacket flush(0);
            surface->setData(&flush, flags, ++tag);
            continue;
        }
        const size_t n = std::min<size_t>(size, size_t(take(data, size)) * 8 + (op >> 3 & 7));
        std::vector<uint8_t> bytes(data, data + n); // the packet owns nothing: a copy that ends here
        data += n;
        size -= n;
        svg::ConstPacket packet(bytes.data(), uint32_t(bytes.size()));
        packet.pts = svg::ticks(pts += 40000000);
        packet.picStruct = op & 7;
        surface->setData(&packet, flags, ++tag);
    }
    for (const auto& o : recorder->outputs)
        if (o.surface >= surfaces)
            std::abort();
    for (const auto& d : recorder->decodes)
        if (d.surface >= surfaces)
            std::abort();
    // A seek drops every frame the surface and its codec hold.
    svg::FlushPacket flush(0);
    surface->setData(&flush, svg::HWAcceleratedVideoSurface::kDiscontinuity, ++tag);
    hw.releasePastAndFuture();
    return 0;
}
