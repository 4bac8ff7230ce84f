/*
 * Checks the converter that rewrites a downloaded picture in place or merely corrects its content
 * type. Two groups of tests call the size and quality calculations directly. The others build a
 * picture with command-line tools, copy it into the test's own directory, convert the copy, and
 * read the result back with the type probe or ImageMagick. The type and byte size passed to the
 * conversion are inputs as well as outputs, and a true result means that the type or the file
 * changed. The last test sends a download through nginx and the resource cache, with the converter
 * attached to the factory.
 */
#include "device/svglib/paint/CairoImageConverter.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/tests/CacheTestPeers.h"
#include "device/svglib/paint/ImageDecoder.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "utils/APRPool.h"
#include "utils/URI.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace st = svg::testing;

namespace {

// One row of the size table: the original width and height, whether it is portrait, the limit on
// the longer side, the limit on the pixel count, then the expected width and height.
struct SizeCase {
    int ow, oh;
    bool portrait;
    int side;
    int64_t pixels;
    int w, h;
};

class ConverterOutputSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ConverterOutputSizeTest, staysWithinBothLimits)
{
    const SizeCase& c = GetParam();
    int w = 0, h = 0;
    CairoImageConverter::outputSize(c.ow, c.oh, c.portrait, c.side, c.pixels, w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    // The limits are checked apart from the expected numbers, so a wrong entry in the table cannot
    // quietly approve an output that is too large. Widening before the multiplication keeps the
    // product exact.
    EXPECT_LE(int64_t(w) * h, c.pixels);
    EXPECT_LE(std::max(w, h), c.side);
}

// The smaller of two scales decides. For 5000 × 1000 the side limit gives 4096 / 5000, so 1000
// becomes 819.2 and then 819. For 8000 × 6000 the pixel limit gives about 0.8587, and the rounded
// 6869 × 5152 = 35,389,088 still fits, so it is kept. For 6000 × 4000 rounding would give 3643 ×
// 2429 = 8,848,847, which is too many, hence 3642 × 2428. A picture within both limits keeps its
// size, and the 100000 × 1 strip keeps a height of 1 instead of vanishing.
INSTANTIATE_TEST_SUITE_P(
    Limits, ConverterOutputSizeTest,
    ::testing::Values(
        // Rounding gives 3435 × 2576 = 8,848,560, past the limit: rounded down instead.
        SizeCase{4000, 3000, false, 4096, 8847360, 3434, 2575},
        SizeCase{3024, 4032, true, 4096, 8847360, 2575, 3434},
        SizeCase{5000, 1000, false, 4096, 8847360, 4096, 819},
        SizeCase{1000, 5000, true, 4096, 8847360, 819, 4096},
        SizeCase{3000, 2000, false, 4096, 8847360, 3000, 2000},
        SizeCase{8000, 6000, false, 16384, 35389440, 6869, 5152},
        SizeCase{100000, 1, false, 4096, 8847360, 4096, 1},
        SizeCase{6000, 4000, false, 4096, 8847360, 3642, 2428}));

// Quality falls as the larger side grows: 100 gives 95, 3435 gives 88 and 30000 gives 85. The
// value 88 turns up again where a converted photograph is inspected, because its side of 3434
// lands on the same quality.
TEST(ConverterQualityTest, followsTheLogarithmOfTheLargerSide)
{
    EXPECT_EQ(CairoImageConverter::jpegQuality(3435, 2576), 88);
    EXPECT_EQ(CairoImageConverter::jpegQuality(100, 40), 95);
    EXPECT_EQ(CairoImageConverter::jpegQuality(30000, 10), 85);
}

// Pictures made on first use (ctest runs every test in a process of its own, so each test
// makes only what it converts); each test converts its own copy.
class CairoImageConverterTest : public ::testing::Test {
protected:
    // The function-local static creates the directory at the first request and shares it between
    // the tests of one process, so a picture needed twice is made once. Converting inside it would
    // spoil the picture for later users.
    static st::ScratchDir& fixtures()
    {
        static st::ScratchDir dir("convert");
        return dir;
    }
    // Large photographs come from python and cjpeg, which are much quicker than ImageMagick.
    static std::string ppm(int w, int h, const std::string& pixel)
    {
        // The pixel argument is a Python expression in x, y, w and h that yields three bytes. It
        // is evaluated for one row in 64 and that row is repeated, so 3000 rows cost 47
        // evaluations. A vertical edge in the expression therefore moves to the next multiple of
        // 64.
        return "python3 -c \"import sys; w,h=" + std::to_string(w) + "," + std::to_string(h) +
               "; rows=[bytes(v for x in range(w) for v in " + pixel +
               ") for y in range(0, h, 64)]; sys.stdout.buffer.write(b'P6 %d %d 255\\n' % (w,h) + "
               "b''.join(rows[y // 64] for y in range(h)))\"";
    }
    static std::string fixture(const std::string& name)
    {
        // The file's existence serves as the cache key, so changing a command below has no effect
        // on a picture already present in the directory.
        const std::string out = fixtures().file(name);
        if (std::ifstream(out).good())
            return out;
        // The path is single-quoted for the shell, and the format prefixes used below (BMP3:,
        // PNG24:) stand before the quotes so that ImageMagick sees prefix and path as one
        // argument.
        const std::string q = "'" + out + "'";
        std::string cmd;
        if (name == "opaque2000.png")
            cmd = "convert -size 2000x2000 gradient:red-blue " + q;
        else if (name == "alpha2000.png")
            cmd = "convert -size 2000x2000 gradient:red-blue -alpha set -channel A -fx 0.5 +channel " + q;
        else if (name == "pic.bmp")
            cmd = "convert -size 800x600 gradient:red-blue BMP3:" + q;
        else if (name == "wide.png")
            cmd = "convert -size 5000x1000 gradient:red-blue " + q;
        else if (name == "photo4000.jpg")
            cmd = ppm(4000, 3000, "(x*255//w, y*255//h, 128)") + " | cjpeg -quality 92 -outfile " + q;
        else if (name == "small.png")
            cmd = "convert -size 64x48 gradient:red-blue PNG24:" + q;
        else if (name == "small.jpg")
            cmd = "convert -size 640x480 gradient:white-black " + q;
        else if (name == "anim.gif")
            cmd = "convert -delay 20 -size 64x48 xc:red -size 64x48 xc:blue " + q;
        else if (name == "icon.ico")
            cmd = "convert -size 32x32 xc:red " + q;
        else if (name == "pic.wbmp")
            cmd = "convert -size 32x32 xc:white " + q;
        else if (name == "exif6.jpg")
            // Stored 4032 × 3024 with a red block bottom-left and orientation 6, which shows
            // it as a portrait 3024 × 4032 with the block top-left.
            cmd = ppm(4032, 3024, "((255,0,0) if x < 600 and y >= 2424 else (126,126,126))") +
                  " | cjpeg -quality 90 -outfile " + q + " && exiftool -q -overwrite_original -Orientation#=6 " + q;
        // A name without a branch above leaves the command empty and is reported like a failed
        // tool. The failure is non-fatal because gtest's fatal assertions need a void function, so
        // the caller still receives a path and runs on.
        if (cmd.empty() || !st::run(cmd))
            ADD_FAILURE() << "fixture " << name << " could not be made";
        return out;
    }

