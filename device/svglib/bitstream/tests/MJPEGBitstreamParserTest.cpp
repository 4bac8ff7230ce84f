// Motion JPEG segments written byte by byte, and the parser over whole frames in both modes.
#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/bitstream/tests/BitWriter.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using bitstreamtest::join;
using Bytes = std::vector<uint8_t>;

// The length field counts its own two bytes but not the marker, hence the + 2. It is 16 bits wide,
// so a payload may have at most 65533 bytes.
Bytes segment(uint8_t marker, const Bytes& payload)
{
    const size_t n = payload.size() + 2;
    Bytes out = {0xFF, marker, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

const Bytes kSoi = {0xFF, 0xD8};
const Bytes kEoi = {0xFF, 0xD9};

// `hv` packs the sampling factors, horizontal in the high four bits and vertical in the low four:
// 0x21 is twice as wide as 0x11 and equally high. `tq` is the quantization table number.
struct Comp {
    uint8_t id, hv, tq;
};

// The default components are 4:2:0, luma 2x2 over chroma 1x1. Height goes before width, as the
// frame header has it, and the segment's size depends on the number of components but not on the
// dimensions.
Bytes sof(unsigned width, unsigned height, std::vector<Comp> comps = {{1, 0x22, 0}, {2, 0x11, 1}, {3, 0x11, 1}},
          uint8_t marker = 0xC0, uint8_t precision = 8)
{
    Bytes p = {precision, uint8_t(height >> 8), uint8_t(height), uint8_t(width >> 8), uint8_t(width),
               uint8_t(comps.size())};
    for (const Comp& c : comps)
        p.insert(p.end(), {c.id, c.hv, c.tq});
    return segment(marker, p);
}

// Each pair is a component id and a byte of table numbers, DC in the high four bits and AC in the
// low four. The defaults for `ss`, `se` and `ahal` describe a scan of the full coefficient range.
Bytes sos(std::vector<std::pair<uint8_t, uint8_t>> comps = {{1, 0x00}, {2, 0x11}, {3, 0x11}}, uint8_t ss = 0,
          uint8_t se = 63, uint8_t ahal = 0)
{
    Bytes p = {uint8_t(comps.size())};
    for (auto [id, tables] : comps)
        p.insert(p.end(), {id, tables});
    p.insert(p.end(), {ss, se, ahal});
    return segment(0xDA, p);
}

// One 8-bit table holding first, first + 1 and so on up to first + 63. Starting at 3 sets it apart
// from the default luminance table, which starts at 16, so tests can see which one a slice
// received.
Bytes dqt(uint8_t tq, uint8_t first = 3)
{
    Bytes p = {tq};
    for (unsigned i = 0; i < 64; ++i)
        p.push_back(static_cast<uint8_t>(first + i));
    return segment(0xDB, p);
}

// `tcth` has the class in the high four bits (0 DC, 1 AC) and the table number in the low four.
// The codes are all 3 bits long, since bits[2] counts that length, and their values are 1 to
// `count`.
Bytes dht(uint8_t tcth, unsigned count = 3)
{
    Bytes p = {tcth};
    Bytes bits(16, 0);
    bits[2] = static_cast<uint8_t>(count);
    p.insert(p.end(), bits.begin(), bits.end());
    for (unsigned i = 0; i < count; ++i)
        p.push_back(static_cast<uint8_t>(i + 1));
    return segment(0xC4, p);
}

Bytes dri(uint16_t interval)
{
    return segment(0xDD, {uint8_t(interval >> 8), uint8_t(interval)});
}

// `units` 0 means that x and y are a bare ratio, 1 that they are dots per inch. The last two zeros
// declare an empty thumbnail.
Bytes jfif(uint8_t units, uint16_t x, uint16_t y)
{
    return segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2, units, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y),
                          0, 0});
}

// The colour transform is the last of the twelve payload bytes.
Bytes adobe(uint8_t transform)
{
    return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, transform});
}

// Entropy-coded bytes: stuffed 0xFF 00 pairs and bytes that look like nothing.
const Bytes kScanData = {0x12, 0xFF, 0x00, 0x34, 0xC5, 0x56, 0xFF, 0x00, 0x78};

// What one call of ingest reported: the bytes used, then its two output flags.
struct Result {
    unsigned used = 0;
    bool info = false, picture = false;
};

Result ingest(svg::MJPEGBitstreamParser& p, const Bytes& b)
{
    Result r;
    r.used = p.ingest(b.data(), static_cast<unsigned>(b.size()), false, r.info, r.picture);
    return r;
}

// The rate and the frame duration agree: 1/25 s is 40000000 ns. `slices` chooses between stopping
// after the frame header and recording the scans.
svg::MJPEGBitstreamParser parser(bool slices)
{
    return svg::MJPEGBitstreamParser(25, 1, svg::ticks(40000000), svg::ClockValue(), slices);
}

