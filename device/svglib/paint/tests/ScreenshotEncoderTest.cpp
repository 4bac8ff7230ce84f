/*
 * Drives the screenshot encoder with small frames built in memory and checks what comes back, both
 * the status and error text and the PNG or JPEG bytes. Most file checks go through a temporary
 * folder: the fixture writes the encoded bytes there, a command-line tool (pngcheck, exiftool or
 * identify) reads the file, and its printed text is compared. Pixel checks skip the disk and
 * decode the bytes again with libpng. The tools must therefore be on the PATH. Two parameterised
 * suites carry tables, one of failures with their texts and one of colour spaces with the PNG
 * chunk expected for each.
 */
#include "device/svglib/paint/ScreenshotEncoder.h"

#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Returns what the command prints on stdout; callers that also need stderr add 2>&1. The exit
// status is dropped and a failed popen gives an empty string, so a missing tool shows up as a
// failed text comparison in the caller.
std::string run(const std::string& command)
{
    std::string out;
    // pclose as the deleter reaps the child on both return paths, and unique_ptr does not call it
    // for a null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    // Appending by count keeps zero bytes, which the binary tag read by cicpOf contains.
    while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0)
        out.append(buf, n);
    return out;
}

// The CICP tag as exiftool extracts it (this exiftool knows the tag but not its fields):
// 'cicp', 4 reserved bytes, then primaries, transfer, matrix and the full-range flag.
std::vector<int> cicpOf(const std::string& path)
{
    // -b asks for the raw value and -u for tags that exiftool does not fully know. The path stands
    // in single quotes for the shell, so it must not contain one itself.
    std::string raw = run("exiftool -b -u -ICC_Profile:ICC_Profile_Cicp '" + path + "'");
    // The size check comes first so that the fixed offsets 8 to 11 are in range. A missing or
    // different tag gives an empty list, which matches no expected list of four.
    if (raw.size() != 12 || raw.compare(0, 4, "cicp") != 0)
        return {};
    return {uint8_t(raw[8]), uint8_t(raw[9]), uint8_t(raw[10]), uint8_t(raw[11])};
}

// Packs a positive float into the 16-bit half layout: 5 exponent bits with bias 15 above 10
// mantissa bits. No sign bit is written, and the exponent must lie in the normal range of a half.
uint16_t floatToHalf(float f)
{
    // Exact for the values these tests use (0, 1 and short binary fractions).
    if (f == 0.0f)
        return 0;
    int e;
    float m = std::frexp(f, &e); // f = m * 2^e, m in [0.5, 1)
    // frexp puts m in [0.5, 1) while the format wants [1, 2), hence e - 1. For 0.25, m is 0.5 and
    // e is -1, so exp is 13, mant is 0 and the result is 0x3400; 1.0 gives 0x3c00.
    uint16_t exp = static_cast<uint16_t>(e - 1 + 15);
    uint16_t mant = static_cast<uint16_t>(std::lround((m * 2.0f - 1.0f) * 1024.0f));
    return static_cast<uint16_t>((exp << 10) | mant);
}

// Gives each test a folder of its own for the files that the outside tools read, and removes it
// afterwards.
class ScreenshotEncoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Parameterised test names hold a '/', which would nest the folder.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        // The process id keeps runs in parallel processes apart, and the test name keeps tests of
        // one process apart.
        m_dir = fs::temp_directory_path() / ("screenshot-test-" + std::to_string(getpid()) + "-" + name);
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        // The overload with an error_code does not throw on a filesystem error, so a cleanup
        // problem cannot fail a test that passed.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Stores the encoded bytes in the test's folder and returns the path for a command line.
    // Writing the same name again replaces the earlier file.
    std::string write(const std::string& name, const std::unique_ptr<unsigned char[]>& bytes, unsigned long n)
    {
        fs::path p = m_dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any tool opens the file.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.get()), n);
        return p.string();
    }

    // An aligned frame of 32-bit words.
    static std::vector<uint32_t> frame(int w, int h, uint32_t value)
    {
        // Widening w first makes the product a size_t multiplication instead of an int one.
        return std::vector<uint32_t>(size_t(w) * h, value);
    }

    fs::path m_dir;
};

