// The source factory: redirections, live engines, simulated RTSP; bad media over HTTP.
#include "device/resac/ContentType.h"
#include "device/resac/ResAcRTStream.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/dom/RenderLock.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/AudioMedia.h"
#include "device/svglib/media/GIFSource2.h"
#include "device/svglib/media/VideoMedia.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/internal/GStreamerSource2.h"
#include "device/svglib/media/internal/Redirections.h"
#include "device/svglib/media/internal/SourceOpening.h"
#include "device/svglib/media/internal/StandInSources.h"
#include "device/svglib/media/internal/UVCSource2.h"
#include "device/svglib/media/testing/FakeV4L2Device.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using svg::MMSource2;
using svg::StandInSourceCall;
using svg::ticks;
using namespace std::chrono_literals;

std::string clip(const std::string& name)
{
    return std::string(QOV_MEDIA_CLIPS) + "/" + name;
}

// The media types the tests serve (a types block replaces the server's txt and xml ones).
const char* const kTypes = "types { text/plain txt; text/xml xml; image/svg+xml svg; video/mp4 mp4; "
                           "video/x-matroska mkv; video/mpeg mpg; video/x-msvideo avi; video/x-ms-asx asx; "
                           "audio/x-pn-realaudio ram; application/sdp sdp; application/x-unknown-media bin; }";

struct Result {
    svg::MMSource2UPtr source;
    std::vector<StandInSourceCall> calls;
};

Result openWith(const std::shared_ptr<ResAc>& resAc, const std::string& contentType, svg::StreamingEngine engine = 0,
                bool fileSourcesOnly = false, svg::Container* container = nullptr)
{
    svg::takeStandInSourceCalls();
    Result r;
    r.source = MMSource2::openResAc(resAc, contentType, container, true, true, fileSourcesOnly, 500ms, 0ms, engine, 1,
                                    2, 0, 0, -1, -1, -1, -1, std::string(), std::string(), "sync");
    r.calls = svg::takeStandInSourceCalls();
    return r;
}

// The GStreamer source the factory made, or null.
const svg::GStreamerSource2* gstreamer(const Result& r)
{
    return dynamic_cast<const svg::GStreamerSource2*>(r.source.get());
}

// The call that opened a stand-in, or null.
const StandInSourceCall* opened(const Result& r)
{
    for (const auto& c : r.calls)
        if (c.opened)
            return &c;
    return nullptr;
}

class MMSource2FactoryTest : public ::testing::Test {
protected:
    // The RTSP choices are seen through the recording stand-in.
    void SetUp() override { svg::MMSource2::ms_pfnRTSPSourceFactory = svg::standInRTSPSource2Factory; }
    void TearDown() override { svg::MMSource2::ms_pfnRTSPSourceFactory = nullptr; }
    std::shared_ptr<ResAc> served(const std::string& name, const std::string& content)
    {
        qovtest::writeFile(m_oServer.www + "/" + name, content);
        return open(m_oServer.url("/" + name));
    }
    std::shared_ptr<ResAc> open(const std::string& url)
    {
        auto resAc = m_oFiles.open(URI::fromString(url));
        resAc->get(ResAc::GET_DEFAULT);
        return resAc;
    }

    qovtest::Nginx m_oServer{kTypes};
    mediatest::ScratchFactory m_oFiles;
};

TEST_F(MMSource2FactoryTest, anASXPlaylistRedirectsToItsLastLiveReference)
{
    const std::string text = "<ASX version=\"3.0\">\n <Entry>\n  <Ref href=\"http://127.0.0.1:9/live.mp4\"/>\n"
                             "  <REF HREF = 'mms://127.0.0.1/other'>\n </Entry>\n</ASX>\n";
    LogCapture log(svg::loggerName(svg::MEDIA));
    Result r = openWith(served("list.asx", text), "video/x-ms-asx");
    const svg::GStreamerSource2* g = gstreamer(r);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_EQ(g->uri().toString(), "http://127.0.0.1:9/live.mp4");
    EXPECT_EQ(g->contentType, "video/x-ms-asx");
    EXPECT_EQ(g->pllVariable.name(), "sync");
    EXPECT_EQ(g->buffering, 500ms);
    EXPECT_EQ(g->transport, 1);
    EXPECT_EQ(g->packetization, 2);
    EXPECT_NE(log.text().find("ASX resource redirects to: http://127.0.0.1:9/live.mp4"), std::string::npos);
}

