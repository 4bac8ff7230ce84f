// The subtitle decoder: page times of SRT, ASS, mov_text and WebVTT streams read by the FFmpeg
// source; text pages beside FFmpeg's own subtitles filter with Noto Mono; DVB and DVD bitmaps
// written by libavcodec's encoders; the decoder options that selectors give.
#include "device/svglib/media/FFMPEGSubtitleDecoder.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAcData.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/SubtitleSink2.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/testing/MediaTestSupport.h"
#include "device/svglib/media/tests/BitmapSubtitles.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/QOVModule.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using qovtest::mappedCount;

using svg::ticks;
using svg::testing::ScratchDir;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;
using subtitletest::encodeBitmap;

// Nanoseconds in a millisecond, the unit that ticks() is given here: 1000 * kMs is the cue time
// 00:00:01,000. The type is 64 bits wide because the products outgrow 32 bits; 302000 * kMs is
// 302,000,000,000.
constexpr int64_t kMs = 1000000;
// The clip, the sink's page and the PlayRes of the ASS script share this size. A composed page can
// therefore be compared with a frame of the filter pixel by pixel, without scaling. Change the
// size here and PlayResX and PlayResY in kASS must follow.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// Two cues with a gap between them, 1 to 3 s and 5 to 6.5 s. kVTT and kASS repeat the same times,
// so one set of expectations serves all the formats; a changed time has to be changed in all three
// texts.
const char kSRT[] = "1\n00:00:01,000 --> 00:00:03,000\nHello subtitles\n\n"
                    "2\n00:00:05,000 --> 00:00:06,500\nSecond line, wider text\n\n";
const char kVTT[] = "WEBVTT\n\n00:00:01.000 --> 00:00:03.000\nHello subtitles\n\n"
                    "00:00:05.000 --> 00:00:06.500\nSecond line, wider text\n\n";
// The header gives the script its own style. The second line carries an alignment override,
// {\an8}, so this text also takes a cue with inline tags through the decoder.
const char kASS[] = "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
                    "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                    "Style: Default,Noto Mono,28,&H0000FFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,"
                    "0,2,10,10,20,1\n\n"
                    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                    "Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Hello subtitles\n"
                    "Dialogue: 0,0:00:05.00,0:00:06.50,Default,,0,0,0,,{\\an8}Second line at the top\n";

class FFMPEGSubtitleDecoderTest : public ::testing::Test {
protected:
    // Each test gets a new paint context made from the fixture's device. play() hands it to the
    // sink's init.
    void SetUp() override { m_pCtx.reset(m_oDevice.createPaintCtx(kWidth, kHeight, svg::SurfaceARGB, 0, 0)); }

    std::string write(const std::string& name, const std::string& text)
    {
        // The check is an EXPECT because an ASSERT can't be used in a function that returns a
        // value. After a failed write the path is still returned, and the step that reads the file
        // reports the follow-up.
        EXPECT_TRUE(svg::testing::writeFile(m_oDir.file(name), Bytes(text.begin(), text.end())));
        return m_oDir.file(name);
    }

    // A 7 s clip of black video with the subtitle file muxed in as `codec`.
    std::string mux(const std::string& subtitles, const std::string& codec, const std::string& out)
    {
        // The video lasts 7 s so that it outlives the last cue, which ends at 6.5 s. Both inputs
        // are mapped by hand to put the video and the subtitle stream in the output. With -y an
        // existing file is overwritten, which the filter test needs: it muxes f.mkv once per
        // style.
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=black:s=" + std::to_string(kWidth) + "x" +
                                std::to_string(kHeight) + ":r=10:d=7 -i '" + subtitles +
                                "' -map 0 -map 1 -c:v mjpeg -c:s " + codec + " '" + m_oDir.file(out) + "'";
        EXPECT_TRUE(svg::testing::run(cmd)) << cmd;
        return m_oDir.file(out);
    }