    // A fresh copy of a fixture to convert in place.
    std::string copy(const std::string& name)
    {
        const std::string to = m_dir.file(name);
        st::writeFile(to, st::readFile(fixture(name)));
        return to;
    }
    static int64_t fileSize(const std::string& path)
    {
        // A failed stat gives -1, which cannot be mistaken for the 0 of an empty file.
        struct stat s;
        return ::stat(path.c_str(), &s) == 0 ? s.st_size : -1;
    }
    struct Probe {
        QOVCodecType codec = QOV_CODEC_UNKNOWN;
        int w = 0, h = 0;
        bool alpha = false;
    };
    // Reads the type from the bytes themselves, not from the file name or the declared content
    // type. The width and height are those stored in the file: an EXIF orientation comes back
    // separately and is dropped here, as are the depth and the error text.
    static Probe probe(const std::string& path)
    {
        const std::vector<unsigned char> bytes = st::readFile(path);
        Probe p;
        int depth;
        unsigned short o;
        std::string e;
        p.codec = svg::checkImageType(bytes.data(), bytes.size(), p.w, p.h, p.alpha, depth, nullptr, o, e);
        return p;
    }
    bool convert(const std::string& path, ContentType& type, int64_t& size)
    {
        // The address is not fetched by these tests, which supply the file themselves. It has a
        // query so that the log tests can look at how the address is printed.
        return m_converter.convert(type, size, path, URI::fromString("http://cdn.example/pic?token=secret"), m_pool);
    }

