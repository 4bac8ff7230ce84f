// The hardware-decoded surfaces over the recording back-end: the output rules of setData
// (pushes, repeats at flush packets, fields, the random-access wait, the past and future
// windows) on a scripted codec, and the per-codec picture management on ffmpeg-made streams
// parsed by the real bitstream parsers: frames leave in display order with the references the
// codec's tables give, interlaced ones as their two fields.
#include "device/svglib/media/HWAcceleratedVideoSurface.h"

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/testing/RecordingHWVideoDecoder.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/style/RenderingMode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using svg::HWAcceleratedVideoSurface;
using svg::HWFrame;
using svg::Packet;
using svg::ticks;
using svg::VideoParams;
using Recorder = svg::testing::RecordingHWVideoDecoder;
constexpr int64_t kMs = 1000000;

// ---- the common output rules on a scripted codec -------------------------------------------

// The first byte of a packet: bit 0 random-access point, bit 1 a configuration, bit 2 a picture.
constexpr uint8_t kRap = 1, kConfig = 2, kPicture = 4;

class ScriptedParser : public svg::BitstreamParser {
public:
    unsigned ingest(const uint8_t* data, unsigned size, bool, bool& changed, bool& found) override
    {
        if (!size)
            return 0;
        changed = changed || (data[0] & kConfig);
        found = found || (data[0] & kPicture);
        m_bRap = data[0] & kRap;
        return size;
    }
    bool isRandomAccessPoint() const override { return m_bRap; }

private:
    bool m_bRap = false;
};

// Each picture is decoded into a free frame and shown at once, as MJPEG does.
class ScriptedSurface : public HWAcceleratedVideoSurface {
public:
    ScriptedSurface(const VideoParams& params, std::unique_ptr<Recorder> decoder)
        : HWAcceleratedVideoSurface(QOV_CODEC_MJPEG, params, 25, 1, std::move(decoder), false)
    {
        m_pParser = std::make_unique<ScriptedParser>();
        makePool<HWFrame>();
    }
    ~ScriptedSurface() override
    {
        releaseFrame(m_pCurrent);
        destroy();
    }
    HWFrame* flush() override
    {
        releaseFrame(m_pCurrent);
        return nullptr;
    }
    bool begin(const Packet& packet, uint32_t, uint32_t& surface) override
    {
        releaseFrame(m_pCurrent);
        m_pCurrent = takeFreeFrame();
        if (!m_pCurrent)
            return false;
        copyPacket(packet, *m_pCurrent);
        surface = m_pCurrent->surfaceIndex;
        return false;
    }
    bool decode(const Packet&, svg::BitstreamParser&, uint32_t) override { return true; }
    HWFrame* end() override { return m_pCurrent; }
    Recorder& recorder() { return static_cast<Recorder&>(backend()); }

private:
    HWFrame* m_pCurrent = nullptr;
};

VideoParams params(bool interlaced = false, bool fieldRate = false)
{
    VideoParams p;
    p.width = 64;
    p.height = 48;
    p.codedWidth = 64;
    p.codedHeight = 48;
    p.interlaced = interlaced;
    p.fieldRate = fieldRate;
    return p;
}

struct Feeder {
    explicit Feeder(ScriptedSurface& s) : surface(s) {}
    bool picture(int64_t ms, int32_t structure = svg::PIC_STRUCT_FRAME, uint8_t bits = kRap | kConfig | kPicture,
                 int flags = 0)
    {
        bytes.push_back(std::make_unique<uint8_t>(bits));
        svg::ConstPacket p(bytes.back().get(), 1);
        p.pts = ticks(ms * kMs);
        p.picStruct = structure;
        return surface.setData(&p, flags, ++tag);
    }
    bool push()
    {
        svg::PushPacket p(0, ticks(0), ticks(40 * kMs), 0);
        return surface.setData(&p, 0, ++tag);
    }
    bool flush()
    {
        svg::FlushPacket p(0);
        return surface.setData(&p, 0, ++tag);
    }
    ScriptedSurface& surface;
    std::vector<std::unique_ptr<uint8_t>> bytes;
    uint64_t tag = 0;
};

std::vector<int64_t> shownMs(const Recorder& r)
{
    std::vector<int64_t> out;
    for (const auto& o : r.outputs)
        out.push_back(o.pts.count() / kMs);
    return out;
}

TEST(HWSurfaceOutputTest, aPushBeforeAnyOutputChangesNothing)
{
    ScriptedSurface s(params(), std::make_unique<Recorder>(4, 0, 0));
    Feeder f(s);
    EXPECT_FALSE(f.push());
    EXPECT_EQ(s.outputCount(), 0u);
    EXPECT_TRUE(s.recorder().outputs.empty());
    EXPECT_TRUE(s.waitingForRandomAccess());
}

