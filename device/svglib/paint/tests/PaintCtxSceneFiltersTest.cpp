/*
 * Runs the Gaussian blur, colour matrix and composition filters of the scene-building paint
 * context on a fake GPU device and inspects what they return. A result is usually a scene, whose
 * zones pair a region with a shader made of a byte program, textures and uniforms, so many tests
 * read these directly without drawing. The device's call log and its count of contexts show which
 * passes were rendered at once and which were left in the scene. Other tests render the returned
 * scene into a fake target and check pixel values.
 */
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/GaussianTaps.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace svg;
using Call = FakeGPUDevice::Call;
using Scene = PaintCtxScene::Scene;
using Shader = PaintCtxScene::Shader;
using Zone = PaintCtxScene::Zone;
using vec4 = PaintCtxScene::vec4;

// Four output rows for red, green, blue and alpha, with a constant offset in the fifth column. It
// is used only with inputs that are refused, so its values never reach a result.
const float kIdentity[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};

class PaintCtxSceneFiltersTest : public ::testing::Test {
protected:
    // Declared before the context, which is given its address: members are built in this order and
    // destroyed in reverse, so the device outlives the context.
    FakeGPUDevice m_device{256, 256};
    PaintCtxScene m_ctx{&m_device, BackendScene, SurfaceARGB, 256, 256, 0, 0};
};

TEST(GaussianTapsTest, foldsSeventeenTapsIntoFiveWeightsThatSumToTheScale)
{
    float o[5], w[5];
    // Seventeen taps are a centre and eight on either side. Linear sampling reads two neighbours
    // at once, so the eight fold into four pairs, and with the centre that makes five.
    EXPECT_EQ(computeGaussianFiltersTaps(2, 17, o, w, 64, 1), 5u);
    EXPECT_EQ(o[0], 0);
    // Each pair's weight counts twice because it is sampled to the left and to the right of the
    // centre.
    EXPECT_NEAR(w[0] + 2 * (w[1] + w[2] + w[3] + w[4]), 1, 1e-6);
    // The first pair lies between texels 1 and 2, nearer 1.
    EXPECT_GT(o[1] * 64, 1);
    EXPECT_LT(o[1] * 64, 1.5f);
    EXPECT_GT(w[1], w[2]);
    // With a single tap the centre takes the whole scale, here 0.5.
    EXPECT_EQ(computeGaussianFiltersTaps(2, 1, o, w, 64, 0.5f), 1u);
    EXPECT_EQ(w[0], 0.5f);
    // A zero deviation keeps all weight in the centre instead of dividing by zero.
    computeGaussianFiltersTaps(0, 17, o, w, 64, 1);
    EXPECT_EQ(w[0], 1);
    EXPECT_FALSE(std::isnan(o[1]));
}

TEST_F(PaintCtxSceneFiltersTest, aBlurThatKeepsTheAreaReturnsTheSourceItself)
{
    auto src = m_device.makeSurface(SurfaceARGB, 20, 20);
    Region result;
    // The software result area keeps its range only at 0.1 or less.
    EXPECT_EQ(m_ctx.filterGaussian(10, 10, src, Region{10, 10, 30, 30}, 0.1f, 0.05f, result, false), src);
    // The result area is written even when the source is handed back and no pass is made, so
    // callers can rely on it either way.
    EXPECT_EQ(result, (Region{10, 10, 30, 30}));
    // Below 0.4 a pass still runs where the area grows.
    SurfacePtr grown = m_ctx.filterGaussian(10, 10, src, Region{10, 10, 30, 30}, 0.3f, 0.3f, result, false);
    EXPECT_NE(grown, src);
    EXPECT_NE(grown, nullptr);
}

