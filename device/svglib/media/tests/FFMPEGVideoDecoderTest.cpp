// The software video decoder on real streams: packets from the FFmpeg source are fed to it as a
// video sink would, and what it holds, sends, discards and writes is checked.
#include "device/svglib/media/FFMPEGVideoDecoder.h"

#include "device/resac/ContentType.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using svg::FFMPEGVideoDecoder;
using svg::VideoParams;

std::string clip(const std::string& name)
{
    return std::string(QOV_MEDIA_CLIPS) + "/" + name;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

using Stream = mediatest::VideoPackets;

Stream readVideo(const std::string& path)
{
    return mediatest::readVideoPackets(path);
}

class Decoder {
public:
    Decoder(QOVCodecType codec, const VideoParams& params, bool alpha = false, unsigned fpsNum = 25,
            unsigned fpsDen = 1, const std::vector<uint8_t>& extra = {})
        : device(svg::sRGB, 64, 64, nullptr), decoder(codec, "test surface")
    {
        ok = decoder.init(&device, params, fpsNum, fpsDen, extra.empty() ? nullptr : extra.data(),
                          static_cast<unsigned>(extra.size()), 1, alpha);
        stride = static_cast<int>(params.width) * (alpha ? 1 : 4);
        pixels.assign(size_t(stride) * params.height, 0);
    }
    bool feed(const svg::Packet& p, int flags = 0) { return decoder.decode(&p, flags, pixels.data(), stride); }

    svg::CairoRasterDevice device;
    FFMPEGVideoDecoder decoder;
    bool ok = false;
    int stride = 0;
    std::vector<uint8_t> pixels;
};

VideoParams paramsOf(const svg::VideoStreamInfo& info)
{
    return static_cast<const VideoParams&>(info);
}

TEST(FFMPEGVideoDecoderThreadsTest, threadsAndPipeDepthFollowCodecSizeAndMachine)
{
    struct Case {
        QOVCodecType codec;
        uint32_t w, h, cw, ch;
        bool interlaced;
        unsigned hardware;
        int depthBefore;
        int threads, depth;
    } cases[] = {
        {QOV_CODEC_H264, 1920, 1080, 1920, 1088, false, 8, 0, 2, 1},
        {QOV_CODEC_H264, 1920, 1080, 1920, 1088, true, 8, 2, 2, 4}, // + 2 threads, the 2 of yadif apart
        {QOV_CODEC_HEVC, 3840, 2160, 3840, 2160, false, 4, 0, 4, 3},
        {QOV_CODEC_AV1, 3840, 2160, 3840, 2160, false, 8, 5, 8, 3}, // replaced: ceil(sqrt(8))
        {QOV_CODEC_AV1, 1920, 1080, 1920, 1088, false, 8, 0, 4, 2},
        {QOV_CODEC_H264, 1280, 720, 1280, 720, false, 8, 0, 0, 0},   // 921,600 pixels exactly
        {QOV_CODEC_H264, 1920, 1080, 1920, 1088, false, 1, 0, 1, 0}, // one thread: no frame threads
        {QOV_CODEC_MPEG2, 1920, 1080, 1920, 1088, false, 8, 0, 0, 0},
    };
    for (const Case& c : cases) {
        VideoParams p;
        p.width = c.w;
        p.height = c.h;
        p.codedWidth = c.cw;
        p.codedHeight = c.ch;
        p.interlaced = c.interlaced;
        int depth = c.depthBefore;
        EXPECT_EQ(FFMPEGVideoDecoder::threadPlan(c.codec, p, c.hardware, depth), c.threads) << c.codec << " " << c.w;
        EXPECT_EQ(depth, c.depth) << c.codec << " " << c.w;
    }
}

// A decoder that gives each picture at once (MPEG-4 without B pictures: libavcodec drops its hint
// to 0 on the first picture) is held back until as many packets are in flight as the surface's
// reorder depth says.
TEST(FFMPEGVideoDecoderTest, outputIsHeldBackToTheSurfacesReorderDepth)
{
    Stream s = readVideo(clip("mpeg4.avi"));
    ASSERT_TRUE(s.info);
    ASSERT_GE(s.packets.size(), 10u);
    VideoParams p = paramsOf(*s.info);
    p.reorderDepth = 2;
    Decoder d(s.info->codec, p);
    ASSERT_TRUE(d.ok);
    // The first picture comes out while libavcodec still assumes 2 B pictures; from then on two
    // packets stay queued and the two pictures they would give wait with them.
    int written = 0;
    for (size_t i = 0; i < 10; ++i)
        written += d.feed(*s.packets[i], i == 0 ? 1 : 0);
    EXPECT_EQ(written, 8);
    EXPECT_EQ(d.decoder.reorderHint(), 0);
    EXPECT_EQ(d.decoder.queuedPackets(), 2u);
    EXPECT_EQ(d.decoder.packetsSent(), 8u);
}

TEST(FFMPEGVideoDecoderTest, aDecoderThatFindsMoreReorderingRaisesTheSurfacesDepth)
{
    Stream s = readVideo(clip("clip.mp4")); // two B pictures
    ASSERT_TRUE(s.info);
    VideoParams p = paramsOf(*s.info);
    p.reorderDepth = 0;
    Decoder d(s.info->codec, p, false, 25, 1, s.info->extraData);
    ASSERT_TRUE(d.ok);
    for (size_t i = 0; i < s.packets.size(); ++i)
        d.feed(*s.packets[i], i == 0 ? 1 : 0);
    EXPECT_GE(d.decoder.getVideoParams().reorderDepth, 1);
    EXPECT_EQ(d.decoder.getVideoParams().reorderDepth, d.decoder.reorderHint());
}

TEST(FFMPEGVideoDecoderTest, flushPacketsGiveEveryHeldPictureThenNothing)
{
    Stream s = readVideo(clip("clip.mp4"));
    ASSERT_TRUE(s.info);
    Decoder d(s.info->codec, paramsOf(*s.info), false, 25, 1, s.info->extraData);
    ASSERT_TRUE(d.ok);
    size_t written = 0;
    for (size_t i = 0; i < s.packets.size(); ++i)
        written += d.feed(*s.packets[i], i == 0 ? 1 : 0);
    EXPECT_LT(written, s.packets.size());
    svg::FlushPacket flush(0);
    int drained = 0;
    while (drained < 64 && d.feed(flush))
        ++drained;
    EXPECT_TRUE(d.decoder.drainStarted());
    EXPECT_EQ(written + size_t(drained), s.packets.size());
    EXPECT_FALSE(d.feed(flush));
}

TEST(FFMPEGVideoDecoderTest, pushPacketsNeverReachLibavcodecAndSkipLevelsSetItsDiscard)
{
    Stream s = readVideo(clip("clip.mp4"));
    ASSERT_TRUE(s.info);
    Decoder d(s.info->codec, paramsOf(*s.info), false, 25, 1, s.info->extraData);
    ASSERT_TRUE(d.ok);
    d.feed(*s.packets[0], 1);
    const uint64_t sent = d.decoder.packetsSent();
    svg::PushPacket push(0, svg::ticks(40000000), svg::ticks(40000000), 0);
    d.feed(push);
    EXPECT_EQ(d.decoder.packetsSent(), sent);
    struct Level {
        int flags;
        int discard;
    } levels[] = {{0, AVDISCARD_DEFAULT},     {1 << 4, AVDISCARD_NONREF}, {2 << 4, AVDISCARD_BIDIR},
                  {3 << 4, AVDISCARD_NONKEY}, {4 << 4, AVDISCARD_ALL},    {5 << 4, AVDISCARD_DEFAULT}};
    size_t i = 1;
    for (const Level& l : levels) {
        ASSERT_LT(i, s.packets.size());
        d.feed(*s.packets[i++], l.flags);
        EXPECT_EQ(d.decoder.skipFrameSetting(), l.discard) << l.flags;
    }
}

TEST(FFMPEGVideoDecoderTest, aPictureOfAnotherSizeIsDroppedWithTheDimensionMessage)
{
    Stream s = readVideo(clip("mpeg4.avi"));
    ASSERT_TRUE(s.info);
    VideoParams p = paramsOf(*s.info);
    p.width = 304; // the stream is 320 wide
    LogCapture log(svg::loggerName(svg::MEDIA));
    Decoder d(s.info->codec, p);
    ASSERT_TRUE(d.ok);
    bool any = false;
    for (size_t i = 0; i < 5; ++i)
        any |= d.feed(*s.packets[i], i == 0 ? 1 : 0);
    EXPECT_FALSE(any);
    EXPECT_NE(log.text().find("Cannot decode frame: test surface (MPEG-4): dimensions do not match 320x240, "
                              "expected 304x240"),
              std::string::npos)
        << log.text();
}

TEST(FFMPEGVideoDecoderTest, anInterlacedSurfaceGivesNothingForItsFirstPictureThenOnePicturePerField)
{
    Stream s = readVideo(clip("clip.ts")); // MPEG-2
    ASSERT_TRUE(s.info);
    VideoParams p = paramsOf(*s.info);
    p.interlaced = 1;
    Decoder d(s.info->codec, p);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.decoder.getAdditionalPipeDepth(), 2);
    svg::PushPacket push(0, svg::ticks(0), svg::ticks(20000000), 0);
    int written = 0;
    const size_t n = std::min<size_t>(s.packets.size(), 12);
    for (size_t i = 0; i < n; ++i) {
        written += d.feed(*s.packets[i], i == 0 ? 1 : 0);
        written += d.feed(push);
    }
    // Every picture but the first two (the decoder's reorder hold and yadif's priming) became two.
    EXPECT_EQ(written, int(2 * (n - 2)));
}

