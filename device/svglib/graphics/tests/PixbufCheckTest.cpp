/*
 * Checks what Pixbuf answers to the headers of JPEG, PNG and GIF data. Small builder functions put
 * marker segments, chunks and blocks together byte by byte, so that a case can break one chosen
 * rule of its format. Each format has a case struct and a parameterised test that hands the bytes
 * to checkJPEG, checkPNG or checkGIF and compares the fixed error text, or the size and flags when
 * the data is accepted. Accepted JPEG and PNG cases have to describe a 40 × 30 picture and
 * accepted GIF cases one of 20 × 10, because the test bodies compare with those numbers.
 */
#include "device/svglib/graphics/Pixbuf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using svg::Pixbuf;
using Bytes = std::vector<unsigned char>;

namespace {

// Writes the high byte first, the order of JPEG markers and lengths: 0xFFC0 becomes FF C0. Bits
// above the low 16 are dropped by the casts.
void put16(Bytes& b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// Big-endian as well, for the length, size and CRC fields of PNG.
void put32(Bytes& b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<unsigned char>(v >> s));
}

// A JPEG marker segment: marker, length (payload + 2), payload.
Bytes segment(unsigned marker, const Bytes& payload, int lengthAdjust = 0)
{
    Bytes b;
    put16(b, marker);
    // The length field counts its own two bytes but not the marker, so a payload of 3 bytes gives
    // 5. With lengthAdjust 40 the same segment claims 45 bytes, which is how a case makes a
    // segment run past the end of the data.
    put16(b, static_cast<unsigned>(payload.size() + 2 + lengthAdjust));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Payload of a frame header. Height comes before width, and three bytes follow for each component,
// so 3 components make 6 + 9 = 15 bytes.
Bytes sof(unsigned precision, unsigned h, unsigned w, unsigned components)
{
    Bytes p = {static_cast<unsigned char>(precision)};
    put16(p, h);
    put16(p, w);
    p.push_back(static_cast<unsigned char>(components));
    // Component ids count from 1; 0x11 is a sampling factor of 1 × 1, and the last byte selects
    // quantisation table 0.
    for (unsigned i = 0; i < components; ++i)
        p.insert(p.end(), {static_cast<unsigned char>(i + 1), 0x11, 0});
    return p;
}

// The default tail is the end marker FF D9 and two spare zero bytes. Cases about data that runs
// out pass an empty tail, so the file stops right behind its last segment.
Bytes jpeg(std::initializer_list<Bytes> segments, const Bytes& tail = {0xFF, 0xD9, 0, 0})
{
    Bytes b = {0xFF, 0xD8};
    for (const Bytes& s : segments)
        b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// An APP1 EXIF segment with one IFD entry of orientation `o`, big- or little-endian.
Bytes exif(bool big, unsigned o)
{
    // These six bytes identify the segment as EXIF. Offsets inside the directory count from the
    // byte after them, not from the start of the segment.
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    auto w16 = [&](unsigned v) {
        if (big) {
            p.push_back(static_cast<unsigned char>(v >> 8));
            p.push_back(static_cast<unsigned char>(v));
        } else {
            p.push_back(static_cast<unsigned char>(v));
            p.push_back(static_cast<unsigned char>(v >> 8));
        }
    };
    auto w32 = [&](uint32_t v) {
        if (big) {
            w16(v >> 16);
            w16(v & 0xFFFF);
        } else {
            w16(v & 0xFFFF);
            w16(v >> 16);
        }
    };
    // The byte order mark and the number 42 written in that same order; everything after it goes
    // through w16 and w32 so that it matches.
    if (big)
        p.insert(p.end(), {'M', 'M', 0x00, 0x2A});
    else
        p.insert(p.end(), {'I', 'I', 0x2A, 0x00});
    // The directory starts at offset 8, right behind the mark (2 bytes), the 42 (2 bytes) and this
    // offset itself (4 bytes).
    w32(8);
    // Number of directory entries; each of the two takes 12 bytes: tag, type, count and a
    // four-byte value.
    w16(2);
    // Another tag first, then the orientation (type 3 SHORT, count 1).
    w16(0x010F);
    w16(2);
    w32(4);
    w32(0);
    w16(0x0112);
    w16(3);
    w32(1);
    // A SHORT fills the first two of the four value bytes in either byte order, so the padding has
    // to come after it. Writing the orientation with w32 would put it in the wrong half of a
    // big-endian file.
    w16(o);
    w16(0);
    // Offset 0 says that no further directory follows.
    w32(0);
    // The marker and the length stay big-endian even when the payload is little-endian, since they
    // belong to JPEG and not to EXIF.
    return segment(0xFFE1, p);
}

struct JpegCase {
    const char* name;
    Bytes data;
    bool refuseProgressive;
    const char* error; // null: accepted
};

class CheckJPEGTest : public ::testing::TestWithParam<JpegCase> {};

TEST_P(CheckJPEGTest, answersWithTheFixedMessage)
{
    const JpegCase& c = GetParam();
    // The start values differ from what an accepted case expects, so an output that is left
    // unwritten shows up.
    int32_t w = -1, h = -1;
    uint16_t o = 99;
    std::string error = "untouched";
    const bool ok = Pixbuf::checkJPEG(c.data.data(), c.data.size(), &w, &h, &o, c.refuseProgressive, error);
    EXPECT_EQ(ok, c.error == nullptr);
    // An accepted file has to leave the message string as it was, not empty it.
    EXPECT_EQ(error, c.error ? c.error : "untouched");
    if (ok) {
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
    }
    // Null outputs are skipped.
    std::string e2;
    EXPECT_EQ(Pixbuf::checkJPEG(c.data.data(), c.data.size(), nullptr, nullptr, nullptr, c.refuseProgressive, e2), ok);
}

const Bytes kApp0 = segment(0xFFE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});

// Some cases work in pairs: the same progressive frame is refused or accepted by refuseProgressive
// alone, while a baseline frame passes with the flag set. 0xFFC4 lies among the frame markers but
// holds Huffman tables, so the check has to go on to the real frame behind it. In
// "frameShortForComponents" the header announces 3 components, which need 15 payload bytes, and
// has 8.
INSTANTIATE_TEST_SUITE_P(
    Messages, CheckJPEGTest,
    ::testing::Values(
        JpegCase{"empty", {}, false, "JPEG signature not found"},
        JpegCase{"notJpeg", {0x89, 'P', 'N', 'G', 0, 0, 0, 0}, false, "JPEG signature not found"},
        JpegCase{"short", {0xFF, 0xD8, 0xFF, 0xE0, 0, 4}, false, "truncated file"},
        JpegCase{"firstSegmentTooLong", jpeg({segment(0xFFE0, {1, 2, 3}, 40)}, {}), false, "incomplete marker segment"},
        JpegCase{"invalidMarker", jpeg({segment(0x0010, {1, 2})}), false, "invalid marker"},
        JpegCase{"lossless", jpeg({kApp0, segment(0xFFC3, sof(8, 30, 40, 3))}), false,
                 "not baseline / extended sequential / progressive DCT"},
        JpegCase{"progressiveRefused", jpeg({segment(0xFFC2, sof(8, 30, 40, 3))}), true,
                 "no full support for progressive DCT"},
        JpegCase{"progressiveAccepted", jpeg({segment(0xFFC2, sof(8, 30, 40, 3))}), false, nullptr},
        JpegCase{"baseline", jpeg({kApp0, segment(0xFFDB, Bytes(65, 1)), segment(0xFFC0, sof(8, 30, 40, 3))}), true,
                 nullptr},
        JpegCase{"extended", jpeg({segment(0xFFC1, sof(8, 30, 40, 1))}), false, nullptr},
        JpegCase{"huffmanTableIsNoFrame", jpeg({segment(0xFFC4, Bytes(20, 0)), segment(0xFFC0, sof(8, 30, 40, 1))}),
                 false, nullptr},
        JpegCase{"frameTooShort", jpeg({segment(0xFFC0, {8, 0, 30, 0})}), false, "incomplete marker segment"},
        JpegCase{"frameShortForComponents", jpeg({segment(0xFFC0, {8, 0, 30, 0, 40, 3, 1, 0x11})}), false,
                 "incomplete marker segment"},
        JpegCase{"twoComponents", jpeg({segment(0xFFC0, sof(8, 30, 40, 2))}), false, "only 1 or 3 components supported"},
        JpegCase{"twelveBits", jpeg({segment(0xFFC0, sof(12, 30, 40, 3))}), false, "only 8 bit precision supported"},
        JpegCase{"zeroHeight", jpeg({segment(0xFFC0, sof(8, 0, 40, 3))}), false, "width or height is zero"},
        JpegCase{"noFrameBeforeTheEnd", jpeg({kApp0}, {}), false, "truncated file"},
        JpegCase{"nextSegmentTooLong", jpeg({kApp0, segment(0xFFDB, {1, 2, 3, 4}, 100)}, {}), false,
                 "incomplete marker segment"}),
    [](const ::testing::TestParamInfo<JpegCase>& i) { return std::string(i.param.name); });

// With two EXIF segments the later one decides, so 3 followed by 8 gives 8. Without any EXIF data
// the output is set to 0 rather than left at 99.
TEST(CheckJPEGOrientationTest, readsTheExifOrientationInEitherByteOrder)
{
    const Bytes frame = segment(0xFFC0, sof(8, 30, 40, 3));
    struct Case {
        Bytes data;
        uint16_t orientation;
    } cases[] = {{jpeg({kApp0, exif(true, 6), frame}), 6},
                 {jpeg({exif(false, 6), frame}), 6},
                 {jpeg({exif(false, 3), exif(true, 8), frame}), 8},
                 {jpeg({kApp0, frame}), 0}};
    for (const Case& c : cases) {
        uint16_t o = 99;
        std::string error;
        EXPECT_TRUE(Pixbuf::checkJPEG(c.data.data(), c.data.size(), nullptr, nullptr, &o, false, error)) << error;
        EXPECT_EQ(o, c.orientation);
    }
    // A broken EXIF directory is skipped, not read past.
    Bytes broken = exif(true, 6);
    // Index 17 is 4 bytes of marker and length, 6 of EXIF identifier, 4 of byte order mark and 42,
    // then the lowest byte of the big-endian offset. It turns the offset 8 into 240, while the
    // EXIF data behind the identifier is 38 bytes long.
    broken[4 + 6 + 4 + 3] = 0xF0; // IFD offset far beyond the segment
    const Bytes data = jpeg({broken, frame});
    uint16_t o = 99;
    std::string error;
    // The file is still accepted: a bad orientation costs the orientation, not the picture.
    EXPECT_TRUE(Pixbuf::checkJPEG(data.data(), data.size(), nullptr, nullptr, &o, false, error));
    EXPECT_EQ(o, 0);
}

// A PNG of chunks after the signature; CRCs are not checked by the header check.
Bytes chunk(const char* type, const Bytes& body)
{
    Bytes b;
    // Unlike a JPEG length, this one counts the body alone, without the length field, the type or
    // the CRC.
    put32(b, static_cast<uint32_t>(body.size()));
    // Takes exactly four characters and leaves out the terminating zero of the literal.
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), body.begin(), body.end());
    put32(b, 0);
    return b;
}

