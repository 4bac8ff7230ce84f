// Stream descriptions from caps texts as GStreamer parses them: codec, complete and framed flags,
// NAL length size and every refusal text as a table; the raw-audio header bytes, channel masks
// from positions and bitmasks, H.264 codec data in avcC form, frame rates and aligned sizes.
#include "device/svglib/media/GStreamerCaps.h"

#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/GstHelpers.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace svg;

namespace {

struct Caps {
    explicit Caps(const std::string& text) : caps(gst_caps_from_string(text.c_str())) {}
    ~Caps()
    {
        if (caps)
            gst_caps_unref(caps);
    }
    GstCaps* caps;
};

struct Result {
    std::shared_ptr<StreamInfo> info;
    bool complete = false, framed = false;
    int nal = -1;
    std::string error;
};

Result translate(const std::string& text, const std::string& language = "", bool flag = false)
{
    Caps c(text);
    Result r;
    EXPECT_NE(c.caps, nullptr) << text;
    try {
        r.info = GStreamerCaps::infoFromCaps(c.caps, language, flag, r.complete, r.framed, r.nal);
    } catch (const std::runtime_error& e) {
        r.error = e.what();
    }
    return r;
}

class GStreamerCapsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(qov_gst_init()); }
};

struct CapsCase {
    const char* caps;
    int codec; // -1: refused with `error`
    bool complete, framed;
    int nal;
    const char* error;
};

// A codec_data buffer GStreamer reads from caps text.
#define DATA "codec_data=(buffer)0102"

const CapsCase kCases[] = {
    {"audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, framed=(boolean)true, " DATA, 51, false, true, 0, ""},
    {"audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, framed=(boolean)true", -1, false, false, 0,
     "raw AAC needs codec data"},
    {"audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, " DATA, -1, false, false, 0, "raw AAC must be framed"},
    {"audio/mpeg, mpegversion=(int)4, " DATA, -1, false, false, 0, "raw AAC must be framed"},
    {"audio/mpeg, mpegversion=(int)2, stream-format=(string)adts", 51, false, false, 0, ""},
    {"audio/mpeg, mpegversion=(int)4, stream-format=(string)loas", 5151, false, false, 0, ""},
    {"audio/mpeg, mpegversion=(int)4, stream-format=(string)adif", -1, false, false, 0, "unknown AAC format: 'adif'"},
    {"audio/mpeg, mpegversion=(int)1, parsed=(boolean)true", 123, false, true, 0, ""},
    {"audio/mpeg, mpegversion=(int)1", 123, false, false, 0, ""},
    {"audio/mpeg, mpegversion=(int)3", -1, false, false, 0, "unknown audio mpegversion: 3"},
    {"audio/mpeg", -1, false, false, 0, "missing audio mpegversion"},
    {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, channels=(int)2", 100, true,
     false, 0, ""},
    {"audio/x-raw, format=(string)S16BE, layout=(string)interleaved, rate=(int)48000, channels=(int)2", -1, false,
     false, 0, "unsuported raw audio format 5"},
    {"audio/x-raw, format=(string)S16LE, layout=(string)non-interleaved, rate=(int)48000, channels=(int)2", -1, false,
     false, 0, "unsuported raw audio layout 1"},
    {"audio/x-raw, format=(string)S16LE, rate=(int)48000", -1, false, false, 0, "missing info for raw audio in caps"},
    {"audio/x-mulaw", 7117, true, false, 0, ""},
    {"audio/x-alaw", 7116, true, false, 0, ""},
    {"audio/x-adpcm, layout=(string)g726, bitrate=(int)32000", -1, false, false, 0, "ADPCM needs bitrate"},
    {"audio/x-adpcm, layout=(string)g721", 726, true, false, 0, ""},
    {"audio/x-adpcm, layout=(string)dvi", -1, false, false, 0, "unknown adpcm layout: dvi"},
    {"audio/x-adpcm", -1, false, false, 0, "missing adpcm layout"},
    {"audio/x-wma, wmaversion=(int)2", 161, false, false, 0, ""},
    {"audio/x-wma, wmaversion=(int)3", 162, false, false, 0, ""},
    {"audio/x-wma, wmaversion=(int)4", -1, false, false, 0, "unknown wmaversion: 4"},
    {"audio/x-wma", -1, false, false, 0, "missing wmaversion"},
    {"audio/x-ac3, framed=(boolean)true", 52, false, true, 0, ""},
    {"audio/x-eac3", 54, false, false, 0, ""},
    {"audio/x-dts, framed=(boolean)true", 53, false, true, 0, ""},
    {"audio/x-opus", -1, false, false, 0, "undecodable media stream: audio/x-opus"},
    {"video/mpeg, systemstream=(boolean)false, mpegversion=(int)2", 2, false, false, 0, ""},
    {"video/mpeg, systemstream=(boolean)false, mpegversion=(int)4", 4, false, false, 0, ""},
    {"video/mpeg, systemstream=(boolean)true, mpegversion=(int)2", -1, false, false, 0, "cannot decode system streams"},
    {"video/mpeg, mpegversion=(int)2", -1, false, false, 0, "cannot decode system streams"},
    {"video/mpeg, systemstream=(boolean)false", -1, false, false, 0, "missing video mpegversion"},
    {"video/mpeg, systemstream=(boolean)false, mpegversion=(int)3", -1, false, false, 0,
     "unknown video mpegversion: 3"},
    {"video/x-msmpeg, msmpegversion=(int)43", 4, false, false, 0, ""},
    {"video/x-msmpeg, msmpegversion=(int)40", -1, false, false, 0, "unknown msmpegversion: 40"},
    {"video/x-divx, divxversion=(int)5", 4, false, false, 0, ""},
    {"video/x-divx", -1, false, false, 0, "missing divxversion"},
    {"video/x-h264, stream-format=(string)avc3, alignment=(string)au", 10, false, true, 4, ""},
    {"video/x-h264, stream-format=(string)byte-stream, alignment=(string)nal", 10, false, false, 0, ""},
    {"video/x-h265, stream-format=(string)hev1, alignment=(string)au", 12, false, true, 4, ""},
    {"video/x-h265, stream-format=(string)byte-stream", 12, false, false, 0, ""},
    {"video/x-wmv, wmvversion=(int)3, format=(string)WVC1", 11, false, false, 0, ""},
    {"video/x-wmv, wmvversion=(int)3", 9, false, false, 0, ""},
    {"video/x-wmv, wmvversion=(int)2", -1, false, false, 0, "undecodable media stream: video/x-wmv"},
    {"video/x-wmv", -1, false, false, 0, "missing wmvversion"},
    {"video/x-vp8", -1, false, false, 0, "undecodable media stream: video/x-vp8"},
    {"subpicture/x-pgs", 1002, true, true, 0, ""},
    {"application/x-teletext", 1008, true, true, 0, ""},
    {"application/x-subrip", 1010, true, true, 0, ""},
    {"application/x-ass", 1011, true, true, 0, ""},
    {"closedcaption/x-cea-708", -1, false, false, 0, "undecodable media stream: closedcaption/x-cea-708"},
    {"ANY", -1, false, false, 0, "ANY caps not supported for new stream to decode"},
    {"EMPTY", -1, false, false, 0, "ANY caps not supported for new stream to decode"},
    {"audio/x-ac3; audio/x-eac3", -1, false, false, 0, "Only simple caps is supported for new stream to decode"},
};

} // namespace