TEST(FFMPEGVideoDecoderTest, codecsWithoutASoftwareDecoderFailInitWithTheirMessage)
{
    LogCapture log(svg::loggerName(svg::MEDIA));
    VideoParams p;
    p.width = p.codedWidth = 64;
    p.height = p.codedHeight = 64;
    Decoder d(QOV_CODEC_RAW, p);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(log.text().find("Cannot find software decoder id: test surface (RAW)"), std::string::npos) << log.text();
    EXPECT_NE(std::unique_ptr<svg::SoftVideoSurface>(svg::SoftVideoSurface::factory(QOV_CODEC_H264, "x")), nullptr);
}

TEST(FFMPEGVideoDecoderTest, theAV1RetryLastsOneFramePeriod)
{
    VideoParams p;
    p.width = p.codedWidth = 64;
    p.height = p.codedHeight = 64;
    Decoder at25(QOV_CODEC_AV1, p, false, 25, 1);
    Decoder at50(QOV_CODEC_AV1, p, false, 50, 1);
    Decoder unknown(QOV_CODEC_AV1, p, false, 0, 0);
    EXPECT_EQ(at25.decoder.deadlockBudget(), 40ms);
    EXPECT_EQ(at50.decoder.deadlockBudget(), 20ms);
    EXPECT_EQ(unknown.decoder.deadlockBudget(), 40ms);
}

