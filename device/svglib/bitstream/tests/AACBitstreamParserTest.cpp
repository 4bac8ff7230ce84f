// AudioSpecificConfig, program_config_element and ADTS headers written bit by bit, and the raw,
// LATM and ADTS parsers over them.
#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/SharedPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bitstreamtest::BitWriter;
using bitstreamtest::join;
using Bytes = std::vector<uint8_t>;

// Decodes into a fresh record, so nothing carries over between cases. The number of bytes consumed
// is passed back only when the caller asks for it.
svg::mpeg4_audio_specific_config asc(const Bytes& b, unsigned* used = nullptr)
{
    svg::mpeg4_audio_specific_config c;
    const unsigned n = svg::decode_mpeg4_audio_specific_config(b.data(), unsigned(b.size()), c);
    if (used)
        *used = n;
    return c;
}

TEST(AACConfigTest, lowComplexityStereo)
{
    unsigned used = 0;
    // The bits split as 00010 0100 0010 000: object type 2, sampling index 4 (44100 Hz), channel
    // configuration 2 and three zero flags, exactly two bytes.
    const auto c = asc({0x12, 0x10}, &used);
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(c.codec, QOV_CODEC_AAC);
    EXPECT_EQ(c.profile, 2);
    EXPECT_EQ(c.sampleRate, 44100u);
    EXPECT_EQ(c.channels, 2u);
    EXPECT_EQ(c.channelMask, 0x3u);
    EXPECT_FALSE(c.sbr);
}

TEST(AACConfigTest, sbrForms)
{
    // Explicit: object type 5, core 24 kHz, stereo, extension 48 kHz, then AAC LC.
    BitWriter e;
    // Index 6 is 24 kHz and index 3 is 48 kHz. The expected profile 2 comes from the object type
    // after the extension rate, not from the leading 5, which only turns SBR on.
    e.bits(5, 5).bits(4, 6).bits(4, 2).bits(4, 3).bits(5, 2).bits(3, 0).align();
    auto c = asc(e.data());
    EXPECT_EQ(c.codec, QOV_CODEC_AAC);
    EXPECT_EQ(c.profile, 2);
    EXPECT_EQ(c.sampleRate, 48000u);
    EXPECT_TRUE(c.sbr);
    // Backward compatible: LC at 24 kHz, then the sync extension.
    for (bool present : {true, false}) {
        BitWriter b;
        // The core configuration fills 16 bits, then comes the 11-bit sync value 0x2B7, object
        // type 5 and the SBR flag. With the flag clear no extension rate follows, so the core's 24
        // kHz must stand.
        b.bits(5, 2).bits(4, 6).bits(4, 2).bits(3, 0).bits(11, 0x2B7).bits(5, 5).flag(present);
        if (present)
            b.bits(4, 3);
        b.align();
        c = asc(b.data());
        EXPECT_EQ(c.sbr, present);
        EXPECT_EQ(c.sampleRate, present ? 48000u : 24000u);
    }
    // Escaped explicit rate.
    BitWriter x;
    // Index 15 is the escape: the rate itself follows in 24 bits instead of coming from the table.
    x.bits(5, 2).bits(4, 15).bits(24, 12345).bits(4, 1).bits(3, 0).align();
    EXPECT_EQ(asc(x.data()).sampleRate, 12345u);
}

TEST(AACConfigTest, otherObjectTypes)
{
    BitWriter mp3;
    // Object type 31 is an escape too: six more bits are added to 32, so 2 gives type 34, which is
    // Layer 3.
    mp3.bits(5, 31).bits(6, 2).bits(4, 3).bits(4, 2).align();
    auto c = asc(mp3.data());
    EXPECT_EQ(c.codec, QOV_CODEC_MP3);
    EXPECT_EQ(c.profile, 0);
    EXPECT_FALSE(c.frameLength960);
    BitWriter ssr;
    ssr.bits(5, 3).bits(4, 4).bits(4, 2).align();
    EXPECT_EQ(asc(ssr.data()).codec, QOV_CODEC_UNKNOWN);
    const Bytes ssrBytes = ssr.data();
    // The decoded codec is unknown for object type 3, and the parser built on the same bytes must
    // then report its configuration as invalid.
    svg::RawAACBitstreamParser raw(ssrBytes.data(), unsigned(ssrBytes.size()));
    EXPECT_FALSE(raw.configValid);
    for (auto [type, codec] : {std::pair{1u, QOV_CODEC_AAC}, {4u, QOV_CODEC_AAC}, {29u, QOV_CODEC_AAC},
                               {33u, QOV_CODEC_MP3}, {40u, QOV_CODEC_UNKNOWN}, {5u, QOV_CODEC_UNKNOWN}}) {
        // Both outputs start at values no case expects, so a lookup that leaves either of them
        // unwritten fails.
        QOVCodecType got = QOV_CODEC_H264;
        svg::AudioProfile profile = 99;
        svg::getCodecForMPEG4AudioObjectType(type, got, profile);
        EXPECT_EQ(got, codec) << type;
        EXPECT_EQ(profile, codec == QOV_CODEC_AAC ? int(type) : 0) << type;
    }
}

