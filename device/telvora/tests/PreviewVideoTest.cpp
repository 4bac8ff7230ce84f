// The preview of a document with a video, as a content developer makes a thumbnail of it: the
// picture is the video's own at the preview's time (the document's snapshot time, else 0), whole,
// as FFmpeg decodes that frame, not the black of a medium still opening nor a picture decoded
// with the pictures before it left out.
#include "TelvoraTestSupport.h"

#include <gtest/gtest.h>

using namespace telvoratest;

namespace {

struct VideoCase {
    const char* name;
    const char* snapshot;  // the root's snapshotTime attribute, or empty
    const char* frameTime; // the start of the 25 fps frame current at that time
};

class PreviewVideoTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(PreviewVideoTest, theVideoShowsItsWholePictureOfThePreviewTime)
{
    if (!have("ffmpeg") || !have("convert"))
        GTEST_SKIP() << "needs ffmpeg and ImageMagick";
    const VideoCase& c = GetParam();
    Scratch dir;
    // x264's defaults: one key picture, then P and B pictures (B pictures as references).
    ASSERT_EQ(run("cd " + quote(dir.path()) +
                  " && ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -pix_fmt yuv420p "
                  "-c:v libx264 clip.mp4 2>&1")
                  .status,
              0);
    dir.write("doc.svg",
              std::string("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                          "version='1.2' width='320' height='240' viewBox='0 0 320 240'") +
                  (*c.snapshot ? std::string(" snapshotTime='") + c.snapshot + "'" : std::string()) +
                  "><video width='320' height='240' xlink:href='clip.mp4'/></svg>\n");
    ASSERT_EQ(run("cd " + quote(dir.path()) + " && ffmpeg -v error -ss " + c.frameTime +
                  " -i clip.mp4 -frames:v 1 ref.png 2>&1")
                  .status,
              0);
    Outcome r = runPrivate("cd " + quote(dir.path()) + " && " + quote(player()) +
                           " -preview -s 320x240 -t out.png doc.svg 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // Decoding differences stay within a few levels; a broken or missing picture is far off
    // on thousands of pixels.
    const long differing = differingPixels(dir.file("out.png"), dir.file("ref.png"), "-fuzz 10%");
    EXPECT_GE(differing, 0);
    EXPECT_LE(differing, 320 * 240 / 100) << "pixels differing from FFmpeg's frame at " << c.frameTime;
}

INSTANTIATE_TEST_SUITE_P(Times, PreviewVideoTest,
                         ::testing::Values(VideoCase{"atZero", "", "0"}, VideoCase{"atTheSnapshotTime", "1.5", "1.48"}),
                         [](const ::testing::TestParamInfo<VideoCase>& i) { return std::string(i.param.name); });

} // namespace
