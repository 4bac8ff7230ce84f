/*
 * Checks the recording context that turns drawing calls into a scene: non-overlapping zones, each
 * pairing a region with a shared shader. A draw splits a zone it partly covers, puts the covered
 * part first with a new shader and lets the remainder keep the old one. Some tests drive a Scene
 * directly, others draw through PaintCtxScene and fetch the result with getSurface. A fake device
 * supplies surfaces and also takes requests that the scene context passes on, such as raster
 * layers. Further tests cover copying, transforming, colour conversion and hit testing.
 */
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace svg;
using Scene = PaintCtxScene::Scene;
using Shader = PaintCtxScene::Shader;
using Zone = PaintCtxScene::Zone;
using vec4 = PaintCtxScene::vec4;

// Keeps the order of the zones, so comparisons also check that the covered part comes first.
std::vector<Region> regions(const Scene& s)
{
    std::vector<Region> out;
    for (const Zone& z : s.zones)
        out.push_back(z.region);
    return out;
}

// The cast is not checked at run time, so ctx must be a scene context; with another kind the
// result would be treated as a Scene without being one.
std::shared_ptr<Scene> sceneOf(PaintCtx& ctx)
{
    return std::static_pointer_cast<Scene>(ctx.getSurface(BackendScene));
}

class PaintCtxSceneTest : public ::testing::Test {
protected:
    // Declared before m_ctx because members are built in declaration order and m_ctx receives this
    // address. It is also destroyed after m_ctx for the same reason.
    FakeGPUDevice m_device{64, 64};
    PaintCtxScene m_ctx{&m_device, BackendScene, SurfaceARGB, 4, 4, 0, 0};
    DisplayInfo m_display;
};

// Pairs a surface type with the alpha its background should have: 1 for SurfaceRGB, which has no
// transparency, and 0 for the types that carry alpha.
struct BackgroundCase {
    SurfaceType type;
    float alpha;
};

class SceneBackgroundTest : public ::testing::TestWithParam<BackgroundCase> {};

TEST_P(SceneBackgroundTest, beginSceneClearsToOneZoneOverTheRegion)
{
    FakeGPUDevice device(64, 64);
    // Size 6x5 at origin (2, 3). Region stores edges rather than sizes, so the background must
    // span 2 to 2 + 6 = 8 and 3 to 3 + 5 = 8.
    PaintCtxScene ctx(&device, BackendScene, GetParam().type, 6, 5, 2, 3);
    // Creating the context records nothing; the background zone appears only once the scene is
    // begun.
    EXPECT_TRUE(sceneOf(ctx)->zones.empty());
    EXPECT_TRUE(ctx.beginScene());
    auto s = sceneOf(ctx);
    ASSERT_EQ(s->zones.size(), 1u);
    EXPECT_EQ(s->zones.front().region, (Region{2, 3, 8, 8}));
    EXPECT_EQ(s->zones.front().shader->program.bytes, std::vector<uint8_t>{PaintCtxScene::OpColor});
    EXPECT_EQ(s->zones.front().shader->uniforms[0], (vec4{0, 0, 0, GetParam().alpha}));
    EXPECT_EQ(s->backend, BackendScene);
    EXPECT_EQ(s->planes, 0);
    EXPECT_EQ(s->width, 6);
    EXPECT_EQ(s->height, 5);
}

INSTANTIATE_TEST_SUITE_P(Types, SceneBackgroundTest,
                         ::testing::Values(BackgroundCase{SurfaceARGB, 0}, BackgroundCase{SurfaceRGB, 1},
                                           BackgroundCase{SurfaceA8, 0}));

TEST_F(PaintCtxSceneTest, anOpaqueRectangleSplitsTheBackgroundIntoFiveZones)
{
    Scene s(SurfaceARGB, Region{0, 0, 4, 4});
    s.clear();
    const auto old = s.zones.front().shader;
    s.blendShader(Region{1, 1, 3, 3}, Shader(PaintCtxScene::OpColor, vec4{1, 0, 0, 1}), true);
    // The covered part comes first, then the strips above, left, right and below. Their areas are
    // 4 + 4 + 2 + 2 + 4 = 16, the whole 4x4 scene, with no overlap.
    const std::vector<Region> expected{{1, 1, 3, 3}, {0, 0, 4, 1}, {0, 1, 1, 3}, {3, 1, 4, 3}, {0, 3, 4, 4}};
    EXPECT_EQ(regions(s), expected);
    auto it = s.zones.begin();
    EXPECT_EQ(it->shader->uniforms[0], (vec4{1, 0, 0, 1}));
    for (++it; it != s.zones.end(); ++it)
        EXPECT_EQ(it->shader, old); // shared, not copied
    EXPECT_TRUE(s.checkCoverage());
}

