// The shape corpus at 1280 x 720: each fixture (shapes with transforms, strokes, dashes,
// opacity and gradients over an opaque background) drawn through the Cairo raster context
// agrees with rsvg-convert of the same file within 0.1 % of the pixels at a 2 % fuzz, and its
// recorded paint calls equal the expected list beside it (UPDATE_GOLDEN=1 rewrites the lists).
// Also the pixel test driver's own behaviour.
#include "device/svglib/paint/testing/PixelDriver.h"

#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using svg::testing::PixelDriver;
using svg::testing::ScratchDir;

constexpr int kWidth = 1280, kHeight = 720;
// Integer division cuts 921.6 down to 921 pixels.
constexpr long kMostDiffering = kWidth * kHeight / 1000;

std::string fixture(const std::string& name)
{
    // The macro must expand to a string literal; making it a std::string first lets the plus signs
    // join the pieces.
    return std::string(QOV_TEST_DATA) + "/pixels/" + name;
}

bool havePeers()
{
    // The commands are chained, so the answer is true only when the shell finds all three tools.
    return svg::testing::run("command -v rsvg-convert && command -v compare && command -v convert");
}

class ShapePixelTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ShapePixelTest, agreesWithRsvgConvertAndPaintsTheExpectedCalls)
{
    // A missing tool fails the test instead of skipping it, so a machine without the tools cannot
    // pass unnoticed.
    ASSERT_TRUE(havePeers()) << "rsvg-convert and ImageMagick are needed";
    const std::string name = GetParam();
    ScratchDir dir("shape-pixels");
    ASSERT_FALSE(dir.path().empty());
    const std::string svgFile = fixture(name + ".svg");
    const std::string ours = dir.file(name + "-ours.png"), theirs = dir.file(name + "-rsvg.png");
    std::string error;
    // The default frame has to give a picture of `kWidth` by `kHeight`, the size asked of
    // rsvg-convert below. Pictures of different sizes make the comparison answer -1 instead of a
    // count.
    ASSERT_TRUE(PixelDriver::renderPng(svgFile, ours, PixelDriver::Frame{}, &error)) << error;
    ASSERT_TRUE(PixelDriver::rsvgConvert(svgFile, theirs, kWidth, kHeight, &error)) << error;
    std::string message;
    const long differing = PixelDriver::compareAE(ours, theirs, 2, false, &message);
    std::printf("%s: %ld of %d pixels differ from rsvg-convert at -fuzz 2%%\n", name.c_str(), differing,
                kWidth * kHeight);
    // A failed comparison answers -1, which would pass the upper limit, so the lower one is needed
    // as well.
    EXPECT_GE(differing, 0) << message;
    EXPECT_LE(differing, kMostDiffering) << name << ": " << message;
    // With KEEP_PIXELS naming a directory, the pictures are copied there for a look by eye,
    // whether or not the limits above held. The error code is not read, so a failed copy does not
    // fail the test.
    if (const char* keep = std::getenv("KEEP_PIXELS")) {
        std::error_code ec;
        std::filesystem::copy(dir.path(), keep, std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive, ec);
    }

    // The file is drawn a second time, now into the recorder. The pixels may differ slightly from
    // the peer's, but the list of calls must match exactly. An empty list means failure, with the
    // reason in `error`.
    const std::string calls = PixelDriver::recordCalls(svgFile, PixelDriver::Frame{}, &error);
    ASSERT_FALSE(calls.empty()) << error;
    std::string diff;
    EXPECT_TRUE(PixelDriver::matchesGolden(calls, fixture(name + ".calls"), &diff)) << diff;
}

// Each name stands for two fixtures, an .svg and a .calls file, and also ends the test's name.
// GoogleTest therefore limits it to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, ShapePixelTest,
                         ::testing::Values("rects", "circles", "lines", "polys", "paths", "gradients"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class PixelDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.path().empty());
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before a test reads it.
        std::ofstream(m_dir.file("square.svg"))
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"48\">"
               "<rect width=\"64\" height=\"48\" fill=\"#ffffff\"/>"
               "<rect x=\"8\" y=\"8\" width=\"20\" height=\"20\" fill=\"#ff0000\"/></svg>\n";
    }
    ScratchDir m_dir{"pixel-driver"};
    // Width and height equal those of the drawing, so one user unit is one pixel and the counts
    // below can be worked out by hand.
    PixelDriver::Frame m_frame{64, 48, 0};
};

