// The MPEG-4 Part 2, VC-1, Motion JPEG, AAC (ADTS and LATM), AC-3, E-AC-3, DTS and Opus parsers
// over 10 s streams made once per run by ffmpeg (VC-1, which Debian cannot encode: written here, a
// 1080p advanced-profile sequence of I frames of 40 KB), and the media check, each beside what a
// user would otherwise run on the same bytes:
// - each stream cut into frames (start codes, markers, frame headers, or the Ogg packets for
//   Opus) and ingested with picture information, beside libavcodec's av_parser_parse2 on the
//   same buffer ("x_av_parser_parse2" = its time ÷ ours; for Opus handed the same packets);
// - `telvora -mediacheck` per file beside `ffprobe -show_streams` ("x_ffprobe": its wall time ÷
//   ours, both process start included), and beside ffprobe probing as the check does
//   ("x_ffprobe_same": DTS ignored, 1 MB and 2 s of probing; with DTS ignored FFmpeg decodes
//   until a limit to find the frame rate: four times the instructions on the H.264 file).
// Counters: MB/s and ns per frame of our pass, and "core_%", our pass's share of one core while
// the stream plays (its time ÷ the stream's 10 s).
#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/bitstream/AC3BitstreamParser.h"
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/bitstream/OpusBitstreamParser.h"
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/bitstream/tests/VC1Fixtures.h"
#include "device/svglib/media/SharedPacket.h"

#include "bench/BitstreamBench.h"
#include "bench/RunProgram.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using bitstreambench::median;
using bitstreambench::parserPass;
using bitstreambench::report;
using bitstreambench::Timer;

// Divisor of the "core_%" counter. It has to agree with duration=10 in the ffmpeg arguments below
// and with the 250 frames at 25 per second that BM_VC1 builds; changing one alone makes the share
// of a core wrong.
constexpr double kSeconds = 10;

// kVideo and kAudio end in a space because kStreams appends further arguments straight after them.
const std::string kVideo = "-f lavfi -i testsrc2=size=1280x720:rate=30:duration=10 ";
const std::string kAudio = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=10 ";
const std::string k51 = "-af 'pan=5.1(side)|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' ";

// name -> ffmpeg arguments writing it.
const std::map<std::string, std::string> kStreams = {
    {"mpeg4", kVideo + "-c:v mpeg4 -bf 2 -g 30 -q:v 4 -f m4v"},
    {"mjpeg", kVideo + "-c:v mjpeg -pix_fmt yuvj420p -q:v 5 -f mjpeg"},
    {"adts", kAudio + "-ac 2 -c:a aac -b:a 128k -f adts"},
    {"latm", kAudio + "-ac 2 -c:a aac -b:a 128k -f latm"},
    {"ac3", kAudio + k51 + "-c:a ac3 -b:a 448k -f ac3"},
    {"eac3", kAudio + k51 + "-c:a eac3 -b:a 384k -f eac3"},
    {"dts", kAudio + k51 + "-c:a dca -strict -2 -f dts"},
    {"opus.ogg", kAudio + "-ac 2 -c:a libopus -b:a 96k"},
    // Files for the media check.
    {"check-h264.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=10 " + kAudio +
                           "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2"},
    {"check-hevc.mkv", kVideo + "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p"},
    {"check-mpeg4.avi", kVideo + kAudio + "-c:v mpeg4 -bf 2 -c:a libmp3lame -ac 2"},
    {"check-ac3.mkv", kAudio + k51 + "-c:a ac3"},
};

// Looks the arguments up with at(), so a name absent from kStreams throws std::out_of_range. The
// callers read an empty result as a failed ffmpeg run; `path`, when given, receives where the file
// lies.
const std::vector<uint8_t>& stream(const std::string& name, std::string* path = nullptr)
{
    return bitstreambench::stream(name, kStreams.at(name), path);
}

using Pieces = std::vector<std::pair<size_t, size_t>>;

// Pieces that start at each `marker` (the first one at 0).
Pieces cutAt(const std::vector<uint8_t>& data, const std::vector<uint8_t>& marker)
{
    // Each piece is an (offset, length) pair into `data`. With markers at 0, 100 and 250 in 300
    // bytes the result is (0,100), (100,150), (250,50). Bytes in front of a first marker that is
    // not at 0 become a piece of their own.
    Pieces out;
    size_t start = 0;
    // Starting at 1 keeps a marker at offset 0 from producing an empty first piece. The bound is
    // written as a sum because data.size() - marker.size() would wrap around for data shorter than
    // the marker.
    for (size_t i = 1; i + marker.size() <= data.size(); ++i)
        if (std::memcmp(data.data() + i, marker.data(), marker.size()) == 0) {
            out.emplace_back(start, i - start);
            start = i;
        }
    // The last piece has no marker after it to close it, so it runs to the end of the data. Empty
    // data yields no pieces at all.
    if (start < data.size())
        out.emplace_back(start, data.size() - start);
    return out;
}