TEST_F(PaintCtxSceneFiltersTest, aHorizontalBlurOfAWorkingSpaceSurfaceIsOneSceneZoneWithoutIntermediates)
{
    auto src = m_device.makeSurface(SurfaceARGB, 20, 20);
    Region result;
    // A vertical deviation of 0 leaves the rows at 10..30, and only the columns grow.
    SurfacePtr out = m_ctx.filterGaussian(10, 10, src, Region{10, 10, 30, 30}, 2, 0, result, false);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->backend, BackendScene);
    const auto& zones = static_cast<Scene*>(out.get())->zones;
    ASSERT_EQ(zones.size(), 1u);
    EXPECT_EQ(zones.front().region, result);
    EXPECT_EQ(result.y0, 10);
    EXPECT_EQ(result.y1, 30);
    EXPECT_LT(result.x0, 10);
    const Shader& s = *zones.front().shader;
    EXPECT_EQ(s.program.bytes, std::vector<uint8_t>{PaintCtxScene::OpBlur9});
    ASSERT_EQ(s.textures.size(), 1u);
    // The shader samples the caller's surface itself, so no copy was made first.
    EXPECT_EQ(s.textures[0].surface, src);
    ASSERT_EQ(s.uniforms.size(), 4u);
    EXPECT_EQ(s.uniforms[0].y, 0); // horizontal offsets only
    EXPECT_GT(s.uniforms[0].x, 0);
    // No context was made, so nothing has been rendered yet: the blur runs when the returned scene
    // is drawn.
    EXPECT_EQ(m_device.contextsMade, 0);
}