// A program_config_element: (is_cpe) per front, side and back element, and the LFE count.
BitWriter& pce(BitWriter& w, std::vector<bool> front, std::vector<bool> side, std::vector<bool> back, unsigned lfe)
{
    // The object type is stored less one, so 1 means profile 2, and sampling index 3 is 48 kHz.
    // The element counts come before the elements, and the three clear flags say that no mixdown
    // fields follow.
    w.bits(4, 0).bits(2, 1).bits(4, 3).bits(4, unsigned(front.size())).bits(4, unsigned(side.size()));
    w.bits(4, unsigned(back.size())).bits(2, lfe).bits(3, 0).bits(4, 0).flag(false).flag(false).flag(false);
    for (const auto* list : {&front, &side, &back})
        for (bool cpe : *list)
            w.flag(cpe).bits(4, 0);
    // An LFE element has only its 4-bit tag, without the is_cpe flag of the lists above.
    for (unsigned i = 0; i < lfe; ++i)
        w.bits(4, 0);
    // The element ends byte-aligned with a comment length of 0. Alignment counts from the start of
    // the writer, so it also holds when the element follows other fields.
    w.align().bits(8, 0);
    return w;
}

TEST(AACConfigTest, programConfigElementMasks)
{
    // A single element is a centre and a pair is left and right. In the last case two front pairs
    // give 0x3 and 0xC0, the side pair 0x600, the first LFE 0x8 and the second bit 35, which add
    // up to 0x8000006CB.
    const struct {
        std::vector<bool> front, side, back;
        unsigned lfe;
        uint64_t mask;
    } cases[] = {{{false, true}, {}, {true}, 1, 0x3F},
                 {{false, true}, {}, {true, true}, 0, 0x637},
                 {{true}, {}, {false}, 0, 0x103},
                 {{true, true}, {true}, {}, 2, 0x8000006CBull}};
    for (const auto& c : cases) {
        BitWriter w;
        pce(w, c.front, c.side, c.back, c.lfe);
        const Bytes b = w.data();
        svg::AudioProfile profile = 0;
        unsigned rate = 0;
        unsigned long mask = 0;
        // The return value covers the whole element, including the alignment and the comment
        // length byte.
        EXPECT_EQ(svg::decode_mpeg4_audio_program_config_element(b.data(), unsigned(b.size()), profile, rate, mask),
                  b.size());
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(profile, 2);
    }
    // In an AudioSpecificConfig with channel configuration 0: 5.1.
    BitWriter w;
    w.bits(5, 2).bits(4, 3).bits(4, 0).bits(3, 0);
    pce(w, {false, true}, {}, {true}, 1);
    const auto c = asc(w.data());
    EXPECT_EQ(c.channelMask, 0x3Fu);
    EXPECT_EQ(c.channels, 6u);
}

Bytes adts(unsigned index, unsigned channels, unsigned length, bool crc = false, bool mpeg2 = false)
{
    BitWriter w;
    // The protection bit is inverted: set means no CRC. The header is 56 bits, or 7 bytes, and the
    // CRC makes it 9. The length field is written as given, whatever the real number of bytes.
    w.bits(12, 0xFFF).flag(mpeg2).bits(2, 0).flag(!crc).bits(2, 1).bits(4, index).flag(false).bits(3, channels);
    w.bits(4, 0).bits(13, length).bits(11, 0x7FF).bits(2, 0);
    if (crc)
        w.bits(16, 0);
    return w.data();
}

TEST(AACConfigTest, adtsHeaders)
{
    svg::adts_frame_header h;
    const Bytes lc = adts(4, 2, 371);
    EXPECT_EQ(Bytes(lc.begin(), lc.begin() + 4), (Bytes{0xFF, 0xF1, 0x50, 0x80}));
    EXPECT_EQ(svg::parse_adts_frame_header(lc.data(), unsigned(lc.size()), h), 7u);
    EXPECT_EQ(h.profile, 2);
    EXPECT_EQ(h.sampleRate, 44100u);
    EXPECT_EQ(h.channels, 2u);
    EXPECT_EQ(h.frame_length, 371u);
    const Bytes withCrc = adts(3, 6, 500, true, true);
    // 0xF8 is the last four sync bits, the MPEG-2 bit, two layer bits and a clear protection bit,
    // which announces the CRC.
    EXPECT_EQ(withCrc[1], 0xF8);
    EXPECT_EQ(svg::parse_adts_frame_header(withCrc.data(), unsigned(withCrc.size()), h), 9u);
    EXPECT_EQ(h.channelMask, 0x3Fu);
    // Sampling index 13 is reserved, so the header is refused. So is a valid one cut to 6 of its 7
    // bytes.
    const Bytes reserved = adts(13, 2, 100);
    EXPECT_EQ(svg::parse_adts_frame_header(reserved.data(), unsigned(reserved.size()), h), 0u);
    EXPECT_EQ(svg::parse_adts_frame_header(lc.data(), 6, h), 0u);
}