TEST_F(PixelDriverTest, countsTheDifferingPixelsOfTwoPictures)
{
    ASSERT_TRUE(havePeers());
    const std::string a = m_dir.file("a.png"), b = m_dir.file("b.png");
    ASSERT_TRUE(PixelDriver::renderPng(m_dir.file("square.svg"), a, m_frame));
    // The rectangle's corners are inclusive in ImageMagick: 8 to 27 is 20 pixels, the same as x =
    // 8 with width 20 in the SVG.
    ASSERT_TRUE(svg::testing::run("convert -size 64x48 xc:white -fill '#ff0000' -draw 'rectangle 8,8 27,27' '" + b +
                                  "'"));
    EXPECT_EQ(PixelDriver::compareAE(a, b, 2), 0);
    // The square moved by one pixel: one column and one row on either side differ.
    const std::string c = m_dir.file("c.png");
    ASSERT_TRUE(svg::testing::run("convert -size 64x48 xc:white -fill '#ff0000' -draw 'rectangle 9,9 28,28' '" + c +
                                  "'"));
    // Each square has 400 pixels and they share 19 x 19 = 361, so 39 differ on each side, 78
    // together.
    EXPECT_EQ(PixelDriver::compareAE(a, c, 2), 4 * 20 - 2);
    // Blurring first: equal pictures stay equal, the shift still shows.
    EXPECT_EQ(PixelDriver::compareAE(a, b, 2, true), 0);
    // Blurring spreads the edge over its neighbours, so no exact count is expected.
    EXPECT_GT(PixelDriver::compareAE(a, c, 2, true), 0);
}

TEST_F(PixelDriverTest, reportsAFailureInsteadOfACount)
{
    ASSERT_TRUE(havePeers());
    const std::string a = m_dir.file("a.png"), wide = m_dir.file("wide.png");
    ASSERT_TRUE(PixelDriver::renderPng(m_dir.file("square.svg"), a, m_frame));
    // One pixel wider than the other picture, which is enough to make the two incomparable.
    ASSERT_TRUE(svg::testing::run("convert -size 65x48 xc:white '" + wide + "'"));
    std::string message;
    EXPECT_EQ(PixelDriver::compareAE(a, m_dir.file("missing.png"), 2, false, &message), -1);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(PixelDriver::compareAE(a, wide, 2, false, &message), -1);
    EXPECT_NE(message.find("size"), std::string::npos) << message;

    std::string error;
    // The rect element is never closed, so the text is not well-formed XML. The error has to name
    // the file.
    std::ofstream(m_dir.file("broken.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect></svg>";
    EXPECT_FALSE(PixelDriver::renderPng(m_dir.file("broken.svg"), m_dir.file("broken.png"), m_frame, &error));
    EXPECT_NE(error.find("broken.svg"), std::string::npos) << error;
    EXPECT_TRUE(PixelDriver::recordCalls(m_dir.file("nothing.svg"), m_frame, &error).empty());
}

TEST_F(PixelDriverTest, recordsOneLinePerPaintCall)
{
    std::string error;
    const std::string calls = PixelDriver::recordCalls(m_dir.file("square.svg"), m_frame, &error);
    // The four numbers are edges, not a position and a size: the square at 8 with width 20 reads 8
    // to 28. The calls come in document order, background first.
    EXPECT_EQ(calls, "fillSolidRect rect (0 0 64 48) paint rgb(1,1,1) clip (0 0 64 48)\n"
                     "fillSolidRect rect (8 8 28 28) paint rgb(1,0,0) clip (0 0 64 48)\n")
        << error;
}

TEST_F(PixelDriverTest, comparesWithAReferenceFileThatOnlyChangesOnPurpose)
{
    const std::string golden = m_dir.file("list.calls");
    std::string diff;
    // The reference does not exist yet: that is a mismatch, and the text tells how to create it.
    EXPECT_FALSE(PixelDriver::matchesGolden("a\n", golden, &diff));
    EXPECT_NE(diff.find("UPDATE_GOLDEN"), std::string::npos);
    std::ofstream(golden) << "a\nb\n";
    EXPECT_TRUE(PixelDriver::matchesGolden("a\nb\n", golden));
    EXPECT_FALSE(PixelDriver::matchesGolden("a\nc\n", golden, &diff));
    // The lists part at "c" against "b", and the report names that line.
    EXPECT_NE(diff.find("line 2"), std::string::npos) << diff;
    std::ifstream in(golden);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "a"); // a mismatch never rewrites the reference
}

} // namespace