// A blur in both directions needs the horizontal result as a texture before the vertical pass can
// sample it. So the first pass is rendered into a context of its own and the second stays in the
// scene as a shader.
TEST_F(PaintCtxSceneFiltersTest, aTwoWayBlurRendersOnlyTheFirstPass)
{
    auto src = m_device.makeSurface(SurfaceA8, 20, 20);
    Region result;
    SurfacePtr out = m_ctx.filterGaussian(0, 0, src, Region{0, 0, 20, 20}, 2, 2, result, false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(m_device.contextsMade, 1);
    ASSERT_EQ(out->backend, BackendScene);
    const Shader& s = *static_cast<Scene*>(out.get())->zones.front().shader;
    EXPECT_EQ(s.program.bytes, std::vector<uint8_t>{PaintCtxScene::OpBlur9Alpha});
    EXPECT_EQ(s.uniforms[0].x, 0); // vertical offsets only
    EXPECT_GT(s.uniforms[0].y, 0);
    EXPECT_NE(s.textures[0].surface, src); // the horizontal pass's rendering
    // The first pass drew with the alpha form too.
    ASSERT_EQ(m_device.count(Call::FillRects), 1u);
    // The fill is looked up at position 1, so the test also relies on exactly one other call being
    // logged before it.
    EXPECT_EQ(m_device.calls[1].shader.program.bytes, std::vector<uint8_t>{PaintCtxScene::OpBlur9Alpha});
}

TEST_F(PaintCtxSceneFiltersTest, aSigmaSixteenBlurRunsReducedAndPresentsTheFullWidth)
{
    // A source whose blurred area is exactly 200 pixels wide.
    Region srcArea, result;
    // Works backwards to a source width by asking the same area calculation the filter relies on.
    // This way the test does not hard-code how far a deviation of 16 spreads.
    for (int w = 1; w < 200; ++w) {
        filterGaussianCalcROI(Region{0, 0, w, 8}, 16, 0, result, false);
        if (result.width() == 200) {
            srcArea = Region{0, 0, w, 8};
            break;
        }
    }
    // Stops here if no width gave exactly 200, because the rest would be meaningless with an empty
    // source.
    ASSERT_FALSE(srcArea.isEmpty());
    auto src = m_device.makeSurface(SurfaceARGB, srcArea.width(), 8);
    SurfacePtr out = m_ctx.filterGaussian(0, 0, src, srcArea, 16, 0, result, false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(result.width(), 200);
    EXPECT_EQ(out->width, 200);
    // A reduced blur comes back as a rendered surface and not as a scene, so the texture type is
    // checked with a cast.
    auto* gpu = dynamic_cast<FakeSurface3D*>(out.get());
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->textureWidth, 200);
    EXPECT_EQ(gpu->pixelWidth(), 40); // blurred at 200 × 3.2 / 16
    // The pass ran at deviation 3.2 over the reduced width.
    const Call* pass = nullptr;
    // Keeps the last matching pass. The pointer refers into the device's log, so nothing may be
    // drawn on the device while it is in use.
    for (const Call& c : m_device.calls)
        if (c.kind == Call::FillRects && !c.shader.program.bytes.empty() &&
            c.shader.program.bytes[0] == PaintCtxScene::OpBlur9)
            pass = &c;
    ASSERT_NE(pass, nullptr);
    // Only the width is reduced; the height stays at 8 because there is no vertical blur.
    EXPECT_EQ(pass->rects, (std::vector<Region>{{0, 0, 40, 8}}));
    float o[5], w[5];
    // Offsets are fractions of the sampled texture's width, so the expected taps are computed with
    // the width of the pass's own input, not with 200 or 40.
    computeGaussianFiltersTaps(
        3.2f, 17, o, w,
        static_cast<float>(dynamic_cast<Surface3D*>(pass->shader.textures[0].surface.get())->textureWidth), 1);
    // The first uniform carries the offset of the first pair and the fourth carries the centre
    // weight, which is enough to identify the deviation.
    EXPECT_NEAR(pass->shader.uniforms[0].x, o[1], 1e-6);
    EXPECT_NEAR(pass->shader.uniforms[3].x, w[0], 1e-6);
}

TEST_F(PaintCtxSceneFiltersTest, aRenderedInputBlursInPlaceOverTheResultArea)
{
    // A solid scene is not a single texture: it is rendered first, then blurred unscaled.
    auto src = std::make_shared<Scene>(SurfaceARGB, Region{10, 10, 20, 20});
    src->zones.push_back(
        Zone{Region{10, 10, 20, 20}, std::make_shared<Shader>(PaintCtxScene::OpColor, vec4{1, 0, 0, 1})});
    Region result;
    SurfacePtr out = m_ctx.filterGaussian(10, 10, src, Region{10, 10, 20, 20}, 2, 0, result, false);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->backend, BackendScene);
    EXPECT_EQ(static_cast<Scene*>(out.get())->zones.front().region, result);
    std::unique_ptr<PaintCtx> frame(m_device.createPaintCtx(40, 40, SurfaceARGB, 0, 0));
    auto* target = static_cast<FakeGPUCtx*>(frame.get());
    target->fillSurface(result.x0, result.y0, result.x1, result.y1, out, result, Matrix(), ColorSpec(), 1, "", nullptr,
                        Properties::SrcOver);
    // The drawing is flushed, and the flush checked for success, before any pixel is read.
    ASSERT_EQ(target->flushWait(), 0);
    EXPECT_NEAR(target->target()->at(15, 15).x, 1, 0.03); // 2.25 deviations from either edge
    EXPECT_NEAR(target->target()->at(15, 15).w, 1, 0.03);
    // One column inside the left end of the result lies in the tail of the blur, so it has some
    // coverage but well under half.
    EXPECT_GT(target->target()->at(result.x0 + 1, 15).w, 0);
    EXPECT_LT(target->target()->at(result.x0 + 1, 15).w, 0.5f);
    EXPECT_EQ(target->target()->at(15, 5).w, 0); // nothing above: horizontal only
    EXPECT_EQ(target->target()->at(2, 2).w, 0);
}