TEST_F(PaintCtxSceneTest, aRectangleTouchingOnlyAnEdgeChangesNothing)
{
    Scene s(SurfaceARGB, Region{0, 0, 4, 4});
    s.clear();
    const auto old = s.zones.front().shader;
    // Regions are half-open: this one starts at x = 4, where the scene ends, and the next ends at
    // y = 0, where the scene starts. Neither shares a pixel with it, so the zone must not be split
    // or given a new shader.
    s.blendShader(Region{4, 0, 8, 4}, Shader(PaintCtxScene::OpColor, vec4{1, 0, 0, 1}), true);
    s.blendShader(Region{0, -3, 4, 0}, Shader(PaintCtxScene::OpColor, vec4{1, 0, 0, 1}), true);
    ASSERT_EQ(s.zones.size(), 1u);
    EXPECT_EQ(s.zones.front().shader, old);
}

TEST_F(PaintCtxSceneTest, translucentSolidsFoldOverConstantsAndNegativeAlphaDrawsNothing)
{
    Scene s(SurfaceRGB, Region{0, 0, 4, 4});
    s.clear();
    // A negative alpha is skipped outright; blending it would have altered the opaque black
    // background.
    s.blendSolidRect(Region{0, 0, 4, 4}, vec4{-1, 0, 0, -0.5f});
    ASSERT_EQ(s.zones.size(), 1u);
    EXPECT_EQ(s.zones.front().shader->uniforms[0], (vec4{0, 0, 0, 1}));
    // The colour is premultiplied. Over opaque black, red becomes 0.5 + 0 * 0.5 = 0.5 and alpha
    // 0.5 + 1 * 0.5 = 1, folded into a single constant.
    s.blendSolidRect(Region{0, 0, 2, 4}, vec4{0.5f, 0, 0, 0.5f});
    ASSERT_EQ(s.zones.size(), 2u);
    const Shader& left = *s.zones.front().shader;
    EXPECT_EQ(left.program.bytes, std::vector<uint8_t>{PaintCtxScene::OpColor});
    EXPECT_EQ(left.uniforms[0], (vec4{0.5f, 0, 0, 1}));
    EXPECT_TRUE(s.checkCoverage());
}

TEST_F(PaintCtxSceneTest, fillAndStrokeFillsTheDeviceBoxOfRectanglesOnly)
{
    PaintCtxScene ctx(&m_device, BackendScene, SurfaceARGB, 64, 64, 0, 0);
    Properties::PaintParams params{ColorSpec(0, 1, 0)};
    // Turns the square by 45 degrees about its own corner, then places that corner at (32, 10).
    Matrix m = Matrix::rotation(45);
    m.e = 32;
    m.f = 10;
    ctx.fillAndStroke(m, PathSpec::Rect(0, 0, 10, 10), params, 1, ClipList(), true);
    auto s = sceneOf(ctx);
    // The paint call opens the background by itself, and the box lies strictly inside the 64x64
    // scene, so the split gives one covered zone and four strips.
    ASSERT_EQ(s->zones.size(), 5u);
    // The square's corners reach x 32 ± 7.07 and y 10 .. 24.14.
    EXPECT_EQ(s->zones.front().region, (Region{24, 10, 40, 25}));
    EXPECT_EQ(s->zones.front().shader->uniforms[0], (vec4{0, 1, 0, 1}));

    PaintCtxScene circle(&m_device, BackendScene, SurfaceARGB, 64, 64, 0, 0);
    // A path that is not a rectangle is dropped before a background is opened, so the scene has no
    // zones at all.
    circle.fillAndStroke(Matrix(), PathSpec::Circle(10, 10, 5), params, 1, ClipList(), true);
    EXPECT_TRUE(sceneOf(circle)->zones.empty());
}

