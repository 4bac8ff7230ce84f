// VC-1 sequence, entry-point, picture, field and slice headers written bit by bit, the
// bitplanes, and the parser over whole access units.
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/bitstream/tests/VC1Fixtures.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using bitstreamtest::BitWriter;
using bitstreamtest::join;
using Bytes = std::vector<uint8_t>;
using Pic = svg::vc1_picture_layer;
using vc1test::advancedI;
using vc1test::Entry;
using vc1test::Seq;
using vc1test::withPayload;

// A slice unit with a 9-bit address and a clear picture-header flag, so its own header is 10 bits
// long. The filler byte 0x55 is never zero, so padding can't form a start code or call for an
// emulation-prevention byte, and unit sizes stay predictable.
Bytes slice(unsigned address, size_t padding)
{
    BitWriter w;
    w.bits(9, address).flag(false).trailing();
    for (size_t i = 0; i < padding; ++i)
        w.byte(0x55);
    return w.nal({0x0B});
}

// Runs the sequence parser with 24/1 as the fallback frame rate. The parser's return value, bytes
// consumed or 0 for a refused header, is dropped unless the caller passes used, so tests of
// rejection must pass it.
svg::vc1_sequence_layer sequence(const Bytes& b, unsigned* used = nullptr, svg::VideoParams params = {})
{
    svg::vc1_sequence_layer s;
    const unsigned n = svg::parse_vc1_sequence_layer(b.data(), unsigned(b.size()), s, params, 24, 1);
    if (used)
        *used = n;
    return s;
}

TEST(VC1SequenceTest, structC)
{
    svg::VideoParams params;
    params.width = 640;
    params.height = 360;
    // The fourth byte ends in a reserved bit that must be 1, so 0x11 passes and 0x10 fails. The
    // top two bits of the first byte are the profile: 0x00 simple, 0x40 main, 0x80 refused. The
    // top bit of the third byte is FASTUVMC, which simple profile needs set (0x80) and main may
    // leave clear (0x00). Three bytes are too few.
    const struct {
        Bytes bytes;
        bool accepted;
        unsigned profile;
    } cases[] = {{{0x40, 0x09, 0x80, 0x11}, true, 1}, {{0x40, 0x09, 0x80, 0x10}, false, 1},
                 {{0x00, 0x01, 0x80, 0x01}, true, 0}, {{0x00, 0x01, 0x00, 0x01}, false, 0},
                 {{0x40, 0x01, 0x00, 0x01}, true, 1}, {{0x80, 0x01, 0x80, 0x01}, false, 2},
                 {{0x40, 0x09, 0x80}, false, 1}};
    for (const auto& c : cases) {
        // Starts at a value that is neither 0 nor 4, so a result that was never stored can't pass.
        unsigned used = 9;
        const svg::vc1_sequence_layer s = sequence(c.bytes, &used, params);
        EXPECT_EQ(used, c.accepted ? 4u : 0u) << int(c.bytes[0]) << " " << int(c.bytes.back());
        if (!c.accepted)
            continue;
        EXPECT_EQ(s.PROFILE, c.profile);
        EXPECT_EQ(s.coded_width, 640u);
        // These four bytes hold no picture size, so it comes from params, with the coded height
        // rounded up to whole macroblocks: 360 becomes 23 * 16 = 368, while 640 is already 40 *
        // 16.
        EXPECT_EQ(s.coded_height, 368u);
        EXPECT_EQ(s.display_height, 360u);
    }
    // Bit by bit: 0x09 is 00001001, whose bit of value 8 is LOOPFILTER and bit of value 2
    // MULTIRES. 0x11 is 0 001 00 0 1: RANGERED 0, MAXBFRAMES 1, QUANTIZER 0, then two single bits.
    // The frame rate is the fallback from sequence(), as this header carries none.
    const svg::vc1_sequence_layer m = sequence({0x40, 0x09, 0x80, 0x11}, nullptr, params);
    EXPECT_EQ(m.LOOPFILTER, 1u);
    EXPECT_EQ(m.MULTIRES, 0u);
    EXPECT_EQ(m.FASTUVMC, 1u);
    EXPECT_EQ(m.MAXBFRAMES, 1u);
    EXPECT_EQ(m.QUANTIZER, 0u);
    EXPECT_EQ(m.frame_rate_num, 24u);
}

TEST(VC1SequenceTest, advancedHeaderNeedsItsEntryPoint)
{
    const Bytes both = join({Seq().bytes(), Entry().bytes()});
    unsigned used = 0;
    svg::vc1_sequence_layer s = sequence(both, &used);
    EXPECT_EQ(used, both.size());
    EXPECT_EQ(s.PROFILE, 3u);
    EXPECT_EQ(s.LEVEL, 3u);
    EXPECT_EQ(s.MAXBFRAMES, 7u);
    // Rate codes 2 and 1 select 25 * 1000 over 1000. The fallback of 24/1 must lose to a rate in
    // the header.
    EXPECT_EQ(s.frame_rate_num, 25000u);
    EXPECT_EQ(s.frame_rate_den, 1000u);
    EXPECT_EQ(s.display_width, 1920u);
    EXPECT_EQ(s.coded_width, 1920u);
    EXPECT_EQ(s.coded_height, 1088u); // no coded size in the entry point: the maximum
    // The sequence header alone is refused with 0 even though it is complete, so a caller has to
    // hand over both units together.
    sequence(Seq().bytes(), &used);
    EXPECT_EQ(used, 0u);
    // A user-data start code between them is stepped over.
    const Bytes between = join({Seq().bytes(), {0, 0, 1, 0x1F, 7, 7}, Entry().bytes()});
    sequence(between, &used);
    EXPECT_EQ(used, between.size());
}