TEST(AACParserTest, adtsDurationsAddUpToTheExactTime)
{
    svg::ADTSBitstreamParser p;
    std::vector<int64_t> durations;
    int64_t total = 0;
    for (int i = 0; i < 100; ++i) {
        const Bytes frame = join({adts(4, 2, 20), Bytes(13, 0)});
        bool info = false, picture = false;
        // The result is the size of the header, 7, and not that of the 20-byte frame.
        EXPECT_EQ(p.ingest(frame.data(), unsigned(frame.size()), false, info, picture), 7u);
        EXPECT_TRUE(info && picture);
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        durations.push_back(packet.duration.count());
        total += packet.duration.count();
    }
    for (int64_t d : durations)
        EXPECT_TRUE(d == 23219954 || d == 23219955) << d;
    // One frame lasts 23219954.65 ns. Each duration is the difference of two rounded running
    // times, so the sum telescopes to the time at 101 frames less the time at 1, as the count has
    // already moved on when the duration is read. That is 2321995465 ns, where 100 truncated
    // durations would lose 65 ns.
    EXPECT_EQ(total, (101LL * 1024 * 1000000000LL) / 44100 - (1LL * 1024 * 1000000000LL) / 44100);
    auto d = std::static_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, false));
    EXPECT_EQ(d->frameDuration.count(), 23219954);
    // The rate counts the 13 payload bytes without the header: 13 * 8 * 44100 / 1024, which is 13
    // * 44100 / 128, or 4478 after truncation.
    EXPECT_EQ(d->bitRate, 13u * 44100 / 128);
    EXPECT_EQ(d->codec, QOV_CODEC_AAC);
}

TEST(AACParserTest, rawParserCountsItsFramesAndSurvivesARateOfZero)
{
    const Bytes config = {0x12, 0x10};
    svg::RawAACBitstreamParser p(config.data(), unsigned(config.size()));
    ASSERT_TRUE(p.configValid);
    int64_t total = 0;
    // The integer division gives 43, so 430 frames are fed. The data pointer is null because the
    // raw parser must count a packet by its size without reading it.
    for (int i = 0; i < 44100 / 1024 * 10; ++i) {
        bool info = false, picture = false;
        EXPECT_EQ(p.ingest(nullptr, 300, false, info, picture), 300u);
        EXPECT_TRUE(picture);
        // The configuration was already known from the constructor, so no packet announces a
        // change.
        EXPECT_FALSE(info);
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        total += packet.duration.count();
    }
    const int64_t frames = 44100 / 1024 * 10;
    EXPECT_EQ(total, (frames + 1) * 1024 * 1000000000LL / 44100 - 1024 * 1000000000LL / 44100);
    auto d = std::static_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, false));
    EXPECT_EQ(d->frameDuration.count(), 23219954);
    EXPECT_EQ(d->rateDen, 1024u);
    // Sampling index 13 (reserved) is still a valid configuration: durations are 0.
    const Bytes zero = {0x16, 0x90};
    // The bits split as 00010 1101 0010 000, with sampling index 13. The rate becomes 0, and the
    // duration must come out as 0 instead of dividing by it.
    svg::RawAACBitstreamParser z(zero.data(), unsigned(zero.size()));
    EXPECT_TRUE(z.configValid);
    EXPECT_EQ(z.config.sampleRate, 0u);
    bool info = false, picture = false;
    z.ingest(nullptr, 10, false, info, picture);
    svg::ConstPacket packet(nullptr, 0);
    bool restart = false;
    z.getPictureInfo(packet, restart);
    EXPECT_EQ(packet.duration.count(), 0);
    EXPECT_EQ(z.getStreamInfo("", nullptr, false)->frameDuration.count(), 0);
}

// An AudioSyncStream frame: syncword, length, then the AudioMuxElement bits and a payload.
Bytes latm(const BitWriter& mux)
{
    // The 11-bit syncword 0x2B7 fills the first byte and the top three bits of the second. The
    // 13-bit length takes the rest and counts only the bytes after this 3-byte header.
    const Bytes m = mux.data();
    return join({{0x56, uint8_t(0xE0 | (m.size() >> 8)), uint8_t(m.size())}, m});
}

