// AC-3/E-AC-3 and DTS syncframe headers and Opus packets written bit by bit, and their parsers.
#include "device/svglib/bitstream/AC3BitstreamParser.h"
#include "device/svglib/bitstream/OpusBitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/SharedPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bitstreamtest::BitWriter;
using bitstreamtest::join;
using Bytes = std::vector<uint8_t>;

Bytes ac3(unsigned fscod, unsigned frmsizecod, unsigned acmod, bool lfe)
{
    BitWriter w;
    // The 16 zero bits are the CRC and bsid is 8. The size code is an index into a table of rates
    // and not a byte count.
    w.bits(16, 0x0B77).bits(16, 0).bits(2, fscod).bits(6, frmsizecod).bits(5, 8).bits(3, 0).bits(3, acmod);
    // The mix level fields exist only for some layouts: centre with three front channels, surround
    // when acmod has bit 2, and the Dolby Surround mode for plain stereo. They come before the LFE
    // flag, so its position depends on acmod.
    if ((acmod & 1) && acmod != 1)
        w.bits(2, 0);
    if (acmod & 4)
        w.bits(2, 0);
    if (acmod == 2)
        w.bits(2, 0);
    w.flag(lfe).bits(16, 0);
    return w.data();
}

// frmsiz counts 16-bit words less one, so 767 means 1536 bytes. The field after fscod has two
// meanings: a block count code normally, and a reduced sampling rate when fscod is 3.
Bytes eac3(unsigned fscod, unsigned second, unsigned frmsiz, unsigned acmod, bool lfe, unsigned bsid = 16)
{
    BitWriter w;
    w.bits(16, 0x0B77).bits(2, 0).bits(3, 0).bits(11, frmsiz).bits(2, fscod).bits(2, second).bits(3, acmod).flag(lfe);
    w.bits(5, bsid).bits(16, 0);
    return w.data();
}

TEST(AC3HeaderTest, frameSizesRatesAndLayouts)
{
    // Size codes 20 and 21 are both 192 kb/s. At 44.1 kHz the odd code has one more 16-bit word,
    // hence 834 and 836 bytes. For E-AC-3 the bit rate is derived from the frame: 200 bytes * 8 *
    // 44100 / 256 samples is 275625.
    const struct {
        Bytes bytes;
        unsigned used, rate, frameSize, samples, channels;
        uint64_t mask;
        int32_t bitRate;
    } cases[] = {
        {ac3(0, 20, 2, false), 7, 48000, 768, 1536, 2, 0x3, 192000},
        {ac3(1, 20, 2, false), 7, 44100, 834, 1536, 2, 0x3, 192000},
        {ac3(1, 21, 2, false), 7, 44100, 836, 1536, 2, 0x3, 192000},
        {ac3(0, 30, 7, true), 7, 48000, 1792, 1536, 6, 0x60F, 448000},
        {ac3(2, 0, 1, false), 7, 32000, 192, 1536, 1, 0x4, 32000},
        {eac3(0, 3, 767, 7, true), 6, 48000, 1536, 1536, 6, 0x60F, 384000},
        {eac3(3, 1, 383, 2, false), 6, 22050, 768, 1536, 2, 0x3, 88200},
        {eac3(1, 0, 99, 2, false), 6, 44100, 200, 256, 2, 0x3, 275625},
    };
    for (const auto& c : cases) {
        svg::ac3_frame_header h;
        EXPECT_EQ(svg::parse_ac3_frame_header(c.bytes.data(), unsigned(c.bytes.size()), h), c.used);
        EXPECT_EQ(h.sampleRate, c.rate);
        EXPECT_EQ(h.frameSize, c.frameSize) << c.rate << " " << c.bitRate;
        EXPECT_EQ(h.samplesPerFrame, c.samples);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.channelMask, c.mask);
        EXPECT_EQ(h.bitRate, c.bitRate);
    }
    // In order: a reserved sampling code, a size code past the last one (37), a bsid of 9, a
    // reserved reduced rate, and a wrong second sync byte.
    for (const Bytes& bad : {ac3(3, 20, 2, false), ac3(0, 38, 2, false), eac3(0, 3, 767, 2, false, 9),
                             eac3(3, 3, 767, 2, false), Bytes{0x0B, 0x78, 0, 0, 0, 0x40, 0}}) {
        svg::ac3_frame_header h;
        EXPECT_EQ(svg::parse_ac3_frame_header(bad.data(), unsigned(bad.size()), h), 0u);
    }
    // Six bytes are one fewer than the 7 an AC-3 header needs.
    const Bytes cut = ac3(0, 20, 2, false);
    svg::ac3_frame_header h;
    EXPECT_EQ(svg::parse_ac3_frame_header(cut.data(), 6, h), 0u);
}