// Global because the stock surface callback captures nothing and can reach the surface only this
// way.
std::shared_ptr<FakeSurface3D> g_chessboard;

TEST_F(PaintCtxSceneTest, aSurfacePaintTilesTheDeviceSurfaceUnderTheRectangle)
{
    g_chessboard = m_device.makeSurface(SurfaceRGB, 8, 8);
    g_chessboard->textureWidth = 16; // an allocation larger than the picture
    PaintServer::setStockSurfaceFn([](PixbufFactory*, int32_t, PaintCtx*) -> Surface::Ptr { return g_chessboard; });
    Properties::PaintParams params;
    params.fill.type = PaintServer::STOCK_IMAGE;
    params.fill.stockSource = reinterpret_cast<PixbufFactory*>(&m_device); // only compared with null
    params.fillOpacity = 0.5f;
    PaintCtxScene ctx(&m_device, BackendScene, SurfaceARGB, 32, 32, 0, 0);
    const Matrix m(1, 0, 0, 1, 4, 4);
    ctx.fillAndStroke(m, PathSpec::Rect(0, 0, 20, 10), params, 1, ClipList(), true);
    // Uninstalled before the first assertion, since a failing ASSERT returns early and would leave
    // the callback in place for later tests.
    PaintServer::setStockSurfaceFn(nullptr);
    // The rectangle is 20x10 but the texture area only 16x8, so the surface has to repeat to fill
    // it.
    EXPECT_TRUE(g_chessboard->repeat);
    auto s = sceneOf(ctx);
    const Zone& z = s->zones.front();
    EXPECT_EQ(z.region, (Region{4, 4, 24, 14}));
    ASSERT_EQ(z.shader->textures.size(), 1u);
    const auto& t = z.shader->textures[0];
    EXPECT_EQ(t.surface, g_chessboard);
    EXPECT_EQ(t.matrix, m);
    // The rectangle takes the allocated width of 16, not the picture's 8; the height was not
    // enlarged and stays 8.
    EXPECT_EQ(t.rect[2], 16.0f);
    EXPECT_EQ(t.rect[3], 8.0f);
    // Half opacity scales the texture through its alpha.
    ASSERT_FALSE(z.shader->uniforms.empty());
    EXPECT_EQ(z.shader->uniforms.back(), (vec4{0.5f, 0.5f, 0.5f, 0.5f}));
    // Drops the global reference while the fixture's device still exists, instead of holding the
    // surface until the program ends.
    g_chessboard.reset();
}

TEST_F(PaintCtxSceneTest, aRectangleWithoutFillPaintsNothing)
{
    Properties::PaintParams params;
    params.fill.type = PaintServer::NONE;
    m_ctx.fillAndStroke(Matrix(), PathSpec::Rect(0, 0, 2, 2), params, 1, ClipList(), true);
    // The call returns before opening a background, so the scene is empty rather than cleared.
    EXPECT_TRUE(sceneOf(m_ctx)->zones.empty());
}

TEST_F(PaintCtxSceneTest, fillSurfaceSnapsNearTranslationsAndAlwaysBlendsOver)
{
    auto src = m_device.makeSurface(SurfaceARGB, 8, 8);
    PaintCtxScene over(&m_device, BackendScene, SurfaceARGB, 32, 32, 0, 0);
    PaintCtxScene srcIn(&m_device, BackendScene, SurfaceARGB, 32, 32, 0, 0);
    // The scales differ from 1 by only 0.00005, so the matrix counts as a translation and is
    // snapped to whole pixels. Halves round away from zero: 10.5 becomes 11 and -2.5 becomes -3.
    const Matrix m(1.00005f, 0, 0, 0.99995f, 10.5f, -2.5f);
    over.fillSurface(0, 0, 20, 20, src, Region{0, 0, 8, 8}, m, ColorSpec(), 1, "", nullptr, Properties::SrcOver);
    srcIn.fillSurface(0, 0, 20, 20, src, Region{0, 0, 8, 8}, m, ColorSpec(), 1, "", nullptr, Properties::SrcIn);
    const Shader& a = *sceneOf(over)->zones.front().shader;
    ASSERT_EQ(a.textures.size(), 1u);
    EXPECT_EQ(a.textures[0].matrix, Matrix(1, 0, 0, 1, 11, -3));
    // The operator argument has no influence: SrcIn records the same shader as SrcOver.
    EXPECT_EQ(a, *sceneOf(srcIn)->zones.front().shader);
}