TEST(MJPEGSegmentsTest, markerSearchStepsOverDataAndFill)
{
    // 0xFF 00 at offset 1 is stuffed data, and the 0xFF bytes at 3 and 4 are fill. The marker is
    // the last 0xFF with its code, at offset 5.
    const Bytes b = {0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xD9, 0x12};
    EXPECT_EQ(svg::jpeg_scan_for_marker(b.data(), uint32_t(b.size()), 0), 5u);
    // With 6 bytes the last 0xFF has no code after it. Nothing is found, and the size itself is
    // returned to say so.
    EXPECT_EQ(svg::jpeg_scan_for_marker(b.data(), 6, 0), 6u);
    svg::JpegSegment s;
    ASSERT_TRUE(svg::jpeg_next_segment(b.data(), uint32_t(b.size()), 0, s));
    EXPECT_EQ(s.marker, 0xD9);
    EXPECT_EQ(s.offset, 5u);
    EXPECT_EQ(s.length, 2u);
    // A marker without a length runs to the next marker; with none after it there is no segment.
    const Bytes odd = {0xFF, 0xF0, 1, 2, 3, 0xFF, 0xD9};
    ASSERT_TRUE(svg::jpeg_next_segment(odd.data(), uint32_t(odd.size()), 0, s));
    EXPECT_EQ(s.length, 5u);
    // The first five bytes end right where the next marker would start.
    EXPECT_FALSE(svg::jpeg_next_segment(odd.data(), 5, 0, s));
    // A length field cut by the end.
    const Bytes cut = {0xFF, 0xDB, 0x00};
    EXPECT_FALSE(svg::jpeg_next_segment(cut.data(), uint32_t(cut.size()), 0, s));
}

TEST(MJPEGSegmentsTest, frameAndScanHeaderChecks)
{
    svg::jpeg_frame_header f;
    const Bytes good = sof(1920, 1080);
    EXPECT_EQ(svg::parse_jpeg_sof(good.data(), uint32_t(good.size()), f), good.size());
    EXPECT_EQ(f.maxH, 2);
    EXPECT_EQ(f.maxV, 2);
    ASSERT_NE(f.getComponentById(3), nullptr);
    EXPECT_EQ(f.getComponentById(3)->tq, 1);
    EXPECT_EQ(f.getComponentById(4), nullptr);
    // `process` comes from the marker and folds the arithmetic variants onto the Huffman ones:
    // 0xCB gives 3 as 0xC3 would. Bit 3 of the marker, set in 0xCB and 0xCE but not in 0xC2,
    // becomes `arithmetic`.
    const struct {
        const char* what;
        Bytes bytes;
        unsigned process, arithmetic;
    } accepted[] = {{"progressive", sof(8, 8, {{1, 0x11, 0}}, 0xC2), 2, 0},
                    {"arithmetic lossless", sof(8, 8, {{1, 0x11, 0}}, 0xCB), 3, 1},
                    {"differential progressive", sof(8, 8, {{1, 0x11, 0}}, 0xCE), 5, 1}};
    for (const auto& c : accepted) {
        svg::jpeg_frame_header h;
        EXPECT_NE(svg::parse_jpeg_sof(c.bytes.data(), uint32_t(c.bytes.size()), h), 0u) << c.what;
        EXPECT_EQ(h.process, c.process) << c.what;
        EXPECT_EQ(h.arithmetic, c.arithmetic) << c.what;
    }
    // Sampling factor 3 is refused, while 0x41 is used further down as a valid 4:1:1 layout. Table
    // numbers run from 0 to 3, and the last case lacks one byte that its length field promises.
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {{"factor 3", sof(8, 8, {{1, 0x31, 0}})},
                   {"five components", sof(8, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}})},
                   {"table 4", sof(8, 8, {{1, 0x11, 4}})},
                   {"SOF5", sof(8, 8, {{1, 0x11, 0}}, 0xC5)},
                   {"cut off", Bytes(good.begin(), good.end() - 1)}};
    for (const auto& c : refused) {
        svg::jpeg_frame_header h;
        EXPECT_EQ(svg::parse_jpeg_sof(c.bytes.data(), uint32_t(c.bytes.size()), h), 0u) << c.what;
    }
    svg::jpeg_scan_header s;
    // 0x10 selects DC table 1 and AC table 0. 0x21 splits into a high bit position of 2 and a low
    // one of 1.
    const Bytes scan = sos({{1, 0x10}}, 1, 5, 0x21);
    EXPECT_EQ(svg::parse_jpeg_sos(scan.data(), uint32_t(scan.size()), s), scan.size());
    EXPECT_EQ(s.components[0].td, 1);
    EXPECT_EQ(s.se, 5);
    EXPECT_EQ(s.ah, 2);
    EXPECT_EQ(s.al, 1);
    // A frame may have four components, but a single scan with four is refused.
    const Bytes four = sos({{1, 0}, {2, 0}, {3, 0}, {4, 0}});
    EXPECT_EQ(svg::parse_jpeg_sos(four.data(), uint32_t(four.size()), s), 0u);
    // The high four bits ask for DC table 4, past the last one, 3.
    const Bytes badTable = sos({{1, 0x40}});
    EXPECT_EQ(svg::parse_jpeg_sos(badTable.data(), uint32_t(badTable.size()), s), 0u);
}

