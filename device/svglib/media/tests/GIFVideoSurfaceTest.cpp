// The GIF frame decoder: gifbuild fixtures (disposal, transparency, interlace, local colour
// tables) fed through the GIF source equal ImageMagick's coalesced frames pixel for pixel; the
// refusals (screen size, image rectangle, decode limit) and the packets that draw nothing.
// giflib is the module media-gif's: opened by the first frame, once; without it each GIF fails
// with the decoder's error.
#include "device/svglib/media/GIFVideoSurface.h"

#include "device/resac/ContentType.h"
#include "device/svglib/media/GIFSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/GifModule.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/media/tests/GIFTestSupport.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/style/RenderingMode.h"
#include "utils/QOVModule.h"
#include "utils/tests/LogCapture.h"
#include "utils/tests/ModuleTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using giftest::BytesResAc;
using svg::testing::ScratchDir;
using Bytes = std::vector<unsigned char>;

struct Played {
    std::shared_ptr<svg::VideoStreamInfo> info;
    std::vector<std::unique_ptr<svg::Packet>> packets;
};

Played cut(const Bytes& file)
{
    Played out;
    std::unique_ptr<svg::GIFSource2> source(static_cast<svg::GIFSource2*>(svg::GIFSource2Factory()));
    bool v = false, a = false;
    if (!source->open(std::make_shared<BytesResAc>(file), ContentType("image/gif"), "", v, a, svg::ticks(0), 0, 0, -1,
                      -1, -1, -1, "", "", nullptr))
        return out;
    out.info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(source->streams[0]->info);
    svg::Packet* p = nullptr;
    while (source->getNextPacket(&p) == 0)
        out.packets.emplace_back(p->dup());
    return out;
}

class GIFVideoSurfaceTest : public ::testing::Test {
protected:
    std::unique_ptr<svg::GIFVideoSurface> surface(const svg::VideoParams& params, unsigned buffers = 2)
    {
        std::unique_ptr<svg::SoftVideoSurface> s(svg::SoftVideoSurface::factory(QOV_CODEC_GIF, "test.gif"));
        auto* gif = dynamic_cast<svg::GIFVideoSurface*>(s.get());
        if (!gif || !gif->init(&m_oDevice, params, 0, 0, nullptr, 0, buffers, false))
            return nullptr;
        s.release();
        return std::unique_ptr<svg::GIFVideoSurface>(gif);
    }

    // Every frame of the gifbuild fixture through the source and the surface beside
    // `convert -coalesce`; the largest channel difference over all frames.
    void expectCoalescedFrames(const std::string& spec, size_t frames)
    {
        SCOPED_TRACE(spec);
        const Bytes file = giftest::gifbuild(m_oDir, std::string(QOV_TEST_DATA) + "/gif/" + spec, "in.gif");
        ASSERT_FALSE(file.empty());
        expectCoalesced(file, frames);
    }

    void expectCoalesced(const Bytes& file, size_t frames)
    {
        ASSERT_TRUE(svg::testing::writeFile(m_oDir.file("c.gif"), file));
        ASSERT_TRUE(svg::testing::run("convert '" + m_oDir.file("c.gif") + "' -coalesce -depth 8 '" +
                                      m_oDir.file("f%d.png") + "'"));
        Played played = cut(file);
        ASSERT_TRUE(played.info);
        ASSERT_EQ(played.packets.size(), frames);
        auto s = surface(*played.info);
        ASSERT_TRUE(s);
        for (size_t i = 0; i < frames; ++i) {
            ASSERT_TRUE(s->setData(played.packets[i].get(), 0, i + 1)) << i;
            int w = 0, h = 0;
            const Bytes ref = svg::testing::imageMagickRGBA(m_oDir.file("f" + std::to_string(i) + ".png"), w, h);
            ASSERT_EQ(w, s->getWidth());
            ASSERT_EQ(h, s->getHeight());
            svg::RasterSurface* shown = s->getRasterOut(i + 1);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(svg::testing::maxDifferenceBGRA(*shown, ref), 0) << "frame " << i;
        }
    }