TEST(VC1SequenceTest, ratesAspectsAndRejections)
{
    // Rate codes 3 and 2 give 30 * 1000 over 1001, that is 29.97 fps.
    Seq ntsc;
    ntsc.rateNr = 3;
    ntsc.rateDr = 2;
    svg::vc1_sequence_layer s = sequence(join({ntsc.bytes(), Entry().bytes()}));
    EXPECT_EQ(s.frame_rate_num, 30000u);
    EXPECT_EQ(s.frame_rate_den, 1001u);
    // The explicit form stores the rate in 1/32 fps steps less one: 959 means 960/32 = 30 fps.
    Seq exp;
    exp.rateExp = 959;
    s = sequence(join({exp.bytes(), Entry().bytes()}));
    EXPECT_EQ(s.frame_rate_num, 960u);
    EXPECT_EQ(s.frame_rate_den, 32u);
    // The caller's 4:3 sample aspect survives only where the stream names none of its own. Code 14
    // leaves it in place, while code 3 replaces it with 10:11.
    svg::VideoParams params;
    params.sarNum = 4;
    params.sarDen = 3;
    Seq keep;
    keep.aspect = 14;
    s = sequence(join({keep.bytes(), Entry().bytes()}), nullptr, params);
    EXPECT_EQ(s.aspect_num, 4u);
    Seq code;
    code.aspect = 3;
    s = sequence(join({code.bytes(), Entry().bytes()}), nullptr, params);
    EXPECT_EQ(s.aspect_num, 10u);
    EXPECT_EQ(s.aspect_den, 11u);
    // Code 15 is followed by two explicit bytes, which the fixture writes less one, so 5 and 7
    // travel as 4 and 6 and must come back as 5:7.
    Seq own;
    own.aspect = 15;
    own.aspectH = 5;
    own.aspectV = 7;
    s = sequence(join({own.bytes(), Entry().bytes()}));
    EXPECT_EQ(s.aspect_num, 5u);
    EXPECT_EQ(s.aspect_den, 7u);
    // A zero in either rate code has no frame rate behind it, and the whole header is refused
    // rather than falling back to the caller's rate.
    for (auto change : std::initializer_list<std::function<void(Seq&)>>{[](Seq& q) { q.rateNr = 0; },
                                                                        [](Seq& q) { q.rateDr = 0; }}) {
        Seq bad;
        change(bad);
        unsigned used = 1;
        sequence(join({bad.bytes(), Entry().bytes()}), &used);
        EXPECT_EQ(used, 0u);
    }
    unsigned used = 1;
    Bytes notAdvanced = join({Seq().bytes(), Entry().bytes()});
    // Index 4 is the first byte after the start code, and its top two bits are the profile. Both
    // units are otherwise intact, so the profile is what gets them refused.
    notAdvanced[4] &= 0x3F; // PROFILE 0
    sequence(notAdvanced, &used);
    EXPECT_EQ(used, 0u);
}

TEST(VC1SequenceTest, emulationPreventionInsideTheSizeIsStepped)
{
    // MAX_CODED_WIDTH 2, MAX_CODED_HEIGHT 2 put two zero bytes before the height's last bits.
    Seq tiny;
    // Both sizes are stored as half the size less one, so 2 becomes twelve zero bits. The header
    // then begins C2 00 00 00 00, and escaping has to put a 03 after the second zero.
    tiny.maxW = 2;
    tiny.maxH = 2;
    tiny.level = 0;
    const BitWriter body = tiny.body();
    const Bytes escaped = body.nal({0x0F});
    // The 4 is the start code that nal() puts in front. Without an inserted byte the rest of the
    // test would pass without ever exercising the escape, so it stops here.
    ASSERT_GT(escaped.size(), body.data().size() + 4) << "the fixture holds no 00 00 03";
    unsigned used = 0;
    const Bytes both = join({escaped, Entry().bytes()});
    const svg::vc1_sequence_layer s = sequence(both, &used);
    // The count covers the bytes as they lie in the stream, inserted 03 included, so a caller can
    // step forward by it.
    EXPECT_EQ(used, both.size());
    EXPECT_EQ(s.max_coded_width, 2u);
    EXPECT_EQ(s.max_coded_height, 2u);
    // The display size follows the coded size in the header. Reading it correctly shows the reader
    // is still on the right bit after dropping the 03.
    EXPECT_EQ(s.display_width, 1920u);
}