TEST_F(GStreamerCapsTest, capsTableGivesCodecFlagsOrTheRefusal)
{
    for (const CapsCase& c : kCases) {
        SCOPED_TRACE(c.caps);
        const Result r = translate(c.caps);
        if (c.codec < 0) {
            EXPECT_EQ(r.info, nullptr);
            EXPECT_EQ(r.error, c.error);
            continue;
        }
        ASSERT_NE(r.info, nullptr) << r.error;
        EXPECT_EQ(int(r.info->codec), c.codec);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.framed, c.framed);
        EXPECT_EQ(r.nal, c.nal);
    }
}

TEST_F(GStreamerCapsTest, rawAACKeepsItsCodecDataAndADTSDropsIt)
{
    Result r = translate("audio/mpeg, mpegversion=(int)4, stream-format=(string)raw, framed=(boolean)true, "
                         "codec_data=(buffer)1210");
    ASSERT_NE(r.info, nullptr);
    EXPECT_EQ(r.info->extraData, (std::vector<uint8_t>{0x12, 0x10}));
    r = translate("audio/mpeg, mpegversion=(int)2, stream-format=(string)adts, codec_data=(buffer)1210, "
                  "rate=(int)44100, channels=(int)2");
    ASSERT_NE(r.info, nullptr);
    EXPECT_TRUE(r.info->extraData.empty());
    const auto& a = static_cast<const AudioStreamInfo&>(*r.info);
    EXPECT_EQ(a.sampleRate, 44100u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_EQ(a.channelMask, AudioFormat::getDefaultChannelsMask(2));
}

struct RawCase {
    const char* format;
    int channels;
    uint16_t tag, align, bits;
};

TEST_F(GStreamerCapsTest, rawAudioHeaderHoldsFormatRateAlignmentAndBits)
{
    const RawCase cases[] = {
        {"S16LE", 2, 1, 4, 16},    {"F32LE", 2, 3, 8, 32}, {"U8", 1, 1, 1, 8},
        {"S24_32LE", 1, 1, 4, 24}, {"S32LE", 2, 1, 8, 32},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.format);
        const Result r =
            translate(std::string("audio/x-raw, format=(string)") + c.format +
                      ", layout=(string)interleaved, rate=(int)48000, channels=(int)" + std::to_string(c.channels));
        ASSERT_NE(r.info, nullptr) << r.error;
        const auto& e = r.info->extraData;
        ASSERT_EQ(e.size(), 20u);
        auto le16 = [&](size_t i) { return uint32_t(e[i] | e[i + 1] << 8); };
        auto le32 = [&](size_t i) { return le16(i) | le16(i + 2) << 16; };
        EXPECT_EQ(le16(0), c.tag);
        EXPECT_EQ(le16(2), uint32_t(c.channels));
        EXPECT_EQ(le32(4), 48000u);
        EXPECT_EQ(le32(8), c.align * 48000u);
        EXPECT_EQ(le16(12), c.align);
        EXPECT_EQ(le16(14), c.bits);
        EXPECT_EQ(le16(16), 20u);
        EXPECT_EQ(le16(18), 0u);
        const auto& a = static_cast<const AudioStreamInfo&>(*r.info);
        EXPECT_EQ(a.channels, uint32_t(c.channels));
        EXPECT_EQ(AudioFormat::getNumChannels(a.channelMask), uint32_t(c.channels));
    }
    // 192,000 bytes a second for 48 kHz stereo 16-bit.
    const Result r = translate("audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)48000, "
                               "channels=(int)2");
    ASSERT_NE(r.info, nullptr);
    EXPECT_EQ(r.info->extraData[8] | r.info->extraData[9] << 8 | r.info->extraData[10] << 16, 192000);
}

