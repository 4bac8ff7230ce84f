// The video element and its media in documents: traits, pinned boxes, stream choice, masks,
// learnt durations, seeking and looping, and media that cannot be shown.
#include "device/svglib/media/VideoMedia.h"
#include "device/resac/ResAcData.h"
#include "device/resac/logs/RenderLogEntry.h"
#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/media/FFMPEGVideoDecoder.h"
#include "device/svglib/paint/AsyncVideoSurface.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/media/MultiMedia.h"
#include "device/svglib/media/tests/BitmapSubtitles.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/tests/HeldWebServer.h"
#include "device/svglib/media/tests/VideoTestSupport.h"
#include "device/svglib/media/internal/SourceOpening.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace videotest;
using svg::Video;
using svg::VideoMedia;

const std::string kSvgOpen = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                             "xmlns:qov='http://www.morvanel.com/ns/qov' ";

std::string svgDoc(int w, int h, const std::string& body)
{
    return kSvgOpen + "width='" + std::to_string(w) + "' height='" + std::to_string(h) + "' viewBox='0 0 " +
           std::to_string(w) + " " + std::to_string(h) + "'>" + body + "</svg>";
}

bool makeClip(const std::string& path, const std::string& size, double seconds, const std::string& options,
              int rate = 25)
{
    return run(ff() + "-f lavfi -i testsrc2=size=" + size + ":rate=" + std::to_string(rate) +
               ":duration=" + std::to_string(seconds) + " " + options + " '" + path + "'");
}

Video* videoOf(svg::testing::DocumentFrameDriver& d, const char* id)
{
    return d.document() ? dynamic_cast<Video*>(d.document()->getElementById(id)) : nullptr;
}

VideoMedia* mediaOf(Video* v)
{
    return v ? dynamic_cast<VideoMedia*>(v->media()) : nullptr;
}