// A decoder whose libavcodec refuses both packets and pictures for its first `refusals` calls of
// each (-1: always), then answers as the real one does.
class RefusingDecoder : public FFMPEGVideoDecoder {
public:
    RefusingDecoder(QOVCodecType codec, int refusals) : FFMPEGVideoDecoder(codec, "test surface"), m_iLeft(refusals) {}
    int sends = 0;

protected:
    int sendPacket(const AVPacket* packet) override
    {
        ++sends;
        return refusing() ? AVERROR(EAGAIN) : FFMPEGVideoDecoder::sendPacket(packet);
    }
    int receiveFrame(AVFrame* frame) override
    {
        if (refusing()) {
            if (m_iLeft > 0)
                --m_iLeft;
            return AVERROR(EAGAIN);
        }
        return FFMPEGVideoDecoder::receiveFrame(frame);
    }

private:
    bool refusing() const { return m_iLeft != 0; }
    int m_iLeft;
};

struct RefusalCase {
    const char* clip;
    int refusals;
    bool written;  // the first picture reaches the raster
    int minSends;  // attempts to hand the packet over
    int maxSends;
};

class FFMPEGVideoDecoderRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A decoder that takes no packet and gives no picture: AV1 (whose worker threads may still be
// busy) retries for at most one frame period (40 ms at 25 fps, 5 ms apart), any other codec not
// at all; then the packet is dropped with the deadlock line and the call returns.
TEST_P(FFMPEGVideoDecoderRefusalTest, aDecoderRefusingBothWaysIsRetriedForOneFramePeriodThenThePacketIsDropped)
{
    const RefusalCase& c = GetParam();
    Stream s = readVideo(clip(c.clip));
    ASSERT_TRUE(s.info);
    ASSERT_FALSE(s.packets.empty());
    VideoParams p = paramsOf(*s.info);
    p.reorderDepth = 0;
    svg::CairoRasterDevice device(svg::sRGB, 64, 64, nullptr);
    RefusingDecoder d(s.info->codec, c.refusals);
    ASSERT_TRUE(d.init(&device, p, 25, 1, nullptr, 0, 1, false));
    std::vector<uint8_t> pixels(size_t(p.width) * p.height * 4, 0);
    LogCapture log(svg::loggerName(svg::MEDIA));
    const bool written = d.decode(s.packets[0].get(), 1, pixels.data(), int(p.width) * 4);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(d.queuedPackets(), 0u);
    EXPECT_GE(d.sends, c.minSends);
    EXPECT_LE(d.sends, c.maxSends);
    const std::string line = std::string("Cannot get decoded frame: test surface (") +
                             (s.info->codec == QOV_CODEC_AV1 ? "AV1" : "H.264") + "): EAGAIN deadlock";
    EXPECT_EQ(log.text().find(line) != std::string::npos, !c.written) << log.text();
}

INSTANTIATE_TEST_SUITE_P(Codecs, FFMPEGVideoDecoderRefusalTest,
                         ::testing::Values(RefusalCase{"av1.mkv", -1, false, 2, 9}, // 40 ms / 5 ms + the first
                                           RefusalCase{"av1.mkv", 2, true, 3, 3},
                                           RefusalCase{"clip.mp4", -1, false, 1, 1}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.clip[0] == 'a' ? "AV1" : "H264") +
                                    (info.param.refusals < 0 ? "Always" : "Twice");
                         });