TEST_F(GStreamerCapsTest, channelPositionsBecomeMaskBitsOrTheDefault)
{
    // 5.1 as GStreamer orders it: FL FR FC LFE RL RR.
    const int surround[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT,   GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT,
                            GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER, GST_AUDIO_CHANNEL_POSITION_LFE1,
                            GST_AUDIO_CHANNEL_POSITION_REAR_LEFT,    GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT};
    EXPECT_EQ(GStreamerCaps::maskFromPositions(surround, 6), 0x3Fu);
    const int far[] = {GST_AUDIO_CHANNEL_POSITION_LFE2, GST_AUDIO_CHANNEL_POSITION_SURROUND_RIGHT,
                       GST_AUDIO_CHANNEL_POSITION_WIDE_LEFT};
    EXPECT_EQ(GStreamerCaps::maskFromPositions(far, 3), 0x800000000ULL | 0x400000000ULL | 0x80000000ULL);
    // A position without a bit leaves the count short: the default mask.
    const int topSide[] = {GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT, GST_AUDIO_CHANNEL_POSITION_TOP_SIDE_LEFT};
    EXPECT_EQ(GStreamerCaps::maskFromPositions(topSide, 2), AudioFormat::getDefaultChannelsMask(2));
    const int mono[] = {GST_AUDIO_CHANNEL_POSITION_MONO};
    EXPECT_EQ(GStreamerCaps::maskFromPositions(mono, 1), AudioFormat::getDefaultChannelsMask(1));
}

TEST_F(GStreamerCapsTest, channelMaskFieldNamingMorePositionsThanChannelsGivesTheDefault)
{
    // FL FR FC for two channels.
    Result r = translate("audio/x-ac3, rate=(int)48000, channels=(int)2, channel-mask=(bitmask)0x7");
    ASSERT_NE(r.info, nullptr);
    EXPECT_EQ(static_cast<const AudioStreamInfo&>(*r.info).channelMask, AudioFormat::getDefaultChannelsMask(2));
    // FL FR LFE for three: the LFE bit is kept.
    r = translate("audio/x-ac3, rate=(int)48000, channels=(int)3, channel-mask=(bitmask)0xb");
    ASSERT_NE(r.info, nullptr);
    EXPECT_EQ(static_cast<const AudioStreamInfo&>(*r.info).channelMask, 0xBu);
}