TEST(AC3ParserTest, framesAreCountedAndTimedExactly)
{
    svg::AC3BitstreamParser p;
    int64_t total = 0;
    for (int i = 0; i < 30; ++i) {
        const Bytes frame = ac3(1, 20, 7, true); // shorter than its 834 bytes: parsed all the same
        bool info = false, picture = false;
        EXPECT_EQ(p.ingest(frame.data(), unsigned(frame.size()), false, info, picture), 7u);
        EXPECT_TRUE(info && picture);
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        total += packet.duration.count();
    }
    // As with any running count, the sum is the time at 31 frames less the time at 1, each
    // truncated once. Adding up 30 separately truncated durations of 34829931 ns would fall short
    // of it.
    EXPECT_EQ(total, 31LL * 1536 * 1000000000LL / 44100 - 1536LL * 1000000000LL / 44100);
    auto d = std::static_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, false));
    EXPECT_EQ(d->codec, QOV_CODEC_AC3);
    EXPECT_EQ(d->channels, 6u);
    EXPECT_EQ(d->frameDuration.count(), 34829931);
    // The same parser is given an E-AC-3 frame after the AC-3 ones. The codec of the description
    // must follow the latest header.
    const Bytes e = eac3(0, 3, 767, 7, true);
    bool info = false, picture = false;
    p.ingest(e.data(), unsigned(e.size()), false, info, picture);
    EXPECT_EQ(p.getStreamInfo("", nullptr, false)->codec, QOV_CODEC_EAC3);
}

// A DTS core header in the 16-bit big-endian form (and padding to the frame size's first bytes).
Bytes dtsCore(bool normal, unsigned nblks, unsigned fsize, unsigned amode, unsigned sfreq, unsigned rate, unsigned lff)
{
    // Sizes are stored less one: a block code of 15 means 16 blocks of 32 samples, or 512, and a
    // size code of 2012 means 2013 bytes. The fields add up to 88 bits, which is the 11 bytes the
    // parser reports.
    BitWriter w;
    w.bits(32, 0x7FFE8001).flag(normal).bits(5, normal ? 31 : 7).flag(false).bits(7, nblks).bits(14, fsize);
    w.bits(6, amode).bits(4, sfreq).bits(5, rate).flag(false).bits(9, 0).bits(2, lff).bits(1, 0).align();
    while (w.data().size() < 16)
        w.byte(0);
    return w.data();
}