TEST_F(PaintCtxSceneTest, fillSurfaceRefusesSurfacesOfOtherBackEnds)
{
    auto foreign = std::make_shared<FakeSurface3D>(BackendCairo, SurfaceARGB, 4, 4);
    m_ctx.fillSurface(0, 0, 4, 4, foreign, Region{0, 0, 4, 4}, Matrix(), ColorSpec(), 1, "", nullptr,
                      Properties::SrcOver);
    auto s = sceneOf(m_ctx);
    ASSERT_EQ(s->zones.size(), 1u); // only the background the call opened
    EXPECT_EQ(s->zones.front().shader->program.bytes, std::vector<uint8_t>{PaintCtxScene::OpColor});
}

TEST_F(PaintCtxSceneTest, getSurfaceForAnotherBackEndLogsAndGivesNull)
{
    // Has to exist before the call that logs, otherwise the message would not be captured.
    LogCapture capture("qov.svglib.paint");
    EXPECT_EQ(m_ctx.getSurface(BackendCairo), nullptr);
    EXPECT_NE(capture.text().find("ERROR incompatible surface get"), std::string::npos);
    EXPECT_NE(m_ctx.getSurface(BackendGL), nullptr); // the device's own back end
}

TEST_F(PaintCtxSceneTest, aHandedOutSceneKeepsWhatWasRecorded)
{
    m_ctx.fillSolidRect(0, 0, 2, 2, PaintServer(ColorSpec(1, 0, 0)), 1, "", Properties::SrcOver);
    auto first = sceneOf(m_ctx);
    // After the hand-out and flush, the next fill must go to a new scene. Recording on into the
    // first one would change zones its holder may still be reading.
    EXPECT_EQ(m_ctx.flushWait(), 0);
    m_ctx.fillSolidRect(2, 2, 4, 4, PaintServer(ColorSpec(0, 0, 1)), 1, "", Properties::SrcOver);
    auto second = sceneOf(m_ctx);
    ASSERT_NE(first, second);
    EXPECT_EQ(first->zones.front().shader->uniforms[0], (vec4{1, 0, 0, 1}));
    // The red square sits in a corner, so only the strips to its right and below it remain beside
    // it: 1 + 2 = 3 zones.
    EXPECT_EQ(first->zones.size(), 3u);
    EXPECT_EQ(second->zones.front().shader->uniforms[0], (vec4{0, 0, 1, 1}));
}

TEST_F(PaintCtxSceneTest, mergingASceneCopiesItsZonesByShaderReference)
{
    Scene layer(SurfaceRGB, Region{0, 0, 2, 2});
    layer.clear();
    auto layerPtr = std::make_shared<Scene>(layer);
    Scene parent(SurfaceARGB, Region{0, 0, 4, 4});
    parent.clear();
    // The layer is 2x2 although the target region is 4x4, so only the layer's own zones are merged
    // and the rest of the parent stays as it was. The comparison below is by content and does not
    // require the same shader object.
    parent.blendSurface(Region{0, 0, 4, 4}, layerPtr, Region(), Matrix(), vec4{1, 1, 1, 1}, m_display, nullptr);
    // RGB at full opacity replaces: the zone takes a copy of the layer's shader.
    EXPECT_EQ(parent.zones.front().region, (Region{0, 0, 2, 2}));
    EXPECT_EQ(*parent.zones.front().shader, *layerPtr->zones.front().shader);

    auto alphaLayer = std::make_shared<Scene>(SurfaceA8, Region{0, 0, 2, 2});
    alphaLayer->clear();
    Scene tinted(SurfaceARGB, Region{0, 0, 4, 4});
    tinted.clear();
    tinted.blendSurface(Region{0, 0, 4, 4}, alphaLayer, Region(), Matrix(), vec4{0.5f, 0, 0, 0.5f}, m_display, nullptr);
    // The tint through the layer's coverage, folded to a constant: transparent here.
    const Shader& z = *tinted.zones.front().shader;
    EXPECT_EQ(z.program.bytes, std::vector<uint8_t>{PaintCtxScene::OpColor});
    // The layer was cleared to alpha 0, so the tint becomes 0.5 * 0 = 0 and, over the transparent
    // background, the zone stays fully transparent.
    EXPECT_EQ(z.uniforms[0], (vec4{0, 0, 0, 0}));
}

