// The frame step of a video whose source is not ready: the ring of waiting dots (size, radius,
// tint, silence), the 30 s reconnect rule of failed live sources and the immediate reopen after a
// program table change. A live source double stands in for the opened source; the document's
// wall clock is set per frame, so 30 s pass in a few frames.
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/VideoMedia.h"
#include "device/svglib/media/tests/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace svg {

struct VideoMediaTestAccess {
    // Replaces the media's source (closing the opened one) by `source`, waiting to connect.
    static void putSource(VideoMedia& media, MMSource2* source)
    {
        media.closeSource();
        media.m_pSource.reset(source);
        media.m_bNeedsConnect = true;
    }
};

} // namespace svg

namespace {

using namespace videotest;
using svg::VideoMedia;

// A live source in a chosen state, with no streams.
class LiveDouble : public svg::MMSource2 {
public:
    explicit LiveDouble(int32_t state) : MMSource2(SOURCE_LIVE) { m_iState = state; }
    void setState(int32_t state) { m_iState = state; }
    bool isOpen() const override { return false; }
    DemuxStatus demuxToTime(svg::ticks, svg::ticks, const svg::UTCClockValue&, svg::ticks, svg::Container*) override
    {
        return DEMUX_CONTINUE;
    }
    URI uri() const override { return URI(); }
};

constexpr int64_t kS = 1000000000;
constexpr int64_t kWall0 = 1800000000 * kS; // a wall clock in 2027

class VideoWaitingTest : public ::testing::Test {
protected:
    // A document of `w` × `h` on black with one video of the whole size; the first frame opens
    // and plays the clip.
    void openDocument(int w, int h, const std::string& extra = "")
    {
        ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -c:v libx264 -preset "
                               "ultrafast '" +
                        m_oScratch.dir + "/clip.mp4'"));
        std::ofstream(m_oScratch.dir + "/doc.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
               "xmlns:qov='http://www.morvanel.com/ns/qov' width='"
            << w << "' height='" << h << "' viewBox='0 0 " << w << " " << h << "'><rect width='" << w
            << "' height='" << h << "' fill='black'/><video id='v' xlink:href='clip.mp4' width='" << w
            << "' height='" << h << "' begin='0s' fill='freeze' " << extra << "/></svg>";
        m_pDriver = std::make_unique<svg::testing::DocumentFrameDriver>(w, h);
        ASSERT_TRUE(m_pDriver->open(m_oScratch.dir + "/doc.svg"));
        frame(0, 0);
        ASSERT_TRUE(media());
    }
    VideoMedia* media()
    {
        svg::Document* doc = m_pDriver->document();
        auto* v = doc ? dynamic_cast<svg::Video*>(doc->getElementById("v")) : nullptr;
        return v ? dynamic_cast<VideoMedia*>(v->media()) : nullptr;
    }
    // One frame at document time `ms` with the wall clock at kWall0 + `wall`.
    void frame(int64_t ms, int64_t wall)
    {
        m_pDriver->root().setWallClock(svg::UTCClockValue(kWall0 + wall), svg::UTCClockValue(kWall0 + wall));
        m_pDriver->frame(ms);
    }

    Scratch m_oScratch;
    std::unique_ptr<svg::testing::DocumentFrameDriver> m_pDriver;
};

struct Blob {
    int x0, y0, x1, y1; // inclusive bounds
    uint32_t centre;    // the pixel at the middle of the bounds
};

// The 4-connected groups of pixels that are not black.
std::vector<Blob> blobs(svg::testing::DocumentFrameDriver& d, int w, int h)
{
    std::vector<int> seen(size_t(w) * h, 0);
    std::vector<Blob> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (seen[size_t(y) * w + x] || (d.pixel(x, y) & 0xffffff) == 0)
                continue;
            Blob b{x, y, x, y, 0};
            std::vector<std::pair<int, int>> todo{{x, y}};
            seen[size_t(y) * w + x] = 1;
            while (!todo.empty()) {
                auto [px, py] = todo.back();
                todo.pop_back();
                b.x0 = std::min(b.x0, px), b.x1 = std::max(b.x1, px), b.y0 = std::min(b.y0, py),
                b.y1 = std::max(b.y1, py);
                const int nx[4] = {px - 1, px + 1, px, px}, ny[4] = {py, py, py - 1, py + 1};
                for (int i = 0; i < 4; ++i) {
                    if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h || seen[size_t(ny[i]) * w + nx[i]] ||
                        (d.pixel(nx[i], ny[i]) & 0xffffff) == 0)
                        continue;
                    seen[size_t(ny[i]) * w + nx[i]] = 1;
                    todo.push_back({nx[i], ny[i]});
                }
            }
            b.centre = d.pixel((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2);
            out.push_back(b);
        }
    return out;
}

