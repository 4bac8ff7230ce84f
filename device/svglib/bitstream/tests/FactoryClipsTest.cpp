// The factory's parsers fed by the demux source on the media folder's clips.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/testing/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::shared_ptr<ResAcData> clipData(const std::string& name, const std::string& mime)
{
    std::ifstream in(std::string(QOV_MEDIA_CLIPS) + "/" + name, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    return std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)), URI(), -1);
}

struct Parsed {
    int pictures = 0;
    int keys = 0;
    int intra = 0;
    std::vector<int32_t> pocs;
    bool firstKey = false;
};

// Reads the clip's first video stream packet by packet and runs each through a fresh parser of
// the stream's description.
Parsed parse(const std::string& name, const std::string& mime)
{
    Parsed out;
    svg::FFMPEGSource2 source;
    bool hasVideo = false, hasAudio = false;
    if (!source.open(clipData(name, mime), ContentType(mime), std::string(), hasVideo, hasAudio, 0ms, 0, 0, -1, -1,
                     -1, -1, std::string(), std::string(), nullptr))
        return out;
    mediatest::RecordingSink sink(*source.streams[0]->info);
    source.setSink(0, &sink);
    std::unique_ptr<svg::BitstreamParser> parser = svg::BitstreamParser::create(*source.streams[0]->info);
    if (!parser)
        return out;
    // The description's configuration bytes are in start-code form, as the packets are.
    const std::vector<uint8_t>& config = source.streams[0]->info->extraData;
    bool changed = false, picture = false;
    if (!config.empty())
        parser->ingest(config.data(), static_cast<unsigned>(config.size()), true, changed, picture);
    svg::Packet* p = nullptr;
    bool first = true;
    while (source.getNextPacket(&p) == 0) {
        picture = false;
        if (!parser->ingest(p->data, p->size, first, changed, picture) || !picture)
            continue;
        bool restart = false;
        parser->getPictureInfo(*p, restart);
        if (out.pictures == 0)
            out.firstKey = p->key;
        ++out.pictures;
        out.keys += p->key ? 1 : 0;
        out.intra += p->frameType == svg::FRAME_TYPE_I ? 1 : 0;
        out.pocs.push_back(p->poc);
        first = false;
    }
    return out;
}

TEST(FactoryClipsTest, everyParsedVideoCodecHasItsOwnParser)
{
    const struct {
        QOVCodecType codec;
        std::function<bool(svg::BitstreamParser*)> is;
    } cases[] = {
        {QOV_CODEC_MPEG4, [](auto* p) { return dynamic_cast<svg::MPEG4BitstreamParser*>(p) != nullptr; }},
        {QOV_CODEC_VC1, [](auto* p) { return dynamic_cast<svg::VC1BitstreamParser*>(p) != nullptr; }},
        {QOV_CODEC_HEVC, [](auto* p) { return dynamic_cast<svg::HEVCBitstreamParser*>(p) != nullptr; }},
        {QOV_CODEC_AV1, [](auto* p) { return dynamic_cast<svg::AV1BitstreamParser*>(p) != nullptr; }},
        {QOV_CODEC_MJPEG, [](auto* p) { return dynamic_cast<svg::MJPEGBitstreamParser*>(p) != nullptr; }},
    };
    for (const auto& c : cases) {
        std::unique_ptr<svg::BitstreamParser> p = svg::BitstreamParser::create(svg::VideoStreamInfo(c.codec));
        EXPECT_TRUE(c.is(p.get())) << c.codec;
        // Ready only once their headers were parsed.
        EXPECT_FALSE(p && p->m_bHasStreamInfo) << c.codec;
    }
    // WMV3 needs its configuration bytes.
    EXPECT_EQ(svg::BitstreamParser::create(svg::VideoStreamInfo(QOV_CODEC_WMV3)), nullptr);
    svg::VideoStreamInfo wmv3(QOV_CODEC_WMV3);
    wmv3.extraData = {0x4e, 0x59, 0x1a, 0x01};
    std::unique_ptr<svg::BitstreamParser> p = svg::BitstreamParser::create(wmv3);
    ASSERT_NE(dynamic_cast<svg::VC1BitstreamParser*>(p.get()), nullptr);
    EXPECT_TRUE(p->m_bHasStreamInfo);
}

TEST(FactoryClipsTest, h264PicturesOfTheFactoryParserGetTypesAndOrderCounts)
{
    Parsed h264 = parse("clip.mp4", "video/mp4");
    EXPECT_EQ(h264.pictures, 50);
    EXPECT_TRUE(h264.firstKey);
    EXPECT_EQ(h264.keys, 2); // one key picture a second
    EXPECT_GE(h264.intra, 2);
    // B pictures: the order counts are not monotonic in decode order but distinct within a
    // coded sequence (they start again at each key picture).
    ASSERT_EQ(h264.pocs.size(), 50u);
    EXPECT_FALSE(std::is_sorted(h264.pocs.begin(), h264.pocs.end()));
    EXPECT_EQ(std::set<int32_t>(h264.pocs.begin(), h264.pocs.begin() + 25).size(), 25u);
}

TEST(FactoryClipsTest, otherVideoCodecsParseToo)
{
    Parsed hevc = parse("clip.mkv", "video/x-matroska");
    EXPECT_EQ(hevc.pictures, 50);
    EXPECT_TRUE(hevc.firstKey);
    Parsed mpeg2 = parse("clip.ts", "video/MP2T");
    EXPECT_EQ(mpeg2.pictures, 50);
    EXPECT_TRUE(mpeg2.firstKey);
    EXPECT_GE(mpeg2.intra, 4); // a group of 12 pictures
    Parsed mpeg4 = parse("mpeg4.avi", "video/x-msvideo");
    EXPECT_EQ(mpeg4.pictures, 50);
    EXPECT_TRUE(mpeg4.firstKey);
    EXPECT_EQ(mpeg4.keys, 2); // one key picture a second
    Parsed mjpeg = parse("mjpeg.avi", "video/x-msvideo");
    EXPECT_GT(mjpeg.pictures, 0);
    EXPECT_EQ(mjpeg.keys, mjpeg.pictures);
    Parsed av1 = parse("av1.mkv", "video/x-matroska");
    EXPECT_GT(av1.pictures, 0);
    EXPECT_TRUE(av1.firstKey);
}

TEST(FactoryClipsTest, emptyInputParsesNothing)
{
    for (QOVCodecType codec : {QOV_CODEC_MPEG4, QOV_CODEC_MJPEG, QOV_CODEC_VC1}) {
        std::unique_ptr<svg::BitstreamParser> p = svg::BitstreamParser::create(svg::VideoStreamInfo(codec));
        bool changed = false, picture = false;
        EXPECT_EQ(p->ingest(nullptr, 0, true, changed, picture), 0u) << codec;
        EXPECT_FALSE(changed) << codec;
        // A VC-1 parser without its sequence layer reads frames as simple profile ones, where an
        // empty frame is a skipped picture.
        EXPECT_EQ(picture, codec == QOV_CODEC_VC1) << codec;
    }
}

} // namespace
