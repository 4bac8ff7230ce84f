// The HEVC and AV1 parsers over streams made once per run by ffmpeg, each beside what a user
// would otherwise run on the same bytes:
// - HEVC 720p60 (x265), cut into access units at start codes and ingested with picture
//   information, beside libavcodec's av_parser_parse2 splitting the same buffer
//   ("x_av_parser_parse2" = its time ÷ ours);
// - AV1 720p60 (SVT-AV1), cut into temporal units by walking the OBU sizes and ingested with
//   picture information, beside av_parser_parse2 handed the same temporal units;
// - both with every slice or frame header read in full (the hardware path), beside
//   `ffmpeg -c copy -bsf:v hevc_metadata` (`av1_metadata`) `-f null -`, which reads every header
//   ("x_ffmpeg_bsf": its wall time, process start included, ÷ ours).
// Counters: MB/s and ns per access unit of our pass.
#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include "bench/BitstreamBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using bitstreambench::median;
using bitstreambench::parserPass;
using bitstreambench::report;
using bitstreambench::Timer;

// name -> ffmpeg arguments writing it.
const std::map<std::string, std::string> kStreams = {
    {"hevc", "-f lavfi -i testsrc2=size=1280x720:rate=60:duration=5 -c:v libx265 -preset ultrafast "
             "-x265-params log-level=error:keyint=60:bframes=3 -b:v 4M -pix_fmt yuv420p -f hevc"},
    {"av1", "-f lavfi -i testsrc2=size=1280x720:rate=60:duration=5 -c:v libsvtav1 -preset 12 -g 60 -b:v 4M "
            "-pix_fmt yuv420p -f obu"},
};

const std::vector<uint8_t>& stream(const std::string& name, std::string* path)
{
    return bitstreambench::stream(name, kStreams.at(name), path);
}

// The end of the HEVC access unit starting at `at`: the next parameter set, delimiter or prefix
// SEI after a slice, or the next slice that is the first of its picture.
size_t hevcUnitEnd(const std::vector<uint8_t>& es, size_t at)
{
    bool vclSeen = false;
    size_t p = at;
    while (p + 5 < es.size()) {
        const int64_t i = svg::find_start_code(es.data() + p, es.size() - p);
        if (i < 0)
            break;
        const size_t s = p + static_cast<size_t>(i);
        const unsigned type = (es[s + 3] >> 1) & 0x3F;
        const bool vcl = type < 32;
        const bool first = vcl && (es[s + 5] & 0x80);
        if (vclSeen && ((type >= 32 && type <= 35) || type == 39 || first))
            return s > at && es[s - 1] == 0 ? s - 1 : s;
        vclSeen = vclSeen || vcl;
        p = s + 3;
    }
    return es.size();
}

// The temporal units of an OBU stream (each starting at a temporal delimiter).
std::vector<std::pair<size_t, size_t>> av1Units(const std::vector<uint8_t>& s)
{
    std::vector<std::pair<size_t, size_t>> out;
    size_t p = 0, start = 0;
    while (p < s.size()) {
        const uint8_t h = s[p];
        size_t q = p + 1 + ((h >> 2) & 1);
        uint64_t size = 0;
        for (unsigned k = 0; k < 8 && q < s.size(); ++k) {
            size |= uint64_t(s[q] & 0x7F) << (7 * k);
            if (!(s[q++] & 0x80))
                break;
        }
        if (((h >> 3) & 0xF) == 2 && p > start) {
            out.emplace_back(start, p - start);
            start = p;
        }
        if (size > s.size() - std::min(q, s.size()))
            break;
        p = q + size;
    }
    if (start < s.size())
        out.emplace_back(start, s.size() - start);
    return out;
}

template <typename Parser>
bool ingestUnit(Parser& parser, const uint8_t* data, size_t size, bool first)
{
    bool changed = false, picture = false;
    parser.ingest(data, static_cast<unsigned>(size), first, changed, picture);
    if (picture) {
        svg::ConstPacket p(data, static_cast<uint32_t>(size));
        bool restart = false;
        parser.getPictureInfo(p, restart);
        benchmark::DoNotOptimize(p.poc);
    }
    return picture;
}

uint64_t hevcPass(const std::vector<uint8_t>& data, bool full)
{
    svg::HEVCBitstreamParser parser(full, full);
    uint64_t pictures = 0;
    for (size_t at = 0; at < data.size();) {
        const size_t end = hevcUnitEnd(data, at);
        pictures += ingestUnit(parser, data.data() + at, end - at, at == 0);
        at = end;
    }
    return pictures;
}

uint64_t av1Pass(const std::vector<uint8_t>& data, const std::vector<std::pair<size_t, size_t>>& units, bool full)
{
    svg::AV1BitstreamParser parser(full);
    uint64_t pictures = 0;
    for (const auto& [at, len] : units)
        pictures += ingestUnit(parser, data.data() + at, len, at == 0);
    return pictures;
}

double bsfPass(const std::string& path, const char* bsf)
{
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -i '" + path + "' -c copy -bsf:v " + bsf +
                            " -f null - 2>/dev/null";
    Timer t;
    if (std::system(cmd.c_str()) != 0)
        return 0;
    return t.ns();
}

void bench(benchmark::State& state, const std::string& name, bool full)
{
    std::string path;
    const std::vector<uint8_t>& data = stream(name, &path);
    if (data.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    const bool av1 = name == "av1";
    const auto units = av1 ? av1Units(data) : std::vector<std::pair<size_t, size_t>>();
    std::vector<double> ours, peer;
    uint64_t pictures = 0, frames = 0;
    for (auto _ : state) {
        Timer t;
        pictures = av1 ? av1Pass(data, units, full) : hevcPass(data, full);
        ours.push_back(t.ns());
        state.PauseTiming();
        if (full)
            peer.push_back(bsfPass(path, av1 ? "av1_metadata" : "hevc_metadata"));
        else
            peer.push_back(parserPass(av1 ? AV_CODEC_ID_AV1 : AV_CODEC_ID_HEVC, data, frames, av1 ? &units : nullptr));
        state.ResumeTiming();
    }
    report(state, median(ours), median(peer), pictures, data.size(), full ? "x_ffmpeg_bsf" : "x_av_parser_parse2");
    state.counters["pictures"] = double(pictures);
    if (!full)
        state.counters["peer_frames"] = double(frames);
}

void BM_HEVCFirstSlice(benchmark::State& state)
{
    bench(state, "hevc", false);
}
BENCHMARK(BM_HEVCFirstSlice)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_HEVCAllSlicesFull(benchmark::State& state)
{
    bench(state, "hevc", true);
}
BENCHMARK(BM_HEVCAllSlicesFull)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AV1ShortHeaders(benchmark::State& state)
{
    bench(state, "av1", false);
}
BENCHMARK(BM_AV1ShortHeaders)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AV1FullHeaders(benchmark::State& state)
{
    bench(state, "av1", true);
}
BENCHMARK(BM_AV1FullHeaders)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
