// A medium whose first fetch fails heals by one rule, whatever the element and the cache: it is
// asked for again on its accessor's error schedule and shown once its server is back.
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/tests/HeldWebServer.h"
#include "device/svglib/media/tests/VideoTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace videotest;
using Hold = mediatest::HeldWebServer::Hold;

enum class Element { SvgVideo, SmilVideo, SmilRef };
enum class Cache { Off, On, Full };

struct Row {
    Element element;
    Cache cache;
    Hold fault;
};

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    const Row& r = info.param;
    const char* element = r.element == Element::SvgVideo ? "svgVideo" : r.element == Element::SmilVideo ? "smilVideo"
                                                                                                          : "smilRef";
    const char* cache = r.cache == Cache::Off ? "cacheOff" : r.cache == Cache::On ? "cacheOn" : "cacheFull";
    const char* fault = r.fault == Hold::Unavailable ? "503" : r.fault == Hold::CutFirst ? "cut" : "refused";
    return std::string(element) + "_" + cache + "_" + fault;
}

// A red clip that loops by itself, filling the frame, in the row's element.
void writeDocument(const std::string& dir, Element element, const std::string& url)
{
    if (element == Element::SvgVideo) {
        std::ofstream(dir + "/doc") << "<svg xmlns='http://www.w3.org/2000/svg' "
                                       "xmlns:xlink='http://www.w3.org/1999/xlink' width='160' height='120'>"
                                       "<video xlink:href='"
                                    << url << "' width='160' height='120' repeatCount='indefinite'/></svg>";
        return;
    }
    std::ofstream(dir + "/doc") << "<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout>"
                                   "<root-layout width='160' height='120' backgroundColor='white'/>"
                                   "<region id='r' left='0' top='0' width='160' height='120' fit='fill'/>"
                                   "</layout></head><body>"
                                << (element == Element::SmilVideo ? "<video" : "<ref") << " src='" << url
                                << "' region='r' repeatCount='indefinite'/></body></smil>";
}

class MediaPlayerRetryTest : public ::testing::TestWithParam<Row> {};

// The server fails the first fetch (503, a body cut half-way, the connection refused) and is let
// go once the element has asked; the element then shows its clip within the frames a safeguard
// bounds (no time is measured: frames follow the clock, as a screen's do). Before, with the cache
// off, the failed accessor was closed (a 503's request was also left open, so that even a kept
// one never asked again): the clip never showed.
TEST_P(MediaPlayerRetryTest, aClipWhoseFirstFetchFailedIsShownOnceItsServerIsBack)
{
    const Row row = GetParam();
    Scratch s;
    ASSERT_TRUE(run(ff() + "-f lavfi -i color=c=red:size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                           "-g 25 -pix_fmt yuv420p -movflags +faststart '" +
                    s.dir + "/red.mp4'"));
    mediatest::HeldWebServer server(s.dir + "/red.mp4", row.fault);
    writeDocument(s.dir, row.element, server.peer->url("/red.mp4"));
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(160, 120);
    ResourceFactoryConfig& config = d.factoryConfig(row.cache != Cache::Off);
    config.minDuration = 1000000; // µs: the error schedule's first wait, 1 to 1.5 s
    config.errorDuration = 2000000;
    config.checkPeriod = 50000;
    config.minFreeSpace = row.cache == Cache::Full ? 1.0f : 0.0f; // Full: every byte is past the floor
    const bool smil = row.element != Element::SvgVideo;
    ASSERT_TRUE(smil ? d.openPresentation(s.dir + "/doc") : d.open(s.dir + "/doc"));
    const auto start = std::chrono::steady_clock::now();
    auto frame = [&] {
        d.frame(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    auto red = [&] {
        const uint32_t p = d.pixel(80, 60);
        return ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) < 60 && (p & 0xff) < 60;
    };
    // Frames until the first fetch failed: a request taken (refused: a few frames, none reaches).
    for (int k = 0; k < 3000 && (row.fault == Hold::Refused ? k < 25 : server.requests() == 0); ++k)
        frame();
    for (int k = 0; k < 25; ++k)
        frame();
    EXPECT_FALSE(red()) << "shown from a failed fetch";
    server.release();
    // Safeguard: 30 s of frames, past the error schedule's longest wait many times over.
    int k = 0;
    for (; k < 1500 && !red(); ++k)
        frame();
    EXPECT_TRUE(red()) << "never shown after the server came back; its server saw:\n" << server.peer->log();
}

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    for (Element e : {Element::SvgVideo, Element::SmilVideo, Element::SmilRef})
        for (Cache c : {Cache::Off, Cache::On, Cache::Full})
            for (Hold f : {Hold::Unavailable, Hold::CutFirst, Hold::Refused})
                rows.push_back({e, c, f});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(EveryElementCacheAndFault, MediaPlayerRetryTest, ::testing::ValuesIn(allRows()), rowName);

} // namespace
