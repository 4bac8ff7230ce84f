/*
 * Checks how the generic paint context turns rectangles, surfaces, videos and viewports into one
 * primitive draw call, and how bitmap and browser-frame surfaces hand their pixels to a back end.
 * Most tests draw into a recording context and then read the operation, device rectangle, opacity,
 * label and matrix stored for the call. Where the result itself matters, a Cairo context draws and
 * single pixels are compared. The browser-frame tests on GL use a device that logs image traffic
 * as strings, so the order of creating, wrapping, recycling and destroying is part of what they
 * assert.
 */
#include "device/svglib/paint/PaintCtx.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/BitmapSurface.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/HTMLSurface.h"
#include "device/svglib/paint/ListSurface.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/paint/testing/RecordingPaintCtx.h"
#include "device/svglib/smil/ViewPort.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <cstring>

namespace {

using namespace svg;

// A 100 x 100 recording target that can also act as the source of a similar-context paint, because
// it hands out a surface for whatever back end is asked.
class Recorder : public RecordingPaintCtx {
public:
    explicit Recorder(SurfaceType type = SurfaceARGB) : RecordingPaintCtx(100, 100, type)
    {
        if (type == SurfaceA8)
            setAlphaOnly(true);
    }
    SurfacePtr getSurface(Backend) override
    {
        // Each call makes a new surface, so tests that use a recorder as a source compare label
        // and rectangle, not surface identity. The width of 10 matches the source area the route
        // test passes.
        auto s = std::make_shared<Surface>();
        s->width = 10;
        return s;
    }
};

TEST(PaintCtxGenericTest, rectangleOutsideTheClipCallsNothing)
{
    Recorder ctx;
    ClipList clips;
    clips.append(Region{0, 0, 50, 50});
    // The first four arguments are edges, not a size. This rectangle starts at x = 60, beyond the
    // clip's right edge at 50, so the intersection is empty.
    ctx.fillRectVirtual(60, 10, 80, 20, PaintServer(ColorSpec(1, 0, 0)), 1, clips, "r");
    EXPECT_TRUE(ctx.calls().empty());
    // Edges 40..80 by -5..20 meet the clip 0..50 by 0..50 in 40..50 by 0..20, which is the
    // rectangle expected below.
    ctx.fillRectVirtual(40, -5, 80, 20, PaintServer(ColorSpec(1, 0, 0)), 0.5f, clips, "r");
    ASSERT_EQ(ctx.calls().size(), 1u);
    EXPECT_EQ(ctx.calls()[0].op, "fillSolidRect");
    EXPECT_EQ(ctx.calls()[0].rect, (Region{40, 0, 50, 20}));
    EXPECT_EQ(ctx.calls()[0].opacity, 0.5f);
    EXPECT_EQ(ctx.calls()[0].op2, Properties::SrcOver);
    EXPECT_EQ(ctx.calls()[0].label, "r");
}

TEST(PaintCtxGenericTest, opaqueSurfaceFillsUseFullOpacityAndNoMask)
{
    Recorder ctx;
    auto src = std::make_shared<Surface>();
    // The clip list is empty, so only the 100 x 100 context limits the fill: the left edge -10
    // becomes 0 and the bottom edge 200 becomes 100.
    ctx.fillOpaqueSurfaceVirtual(-10, 10, 30, 200, src, Region{0, 0, 40, 190}, Matrix::identity, ClipList(), "o");
    ASSERT_EQ(ctx.calls().size(), 1u);
    EXPECT_EQ(ctx.calls()[0].op, "fillSurface");
    EXPECT_EQ(ctx.calls()[0].rect, (Region{0, 10, 30, 100}));
    EXPECT_EQ(ctx.calls()[0].opacity, 1.0f);
    EXPECT_EQ(ctx.calls()[0].surface, src);
}

// One row of the similar-context route table: the inputs, the route they should take and the
// device rectangle that route gives.
struct RouteCase {
    const char* name;
    Matrix m;
    SurfaceType type;
    float opacity;
    // On the opaque route the rectangle is rounded to nearest and opacity is 1; otherwise it is
    // widened outward and the caller's opacity is kept.
    bool opaqueRoute;
    Region dest;
};

class PaintSimilarRouteTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(PaintSimilarRouteTest, takesTheOpaqueRouteOnlyForAlignedOpaqueRGB)
{
    const RouteCase& c = GetParam();
    Recorder ctx, src;
    src.setProfilingLabel("layer");
    ctx.paintSimilarWithTransform(&src, c.type, Region{0, 0, 10, 10}, c.m, nullptr, c.opacity, ClipList());
    ASSERT_EQ(ctx.calls().size(), 1u);
    // In the rows with opacity 1 both routes record the same value here, so the rectangle on the
    // next line is what tells them apart.
    EXPECT_EQ(ctx.calls()[0].opacity, c.opaqueRoute ? 1.0f : c.opacity);
    EXPECT_EQ(ctx.calls()[0].rect, c.dest);
    // The label comes from the source context, not from the target that is drawn into.
    EXPECT_EQ(ctx.calls()[0].label, src.getProfilingLabel());
}

// Maps (x, y) to (50.4 - y, x + 10.6), so a 10 x 10 square lands on 40.4..50.4 by 10.6..20.6.
// Rounded to nearest that is {40, 11, 50, 21}; widened outward it is {40, 10, 51, 21}. The
// fractions are chosen so that the two results differ.
const Matrix kQuarter(0, 1, -1, 0, 50.4f, 10.6f);
// Turns the 10 x 10 square onto its corner: x runs from 50 - 7.07 to 50 + 7.07 and y from 10 to
// 24.14, which widens outward to {42, 10, 58, 25}.
const Matrix k45(0.70710677f, 0.70710677f, -0.70710677f, 0.70710677f, 50, 10);

// The first row meets all conditions of the opaque route, and each later row changes one of them:
// the angle, the opacity or the surface type. The lambda turns the row's name into the test name,
// so names must be unique and hold only characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Cases, PaintSimilarRouteTest,
                         ::testing::Values(RouteCase{"quarterTurnRGB", kQuarter, SurfaceRGB, 1, true, {40, 11, 50, 21}},
                                           RouteCase{"fortyFiveDegrees", k45, SurfaceRGB, 1, false, {42, 10, 58, 25}},
                                           RouteCase{"translucent", kQuarter, SurfaceRGB, 0.5f, false, {40, 10, 51, 21}},
                                           RouteCase{"argb", kQuarter, SurfaceARGB, 1, false, {40, 10, 51, 21}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A video of 10 x 10 pixels whose current picture is one fixed surface.
class StillVideo : public VideoSurface {
public:
    // The layout is passed on as the colour encoding, the one video parameter the route tests
    // vary.
    explicit StillVideo(uint8_t layout) : VideoSurface(QOVCodecType{})
    {
        VideoParams p;
        p.width = p.height = 10;
        p.colorsEncoding = layout;
        init(p, false);
        setProfilingLabel("clip.mp4");
        // Members with in-class initialisers are built before the constructor body runs, so the
        // picture already exists here.
        picture->width = 10;
    }
    // Packets are accepted but dropped, so the picture stays the same for the life of the object.
    bool setData(const Packet*, int, uint64_t) override { return true; }
    Surface::Ptr getSurface(Backend, uint64_t timestamp) override
    {
        lastTimestamp = timestamp;
        return picture;
    }
    Surface::Ptr picture = std::make_shared<Surface>();
    // Starts at a value other than 0, so that finding 0 afterwards proves the picture was
    // requested, and with timestamp 0.
    uint64_t lastTimestamp = 99;
};

// Like the similar-context table, but the colour encoding takes the place of the surface type and
// a mask video can be added.
struct VideoRouteCase {
    const char* name;
    Matrix m;
    uint8_t layout;
    float opacity;
    bool masked;
    bool opaqueRoute;
    Region dest;
};

class PaintVideoRouteTest : public ::testing::TestWithParam<VideoRouteCase> {};

TEST_P(PaintVideoRouteTest, copiesOnlyOpaqueAlignedUnmaskedPictures)
{
    const VideoRouteCase& c = GetParam();
    Recorder ctx;
    // The mask is built for every row but passed only in the masked one. It has the same encoding
    // as the opaque row, so it is the presence of a mask that changes the route.
    StillVideo video(c.layout), mask(5);
    ctx.paintVideo(&video, c.m, c.opacity, ClipList(), c.masked ? &mask : nullptr);
    ASSERT_EQ(ctx.calls().size(), 1u);
    const RecordingPaintCtx::Call& call = ctx.calls()[0];
    // Both routes end in the same primitive, so the operation name cannot separate them; the
    // rectangle has to.
    EXPECT_EQ(call.op, "fillSurface");
    EXPECT_EQ(call.surface, video.picture);
    EXPECT_EQ(video.lastTimestamp, 0u);
    EXPECT_EQ(call.rect, c.dest);
    EXPECT_EQ(call.opacity, c.opaqueRoute ? 1.0f : c.opacity);
    EXPECT_EQ(call.label, "clip.mp4");
    // The matrix reaches the primitive unchanged, even where the rectangle was rounded to whole
    // pixels.
    EXPECT_EQ(call.ctm, c.m);
}

// Again each row departs from the first in one input. Encodings 6 and 8 leave the opaque route
// although opacity is 1 and the matrix is aligned.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaintVideoRouteTest,
    ::testing::Values(VideoRouteCase{"quarterTurnRGB", kQuarter, 5, 1, false, true, {40, 11, 50, 21}},
                      VideoRouteCase{"fortyFiveDegrees", k45, 5, 1, false, false, {42, 10, 58, 25}},
                      VideoRouteCase{"withAlpha", kQuarter, 6, 1, false, false, {40, 10, 51, 21}},
                      VideoRouteCase{"otherAlphaLayout", kQuarter, 8, 1, false, false, {40, 10, 51, 21}},
                      VideoRouteCase{"translucent", kQuarter, 5, 0.5f, false, false, {40, 10, 51, 21}},
                      VideoRouteCase{"masked", kQuarter, 5, 1, true, false, {40, 10, 51, 21}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PaintCtxGenericTest, aVideoIsMaskedByTheOtherVideosPicture)
{
    Recorder ctx;
    StillVideo video(5), mask(5);
    ctx.paintVideo(&video, Matrix::identity, 1, ClipList(), &mask);
    ASSERT_EQ(ctx.calls().size(), 1u);
    RecordingPaintCtx::Call call = ctx.calls()[0];
    EXPECT_EQ(call.rect, (Region{0, 0, 10, 10}));
    // A null video is accepted and adds no call, so the count stays at the one from the masked
    // paint above.
    ctx.paintVideo(nullptr, Matrix::identity, 1, ClipList(), nullptr);
    EXPECT_EQ(ctx.calls().size(), 1u);
}

TEST(PaintCtxGenericTest, fillVideoLimitsTheSourceToTheFrameAndClipsTheDestination)
{
    // Keeps the source area and the operation of the last fill in fields of its own, for the test
    // to read.
    class SourceRecorder : public Recorder {
    public:
        void fillSurface(int x1, int y1, int x2, int y2, const SurfacePtr& src, const Region& area, const Matrix& m,
                         const ColorSpec& tint, float opacity, const std::string& label, const SurfacePtr& mask,
                         CompositeOperation op) override
        {
            source = area;
            operation = op;
            // Forwarding to the base keeps the call in the recorded list; without it the count and
            // rectangle checks would find nothing.
            Recorder::fillSurface(x1, y1, x2, y2, src, area, m, tint, opacity, label, mask, op);
        }
        Region source;
        // Differs from the Copy the test passes, so the later check shows that the operation
        // really travelled through.
        CompositeOperation operation = Properties::SrcOver;
    };
    SourceRecorder ctx;
    StillVideo video(5);
    ClipList clips;
    clips.append(Region{0, 0, 60, 60});
    // Source and destination are limited separately. The source -5..25 by 2..8 is cut to the
    // 10-pixel frame as 0..10 by 2..8, while the destination -5..80 is cut to the clip as 0..60.
    ctx.fillVideo(-5, 20, 80, 40, &video, Region{-5, 2, 25, 8}, Matrix::identity, 0.75f, clips, Properties::Copy);
    ASSERT_EQ(ctx.calls().size(), 1u);
    EXPECT_EQ(ctx.source, (Region{0, 2, 10, 8})); // a negative left edge starts at 0
    EXPECT_EQ(ctx.calls()[0].rect, (Region{0, 20, 60, 40}));
    EXPECT_EQ(ctx.calls()[0].opacity, 0.75f);
    EXPECT_EQ(ctx.operation, Properties::Copy);
    ctx.fillVideo(70, 20, 80, 40, &video, Region{0, 0, 10, 10}, Matrix::identity, 1, clips, Properties::SrcOver);
    EXPECT_EQ(ctx.calls().size(), 1u); // outside the clip: nothing
}

// The same fill takes two forms: a colour target gets a path with the opacity in its paint
// parameters, and an alpha-only target gets a plain rectangle.
TEST(PaintCtxGenericTest, viewportSolidAtHalfOpacityFillsAPathOnColourAndARectangleOnAlpha)
{
    const PaintServer red(ColorSpec(1, 0, 0));
    Recorder colour;
    colour.fillViewPort(0.5f, 0.5f, 10, 10, Matrix::identity, red, 0.5f, ClipList(), "vp");
    ASSERT_EQ(colour.calls().size(), 1u);
    EXPECT_EQ(colour.calls()[0].op, "fillAndStroke");
    EXPECT_EQ(colour.calls()[0].params.fillOpacity, 0.5f);
    float x, y, w, h;
    // The call both tests the path's shape and fills in the four floats. It has to be an ASSERT,
    // since the floats are uninitialised if the path is not a rectangle.
    ASSERT_TRUE(colour.calls()[0].path.isRect(x, y, w, h));
    EXPECT_EQ(x, 0);
    EXPECT_EQ(w, 11); // floor/ceil of 0.5 .. 10.5

    Recorder alpha(SurfaceA8);
    alpha.fillViewPort(0.5f, 0.5f, 10, 10, Matrix::identity, red, 0.5f, ClipList(), "vp");
    ASSERT_EQ(alpha.calls().size(), 1u);
    EXPECT_EQ(alpha.calls()[0].op, "fillSolidRect");
    // The 0.5 passed in is not recorded for the alpha target, which gets full opacity. Its
    // rectangle is widened the same way, from 0.5..10.5 to 0..11.
    EXPECT_EQ(alpha.calls()[0].opacity, 1.0f);
    EXPECT_EQ(alpha.calls()[0].rect, (Region{0, 0, 11, 11}));
}

// Profiling runs name a solid viewport fill as one; other runs pass the caller's label as it is.
TEST(PaintCtxGenericTest, aSolidViewportFillIsLabelledAsOneWhileProfiling)
{
    const PaintServer red(ColorSpec(1, 0, 0));
    // The profiling level is a static shared by the whole process, so the test must put back the
    // value it found.
    const int32_t saved = SVG::ms_oProfiling.level;
    for (int32_t level : {0, 1}) {
        SVG::ms_oProfiling.level = level;
        Recorder ctx;
        ctx.fillViewPort(0, 0, 10, 10, Matrix::identity, red, 1, ClipList(), "region main");
        // Restored before the first ASSERT: a failing ASSERT returns from the test at once and
        // would otherwise leave the changed level to later tests.
        SVG::ms_oProfiling.level = saved;
        ASSERT_EQ(ctx.calls().size(), 1u);
        EXPECT_EQ(ctx.calls()[0].op, "fillSolidRect");
        EXPECT_EQ(ctx.calls()[0].label, level ? "Viewport fill for region main" : "region main");
    }
}

TEST(PaintCtxGenericTest, viewportOfNoneDrawsNothingAndARotatedOneKeepsItsMatrix)
{
    Recorder ctx;
    // A default-constructed paint server stands for no paint, so nothing is recorded and no empty
    // call is made.
    ctx.fillViewPort(0, 0, 10, 10, Matrix::identity, PaintServer(), 1, ClipList(), "");
    EXPECT_TRUE(ctx.calls().empty());
    // A viewport turned by 45 degrees is no longer a device rectangle, so it goes out as a path
    // with its matrix, even though the paint is solid and opaque.
    ctx.fillViewPort(0, 0, 10, 10, k45, PaintServer(ColorSpec(0, 0, 1)), 1, ClipList(), "");
    ASSERT_EQ(ctx.calls().size(), 1u);
    EXPECT_EQ(ctx.calls()[0].op, "fillAndStroke");
    EXPECT_EQ(ctx.calls()[0].ctm, k45);
}

TEST(PaintCtxGenericTest, viewportElementsFillOnlyWithAPositiveSizeInUserUnits)
{
    Recorder ctx;
    ViewPort vp; // width and height 100 %: not in user units
    const ClockValue now(ticks(0));
    ctx.fillViewPort(vp, now, Matrix::identity, PaintServer(ColorSpec(0, 0, 1)), 1, ClipList(), "vp");
    EXPECT_TRUE(ctx.calls().empty());
    vp.m_x.setDefault(2);
    vp.m_width.setDefault(LengthSpec{10, LengthSpec::UnitUser});
    vp.m_height.setDefault(LengthSpec{0, LengthSpec::UnitUser});
    // Width is now 10 user units but height is 0. One empty dimension is enough to suppress the
    // fill.
    ctx.fillViewPort(vp, now, Matrix::identity, PaintServer(ColorSpec(0, 0, 1)), 1, ClipList(), "vp");
    EXPECT_TRUE(ctx.calls().empty());
    vp.m_height.setDefault(LengthSpec{5, LengthSpec::UnitUser});
    ctx.fillViewPort(vp, now, Matrix::identity, PaintServer(ColorSpec(0, 0, 1)), 1, ClipList(), "vp");
    ASSERT_EQ(ctx.calls().size(), 1u);
    // x = 2 and width 10 give 2..12. The y attribute was never set and counts as 0, so height 5
    // gives 0..5.
    EXPECT_EQ(ctx.calls()[0].rect, (Region{2, 0, 12, 5}));
}

// The -2.5 case rules out floor(x + 0.5), which would give -2. NaN needs a defined answer, because
// converting it straight to int is undefined behaviour in C++.
TEST(PaintCtxGenericTest, roundingIsToNearestWithHalvesAwayFromZero)
{
    EXPECT_EQ(PaintCtx::roundNearest(2.5f), 3);
    EXPECT_EQ(PaintCtx::roundNearest(-2.5f), -3);
    EXPECT_EQ(PaintCtx::roundNearest(2.49f), 2);
    EXPECT_EQ(PaintCtx::roundNearest(std::nanf("")), 0);
}

// Reads one 32-bit pixel as a native integer, 0xAARRGGBB. Rows are found through the context's own
// stride, memcpy avoids alignment and aliasing trouble, and the caller must keep x and y inside
// the context.
uint32_t pixelAt(CairoPaintCtx& ctx, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, ctx.pixels() + y * ctx.rowBytes() + x * 4, 4);
    return v;
}

TEST(PaintCtxGenericTest, baseSolidRectangleFillsThroughThePathSlot)
{
    CairoRasterDevice device(sRGB, 16, 16, nullptr);
    CairoPaintCtx ctx(&device, SurfaceARGB, 16, 16, 0, 0);
    ClipList clips;
    clips.append(Region{0, 0, 8, 16});
    // The edges 2..12 are cut by the clip at x = 8, so columns 2 to 7 and rows 2 to 11 are
    // painted. The probes take two opposite corners and one pixel just outside on the left and on
    // the right.
    ctx.fillRectVirtual(2, 2, 12, 12, PaintServer(ColorSpec(0, 1, 0)), 1, clips, "");
    EXPECT_EQ(pixelAt(ctx, 2, 2), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(ctx, 7, 11), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(ctx, 8, 5), 0u);
    EXPECT_EQ(pixelAt(ctx, 1, 5), 0u);
}

TEST(PaintCtxGenericTest, similarContextsAndBitmapsAreDrawnWhereTheirAreaSays)
{
    CairoRasterDevice device(sRGB, 32, 32, nullptr);
    CairoPaintCtx frame(&device, SurfaceARGB, 32, 32, 0, 0);
    // createSimilar returns a raw pointer that the caller owns, hence the unique_ptr.
    std::unique_ptr<PaintCtx> layer(frame.createSimilar(PaintCtx::UsageScene, 32, 32, SurfaceARGB, 0, 0));
    ASSERT_NE(layer, nullptr);
    Properties::PaintParams blue;
    blue.fill = PaintServer(ColorSpec(0, 0, 1));
    layer->fill(Matrix::identity, PathSpec::Rect(0, 0, 32, 32), blue, 1, ClipList());
    // The whole layer is blue, but only the area 4..8 is presented. Right and bottom edges are
    // exclusive, so pixel (8, 8) stays empty.
    frame.paintSimilar(layer.get(), SurfaceARGB, Region{4, 4, 8, 8}, nullptr, 1, ClipList());
    EXPECT_EQ(pixelAt(frame, 4, 4), 0xFF0000FFu);
    EXPECT_EQ(pixelAt(frame, 8, 8), 0u);

    BitmapSurface bitmap(&device, SurfaceARGB, 2, 2);
    const uint32_t px[4] = {0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u, 0xFFFF0000u};
    // The stride of 8 bytes is two pixels of four bytes. Painted at (20, 20), the bitmap covers
    // pixels 20 and 21 in each direction, and 22 is the first one outside.
    bitmap.initRGBA(px, 8, 1);
    frame.paintBitmap(&bitmap, 20, 20, Matrix::identity, ClipList());
    EXPECT_EQ(pixelAt(frame, 20, 20), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(frame, 21, 21), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(frame, 22, 22), 0u);
}

TEST(BitmapSurfaceTest, fillsOnlyRastersOfItsKind)
{
    CairoRasterDevice device(Rec2020, 8, 8, nullptr);
    BitmapSurface a8(&device, SurfaceA8, 3, 2);
    ASSERT_NE(a8.raster(), nullptr);
    EXPECT_STREQ(a8.raster()->surfaceName(), "A8");
    const uint32_t colour[6] = {1, 2, 3, 4, 5, 6};
    // Four-byte pixels do not suit an A8 raster, yet the opacity that comes with them is still
    // stored.
    a8.initRGBA(colour, 12, 0.25f);
    EXPECT_EQ(a8.opacity, 0.25f);
    unsigned char* p = nullptr;
    int stride = 0;
    ASSERT_TRUE(a8.raster()->map(RasterSurface::AccessRead, p, stride));
    const unsigned char before = p[0];
    // The source rows are packed at 3 bytes, while the raster has its own stride. The pointer
    // mapped before this call is read again after it, so the checks rely on the raster keeping its
    // storage.
    a8.initA8(ColorSpec(0, 1, 0), reinterpret_cast<const unsigned char*>("\x10\x20\x30\x40\x50\x60"), 3, 0.5f);
    EXPECT_NE(p[0], before == 0x10 ? 0 : before);
    EXPECT_EQ(p[0], 0x10);
    // Last pixel of the second row, found with the raster's stride and not the source's 3.
    EXPECT_EQ(p[stride + 2], 0x60);
    EXPECT_EQ(a8.tint[1], 1);

    BitmapSurface argb(&device, SurfaceARGB, 2, 1);
    EXPECT_STREQ(argb.raster()->surfaceName(), "ARGB32"); // 8-bit even in a wide mode
    const uint32_t palette[2] = {0xFF000000u, 0xFFFFFFFFu};
    const unsigned char idx[2] = {1, 0};
    // The stride of 2 counts index bytes, one per pixel. The first index is 1, so the first pixel
    // becomes the palette's second entry, opaque white.
    argb.initPalette(palette, idx, 2, 1);
    ASSERT_TRUE(argb.raster()->map(RasterSurface::AccessRead, p, stride));
    uint32_t first;
    std::memcpy(&first, p, 4);
    EXPECT_EQ(first, 0xFFFFFFFFu);
    // The display list gets one deferred surface that draws the raster at replay.
    Surface::Ptr deferred = argb.getSurface(BackendList);
    ASSERT_NE(deferred, nullptr);
    EXPECT_EQ(deferred->backend, BackendList);
    EXPECT_EQ(static_cast<ListSurface*>(deferred.get())->getListType(), ListSurface::TypeBitmap);
    // A second request returns the same object, so the deferred surface is cached and not built
    // anew each time.
    EXPECT_EQ(argb.getSurface(BackendList), deferred);
    EXPECT_NE(argb.getSurface(BackendCairo), nullptr);
}

TEST(HTMLSurfaceTest, framesGoIntoAStreamedEightBitRaster)
{
    CairoRasterDevice device(sRGB, 8, 8, nullptr);
    HTMLSurface html(&device, SurfaceARGB, 2, 2);
    ASSERT_NE(html.raster(), nullptr);
    EXPECT_EQ(html.raster()->getFlags(), unsigned(RasterStreamed | Raster8Bit));
    const uint32_t frame[4] = {0xFF112233u, 0xFF445566u, 0xFF778899u, 0xFFAABBCCu};
    // Two pixels of four bytes make the stride of 8, so the frame's third value begins the second
    // row.
    html.updateRect(reinterpret_cast<const unsigned char*>(frame), 8);
    Surface::Ptr s = html.getSurface(BackendCairo);
    ASSERT_NE(s, nullptr);
    uint32_t v;
    // One stride into the image is the first pixel of the second row, expected to be 0xFF778899.
    // Cairo's stride is used because it need not equal the 8 bytes of the incoming frame.
    std::memcpy(&v, cairo_image_surface_get_data(static_cast<CairoSurface*>(s.get())->image()) +
                        cairo_image_surface_get_stride(static_cast<CairoSurface*>(s.get())->image()),
                4);
    EXPECT_EQ(v, 0xFF778899u);
    Surface::Ptr deferred = html.getSurface(BackendList);
    ASSERT_NE(deferred, nullptr);
    EXPECT_EQ(static_cast<ListSurface*>(deferred.get())->getListType(), ListSurface::TypeHTMLFrame);
    // A resize must reach both the surface's own size and the raster behind it, so one dimension
    // is read from each.
    html.resize(4, 3);
    EXPECT_EQ(html.getWidth(), 4);
    EXPECT_EQ(html.raster()->getHeight(), 3);
}

} // namespace

namespace {

using namespace svg;

// The GL device as browser frames see it: records image and surface traffic.
class RecordingGLDevice : public PaintDevice, public GLFrameDevice {
public:
    RecordingGLDevice() : PaintDevice(BackendGL, 64, 64, sRGB, nullptr, nullptr) {}
    PaintCtx* createPaintCtx(int, int, SurfaceType, int, int) override { return nullptr; }
    PaintCtx* createSimilar(int, int, SurfaceType, int, int) override { return nullptr; }
    // The handle is only an integer in disguise and is never dereferenced; it is logged so that a
    // test can tell which frame an image came from.
    void* createImage(void* handle, unsigned, int w, int h, int) override
    {
        log.push_back("create " + std::to_string(reinterpret_cast<uintptr_t>(handle)) + " " + std::to_string(w) + "x" +
                      std::to_string(h));
        // Image numbers begin at 1, so the first image is not a null pointer and log entries can
        // refer to images by number.
        return reinterpret_cast<void*>(++images);
    }
    void destroyImage(void* image) override
    {
        log.push_back("destroy " + std::to_string(reinterpret_cast<uintptr_t>(image)));
    }
    Surface::Ptr wrapImage(void* image, int w, int, int iw, int, bool flag) override
    {
        log.push_back("wrap " + std::to_string(reinterpret_cast<uintptr_t>(image)) + " " + std::to_string(w) + " " +
                      std::to_string(iw) + (flag ? " flag" : ""));
        // Each wrap makes a new object, so a test that gets the same pointer twice knows the image
        // was wrapped only once.
        auto s = std::make_shared<Surface>();
        s->backend = BackendGL;
        s->width = w;
        return s;
    }
    void recycle(const Surface::Ptr&) override { log.push_back("recycle"); }

    // Entries stand in call order, which lets tests assert sequences and not just counts.
    std::vector<std::string> log;
    uintptr_t images = 0;
};

TEST(HTMLSurfaceGLTest, framesBecomeGLSurfacesOnTheRenderThreadOnly)
{
    RecordingGLDevice gl;
    RecordingPaintCtx ctx(64, 64, SurfaceRGB, 0, 0, &gl);
    std::unique_ptr<HTMLSurface3D> html(HTMLSurface3D::create(&ctx, 32, 16));
    EXPECT_EQ(html->getType(), SurfaceRGB);
    EXPECT_EQ(html->getSurface(BackendGL), nullptr); // no frame yet
    html->updateRect(reinterpret_cast<void*>(7), 0x34325241, 30, 14, 120, true);
    // A second frame arrives before anyone asked for a surface: the first image is destroyed, then
    // the new one is created, and nothing is wrapped or recycled.
    html->updateRect(reinterpret_cast<void*>(8), 0x34325241, 30, 14, 120, false);
    EXPECT_EQ(gl.log, (std::vector<std::string>{"create 7 30x14", "destroy 1", "create 8 30x14"}));
    Surface::Ptr s = html->getSurface(BackendScene);
    ASSERT_NE(s, nullptr);
    // Image 2, surface width 32 and image width 30: the surface keeps its own size while the frame
    // is smaller. No flag is logged because the latest update passed false.
    EXPECT_EQ(gl.log.back(), "wrap 2 32 30");
    EXPECT_EQ(html->getSurface(BackendGL), s); // not stale: the same surface
    html->releaseHandle();
    // The wrapping surface is recycled first and the image destroyed last, so the surface never
    // outlasts the image it refers to.
    EXPECT_EQ(gl.log.back(), "destroy 2");
    EXPECT_EQ(gl.log[gl.log.size() - 2], "recycle");
}

TEST(HTMLSurfaceGLTest, otherBackEndsAreRefusedWithTheMessage)
{
    // The capture has to exist before the refused request, since it is there to collect the
    // message that request logs.
    LogCapture capture("qov.svglib.paint");
    RecordingGLDevice gl;
    RecordingPaintCtx ctx(64, 64, SurfaceRGB, 0, 0, &gl);
    HTMLSurfaceGL html(&ctx, 8, 8);
    EXPECT_EQ(html.getSurface(BackendCairo), nullptr);
    EXPECT_NE(capture.text().find("ERROR incompatible surface get"), std::string::npos);
}

TEST(HTMLSurfaceGLTest, withoutTheGLDeviceFramesAreIgnored)
{
    RecordingGLDevice gl; // outlives the surface, as a device outlives what it serves
    RecordingPaintCtx glCtx(64, 64, SurfaceRGB, 0, 0, &gl);
    RecordingPaintCtx ctx(64, 64); // no device
    HTMLSurfaceGL html(&ctx, 8, 8);
    html.updateRect(reinterpret_cast<void*>(7), 0, 8, 8, 32, false);
    EXPECT_EQ(html.getSurface(BackendGL), nullptr);
    html.clearAllCache(&glCtx); // a device change adopts the GL device
    // The frame sent while there was no device was dropped, so a new one is sent before a surface
    // is expected.
    html.updateRect(reinterpret_cast<void*>(9), 0, 8, 8, 32, false);
    EXPECT_NE(html.getSurface(BackendGL), nullptr);
}

} // namespace