TEST_F(GStreamerCapsTest, videoFieldsGiveRateDurationAspectAndAlignedSize)
{
    const Result r = translate("video/x-h264, stream-format=(string)byte-stream, width=(int)1918, height=(int)1080, "
                               "framerate=(fraction)30000/1001, pixel-aspect-ratio=(fraction)4/3");
    ASSERT_NE(r.info, nullptr);
    const auto& v = static_cast<const VideoStreamInfo&>(*r.info);
    EXPECT_EQ(v.width, 1918u);
    EXPECT_EQ(v.codedWidth, 1920u);
    EXPECT_EQ(v.codedHeight, 1088u);
    EXPECT_EQ(v.rateNum, 30000u);
    EXPECT_EQ(v.rateDen, 1001u);
    EXPECT_EQ(v.frameDuration.count(), 33366666);
    EXPECT_EQ(v.sarNum, 4);
    EXPECT_EQ(v.sarDen, 3);
    // Zero or negative fields leave the description unknown there.
    const Result z = translate("video/x-h265, width=(int)0, framerate=(fraction)0/1");
    ASSERT_NE(z.info, nullptr);
    const auto& w = static_cast<const VideoStreamInfo&>(*z.info);
    EXPECT_EQ(w.width, 0u);
    EXPECT_EQ(w.codedWidth, 0u);
    EXPECT_EQ(w.rateNum, 0u);
}

TEST_F(GStreamerCapsTest, avcRecordBecomesStartCodesWithItsLengthSize)
{
    // avcC: version 1, profile 66, level 30, 2-byte lengths (0xFD), one SPS 67 42, one PPS 68 CE.
    const Result r = translate("video/x-h264, stream-format=(string)avc, alignment=(string)au, "
                               "codec_data=(buffer)0142001efde100026742010002"
                               "68ce");
    ASSERT_NE(r.info, nullptr) << r.error;
    EXPECT_EQ(r.nal, 2);
    EXPECT_TRUE(r.framed);
    EXPECT_EQ(r.info->extraData, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE}));
    // avc3 carries its parameter sets in the stream: the record is dropped.
    const Result s = translate("video/x-h264, stream-format=(string)avc3, codec_data=(buffer)0142001efde10002674201");
    ASSERT_NE(s.info, nullptr);
    EXPECT_TRUE(s.info->extraData.empty());
    EXPECT_EQ(s.nal, 4);
}

TEST_F(GStreamerCapsTest, vc1CodecDataGetsItsSizeInTheFirstByte)
{
    const Result r = translate("video/x-wmv, wmvversion=(int)3, format=(string)WVC1, codec_data=(buffer)00aabbcc");
    ASSERT_NE(r.info, nullptr);
    EXPECT_EQ(r.info->extraData, (std::vector<uint8_t>{4, 0xAA, 0xBB, 0xCC}));
}

TEST_F(GStreamerCapsTest, subtitleDescriptionTakesLanguageAndFlag)
{
    const Result r = translate("subpicture/x-dvb", "fra", false);
    ASSERT_NE(r.info, nullptr);
    const auto& s = static_cast<const SubtitleStreamInfo&>(*r.info);
    EXPECT_EQ(s.codec, QOV_CODEC_SUB_RLEDVB);
    int index = -1;
    EXPECT_TRUE(s.languageMatches("fra", index));
    EXPECT_EQ(index, 0);
    // The flag marks the entry hearing impaired: only the captions form designates it.
    const Result hi = translate("subpicture/x-dvb", "fra", true);
    ASSERT_NE(hi.info, nullptr);
    const auto& h = static_cast<const SubtitleStreamInfo&>(*hi.info);
    EXPECT_FALSE(h.languageMatches("fra", index));
    EXPECT_TRUE(h.languageMatches("FRA-CC", index));
}

TEST_F(GStreamerCapsTest, subtitleTableKnowsEveryMediaType)
{
    EXPECT_EQ(GStreamerCaps::subtitleCodec("subpicture/x-dvd"), 1001);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("subpicture/x-xsub"), 1003);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("application/x-subtitle-qttext"), 1004);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("application/x-subtitle-vtt"), 1005);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("text/x-raw"), 1006);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("closedcaption/x-cea-608"), 1009);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("application/x-subtitle"), 1010);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("application/x-ssa"), 1011);
    EXPECT_EQ(GStreamerCaps::subtitleCodec("subpicture/x-dvdx"), 0);
    EXPECT_EQ(GStreamerCaps::subtitleCodec(""), 0);
}