// The kernels' whole-block reads and writes stay inside a picture whose width is not a multiple
// of their blocks (the last row goes through padded copies): BGRA and the A8 mask both match.
TEST(FFMPEGVideoDecoderTest, oddWidthsConvertLikeFFmpegIntoBGRAAndTheMask)
{
    const std::string dir = (std::filesystem::temp_directory_path() / "viddec-XXXXXX").string();
    std::string pattern = dir;
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string file = pattern + "/odd.mkv";
    ASSERT_TRUE(
        run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=322x242:rate=25:duration=1 "
            "-c:v libx264 -preset veryfast -bf 0 -pix_fmt yuv420p '" +
            file + "'"));
    Stream s = readVideo(file);
    ASSERT_TRUE(s.info);
    for (bool alpha : {false, true}) {
        Decoder d(s.info->codec, paramsOf(*s.info), alpha, 25, 1, s.info->extraData);
        ASSERT_TRUE(d.ok);
        bool wrote = false;
        for (size_t i = 0; i < s.packets.size() && !wrote; ++i)
            wrote = d.feed(*s.packets[i], i == 0 ? 1 : 0);
        ASSERT_TRUE(wrote);
        const std::string ref = pattern + "/ref.raw";
        ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + file + "' -frames:v 1 " +
                        (alpha ? "-vf extractplanes=y -pix_fmt gray" : "-pix_fmt bgra") + " -f rawvideo '" + ref +
                        "'"));
        std::ifstream in(ref, std::ios::binary);
        std::vector<uint8_t> r((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(r.size(), d.pixels.size());
        if (std::getenv("QOV_VIDEO_TEST_DUMP")) {
            std::ofstream(std::string(std::getenv("QOV_VIDEO_TEST_DUMP")) + (alpha ? "/odd.a" : "/odd.bgra"),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(d.pixels.data()), std::streamsize(d.pixels.size()));
            run("cp '" + ref + "' '" + std::getenv("QOV_VIDEO_TEST_DUMP") + (alpha ? "/ref.a'" : "/ref.bgra'"));
        }
        double se = 0;
        size_t n = 0;
        for (size_t i = 0; i < r.size(); ++i) {
            if (!alpha && i % 4 == 3)
                continue;
            // The mask is the luma stretched from 16..235 to 0..255.
            const double want = alpha ? std::clamp((r[i] - 16) * 255.0 / 219.0, 0.0, 255.0) : r[i];
            se += (d.pixels[i] - want) * (d.pixels[i] - want);
            ++n;
        }
        const double psnr = 10 * std::log10(255.0 * 255.0 / std::max(se / double(n), 1e-9));
        EXPECT_GE(psnr, 35) << (alpha ? "mask" : "bgra");
    }
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
}