    svg::testing::TestDevice m_oDevice{640, 480, svg::sRGB};
    ScratchDir m_oDir{"gifsurface"};
};

TEST_F(GIFVideoSurfaceTest, composesLikeImageMagicksCoalesce)
{
    struct Case {
        const char* spec;
        size_t frames;
    } cases[] = {
        {"corner.txt", 2},            // the rest of the canvas keeps frame 1
        {"dispose-background.txt", 2}, // frame 1 cleared, frame 2's transparent pixels too
        {"dispose-none.txt", 2},      // frame 1 shows through frame 2's transparent pixels
        {"dispose-previous.txt", 3},  // frame 3 over the canvas as it was before frame 2
        {"dispose-background-wider.txt", 3},
        {"interlaced.txt", 2}, // rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9 and a local colour table
    };
    for (const Case& c : cases)
        expectCoalescedFrames(c.spec, c.frames);
}

TEST_F(GIFVideoSurfaceTest, aRepeatFromTheHeaderStartsTheAnimationAfresh)
{
    const Bytes file = giftest::gifbuild(m_oDir, std::string(QOV_TEST_DATA) + "/gif/dispose-previous.txt", "in.gif");
    ASSERT_TRUE(svg::testing::writeFile(m_oDir.file("c.gif"), file));
    ASSERT_TRUE(svg::testing::run("convert '" + m_oDir.file("c.gif") + "' -coalesce -depth 8 '" +
                                  m_oDir.file("f%d.png") + "'"));
    Played played = cut(file);
    ASSERT_EQ(played.packets.size(), 3u);
    auto s = surface(*played.info);
    ASSERT_TRUE(s);
    uint64_t ts = 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < played.packets.size(); ++i, ++ts) {
            ASSERT_TRUE(s->setData(played.packets[i].get(), 0, ts)) << pass << " " << i;
            int w = 0, h = 0;
            const Bytes ref = svg::testing::imageMagickRGBA(m_oDir.file("f" + std::to_string(i) + ".png"), w, h);
            EXPECT_EQ(svg::testing::maxDifferenceBGRA(*s->getRasterOut(ts), ref), 0) << pass << " " << i;
        }
    }
}

TEST_F(GIFVideoSurfaceTest, readsLargeFramesInSeveralPieces)
{
    // 200 × 100 = 20,000 indices per frame, over the 16,384 of one piece; interlaced as well.
    ASSERT_TRUE(svg::testing::run("cd '" + m_oDir.path() +
                                  "' && convert -size 200x100 gradient:red-blue -colors 200 a.gif && convert -size "
                                  "200x100 plasma:fractal -seed 3 -colors 64 -interlace GIF b.gif && gifsicle -m a.gif "
                                  "b.gif > big.gif"));
    expectCoalesced(svg::testing::readFile(m_oDir.file("big.gif")), 2);
}

TEST_F(GIFVideoSurfaceTest, refusesAStreamWhoseScreenIsNotTheSurfacesSize)
{
    const Bytes file = giftest::gifbuild(m_oDir, std::string(QOV_TEST_DATA) + "/gif/corner.txt", "in.gif");
    Played played = cut(file);
    ASSERT_EQ(played.packets.size(), 2u);
    svg::VideoParams params = *played.info;
    params.width += 1;
    auto s = surface(params, 1);
    ASSERT_TRUE(s);
    unsigned char* pixels = nullptr;
    int stride = 0;
    ASSERT_TRUE(s->rasterAt(0)->map(svg::RasterSurface::AccessReadWrite, pixels, stride));
    std::fill(pixels, pixels + stride * s->getHeight(), 0x5A);
    LogCapture log(svg::mediaLogger()->getName());
    EXPECT_FALSE(s->setData(played.packets[0].get(), 0, 1));
    EXPECT_TRUE(s->refused());
    EXPECT_NE(log.text().find("GIF dimensions mismatch: test.gif"), std::string::npos);
    // Later packets stay refused: nothing is drawn on the canvas that was never cleared.
    EXPECT_FALSE(s->setData(played.packets[1].get(), 0, 2));
    EXPECT_FALSE(s->setData(played.packets[0].get(), 0, 3));
    for (int i = 0; i < stride * s->getHeight(); ++i)
        ASSERT_EQ(pixels[i], 0x5A) << i;
}