TEST(VC1SequenceTest, entryPointCodedSizeAndHrd)
{
    // The entry-point parser updates an existing sequence record, which needs its maximum size
    // filled in first, since an entry point without a coded size falls back to it.
    svg::vc1_sequence_layer s;
    s.max_coded_width = 1920;
    s.max_coded_height = 1088;
    Entry e;
    e.codedSize = true;
    e.codedW = 1280;
    e.codedH = 720;
    e.extendedMv = true;
    e.quantizer = 2;
    Bytes b = e.bytes();
    // The parser is called here without the start code, so 4 bytes come off both the pointer and
    // the expected count.
    EXPECT_EQ(svg::parse_vc1_entry_point(b.data() + 4, unsigned(b.size() - 4), s), b.size() - 4);
    EXPECT_EQ(s.coded_width, 1280u);
    EXPECT_EQ(s.coded_height, 720u);
    EXPECT_EQ(s.QUANTIZER, 2u);
    EXPECT_EQ(s.EXTENDED_MV, 1u);
    // The sequence header decides whether the entry point holds buffer-fullness bytes: one per
    // leaky bucket, here one. The fixture must be told to write it, or the two would disagree on
    // where the following bits lie.
    s.HRD_PARAM_FLAG = 1;
    s.HRD_NUM_LEAKY_BUCKETS = 1;
    b = Entry().bytes(true);
    EXPECT_EQ(svg::parse_vc1_entry_point(b.data() + 4, unsigned(b.size() - 4), s), b.size() - 4);
    // The second entry point sends no coded size, so the width goes back to the maximum. The 1280
    // from the previous one must not linger.
    EXPECT_EQ(s.coded_width, 1920u);
    // One byte is too short for an entry point and is reported as 0.
    EXPECT_EQ(svg::parse_vc1_entry_point(b.data() + 4, 1, s), 0u);
}

// ---- bitplanes ------------------------------------------------------------------------------

// A Norm-6 plane whose tiles are all 0 except those listed (value 1: code 0010, 63: 000111), and
// whose residual columns and row are sent as all ones.
struct Norm6 {
    unsigned w, h;
    std::vector<std::pair<unsigned, unsigned>> ones;  // tile index, value (1 or 63)
    // Writes mode, tile codes, residual columns and residual row in the order the decoder reads
    // them. A tile's value is found by index in ones, and an index not listed there gives 0.
    BitWriter write(unsigned& tiles) const
    {
        BitWriter b;
        b.flag(false).bits(2, 3); // INVERT 0, IMODE 11
        // Tiles are 2 wide and 3 high only if the height divides by 3 and the width does not;
        // otherwise they are 3 wide and 2 high. So 44x30 has 10 * 22 = 220 tall tiles, and 45x30
        // has 15 * 15 = 225 wide ones.
        const bool vertical = (w % 3) != 0 && (h % 3) == 0;
        tiles = vertical ? (h / 3) * (w / 2) : (h / 2) * (w / 3);
        for (unsigned t = 0; t < tiles; ++t) {
            unsigned v = 0;
            for (auto [i, value] : ones)
                if (i == t)
                    v = value;
            if (v == 0)
                b.bit(true);
            else if (v == 1)
                b.bits(4, 2);
            else
                b.bits(6, 7);
        }
        // Columns the tiles can't cover: 43x30 with 2-wide tiles leaves 1, 44x31 with 3-wide tiles
        // leaves 2. A leading 1 says the column's bits follow; a 0 would mean a column of zeros.
        const unsigned residualColumns = vertical ? (w & 1) : w % 3;
        for (unsigned c = 0; c < residualColumns; ++c) {
            b.flag(true);
            for (unsigned y = 0; y < h; ++y)
                b.flag(true);
        }
        // A row is left over only with 2-high tiles and an odd height, since 3-high tiles are
        // chosen only when they fit exactly. It starts after the residual columns, whose cells in
        // that row were already sent.
        if (!vertical && (h & 1)) {
            b.flag(true);
            for (unsigned x = residualColumns; x < w; ++x)
                b.flag(true);
        }
        return b;
    }
};

// Decodes the same plane through both bit readers, plain and escaped, and expects the same verdict
// and the same cells. Any test that goes through here covers both. The result returned is the
// plain reader's; pass ok to learn whether it succeeded.
Pic::Bitplane decodePlane(const BitWriter& b, unsigned w, unsigned h, bool* ok = nullptr)
{
    Pic::Bitplane plane;
    const Bytes bytes = b.data();
    svg::MPEGBitBuffer r(bytes.data(), bytes.size());
    const bool good = svg::decode_vc1_bitplane(r, w, h, plane);
    if (ok)
        *ok = good;
    // The escaped reader gives the same plane.
    Pic::Bitplane other;
    const Bytes escaped = b.escaped();
    svg::H264BitBuffer e(escaped.data(), escaped.size());
    EXPECT_EQ(svg::decode_vc1_bitplane(e, w, h, other), good);
    EXPECT_EQ(other.bits, plane.bits);
    return plane;
}

