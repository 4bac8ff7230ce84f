// The hardware-decoded surface's bookkeeping per picture: 5 s of 1080p60 H.264 (x264, B
// pictures) cut into access units and given to setData of the H.264 surface over the recording
// back-end (which decodes nothing and records each call), then drained by flush packets: the
// parser with every slice, the reference and reorder buffers, the pool and the output rules.
// Beside it, libavcodec's av_parser_parse2 alone splitting the same buffer
// ("x_av_parser_parse2" = its time ÷ ours; it parses less than we do per picture).
// Counters: MB/s and ns per picture of our pass.
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/media/HWAcceleratedVideoSurface.h"
#include "device/svglib/media/Packet.h"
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
    const std::vector<uint8_t>& data =
        bitstreambench::stream("h264-1080p60", "-f lavfi -i testsrc2=size=1920x1080:rate=60:duration=5 -c:v libx264 "
                                               "-preset veryfast -g 60 -bf 2 -b:v 8M -pix_fmt yuv420p -f h264");
    if (data.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    // The access units, cut once: the surface is given packets, as the sink does.
    std::vector<std::pair<size_t, size_t>> units;
    for (size_t at = 0; at < data.size();) {
        const int next = svg::scan_for_h264_pic_start(data.data() + at + 1, unsigned(data.size() - at - 1));
        const size_t end = next < 0 ? data.size() : at + 1 + size_t(next);
        units.emplace_back(at, end - at);
        at = end;
    }
    svg::VideoParams params;
    params.width = params.codedWidth = 1920;
    params.height = 1080;
    params.codedHeight = 1088;
    params.reorderDepth = 2;
    params.refFrames = 4;
    std::vector<double> ours, peer;
    uint64_t shown = 0, frames = 0;
    for (auto _ : state) {
        Timer t;
        auto rec = std::make_unique<svg::testing::RecordingHWVideoDecoder>(20, 0, 0);
        auto* recorder = rec.get();
        recorder->outputs.reserve(units.size());
        recorder->decodes.reserve(units.size());
        std::unique_ptr<svg::VideoSurface> surface(svg::HWAcceleratedVideoSurface::factory(
            QOV_CODEC_H264, params, 60, 1, nullptr, 0, std::move(rec), false, false));
        uint64_t tag = 0;
        int64_t pts = 0;
        for (const auto& [at, size] : units) {
            svg::ConstPacket p(data.data() + at, uint32_t(size));
            p.pts = svg::ticks(pts += 16666667);
            surface->setData(&p, 0, ++tag);
        }
        svg::FlushPacket flush(0);
        for (int i = 0; i < 8; ++i)
            surface->setData(&flush, 0, ++tag);
        shown = recorder->outputs.size();
        ours.push_back(t.ns());
        state.PauseTiming();
        surface.reset();
        peer.push_back(parserPass(AV_CODEC_ID_H264, data, frames));
        state.ResumeTiming();
    }
    if (shown + 4 < units.size() / 2)
        state.SkipWithError("the surface showed too few pictures");
    report(state, median(ours), median(peer), units.size(), data.size(), "x_av_parser_parse2");
    state.counters["shown"] = double(shown);
    state.counters["peer_frames"] = double(frames);
}

BENCHMARK(BM_HWSurfaceH264)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
