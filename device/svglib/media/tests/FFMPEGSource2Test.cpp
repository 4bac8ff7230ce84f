// The FFmpeg demux source over the fixture clips, compared with ffprobe; reading and seeking
// details; badly interleaved files.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using svg::MMSource2;
using svg::ticks;
using namespace std::chrono_literals;

std::string clip(const std::string& name)
{
    return std::string(QOV_MEDIA_CLIPS) + "/" + name;
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string commandOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// What ffprobe says about a file: one map of fields per stream and per packet, in file order.
struct Probe {
    using Fields = std::map<std::string, std::string>;
    std::vector<Fields> streams;
    std::vector<Fields> packets;
    Fields format;
};

Probe ffprobe(const std::string& path)
{
    Probe probe;
    std::istringstream lines(commandOutput(
        "ffprobe -v error -show_entries "
        "stream=index,codec_name,codec_type,width,height,sample_rate,channels,time_base,r_frame_rate,duration,"
        "extradata_size,start_pts:"
        "packet=stream_index,pts,dts,duration,size,flags:format=duration -of compact '" +
        path + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream parts(line);
        std::string section, token;
        std::getline(parts, section, '|');
        Probe::Fields fields;
        while (std::getline(parts, token, '|')) {
            const size_t eq = token.find('=');
            if (eq != std::string::npos)
                fields.emplace(token.substr(0, eq), token.substr(eq + 1)); // the first one wins
        }
        if (section == "stream" && fields.count("index") &&
            std::stoul(fields.at("index")) == probe.streams.size()) // programs list their streams again
            probe.streams.push_back(fields);
        else if (section == "packet")
            probe.packets.push_back(fields);
        else if (section == "format")
            probe.format = fields;
    }
    return probe;
}

AVRational rational(const std::string& text)
{
    AVRational r{0, 0};
    std::sscanf(text.c_str(), "%d/%d", &r.num, &r.den);
    return r;
}

bool has(const Probe::Fields& f, const char* key)
{
    auto it = f.find(key);
    return it != f.end() && it->second != "N/A" && !it->second.empty();
}

int64_t number(const Probe::Fields& f, const char* key)
{
    return std::stoll(f.at(key));
}

// av_rescale (x, tb.num × 10^9, tb.den): rounded to the nearest, halves away from zero.
int64_t toTicks(int64_t x, AVRational tb)
{
    if (tb.num == 1 && tb.den == 1000000000)
        return x;
    const __int128 n = static_cast<__int128>(x) * tb.num * 1000000000;
    const __int128 half = tb.den / 2;
    return static_cast<int64_t>(n >= 0 ? (n + half) / tb.den : -((-n + half) / tb.den));
}

uint32_t gcdOf(uint32_t a, uint32_t b)
{
    while (b) {
        const uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

struct ClipCase {
    const char* file;
    const char* mime;
    std::vector<QOVCodecType> codecs; // per used stream, in order
    bool startCodes;                  // the video packets carry start codes
};

std::ostream& operator<<(std::ostream& os, const ClipCase& c)
{
    return os << c.file;
}

QOVCodecType expectedCodec(const std::string& name)
{
    static const std::map<std::string, QOVCodecType> names = {
        {"h264", QOV_CODEC_H264},      {"hevc", QOV_CODEC_HEVC},   {"aac", QOV_CODEC_AAC},
        {"opus", QOV_CODEC_OPUS},      {"subrip", QOV_CODEC_SUB_SRT}, {"mpeg2video", QOV_CODEC_MPEG2},
        {"ac3", QOV_CODEC_AC3},        {"mp2", QOV_CODEC_MP3},     {"mp3", QOV_CODEC_MP3},
        {"mjpeg", QOV_CODEC_MJPEG},    {"pcm_s16le", QOV_CODEC_PCM}, {"mpeg4", QOV_CODEC_MPEG4},
        {"av1", QOV_CODEC_AV1},        {"eac3", QOV_CODEC_EAC3},   {"wmav2", QOV_CODEC_WMAV2},
    };
    auto it = names.find(name);
    return it == names.end() ? QOV_CODEC_UNKNOWN : it->second;
}

class FFMPEGSource2ClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(FFMPEGSource2ClipTest, streamsAndPacketsMatchFfprobe)
{
    const ClipCase& c = GetParam();
    const Probe probe = ffprobe(clip(c.file));
    ASSERT_FALSE(probe.streams.empty()) << "ffprobe failed on " << c.file;

    mediatest::ScratchFactory files;
    auto resAc = files.open(URI::fromFileName(clip(c.file)));
    ASSERT_TRUE(resAc->get(ResAc::GET_DEFAULT));
    svg::MMSource2UPtr source = MMSource2::openResAc(resAc, c.mime, nullptr, true, true, false, 0ms, 0ms, 0, 0, 0, 0,
                                                     0, -1, -1, -1, -1, std::string(), std::string(), std::string());
    ASSERT_TRUE(source);
    auto* ff = dynamic_cast<svg::FFMPEGSource2*>(source.get());
    ASSERT_NE(ff, nullptr);
    ASSERT_EQ(source->streams.size(), c.codecs.size());
    const std::vector<int>& map = ff->streamMap();
    ASSERT_EQ(map.size(), probe.streams.size());

    // Descriptions.
    for (size_t ci = 0; ci < probe.streams.size(); ++ci) {
        const Probe::Fields& ps = probe.streams[ci];
        if (map[ci] < 0)
            continue;
        const svg::StreamInfo& info = *source->streams[static_cast<size_t>(map[ci])]->info;
        SCOPED_TRACE(std::string(c.file) + " stream " + std::to_string(ci) + " " + ps.at("codec_name"));
        EXPECT_EQ(info.codec, expectedCodec(ps.at("codec_name")));
        EXPECT_EQ(info.codec, c.codecs[static_cast<size_t>(map[ci])]);
        // Rate: the container's frame rate unless AVI or finer than the time base, else the time base.
        const AVRational tb = rational(ps.at("time_base"));
        const AVRational r = rational(has(ps, "r_frame_rate") ? ps.at("r_frame_rate") : "0/0");
        uint32_t num = static_cast<uint32_t>(tb.den), den = static_cast<uint32_t>(tb.num);
        const bool avi = std::string(c.mime) == "video/x-msvideo";
        if (r.num && r.den && !avi &&
            !(static_cast<int64_t>(r.num) * tb.num > static_cast<int64_t>(r.den) * tb.den)) {
            num = static_cast<uint32_t>(r.num);
            den = static_cast<uint32_t>(r.den);
        }
        // An AAC configuration describes the stream: one packet per 1024 samples.
        if (ps.at("codec_name") == "aac" && has(ps, "extradata_size") && number(ps, "extradata_size") > 0) {
            num = static_cast<uint32_t>(number(ps, "sample_rate"));
            den = 1024;
        }
        const uint32_t g = gcdOf(num, den);
        if (g > 1) {
            num /= g;
            den /= g;
        }
        EXPECT_EQ(info.rateNum, num);
        EXPECT_EQ(info.rateDen, den);
        // Duration: the stream's, else the container's. A program or transport stream's picture or
        // sound stream that ends up to a second before its container (the demuxer's estimate
        // reads the last time stamps, which may leave out unstamped last pictures) lasts as the
        // container, where that duration comes from the time stamps.
        ASSERT_TRUE(info.duration.isResolved());
        double seconds = std::stod(has(ps, "duration") ? ps.at("duration") : probe.format.at("duration"));
        const AVFormatContext* format = ff->formatContext();
        const double whole = std::stod(probe.format.at("duration"));
        if ((format->iformat->flags & AVFMT_TS_DISCONT) && format->duration_estimation_method == AVFMT_DURATION_FROM_PTS &&
            (info.type == STREAM_TYPE_VIDEO || info.type == STREAM_TYPE_AUDIO) && seconds < whole &&
            whole - seconds <= 1.0)
            seconds = whole;
        EXPECT_NEAR(static_cast<double>(info.duration.ticks.count()) / 1e9, seconds, 1e-6);
        if (info.type == STREAM_TYPE_VIDEO) {
            const auto& v = static_cast<const svg::VideoStreamInfo&>(info);
            EXPECT_EQ(v.width, static_cast<uint32_t>(number(ps, "width")));
            EXPECT_EQ(v.height, static_cast<uint32_t>(number(ps, "height")));
        } else if (info.type == STREAM_TYPE_AUDIO) {
            const auto& a = static_cast<const svg::AudioStreamInfo&>(info);
            EXPECT_EQ(a.sampleRate, static_cast<uint32_t>(number(ps, "sample_rate")));
            EXPECT_EQ(a.channels, static_cast<uint32_t>(number(ps, "channels")));
        }
    }

    // Packets, through demuxToTime.
    auto sinks = mediatest::attachRecordingSinks(*source);
    EXPECT_EQ(mediatest::playThrough(*source, 40ms, 2000), MMSource2::DEMUX_END);
    int64_t offset = std::numeric_limits<int64_t>::min();
    // A program or transport stream counts from its played streams' earliest start.
    if (ff->formatContext()->iformat->flags & AVFMT_TS_DISCONT) {
        int64_t earliest = std::numeric_limits<int64_t>::max();
        for (size_t ci = 0; ci < probe.streams.size(); ++ci) {
            const Probe::Fields& ps = probe.streams[ci];
            if (map[ci] >= 0 && has(ps, "start_pts") &&
                (ps.at("codec_type") == "video" || ps.at("codec_type") == "audio"))
                earliest = std::min(earliest, toTicks(number(ps, "start_pts"), rational(ps.at("time_base"))));
        }
        if (earliest != std::numeric_limits<int64_t>::max() && earliest > 0)
            offset = earliest;
    }
    std::vector<std::vector<const Probe::Fields*>> expected(source->streams.size());
    for (const Probe::Fields& pp : probe.packets) {
        const int ci = static_cast<int>(number(pp, "stream_index"));
        if (map[static_cast<size_t>(ci)] < 0 || number(pp, "size") < 1)
            continue;
        expected[static_cast<size_t>(map[static_cast<size_t>(ci)])].push_back(&pp);
        if (offset == std::numeric_limits<int64_t>::min() && (has(pp, "pts") || has(pp, "dts"))) {
            const AVRational tb = rational(probe.streams[static_cast<size_t>(ci)].at("time_base"));
            const int64_t t = toTicks(number(pp, has(pp, "pts") ? "pts" : "dts"), tb);
            offset = t <= 1000000000 ? 0 : t;
        }
    }
    for (size_t i = 0; i < source->streams.size(); ++i) {
        SCOPED_TRACE(std::string(c.file) + " our stream " + std::to_string(i));
        const auto& sent = sinks[i]->sent;
        ASSERT_EQ(sent.size(), expected[i].size());
        int ci = 0;
        while (map[static_cast<size_t>(ci)] != static_cast<int>(i))
            ++ci;
        const AVRational tb = rational(probe.streams[static_cast<size_t>(ci)].at("time_base"));
        // A stream that reorders its pictures and stamps them: a picture without its own
        // presentation time gets none (its decoding time lies before it).
        const auto* video = dynamic_cast<const svg::VideoStreamInfo*>(source->streams[i]->info.get());
        bool stamped = false;
        for (size_t k = 0; k < sent.size(); ++k) {
            const Probe::Fields& pp = *expected[i][k];
            SCOPED_TRACE("packet " + std::to_string(k));
            EXPECT_EQ(sent[k].size, static_cast<uint32_t>(number(pp, "size")));
            stamped |= has(pp, "pts");
            if (!has(pp, "pts") && stamped && video && video->reorderDepth > 0) {
                EXPECT_EQ(sent[k].pts, ticks::min());
            } else if (has(pp, "pts") || has(pp, "dts")) {
                EXPECT_EQ(sent[k].pts.count(), toTicks(number(pp, has(pp, "pts") ? "pts" : "dts"), tb) - offset);
            } else {
                EXPECT_EQ(sent[k].pts, ticks::min());
            }
            if (has(pp, "duration")) {
                // The MPEG audio and AAC parsers give each frame t(n + 1) - t(n) of the exact sample
                // times, so their durations alternate around the container's rounded one by at most
                // a nanosecond.
                const int64_t want = toTicks(number(pp, "duration"), tb);
                const QOVCodecType codec = source->streams[i]->info->codec;
                if ((codec == QOV_CODEC_AAC || codec == QOV_CODEC_AAC_LATM) && k + 1 == sent.size()) {
                    // The container may end on a part of a frame; the parser times whole frames.
                    EXPECT_GE(sent[k].duration.count() + 1, want);
                } else if (codec == QOV_CODEC_WMAV2 || codec == QOV_CODEC_WMAPRO) {
                    // The WMA parsers count the frames of each packet: exact times, where ASF's
                    // are whole milliseconds.
                    EXPECT_LT(std::llabs(sent[k].duration.count() - want), toTicks(1, tb));
                } else if (codec == QOV_CODEC_MP3 || codec == QOV_CODEC_AAC || codec == QOV_CODEC_AAC_LATM) {
                    EXPECT_LE(std::llabs(sent[k].duration.count() - want), 1);
                } else {
                    EXPECT_EQ(sent[k].duration.count(), want);
                }
            }
            if (source->streams[i]->info->type != STREAM_TYPE_VIDEO) {
                EXPECT_EQ(sent[k].key, pp.at("flags").find('K') != std::string::npos);
            }
            if (c.startCodes && source->streams[i]->info->type == STREAM_TYPE_VIDEO) {
                EXPECT_TRUE(sent[k].startCode);
            }
        }
        if (source->streams[i]->info->type != STREAM_TYPE_SUBTITLE) {
            EXPECT_TRUE(sinks[i]->stopped); // drained at the end
        }
    }
}

// A case's test name: its file's name, each character other than a letter or digit made '_'.
template <class Case>
std::string fileNameOf(const ::testing::TestParamInfo<Case>& info)
{
    std::string name = info.param.file;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, FFMPEGSource2ClipTest,
    ::testing::Values(ClipCase{"clip.mp4", "video/mp4", {QOV_CODEC_H264, QOV_CODEC_AAC}, true},
                      ClipCase{"faststart.mp4", "video/mp4", {QOV_CODEC_H264, QOV_CODEC_AAC}, true},
                      ClipCase{"clip.mkv", "video/x-matroska", {QOV_CODEC_HEVC, QOV_CODEC_OPUS, QOV_CODEC_SUB_SRT}, true},
                      ClipCase{"clip.ts", "video/MP2T", {QOV_CODEC_MPEG2, QOV_CODEC_AC3}, false},
                      ClipCase{"clip.mpg", "video/mpeg", {QOV_CODEC_MPEG2, QOV_CODEC_MP3}, false},
                      ClipCase{"mjpeg.avi", "video/x-msvideo", {QOV_CODEC_MJPEG, QOV_CODEC_PCM}, false},
                      ClipCase{"mpeg4.avi", "video/x-msvideo", {QOV_CODEC_MPEG4, QOV_CODEC_MP3}, false},
                      ClipCase{"av1.mkv", "video/x-matroska", {QOV_CODEC_AV1, QOV_CODEC_EAC3}, false},
                      ClipCase{"clip.wma", "audio/x-ms-wma", {QOV_CODEC_WMAV2}, false},
                      ClipCase{"clip.wav", "audio/wav", {QOV_CODEC_PCM}, false}),
    fileNameOf<ClipCase>);

// ---- direct use of the source ------------------------------------------------------------------

// A data accessor that can say its bytes are not there yet.
class SlowData : public ResAcData {
public:
    using ResAcData::ResAcData;
    bool checkAvailable(size_t) override { return available; }
    bool available = true;
};

std::shared_ptr<SlowData> dataOf(const std::string& path, const std::string& mime)
{
    return std::make_shared<SlowData>(nullptr, URI::fromData(fileBytes(path), std::string(mime)), URI(), -1);
}

struct Opened {
    std::unique_ptr<svg::FFMPEGSource2> source;
    std::vector<std::unique_ptr<mediatest::RecordingSink>> sinks;
    bool hasVideo = false, hasAudio = false;
};

Opened openSource(const std::shared_ptr<ResAc>& resAc, const std::string& mime, bool sinks = true)
{
    Opened o;
    o.source = std::make_unique<svg::FFMPEGSource2>();
    if (!o.source->open(resAc, ContentType(mime), std::string(), o.hasVideo, o.hasAudio, 0ms, 0, 0, -1, -1, -1, -1,
                        std::string(), std::string(), nullptr))
        o.source.reset();
    else if (sinks)
        o.sinks = mediatest::attachRecordingSinks(*o.source);
    return o;
}

TEST(FFMPEGSource2Test, aVP9StreamIsLeftOutAndTheFileStillOpens)
{
    LogCapture log(svg::loggerName(svg::MEDIA));
    Opened o = openSource(dataOf(clip("vp9.webm"), "video/webm"), "video/webm");
    ASSERT_TRUE(o.source);
    EXPECT_NE(log.text().find("Unsupported media stream: ffmpeg codec id=" + std::to_string(AV_CODEC_ID_VP9)),
              std::string::npos)
        << log.text();
    // Once for the medium, with the file and the codec's name as the media check gives them.
    const std::string warning = "Unsupported media '";
    const size_t at = log.text().find(warning);
    ASSERT_NE(at, std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(warning, at + 1), std::string::npos) << log.text();
    const std::string line = log.text().substr(at, log.text().find('\n', at) - at);
    EXPECT_NE(line.find("data:video/webm,[...]': Video codec not supported: Google VP9."), std::string::npos) << line;
    ASSERT_EQ(o.source->streams.size(), 1u);
    EXPECT_EQ(o.source->streams[0]->info->codec, QOV_CODEC_OPUS);
    EXPECT_TRUE(o.hasVideo); // the container has video, even though it is not used
    EXPECT_TRUE(o.hasAudio);
}

// A valid "ftyp" box, then a "moov" box that claims 4 GB and holds one track box of noise:
// FFmpeg opens it and finds one data stream of no codec, nothing to show or hear.
std::string mp4WithANoiseTrack()
{
    auto box = [](uint32_t size, const char* type) {
        std::string b = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
        return b + type;
    };
    std::string noise(60000, '\0');
    std::mt19937 random(128);
    for (char& c : noise)
        c = char(random() & 0xff);
    std::string ftyp = box(24, "ftyp") + "isom" + std::string("\0\0\2\0", 4) + "isomiso2";
    return ftyp + box(4000000000u, "moov") + box(8 + noise.size(), "trak") + noise;
}

TEST(FFMPEGSource2Test, aFileWithoutPictureOrSoundOpensAndIsNamedOnce)
{
    LogCapture log(svg::loggerName(svg::MEDIA));
    auto data = std::make_shared<SlowData>(nullptr, URI::fromData(mp4WithANoiseTrack(), "video/mp4"), URI(), -1);
    Opened o = openSource(data, "video/mp4");
    ASSERT_TRUE(o.source) << log.text();
    EXPECT_FALSE(o.hasVideo);
    EXPECT_FALSE(o.hasAudio);
    EXPECT_TRUE(o.source->streams.empty());
    const std::string warning = "Unsupported media 'data:video/mp4,[...]': Media does not contain audio or video";
    const size_t at = log.text().find(warning);
    ASSERT_NE(at, std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("Unsupported media '", at + 1), std::string::npos) << log.text();
}

TEST(FFMPEGSource2Test, programAndTransportStreamsCountFromTheirStartTime)
{
    // The program stream's muxer stamps its first picture about 0.53 s: that picture is time 0,
    // as in an MP4.
    Opened ps = openSource(dataOf(clip("clip.mpg"), "video/mpeg"), "video/mpeg");
    ASSERT_TRUE(ps.source);
    EXPECT_EQ(ps.source->demuxerName(), "mpeg");
    EXPECT_EQ(ps.source->seekPreRoll(), 625ms);
    EXPECT_GT(ps.source->startOffset(), 500ms);
    EXPECT_LT(ps.source->startOffset(), 600ms);
    svg::Packet* p = nullptr;
    ASSERT_EQ(ps.source->getNextPacket(&p), 0);
    EXPECT_GE(p->pts, 0ms);
    EXPECT_LT(p->pts, 40ms);

    // The transport stream starts at 1.4 s: its first packet is at most a frame past 0, and
    // later ones are shifted by the same offset.
    Opened ts = openSource(dataOf(clip("clip.ts"), "video/MP2T"), "video/MP2T");
    ASSERT_TRUE(ts.source);
    EXPECT_GT(ts.source->startOffset(), 1000ms);
    ASSERT_EQ(ts.source->getNextPacket(&p), 0);
    EXPECT_GE(p->pts, 0ms);
    EXPECT_LT(p->pts, 100ms);
    ASSERT_EQ(ts.source->getNextPacket(&p), 0);
    EXPECT_GE(p->pts, -40ms);
    EXPECT_LT(p->pts, 200ms);

    // Sound alone in a program stream (stamped 0.5 s) starts at 0 as well.
    Opened audio = openSource(dataOf(clip("audio.mpg"), "video/mpeg"), "video/mpeg");
    ASSERT_TRUE(audio.source);
    EXPECT_FALSE(audio.hasVideo);
    EXPECT_GT(audio.source->startOffset(), 400ms);
    ASSERT_EQ(audio.source->getNextPacket(&p), 0);
    EXPECT_EQ(p->pts, 0ms);

    // An MP4 counts from 0 already: nothing is taken off.
    Opened mp4 = openSource(dataOf(clip("clip.mp4"), "video/mp4"), "video/mp4");
    ASSERT_TRUE(mp4.source);
    ASSERT_EQ(mp4.source->getNextPacket(&p), 0);
    EXPECT_EQ(mp4.source->startOffset(), 0ms);
}

// The end of the last picture the video's timing model gave out, once the source is played to
// its end; unset when it gave none.
ticks videoEnd(const Opened& o)
{
    for (size_t i = 0; i < o.source->streams.size(); ++i) {
        const auto& st = static_cast<const svg::FileSource2::StreamState&>(*o.source->streams[i]);
        if (st.info && st.info->type == STREAM_TYPE_VIDEO && st.lastOutPts != ticks::min())
            return st.lastOutPts + st.lastOutDuration;
    }
    return ticks::min();
}

TEST(FFMPEGSource2Test, untimedLastPicturesFollowTheModelAndTheStreamsLastAsTheirContainer)
{
    // 2 s of pictures whose last timed packets lost their time stamps: the demuxer's estimate of
    // the video ends at the last stamped picture (1.64 s), the container at 1.99 s. The untimed
    // pictures follow the ones before them up to 2 s, and the streams last as the container does.
    Opened o = openSource(dataOf(clip("untimed-end.mpg"), "video/mpeg"), "video/mpeg");
    ASSERT_TRUE(o.source);
    ASSERT_TRUE(o.hasVideo);
    for (const auto& st : o.source->streams) {
        SCOPED_TRACE(st->info->getDescription());
        ASSERT_TRUE(st->info->duration.isResolved());
        EXPECT_GT(st->info->duration.ticks, 1950ms);
        EXPECT_LT(st->info->duration.ticks, 2050ms);
    }
    EXPECT_EQ(mediatest::playThrough(*o.source, 40ms, 2000), MMSource2::DEMUX_END);
    EXPECT_GT(videoEnd(o), 1960ms);
    EXPECT_LT(videoEnd(o), 2060ms);

    // A stream that ends well before its container keeps its own end (by the estimate 0.92 s of
    // the 1 s of pictures) under 2 s of sound, as one under a wild time stamp claiming hours would.
    Opened longer = openSource(dataOf(clip("longsound.mpg"), "video/mpeg"), "video/mpeg");
    ASSERT_TRUE(longer.source);
    for (const auto& st : longer.source->streams) {
        SCOPED_TRACE(st->info->getDescription());
        ASSERT_TRUE(st->info->duration.isResolved());
        const bool video = st->info->type == STREAM_TYPE_VIDEO;
        EXPECT_GT(st->info->duration.ticks, video ? 880ms : 1960ms);
        EXPECT_LT(st->info->duration.ticks, video ? 1040ms : 2060ms);
    }
}

TEST(FFMPEGSource2Test, aClockThatWrapsSoonAfterTheStartCountsFromTheFirstPicture)
{
    // The 33-bit clock wraps 0.5 s after the first picture: libavformat gives the pictures before
    // the wrap times below 0, and the first of them is time 0 of the medium, in both passes.
    Opened o = openSource(dataOf(clip("wrap.ts"), "video/MP2T"), "video/MP2T");
    ASSERT_TRUE(o.source);
    EXPECT_LT(o.source->startOffset(), -400ms);
    EXPECT_GT(o.source->startOffset(), -600ms);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass + 1));
        if (pass == 1) {
            ASSERT_TRUE(o.source->rewind());
            for (auto& sink : o.sinks)
                if (sink)
                    sink->sent.clear();
        }
        EXPECT_EQ(mediatest::playThrough(*o.source, 40ms, 2000), MMSource2::DEMUX_END);
        ticks first = ticks::max(), last = ticks::min();
        for (size_t i = 0; i < o.sinks.size(); ++i)
            if (o.sinks[i] && o.source->streams[i]->info->type == STREAM_TYPE_VIDEO)
                for (const auto& p : o.sinks[i]->sent)
                    if (p.pts != ticks::min()) {
                        first = std::min(first, p.pts);
                        last = std::max(last, p.pts);
                    }
        EXPECT_GE(first, 0ms);
        EXPECT_LT(first, 40ms);
        EXPECT_GT(last, 1900ms);
        EXPECT_LT(last, 2000ms);
        EXPECT_GT(videoEnd(o), 1960ms);
        EXPECT_LT(videoEnd(o), 2040ms);
    }
}

TEST(FFMPEGSource2Test, anchorsWithoutTheirOwnTimeAreTimedByTheModelWithoutReports)
{
    // An MPEG-1 system stream whose muxer stamped only some anchors: timed by their decoding
    // times, the others came out frames early, each reported as not increasing (the hundredth
    // with a warning, 13 s into each pass of a longer file). Two passes, the second after a rewind.
    LogCapture log(svg::loggerName(svg::MEDIA));
    Opened o = openSource(dataOf(clip("mpeg1.mpg"), "video/mpeg"), "video/mpeg");
    ASSERT_TRUE(o.source);
    ASSERT_TRUE(o.hasVideo);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass + 1));
        if (pass == 1)
            ASSERT_TRUE(o.source->rewind());
        EXPECT_EQ(mediatest::playThrough(*o.source, 40ms, 2000), MMSource2::DEMUX_END);
    }
    size_t untimed = 0, video = 0;
    for (size_t i = 0; i < o.sinks.size(); ++i) {
        if (!o.sinks[i] || o.source->streams[i]->info->type != STREAM_TYPE_VIDEO)
            continue;
        for (const auto& p : o.sinks[i]->sent) {
            ++video;
            untimed += p.pts == ticks::min();
        }
    }
    EXPECT_GT(video, 150u);
    EXPECT_GT(untimed, 10u); // the file has them
    EXPECT_EQ(log.text().find("PTS not increasing"), std::string::npos) << log.text().substr(0, 2000);
    EXPECT_EQ(log.text().find("Missing video PTS"), std::string::npos) << log.text().substr(0, 2000);
}