TEST_F(MMSource2FactoryTest, nestedASXPlaylistsAreFollowed)
{
    qovtest::writeFile(m_oServer.www + "/inner.asx", "<asx><entry><ref href=\"rtsp://127.0.0.1/cam\"/></entry></asx>");
    Result r = openWith(served("outer.asx", "<asx><ref href=\"" + m_oServer.url("/inner.asx") + "\"></asx>"),
                        "video/x-ms-asx");
    const StandInSourceCall* call = opened(r);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->kind, "rtsp");
    EXPECT_EQ(call->uri.toString(), "rtsp://127.0.0.1/cam");
}

TEST_F(MMSource2FactoryTest, aSelfNamingOrTooDeepASXIsNotFollowed)
{
    const auto start = std::chrono::steady_clock::now();
    Result self =
        openWith(served("self.asx", "<asx><ref href=\"" + m_oServer.url("/self.asx") + "\"></asx>"), "video/x-ms-asx");
    EXPECT_FALSE(self.source);
    EXPECT_EQ(opened(self), nullptr);
    for (int i = 0; i < 10; ++i)
        qovtest::writeFile(m_oServer.www + "/chain" + std::to_string(i) + ".asx",
                           "<asx><ref href=\"" + m_oServer.url("/chain" + std::to_string(i + 1) + ".asx") +
                               "\"></asx>");
    Result deep = openWith(open(m_oServer.url("/chain0.asx")), "video/x-ms-asx");
    EXPECT_FALSE(deep.source);
    EXPECT_EQ(opened(deep), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(MMSource2FactoryTest, anOversizedRedirectionFileIsRefused)
{
    std::string big = "<asx><ref href=\"rtsp://127.0.0.1/cam\"/>";
    big.resize(1 << 20, ' ');
    big += "</asx>";
    Result r = openWith(served("big.asx", big), "video/x-ms-asx");
    EXPECT_FALSE(r.source);
    EXPECT_EQ(opened(r), nullptr);
}

TEST_F(MMSource2FactoryTest, ramFilesRedirectOnlyToLiveSchemes)
{
    Result rtsp = openWith(served("a.ram", "rtsp://127.0.0.1/stream\r\n"), "audio/x-pn-realaudio");
    const StandInSourceCall* call = opened(rtsp);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->kind, "rtsp");
    EXPECT_EQ(call->uri.toString(), "rtsp://127.0.0.1/stream");
    for (const char* device : {"videoin:0\r\n", "audioin:1\n", "file:///etc/passwd\n"}) {
        Result refused = openWith(served("d.ram", device), "audio/x-pn-realaudio");
        EXPECT_FALSE(refused.source) << device;
        EXPECT_TRUE(refused.calls.empty()) << device;
    }
    Result empty = openWith(served("e.ram", "\r\n"), "audio/x-pn-realaudio");
    EXPECT_FALSE(empty.source);
    EXPECT_TRUE(empty.calls.empty());
}

TEST_F(MMSource2FactoryTest, sdpGoesToTheRTSPClientUnlessGStreamerIsAskedFor)
{
    const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nm=video 5004 RTP/AVP 96\r\n";
    Result r = openWith(served("s.sdp", sdp), "application/sdp");
    const StandInSourceCall* call = opened(r);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->kind, "rtsp");
    EXPECT_EQ(call->contentType, "application/sdp");
    EXPECT_EQ(call->uri.getScheme(), "data");
    ASSERT_TRUE(call->uri.getData());
    Result g = openWith(served("s.sdp", sdp), "application/sdp", 2);
    ASSERT_NE(gstreamer(g), nullptr);
    EXPECT_EQ(gstreamer(g)->uri().getScheme(), "data");
}