TEST(VC1BitplaneTest, norm6Tilings)
{
    // The four sizes cover no remainder, an exact fit of tall tiles, one residual column, and two
    // residual columns with a residual row. Residual cells lie at the left and top, so firstX and
    // firstY are also their counts.
    const struct {
        unsigned w, h;
        unsigned firstX, firstY; // where the first tile lies
        bool vertical;
    } cases[] = {{45, 30, 0, 0, false}, {44, 30, 0, 0, true}, {43, 30, 1, 0, true}, {44, 31, 2, 1, false}};
    for (const auto& c : cases) {
        // Value 63 sets all six cells of tile 0. Value 1 sets one cell of tile 1, which shows the
        // bit order inside a tile as well as the tile's position.
        Norm6 n{c.w, c.h, {{0, 63}, {1, 1}}};
        unsigned tiles = 0;
        const Pic::Bitplane p = decodePlane(n.write(tiles), c.w, c.h);
        ASSERT_EQ(p.bits.size(), size_t(c.w) * c.h);
        // Cells are stored row by row, one byte each.
        const auto at = [&](unsigned x, unsigned y) { return p.bits[size_t(y) * c.w + x]; };
        const unsigned tw = c.vertical ? 2 : 3, th = c.vertical ? 3 : 2;
        for (unsigned y = 0; y < th; ++y)
            for (unsigned x = 0; x < tw; ++x)
                EXPECT_EQ(at(c.firstX + x, c.firstY + y), 1) << c.w << "x" << c.h << " tile 0 at " << x << "," << y;
        // Tile 1 (value 1): only its first macroblock.
        EXPECT_EQ(at(c.firstX + tw, c.firstY), 1) << c.w << "x" << c.h;
        EXPECT_EQ(at(c.firstX + tw + 1, c.firstY), 0) << c.w << "x" << c.h;
        EXPECT_EQ(at(c.firstX + tw, c.firstY + 1), 0) << c.w << "x" << c.h;
        // Residual columns and row are all ones; the last tile is 0.
        for (unsigned x = 0; x < c.firstX; ++x) {
            for (unsigned y = 0; y < c.h; ++y)
                ASSERT_EQ(at(x, y), 1) << c.w << "x" << c.h << " column " << x;
        }
        if (c.firstY == 1) {
            for (unsigned x = c.firstX; x < c.w; ++x)
                ASSERT_EQ(at(x, 0), 1) << c.w << "x" << c.h << " row 0";
        }
        EXPECT_EQ(at(c.w - 1, c.h - 1), 0);
        size_t set = 0;
        for (uint8_t v : p.bits)
            set += v;
        // Residual cells plus 6 for tile 0 and 1 for tile 1. For 44x31 that is 2 * 31 + 42 = 104
        // residual cells and 111 in all. The total catches stray cells that the spot checks above
        // miss.
        const size_t residual = size_t(c.firstX) * c.h + (c.firstY ? c.w - c.firstX : 0);
        EXPECT_EQ(set, residual + 7) << c.w << "x" << c.h;
    }
}

TEST(VC1BitplaneTest, otherModes)
{
    // Norm-2 over 3 entries: a plain bit, then the pair 101 (second entry).
    BitWriter n2;
    // Mode 10 is Norm-2. The odd number of cells is why one plain bit comes ahead of the pairs.
    n2.flag(false).bits(2, 2).bit(true).bits(3, 5);
    EXPECT_EQ(decodePlane(n2, 3, 1).bits, (Bytes{1, 0, 1}));
    // Diff-2 with INVERT 1 whose Norm-2 part is all zeros: all ones.
    BitWriter d2;
    // Two zero bits are two pairs of zeros. In a differential mode INVERT is the starting
    // prediction, so a zero difference carries that 1 through all four cells.
    d2.flag(true).bits(3, 1).bit(false).bit(false);
    EXPECT_EQ(decodePlane(d2, 2, 2).bits, (Bytes{1, 1, 1, 1}));
    // Raw: INVERT ignored, nothing decoded.
    BitWriter raw;
    // Mode 0000 means the flags are sent with the macroblocks instead, so success here is the raw
    // mark with an empty plane, and callers must look at raw before indexing bits.
    raw.flag(true).bits(4, 0);
    const Pic::Bitplane r = decodePlane(raw, 4, 4);
    EXPECT_TRUE(r.raw);
    EXPECT_TRUE(r.bits.empty());
    // Column-skip with INVERT 1 and every column skipped: all ones.
    BitWriter cs;
    // Mode 011, then one 0 per column, meaning no cells were sent for it. The zeros are inverted
    // afterwards, giving 3 * 2 = 6 ones.
    cs.flag(true).bits(3, 3).bits(3, 0);
    EXPECT_EQ(decodePlane(cs, 3, 2).bits, Bytes(6, 1));
    // Row-skip: row 1 sent as 1 0 1.
    BitWriter rs;
    rs.flag(false).bits(3, 2).bit(false).bit(true).bits(3, 5);
    EXPECT_EQ(decodePlane(rs, 3, 2).bits, (Bytes{0, 0, 0, 1, 0, 1}));
    // An undefined Norm-6 code fails the plane.
    BitWriter bad;
    // A 3x2 plane is exactly one tile with nothing left over, so this single code alone decides
    // the outcome. ok starts as true to show that the failure is written.
    bad.flag(false).bits(2, 3).bits(13, 0x01E0);
    bool ok = true;
    decodePlane(bad, 3, 2, &ok);
    EXPECT_FALSE(ok);
}

// ---- pictures and the parser ----------------------------------------------------------------

svg::vc1_sequence_layer advancedSequence(Seq seq = Seq(), Entry entry = Entry())
{
    return sequence(join({seq.bytes(), entry.bytes()}));
}