bool encode(const svg::ScreenshotFormat& f, const void* pixels, unsigned long rowBytes,
            std::unique_ptr<unsigned char[]>& out, unsigned long& n, std::string& error)
{
    return svg::encodeScreenshot(f, pixels, rowBytes, out, n, error);
}

// Swapping the sides must not change the result, so 1920x1080 and 1080x1920 both give 90. The
// extremes pin the ends: 95 for a tiny or empty frame, 85 for a side of 100000.
TEST(ScreenshotQualityTest, automaticQualityFollowsTheLargerSide)
{
    EXPECT_EQ(svg::automaticJpegQuality(1920, 1080), 90);
    EXPECT_EQ(svg::automaticJpegQuality(1080, 1920), 90);
    EXPECT_EQ(svg::automaticJpegQuality(3840, 2160), 88);
    EXPECT_EQ(svg::automaticJpegQuality(100, 10), 95);
    EXPECT_EQ(svg::automaticJpegQuality(100000, 1), 85);
    EXPECT_EQ(svg::automaticJpegQuality(0, 0), 95);
}

// One failing call: the format fields as plain numbers, whether a pixel pointer is passed at all,
// and the exact error text expected.
struct ErrorCase {
    const char* what;
    int codec, type, bits, transfer, primaries;
    bool pixels;
    const char* error;
};

class ScreenshotErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ScreenshotErrorTest, failsWithItsTextAndAnEmptyResult)
{
    const ErrorCase& c = GetParam();
    // Eight bytes a pixel, with a row length of 16 * 8 = 128 below, so the rows are long enough in
    // each case and the geometry is not what fails.
    std::vector<uint64_t> px(16 * 16, 0);
    svg::ScreenshotFormat f;
    f.codec = c.codec;
    f.type = c.type;
    f.width = 16;
    f.height = 16;
    f.bitsPerComponent = c.bits;
    f.transfer = c.transfer;
    f.primaries = c.primaries;
    // The three outputs start with leftovers, so the checks prove that a failing call resets the
    // buffer and the size and replaces the old text, not merely that it leaves them untouched.
    std::unique_ptr<unsigned char[]> out(new unsigned char[4]);
    unsigned long n = 99;
    std::string error = "stale";
    EXPECT_FALSE(svg::encodeScreenshot(f, c.pixels ? px.data() : nullptr, 16 * 8, out, n, error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
    EXPECT_EQ(n, 0u) << c.what;
}

// The first case has two faults, an unsupported codec and no pixels, and expects the codec's text,
// which fixes the order of the checks. The depth cases sit on both sides of what PNG takes: 4 and
// 17 fail here, while 8, 10 and 16 succeed in other tests.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenshotErrorTest,
    ::testing::Values(ErrorCase{"codec 1 before the pixels", 1, 0, 8, 13, 1, false,
                                "encoding format not supported for screenshot"},
                      ErrorCase{"no pixels", 64, 0, 8, 13, 1, false, "could not take read pixels for screenshot"},
                      ErrorCase{"10-bit JPEG", 8, 0, 10, 13, 1, true, "color depth not supported for screenshot"},
                      ErrorCase{"17-bit PNG", 64, 0, 17, 13, 1, true, "color depth not supported for screenshot"},
                      ErrorCase{"4-bit PNG", 64, 0, 4, 13, 1, true, "color depth not supported for screenshot"},
                      ErrorCase{"primaries 5", 64, 0, 8, 1, 5, true, "Unsupported color primaries"},
                      ErrorCase{"primaries 2 on JPEG", 8, 1, 8, 16, 2, true, "Unsupported color primaries"}));

// Geometry errors have no text of their own: they are reported as a failed encoding with the
// codec's name in front. The first call leaves the codec at its default, which is PNG by the text
// expected.
TEST_F(ScreenshotEncoderTest, badGeometryIsAnEncodingFailureOfTheCodec)
{
    auto px = frame(8, 8, 0xff000000);
    svg::ScreenshotFormat f;
    f.width = 8;
    f.height = 8;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n;
    std::string error;
    // Eight pixels of 4 bytes need 32 bytes a row, so 31 is the nearest length that must be
    // refused.
    EXPECT_FALSE(encode(f, px.data(), 8 * 4 - 1, out, n, error)); // rows too short for the width
    EXPECT_EQ(error, "PNG Encoding failed for screenshot");
    f.codec = svg::ScreenshotFormat::CodecJPEG;
    f.width = 0;
    EXPECT_FALSE(encode(f, px.data(), 8 * 4, out, n, error));
    EXPECT_EQ(error, "JPEG Encoding failed for screenshot");
}

TEST_F(ScreenshotEncoderTest, eightBitPngIsOpaqueAndPassesPngcheck)
{
    const int w = 33, h = 7;
    // 160 bytes a row for 33 * 4 = 132 bytes of picture. An encoder that took the width for the
    // stride would read shifted rows.
    const unsigned long stride = 40 * 4;          // rows longer than the frame
    std::vector<uint32_t> px(40 * h, 0x00000000); // fully transparent
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[y * 40 + x] = (x < 16) ? 0x00000000u : 0x80402010u; // half coverage, premultiplied
    svg::ScreenshotFormat f;
    f.width = w;
    f.height = h;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n = 0;
    std::string error;
    ASSERT_TRUE(encode(f, px.data(), stride, out, n, error)) << error;
    EXPECT_TRUE(error.empty());
    std::string path = write("opaque.png", out, n);
    std::string check = run("pngcheck -v '" + path + "' 2>&1");
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    EXPECT_NE(check.find("RGB"), std::string::npos) << check; // no alpha channel
    // Needed beside the check above, because a search for "RGB" would also match "RGB+alpha".
    EXPECT_EQ(check.find("RGB+alpha"), std::string::npos) << check;

    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, out.get(), n));
    // The format is set between the two calls: the first fills img from the file's header, and the
    // second converts to the layout asked for here.
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back[0 * 4 + 3], 255);
    // Pixel 20 of row 0 lies in the half-covered part, 0x80402010. Its colour comes back as it was
    // stored, 40 20 10, with alpha forced to 255; dividing by the alpha would have roughly doubled
    // the values.
    EXPECT_EQ(back[20 * 4 + 0], 0x40);
    EXPECT_EQ(back[20 * 4 + 1], 0x20);
    EXPECT_EQ(back[20 * 4 + 2], 0x10);
    EXPECT_EQ(back[20 * 4 + 3], 255);
}