// A redirection file whose bytes do not come is read on a worker: the asking thread's frames
// go on without a read that would wait; once its text is there the factory follows it and reads
// nothing more of the file. A text over the bound is refused as one read in place is.
TEST_F(MMSource2FactoryTest, aRedirectionFileReadOnAWorkerIsFollowedWithoutAnotherRead)
{
    struct Case {
        const char* type;
        std::string text;
        const char* kind; // the live source opened; "": none
        const char* uri;
    } cases[] = {
        {"video/x-ms-asx", "<asx><entry><ref href=\"rtsp://127.0.0.1/asx\"/></entry></asx>", "rtsp",
         "rtsp://127.0.0.1/asx"},
        {"audio/x-pn-realaudio", "rtsp://127.0.0.1/ram\r\n", "rtsp", "rtsp://127.0.0.1/ram"},
        {"application/sdp", "v=0\r\ns=test\r\nm=video 5004 RTP/AVP 96\r\n", "rtsp", nullptr},
        {"audio/x-pn-realaudio", "rtsp://127.0.0.1/" + std::string(svg::kMaxRedirectionBytes, 'a'), "", nullptr},
    };
    for (const Case& c : cases) {
        auto resource = std::make_shared<mediatest::StalledData>(
            nullptr, URI::fromData(std::vector<uint8_t>(c.text.begin(), c.text.end()), std::string(c.type)), URI(),
            -1);
        resource->get(ResAc::GET_DEFAULT);
        ASSERT_TRUE(svg::SourceOpening::isRedirection(c.type));
        ASSERT_FALSE(svg::SourceOpening::suits(*resource, c.type));
        svg::SourceOpening::Request request;
        request.mimeType = c.type;
        svg::SourceOpening opening(resource, request);
        for (int frame = 0; frame < 50; ++frame)
            ASSERT_FALSE(opening.pump()) << c.type << " frame " << frame;
        EXPECT_EQ(resource->readsWhileStalled.load(), 0) << c.type;
        resource->open = true;
        bool done = false;
        for (int frame = 0; frame < 60000 && !done; ++frame) {
            done = opening.pump();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(done) << c.type;
        const svg::RedirectionText text = opening.text();
        EXPECT_EQ(text.read, *c.kind != 0) << c.type;
        resource->open = false; // the factory reads nothing more
        svg::takeStandInSourceCalls();
        svg::MMSource2UPtr source =
            MMSource2::openResAc(resource, c.type, nullptr, true, true, false, 500ms, 0ms, 0, 1, 2, 0, 0, -1, -1, -1,
                                 -1, std::string(), std::string(), "sync", &text);
        const std::vector<StandInSourceCall> calls = svg::takeStandInSourceCalls();
        EXPECT_EQ(resource->readsWhileStalled.load(), 0) << c.type;
        const StandInSourceCall* call = nullptr;
        for (const auto& made : calls)
            if (made.opened)
                call = &made;
        if (!*c.kind) {
            EXPECT_FALSE(source) << c.type;
            EXPECT_EQ(call, nullptr) << c.type;
            continue;
        }
        ASSERT_NE(call, nullptr) << c.type;
        EXPECT_EQ(call->kind, c.kind) << c.type;
        if (c.uri) {
            EXPECT_EQ(call->uri.toString(), c.uri) << c.type;
        } else {
            EXPECT_EQ(call->uri.getScheme(), "data") << c.type;
        }
    }
}

// A video's or a sound's redirection file whose bytes do not come leaves its open pending for
// frames, reading nothing that would wait; once they come, a later frame follows it.
TEST_F(MMSource2FactoryTest, aMediumsRedirectionFileIsFollowedOnceItsBytesCame)
{
    const mediatest::RealTimeRender realTime;
    for (const bool video : {true, false}) {
        const std::string text = "rtsp://127.0.0.1/ram\r\n";
        const char* type = video ? "video/x-pn-realvideo" : "audio/x-pn-realaudio";
        auto resource = std::make_shared<mediatest::StalledData>(
            nullptr, URI::fromData(std::vector<uint8_t>(text.begin(), text.end()), std::string(type)), URI(), -1);
        resource->get(ResAc::GET_DEFAULT);
        svg::VideoMedia v(nullptr);
        svg::AudioMedia a(nullptr);
        svg::MediaPlayer::Media& media = video ? static_cast<svg::MediaPlayer::Media&>(v) : a;
        auto source = [&] { return video ? v.source() : a.source(); };
        svg::takeStandInSourceCalls();
        if (video)
            ASSERT_TRUE(v.open(resource, ContentType(type), false, 0ms, 0ms, 0, 0, 0, false, 0, 0, -1, -1, -1, -1, "", "",
                               "", "", nullptr));
        else
            ASSERT_TRUE(a.open(resource, ContentType(type), false, 0ms, 0, 0, 0, -1, -1, "", ""));
        for (int frame = 0; frame < 50; ++frame) {
            media.openStep();
            ASSERT_TRUE(media.openPending) << type << " frame " << frame;
        }
        EXPECT_EQ(resource->readsWhileStalled.load(), 0) << type;
        EXPECT_TRUE(svg::takeStandInSourceCalls().empty()) << type;
        resource->open = true;
        for (int frame = 0; frame < 60000 && media.openPending; ++frame) {
            media.openStep();
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_FALSE(media.openPending) << type;
        const std::vector<StandInSourceCall> calls = svg::takeStandInSourceCalls();
        const StandInSourceCall* call = nullptr;
        for (const auto& made : calls)
            if (made.opened)
                call = &made;
        ASSERT_NE(call, nullptr) << type;
        EXPECT_EQ(call->uri.toString(), "rtsp://127.0.0.1/ram") << type;
        EXPECT_FALSE(source()) << type; // the stand-in fails its open: no source
    }
}

TEST_F(MMSource2FactoryTest, fileSourcesOnlyRefusesEverythingLive)
{
    auto rtsp = std::make_shared<ResAcRTStream>(nullptr, URI::fromString("rtsp://127.0.0.1/x"), URI(), -1);
    EXPECT_FALSE(openWith(rtsp, "", 0, true).source);
    EXPECT_FALSE(openWith(served("s.sdp", "v=0\r\n"), "application/sdp", 0, true).source);
    EXPECT_FALSE(openWith(served("l.asx", "<asx><ref href=\"rtsp://h/x\"/></asx>"), "video/x-ms-asx", 0, true).source);
    EXPECT_FALSE(openWith(served("r.ram", "rtsp://h/x"), "audio/x-pn-realaudio", 0, true).source);
    auto file = m_oFiles.open(URI::fromFileName(clip("clip.mp4")));
    file->get(ResAc::GET_DEFAULT);
    Result plain = openWith(file, "video/mp4", 0, true);
    ASSERT_TRUE(plain.source);
    EXPECT_NE(dynamic_cast<svg::FFMPEGSource2*>(plain.source.get()), nullptr);
    EXPECT_TRUE(plain.calls.empty());
}

TEST_F(MMSource2FactoryTest, enginesChooseBetweenTheLiveSources)
{
    const std::string asx = "<asx><ref href=\"http://127.0.0.1:9/live\"/></asx>";
    EXPECT_EQ(opened(openWith(served("h.asx", asx), "video/x-ms-asx", 3)), nullptr);
    auto rtsp = std::make_shared<ResAcRTStream>(nullptr, URI::fromString("rtsp://127.0.0.1/x"), URI(), -1);
    Result viaG = openWith(rtsp, "", 2);
    ASSERT_NE(gstreamer(viaG), nullptr);
    EXPECT_TRUE(viaG.calls.empty());
    Result viaR = openWith(rtsp, "", 1);
    ASSERT_NE(opened(viaR), nullptr);
    EXPECT_EQ(opened(viaR)->kind, "rtsp");
    auto tunnelled = std::make_shared<ResAcRTStream>(nullptr, URI::fromString("http://127.0.0.1/t"), URI(), -1);
    Result t = openWith(tunnelled, "application/x-rtsp-tunnelled");
    ASSERT_NE(opened(t), nullptr);
    EXPECT_EQ(opened(t)->kind, "rtsp");
    // Cameras go to the camera source: "videoin:0" asks for input 0 of any camera (none here, so
    // it waits for one); a configured camera is found through the playing document's root.
    auto camera = std::make_shared<ResAcRTStream>(nullptr, URI::fromString("videoin:0"), URI(), -1);
    Result cam = openWith(camera, "");
    ASSERT_TRUE(cam.source);
    EXPECT_NE(dynamic_cast<svg::UVCSource2*>(cam.source.get()), nullptr);
    EXPECT_TRUE(cam.calls.empty());
    cam.source.reset();
    {
        qovtest::FakeV4L2Device device;
        qovtest::FakeV4L2Device::Format yuyv;
        yuyv.fourcc = V4L2_PIX_FMT_YUYV;
        yuyv.sizes = {{320, 240}};
        yuyv.intervals = {{1, 30}};
        device.formats = {yuyv};
        svg::RenderLock lock;
        svg::TopLevel root(&lock);
        root.setCaptureDevices({{1, "fake", device.path, ""}}, {});
        svg::Document document(&root, nullptr, nullptr);
        auto live = std::make_shared<ResAcRTStream>(nullptr, URI::fromString("videoin://1/0"), URI(), -1);
        Result c = openWith(live, "", 0, false, &document);
        ASSERT_TRUE(c.source);
        EXPECT_NE(dynamic_cast<svg::UVCSource2*>(c.source.get()), nullptr);
        EXPECT_TRUE(c.calls.empty());
    }
    // GIF files go to the GIF source through the accessor form; a header alone is too short.
    const std::string screen("GIF89a\x02\x00\x01\x00\x00\x00\x00", 13);
    Result gif = openWith(served("a.gif", screen), "image/gif");
    ASSERT_TRUE(gif.source);
    EXPECT_NE(dynamic_cast<svg::GIFSource2*>(gif.source.get()), nullptr);
    EXPECT_TRUE(gif.calls.empty());
    EXPECT_FALSE(openWith(served("b.gif", "GIF89a"), "image/gif").source);
    auto other = std::make_shared<ResAcRTStream>(nullptr, URI::fromString("mms://127.0.0.1/x"), URI(), -1);
    Result none = openWith(other, "");
    EXPECT_FALSE(none.source);
    EXPECT_TRUE(none.calls.empty());
}

TEST_F(MMSource2FactoryTest, simulatedRTSPPlaysOnlyLocalFiles)
{
    std::filesystem::create_directories(m_oFiles.dir() + "/data/videos");
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
    qovtest::writeFile(m_oFiles.dir() + "/data/doc.svg", svg);
    auto captured = std::make_shared<ResAcRTStream>(nullptr, URI::fromString("rtsp://captured/videos/a.ts"), URI(), -1);
    {
        svg::RenderLock lock;
        svg::TopLevel root(&lock);
        svg::Document doc(&root, nullptr, nullptr);
        auto resource = m_oFiles.open(URI::fromFileName(m_oFiles.dir() + "/data/doc.svg"));
        ASSERT_TRUE(resource->get(ResAc::GET_DEFAULT));
        ASSERT_TRUE(doc.open(resource, ContentType("image/svg+xml")));
        Result r = openWith(captured, "", 0, false, &doc);
        const StandInSourceCall* call = opened(r);
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->kind, "rtsp");
        EXPECT_EQ(call->contentType, "rtsp/captured");
        EXPECT_EQ(call->uri, URI::fromFileName(m_oFiles.dir() + "/data/videos/a.ts"));
        doc.close();
    }
    {
        svg::RenderLock lock;
        svg::TopLevel root(&lock);
        root.setLogEnabled(true);
        svg::Document doc(&root, nullptr, nullptr);
        auto resource = served("doc.svg", svg);
        ASSERT_TRUE(doc.open(resource, ContentType("image/svg+xml")));
        Result r = openWith(captured, "", 0, false, &doc);
        EXPECT_FALSE(r.source);
        EXPECT_TRUE(r.calls.empty());
        bool alerted = false;
        for (const auto& e : root.takeRenderLog())
            alerted |= e.type == 8 && e.text == "Simulated streaming of RTSP stream is possible only on local file "
                                                "source, protocol was http.";
        EXPECT_TRUE(alerted);
        doc.close();
    }
}

TEST(RedirectionsTest, asxScannerReadsQuotedHrefsOfRefElements)
{
    EXPECT_EQ(svg::scanASX("<ref href=\"rtsp://a/b\">").toString(), "rtsp://a/b");
    EXPECT_EQ(svg::scanASX("< \n REF\tHREF\n=\n'http://a/b\">").toString(), "http://a/b");
    EXPECT_TRUE(svg::scanASX("<ref href=rtsp://a/b>").isEmpty());          // unquoted
    EXPECT_TRUE(svg::scanASX("<ref href=\"rtsp://a<b\">").isEmpty());      // '<' before the quote
    EXPECT_TRUE(svg::scanASX("<refx href=\"rtsp://a/b\">").isEmpty());     // another element
    EXPECT_TRUE(svg::scanASX("<entryref href=\"rtsp://a/b\">").isEmpty()); // another element
    EXPECT_TRUE(svg::scanASX("<ref href=\"videoin:0\">").isEmpty());       // not a live scheme
    EXPECT_EQ(svg::scanASX("<ref href=\"rtsp://a/1\"><ref href=\"udp://a/2\">").toString(), "udp://a/2");
    EXPECT_EQ(svg::scanASX("<ref x='1' href='rtsp://a/1'>").toString(), "rtsp://a/1");
    EXPECT_TRUE(svg::scanASX("<ref").isEmpty());
    EXPECT_EQ(svg::parseRAM("rtsp://a/b\r\n\r\n").toString(), "rtsp://a/b");
}

// ---- bad media over HTTP -------------------------------------------------------------------

class BadMediaTest : public ::testing::Test {
protected:
    // Serves the bytes from the Basic-protected folder and tries to open and play them with the
    // MIME type the server gives; returns the last status (or -1 when nothing opened).
    int play(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        qovtest::writeFile(m_oServer.www + "/auth/" + name, std::string(bytes.begin(), bytes.end()));
        return playServed(name);
    }
    int playServed(const std::string& name)
    {
        const auto start = std::chrono::steady_clock::now();
        auto resAc = m_oFiles.open(URI::fromString(url(name)));
        EXPECT_TRUE(resAc->get(ResAc::GET_DEFAULT));
        const std::string mime = resAc->getContentType().mimeType();
        svg::MMSource2UPtr source =
            MMSource2::openResAc(resAc, mime, nullptr, true, true, false, 0ms, 0ms, 0, 0, 0, 0, 0, -1, -1, -1, -1,
                                 std::string(), std::string(), std::string());
        int status = -1;
        if (source) {
            auto sinks = mediatest::attachRecordingSinks(*source);
            status = mediatest::playThrough(*source, 40ms, 1000);
            packets = 0;
            stopped = 0;
            for (const auto& s : sinks)
                if (s) {
                    packets += s->packets;
                    stopped += s->stopped ? 1 : 0;
                }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        return status;
    }
    std::string url(const std::string& name) const
    {
        return "http://alice:wonderland@127.0.0.1:" + std::to_string(m_oServer.port()) + "/auth/" + name;
    }
    std::string userURL(const std::string& name) const
    {
        return "http://alice:***@127.0.0.1:" + std::to_string(m_oServer.port()) + "/auth/" + name;
    }
    static std::vector<uint8_t> bytesOf(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<uint8_t> randomBytes(size_t n)
    {
        std::mt19937 random(12345);
        std::vector<uint8_t> b(n);
        for (auto& x : b)
            x = static_cast<uint8_t>(random() >> 7);
        return b;
    }
    void expectAlert(const std::string& text)
    {
        const std::string all = m_oLog.text();
        EXPECT_NE(all.find(text), std::string::npos) << all;
        EXPECT_EQ(all.find("wonderland"), std::string::npos) << all;
    }

    qovtest::Nginx m_oServer{kTypes};
    mediatest::ScratchFactory m_oFiles;
    LogCapture m_oLog{svg::loggerName(svg::MEDIA)};
    uint64_t packets = 0, stopped = 0;
};

TEST_F(BadMediaTest, aZeroLengthMP4DoesNotOpen)
{
    EXPECT_EQ(play("empty.mp4", {}), -1);
    expectAlert("failed opening multimedia parser on URI '" + userURL("empty.mp4") + "', MIME type 'video/mp4'");
}

TEST_F(BadMediaTest, anMP4CutInHalfWithItsIndexAtTheEndDoesNotOpen)
{
    std::vector<uint8_t> b = bytesOf(clip("clip.mp4"));
    b.resize(b.size() / 2);
    EXPECT_EQ(play("half.mp4", b), -1);
    expectAlert("failed opening multimedia parser on URI '" + userURL("half.mp4") + "', MIME type 'video/mp4'");
}

TEST_F(BadMediaTest, aFaststartMP4CutAt60PercentPlaysToTheCut)
{
    std::vector<uint8_t> b = bytesOf(clip("faststart.mp4"));
    b.resize(b.size() * 6 / 10);
    EXPECT_EQ(play("cut.mp4", b), MMSource2::DEMUX_END);
    EXPECT_GT(packets, 20u);
    EXPECT_LT(packets, 145u);
    EXPECT_EQ(stopped, 2u); // both decoders drained
}

TEST_F(BadMediaTest, anMP4NamedMKVDoesNotOpen)
{
    EXPECT_EQ(play("wrong.mkv", bytesOf(clip("clip.mp4"))), -1);
    expectAlert("failed opening multimedia parser on URI '" + userURL("wrong.mkv") + "', MIME type 'video/x-matroska'");
}

TEST_F(BadMediaTest, twentyRandomBytesAreTooFewToProbe)
{
    EXPECT_EQ(play("short.mpg", randomBytes(20)), -1);
    expectAlert("not enough data could be read for probing media type of URI '" + userURL("short.mpg") + "'");
    expectAlert("multimedia MIME type 'video/mpeg' for URI '" + userURL("short.mpg") + "' not supported");
}

TEST_F(BadMediaTest, twoThousandRandomBytesAreNotMedia)
{
    EXPECT_EQ(play("noise.mpg", randomBytes(2000)), -1);
    EXPECT_EQ(m_oLog.text().find("wonderland"), std::string::npos);
    EXPECT_NE(m_oLog.text().find("' not supported"), std::string::npos);
}

TEST_F(BadMediaTest, anUnknownMimeTypeIsNotSupported)
{
    EXPECT_EQ(play("clip.bin", bytesOf(clip("clip.mp4"))), -1);
    expectAlert("multimedia MIME type 'application/x-unknown-media' for URI '" + userURL("clip.bin") +
                "' not supported");
}

// Longer than the play of a stopped transfer takes under any load: only a hang reaches it.
constexpr auto kHangWatch = 120s;

// Runs `call` here while a watch ends the test process if the call has not returned by
// kHangWatch: a hang fails, named, instead of holding CTest for its whole time limit.
template <class Call>
auto returnsBeforeTheWatch(Call&& call)
{
    std::promise<void> returned;
    std::thread watch([done = returned.get_future()] {
        if (done.wait_for(kHangWatch) != std::future_status::ready) {
            std::fprintf(stderr, "The call did not return within %lld s\n", static_cast<long long>(kHangWatch.count()));
            std::abort();
        }
    });
    auto result = call();
    returned.set_value();
    watch.join();
    return result;
}

// The stop of the server ends the play with a failure: with every network timeout far beyond
// the watch, only the end of the connection can end it (how soon is the stop cases' measure).
TEST(BadMediaStopTest, aServerStoppingMidFileFails)
{
    // A slow server: the whole clip takes seconds to arrive.
    qovtest::Nginx server(std::string(kTypes) + " limit_rate_after 160k; limit_rate 100k;");
    constexpr int kNoTimeout = 3600; // s, of the transfer's low-speed and connection limits
    static_assert(std::chrono::seconds(kNoTimeout) > 10 * kHangWatch);
    mediatest::ScratchFactory files([](ResourceFactoryConfig& c) { c.lowSpeedTime = c.connectTimeout = kNoTimeout; });
    qovtest::writeFile(server.www + "/auth/slow.avi", [] {
        std::ifstream in(clip("mjpeg.avi"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    auto resAc = files.open(
        URI::fromString("http://alice:wonderland@127.0.0.1:" + std::to_string(server.port()) + "/auth/slow.avi"));
    ASSERT_TRUE(resAc->get(ResAc::GET_DEFAULT));
    svg::MMSource2UPtr source =
        MMSource2::openResAc(resAc, resAc->getContentType().mimeType(), nullptr, true, true, false, 0ms, 0ms, 0, 0, 0,
                             0, 0, -1, -1, -1, -1, std::string(), std::string(), std::string());
    ASSERT_TRUE(source);
    auto sinks = mediatest::attachRecordingSinks(*source);
    EXPECT_EQ(source->demuxToTime(0ms, 0ms, svg::UTCClockValue(), 0ms, nullptr), MMSource2::DEMUX_CONTINUE);
    server.stop();
    LogCapture log(svg::loggerName(svg::MEDIA));
    EXPECT_EQ(returnsBeforeTheWatch([&] { return mediatest::playThrough(*source, 40ms, 1000, 40ms); }),
              MMSource2::DEMUX_FAILED);
    EXPECT_TRUE(resAc->hasError()); // the transfer ended as a failure, not as the clip's end
    EXPECT_LT(sinks[0]->packets, 50u);
    EXPECT_NE(log.text().find("I/O error"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("wonderland"), std::string::npos);
}

// Waits until every byte the accessor has left to read is here, so that a play through it demuxes
// what the steps ask for rather than what a busy server has sent so far (the source reads nothing
// that would wait, so a step before the bytes came sends nothing). False after about 60 s.
bool waitForTheRest(ResAc& resAc)
{
    for (int i = 0; i < 60000; ++i) {
        if (resAc.checkAvailable(std::numeric_limits<size_t>::max()))
            return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The network accessor seeks back by asking for a range again; once its server is gone, the seek
// fails, and the failure ends the clip instead of playing on from where the container stands.
TEST(BadMediaSeekTest, aFailedSeekOnAStreamThatCannotSeekBackIsAFailure)
{
    qovtest::Nginx server(kTypes);
    mediatest::ScratchFactory files;
    qovtest::writeFile(server.www + "/big.avi", [] {
        std::ifstream in(clip("mjpeg.avi"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    auto resAc = files.open(URI::fromString(server.url("/big.avi")));
    ASSERT_TRUE(resAc->get(ResAc::GET_DEFAULT));
    svg::MMSource2UPtr source =
        MMSource2::openResAc(resAc, "video/x-msvideo", nullptr, true, true, false, 0ms, 0ms, 0, 0, 0, 0, 0, -1, -1, -1,
                             -1, std::string(), std::string(), std::string());
    ASSERT_TRUE(source);
    auto sinks = mediatest::attachRecordingSinks(*source);
    ASSERT_TRUE(waitForTheRest(*resAc));
    EXPECT_EQ(mediatest::playThrough(*source, 40ms, 40), MMSource2::DEMUX_CONTINUE);
    const uint64_t sent = sinks[0]->packets;
    EXPECT_GT(sent, 30u);
    // With its server there, back to the start and on: the same packets again.
    EXPECT_EQ(source->demuxToTime(0ms, 0ms, svg::UTCClockValue(), 0ms, nullptr), MMSource2::DEMUX_CONTINUE);
    ASSERT_TRUE(waitForTheRest(*resAc));
    EXPECT_EQ(mediatest::playThrough(*source, 40ms, 40), MMSource2::DEMUX_CONTINUE);
    const uint64_t again = sinks[0]->packets;
    EXPECT_GT(again, sent + 30u);
    server.stop();
    EXPECT_EQ(source->demuxToTime(0ms, 0ms, svg::UTCClockValue(), 0ms, nullptr), MMSource2::DEMUX_FAILED);
    EXPECT_EQ(sinks[0]->packets, again);
}

} // namespace
