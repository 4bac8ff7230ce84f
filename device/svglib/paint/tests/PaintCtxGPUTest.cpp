#include "device/svglib/paint/PaintCtxGPU.h"

#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/media/VideoParams.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <filesystem>

#include <memory>
#include <vector>

namespace {

using namespace svg;
using Call = FakeGPUDevice::Call;
using Scene = PaintCtxScene::Scene;
using Shader = PaintCtxScene::Shader;
using vec4 = PaintCtxScene::vec4;

std::vector<Call::Kind> kinds(const FakeGPUDevice& d)
{
    std::vector<Call::Kind> out;
    for (const Call& c : d.calls)
        out.push_back(c.kind);
    return out;
}

class PaintCtxGPUTest : public ::testing::Test {
protected:
    void fill(PaintCtx& ctx, int x1, int y1, int x2, int y2, const ColorSpec& c, float opacity = 1)
    {
        ctx.fillSolidRect(x1, y1, x2, y2, PaintServer(c), opacity, "", Properties::SrcOver);
    }

    FakeGPUDevice m_device{64, 64};
};

TEST_F(PaintCtxGPUTest, aBackgroundOnlySceneIsOneDrawOfOneRectangle)
{
    FakeGPUCtx ctx(&m_device, SurfaceRGB, 16, 8, 0, 0, true);
    ASSERT_TRUE(ctx.beginScene());
    EXPECT_EQ(ctx.flushWait(), 0);
    EXPECT_EQ(kinds(m_device), (std::vector<Call::Kind>{Call::BeginFrame, Call::FillRects, Call::EndFrame}));
    const Call& draw = m_device.calls[1];
    EXPECT_EQ(draw.rects, (std::vector<Region>{{0, 0, 16, 8}}));
    EXPECT_EQ(draw.shader.uniforms[0], (vec4{0, 0, 0, 1}));
    EXPECT_FALSE(m_device.frameBegun());
    EXPECT_TRUE(ctx.scene()->zones.empty()); // the content went to the target
    EXPECT_EQ(ctx.target()->at(15, 7).w, 1.0f);
}

TEST_F(PaintCtxGPUTest, equalShadersBuiltApartAreOneCallWithTheirRectanglesInZoneOrder)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 40, 10, 0, 0, true);
    auto pic = m_device.makeSurface(SurfaceARGB, 4, 4);
    // Textured zones first in the list, solids after: the batch order puts solids first.
    ctx.fillSurface(30, 0, 34, 4, pic, Region{0, 0, 4, 4}, Matrix(), ColorSpec(), 1, "", nullptr, Properties::SrcOver);
    fill(ctx, 20, 0, 22, 2, ColorSpec(1, 0, 0));
    fill(ctx, 0, 0, 2, 2, ColorSpec(1, 0, 0));
    fill(ctx, 10, 0, 12, 2, ColorSpec(1, 0, 0));
    ASSERT_EQ(ctx.flushWait(), 0);
    std::vector<const Call*> draws;
    for (const Call& c : m_device.calls)
        if (c.kind == Call::FillRects)
            draws.push_back(&c);
    const Call* red = nullptr;
    for (const Call* c : draws)
        if (c->shader == Shader(PaintCtxScene::OpColor, vec4{1, 0, 0, 1}))
            red = c;
    ASSERT_NE(red, nullptr);
    // Zone order, not painting order: each split zone keeps its place in the list.
    EXPECT_EQ(red->rects, (std::vector<Region>{{20, 0, 22, 2}, {0, 0, 2, 2}, {10, 0, 12, 2}}));
    // One call per distinct shader; textured last.
    EXPECT_EQ(draws.back()->shader.program.numTextures(), 1u);
    for (size_t i = 0; i + 1 < draws.size(); ++i)
        EXPECT_EQ(draws[i]->shader.program.numTextures(), 0u);
    for (size_t i = 0; i < draws.size(); ++i)
        for (size_t j = i + 1; j < draws.size(); ++j)
            EXPECT_FALSE(draws[i]->shader == draws[j]->shader);
}

