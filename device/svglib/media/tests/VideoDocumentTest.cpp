// Documents with one `video` played frame by frame as the renderer does, into a Cairo raster: at
// time (k + ½) / rate each picture matches frame k as ffmpeg decodes and scales it (PSNR), for
// each codec and container the software decoder serves, deinterlaced ones at field rate.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/VideoMedia.h"
#include "device/svglib/media/tests/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace videotest;

struct Clip {
    const char* name;
    const char* encode; // ffmpeg output options
    double rate;        // pictures per second shown (field rate when deinterlaced)
    const char* filter; // reference filter before the scale
    double minPsnr;
    int sourceRate = 25;
    // Interlaced clips are 640 × 480, shown at that size: the parsers call a stream interlaced
    // (deinterlacing wanted) only at 480, 576 or 1080 lines and at most 30 frames per second
    // (`interlacingPossibleRate`), as the hardware paths do.
    int width = kW;
    int height = kH;
};

class VideoDocumentTest : public ::testing::TestWithParam<Clip> {};

TEST_P(VideoDocumentTest, eachPictureMatchesTheDecodedFrameOfItsTime)
{
    const Clip& c = GetParam();
    Scratch s;
    const std::string clip = s.dir + "/" + c.name;
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                    ":rate=" + std::to_string(c.sourceRate) + ":duration=2 " +
                    c.encode + " '" + clip + "'"))
        << c.name;
    writeDocument(s.dir + "/doc.svg", c.name, "dur='2s'", "video", c.width, c.height);
    svg::testing::DocumentFrameDriver d(c.width, c.height);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    const int last = int(c.rate * 2) - 3;
    const std::vector<int> checks = {2, int(c.rate) - 1, last};
    size_t next = 0;
    for (int k = 0; k <= last && next < checks.size(); ++k) {
        d.frameAtNs(int64_t((k + 0.5) / c.rate * 1e9));
        if (const char* dump = std::getenv("QOV_VIDEO_TEST_DUMP_ALL"))
            d.writePNG(std::string(dump) + "/" + c.name + "." + std::to_string(k) + ".png");
        if (k != checks[next])
            continue;
        ++next;
        const double q = psnr(d, reference(clip, k, c.filter, c.width, c.height), c.width, c.height);
        if (const char* dump = std::getenv("QOV_VIDEO_TEST_DUMP")) {
            d.writePNG(std::string(dump) + "/" + c.name + "." + std::to_string(k) + ".png");
            run("cp '" + clip + ".ref.bgra' '" + dump + "/" + c.name + "." + std::to_string(k) + ".bgra'");
        }
        EXPECT_GE(q, c.minPsnr) << c.name << " frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoDocumentTest,
    ::testing::Values(
        Clip{"h264.mp4", "-c:v libx264 -preset veryfast -g 25 -bf 2 -pix_fmt yuv420p", 25, "", 35},
        Clip{"hevc.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=error -g 25 -pix_fmt yuv420p", 25, "",
             35},
        // 10 bits: ffmpeg's own two roads to 8-bit BGRA (direct, or through 8-bit YUV as the
        // kernel rounds) differ by 34.5 dB on this pattern.
        Clip{"hevc10.mkv", "-c:v libx265 -preset ultrafast -x265-params log-level=error -g 25 -pix_fmt yuv420p10le", 25,
             "", 33},
        Clip{"av1.mkv", "-c:v libsvtav1 -preset 12 -g 25 -pix_fmt yuv420p", 25, "", 35},
        Clip{"mpeg2.ts", "-c:v mpeg2video -g 12 -bf 2 -b:v 2M -f mpegts", 25, "", 35},
        Clip{"mpeg4.avi", "-c:v mpeg4 -g 25 -q:v 2", 25, "", 35},
        Clip{"mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p -q:v 2", 25, "", 35},
        Clip{"mpeg2i.ts", "-vf tinterlace=interleave_top -c:v mpeg2video -flags +ildct+ilme -top 1 -b:v 4M -f mpegts",
             50, "yadif=1", 40, 50, 640, 480},
        Clip{"h264i.mp4",
             "-vf tinterlace=interleave_top -c:v libx264 -preset veryfast -flags +ildct+ilme -x264-params tff=1 "
             "-pix_fmt yuv420p",
             50, "yadif=1", 40, 50, 640, 480}),
    [](const ::testing::TestParamInfo<Clip>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '.')
                ch = '_';
        return n;
    });

} // namespace