    // Plays the file through the FFmpeg source into a subtitle sink (the video into a recorder).
    bool play(const std::string& path, const std::string& mime, svg::SubtitleSink2& sink,
              const std::string& styles = "")
    {
        // The file is read whole and given to the source as in-memory data under the MIME type of
        // the case, so the demuxer does not work from the file's path.
        Bytes bytes = svg::testing::readFile(path);
        auto resAc = std::make_shared<ResAcData>(nullptr, URI::fromData(std::move(bytes), std::string(mime)), URI(), -1);
        // A new source replaces that of an earlier call, so a test may call play() in a loop.
        m_pSource.reset(svg::FFMPEGSource2Factory());
        bool v = false, a = false;
        if (!m_pSource->open(resAc, ContentType(mime), "", v, a, 0ms, 0, 0, -1, -1, -1, -1, "", "", nullptr))
            return false;
        int sub = -1;
        for (size_t i = 0; i < m_pSource->streams.size(); ++i) {
            const auto& info = m_pSource->streams[i]->info;
            // The first subtitle stream wins. A later one fails this test and the next one as
            // well, and so gets no sink.
            if (info->type == STREAM_TYPE_SUBTITLE && sub < 0)
                sub = static_cast<int>(i);
            else if (info->type == STREAM_TYPE_VIDEO) {
                // setSink takes a plain pointer, so the fixture owns the recorders and they
                // outlive this function. They pile up over several calls, one for each video
                // stream played.
                m_aRecorders.push_back(std::make_unique<mediatest::RecordingSink>(*info, false));
                m_pSource->setSink(static_cast<int32_t>(i), m_aRecorders.back().get());
            }
        }
        // A file without a subtitle stream counts as a failure to play, so a failed mux shows up
        // in the caller's ASSERT_TRUE.
        if (sub < 0)
            return false;
        auto info = std::dynamic_pointer_cast<svg::SubtitleStreamInfo>(m_pSource->streams[sub]->info);
        // Stored before the sink's init, so the codec that the demuxer found is known even if the
        // decoder does not open.
        codec = info->codec;
        if (!sink.init(info, 0, kWidth, kHeight, styles, m_pCtx.get(), nullptr, path))
            return false;
        // The sink is attached after its init has succeeded, so packets that arrive during
        // playback meet a sink that is set up.
        m_pSource->setSink(sub, &sink);
        mediatest::playThrough(*m_pSource, 40ms, 400);
        return true;
    }

    // The page over black, blended as the painter does (coverage × opacity in the tint), as PNG.
    std::string compose(const svg::SubtitlePage& page, const std::string& name)
    {
        // The picture is kept in floats, starting as black, so that overlapping translucent
        // regions add up without a rounding step for each region. Rounding happens once, at the
        // end.
        std::vector<float> rgb(size_t(kWidth) * kHeight * 3, 0.0f);
        for (const svg::SubtitleRegion& r : page.regions) {
            unsigned char* px = nullptr;
            int stride = 0;
            // A region that has no raster or can't be mapped is left out. The picture then lacks
            // its text, and the comparison with the reference shows it.
            svg::RasterSurface* raster = r.surface->raster();
            if (!raster || !raster->map(svg::RasterSurface::AccessRead, px, stride))
                continue;
            const svg::ColorSpec& tint = r.surface->tint;
            for (int y = 0; y < raster->getHeight(); ++y)
                for (int x = 0; x < raster->getWidth(); ++x) {
                    // Region positions are relative to the page and may reach over its edge, so
                    // each pixel is clipped. A raster 20 wide at x = 630 contributes its first 10
                    // columns, 630 to 639.
                    const int dx = r.x + x, dy = r.y + y;
                    if (dx < 0 || dy < 0 || dx >= kWidth || dy >= kHeight)
                        continue;
                    // One byte per pixel is read as coverage, so this works for the A8 surfaces of
                    // text pages and not for the ARGB surfaces of bitmap pages. Coverage 128 with
                    // opacity 1 gives a = 0.502; a tint component of 1 over black then becomes
                    // 0.502 * 255 = 128.
                    const float a = px[y * stride + x] / 255.0f * r.surface->opacity;
                    float* o = &rgb[(size_t(dy) * kWidth + dx) * 3];
                    for (int c = 0; c < 3; ++c)
                        o[c] = o[c] * (1 - a) + tint[c] * 255.0f * a;
                }
        }
        Bytes out(rgb.size());
        for (size_t i = 0; i < rgb.size(); ++i)
            out[i] = static_cast<unsigned char>(std::lround(std::min(255.0f, std::max(0.0f, rgb[i]))));
        EXPECT_TRUE(svg::testing::writeFile(m_oDir.file(name + ".rgb"), out));
        // The raw file has no header, so the size and the depth have to be given to ImageMagick.
        // They must match the buffer above: three bytes per pixel, rows without padding.
        EXPECT_TRUE(svg::testing::run("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                      " -depth 8 'rgb:" + m_oDir.file(name + ".rgb") + "' '" +
                                      m_oDir.file(name + ".png") + "'"));
        return m_oDir.file(name + ".png");
    }