TEST(HWSurfaceOutputTest, aFrameShownTwiceIsRepeatedByOneFlushAndTheNextFlushDrains)
{
    ScriptedSurface s(params(), std::make_unique<Recorder>(4, 0, 0));
    Feeder f(s);
    EXPECT_TRUE(f.picture(0, svg::PIC_STRUCT_FRAME_DOUBLING));
    EXPECT_EQ(s.outputCount(), 1u);
    EXPECT_FALSE(f.flush()); // the repeat: a period more, no new output
    EXPECT_EQ(s.outputCount(), 2u);
    EXPECT_FALSE(s.waitingForRandomAccess());
    EXPECT_FALSE(f.flush()); // nothing left: the stream must start again at a random-access point
    EXPECT_TRUE(s.waitingForRandomAccess());
    EXPECT_EQ(s.recorder().outputs.size(), 1u);
    // And pushes repeat the shown frame once it is out.
    EXPECT_TRUE(f.picture(40));
    EXPECT_FALSE(f.push());
    EXPECT_EQ(s.outputCount(), 4u);
}

TEST(HWSurfaceOutputTest, aFieldPairOfInterlacedVideoGoesOutAsTwoFieldsOneAtThePush)
{
    struct Case {
        const char* what;
        bool fieldRate;
        std::vector<bool> secondFieldsAfterPicture, secondFieldsAfterPush1, secondFieldsAfterPush2;
    } cases[] = {
        // Without field rate the first field goes out at once, the second at the push.
        {"frame rate", false, {false}, {false, true}, {false, true}},
        // At field rate the frame waits for the push, then its second field for the next.
        {"field rate", true, {}, {false}, {false, true}},
    };
    for (const Case& c : cases) {
        ScriptedSurface s(params(true, c.fieldRate), std::make_unique<Recorder>(4, 0, 0));
        Feeder f(s);
        auto seconds = [&] {
            std::vector<bool> v;
            for (const auto& o : s.recorder().outputs)
                v.push_back(o.secondField);
            return v;
        };
        f.picture(0, svg::PIC_STRUCT_TOP_BOTTOM);
        EXPECT_EQ(seconds(), c.secondFieldsAfterPicture) << c.what;
        f.push();
        EXPECT_EQ(seconds(), c.secondFieldsAfterPush1) << c.what;
        f.push();
        EXPECT_EQ(seconds(), c.secondFieldsAfterPush2) << c.what;
        for (const auto& o : s.recorder().outputs)
            EXPECT_EQ(o.picStruct == svg::PIC_STRUCT_TOP_BOTTOM || o.picStruct == 0, true) << c.what;
    }
}

TEST(HWSurfaceOutputTest, afterASeekPicturesAreIgnoredUntilARandomAccessPoint)
{
    ScriptedSurface s(params(), std::make_unique<Recorder>(4, 0, 0));
    Feeder f(s);
    EXPECT_FALSE(f.picture(0, 0, kConfig | kPicture)); // no random access yet
    EXPECT_TRUE(f.picture(40));
    EXPECT_TRUE(f.picture(80, 0, kPicture));
    EXPECT_FALSE(f.picture(400, 0, kPicture, HWAcceleratedVideoSurface::kDiscontinuity));
    EXPECT_FALSE(f.picture(440, 0, kPicture));
    EXPECT_TRUE(f.picture(480, 0, kRap | kPicture));
    EXPECT_TRUE(f.picture(520, 0, kPicture));
    EXPECT_EQ(shownMs(s.recorder()), (std::vector<int64_t>{40, 80, 480, 520}));
    // Nothing is parsed before a configuration.
    ScriptedSurface fresh(params(), std::make_unique<Recorder>(4, 0, 0));
    Feeder g(fresh);
    EXPECT_FALSE(g.picture(0, 0, kRap | kPicture));
    EXPECT_FALSE(fresh.configured());
    EXPECT_TRUE(g.picture(40));
}