// No quality is set in the format, so the encoder has to pick it from the size, and the same
// numbers as in the quality test must show up in the file.
TEST_F(ScreenshotEncoderTest, automaticJpegQualityIsWhatTheFileCarries)
{
    for (auto [w, h, q] : {std::tuple{1920, 1080, 90}, std::tuple{3840, 2160, 88}}) {
        auto px = frame(w, h, 0xff336699);
        svg::ScreenshotFormat f;
        f.codec = svg::ScreenshotFormat::CodecJPEG;
        f.width = w;
        f.height = h;
        std::unique_ptr<unsigned char[]> out;
        unsigned long n;
        std::string error;
        ASSERT_TRUE(encode(f, px.data(), w * 4, out, n, error)) << error;
        std::string path = write("q.jpg", out, n);
        // A JPEG has no quality field; identify estimates the number from the quantisation tables.
        EXPECT_EQ(run("identify -format %Q '" + path + "'"), std::to_string(q)) << w;
        // 2x2,1x1,1x1 means that both chroma planes are stored at half the width and half the
        // height.
        EXPECT_EQ(run("identify -format '%w %h %[jpeg:sampling-factor]' '" + path + "'"),
                  std::to_string(w) + " " + std::to_string(h) + " 2x2,1x1,1x1");
    }
}

