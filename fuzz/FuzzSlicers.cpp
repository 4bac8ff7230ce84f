// Access-unit slicers: the first byte picks the slicer (every codec family, with and without a
// parser, with sequence parameters required or not), the next bytes the piece sizes; the rest
// is pushed in those pieces, with times and frame marks between them, and every unit pulled.
// Each unit must lie inside the bytes pushed; discontinuities are signalled now and then.
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/streaming/SlicerCodecs.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

class PlatformSource : public svg::MMSource2 {
public:
    PlatformSource() : MMSource2(SOURCE_LIVE) { deviceType = "Generic"; }
    bool isOpen() const override { return true; }
    DemuxStatus demuxToTime(svg::ticks, svg::ticks, const svg::UTCClockValue&, svg::ticks, svg::Container*) override
    {
        return DEMUX_CONTINUE;
    }
    URI uri() const override { return URI(); }
};

std::unique_ptr<svg::MMSource2::Slicer> make(uint8_t kind)
{
    using S = svg::MMSource2;
    auto video = [](QOVCodecType c) {
        auto v = std::make_shared<svg::VideoStreamInfo>(c);
        v->rateNum = 25;
        v->rateDen = 1;
        v->frameDuration = svg::ticks(40000000);
        return v;
    };
    auto audio = [](QOVCodecType c) { return std::make_shared<svg::AudioStreamInfo>(c); };
    switch (kind % 13) {
    case 0: return std::make_unique<S::MPEG2Slicer>(0, video(QOV_CODEC_MPEG2));
    case 1: return std::make_unique<S::MPEG4Slicer>(0, video(QOV_CODEC_MPEG4));
    case 2: return std::make_unique<S::VC1Slicer>(0, video(QOV_CODEC_VC1));
    case 3: return std::make_unique<S::H264Slicer>(0, video(QOV_CODEC_H264));
    case 4: return std::make_unique<S::H264NALSlicer>(0, video(QOV_CODEC_H264));
    case 5: return std::make_unique<S::H264NALNullSlicer>(0, video(QOV_CODEC_H264));
    case 6: return std::make_unique<S::MPEGAudioSlicer>(1, audio(QOV_CODEC_MP3));
    case 7: return std::make_unique<S::ADTSSlicer>(1, audio(QOV_CODEC_AAC));
    case 8: return std::make_unique<S::LATMSlicer>(1, audio(QOV_CODEC_AAC_LATM));
    case 9: return std::make_unique<S::AC3Slicer>(1, audio(QOV_CODEC_AC3));
    case 10: return std::make_unique<S::DTSSlicer>(1, audio(QOV_CODEC_DTS));
    case 11: return std::make_unique<S::FrameSlicer>(1, audio(QOV_CODEC_PCM), 2048);
    default: {
        auto a = audio(QOV_CODEC_UNKNOWN);
        a->bitRate = 64000;
        return std::make_unique<S::NullSlicer>(1, a, 65536);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static PlatformSource source;
    auto slicer = make(data[0]);
    slicer->setRequireSequenceParameters(data[1] & 1);
    bool result = false;
    slicer->init(data[1] & 2 ? &source : nullptr, result);
    const uint32_t maxPiece = 1u + data[2] * 16u;
    size_t at = 3;
    int64_t t = 0;
    uint32_t step = 0;
    while (at < size) {
        const uint32_t n = uint32_t(std::min<size_t>(1 + (data[at] * 7919u + step++) % maxPiece, size - at));
        t += int64_t(data[at] % 5) * 10000000 - 10000000; // times that also stand still and go back
        slicer->setPTS(t);
        slicer->setWallClock(t + 1000);
        if (data[at] & 0x10)
            slicer->startNewFrame();
        if (data[at] == 0xFF)
            slicer->signalDiscontinuity();
        slicer->push(data + at, n);
        at += n;
        svg::MMSource2::SharedPacket packet;
        int64_t wall = 0;
        while (slicer->pull(packet, wall)) {
            if (packet.size && !packet.data)
                std::abort();
            volatile uint8_t sink = packet.size ? packet.data[packet.size - 1] : 0; // read the whole span's end
            (void)sink;
        }
    }
    return 0;
}