    // The same side and pixel limits as in most of the size table, so the dimensions worked out
    // there can be expected of real files too.
    CairoImageConverter m_converter{4096, 8847360};
    APRPool m_pool;
    st::ScratchDir m_dir{"convert-case"};
};

// The budget is one byte per pixel: 2000 × 2000 allows 4,000,000 bytes, and the 3,000,000 passed
// in is below that. With the right type nothing changes and the result is false. With a generic
// type the result is true although the file stays as it is, because the type was corrected.
TEST_F(CairoImageConverterTest, aLosslessPngWithinItsBudgetIsKept)
{
    const std::string path = copy("opaque2000.png");
    const int64_t before = fileSize(path);
    ContentType type("image/png");
    int64_t size = 3000000;
    EXPECT_FALSE(convert(path, type, size));
    EXPECT_EQ(size, 3000000);
    ContentType generic("application/octet-stream");
    EXPECT_TRUE(convert(path, generic, size));
    EXPECT_EQ(generic.mimeType(), "image/png");
    EXPECT_EQ(fileSize(path), before);
}

// The size argument, not the length on disk, is held against the budget: the same opaque picture
// that was kept at 3,000,000 is re-encoded at 5,000,000. JPEG has no alpha channel, so the
// half-transparent picture has to stay a PNG. The dimensions are within the limits and must not
// change.
TEST_F(CairoImageConverterTest, aPngLargerThanOneBytePerPixelIsReencodedJpegWhenOpaqueAndPngWithAlpha)
{
    struct Case {
        const char* file;
        const char* mime;
        QOVCodecType codec;
    } cases[] = {{"opaque2000.png", "image/jpeg", QOV_CODEC_JPEG}, {"alpha2000.png", "image/png", QOV_CODEC_PNG}};
    for (const Case& c : cases) {
        const std::string path = copy(c.file);
        ContentType type("image/png");
        int64_t size = 5000000;
        ASSERT_TRUE(convert(path, type, size)) << c.file;
        EXPECT_EQ(type.mimeType(), c.mime);
        // The caller's size was an invented number, so equality here shows that the converter
        // stored the length of the file it wrote.
        EXPECT_EQ(size, fileSize(path));
        const Probe p = probe(path);
        EXPECT_EQ(p.codec, c.codec);
        EXPECT_EQ(p.w, 2000);
        EXPECT_EQ(p.h, 2000);
        // No file with the .tmp suffix may remain beside the converted one.
        EXPECT_FALSE(std::ifstream(path + ".tmp").good());
    }
}

TEST_F(CairoImageConverterTest, aBmpIsAlwaysRewrittenAsPng)
{
    const std::string path = copy("pic.bmp");
    ContentType type("image/bmp");
    // Ten bytes is far below any budget for 800 × 600 pixels, so the rewrite happens because of
    // the format and not because of the size.
    int64_t size = 10;
    ASSERT_TRUE(convert(path, type, size));
    EXPECT_EQ(type.mimeType(), "image/png");
    const Probe p = probe(path);
    EXPECT_EQ(p.codec, QOV_CODEC_PNG);
    EXPECT_EQ(p.w, 800);
    EXPECT_FALSE(p.alpha);
    // The re-encoded picture matches the original's pixels.
    int w, h;
    const auto a = st::imageMagickRGBA(fixture("pic.bmp"), w, h), b = st::imageMagickRGBA(path, w, h);
    EXPECT_EQ(a, b);
}

// A BMP of the given compression whose pixel data follows a 40-byte info header and `palette`
// (BGRA entries); bpp 0 and no palette for a JPEG (4) or PNG (5) inside.
std::vector<unsigned char> bmpFile(int w, int h, int bpp, uint32_t compression, const std::vector<uint32_t>& palette,
                                   const std::vector<unsigned char>& data)
{
    // The 54 bytes are a 14-byte file header and the 40-byte info header, with 4 bytes more for
    // each palette entry. The vector starts zeroed, so fields not written below are 0.
    std::vector<unsigned char> f(54 + 4 * palette.size());
    // Writes the lowest byte first, as BMP fields require, whatever the byte order of the machine.
    // A palette entry 0xFF0000 thus becomes the bytes 00 00 FF 00, which is red in blue-green-red
    // order.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    // Both fields depend on the vector still holding just headers and palette, so they are filled
    // in before the data is appended. With four colours the pixels start at 54 + 16 = 70, and 20
    // bytes of data make the total 90.
    put32(2, static_cast<uint32_t>(f.size() + data.size()));
    put32(10, static_cast<uint32_t>(f.size()));
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height means that rows are stored from the bottom up, which is why the run-length
    // data in the test begins with the lowest row.
    put32(22, static_cast<uint32_t>(h));
    f[26] = 1;
    f[28] = static_cast<unsigned char>(bpp);
    put32(30, compression);
    put32(34, static_cast<uint32_t>(data.size()));
    put32(46, static_cast<uint32_t>(palette.size()));
    for (size_t i = 0; i < palette.size(); ++i)
        put32(54 + 4 * i, palette[i]);
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

// Run-length BMPs (8 and 4 bits) and BMPs holding a PNG or a JPEG are read and rewritten as PNG
// with their pixels: runs, literal stretches, a move, rows ended early and the end code, the
// pixels the codes skip transparent; a picture inside as its own decoder reads it.
TEST_F(CairoImageConverterTest, runLengthBmpsAndBmpsHoldingAPictureAreRewrittenWithTheirPixels)
{
    const std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}; // black, red, green, blue
    // 4 × 3, bottom row first. Row 0: a run of 1 red, a literal stretch of 3 (red,
    // green blue, padded to 16 bits); row 1: 1 blue, then a move of (0, 1) from x 1; row 2 from
    // x 1: a run of 4 green (one clipped at the row's end), then the end of the picture.
    const std::vector<unsigned char> rle8 = {1, 1, 0, 3, 1, 2, 3, 0, 0, 0, 1, 3, 0, 2, 0, 1, 4, 2, 0, 1};
    // RLE4 of the same picture: a run alternates its byte's two indices, a literal packs two a byte.
    const std::vector<unsigned char> rle4 = {1, 0x10, 0, 3, 0x12, 0x30, 0, 0, 1, 0x30, 0, 2, 0, 1, 4, 0x22, 0, 1};
    // Both streams decode to this. The single blue pixel of the middle row is followed by a move,
    // so three pixels there are unset, and the top row starts at x 1, so its first pixel is unset.
    // The 4-bit literal of three indices fills two bytes and needs no padding, whereas the 8-bit
    // one takes three bytes and a pad.
    const std::vector<std::string> rows = {"TGGG", "BTTT", "RRGB"}; // top row first; T transparent
    for (const auto& [name, file] : {std::pair<std::string, std::vector<unsigned char>>{"rle8.bmp", bmpFile(4, 3, 8, 1, palette, rle8)},
                                     {"rle4.bmp", bmpFile(4, 3, 4, 2, palette, rle4)}}) {
        const std::string path = m_dir.file(name);
        st::writeFile(path, file);
        ContentType type("image/bmp");
        int64_t size = static_cast<int64_t>(file.size());
        ASSERT_TRUE(convert(path, type, size)) << name;
        EXPECT_EQ(type.mimeType(), "image/png") << name;
        int w = 0, h = 0;
        const auto rgba = st::imageMagickRGBA(path, w, h);
        ASSERT_EQ(w, 4) << name;
        ASSERT_EQ(h, 3) << name;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                const unsigned char* p = rgba.data() + 4 * (y * 4 + x);
                const char c = rows[y][x];
                // For a skipped pixel just the alpha is compared; the -1 entries are placeholders,
                // because the colour under full transparency does not matter.
                const std::array<int, 4> want = c == 'R' ? std::array<int, 4>{255, 0, 0, 255}
                                                : c == 'G' ? std::array<int, 4>{0, 255, 0, 255}
                                                : c == 'B' ? std::array<int, 4>{0, 0, 255, 255}
                                                           : std::array<int, 4>{-1, -1, -1, 0};
                EXPECT_EQ(p[3], want[3]) << name << " " << x << "," << y;
                if (want[3]) {
                    EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), want) << name << " " << x << "," << y;
                }
            }
    }
    // A PNG and a JPEG inside: the same pixels as the picture itself, as ImageMagick reads it.
    for (const std::string inner : {"small.png", "small.jpg"}) {
        const bool png = inner == "small.png";
        const std::vector<unsigned char> picture = st::readFile(fixture(inner));
        int w = 0, h = 0;
        const auto want = st::imageMagickRGBA(fixture(inner), w, h);
        // The header repeats the dimensions of the picture inside, and the whole PNG or JPEG file
        // takes the place of the pixel data, with no palette.
        const std::vector<unsigned char> file = bmpFile(w, h, 0, png ? 5 : 4, {}, picture);
        const std::string path = m_dir.file(inner + ".bmp");
        st::writeFile(path, file);
        ContentType type("image/bmp");
        int64_t size = static_cast<int64_t>(file.size());
        ASSERT_TRUE(convert(path, type, size)) << inner;
        const Probe p = probe(path);
        EXPECT_EQ(p.w, w) << inner;
        EXPECT_EQ(p.h, h) << inner;
        int cw = 0, ch = 0;
        const auto got = st::imageMagickRGBA(path, cw, ch);
        ASSERT_EQ(got.size(), want.size()) << inner;
        // Both sides decode the JPEG with libjpeg-turbo, and the rewrite is lossless PNG.
        EXPECT_TRUE(got == want) << inner;
    }
}