Bytes littleEndian(const Bytes& b)
{
    // Only whole pairs are swapped, so the last byte of an odd length stays in place. It serves
    // the 16-bit and the 14-bit form alike.
    Bytes out(b);
    for (size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

// The 14-bit form: each 14 bits of the 16-bit form in a word of its own, sign-extended.
Bytes fourteenBit(const Bytes& b)
{
    Bytes out;
    uint64_t acc = 0;
    unsigned bits = 0;
    for (uint8_t v : b) {
        acc = (acc << 8) | v;
        bits += 8;
        while (bits >= 14) {
            // Bits already written out remain in the upper part of acc, and the mask removes them.
            // Fewer than 14 bits left at the end are dropped: 16 bytes are 128 bits and give 9
            // words.
            uint16_t word = static_cast<uint16_t>((acc >> (bits - 14)) & 0x3FFF);
            // Bit 13 is the sign of a 14-bit word. The sync 0x7FFE8001 begins with 0x1FFF, which
            // stays as it is, and then 0x2800, which becomes 0xE800.
            if (word & 0x2000)
                word |= 0xC000;
            out.push_back(uint8_t(word >> 8));
            out.push_back(uint8_t(word));
            bits -= 14;
        }
    }
    return out;
}

TEST(DTSHeaderTest, coreInItsFourForms)
{
    // In the 14-bit forms, sizes are those of the packed stream: 2013 bytes are 16104 bits, which
    // need 1151 words or 2302 bytes, and the 88 header bits need 7 words or 14 bytes.
    const Bytes big = dtsCore(true, 15, 2012, 9, 13, 15, 1);
    for (const auto& [name, bytes, used, frameSize] :
         {std::tuple{"16-bit big-endian", big, 11u, 2013u}, std::tuple{"16-bit little-endian", littleEndian(big), 11u, 2013u},
          std::tuple{"14-bit big-endian", fourteenBit(big), 14u, 2302u},
          std::tuple{"14-bit little-endian", littleEndian(fourteenBit(big)), 14u, 2302u}}) {
        svg::dts_frame_header h;
        ASSERT_EQ(svg::parse_dts_frame_header(bytes.data(), unsigned(bytes.size()), h), used) << name;
        EXPECT_EQ(h.samplesPerFrame, 512u) << name;
        EXPECT_EQ(h.frameSize, frameSize) << name;
        EXPECT_EQ(h.sampleRate, 48000u) << name;
        EXPECT_EQ(h.channelMask, 0x60Fu) << name;
        EXPECT_EQ(h.channels, 6u) << name;
        EXPECT_EQ(h.bitRate, 768000) << name;
        EXPECT_EQ(h.timeBaseRate, 48000u) << name;
    }
    svg::dts_frame_header h;
    // Each header breaks one rule: too few blocks (code 4), a frame of only 95 bytes, sampling
    // code 0, and LFE code 3.
    for (const Bytes& bad : {dtsCore(true, 4, 2012, 9, 13, 15, 1), dtsCore(true, 15, 94, 9, 13, 15, 1),
                             dtsCore(true, 15, 2012, 9, 0, 15, 1), dtsCore(true, 15, 2012, 9, 13, 15, 3)})
        EXPECT_EQ(svg::parse_dts_frame_header(bad.data(), unsigned(bad.size()), h), 0u);
    // A termination frame gives no time base, and rate code 31 has no fixed bit rate, which is
    // reported as -1. The header itself is still accepted.
    const Bytes termination = dtsCore(false, 15, 2012, 2, 8, 31, 0);
    ASSERT_EQ(svg::parse_dts_frame_header(termination.data(), unsigned(termination.size()), h), 11u);
    EXPECT_EQ(h.timeBaseRate, 0u);
    EXPECT_EQ(h.bitRate, -1);
    EXPECT_EQ(h.sampleRate, 44100u);
}

Bytes dtsExtension(unsigned index, unsigned frameSize)
{
    BitWriter w;
    // The clear flag selects the short form, with 8 bits of header size and 16 of frame size. Both
    // are stored less one, so 15 means a 16-byte header.
    w.bits(32, 0x64582025).bits(8, 0).bits(2, index).flag(false).bits(8, 15).bits(16, frameSize - 1).align();
    return w.data();
}

TEST(DTSParserTest, coreThenExtensionAndTerminationFrames)
{
    Bytes core = dtsCore(true, 15, 199, 9, 13, 15, 1);
    // Padded to exactly the 200 bytes its size code 199 states, because the extension is looked
    // for where the core ends.
    core.resize(200, 0);
    Bytes ext = dtsExtension(2, 100);
    ext.resize(100, 0);
    const Bytes unit = join({core, ext});
    svg::DTSBitstreamParser p;
    bool info = false, picture = false;
    EXPECT_EQ(p.ingest(unit.data(), unsigned(unit.size()), false, info, picture), unit.size());
    EXPECT_TRUE(info && picture);
    EXPECT_EQ(p.core.frameSize, 200u);
    EXPECT_EQ(p.extension[2].nExtSSIndex, 2);
    EXPECT_EQ(p.extension[2].frameSize, 100u);
    EXPECT_EQ(p.extension[2].headerSize, 16u);
    int64_t total = 0;
    for (int i = 0; i < 10; ++i) {
        bool a = false, b = false;
        p.ingest(unit.data(), unsigned(unit.size()), false, a, b);
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        total += packet.duration.count();
    }
    // The first ingest above already counted a frame, so these ten durations run from the time at
    // 2 frames to the time at 12: 128000000 - 21333333 = 106666667 ns.
    EXPECT_EQ(total, 12LL * 512 * 1000000000LL / 48000 - 2LL * 512 * 1000000000LL / 48000);
    auto d = std::static_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, false));
    EXPECT_EQ(d->codec, QOV_CODEC_DTS);
    EXPECT_EQ(d->rateNum, 48000u);
    EXPECT_EQ(d->rateDen, 512u);
    // A termination frame on its own counts as a picture and has its 512 samples of duration, but
    // it does not announce a stream description.
    Bytes term = dtsCore(false, 15, 199, 9, 13, 15, 1);
    term.resize(200, 0);
    svg::DTSBitstreamParser t;
    info = picture = false;
    t.ingest(term.data(), unsigned(term.size()), false, info, picture);
    EXPECT_FALSE(info);
    EXPECT_TRUE(picture);
    svg::ConstPacket packet(nullptr, 0);
    bool restart = false;
    t.getPictureInfo(packet, restart);
    EXPECT_EQ(packet.duration.count(), 512LL * 1000000000LL / 48000);
}

Bytes opusHead(unsigned version, unsigned channels, unsigned family)
{
    // The fixed part is 19 bytes. Numbers are little-endian: 0x38 0x01 is a pre-skip of 312 and
    // 0x80 0xBB 0 0 is 48000 Hz, followed by a gain of 0 and the mapping family.
    Bytes h = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', uint8_t(version), uint8_t(channels), 0x38, 1, 0x80, 0xBB, 0,
               0, 0, 0, uint8_t(family)};
    // Only a family other than 0 carries a mapping table: the stream count, the coupled count and
    // one index per channel.
    if (family != 0) {
        h.push_back(uint8_t(channels));
        h.push_back(2);
        for (unsigned i = 0; i < channels; ++i)
            h.push_back(uint8_t(i));
    }
    return h;
}