TEST_F(PaintCtxSceneFiltersTest, blurringAnImpulseSpreadsItSymmetricallyAndKeepsItsWeight)
{
    auto src = m_device.makeSurface(SurfaceA8, 21, 1);
    src->at(10, 0) = vec4{1, 1, 1, 1};
    Region result;
    SurfacePtr out = m_ctx.filterGaussian(0, 0, src, Region{0, 0, 21, 1}, 1.5f, 0, result, false);
    ASSERT_NE(out, nullptr);
    // The target's origin is the result's corner, so texel 10 of the source falls in column 10 -
    // result.x0.
    FakeGPUCtx target(&m_device, SurfaceA8, result.width(), 1, result.x0, result.y0, true);
    ASSERT_TRUE(target.renderScene(std::static_pointer_cast<Scene>(out)));
    float sum = 0;
    const int centre = 10 - result.x0;
    for (int x = 0; x < result.width(); ++x)
        sum += target.target()->at(x, 0).w;
    // The impulse has weight 1 and the taps sum to 1, so the blurred row must still add up to 1,
    // within a small tolerance.
    EXPECT_NEAR(sum, 1, 0.01);
    for (int d = 1; d < 5; ++d)
        EXPECT_NEAR(target.target()->at(centre - d, 0).w, target.target()->at(centre + d, 0).w, 1e-5);
    EXPECT_GT(target.target()->at(centre, 0).w, target.target()->at(centre + 1, 0).w);
}

// A missing source, a surface of another back end and, for the colour matrix, an A8 input each
// give a null result and no exception or drawing to clean up.
TEST_F(PaintCtxSceneFiltersTest, incompatibleInputsGiveNull)
{
    auto foreign = std::make_shared<FakeSurface3D>(BackendCairo, SurfaceARGB, 4, 4);
    Region result;
    float k = 0;
    EXPECT_EQ(m_ctx.filterGaussian(0, 0, nullptr, Region{0, 0, 4, 4}, 2, 2, result, false), nullptr);
    EXPECT_EQ(m_ctx.filterGaussian(0, 0, foreign, Region{0, 0, 4, 4}, 2, 2, result, false), nullptr);
    EXPECT_EQ(m_ctx.filterColorMatrix(0, 0, foreign, Region{0, 0, 4, 4}, kIdentity), nullptr);
    EXPECT_EQ(m_ctx.filterColorMatrix(0, 0, m_device.makeSurface(SurfaceA8, 4, 4), Region{0, 0, 4, 4}, kIdentity),
              nullptr);
    // A scene is refused by its type just as a texture is, even though it holds no zones.
    auto a8Scene = std::make_shared<Scene>(SurfaceA8, Region{0, 0, 4, 4});
    EXPECT_EQ(m_ctx.filterColorMatrix(0, 0, a8Scene, Region{0, 0, 4, 4}, kIdentity), nullptr);
    EXPECT_EQ(m_ctx.filterComposition(Region{0, 0, 9, 9}, SurfaceARGB, Properties::SrcIn, 0, 0, foreign,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 0, 0, nullptr, Region{0, 0, 4, 4},
                                      ColorSpec(), 1, result, k),
              nullptr);
}

TEST_F(PaintCtxSceneFiltersTest, aColourMatrixOnASolidZoneFoldsToOneColour)
{
    auto s = std::make_shared<Scene>(SurfaceARGB, Region{0, 0, 4, 4});
    s->zones.push_back(
        Zone{Region{0, 0, 4, 4}, std::make_shared<Shader>(PaintCtxScene::OpColor, vec4{0.2f, 0.4f, 0.1f, 0.5f})});
    s->zones.push_back(Zone{Region{4, 0, 8, 4}, std::make_shared<Shader>()});
    // Offsets are scaled by alpha because the colour is premultiplied: red becomes 0.4 + 0.1 x 0.5
    // = 0.45, green takes the old red 0.2, and blue is 2 x 0.1 = 0.2. The nines in the alpha
    // column and the alpha row must have no effect, so alpha stays 0.5.
    const float swap[4][5] = {{0, 1, 0, 0, 0.1f}, {1, 0, 0, 0, 0}, {0, 0, 2, 9, 0}, {9, 9, 9, 9, 9}};
    SurfacePtr out = m_ctx.filterColorMatrix(0, 0, s, Region{0, 0, 8, 4}, swap);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, s);
    const auto& zones = static_cast<Scene*>(out.get())->zones;
    ASSERT_EQ(zones.size(), 2u);
    const Shader& z = *zones.front().shader;
    EXPECT_EQ(z.program.bytes, std::vector<uint8_t>{PaintCtxScene::OpColor});
    // A single uniform shows that the matrix was applied to the colour right away and not left for
    // the shader.
    ASSERT_EQ(z.uniforms.size(), 1u);
    EXPECT_FLOAT_EQ(z.uniforms[0].x, 0.4f + 0.05f);
    EXPECT_FLOAT_EQ(z.uniforms[0].y, 0.2f);
    EXPECT_FLOAT_EQ(z.uniforms[0].z, 0.2f);
    EXPECT_FLOAT_EQ(z.uniforms[0].w, 0.5f);
    EXPECT_TRUE(zones.back().shader->empty()); // transparent stays transparent
    // The input is left alone.
    EXPECT_EQ(s->zones.front().shader->uniforms[0], (vec4{0.2f, 0.4f, 0.1f, 0.5f}));
}