TEST(HWSurfaceOutputTest, aBackEndWantingThreeFutureFramesShowsTheFirstWithTheFourth)
{
    ScriptedSurface s(params(), std::make_unique<Recorder>(8, 0, 3));
    Feeder f(s);
    EXPECT_EQ(s.getAdditionalPipeDepth(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(f.picture(i * 40)) << i;
    EXPECT_TRUE(s.recorder().outputs.empty());
    EXPECT_TRUE(f.picture(120));
    ASSERT_EQ(s.recorder().outputs.size(), 1u);
    const auto& o = s.recorder().outputs[0];
    EXPECT_EQ(o.pts, ticks(0));
    EXPECT_EQ(o.future, (std::vector<uint32_t>{1, 2, 3}));
    // Interlaced, the pipe is twice as deep, one more at field rate.
    ScriptedSurface i(params(true, true), std::make_unique<Recorder>(8, 0, 3));
    EXPECT_EQ(i.getAdditionalPipeDepth(), 7);
}

TEST(HWSurfaceOutputTest, pastFramesAreKeptMostRecentFirstAndALateFrameIsLetGo)
{
    ScriptedSurface s(params(), std::make_unique<Recorder>(6, 2, 0));
    Feeder f(s);
    for (int i = 0; i < 4; ++i)
        f.picture(i * 40);
    const auto& out = s.recorder().outputs;
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[0].past.empty());
    EXPECT_EQ(out[1].past, (std::vector<uint32_t>{0}));
    EXPECT_EQ(out[3].past, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(s.pastFrames().size(), 2u);
    EXPECT_NE(s.currentOutput(), nullptr);
    f.picture(160, 0, kPicture, HWAcceleratedVideoSurface::kLate);
    EXPECT_EQ(s.currentOutput(), nullptr);
    EXPECT_EQ(out.back().flags, HWAcceleratedVideoSurface::kLate);
}

TEST(HWSurfaceOutputTest, aPictureWithoutAFreeFrameOrADecodeIsDroppedAndTheStateKept)
{
    ScriptedSurface s(params(), std::make_unique<Recorder>(2, 0, 3));
    Feeder f(s);
    EXPECT_FALSE(f.picture(0));
    EXPECT_FALSE(f.picture(40));
    EXPECT_FALSE(f.picture(80)); // both frames wait in the future window
    EXPECT_EQ(s.futureFrames().size(), 2u);
    EXPECT_TRUE(s.recorder().outputs.empty());
    ScriptedSurface t(params(), std::make_unique<Recorder>(2, 0, 0));
    Feeder g(t);
    EXPECT_TRUE(g.picture(0, svg::PIC_STRUCT_FRAME_DOUBLING));
    // With every frame taken, nothing is output and the repeat still follows.
    EXPECT_FALSE(f.flush());
}

// ---- the codecs on ffmpeg-made streams ------------------------------------------------------

std::string scratch()
{
    static const std::string dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("qov-hwsurface-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d.string();
    }();
    return dir;
}

bool makeClip(const std::string& path, const std::string& encode, int frames = 30, const char* size = "176x144")
{
    if (std::filesystem::exists(path))
        return true;
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=s=" + std::string(size) +
        ":r=25 -frames:v " + std::to_string(frames) + " " + encode + " '" + path + "'";
    return std::system(cmd.c_str()) == 0;
}

struct Played {
    std::unique_ptr<svg::VideoSurface> surface;
    Recorder* recorder = nullptr;
    size_t packets = 0;
    std::vector<int64_t> packetPts;
};

Played play(const std::string& path, unsigned surfaces = 20, unsigned past = 0, unsigned future = 0,
            bool separate = false)
{
    Played r;
    mediatest::VideoPackets s = mediatest::readVideoPackets(path);
    if (!s.info)
        return r;
    auto rec = std::make_unique<Recorder>(surfaces, past, future, separate);
    r.recorder = rec.get();
    const VideoParams& p = *s.info;
    r.surface.reset(HWAcceleratedVideoSurface::factory(
        s.info->codec, p, s.info->rateNum ? s.info->rateNum : 25, s.info->rateDen ? s.info->rateDen : 1,
        s.info->extraData.data(), uint32_t(s.info->extraData.size()), std::move(rec), false, true));
    if (!r.surface)
        return r;
    uint64_t tag = 0;
    for (const auto& packet : s.packets) {
        r.surface->setData(packet.get(), 0, ++tag);
        r.packetPts.push_back(packet->pts.count());
    }
    r.packets = s.packets.size();
    svg::FlushPacket flush(0);
    auto* hw = static_cast<HWAcceleratedVideoSurface*>(r.surface.get());
    for (int i = 0; i < 64 && !hw->waitingForRandomAccess(); ++i)
        r.surface->setData(&flush, 0, ++tag);
    return r;
}

struct ClipCase {
    const char* file;
    const char* encode;
    QOVCodecType codec;
};

class HWSurfaceCodecTest : public ::testing::TestWithParam<ClipCase> {};

// Every picture is decoded into its own frame and shown once, in the order of its time stamp.
TEST_P(HWSurfaceCodecTest, framesLeaveInDisplayOrderEachOnce)
{
    const ClipCase& c = GetParam();
    const std::string path = scratch() + "/" + c.file;
    ASSERT_TRUE(makeClip(path, c.encode)) << c.file;
    Played r = play(path);
    ASSERT_TRUE(r.surface) << c.file;
    EXPECT_EQ(r.surface->getCodec(), c.codec);
    EXPECT_TRUE(r.surface->isHardwareAccelerated());
    ASSERT_EQ(r.packets, 30u) << c.file;
    std::vector<int64_t> shown;
    for (const auto& o : r.recorder->outputs)
        shown.push_back(o.pts.count());
    std::vector<int64_t> expected = r.packetPts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected) << c.file;
    EXPECT_FALSE(r.recorder->decodes.empty());
    for (const auto& d : r.recorder->decodes)
        EXPECT_LT(d.surface, 20u);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, HWSurfaceCodecTest,
    ::testing::Values(
        ClipCase{"mpeg2.ts", "-c:v mpeg2video -bf 2 -g 12", QOV_CODEC_MPEG2},
        ClipCase{"h264.mp4", "-c:v libx264 -preset veryfast -bf 3 -b-pyramid normal -g 15", QOV_CODEC_H264},
        ClipCase{"hevc.mkv", "-c:v libx265 -preset veryfast -x265-params log-level=none:bframes=3:keyint=15",
                 QOV_CODEC_HEVC},
        ClipCase{"mpeg4.mp4", "-c:v mpeg4 -bf 2 -g 12", QOV_CODEC_MPEG4},
        ClipCase{"mjpeg.avi", "-c:v mjpeg -q:v 5", QOV_CODEC_MJPEG},
        ClipCase{"av1.mkv",
                 "-c:v libaom-av1 -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 16 -denoise-noise-level 8 -g 30",
                 QOV_CODEC_AV1}),
    [](const ::testing::TestParamInfo<ClipCase>& info) {
        std::string n = info.param.file;
        std::replace(n.begin(), n.end(), '.', '_');
        return n;
    });

// Coded order I0 P3 B1 B2 P6: I0 gives nothing, P3 shows I0, B1 and B2 are shown at once with
// both references, P6 shows P3.
TEST(HWSurfaceCodecTest, mpeg2PicturesTakeTheReferencesOfTheIPBTable)
{
    const std::string path = scratch() + "/mpeg2.ts";
    ASSERT_TRUE(makeClip(path, "-c:v mpeg2video -bf 2 -g 12"));
    Played r = play(path);
    ASSERT_TRUE(r.surface);
    const auto& d = r.recorder->decodes;
    ASSERT_GE(d.size(), 5u);
    constexpr uint32_t none = svg::HWVideoDecoder::kNoSurface;
    const uint32_t i0 = d[0].surface, p3 = d[1].surface;
    EXPECT_EQ(d[0].forward, none);
    EXPECT_EQ(d[0].backward, none);
    EXPECT_EQ(d[1].forward, i0);
    EXPECT_EQ(d[1].backward, none);
    for (int b : {2, 3}) {
        EXPECT_EQ(d[b].forward, i0) << b;
        EXPECT_EQ(d[b].backward, p3) << b;
    }
    EXPECT_EQ(d[4].forward, p3);
    EXPECT_EQ(d[4].backward, none);
    // Shown: I0, B1, B2, P3 — the frames of decodes 0, 2, 3, 1.
    const auto& o = r.recorder->outputs;
    ASSERT_GE(o.size(), 4u);
    EXPECT_EQ(o[0].surface, i0);
    EXPECT_EQ(o[1].surface, d[2].surface);
    EXPECT_EQ(o[2].surface, d[3].surface);
    EXPECT_EQ(o[3].surface, p3);
}

// libaom with alternative reference frames codes hidden frames that later temporal units show
// from their reference slot without decoding anything (show-existing).
TEST(HWSurfaceCodecTest, av1HiddenFramesAreShownFromTheirSlotLater)
{
    const std::string path = scratch() + "/av1.mkv";
    ASSERT_TRUE(makeClip(path, "-c:v libaom-av1 -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 16 "
                               "-denoise-noise-level 8 -g 30"));
    Played r = play(path);
    ASSERT_TRUE(r.surface);
    std::vector<int64_t> decoded;
    for (const auto& d : r.recorder->decodes)
        decoded.push_back(d.pts.count());
    size_t existing = 0;
    for (const auto& o : r.recorder->outputs)
        existing += std::find(decoded.begin(), decoded.end(), o.pts.count()) == decoded.end();
    EXPECT_GT(existing, 0u) << "no temporal unit showed an earlier frame";
    // Every decode names the eight slots; a shown-existing frame is one of them.
    for (const auto& d : r.recorder->decodes)
        EXPECT_EQ(d.references.size(), 8u);
    // A back-end with a separate film-grain output gets a second surface for each frame with
    // grain (libaom's denoiser writes grain parameters), and the frames still leave in order.
    Played g = play(path, 20, 0, 0, true);
    ASSERT_TRUE(g.surface);
    size_t grained = 0;
    for (const auto& d : g.recorder->decodes)
        grained += d.forward != d.surface; // the output surface, recorded as `forward`
    EXPECT_GT(grained, 0u);
    ASSERT_EQ(g.recorder->outputs.size(), r.recorder->outputs.size());
    for (size_t i = 0; i < g.recorder->outputs.size(); ++i)
        EXPECT_EQ(g.recorder->outputs[i].pts, r.recorder->outputs[i].pts) << i;
}

// x264 writes no field pictures, so the parser's records of a field pair are scripted: the first
// field gives the reorder buffer nothing, the second completes the pair in the same surface.
TEST(HWSurfaceCodecTest, h264FieldPairsShareTheirFrameAndLeaveOnceComplete)
{
    struct Case {
        int32_t firstStructure, pairStructure;
    } cases[] = {{svg::PIC_STRUCT_TOP_FIELD, svg::PIC_STRUCT_TOP_BOTTOM},
                 {svg::PIC_STRUCT_BOTTOM_FIELD, svg::PIC_STRUCT_BOTTOM_TOP}};
    for (const Case& c : cases) {
        VideoParams p = params(true);
        p.reorderDepth = 0;
        std::unique_ptr<svg::VideoSurface> surface(HWAcceleratedVideoSurface::factory(
            QOV_CODEC_H264, p, 25, 1, nullptr, 0, std::make_unique<Recorder>(4, 0, 0), false, false));
        auto& s = static_cast<svg::HWAcceleratedVideoSurfaceH264&>(*surface);
        auto& parser = static_cast<svg::H264BitstreamParser&>(*s.parser());
        svg::h264_sequence_parameter_set sps{};
        svg::h264_picture_parameter_set pps{};
        parser.m_sliceHeader.sps = &sps;
        parser.m_sliceHeader.pps = &pps;
        parser.m_sliceHeader.nal_ref_idc = 0;
        parser.m_bSecondField = false;
        parser.m_topFieldOrderCnt = 10;
        parser.m_bottomFieldOrderCnt = 11;
        const uint8_t byte = 0;
        svg::ConstPacket first(&byte, 1), second(&byte, 1);
        first.picStruct = c.firstStructure;
        second.picStruct = c.firstStructure == svg::PIC_STRUCT_TOP_FIELD ? svg::PIC_STRUCT_BOTTOM_FIELD
                                                                         : svg::PIC_STRUCT_TOP_FIELD;
        uint32_t target = HWAcceleratedVideoSurface::kNoSurface;
        EXPECT_FALSE(s.begin(first, 0, target));
        ASSERT_LT(target, 4u);
        EXPECT_TRUE(s.decode(first, parser, target));
        EXPECT_EQ(s.end(), nullptr) << "a lone field";
        parser.m_bSecondField = true;
        parser.m_topFieldOrderCnt = 20;
        parser.m_bottomFieldOrderCnt = 21;
        uint32_t again = HWAcceleratedVideoSurface::kNoSurface;
        s.begin(second, 0, again);
        EXPECT_EQ(again, target);
        EXPECT_TRUE(s.decode(second, parser, again));
        HWFrame* pair = s.end();
        ASSERT_NE(pair, nullptr);
        EXPECT_EQ(pair->surfaceIndex, target);
        EXPECT_EQ(pair->picStruct, c.pairStructure);
        const auto* h = static_cast<svg::HWAcceleratedVideoSurfaceH264::HWH264Frame*>(pair);
        // The first field's count stays, the second's comes from the parser.
        if (c.firstStructure == svg::PIC_STRUCT_TOP_FIELD) {
            EXPECT_EQ(h->topPoc, 10);
            EXPECT_EQ(h->bottomPoc, 21);
        } else {
            EXPECT_EQ(h->topPoc, 20);
            EXPECT_EQ(h->bottomPoc, 11);
        }
        parser.m_sliceHeader.sps = nullptr;
        parser.m_sliceHeader.pps = nullptr;
    }
}

// A reference picture the reference buffer cannot take: with room for one reference and that
// one long-term, the sliding window finds nothing to drop. The buffer starts again with the new
// picture (the long-term one is no longer a reference), the parser is told the references were
// reset, and the picture is a reset point: what the reorder buffer still held is not shown.
// Scripted parser records, as x264 writes no long-term pictures.
TEST(HWSurfaceCodecTest, h264ReferenceThatDoesNotFitResetsTheBuffersAtThatPicture)
{
    struct Case {
        const char* what;
        bool longTermIdr;
        bool reset;
        std::vector<int64_t> shownMs;
    } cases[] = {
        {"the window drops a short-term reference", false, false, {0, 40, 80}},
        {"only a long-term reference: no room", true, true, {40, 80}},
    };
    for (const Case& c : cases) {
        VideoParams p = params();
        p.reorderDepth = 2;
        auto rec = std::make_unique<Recorder>(8, 0, 0);
        Recorder* r = rec.get();
        std::unique_ptr<svg::VideoSurface> surface(
            HWAcceleratedVideoSurface::factory(QOV_CODEC_H264, p, 25, 1, nullptr, 0, std::move(rec), false, false));
        auto& s = static_cast<svg::HWAcceleratedVideoSurfaceH264&>(*surface);
        auto& parser = static_cast<svg::H264BitstreamParser&>(*s.parser());
        svg::h264_sequence_parameter_set sps{};
        sps.max_num_ref_frames = 1;
        sps.log2_max_frame_num_minus4 = 0;
        svg::h264_picture_parameter_set pps{};
        auto& h = parser.m_sliceHeader;
        h.sps = &sps;
        h.pps = &pps;
        struct Picture {
            int64_t ms;
            uint32_t nalType, frameNum;
            int poc;
        } pictures[] = {{0, 5, 0, 0}, {40, 1, 1, 4}, {80, 1, 2, 8}};
        std::vector<uint32_t> surfaces;
        std::vector<int64_t> shown;
        for (const Picture& pic : pictures) {
            h.nal_unit_type = pic.nalType;
            h.nal_ref_idc = 1;
            h.frame_num = pic.frameNum;
            h.long_term_reference_flag = pic.nalType == 5 && c.longTermIdr;
            h.adaptive_ref_pic_marking_mode_flag = 0;
            parser.m_bPrevRefHasMMCO5 = false;
            parser.m_bSecondField = false;
            parser.m_topFieldOrderCnt = parser.m_bottomFieldOrderCnt = pic.poc;
            const uint8_t byte = 0;
            svg::ConstPacket packet(&byte, 1);
            packet.pts = ticks(pic.ms * kMs);
            uint32_t target = HWAcceleratedVideoSurface::kNoSurface;
            s.begin(packet, 0, target);
            ASSERT_LT(target, 8u) << c.what;
            surfaces.push_back(target);
            EXPECT_TRUE(s.decode(packet, parser, target));
            if (HWFrame* out = s.end())
                shown.push_back(out->pts.count() / kMs);
            if (pic.ms == 40) {
                EXPECT_EQ(parser.m_bPrevRefHasMMCO5, c.reset) << c.what;
            }
        }
        ASSERT_EQ(r->decodes.size(), 3u);
        // The second picture refers to the first; the third only to the second.
        EXPECT_EQ(r->decodes[1].references, (std::vector<uint32_t>{surfaces[0]})) << c.what;
        EXPECT_EQ(r->decodes[2].references, (std::vector<uint32_t>{surfaces[1]})) << c.what;
        while (HWFrame* f = s.flush())
            shown.push_back(f->pts.count() / kMs);
        EXPECT_EQ(shown, c.shownMs) << c.what;
        h.sps = nullptr;
        h.pps = nullptr;
    }
}

// ffmpeg writes no MPEG-2 field pictures, so the parser's headers are scripted: an I field then
// its P field, in a stream with B pictures. The reference first field becomes the forward
// frame, and the second field still decodes into its surface.
TEST(HWSurfaceCodecTest, mpeg2SecondFieldsDecodeIntoTheFirstFieldsFrame)
{
    VideoParams p = params(true);
    p.reorderDepth = 2;
    auto rec = std::make_unique<Recorder>(4, 0, 0);
    Recorder* r = rec.get();
    std::unique_ptr<svg::VideoSurface> surface(
        HWAcceleratedVideoSurface::factory(QOV_CODEC_MPEG2, p, 25, 1, nullptr, 0, std::move(rec), false, false));
    auto& s = static_cast<HWAcceleratedVideoSurface&>(*surface);
    auto& parser = static_cast<svg::MPEG2BitstreamParser&>(*s.parser());
    parser.m_sequence.version = 2;
    parser.m_sequence.progressive_sequence = 0;
    const uint8_t byte = 0;
    svg::ConstPacket packet(&byte, 1);
    struct Field {
        unsigned type, structure;
        bool second;
    } fields[] = {{1, 1, false}, {2, 2, true}};
    uint32_t first = HWAcceleratedVideoSurface::kNoSurface;
    for (const Field& f : fields) {
        parser.m_picture.temporal_reference = 0;
        parser.m_picture.picture_coding_type = f.type;
        parser.m_picture.picture_structure = f.structure;
        uint32_t target = HWAcceleratedVideoSurface::kNoSurface;
        s.begin(packet, 0, target);
        ASSERT_LT(target, 4u) << f.structure;
        if (!f.second)
            first = target;
        EXPECT_EQ(target, first);
        EXPECT_TRUE(s.decode(packet, parser, target));
        EXPECT_EQ(s.end(), nullptr) << "the I frame waits for the next reference";
    }
    ASSERT_EQ(r->decodes.size(), 2u);
    EXPECT_FALSE(r->decodes[0].secondField);
    EXPECT_TRUE(r->decodes[1].secondField);
    EXPECT_EQ(s.poolFrame(first).picStruct, svg::PIC_STRUCT_TOP_BOTTOM);
}

TEST(HWSurfaceCodecTest, mjpegShowsEveryPictureAtOnceAndARefusingBackEndShowsNone)
{
    const std::string path = scratch() + "/mjpeg.avi";
    ASSERT_TRUE(makeClip(path, "-c:v mjpeg -q:v 5"));
    mediatest::VideoPackets s = mediatest::readVideoPackets(path);
    ASSERT_TRUE(s.info);
    for (bool refuse : {false, true}) {
        auto rec = std::make_unique<Recorder>(4, 0, 0);
        Recorder* r = rec.get();
        if (refuse)
            r->refuse(QOV_CODEC_MJPEG);
        std::unique_ptr<svg::VideoSurface> surface(
            HWAcceleratedVideoSurface::factory(QOV_CODEC_MJPEG, *s.info, 25, 1, nullptr, 0, std::move(rec),
                                               false, false));
        ASSERT_TRUE(surface);
        size_t k = 0;
        for (const auto& p : s.packets) {
            const bool shown = surface->setData(p.get(), 0, ++k);
            EXPECT_EQ(shown, !refuse) << k;
            EXPECT_EQ(r->outputs.size(), refuse ? 0u : k);
        }
    }
}

TEST(HWSurfaceCodecTest, codecsWithoutPictureManagementGetNoSurface)
{
    for (QOVCodecType c : {QOV_CODEC_RAW, QOV_CODEC_UNKNOWN}) {
        std::unique_ptr<svg::VideoSurface> s(HWAcceleratedVideoSurface::factory(
            c, params(), 25, 1, nullptr, 0, std::make_unique<Recorder>(4, 0, 0), false, false));
        EXPECT_FALSE(s) << c;
    }
}

// The surface behind the deferred device's decoder and its worker thread.
class HWDevice : public svg::CairoRasterDevice {
public:
    HWDevice() : CairoRasterDevice(svg::sRGB, 16, 16, nullptr) {}
    using PaintDevice::createVideoSurface;
    svg::VideoSurface* createVideoSurface(int codec, const VideoParams& p, unsigned num, unsigned den,
                                          const unsigned char* extradata, unsigned size, const std::string&, unsigned,
                                          bool alphaOnly, bool) override
    {
        auto rec = std::make_unique<Recorder>(8, 0, 0);
        recorder = rec.get();
        return HWAcceleratedVideoSurface::factory(static_cast<QOVCodecType>(codec), p, num, den, extradata, size,
                                                  std::move(rec), alphaOnly, false);
    }
    Recorder* recorder = nullptr; // owned by the surface
};

TEST(HWSurfaceCodecTest, aSurfaceDecodesBehindTheListDecodersWorker)
{
    const std::string path = scratch() + "/mjpeg.avi";
    ASSERT_TRUE(makeClip(path, "-c:v mjpeg -q:v 5"));
    mediatest::VideoPackets s = mediatest::readVideoPackets(path);
    ASSERT_TRUE(s.info);
    HWDevice device;
    auto decoder = std::make_shared<svg::ListVideoDecoder>(QOV_CODEC_MJPEG, *s.info, 25, 1, nullptr, 0, "clip",
                                                           false);
    ASSERT_TRUE(decoder->create(&device, true));
    EXPECT_TRUE(decoder->isHardware());
    auto worker = std::make_unique<svg::ListVideoDecoder::Worker>(decoder.get(), &device);
    worker->start();
    decoder->setWorkerThread(std::move(worker));
    for (const auto& p : s.packets)
        decoder->setData(p.get(), 0);
    EXPECT_TRUE(decoder->waitFor(s.packets.size()));
    decoder->setWorkerThread(nullptr);
    ASSERT_TRUE(device.recorder);
    EXPECT_EQ(device.recorder->outputs.size(), s.packets.size());
    // Each output is tagged with the position of its packet in the queue.
    for (size_t i = 0; i < device.recorder->outputs.size(); ++i)
        EXPECT_EQ(device.recorder->outputs[i].tag, i + 1);
}

} // namespace