// A progressive MPEG-2 stream whose pictures all say "repeat the first field": libavcodec gives
// each a repeat count of 2 (shown for two frame periods), and the decoder hands out each picture
// twice, the second time as a clone on the push packet the timing model sends for it. The same
// stream unedited gives one picture per packet.
TEST(FFMPEGVideoDecoderTest, pictureRepeatsOfARealStreamAreHandedOutAsClones)
{
    svg::testing::ScratchDir dir("video-repeat");
    const std::string plain = dir.file("plain.m2v"), repeated = dir.file("repeated.m2v");
    ASSERT_TRUE(run("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                    "testsrc2=size=320x240:rate=25:duration=1 -c:v mpeg2video -bf 0 -g 12 -b:v 2M -f mpeg2video '" +
                    plain + "'"));
    // Set repeat_first_field in every picture coding extension (start code 00 00 01 B5, then the
    // identifier 8 in the high nibble; the flag is bit 1 of the extension's fourth byte).
    std::vector<uint8_t> bytes = svg::testing::readFile(plain);
    int edited = 0;
    for (size_t k = 0; k + 8 < bytes.size(); ++k)
        if (bytes[k] == 0 && bytes[k + 1] == 0 && bytes[k + 2] == 1 && bytes[k + 3] == 0xB5 &&
            (bytes[k + 4] >> 4) == 8) {
            ASSERT_EQ(bytes[k + 7] & 0x80, 0) << "top_field_first set";
            bytes[k + 7] |= 0x02;
            ++edited;
        }
    ASSERT_EQ(edited, 25);
    ASSERT_TRUE(svg::testing::writeFile(repeated, bytes));
    for (const auto& [path, perPacket] : {std::pair{plain, 1}, std::pair{repeated, 2}}) {
        SCOPED_TRACE(path);
        Stream st = readVideo(path);
        ASSERT_TRUE(st.info);
        ASSERT_EQ(st.packets.size(), 25u);
        VideoParams p = paramsOf(*st.info);
        ASSERT_EQ(p.interlaced, 0);
        Decoder d(st.info->codec, p);
        ASSERT_TRUE(d.ok);
        int written = 0;
        for (size_t k = 0; k < st.packets.size(); ++k) {
            written += d.feed(*st.packets[k], k == 0 ? 1 : 0);
            svg::PushPacket push(0, st.packets[k]->pts + svg::ticks(40000000), svg::ticks(40000000), 0);
            written += d.feed(push);
        }
        svg::FlushPacket flush(0);
        for (int k = 0; k < 8; ++k) {
            written += d.feed(flush);
            written += d.feed(flush);
        }
        EXPECT_EQ(written, 25 * perPacket);
    }
}

} // namespace