TEST(VC1PictureTest, simpleMainRoundingAndSkippedFrames)
{
    // The size is set by hand because the four-byte header has none and no params were given.
    svg::vc1_sequence_layer s = sequence({0x40, 0x09, 0x80, 0x11}); // main, MAXBFRAMES 1
    s.coded_width = 320;
    s.coded_height = 240;
    // Builds a simple/main frame header for this particular sequence. Since MAXBFRAMES is not 0,
    // the type code is 1 for P and 01 for I. Other sequence flags would add or drop fields, so the
    // bits here must change along with the sequence bytes.
    const auto frame = [](bool intra) {
        BitWriter w;
        w.bits(2, 0);
        if (intra)
            w.bits(2, 1).bits(7, 0); // PTYPE 01, BF
        else
            w.bit(true);
        w.bits(5, 4).flag(false); // PQINDEX, HALFQP
        if (!intra)
            w.bit(true).flag(false).bits(4, 0).bits(2, 1).bits(2, 2); // 1-MV, raw SKIPMB, MVTAB, CBPTAB
        w.bit(false);
        if (intra)
            w.bit(false);
        w.bit(true).trailing().byte(0x55);
        return w.data();
    };
    svg::VC1BitstreamParser p(svg::VideoParams(), 25, 1, Bytes{0x40, 0x09, 0x80, 0x11}.data(), 4, false);
    p.m_oSequence.coded_width = 320;
    p.m_oSequence.coded_height = 240;
    // These headers have no rounding bit, so the parser derives RNDCTRL and carries it from frame
    // to frame. That is why one parser must see P, P, I, P in order to yield 1, 0, 1, 0.
    std::vector<uint32_t> rounding;
    for (bool intra : {false, false, true, false}) {
        const Bytes f = frame(intra);
        bool info = false, picture = false;
        EXPECT_EQ(p.ingest(f.data(), unsigned(f.size()), false, info, picture), f.size());
        EXPECT_TRUE(picture);
        rounding.push_back(p.m_oPicture.RNDCTRL);
    }
    EXPECT_EQ(rounding, (std::vector<uint32_t>{1, 0, 1, 0}));
    EXPECT_EQ(p.m_oPicture.SKIPMB.raw, true);
    EXPECT_EQ(p.m_oPicture.MVMODE, 1u);
    // MAXBFRAMES 0: a one-byte frame is a skipped picture.
    svg::VC1BitstreamParser simple(svg::VideoParams(), 25, 1, Bytes{0x00, 0x01, 0x80, 0x01}.data(), 4, true);
    const uint8_t one = 0x00;
    bool info = false, picture = false;
    EXPECT_EQ(simple.ingest(&one, 1, false, info, picture), 1u);
    EXPECT_TRUE(picture);
    EXPECT_EQ(simple.m_oPicture.picture_type, Pic::kSkipped);
    svg::ConstPacket packet(nullptr, 0);
    bool restart = false;
    // The empty packet only receives the labels. A skipped picture is reported as a B frame.
    simple.getPictureInfo(packet, restart);
    EXPECT_EQ(packet.frameType, svg::FRAME_TYPE_B);
    // With B-frames allowed the same byte is a header (here cut off).
    Pic pic;
    svg::vc1_sequence_layer two = s;
    two.MAXBFRAMES = 2;
    EXPECT_EQ(svg::parse_wmv_picture_layer(&one, 1, two, pic), 0u);
    EXPECT_NE(pic.picture_type, Pic::kSkipped);
}

TEST(VC1PictureTest, interlacedPictures)
{
    Seq seq;
    seq.interlace = true;
    const svg::vc1_sequence_layer s = advancedSequence(seq);
    // A frame-interlace B picture with intensity compensation is refused.
    BitWriter b;
    // The sequence is interlaced but without pulldown, so no field-order or repeat bits come
    // between the type and RNDCTRL.
    b.bits(2, 2).bits(2, 2).flag(false).flag(false); // FCM 10, PTYPE 10, RNDCTRL, UVSAMP
    b.bits(5, 4).flag(false).bits(3, 0).flag(true).trailing();
    Pic pic;
    const Bytes refused = b.nal({0x0D});
    EXPECT_EQ(svg::parse_vc1_picture_layer(refused.data(), unsigned(refused.size()), s, pic), 0u);
    // A field pair: 34 macroblock rows per field at 1088 lines.
    BitWriter f;
    f.bits(2, 3).bits(3, 1).flag(false).flag(false); // FCM 11, FPTYPE I/P
    f.bits(5, 4).flag(false).bits(4, 0).flag(false).flag(false).flag(false).trailing();
    const Bytes pair = f.nal({0x0D});
    Pic field;
    EXPECT_EQ(svg::parse_vc1_picture_layer(pair.data(), unsigned(pair.size()), s, field), pair.size());
    // 1088 lines are 68 macroblock rows, and a field has half of them. The picture type is the
    // base for field pairs plus the 3-bit pair code, 1 for I/P.
    EXPECT_EQ(field.height_mb, 34u);
    EXPECT_EQ(field.picture_type, Pic::kFieldPairs + 1);
    EXPECT_TRUE(field.ACPRED.raw);
}

// A P field under the field start code 0x0C. It carries no picture type, because the first field's
// header names the types of both, so it can't be parsed on its own. The bits are PQINDEX 4,
// HALFQP, NUMREF 0, the reference-field bit, MVMODE 1 and then table choices.
Bytes secondField()
{
    BitWriter w;
    w.bits(5, 4).flag(false).flag(false).flag(true).bit(true).bits(3, 1).bits(2, 2).bits(3, 3).flag(false).flag(true);
    return w.trailing().nal({0x0C});
}

