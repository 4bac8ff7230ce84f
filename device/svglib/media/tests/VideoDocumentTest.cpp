// Documents with one `video` played frame by frame as the renderer does, into a Cairo raster: at
// time (k + ½) / rate each picture matches frame k as ffmpeg decodes and scales it (PSNR), for
// each codec and container the software decoder serves, deinterlaced ones at field rate. The same
// through a SMIL `video` reference and an `image` element, and across a picture-size switch inside
// one stream.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/VideoMedia.h"
#include "device/svglib/media/tests/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

using namespace videotest;

// A SMIL presentation's `video` reference plays through the same video media: in a region of the
// clip's size, at time (k + ½) / 25 it shows frame k.
TEST(VideoReferenceTest, aSmilVideoReferenceShowsTheFrameOfItsTime)
{
    Scratch s;
    const std::string clip = s.dir + "/clip.mp4";
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset veryfast -g 25 "
                           "-pix_fmt yuv420p '" +
                    clip + "'"));
    std::ofstream(s.dir + "/doc.smil")
        << "<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout><root-layout width='320' height='240'/>"
           "<region id='r' left='0' top='0' width='320' height='240'/></layout></head><body><par>"
           "<video src='clip.mp4' region='r' dur='2s'/></par></body></smil>";
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.openPresentation(s.dir + "/doc.smil"));
    for (int k = 0; k <= 30; ++k) {
        d.frameAtNs(int64_t((k + 0.5) / 25 * 1e9));
        if (k == 2 || k == 30) {
            EXPECT_GE(psnr(d, reference(clip, k, ""), kW, kH), 35) << "frame " << k;
        }
    }
}

} // namespace

namespace {

using namespace videotest;

// An `image` element whose resource is a video plays it through the same video media: at time
// (k + ½) / 25 it shows frame k.
TEST(VideoReferenceTest, anImageOfAVideoShowsTheFrameOfItsTime)
{
    Scratch s;
    const std::string clip = s.dir + "/clip.mp4";
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset veryfast -g 25 "
                           "-pix_fmt yuv420p '" +
                    clip + "'"));
    writeDocument(s.dir + "/doc.svg", "clip.mp4", "dur='2s'", "image");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int k = 0; k <= 30; ++k) {
        d.frameAtNs(int64_t((k + 0.5) / 25 * 1e9));
        if (k == 2 || k == 30) {
            EXPECT_GE(psnr(d, reference(clip, k, ""), kW, kH), 35) << "frame " << k;
        }
    }
}

// Every frame of a clip as ffmpeg decodes and scales it, BGRA at w × h.
std::vector<std::vector<uint8_t>> allFrames(const std::string& clip, int w, int h)
{
    const std::string out = clip + ".all.bgra";
    std::vector<std::vector<uint8_t>> frames;
    if (!run(ff() + "-i '" + clip + "' -vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
             " -f rawvideo -pix_fmt bgra '" + out + "'"))
        return frames;
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> frame(size_t(w) * h * 4);
    while (in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frame.size())))
        frames.push_back(frame);
    return frames;
}

// Two transport streams joined by `cat`, 1280 × 720 then 1920 × 1080 (2 s each, the second's
// clock going on from the first's, as one broadcast that changes its picture size): the decoder
// is replaced at the switch and every period shows its own frame.
TEST(VideoReferenceTest, aMidStreamSizeSwitchShowsAPictureInEveryPeriod)
{
    Scratch s;
    const std::string a = s.dir + "/a.ts", b = s.dir + "/b.ts";
    const char* encode = ":rate=25:duration=2 -c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -f mpegts ";
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=1280x720" + encode + "'" + a + "'"));
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=1920x1080" + encode + "-output_ts_offset 2 '" + b + "'"));
    ASSERT_TRUE(run("cat '" + a + "' '" + b + "' > '" + s.dir + "/joined.ts'"));
    constexpr int w = 640, h = 360;
    std::vector<std::vector<uint8_t>> frames = allFrames(a, w, h), second = allFrames(b, w, h);
    ASSERT_EQ(frames.size(), 50u);
    ASSERT_EQ(second.size(), 50u);
    frames.insert(frames.end(), second.begin(), second.end());
    writeDocument(s.dir + "/doc.svg", "joined.ts", "dur='4s'", "video", w, h);
    svg::testing::DocumentFrameDriver d(w, h);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    // The scalers of ffmpeg and ours differ (the same frame scores 25 to 29 dB), so a picture
    // counts as its frame's when it scores 22 dB at least and 3 dB above either neighbour
    // (about 19 dB on this pattern).
    std::string wrong;
    for (int k = 0; k < 97; ++k) {
        d.frameAtNs(int64_t((k + 0.5) / 25 * 1e9));
        const double q = psnr(d, frames[size_t(k)], w, h);
        const double prev = k > 0 ? psnr(d, frames[size_t(k - 1)], w, h) : 0;
        const double next = psnr(d, frames[size_t(k + 1)], w, h);
        if (q < 22 || q < std::max(prev, next) + 3)
            wrong += " " + std::to_string(k) + ":" + std::to_string(int(q));
    }
    EXPECT_EQ(wrong, "") << "frames that do not show their picture (frame:dB)";
}

} // namespace