TEST_F(PaintCtxSceneFiltersTest, compositionHandlesTheFilterOperatorsWithAnArea)
{
    auto a = m_device.makeSurface(SurfaceARGB, 4, 4);
    auto b = m_device.makeSurface(SurfaceARGB, 4, 4);
    // This region and the 7 in k are markers that no successful call here would produce, so a
    // refused operator can be shown to leave both alone.
    Region result{1, 2, 3, 4};
    float k = 7;
    // An operator no filter primitive composes: null, the outputs left alone.
    EXPECT_EQ(m_ctx.filterComposition(Region{0, 0, 64, 64}, SurfaceARGB, Properties::DstOver, 0, 0, a,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 0, 0, b, Region{0, 0, 4, 4}, ColorSpec(), 1,
                                      result, k),
              nullptr);
    EXPECT_EQ(result, (Region{1, 2, 3, 4}));
    EXPECT_EQ(k, 7);
    // Over reaches both inputs, atop the destination's; opacity 1.
    EXPECT_NE(m_ctx.filterComposition(Region{0, 0, 64, 64}, SurfaceARGB, Properties::SrcOver, 0, 0, a,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 10, 10, b, Region{10, 10, 14, 14},
                                      ColorSpec(), 1, result, k),
              nullptr);
    // The smallest rectangle around 0..4 and 10..14, although the two inputs do not touch.
    EXPECT_EQ(result, (Region{0, 0, 14, 14}));
    EXPECT_EQ(k, 1);
    EXPECT_NE(m_ctx.filterComposition(Region{0, 0, 64, 64}, SurfaceARGB, Properties::SrcAtop, 0, 0, a,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 10, 10, b, Region{10, 10, 14, 14},
                                      ColorSpec(), 1, result, k),
              nullptr);
    // Atop shows the source only where the destination is, so the source's own area adds nothing.
    EXPECT_EQ(result, (Region{10, 10, 14, 14}));
    // "In" keeps only the overlap of both inputs. 0..4 and 10..14 do not meet, so there is nothing
    // to draw and null is returned.
    EXPECT_EQ(m_ctx.filterComposition(Region{0, 0, 64, 64}, SurfaceARGB, Properties::SrcIn, 0, 0, a, Region{0, 0, 4, 4},
                                      ColorSpec(), 1, 10, 10, b, Region{10, 10, 14, 14}, ColorSpec(), 1, result, k),
              nullptr);
    SurfacePtr out =
        m_ctx.filterComposition(Region{0, 0, 64, 64}, SurfaceARGB, Properties::SrcOut, 0, 0, a, Region{0, 0, 4, 4},
                                ColorSpec(), 0.5f, 10, 10, b, Region{10, 10, 14, 14}, ColorSpec(), 1, result, k);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(result, (Region{0, 0, 4, 4}));
    // The source's 0.5 is not handed back through k, which is 1 as for the other operators; a
    // caller must not expect to find it there.
    EXPECT_EQ(k, 1);
}

} // namespace
