// The bitstream parsers over streams made once per run by ffmpeg, each beside what a user would
// otherwise run on the same bytes:
// - H.264 1080p60 (x264), cut into access units with the start-code scanner and ingested with
//   picture information (first slice, and all slices for the hardware path), beside libavcodec's
//   av_parser_parse2 splitting the same buffer ("x_av_parser_parse2" = its time ÷ ours);
// - MPEG-2 576i the same way, MPEG audio frame by frame;
// - MPEG-TS packets with PAT/PMT and PES headers beside libavformat's av_read_frame over the same
//   file ("x_av_read_frame").
// Counters: MB/s and ns per access unit (or packet) of our pass.
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/bitstream/MPEGAudioBitstreamParser.h"
#include "device/svglib/bitstream/MPEGTS.h"
#include "device/svglib/media/SharedPacket.h"

#include "bench/BitstreamBench.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
    {"h264", "-f lavfi -i testsrc2=size=1920x1080:rate=60:duration=5 -c:v libx264 -preset veryfast -g 60 -bf 2 "
             "-b:v 8M -pix_fmt yuv420p -f h264"},
    {"mpeg2", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=10 -c:v mpeg2video -g 12 -bf 2 -b:v 6M "
              "-flags +ilme+ildct -f mpeg2video"},
    {"mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=60 -c:a libmp3lame -b:a 128k -f mp3"},
    {"ts", "-f lavfi -i testsrc2=size=1920x1080:rate=60:duration=5 -c:v libx264 -preset veryfast -g 60 -bf 2 "
           "-b:v 8M -pix_fmt yuv420p -f mpegts"},
};

// The name must be a key of kStreams, since at() throws for others. An empty result means the
// stream could not be made.
const std::vector<uint8_t>& stream(const std::string& name, std::string* path = nullptr)
{
    return bitstreambench::stream(name, kStreams.at(name), path);
}

// Cuts with `scan` and ingests every piece; the units with a picture.
template <typename Parser, typename Scan>
uint64_t cutAndIngest(Parser& parser, const std::vector<uint8_t>& data, Scan scan)
{
    uint64_t pictures = 0;
    size_t at = 0;
    bool first = true;
    while (at < data.size()) {
        // The search begins one byte past the current unit, so its own start code is not found
        // again and each step advances. The result counts from there: at = 100 and next = 499 end
        // the unit at 600. A negative result means no further start, and the last unit takes the
        // rest.
        const int next = scan(data.data() + at + 1, static_cast<unsigned>(data.size() - at - 1));
        const size_t end = next < 0 ? data.size() : at + 1 + static_cast<size_t>(next);
        bool changed = false, picture = false;
        // The parser keeps its state from piece to piece, so pieces must arrive in stream order,
        // with first set for the opening one alone.
        parser.ingest(data.data() + at, static_cast<unsigned>(end - at), first, changed, picture);
        first = false;
        // Pieces in which ingest finds no picture are still parsed but not counted.
        if (picture) {
            svg::ConstPacket p(data.data() + at, static_cast<uint32_t>(end - at));
            bool restart = false;
            parser.getPictureInfo(p, restart);
            // Keeps the compiler from dropping the picture information as unused.
            benchmark::DoNotOptimize(p.poc);
            ++pictures;
        }
        at = end;
    }
    return pictures;
}