TEST(VC1BitstreamParserTest, sequenceEntryAndFrameWithSlices)
{
    const Bytes priv = join({Seq().bytes(), Entry().bytes()});
    svg::VC1BitstreamParser p(svg::VideoParams(), 0, 0, priv.data(), unsigned(priv.size()), true);
    ASSERT_TRUE(p.m_bHasStreamInfo);
    // One slot per macroblock row: 1088 / 16 = 68.
    EXPECT_EQ(p.m_uSliceCapacity, 68u);
    const Bytes head = join({Seq().bytes(), Entry().bytes()});
    Bytes unit = join({head, withPayload(advancedI(), 0)});
    const size_t frameAt = head.size();
    // Filler brings the next start code to a round offset. The subtraction is unsigned, so the
    // unit must still be shorter than the target or the length wraps to a huge value.
    unit = join({unit, Bytes(400 - unit.size(), 0x55)});
    unit = join({unit, slice(7, 0)});
    unit = join({unit, Bytes(900 - unit.size(), 0x55), slice(20, 0)});
    unit = join({unit, Bytes(1500 - unit.size(), 0x55)});
    bool info = false, picture = false;
    EXPECT_EQ(p.ingest(unit.data(), unsigned(unit.size()), false, info, picture), unit.size());
    EXPECT_TRUE(info && picture);
    ASSERT_EQ(p.m_uSliceCount, 3u);
    // Offsets count from the start of the unit and point at the start code, so a slice runs up to
    // the next start code or the end: 400 to 900 is 500 bytes, 900 to 1500 is 600.
    EXPECT_EQ(p.m_pSlices[0].offset, frameAt);
    EXPECT_EQ(p.m_pSlices[0].size, 400u - frameAt);
    EXPECT_EQ(p.m_pSlices[0].SLICE_ADDR, 0u);
    EXPECT_EQ(p.m_pSlices[0].header_bits, p.m_oPicture.header_bits);
    EXPECT_EQ(p.m_pSlices[1].offset, 400u);
    EXPECT_EQ(p.m_pSlices[1].size, 500u);
    EXPECT_EQ(p.m_pSlices[1].SLICE_ADDR, 7u);
    // A slice's header length leaves out its start code: 9 address bits and the flag. The
    // picture's own length, checked below, includes it.
    EXPECT_EQ(p.m_pSlices[1].header_bits, 10u);
    EXPECT_EQ(p.m_pSlices[2].size, 600u);
    EXPECT_EQ(p.m_pSlices[2].SLICE_ADDR, 20u);
    svg::ConstPacket packet(nullptr, 0);
    bool restart = false;
    p.getPictureInfo(packet, restart);
    EXPECT_TRUE(packet.key);
    EXPECT_EQ(packet.frameType, svg::FRAME_TYPE_I);
    EXPECT_EQ(packet.picStruct, svg::PIC_STRUCT_FRAME);
    EXPECT_EQ(p.m_oPicture.PQUANT, 4u);
    // Start code, PTYPE, RNDCTRL, PQINDEX, HALFQP, the raw ACPRED plane's 5 bits and three table
    // bits: 50 in all. A field added to advancedI() must be added here too.
    EXPECT_EQ(p.m_oPicture.header_bits, 32u + 3 + 1 + 5 + 1 + 5 + 1 + 1 + 1);
    auto d = std::static_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, false));
    EXPECT_EQ(d->codec, QOV_CODEC_VC1);
    EXPECT_EQ(d->rateNum, 25000u);
    EXPECT_EQ(d->rateDen, 1000u);
    // Nanoseconds: 1000 / 25000 of a second is 40 ms.
    EXPECT_EQ(d->frameDuration.count(), 40000000);
    EXPECT_EQ(d->reorderDepth, 1);
    EXPECT_EQ(d->refFrames, 2);
    EXPECT_EQ(d->codedHeight, 1088u);
    EXPECT_EQ(d->height, 1080u);
    EXPECT_EQ(p.profile(), "Advanced");
    EXPECT_EQ(p.level(), "3");
}

TEST(VC1BitstreamParserTest, fieldPairsWithAndWithoutTracking)
{
    Seq seq;
    seq.interlace = true;
    const Bytes priv = join({seq.bytes(), Entry().bytes()});
    BitWriter f;
    f.bits(2, 3).bits(3, 1).flag(false).flag(false);
    f.bits(5, 4).flag(false).bits(4, 0).flag(false).flag(false).flag(false);
    const Bytes first = withPayload(f, 20);
    const Bytes unit = join({first, secondField(), Bytes(30, 0x55)});
    // The last argument makes the parser walk the whole unit and list its slices. One call takes
    // in both fields here, and the slice list and labels left behind are those of the second.
    svg::VC1BitstreamParser tracked(svg::VideoParams(), 0, 0, priv.data(), unsigned(priv.size()), true);
    bool info = false, picture = false;
    EXPECT_EQ(tracked.ingest(unit.data(), unsigned(unit.size()), false, info, picture), unit.size());
    ASSERT_EQ(tracked.m_uSliceCount, 1u);
    EXPECT_EQ(tracked.m_pSlices[0].offset, first.size());
    // Rows are numbered through the frame, so the second field begins at 68 / 2 = 34.
    EXPECT_EQ(tracked.m_pSlices[0].SLICE_ADDR, 34u); // the second field's first row
    EXPECT_TRUE(tracked.m_bSecondField);
    svg::ConstPacket packet(nullptr, 0);
    bool restart = false;
    tracked.getPictureInfo(packet, restart);
    EXPECT_TRUE(packet.secondField);
    EXPECT_EQ(packet.frameType, svg::FRAME_TYPE_P); // the second field of I/P
    EXPECT_EQ(packet.picStruct, svg::PIC_STRUCT_BOTTOM_FIELD);
    EXPECT_EQ(tracked.m_oPicture.NUMREF, 0u);
    EXPECT_EQ(tracked.m_oPicture.MVMODE, 1u);

    svg::VC1BitstreamParser plain(svg::VideoParams(), 0, 0, priv.data(), unsigned(priv.size()), false);
    const unsigned used = plain.ingest(unit.data(), unsigned(unit.size()), false, info, picture);
    // Without slice tracking the parser stops after the first field's header, before its payload,
    // so the second field stays unseen until a later call.
    EXPECT_LT(used, first.size());
    // The packet still has secondField set from the tracked parser, so this also shows that the
    // flag gets cleared.
    plain.getPictureInfo(packet, restart);
    EXPECT_FALSE(packet.secondField);
    EXPECT_EQ(packet.picStruct, svg::PIC_STRUCT_TOP_FIELD);
    // The second field goes to the same parser, which still holds the pair's types from the first.
    // A result above 4 means it read past the start code.
    const Bytes rest(unit.begin() + first.size(), unit.end());
    bool picture2 = false;
    EXPECT_GT(plain.ingest(rest.data(), unsigned(rest.size()), false, info, picture2), 4u);
    EXPECT_TRUE(picture2 && plain.m_bSecondField);
}

