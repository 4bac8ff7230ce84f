// Documents with one `video` played frame by frame as the renderer does, into a Cairo raster: at
// time (k + ½) / rate each picture matches frame k as ffmpeg decodes and scales it (PSNR), for
// each codec and container the software decoder serves, deinterlaced ones at field rate.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/VideoMedia.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "videodoc-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            dir = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
};

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::string ff()
{
    return "ffmpeg -nostdin -hide_banner -loglevel error -y ";
}

// Frame k of the clip as ffmpeg decodes it (with the filter before the scale), BGRA at W × H.
std::vector<uint8_t> reference(const std::string& clip, int k, const std::string& filter, int w = kW, int h = kH)
{
    const std::string out = clip + ".ref.bgra";
    const std::string vf = (filter.empty() ? "" : filter + ",") + "select=eq(n\\," + std::to_string(k) + "),scale=" +
                           std::to_string(w) + ":" + std::to_string(h);
    if (!run(ff() + "-i '" + clip + "' -vf \"" + vf + "\" -frames:v 1 -f rawvideo -pix_fmt bgra '" + out + "'"))
        return {};
    std::ifstream in(out, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// PSNR of the raster's colour channels against a BGRA reference of the same size.
double psnr(svg::testing::DocumentFrameDriver& d, const std::vector<uint8_t>& ref, int w, int h)
{
    if (ref.size() != size_t(w) * h * 4)
        return 0;
    double se = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = d.pixel(x, y);
            const uint8_t* r = &ref[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const double diff = double((p >> (8 * c)) & 0xFF) - r[c];
                se += diff * diff;
            }
        }
    const double mse = se / (double(w) * h * 3);
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

void writeDocument(const std::string& path, const std::string& clip, const std::string& extra = "",
                   const std::string& element = "video")
{
    std::ofstream(path) << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                           "width='"
                        << kW << "' height='" << kH << "' viewBox='0 0 " << kW << " " << kH << "'><" << element
                        << " xlink:href='" << clip << "' x='0' y='0' width='" << kW << "' height='" << kH
                        << "' begin='0s' " << extra << "/></svg>";
}

struct Clip {
    const char* name;
    const char* encode; // ffmpeg output options
    double rate;        // pictures per second shown (field rate when deinterlaced)
    const char* filter; // reference filter before the scale
    double minPsnr;
    int sourceRate = 25;
};

class VideoDocumentTest : public ::testing::TestWithParam<Clip> {};

TEST_P(VideoDocumentTest, eachPictureMatchesTheDecodedFrameOfItsTime)
{
    const Clip& c = GetParam();
    Scratch s;
    const std::string clip = s.dir + "/" + c.name;
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=320x240:rate=" + std::to_string(c.sourceRate) + ":duration=2 " + c.encode + " '" + clip + "'"))
        << c.name;
    writeDocument(s.dir + "/doc.svg", c.name, "dur='2s'");
    svg::testing::DocumentFrameDriver d(kW, kH);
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
        const double q = psnr(d, reference(clip, k, c.filter), kW, kH);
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
        Clip{"hevc10.mkv",
             "-c:v libx265 -preset ultrafast -x265-params log-level=error -g 25 -pix_fmt yuv420p10le", 25, "", 33},
        Clip{"av1.mkv", "-c:v libsvtav1 -preset 12 -g 25 -pix_fmt yuv420p", 25, "", 35},
        Clip{"mpeg2.ts", "-c:v mpeg2video -g 12 -bf 2 -b:v 2M -f mpegts", 25, "", 35},
        Clip{"mpeg4.avi", "-c:v mpeg4 -g 25 -q:v 2", 25, "", 35},
        Clip{"mjpeg.avi", "-c:v mjpeg -pix_fmt yuvj420p -q:v 2", 25, "", 35},
        Clip{"mpeg2i.ts", "-vf tinterlace=interleave_top -c:v mpeg2video -flags +ildct+ilme -top 1 -b:v 4M -f mpegts",
             50, "yadif=1", 40, 50},
        Clip{"h264i.mp4",
             "-vf tinterlace=interleave_top -c:v libx264 -preset veryfast -flags +ildct+ilme -x264-params tff=1 "
             "-pix_fmt yuv420p",
             50, "yadif=1", 40, 50}),
    [](const ::testing::TestParamInfo<Clip>& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (ch == '.')
                ch = '_';
        return n;
    });

} // namespace
