#include "device/svglib/streaming/RTSPMedia.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/URI.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using svg::RTSPSource2;
using svg::ticks;
using Bytes = std::vector<uint8_t>;

namespace {

TEST(RTSPMediaTest, parseHexaReadsPairsOfDigits)
{
    EXPECT_EQ(svg::parseHexa("0a1B"), (Bytes{0x0A, 0x1B}));
    EXPECT_EQ(svg::parseHexa("1190"), (Bytes{0x11, 0x90}));
    EXPECT_TRUE(svg::parseHexa("0a1").empty());
    EXPECT_TRUE(svg::parseHexa("0x12").empty());
    EXPECT_TRUE(svg::parseHexa("").empty());
    EXPECT_TRUE(svg::parseHexa(nullptr).empty());
}

TEST(RTSPMediaTest, parseH264ConfigStrMakesAnAnnexBStream)
{
    // "Z0I=" is 67 42, "aMo=" is 68 ca.
    EXPECT_EQ(svg::parseH264ConfigStr("Z0I=,aMo="), (Bytes{0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCA}));
    EXPECT_EQ(svg::parseH264ConfigStr("Z0I=,,aMo="), (Bytes{0, 0, 1, 0x67, 0x42, 0, 0, 1})); // an empty set ends it
    EXPECT_TRUE(svg::parseH264ConfigStr("").empty());
    EXPECT_TRUE(svg::parseH264ConfigStr(nullptr).empty());
}

struct AudioCase {
    const char* payload;
    uint32_t rate, channels;
    const char* config;
    QOVCodecType codec;
    uint32_t expectedRate, expectedChannels, bitRate;
    Bytes extra;
};

class RTSPMediaAudioTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(RTSPMediaAudioTest, describesAudioPayloads)
{
    const AudioCase& c = GetParam();
    RTSPSource2::Subsession s;
    s.medium = "audio";
    s.codec = c.payload;
    s.config = c.config;
    svg::AudioStreamInfo info;
    info.sampleRate = c.rate;
    info.channels = c.channels;
    EXPECT_TRUE(RTSPSource2::getAudioStreamInfoForCodec(c.payload, info, s));
    EXPECT_EQ(info.codec, c.codec);
    EXPECT_EQ(info.sampleRate, c.expectedRate);
    EXPECT_EQ(info.channels, c.expectedChannels);
    EXPECT_EQ(info.bitRate, c.bitRate);
    if (!c.extra.empty()) {
        EXPECT_EQ(info.extraData, c.extra);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, RTSPMediaAudioTest,
    ::testing::Values(
        AudioCase{"MPA", 96000, 2, "", QOV_CODEC_MP3, 0, 2, 0, {}},
        AudioCase{"MPA", 44100, 2, "", QOV_CODEC_MP3, 44100, 2, 0, {}},
        AudioCase{"MPEG4-GENERIC", 48000, 2, "1190", QOV_CODEC_AAC, 48000, 2, 0, {0x11, 0x90}},
        AudioCase{"MPEG4-GENERIC", 48000, 2, "zz", QOV_CODEC_AAC, 0, 2, 0, {}}, // undecodable: AAC, rate unknown
        // The StreamMuxConfig's AudioSpecificConfig (AAC-LC, 44.1 kHz, mono), not the SDP's rate.
        AudioCase{"MP4A-LATM", 90000, 2, "40002410", QOV_CODEC_AAC, 44100, 1, 0, {0x12, 0x08, 0x00}},
        AudioCase{"MP4A-LATM", 48000, 2, "c0", QOV_CODEC_AAC, 0, 2, 0, {}}, // not a version-0 config
        AudioCase{"L16", 44100, 2, "", QOV_CODEC_PCM, 44100, 2, 705600,
                  {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 18, 0}},
        AudioCase{"L8", 8000, 2, "", QOV_CODEC_PCM, 8000, 2, 64000,
                  {1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 8, 0, 18, 0}},
        AudioCase{"PCMU", 8000, 1, "", QOV_CODEC_G711U, 8000, 1, 64000, {}},
        AudioCase{"PCMA", 8000, 1, "", QOV_CODEC_G711A, 8000, 1, 64000, {}},
        AudioCase{"G726-24", 8000, 1, "", QOV_CODEC_G726LE, 8000, 1, 24000, {}},
        AudioCase{"AC3", 48000, 6, "", QOV_CODEC_AC3, 48000, 6, 0, {}},
        AudioCase{"OPUSX", 48000, 2, "", QOV_CODEC_UNKNOWN, 48000, 2, 0, {}}),
    [](const auto& info) {
        std::string n;
        for (char ch : std::string(info.param.payload) + "_" + std::to_string(info.param.rate))
            n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n + "_" + std::to_string(info.index);
    });

TEST(RTSPMediaTest, aacFramesLastTheirSamples)
{
    RTSPSource2::Subsession s;
    s.config = "1190";
    svg::AudioStreamInfo info;
    RTSPSource2::getAudioStreamInfoForCodec("MPEG4-GENERIC", info, s);
    EXPECT_EQ(info.rateNum, 375u); // 48,000 / 1,024 reduced
    EXPECT_EQ(info.rateDen, 8u);
    EXPECT_EQ(info.frameDuration.count(), 21333333);
}

TEST(RTSPMediaTest, videoDescriptionsAreCompleteWhenTheDescriptionSaysEnough)
{
    struct Case {
        const char* payload;
        uint32_t width, height;
        const char* sprop;
        bool complete;
        QOVCodecType codec;
    };
    const Case cases[] = {
        {"JPEG", 640, 480, "", true, QOV_CODEC_MJPEG}, {"JPEG", 0, 0, "", false, QOV_CODEC_MJPEG},
        {"MPV", 0, 0, "", false, QOV_CODEC_MPEG2},     {"H264", 0, 0, "", false, QOV_CODEC_H264},
        {"H264", 0, 0, "AAAA", true, QOV_CODEC_UNKNOWN}, // undecodable parameter sets: refused
        {"XYZ", 0, 0, "", true, QOV_CODEC_UNKNOWN},
    };
    for (const auto& c : cases) {
        RTSPSource2::Subsession s;
        s.medium = "video";
        if (c.sprop[0])
            s.attributes["sprop-parameter-sets"] = c.sprop;
        auto v = std::make_shared<svg::VideoStreamInfo>();
        v->width = c.width;
        v->height = c.height;
        std::shared_ptr<svg::StreamInfo> info = v;
        EXPECT_EQ(RTSPSource2::getVideoStreamInfoForCodec(c.payload, info, s, ""), c.complete) << c.payload;
        EXPECT_EQ(info->codec, c.codec) << c.payload;
    }
}

int freeUDPPort()
{
    return qovtest::freePort(SOCK_DGRAM);
}

std::string waitForSDP(const std::string& path)
{
    for (int i = 0; i < 500; ++i) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        const std::string text = s.str();
        const size_t m = text.find("m=");
        if (m != std::string::npos && text.find('\n', m) != std::string::npos) // static types have no rtpmap
            return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::string();
}

struct SenderCase {
    const char* name;
    std::vector<std::string> input; // ffmpeg's input and codec options, or a gst-launch pipeline
    QOVCodecType codec;
    uint32_t width = 0;     // a video stream's, as the stream itself tells
    // A gst-launch sender's description (PORT: its port), which sends no RTCP; ffmpeg writes
    // its own and sends sender reports.
    const char* sdp = "";
};

std::string replacePort(std::string text, int port)
{
    for (size_t at; (at = text.find("PORT")) != std::string::npos;)
        text.replace(at, 4, std::to_string(port));
    return text;
}

void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.name; }

class RTSPMediaLiveTest : public ::testing::TestWithParam<SenderCase> {};

// ffmpeg sends one elementary stream over RTP (with RTCP sender reports) to loopback; its
// session description, as an "application/sdp" data URI, plays through the source.
TEST_P(RTSPMediaLiveTest, playsAnRTPSenderFromItsDescription)
{
    const SenderCase& c = GetParam();
    const int port = freeUDPPort() & ~1; // RTP on the even port, RTCP on the next
    const std::string dir = ::testing::TempDir() + "/rtsp-media-" + std::to_string(::getpid()) + c.name;
    std::filesystem::create_directories(dir);
    const bool gst = c.sdp[0] != '\0';
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re"};
    if (gst)
        argv = {"gst-launch-1.0", "-q"};
    for (const std::string& word : c.input)
        argv.push_back(replacePort(word, port));
    if (!gst)
        argv.insert(argv.end(), {"-t", "20", "-sdp_file", dir + "/s.sdp", "-f", "rtp",
                                 "rtp://127.0.0.1:" + std::to_string(port)});
    qovtest::ChildProcess sender;
    sender.start(argv, dir + "/sender.log");
    const std::string sdp = gst ? replacePort(c.sdp, port) : waitForSDP(dir + "/s.sdp");
    ASSERT_FALSE(sdp.empty());

    // Detached however the test ends, so that a failed expectation leaves no source behind.
    auto* source = new RTSPSource2(nullptr, std::string());
    svg::MMSource2UPtr owner(source);
    ASSERT_TRUE(source->open(URI::fromData(sdp, "application/sdp"), "application/sdp", "", true, true, ticks(0),
                             ticks(0), 0, 0, 0, 0, -1, -1, -1, -1, "", "", nullptr));
    int packets = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    auto synchronised = [&] {
        return gst || (source->state() == 1 && source->subsessionStates()[0]->rtcpSynchronised());
    };
    while (std::chrono::steady_clock::now() < deadline && (packets < 20 || !synchronised())) {
        if (source->state() == 1) {
            const svg::Packet* p = nullptr;
            bool lost = false;
            while (source->getNextPacket(0, p, lost) == 0) {
                ++packets;
                EXPECT_GT(p->size, 0u);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(packets, 20);
    EXPECT_TRUE(synchronised());
    ASSERT_EQ(source->streams.size(), 1u);
    EXPECT_EQ(source->streams[0]->info->codec, c.codec);
    if (c.width) {
        const auto* video = dynamic_cast<const svg::VideoStreamInfo*>(source->streams[0]->info.get());
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->width, c.width);
    }
    owner.reset();
    RTSPSource2::fini();
    EXPECT_EQ(RTSPSource2::ms_uRTSPCount.load(), 0u);
    sender.stop();
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, RTSPMediaLiveTest,
    ::testing::Values(SenderCase{"h264",
                                 {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-c:v", "libx264", "-preset",
                                  "ultrafast", "-g", "10", "-bf", "0"},
                                 QOV_CODEC_H264},
                      SenderCase{"aac", {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-c:a", "aac"}, QOV_CODEC_AAC},
                      SenderCase{"pcmu", {"-f", "lavfi", "-i", "sine=sample_rate=8000", "-c:a", "pcm_mulaw"},
                                 QOV_CODEC_G711U},
                      SenderCase{"mjpeg",
                                 {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-c:v", "mjpeg", "-huffman", "default",
                                  "-pix_fmt", "yuvj420p", "-q:v", "5"},
                                 QOV_CODEC_MJPEG,
                                 320},
                      SenderCase{"latm",
                                 {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-ac", "2", "-c:a", "aac", "-rtpflags",
                                  "latm"},
                                 QOV_CODEC_AAC},
                      SenderCase{"gst_jpeg",
                                 {"videotestsrc", "is-live=true", "!", "video/x-raw,format=I420,width=320,height=240,framerate=25/1",
                                  "!", "jpegenc", "!", "rtpjpegpay", "!", "udpsink", "host=127.0.0.1", "port=PORT"},
                                 QOV_CODEC_MJPEG,
                                 320,
                                 "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=jpeg\r\nc=IN IP4 127.0.0.1\r\n"
                                 "m=video PORT RTP/AVP 26\r\n"},
                      SenderCase{"gst_latm",
                                 {"audiotestsrc", "is-live=true", "!", "audio/x-raw,rate=48000,channels=2", "!",
                                  "voaacenc", "!", "rtpmp4apay", "pt=96", "!", "udpsink", "host=127.0.0.1",
                                  "port=PORT"},
                                 QOV_CODEC_AAC,
                                 0,
                                 "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=latm\r\nc=IN IP4 127.0.0.1\r\n"
                                 "m=audio PORT RTP/AVP 96\r\na=rtpmap:96 MP4A-LATM/48000/2\r\n"
                                 "a=fmtp:96 cpresent=0;config=400023203fc0\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