// A rewrite would risk losing frames, so the bytes must be identical after both calls. The first
// call returns true for the corrected type, the second false because there is nothing left to
// correct.
TEST_F(CairoImageConverterTest, anAnimatedGifIsOnlyRetyped)
{
    const std::string path = copy("anim.gif");
    const auto before = st::readFile(path);
    ContentType generic("application/octet-stream");
    int64_t size = static_cast<int64_t>(before.size());
    EXPECT_TRUE(convert(path, generic, size));
    EXPECT_EQ(generic.mimeType(), "image/gif");
    ContentType gif("image/gif");
    EXPECT_FALSE(convert(path, gif, size));
    EXPECT_EQ(st::readFile(path), before);
}

TEST_F(CairoImageConverterTest, aJpegWithinTheLimitsIsRetypedUntouched)
{
    const std::string path = copy("small.jpg");
    const auto before = st::readFile(path);
    ContentType generic("application/octet-stream");
    int64_t size = static_cast<int64_t>(before.size());
    EXPECT_TRUE(convert(path, generic, size));
    EXPECT_EQ(generic.mimeType(), "image/jpeg");
    EXPECT_EQ(st::readFile(path), before);
    ContentType jpeg("image/jpeg");
    EXPECT_FALSE(convert(path, jpeg, size));
}

