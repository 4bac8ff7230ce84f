// Placement of video pictures: a stream's rotation fitted into the viewport and turned about its
// centre, and a pinned behaviour that adds its own turn to the stream's.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/tests/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace videotest;

// PSNR of the raster's box (x0, y0, w × h) against a BGRA reference of that size.
double boxPsnr(svg::testing::DocumentFrameDriver& d, const std::vector<uint8_t>& ref, int x0, int y0, int w, int h)
{
    if (ref.size() != size_t(w) * h * 4)
        return 0;
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = d.pixel(x0 + x, y0 + y);
            const uint8_t* r = &ref[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double diff = double((p >> (8 * c)) & 0xFF) - r[c];
                se += diff * diff;
            }
        }
    const double mse = se / (double(w) * h * 3);
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::string svgOf(const std::string& video)
{
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='320' "
           "height='240' viewBox='0 0 320 240'>" +
           video + "</svg>";
}

// A 320 × 160 stream turned 90° shows as 160 × 320; in a 320 × 160 viewport (meet) it is drawn
// 80 × 160 in the middle, as ffmpeg's own turned picture.
TEST(VideoRenderTest, aTurnedStreamIsFittedAsItsTurnedPictureAndCentred)
{
    Scratch s;
    const std::string clip = s.dir + "/turned.mp4";
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=320x160:rate=25:duration=1 -c:v libx264 -preset ultrafast '" +
                    clip + ".plain.mp4'"));
    // This ffmpeg writes the rotation tag as the stream's display matrix only when it copies.
    ASSERT_TRUE(run(ff() + "-i '" + clip + ".plain.mp4' -c copy -metadata:s:v:0 rotate=90 '" + clip + "'"));
    std::ofstream(s.dir + "/doc.svg") << svgOf("<video xlink:href='turned.mp4' x='0' y='0' width='320' height='160' "
                                               "begin='0s' dur='1s'/>");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int k = 0; k <= 5; ++k)
        d.frameAtNs(int64_t((k + 0.5) / 25 * 1e9));
    if (const char* dump = std::getenv("QOV_VIDEO_TEST_DUMP"))
        d.writePNG(std::string(dump) + "/turned.png");
    // ffmpeg turns the picture by the stream's display matrix itself. The two scalers differ on
    // the pattern's hard edges; the other turn (a half turn more) is far off.
    const double right = boxPsnr(d, reference(clip, 5, "", 80, 160), 120, 0, 80, 160);
    const double wrong = boxPsnr(d, reference(clip, 5, "hflip,vflip", 80, 160), 120, 0, 80, 160);
    EXPECT_GE(right, 24);
    EXPECT_GE(right, wrong + 10);
    // Beside the picture the viewport is empty.
    EXPECT_EQ(d.pixel(60, 80) & 0xffffff, 0xffffffu);
    EXPECT_EQ(d.pixel(260, 80) & 0xffffff, 0xffffffu);
}

// pinned180 on a stream turned 180°: the two turns make 360°, so the stored picture is drawn as
// it was coded, centred on the anchor at its own size.
TEST(VideoRenderTest, pinned180OnAStreamTurned180DrawsTheCodedPictureUpright)
{
    Scratch s;
    const std::string clip = s.dir + "/upside.mp4";
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libx264 -preset ultrafast '" +
                    clip + ".plain.mp4'"));
    // This ffmpeg writes the rotation tag as the stream's display matrix only when it copies.
    ASSERT_TRUE(run(ff() + "-i '" + clip + ".plain.mp4' -c copy -metadata:s:v:0 rotate=180 '" + clip + "'"));
    std::ofstream(s.dir + "/doc.svg") << svgOf("<video xlink:href='upside.mp4' x='160' y='120' width='10' "
                                               "height='10' transformBehavior='pinned180' begin='0s' dur='1s'/>");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int k = 0; k <= 5; ++k)
        d.frameAtNs(int64_t((k + 0.5) / 25 * 1e9));
    if (const char* dump = std::getenv("QOV_VIDEO_TEST_DUMP"))
        d.writePNG(std::string(dump) + "/upside.png");
    const std::string coded = clip + ".coded.bgra";
    ASSERT_TRUE(run(ff() + "-noautorotate -i '" + clip +
                    "' -vf \"select=eq(n\\,5)\" -frames:v 1 -f rawvideo "
                    "-pix_fmt bgra '" +
                    coded + "'"));
    std::ifstream in(coded, std::ios::binary);
    const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(boxPsnr(d, ref, 0, 0, kW, kH), 35);
}

} // namespace
