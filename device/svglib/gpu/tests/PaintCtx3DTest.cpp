// The 3D paint context and the GPU filters on a context whose seven primitives record their
// calls: clipping, snapping, the pixel-frame mesh, the blur plan and taps, compositions, colour
// matrices, and the GL device's forwarders, whose contexts are no 3D contexts.
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/PaintCtx3D.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/GaussianTaps.h"
#include "device/svglib/paint/PaintCtxGPU.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/style/ColorSpec.h"

#include "utils/tests/LogCapture.h"

#include <cmath>
#include <numeric>

namespace svg {
namespace {

using Point = PaintCtx3D::Point;

// One recorded primitive call. Which fields are filled depends on the primitive: a composition
// leaves points empty and puts eight floats per corner into values, and a textureMode of -1 means
// the call had none.
struct Call {
    std::string primitive;
    int width = 0, height = 0; // the context drawn into
    std::vector<Point> points;
    // Not owned: good for comparing identity, but the surface may be gone by the time a test looks
    // at the call.
    Surface3D* texture = nullptr;
    int textureMode = -1;
    std::vector<float> values; // colour and opacity, matrix, or offsets and weights
};

// A 3D context that draws nothing: each primitive appends its arguments to a list and reports
// success unless a fail flag is set. Contexts it creates write to the same list, so a filter that
// works through intermediate contexts leaves one log in call order, and the recorded sizes tell
// which context a call went to.
class Recording3D : public PaintCtx3D {
public:
    Recording3D(PaintDevice* device, SurfaceType type, int width, int height, int x, int y,
                std::shared_ptr<std::vector<Call>> calls)
        : PaintCtx3D(device, type, width, height, x, y), calls(std::move(calls))
    {
    }

    // The new context shares the call list but not the fail flags, which start out false in it.
    // Setting failPrimitives on the parent therefore does not make a filter's intermediate
    // contexts fail.
    PaintCtx* createSimilar(Usage, int width, int height, SurfaceType type, int x, int y) override
    {
        ++contextsMade;
        return new Recording3D(getDevice(), type, width, height, x, y, calls);
    }
    // Makes a new surface on each call, with the context's size and no pixels, so two calls never
    // return the same pointer.
    SurfacePtr getSurface(Backend backend) override
    {
        return std::make_shared<Surface3D>(backend, getType(), getWidth(), getHeight(), getWidth(), getHeight(), false,
                                           1, 1, 13, 0, 0x48, 0.0f);
    }

    // The call is recorded before the flag is looked at, so a failing call still appears in the
    // list. The primitives below keep the same order.
    bool openScene() override { return record({"open"}) && !failOpen; }
    bool drawPolygon(const ConvexPolygon& polygon, Surface3D* texture, int mode, Surface3D*, float r, float g, float b,
                     float opacity) override
    {
        Call c{"polygon"};
        c.points.assign(polygon.points.begin(), polygon.points.end());
        c.texture = texture, c.textureMode = mode, c.values = {r, g, b, opacity};
        return record(std::move(c)) && !failPrimitives;
    }
    bool drawTriangles(const Point* points, unsigned n, const int16_t*, unsigned triangles, Surface3D* t) override
    {
        Call c{"triangles"};
        c.points.assign(points, points + n);
        // The indices are dropped; of the index list only the triangle count is kept, as
        // values[0].
        c.texture = t, c.values = {static_cast<float>(triangles)};
        return record(std::move(c)) && !failPrimitives;
    }
    bool drawColorMatrix(const std::list<Point>& quad, Surface3D* source, const float m[12]) override
    {
        Call c{"matrix"};
        c.points.assign(quad.begin(), quad.end());
        c.texture = source, c.values.assign(m, m + 12);
        return record(std::move(c)) && !failPrimitives;
    }
    bool drawComposition(const std::list<CompositionPoint>& quad, Surface3D*, Surface3D*, CompositeOperation, float,
                         float, float, float, float, float, float, float) override
    {
        Call c{"composition"};
        // Eight floats per corner: the position, the coordinates in both inputs, then s and t. The
        // surfaces, the operator and the remaining floats are not recorded.
        for (const auto& p : quad)
            c.values.insert(c.values.end(), {p.x, p.y, p.u1, p.v1, p.u2, p.v2, p.s, p.t});
        return record(std::move(c)) && !failPrimitives;
    }
    bool drawConvolution(const std::list<Point>& quad, Surface3D* source, const float xs[4], const float ys[4],
                         const float w[5], float, float, float) override
    {
        Call c{"convolution"};
        c.points.assign(quad.begin(), quad.end());
        c.texture = source;
        // Layout of values: 0 to 3 are the x offsets, 4 to 7 the y offsets, 8 to 12 the weights
        // with the centre's first. The blur test indexes by these positions.
        c.values.assign(xs, xs + 4);
        c.values.insert(c.values.end(), ys, ys + 4);
        c.values.insert(c.values.end(), w, w + 5);
        return record(std::move(c)) && !failPrimitives;
    }
    bool closeScene() override { return record({"close"}); }