// The photograph exceeds the pixel limit and would be shrunk if it were treated as a picture, so
// its unchanged bytes show that the declared type alone stopped the conversion. The last call
// covers the opposite case, a picture type whose file does not exist.
TEST_F(CairoImageConverterTest, typesOtherThanPicturesAreNotOpened)
{
    const std::string path = copy("photo4000.jpg");
    const auto before = st::readFile(path);
    for (const char* mime : {"image/svg+xml", "text/plain", "video/mp4"}) {
        ContentType type(mime);
        int64_t size = 1;
        EXPECT_FALSE(convert(path, type, size)) << mime;
        EXPECT_EQ(type.mimeType(), mime);
    }
    EXPECT_EQ(st::readFile(path), before);
    ContentType type("image/jpeg");
    int64_t size = 1;
    EXPECT_FALSE(convert(m_dir.file("missing.jpg"), type, size));
}

TEST_F(CairoImageConverterTest, refusedFormatsGiveFalse)
{
    // The capture has to exist before the first conversion, since it collects what the converter's
    // logger writes from then on.
    LogCapture capture(FileFormatConverter::ms_pCacheLogger->getName());
    for (const char* name : {"icon.ico", "pic.wbmp"}) {
        const std::string path = copy(name);
        ContentType type("application/octet-stream");
        int64_t size = 1;
        EXPECT_FALSE(convert(path, type, size)) << name;
        EXPECT_EQ(type.mimeType(), "application/octet-stream");
    }
    const std::string dng = m_dir.file("pic.dng");
    ASSERT_TRUE(st::run("python3 '" + std::string(QOV_SOURCE_DIR) + "/device/svglib/paint/tests/data/make-dng.py' > '" +
                        dng + "'"));
    ContentType dngType("application/octet-stream");
    int64_t dngSize = 1;
    EXPECT_FALSE(convert(dng, dngType, dngSize));
    EXPECT_EQ(dngType.mimeType(), "application/octet-stream");
    const std::string junk = m_dir.file("junk.png");
    st::writeFile(junk, {'n', 'o', 'p', 'e'});
    ContentType type("image/png");
    int64_t size = 4;
    EXPECT_FALSE(convert(junk, type, size));
    // The message must identify the address up to the query's parameter name, while the
    // parameter's value must not reach the log. Checking both keeps the second test from passing
    // merely because nothing was logged.
    EXPECT_NE(capture.text().find("Cannot open image file 'http://cdn.example/pic?token="), std::string::npos)
        << capture.text();
    EXPECT_EQ(capture.text().find("secret"), std::string::npos) << capture.text();
}