TEST(FFMPEGSource2Test, aSeekBeforeReadingTakesTheFirstTimeAsOffset)
{
    Opened ps = openSource(dataOf(clip("clip.mpg"), "video/mpeg"), "video/mpeg");
    ASSERT_TRUE(ps.source);
    ASSERT_TRUE(ps.source->seek(0ms));
    EXPECT_GT(ps.source->startOffset(), 500ms);
    EXPECT_LT(ps.source->startOffset(), 600ms);
    svg::Packet* p = nullptr;
    ASSERT_EQ(ps.source->getNextPacket(&p), 0);
    EXPECT_LT(p->pts, 100ms);
}

TEST(FFMPEGSource2Test, seekingLandsOnTheKeyPictureBefore)
{
    Opened o = openSource(dataOf(clip("clip.mp4"), "video/mp4"), "video/mp4");
    ASSERT_TRUE(o.source);
    ASSERT_EQ(o.source->primaryStreamIdx, 0);
    ASSERT_TRUE(o.source->seek(1500ms));
    svg::Packet* p = nullptr;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(o.source->getNextPacket(&p), 0);
        if (p->streamIndex == 0)
            break;
    }
    EXPECT_EQ(p->streamIndex, 0);
    EXPECT_TRUE(p->key);
    EXPECT_EQ(p->pts, 1000ms); // one key picture a second

    // Without a primary stream there is nothing to seek by.
    Opened none = openSource(dataOf(clip("clip.mp4"), "video/mp4"), "video/mp4", false);
    ASSERT_TRUE(none.source);
    EXPECT_FALSE(none.source->seek(1000ms));
}