TEST(OpusParserTest, packetsAndTheirChecks)
{
    svg::OpusBitstreamParser p(nullptr, 0);
    // 0xFC is configuration 31 (20 ms at 48 kHz, so 960 samples), the stereo bit, and code 0 for a
    // single frame.
    const Bytes twenty = {0xFC, 1, 2, 3};
    bool info = false, picture = false;
    EXPECT_EQ(p.ingest(twenty.data(), 4, true, info, picture), 4u);
    EXPECT_TRUE(info && picture);
    EXPECT_EQ(p.packetSamples, 960u);
    EXPECT_EQ(p.sampleRate, 48000u);
    svg::ConstPacket packet(nullptr, 0);
    bool restart = false;
    p.getPictureInfo(packet, restart);
    EXPECT_EQ(packet.duration.count(), 20000000);
    // The low two bits of the first byte choose the packing: 0xFD two equal frames, 0xFE two with
    // a length for the first, 0xFF a count byte. In 0xC2 that byte means VBR, padding and 2
    // frames. A packet may last at most 120 ms, so six frames of 960 samples pass with 5760 and
    // seven are refused.
    const struct {
        const char* what;
        Bytes bytes;
        uint32_t samples; // 0: refused
    } cases[] = {
        {"two equal frames", {0xFD, 1, 2, 3, 4}, 1920},
        {"two equal frames, odd payload", {0xFD, 1, 2, 3}, 0},
        {"two frames, first of 2 bytes", {0xFE, 2, 9, 9, 8}, 1920},
        {"two frames, first too long", {0xFE, 9, 9, 9}, 0},
        {"three CBR frames", {0xFF, 3, 1, 2, 3}, 2880},
        {"three CBR frames, uneven", {0xFF, 3, 1, 2, 3, 4}, 0},
        {"seven frames: 140 ms", {0xFF, 7, 1, 2, 3, 4, 5, 6, 7}, 0},
        {"six frames: 120 ms", {0xFF, 6, 1, 2, 3, 4, 5, 6}, 5760},
        {"zero frames", {0xFF, 0}, 0},
        {"VBR with padding", {0xFF, 0xC2, 2, 1, 7, 7, 8, 0, 0}, 1920},
        {"VBR length past the end", {0xFF, 0x82, 9, 1}, 0},
        {"2.5 ms at 8 kHz... 20 samples", {uint8_t(16 << 3), 1}, 20},
    };
    for (const auto& c : cases) {
        svg::OpusBitstreamParser q(nullptr, 0);
        bool a = false, b = false;
        // A packet is taken whole or not at all, so a refused one returns 0 and never a partial
        // size.
        EXPECT_EQ(q.ingest(c.bytes.data(), unsigned(c.bytes.size()), false, a, b), c.samples ? c.bytes.size() : 0u)
            << c.what;
        if (c.samples) {
            EXPECT_EQ(q.packetSamples, c.samples) << c.what;
        }
    }
}

TEST(OpusParserTest, channelLayoutFromTheHeader)
{
    const Bytes six = opusHead(1, 6, 1);
    // Stereo is the fallback for a header that can't be used: six channels with family 0, version
    // 16, or one cut to 18 of its 19 fixed bytes. Valid mono maps to the front centre, 0x4.
    const struct {
        Bytes head;
        unsigned channels;
        uint64_t mask;
    } cases[] = {{opusHead(1, 6, 0), 2, 0x3}, {opusHead(1, 6, 1), 6, 0x3F}, {opusHead(1, 1, 0), 1, 0x4},
                 {opusHead(16, 6, 1), 2, 0x3}, {Bytes(six.begin(), six.begin() + 18), 2, 0x3}};
    for (const auto& c : cases) {
        svg::OpusBitstreamParser p(c.head.data(), unsigned(c.head.size()));
        // A packet is needed before the description is read, since its 960 samples at 48 kHz give
        // the expected frame duration of 20 ms.
        const Bytes packet = {0xFC, 0};
        bool a = false, b = false;
        p.ingest(packet.data(), 2, false, a, b);
        auto d = std::static_pointer_cast<svg::AudioStreamInfo>(p.getStreamInfo("", nullptr, false));
        EXPECT_EQ(d->channels, c.channels) << c.head.size();
        EXPECT_EQ(d->channelMask, c.mask) << c.head.size();
        EXPECT_EQ(d->codec, QOV_CODEC_OPUS);
        EXPECT_EQ(d->frameDuration.count(), 20000000);
    }
}

} // namespace