TEST_F(PaintCtxGPUTest, aFailedDrawStopsTheSceneButStillInsertsItsFences)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 16, 16, 0, 0, true);
    fill(ctx, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    fill(ctx, 8, 8, 12, 12, ColorSpec(0, 1, 0), 0.5f);
    auto fence = ctx.getSyncFence();
    EXPECT_FALSE(fence->reached());
    ctx.addPixFrame(0, 0, 16, 16, 0, 1, m_device.makeSurface(SurfaceARGB, 16, 4));
    m_device.failFillRectsAt = 1;
    EXPECT_EQ(ctx.flushWait(), -1);
    EXPECT_EQ(kinds(m_device),
              (std::vector<Call::Kind>{Call::BeginFrame, Call::FillRects, Call::FenceInserted, Call::EndFrame}));
    EXPECT_TRUE(fence->reached());
    EXPECT_EQ(ctx.pendingPixFrames(), 0u);
    EXPECT_EQ(ctx.pendingFences(), 0u);
    // The next scene starts from the background again.
    m_device.calls.clear();
    fill(ctx, 0, 0, 2, 2, ColorSpec(0, 0, 1));
    EXPECT_EQ(ctx.scene()->zones.size(), 3u);
    EXPECT_EQ(ctx.flushWait(), 0);
}

TEST_F(PaintCtxGPUTest, endSceneOfAClosedSceneCallsNothing)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 16, 16, 0, 0, true);
    EXPECT_TRUE(ctx.endScene());
    EXPECT_TRUE(m_device.calls.empty());
}

TEST_F(PaintCtxGPUTest, fencesAreInsertedAfterTheDrawsInCreationOrder)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 16, 16, 0, 0, true);
    fill(ctx, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    ctx.getSyncFence();
    ctx.getSyncFence();
    ASSERT_EQ(ctx.flushWait(), 0);
    std::vector<int> fences;
    size_t lastDraw = 0, firstFence = m_device.calls.size();
    for (size_t i = 0; i < m_device.calls.size(); ++i) {
        if (m_device.calls[i].kind == Call::FillRects)
            lastDraw = i;
        if (m_device.calls[i].kind == Call::FenceInserted) {
            fences.push_back(m_device.calls[i].fence);
            firstFence = std::min(firstFence, i);
        }
    }
    ASSERT_EQ(fences.size(), 2u);
    EXPECT_LT(fences[0], fences[1]);
    EXPECT_LT(lastDraw, firstFence);
}

TEST_F(PaintCtxGPUTest, aPixFrameOfASixteenByFourPictureIsSixteenTrianglesOverTwentyOnePoints)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 200, 100, 10, 20, true);
    auto stock = m_device.makeSurface(SurfaceARGB, 16, 4);
    ASSERT_TRUE(ctx.beginScene());
    ctx.addPixFrame(10, 20, 110, 70, 0, 1, stock);
    ASSERT_EQ(ctx.flushWait(), 0);
    const Call* mesh = nullptr;
    for (const Call& c : m_device.calls)
        if (c.kind == Call::FillTriangles)
            mesh = &c;
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->points.size(), 21u);
    ASSERT_EQ(mesh->indices.size(), 48u);
    EXPECT_EQ(mesh->texture, stock.get());
    const auto& p = mesh->points;
    // Relative to the origin: (0, 0)-(100, 50), band T = 4, period P = 16.
    const float top = 92.0f / 16, side = 42.0f / 16, arc = 0.7853982f * 4 / 16;
    struct Expect {
        int index;
        float x, y, u, v;
    };
    const Expect table[] = {
        {0, 0, 0, -arc / 2, 0},
        {1, 4, 0, 0, 0},
        {2, 96, 0, top, 0},
        {5, 4, 4, 0, 1},
        {7, 100, 4, top + arc, 0},
        {10, 96, 46, top + arc + side, 1},
        {15, 100, 50, top + arc + side + arc / 2, 0},
        {20, 0, 0, 2 * top + 3 * arc + 2 * side + arc / 2, 0},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.index);
        EXPECT_FLOAT_EQ(p[e.index].x, e.x);
        EXPECT_FLOAT_EQ(p[e.index].y, e.y);
        EXPECT_NEAR(p[e.index].u, e.u, 1e-5);
        EXPECT_FLOAT_EQ(p[e.index].v, e.v);
    }
    EXPECT_EQ(std::vector<short>(mesh->indices.begin(), mesh->indices.begin() + 6),
              (std::vector<short>{0, 1, 5, 1, 2, 5}));
    EXPECT_EQ(std::vector<short>(mesh->indices.end() - 3, mesh->indices.end()), (std::vector<short>{20, 16, 4}));
}