TEST_F(GIFVideoSurfaceTest, refusesAnImageOutsideTheScreenAndPacketsWithoutAnImage)
{
    const Bytes file = giftest::gifbuild(m_oDir, std::string(QOV_TEST_DATA) + "/gif/corner.txt", "in.gif");
    Played played = cut(file);
    ASSERT_EQ(played.packets.size(), 2u);
    auto s = surface(*played.info);
    ASSERT_TRUE(s);
    LogCapture log(svg::mediaLogger()->getName());
    svg::FlushPacket flush(0);
    EXPECT_FALSE(s->setData(&flush, 0, 1));
    ASSERT_TRUE(s->setData(played.packets[0].get(), 0, 2));

    // Frame 2 sits at left 5, width 3 on an 8-wide screen; at left 6 it reaches beyond.
    Bytes moved(played.packets[1]->data, played.packets[1]->data + played.packets[1]->size);
    const unsigned char descriptor[] = {0x2C, 5, 0, 3, 0, 3, 0, 3, 0};
    auto at = std::search(moved.begin(), moved.end(), std::begin(descriptor), std::end(descriptor));
    ASSERT_NE(at, moved.end());
    at[1] = 6;
    svg::ConstPacket outside(moved.data(), static_cast<uint32_t>(moved.size()));
    EXPECT_FALSE(s->setData(&outside, 0, 3));
    EXPECT_NE(log.text().find("GIF image descriptor does not match image dimensions: test.gif"), std::string::npos);

    const unsigned char trailer[] = {';'};
    svg::ConstPacket end(trailer, 1);
    EXPECT_FALSE(s->setData(&end, 0, 4));
    EXPECT_NE(log.text().find("GIF decoder: test.gif: Image has no pixels."), std::string::npos);
    const unsigned char junk[] = {'x'};
    svg::ConstPacket other(junk, 1);
    EXPECT_FALSE(s->setData(&other, 0, 5));
    EXPECT_NE(log.text().find("GIF decoder: test.gif: The image cannot be decoded correctly"), std::string::npos);
}

TEST_F(GIFVideoSurfaceTest, aFailedOpenIsTriedAgainWithTheNextPacket)
{
    const Bytes file = giftest::gifbuild(m_oDir, std::string(QOV_TEST_DATA) + "/gif/corner.txt", "in.gif");
    Played played = cut(file);
    auto s = surface(*played.info);
    ASSERT_TRUE(s);
    LogCapture log(svg::mediaLogger()->getName());
    const unsigned char notGif[] = {'G', 'I', 'F'};
    svg::ConstPacket bad(notGif, sizeof notGif);
    EXPECT_FALSE(s->setData(&bad, 0, 1));
    EXPECT_NE(log.text().find("GIF decoder init failed: test.gif: "), std::string::npos);
    EXPECT_FALSE(s->refused());
    EXPECT_TRUE(s->setData(played.packets[0].get(), 0, 2));
}

TEST_F(GIFVideoSurfaceTest, aCanvasOverTheDecodeLimitIsRefusedBeforeAnyPixelMemory)
{
    svg::VideoParams params;
    params.width = params.height = 60000; // 3.6 gigapixels
    params.colorsEncoding = svg::VCE_RGBA;
    LogCapture log(svg::mediaLogger()->getName());
    std::unique_ptr<svg::SoftVideoSurface> s(svg::SoftVideoSurface::factory(QOV_CODEC_GIF, "huge.gif"));
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->init(&m_oDevice, params, 0, 0, nullptr, 0, 2, false));
    EXPECT_NE(log.text().find("GIF decoder init failed: huge.gif: canvas 60000x60000 over the decode limit"),
              std::string::npos);
    EXPECT_EQ(s->rasterAt(0), nullptr);
}