TEST(VC1BitstreamParserTest, framesWithoutStartCodeAndPictureStructures)
{
    const Bytes priv = join({Seq().bytes(), Entry().bytes()});
    svg::VC1BitstreamParser p(svg::VideoParams(), 0, 0, priv.data(), unsigned(priv.size()), false);
    BitWriter w = advancedI();
    w.trailing();
    // No start code at all, as some containers store frames. The sequence state comes from the
    // private data given to the constructor, which is also why info stays false.
    const Bytes bare = join({w.data(), Bytes(10, 0x55)});
    bool info = false, picture = false;
    // Only the header is consumed: 18 bits, rounded up to 3 bytes. The filler is left.
    EXPECT_EQ(p.ingest(bare.data(), unsigned(bare.size()), false, info, picture), w.data().size());
    EXPECT_TRUE(picture);
    EXPECT_FALSE(info);
    // Interlaced content (FCM 2) maps by field order and repeated field; progressive content maps
    // by RPTFRM, the number of extra showings. Three extra showings have no structure of their own
    // and give a plain frame.
    const struct {
        uint32_t fcm, tff, rff, rptfrm;
        int picStruct;
    } cases[] = {{2, 0, 1, 0, svg::PIC_STRUCT_BOTTOM_TOP_BOTTOM}, {2, 1, 0, 0, svg::PIC_STRUCT_TOP_BOTTOM},
                 {0, 1, 0, 2, svg::PIC_STRUCT_FRAME_TRIPLING}, {0, 1, 0, 1, svg::PIC_STRUCT_FRAME_DOUBLING},
                 {0, 1, 0, 3, svg::PIC_STRUCT_FRAME}};
    for (const auto& c : cases) {
        // The fields are written straight into the parsed picture, so the mapping is tested
        // without building a header for each case.
        p.m_oPicture.FCM = c.fcm;
        p.m_oPicture.TFF = c.tff;
        p.m_oPicture.RFF = c.rff;
        p.m_oPicture.RPTFRM = c.rptfrm;
        svg::ConstPacket packet(nullptr, 0);
        bool restart = false;
        p.getPictureInfo(packet, restart);
        EXPECT_EQ(packet.picStruct, c.picStruct) << c.fcm << c.tff << c.rff << c.rptfrm;
    }
    // With QUANTIZER 0 the index goes through a table that is not the identity at the top end, so
    // 30 gives 29. With other modes the index is the quantizer itself.
    p.m_oSequence.QUANTIZER = 0;
    p.m_oPicture.PQINDEX = 30;
    EXPECT_EQ(p.pquant(), 29u);
    p.m_oSequence.QUANTIZER = 1;
    EXPECT_EQ(p.pquant(), 30u);
}

TEST(VC1BitstreamParserTest, aSliceWithItsPictureHeaderLeavesThePictureAlone)
{
    const svg::vc1_sequence_layer s = advancedSequence();
    BitWriter w;
    w.bits(9, 3).flag(true);
    // The repeated header: P picture (PTYPE 0), RNDCTRL, PQINDEX 4, HALFQP, MVMODE 1, raw SKIPMB, tables.
    w.bit(false).flag(false).bits(5, 4).flag(false).bit(true).flag(false).bits(4, 0).bits(2, 0).bits(2, 0);
    w.bit(false).bit(false);
    // Taken before trailing() so that the stop and padding bits don't count. The sum is 10 slice
    // bits and 20 of repeated picture header, 30 in all.
    const size_t headerBits = w.bitCount();
    const Bytes b = w.trailing().nal({0x0B});
    // Address 0 is refused, since row 0 belongs to the picture's own unit and a slice there would
    // cover it twice.
    const Bytes zero = slice(0, 2);
    svg::vc1_slice_layer sl;
    EXPECT_EQ(svg::parse_vc1_slice_layer(b.data(), unsigned(b.size()), s, sl), b.size());
    EXPECT_EQ(sl.SLICE_ADDR, 3u);
    EXPECT_EQ(sl.header_bits, headerBits);
    EXPECT_EQ(svg::parse_vc1_slice_layer(zero.data(), unsigned(zero.size()), s, sl), 0u);
}