TEST(VideoElementTest, keywordsAreConsumedAndRejectedValuesFallBack)
{
    Scratch s;
    std::ofstream(s.dir + "/doc.svg") << svgDoc(
        100, 100,
        "<video id='a' transformBehavior='sideways' overlay='top' width='10' height='10'/>"
        "<video id='b' transformBehavior='pinned180' width='10' height='10'/>");
    svg::testing::DocumentFrameDriver d(100, 100);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    Video* a = videoOf(d, "a");
    Video* b = videoOf(d, "b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->transformBehavior, Video::Geometric);
    EXPECT_EQ(b->transformBehavior, Video::Pinned180);
    std::string text;
    EXPECT_EQ(a->getStringTrait(Video::TraitOverlay, false, svg::ClockValue(svg::ticks(0)), text), 0);
    EXPECT_EQ(text, "top");
    EXPECT_EQ(b->getStringTrait(Video::TraitTransformBehavior, false, svg::ClockValue(svg::ticks(0)), text), 0);
    EXPECT_EQ(text, "pinned180");
    EXPECT_EQ(b->setStringTrait(Video::TraitTransformBehavior, "sideways", nullptr), 15);
    EXPECT_EQ(b->transformBehavior, Video::Geometric);
    EXPECT_EQ(b->setStringTrait(Video::TraitTransformBehavior, "pinned90", nullptr), 0);
    EXPECT_EQ(b->transformBehavior, Video::Pinned90);
    EXPECT_EQ(b->setStringTrait(7, "top", nullptr), 9);
    EXPECT_EQ(b->getStringTrait(7, false, svg::ClockValue(svg::ticks(0)), text), 9);
    // Through the trait table, by name.
    svg::TraitAccess::TraitInfo info;
    ASSERT_TRUE(a->lookupTrait(XMLName(svg::SVG::OVERLAY, XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, Video::TraitOverlay);
}

TEST(VideoElementTest, aPinnedVideosBoxIsItsPictureInDevicePixelsAroundTheAnchor)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/hd.mp4", "1920x1080", 0.2, "-c:v libx264 -preset ultrafast"));
    std::ofstream(s.dir + "/doc.svg") << svgDoc(
        1000, 800,
        "<video id='v' xlink:href='hd.mp4' x='500' y='400' width='10' height='10' transformBehavior='pinned90' "
        "begin='0s' dur='1s'/><video id='w' x='500' y='400' width='10' height='10' transformBehavior='pinned'/>");
    svg::testing::DocumentFrameDriver d(1000, 800);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    d.frame(20);
    Video* v = videoOf(d, "v");
    ASSERT_TRUE(mediaOf(v));
    float x0, y0, x1, y1;
    ASSERT_TRUE(v->getDeviceBoundingBox(x0, y0, x1, y1, d.document(), svg::ClockValue(svg::ticks(20000000))));
    EXPECT_FLOAT_EQ(x0, -40);
    EXPECT_FLOAT_EQ(x1, 1040);
    EXPECT_FLOAT_EQ(y0, -560);
    EXPECT_FLOAT_EQ(y1, 1360);
    // Nothing playing: no box.
    EXPECT_FALSE(
        videoOf(d, "w")->getDeviceBoundingBox(x0, y0, x1, y1, d.document(), svg::ClockValue(svg::ticks(20000000))));
}

TEST(VideoMediaTest, theAudioSelectorPicksByNumberOrLanguageAndBitmapSubtitlesWin)
{
    Scratch s;
    const std::string clip = s.dir + "/tracks.mkv";
    std::ofstream(s.dir + "/en.srt") << "1\n00:00:00,000 --> 00:00:01,000\nhello\n";
    ASSERT_TRUE(run(ff() +
                    "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i sine=duration=1 "
                    "-f lavfi -i sine=frequency=880:duration=1 -i '" +
                    s.dir +
                    "/en.srt' "
                    "-map 0:v -map 1:a -map 3:s -map 2:a -metadata:s:a:0 language=fra -metadata:s:a:1 "
                    "language=deu -metadata:s:s:0 language=eng -c:v libx264 -preset ultrafast -c:a aac "
                    "-c:s srt '" +
                    clip + "'"));
    // The same tracks and English DVD bitmap subtitles at 4: the bitmap stream wins over the text
    // at 2.
    ASSERT_TRUE(subtitletest::writeBitmapSubtitleFile(s.dir + "/dvd.mkv", "dvdsub", "eng"));
    ASSERT_TRUE(run(ff() + "-i '" + clip + "' -i '" + s.dir + "/dvd.mkv' -map 0 -map 1 -c copy '" + s.dir +
                    "/bitmap.mkv'"));
    struct Case {
        const char* file;
        const char* audio;
        const char* subtitles;
        int32_t audioIdx, subtitleIdx;
    } cases[] = {
        {"tracks.mkv", "#2", "", 3, -1}, // the second audio stream, counted from 1
        {"tracks.mkv", "#0", "", 1, -1}, // never a match by number: the first audio stream
        {"tracks.mkv", "#x", "", 1, -1},
        {"tracks.mkv", "deu", "eng", 3, 2}, // by language; the English text subtitles
        {"tracks.mkv", "", "fra", 1, -1},
        {"bitmap.mkv", "", "eng", 1, 4},
    };
    for (const Case& c : cases) {
        std::ofstream(s.dir + "/doc.svg")
            << svgDoc(160, 120,
                      std::string("<video id='v' xlink:href='") + c.file +
                          "' width='160' height='120' begin='0s' dur='1s' qov:audio='" + c.audio +
                          "' qov:subtitles='" + c.subtitles + "'/>");
        svg::testing::DocumentFrameDriver d(160, 120);
        ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
        d.frame(20);
        VideoMedia* m = mediaOf(videoOf(d, "v"));
        ASSERT_TRUE(m) << c.audio;
        int32_t video, audio, subtitle, page;
        m->chooseStreams(video, audio, subtitle, page);
        EXPECT_EQ(video, 0) << c.audio;
        EXPECT_EQ(audio, c.audioIdx) << c.audio;
        EXPECT_EQ(subtitle, c.subtitleIdx) << c.file << " " << c.audio << " " << c.subtitles;
    }
}

// Chosen text subtitles are drawn over the picture at their time, and only then.
TEST(VideoMediaTest, chosenSubtitlesAreDrawnOverThePictureAtTheirTime)
{
    Scratch s;
    std::ofstream(s.dir + "/en.srt") << "1\n00:00:00,500 --> 00:00:01,500\nHELLO WORLD\n";
    ASSERT_TRUE(run(ff() + "-f lavfi -i color=black:size=320x240:rate=25:duration=2 -i '" + s.dir +
                    "/en.srt' -map 0:v -map 1:s -metadata:s:s:0 language=eng -c:v libx264 -preset ultrafast "
                    "-c:s srt '" + s.dir + "/subs.mkv'"));
    // Pixels brighter than the black picture, in the picture's lower half.
    auto lit = [](svg::testing::DocumentFrameDriver& d) {
        int n = 0;
        for (int y = kH / 2; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                n += (d.pixel(x, y) & 0xff) > 0x80;
        return n;
    };
    for (const char* selector : {"eng", ""}) {
        writeDocument(s.dir + "/doc.svg", "subs.mkv", std::string("dur='2s' qov:subtitles='") + selector + "'");
        svg::testing::DocumentFrameDriver d(kW, kH);
        ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
        int before = 0, during = 0, after = 0;
        for (int64_t ms = 20; ms <= 1900; ms += 40) {
            d.frame(ms);
            if (ms == 300)
                before = lit(d);
            if (ms == 1020)
                during = lit(d);
            if (ms == 1860)
                after = lit(d);
        }
        EXPECT_EQ(before, 0) << selector;
        EXPECT_EQ(after, 0) << selector;
        if (*selector)
            EXPECT_GT(during, 100) << "no subtitle text drawn";
        else
            EXPECT_EQ(during, 0) << "subtitles drawn without a selector";
    }
}

// Under opacity 0.5 the picture and its subtitles are composed first and faded together over
// the red background: white text becomes pink (255, 128, 128), never white over a faded picture.
TEST(VideoMediaTest, aHalfOpaqueVideoFadesItsSubtitlesWithThePicture)
{
    Scratch s;
    std::ofstream(s.dir + "/en.srt") << "1\n00:00:00,500 --> 00:00:01,500\nHELLO WORLD\n";
    ASSERT_TRUE(run(ff() + "-f lavfi -i color=black:size=320x240:rate=25:duration=2 -i '" + s.dir +
                    "/en.srt' -map 0:v -map 1:s -metadata:s:s:0 language=eng -c:v libx264 -preset ultrafast "
                    "-c:s srt '" + s.dir + "/subs.mkv'"));
    for (const char* opacity : {"1", "0.5"}) {
        std::ofstream(s.dir + "/doc.svg") << svgDoc(
            kW, kH,
            std::string("<rect width='320' height='240' fill='red'/><video xlink:href='subs.mkv' width='320' "
                        "height='240' begin='0s' dur='2s' qov:subtitles='eng' opacity='") +
                opacity + "'/>");
        svg::testing::DocumentFrameDriver d(kW, kH);
        ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
        for (int64_t ms = 20; ms <= 1020; ms += 40)
            d.frame(ms);
        // The text's brightest green, and the picture's colour away from the text.
        int green = 0;
        for (int y = kH / 2; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                green = std::max(green, int((d.pixel(x, y) >> 8) & 0xff));
        const uint32_t picture = d.pixel(kW / 2, 10) & 0xffffff;
        if (std::string(opacity) == "1") {
            EXPECT_GT(green, 240) << "white text";
            EXPECT_EQ(picture, 0x000000u);
        } else {
            EXPECT_NEAR(green, 128, 12) << "the text is faded with the picture";
            EXPECT_NEAR(int((picture >> 16) & 0xff), 128, 3);
            EXPECT_EQ(picture & 0xffff, 0u);
        }
    }
}

TEST(VideoMediaTest, learntDurationsKeepTheLatest1024Resources)
{
    VideoMedia::forgetLearntDurations();
    for (int i = 0; i < 1030; ++i)
        VideoMedia::rememberDuration("file:/clip" + std::to_string(i) + ".mp4", svg::ticks(i));
    EXPECT_EQ(VideoMedia::learntDurationCount(), 1024u);
    svg::ticks t;
    EXPECT_FALSE(VideoMedia::learntDuration("file:/clip0.mp4", t));
    ASSERT_TRUE(VideoMedia::learntDuration("file:/clip1029.mp4", t));
    EXPECT_EQ(t.count(), 1029);
    VideoMedia::forgetLearntDurations();
}

TEST(VideoMediaTest, aMaskOfAnotherFrameRateIsDroppedAndTheVideoStillPlays)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/main.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast"));
    ASSERT_TRUE(makeClip(s.dir + "/mask.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast", 30));
    writeDocument(s.dir + "/doc.svg", "main.mp4", "dur='1s' qov:mask-href='mask.mp4'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    d.root().setLogEnabled(true);
    for (int k = 0; k < 8; ++k)
        d.frameAtNs(int64_t((k + 0.5) / 25 * 1e9));
    bool alert = false;
    for (const svg::RenderLogEntry& e : d.root().takeRenderLog())
        alert |= e.text == "Video mask must have the same frame rate as main video";
    EXPECT_TRUE(alert);
    EXPECT_GE(psnr(d, reference(s.dir + "/main.mp4", 7, ""), kW, kH), 35);
}

// A jump ahead seeks: the frame after a jump from 2 s to 10 s shows frame 250.
TEST(VideoMediaTest, aJumpAheadShowsTheFrameOfTheNewTime)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/long.mp4", "320x240", 12, "-c:v libx264 -preset ultrafast -g 25"));
    writeDocument(s.dir + "/doc.svg", "long.mp4", "dur='12s'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int k = 0; k <= 50; ++k)
        d.frameAtNs(int64_t((k + 0.5) / 25 * 1e9));
    d.frameAtNs(int64_t(250.5 / 25 * 1e9));
    EXPECT_GE(psnr(d, reference(s.dir + "/long.mp4", 250, ""), kW, kH), 35);
}

// A static document freezes; a video that begins later thaws it and plays: at 1.5 s a video
// that began at 1 s shows its frame 12.
TEST(VideoMediaTest, aVideoThatBeginsInAFrozenDocumentPlays)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/late.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast"));
    std::ofstream(s.dir + "/doc.svg") << svgDoc(
        kW, kH,
        "<rect width='320' height='240' fill='white'/><video id='v' xlink:href='late.mp4' width='320' "
        "height='240' begin='1s' dur='1s'/>");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int64_t ms = 0; ms <= 1500; ms += 20)
        d.frame(ms);
    EXPECT_TRUE(mediaOf(videoOf(d, "v")));
    EXPECT_GE(psnr(d, reference(s.dir + "/late.mp4", 12, ""), kW, kH), 35);
    // After its end the frozen picture goes: the document shows the white rectangle again.
    for (int64_t ms = 1520; ms <= 2200; ms += 20)
        d.frame(ms);
    EXPECT_EQ(d.pixel(kW / 2, kH / 2) & 0xffffff, 0xffffffu);
}

// repeatCount 3 on a 2 s clip: at 4.5 s the third play shows frame 12.
TEST(VideoMediaTest, aRepeatedVideoStartsAgainFromItsFirstFrame)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/two.mp4", "320x240", 2, "-c:v libx264 -preset ultrafast -g 25"));
    writeDocument(s.dir + "/doc.svg", "two.mp4", "repeatCount='3'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int64_t ms = 20; ms <= 4500; ms += 40)
        d.frame(ms);
    EXPECT_GE(psnr(d, reference(s.dir + "/two.mp4", 12, ""), kW, kH), 35);
}

// A file played again goes back to its start with its source and decoder kept (a new decoder
// at each pass made a second ring of pictures while the first was still on screen): the decoder
// has taken every packet of both passes, and the second pass shows its frames from the first.
TEST(VideoMediaTest, aRepeatedFileGoesBackToItsStartWithItsDecoderKept)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/two.mp4", "320x240", 2, "-c:v libx264 -preset ultrafast -g 25"));
    writeDocument(s.dir + "/doc.svg", "two.mp4", "id='v' repeatCount='3'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    auto decoderOf = [&]() -> const svg::FFMPEGVideoDecoder* {
        VideoMedia* m = mediaOf(videoOf(d, "v"));
        if (!m || m->videoSink().decoders().empty())
            return nullptr;
        // The file output decodes on a thread of its own.
        const auto* threaded = dynamic_cast<const svg::AsyncVideoSurface*>(m->videoSink().decoders().back().surface.get());
        return threaded ? dynamic_cast<const svg::FFMPEGVideoDecoder*>(threaded->decoder()) : nullptr;
    };
    for (int64_t ms = 20; ms <= 1980; ms += 40)
        d.frame(ms);
    const svg::FFMPEGVideoDecoder* first = decoderOf();
    ASSERT_TRUE(first);
    const uint64_t sentInFirstPass = first->packetsSent();
    EXPECT_GE(sentInFirstPass, 40u);
    const svg::MMSource2* source = mediaOf(videoOf(d, "v"))->source();
    d.frame(2020);
    EXPECT_GE(psnr(d, reference(s.dir + "/two.mp4", 0, ""), kW, kH), 35);
    for (int64_t ms = 2060; ms <= 2500; ms += 40)
        d.frame(ms);
    EXPECT_GE(psnr(d, reference(s.dir + "/two.mp4", 12, ""), kW, kH), 35);
    const svg::FFMPEGVideoDecoder* second = decoderOf();
    ASSERT_TRUE(second);
    EXPECT_EQ(mediaOf(videoOf(d, "v"))->source(), source);
    EXPECT_GT(second->packetsSent(), sentInFirstPass);
}

// A file replaced between two passes (a new version renamed into its place, as a content system
// does) plays on in the version it opened until its pass ends, and the next pass plays the new
// version from its first frame: opened anew, since the source's index and offsets are those of
// the version it opened (rewound into the new one, they decoded nothing: one still picture).
TEST(VideoMediaTest, aFileReplacedDuringAPassPlaysItsNewVersionFromTheNextPass)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/two.mp4", "320x240", 2, "-c:v libx264 -preset ultrafast -g 25"));
    ASSERT_TRUE(makeClip(s.dir + "/new.mp4", "320x240", 2, "-vf negate -c:v libx264 -preset ultrafast -g 25"));
    const std::vector<uint8_t> oldLast = reference(s.dir + "/two.mp4", 49, "");
    const std::vector<uint8_t> newFirst = reference(s.dir + "/new.mp4", 0, "");
    const std::vector<uint8_t> newLater = reference(s.dir + "/new.mp4", 12, "");
    writeDocument(s.dir + "/doc.svg", "two.mp4", "id='v' repeatCount='3'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int64_t ms = 20; ms <= 1500; ms += 40)
        d.frame(ms);
    ASSERT_TRUE(mediaOf(videoOf(d, "v")));
    std::filesystem::rename(s.dir + "/new.mp4", s.dir + "/two.mp4");
    for (int64_t ms = 1540; ms <= 1980; ms += 40)
        d.frame(ms);
    EXPECT_GE(psnr(d, oldLast, kW, kH), 35) << "the pass that plays goes on in its version";
    d.frame(2020);
    EXPECT_GE(psnr(d, newFirst, kW, kH), 35) << "the next pass begins with the new version's first frame";
    for (int64_t ms = 2060; ms <= 2500; ms += 40)
        d.frame(ms);
    EXPECT_GE(psnr(d, newLater, kW, kH), 35);
}

// A file opened anew at its loop point (its version changed: it cannot be rewound into) keeps
// its last picture on screen until the new source has a picture of its own. Here the new
// version's pictures never come (its header is there, its data cut off after it): the last
// picture of the pass before stays, where nothing (the background) showed before.
TEST(VideoMediaTest, aFileOpenedAnewHoldsItsLastPictureUntilTheNewSourceHasOne)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/two.mp4", "320x240", 2, "-c:v libx264 -preset ultrafast -g 25"));
    ASSERT_TRUE(makeClip(s.dir + "/new.mp4", "320x240", 2,
                         "-vf negate -c:v libx264 -preset ultrafast -g 25 -movflags +faststart"));
    {
        // Cut after the index (the top-level boxes before the media data).
        std::ifstream in(s.dir + "/new.mp4", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        size_t at = 0, cut = 0;
        while (at + 8 <= bytes.size()) {
            const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
            const uint32_t size = b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
            if (std::string(&bytes[at + 4], 4) == "mdat") {
                cut = at + 16;
                break;
            }
            if (size < 8)
                break;
            at += size;
        }
        ASSERT_GT(cut, 0u);
        std::ofstream(s.dir + "/cut.mp4", std::ios::binary).write(bytes.data(), std::streamsize(cut));
    }
    const std::vector<uint8_t> oldLast = reference(s.dir + "/two.mp4", 49, "");
    writeDocument(s.dir + "/doc.svg", "two.mp4", "id='v' repeatCount='3'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int64_t ms = 20; ms <= 1980; ms += 40)
        d.frame(ms);
    ASSERT_GE(psnr(d, oldLast, kW, kH), 35);
    std::filesystem::rename(s.dir + "/cut.mp4", s.dir + "/two.mp4");
    for (int64_t ms = 2020; ms <= 2500; ms += 40) {
        d.frame(ms);
        EXPECT_GE(psnr(d, oldLast, kW, kH), 35) << ms << " ms";
    }
    VideoMedia* m = mediaOf(videoOf(d, "v"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->source()) << "the new version opened";
}

// In real-time play a clip whose bytes do not come is opened off the frame loop: 50 frames go
// by without a read that would wait, showing nothing (what a file shows before its first
// picture); once the bytes come, a later frame connects it and its first picture shows.
TEST(VideoMediaTest, inRealTimeAClipWhoseBytesDoNotComeLeavesTheFramesGoingOn)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/one.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast -g 25"));
    std::ifstream in(s.dir + "/one.mp4", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto resource = std::make_shared<mediatest::StalledData>(nullptr, URI::fromData(std::move(bytes), "video/mp4"), URI(), -1);
    resource->get(ResAc::GET_DEFAULT);
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(kW, kH);
    VideoMedia media(nullptr);
    media.setViewportAndFill(0, 0, kW, kH, "none", svg::PaintSpec(), 1, svg::AlignNone, 0, 0, svg::FitNone);
    ASSERT_TRUE(media.open(resource, ContentType("video/mp4"), false, svg::ticks(0), svg::ticks(0), 0, 0, 0, false, 0,
                           0, -1, -1, -1, -1, "", "", "", "", nullptr));
    const svg::vector<svg::Region> all;
    auto frame = [&](int64_t ms) {
        media.renderAt(svg::ClockValue(svg::ticks(ms * 1000000)), d.context(), svg::Matrix::identity,
                       svg::Matrix::identity, 1, all, nullptr, 0, svg::SoundAlignNone);
    };
    for (int k = 0; k < 50; ++k) {
        frame(0);
        ASSERT_FALSE(media.source()) << "frame " << k;
    }
    EXPECT_EQ(resource->readsWhileStalled.load(), 0);
    EXPECT_FALSE(media.durationKnown);
    resource->open = true;
    // Frames until it connected (a safeguard bounds them; no time is measured).
    for (int k = 0; k < 20000 && (!media.source() || media.needsConnect()); ++k) {
        frame(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(media.source());
    EXPECT_FALSE(media.needsConnect());
    EXPECT_GE(media.videoIndex(), 0);
    EXPECT_TRUE(media.naturalDuration.isResolved());
}

// The media the frame loop opened in place before: a GIF, and a clip with its mask (either one
// held back). In real-time play each opens off the frame loop as a clip does: 50 frames go by
// without a read that would wait and with nothing shown; once the bytes come, a later frame
// connects it (with its mask).
struct HeldBackMedium {
    const char* name;
    bool gif;         // a GIF, no mask
    bool mainHeld;    // the video's bytes do not come
    bool maskHeld;    // the mask's bytes do not come
};

class HeldBackMediumTest : public ::testing::TestWithParam<HeldBackMedium> {};

TEST_P(HeldBackMediumTest, inRealTimeItsBytesNotComingLeavesTheFramesGoingOn)
{
    const HeldBackMedium c = GetParam();
    Scratch s;
    const std::string file = s.dir + (c.gif ? "/one.gif" : "/one.mp4");
    if (c.gif)
        ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=64x48:rate=10 -t 1 '" + file + "'"));
    else
        ASSERT_TRUE(makeClip(file, "320x240", 1, "-c:v libx264 -preset ultrafast -g 25"));
    const std::string mime = c.gif ? "image/gif" : "video/mp4";
    auto stalled = [&](bool held) {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto r = std::make_shared<mediatest::StalledData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)),
                                                          URI(), -1);
        r->get(ResAc::GET_DEFAULT);
        r->open = !held;
        return r;
    };
    auto resource = stalled(c.mainHeld);
    auto mask = c.gif ? nullptr : stalled(c.maskHeld); // the clip is its own mask: all checks pass
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(kW, kH);
    VideoMedia media(nullptr);
    media.setViewportAndFill(0, 0, kW, kH, "none", svg::PaintSpec(), 1, svg::AlignNone, 0, 0, svg::FitNone);
    ASSERT_TRUE(media.open(resource, ContentType(mime), false, svg::ticks(0), svg::ticks(0), 0, 0, 0, false, 0, 0, -1,
                           -1, -1, -1, "", "", "", "", mask));
    const svg::vector<svg::Region> all;
    auto frame = [&](int64_t ms) {
        media.renderAt(svg::ClockValue(svg::ticks(ms * 1000000)), d.context(), svg::Matrix::identity,
                       svg::Matrix::identity, 1, all, nullptr, 0, svg::SoundAlignNone);
    };
    for (int k = 0; k < 50; ++k) {
        frame(0);
        ASSERT_TRUE(media.openPending) << "frame " << k;
        ASSERT_LT(media.videoIndex(), 0) << "frame " << k; // not connected
    }
    EXPECT_EQ(resource->readsWhileStalled.load(), 0);
    if (mask) {
        EXPECT_EQ(mask->readsWhileStalled.load(), 0);
    }
    EXPECT_FALSE(media.durationKnown);
    resource->open = true;
    if (mask)
        mask->open = true;
    // Frames until it connected (a safeguard bounds them; no time is measured). The video's
    // source may be here before its mask's: connected is what counts.
    for (int k = 0; k < 20000 && media.videoIndex() < 0; ++k) {
        frame(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(media.source());
    EXPECT_FALSE(media.openPending);
    EXPECT_FALSE(media.needsConnect());
    EXPECT_GE(media.videoIndex(), 0);
    EXPECT_EQ(media.maskSource() != nullptr, mask != nullptr);
    EXPECT_EQ(media.source()->streams[0]->info->codec, c.gif ? QOV_CODEC_GIF : QOV_CODEC_H264);
}

INSTANTIATE_TEST_SUITE_P(Media, HeldBackMediumTest,
                         ::testing::Values(HeldBackMedium{"gif", true, true, false},
                                           HeldBackMedium{"maskedClipHeld", false, true, false},
                                           HeldBackMedium{"maskOfAClipHeld", false, false, true},
                                           HeldBackMedium{"maskAndClipHeld", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A video that does not open fails its item at once, its mask's open still on the way dropped
// unwaited; a mask that does not open is said and the video plays alone.
TEST(VideoMediaTest, aMaskedClipThatDoesNotOpenFailsWithoutWaitingForItsMask)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/one.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast -g 25"));
    std::ifstream in(s.dir + "/one.mp4", std::ios::binary);
    const std::vector<uint8_t> clipBytes((std::istreambuf_iterator<char>(in)), {});
    auto data = [](std::vector<uint8_t> bytes, bool open) {
        auto r = std::make_shared<mediatest::StalledData>(nullptr, URI::fromData(std::move(bytes), "video/mp4"), URI(),
                                                          -1);
        r->get(ResAc::GET_DEFAULT);
        r->open = open;
        return r;
    };
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(kW, kH);
    const svg::vector<svg::Region> all;
    auto frames = [&](VideoMedia& media) {
        for (int k = 0; k < 20000 && media.openPending; ++k) {
            media.renderAt(svg::ClockValue(svg::ticks(0)), d.context(), svg::Matrix::identity, svg::Matrix::identity,
                           1, all, nullptr, 0, svg::SoundAlignNone);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    {
        VideoMedia media(nullptr);
        auto heldMask = data(clipBytes, false);
        ASSERT_TRUE(media.open(data(std::vector<uint8_t>(4096, 0x11), true), ContentType("video/mp4"), false,
                               svg::ticks(0), svg::ticks(0), 0, 0, 0, false, 0, 0, -1, -1, -1, -1, "", "", "", "",
                               heldMask));
        frames(media);
        EXPECT_FALSE(media.openPending);
        EXPECT_FALSE(media.source());
        EXPECT_TRUE(media.durationKnown);
        EXPECT_EQ(media.naturalDuration.ticks, svg::ticks(0));
        EXPECT_EQ(heldMask->readsWhileStalled.load(), 0);
    }
    {
        VideoMedia media(nullptr);
        ASSERT_TRUE(media.open(data(clipBytes, true), ContentType("video/mp4"), false, svg::ticks(0), svg::ticks(0), 0,
                               0, 0, false, 0, 0, -1, -1, -1, -1, "", "", "", "",
                               data(std::vector<uint8_t>(4096, 0x11), true)));
        frames(media);
        EXPECT_FALSE(media.openPending);
        ASSERT_TRUE(media.source());
        EXPECT_FALSE(media.maskSource());
    }
}

// A script `Image` of a video finds its size off the frame loop: while the bytes do not come,
// each look answers "not yet" at once and reads nothing that would wait; dropping the look
// cancels it; once they come, a later look gives the size.
TEST(VideoMediaTest, aScriptImageOfAVideoWhoseBytesDoNotComeIsSizedLater)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/one.mp4", "320x240", 0.2, "-c:v libx264 -preset ultrafast"));
    std::ifstream in(s.dir + "/one.mp4", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto resource = std::make_shared<mediatest::StalledData>(nullptr, URI::fromData(std::move(bytes), "video/mp4"), URI(), -1);
    resource->get(ResAc::GET_DEFAULT);
    const mediatest::RealTimeRender realTime;
    float w = -1, h = -1;
    {
        std::shared_ptr<void> dropped;
        EXPECT_FALSE(VideoMedia::naturalSize(resource, ContentType("video/mp4"), dropped, w, h));
        EXPECT_TRUE(dropped);
    } // cancelled here, not waited for
    std::shared_ptr<void> lookup;
    for (int k = 0; k < 50; ++k)
        ASSERT_FALSE(VideoMedia::naturalSize(resource, ContentType("video/mp4"), lookup, w, h)) << "look " << k;
    EXPECT_EQ(resource->readsWhileStalled.load(), 0);
    resource->open = true;
    bool done = false;
    for (int k = 0; k < 20000 && !done; ++k) {
        done = VideoMedia::naturalSize(resource, ContentType("video/mp4"), lookup, w, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done);
    EXPECT_FALSE(lookup);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

// A script `Image` of a video on a web server reads through a network accessor of its own (no
// cache), whose every read waits on the link: its size is found by a worker that reads a copy
// of it, so that while the server holds the bytes each look answers "not yet" at once and the
// accessor handed in is never read (an open on the asking thread would hang the test here).
TEST(VideoMediaTest, aScriptImageOfAVideoOverTheNetworkIsSizedOnAWorkerWhileItsServerHoldsTheBytes)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/one.mp4", "320x240", 0.2, "-c:v libx264 -preset ultrafast"));
    mediatest::ScratchFactory scratch;
    mediatest::HeldWebServer server(s.dir + "/one.mp4");
    std::shared_ptr<ResAc> resource = scratch.open(URI::fromString(server.peer->url("/one.mp4")));
    ASSERT_EQ(resource->type(), ResAc::TYPE_NET);
    ASSERT_TRUE(resource->get(ResAc::GET_DEFAULT)); // the image's own fetch: its headers
    const mediatest::RealTimeRender realTime;
    float w = -1, h = -1;
    std::shared_ptr<void> lookup;
    for (int k = 0; k < 50; ++k)
        ASSERT_FALSE(VideoMedia::naturalSize(resource, ContentType("video/mp4"), lookup, w, h)) << "look " << k;
    EXPECT_EQ(resource->position(), 0);
    server.release();
    bool done = false;
    for (int k = 0; k < 20000 && !done; ++k) {
        done = VideoMedia::naturalSize(resource, ContentType("video/mp4"), lookup, w, h);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(resource->position(), 0);
}

// A document of one video of `url` (320x240, id "v") at `path`.
void writeVideoDocument(const std::string& path, const std::string& url)
{
    std::ofstream(path) << svgDoc(kW, kH, "<video id='v' xlink:href='" + url + "' width='320' height='240'/>");
}

// The GET requests for `/name` in a held web server's log (one request a line).
size_t getsIn(const std::string& log, const std::string& name)
{
    std::istringstream lines(log);
    size_t n = 0;
    for (std::string line; std::getline(lines, line);)
        n += line == "GET /" + name;
    return n;
}
// A one-second clip served by a HeldWebServer (its bodies let go) and played through a plain
// network accessor (no cache) in a document of its own, in real time.
struct PlainNetworkClip {
    static constexpr const char* kIndexFirst = "-c:v libx264 -preset ultrafast -g 25 -movflags +faststart";
    // `attributes`: more of the video element's (its timing); `options`: the clip's encoding.
    // `hold`: what the server's hold() holds back.
    explicit PlainNetworkClip(const std::string& attributes = std::string(), const std::string& options = kIndexFirst,
                              const std::string& size = "320x240",
                              mediatest::HeldWebServer::Hold hold = mediatest::HeldWebServer::Hold::Body)
    {
        made = makeClip(s.dir + "/one.mp4", size, 1, options);
        server = std::make_unique<mediatest::HeldWebServer>(s.dir + "/one.mp4", hold);
        server->release();
        std::ofstream(s.dir + "/doc.svg") << svgDoc(kW, kH,
                                                    "<video id='v' xlink:href='" + server->peer->url("/one.mp4") +
                                                        "' width='320' height='240' " + attributes + "/>");
        made = made && d.open(s.dir + "/doc.svg");
    }
    // Frames until the clip is connected, and with `shown` until it drew a picture (a safeguard
    // bounds them; no time is measured).
    bool connect(bool shown)
    {
        for (int k = 0; k < 20000 && !(media && media->videoIndex() >= 0 && media->source() &&
                                       (!shown || media->showsPicture()));
             ++k) {
            d.frame(ms);
            media = mediaOf(videoOf(d, "v"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return media && media->source() && media->videoIndex() >= 0;
    }
    // The pixels of the clip's middle line, one in eight.
    std::vector<uint32_t> row()
    {
        std::vector<uint32_t> r;
        for (int x = 0; x < 320; x += 8)
            r.push_back(d.pixel(x, 120));
        return r;
    }
    size_t gets() const
    {
        const std::string log = server->peer->log();
        size_t n = 0;
        for (size_t at = log.find("GET /one.mp4"); at != std::string::npos; at = log.find("GET /one.mp4", at + 1))
            ++n;
        return n;
    }
    Scratch s;
    bool made = false;
    std::unique_ptr<mediatest::HeldWebServer> server;
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d{kW, kH};
    VideoMedia* media = nullptr;
    int64_t ms = 100;
};

// A clip over a plain network accessor (no cache) is asked for once per open: its open's worker
// makes the one fetch, which the element's accessor then takes over, and the clip plays from it
// (the frame loop's own fetch before it held the frame for its headers' round trip, and was a
// second request).
TEST(VideoMediaTest, aClipOverAPlainNetworkAccessorIsAskedForOncePerOpen)
{
    PlainNetworkClip c;
    ASSERT_TRUE(c.made);
    ASSERT_TRUE(c.connect(false));
    c.d.frame(200);
    EXPECT_EQ(c.gets(), 1u) << c.server->peer->log();
}

// A clip whose server's type says nothing of it (a name it has no type for, a text type, no type
// at all), over a plain network accessor, in an element that plays clips (`video`) and in one
// that shows any medium (`animation`, whose open is a SMIL reference's): what it is comes from
// its first bytes, which the open's worker reads from the one fetch the clip then plays from (the
// look's return to the start asks for nothing again). While the server holds the body every
// frame goes on without the clip; before, the frame loop fetched it and read it as its served
// type (refused), or waited for the fetch; the `animation` asked for it three times (a get, a
// look at its signature, a get of the whole).
struct GenericTypeCase {
    const char* name;
    const char* file; // served under this name: typed by it
};

struct ClipElement {
    const char* name;
    const char* markup; // the element, before its reference
};

class GenericTypedClipTest : public ::testing::TestWithParam<std::tuple<ClipElement, GenericTypeCase>> {};

// The clip of the element `v` of the driven document, once it has one.
VideoMedia* clipOf(svg::testing::DocumentFrameDriver& d)
{
    auto* player = d.document() ? dynamic_cast<svg::MediaPlayer*>(d.document()->getElementById("v")) : nullptr;
    return player ? dynamic_cast<VideoMedia*>(player->media()) : nullptr;
}

// The clip `v` of `d`, whose `server` holds `file`'s body: frames go on while it is held (one that
// waited would hang here), no clip yet; once it is let go, frames until the clip connected (a
// safeguard bounds them; no time is measured; the document time moves, as a player's does: a
// look is followed by the media step of each frame), asked for once.
void opensOnceReleased(svg::testing::DocumentFrameDriver& d, mediatest::HeldWebServer& server, const std::string& file)
{
    for (int k = 0; k < 20; ++k)
        d.frame(10 * k);
    VideoMedia* media = clipOf(d);
    EXPECT_FALSE(media && media->source());
    server.release();
    int64_t ms = 200;
    for (int k = 0; k < 20000 && !(media && media->videoIndex() >= 0); ++k) {
        ms = 200 + k / 10;
        d.frame(ms);
        media = clipOf(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(media && media->source());
    EXPECT_GE(media->videoIndex(), 0);
    d.frame(ms + 40);
    const std::string log = server.peer->log();
    EXPECT_EQ(getsIn(log, file), 1u) << log;
}

TEST_P(GenericTypedClipTest, isAskedForOncePerOpenAndPlaysAsItsBytesSay)
{
    const ClipElement& e = std::get<0>(GetParam());
    const GenericTypeCase& c = std::get<1>(GetParam());
    Scratch s;
    const std::string clip = s.dir + "/" + c.file;
    ASSERT_TRUE(makeClip(clip, "320x240", 5, "-c:v libx264 -preset ultrafast -g 25 -movflags +faststart -f mp4"));
    mediatest::HeldWebServer server(clip);
    std::ofstream(s.dir + "/doc.svg") << svgDoc(kW, kH,
                                                std::string(e.markup) + " id='v' xlink:href='" +
                                                    server.peer->url(std::string("/") + c.file) +
                                                    "' width='320' height='240'/>");
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    opensOnceReleased(d, server, c.file);
}

INSTANTIATE_TEST_SUITE_P(ServedTypes, GenericTypedClipTest,
                         ::testing::Combine(::testing::Values(ClipElement{"video", "<video"},
                                                              ClipElement{"animation", "<animation"}),
                                            ::testing::Values(GenericTypeCase{"octetStream", "one.bin"},
                                                              GenericTypeCase{"textPlain", "one.txt"},
                                                              GenericTypeCase{"none", "one"})),
                         [](const ::testing::TestParamInfo<std::tuple<ClipElement, GenericTypeCase>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// A looping GIF in a `video` element, served as `image/gif` or as `application/octet-stream` (its
// bytes then tell what it is), with the cache off, on, or past its free-space floor (nothing is
// stored: it is read from the network as it comes): it opens on a worker as any clip does, asked
// for once, and while its server holds the body no frame waits for it (one that waited would hang
// here). Before, with the cache off or full, the GIF source read the network body on the frame
// loop and each pass asked for it anew; served untyped with the cache off, it did not open.
enum class GifCache { Off, On, Full };

struct GifClipRow {
    const char* file; // served under this name: typed by it
    GifCache cache;
};

class GifClipTest : public ::testing::TestWithParam<GifClipRow> {};

TEST_P(GifClipTest, opensOnAWorkerAskedForOnce)
{
    const GifClipRow& row = GetParam();
    Scratch s;
    const std::string gif = s.dir + "/" + row.file;
    ASSERT_TRUE(run(ff() + "-f lavfi -i color=c=0xe03030:size=160x120:rate=10 -t 2 -f gif '" + gif + "'"));
    mediatest::HeldWebServer server(gif);
    std::ofstream(s.dir + "/doc.svg") << svgDoc(kW, kH,
                                                "<video id='v' xlink:href='" + server.peer->url(std::string("/") + row.file) +
                                                    "' width='320' height='240' repeatCount='indefinite'/>");
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(kW, kH);
    ResourceFactoryConfig& config = d.factoryConfig(row.cache != GifCache::Off);
    config.minFreeSpace = row.cache == GifCache::Full ? 1.0f : 0.0f; // Full: every byte is past the floor
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    opensOnceReleased(d, server, row.file);
}

INSTANTIATE_TEST_SUITE_P(TypesAndCaches, GifClipTest,
                         ::testing::Values(GifClipRow{"one.gif", GifCache::Off}, GifClipRow{"one.gif", GifCache::On},
                                           GifClipRow{"one.gif", GifCache::Full},
                                           GifClipRow{"one.bin", GifCache::Off}, GifClipRow{"one.bin", GifCache::On},
                                           GifClipRow{"one.bin", GifCache::Full}),
                         [](const ::testing::TestParamInfo<GifClipRow>& i) {
                             const char* cache = i.param.cache == GifCache::Off  ? "cacheOff"
                                                 : i.param.cache == GifCache::On ? "cacheOn"
                                                                                 : "cacheFull";
                             return std::string(std::string(i.param.file) == "one.gif" ? "typed" : "octetStream") +
                                    "_" + cache;
                         });

// A picture whose server's type says nothing of it, in an element that shows any medium (an
// `animation`, whose open is a SMIL reference's; an `image`), over a plain network accessor: the
// look at its first bytes tells a picture, whose body the same fetch then brings whole on a
// worker; the picture opens from memory once it is here, asked for once, and no frame waits for
// its server meanwhile (one that waited would hang here). Before, it had not opened by the last
// of these frames (2 s of document time after the release).
class GenericTypedPictureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GenericTypedPictureTest, isReadWholeOffTheLoopAskedForOnce)
{
    Scratch s;
    ASSERT_TRUE(run(ff() + "-f lavfi -i color=c=0xc03030:size=64x48 -frames:v 1 -f image2 -c:v png '" + s.dir +
                    "/pic.bin'"));
    mediatest::HeldWebServer server(s.dir + "/pic.bin");
    std::ofstream(s.dir + "/doc.svg") << svgDoc(kW, kH,
                                                std::string("<") + GetParam() + " id='v' xlink:href='" +
                                                    server.peer->url("/pic.bin") + "' width='320' height='240'/>");
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    auto* player = dynamic_cast<svg::MediaPlayer*>(d.document()->getElementById("v"));
    ASSERT_TRUE(player);
    for (int k = 0; k < 20; ++k)
        d.frame(10 * k);
    EXPECT_FALSE(player->media());
    server.release();
    for (int k = 0; k < 20000 && !player->media(); ++k) {
        d.frame(200 + k / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(player->media());
    EXPECT_EQ(player->media()->kind(), svg::MediaPlayer::MEDIA_PICTURE);
    const std::string log = server.peer->log();
    EXPECT_EQ(getsIn(log, "pic.bin"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(Elements, GenericTypedPictureTest, ::testing::Values("animation", "image"),
                         [](const ::testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

// A file of a generic type whose bytes are no clip still ends as unplayable, as it did when the
// frame loop read it, and its look costs no second request.
TEST(VideoMediaTest, aGenericTypedFileWhoseBytesAreNoClipEndsUnplayableAskedForOnce)
{
    Scratch s;
    std::ofstream(s.dir + "/junk.bin", std::ios::binary) << std::string(4096, 'x');
    mediatest::HeldWebServer server(s.dir + "/junk.bin");
    server.release();
    writeVideoDocument(s.dir + "/doc.svg", server.peer->url("/junk.bin"));
    const mediatest::RealTimeRender realTime;
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    std::string log;
    // Frames until the server answered and a few after (a safeguard bounds them).
    for (int k = 0; k < 20000 && getsIn(log, "junk.bin") == 0; ++k) {
        d.frame(100);
        log = server.peer->log();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int k = 0; k < 200; ++k) {
        d.frame(200 + k);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const VideoMedia* media = mediaOf(videoOf(d, "v"));
    EXPECT_FALSE(media && media->source());
    log = server.peer->log();
    EXPECT_EQ(getsIn(log, "junk.bin"), 1u) << log;
}

// At a loop point a clip read from the network as it plays is asked again from its start by the
// open's worker, its last picture held meanwhile: a get and a rewind's seeks on this thread wait
// on its server in a frame (a server that holds its bodies held the frame loop until it let go).
class NetworkLoopPoint : public ::testing::TestWithParam<bool> {};

TEST_P(NetworkLoopPoint, isAskedAgainByTheOpensWorkerWithTheLastPictureHeld)
{
    const bool serverHolds = GetParam();
    PlainNetworkClip c;
    ASSERT_TRUE(c.made);
    ASSERT_TRUE(c.connect(true));
    for (int k = 0; k < 5; ++k)
        c.d.frame(c.ms += 40);
    auto row = [&] { return c.row(); };
    const std::vector<uint32_t> before = row();
    ASSERT_NE(static_cast<size_t>(std::count(before.begin(), before.end(), before[0])), before.size()) << "no picture";
    if (serverHolds)
        c.server->hold();
    const svg::MMSource2* source = c.media->source();
    ASSERT_TRUE(c.media->restart());
    EXPECT_TRUE(c.media->openPending) << "rewound on the calling thread";
    EXPECT_NE(c.media->source(), source);
    if (serverHolds) {
        // Frames go on while the server holds the new request; the last picture stays.
        for (int k = 0; k < 5; ++k)
            c.d.frame(c.ms);
        EXPECT_EQ(row(), before);
        c.server->release();
    }
    ASSERT_TRUE(c.connect(false));
    EXPECT_EQ(c.gets(), 2u) << c.server->peer->log();
}

INSTANTIATE_TEST_SUITE_P(VideoMediaTest, NetworkLoopPoint, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "serverHoldsTheNewRequest" : "serverAnswers");
                         });

// A loop point while the open's worker still receives the clip's download (its server answered
// and the body is coming) keeps that download: the new pass plays it from its start once it is
// open, the last picture held meanwhile, and nothing is asked again. Before, each loop point
// cancelled the download under way and asked again: a download longer than a pass never ended,
// and the region showed the page.
TEST(VideoMediaTest, aLoopPointWhileTheDownloadIsComingKeepsItAndTheLastPicture)
{
    PlainNetworkClip c;
    ASSERT_TRUE(c.made);
    ASSERT_TRUE(c.connect(true));
    auto row = [&] { return c.row(); };
    const std::vector<uint32_t> before = row();
    c.server->hold();
    ASSERT_TRUE(c.media->restart()); // the next pass: asked again, its body held by the server
    // Frames until the worker's fetch was answered (a safeguard bounds them; no time is measured).
    for (int k = 0; k < 20000 && !c.media->downloading(); ++k) {
        c.d.frame(c.ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(c.media->downloading());
    ASSERT_TRUE(c.media->restart()); // the loop point after it, the download still coming
    EXPECT_TRUE(c.media->downloading()) << "the download under way was cancelled";
    for (int k = 0; k < 5; ++k)
        c.d.frame(c.ms);
    EXPECT_EQ(row(), before);
    c.server->release();
    ASSERT_TRUE(c.connect(true));
    EXPECT_EQ(c.gets(), 2u) << c.server->peer->log();
}

// A restart whose pass began at or before the step its medium's open began in keeps that open,
// its request not answered yet: the timing's restart comes a step after the open when it folds
// the passes a clip missed while it could not be fetched, and asked again, each was one more
// request at once. An open older than the pass it would serve is asked again, as before (a
// server that never answers is not waited for past that pass).
struct PassOfOpen {
    const char* name;
    int64_t passAfterOpen; // ns from the open's step to the begin of the pass the restart starts
    size_t gets;
};

class RestartAfterOpen : public ::testing::TestWithParam<PassOfOpen> {};

TEST_P(RestartAfterOpen, keepsTheOpenOfItsOwnPassOnly)
{
    PlainNetworkClip c(std::string(), PlainNetworkClip::kIndexFirst, "320x240",
                       mediatest::HeldWebServer::Hold::Headers);
    ASSERT_TRUE(c.made);
    ASSERT_TRUE(c.connect(true));
    c.server->hold(); // the answers wait whole from now on
    const int64_t step = int64_t(5) * 1000000000;
    c.media->tellStep(step);
    c.media->passBegin = step - 2000000000;
    ASSERT_TRUE(c.media->restart()); // its last pass showed pictures: opened anew in this step
    // Until the worker's request is at the server (a safeguard bounds the wait; no time is measured).
    for (int k = 0; k < 20000 && c.server->requests() < 2; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(c.server->requests(), 2u);
    ASSERT_TRUE(c.media->openPending);
    ASSERT_FALSE(c.media->downloading()) << "answered";
    c.media->tellStep(step + 40000000); // the next step
    c.media->passBegin = step + GetParam().passAfterOpen;
    ASSERT_TRUE(c.media->restart());
    // Frames go on (the kept open is fed); the one asked again reaches the server meanwhile.
    for (int k = 0; k < 200 && c.server->requests() < GetParam().gets; ++k) {
        c.d.frame(c.ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    c.server->release();
    ASSERT_TRUE(c.connect(true));
    EXPECT_EQ(c.server->requests(), GetParam().gets) << c.server->peer->log();
}

INSTANTIATE_TEST_SUITE_P(VideoMediaTest, RestartAfterOpen,
                         ::testing::Values(PassOfOpen{"passBeganBeforeTheOpen", -1500000000, 2},
                                           PassOfOpen{"passBeganInTheOpensStep", 0, 2},
                                           PassOfOpen{"passBeganAfterTheOpen", 20000000, 3}),
                         [](const ::testing::TestParamInfo<PassOfOpen>& info) { return std::string(info.param.name); });

// A small clip whose index is at its end, over a plain network accessor: its open reads the whole
// body, which the accessor then holds, so that the clip plays from the one request (before, the
// demuxer's return to the pictures after the index asked for the body again). A loop point that
// comes before its pass showed anything (the clip opened after the pass it was opened for had
// ended) plays the source from its start as it is; one after a pass that showed pictures asks
// again, as before. Before, that first pass was thrown away unseen and asked for again.
TEST(VideoMediaTest, aSmallClipWithItsIndexAtTheEndIsHeldWholeAndItsUnseenPassNotAskedAgain)
{
    PlainNetworkClip c("", "-c:v libx264 -preset ultrafast -g 25 -crf 40", "160x120");
    ASSERT_TRUE(c.made);
    ASSERT_LT(std::filesystem::file_size(c.s.dir + "/one.mp4"),
              static_cast<uintmax_t>(svg::OpenFeed::kReadThroughBytes));
    c.d.frame(c.ms);
    c.media = mediaOf(videoOf(c.d, "v"));
    ASSERT_TRUE(c.media);
    // The open ends without a frame: nothing of its pass is shown (a safeguard bounds the steps).
    for (int k = 0; k < 20000 && c.media->openPending; ++k) {
        c.media->openStep();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const svg::MMSource2* source = c.media->source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(c.media->restart());
    EXPECT_FALSE(c.media->openPending) << "asked again";
    EXPECT_EQ(c.media->source(), source);
    ASSERT_TRUE(c.connect(true));
    EXPECT_EQ(c.gets(), 1u) << c.server->peer->log();
    // Its pass showed pictures: the next is asked for again.
    ASSERT_TRUE(c.media->restart());
    EXPECT_TRUE(c.media->openPending);
    ASSERT_TRUE(c.connect(true));
    EXPECT_EQ(c.gets(), 2u) << c.server->peer->log();
}

// A looping clip over a plain network accessor whose server has a bad day drawn from a seed, one
// answer a pass (whole, 503, cut half-way, silent until the next request; each twice, in an
// order of the seed's): from its first
// picture on, every frame shows a picture of the clip (its last one held while a pass could not
// be fetched), never the page under it, and once the server answers whole again the clip plays.
// Before, the first pass that could not be fetched left the page showing for good.
class LoopFaultSchedule : public ::testing::TestWithParam<unsigned> {};

TEST_P(LoopFaultSchedule, everyFrameShowsTheClipOrItsLastPictureAndItPlaysOnceTheServerHeals)
{
    // Each answer twice, in an order drawn from the seed, after the first open's.
    std::vector<std::string> faults{"ok", "503", "cut", "silent", "ok", "503", "cut", "silent"};
    std::mt19937 draw(GetParam());
    std::shuffle(faults.begin(), faults.end(), draw);
    std::vector<std::string> plan{"ok"};
    std::string said = "plan:";
    for (const std::string& f : faults) {
        plan.push_back(f);
        said += " " + f;
    }
    SCOPED_TRACE(said);
    PlainNetworkClip c("repeatCount='indefinite'");
    ASSERT_TRUE(c.made);
    c.server->plan(plan);
    ASSERT_TRUE(c.connect(true));
    auto row = [&] { return c.row(); };
    auto picture = [](const std::vector<uint32_t>& r) {
        return static_cast<size_t>(std::count(r.begin(), r.end(), r[0])) != r.size();
    };
    // A frame that shows no picture fails. While an open runs, frames go on at one document time
    // until it ended, or its request came (after a loop point: a new one) and is planned silent
    // (a safeguard bounds them; no time is measured), so that every pass asks and gets the
    // answer the plan names.
    int pageFrames = 0;
    auto frame = [&] {
        c.d.frame(c.ms);
        if (!picture(row()) && pageFrames++ < 3)
            ADD_FAILURE() << "the page shows at " << c.ms << " ms after " << c.server->requests() << " requests";
    };
    const int64_t passes = int64_t(plan.size()) + 2; // two whole ones after the plan
    while (c.ms < passes * 1000) {
        const size_t asked = c.server->requests();
        c.ms += 40;
        frame();
        const bool loopPoint = c.ms % 1000 < 40;
        for (int k = 0; k < 20000; ++k) {
            const size_t n = c.server->requests();
            VideoMedia* m = mediaOf(videoOf(c.d, "v"));
            if (!m || !m->openPending)
                break;
            if ((!loopPoint || n > asked) && n <= plan.size() && plan[n - 1] == "silent")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            frame();
        }
    }
    EXPECT_EQ(pageFrames, 0);
    EXPECT_GE(c.server->requests(), plan.size()) << "a pass was not asked for again";
    // The last pass plays: its pictures change.
    auto whole = [&] {
        std::vector<uint32_t> r;
        for (int y = 0; y < 240; y += 4)
            for (int x = 0; x < 320; x += 4)
                r.push_back(c.d.pixel(x, y));
        return r;
    };
    const std::vector<uint32_t> before = whole();
    for (int k = 0; k < 5; ++k) {
        c.ms += 40;
        frame();
    }
    EXPECT_NE(whole(), before) << "still at the end";
    VideoMedia* m = mediaOf(videoOf(c.d, "v"));
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->heldForNextPass());
}

INSTANTIATE_TEST_SUITE_P(VideoMediaTest, LoopFaultSchedule, ::testing::Values(1u, 2u, 3u, 4u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return "seed" + std::to_string(info.param);
                         });

// A pass that starts where the previous one ended begins as after an open: not ended, and with
// the duration an open gives. The previous pass's end, left standing, ended the new pass at
// once in the timing, which then showed its first picture until the next pass (the player's
// frame just before the loop point sees the end of an MP4 whose sound outlasts its pictures).
TEST(VideoMediaTest, aRewoundFileStartsItsPassAsAnOpenWould)
{
    Scratch s;
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000:duration=1 -map 0:v -map 1:a -c:v libx264 "
                            "-preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -use_editlist 0 '" +
                            s.dir + "/one.mp4'"));
    writeDocument(s.dir + "/doc.svg", "one.mp4", "id='v' repeatCount='3'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    d.frame(20);
    VideoMedia* m = mediaOf(videoOf(d, "v"));
    ASSERT_TRUE(m);
    const svg::ClockValue opened = m->naturalDuration;
    for (int64_t ms = 40; ms <= 500; ms += 40)
        d.frame(ms);
    // As the frame that sees the source's end leaves it (VideoMedia::learnDuration).
    m->ended = true;
    m->durationKnown = true;
    m->naturalDuration = svg::ClockValue(svg::ClockValue::Resolved, svg::ticks(1000000000));
    const svg::MMSource2* source = m->source();
    ASSERT_TRUE(m->restart());
    EXPECT_EQ(m->source(), source) << "opened anew, not rewound";
    EXPECT_FALSE(m->ended);
    EXPECT_FALSE(m->durationKnown);
    EXPECT_EQ(m->naturalDuration.kind, opened.kind);
    EXPECT_EQ(m->naturalDuration.ticks, opened.ticks);
}

// A file played again goes back to its start without being opened anew, and each of its passes
// shows what its first (a fresh open) showed at the same media time: the containers and layouts
// the player opens, each with sound beside its video. A rewind that landed elsewhere (a time
// seek into an MPEG-TS lands past its first key picture) or left the previous pass's end
// standing (a whole pass showed its first picture) differs here.
struct RewindCase {
    const char* name;
    const char* file;
    const char* make; // ffmpeg options after the inputs; "{out}" is the output
    bool hinted;      // an RTP hint track added after
};

class RewoundFileTest : public ::testing::TestWithParam<RewindCase> {};

TEST_P(RewoundFileTest, eachPassShowsTheFramesOfAFreshOpen)
{
    const RewindCase& c = GetParam();
    Scratch s;
    const std::string clip = s.dir + "/" + c.file;
    const std::string made = c.hinted ? s.dir + "/unhinted.mp4" : clip;
    std::string options = c.make;
    options.replace(options.find("{out}"), 5, "'" + made + "'");
    // Sound shorter than the pictures: each pass lasts the video's 2 s.
    ASSERT_TRUE(run(ff() + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
                            "sine=frequency=440:sample_rate=48000:duration=1.5 " + options));
    if (c.hinted)
        ASSERT_TRUE(run("python3 '" QOV_SOURCE_DIR "/device/svglib/media/tests/add-hint-track.py' '" + made + "' '" +
                        clip + "'"));
    writeDocument(s.dir + "/doc.svg", c.file, "id='v' repeatCount='3'");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    auto raster = [&] {
        std::vector<uint32_t> r(size_t(kW) * kH);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                r[size_t(y) * kW + x] = d.pixel(x, y);
        return r;
    };
    // Pixels more than 8 apart on some channel.
    auto differing = [](const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        long n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            for (int ch = 0; ch < 3; ++ch)
                if (std::abs(int((a[i] >> (8 * ch)) & 0xFF) - int((b[i] >> (8 * ch)) & 0xFF)) > 8) {
                    ++n;
                    break;
                }
        return n;
    };
    constexpr int64_t kPass = 2000;
    std::vector<std::vector<uint32_t>> first;
    for (int64_t ms = 20; ms < kPass; ms += 40) {
        d.frame(ms);
        first.push_back(raster());
    }
    const svg::MMSource2* source = mediaOf(videoOf(d, "v")) ? mediaOf(videoOf(d, "v"))->source() : nullptr;
    ASSERT_TRUE(source);
    // A pass lasts the duration the first one measured (a Matroska file's pictures start 21 ms
    // in, so its passes last 2.021 s).
    const svg::ClockValue measured = mediaOf(videoOf(d, "v"))->naturalDuration;
    ASSERT_TRUE(measured.isResolved());
    const int64_t pass = measured.ticks.count() / 1000000;
    ASSERT_GE(pass, kPass);
    ASSERT_LT(pass, kPass + 100);
    for (int k = 1; k < 3; ++k) {
        SCOPED_TRACE("pass " + std::to_string(k + 1));
        // The last frame of the previous pass, which sees its end (a display's frame just before
        // the loop point): the rewind then starts from a pass that ended.
        d.frame(k * pass - 1);
        size_t i = 0;
        for (int64_t ms = 20; ms < kPass; ms += 40, ++i) {
            d.frame(k * pass + ms);
            const std::vector<uint32_t> now = raster();
            // A fresh open has no picture yet at its first frame, where a rewound file already
            // shows its first one (the open's next frame).
            if (i == 0 && differing(now, first[0]) != 0)
                EXPECT_EQ(differing(now, first[1]), 0) << "at " << ms << " ms into the pass";
            else
                EXPECT_EQ(differing(now, first[i]), 0) << "at " << ms << " ms into the pass";
        }
        // Rewound, not opened anew.
        ASSERT_TRUE(mediaOf(videoOf(d, "v")));
        EXPECT_EQ(mediaOf(videoOf(d, "v"))->source(), source);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, RewoundFileTest,
    ::testing::Values(
        RewindCase{"mp4_video_first_no_bframes_no_edit_list", "plain.mp4",
                   "-map 0:v -map 1:a -c:v libx264 -preset veryfast -bf 0 -g 20 -pix_fmt yuv420p -c:a aac "
                   "-use_editlist 0 {out}",
                   false},
        RewindCase{"mp4_sound_first_bframes_edit_lists", "bframes.mp4",
                   "-map 1:a -map 0:v -c:v libx264 -preset veryfast -profile:v main -bf 2 -g 20 -pix_fmt yuv420p "
                   "-c:a aac {out}",
                   false},
        RewindCase{"mp4_sound_first_hint_track", "hinted.mp4",
                   "-map 1:a -map 0:v -c:v libx264 -preset veryfast -profile:v main -bf 2 -g 20 -pix_fmt yuv420p "
                   "-c:a aac {out}",
                   true},
        // No edit list: the pictures end 80 ms after the track's 2 s, so a pass starts before
        // the last ones have left the decoder.
        RewindCase{"mp4_bframes_no_edit_list", "late.mp4",
                   "-map 1:a -map 0:v -c:v libx264 -preset veryfast -profile:v main -bf 2 -g 20 -pix_fmt yuv420p "
                   "-c:a aac -use_editlist 0 {out}",
                   false},
        RewindCase{"mpegts", "clip.ts",
                   "-map 0:v -map 1:a -c:v libx264 -preset veryfast -profile:v main -bf 2 -g 20 -pix_fmt yuv420p "
                   "-c:a aac {out}",
                   false},
        RewindCase{"mpegps", "clip.mpg",
                   "-map 0:v -map 1:a -c:v mpeg2video -q:v 3 -bf 2 -g 12 -pix_fmt yuv420p -c:a mp2 {out}", false},
        RewindCase{"matroska", "clip.mkv",
                   "-map 0:v -map 1:a -c:v libx264 -preset veryfast -profile:v main -bf 2 -g 20 -pix_fmt yuv420p "
                   "-c:a aac {out}",
                   false}),
    [](const ::testing::TestParamInfo<RewindCase>& info) { return std::string(info.param.name); });

// Media that cannot be shown end at once, as missing files do, so what begins at their end
// plays: files the demuxer can read but that give no playable video (an unsupported codec, audio
// only), and files the demuxer cannot parse (empty, cut before the index, text), which make no
// media.
TEST(VideoMediaTest, mediaThatCannotBeShownEndsOrMakesNoMedia)
{
    StockPictures stock;
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/good.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast"));
    ASSERT_TRUE(run(ff() +
                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v libvpx-vp9 -deadline "
                    "realtime -cpu-used 8 '" +
                    s.dir + "/vp9.webm'"));
    ASSERT_TRUE(run(ff() + "-f lavfi -i sine=duration=1 -c:a aac '" + s.dir + "/sound.mp4'"));
    std::ofstream(s.dir + "/empty.mp4").flush();
    std::ofstream(s.dir + "/text.mp4") << "this is not a video\n";
    {
        std::ifstream in(s.dir + "/good.mp4", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(s.dir + "/cut.mp4", std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 3));
    }
    struct Case {
        const char* file;
        bool parses; // the demuxer reads it
    } cases[] = {{"vp9.webm", true},   {"sound.mp4", true}, {"missing.mp4", true},
                 {"empty.mp4", false}, {"cut.mp4", false},  {"text.mp4", false}};
    for (const Case& c : cases) {
        std::ofstream(s.dir + "/doc.svg")
            << svgDoc(kW, kH,
                      std::string("<video id='bad' xlink:href='") + c.file +
                          "' width='320' height='240' begin='0s'/><video id='good' xlink:href='good.mp4' width='320' "
                          "height='240' begin='bad.end' dur='1s'/>");
        svg::testing::DocumentFrameDriver d(kW, kH);
        ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
        for (int k = 0; k < 12; ++k)
            d.frame(k * 40 + 20);
        Video* good = videoOf(d, "good");
        Video* b = videoOf(d, "bad");
        ASSERT_TRUE(good && b);
        VideoMedia* m = mediaOf(b);
        EXPECT_TRUE(mediaOf(good)) << c.file << ": what begins at its end did not start";
        EXPECT_FALSE(m && m->naturalDuration.isResolved() && m->naturalDuration.ticks.count() > 0) << c.file;
        EXPECT_GE(psnr(d, reference(s.dir + "/good.mp4", 11, ""), kW, kH), 35) << c.file;
        if (!c.parses) {
            EXPECT_FALSE(m) << c.file;
        }
    }
}

// A file whose container opens but whose every stream is refused (a VP9 WebM) ends as a file
// that does not open: its medium names the refusal, and in a `seq` the item after it is opened
// ahead of the item before it ends, so that its first picture is ready at its begin.
TEST(VideoMediaTest, aFileWhoseEveryStreamIsRefusedEndsAndTheSeqOpensTheItemAfterItAhead)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/first.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
    ASSERT_TRUE(makeClip(s.dir + "/refused.webm", "320x240", 1, "-c:v libvpx-vp9 -deadline realtime -cpu-used 8"));
    ASSERT_TRUE(makeClip(s.dir + "/after.mp4", "320x240", 1, "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
    std::ofstream(s.dir + "/doc.smil")
        << "<smil xmlns='http://www.w3.org/ns/SMIL'><head><layout><root-layout width='320' height='240'/>"
           "<region id='r' left='0' top='0' width='320' height='240'/></layout></head><body><seq>"
           "<video xml:id='first' src='first.mp4' region='r'/><video xml:id='refused' src='refused.webm' "
           "region='r'/><video xml:id='after' src='after.mp4' region='r'/></seq></body></smil>";
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.openPresentation(s.dir + "/doc.smil"));
    auto* presentation = dynamic_cast<svg::XMLDocument*>(d.root().topContainer());
    ASSERT_NE(presentation, nullptr);
    auto mediaById = [&](const char* id) {
        auto* player = dynamic_cast<svg::MediaPlayer*>(presentation->getElementById(id));
        return player ? player->media() : nullptr;
    };
    // Frames through the first clip to within a preroll of its end, each given time for the opens
    // on workers; then the last of them again until the item after is open (a safeguard bounds it).
    for (int64_t ms = 0; ms <= 900; ms += 20) {
        d.frame(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int k = 0; k < 3000 && !mediaById("after"); ++k) {
        d.frame(900);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(mediaById("first"), nullptr) << "the first clip plays";
    const svg::MediaPlayer::Media* refused = mediaById("refused");
    ASSERT_NE(refused, nullptr) << "opened ahead";
    EXPECT_EQ(refused->refusedStreams, "Video codec not supported: Google VP9.");
    EXPECT_NE(mediaById("after"), nullptr) << "the item after the refused one is opened ahead of its begin";
}

// A file with no video stream: the natural duration becomes 0 at the first frame and the
// not-found picture is drawn while the element is frozen on it.
TEST(VideoMediaTest, aFileWithoutVideoShowsTheNotFoundPicture)
{
    StockPictures stock;
    Scratch s;
    ASSERT_TRUE(run(ff() + "-f lavfi -i sine=duration=1 -c:a aac '" + s.dir + "/sound.mp4'"));
    std::ofstream(s.dir + "/doc.svg") << svgDoc(
        kW, kH,
        "<rect width='320' height='240' fill='white'/><video id='v' xlink:href='sound.mp4' width='320' "
        "height='240' begin='0s' fill='freeze'/>");
    svg::testing::DocumentFrameDriver d(kW, kH);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    d.frame(0);
    d.frame(40);
    VideoMedia* m = mediaOf(videoOf(d, "v"));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->naturalDuration.isResolved());
    EXPECT_EQ(m->naturalDuration.ticks.count(), 0);
    int differing = 0;
    for (int y = 0; y < kH; y += 4)
        for (int x = 0; x < kW; x += 4)
            differing += (d.pixel(x, y) & 0xffffff) != 0xffffff;
    EXPECT_GT(differing, 50) << "no not-found picture over the white background";
}

// A script `Image` of a video learns its natural size from the first video stream, the width
// scaled by the pixel aspect ratio; a file without video is an error.
TEST(VideoMediaTest, aScriptImageOfAVideoTakesTheSizeOfItsFirstVideoStream)
{
    Scratch s;
    ASSERT_TRUE(makeClip(s.dir + "/wide.mp4", "320x240", 0.2, "-vf setsar=4/3 -c:v libx264 -preset ultrafast"));
    ASSERT_TRUE(run(ff() + "-f lavfi -i sine=duration=0.2 -c:a aac '" + s.dir + "/sound.mp4'"));
    std::ofstream(s.dir + "/doc.svg") << svgDoc(
        20, 10,
        "<rect id='a' width='10' height='10' fill='black'/><rect id='b' x='10' width='10' height='10' "
        "fill='black'/><script type='application/ecmascript'><![CDATA["
        "function watch(id, src) { var i = new Image(), r = document.getElementById(id);"
        "  i.onload = function () { r.setTrait('fill', Math.round(i.naturalWidth * 3) + 'x' + i.naturalHeight == '1280x240' ?"
        "    'lime' : 'red'); };"
        "  i.onerror = function () { r.setTrait('fill', 'blue'); };"
        "  i.src = src; }"
        "watch('a', 'wide.mp4'); watch('b', 'sound.mp4');]]></script>");
    svg::testing::DocumentFrameDriver d(20, 10);
    ASSERT_TRUE(d.open(s.dir + "/doc.svg"));
    for (int64_t ms = 0; ms <= 400; ms += 40)
        d.frame(ms);
    EXPECT_EQ(d.pixel(5, 5) & 0xffffff, 0x00ff00u) << std::hex << d.pixel(5, 5);
    EXPECT_EQ(d.pixel(15, 5) & 0xffffff, 0x0000ffu) << std::hex << d.pixel(15, 5);
}

} // namespace