TEST(MJPEGSegmentsTest, tableSegments)
{
    svg::jpeg_quantization_tables q;
    const Bytes two = join({dqt(0), dqt(3)});
    // Two tables in one segment.
    Bytes both = {0xFF, 0xDB, 0, 2 + 65 * 2};
    // Each segment from dqt() is 69 bytes: marker and length take 4, the table 65. Copying from
    // offset 4 and from 69 + 4 leaves out the inner headers, so the length of 2 + 65 * 2 = 132
    // covers two bare tables.
    both.insert(both.end(), two.begin() + 4, two.begin() + 4 + 65);
    both.insert(both.end(), two.begin() + 69 + 4, two.end());
    EXPECT_EQ(svg::parse_jpeg_dqt(both.data(), uint32_t(both.size()), q), both.size());
    EXPECT_TRUE(q[0].present && q[3].present && !q[1].present);
    // The values run from 3, so the last one is 3 + 63 = 66.
    EXPECT_EQ(q[3].values[63], 66);
    // 0x11 is precision 1, table 1. Sixteen-bit values take 128 bytes, and two bytes of 1 read as
    // 0x0101.
    const Bytes sixteen = segment(0xDB, join({{0x11}, Bytes(128, 1)}));
    EXPECT_EQ(svg::parse_jpeg_dqt(sixteen.data(), uint32_t(sixteen.size()), q), sixteen.size());
    EXPECT_EQ(q[1].values[0], 0x0101);
    EXPECT_EQ(q[1].precision, 1);
    // A segment with no table in it is accepted, and its 4 bytes count as used, so the caller can
    // step over it.
    const Bytes empty = segment(0xDB, {});
    EXPECT_EQ(svg::parse_jpeg_dqt(empty.data(), uint32_t(empty.size()), q), 4u);
    // In turn: table number 4, precision 2, and a 16-bit table that has just half of its 128
    // bytes.
    for (const Bytes& bad : {segment(0xDB, join({{0x04}, Bytes(64, 1)})), segment(0xDB, join({{0x20}, Bytes(64, 1)})),
                             segment(0xDB, join({{0x10}, Bytes(64, 1)}))})
        EXPECT_EQ(svg::parse_jpeg_dqt(bad.data(), uint32_t(bad.size()), q), 0u);

    svg::jpeg_huffman_tables h;
    // 0x13 is class 1, table 3, so the table goes to ac[3].
    const Bytes ac = dht(0x13);
    EXPECT_EQ(svg::parse_jpeg_dht(ac.data(), uint32_t(ac.size()), h), ac.size());
    EXPECT_TRUE(h.ac[3].present);
    EXPECT_EQ(h.ac[3].bits[2], 3);
    EXPECT_EQ(h.ac[3].huffval[2], 3);
    const Bytes empty2 = segment(0xC4, {});
    EXPECT_EQ(svg::parse_jpeg_dht(empty2.data(), uint32_t(empty2.size()), h), 4u);
    Bytes extra = dht(0x01);
    extra.push_back(0);
    // The length is raised with the added byte, so the segment is whole and it is the leftover
    // byte inside it that gets refused. By then the table in front of it has been stored.
    extra[3] += 1; // one byte the table does not use
    EXPECT_EQ(svg::parse_jpeg_dht(extra.data(), uint32_t(extra.size()), h), 0u);
    EXPECT_TRUE(h.dc[1].present); // kept
    const Bytes badClass = dht(0x21);
    EXPECT_EQ(svg::parse_jpeg_dht(badClass.data(), uint32_t(badClass.size()), h), 0u);

    svg::jpeg_arithmetic_tables a;
    // Two pairs: 0x01 sets DC table 1 to 0x32, and 0x12 sets AC table 2 to 20.
    const Bytes dac = segment(0xCC, {0x01, 0x32, 0x12, 20});
    EXPECT_EQ(svg::parse_jpeg_dac(dac.data(), uint32_t(dac.size()), a), dac.size());
    EXPECT_EQ(a.dcConditioning[1], 0x32);
    EXPECT_EQ(a.acConditioning[2], 20);
    // A table the segment does not name keeps its initial AC value of 5.
    EXPECT_EQ(a.acConditioning[0], 5);
    // AC values must lie in 1 to 63, so 0 and 64 fail. The others are table number 4, class 2, and
    // a selector with no value after it.
    for (const Bytes& bad : {segment(0xCC, {0x10, 0}), segment(0xCC, {0x10, 64}), segment(0xCC, {0x04, 1}),
                             segment(0xCC, {0x20, 1}), segment(0xCC, {0x01})})
        EXPECT_EQ(svg::parse_jpeg_dac(bad.data(), uint32_t(bad.size()), a), 0u);

    uint16_t v = 0;
    const Bytes r = dri(17);
    EXPECT_EQ(svg::parse_jpeg_dri(r.data(), uint32_t(r.size()), v), 6u);
    EXPECT_EQ(v, 17);
    // A line count of zero would leave the frame without a height, so it is refused.
    const Bytes dnl0 = segment(0xDC, {0, 0});
    EXPECT_EQ(svg::parse_jpeg_dnl(dnl0.data(), uint32_t(dnl0.size()), v), 0u);
    // The restart segment must hold exactly two payload bytes; a third one is not ignored.
    const Bytes longDri = segment(0xDD, {0, 1, 2});
    EXPECT_EQ(svg::parse_jpeg_dri(longDri.data(), uint32_t(longDri.size()), v), 0u);
}