TEST_F(CairoImageConverterTest, aLargeJpegComesOutWithinTheLimitsAtTheLogarithmicQuality)
{
    const std::string path = copy("photo4000.jpg");
    ContentType type("image/jpeg");
    int64_t size = fileSize(path);
    ASSERT_TRUE(convert(path, type, size));
    EXPECT_EQ(type.mimeType(), "image/jpeg");
    const Probe p = probe(path);
    EXPECT_EQ(p.codec, QOV_CODEC_JPEG);
    EXPECT_EQ(p.w, 3434);
    EXPECT_EQ(p.h, 2575);
    EXPECT_LE(int64_t(p.w) * p.h, 8847360);
    // ImageMagick estimates this quality from the quantisation tables in the file, so it examines
    // the encoded result and not the number the converter calculated.
    EXPECT_EQ(st::capture("identify -format %Q '" + path + "'"), "88");
}

// 5000 × 1000 is 5,000,000 pixels, well under the pixel limit, so the side limit alone sets the
// scale.
TEST_F(CairoImageConverterTest, aWidePngIsNarrowedToTheSideLimit)
{
    const std::string path = copy("wide.png");
    ContentType type("image/png");
    int64_t size = fileSize(path);
    ASSERT_TRUE(convert(path, type, size));
    const Probe p = probe(path);
    EXPECT_EQ(p.w, 4096);
    EXPECT_EQ(p.h, 819);
}