    // Pixels that differ by more than 10 %, as ImageMagick's compare counts them.
    long differingPixels(const std::string& a, const std::string& b)
    {
        // compare writes the count to stderr, hence the redirection, and ends with a non-zero
        // status when the images differ. The closing "true" turns that status into success, since
        // a difference is a result here and not an error.
        const std::string out =
            svg::testing::capture("compare -metric AE -fuzz 10% '" + a + "' '" + b + "' null: 2>&1; true");
        // No output at all becomes -1, which can't be mistaken for a count. The filter test
        // refuses it by requiring at least 0.
        return out.empty() ? -1 : std::atol(out.c_str());
    }

    // Declared before the paint context that is made from it, so that it is destroyed after the
    // context.
    svg::testing::TestDevice m_oDevice{kWidth, kHeight, svg::sRGB};
    std::unique_ptr<svg::PaintCtx> m_pCtx;
    ScratchDir m_oDir{"subtitles"};
    svg::MMSource2UPtr m_pSource;
    std::vector<std::unique_ptr<mediatest::RecordingSink>> m_aRecorders;
    // Codec of the subtitle stream that play() picked last.
    QOVCodecType codec = QOV_CODEC_UNKNOWN;
};

TEST_F(FFMPEGSubtitleDecoderTest, textPagesAppearAndEndOnTime)
{
    // A row says which text is written to which file, the encoder that ffmpeg muxes it with, and
    // the codec the source should report. The SRT text serves twice, since mov_text has no text
    // file of its own here and is converted from SRT while muxing.
    struct Case {
        const char* name;
        const char* text;
        const char* file;
        const char* codec;
        const char* out;
        const char* mime;
        QOVCodecType expected;
    } cases[] = {
        {"SRT", kSRT, "a.srt", "srt", "srt.mkv", "video/x-matroska", QOV_CODEC_SUB_SRT},
        {"ASS", kASS, "a.ass", "ass", "ass.mkv", "video/x-matroska", QOV_CODEC_SUB_SSA},
        {"mov_text", kSRT, "b.srt", "mov_text", "movtext.mp4", "video/mp4", QOV_CODEC_SUB_MOVTEXT},
        {"WebVTT", kVTT, "a.vtt", "webvtt", "vtt.mkv", "video/x-matroska", QOV_CODEC_SUB_WEBVTT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each format, so no page of the previous case can answer a query.
        svg::SubtitleSink2 sink;
        ASSERT_TRUE(play(mux(write(c.file, c.text), c.codec, c.out), c.mime, sink));
        EXPECT_EQ(codec, c.expected);
        EXPECT_TRUE(sink.hasDecoder());
        // The queries run forward in time, as they would in playback, from before the first cue to
        // the end of the second.
        EXPECT_EQ(sink.subtitlePageAt(ticks(500 * kMs)), nullptr);
        const svg::SubtitlePage* first = sink.subtitlePageAt(ticks(1000 * kMs));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->start, ticks(1000 * kMs));
        EXPECT_EQ(first->end, ticks(3000 * kMs));
        EXPECT_EQ(first->width, kWidth);
        EXPECT_EQ(first->height, kHeight);
        EXPECT_FALSE(first->regions.empty());
        // The end time is exclusive: at 2999 ms the page is still there, at 3000 ms it is gone.
        EXPECT_NE(sink.subtitlePageAt(ticks(2999 * kMs)), nullptr);
        EXPECT_EQ(sink.subtitlePageAt(ticks(3000 * kMs)), nullptr);
        EXPECT_EQ(sink.subtitlePageAt(ticks(4000 * kMs)), nullptr);
        // Asked in the middle of the cue, the page still reports the cue's own start of 5 s, not
        // the time of the query.
        const svg::SubtitlePage* second = sink.subtitlePageAt(ticks(5200 * kMs));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->start, ticks(5000 * kMs));
        EXPECT_EQ(second->end, ticks(6500 * kMs));
        EXPECT_EQ(sink.subtitlePageAt(ticks(6500 * kMs)), nullptr);
    }
}

