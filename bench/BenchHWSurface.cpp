// The hardware-decoded surface's bookkeeping per picture: 5 s of 1080p60 H.264 (x264, B
// pictures) in the access units the FFmpeg source cuts, given to setData of the H.264 surface over the recording
// back-end (which decodes nothing and records each call), then drained by flush packets: the
// parser with every slice, the reference and reorder buffers, the pool and the output rules.
// Beside it, libavcodec's av_parser_parse2 alone splitting the same buffer
// ("x_av_parser_parse2" = its time ÷ ours; it parses less than we do per picture).
// Counters: MB/s and ns per picture of our pass.
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/testing/RecordingHWVideoDecoder.h"

#include "bench/BitstreamBench.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>
#include <string>
#include <vector>

namespace {

using bitstreambench::median;
using bitstreambench::parserPass;
using bitstreambench::report;
using bitstreambench::Timer;

void BM_HWSurfaceH264(benchmark::State& state)
{
    std::string path;
    const std::vector<uint8_t>& file = bitstreambench::stream(
        "h264-1080p60.mp4",
        "-f lavfi -i testsrc2=size=1920x1080:rate=60:duration=5 -c:v libx264 -preset veryfast -g 60 -bf 2 -b:v 8M "
        "-pix_fmt yuv420p",
        &path);
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    // The access units as the FFmpeg source gives them to the video sink (start codes; the
    // parameter sets in the codec configuration), read once; the peer parses the configuration
    // and the same bytes end to end.
    static const mediatest::VideoPackets units = mediatest::readVideoPackets(path);
    if (!units.info || units.packets.empty()) {
        state.SkipWithError("the stream did not open");
        return;
    }
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> all = units.info->extraData;
        for (const auto& p : units.packets)
            all.insert(all.end(), p->data, p->data + p->size);
        return all;
    }();
    svg::VideoParams params;
    params.width = params.codedWidth = 1920;
    params.height = 1080;
    params.codedHeight = 1088;
    params.reorderDepth = 2;
    params.refFrames = 4;
    std::vector<double> ours, peer;
    uint64_t shown = 0, decoded = 0, frames = 0;
    for (auto _ : state) {
        Timer t;
        auto rec = std::make_unique<svg::testing::RecordingHWVideoDecoder>(20, 0, 0);
        auto* recorder = rec.get();
        recorder->outputs.reserve(units.packets.size());
        recorder->decodes.reserve(units.packets.size());
        std::unique_ptr<svg::VideoSurface> surface(svg::HWAcceleratedVideoSurface::factory(
            QOV_CODEC_H264, params, 60, 1, units.info->extraData.data(), uint32_t(units.info->extraData.size()),
            std::move(rec), false, false));
        uint64_t tag = 0;
        for (const auto& p : units.packets)
            surface->setData(p.get(), 0, ++tag);
        svg::FlushPacket flush(0);
        for (int i = 0; i < 8; ++i)
            surface->setData(&flush, 0, ++tag);
        shown = recorder->outputs.size();
        decoded = recorder->decodes.size();
        ours.push_back(t.ns());
        state.PauseTiming();
        surface.reset();
        peer.push_back(parserPass(AV_CODEC_ID_H264, data, frames));
        state.ResumeTiming();
    }
    if (shown + 4 < units.packets.size())
        state.SkipWithError("the surface showed too few pictures");
    report(state, median(ours), median(peer), units.packets.size(), data.size(), "x_av_parser_parse2");
    state.counters["shown"] = double(shown);
    state.counters["decoded"] = double(decoded);
    state.counters["units"] = double(units.packets.size());
    state.counters["peer_frames"] = double(frames);
}

BENCHMARK(BM_HWSurfaceH264)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