TEST_F(CairoImageConverterTest, anExifSixJpegComesOutUprightAndPortrait)
{
    const std::string path = copy("exif6.jpg");
    const Probe in = probe(path);
    // The stored picture is landscape. This makes sure that the portrait result below comes from
    // applying the orientation and not from the fixture.
    ASSERT_EQ(in.w, 4032);
    ASSERT_EQ(in.h, 3024);
    ContentType type("image/jpeg");
    int64_t size = fileSize(path);
    ASSERT_TRUE(convert(path, type, size));
    const Probe p = probe(path);
    EXPECT_LT(p.w, p.h);
    EXPECT_LE(int64_t(p.w) * p.h, 8847360);
    int w, h;
    const auto rgba = st::imageMagickRGBA(path, w, h);
    ASSERT_EQ(w, p.w);
    // Gives the first of four RGBA bytes of a pixel. It captures the width by reference, so it has
    // to be used before the later probe writes to that variable.
    auto at = [&](int x, int y) { return rgba.data() + (size_t(y) * w + x) * 4; };
    // The red block is top-left again, and the picture fills the output to its corners.
    EXPECT_GT(at(20, 20)[0], 200);
    EXPECT_LT(at(20, 20)[1], 60);
    // The block covers roughly 500 pixels each way after scaling, so a point 20 pixels in from a
    // corner is red at the top left and grey at the others. A wrong turn or a mirror image would
    // put red in another corner.
    EXPECT_LT(at(w - 20, 20)[0], 160);
    EXPECT_LT(at(20, h - 20)[0], 160);
    // The outermost pixels must be the grey 126 of the source, give or take JPEG loss. A strip
    // left unpainted by a rounded size or a shifted rotation would show up here.
    EXPECT_NEAR(at(w - 1, h - 1)[0], 126, 8);
    EXPECT_NEAR(at(0, h - 1)[1], 126, 8);
    EXPECT_NEAR(at(w - 1, 0)[2], 126, 8);
    // No EXIF survives to turn it again.
    unsigned short o = 0;
    int depth;
    bool alpha;
    std::string e;
    const auto bytes = st::readFile(path);
    svg::checkImageType(bytes.data(), bytes.size(), w, h, alpha, depth, nullptr, o, e);
    EXPECT_EQ(o, 1);
}

TEST_F(CairoImageConverterTest, aHugeHeaderIsRefusedBeforeDecoding)
{
    // 50,000 × 50,000 RGBA in a few kilobytes: 10 GB if anyone believed it.
    const std::string path = m_dir.file("huge.png");
    // The chunk checksums are computed correctly, so the file is not turned down as corrupt. The
    // header promises 2.5 billion pixels of 4 bytes, while the data chunk unpacks to only 65,536
    // bytes.
    ASSERT_TRUE(st::run("python3 -c \"import zlib,struct,sys\n"
                        "def c(t,b): return struct.pack('>I',len(b))+t+b+struct.pack('>I',zlib.crc32(t+b))\n"
                        "sys.stdout.buffer.write(b'\\\\x89PNG\\\\r\\\\n\\\\x1a\\\\n'+c(b'IHDR',struct.pack('>IIBBBBB',"
                        "50000,50000,8,6,0,0,0))+c(b'IDAT',zlib.compress(bytes(65536)))+c(b'IEND',b''))\" > '" +
                        path + "'"));
    ASSERT_LT(fileSize(path), 8192);
    LogCapture capture(FileFormatConverter::ms_pCacheLogger->getName());
    ContentType type("image/png");
    int64_t size = fileSize(path);
    EXPECT_FALSE(convert(path, type, size));
    // Unlike the junk file, which cannot be opened as a picture, this one is recognised and then
    // refused when decoding is due, hence the different message.
    EXPECT_NE(capture.text().find("Convert decode error for 'http://cdn.example/pic?token="), std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("image dimensions exceed the decode limit"), std::string::npos);
}