TEST(VC1BitstreamParserTest, theFactoryMakesItForBothCodecs)
{
    EXPECT_NE(dynamic_cast<svg::VC1BitstreamParser*>(
                  svg::BitstreamParser::create(svg::VideoStreamInfo(QOV_CODEC_VC1)).get()),
              nullptr);
    // WMV3 has its sequence header only in the extra data, so without that there is nothing to set
    // a parser up with.
    EXPECT_EQ(svg::BitstreamParser::create(svg::VideoStreamInfo(QOV_CODEC_WMV3)), nullptr);
    auto wmv3 = std::make_shared<svg::VideoStreamInfo>(QOV_CODEC_WMV3);
    // The first byte 0x4E starts with bits 01, main profile, and the last byte has its reserved
    // final bit set, as the parser requires.
    wmv3->extraData = {0x4e, 0x59, 0x1a, 0x01};
    wmv3->width = 320;
    wmv3->height = 240;
    std::shared_ptr<svg::StreamInfo> shared = wmv3;
    bool changed = false;
    auto parser = svg::BitstreamParser::create(shared, "", nullptr, changed, true);
    auto* v = dynamic_cast<svg::VC1BitstreamParser*>(parser.get());
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->m_bHasStreamInfo);
    EXPECT_EQ(v->profile(), "Main");
    EXPECT_TRUE(changed);
    // The call fills in the stream description it was given: 240 is already 15 * 16, so the coded
    // height equals the height.
    EXPECT_EQ(static_cast<svg::VideoStreamInfo&>(*shared).codedHeight, 240u);
}

// The headers of an I field and of a P field after the field-picture type (PQINDEX 4 and on).
BitWriter& fieldBody(BitWriter& w, bool intra)
{
    // Returns the caller's own writer, so calls can be chained. The pair type and the bits before
    // this point must already be written for a first field.
    if (intra)
        return w.bits(5, 4).flag(false).bits(4, 0).flag(false).flag(false).flag(false);
    return w.bits(5, 4).flag(false).flag(false).flag(true).bit(true).bits(3, 1).bits(2, 2).bits(3, 3).flag(false).flag(
        true);
}

// The expected labels are spelled out beside the code instead of being derived from it, so a wrong
// mapping in the parser can't be mirrored in the test.
struct FieldPairCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    unsigned fptype; // 0 I/I, 1 I/P, 2 P/I, 3 P/P
    svg::FrameType first, second;
};

class VC1FieldPairLabelTest : public ::testing::TestWithParam<FieldPairCase> {};

// Each field of a pair is labelled by its own type, as H.264 and HEVC fields are; only a first
// field that is I starts decoding.
TEST_P(VC1FieldPairLabelTest, eachFieldIsLabelledByItsOwnType)
{
    const FieldPairCase& c = GetParam();
    Seq seq;
    seq.interlace = true;
    const Bytes priv = join({seq.bytes(), Entry().bytes()});
    BitWriter f;
    f.bits(2, 3).bits(3, c.fptype).flag(false).flag(false);
    // withPayload() takes its writer by value, so the stop bit and filler go into a copy.
    const Bytes first = withPayload(fieldBody(f, c.first == svg::FRAME_TYPE_I), 20);
    BitWriter s;
    const Bytes second = join({fieldBody(s, c.second == svg::FRAME_TYPE_I).trailing().nal({0x0C}), Bytes(30, 0x55)});
    // Tracking is off, so each call ends at a header and the labels can be read between the two
    // fields.
    svg::VC1BitstreamParser p(svg::VideoParams(), 0, 0, priv.data(), unsigned(priv.size()), false);
    bool info = false, picture = false, restart = false;
    ASSERT_GT(p.ingest(first.data(), unsigned(first.size()), false, info, picture), 4u);
    ASSERT_TRUE(picture);
    svg::ConstPacket packet(nullptr, 0);
    p.getPictureInfo(packet, restart);
    EXPECT_FALSE(packet.secondField);
    EXPECT_EQ(packet.frameType, c.first);
    EXPECT_EQ(packet.key, c.first == svg::FRAME_TYPE_I);
    EXPECT_EQ(p.isRandomAccessPoint(), c.first == svg::FRAME_TYPE_I);

    picture = false;
    ASSERT_GT(p.ingest(second.data(), unsigned(second.size()), false, info, picture), 4u);
    ASSERT_TRUE(picture && p.m_bSecondField);
    svg::ConstPacket next(nullptr, 0);
    p.getPictureInfo(next, restart);
    EXPECT_TRUE(next.secondField);
    EXPECT_EQ(next.frameType, c.second);
    // In a P/I pair the second field is marked key, yet decoding can't start there because the
    // first field needs earlier pictures. Key and random access point therefore differ for second
    // fields.
    EXPECT_EQ(next.key, c.second == svg::FRAME_TYPE_I);
    EXPECT_FALSE(p.isRandomAccessPoint()); // a second field alone
}

INSTANTIATE_TEST_SUITE_P(Pairs, VC1FieldPairLabelTest,
                         ::testing::Values(FieldPairCase{"II", 0, svg::FRAME_TYPE_I, svg::FRAME_TYPE_I},
                                           FieldPairCase{"IP", 1, svg::FRAME_TYPE_I, svg::FRAME_TYPE_P},
                                           FieldPairCase{"PI", 2, svg::FRAME_TYPE_P, svg::FRAME_TYPE_I},
                                           FieldPairCase{"PP", 3, svg::FRAME_TYPE_P, svg::FRAME_TYPE_P}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