// ---- interlaced streams from ffmpeg ----------------------------------------------------------

// ffmpeg's encoders code interlaced video as frame pictures of two interleaved fields (x264's
// MBAFF, MPEG-2's interlaced frame pictures); single field pictures stay scripted above.
struct FieldOut {
    int64_t pts;
    bool second;
    int32_t structure;
    char call; // the call that gave it: 'd' a data packet, 'p' a push, 'f' a flush
};

struct FieldPlay {
    std::vector<FieldOut> outputs;
    std::vector<int64_t> packetPts;
    bool interlaced = false;
};

// An interlaced stream as the video sink hands it over: each picture, then the push packet that
// carries a field out, then flush packets at the end.
FieldPlay playFields(const std::string& path, bool fieldRate)
{
    FieldPlay out;
    mediatest::VideoPackets s = mediatest::readVideoPackets(path);
    if (!s.info)
        return out;
    VideoParams p = *s.info;
    out.interlaced = p.interlaced;
    p.fieldRate = fieldRate;
    auto rec = std::make_unique<Recorder>(20, 0, 0);
    Recorder* r = rec.get();
    std::unique_ptr<svg::VideoSurface> surface(HWAcceleratedVideoSurface::factory(
        s.info->codec, p, s.info->rateNum ? s.info->rateNum : 25, s.info->rateDen ? s.info->rateDen : 1,
        s.info->extraData.data(), uint32_t(s.info->extraData.size()), std::move(rec), false, true));
    if (!surface)
        return out;
    uint64_t tag = 0;
    auto call = [&](const Packet* packet, char kind) {
        const size_t before = r->outputs.size();
        surface->setData(packet, 0, ++tag);
        for (size_t i = before; i < r->outputs.size(); ++i)
            out.outputs.push_back(
                {r->outputs[i].pts.count(), r->outputs[i].secondField, r->outputs[i].picStruct, kind});
    };
    for (const auto& packet : s.packets) {
        out.packetPts.push_back(packet->pts.count());
        call(packet.get(), 'd');
        svg::PushPacket push(0, packet->pts, packet->duration, 0);
        call(&push, 'p');
    }
    svg::FlushPacket flush(0);
    auto* hw = static_cast<HWAcceleratedVideoSurface*>(surface.get());
    for (int i = 0; i < 64 && !hw->waitingForRandomAccess(); ++i)
        call(&flush, 'f');
    return out;
}