// The sizes are signed so that a case can write a negative one: -5 is stored as 0xFFFFFFFB. The
// three defaults are the plain values for compression, filter and interlacing, and a case
// overrides the one it wants to break.
Bytes ihdr(int32_t w, int32_t h, unsigned depth, unsigned colour, unsigned comp = 0, unsigned filter = 0,
           unsigned interlace = 0)
{
    Bytes b;
    put32(b, static_cast<uint32_t>(w));
    put32(b, static_cast<uint32_t>(h));
    b.insert(b.end(), {static_cast<unsigned char>(depth), static_cast<unsigned char>(colour),
                       static_cast<unsigned char>(comp), static_cast<unsigned char>(filter),
                       static_cast<unsigned char>(interlace)});
    return chunk("IHDR", b);
}

// Adds the eight signature bytes and nothing else. A case that wants an IEND chunk has to pass it,
// which lets "truncatedAfterIHDR" end after the header.
Bytes png(std::initializer_list<Bytes> chunks)
{
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (const Bytes& c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

// A null error means the file is accepted; alpha is compared in that case alone.
struct PngCase {
    const char* name;
    Bytes data;
    const char* error;
    bool alpha;
};

class CheckPNGTest : public ::testing::TestWithParam<PngCase> {};

TEST_P(CheckPNGTest, answersWithTheFixedMessageOrTheAlphaFlag)
{
    const PngCase& c = GetParam();
    int32_t w = -1, h = -1;
    // Starts as the opposite of the expected flag, so a check that never writes it fails the test.
    bool alpha = !c.alpha;
    std::string error = "untouched";
    const bool ok = Pixbuf::checkPNG(c.data.data(), c.data.size(), &w, &h, &alpha, error);
    EXPECT_EQ(ok, c.error == nullptr);
    EXPECT_EQ(error, c.error ? c.error : "untouched");
    if (ok) {
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
        EXPECT_EQ(alpha, c.alpha);
    }
}

const Bytes kIdat = chunk("IDAT", Bytes(10, 0));
const Bytes kIend = chunk("IEND", {});
const Bytes kTrns = chunk("tRNS", {0, 0});

// Colour types 4 and 6 have alpha of their own; for other types a tRNS chunk in front of the first
// IDAT sets the flag, and one behind it does not count. In "hugeChunkEndsTheWalk" a chunk of
// 102401 bytes stands before the tRNS: the file is accepted, but the walk never reaches the tRNS
// and alpha stays false. "short" has 28 bytes, where signature, chunk header and IHDR body need 8
// + 8 + 13 = 29.
INSTANTIATE_TEST_SUITE_P(
    Messages, CheckPNGTest,
    ::testing::Values(
        PngCase{"short", Bytes(28, 0), "file smaller than PNG signature plus complete IHDR", false},
        PngCase{"noSignature", Bytes(40, 0), "PNG signature not found", false},
        PngCase{"noIHDR", png({chunk("IHDX", Bytes(13, 0)), kIend}), "IHDR not found", false},
        PngCase{"zeroWidth", png({ihdr(0, 30, 8, 2), kIend}), "width or height is zero or infinite", false},
        PngCase{"negativeHeight", png({ihdr(40, -5, 8, 2), kIend}), "width or height is zero or infinite", false},
        PngCase{"compression", png({ihdr(40, 30, 8, 2, 1), kIend}),
                "only compression method 0 and filter method 0 are valid in PNG", false},
        PngCase{"filter", png({ihdr(40, 30, 8, 2, 0, 1), kIend}),
                "only compression method 0 and filter method 0 are valid in PNG", false},
        PngCase{"interlace", png({ihdr(40, 30, 8, 2, 0, 0, 2), kIend}),
                "only 0 (no interlace) and 1 (Adam7) are defined in PNG", false},
        PngCase{"palette16", png({ihdr(40, 30, 16, 3), kIend}),
                "PNG only defines 1, 2, 4 and 8 bits depth for indexed colour", false},
        PngCase{"colourType7", png({ihdr(40, 30, 8, 7), kIend}),
                "bit depth 8 only supported for grayscale, truecolor, grayscale with alpha or truecolor with alpha",
                false},
        PngCase{"truecolour16", png({ihdr(40, 30, 16, 2), kIend}), "bit depth 1 and 16 only supported for grayscale",
                false},
        PngCase{"grey4", png({ihdr(40, 30, 4, 0), kIend}), "unsupported combination or bit depth and color type", false},
        PngCase{"grey16", png({ihdr(40, 30, 16, 0), kIdat, kIend}), nullptr, false},
        PngCase{"paletteTrnsBeforeIdat", png({ihdr(40, 30, 8, 3), chunk("PLTE", Bytes(6, 0)), kTrns, kIdat, kIend}),
                nullptr, true},
        PngCase{"trnsAfterIdat", png({ihdr(40, 30, 8, 2), kIdat, kTrns, kIend}), nullptr, false},
        PngCase{"greyAlpha", png({ihdr(40, 30, 8, 4), kIdat, kIend}), nullptr, true},
        PngCase{"rgba", png({ihdr(40, 30, 8, 6), kIdat, kIend}), nullptr, true},
        PngCase{"hugeChunkEndsTheWalk", png({ihdr(40, 30, 8, 2), chunk("zTXt", Bytes(102401, 0)), kTrns, kIend}),
                nullptr, false},
        PngCase{"truncatedAfterIHDR", png({ihdr(40, 30, 8, 2)}), nullptr, false}),
    [](const ::testing::TestParamInfo<PngCase>& i) { return std::string(i.param.name); });

// A GIF: header, screen of w × h, optional global table, then the blocks.
Bytes gif(const char* version, unsigned w, unsigned h, bool table, const Bytes& blocks)
{
    // Reads six characters, so version has to be a full signature such as GIF89a.
    Bytes b(version, version + 6);
    // GIF stores numbers low byte first, the reverse of the other two formats. Flag 0x80 announces
    // a global table; its size bits are 0, which means two colours or 6 bytes, the number appended
    // below.
    b.insert(b.end(), {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                       static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8),
                       static_cast<unsigned char>(table ? 0x80 : 0), 0, 0});
    if (table)
        b.insert(b.end(), 6, 0);
    b.insert(b.end(), blocks.begin(), blocks.end());
    return b;
}

// An image descriptor with the smallest picture data: code size 2, one sub-block of two bytes and
// the zero that ends the sub-blocks. x and y get a single byte each, so they have to stay below
// 256. The two data bytes do not depend on w and h.
Bytes frame(unsigned x, unsigned y, unsigned w, unsigned h)
{
    return {',', static_cast<unsigned char>(x), 0, static_cast<unsigned char>(y), 0, static_cast<unsigned char>(w),
            static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(h), static_cast<unsigned char>(h >> 8), 0,
            2, 2, 0x4C, 0x01, 0};
}

// A graphic control extension, which applies to the frame after it. The delay is in hundredths of
// a second, low byte first, and bit 0 of the flags turns on the transparent colour.
Bytes gce(unsigned delay, bool transparent)
{
    return {'!', 0xF9, 4, static_cast<unsigned char>(transparent ? 1 : 0), static_cast<unsigned char>(delay),
            static_cast<unsigned char>(delay >> 8), 0, 0};
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// For an accepted file all three results are compared; duration is in microseconds and 0 for a
// still picture.
struct GifCase {
    const char* name;
    Bytes data;
    const char* error;
    bool alpha, animated;
    int64_t duration;
};

class CheckGIFTest : public ::testing::TestWithParam<GifCase> {};

TEST_P(CheckGIFTest, answersWithTheFixedMessageOrTheFlags)
{
    const GifCase& c = GetParam();
    int32_t w = -1, h = -1;
    bool alpha = !c.alpha, animated = !c.animated;
    int64_t duration = -1;
    std::string error = "untouched";
    const bool ok = Pixbuf::checkGIF(c.data.data(), c.data.size(), &w, &h, &alpha, &animated, &duration, error);
    EXPECT_EQ(ok, c.error == nullptr);
    EXPECT_EQ(error, c.error ? c.error : "untouched");
    if (ok) {
        EXPECT_EQ(w, 20);
        EXPECT_EQ(h, 10);
        EXPECT_EQ(alpha, c.alpha);
        EXPECT_EQ(animated, c.animated);
        EXPECT_EQ(duration, c.duration);
    }
}

// "threeFrames" has the delays 0, 20 and 30: 200000 and 300000 for the last two, and the zero
// delay counts as 100000, which makes 600000. A GIF87a file ignores its extension, so neither the
// delay of 50 nor the transparency counts and two frames give 2 × 100000. "smallFirstFrame" starts
// at x = 2 and leaves two columns uncovered, which counts as alpha. A file that ends between two
// blocks, without the final semicolon, is accepted.
INSTANTIATE_TEST_SUITE_P(
    Messages, CheckGIFTest,
    ::testing::Values(
        GifCase{"short", Bytes(12, 'G'), "file smaller than GIF signature plus complete header", false, false, 0},
        GifCase{"noSignature", gif("GIF88a", 20, 10, false, {';'}), "GIF signature not found", false, false, 0},
        GifCase{"tableTruncated", Bytes{'G', 'I', 'F', '8', '9', 'a', 20, 0, 10, 0, 0x81, 0, 0, 1, 2}, "truncated file",
                false, false, 0},
        GifCase{"descriptorTruncated", gif("GIF89a", 20, 10, true, {',', 0, 0, 0}), "truncated file", false, false, 0},
        GifCase{"subBlockTruncated", gif("GIF89a", 20, 10, true, {',', 0, 0, 0, 0, 20, 0, 10, 0, 0, 2, 9, 1}),
                "truncated file", false, false, 0},
        GifCase{"noCodeSize", gif("GIF89a", 20, 10, true, {',', 0, 0, 0, 0, 20, 0, 10, 0, 0}), "truncated file", false,
                false, 0},
        GifCase{"extensionWithoutLabel", gif("GIF89a", 20, 10, true, {'!'}), "truncated file", false, false, 0},
        GifCase{"invalidDescriptor", gif("GIF89a", 20, 10, true, {'x'}), "invalid descriptor type", false, false, 0},
        GifCase{"noImage", gif("GIF89a", 20, 10, true, {';'}), "no image", false, false, 0},
        GifCase{"still", gif("GIF89a", 20, 10, true, cat({frame(0, 0, 20, 10), {';'}})), nullptr, false, false, 0},
        GifCase{"transparent", gif("GIF89a", 20, 10, true, cat({gce(0, true), frame(0, 0, 20, 10), {';'}})), nullptr,
                true, false, 0},
        GifCase{"smallFirstFrame", gif("GIF89a", 20, 10, true, cat({frame(2, 0, 18, 10), {';'}})), nullptr, true, false,
                0},
        GifCase{"threeFrames",
                gif("GIF89a", 20, 10, true,
                    cat({gce(0, false), frame(0, 0, 20, 10), gce(20, false), frame(0, 0, 20, 10), gce(30, false),
                         frame(0, 0, 20, 10), {';'}})),
                nullptr, false, true, 600000},
        GifCase{"gif87IgnoresExtensions",
                gif("GIF87a", 20, 10, true, cat({gce(50, true), frame(0, 0, 20, 10), frame(0, 0, 20, 10)})), nullptr,
                false, true, 200000},
        GifCase{"runsOutBetweenBlocks", gif("GIF89a", 20, 10, true, frame(0, 0, 20, 10)), nullptr, false, false, 0}),
    [](const ::testing::TestParamInfo<GifCase>& i) { return std::string(i.param.name); });

TEST(CheckGIFStopTest, withoutADurationTheWalkStopsAfterTheSecondFrame)
{
    // The third frame is truncated: only a walk that goes on notices.
    const Bytes data =
        gif("GIF89a", 20, 10, true, cat({frame(0, 0, 20, 10), frame(0, 0, 20, 10), {',', 0, 0}}));
    bool animated = false;
    int64_t duration = 0;
    std::string error;
    EXPECT_TRUE(Pixbuf::checkGIF(data.data(), data.size(), nullptr, nullptr, nullptr, &animated, nullptr, error));
    EXPECT_TRUE(animated);
    // Adding up the delays needs all frames, so asking for the duration makes the walk reach the
    // third one. It has 3 of the 10 bytes of a descriptor, and the same data is now refused.
    EXPECT_FALSE(Pixbuf::checkGIF(data.data(), data.size(), nullptr, nullptr, nullptr, &animated, &duration, error));
    EXPECT_EQ(error, "truncated file");
}

} // namespace
