/*
 * Checks the two steps of a preview that need no document: fitting a suggested size into a limit,
 * and writing a pixel buffer as PNG. The fitting cases are plain numbers in a table. The writing
 * tests build a one-coloured buffer with solid(), pass it to writePreviewPNG() on a stream they
 * open and close themselves, and read the file back with readPNG() to compare format, size and
 * pixels.
 */
#include "device/telvora/Previewer.h"

#include "PNGPicture.h"
#include "TelvoraTestSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <vector>

using namespace telvoratest;

namespace {

// W and H are the limit, w and h the suggested size, width and height the expected result. A w or
// h of zero or less counts as no suggestion, and the limit is expected back unchanged.
struct FitCase {
    int W, H;
    float w, h;
    int width, height;
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, keepsTheAspectRatioWithinThePreviewSize)
{
    const FitCase& c = GetParam();
    // fitPreviewSize() overwrites its first two arguments, so the limit goes in as copies and the
    // result comes out in them.
    int width = c.W, height = c.H;
    fitPreviewSize(width, height, c.w, c.h);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitTest,
                         ::testing::Values(FitCase{160, 90, 400, 300, 120, 90},    // 4:3 into the default
                                           FitCase{160, 160, 1600, 900, 160, 90},  // 16:9 into a square
                                           FitCase{160, 90, 1280, 720, 160, 90},   // exact fit
                                           FitCase{160, 90, 0, 300, 160, 90},      // no suggestion
                                           FitCase{160, 90, 400, -1, 160, 90},     // no suggestion
                                           FitCase{100, 100, 3, 2, 100, 67},       // 66.67 rounds up
                                           FitCase{101, 100, 2, 1, 101, 51},       // 50.5 rounds away from zero
                                           FitCase{160, 90, 1, 100000, 1, 90}));   // a sliver keeps one column

// A buffer of blue, green, red, x pixels with a padded stride, every pixel (r, g, b).
std::vector<uint8_t> solid(int width, int height, int stride, uint8_t r, uint8_t g, uint8_t b)
{
    // Bytes beyond 4 * width in a row keep 0xee, so a writer that ignores the stride yields wrong
    // colours.
    std::vector<uint8_t> px(static_cast<size_t>(stride) * height, 0xee);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[static_cast<size_t>(y) * stride + 4 * x];
            // The fourth byte is neither 0 nor 255, so alpha copied from it would not match the
            // expected pixels.
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0x11;
        }
    return px;
}

// above + height + below equals outputHeight: 93 - 90 leaves 3 rows, 1 above and 2 below.
struct LetterboxCase {
    int height, outputHeight;
    int above, below;
};

class LetterboxTest : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(LetterboxTest, putsTransparentRowsAboveAndBelowWithTheOddOneAtTheBottom)
{
    const LetterboxCase& c = GetParam();
    Scratch dir;
    const int width = 160, stride = 656;
    std::vector<uint8_t> px = solid(width, c.height, stride, 10, 20, 30);
    std::string path = dir.file("p.png");
    FILE* f = fopen(path.c_str(), "wb");
    std::string error;
    ASSERT_TRUE(writePreviewPNG(f, px.data(), stride, width, c.height, c.outputHeight, error)) << error;
    // Closing flushes the buffered bytes, so it must precede reading the file back.
    fclose(f);
    Picture p = readPNG(path);
    ASSERT_EQ(p.colorType, PNG_COLOR_TYPE_RGBA);
    ASSERT_EQ(p.width, width);
    ASSERT_EQ(p.height, c.outputHeight);
    for (int y = 0; y < p.height; ++y) {
        // For 90 rows in 93, row 0 and rows 91 and 92 are border.
        bool border = y < c.above || y >= p.height - c.below;
        const uint8_t* r = p.rows[static_cast<size_t>(y)].data();
        std::vector<uint8_t> want = border ? std::vector<uint8_t>{0, 0, 0, 0} : std::vector<uint8_t>{10, 20, 30, 255};
        // Steps of 53 hit columns 0, 53, 106 and 159, both edges included.
        for (int x = 0; x < width; x += 53)
            ASSERT_EQ(std::vector<uint8_t>(r + 4 * x, r + 4 * x + 4), want) << "row " << y << " column " << x;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LetterboxTest,
                         ::testing::Values(LetterboxCase{90, 160, 35, 35}, LetterboxCase{91, 92, 0, 1},
                                           LetterboxCase{90, 93, 1, 2}));

TEST(WritePreviewPNGTest, withoutLetterboxWritesOpaqueRGBInRedGreenBlueOrder)
{
    Scratch dir;
    const int width = 7, height = 5, stride = 32;
    // No output height, an equal one and a smaller one all leave the 5 rows as they are.
    for (int outputHeight : {0, 5, 3}) {
        std::vector<uint8_t> px = solid(width, height, stride, 200, 100, 50);
        std::string path = dir.file("rgb.png");
        FILE* f = fopen(path.c_str(), "wb");
        std::string error;
        ASSERT_TRUE(writePreviewPNG(f, px.data(), stride, width, height, outputHeight, error));
        fclose(f);
        Picture p = readPNG(path);
        EXPECT_EQ(p.colorType, PNG_COLOR_TYPE_RGB) << outputHeight;
        EXPECT_EQ(p.bitDepth, 8);
        ASSERT_EQ(p.width, width);
        ASSERT_EQ(p.height, height);
        // Byte 24 starts column 6, the last pixel of the last row; readPNG() gives four bytes per
        // pixel for RGB files too.
        EXPECT_EQ(std::vector<uint8_t>(p.rows[4].begin() + 24, p.rows[4].begin() + 28),
                  (std::vector<uint8_t>{200, 100, 50, 255}));
    }
}

TEST(WritePreviewPNGTest, aFileThatCannotBeWrittenReportsFailure)
{
    // A read-only stream: libpng's write fails and the function says so instead of claiming a file.
    Scratch dir;
    std::string path = dir.write("ro.png", "");
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> px = solid(64, 64, 256, 1, 2, 3);
    std::string error;
    bool ok = writePreviewPNG(f, px.data(), 256, 64, 64, 0, error);
    // Buffered output may fail only when flushed, so an error at either point passes; the stream
    // must be queried before fclose().
    bool flushed = fflush(f) == 0 && !ferror(f);
    fclose(f);
    EXPECT_FALSE(ok && flushed);
}

} // namespace