    // Stamps the size of the context drawn into. The result is always true, which lets callers
    // combine it with a fail flag in one expression.
    bool record(Call c)
    {
        c.width = getWidth(), c.height = getHeight();
        calls->push_back(std::move(c));
        return true;
    }
    // Returns copies, so a result stays valid after calls->clear(). It covers the calls of every
    // context sharing the list, not just this one's.
    std::vector<Call> drawn(const std::string& primitive) const
    {
        std::vector<Call> out;
        for (const auto& c : *calls)
            if (c.primitive == primitive)
                out.push_back(c);
        return out;
    }

    std::shared_ptr<std::vector<Call>> calls;
    bool failOpen = false, failPrimitives = false;
    int contextsMade = 0;
};

class PaintCtx3DTest : public ::testing::Test {
protected:
    FakeGPUDevice device{64, 64};
    std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
    // Declared after device and calls because it is initialised from both. The origin (3, 5) is
    // not zero, so that a missing subtraction of it shows: what is drawn at 10 must be recorded at
    // x = 7.
    Recording3D ctx{&device, SurfaceARGB, 64, 64, 3, 5, calls};

    std::shared_ptr<Surface3D> surface(int w, int h, SurfaceType type = SurfaceARGB)
    {
        return std::make_shared<Surface3D>(BackendGL, type, w, h, w, h, false, 1, 1, 13, 0, 0x48, 0.0f);
    }
};

// The texture coordinates of 9 mark the original corners. Vertices made by clipping get 0 and can
// be counted apart from them.
PaintCtx3D::ConvexPolygon unitSquare()
{
    return PaintCtx3D::ConvexPolygon{{0, 0, 9, 9}, {1, 0, 9, 9}, {1, 1, 9, 9}, {0, 1, 9, 9}};
}

TEST_F(PaintCtx3DTest, polygonsClipAgainstTransformedRectangles)
{
    auto singular = unitSquare();
    // A matrix of zeros squeezes the rectangle into one point, which has no inside, so the polygon
    // must end up empty.
    singular.intersect(0, 0, 1, 1, Matrix(0, 0, 0, 0, 1, 1));
    EXPECT_EQ(singular.count, 0u);

    auto half = unitSquare();
    // The rectangle cuts away the left half. The corners at x = 1 stay and two vertices are made
    // at x = 0.5, four in all, of which the two new ones have u = v = 0.
    half.intersect(0.5f, -1, 2, 2, Matrix());
    ASSERT_EQ(half.count, 4u);
    int fresh = 0;
    for (const Point& p : half.points) {
        EXPECT_GE(p.x, 0.5f);
        fresh += p.u == 0 && p.v == 0;
    }
    EXPECT_EQ(fresh, 2);

    auto onLine = unitSquare();
    onLine.intersect(1, -1, 3, 3, Matrix()); // the right edge lies on x0
    EXPECT_EQ(onLine.count, 2u) << "vertices on the line stay, none is added";

    PaintCtx3D::ConvexPolygon textured{{10, 20, 0, 0}, {14, 20, 0, 0}, {14, 24, 0, 0}, {10, 24, 0, 0}};
    // The matrix takes the user square from 0 to 2 onto x 10 to 14 and y 20 to 24, which is the
    // polygon itself, so nothing is cut off. Its third corner (14, 24) is (2, 2) in user space;
    // against a texture of 2 by 4 this gives u = 2 / 2 = 1 and v = 2 / 4 = 0.5.
    textured.intersectWithRectAndSetTextureInUserSpace(0, 0, 2, 2, 0, 0, 2, 4, Matrix(2, 0, 0, 2, 10, 20));
    ASSERT_EQ(textured.count, 4u);
    EXPECT_EQ(textured.points.front().x, 10);
    EXPECT_EQ(textured.points.front().y, 20);
    EXPECT_FLOAT_EQ(std::next(textured.points.begin(), 2)->u, 1.0f);
    EXPECT_FLOAT_EQ(std::next(textured.points.begin(), 2)->v, 0.5f);
}

TEST_F(PaintCtx3DTest, nearTranslationsSnapToWholePixels)
{
    const auto s = surface(4, 4);
    // A scale off by 0.00005 still counts as a pure translation, so 10.4 and 20.6 are rounded to
    // 10 and 21. One off by 0.0002 does not, and its fractions are kept. The context's origin is
    // then subtracted in both cases.
    struct Case {
        Matrix m;
        float x, y; // first vertex of the drawn polygon
    } cases[] = {{Matrix(1.00005f, 0, 0, 0.99995f, 10.4f, 20.6f), 10 - 3, 21 - 5},
                 {Matrix(1.0002f, 0, 0, 1, 10.4f, 20.6f), 10.4f - 3, 20.6f - 5}};
    for (const Case& c : cases) {
        calls->clear();
        ctx.fillSurface(0, 0, 64, 64, s, Region{0, 0, 4, 4}, c.m, ColorSpec(0.5f, 0, 0), 0.75f, "", nullptr,
                        Properties::SrcOver);
        const auto polygons = ctx.drawn("polygon");
        ASSERT_EQ(polygons.size(), 1u);
        float minX = 1e9f, minY = 1e9f;
        // The minimum finds the top-left corner whichever vertex the clipping puts first.
        for (const Point& p : polygons[0].points)
            minX = std::min(minX, p.x), minY = std::min(minY, p.y);
        EXPECT_NEAR(minX, c.x, 1e-4);
        EXPECT_NEAR(minY, c.y, 1e-4);
        EXPECT_EQ(polygons[0].values, (std::vector<float>{0.5f, 0, 0, 0.75f}));
    }
    // A surface of another back end is passed over.
    auto foreign = surface(4, 4);
    // The surface differs from the one above in its back end alone, so the missing polygon is due
    // to that check.
    foreign->backend = BackendCairo;
    calls->clear();
    ctx.fillSurface(0, 0, 64, 64, foreign, Region{0, 0, 4, 4}, Matrix(), ColorSpec(), 1, "", nullptr,
                    Properties::SrcOver);
    EXPECT_TRUE(ctx.drawn("polygon").empty());
}

TEST_F(PaintCtx3DTest, onlyRectanglesAreFilledAndAFailureIsReportedOnce)
{
    const PathSpec circle = PathSpec::Circle(15, 15, 5);
    PathSpec rect;
    rect.rect(10, 10, 20, 10);
    Properties::PaintParams params(ColorSpec(0, 0, 1));
    // A shape the context cannot draw is left out without counting as a failure, so ok() stays
    // true.
    ctx.fillAndStroke(Matrix(), circle, params, 1, {}, true);
    EXPECT_TRUE(ctx.drawn("polygon").empty());
    EXPECT_TRUE(ctx.ok());
    ctx.failPrimitives = true;
    // The failing call is recorded before it returns false, so one polygon is seen here. The list
    // is not cleared in this test, and the later counts of 1 and 2 include it.
    ctx.fillAndStroke(Matrix(), rect, params, 0.5f, {}, true);
    ASSERT_EQ(ctx.drawn("polygon").size(), 1u);
    EXPECT_EQ(ctx.drawn("polygon")[0].values, (std::vector<float>{0, 0, 1, 0.5f}));
    EXPECT_FALSE(ctx.ok());
    ctx.fillAndStroke(Matrix(), rect, params, 0.5f, {}, true);
    EXPECT_EQ(ctx.drawn("polygon").size(), 1u) << "nothing drawn after a failure";
    // flushWait reports the failure and also clears it. That is why the fill after it is recorded
    // again and the second flushWait returns 0.
    EXPECT_EQ(ctx.flushWait(), -1);
    ctx.failPrimitives = false;
    ctx.fillAndStroke(Matrix(), rect, params, 0.5f, {}, true);
    EXPECT_EQ(ctx.drawn("polygon").size(), 2u) << "the next frame draws again";
    EXPECT_EQ(ctx.flushWait(), 0);
}

TEST_F(PaintCtx3DTest, pixelFrameMeshOfAHundredBySixty)
{
    PaintCtxGPU::PixFrame frame{0, 0, 100, 60, 0, 1, nullptr};
    PaintDeviceGPU::Point mesh[PaintCtxGPU::kPixFramePoints];
    PaintCtxGPU::pixFrameMesh(frame, 16, 4, mesh);
    // The differences follow from a frame of width 4 and a texture length of 16: the straight runs
    // are (100 - 8) / 16 = 5.75 and (60 - 8) / 16 = 3.25, and the corner step C is π / 16.
    const float T = mesh[1].x, Wt = mesh[2].u, C = mesh[7].u - mesh[2].u, Ht = mesh[10].u - mesh[7].u;
    EXPECT_FLOAT_EQ(T, 4);
    EXPECT_FLOAT_EQ(Wt, 5.75f);
    EXPECT_FLOAT_EQ(Ht, 3.25f);
    EXPECT_NEAR(C, 0.19635f, 1e-5);
}

TEST(GaussianTapsTest3D, fewTapsKeepTheGainAtTheCentreAndSeventeenSumToIt)
{
    for (unsigned taps : {1u, 2u}) {
        // The 9s are sentinels: with one or two taps only the first offset and weight may be
        // written.
        float offsets[5] = {9, 9, 9, 9, 9}, weights[5] = {9, 9, 9, 9, 9};
        computeGaussianFiltersTaps(2, taps, offsets, weights, 64, 0.75f);
        EXPECT_EQ(offsets[0], 0);
        EXPECT_EQ(weights[0], 0.75f);
        EXPECT_EQ(weights[1], 9) << "nothing else written";
    }
    float offsets[5] = {}, weights[5] = {};
    computeGaussianFiltersTaps(2, 17, offsets, weights, 32, 1.0f);
    // Seventeen taps are stored as a centre and four offsets. Each offset is used on both sides,
    // so its weight counts twice in the sum that has to equal the gain.
    EXPECT_NEAR(weights[0] + 2 * (weights[1] + weights[2] + weights[3] + weights[4]), 1.0f, 1e-6);
    for (int k = 1; k < 5; ++k)
        EXPECT_GT(offsets[k], offsets[k - 1]);
}

// The source area whose blur region is `width` wide at deviation sigma.
Region areaForWidth(int width, float sigma)
{
    // Tries widths until the blur's own region calculation gives the one asked for, so the test
    // does not repeat the padding rule. An empty region means none fitted, and the caller checks
    // for that.
    for (int w = 1; w < width; ++w) {
        Region r;
        filterGaussianCalcROI(Region{0, 0, w, 10}, sigma, 0, r, true);
        if (r.x1 - r.x0 == width)
            return Region{0, 0, w, 10};
    }
    return Region{};
}

TEST_F(PaintCtx3DTest, blurPlans)
{
    const auto source = surface(200, 10);
    // σ 8 over a 100-pixel region: a 40-pixel copy blurred at 3.2, claimed back at 100.
    const Region area = areaForWidth(100, 8);
    ASSERT_GT(area.x1, 0);
    Region result;
    auto blurred = PaintCtx3D::filterGaussian(&device, &ctx, 0, 0, source, area, 8, 0, result, true);
    ASSERT_TRUE(blurred);
    EXPECT_EQ(result.x1 - result.x0, 100);
    const auto polygons = ctx.drawn("polygon");
    const auto passes = ctx.drawn("convolution");
    // The single polygon is the shrinking copy and the single convolution the horizontal pass,
    // both in contexts 40 wide. The deviation shrinks along with the picture: 8 × 40 / 100 = 3.2.
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(polygons[0].width, 40);
    ASSERT_EQ(passes.size(), 1u) << "no vertical pass below 0.4";
    EXPECT_EQ(passes[0].width, 40);
    float offsets[5] = {}, weights[5] = {};
    computeGaussianFiltersTaps(3.2f, 17, offsets, weights, 40, 1.0f);
    // The centre's offset is 0 and is not passed on, so the first x offset recorded is offsets[1],
    // while the weights do begin with the centre's.
    EXPECT_NEAR(passes[0].values[0], offsets[1], 1e-6);
    EXPECT_NEAR(passes[0].values[8], weights[0], 1e-6);
    EXPECT_EQ(passes[0].values[4], 0) << "horizontal: no y offsets";
    // The surface states 100 for its own width and its texture's, although the context drawn into
    // was 40 wide.
    EXPECT_EQ(blurred->width, 100);
    EXPECT_EQ(blurred->textureWidth, 100);

    struct Case {
        float sx, sy;
        size_t polygons, convolutions;
        // True when the source itself is returned. At 3.2 both passes run without a shrinking
        // copy, 0.4 is the smallest deviation that still gets a pass, and 0.3 in both directions
        // draws nothing.
        bool same;
    } cases[] = {{3.2f, 3.2f, 0, 2, false}, {0.4f, 0, 0, 1, false}, {0.3f, 0.3f, 0, 0, true}};
    for (const Case& c : cases) {
        calls->clear();
        auto out = PaintCtx3D::filterGaussian(&device, &ctx, 0, 0, source, Region{0, 0, 20, 10}, c.sx, c.sy, result,
                                              false);
        EXPECT_EQ(ctx.drawn("polygon").size(), c.polygons) << c.sx;
        EXPECT_EQ(ctx.drawn("convolution").size(), c.convolutions) << c.sx;
        EXPECT_EQ(out == source, c.same) << c.sx;
    }
}

TEST_F(PaintCtx3DTest, compositionsOnTheGPUAreInAndOutOnly)
{
    const auto a = surface(10, 10), b = surface(10, 10);
    // The odd starting values show whether the outputs were written: an operator not handled here
    // returns null and must leave both as they were.
    Region result{7, 7, 7, 7};
    float opacity = 0.25f;
    EXPECT_EQ(PaintCtx3D::filterComposition(&device, &ctx, Region{0, 0, 64, 64}, SurfaceARGB, Properties::SrcOver, 0, 0,
                                            a, Region{0, 0, 10, 10}, ColorSpec(), 1, 5, 5, b, Region{5, 5, 15, 15},
                                            ColorSpec(), 1, result, opacity),
              nullptr);
    EXPECT_EQ(result.x0, 7);
    EXPECT_EQ(opacity, 0.25f);
    // Disjoint inputs: nothing, and an empty region (src_out would divide by the empty overlap).
    for (auto op : {Properties::SrcIn, Properties::SrcOut}) {
        calls->clear();
        EXPECT_EQ(PaintCtx3D::filterComposition(&device, &ctx, Region{0, 0, 64, 64}, SurfaceARGB, op, 0, 0, a,
                                                Region{0, 0, 10, 10}, ColorSpec(), 1, 20, 20, b,
                                                Region{20, 20, 30, 30}, ColorSpec(), 1, result, opacity),
                  nullptr);
        // Null is returned here too, but with the region emptied, which tells an empty result from
        // an operator that was not handled.
        EXPECT_EQ(result.x1 - result.x0, 0);
        EXPECT_TRUE(ctx.drawn("composition").empty());
    }
    calls->clear();
    auto in = PaintCtx3D::filterComposition(&device, &ctx, Region{0, 0, 64, 64}, SurfaceARGB, Properties::SrcIn, 0, 0,
                                            a, Region{0, 0, 10, 10}, ColorSpec(), 1, 5, 5, b, Region{5, 5, 15, 15},
                                            ColorSpec(), 1, result, opacity);
    ASSERT_TRUE(in);
    // The inputs overlap from 5 to 10. The result's corner lies 5 pixels into the first input,
    // which is 10 wide, hence the 0.5 below, and right at the start of the second.
    EXPECT_EQ(result.x0, 5);
    EXPECT_EQ(result.x1, 10);
    const auto drawn = ctx.drawn("composition");
    ASSERT_EQ(drawn.size(), 1u);
    // Top-left corner: position 0, input 1 at (0.5, 0.5), input 2 at 0, overlap at 0.
    EXPECT_EQ(std::vector<float>(drawn[0].values.begin(), drawn[0].values.begin() + 8),
              (std::vector<float>{0, 0, 0.5f, 0.5f, 0, 0, 0, 0}));
}

TEST_F(PaintCtx3DTest, colourMatricesPassTwelveFloatsAndRefuseAlpha)
{
    const float m[4][5] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}, {16, 17, 18, 19, 20}};
    // An A8 source has no colour channels to mix and is refused with null.
    EXPECT_EQ(PaintCtx3D::filterColorMatrix(&device, &ctx, 0, 0, surface(4, 4, SurfaceA8), Region{0, 0, 4, 4}, m),
              nullptr);
    ASSERT_TRUE(PaintCtx3D::filterColorMatrix(&device, &ctx, 0, 0, surface(4, 4, SurfaceRGB), Region{0, 0, 4, 4}, m));
    const auto drawn = ctx.drawn("matrix");
    ASSERT_EQ(drawn.size(), 1u);
    // The fourth column (4, 9, 14) and the whole fourth row are dropped. Three rows of three
    // factors and an offset remain, the order drawColorMatrix receives.
    EXPECT_EQ(drawn[0].values, (std::vector<float>{1, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13, 15}));
}