TEST_F(ScreenshotEncoderTest, givenJpegQualityIsKept)
{
    auto px = frame(64, 48, 0xff808080);
    svg::ScreenshotFormat f;
    f.codec = svg::ScreenshotFormat::CodecJPEG;
    // 42 lies far below the 85 to 95 that the automatic choice gives in the quality test, so it
    // can only come from this field.
    f.quality = 42;
    f.width = 64;
    f.height = 48;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n;
    std::string error;
    ASSERT_TRUE(encode(f, px.data(), 64 * 4, out, n, error)) << error;
    EXPECT_EQ(run("identify -format %Q '" + write("q42.jpg", out, n) + "'"), "42");
}

TEST_F(ScreenshotEncoderTest, pqRec2020PngCarriesAnHdrProfileWithCicp)
{
    const int w = 16, h = 8;
    // Four half floats a pixel in the order red, green, blue, alpha, which makes 8 bytes a pixel
    // and the row length w * 8 passed below.
    std::vector<uint16_t> px(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        px[4 * i + 0] = floatToHalf(0.5f);
        px[4 * i + 1] = floatToHalf(0.25f);
        px[4 * i + 2] = floatToHalf(0.125f);
        px[4 * i + 3] = floatToHalf(1.0f);
    }
    svg::ScreenshotFormat f;
    f.type = svg::ScreenshotFormat::TypeRGB;
    f.width = w;
    f.height = h;
    f.bitsPerComponent = 16;
    f.transfer = 16;
    f.primaries = 9;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n;
    std::string error;
    ASSERT_TRUE(encode(f, px.data(), w * 8, out, n, error)) << error;
    std::string path = write("pq.png", out, n);
    std::string check = run("pngcheck -v '" + path + "' 2>&1");
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    EXPECT_NE(check.find("48-bit RGB"), std::string::npos) << check; // 16 bits a sample
    EXPECT_NE(check.find("iCCP"), std::string::npos) << check;
    EXPECT_EQ(run("exiftool -s -s -s -ProfileDescription '" + path + "'"), "HDR\n");
    // Primaries and transfer are the numbers set in the format; the matrix is 0 for RGB data and
    // the last 1 marks full range.
    EXPECT_EQ(cicpOf(path), (std::vector<int>{9, 16, 0, 1}));

    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, out.get(), n));
    img.format = PNG_FORMAT_LINEAR_RGB; // 16-bit samples as stored, no alpha
    // PNG_IMAGE_SIZE counts bytes, so it is halved for a vector of 16-bit samples.
    std::vector<uint16_t> back(PNG_IMAGE_SIZE(img) / 2);
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
}

// The HDR profile depends on the transfer and not on the container or depth: an 8-bit JPEG carries
// the same description, with its own primaries and transfer in the tag.
TEST_F(ScreenshotEncoderTest, hlgJpegCarriesTheHdrProfile)
{
    auto px = frame(32, 32, 0xff204060);
    svg::ScreenshotFormat f;
    f.codec = svg::ScreenshotFormat::CodecJPEG;
    f.width = 32;
    f.height = 32;
    f.transfer = 18;
    f.primaries = 12;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n;
    std::string error;
    ASSERT_TRUE(encode(f, px.data(), 32 * 4, out, n, error)) << error;
    std::string path = write("hlg.jpg", out, n);
    EXPECT_EQ(run("exiftool -s -s -s -ProfileDescription '" + path + "'"), "HDR\n");
    EXPECT_EQ(cicpOf(path), (std::vector<int>{12, 18, 0, 1}));
}

struct ProfileCase {
    const char* what;
    int type, transfer, primaries;
    bool icc;  // an iCCP chunk
    bool srgb; // an sRGB chunk
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ScreenshotProfileTest : public ScreenshotEncoderTest, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ScreenshotProfileTest, writesAProfileOnlyWhereTheColourSpaceIsNotSrgb)
{
    const ProfileCase& c = GetParam();
    auto px = frame(8, 8, 0xff102030);
    svg::ScreenshotFormat f;
    f.type = c.type;
    f.width = 8;
    f.height = 8;
    f.transfer = c.transfer;
    f.primaries = c.primaries;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n;
    std::string error;
    ASSERT_TRUE(encode(f, px.data(), 8 * 4, out, n, error)) << c.what << ": " << error;
    std::string check = run("pngcheck -v '" + write("p.png", out, n) + "' 2>&1");
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << c.what << check;
    // Comparing the search result with the flag checks both directions, so a chunk that should not
    // be there fails the case too.
    EXPECT_EQ(check.find("iCCP") != std::string::npos, c.icc) << c.what << check;
    EXPECT_EQ(check.find("sRGB") != std::string::npos, c.srgb) << c.what << check;
}