TEST_F(PaintCtxSceneTest, masksSampleLumaForColourMasksAndSceneMasksDrawNothing)
{
    auto src = m_device.makeSurface(SurfaceARGB, 4, 4);
    auto rgbMask = m_device.makeSurface(SurfaceRGB, 4, 4);
    Scene s(SurfaceARGB, Region{0, 0, 4, 4});
    s.clear();
    s.blendSurface(Region{0, 0, 4, 4}, src, Region{0, 0, 4, 4}, Matrix(), vec4{0.5f, 0.5f, 0.5f, 0.5f}, m_display,
                   rgbMask);
    const auto& bytes = s.zones.front().shader->program.bytes;
    // In postfix order: the background constant, the source texture, the mask sampled through
    // 0x84, and the opacity constant 0x81. Then 0x8A joins mask and opacity, 0x8B applies that to
    // the source, and 0x89 lays the result over the background.
    const std::vector<uint8_t> expected{0x80, 0x83, 1, 13, 0, 0x48, 0x84, 1, 13, 0, 0x48, 0x81, 0x8A, 0x8B, 0x89};
    EXPECT_EQ(bytes, expected);

    auto sceneMask = std::make_shared<Scene>(SurfaceA8, Region{0, 0, 4, 4});
    Scene t(SurfaceARGB, Region{0, 0, 4, 4});
    t.clear();
    const auto before = t.zones.front().shader;
    t.blendSurface(Region{0, 0, 4, 4}, src, Region{0, 0, 4, 4}, Matrix(), vec4{1, 1, 1, 1}, m_display, sceneMask);
    // Comparing the pointers shows that the zone was not touched at all; in particular the source
    // is not drawn unmasked.
    EXPECT_EQ(t.zones.front().shader, before);
}

TEST_F(PaintCtxSceneTest, rotatedOpaqueSurfacesDoNotReplaceWhatLiesBelow)
{
    auto rgb = m_device.makeSurface(SurfaceRGB, 4, 4);
    Scene straight(SurfaceARGB, Region{0, 0, 8, 8});
    straight.clear();
    // A quarter turn maps (x, y) to (4 - y, x), so the 4x4 surface lands exactly on 0..4 in both
    // directions. It fills its whole box, and the background can be discarded.
    straight.blendSurface(Region{0, 0, 8, 8}, rgb, Region{0, 0, 4, 4}, Matrix(0, 1, -1, 0, 4, 0), vec4{1, 1, 1, 1},
                          m_display, nullptr);
    EXPECT_EQ(straight.zones.front().shader->program.bytes[0], PaintCtxScene::OpTexColor); // replaced
    Scene rotated(SurfaceARGB, Region{0, 0, 8, 8});
    rotated.clear();
    const Matrix r = Matrix::rotation(30);
    rotated.blendSurface(Region{0, 0, 8, 8}, rgb, Region{0, 0, 4, 4}, r, vec4{1, 1, 1, 1}, m_display, nullptr);
    // At 30 degrees the surface leaves the corners of its bounding box uncovered, so the
    // background must stay in the program and be blended with.
    EXPECT_EQ(rotated.zones.front().shader->program.bytes.back(), PaintCtxScene::OpOver);
}

TEST_F(PaintCtxSceneTest, operatorInOfDisjointAreasLeavesNoZones)
{
    auto a = m_device.makeSurface(SurfaceARGB, 4, 4);
    auto b = m_device.makeSurface(SurfaceARGB, 4, 4);
    Scene out(SurfaceARGB, Region{0, 0, 20, 20});
    out.clear();
    // A covers 0 to 4 and B covers 10 to 14, so no pixel lies in both. The result replaces the
    // cleared zone instead of being drawn over it, and without zones the coverage check fails.
    out.operatorIn(Region{0, 0, 20, 20}, 0, 0, a, Region{0, 0, 4, 4}, vec4{1, 1, 1, 1}, 10, 10, b,
                   Region{10, 10, 14, 14}, vec4{1, 1, 1, 1}, m_display);
    EXPECT_TRUE(out.zones.empty());
    EXPECT_FALSE(out.checkCoverage());
}