TEST_F(PaintCtxGPUTest, drawPixFrameWithoutAPictureQueuesNothing)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 20, 20, 0, 0, true);
    ctx.drawPixFrame(0, 0, 10, 10, 0, 1, nullptr, 26);
    ctx.addPixFrame(0, 0, 10, 10, 0, 1, nullptr);
    EXPECT_EQ(ctx.pendingPixFrames(), 0u);
}

TEST_F(PaintCtxGPUTest, layerContextsKeepTheDeviceFrameOpenUntilAFrameContextEndsIt)
{
    FakeGPUCtx layer(&m_device, SurfaceARGB, 8, 8, 0, 0, false);
    FakeGPUCtx frame(&m_device, SurfaceRGB, 8, 8, 0, 0, true);
    fill(layer, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    ASSERT_EQ(layer.flushWait(), 0);
    EXPECT_TRUE(m_device.frameBegun());
    fill(layer, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    ASSERT_EQ(layer.flushWait(), 0);
    EXPECT_EQ(m_device.count(Call::BeginFrame), 1u);
    EXPECT_EQ(m_device.count(Call::EndFrame), 0u);
    fill(frame, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    ASSERT_EQ(frame.flushWait(), 0);
    EXPECT_FALSE(m_device.frameBegun());
    EXPECT_EQ(m_device.count(Call::BeginFrame), 1u);
    EXPECT_EQ(m_device.count(Call::EndFrame), 1u);
    // endFrame by hand after a layer scene.
    fill(layer, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    ASSERT_EQ(layer.flushWait(), 0);
    EXPECT_TRUE(m_device.endFrame());
    EXPECT_FALSE(m_device.frameBegun());
    EXPECT_TRUE(m_device.endFrame()); // nothing to end
    EXPECT_EQ(m_device.count(Call::EndFrame), 2u);
}

TEST_F(PaintCtxGPUTest, aFrameThatCannotBeginDrawsNothingAndReportsTheFailure)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 8, 8, 0, 0, true);
    m_device.failBeginFrame = true;
    fill(ctx, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    fill(ctx, 4, 4, 8, 8, ColorSpec(1, 0, 0)); // skipped: recording already failed
    EXPECT_FALSE(ctx.recordingOk());
    EXPECT_EQ(m_device.count(Call::BeginFrame), 1u);
    EXPECT_EQ(ctx.flushWait(), -1);
    EXPECT_EQ(m_device.count(Call::FillRects), 0u);
    m_device.failBeginFrame = false;
    fill(ctx, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    EXPECT_EQ(ctx.flushWait(), 0);
}

TEST_F(PaintCtxGPUTest, aFrameThatCannotEndStaysBegunAndFails)
{
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 8, 8, 0, 0, true);
    m_device.failEndFrame = true;
    fill(ctx, 0, 0, 4, 4, ColorSpec(1, 0, 0));
    EXPECT_EQ(ctx.flushWait(), -1);
    EXPECT_TRUE(m_device.frameBegun());
    EXPECT_TRUE(ctx.scene()->zones.empty());
}

TEST_F(PaintCtxGPUTest, debugOutlinesAreGroupedByTypeInAscendingOrder)
{
    SVG::ms_bDebugCacheGroups = true;
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 32, 32, 0, 0, true);
    auto a8 = m_device.makeSurface(SurfaceA8, 4, 4);
    auto rgb = m_device.makeSurface(SurfaceRGB, 4, 4);
    ctx.fillSurface(0, 0, 4, 4, a8, Region{0, 0, 4, 4}, Matrix(), ColorSpec(1, 1, 1), 1, "", nullptr,
                    Properties::SrcOver);
    ctx.fillSurface(8, 0, 12, 4, rgb, Region{0, 0, 4, 4}, Matrix(1, 0, 0, 1, 8, 0), ColorSpec(), 1, "", nullptr,
                    Properties::SrcOver);
    ctx.fillSurface(16, 0, 20, 4, a8, Region{0, 0, 4, 4}, Matrix(1, 0, 0, 1, 16, 0), ColorSpec(1, 1, 1), 1, "", nullptr,
                    Properties::SrcOver);
    const int result = ctx.flushWait();
    SVG::ms_bDebugCacheGroups = false;
    ASSERT_EQ(result, 0);
    std::vector<const Call*> outlines;
    for (const Call& c : m_device.calls)
        if (c.kind == Call::StrokeRects)
            outlines.push_back(&c);
    ASSERT_EQ(outlines.size(), 2u);
    EXPECT_EQ(outlines[0]->colour, (vec4{1, 1, 0, 1})); // RGB (1) first
    EXPECT_EQ(outlines[0]->rects, (std::vector<Region>{{8, 0, 12, 4}}));
    EXPECT_EQ(outlines[1]->colour, (vec4{1, 0, 0, 1}));
    EXPECT_EQ(outlines[1]->rects, (std::vector<Region>{{0, 0, 4, 4}, {16, 0, 20, 4}}));
}

TEST_F(PaintCtxGPUTest, renderingASharedSceneLeavesItsZonesToItsOtherHolders)
{
    auto layer = std::make_shared<Scene>(SurfaceARGB, Region{0, 0, 8, 8});
    layer->clear();
    layer->blendSolidRect(Region{0, 0, 4, 4}, vec4{1, 0, 0, 1});
    const size_t zones = layer->zones.size();
    FakeGPUCtx ctx(&m_device, SurfaceARGB, 8, 8, 0, 0, true);
    ASSERT_TRUE(ctx.renderScene(layer));
    EXPECT_EQ(layer->zones.size(), zones);
    EXPECT_TRUE(ctx.scene()->zones.empty());
    EXPECT_EQ(ctx.target()->at(1, 1).x, 1.0f);
    EXPECT_EQ(ctx.target()->at(5, 5).w, 0.0f);
}

// A device whose pictures decode to GPU surfaces of the picture's size (the pixels stay blank).
class PictureDevice : public FakeGPUDevice {
public:
    PictureDevice() : FakeGPUDevice(256, 256) {}
    using PaintDevice::createVideoSurface;
    VideoSurface* createVideoSurface(int codec, const VideoParams& params, unsigned, unsigned, const unsigned char*,
                                     unsigned, const std::string&, unsigned, bool alphaOnly, bool) override
    {
        auto* v = new Picture(QOVCodecType(codec), makeSurface(SurfaceARGB, int(params.width), int(params.height)));
        v->init(params, alphaOnly);
        return v;
    }

private:
    class Picture : public VideoSurface {
    public:
        Picture(QOVCodecType codec, std::shared_ptr<FakeSurface3D> s) : VideoSurface(codec), m_pSurface(std::move(s))
        {
        }
        bool setData(const Packet*, int, uint64_t) override { return true; }
        Surface::Ptr getSurface(Backend, uint64_t) override { return m_pSurface; }

    private:
        std::shared_ptr<FakeSurface3D> m_pSurface;
    };
};

TEST(PaintCtxGPUPictureTest, drawPixFrameTakesTheStockPictureOfTheFactory)
{
    char tmpl[] = "/tmp/pixframe-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir(tmpl);
    std::filesystem::create_directories(dir / "icons");
    cairo_surface_t* png = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 4);
    ASSERT_EQ(cairo_surface_write_to_png(png, (dir / "icons" / "chessboard.png").c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(png);
    {
        PictureDevice device;
        PixbufFactory factory(dir.string() + "/");
        FakeGPUCtx ctx(&device, SurfaceARGB, 200, 100, 10, 20, true);
        ASSERT_TRUE(ctx.beginScene());
        ctx.drawPixFrame(10, 20, 110, 70, 0, 1, &factory, PixbufFactory::Chessboard);
        ctx.drawPixFrame(10, 20, 110, 70, 0, 1, &factory, PixbufFactory::StockPixbufCount); // no such picture
        EXPECT_EQ(ctx.pendingPixFrames(), 1u);
        ASSERT_EQ(ctx.flushWait(), 0);
        ASSERT_EQ(device.count(Call::FillTriangles), 1u);
        for (const Call& c : device.calls)
            if (c.kind == Call::FillTriangles) {
                ASSERT_NE(c.texture, nullptr);
                EXPECT_EQ(c.texture->width, 16);
                EXPECT_FLOAT_EQ(c.points[1].x, 4);          // T = 4
                EXPECT_FLOAT_EQ(c.points[2].u, 92.0f / 16); // P = 16
            }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