// Transfers 13 and 1 with primaries 1 both count as sRGB and get the sRGB chunk. The last case
// gets neither chunk, and primaries 5, refused for type 0 in the error suite, pass here because an
// alpha-only picture has no colour to describe.
INSTANTIATE_TEST_SUITE_P(Cases, ScreenshotProfileTest,
                         ::testing::Values(ProfileCase{"sRGB", 0, 13, 1, false, true},
                                           ProfileCase{"BT.709 primaries, transfer 1", 0, 1, 1, false, true},
                                           ProfileCase{"linear BT.709", 1, 8, 1, true, false},
                                           ProfileCase{"Display P3", 0, 13, 12, true, false},
                                           ProfileCase{"A8 under PQ and odd primaries", 2, 16, 5, false, false}));

TEST_F(ScreenshotEncoderTest, alphaPngKeepsTheAlphaBytes)
{
    // One byte a pixel, ten a row. The largest value is 39 * 6 = 234, so no value wraps and all 40
    // differ, which exposes swapped rows or columns.
    std::vector<uint8_t> px(10 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<uint8_t>(i * 6);
    svg::ScreenshotFormat f;
    f.type = svg::ScreenshotFormat::TypeA8;
    f.width = 10;
    f.height = 4;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n;
    std::string error;
    ASSERT_TRUE(encode(f, px.data(), 10, out, n, error)) << error;
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, out.get(), n));
    EXPECT_TRUE(img.format & PNG_FORMAT_FLAG_ALPHA);
    img.format = PNG_FORMAT_GA;
    std::vector<uint8_t> back(PNG_IMAGE_SIZE(img));
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
    // The gray and alpha layout has two bytes a pixel with alpha second: pixel 3 was 18 and is
    // read from back[7].
    for (size_t i = 0; i < px.size(); ++i)
        EXPECT_EQ(back[2 * i + 1], px[i]) << i;
}

TEST_F(ScreenshotEncoderTest, tenBitPngIsWrittenFromPackedWordsUnpremultiplied)
{
    // red 1023, green 512, blue 0, alpha 3 (opaque); then the same colour at alpha 1 (1/3).
    const uint32_t opaque = (3u << 30) | (1023u << 20) | (512u << 10) | 0u;
    // Premultiplied red 341 at alpha 1 of 3 stands for full red, since 341 * 3 = 1023.
    const uint32_t third = (1u << 30) | (341u << 20) | (0u << 10) | 0u;
    std::vector<uint32_t> px = {opaque, third};
    svg::ScreenshotFormat f;
    f.type = svg::ScreenshotFormat::TypeARGB;
    f.width = 2;
    f.height = 1;
    f.bitsPerComponent = 10;
    f.transfer = 13;
    f.primaries = 1;
    std::unique_ptr<unsigned char[]> out;
    unsigned long n;
    std::string error;
    ASSERT_TRUE(encode(f, px.data(), 8, out, n, error)) << error;
    std::string check = run("pngcheck -v '" + write("ten.png", out, n) + "' 2>&1");
    EXPECT_NE(check.find("64-bit RGB+alpha"), std::string::npos) << check;
    // Rows are read back as written: samples are big-endian 16-bit.
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&img, out.get(), n));
    img.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    // Two pixels of four samples, so the alphas are at 3 and 7. Two bits of alpha spread over 16:
    // 3 becomes 65535, and 1 becomes about 65535 / 3 = 21845.
    std::vector<uint16_t> back(8);
    ASSERT_TRUE(png_image_finish_read(&img, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back[3], 65535);
    EXPECT_NEAR(back[7], 65535 / 3, 2);
}

} // namespace