TEST(FFMPEGSource2Test, nothingIsReadWhileTheBytesAreNotThere)
{
    auto data = dataOf(clip("clip.mp4"), "video/mp4");
    Opened o = openSource(data, "video/mp4");
    ASSERT_TRUE(o.source);
    data->available = false;
    svg::Packet* p = reinterpret_cast<svg::Packet*>(&o);
    EXPECT_EQ(o.source->getNextPacket(&p), 1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(o.source->demuxToTime(0ms, 0ms, svg::UTCClockValue(), 0ms, nullptr), MMSource2::DEMUX_CONTINUE);
    EXPECT_EQ(o.sinks[0]->packets, 0u);
    data->available = true;
    ASSERT_EQ(o.source->getNextPacket(&p), 0);
    EXPECT_EQ(p->streamIndex, 0);
    EXPECT_EQ(p->pts, 0ms);
}

TEST(FFMPEGSource2Test, packetCopiesShareTheBufferAndKeepTheirOffset)
{
    Opened o = openSource(dataOf(clip("clip.mp4"), "video/mp4"), "video/mp4");
    ASSERT_TRUE(o.source);
    svg::Packet* p = nullptr;
    ASSERT_EQ(o.source->getNextPacket(&p), 0);
    std::unique_ptr<svg::Packet> copy(p->dup());
    ASSERT_EQ(copy->size, p->size);
    EXPECT_EQ(copy->data, p->data); // the same reference-counted buffer
    EXPECT_EQ(copy->pts, p->pts);
    EXPECT_EQ(copy->key, p->key);
    ASSERT_EQ(o.source->getNextPacket(&p), 0);
    EXPECT_EQ(copy->data[0], 0); // still valid after the source moved on
    EXPECT_EQ(copy->data[3], 1);
}

// Writes a Matroska file with every video packet (MJPEG-labelled, `videoBytes` each) before the
// first audio packet.
bool writeVideoThenAudio(const std::string& path, int frames, int videoBytes)
{
    AVFormatContext* oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "matroska", path.c_str()) < 0)
        return false;
    AVStream* vs = avformat_new_stream(oc, nullptr);
    AVStream* as = avformat_new_stream(oc, nullptr);
    vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    vs->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    vs->codecpar->width = 320;
    vs->codecpar->height = 240;
    vs->time_base = AVRational{1, 25};
    as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    as->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    as->codecpar->sample_rate = 48000;
    av_channel_layout_default(&as->codecpar->ch_layout, 2);
    as->time_base = AVRational{1, 48000};
    bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; ok && i < frames; ++i) {
        ok = av_new_packet(pkt, videoBytes) >= 0;
        if (!ok)
            break;
        memset(pkt->data, 0x55, static_cast<size_t>(videoBytes));
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = av_rescale_q(i, AVRational{1, 25}, vs->time_base);
        pkt->duration = av_rescale_q(1, AVRational{1, 25}, vs->time_base);
        pkt->flags = AV_PKT_FLAG_KEY;
        ok = av_write_frame(oc, pkt) >= 0;
        av_packet_unref(pkt);
    }
    for (int i = 0; ok && i < frames * 2; ++i) { // 20 ms of stereo samples each
        ok = av_new_packet(pkt, 3840) >= 0;
        if (!ok)
            break;
        memset(pkt->data, 0, 3840);
        pkt->stream_index = 1;
        pkt->pts = pkt->dts = av_rescale_q(i * 960, AVRational{1, 48000}, as->time_base);
        pkt->duration = av_rescale_q(960, AVRational{1, 48000}, as->time_base);
        pkt->flags = AV_PKT_FLAG_KEY;
        ok = av_write_frame(oc, pkt) >= 0;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (ok)
        ok = av_write_trailer(oc) >= 0;
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

TEST(FFMPEGSource2Test, badlyInterleavedFilesRaiseTheBufferingAlertAndPlayVideoOn)
{
    mediatest::ScratchFactory files;
    const std::string path = files.dir() + "/video-first.mkv";
    ASSERT_TRUE(writeVideoThenAudio(path, 100, 100000));
    auto resAc = files.open(URI::fromFileName(path));
    ASSERT_TRUE(resAc->get(ResAc::GET_DEFAULT));
    LogCapture log(svg::loggerName(svg::MEDIA));
    Opened o = openSource(resAc, "video/x-matroska");
    ASSERT_TRUE(o.source);
    ASSERT_EQ(o.source->streams.size(), 2u);
    EXPECT_EQ(o.source->maxDemuxingBufferSize, 8000000u);
    EXPECT_EQ(mediatest::playThrough(*o.source, 40ms, 1000), MMSource2::DEMUX_END);
    EXPECT_NE(log.text().find("Stream demuxing failed because more than 8000000 bytes of buffering is required. "
                              "File '" +
                              URI::fromFileName(path).toUserString(false) + "' should be re-encoded."),
              std::string::npos)
        << log.text();
    EXPECT_EQ(o.source->streams[1]->sink, nullptr);
    EXPECT_EQ(o.sinks[0]->packets, 100u);
}

} // namespace