// The first frame opens the module, once; the frames then equal ImageMagick's as above.
TEST_F(GIFVideoSurfaceTest, theFirstFrameOpensTheGifModuleOnce)
{
    qovtest::inFreshProcess([this] {
        std::string failures;
        const Bytes file = giftest::gifbuild(m_oDir, std::string(QOV_TEST_DATA) + "/gif/corner.txt", "in.gif");
        Played played = cut(file);
        auto s = played.info ? surface(*played.info) : nullptr;
        if (!s || played.packets.size() != 2)
            return std::string("no surface or frames");
        if (QOVModule::isLoaded(svg::kGifModuleName))
            failures += "opened before a frame; ";
        for (size_t i = 0; i < played.packets.size(); ++i)
            if (!s->setData(played.packets[i].get(), 0, i + 1))
                failures += "frame " + std::to_string(i) + " refused; ";
        if (qovtest::mappedCount(QOVModule::fileName(svg::kGifModuleName)) != 1)
            failures += "module not mapped once; ";
        return failures;
    });
    expectCoalescedFrames("dispose-previous.txt", 3);
}

TEST_F(GIFVideoSurfaceTest, withoutTheGifModuleEachFrameFailsWithTheDecodersError)
{
    qovtest::inFreshProcess([this] {
        const Bytes file = giftest::gifbuild(m_oDir, std::string(QOV_TEST_DATA) + "/gif/corner.txt", "in.gif");
        Played played = cut(file);
        auto s = played.info ? surface(*played.info) : nullptr;
        if (!s || played.packets.empty())
            return std::string("no surface or frames");
        QOVModule::setDirectory(m_oDir.file("no-modules") + "/");
        LogCapture log(svg::mediaLogger()->getName());
        std::string failures;
        if (s->setData(played.packets[0].get(), 0, 1) || s->setData(played.packets[0].get(), 0, 2))
            failures += "a frame drawn without giflib; ";
        const std::string line = "GIF decoder init failed: test.gif: the GIF module is not available";
        if (log.text().find(line) == std::string::npos)
            failures += "log: " + log.text() + "; ";
        if (s->refused())
            failures += "refused for good; ";
        if (qovtest::mappedCount("libqov-media-gif") != 0)
            failures += "module mapped; ";
        return failures;
    });
}

// giflib fails with GIF_ERROR (0), so a stand-in's -ENODEV would read as GIF_OK to the reader.
TEST(GifModuleMissingTest, eachCallReadsAsFailureToItsCaller)
{
    const svg::GifModule& m = svg::missingGifModule();
    GifFileType* gif = nullptr;
    int error = 0, code = 0;
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    GifByteType* ext = nullptr;
    GifPixelType line[4] = {};
    qovtest::expectEachReadsAsFailure({
        {"DGifOpen", [&] { return m.DGifOpen(nullptr, nullptr, &error) == nullptr; }},
        {"DGifGetRecordType", [&] { return m.DGifGetRecordType(gif, &type) == GIF_ERROR; }},
        {"DGifGetExtension", [&] { return m.DGifGetExtension(gif, &code, &ext) == GIF_ERROR; }},
        {"DGifGetExtensionNext", [&] { return m.DGifGetExtensionNext(gif, &ext) == GIF_ERROR; }},
        {"DGifGetImageDesc", [&] { return m.DGifGetImageDesc(gif) == GIF_ERROR; }},
        {"DGifGetLine", [&] { return m.DGifGetLine(gif, line, 4) == GIF_ERROR; }},
        {"DGifCloseFile", [&] { return m.DGifCloseFile(gif, &error) == GIF_ERROR; }},
        {"GifErrorString", [&] { return m.GifErrorString(D_GIF_ERR_READ_FAILED) != nullptr; }},
    });
}

} // namespace