TEST(GLDeviceFilterTest, forwardersOfTheGLDeviceLogAndAnswerNothing)
{
    auto device = gputest::makeDevice();
    ASSERT_TRUE(device);
    // The capture starts once the device is up, so lines logged during its start-up are not
    // counted.
    LogCapture capture("qov.svglib.paint.gl");
    std::unique_ptr<RasterSurface> raster(device->createRasterSurface(SurfaceARGB, 8, 8, 0));
    // A real GL surface is passed in, so the null results cannot be put down to a missing input.
    auto s = std::dynamic_pointer_cast<GLSurface>(raster->getSurface(BackendGL));
    ASSERT_TRUE(s);
    Region result;
    float opacity = 1;
    const float m[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    EXPECT_EQ(device->filterGaussian(0, 0, s, Region{0, 0, 8, 8}, 2, 2, result, false), nullptr);
    EXPECT_EQ(device->filterComposition(Region{0, 0, 8, 8}, SurfaceARGB, Properties::SrcIn, 0, 0, s,
                                        Region{0, 0, 8, 8}, ColorSpec(), 1, 0, 0, s, Region{0, 0, 8, 8}, ColorSpec(),
                                        1, result, opacity),
              nullptr);
    EXPECT_EQ(device->filterColorMatrix(0, 0, s, Region{0, 0, 8, 8}, m), nullptr);
    EXPECT_EQ(device->resize(s, 4, 4, SurfaceARGB), nullptr);
    size_t lines = 0;
    // Only lines that begin with the message count. Each of the four calls above must log it
    // exactly once.
    for (const auto& l : capture.lines())
        lines += l.find("ERROR GPU filter: the intermediate") == 0;
    EXPECT_EQ(lines, 4u) << capture.text();
}

} // namespace
} // namespace svg