// A clip opened in the middle of a pass (begun before its document, a retry that came late)
// seeks into it before it reads a packet. Its rewind at the loop point must find the clip's
// first packet again, not the one the seek landed on: compared with that one, the rewind said it
// could not go back and the clip was opened anew at its first loop point.
struct SeekFirstCase {
    const char* file;
    const char* mime;
};

class SeekedBeforeFirstRead : public ::testing::TestWithParam<SeekFirstCase> {};

TEST_P(SeekedBeforeFirstRead, goesBackToTheClipsFirstPacket)
{
    Opened o = openSource(dataOf(clip(GetParam().file), GetParam().mime), GetParam().mime);
    ASSERT_TRUE(o.source);
    ASSERT_TRUE(o.hasVideo);
    ASSERT_TRUE(o.source->seek(1500ms)); // past the key picture at 1 s, before any read
    EXPECT_EQ(mediatest::playThrough(*o.source, 40ms, 2000), MMSource2::DEMUX_END);
    for (auto& sink : o.sinks)
        if (sink)
            sink->sent.clear();
    ASSERT_TRUE(o.source->rewind());
    EXPECT_EQ(mediatest::playThrough(*o.source, 40ms, 2000), MMSource2::DEMUX_END);
    ticks first = ticks::max();
    for (size_t i = 0; i < o.sinks.size(); ++i)
        if (o.sinks[i] && o.source->streams[i]->info->type == STREAM_TYPE_VIDEO)
            for (const auto& p : o.sinks[i]->sent)
                if (p.pts != ticks::min())
                    first = std::min(first, p.pts);
    EXPECT_LT(first, 40ms) << "the second pass began at its first picture";
}

INSTANTIATE_TEST_SUITE_P(FFMPEGSource2Test, SeekedBeforeFirstRead,
                         ::testing::Values(SeekFirstCase{"clip.mp4", "video/mp4"},
                                           SeekFirstCase{"clip.mkv", "video/x-matroska"},
                                           SeekFirstCase{"clip.ts", "video/MP2T"}),
                         fileNameOf<SeekFirstCase>);