TEST_F(CairoImageConverterTest, theResampledPictureMatchesImageMagicksMitchellResize)
{
    // Small limits so that a quick picture is shrunk: 1200 × 900 noise-free gradient with
    // alpha, to 600 × 450 (lossless: the PNG stays PNG).
    const std::string src = m_dir.file("grad.png");
    // The alpha rises from 0.3 at the left edge towards 1 at the right, so it is resampled along
    // with the colours and also keeps the output from becoming a JPEG, whose losses would blur the
    // comparison.
    ASSERT_TRUE(st::run("convert -size 1200x900 gradient:'#ff3300'-'#0033ff' -alpha set -channel A -fx '0.3+0.7*i/w' "
                        "+channel '" + src + "'"));
    const std::string path = m_dir.file("work.png");
    ASSERT_TRUE(st::writeFile(path, st::readFile(src)));
    // Half of 1200 × 900 meets both limits exactly: 600 on the side and 270,000 pixels. The byte
    // size of 1 given below keeps the size budget out of the decision.
    CairoImageConverter small(600, 600 * 450);
    ContentType type("image/png");
    int64_t size = 1;
    ASSERT_TRUE(small.convert(type, size, path, URI::fromString("http://cdn.example/grad.png"), m_pool));
    const std::string ref = m_dir.file("ref.png");
    // The exclamation mark makes ImageMagick use exactly this size instead of fitting the picture
    // inside it.
    ASSERT_TRUE(st::run("convert '" + src + "' -filter Mitchell -resize 600x450! '" + ref + "'"));
    int w, h, rw, rh;
    const auto got = st::imageMagickRGBA(path, w, h), want = st::imageMagickRGBA(ref, rw, rh);
    ASSERT_EQ(w, 600);
    ASSERT_EQ(h, 450);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
    // The largest difference in any channel of any pixel counts, not the average, so a fault along
    // a single edge is enough to fail. Three steps leave room for different rounding in the two
    // resamplers.
    EXPECT_LE(worst, 3);
}

// Through the landed disk cache: a 6000 × 4000 JPEG that nginx serves as
// "application/octet-stream" reads back re-encoded within the limits as "image/jpeg".
TEST(CairoImageConverterCacheTest, aDownloadThroughTheCacheReadsBackConverted)
{
    st::ScratchDir scratch("convert-cache");
    qovtest::CacheNginx nginx;
    const std::string src = nginx.www + "/big.jpg";
    ASSERT_TRUE(st::run("python3 -c \"import sys; w,h=6000,4000; row=bytes(v for x in range(w) for v in "
                        "(x*255//w, 90, 200)); sys.stdout.buffer.write(b'P6 %d %d 255\\\\n' % (w,h) + row*h)\" | "
                        "cjpeg -quality 85 -outfile '" + src + "'"));
    // Set before the factory is constructed; the path names a file that this test does not create.
    ResourceFactory::ms_strReleaseFile = scratch.file("no-release");
    ResourceFactoryConfig cfg = qovtest::cacheConfig(scratch.path(), 1 << 26);
    auto factory = std::make_unique<ResourceFactory>(&cfg, "test");
    CairoImageConverter converter(4096, 8847360);
    // The factory receives the address of a local object, so the converter has to stay alive while
    // the factory can still use it.
    factory->setFormatConverter(&converter);
    ResourceOptions o;
    o.freshness = ResourceOptions::FRESHNESS_HTTP;
    o.usage = ResourceOptions::USAGE_DATA;
    o.cacheHint = true;
    ResAcPtr r = factory->newResAc(URI::fromString(nginx.url("/big.jpg")), URI(), -1, o);
    ASSERT_TRUE(r->get(ResAc::GET_DEFAULT));
    // The body is read to its end before the handle is closed, and the type is asked for
    // afterwards.
    const std::string body = qovtest::readAll(*r);
    r->close();
    EXPECT_EQ(r->getContentType().mimeType(), "image/jpeg");
    int w = 0, h = 0, depth = 0;
    bool alpha = true;
    unsigned short orientation = 0;
    std::string error;
    EXPECT_EQ(svg::checkImageType(reinterpret_cast<const unsigned char*>(body.data()), body.size(), w, h, alpha, depth,
                                  nullptr, orientation, error),
              QOV_CODEC_JPEG);
    EXPECT_LE(std::max(w, h), 4096);
    EXPECT_LE(int64_t(w) * h, 8847360);
    // The size table gives 3642 × 2428 for this picture, so a width between 3000 and 4096 shows
    // that it was scaled to the limit and not far below it.
    EXPECT_GT(w, 3000);
    EXPECT_LT(body.size(), size_t(st::readFile(src).size()));
    // The handle goes first, then the factory. Left to the end of the scope, the converter would
    // be destroyed before the factory, because it is declared after it.
    r.reset();
    factory.reset();
}

} // namespace
