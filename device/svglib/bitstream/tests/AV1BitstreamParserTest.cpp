// AV1: the reader's descriptors, OBU and sequence headers, names and levels, frame headers and
// reference state, tile groups, and svg::AV1BitstreamParser over hand-built temporal units.
#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/tests/AV1Fixtures.h"
#include "device/svglib/bitstream/tests/T35Fixtures.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <cstring>

namespace {

using av1test::Frame;
using av1test::obu;
using av1test::Seq;
using bitstreamtest::BitWriter;
using bitstreamtest::join;

TEST(AV1HeadersTest, readerDescriptors)
{
    // leb128: nine bytes with every continuation bit set stop after eight.
    const std::vector<uint8_t> nine(9, 0xFF);
    // Each byte carries seven value bits, so stopping after eight gives 8 × 7 = 56 one bits and
    // leaves pos at 64, with the ninth byte unread.
    svg::av1::BitBuffer b(nine.data(), nine.size());
    EXPECT_EQ(b.leb128(), (uint64_t(1) << 56) - 1);
    EXPECT_EQ(b.pos, 64);
    // A size above 32 bits is kept whole.
    const auto big = av1test::leb128(uint64_t(1) << 33);
    // The value takes five bytes, 0x80 four times and then 0x20, because bit 33 is bit 5 of the
    // fifth group of seven.
    svg::av1::BitBuffer bb(big.data(), big.size());
    EXPECT_EQ(bb.leb128(), uint64_t(1) << 33);

    BitWriter w;
    // Thirty-two leading zeros are the escape case of uvlc. The result is the largest 32-bit
    // value, not one built from further value bits.
    w.bits(32, 0).bit(true).bits(8, 0);
    svg::av1::BitBuffer u(w.data().data(), w.data().size());
    EXPECT_EQ(u.uvlc(), 0xFFFFFFFFu);
    const std::vector<uint8_t> zeros(3, 0);
    // The 24 zero bits end without the one bit that closes the prefix. The reader has to stop at
    // the end of the data and return 0, not keep counting.
    svg::av1::BitBuffer z(zeros.data(), zeros.size());
    EXPECT_EQ(z.uvlc(), 0u);
    BitWriter v;
    v.bits(3, 0).bits(4, 0b1101); // 3 zeros, 1, then 101: 5 + 7 = 12
    svg::av1::BitBuffer vb(v.data().data(), v.data().size());
    EXPECT_EQ(vb.uvlc(), 12u);
}

TEST(AV1HeadersTest, obuHeaders)
{
    // The top bit of the first header byte must be zero, so 0x80 alone makes parse() fail.
    const std::vector<uint8_t> forbidden = {0x80, 0};
    svg::av1::BitBuffer f(forbidden.data(), forbidden.size());
    svg::av1::obu_header h;
    EXPECT_FALSE(h.parse(f));
    std::vector<uint8_t> noSize(10, 0);
    // Only the type is set. With the has-size bit clear, the payload is whatever follows the
    // header byte: 10 - 1 = 9.
    noSize[0] = 6 << 3;
    svg::av1::BitBuffer n(noSize.data(), noSize.size());
    svg::av1::obu_header h2;
    ASSERT_TRUE(h2.parse(n));
    EXPECT_EQ(h2.obu_type, 6u);
    EXPECT_EQ(h2.obu_size, 9u);
    // The 4 in the first byte flags an extension byte and the 2 a size field. The extension holds
    // the temporal id in its top three bits and the spatial id in the next two, then comes the
    // size, 3, which matches the bytes left.
    const std::vector<uint8_t> ext = {(4 << 3) | 4 | 2, (5 << 5) | (2 << 3), 3, 0, 0, 0};
    svg::av1::BitBuffer e(ext.data(), ext.size());
    svg::av1::obu_header h3;
    ASSERT_TRUE(h3.parse(e));
    EXPECT_EQ(h3.temporal_id, 5u);
    EXPECT_EQ(h3.spatial_id, 2u);
    EXPECT_EQ(h3.obu_size, 3u);
}

// The bytes come from payload(), not unit(), so the reader starts on the first sequence header
// field with no OBU header in front. The result is returned unasserted so that callers can also
// test for failure.
bool parseSeq(const Seq& s, svg::av1::sequence_header& out)
{
    const auto p = s.payload();
    svg::av1::BitBuffer b(p.data(), p.size());
    return out.parse(b);
}

TEST(AV1HeadersTest, sequenceHeaders)
{
    // The reduced form codes a level and no tool flags, so the values checked below are the ones
    // the parser must infer. The 2 is the "decided per frame" value, and OrderHintBits is 0
    // although the fixture's orderHint is true, because that bit is never written.
    Seq reduced;
    reduced.reduced = true;
    reduced.level = 5;
    svg::av1::sequence_header r;
    ASSERT_TRUE(parseSeq(reduced, r));
    EXPECT_TRUE(r.still_picture);
    EXPECT_EQ(r.operating_points_cnt_minus_1, 0u);
    EXPECT_EQ(r.operating_points[0].seq_level_idx, 5u);
    EXPECT_EQ(r.seq_force_screen_content_tools, 2u);
    EXPECT_EQ(r.seq_force_integer_mv, 2u);
    EXPECT_EQ(r.OrderHintBits, 0u);
    EXPECT_EQ(r.max_frame_width_minus_1, 639u);

    // Profile 2 below 12 bits is 4:2:2: horizontal subsampling only. The chroma sample position is
    // coded just for 4:2:0, so here it has to stay 0 without a bit being read.
    Seq p2;
    p2.profile = 2;
    p2.highBitdepth = true;
    p2.filmGrain = true;
    svg::av1::sequence_header s2;
    ASSERT_TRUE(parseSeq(p2, s2));
    EXPECT_EQ(s2.BitDepth, 10u);
    EXPECT_TRUE(s2.subsampling_x);
    EXPECT_FALSE(s2.subsampling_y);
    EXPECT_EQ(s2.chroma_sample_position, 0u);
    EXPECT_TRUE(s2.film_grain_params_present);

    // Together with the default primaries of 1, these codes form the sRGB case. Neither range nor
    // subsampling is in the bits then, and the parser must infer full range and 4:4:4. The order
    // hint width still reads 7, as this is not a reduced header.
    Seq srgb;
    srgb.colour = true;
    srgb.transfer = 13;
    srgb.matrix = 0;
    svg::av1::sequence_header s3;
    ASSERT_TRUE(parseSeq(srgb, s3));
    EXPECT_TRUE(s3.color_range);
    EXPECT_FALSE(s3.subsampling_x);
    EXPECT_EQ(s3.OrderHintBits, 7u);

    // Cut short: false.
    auto cut = Seq().payload();
    // The fields up to the tier bit take 30 bits, so 32 bits end halfway through the four-bit
    // field that gives the size of the width.
    cut.resize(4);
    svg::av1::BitBuffer c(cut.data(), cut.size());
    svg::av1::sequence_header s4;
    EXPECT_FALSE(s4.parse(c));
}

TEST(AV1HeadersTest, namesLevelsAndMasteringDisplay)
{
    EXPECT_STREQ(svg::av1::getLevelName(0), "2.0");
    // The name follows from the index as 2 + (index >> 2) and index & 3: 13 gives 5 and 1. Index
    // 31 is the one special value above 23 that has a name.
    EXPECT_STREQ(svg::av1::getLevelName(13), "5.1");
    EXPECT_STREQ(svg::av1::getLevelName(23), "7.3");
    EXPECT_STREQ(svg::av1::getLevelName(24), "unknown");
    EXPECT_STREQ(svg::av1::getLevelName(40), "unknown");
    EXPECT_STREQ(svg::av1::getLevelName(31), "max");
    EXPECT_STREQ(svg::av1::getProfileName(3), "Unknown");
    EXPECT_STREQ(svg::av1::frameType(5), "unknown");
    // Some indexes have no limits of their own, so callers have to expect a null pointer. The
    // pointer for 13 is asserted before it is read.
    EXPECT_EQ(svg::av1::getLevelLimit(2), nullptr);
    ASSERT_NE(svg::av1::getLevelLimit(13), nullptr);
    EXPECT_EQ(svg::av1::getLevelLimit(13)->MaxDisplayRate, 534773760u);
    EXPECT_EQ(svg::av1::getMinLevel(1920, 1080, 30.0)->seq_level_idx, 8u);
    // 3840 × 2160 × 60 is 497,664,000 samples a second, which fits under the 534,773,760 checked
    // above for index 13.
    EXPECT_EQ(svg::av1::getMinLevel(3840, 2160, 60.0)->seq_level_idx, 13u);
    // The area is just 262,160 samples, so it is the width alone that rules out every level.
    EXPECT_EQ(svg::av1::getMinLevel(16385, 16, 1.0), nullptr);
    // 65536 × 65536 wraps to 0 in 32 bits: no level, not the lowest.
    EXPECT_EQ(svg::av1::getMinLevel(65536, 65536, 1.0), nullptr);

    BitWriter w;
    // Eight 16-bit fractions come first: three primaries as x, y pairs, then the white point. The
    // value is divided by 65536, so 22282 reads back as about 0.34.
    for (unsigned v : {22282u, 19660u, 9830u, 39321u, 9830u, 3932u, 20493u, 21561u})
        w.bits(16, v);
    // The two luminances use different scales: the maximum has 8 fraction bits and the minimum 14.
    // Reading 82 back gives 82 / 16384 ≈ 0.005005, hence the tolerance on the minimum.
    w.bits(32, 1000u * 256).bits(32, 82); // 0.005 × 16384 ≈ 82
    svg::av1::BitBuffer b(w.data().data(), w.data().size());
    auto m = svg::av1::parse_hdr_mdcv(b);
    EXPECT_FLOAT_EQ(m->luminance_max, 1000);
    EXPECT_NEAR(m->luminance_min, 0.005, 0.0001);
    EXPECT_NEAR(m->primary_chromaticity_x0, 0.34, 0.001);
}

// A sequence plus the reference state that successive frame() calls share. Every call sees the
// slots as the calls before it left them, so the order of calls in a test is part of the test.
struct Stream {
    Seq seq;
    svg::av1::sequence_header parsed;
    svg::av1::TemporalContext ctx;
    // EXPECT is used here and in frame() because gtest's ASSERT macros return without a value,
    // which a constructor or a function with a result can't do.
    Stream() { EXPECT_TRUE(parseSeq(seq, parsed)); }
    explicit Stream(const Seq& s) : seq(s) { EXPECT_TRUE(parseSeq(seq, parsed)); }
    // Parses a frame header (full) and applies its refresh.
    std::unique_ptr<svg::av1::frame_header> frame(const Frame& f, bool update = true)
    {
        // bits() yields bare header syntax without OBU framing, so the trailing bits are added by
        // hand and a default obu_header is passed to the parser.
        BitWriter w = f.bits(seq);
        w.trailing();
        auto h = std::make_unique<svg::av1::frame_header>();
        svg::av1::BitBuffer b(w.data().data(), w.data().size());
        svg::av1::obu_header obu;
        EXPECT_TRUE(h->uncompressed_header(b, ctx, parsed, obu));
        // With update false a test can look at ctx between parsing and the refresh. The caller
        // then has to call update_reference_frames() itself before the next frame that relies on
        // it.
        if (update)
            h->update_reference_frames(parsed, ctx);
        return h;
    }
};

TEST(AV1FrameHeaderTest, keyFramesAndShowExisting)
{
    Stream s;
    // All slots are marked valid by hand, so that an invalidation during the parse would show up.
    for (bool& v : s.ctx.RefValid)
        v = true;
    Frame hidden;
    hidden.show = false;
    hidden.showable = true;
    hidden.refresh = 0x01;
    // The refresh is held back, so the check on slot 3 sees the effect of parsing alone.
    auto h = s.frame(hidden, false);
    EXPECT_TRUE(s.ctx.RefValid[3]) << "a hidden key frame leaves the slots";
    EXPECT_EQ(h->refresh_frame_flags, 0x01u);
    h->update_reference_frames(s.parsed, s.ctx);
    // A default Frame is a shown key frame. Its refresh flags are not in the bits, so 0xFF is
    // inferred by the parser. The 640 luma columns make 2 × ((640 + 7) >> 3) = 160 units of four
    // samples.
    auto shown = s.frame(Frame());
    EXPECT_EQ(shown->refresh_frame_flags, 0xFFu);
    EXPECT_EQ(shown->FrameWidth, 640u);
    EXPECT_EQ(shown->MiCols, 160u);
    EXPECT_TRUE(shown->FrameIsIntra);
    for (bool v : s.ctx.RefValid)
        EXPECT_TRUE(v);

    // Showing a key frame stores it into all slots again.
    Frame existing;
    // This header is just the flag and a slot number, so the type and the width checked below can
    // only come from what slot 0 holds.
    existing.showExisting = true;
    existing.showIdx = 0;
    auto e = s.frame(existing);
    EXPECT_EQ(e->frame_type, svg::av1::KEY_FRAME);
    EXPECT_EQ(e->refresh_frame_flags, 0xFFu);
    EXPECT_EQ(e->FrameWidth, 640u);
}

TEST(AV1FrameHeaderTest, errorResilientOrderHintsAndModeDeltas)
{
    Stream s;
    // Slot contents matter from here on. After this frame a writes slot 2 and b slot 7, while c
    // and d refresh nothing, which leaves the hints 0, 0, 1, 0, 0, 0, 0, 2.
    s.frame(Frame()); // key: every slot hint 0
    Frame a;
    a.type = 1;
    a.orderHint = 1;
    a.refresh = 0x04; // slot 2
    a.modeDeltas = true;
    a.modeDelta[0] = 1;
    a.modeDelta[1] = -1;
    auto fa = s.frame(a);
    EXPECT_EQ(fa->loop_filter_mode_deltas[1], -1);
    Frame b;
    b.type = 1;
    b.orderHint = 2;
    b.refresh = 0x80;
    s.frame(b);
    // Primary reference: ref_frame_idx[0] = slot 2.
    Frame c;
    // c sends no mode deltas of its own. Finding 1 and -1 in it therefore shows that they were
    // loaded from slot 2, where a stored them, and not from b, the frame decoded just before.
    c.type = 1;
    c.orderHint = 3;
    c.refresh = 0;
    c.primaryRef = 0;
    c.refIdx[0] = 2;
    auto fc = s.frame(c);
    EXPECT_EQ(fc->loop_filter_mode_deltas[0], 1);
    EXPECT_EQ(fc->loop_filter_mode_deltas[1], -1);
    // Index 1 is the first inter reference, because 0 stands for intra. It maps to slot 2 with
    // hint 1, which lies before the current hint 3, so the sign bias is false.
    EXPECT_EQ(fc->OrderHints[1], 1u);
    EXPECT_FALSE(fc->RefFrameSignBias[1]);

    // Error resilient: a slot whose stored hint differs is invalidated.
    Frame d;
    d.type = 1;
    d.errorResilient = true;
    d.orderHint = 4;
    d.refresh = 0;
    // Compared with the stored hints, just entry 3 differs, 5 against 0. Slots 2 and 7 match with
    // 1 and 2 and must stay valid.
    d.refOrderHints = {0, 0, 1, 5, 0, 0, 0, 2};
    s.frame(d);
    EXPECT_FALSE(s.ctx.RefValid[3]);
    EXPECT_TRUE(s.ctx.RefValid[2]);
    EXPECT_TRUE(s.ctx.RefValid[7]);
}

TEST(AV1FrameHeaderTest, filmGrainPointsAreCappedAndGlobalMotionValidity)
{
    Seq seq;
    seq.filmGrain = true;
    Stream s(seq);
    Frame f;
    f.grain = true;
    // The fixture writes the count 15 but only 14 points. A parser that read 15 points would take
    // the fields after them as a point.
    f.yPoints = 15;
    auto h = s.frame(f);
    EXPECT_TRUE(h->film_grain.apply_grain);
    EXPECT_EQ(h->film_grain.num_y_points, 14u);
    // The fixture spaces its points 16 apart, so the last one kept, at index 13, has the value
    // 208.
    EXPECT_EQ(h->film_grain.point_y_value[13], 16u * 13);
    EXPECT_EQ(h->film_grain.grain_seed, 1234u);

    // No header is parsed here: the parameters are set directly, since the check works on the type
    // and the six values of one reference.
    svg::av1::frame_header g;
    g.GmType[1] = 2; // ROTZOOM
    // Parameters 2 and 5 are the diagonal of the warp matrix, with 65536 standing for 1.0. A
    // diagonal term that is not positive makes the warp invalid.
    g.gm_params[1][2] = -65536;
    EXPECT_FALSE(g.global_motion_params_valid(1));
    // An almost unrotated matrix: the off-diagonal values of ±100 are about 0.0015, far inside the
    // shear limit. The change to ±20000 below exceeds it, as 7 × 20000 = 140000 is above 65536.
    g.gm_params[1][2] = 65536;
    g.gm_params[1][3] = 100;
    g.gm_params[1][4] = -100;
    g.gm_params[1][5] = 65536;
    EXPECT_TRUE(g.global_motion_params_valid(1));
    g.gm_params[1][3] = 20000; // a strong shear: the warp is not valid
    g.gm_params[1][4] = -20000;
    EXPECT_FALSE(g.global_motion_params_valid(1));
    g.GmType[2] = 1; // TRANSLATION
    // For ROTZOOM a negative value at this position was refused. A pure translation has no warp
    // matrix to check, so it is accepted.
    g.gm_params[2][2] = -5;
    EXPECT_TRUE(g.global_motion_params_valid(2));
}

TEST(AV1FrameHeaderTest, tilesOfTwoTileGroupsAndShortPayloads)
{
    Stream s;
    Frame f;
    // Four columns by two rows give eight tiles, so a tile number takes three bits, the last
    // argument of the tileGroup() calls.
    f.colsLog2 = 2;
    f.rowsLog2 = 1;
    f.tileSizeBytes = 2;
    BitWriter w = f.bits(s.seq);
    // Tile data starts on a byte boundary. Without the padding, join() could not put the groups
    // behind the header where the reader looks for them.
    w.align();
    const std::vector<uint8_t> header = w.data();
    const auto g1 = f.tileGroup({5, 6, 7, 8}, true, 0, 3, 3);
    const auto g2 = f.tileGroup({9, 10, 11, 12}, true, 4, 7, 3);
    const auto buffer = join({header, g1, g2});
    svg::av1::BitBuffer b(buffer.data(), buffer.size());
    svg::av1::frame_header h;
    svg::av1::obu_header obu;
    ASSERT_TRUE(h.uncompressed_header(b, s.ctx, s.parsed, obu));
    EXPECT_EQ(h.TileCols, 4u);
    EXPECT_EQ(h.TileRows, 2u);
    // Header parsing stops at a bit position, so the caller aligns before the first tile_group()
    // call. The assertion after it shows that the header was read to its exact end.
    b.byteAlign();
    ASSERT_EQ(b.pos / 8, int64_t(header.size()));
    // The result says whether the frame is complete: tiles 0 to 3 leave it open and 4 to 7 finish
    // it. The reader is not moved in between, so the first call must leave it at the start of g2.
    EXPECT_FALSE(h.tile_group(b, g1.size()));
    EXPECT_TRUE(h.tile_group(b, g2.size()));
    ASSERT_EQ(h.tiles.size(), 8u);
    uint32_t expectOffset = 0;
    for (unsigned i = 0; i < 8; ++i) {
        EXPECT_EQ(h.tiles[i].tile_row, i / 4);
        EXPECT_EQ(h.tiles[i].tile_col, i % 4);
        EXPECT_EQ(h.tiles[i].size, 5u + i);
        // Offsets count from the start of the whole buffer, not of the group. The fixture fills
        // each tile with 0x10 plus its index within its group, so tile 5 starts with 0x11.
        EXPECT_EQ(buffer[h.tiles[i].offset], 0x10 + i % 4);
        EXPECT_GT(h.tiles[i].offset, expectOffset);
        expectOffset = h.tiles[i].offset;
    }
    // A tile size that claims more than the payload holds.
    auto bad = f.tileGroup({200, 6, 7, 8}, true, 0, 3, 3);
    // The group has 1 + 3 × 2 + 200 + 6 + 7 + 8 = 228 bytes. Cutting 150 leaves 78, far less than
    // the 200 that the first size field claims.
    bad.resize(bad.size() - 150);
    const auto shortBuffer = join({header, bad});
    svg::av1::BitBuffer sb(shortBuffer.data(), shortBuffer.size());
    svg::av1::frame_header h2;
    ASSERT_TRUE(h2.uncompressed_header(sb, s.ctx, s.parsed, obu));
    sb.byteAlign();
    EXPECT_FALSE(h2.tile_group(sb, bad.size()));

    // One tile: no start/end flag, the tile takes the whole payload.
    Frame one;
    // With a single tile there is no size field, so 33 has to be derived from the end of the OBU.
    const auto frameObu = one.frame(s.seq, {33});
    svg::AV1BitstreamParser p(true);
    bool changed = false, picture = false;
    const auto unit = join({av1test::temporalDelimiter(), s.seq.unit(), frameObu});
    EXPECT_EQ(p.ingest(unit.data(), unsigned(unit.size()), true, changed, picture), unit.size());
    ASSERT_EQ(p.m_frameHeaders.size(), 1u);
    const auto& full = static_cast<const svg::av1::frame_header&>(*p.m_frameHeaders[0]);
    ASSERT_EQ(full.tiles.size(), 1u);
    EXPECT_EQ(full.tiles[0].size, 33u);
    // The offset is relative to the data given to ingest(). As the frame comes last, its tile must
    // end exactly where the unit ends.
    EXPECT_EQ(full.tiles[0].offset + 33, unit.size());
}

// ---- parser --------------------------------------------------------------------------------

struct Unit {
    unsigned used = 0;
    bool changed = false, picture = false;
};

// The flags start out false in a new Unit for each call, so a true can't be left over from an
// earlier one. The parser itself keeps its state between calls.
Unit ingest(svg::AV1BitstreamParser& p, const std::vector<uint8_t>& data, bool discontinuity = false)
{
    Unit u;
    u.used = p.ingest(data.data(), unsigned(data.size()), discontinuity, u.changed, u.picture);
    return u;
}

// The packet has no data, and key is cleared first, so what a test reads afterwards comes from the
// parser's current unit. The restart flag is dropped.
svg::ConstPacket info(const svg::AV1BitstreamParser& p)
{
    svg::ConstPacket pkt(nullptr, 0);
    pkt.key = false;
    bool restart = false;
    p.getPictureInfo(pkt, restart);
    return pkt;
}

TEST(AV1BitstreamParserTest, keyUnitAndHiddenKeyFrameMarking)
{
    const Seq seq;
    svg::AV1BitstreamParser p(false);
    const auto key = join({av1test::temporalDelimiter(), seq.unit(), Frame().frame(seq, {20})});
    Unit u = ingest(p, key, true);
    EXPECT_EQ(u.used, key.size());
    EXPECT_TRUE(u.changed);
    EXPECT_TRUE(u.picture);
    EXPECT_TRUE(p.isRandomAccessPoint());
    EXPECT_TRUE(p.m_bHasStreamInfo);
    svg::ConstPacket k = info(p);
    EXPECT_TRUE(k.key);
    EXPECT_EQ(k.frameType, svg::FRAME_TYPE_I);
    EXPECT_EQ(k.poc, 0);

    // After a seek: a hidden key frame, inter frames, then the key frame shown.
    svg::AV1BitstreamParser q(false);
    // The hidden key frame goes into slot 0 only, the slot that showKey names by its default
    // showIdx.
    Frame hidden;
    hidden.show = false;
    hidden.showable = true;
    hidden.refresh = 0x01;
    Frame inter;
    inter.type = 1;
    inter.orderHint = 1;
    inter.refresh = 0x02;
    Frame showKey;
    showKey.showExisting = true;
    Unit h = ingest(q, join({av1test::temporalDelimiter(), seq.unit(), hidden.frame(seq, {10}),
                             inter.frame(seq, {10})}),
                    true);
    // The picture of this unit is the inter frame, as the key frame in it is hidden.
    EXPECT_TRUE(h.picture);
    EXPECT_TRUE(q.m_bAwaitingShownKeyFrame);
    // Until the key frame is shown, pictures carry INT32_MIN + 1 as their poc and are not marked
    // as key. The mark outlasts the unit, as the next one shows.
    EXPECT_EQ(info(q).poc, INT32_MIN + 1);
    EXPECT_FALSE(info(q).key);
    ingest(q, join({av1test::temporalDelimiter(), inter.frame(seq, {10})}));
    EXPECT_EQ(info(q).poc, INT32_MIN + 1);
    // This unit has no coded picture, just a header that shows slot 0. It ends the wait, counts as
    // the key picture, and brings poc back to 0 for the inter frame after it.
    ingest(q, join({av1test::temporalDelimiter(), showKey.header(seq)}));
    EXPECT_FALSE(q.m_bAwaitingShownKeyFrame);
    svg::ConstPacket shown = info(q);
    EXPECT_TRUE(shown.key);
    EXPECT_EQ(shown.poc, 0);
    ingest(q, join({av1test::temporalDelimiter(), inter.frame(seq, {10})}));
    EXPECT_EQ(info(q).poc, 0);
    EXPECT_EQ(info(q).frameType, svg::FRAME_TYPE_P);

    // A frame that refreshes nothing is a B picture; a hidden frame alone outputs nothing.
    Frame nonRef = inter;
    // The refresh flags alone make the difference: with 0x02 the same frame was reported as P
    // above.
    nonRef.refresh = 0;
    ingest(q, join({av1test::temporalDelimiter(), nonRef.frame(seq, {10})}));
    EXPECT_EQ(info(q).frameType, svg::FRAME_TYPE_B);
    Frame hiddenInter = inter;
    hiddenInter.show = false;
    hiddenInter.showable = true;
    Unit none = ingest(q, join({av1test::temporalDelimiter(), hiddenInter.frame(seq, {10})}));
    EXPECT_FALSE(none.picture);

    // A second temporal delimiter drops what came before it.
    Unit two = ingest(q, join({av1test::temporalDelimiter(), inter.frame(seq, {10}), av1test::temporalDelimiter()}));
    EXPECT_FALSE(two.picture);
    EXPECT_TRUE(q.m_frameHeaders.empty());

    // Empty input must be a quiet no-op: nothing consumed and no flag raised.
    svg::AV1BitstreamParser empty(false);
    Unit e = ingest(empty, {});
    EXPECT_EQ(e.used, 0u);
    EXPECT_FALSE(e.changed || e.picture);
}

using av1test::metadata;

TEST(AV1BitstreamParserTest, aHeaderCutShortNeverCountsMoreThanTheBuffer)
{
    // A frame header without a size field whose payload ends after one byte: its reads past the
    // end give zeros, and the call still reports at most what it was given.
    const Seq seq;
    // Both parser modes are run, since the bound on the consumed count has to hold in each.
    for (bool full : {false, true}) {
        svg::AV1BitstreamParser p(full);
        // The payload bits 0, 00, 1 start a shown key frame, and everything after the eighth bit
        // is missing. Without a size field the OBU reaches to the end of the buffer.
        const auto unit = join({av1test::temporalDelimiter(), seq.unit(), av1test::obu(3, {0x10}, false)});
        const Unit u = ingest(p, unit, true);
        EXPECT_LE(u.used, unit.size());
        EXPECT_GT(u.used, 0u);
    }
}

TEST(AV1BitstreamParserTest, metadataHdrAndCaptions)
{
    const Seq seq;
    svg::AV1BitstreamParser p(false);
    t35test::Dmcvt d;
    // The middle triple has its valid bit, 0x04, clear (0xF8), so it must be missing from the
    // captions. 0xFC and 0xFD have it set and keep their order.
    const auto cc = t35test::captionMessage({{0xFC, 1, 2}, {0xF8, 0, 0}, {0xFD, 3, 4}});
    // Type 4 carries the two T.35 messages. Type 1 holds two big-endian 16-bit light levels:
    // 0x03E8 is 1000 and 0x0190 is 400.
    const auto unit = join({av1test::temporalDelimiter(), seq.unit(), metadata(4, d.message()), metadata(4, cc),
                            metadata(1, {0x03, 0xE8, 0x01, 0x90}), Frame().frame(seq, {10})});
    Unit u = ingest(p, unit, true);
    EXPECT_EQ(u.used, unit.size());
    svg::ConstPacket pkt = info(p);
    // The 800 is neither of the content light values in the same unit, so lightLevel is not taken
    // from that OBU.
    EXPECT_FLOAT_EQ(pkt.lightLevel, 800);
    ASSERT_TRUE(pkt.captions);
    EXPECT_EQ(pkt.captions->data, (std::vector<uint8_t>{0xFC, 1, 2, 0xFD, 3, 4}));
    EXPECT_FLOAT_EQ(p.m_fMaxCLL, 1000);
    EXPECT_FLOAT_EQ(p.m_fMaxFALL, 400);
    // The next unit has none.
    ingest(p, join({av1test::temporalDelimiter(), Frame().frame(seq, {10})}));
    // Captions belong to one unit, so they must be gone even though this unit brings no sequence
    // header and relies on the earlier one.
    EXPECT_FALSE(info(p).captions);
}

TEST(AV1BitstreamParserTest, descriptionRateAndAlerts)
{
    Seq seq;
    seq.width = 1920;
    seq.height = 1080;
    seq.timing = true;
    svg::AV1BitstreamParser p(false);
    // A sequence header alone, without a delimiter or a frame, is enough for the stream
    // description.
    ingest(p, seq.unit());
    auto v = std::dynamic_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, true));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->codec, QOV_CODEC_AV1);
    EXPECT_EQ(v->width, 1920u);
    EXPECT_EQ(v->codedHeight, 1080u);
    // The rate is the time scale over units per tick times ticks per picture: 60000 / (1001 × 1).
    EXPECT_EQ(v->rateNum, 60000u);
    EXPECT_EQ(v->rateDen, 1001u);
    // About 16.68 ms in nanoseconds, truncated. The product 1001 × 10^9 needs 64 bits, hence the
    // cast.
    EXPECT_EQ(v->frameDuration.count(), int64_t(1001) * 1000000000 / 60000);
    EXPECT_EQ(v->refFrames, 8);
    EXPECT_EQ(v->reorderDepth, 0);
    EXPECT_TRUE(v->flags & svg::VideoStreamInfo::kProgressive);
    EXPECT_EQ(p.profile(), "Main");
    // The fixture's default level index 8 gives 2 + (8 >> 2) = 4 and 8 & 3 = 0.
    EXPECT_EQ(p.level(), "4.0");

    // A tick count that wraps 32 bits leaves the rate unset.
    Seq wrap = seq;
    // This means 0xFFFFFFFF ticks per picture. A product cut to 32 bits would look like a
    // plausible denominator, so a denominator of 0 is expected.
    wrap.ticksMinus1 = 0xFFFFFFFEu; // × 1001 does not fit
    svg::AV1BitstreamParser w(false);
    ingest(w, wrap.unit());
    auto wv = std::dynamic_pointer_cast<svg::VideoStreamInfo>(w.getStreamInfo("", nullptr, true));
    EXPECT_EQ(wv->rateDen, 0u);
}

