// MPEG-4 Part 2 headers written field by field, and the parser over them.
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <functional>
#include <tuple>

namespace {

using bitstreamtest::BitWriter;
using bitstreamtest::join;

struct Layer {
    unsigned type = 17, verid = 0, width = 352, height = 288, aspect = 1, parW = 0, parH = 0;
    bool control = true;
    unsigned chroma = 1, lowDelay = 0, shape = 0, resolution = 25, fixedRate = 1, increment = 1;
    unsigned interlaced = 0, sprite = 0, warpingPoints = 0, not8bit = 0, quantType = 0;
    std::vector<uint8_t> intra, nonIntra; // loaded when not empty
    bool quarter = false, complexity = false, dataPartitioned = false, scalability = false;
    unsigned estimationMethod = 1;
    std::vector<uint8_t> bytes(uint8_t code = 0x20) const
    {
        BitWriter w;
        w.flag(false).bits(8, type);
        const unsigned v = verid == 0 ? 1 : verid;
        w.flag(verid != 0);
        if (verid != 0)
            w.bits(4, verid).bits(3, 1);
        w.bits(4, aspect);
        if (aspect == 15)
            w.bits(8, parW).bits(8, parH);
        w.flag(control);
        if (control)
            w.bits(2, chroma).flag(lowDelay).flag(false);
        w.bits(2, shape).flag(true).bits(16, resolution).flag(true).flag(fixedRate != 0);
        unsigned incBits = 1;
        while ((1u << incBits) < resolution)
            ++incBits;
        if (fixedRate && resolution != 1)
            w.bits(incBits, increment);
        w.flag(true).bits(13, width).flag(true).bits(13, height).flag(true);
        w.flag(interlaced).flag(true).bits(v == 1 ? 1 : 2, sprite);
        if (sprite == 1)
            w.bits(56, 0);
        if (sprite == 1 || sprite == 2) {
            w.bits(6, warpingPoints).bits(2, 0).flag(false);
            if (sprite == 1)
                w.flag(false);
        }
        w.flag(not8bit).flag(quantType);
        if (quantType) {
            w.flag(!intra.empty());
            for (uint8_t b : intra)
                w.byte(b);
            w.flag(!nonIntra.empty());
            for (uint8_t b : nonIntra)
                w.byte(b);
        }
        if (v != 1)
            w.flag(quarter);
        w.flag(!complexity);
        if (complexity) {
            // Every count of every group enabled.
            w.bits(2, estimationMethod).flag(false).bits(6, 0x3F).flag(false).bits(4, 0xF).flag(true);
            w.flag(false).bits(4, 0xF).flag(false).bits(6, 0x3F).flag(true);
            if (estimationMethod == 1)
                w.flag(false).bits(2, 3);
        }
        w.flag(true).flag(dataPartitioned);
        if (dataPartitioned)
            w.flag(true);
        if (v != 1)
            w.flag(false).flag(false);
        w.flag(scalability);
        w.align();
        return w.unit(code);
    }
};

std::vector<uint8_t> videoObject()
{
    return {0, 0, 1, 0x00};
}

std::vector<uint8_t> sequence(uint8_t profileLevel)
{
    return {0, 0, 1, 0xB0, profileLevel};
}

std::vector<uint8_t> visualObject(bool colour)
{
    BitWriter w;
    w.flag(true).bits(4, 2).bits(3, 1).bits(4, 1).flag(true).bits(3, 5).flag(false).flag(colour);
    if (colour)
        w.bits(8, 1).bits(8, 1).bits(8, 1);
    w.align();
    return w.unit(0xB5);
}

std::vector<uint8_t> gov(unsigned h, unsigned m, unsigned s, bool closed = true)
{
    BitWriter w;
    w.bits(5, h).bits(6, m).flag(true).bits(6, s).flag(closed).flag(false).align();
    return w.unit(0xB3);
}

struct Vop {
    unsigned type = 0, modulo = 0, increment = 0, incBits = 5;
    bool coded = true, topFirst = true, interlaced = false;
    unsigned fcodeF = 1, fcodeB = 1;
    std::vector<std::pair<int, int>> trajectory; // GMC S-VOPs: (length code bits, value) as written
    unsigned complexityBits = 0;
    std::vector<uint8_t> bytes(std::vector<uint8_t> payload = {0x55, 0xAA}) const
    {
        BitWriter w;
        w.bits(2, type);
        for (unsigned i = 0; i < modulo; ++i)
            w.flag(true);
        w.flag(false).flag(true).bits(incBits, increment).flag(true).flag(coded);
        if (coded) {
            if (type == 1 || (type == 3 && !trajectory.empty()))
                w.flag(false);
            w.bits(complexityBits, 0);
            w.bits(3, 0);
            if (interlaced)
                w.flag(topFirst).flag(false);
            for (auto [len, code] : trajectory) {
                // 00 is length 0; 010 length 1 ...
                static const std::pair<unsigned, unsigned> kLen[] = {
                    {2, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {4, 14}, {5, 30}, {6, 62}};
                w.bits(kLen[len].first, kLen[len].second);
                w.bits(static_cast<unsigned>(len), static_cast<unsigned>(code));
                w.flag(true);
            }
            w.bits(5, 4);
            if (type != 0)
                w.bits(3, fcodeF);
            if (type == 2)
                w.bits(3, fcodeB);
        }
        w.align();
        return join({w.unit(0xB6), payload});
    }
};

svg::mpeg4_video_object_layer decodeLayer(const Layer& l, unsigned* used = nullptr)
{
    const std::vector<uint8_t> b = l.bytes();
    svg::mpeg4_video_object_layer vol;
    const unsigned n = svg::decode_mp4v_video_object_layer(b.data(), static_cast<unsigned>(b.size()), vol);
    if (used)
        *used = n;
    return vol;
}

TEST(MPEG4HeadersTest, layerFieldsAndDerivedIncrementBits)
{
    Layer l;
    l.resolution = 30000;
    l.increment = 1001;
    unsigned used = 0;
    const svg::mpeg4_video_object_layer vol = decodeLayer(l, &used);
    EXPECT_EQ(used, l.bytes().size());
    EXPECT_EQ(vol.video_object_type_indication, 17u);
    EXPECT_EQ(vol.video_object_layer_verid, 1u);
    EXPECT_EQ(vol.video_object_layer_width, 352u);
    EXPECT_EQ(vol.video_object_layer_height, 288u);
    EXPECT_EQ(vol.vop_time_increment_bits, 15u);
    EXPECT_EQ(vol.fixed_rate_time_scale, 30000u);
    EXPECT_EQ(vol.fixed_vop_time_increment, 1001u);
    EXPECT_EQ(vol.resync_marker_disable, 1u);
    // Resolutions 1 and 2 take one bit, 65535 sixteen.
    for (auto [resolution, bits] : {std::pair{1u, 1u}, {2u, 1u}, {65535u, 16u}}) {
        Layer r;
        r.resolution = resolution;
        r.fixedRate = 0;
        EXPECT_EQ(decodeLayer(r).vop_time_increment_bits, bits) << resolution;
    }
}

TEST(MPEG4HeadersTest, refusedLayers)
{
    struct Case {
        const char* what;
        std::function<void(Layer&)> change;
    };
    const Case cases[] = {
        {"object type 2", [](Layer& l) { l.type = 2; }},
        {"verid 3", [](Layer& l) { l.verid = 3; }},
        {"chroma 4:2:2", [](Layer& l) { l.chroma = 2; }},
        {"binary shape", [](Layer& l) { l.shape = 1; }},
        {"resolution 0", [](Layer& l) { l.resolution = 0; l.fixedRate = 0; }},
        {"fixed increment 0", [](Layer& l) { l.increment = 0; }},
        {"five warping points", [](Layer& l) { l.verid = 2; l.sprite = 2; l.warpingPoints = 5; }},
        {"not 8 bit", [](Layer& l) { l.not8bit = 1; }},
        {"intra matrix starting at 9", [](Layer& l) { l.quantType = 1; l.intra = {9, 0}; }},
        {"non-intra matrix starting at 0", [](Layer& l) { l.quantType = 1; l.nonIntra = {0}; }},
        {"scalability", [](Layer& l) { l.scalability = true; }},
    };
    for (const Case& c : cases) {
        Layer l;
        c.change(l);
        unsigned used = 1;
        decodeLayer(l, &used);
        EXPECT_EQ(used, 0u) << c.what;
    }
    Layer ok;
    std::vector<uint8_t> b = ok.bytes();
    b.resize(b.size() - 2);
    svg::mpeg4_video_object_layer vol;
    EXPECT_EQ(svg::decode_mp4v_video_object_layer(b.data(), static_cast<unsigned>(b.size()), vol), 0u) << "cut off";
}

TEST(MPEG4HeadersTest, loadedMatricesRepeatTheirLastValueAndDefaultsOtherwise)
{
    Layer l;
    l.quantType = 1;
    l.intra = {8, 20, 30, 0};
    svg::mpeg4_video_object_layer vol = decodeLayer(l);
    ASSERT_EQ(vol.load_intra_quant_mat, 1u);
    EXPECT_EQ(vol.quantMatrix(0)[0], 8);
    EXPECT_EQ(vol.quantMatrix(0)[2], 30);
    EXPECT_EQ(vol.quantMatrix(0)[63], 30);
    EXPECT_EQ(vol.quantMatrix(1)[1], 17); // default non-intra, first row 16, 17, 18 ...
    EXPECT_EQ(vol.quantMatrix(1)[63], 33);
    vol.load_intra_quant_mat = 0;
    EXPECT_EQ(vol.quantMatrix(0)[7], 27);
    vol.quant_type = 0;
    EXPECT_EQ(vol.quantMatrix(0)[0], 16);
    EXPECT_EQ(vol.quantMatrix(1)[40], 16);
}

TEST(MPEG4HeadersTest, toolsList)
{
    Layer gmc;
    gmc.verid = 2;
    gmc.sprite = 2;
    gmc.warpingPoints = 2;
    gmc.quarter = true;
    gmc.interlaced = 1;
    EXPECT_EQ(decodeLayer(gmc).getToolsList(), 0x01u | 0x10 | 0x20 | 0x40 | 0x80);
    Layer simple;
    simple.lowDelay = 1;
    simple.quantType = 1;
    simple.dataPartitioned = true;
    EXPECT_EQ(decodeLayer(simple).getToolsList(), 0x04u | 0x08);
}

TEST(MPEG4HeadersTest, visualObjectAndGroupOfVop)
{
    const std::vector<uint8_t> vo = visualObject(true);
    svg::mpeg4_visual_object v;
    EXPECT_EQ(svg::decode_mp4v_visual_object(vo.data(), static_cast<unsigned>(vo.size()), v), vo.size());
    EXPECT_EQ(v.visual_object_verid, 2u);
    EXPECT_EQ(v.video_format, 5u);
    EXPECT_EQ(v.matrix_coefficients, 1u);
    svg::mpeg4_visual_object empty;
    const uint8_t bare[] = {0, 0, 1, 0xB5};
    EXPECT_EQ(svg::decode_mp4v_visual_object(bare, 4, empty), 0u);
    EXPECT_EQ(empty.visual_object_verid, 1u);

    const std::vector<uint8_t> g = gov(23, 59, 58);
    svg::mpeg4_group_of_vop h;
    EXPECT_EQ(svg::decode_mp4v_group_of_vop(g.data(), static_cast<unsigned>(g.size()), h), 7u);
    EXPECT_EQ(h.time_code(), 23u * 3600 + 59 * 60 + 58);
    svg::mpeg4_group_of_vop cut;
    EXPECT_EQ(svg::decode_mp4v_group_of_vop(g.data(), 6, cut), 0u);
    EXPECT_EQ(cut.time_code_minutes, 59u);
}

TEST(MPEG4HeadersTest, vopFieldsWithComplexityEstimationAndTrajectory)
{
    Layer l;
    l.complexity = true;
    const svg::mpeg4_video_object_layer vol = decodeLayer(l);
    ASSERT_EQ(vol.estimation_method, 1u);
    // I: 6 shape + intra + not coded + 3 texture-2 + sadct counts of 8 bits, vlc_bits 4.
    // P: those and inter, inter4v, apm, npm, forw_back, halfpel2, halfpel4, quarterpel.
    // B: those and interpolate.
    for (auto [type, bits] : {std::pair{0u, 12u * 8 + 4}, {1u, 20u * 8 + 4}, {2u, 21u * 8 + 4}}) {
        Vop v;
        v.type = type;
        v.complexityBits = bits;
        v.fcodeF = 2;
        v.fcodeB = 3;
        const std::vector<uint8_t> b = v.bytes({});
        svg::mpeg4_video_object_plane p;
        unsigned headerBits = 0;
        EXPECT_EQ(svg::decode_mp4v_video_object_plane(b.data(), static_cast<unsigned>(b.size()), vol, p, &headerBits),
                  b.size())
            << type;
        EXPECT_EQ(p.vop_quant, 4u) << type;
        EXPECT_EQ(p.vop_fcode_forward, type == 0 ? 1u : 2u);
        EXPECT_EQ(p.vop_fcode_backward, type == 2 ? 3u : 1u);
    }
    Layer g;
    g.verid = 2;
    g.sprite = 2;
    g.warpingPoints = 2;
    const svg::mpeg4_video_object_layer gmc = decodeLayer(g);
    Vop s;
    s.type = 3;
    s.fcodeF = 1;
    s.trajectory = {{3, 5}, {3, 2}, {0, 0}, {1, 1}};
    const std::vector<uint8_t> b = s.bytes({});
    svg::mpeg4_video_object_plane p;
    ASSERT_EQ(svg::decode_mp4v_video_object_plane(b.data(), static_cast<unsigned>(b.size()), gmc, p), b.size());
    EXPECT_EQ(p.sprite_trajectory[0][0], 5);
    EXPECT_EQ(p.sprite_trajectory[0][1], -5); // 010 of length 3 is 2 - 7
    EXPECT_EQ(p.sprite_trajectory[1][0], 0);
    EXPECT_EQ(p.sprite_trajectory[1][1], 1);
    // A P-VOP with fcode 0 is malformed.
    Vop bad;
    bad.type = 1;
    bad.fcodeF = 0;
    const std::vector<uint8_t> bb = bad.bytes({});
    EXPECT_EQ(svg::decode_mp4v_video_object_plane(bb.data(), static_cast<unsigned>(bb.size()), gmc, p), 0u);
}

std::vector<uint8_t> header(const Layer& l, uint8_t profileLevel = 0xF5)
{
    return join({sequence(profileLevel), visualObject(false), videoObject(), l.bytes()});
}

struct Ingested {
    unsigned used = 0;
    bool info = false, picture = false;
};

Ingested ingest(svg::MPEG4BitstreamParser& p, const std::vector<uint8_t>& b)
{
    Ingested r;
    r.used = p.ingest(b.data(), static_cast<unsigned>(b.size()), false, r.info, r.picture);
    return r;
}

TEST(MPEG4BitstreamParserTest, wholeHeaderChainInOneBuffer)
{
    svg::MPEG4BitstreamParser p(false);
    const std::vector<uint8_t> head = join({header(Layer()), gov(0, 0, 0)});
    const std::vector<uint8_t> unit = join({head, Vop().bytes()});
    const Ingested r = ingest(p, unit);
    EXPECT_EQ(r.used, unit.size());
    EXPECT_TRUE(r.info);
    EXPECT_TRUE(r.picture);
    EXPECT_TRUE(p.m_bHasStreamInfo);
    EXPECT_EQ(p.pictureOffset, head.size());
    EXPECT_EQ(p.pictureSize, unit.size() - head.size());
    EXPECT_EQ(p.visualObject.video_format, 5u);
    EXPECT_EQ(p.profile(), "Advanced Simple");
    EXPECT_EQ(p.level(), "L5");
    EXPECT_TRUE(p.isRandomAccessPoint());
    svg::ConstPacket packet(nullptr, 0);
    bool restart = false;
    p.getPictureInfo(packet, restart);
    EXPECT_TRUE(packet.key);
    EXPECT_EQ(packet.frameType, svg::FRAME_TYPE_I);
    EXPECT_EQ(packet.picStruct, svg::PIC_STRUCT_FRAME);
    EXPECT_FALSE(restart);
}

TEST(MPEG4BitstreamParserTest, shortInputsAndStrayStartCodes)
{
    svg::MPEG4BitstreamParser p(false);
    const uint8_t four[] = {0, 0, 1, 0xB6};
    bool info = false, picture = false;
    EXPECT_EQ(p.ingest(four, 4, false, info, picture), 0u);
    EXPECT_FALSE(info || picture);
    // A layer start code without its video object start code is stepped over.
    const std::vector<uint8_t> stray = Layer().bytes();
    Ingested r = ingest(p, stray);
    EXPECT_FALSE(r.info);
    // A video object start code followed by anything else stops there.
    const std::vector<uint8_t> vo = join({{0xFF, 0xFF}, videoObject(), {0, 0, 1, 0xB2, 1, 2, 3, 4}});
    r = ingest(p, vo);
    EXPECT_EQ(r.used, 2u);
}

TEST(MPEG4BitstreamParserTest, aRefusedLayerKeepsThePreviousOne)
{
    svg::MPEG4BitstreamParser p(false);
    ingest(p, header(Layer()));
    for (auto change : std::initializer_list<void (*)(Layer&)>{[](Layer& l) { l.type = 2; },
                                                               [](Layer& l) { l.shape = 2; },
                                                               [](Layer& l) { l.not8bit = 1; },
                                                               [](Layer& l) {
                                                                   l.quantType = 1;
                                                                   l.intra = {7, 0};
                                                               }}) {
        Layer bad;
        bad.width = 640;
        change(bad);
        const std::vector<uint8_t> b = join({videoObject(), bad.bytes()});
        const Ingested r = ingest(p, b);
        EXPECT_EQ(r.used, 4u); // at the layer start code
        EXPECT_FALSE(r.info);
        EXPECT_EQ(p.layer.video_object_layer_width, 352u);
    }
}

TEST(MPEG4BitstreamParserTest, vopTimesFollowReferencesAndGovs)
{
    svg::MPEG4BitstreamParser p(false);
    Layer l;
    ingest(p, join({header(l), gov(23, 59, 59)}));
    auto vop = [&](unsigned type, unsigned modulo, unsigned inc) {
        Vop v;
        v.type = type;
        v.modulo = modulo;
        v.increment = inc;
        ingest(p, v.bytes());
        return p.pictureTime;
    };
    EXPECT_EQ(vop(0, 0, 0), 0u);
    EXPECT_EQ(vop(1, 0, 3), 3u);
    EXPECT_EQ(vop(2, 0, 1), 1u);
    EXPECT_EQ(vop(1, 1, 2), 27u); // the second after the last reference
    EXPECT_EQ(p.previousReferenceTime, 3u);
    EXPECT_EQ(vop(1, 1, 3), 53u);
    // 23:59:59 to 00:00:01 is two seconds: the references move back 50 ticks.
    ingest(p, gov(0, 0, 1));
    EXPECT_EQ(p.govTime, 1);
    EXPECT_EQ(p.referenceTime, 3u);
    EXPECT_EQ(p.previousReferenceTime, 27u - 50); // wraps, as the decoder's counters do
    EXPECT_EQ(vop(0, 0, 4), 4u);
    EXPECT_EQ(vop(2, 0, 2), 2u);
}

TEST(MPEG4BitstreamParserTest, aVopBeforeAnyLayerIsRefused)
{
    svg::MPEG4BitstreamParser p(false);
    const std::vector<uint8_t> b = join({{0xAB}, Vop().bytes()});
    const Ingested r = ingest(p, b);
    EXPECT_EQ(r.used, 1u);
    EXPECT_FALSE(r.picture);
    EXPECT_EQ(p.pictureTime, 0u);
}

TEST(MPEG4BitstreamParserTest, pictureStructureOfInterlacedLayers)
{
    svg::MPEG4BitstreamParser p(false);
    Layer l;
    l.interlaced = 1;
    ingest(p, header(l));
    for (bool top : {true, false}) {
        Vop v;
        v.type = 1;
        v.interlaced = true;
        v.topFirst = top;
        ingest(p, v.bytes());
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        EXPECT_EQ(packet.picStruct, top ? svg::PIC_STRUCT_TOP_BOTTOM : svg::PIC_STRUCT_BOTTOM_TOP);
        EXPECT_EQ(packet.frameType, svg::FRAME_TYPE_P);
        EXPECT_FALSE(packet.key);
    }
}

std::shared_ptr<svg::VideoStreamInfo> describe(const Layer& l, const std::string& platform = "", bool quiet = false)
{
    svg::MPEG4BitstreamParser p(false);
    ingest(p, header(l));
    return std::static_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo(platform, nullptr, quiet));
}

TEST(MPEG4BitstreamParserTest, descriptionRateAspectAndDepths)
{
    Layer l;
    l.resolution = 30;
    const auto d = describe(l);
    EXPECT_EQ(d->codec, QOV_CODEC_MPEG4);
    EXPECT_EQ(d->rateNum, 30u);
    EXPECT_EQ(d->rateDen, 1u);
    EXPECT_EQ(d->frameDuration.count(), 33333333);
    EXPECT_EQ(d->codedWidth, 352u);
    EXPECT_EQ(d->reorderDepth, 1);
    EXPECT_EQ(d->refFrames, 2);
    EXPECT_EQ(d->colorsEncoding, svg::VCE_420);
    Layer one;
    one.resolution = 1;
    EXPECT_EQ(describe(one)->rateNum, 0u);
    Layer odd;
    odd.width = 350;
    odd.height = 200;
    odd.lowDelay = 1;
    const auto o = describe(odd);
    EXPECT_EQ(o->codedWidth, 352u);
    EXPECT_EQ(o->codedHeight, 208u);
    EXPECT_EQ(o->reorderDepth, 0);
    EXPECT_EQ(o->refFrames, 1);
    for (auto [code, num, den] : {std::tuple{2u, 12, 11}, {3u, 10, 11}, {4u, 16, 11}, {5u, 40, 33}, {6u, 1, 1}}) {
        Layer a;
        a.aspect = code;
        const auto s = describe(a);
        EXPECT_EQ(s->sarNum, num) << code;
        EXPECT_EQ(s->sarDen, den) << code;
    }
    Layer par;
    par.aspect = 15;
    par.parW = 8;
    par.parH = 0;
    EXPECT_EQ(describe(par)->sarNum, 1);
    par.parH = 9;
    EXPECT_EQ(describe(par)->sarDen, 9);
}

TEST(MPEG4BitstreamParserTest, interlacedDescriptionAt1080Lines)
{
    Layer l;
    l.width = 1920;
    l.height = 1080;
    l.interlaced = 1;
    EXPECT_EQ(describe(l)->interlaced, 1);
    l.resolution = 50;
    EXPECT_EQ(describe(l)->interlaced, 0);
}

TEST(MPEG4BitstreamParserTest, profileAndLevelNames)
{
    const struct {
        uint8_t value;
        const char* profile;
        const char* level;
    } cases[] = {{1, "Simple", "L1"},      {4, "Simple", "L4a"}, {8, "Simple", "L0"},  {240, "Advanced Simple", "L0"},
                 {245, "Advanced Simple", "L5"}, {247, "Advanced Simple", "L3b"}, {9, "", ""}, {246, "", ""}};
    for (const auto& c : cases) {
        svg::MPEG4BitstreamParser p(false);
        ingest(p, header(Layer(), c.value));
        EXPECT_EQ(p.profile(), c.profile) << int(c.value);
        EXPECT_EQ(p.level(), c.level) << int(c.value);
    }
}

TEST(MPEG4BitstreamParserTest, ostrelAlertsOnSizeAndMacroblocks)
{
    const struct {
        unsigned width, height;
        const char* platform;
        bool quiet;
        std::vector<std::string> alerts;
    } cases[] = {
        {1920, 1080, "Ostrel", false,
         {"MPEG4 ASP file has unsupported dimensions: 1920x1080.", "MPEG4 ASP file has unsupported resolution: 1920x1080."}},
        {1280, 720, "Ostrel", false, {}}, // 3600 macroblocks are allowed
        {1920, 1080, "Ostrel", true, {}},
        {1920, 1080, "Quendal", false, {}},
        {1088, 1200, "Ostrel", false, {"MPEG4 ASP file has unsupported resolution: 1088x1200."}},
    };
    for (const auto& c : cases) {
        Layer l;
        l.width = c.width;
        l.height = c.height;
        LogCapture log(svg::loggerName(svg::MEDIA));
        qovlog::setLevel(log.logger(), qovlog::Level::Warn);
        const auto d = describe(l, c.platform, c.quiet);
        EXPECT_EQ(d->width, c.width);
        std::vector<std::string> got;
        for (const std::string& line : log.lines())
            if (line.rfind("WARN ", 0) == 0)
                got.push_back(line.substr(5));
        EXPECT_EQ(got, c.alerts) << c.width << "x" << c.height << " " << c.platform;
    }
}

} // namespace