TEST_F(FFMPEGSubtitleDecoderTest, textPagesMatchFFmpegsSubtitlesFilterInNotoMono)
{
    // One file feeds both sides: it is muxed for the decoder and read directly by the filter.
    const std::string srt = write("f.srt", kSRT);
    const std::string black = m_oDir.file("black.png");
    ASSERT_TRUE(svg::testing::run("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                  " xc:black '" + black + "'"));
    // The plain override, and a large size so that the text covers more than the tolerance.
    for (const std::string styles : {"FontName=Noto Mono", "FontName=Noto Mono,Fontsize=40"}) {
        // The styles are passed in at init, so each style needs a sink of its own.
        svg::SubtitleSink2 sink;
        ASSERT_TRUE(play(mux(srt, "srt", "f.mkv"), "video/x-matroska", sink, styles));
        // One moment inside each cue: 2 s lies in 1 to 3 s, and 6 s lies in 5 to 6.5 s.
        for (int seconds : {2, 6}) {
            SCOPED_TRACE(styles + " at " + std::to_string(seconds) + " s");
            const svg::SubtitlePage* page = sink.subtitlePageAt(ticks(seconds * 1000 * kMs));
            ASSERT_NE(page, nullptr);
            const std::string ours = compose(*page, "ours");
            const std::string ref = m_oDir.file("ref.png");
            // The single quotes around the style keep its comma from ending the filter. Converting
            // to rgb24 first makes the filter blend in RGB, as compose() does. Because -ss stands
            // after the input, frames before that time still pass through the filter and are then
            // dropped, so the cue times hold.
            const std::string cmd = "ffmpeg -v error -y -f lavfi -i color=black:s=" + std::to_string(kWidth) + "x" +
                                    std::to_string(kHeight) + ":r=10:d=7 -vf \"format=rgb24,subtitles=" + srt +
                                    ":force_style='" + styles + "'\" -ss " + std::to_string(seconds) +
                                    " -frames:v 1 '" + ref + "'";
            ASSERT_TRUE(svg::testing::run(cmd)) << cmd;
            const long differing = differingPixels(ours, ref);
            const long text = differingPixels(ours, black);
            EXPECT_GE(differing, 0);
            // The limit is 0.5 % of the picture: 640 * 360 / 200 = 1152 pixels.
            EXPECT_LE(differing, kWidth * kHeight / 200) << "of " << kWidth * kHeight;
            EXPECT_GT(text, 300); // text was drawn at all
            // Both pictures must hold text of their own. Otherwise two black pictures would agree
            // perfectly and pass.
            EXPECT_GT(differingPixels(ref, black), 300);
            std::printf("%s at %d s: %ld pixels differ from the filter's, %ld text pixels\n", styles.c_str(),
                        seconds, differing, text);
        }
    }
}

TEST_F(FFMPEGSubtitleDecoderTest, bitmapPagesFromTheDVBAndDVDEncoders)
{
    struct Case {
        const char* encoder;
        QOVCodecType codec;
    } cases[] = {{"dvbsub", QOV_CODEC_SUB_RLEDVB}, {"dvdsub", QOV_CODEC_SUB_DVD}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        Bytes extradata;
        // A rectangle of 64 by 16 at (100, 400) in opaque red. The encoder also fills extradata,
        // which the stream info needs before the decoder is made.
        const Bytes payload = encodeBitmap(c.encoder, 100, 400, 64, 16, 0xFFFF0000u, extradata);
        ASSERT_FALSE(payload.empty());
        auto info = std::make_shared<svg::SubtitleStreamInfo>(c.codec, "eng", false);
        info->extraData = extradata;
        EXPECT_EQ(info->isBitmap, 1u);
        svg::FFMPEGSubtitleDecoder decoder(info);
        // The frame is larger than the fixture's picture because the rectangle starts at row 400,
        // below the 360 rows used elsewhere.
        ASSERT_TRUE(decoder.open(nullptr, 0, 1920, 1080, ""));
        svg::ConstPacket packet(payload.data(), static_cast<uint32_t>(payload.size()));
        packet.pts = ticks(1000 * kMs);
        std::unique_ptr<svg::SubtitlePage> page = decoder.decode(packet, &m_oDevice);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->start, ticks(1000 * kMs));
        // How long the page lasts is left to the codec, so the test asks just for an end after the
        // start.
        EXPECT_GT(page->end, page->start);
        ASSERT_EQ(page->regions.size(), 1u);
        const svg::SubtitleRegion& r = page->regions[0];
        svg::RasterSurface* raster = r.surface->raster();
        ASSERT_NE(raster, nullptr);
        // Bitmap pages bring their own colours, unlike text pages, whose A8 coverage is coloured
        // by a tint.
        EXPECT_EQ(raster->getType(), svg::SurfaceARGB);
        EXPECT_FLOAT_EQ(r.surface->opacity, 1.0f);
        // The region holds the rectangle (encoders may crop or pad it to their alignment).
        EXPECT_LE(r.x, 100);
        EXPECT_LE(r.y, 400);
        // The far edges follow from the rectangle: 100 + 64 = 164 and 400 + 16 = 416.
        EXPECT_GE(r.x + raster->getWidth(), 164);
        EXPECT_GE(r.y + raster->getHeight(), 416);
        unsigned char* px = nullptr;
        int stride = 0;
        ASSERT_TRUE(raster->map(svg::RasterSurface::AccessRead, px, stride));
        // Takes a point of the frame and subtracts the region's origin. The stride counts bytes
        // and a pixel has four: with a region at x = 96, the point x = 130 is column 34, byte 136
        // of its row.
        auto at = [&](int fx, int fy) {
            return *reinterpret_cast<const uint32_t*>(px + (fy - r.y) * stride + (fx - r.x) * 4);
        };
        // A point well inside the rectangle and below its top row. The colours are tested against
        // half scale and not for equality, as a palette need not keep them exactly.
        const uint32_t inside = at(130, 410);
        EXPECT_EQ(inside >> 24, 0xFFu);          // opaque
        EXPECT_GT((inside >> 16) & 0xFF, 0x80u); // reddish
        EXPECT_LT(inside & 0xFF, 0x80u);
        const uint32_t top = at(130, 400);
        // Blue tells white from red: it is high in the top row and low in the body. A picture
        // decoded upside down or shifted by a row would fail here.
        EXPECT_GT(top & 0xFF, 0x80u); // the white top row
    }
}

TEST_F(FFMPEGSubtitleDecoderTest, selectorsBecomeDecoderOptions)
{
    struct Case {
        QOVCodecType codec;
        Bytes extradata;
        // Picks among the entries of the extradata or the data fields. For teletext with two
        // pages, 0 gives 088 and 1 gives 150; 2 is past the end and, like -1 or empty extradata,
        // gives "subtitle". For EIA-608, 0 and 1 name the fields and 3 gives "auto". DVB needs
        // extradata for its option, and SRT has none.
        int32_t selector;
        const char* options;
    } cases[] = {
        {QOV_CODEC_SUB_TELETEXT, {0x08, 0x88, 0x01, 0x50}, 1, "txt_page=150,txt_format=bitmap"},
        {QOV_CODEC_SUB_TELETEXT, {0x08, 0x88, 0x01, 0x50}, 0, "txt_page=088,txt_format=bitmap"},
        {QOV_CODEC_SUB_TELETEXT, {0x08, 0x88, 0x01, 0x50}, 2, "txt_page=subtitle,txt_format=bitmap"},
        {QOV_CODEC_SUB_TELETEXT, {}, 0, "txt_page=subtitle,txt_format=bitmap"},
        {QOV_CODEC_SUB_TELETEXT, {0x08, 0x88}, -1, "txt_page=subtitle,txt_format=bitmap"},
        {QOV_CODEC_SUB_EIA608, {}, 0, "real_time=1,data_field=first"},
        {QOV_CODEC_SUB_EIA608, {}, 1, "real_time=1,data_field=second"},
        {QOV_CODEC_SUB_EIA608, {}, 3, "real_time=1,data_field=auto"},
        {QOV_CODEC_SUB_RLEDVB, {0x00, 0x01, 0x00, 0x02}, 2, "dvb_substream=2"},
        {QOV_CODEC_SUB_RLEDVB, {}, 2, ""},
        {QOV_CODEC_SUB_SRT, {}, 2, ""},
    };
    for (const Case& c : cases) {
        auto info = std::make_shared<svg::SubtitleStreamInfo>(c.codec, "eng", false);
        info->extraData = c.extradata;
        svg::FFMPEGSubtitleDecoder decoder(info);
        // The result of open is not looked at, since this test is about the option text alone.
        decoder.open(nullptr, c.selector, kWidth, kHeight, "");
        EXPECT_EQ(decoder.optionsText(), c.options) << c.codec << " " << c.selector;
    }
}

TEST_F(FFMPEGSubtitleDecoderTest, refusesCodecsThatAreNoSubtitlesAndDropsBadPackets)
{
    // A video codec dressed up as a subtitle stream: the info object can be made, and it is open
    // that refuses.
    svg::FFMPEGSubtitleDecoder video(std::make_shared<svg::SubtitleStreamInfo>(QOV_CODEC_H264, "", false));
    EXPECT_FALSE(video.open(nullptr, 0, kWidth, kHeight, ""));
    auto info = std::make_shared<svg::SubtitleStreamInfo>(QOV_CODEC_SUB_UTF8, "eng", false);
    svg::FFMPEGSubtitleDecoder text(info);
    ASSERT_TRUE(text.open(nullptr, 0, kWidth, kHeight, "FontName=Noto Mono,Fontsize=30"));
    // An empty packet gives no page, and the same decoder must still decode the next packet.
    svg::ConstPacket empty(nullptr, 0);
    EXPECT_FALSE(text.decode(empty, &m_oDevice));
    const std::string line = "plain text";
    // This codec carries bare text, so the packet is the characters of the line, without a
    // terminating zero. The string has to live until decode has returned.
    svg::ConstPacket packet(reinterpret_cast<const unsigned char*>(line.data()), static_cast<uint32_t>(line.size()));
    packet.pts = ticks(2000 * kMs);
    std::unique_ptr<svg::SubtitlePage> page = text.decode(packet, &m_oDevice);
    ASSERT_TRUE(page);
    // No duration anywhere: open-ended, shown at most 300 s.
    EXPECT_EQ(page->start, ticks(2000 * kMs));
    EXPECT_EQ(page->end, ticks(302000 * kMs));
    EXPECT_FALSE(page->regions.empty());
    // Text is drawn as coverage, the layout that compose() reads.
    EXPECT_EQ(page->regions[0].surface->raster()->getType(), svg::SurfaceA8);
}

TEST_F(FFMPEGSubtitleDecoderTest, theTrackIsTrimmedAtAHundredEvents)
{
    auto info = std::make_shared<svg::SubtitleStreamInfo>(QOV_CODEC_SUB_UTF8, "eng", false);
    svg::FFMPEGSubtitleDecoder text(info);
    ASSERT_TRUE(text.open(nullptr, 0, kWidth, kHeight, ""));
    // The peak is recorded after every packet, because the count at the end would not show that
    // the track had grown too long in between.
    int most = 0;
    for (int i = 0; i < 250; ++i) {
        const std::string line = "line " + std::to_string(i);
        svg::ConstPacket packet(reinterpret_cast<const unsigned char*>(line.data()), static_cast<uint32_t>(line.size()));
        // One event per second, each lasting half a second, so earlier events are over when a new
        // one comes. Without trimming the track would reach 250.
        packet.pts = ticks(int64_t(i) * 1000 * kMs);
        packet.duration = ticks(500 * kMs);
        text.decode(packet, &m_oDevice);
        most = std::max(most, text.trackEvents());
    }
    EXPECT_LT(most, svg::FFMPEGSubtitleDecoder::kMaxTrackEvents);
    // Trimming must not leave the track empty: the newest events stay.
    EXPECT_GT(text.trackEvents(), 0);
}

// libass is the module "media-ass": nothing maps it before the first text decoder opens, which
// maps the module once from the module folder; with only FFmpeg's module beside the program a
// text decoder fails to open. Each case runs in a fresh copy of this program.
TEST_F(FFMPEGSubtitleDecoderTest, onlyATextDecoderMapsTheAssModuleAndWithoutItFailsToOpen)
{
    // The default style forks the running process, in which earlier tests may already have mapped
    // libass. The threadsafe style starts the program anew and runs this test's body up to the
    // EXPECT_EXIT concerned.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto info = std::make_shared<svg::SubtitleStreamInfo>(QOV_CODEC_SUB_UTF8, "eng", false);
    // The child can't report through the parent's expectations, so it gathers its failures as text
    // on stderr and gives the verdict as its exit code.
    EXPECT_EXIT(
        {
            std::string failures;
            if (mappedCount("/libass.so") != 0 || QOVModule::isLoaded("media-ass"))
                failures += "libass mapped before a text decoder; ";
            for (int i = 0; i < 2; ++i) {
                // The decoder is opened twice, one after the other, so that the counts below also
                // show that a second open adds no second mapping.
                svg::FFMPEGSubtitleDecoder text(info);
                if (!text.open(nullptr, 0, kWidth, kHeight, ""))
                    failures += "text decoder did not open; ";
            }
            if (mappedCount(QOVModule::directory() + QOVModule::fileName("media-ass")) != 1 ||
                mappedCount("/libass.so") != 1)
                failures += "media-ass or libass not mapped once; ";
            std::fprintf(stderr, "%s\n", failures.c_str());
            std::_Exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The closing slash matters, since the file name is appended directly to this string.
    const std::string only = m_oDir.file("modules/");
    std::filesystem::create_directories(only);
    const std::string ffmpeg = QOVModule::fileName("media-ffmpeg");
    std::filesystem::copy_file(QOVModule::directory() + ffmpeg, only + ffmpeg);
    // The folder is changed inside the child, so the parent and later tests keep theirs. The exit
    // code is 0 if open failed and media-ass stayed unloaded.
    EXPECT_EXIT(
        {
            QOVModule::setDirectory(only);
            svg::FFMPEGSubtitleDecoder text(info);
            const bool opened = text.open(nullptr, 0, kWidth, kHeight, "");
            // (FFmpeg's module maps libass itself, through libavfilter's subtitle filter.)
            std::_Exit(!opened && !QOVModule::isLoaded("media-ass") ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