TEST_F(PaintCtxSceneTest, operatorOutKeepsATilingOfAOutsideB)
{
    auto a = m_device.makeSurface(SurfaceARGB, 8, 8);
    Scene out(SurfaceARGB, Region{0, 0, 8, 8});
    // With no surface for B, its colour floods the given region. The scene was not cleared first,
    // because the operator creates the zones itself.
    out.operatorOut(Region{0, 0, 8, 8}, 0, 0, a, Region{0, 0, 8, 8}, vec4{1, 1, 1, 1}, 2, 2, nullptr,
                    Region{2, 2, 4, 4}, vec4{0, 0, 0, 1}, m_display);
    EXPECT_TRUE(out.checkCoverage());
    ASSERT_EQ(out.zones.size(), 5u);
    // Under the opaque flood B, A's texture is taken out of a constant.
    const auto& inner = out.zones.front();
    EXPECT_EQ(inner.region, (Region{2, 2, 4, 4}));
    // A is a texture, so the operator cannot be folded away even though B is constant.
    EXPECT_EQ(inner.shader->program.bytes.back(), PaintCtxScene::OpOut);
}

TEST_F(PaintCtxSceneTest, transformRoundsOutwardAndScalesTextureMatrices)
{
    auto src = m_device.makeSurface(SurfaceARGB, 4, 4);
    Scene s(SurfaceARGB, Region{0, 0, 10, 10});
    // Added directly without clearing, so this is the only zone and transform has nothing else to
    // carry over.
    s.zones.push_back(Zone{Region{1, 1, 3, 3}, std::make_shared<Shader>(Shader::texture(
                                                   src, Region{0, 0, 4, 4}, Matrix(1, 0, 0, 1, 1, 1), m_display))});
    // Scales by (0.5, 0.25), then moves by (0.3, 2). The edges 1 and 3 become 0.8 and 1.8 in x,
    // widened to 0 and 2, and 2.25 and 2.75 in y, widened to 2 and 3.
    auto t = s.transform(0.5f, 0.25f, 0.3f, 2, Region{0, 0, 5, 5});
    ASSERT_EQ(t->zones.size(), 1u);
    EXPECT_EQ(t->zones.front().region, (Region{0, 2, 2, 3}));
    const Matrix& tm = t->zones.front().shader->textures[0].matrix;
    EXPECT_FLOAT_EQ(tm.a, 0.5f);
    EXPECT_FLOAT_EQ(tm.b, 0);
    EXPECT_FLOAT_EQ(tm.c, 0);
    EXPECT_FLOAT_EQ(tm.d, 0.25f);
    // The texture matrix keeps the exact value 1 * 0.5 + 0.3 = 0.8; only the zone's region is
    // rounded, so the picture does not shift.
    EXPECT_FLOAT_EQ(tm.e, 0.8f);
    EXPECT_FLOAT_EQ(tm.f, 2.25f);
    // The original is left alone.
    EXPECT_EQ(s.zones.front().shader->textures[0].matrix, Matrix(1, 0, 0, 1, 1, 1));
}

TEST_F(PaintCtxSceneTest, deepCopyGivesPrivateShadersThatShareSurfaces)
{
    auto src = m_device.makeSurface(SurfaceARGB, 4, 4);
    Scene s(SurfaceARGB, Region{0, 0, 4, 4});
    s.zones.push_back(Zone{Region{0, 0, 4, 4},
                           std::make_shared<Shader>(Shader::texture(src, Region{0, 0, 4, 4}, Matrix(), m_display))});
    s.debugGroups.push_back({SurfaceARGB, Region{0, 0, 4, 4}});
    auto c = s.deepCopy();
    ASSERT_EQ(c->zones.size(), 1u);
    // A separate shader object lets the copy be changed without altering the original, while the
    // surface it samples stays the same object. Debug groups are not carried over.
    EXPECT_NE(c->zones.front().shader, s.zones.front().shader);
    EXPECT_EQ(*c->zones.front().shader, *s.zones.front().shader);
    EXPECT_EQ(c->zones.front().shader->textures[0].surface, src);
    EXPECT_TRUE(c->debugGroups.empty());
}

