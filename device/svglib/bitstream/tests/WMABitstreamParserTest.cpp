// WMA and WMA Pro configurations and packets written byte by byte, and their frame counts and
// durations.
#include "device/svglib/bitstream/WMABitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/media/SharedPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bitstreamtest::BitWriter;
using Bytes = std::vector<uint8_t>;

// WAVEFORMATEX and the codec's extra data: `flags` at bytes 22-23 (WMA) or 32-33 (WMA Pro).
Bytes waveFormat(uint32_t rate, uint16_t channels, uint16_t blockAlign, uint16_t flags, bool pro)
{
    Bytes b(pro ? 36 : 24, 0);
    const auto put16 = [&](size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    put16(0, pro ? 0x162 : 0x161);
    put16(2, channels);
    put16(4, rate & 0xFFFF);
    put16(6, rate >> 16);
    put16(8, 16000);
    put16(12, blockAlign);
    put16(16, pro ? 18 : 6);
    if (pro) {
        put16(18, 16);
        put16(20, 0x3);
        put16(32, flags);
    } else {
        put16(22, flags);
    }
    return b;
}

int64_t duration(svg::BitstreamParser& p, const Bytes& packet, unsigned* used = nullptr)
{
    bool info = false, picture = false;
    const unsigned n = p.ingest(packet.data(), unsigned(packet.size()), false, info, picture);
    if (used)
        *used = n;
    svg::ConstPacket out(nullptr, 0);
    bool restart = false;
    p.getPictureInfo(out, restart);
    EXPECT_TRUE(out.key);
    return out.duration.count();
}

TEST(WMAParserTest, blocksAndSuperframes)
{
    const Bytes config = waveFormat(44100, 2, 2230, 0, false);
    svg::wma_config c;
    EXPECT_EQ(svg::decode_wma_config(config.data(), unsigned(config.size()), c), 24u);
    EXPECT_EQ(c.samplesPerFrame, 2048u);
    EXPECT_EQ(c.bitRate, 128000);
    EXPECT_EQ(svg::decode_wma_config(config.data(), 23, c), 0u);
    svg::WMABitstreamParser p(config.data(), unsigned(config.size()));
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(duration(p, Bytes(4460, 0)), 92879818);
    EXPECT_EQ(duration(p, Bytes(4460, 0)), 92879819);
    unsigned used = 0;
    EXPECT_EQ(duration(p, Bytes(2000, 0), &used), 0); // shorter than a block
    EXPECT_EQ(used, 2000u);

    const Bytes reservoir = waveFormat(16000, 1, 100, 2, false);
    svg::WMABitstreamParser r(reservoir.data(), unsigned(reservoir.size()));
    Bytes block(100, 0);
    block[0] = 0x13;
    duration(r, block);
    EXPECT_EQ(r.lastFrames, 2u); // the first superframe completes one frame less
    duration(r, block);
    EXPECT_EQ(r.lastFrames, 3u);
    EXPECT_EQ(r.config.samplesPerFrame, 512u);

    svg::WMABitstreamParser invalid(waveFormat(44100, 2, 0, 0, false).data(), 24);
    bool info = false, picture = false;
    EXPECT_EQ(invalid.ingest(block.data(), 100, false, info, picture), 0u);
    EXPECT_FALSE(picture);
    // A configuration without a sample rate times nothing.
    const Bytes noRate = waveFormat(0, 2, 100, 0, false);
    svg::WMABitstreamParser z(noRate.data(), unsigned(noRate.size()));
    EXPECT_EQ(duration(z, block), 0);
}

TEST(WMAProParserTest, configuration)
{
    const Bytes config = waveFormat(48000, 2, 8192, 0x00E0, true);
    svg::wma_pro_config c;
    EXPECT_EQ(svg::decode_wma_pro_config(config.data(), unsigned(config.size()), c), 36u);
    EXPECT_EQ(c.samplesPerFrame, 2048u);
    EXPECT_EQ(c.frameLengthBits, 17);
    EXPECT_EQ(c.channelMask, 0x3u);
    EXPECT_EQ(c.bitsPerSample, 16u);
    const Bytes doubled = waveFormat(44100, 2, 8192, 0x00E2, true);
    EXPECT_EQ(svg::decode_wma_pro_config(doubled.data(), 36, c), 36u);
    EXPECT_EQ(c.samplesPerFrame, 4096u);
    for (auto [flags, samples] : {std::pair{0xE4, 1024u}, {0xE6, 512u}}) {
        const Bytes b = waveFormat(48000, 2, 1, uint16_t(flags), true);
        svg::decode_wma_pro_config(b.data(), 36, c);
        EXPECT_EQ(c.samplesPerFrame, samples);
        EXPECT_EQ(c.frameLengthBits, 4);
    }
    EXPECT_FALSE(svg::WMAProBitstreamParser(waveFormat(48000, 2, 64, 0x00A0, true).data(), 36).valid);
}

// A WMA Pro packet of 64 bytes (frame-length fields of 10 bits): sequence number, the previous
// frame's remainder, then frames of the given lengths (in bits, their length field included).
Bytes proPacket(unsigned sequence, unsigned remainder, std::vector<unsigned> frames)
{
    BitWriter w;
    w.bits(4, sequence).bits(2, 0).bits(10, remainder);
    w.bits(remainder, 0);
    for (unsigned length : frames) {
        w.bits(10, length);
        w.bits(length - 10, 0);
    }
    Bytes b = w.align().data();
    b.resize(64, 0);
    return b;
}

TEST(WMAProParserTest, framesAcrossPacketsAndGaps)
{
    const Bytes config = waveFormat(44100, 2, 64, 0x00E0, true);
    svg::WMAProBitstreamParser p(config.data(), unsigned(config.size()));
    ASSERT_TRUE(p.valid);
    ASSERT_EQ(p.config.frameLengthBits, 10);
    // Two whole frames and one that runs into the next packet: the first is held back.
    EXPECT_GT(duration(p, proPacket(5, 0, {100, 200, 400})), 0);
    EXPECT_EQ(p.lastFrames, 1u);
    EXPECT_GT(p.pendingBits, 0);
    // The next packet completes it.
    duration(p, proPacket(6, 100, {150}));
    EXPECT_EQ(p.lastFrames, 2u);
    // A gap (9 after 7): the pending frame is not counted.
    duration(p, proPacket(7, 0, {100, 500}));
    duration(p, proPacket(9, 50, {100}));
    EXPECT_EQ(p.lastFrames, 1u);
    // A packet of another size is refused and clears the state.
    unsigned used = 1;
    duration(p, Bytes(63, 0), &used);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(p.sequenceNumber, -1);
    EXPECT_EQ(p.totalFrames, 1u + 2 + 1 + 1);
}

} // namespace