// The name selects both the stream and our parser, and anything other than "h264" takes the MPEG-2
// branch. The id passed for the peer has to name the same codec.
void videoBench(benchmark::State& state, const std::string& name, AVCodecID id, bool allSlices)
{
    const std::vector<uint8_t>& data = stream(name);
    if (data.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    std::vector<double> ours, peer;
    uint64_t pictures = 0, frames = 0;
    for (auto _ : state) {
        // Started before the parser is constructed, so its setup counts towards our time. Each
        // iteration begins with a parser that has seen nothing.
        Timer t;
        if (name == "h264") {
            svg::H264BitstreamParser parser(allSlices);
            pictures = cutAndIngest(parser, data, svg::scan_for_h264_pic_start);
        } else {
            svg::MPEG2BitstreamParser parser(allSlices);
            pictures = cutAndIngest(parser, data, svg::scan_for_mpeg2_pic_start);
        }
        ours.push_back(t.ns());
        // The peer runs right after our pass in each iteration, so both medians come from similar
        // machine conditions. Pausing keeps its time out of the benchmark's own clock.
        state.PauseTiming();
        peer.push_back(parserPass(id, data, frames));
        state.ResumeTiming();
    }
    report(state, median(ours), median(peer), pictures, data.size(), "x_av_parser_parse2");
    state.counters["pictures"] = double(pictures);
    // Shown beside our picture count so that a difference in how the two split the stream is
    // visible.
    state.counters["peer_frames"] = double(frames);
}

void BM_H264FirstSlice(benchmark::State& state)
{
    videoBench(state, "h264", AV_CODEC_ID_H264, false);
}
// The fixed count gives ten samples per side for the medians and avoids calibration runs.
BENCHMARK(BM_H264FirstSlice)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_H264AllSlices(benchmark::State& state)
{
    videoBench(state, "h264", AV_CODEC_ID_H264, true);
}
BENCHMARK(BM_H264AllSlices)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MPEG2(benchmark::State& state)
{
    videoBench(state, "mpeg2", AV_CODEC_ID_MPEG2VIDEO, false);
}
BENCHMARK(BM_MPEG2)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MPEGAudio(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("mp3");
    if (data.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    std::vector<double> ours, peer;
    uint64_t count = 0, frames = 0;
    for (auto _ : state) {
        Timer t;
        svg::MPEGAudioBitstreamParser parser;
        count = 0;
        size_t at = 0;
        // A header takes four bytes, so a shorter tail ends the pass.
        while (at + 4 <= data.size()) {
            svg::mpeg_audio_frame_header h;
            // Where no header parses, move one byte and try again. This steps over data such as a
            // tag in front of the first frame.
            if (!svg::parse_mpeg_audio_frame_header(data.data() + at, 4, h)) {
                ++at;
                continue;
            }
            bool changed = false, picture = false;
            // The last frame may claim more bytes than remain, so the length is capped at the end
            // of the buffer.
            parser.ingest(data.data() + at, static_cast<unsigned>(std::min<size_t>(h.frame_length, data.size() - at)),
                          false, changed, picture);
            svg::ConstPacket p(data.data() + at, h.frame_length);
            bool restart = false;
            parser.getPictureInfo(p, restart);
            benchmark::DoNotOptimize(p.duration);
            ++count;
            // Jumps straight to the next header. At 128 kb/s and 44.1 kHz a Layer III frame is 144
            // * 128000 / 44100 = 417.96 bytes, hence 417 or 418 with padding.
            at += h.frame_length;
        }
        ours.push_back(t.ns());
        state.PauseTiming();
        peer.push_back(parserPass(AV_CODEC_ID_MP3, data, frames));
        state.ResumeTiming();
    }
    report(state, median(ours), median(peer), count, data.size(), "x_av_parser_parse2");
}
BENCHMARK(BM_MPEGAudio)->Unit(benchmark::kMillisecond)->Iterations(10);

// Time in ns for opening, reading and closing the file, or -1 if it cannot be opened. The packet
// count is reset first, so it is 0 on failure.
double readFramePass(const std::string& path, uint64_t& packets)
{
    Timer t;
    AVFormatContext* fmt = nullptr;
    packets = 0;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        ++packets;
        // Each successful read hands over a reference, which must be released before the packet is
        // reused.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return t.ns();
}

void BM_TransportStream(benchmark::State& state)
{
    std::string path;
    const std::vector<uint8_t>& data = stream("ts", &path);
    if (data.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    std::vector<double> ours, peer;
    uint64_t headers = 0, packets = 0;
    for (auto _ : state) {
        Timer t;
        // Tables, PES state and continuity history start empty in each iteration, so each pass
        // repeats the full discovery from PAT to PMT.
        PATSection pat;
        PMTSection pmt;
        std::map<unsigned, PESHeader> pes;
        std::map<unsigned, ts_packet> last;
        // PIDs have 13 bits, at most 0x1FFF, so this value matches no packet until a PAT has
        // supplied the real one.
        unsigned pmtPid = 0x10000;
        int64_t pcr = -1;
        headers = 0;
        // Fixed steps of one packet: a packet that fails to parse is skipped whole, and a partial
        // one at the end is not read.
        for (size_t at = 0; at + 188 <= data.size(); at += 188) {
            ts_packet p;
            // The last clock reference is passed on once one is known; -1 stands for none so far.
            if (!parse_ts_packet(data.data() + at, p, pcr >= 0 ? &pcr : nullptr))
                continue;
            if (p.PCR >= 0)
                pcr = p.PCR;
            // Continuity is judged against the previous packet of the same PID, so this lookup has
            // to come before the entry is overwritten. The first packet of a PID has nothing to
            // compare with.
            auto it = last.find(p.PID);
            bool duplicate = false;
            if (it != last.end())
                check_continuity(it->second, p, duplicate);
            last[p.PID] = p;
            // A packet without payload has already updated the clock and the continuity history,
            // and has nothing to assemble.
            if (!p.payload)
                continue;
            // Payload bytes up to the packet's end: 184 after a bare 4-byte header, 176 if an
            // adaptation field takes 8 more.
            const unsigned n = static_cast<unsigned>(data.data() + at + 188 - p.payload);
            if (p.PID == 0) {
                if (pat.push(p.payload_unit_start_indicator, p.payload, n) && !pat.programs.empty())
                    pmtPid = pat.programs[0].PID;
            } else if (p.PID == pmtPid) {
                pmt.push(p.payload_unit_start_indicator, p.payload, n);
            } else {
                // Any PID other than the PAT's and PMT's lands here, with its own header state
                // created on first sight. A header is counted when push returns true for a packet
                // that starts a unit.
                unsigned bytes = 0;
                if (pes[p.PID].push(p.payload_unit_start_indicator, pcr, svg::UTCClockValue(), p.payload, n, bytes) &&
                    p.payload_unit_start_indicator)
                    ++headers;
            }
        }
        ours.push_back(t.ns());
        state.PauseTiming();
        peer.push_back(readFramePass(path, packets));
        state.ResumeTiming();
    }
    // The unit is the 188-byte packet, so the time per item is per packet, with skipped ones
    // included in the count.
    report(state, median(ours), median(peer), data.size() / 188, data.size(), "x_av_read_frame");
    state.counters["pes_headers"] = double(headers);
    state.counters["peer_packets"] = double(packets);
}
BENCHMARK(BM_TransportStream)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