TEST(AACParserTest, latmConfigurationInBothMuxVersions)
{
    for (unsigned version : {0u, 1u}) {
        BitWriter m;
        m.flag(false).bits(1, version);
        if (version)
            m.flag(false).bits(2, 0).bits(8, 0); // audioMuxVersionA, taraBufferFullness
        m.flag(true).bits(6, 0).bits(4, 0).bits(3, 0);
        if (version)
            m.bits(2, 0).bits(8, 16); // ascLen
        // The configuration starts at bit 16 in version 0 but at bit 37 in version 1. The
        // extraData checks below expect 0x12 0x10 for both, so the parser has to shift it back to
        // a byte boundary.
        m.bits(16, 0x1210).bits(3, 0).bits(8, 0xFF).bits(16, 0xABCD);
        svg::LATMAACBitstreamParser p(nullptr, 0);
        const Bytes frame = latm(m);
        bool info = false, picture = false;
        EXPECT_EQ(p.ingest(frame.data(), unsigned(frame.size()), false, info, picture), frame.size()) << version;
        EXPECT_TRUE(info && picture) << version;
        ASSERT_TRUE(p.configValid) << version;
        EXPECT_EQ(p.config.sampleRate, 44100u);
        auto d = p.getStreamInfo("", nullptr, false);
        EXPECT_EQ(d->codec, QOV_CODEC_AAC_LATM);
        ASSERT_GE(d->extraData.size(), 2u);
        EXPECT_EQ(d->extraData[0], 0x12);
        EXPECT_EQ(d->extraData[1], 0x10);
    }
    svg::LATMAACBitstreamParser p(nullptr, 0);
    BitWriter same;
    // The set first bit says the previous configuration still applies. This new parser has none,
    // so the frame is consumed but reports neither a description nor a picture.
    same.flag(true).bits(15, 0);
    const Bytes frame = latm(same);
    bool info = false, picture = false;
    EXPECT_EQ(p.ingest(frame.data(), unsigned(frame.size()), false, info, picture), frame.size());
    EXPECT_FALSE(info || picture);
    // One byte beyond the length the header states is enough for the packet to be refused.
    const Bytes longer = join({frame, {0}});
    EXPECT_EQ(p.ingest(longer.data(), unsigned(longer.size()), false, info, picture), 0u);
    // A frame cut by the end of the data reports only the bytes given (a fuzz find).
    const Bytes cut = {0x56, 0xE1, 0x6C, 0xBB};
    // The header states 0x16C, or 364 bytes, while one byte follows it. The result must stay at
    // the 4 bytes given.
    EXPECT_EQ(p.ingest(cut.data(), 4, false, info, picture), 4u);
}

TEST(AACParserTest, theFactoryTakesTheConfiguration)
{
    auto info = std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC);
    info->extraData = {0x12, 0x10};
    // Deliberately wrong: the configuration says stereo, and the factory must correct the
    // description and report the change.
    info->channels = 6;
    std::shared_ptr<svg::StreamInfo> shared = info;
    bool changed = false;
    auto p = svg::BitstreamParser::create(shared, "", nullptr, changed, true);
    EXPECT_NE(dynamic_cast<svg::RawAACBitstreamParser*>(p.get()), nullptr);
    EXPECT_TRUE(changed);
    EXPECT_EQ(static_cast<svg::AudioStreamInfo&>(*shared).channels, 2u);
    EXPECT_EQ(shared->rateNum, 11025u); // 44100/1024 reduced
    EXPECT_EQ(shared->rateDen, 256u);
    // Without extra data, plain AAC is taken to be ADTS.
    EXPECT_NE(dynamic_cast<svg::ADTSBitstreamParser*>(
                  svg::BitstreamParser::create(svg::AudioStreamInfo(QOV_CODEC_AAC)).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<svg::LATMAACBitstreamParser*>(
                  svg::BitstreamParser::create(svg::AudioStreamInfo(QOV_CODEC_AAC_LATM)).get()),
              nullptr);
    // Another object type in the configuration: the raw parser, the description unchanged.
    auto mp3 = std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC);
    // These bytes hold the escape 31 and then 2, giving object type 34. The 6 channels set here
    // must survive, although the configuration itself says 2.
    mp3->extraData = {0xF8, 0x4C, 0x40};
    mp3->channels = 6;
    shared = mp3;
    changed = false;
    p = svg::BitstreamParser::create(shared, "", nullptr, changed, true);
    EXPECT_NE(dynamic_cast<svg::RawAACBitstreamParser*>(p.get()), nullptr);
    EXPECT_FALSE(changed);
    EXPECT_EQ(mp3->channels, 6u);
}

} // namespace