struct ConvertCase {
    RenderingMode mode;
    ColorSpec colour;
    float opacity;
    vec4 expected;
};

class ConvertRGBATest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertRGBATest, premultipliesAndClampsBySpace)
{
    const ConvertCase& c = GetParam();
    FakeGPUDevice device(8, 8, c.mode);
    PaintCtxScene ctx(&device, BackendScene, SurfaceARGB, 8, 8, 0, 0);
    const vec4 v = ctx.convertRGBA(c.colour, c.opacity);
    EXPECT_FLOAT_EQ(v.x, c.expected.x);
    EXPECT_FLOAT_EQ(v.y, c.expected.y);
    EXPECT_FLOAT_EQ(v.z, c.expected.z);
    EXPECT_FLOAT_EQ(v.w, c.expected.w);
}

// In sRGB, colour and opacity are clamped to 0..1 before multiplying: 1.5 becomes 1, -0.5 becomes
// 0 and opacity 2 becomes 1. scRGB keeps colours outside that range. In the last case opacity -1
// is clamped to 0, which makes the premultiplied colour zero as well.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertRGBATest,
                         ::testing::Values(ConvertCase{sRGB, ColorSpec(1, 0.5f, 0), 0.5f, {0.5f, 0.25f, 0, 0.5f}},
                                           ConvertCase{sRGB, ColorSpec(1.5f, -0.5f, 0.25f), 2, {1, 0, 0.25f, 1}},
                                           ConvertCase{
                                               scRGB, ColorSpec(1.5f, -0.5f, 0.25f), 1, {1.5f, -0.5f, 0.25f, 1}},
                                           ConvertCase{Rec2020, ColorSpec(2, 1, 0), -1, {0, 0, 0, 0}}));

TEST_F(PaintCtxSceneTest, similarScenesShareTheRootAndRasterUsageGoesToTheDevice)
{
    std::unique_ptr<PaintCtx> layer(m_ctx.createSimilar(PaintCtx::UsageScene, 8, 8, SurfaceA8, 1, 2));
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->getBackend(), BackendScene);
    EXPECT_EQ(layer->getRoot(), m_ctx.getRoot());
    EXPECT_EQ(layer->getType(), SurfaceA8);
    EXPECT_NE(dynamic_cast<PaintCtxScene*>(layer.get()), nullptr);
    // Read after the scene layer was made, so that the count below reflects the raster request
    // alone.
    const int made = m_device.contextsMade;
    std::unique_ptr<PaintCtx> raster(m_ctx.createSimilar(PaintCtx::UsageRaster, 8, 8, SurfaceARGB, 0, 0));
    EXPECT_EQ(m_device.contextsMade, made + 1);
    // Resizing is not supported by this context, so callers must be ready for null.
    EXPECT_EQ(m_ctx.resize(nullptr, 4, 4, SurfaceARGB), nullptr);
}

TEST_F(PaintCtxSceneTest, hitTestsFollowThePathNotTheScene)
{
    Properties::PaintParams params{ColorSpec(0, 0, 0)};
    // Maps the rectangle 0..5 to 10..20 on the device, so x = 15 is inside and x = 25 is outside.
    // Nothing has been drawn, so the answers can come only from the path.
    const Matrix m(2, 0, 0, 2, 10, 10);
    EXPECT_TRUE(m_ctx.isPointIn(InTestFill, m, PathSpec::Rect(0, 0, 5, 5), params, 15, 15, ClipList(), true));
    EXPECT_FALSE(m_ctx.isPointIn(InTestFill, m, PathSpec::Rect(0, 0, 5, 5), params, 25, 15, ClipList(), true));
    // With the last argument false the point is taken in the path's own coordinates: 4 lies within
    // 0..5, though as a device position it would miss 10..20.
    EXPECT_TRUE(m_ctx.isPointIn(InTestFill, m, PathSpec::Rect(0, 0, 5, 5), params, 4, 4, ClipList(), false));
}

} // namespace