TEST(AV1BitstreamParserTest, alertsForWhatTheDecodersCannotPlay)
{
    // The beginning shared by the size alerts; a case adds the level name and a full stop.
    const std::string size = "AV1 file video size is too high for level ";
    // One sequence header and the exact warnings it must cause, in order. The cases set no timing,
    // so size, level, profile and operating points decide. An empty list means that no warning at
    // all may appear.
    struct Case {
        const char* name;
        unsigned profile, level, points, width, height;
        std::vector<std::string> alerts;
    } cases[] = {
        {"1080p at level 4.0", 0, 8, 1, 1920, 1080, {}},
        {"1080p at level 3.1", 0, 5, 1, 1920, 1080, {size + "3.1."}},
        {"level 7.0", 0, 20, 1, 640, 360,
         {"AV1 file has too high level 7.0.", "AV1 file has unsupported level 7.0."}},
        {"High profile", 1, 8, 1, 640, 360, {"AV1 file has unsupported profile High."}},
        {"two operating points", 0, 8, 2, 640, 360, {"AV1 file has unsupported scalability"}},
    };
    for (const Case& c : cases) {
        Seq seq;
        seq.profile = c.profile;
        seq.level = c.level;
        seq.operatingPoints = c.points;
        seq.width = c.width;
        seq.height = c.height;
        svg::AV1BitstreamParser p(false);
        ingest(p, seq.unit());
        ASSERT_TRUE(p.m_bHasStreamInfo) << c.name;
        // The capture starts after ingest(), so it holds what getStreamInfo() logs and nothing
        // from parsing.
        LogCapture log(svg::loggerName(svg::MEDIA));
        qovlog::setLevel(log.logger(), qovlog::Level::Warn);
        p.getStreamInfo("", nullptr, false);
        std::vector<std::string> got;
        // Lines that start with "WARN " are kept without those five characters. Searching
        // backwards from position 0 can match only at the very start of the line.
        for (const std::string& line : log.lines())
            if (line.rfind("WARN ", 0) == 0)
                got.push_back(line.substr(5));
        EXPECT_EQ(got, c.alerts) << c.name;
        // A separate capture for the second call: with true as the last argument, the same stream
        // must log nothing.
        LogCapture quiet(svg::loggerName(svg::MEDIA));
        p.getStreamInfo("", nullptr, true);
        EXPECT_TRUE(quiet.lines().empty()) << c.name;
    }
}

} // namespace