struct InterlacedCase {
    const char* file;
    const char* encode;
    int32_t structure; // 3 top field first, 4 bottom field first
    bool fieldRate;
};

class HWSurfaceInterlacedTest : public ::testing::TestWithParam<InterlacedCase> {};

// Each frame goes out as its two fields one after the other, frames in display order, with the
// stream's field order. At frame rate the first field leaves with its picture and the second at
// the push after it; at field rate the first waits for the push and the second for the next call.
TEST_P(HWSurfaceInterlacedTest, framesLeaveAsTwoFieldsInDisplayOrder)
{
    const InterlacedCase& c = GetParam();
    const std::string path = scratch() + "/" + c.file;
    ASSERT_TRUE(makeClip(path, c.encode, 16, "720x576")) << c.file;
    const FieldPlay r = playFields(path, c.fieldRate);
    ASSERT_TRUE(r.interlaced) << c.file;
    ASSERT_EQ(r.packetPts.size(), 16u);
    ASSERT_EQ(r.outputs.size(), 2 * r.packetPts.size()) << c.file;
    std::vector<int64_t> shown, expected = r.packetPts;
    std::sort(expected.begin(), expected.end());
    for (size_t i = 0; i < r.outputs.size(); i += 2) {
        const FieldOut& first = r.outputs[i];
        const FieldOut& second = r.outputs[i + 1];
        shown.push_back(first.pts);
        EXPECT_FALSE(first.second) << i;
        EXPECT_TRUE(second.second) << i;
        EXPECT_EQ(second.pts, first.pts) << i;
        EXPECT_EQ(first.structure, c.structure) << i;
        // At the end the flush packets drain what is left, both fields included.
        if (c.fieldRate) {
            EXPECT_TRUE(first.call == 'p' || first.call == 'f') << i << first.call;
            EXPECT_TRUE(second.call == 'd' || second.call == 'f') << i << second.call;
        } else {
            EXPECT_TRUE(first.call == 'd' || first.call == 'f') << i << first.call;
            EXPECT_EQ(second.call, first.call == 'd' ? 'p' : 'f') << i;
        }
    }
    EXPECT_EQ(shown, expected) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HWSurfaceInterlacedTest,
    ::testing::Values(InterlacedCase{"h264-tff.ts",
                                     "-c:v libx264 -preset veryfast -flags +ilme+ildct -top 1 -bf 3 -g 8",
                                     svg::PIC_STRUCT_TOP_BOTTOM, false},
                      // Not ffmpeg's -top 0: x264 then counts the bottom field first while its timing messages
                      // mostly say top first, and the messages decide.
                      InterlacedCase{"h264-bff.ts",
                                     "-c:v libx264 -preset veryfast -flags +ilme+ildct -x264-params bff=1 -bf 3 -g 8",
                                     svg::PIC_STRUCT_BOTTOM_TOP, true},

                      InterlacedCase{"mpeg2-tff.ts", "-c:v mpeg2video -flags +ilme+ildct -top 1 -bf 2 -g 8",
                                     svg::PIC_STRUCT_TOP_BOTTOM, true},
                      InterlacedCase{"mpeg2-bff.ts", "-c:v mpeg2video -flags +ilme+ildct -top 0 -bf 2 -g 8",
                                     svg::PIC_STRUCT_BOTTOM_TOP, false}),
    [](const ::testing::TestParamInfo<InterlacedCase>& info) {
        std::string n = info.param.file;
        std::replace(n.begin(), n.end(), '.', '_');
        std::replace(n.begin(), n.end(), '-', '_');
        return n + (info.param.fieldRate ? "_fieldRate" : "_frameRate");
    });