// Frames by a size function of the frame header (0: not a frame here, skip a byte).
Pieces cutBySize(const std::vector<uint8_t>& data, const std::function<size_t(const uint8_t*, size_t)>& sizeOf)
{
    // Walks from header to header by the size each one declares, and moves on one byte at a time
    // wherever sizeOf finds no header, until it is in step again.
    Pieces out;
    for (size_t at = 0; at < data.size();) {
        const size_t n = sizeOf(data.data() + at, data.size() - at);
        if (n == 0) {
            ++at;
            continue;
        }
        // A last frame that declares more bytes than remain is clipped to the data. The advance
        // below uses the unclipped size, which then ends the loop.
        out.emplace_back(at, std::min(n, data.size() - at));
        at += n;
    }
    return out;
}

// The Ogg file's Opus packets concatenated, the pieces and the codec configuration.
struct Packets {
    std::vector<uint8_t> data;
    // Offsets into `data` rather than pointers, so they stay valid while `data` grows and
    // reallocates during demuxing.
    Pieces pieces;
    std::vector<uint8_t> extraData;
};

// Any failure to open or probe returns empty Packets, which parserBench turns into a skipped
// benchmark. Packets are appended whatever their stream index while extraData comes from stream 0,
// so the input is expected to hold a single stream, as opus.ogg does.
Packets demux(const std::string& path)
{
    Packets out;
    AVFormatContext* fmt = nullptr;
    // avformat_open_input frees the context itself when it fails, so nothing is left to close on
    // this path.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
        const AVCodecParameters* par = fmt->streams[0]->codecpar;
        out.extraData.assign(par->extradata, par->extradata + par->extradata_size);
        AVPacket* pkt = av_packet_alloc();
        while (av_read_frame(fmt, pkt) >= 0) {
            // The offset is the size of `data` before the packet is appended, so this line has to
            // stay ahead of the insert.
            out.pieces.emplace_back(out.data.size(), static_cast<size_t>(pkt->size));
            out.data.insert(out.data.end(), pkt->data, pkt->data + pkt->size);
            // Releases the payload, already copied into `data`, so that the same AVPacket can be
            // filled again.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    avformat_close_input(&fmt);
    return out;
}

// Feeds the pieces in stream order and returns how many of them the parser reported as pictures,
// which can be fewer than the pieces when some carry only headers. The parser keeps state between
// calls, so each pass needs a new one.
uint64_t ingestAll(svg::BitstreamParser& parser, const std::vector<uint8_t>& data, const Pieces& pieces)
{
    uint64_t frames = 0;
    bool first = true;
    for (const auto& [at, len] : pieces) {
        bool changed = false, picture = false;
        parser.ingest(data.data() + at, static_cast<unsigned>(len), first, changed, picture);
        first = false;
        if (!picture)
            continue;
        svg::ConstPacket p(data.data() + at, static_cast<uint32_t>(len));
        bool restart = false;
        parser.getPictureInfo(p, restart);
        // Makes the result count as used, so the optimiser cannot drop the work that led to it.
        benchmark::DoNotOptimize(p.duration);
        ++frames;
    }
    return frames;
}

// Runs our parser and libavcodec's over the same bytes and reports the ratio of their medians.
// `peerPieces` decides whether the peer gets the ready-cut pieces or has to find the frame borders
// in the whole buffer itself.
void parserBench(benchmark::State& state, const std::vector<uint8_t>& data, const Pieces& pieces, AVCodecID peerId,
                 bool peerPieces, const std::function<std::unique_ptr<svg::BitstreamParser>()>& make)
{
    if (data.empty() || pieces.empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    std::vector<double> ours, peer;
    uint64_t frames = 0, peerFrames = 0;
    for (auto _ : state) {
        // This timer feeds the counters and includes building the parser. The peer runs while the
        // library's clock is paused, so the time column shows our pass alone.
        Timer t;
        std::unique_ptr<svg::BitstreamParser> parser = make();
        // Assigned, not added up: the counter shows the pictures of one pass, not of all ten.
        frames = ingestAll(*parser, data, pieces);
        ours.push_back(t.ns());
        state.PauseTiming();
        peer.push_back(parserPass(peerId, data, peerFrames, peerPieces ? &pieces : nullptr));
        state.ResumeTiming();
    }
    report(state, median(ours), median(peer), frames, data.size(), "x_av_parser_parse2");
    state.counters["frames"] = double(frames);
    state.counters["peer_frames"] = double(peerFrames);
    // Nanoseconds of work over nanoseconds of playback. A median pass of 5 ms gives 5e6 / 1e10 *
    // 100 = 0.05 %.
    state.counters["core_%"] = median(ours) / (kSeconds * 1e9) * 100;
}

void BM_MPEG4(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("mpeg4");
    // 00 00 01 B6 is the start code of a coded picture (VOP). The headers before the first picture
    // form a separate piece, and headers repeated later fall at the end of the piece before them.
    parserBench(state, data, cutAt(data, {0, 0, 1, 0xB6}), AV_CODEC_ID_MPEG4, false,
                [] { return std::make_unique<svg::MPEG4BitstreamParser>(false); });
}
// The fixed count gives every benchmark here ten samples, the set its medians are taken from.
BENCHMARK(BM_MPEG4)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_VC1(benchmark::State& state)
{
    // Static, so the stream is built once even if the library calls this function again. 250
    // frames at the 25/1 rate passed to the parser below last the ten seconds of kSeconds.
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d = vc1test::Seq().bytes();
        const std::vector<uint8_t> entry = vc1test::Entry().bytes();
        d.insert(d.end(), entry.begin(), entry.end());
        const std::vector<uint8_t> frame = vc1test::withPayload(vc1test::advancedI(), 40000);
        for (int i = 0; i < 250; ++i)
            d.insert(d.end(), frame.begin(), frame.end());
        return d;
    }();
    // The same sequence header and entry point once more, handed to the parser as its
    // configuration. Being static, it can be used in the factory lambda without a capture.
    static const std::vector<uint8_t> head = [] {
        std::vector<uint8_t> h = vc1test::Seq().bytes();
        const std::vector<uint8_t> entry = vc1test::Entry().bytes();
        h.insert(h.end(), entry.begin(), entry.end());
        return h;
    }();
    Pieces frames = cutAt(data, {0, 0, 1, 0x0D});
    // The first frame carries the sequence header and entry point in front of it.
    if (frames.size() > 1) {
        // The two pieces touch, so starting at 0 and adding the first length covers both: (0,30)
        // and (30,40000) become (0,40030). The erase comes last because frames[0].second is still
        // read here.
        frames[1].first = 0;
        frames[1].second += frames[0].second;
        frames.erase(frames.begin());
    }
    parserBench(state, data, frames, AV_CODEC_ID_VC1, false, [] {
        return std::make_unique<svg::VC1BitstreamParser>(svg::VideoParams(), 25, 1, head.data(),
                                                         static_cast<unsigned>(head.size()), false);
    });
}
BENCHMARK(BM_VC1)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MJPEG(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("mjpeg");
    parserBench(state, data, cutAt(data, {0xFF, 0xD8, 0xFF}), AV_CODEC_ID_MJPEG, false, [] {
        return std::make_unique<svg::MJPEGBitstreamParser>(30, 1, svg::ticks(33333333), svg::ClockValue(), false);
    });
}
BENCHMARK(BM_MJPEG)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AACADTS(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("adts");
    const Pieces frames = cutBySize(data, [](const uint8_t* p, size_t n) -> size_t {
        svg::adts_frame_header h;
        return svg::parse_adts_frame_header(p, static_cast<unsigned>(n), h) ? h.frame_length : 0;
    });
    parserBench(state, data, frames, AV_CODEC_ID_AAC, false,
                [] { return std::make_unique<svg::ADTSBitstreamParser>(); });
}
BENCHMARK(BM_AACADTS)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_AACLATM(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("latm");
    const Pieces frames = cutBySize(data, [](const uint8_t* p, size_t n) -> size_t {
        // A LATM frame opens with an 11-bit sync word: 0x56, then the top three bits of the next
        // byte set. Three bytes are needed before the length can be read.
        if (n < 3 || p[0] != 0x56 || (p[1] & 0xE0) != 0xE0)
            return 0;
        // The low 5 bits of the second byte and the whole third byte form a 13-bit length that
        // leaves out these three bytes. For 56 E1 20 it is 0x120 = 288, so the frame takes 291
        // bytes.
        return 3 + (((p[1] & 0x1Fu) << 8) | p[2]);
    });
    parserBench(state, data, frames, AV_CODEC_ID_AAC_LATM, false,
                [] { return std::make_unique<svg::LATMAACBitstreamParser>(nullptr, 0); });
}
BENCHMARK(BM_AACLATM)->Unit(benchmark::kMillisecond)->Iterations(10);

// Serves both AC-3 and E-AC-3, which go through one header function and one parser class on our
// side; only libavcodec's codec id differs between the two benchmarks.
size_t ac3Size(const uint8_t* p, size_t n)
{
    svg::ac3_frame_header h;
    return svg::parse_ac3_frame_header(p, static_cast<unsigned>(n), h) ? h.frameSize : 0;
}

void BM_AC3(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("ac3");
    parserBench(state, data, cutBySize(data, ac3Size), AV_CODEC_ID_AC3, false,
                [] { return std::make_unique<svg::AC3BitstreamParser>(); });
}
BENCHMARK(BM_AC3)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EAC3(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("eac3");
    parserBench(state, data, cutBySize(data, ac3Size), AV_CODEC_ID_EAC3, false,
                [] { return std::make_unique<svg::AC3BitstreamParser>(); });
}
BENCHMARK(BM_EAC3)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_DTS(benchmark::State& state)
{
    const std::vector<uint8_t>& data = stream("dts");
    const Pieces frames = cutBySize(data, [](const uint8_t* p, size_t n) -> size_t {
        svg::dts_frame_header h;
        return svg::parse_dts_frame_header(p, static_cast<unsigned>(n), h) ? h.frameSize : 0;
    });
    parserBench(state, data, frames, AV_CODEC_ID_DTS, false,
                [] { return std::make_unique<svg::DTSBitstreamParser>(); });
}
BENCHMARK(BM_DTS)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Opus(benchmark::State& state)
{
    std::string path;
    if (stream("opus.ogg", &path).empty()) {
        state.SkipWithError("ffmpeg could not make the stream");
        return;
    }
    // Must follow the stream() call above, which fills in `path`. Static, so the file is demuxed
    // once and the factory lambda can reach the codec configuration without a capture.
    static const Packets packets = demux(path);
    parserBench(state, packets.data, packets.pieces, AV_CODEC_ID_OPUS, true, [] {
        return std::make_unique<svg::OpusBitstreamParser>(packets.extraData.data(),
                                                          static_cast<unsigned>(packets.extraData.size()));
    });
}
BENCHMARK(BM_Opus)->Unit(benchmark::kMillisecond)->Iterations(10);

// Times whole processes. The two ffprobe runs happen with the library's clock paused, so its time
// column covers the media check alone.
void checkBench(benchmark::State& state, const std::string& name)
{
    std::string path;
    if (stream(name, &path).empty()) {
        state.SkipWithError("ffmpeg could not make the file");
        return;
    }
    std::vector<double> ours, peer, same;
    int status = 0;
    for (auto _ : state) {
        ours.push_back(qovbench::runOnce({QOV_TELVORA_BIN, "-mediacheck", "-t", "LP3", path}, &status));
        state.PauseTiming();
        peer.push_back(qovbench::runOnce({"ffprobe", "-v", "error", "-show_streams", path}));
        // The probe size is in bytes and the analysis duration in microseconds.
        same.push_back(qovbench::runOnce({"ffprobe", "-v", "error", "-fflags", "+igndts", "-probesize", "1048576",
                                          "-analyzeduration", "2000000", "-show_streams", path}));
        state.ResumeTiming();
    }
    if (status != 0)
        state.SkipWithError("the media check failed");
    // runOnce gives seconds, hence the factor 1e3. The ratios divide the peer by ours: 0.05 s
    // against 0.02 s reads 2.5.
    state.counters["ms"] = median(ours) * 1e3;
    state.counters["x_ffprobe"] = median(peer) / median(ours);
    state.counters["x_ffprobe_same"] = median(same) / median(ours);
}

void BM_MediaCheckH264AAC(benchmark::State& state)
{
    checkBench(state, "check-h264.mp4");
}
BENCHMARK(BM_MediaCheckH264AAC)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MediaCheckHEVC(benchmark::State& state)
{
    checkBench(state, "check-hevc.mkv");
}
BENCHMARK(BM_MediaCheckHEVC)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MediaCheckMPEG4MP3(benchmark::State& state)
{
    checkBench(state, "check-mpeg4.avi");
}
BENCHMARK(BM_MediaCheckMPEG4MP3)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_MediaCheckAC3(benchmark::State& state)
{
    checkBench(state, "check-ac3.mkv");
}
BENCHMARK(BM_MediaCheckAC3)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