// On a 1920-pixel-wide output the dots are 19 × 19 on a ring of radius 47.5 about the
// viewport's centre; blue-tinted while connecting, red-tinted after a failure.
TEST_F(VideoWaitingTest, theWaitingDotsAre19PixelsOnARingOfRadius47AndAHalf)
{
    constexpr int w = 1920, h = 1080;
    openDocument(w, h);
    auto* source = new LiveDouble(0);
    svg::VideoMediaTestAccess::putSource(*media(), source);
    for (int32_t state : {0, 3}) {
        source->setState(state);
        frame(400, 0);
        const std::vector<Blob> dots = blobs(*m_pDriver, w, h);
        ASSERT_EQ(dots.size(), 8u) << "state " << state;
        bool tinted = false;
        for (const Blob& b : dots) {
            // Each dot is a 19 × 19 square (1920 / 100) holding a disc of radius 19 / 2 = 9 whole
            // pixels; the squares sit on a ring of radius 2.5 squares about the centre.
            const int wide = b.x1 - b.x0 + 1, tall = b.y1 - b.y0 + 1;
            EXPECT_GE(std::min(wide, tall), 17);
            EXPECT_LE(std::max(wide, tall), 19);
            const double cx = (b.x0 + b.x1 + 1) / 2.0, cy = (b.y0 + b.y1 + 1) / 2.0;
            const double a = std::round(std::atan2(cy - h / 2.0, cx - w / 2.0) / (M_PI / 4)) * (M_PI / 4);
            const int left = int(std::floor((5 * std::cos(a) - 1) * 9.5 + w / 2.0));
            const int top = int(std::floor((5 * std::sin(a) - 1) * 9.5 + h / 2.0));
            EXPECT_TRUE(b.x0 >= left && b.x1 < left + 19 && b.y0 >= top && b.y1 < top + 19)
                << "dot " << b.x0 << "," << b.y0 << " outside the square at " << left << "," << top;
            // (the corners are floored: up to a pixel on each axis)
            EXPECT_NEAR(std::hypot(left + 9.5 - w / 2.0, top + 9.5 - h / 2.0), 47.5, std::sqrt(2.0));
            const int red = (b.centre >> 16) & 0xff, blue = b.centre & 0xff;
            tinted |= state == 3 ? red > blue + 20 : blue > red + 20;
        }
        EXPECT_TRUE(tinted) << "state " << state;
    }
}

TEST_F(VideoWaitingTest, aSilentVideoDrawsNoDots)
{
    constexpr int w = 640, h = 360;
    openDocument(w, h, "qov:silent='true'");
    svg::VideoMediaTestAccess::putSource(*media(), new LiveDouble(0));
    frame(400, 0);
    EXPECT_TRUE(blobs(*m_pDriver, w, h).empty());
}

// A live source that fails 10 s after the first frame is reopened 30 s after that frame and then
// at most every 30 s; a program table change (state 4) reopens it at once. Reopening the
// element's resource (here a file) replaces the double.
TEST_F(VideoWaitingTest, aFailedLiveSourceIsReopenedEvery30SecondsAndAProgramChangeAtOnce)
{
    openDocument(160, 90);
    auto* source = new LiveDouble(0);
    svg::VideoMediaTestAccess::putSource(*media(), source);
    std::vector<int64_t> reopened; // wall seconds
    int64_t ms = 40;
    for (int64_t wall = 1; wall <= 75; ++wall, ms += 40) {
        if (wall == 10)
            source->setState(3);
        frame(ms, wall * kS);
        if (media()->source() != source) {
            reopened.push_back(wall);
            source = new LiveDouble(3);
            svg::VideoMediaTestAccess::putSource(*media(), source);
        }
    }
    EXPECT_EQ(reopened, (std::vector<int64_t>{30, 60}));
    source->setState(4);
    frame(ms, 76 * kS);
    EXPECT_NE(media()->source(), source) << "a program table change waits";
}

} // namespace