TEST(MJPEGSegmentsTest, defaultTablesAreTheTypicalOnes)
{
    svg::jpeg_quantization_tables q;
    svg::init_with_K1_tables(q);
    // The defaults fill tables 0 to 2 and leave 3 absent, so a component naming table 3 gets
    // nothing from them.
    EXPECT_TRUE(q[0].present && q[1].present && q[2].present && !q[3].present);
    // Zigzag order: index 1 is row 0 column 1, index 2 row 1 column 0, index 63 the last.
    EXPECT_EQ(q[0].values[0], 16);
    EXPECT_EQ(q[0].values[1], 11);
    EXPECT_EQ(q[0].values[2], 12);
    EXPECT_EQ(q[0].values[63], 99);
    EXPECT_EQ(q[2].values[2], 18);
    svg::jpeg_huffman_table dc[4], ac[4];
    svg::init_with_K3_tables(dc, ac);
    // Codes per length from 1 to 16 bits. The DC lists add up to 12 codes and the AC lists to 162,
    // which is why the last values are looked up at index 11 and index 161.
    const uint8_t dcLum[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t dcChr[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    const uint8_t acLum[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
    const uint8_t acChr[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    EXPECT_EQ(Bytes(dc[0].bits, dc[0].bits + 16), Bytes(dcLum, dcLum + 16));
    EXPECT_EQ(Bytes(dc[1].bits, dc[1].bits + 16), Bytes(dcChr, dcChr + 16));
    EXPECT_EQ(Bytes(ac[0].bits, ac[0].bits + 16), Bytes(acLum, acLum + 16));
    EXPECT_EQ(Bytes(ac[1].bits, ac[1].bits + 16), Bytes(acChr, acChr + 16));
    EXPECT_EQ(Bytes(ac[0].huffval, ac[0].huffval + 8), (Bytes{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}));
    EXPECT_EQ(ac[0].huffval[161], 0xFA);
    EXPECT_EQ(ac[1].huffval[161], 0xFA);
    EXPECT_EQ(dc[1].huffval[11], 11);
}

TEST(MJPEGSegmentsTest, applicationSegments)
{
    uint16_t a = 0, b = 0;
    Bytes j = jfif(0, 72, 72);
    EXPECT_EQ(svg::parse_jpeg_jfif(j.data(), uint32_t(j.size()), a, b), j.size());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    // Pixel aspect is the inverse of density: 72 dots across and 144 down make a pixel twice as
    // wide as high, 144:72.
    j = jfif(1, 72, 144);
    EXPECT_EQ(svg::parse_jpeg_jfif(j.data(), uint32_t(j.size()), a, b), j.size());
    EXPECT_EQ(a, 144); // stored as given, not reduced
    EXPECT_EQ(b, 72);
    // A density of zero would give no usable ratio, so the segment is refused.
    j = jfif(1, 0, 144);
    EXPECT_EQ(svg::parse_jpeg_jfif(j.data(), uint32_t(j.size()), a, b), 0u);
    uint8_t t = 9;
    const Bytes ad = adobe(2);
    EXPECT_EQ(svg::parse_jpeg_adobe(ad.data(), uint32_t(ad.size()), t), ad.size());
    EXPECT_EQ(t, 2);
}

// An Exif segment with orientation and resolutions, in either byte order.
Bytes exif(bool bigEndian, uint32_t xNum, uint32_t xDen, uint32_t yNum, uint32_t yDen, uint16_t orient = 6)
{
    // Collects the TIFF part by itself, because the offsets in it count from its own first byte
    // and not from the start of the segment.
    Bytes t;
    const auto u16 = [&](uint32_t v) {
        if (bigEndian)
            t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
        else
            t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    // Splits the value into halves in the chosen order; u16 then orders the bytes within each
    // half.
    const auto u32 = [&](uint32_t v) {
        if (bigEndian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    // MM or II names the byte order that the rest, including the check number 42, is written in.
    // The directory starts at offset 8, right after this header.
    t.insert(t.end(), {uint8_t(bigEndian ? 'M' : 'I'), uint8_t(bigEndian ? 'M' : 'I')});
    u16(42);
    u32(8);
    u16(3);
    // Where the fractions go: the 8-byte header, a 2-byte count, three 12-byte entries and a
    // 4-byte link add up to 50.
    const uint32_t values = 8 + 2 + 3 * 12 + 4;
    // Orientation is a 16-bit value, so it is kept in the entry itself, in the first two of four
    // bytes, and the zero pads the rest. This holds in both byte orders.
    u16(274), u16(3), u32(1), u16(orient), u16(0);
    // A resolution is a fraction of 8 bytes, too big for the entry, so the entry holds its offset.
    // The vertical one lies 8 bytes further on.
    u16(282), u16(5), u32(1), u32(values);
    u16(283), u16(5), u32(1), u32(values + 8);
    u32(0);
    u32(xNum), u32(xDen), u32(yNum), u32(yDen);
    return segment(0xE1, join({{'E', 'x', 'i', 'f', 0, 0}, t}));
}

TEST(MJPEGSegmentsTest, exifOrientationAndResolutions)
{
    for (bool big : {true, false}) {
        uint16_t o = 0, n = 0, d = 0;
        // The pixel aspect is vertical over horizontal resolution, here reduced: 96 / 72 = 4 / 3.
        const Bytes e = exif(big, 72, 1, 96, 1);
        EXPECT_EQ(svg::parse_jpeg_exif(e.data(), uint32_t(e.size()), o, n, d), e.size()) << big;
        EXPECT_EQ(o, 6);
        EXPECT_EQ(n, 4);
        EXPECT_EQ(d, 3);
    }
    // Too large to fit 16 bits after reduction: the aspect stays.
    uint16_t o = 0, n = 7, d = 7;
    // 65539 and 65537 have no common factor, so the ratio cannot shrink below 16 bits. The segment
    // is still accepted, and the 7s put in beforehand must survive.
    const Bytes wide = exif(true, 65537, 1, 65539, 1);
    EXPECT_NE(svg::parse_jpeg_exif(wide.data(), uint32_t(wide.size()), o, n, d), 0u);
    EXPECT_EQ(n, 7);
    // A TIFF header of neither byte order, and an IFD offset past the segment.
    Bytes bad = exif(true, 1, 1, 1, 1);
    // The TIFF part begins at 10, after marker and length (4 bytes) and the "Exif" name with its
    // two zeros (6).
    bad[10] = 'X';
    EXPECT_EQ(svg::parse_jpeg_exif(bad.data(), uint32_t(bad.size()), o, n, d), 0u);
    Bytes far = exif(true, 1, 1, 1, 1);
    // Offset 17 is the low byte of the big-endian directory offset, so 8 becomes 240, beyond the
    // 66 bytes of TIFF data.
    far[17] = 0xF0;
    EXPECT_EQ(svg::parse_jpeg_exif(far.data(), uint32_t(far.size()), o, n, d), 0u);
}

// A complete frame. Without `tables` it has neither quantization nor Huffman tables, like streams
// that rely on the typical ones.
Bytes baseline420(unsigned width = 1920, unsigned height = 1080, bool tables = true)
{
    return join({kSoi, jfif(0, 1, 1), tables ? dqt(0) : Bytes(), tables ? dht(0x00) : Bytes(), sof(width, height),
                 sos(), kScanData, kEoi});
}

TEST(MJPEGBitstreamParserTest, normalModeStopsAfterTheFrameHeader)
{
    svg::MJPEGBitstreamParser p = parser(false);
    const Bytes f = baseline420();
    const Result r = ingest(p, f);
    // The sum leaves out the scan and the end marker, since without slice mode the walk ends right
    // behind the frame header. sof(1, 1) will do here, as the size does not depend on the
    // dimensions.
    const size_t sofEnd = kSoi.size() + jfif(0, 1, 1).size() + dqt(0).size() + dht(0).size() + sof(1, 1).size();
    EXPECT_EQ(r.used, sofEnd);
    EXPECT_TRUE(r.info && r.picture && p.m_bHasStreamInfo);
    EXPECT_TRUE(p.slices.empty());
    EXPECT_EQ(p.getColorsEncoding(), svg::VCE_420);
    auto info = std::static_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, false));
    EXPECT_EQ(info->codec, QOV_CODEC_MJPEG);
    EXPECT_EQ(info->width, 1920u);
    EXPECT_EQ(info->codedWidth, 1920u);
    // With 2x2 luma sampling the coded size is a multiple of 16, so 1080 rounds up to 1088; 1920
    // already is one.
    EXPECT_EQ(info->codedHeight, 1088u);
    EXPECT_EQ(info->rateNum, 25u);
    EXPECT_EQ(info->frameDuration.count(), 40000000);
    EXPECT_EQ(info->flags, svg::VideoStreamInfo::kProgressive);
    EXPECT_EQ(info->reorderDepth, 0);
    EXPECT_EQ(info->refFrames, 0);
    EXPECT_EQ(p.profile(), "Baseline");
    EXPECT_EQ(p.level(), "Huffman");
    svg::ConstPacket packet(nullptr, 0);
    // Set to false first, so that the true expected below must come from getPictureInfo.
    packet.key = false;
    bool restart = false;
    p.getPictureInfo(packet, restart);
    EXPECT_TRUE(packet.key);
    EXPECT_EQ(packet.frameType, svg::FRAME_TYPE_I);
    EXPECT_TRUE(p.isRandomAccessPoint());
}

TEST(MJPEGBitstreamParserTest, sliceModeRecordsScansWithTheirTables)
{
    svg::MJPEGBitstreamParser p = parser(true);
    // Two progressive scans; the second brings no tables of its own.
    const Bytes f = join({kSoi, dqt(0), dht(0x00), dri(4), sof(64, 48, {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}}, 0xC2),
                          sos(), kScanData, {0xFF, 0xD0}, kScanData, {0xFF, 0xD1}, sos({{1, 0x00}}, 1, 5), kScanData, kEoi,
                          {0xAA, 0xBB}});
    const Result r = ingest(p, f);
    // The two bytes after the end marker are left for the next call.
    EXPECT_EQ(r.used, f.size() - 2); // after EOI
    ASSERT_EQ(p.slices.size(), 2u);
    const auto& s0 = p.slices[0];
    ASSERT_TRUE(s0.quantTables && s0.huffmanTables);
    EXPECT_EQ((*s0.quantTables)[0].values[0], 3); // the frame's table, not the default
    EXPECT_TRUE(s0.huffmanTables->dc[0].present);
    // The frame sent DC table 0 alone. Once it has sent a Huffman table, the defaults are not
    // mixed in to fill the gaps.
    EXPECT_FALSE(s0.huffmanTables->ac[0].present);
    EXPECT_EQ(s0.restartInterval, 4);
    // Restart markers stay inside the scan's data.
    EXPECT_EQ(s0.dataSize, 2 * kScanData.size() + 4);
    // The data begins right after the scan header, and the stuffed zero is left in place for the
    // decoder.
    EXPECT_EQ(Bytes(f.begin() + s0.dataOffset, f.begin() + s0.dataOffset + 2), (Bytes{0x12, 0xFF}));
    const auto& s1 = p.slices[1];
    // Null means that no table arrived since the previous scan, so a user of the slices has to
    // carry the earlier tables forward.
    EXPECT_FALSE(s1.quantTables);
    EXPECT_FALSE(s1.huffmanTables);
    EXPECT_EQ(s1.scan.se, 5);
    // The data stops in front of the end marker.
    EXPECT_EQ(s1.dataSize, kScanData.size());
    EXPECT_TRUE(p.eoiSeen);
}

TEST(MJPEGBitstreamParserTest, aFrameWithoutTablesGetsTheDefaultsInItsFirstSlice)
{
    svg::MJPEGBitstreamParser p = parser(true);
    // The third argument leaves out both kinds of table.
    const Bytes f = baseline420(640, 480, false);
    EXPECT_EQ(ingest(p, f).used, f.size());
    ASSERT_EQ(p.slices.size(), 1u);
    ASSERT_TRUE(p.slices[0].quantTables && p.slices[0].huffmanTables);
    EXPECT_EQ((*p.slices[0].quantTables)[0].values[0], 16);
    // 0x77 is the count of 16-bit codes in the default chrominance AC table.
    EXPECT_EQ(p.slices[0].huffmanTables->ac[1].bits[15], 0x77);
    // The next frame starts again: its slices replace these.
    EXPECT_EQ(ingest(p, baseline420()).used, baseline420().size());
    ASSERT_EQ(p.slices.size(), 1u);
    EXPECT_EQ((*p.slices[0].quantTables)[0].values[0], 3);
}

TEST(MJPEGBitstreamParserTest, arithmeticScansCopyTheConditioning)
{
    svg::MJPEGBitstreamParser p = parser(true);
    // The conditioning segment sets DC table 0 to 0x21, and 0xC9 is the arithmetic-coded
    // sequential frame.
    const Bytes f = join({kSoi, segment(0xCC, {0x00, 0x21}), sof(16, 16, {{1, 0x11, 0}}, 0xC9), sos({{1, 0}}),
                          kScanData, kEoi});
    ingest(p, f);
    ASSERT_EQ(p.slices.size(), 1u);
    // The conditioning is held by value in each slice, unlike the other tables, which may be
    // absent.
    EXPECT_EQ(p.slices[0].conditioning.dcConditioning[0], 0x21);
    // This frame sends no quantization table either, yet it gets no default: the fallback seen for
    // Huffman frames does not apply here.
    EXPECT_FALSE(p.slices[0].quantTables);
    EXPECT_EQ(p.level(), "Arithmetic");
    EXPECT_EQ(p.profile(), "Extended");
}

TEST(MJPEGBitstreamParserTest, whereTheWalkStops)
{
    const Bytes f = baseline420(32, 32);
    const Bytes table = dqt(0);
    // Offset of the first byte of scan data, found by going back from the end over the end marker
    // and the data.
    const size_t scanData = f.size() - kScanData.size() - kEoi.size();
    const struct {
        const char* what;
        Bytes bytes;
        bool sliceMode;
        // Where the walk should stop: the start of the unit it would not accept, so those bytes
        // stay for a later call. A stray byte before a segment is passed over (1). When the data
        // ends inside a scan, the stop is after the scan header.
        size_t expected;
    } cases[] = {
        {"a second SOI", join({kSoi, kSoi, sof(8, 8)}), false, 2},
        {"SOF before SOI", join({sof(8, 8), kSoi}), false, 0},
        {"DQT before SOI", join({{0x00}, dqt(0), kSoi}), true, 1},
        {"SOS before SOF", join({kSoi, sos(), kScanData, kEoi}), true, 2},
        {"application, restart and comment segments before SOI are skipped",
         join({jfif(0, 1, 1), {0xFF, 0xD3}, segment(0xFE, {'x'}), kSoi, sof(8, 8)}), false,
         jfif(0, 1, 1).size() + 2 + 5 + 2 + sof(8, 8).size()},
        {"data ending inside a scan", Bytes(f.begin(), f.end() - 2), true, scanData},
        {"a segment cut by the end", join({kSoi, Bytes(table.begin(), table.begin() + 10)}), true, 2},
        {"a second SOF", join({kSoi, sof(8, 8), sof(8, 8)}), true, 2 + sof(8, 8).size()},
    };
    for (const auto& c : cases) {
        svg::MJPEGBitstreamParser p = parser(c.sliceMode);
        EXPECT_EQ(ingest(p, c.bytes).used, c.expected) << c.what;
        // A scan whose end was not found is not recorded, so a caller never sees a slice with a
        // partial length.
        EXPECT_TRUE(p.slices.empty()) << c.what;
    }
}

TEST(MJPEGBitstreamParserTest, scansOfOneFrameAreBounded)
{
    svg::MJPEGBitstreamParser p = parser(true);
    Bytes f = join({kSoi, sof(8, 8, {{1, 0x11, 0}})});
    std::vector<size_t> scanAt;
    // Ten scans more than allowed, so the walk has to stop by its own bound and not because the
    // frame ended.
    for (unsigned i = 0; i < svg::bitstream_limits::kMaxJpegScans + 10; ++i) {
        scanAt.push_back(f.size());
        f = join({f, dht(0x00), sos({{1, 0}}), kScanData});
    }
    f = join({f, kEoi});
    const unsigned limit = svg::bitstream_limits::kMaxJpegScans;
    const Result r = ingest(p, f);
    EXPECT_EQ(p.slices.size(), limit);
    // The table in front of the extra scan has been read by then, so the stop lies behind it, at
    // the scan header.
    EXPECT_EQ(r.used, scanAt[limit] + dht(0).size()); // at the first scan beyond the bound
}

TEST(MJPEGBitstreamParserTest, aLineCountAfterTheFirstScanGivesTheHeight)
{
    svg::MJPEGBitstreamParser p = parser(true);
    // The frame header says 0 lines, and the line-count segment after the first scan supplies
    // 0x0120 = 288.
    const Bytes f = join({kSoi, sof(64, 0, {{1, 0x11, 0}}), sos({{1, 0}}), kScanData, segment(0xDC, {0x01, 0x20}), kEoi});
    EXPECT_EQ(ingest(p, f).used, f.size());
    EXPECT_EQ(p.frameHeader.height, 0x120);
    ASSERT_EQ(p.slices.size(), 1u);
}

TEST(MJPEGBitstreamParserTest, aspectFromJfifAndExifBeforeTheFrameHeaderOnly)
{
    svg::MJPEGBitstreamParser p = parser(false);
    // The 1:3 densities come after the frame header and must have no effect; the aspect stays
    // 144:72.
    ingest(p, join({kSoi, jfif(1, 72, 144), sof(8, 8), jfif(1, 1, 3)}));
    EXPECT_EQ(p.sarNum, 144);
    EXPECT_EQ(p.sarDen, 72);
    // The same parser takes a second frame, whose Exif data replaces the aspect left by the first:
    // 96 / 72 = 4 / 3.
    ingest(p, join({kSoi, exif(false, 72, 1, 96, 1, 3), sof(8, 8)}));
    EXPECT_EQ(p.sarNum, 4);
    EXPECT_EQ(p.sarDen, 3);
    EXPECT_EQ(p.orientation, 3);
    auto info = std::static_pointer_cast<svg::VideoStreamInfo>(p.getStreamInfo("", nullptr, false));
    EXPECT_EQ(info->sarNum, 4);
}

TEST(MJPEGBitstreamParserTest, colourEncodings)
{
    const std::vector<Comp> y = {{1, 0x11, 0}};
    // Gives the three components ids 1 to 3, with table 0 for each, so that a case differs in
    // sampling alone.
    const auto three = [](uint8_t a, uint8_t b, uint8_t c) { return std::vector<Comp>{{1, a, 0}, {2, b, 0}, {3, c, 0}}; };
    const std::vector<Comp> four = {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}};
    // The ratio of luma to chroma factors decides: 0x21 over 0x11 is 4:2:2, 0x12 over 0x11 its
    // vertical form. Transform 0 turns equal factors into RGB but leaves a subsampled layout as it
    // is. Four components need equal factors and transform 0 or 2. The layouts that fit no named
    // encoding give 11.
    const struct {
        const char* what;
        std::vector<Comp> comps;
        int transform; // -1: no Adobe segment
        uint8_t encoding;
    } cases[] = {
        {"grey", y, -1, svg::VCE_MONO},
        {"4:4:4", three(0x11, 0x11, 0x11), -1, svg::VCE_444},
        {"RGB", three(0x11, 0x11, 0x11), 0, svg::VCE_RGB},
        {"4:2:2", three(0x21, 0x11, 0x11), -1, svg::VCE_422},
        {"4:2:2 vertical", three(0x12, 0x11, 0x11), -1, svg::VCE_422V},
        {"4:2:0", three(0x22, 0x11, 0x11), -1, svg::VCE_420},
        {"4:1:1", three(0x41, 0x11, 0x11), -1, svg::VCE_411},
        {"4:2:2 vertical with transform 0", three(0x12, 0x11, 0x11), 0, svg::VCE_422V},
        {"chroma unlike", three(0x22, 0x21, 0x11), -1, 11},
        {"4:4:0 upside down", three(0x11, 0x12, 0x12), -1, 11},
        {"CMYK", four, 0, svg::VCE_CMYK},
        {"YCCK", four, 2, svg::VCE_YCCK},
        {"four components, transform 1", four, 1, 11},
        {"four, unlike", {{1, 0x22, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x22, 0}}, 0, 11},
        {"two components", {{1, 0x11, 0}, {2, 0x11, 0}}, -1, 11},
    };
    for (const auto& c : cases) {
        svg::MJPEGBitstreamParser p = parser(false);
        // The Adobe segment must come before the frame header, because in this mode the walk ends
        // there.
        ingest(p, join({kSoi, c.transform >= 0 ? adobe(uint8_t(c.transform)) : Bytes(), sof(16, 16, c.comps)}));
        EXPECT_EQ(p.getColorsEncoding(), c.encoding) << c.what;
    }
}

TEST(MJPEGBitstreamParserTest, theFactoryMakesItAndDescribesTheStreamAsProgressive)
{
    auto info = std::make_shared<svg::VideoStreamInfo>(QOV_CODEC_MJPEG);
    // Has a common factor of 2, to show that the factory passes the rate on as it stands.
    info->rateNum = 60000;
    info->rateDen = 2002;
    info->reorderDepth = 3;
    info->interlaced = 1;
    // Both pointers share one object, so what the factory writes through `shared` is read back
    // through `info`.
    std::shared_ptr<svg::StreamInfo> shared = info;
    bool changed = false;
    std::unique_ptr<svg::BitstreamParser> p = svg::BitstreamParser::create(shared, "", nullptr, changed, true);
    ASSERT_NE(dynamic_cast<svg::MJPEGBitstreamParser*>(p.get()), nullptr);
    // Stays false even though the factory resets the reorder depth and the interlaced flag, so it
    // cannot be used to detect those edits.
    EXPECT_FALSE(changed);
    EXPECT_EQ(info->flags, svg::VideoStreamInfo::kProgressive);
    EXPECT_EQ(info->reorderDepth, 0);
    EXPECT_EQ(info->refFrames, 0);
    EXPECT_EQ(info->interlaced, 0);
    EXPECT_EQ(info->rateNum, 60000u); // not reduced
    EXPECT_EQ(static_cast<svg::MJPEGBitstreamParser*>(p.get())->frameRateDen, 2002u);
}

} // namespace
