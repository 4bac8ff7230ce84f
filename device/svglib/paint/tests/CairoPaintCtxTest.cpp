/*
 * Draws small scenes through the Cairo paint context and compares single pixels, matrices, memory
 * addresses or hit-test answers with values worked out by hand. Tests draw into a Probe, which
 * opens the context's Cairo matrix and raster memory, on a device that the fixture builds afresh
 * for each test. Pixels are read as 32-bit premultiplied ARGB, so half-opaque blue is 0x7F00007F.
 * The table-driven suites pair a struct of inputs and expected results with one test body. The
 * tinted coverage suite has no fixed numbers: it paints the same scene with plain Cairo calls and
 * requires equal pixels.
 */
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/kernels/CpuFeatures.h"

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/internal/CairoFormats.h"
#include "device/svglib/paint/internal/CairoPath.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace svg;


// Equals 2 to the power -13, so it has an exact float value. The matrix tests expect this size
// wherever a scale or skew entry was too close to zero.
constexpr float kEps = 0.00012207031f;

// Reads the context's Cairo matrix and pixels.
class Probe : public CairoPaintCtx {
public:
    Probe(PaintDevice* device, SurfaceType type, int w, int h, int x = 0, int y = 0)
        : CairoPaintCtx(device, type, w, h, x, y)
    {
    }
    // Returns a copy of the matrix Cairo really holds, which can differ from the one passed to
    // applyCTM: the context's origin is taken off the translation, and singular input is nudged.
    cairo_matrix_t matrix() const
    {
        cairo_matrix_t m;
        cairo_get_matrix(cairo(), &m);
        return m;
    }
    // Asks for pixels() on each call instead of keeping the pointer, because a draw can move the
    // context to other memory while a snapshot is held. Only for surfaces of 4 bytes a pixel; x
    // and y count from the raster's top left, not from the context's origin, and are not range
    // checked.
    uint32_t argb(int x, int y)
    {
        const unsigned char* p = pixels();
        uint32_t v;
        std::memcpy(&v, p + static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * 4, 4);
        return v;
    }
    uint8_t alpha8(int x, int y) { return pixels()[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x)]; }
    // Replaces the pixels (rows of 4 × width bytes), as drawn ones.
    void setPixels(const std::vector<uint8_t>& rows)
    {
        // Fetched before the writes and used for all rows; nothing is drawn in between, so the
        // address cannot change under the loop.
        unsigned char* p = pixels();
        // Copied row by row because the two layouts differ: the source is packed, while the
        // context pads its rows. At a width of 45 the source has 180 bytes a row and the context
        // 48 pixels, or 192 bytes.
        for (int y = 0; y < getHeight(); ++y)
            std::memcpy(p + static_cast<size_t>(y) * rowBytes(), rows.data() + static_cast<size_t>(y) * getWidth() * 4,
                        static_cast<size_t>(getWidth()) * 4);
        // Cairo has to be told when image memory was changed behind its back, or later drawing may
        // work from what it remembers of the old contents.
        cairo_surface_mark_dirty(cairo_get_target(cairo()));
    }
};

// Alpha is the top byte of the loaded number. As the pixel is read as a native 32-bit value, the
// shifts in these four helpers hold whatever the byte order. The colour channels they return are
// premultiplied by alpha.
uint8_t alphaOf(uint32_t v)
{
    return static_cast<uint8_t>(v >> 24);
}
uint8_t redOf(uint32_t v)
{
    return static_cast<uint8_t>(v >> 16);
}
uint8_t greenOf(uint32_t v)
{
    return static_cast<uint8_t>(v >> 8);
}
uint8_t blueOf(uint32_t v)
{
    return static_cast<uint8_t>(v);
}

// The components are passed on unclamped, so a test can hand in a value such as 2 to see how the
// context treats it. Operator, fill rule and the rest keep their defaults.
Properties::PaintParams solidFill(float r, float g, float b)
{
    Properties::PaintParams p;
    p.fill = PaintServer(ColorSpec(r, g, b));
    return p;
}

// GoogleTest constructs a new fixture for each test, so no test sees a device that an earlier one
// has used.
class CairoPaintCtxTest : public ::testing::Test {
protected:
    CairoRasterDevice m_device{sRGB, 64, 64, nullptr};
};

// ---- construction and formats -------------------------------------------------------------

struct RowCase {
    // Becomes the suffix of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique within its table. The other case tables follow the same rule.
    const char* name;
    RenderingMode mode;
    SurfaceType type;
    int width;
    // Counted in pixels, not bytes: the row width is rounded up to a multiple of this before it is
    // multiplied by the pixel size.
    int pad;
    int rowBytes;
};

class CairoRowBytesTest : public ::testing::TestWithParam<RowCase> {};

// Width 17 with a block of 16 gives 32 pixels. That is 128 bytes at 4 bytes a pixel, 256 at the 8
// bytes of a half-float pixel, and 32 for A8.
TEST_P(CairoRowBytesTest, padsRowsToWholeBlocksOfPixels)
{
    const RowCase& c = GetParam();
    EXPECT_EQ(cairofmt::paddedRowBytes(c.mode, c.type, c.width, c.pad), c.rowBytes);
}

// SurfaceRGB takes as much room as SurfaceARGB, and A8 stays at one byte a pixel even in a wide
// mode. The bitmap rows use blocks of 32: width 1 grows to 32 pixels of 8 bytes, and width 33 just
// misses one block and takes two.
INSTANTIATE_TEST_SUITE_P(Cases, CairoRowBytesTest,
                         ::testing::Values(RowCase{"contextSRGB", sRGB, SurfaceARGB, 17, 16, 128},
                                           RowCase{"contextRGB", sRGB, SurfaceRGB, 17, 16, 128},
                                           RowCase{"contextWide", Rec2020, SurfaceARGB, 17, 16, 256},
                                           RowCase{"contextA8", Rec2020, SurfaceA8, 17, 16, 32},
                                           RowCase{"bitmapWideWidth1", scRGB, SurfaceARGB, 1, 32, 256},
                                           RowCase{"bitmapA8", sRGB, SurfaceA8, 33, 32, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks on live contexts the row sizes that the table above checks on the formula. The ASSERTs
// use the context's conversion to bool, which tells whether it can be drawn into.
TEST_F(CairoPaintCtxTest, ownMemoryContextsHaveRowsOfSixteenPixels)
{
    Probe argb(&m_device, SurfaceARGB, 17, 3);
    Probe a8(&m_device, SurfaceA8, 17, 3);
    ASSERT_TRUE(argb);
    ASSERT_TRUE(a8);
    EXPECT_EQ(argb.rowBytes(), 128);
    EXPECT_EQ(a8.rowBytes(), 32);
    EXPECT_EQ(argb.getBackend(), BackendCairo);
}

TEST_F(CairoPaintCtxTest, readPixelsCopiesTheRowsIntoAlignedMemory)
{
    Probe argb(&m_device, SurfaceARGB, 17, 3);
    ASSERT_TRUE(argb);
    argb.fillSolidRect(0, 0, 17, 3, PaintServer(ColorSpec(1, 0, 0)), 1, "", Properties::Copy);
    // Gives the bottom-right pixel a colour of its own, so that a copy that loses the end of the
    // last row, or shifts a row, shows up.
    argb.fillSolidRect(16, 2, 17, 3, PaintServer(ColorSpec(0, 0, 1)), 1, "", Properties::Copy);
    // Deliberately odd values: the checks below pass only if readPixels overwrites both.
    int bits = 7, stride = 9;
    std::unique_ptr<void, AlignedFree> px = argb.readPixels(false, bits, stride);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(px.get()) % 32, 0u);
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(stride % 32, 0);
    EXPECT_GE(stride, argb.rowBytes());
    // Each side is walked with its own stride, since the copy may pad its rows further than the
    // context does. The comparison covers the context's whole row, padding included.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(static_cast<unsigned char*>(px.get()) + stride * y, argb.pixels() + argb.rowBytes() * y,
                              argb.rowBytes()),
                  0)
            << y;
    // Row 2, column 16: two strides plus 16 pixels of 4 bytes. It must be the opaque blue drawn
    // last, not the red under it.
    uint32_t last;
    std::memcpy(&last, static_cast<unsigned char*>(px.get()) + stride * 2 + 16 * 4, 4);
    EXPECT_EQ(last, 0xFF0000FFu);
}

TEST_F(CairoPaintCtxTest, halfFloatModesWithoutTheHalfFloatKernelsGiveNoContext)
{
    // The half-float conversions need AVX2 and F16C (tests/CairoWideRasterTest.cpp has the
    // modes that draw).
    const bool avx2 = gs_bHasAVX2, f16c = gs_bHasF16C;
    // These flags are globals shared by the whole test program, so their values are kept above and
    // put back at the end; otherwise later tests would run as if on a lesser processor.
    gs_bHasAVX2 = false;
    gs_bHasF16C = false;
    LogCapture capture("qov.svglib.paint");
    CairoRasterDevice wide(Rec2020, 64, 64, nullptr);
    // An unusable context is still an object: the pointer is not null, and only the conversion to
    // bool reports the failure. Callers therefore have to test both.
    std::unique_ptr<PaintCtx> frame(wide.createPaintCtx(16, 16, SurfaceARGB, 0, 0));
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(*frame);
    CairoPaintCtx parent(&wide, SurfaceA8, 8, 8, 0, 0); // A8 has no half floats: usable
    EXPECT_TRUE(parent);
    gs_bHasAVX2 = avx2;
    gs_bHasF16C = f16c;
}

TEST_F(CairoPaintCtxTest, bitmapsOfEveryModeAreTheEightBitFormatsTheContextsDraw)
{
    // A single pixel is enough to show the padding. Even in the wide modes a bitmap has 4 bytes a
    // pixel, so the stride is 128, not the 256 that paddedRowBytes gives for a half-float row of
    // this width.
    for (RenderingMode mode : {sRGB, DisplayP3, Rec2020, scRGB}) {
        Surface::Ptr argb = createCairoBitmap(mode, SurfaceARGB, 1, 1);
        ASSERT_NE(argb, nullptr) << mode;
        cairo_surface_t* image = static_cast<CairoSurface*>(argb.get())->image();
        EXPECT_EQ(cairo_image_surface_get_format(image), CAIRO_FORMAT_ARGB32) << mode;
        EXPECT_EQ(cairo_image_surface_get_stride(image), 128) << mode; // 32 pixels of 4 bytes
    }
    // 33 pixels of one byte round up to two blocks of 32.
    Surface::Ptr ok = createCairoBitmap(sRGB, SurfaceA8, 33, 2);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(cairo_image_surface_get_stride(static_cast<CairoSurface*>(ok.get())->image()), 64);
    // Half floats cannot be borrowed.
    unsigned char halves[64] = {};
    // The memory offered would fit half floats: 2 pixels of 8 bytes make the stride of 16. The
    // refusal is thus about the format, not the size.
    EXPECT_EQ(createCairoBitmap(Rec2020, SurfaceARGB, 2, 2, halves, 16, false), nullptr);
}

TEST_F(CairoPaintCtxTest, callerMemoryIsDrawnIntoInPlace)
{
    // Eight words a row for a context four pixels wide, which matches the stride of 32 bytes
    // passed below. Words 4 to 7 of each row are padding that drawing must not touch.
    alignas(32) uint32_t pixels[8 * 4] = {};
    std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&m_device, SurfaceARGB, 4, 4, pixels, 32, 0, 0));
    ASSERT_TRUE(*ctx);
    ctx->fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 4), solidFill(1, 0, 0), 1, ClipList());
    // The result is dropped on purpose. The array is read directly below, and pixels() is the way
    // the context makes its memory ready to be read, as Probe::argb relies on too.
    ctx->pixels();
    EXPECT_EQ(pixels[0], 0xFFFF0000u);
    // Row 1, column 3: the last drawn pixel of the second row, which is wrong if the stride is
    // misread.
    EXPECT_EQ(pixels[8 + 3], 0xFFFF0000u);
    EXPECT_EQ(pixels[4], 0u); // row padding untouched
}

// ---- matrix -------------------------------------------------------------------------------

TEST_F(CairoPaintCtxTest, zeroMatrixOnAFreshContextGoesThroughTheGuard)
{
    // The context has to be new here. If its remembered matrix started out as all zeros, the first
    // zero matrix would look unchanged and be skipped, leaving Cairo at identity and the shape at
    // full size.
    Probe ctx(&m_device, SurfaceARGB, 32, 32);
    EXPECT_TRUE(ctx.applyCTM(Matrix(0, 0, 0, 0, 0, 0)));
    const cairo_matrix_t m = ctx.matrix();
    EXPECT_FLOAT_EQ(m.xx, kEps);
    EXPECT_FLOAT_EQ(m.yy, kEps);
    // The first draw of a scale(0) element is (next to) invisible, not full size.
    ctx.fill(Matrix(0, 0, 0, 0, 0, 0), PathSpec::Rect(0, 0, 32, 32), solidFill(1, 0, 0), 1, ClipList());
    // With both scales at the guard value the 32-unit square shrinks to about 0.004 of a pixel,
    // too little to leave coverage even in the corner, let alone here.
    EXPECT_EQ(ctx.argb(16, 16), 0u);
    // applyCTM returns whether it had to set anything. The comparison is with the matrix as the
    // caller gave it, not with the nudged one, so the same zero matrix is recognised as already
    // applied.
    EXPECT_FALSE(ctx.applyCTM(Matrix(0, 0, 0, 0, 0, 0)));
}

struct GuardCase {
    const char* name;
    Matrix in;
    // The expected entries in Cairo's naming. The first four arguments of Matrix come in this same
    // order: xx, yx, xy, yy.
    double xx, yx, xy, yy;
};

// Joins the device fixture with the table parameter. WithParamInterface is needed because the
// fixture already derives from Test; TestWithParam would bring in a second Test base.
class CairoMatrixGuardTest : public CairoPaintCtxTest, public ::testing::WithParamInterface<GuardCase> {};

// Cairo puts a context into an error state when it is given a matrix without an inverse, and
// ignores what is drawn from then on. The nudge has to happen before the matrix reaches Cairo.
TEST_P(CairoMatrixGuardTest, nudgesSingularMatricesToInvertibleOnes)
{
    const GuardCase& c = GetParam();
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    EXPECT_TRUE(ctx.applyCTM(c.in));
    const cairo_matrix_t m = ctx.matrix();
    EXPECT_FLOAT_EQ(m.xx, c.xx);
    EXPECT_FLOAT_EQ(m.yx, c.yx);
    EXPECT_FLOAT_EQ(m.xy, c.xy);
    EXPECT_FLOAT_EQ(m.yy, c.yy);
}

// An entry too close to zero is moved out to the guard value and keeps its sign, even for negative
// zero. In a quarter turn xx and yy may stay 0, as the other diagonal carries the scale, so there
// yx is raised. For four ones the entries move apart by 2 eps each way: (1 + 2 eps)² - (1 - 2
// eps)² = 8 eps, about 0.001, which can be inverted. A sound matrix passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CairoMatrixGuardTest,
    ::testing::Values(GuardCase{"tinyScale", Matrix(0.00001f, 0, 0, 1, 0, 0), kEps, 0, 0, 1},
                      GuardCase{"negativeZero", Matrix(-0.0f, 0, 0, 1, 0, 0), -kEps, 0, 0, 1},
                      GuardCase{"quarterTurnSwap", Matrix(0, 0.00001f, -1, 0, 0, 0), 0, kEps, -1, 0},
                      GuardCase{"determinantZero", Matrix(1, 1, 1, 1, 0, 0), 1 + 2 * kEps, 1 - 2 * kEps,
                                1 - 2 * kEps, 1 + 2 * kEps},
                      GuardCase{"plainScale", Matrix(2, 0, 0, 3, 0, 0), 2, 0, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CairoPaintCtxTest, translationIsRelativeToTheContextOrigin)
{
    // The raster's pixel (0, 0) stands for device point (100, 50). Matrices come in device
    // coordinates, so the context subtracts its origin: 103 - 100 = 3 and 52 - 50 = 2.
    Probe ctx(&m_device, SurfaceARGB, 8, 8, 100, 50);
    ctx.applyCTM(Matrix(1, 0, 0, 1, 103, 52));
    EXPECT_EQ(ctx.matrix().x0, 3);
    EXPECT_EQ(ctx.matrix().y0, 2);
    // A translation equal to the origin cancels out, so the unit square at (2, 2) fills just pixel
    // (2, 2) of the raster.
    ctx.fill(Matrix(1, 0, 0, 1, 100, 50), PathSpec::Rect(2, 2, 1, 1), solidFill(0, 0, 1), 1, ClipList());
    EXPECT_EQ(ctx.argb(2, 2), 0xFF0000FFu);
}

TEST_F(CairoPaintCtxTest, nonFiniteMatrixOrPathSkipsOneDrawAndTheContextStillDraws)
{
    // All draws go to one context on purpose. A Cairo error sticks, so a single bad number that
    // gets through would silence the good draws at the end; their two pixels are the real check.
    Probe ctx(&m_device, SurfaceARGB, 16, 16);
    const float nan = std::nanf("");
    ctx.fill(Matrix(nan, 0, 0, 1, 0, 0), PathSpec::Rect(0, 0, 16, 16), solidFill(1, 0, 0), 1, ClipList());
    EXPECT_EQ(ctx.argb(8, 8), 0u);
    // The matrix is good here and one path point is not. The whole shape has to be dropped, hence
    // the look at a pixel near its finite corner.
    PathSpec bad;
    bad.moveTo(0, 0);
    bad.lineTo(INFINITY, 0);
    bad.lineTo(0, 16);
    ctx.fill(Matrix::identity, bad, solidFill(1, 0, 0), 1, ClipList());
    EXPECT_EQ(ctx.argb(1, 1), 0u);
    // A stroke width that is not a number must be caught as well. Its rectangle lies under the
    // green one drawn later, so only the context's survival is tested.
    Properties::PaintParams stroke;
    stroke.stroke = PaintServer(ColorSpec(1, 0, 0));
    stroke.strokeWidth = nan;
    ctx.stroke(Matrix::identity, PathSpec::Rect(2, 2, 4, 4), stroke, 1, ClipList());
    stroke.strokeWidth = 1;
    stroke.dashArray.append(0);
    stroke.dashArray.append(0); // a zero total Cairo would refuse: a solid stroke instead
    // At y 12.5 with width 1 the line covers exactly row 12, so the pixel checked below is fully
    // opaque, with no blended edge.
    ctx.stroke(Matrix::identity, PathSpec::Line(0, 12.5f, 16, 12.5f), stroke, 1, ClipList());
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 8, 8), solidFill(0, 1, 0), 1, ClipList());
    EXPECT_EQ(ctx.argb(4, 4), 0xFF00FF00u);
    EXPECT_EQ(ctx.argb(4, 12), 0xFFFF0000u);
}

// ---- clip ---------------------------------------------------------------------------------

TEST_F(CairoPaintCtxTest, narrowingThenWideningTheClipRestoresOnceAndReclips)
{
    // Cairo can only intersect its clip with a smaller one; to widen it, the state saved before
    // clipping has to be restored. savedStates() counts those saves, and the test keeps it at no
    // more than one.
    Probe ctx(&m_device, SurfaceARGB, 20, 20);
    EXPECT_EQ(ctx.savedStates(), 0);
    ctx.setClipRect(Region{2, 2, 18, 18});
    // This lies inside the present clip, so intersecting is enough and no second state is saved.
    ctx.setClipRect(Region{4, 4, 10, 10});
    EXPECT_EQ(ctx.savedStates(), 1);
    ctx.setClipRect(Region{0, 0, 15, 15}); // wider: restored, then clipped again
    EXPECT_EQ(ctx.savedStates(), 1);
    ClipList clips;
    clips.append(Region{0, 0, 15, 15});
    // The scale of 2 makes the shape 20 pixels wide, while the clip stays in device pixels: column
    // 14 is painted and column 15 is not.
    ctx.fill(Matrix(2, 0, 0, 2, 0, 0), PathSpec::Rect(0, 0, 10, 10), solidFill(1, 0, 0), 1, clips);
    EXPECT_EQ(ctx.argb(14, 14), 0xFFFF0000u);
    EXPECT_EQ(ctx.argb(15, 15), 0u);
    // This pixel lies outside both of the first two clips, so it is red only if the restore really
    // dropped them.
    EXPECT_EQ(ctx.argb(1, 1), 0xFFFF0000u);
    // The restore also brings back the matrix saved with the old state, from before the scale of
    // 2. The context has to put its current matrix back, or the next draw with an unchanged matrix
    // would skip setting it and come out unscaled.
    ctx.removeClip();
    EXPECT_EQ(ctx.savedStates(), 0);
    // The matrix survives the restore.
    EXPECT_EQ(ctx.matrix().xx, 2);
}

// ---- surfaces -----------------------------------------------------------------------------

TEST_F(CairoPaintCtxTest, surfacesAreSnapshotsForTheCairoClassOnly)
{
    LogCapture capture("qov.svglib.paint");
    auto ctx = std::make_unique<Probe>(&m_device, SurfaceARGB, 8, 8);
    ctx->fill(Matrix::identity, PathSpec::Rect(0, 0, 8, 8), solidFill(1, 0, 0), 1, ClipList());
    // A request for a back end this context cannot serve gives null and an error in the log, not a
    // surface of some other kind.
    EXPECT_EQ(ctx->getSurface(BackendGL), nullptr);
    EXPECT_NE(capture.text().find("ERROR incompatible get surface"), std::string::npos);
    Surface::Ptr snap = ctx->getSurface(BackendGLCairo);
    ASSERT_NE(snap, nullptr);
    // The request may name the GL-flavoured Cairo back end, yet the surface is labelled with the
    // plain one. fillSurface ignores surfaces of a foreign back end, so the label matters to later
    // users.
    EXPECT_EQ(snap->backend, BackendCairo);
    EXPECT_EQ(snap->width, 8);
    // Overpaints all pixels after the snapshot was taken. Had it merely pointed at live memory,
    // the value read below would be blue.
    ctx->fill(Matrix::identity, PathSpec::Rect(0, 0, 8, 8), solidFill(0, 0, 1), 1, ClipList());
    ctx.reset(); // the snapshot outlives its context and keeps the old pixels
    cairo_surface_t* image = static_cast<CairoSurface*>(snap.get())->image();
    uint32_t first;
    std::memcpy(&first, cairo_image_surface_get_data(image), 4);
    EXPECT_EQ(first, 0xFFFF0000u);
}

uint32_t snapshotPixel(const Surface::Ptr& snap, int x, int y)
{
    // For ARGB surfaces only: the offset counts 4 bytes a pixel. The cast holds for surfaces of
    // the Cairo class, so the caller must know where the snapshot came from.
    cairo_surface_t* image = static_cast<CairoSurface*>(snap.get())->image();
    uint32_t v;
    std::memcpy(&v,
                cairo_image_surface_get_data(image) + static_cast<size_t>(y) * cairo_image_surface_get_stride(image) +
                    static_cast<size_t>(x) * 4,
                4);
    return v;
}

TEST_F(CairoPaintCtxTest, aSnapshotSharesThePixelsUntilTheContextDrawsWhileItIsHeld)
{
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 8), solidFill(1, 0, 0), 1, ClipList());
    // Kept only to compare addresses: it tells a shared buffer from a copied one.
    const unsigned char* before = ctx.pixels();
    Surface::Ptr snap = ctx.getSurface(BackendCairo);
    ASSERT_NE(snap, nullptr);
    // The same address proves that taking a snapshot copies nothing; the cost is put off until the
    // context next draws.
    EXPECT_EQ(cairo_image_surface_get_data(static_cast<CairoSurface*>(snap.get())->image()), before);
    // Drawing while the snapshot is held moves the context to a copy of its pixels.
    ctx.fill(Matrix::identity, PathSpec::Rect(4, 0, 4, 8), solidFill(0, 0, 1), 1, ClipList());
    // The context moves and the snapshot stays, so surfaces already handed out keep their address.
    // The four pixel checks show that the red half was carried over and that the blue half reached
    // the context alone.
    EXPECT_NE(ctx.pixels(), before);
    EXPECT_EQ(ctx.argb(1, 1), 0xFFFF0000u);
    EXPECT_EQ(ctx.argb(6, 1), 0xFF0000FFu);
    EXPECT_EQ(snapshotPixel(snap, 1, 1), 0xFFFF0000u);
    EXPECT_EQ(snapshotPixel(snap, 6, 1), 0u);
    // A snapshot dropped before the next drawing costs no copy.
    const unsigned char* now = ctx.pixels();
    snap = ctx.getSurface(BackendCairo);
    // With the last reference gone, the context is again the only user of its pixels and may draw
    // in place, which the unchanged address below confirms.
    snap.reset();
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 1, 1), solidFill(0, 1, 0), 1, ClipList());
    EXPECT_EQ(ctx.pixels(), now);
    EXPECT_EQ(ctx.argb(0, 0), 0xFF00FF00u);
}

TEST_F(CairoPaintCtxTest, aContextCompositesItsOwnSnapshotAsItWasTaken)
{
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 8), solidFill(1, 0, 0), 1, ClipList());
    // Source and target are the same context, so the draw has to read from a snapshot. Moved by 4,
    // the red columns 0 to 3 land on 4 to 7, while the transparent right half falls off the edge.
    ctx.paintSimilarWithTransform(&ctx, SurfaceARGB, Region{0, 0, 8, 8}, Matrix(1, 0, 0, 1, 4, 0), nullptr, 1,
                                  ClipList());
    EXPECT_EQ(ctx.argb(1, 1), 0xFFFF0000u);
    EXPECT_EQ(ctx.argb(6, 1), 0xFFFF0000u);
}

TEST_F(CairoPaintCtxTest, aContextStartsTransparentAndItsSnapshotOutlivesIt)
{
    auto ctx = std::make_unique<Probe>(&m_device, SurfaceARGB, 400, 300);
    ASSERT_TRUE(*ctx);
    // The first and the last pixel stand for the whole raster, which nobody has cleared
    // explicitly.
    EXPECT_EQ(ctx->argb(0, 0), 0u);
    EXPECT_EQ(ctx->argb(399, 299), 0u);
    ctx->fill(Matrix::identity, PathSpec::Rect(390, 290, 10, 10), solidFill(0, 1, 0), 1, ClipList());
    Surface::Ptr snap = ctx->getSurface(BackendCairo);
    ctx.reset();
    // Lies in the 10 x 10 square in the bottom right corner. Reading it after the context is gone
    // shows that the snapshot keeps the memory alive by itself.
    EXPECT_EQ(snapshotPixel(snap, 395, 295), 0xFF00FF00u);
    EXPECT_EQ(snapshotPixel(snap, 10, 10), 0u);
}

TEST_F(CairoPaintCtxTest, aLargeContextAfterAReleasedOneStartsTransparentAndSnapshotsKeepTheirPixels)
{
    // 640 x 480 ARGB: over a megabyte, whose pixels are kept for the next surface of that size.
    const unsigned char* released = nullptr;
    {
        Probe a(&m_device, SurfaceARGB, 640, 480);
        ASSERT_TRUE(a);
        a.fill(Matrix::identity, PathSpec::Rect(0, 0, 640, 480), solidFill(1, 0, 0), 1, ClipList());
        // Only the address is kept. Once the block ends the memory belongs to the cache, so this
        // pointer is compared but not read.
        released = a.pixels();
    }
    // Smaller than the released surface but still large: 600 pixels pad to 608, times 4 bytes and
    // 480 rows, makes 1,167,360 bytes. It fits in the kept block of 1,228,800 bytes, whose old red
    // must not show through.
    Probe b(&m_device, SurfaceARGB, 600, 480);
    ASSERT_TRUE(b);
    int painted = 0;
    // Steps of 7 sample the whole area without reading all 288,000 pixels. The count stays at 0 if
    // the reused memory was cleared; the last pixel is checked on its own, as the steps miss it.
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 600; x += 7)
            painted += b.argb(x, y) != 0;
    EXPECT_EQ(painted, 0);
    EXPECT_EQ(b.argb(599, 479), 0u);
    EXPECT_EQ(b.pixels(), released) << "the released pixels serve the next surface";

    // Pixels a snapshot still holds are not handed to another surface.
    b.fill(Matrix::identity, PathSpec::Rect(0, 0, 600, 480), solidFill(0, 0, 1), 1, ClipList());
    Surface::Ptr snap = b.getSurface(BackendCairo);
    const unsigned char* held = b.pixels();
    {
        // Asks for the same size while the blue pixels are still in use. If their memory were
        // handed out again, the green fill would show up in the snapshot read at the end.
        Probe c(&m_device, SurfaceARGB, 600, 480);
        ASSERT_TRUE(c);
        EXPECT_NE(c.pixels(), held);
        c.fill(Matrix::identity, PathSpec::Rect(0, 0, 600, 480), solidFill(0, 1, 0), 1, ClipList());
    }
    EXPECT_EQ(snapshotPixel(snap, 300, 200), 0xFF0000FFu);
}

#if defined(__SANITIZE_ADDRESS__)
// Address-sanitizer builds keep released pixels too, poisoned while kept: a read of a released
// context's pixels is reported.
TEST_F(CairoPaintCtxTest, underTheAddressSanitizerKeptPixelsAreReportedWhenRead)
{
    // This style runs the test program again for the death test instead of going on in a forked
    // copy, which is the more dependable way when threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Volatile, so that the compiler cannot drop a read whose value is not used; without the read
    // there would be no report.
    const volatile unsigned char* released = nullptr;
    {
        Probe a(&m_device, SurfaceARGB, 640, 480);
        ASSERT_TRUE(a);
        released = a.pixels();
    }
    // The offset is the start of row 100, well inside the block. The text must match the
    // sanitizer's report for poisoned memory, as opposed to memory handed back to the allocator.
    EXPECT_DEATH((void)released[640 * 4 * 100], "use-after-poison");
}
#endif

// A GL-like device: its similar contexts hand the raster to consumers of its own back end.
class FakeGLDevice : public PaintDevice {
public:
    // Only the back end given here matters to the staging test, since it is the one that makes a
    // similar context give up its raster.
    FakeGLDevice() : PaintDevice(BackendGL, 64, 64, sRGB, nullptr, nullptr) {}
    PaintCtx* createPaintCtx(int, int, SurfaceType, int, int) override { return nullptr; }
    PaintCtx* createSimilar(int w, int h, SurfaceType t, int x, int y) override
    {
        // The caller takes ownership of the returned context. Its back end is the Cairo side of
        // GL, while the device itself is plain GL; that difference is what decides about
        // unstaging.
        return new CairoSimilarPaintCtx(this, BackendGLCairo, t, w, h, x, y);
    }
};

TEST_F(CairoPaintCtxTest, similarContextUnstagesOnlyForItsDevicesBackEnd)
{
    FakeGLDevice gl;
    // Staged means that the raster is still held on the Cairo side. A new similar context starts
    // that way.
    CairoSimilarPaintCtx ctx(&gl, BackendGLCairo, SurfaceARGB, 8, 8, 0, 0);
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx.isStaged());
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 4), solidFill(0, 1, 0), 1, ClipList());
    // Taking the Cairo surface is only a look at the raster, so the context stays staged and can
    // go on drawing with Cairo.
    Surface::Ptr cairoSide = ctx.getSurface(BackendGLCairo);
    ASSERT_NE(cairoSide, nullptr);
    EXPECT_TRUE(ctx.isStaged());
    uint32_t px;
    std::memcpy(&px, cairo_image_surface_get_data(static_cast<CairoSurface*>(cairoSide.get())->image()), 4);
    EXPECT_EQ(px, 0xFF00FF00u); // the raster's own memory, shared
    (void)ctx.getSurface(BackendGL);
    // The request just made named the device's own back end, which ends the staged phase even
    // though the returned surface is not used here.
    EXPECT_FALSE(ctx.isStaged());
    // Puts the context back to the state of a new one: staged, without the gradient box of its
    // last use, and with a raster to draw into.
    ctx.prepareForReuse();
    EXPECT_TRUE(ctx.isStaged());
    EXPECT_FALSE(ctx.getGradientBox().set);
    ASSERT_NE(ctx.getRasterOut(), nullptr);
}

TEST_F(CairoPaintCtxTest, similarContextsStartClearAndA8IsAlphaOnly)
{
    CairoSimilarPaintCtx ctx(&m_device, BackendCairo, SurfaceA8, 8, 8, 0, 0);
    ASSERT_TRUE(ctx);
    EXPECT_TRUE(ctx.isAlphaOnly());
    unsigned char* p = nullptr;
    int stride = 0;
    // The raster is read through its own mapping, which supplies the address and the row stride;
    // the stride, not the width of 8, has to be used to step between rows.
    ASSERT_TRUE(ctx.getRasterOut()->map(RasterSurface::AccessRead, p, stride));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(p[y * stride + x], 0);
    // The same surface type asked for through the device must also give an alpha-only context, as
    // callers normally get theirs this way. The unique_ptr takes over the raw pointer.
    std::unique_ptr<PaintCtx> viaDevice(m_device.createSimilar(4, 4, SurfaceA8, 0, 0));
    EXPECT_TRUE(viaDevice->isAlphaOnly());
}

// ---- paints -------------------------------------------------------------------------------

TEST_F(CairoPaintCtxTest, solidColoursAreTruncatedToEightBits)
{
    Probe ctx(&m_device, SurfaceARGB, 4, 4);
    // 0.5 x 255 = 127.5 is cut down to 0x7F, not rounded up to 0x80, and the 2 is limited to 1 and
    // gives 0xFF.
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 4), solidFill(1, 0.5f, 2), 1, ClipList());
    EXPECT_EQ(ctx.argb(1, 1), 0xFFFF7FFFu);
}

// Document colours are bytes times a scale a little below 1/255: each must paint as its byte.
TEST_F(CairoPaintCtxTest, parsedColoursPaintAsTheirBytes)
{
    // Plain truncation would lose one step here: a byte of 255 times a scale slightly under 1/255
    // comes to just below 255 and would be cut to 254. The conversion must allow for that without
    // rounding 127.5 up, which the test before this one forbids.
    const struct {
        const char* text;
        uint32_t argb;
    } cases[] = {{"#ffffff", 0xFFFFFFFFu}, {"#808080", 0xFF808080u}, {"#010203", 0xFF010203u},
                 {"white", 0xFFFFFFFFu}, {"rgb(254,1,127)", 0xFFFE017Fu}};
    for (const auto& c : cases) {
        // The parser is handed a pointer variable of its own, so the text stays available for the
        // failure messages.
        const char* cursor = c.text;
        ColorSpec colour;
        ASSERT_TRUE(ColorSpec::parseColor(cursor, colour, nullptr)) << c.text;
        Properties::PaintParams p;
        p.fill = PaintServer(colour);
        Probe ctx(&m_device, SurfaceARGB, 4, 4);
        ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 4, 4), p, 1, ClipList());
        EXPECT_EQ(ctx.argb(1, 1), c.argb) << c.text;
    }
}

TEST_F(CairoPaintCtxTest, stopOffsetsAreRaisedToThePreviousAndLoweredToOne)
{
    Probe ctx(&m_device, SurfaceARGB, 100, 4);
    Properties::PaintParams p;
    svg::vector<PaintServer::Stop> stops;
    // Out of order and out of range on purpose. Each offset is raised to at least the one before
    // it and limited to 1, which gives 0.5, 0.5 and 1.
    const float offsets[3] = {0.5f, 0.2f, 1.5f};
    const ColorSpec colours[3] = {ColorSpec(1, 0, 0), ColorSpec(0, 1, 0), ColorSpec(0, 0, 1)};
    for (int i = 0; i < 3; ++i) {
        PaintServer::Stop s;
        s.color = colours[i];
        s.offset = offsets[i];
        stops.append(s);
    }
    // The axis is 100 units long, so pixel x samples the offset (x + 0.5) / 100. Pixel 51 lies at
    // 0.515, 3 % of the way from green to blue, so its green is about 247.
    p.fill.set(0, 0, 100, 0, stops);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 100, 4), p, 1, ClipList());
    EXPECT_EQ(ctx.argb(10, 1), 0xFFFF0000u); // before 0.5: the first stop
    EXPECT_EQ(ctx.argb(49, 1), 0xFFFF0000u);
    EXPECT_GT(greenOf(ctx.argb(51, 1)), 200); // 0.2 became 0.5: green starts there
    EXPECT_GT(blueOf(ctx.argb(99, 1)), 240);  // 1.5 became 1
    // Red ends at the hard edge at 0.5. Were the second stop dropped instead of moved, red would
    // still be fading out at 0.75.
    EXPECT_LT(redOf(ctx.argb(75, 1)), 8);
}

// A radial gradient of radius 0 covers its area with its last stop, opacity included.
TEST_F(CairoPaintCtxTest, zeroRadiusRadialGradientPaintsItsLastStop)
{
    Probe ctx(&m_device, SurfaceARGB, 20, 20);
    Properties::PaintParams p;
    p.fill.type = PaintServer::RADIAL;
    // Here 1 means user-space units, so no bounding box has to be set; the tests that use a box
    // set 0.
    p.fill.units = 1;
    p.fill.cx = p.fill.fx = 10;
    p.fill.cy = p.fill.fy = 10;
    p.fill.r = 0;
    PaintServer::Stop first, last;
    first.color = ColorSpec(1, 0, 0);
    last.color = ColorSpec(0, 0, 1);
    last.offset = 1;
    // Half opacity must reach the pixels: alpha 127, and blue premultiplied to the same 127.
    last.opacity = 0.5f;
    p.fill.stops.append(first);
    p.fill.stops.append(last);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 20, 20), p, 1, ClipList());
    // The centre itself, a corner and a point near the edge: the last stop has to cover the shape
    // everywhere, also where the distance from the centre is 0.
    for (const auto [x, y] : {std::pair{10, 10}, std::pair{0, 0}, std::pair{19, 5}}) {
        const uint32_t v = ctx.argb(x, y);
        EXPECT_NEAR(alphaOf(v), 127, 1) << x << "," << y;
        EXPECT_EQ(redOf(v), 0) << x << "," << y;
        EXPECT_NEAR(blueOf(v), 127, 1) << x << "," << y;
    }
}

// A subpath that never leaves its start point has caps without a direction: square caps make an
// axis-aligned square of the stroke width, round caps a dot, butt caps nothing.
// A cubic along its chord becomes a line for the stroke; one that leaves it, or strays from it
// by half a device pixel or by 0.32 % of its length, stays a curve.
TEST(CairoPathTest, curvesInLineWithTheirChordStraighten)
{
    // A curve is straightened only if it passes both limits. In the first row the control point is
    // 0.1 x 28 / 39.7 = 0.07 off the chord, which a scale of 10 turns into 0.7 device pixels, over
    // the limit of 0.5. The S of 0.2 stays below 0.32 % of 300, which is 0.96, but not below 0.32
    // % of 30, which is 0.096.
    const struct {
        const char* d;
        float scale;
        bool straight;
    } cases[] = {
        {"M 2 30 C 2.1 30 30 2 30.1 2", 1, true},     // control points 0.07 off the chord
        {"M 2 30 C 2.1 30 30 2 30.1 2", 10, false},   // the same, 0.7 device pixels off
        {"M 0 0 C 100 0.2 200 -0.2 300 0", 1, true},  // an S within 0.2 pixels of a long chord
        {"M 0 0 C 10 0.2 20 -0.2 30 0", 1, false},    // and of one 30 long, past 0.32 % of it
        {"M 0 0 C 10 1 20 1 30 0", 1, false},         // a bulge of 1
        {"M 0 0 C -5 0 35 0 30 0", 1, false},         // control points past the ends
        {"M 0 0 C 0 0 30 0 30 0", 1, true},           // control points on the ends
        {"M 0 0 L 10 0 C 10 0 10 10 10 10", 1, true}, // a curve after a line starts at its end
        {"M 5 5 C 5 5 5 5 5 5", 1, false},            // no chord
    };
    for (const auto& c : cases) {
        PathSpec spec;
        ASSERT_TRUE(spec.parse(c.d)) << c.d;
        // build takes the matrix by reference, since transform records in a path can change it.
        // These paths have none.
        Matrix m;
        const CairoPath path = CairoPath::build(spec, m);
        CairoPath out;
        // The scale is used only to measure distances in device pixels. The return value tells
        // whether the path could be straightened; on false the test does not look at the output
        // path.
        EXPECT_EQ(path.withCurvesInLineStraight(Matrix(c.scale, 0, 0, c.scale, 0, 0), 0.5, out), c.straight)
            << c.d << " at " << c.scale;
        if (!c.straight)
            continue;
        int curves = 0;
        // Cairo path data mixes headers and points in one array. The length in a header counts
        // itself and its points, so adding it leads to the next header; stepping by 1 would read
        // points as headers.
        for (size_t i = 0; i < out.data().size(); i += static_cast<size_t>(out.data()[i].header.length))
            curves += out.data()[i].header.type == CAIRO_PATH_CURVE_TO;
        EXPECT_EQ(curves, 0) << c.d;
        // The end points have to be exactly those of the curve, or a following segment would start
        // in a slightly different place.
        EXPECT_EQ(out.data().back().point.x, path.data().back().point.x) << c.d;
        EXPECT_EQ(out.data().back().point.y, path.data().back().point.y) << c.d;
    }
}

// Its butt caps then lie across the line, not across the control points' tangent, and the
// pointer finds the stroke where it is drawn.
TEST_F(CairoPaintCtxTest, aCurveAlongItsChordStrokesAsTheLine)
{
    Probe ctx(&m_device, SurfaceARGB, 40, 40);
    Properties::PaintParams p;
    p.stroke = PaintServer(ColorSpec(0, 0, 0));
    p.strokeWidth = 8;
    PathSpec path;
    // The first control point lies to the right of the start, so the curve's own tangent there
    // runs along x, while the chord falls off at nearly 45 degrees. Caps laid by the tangent or by
    // the chord cover different pixels.
    ASSERT_TRUE(path.parse("M 4 32 C 4.1 32 32 4 32.1 4"));
    ctx.stroke(Matrix::identity, path, p, 1, ClipList());
    EXPECT_EQ(alphaOf(ctx.argb(18, 18)), 255); // on the line
    EXPECT_EQ(alphaOf(ctx.argb(4, 35)), 0);    // below the start: a cap along x would cover it
    EXPECT_EQ(alphaOf(ctx.argb(32, 0)), 0);    // above the end
    EXPECT_EQ(alphaOf(ctx.argb(5, 29)), 255);  // beside the start, across the line
    // This is the centre of pixel (4, 35), which was found empty above. Hit testing has to use the
    // same straightened path as drawing, or the pointer would find ink that is not there.
    EXPECT_FALSE(ctx.isPointIn(InTestStroke, Matrix::identity, path, p, 4.5f, 35.5f, ClipList(), false));
    EXPECT_TRUE(ctx.isPointIn(InTestStroke, Matrix::identity, path, p, 18, 18, ClipList(), false));
}

TEST_F(CairoPaintCtxTest, zeroLengthSubpathsGetTheirCaps)
{
    // With a width of 20 at (20, 20) the square cap (2) covers 10 to 30 on both axes, and the
    // round cap (1) a disc of radius 10. Pixel (11, 11) is in the square but about 12 from the
    // centre, so it tells the two apart. Butt caps (0) leave nothing.
    const struct {
        int cap;
        uint8_t centre, corner, outside;
    } cases[] = {{2, 255, 255, 0}, {1, 255, 0, 0}, {0, 0, 0, 0}};
    for (const auto& c : cases) {
        // A repeated zero-length segment still makes one subpath that never moves, and must give
        // the same caps as a single one.
        for (const char* d : {"M 20 20 L 20 20", "M 20 20 L 20 20 L 20 20"}) {
            Probe ctx(&m_device, SurfaceARGB, 40, 40);
            Properties::PaintParams p;
            p.stroke = PaintServer(ColorSpec(0, 0, 0));
            p.strokeWidth = 20;
            p.lineCap = c.cap;
            PathSpec path;
            ASSERT_TRUE(path.parse(d));
            ctx.stroke(Matrix::identity, path, p, 1, ClipList());
            EXPECT_EQ(alphaOf(ctx.argb(20, 20)), c.centre) << c.cap << " " << d;
            EXPECT_EQ(alphaOf(ctx.argb(11, 11)), c.corner) << c.cap << " " << d;
            EXPECT_EQ(alphaOf(ctx.argb(20, 31)), c.outside) << c.cap << " " << d;
            EXPECT_EQ(alphaOf(ctx.argb(31, 20)), c.outside) << c.cap << " " << d;
            // The pointer finds the stroke where it is drawn.
            EXPECT_EQ(ctx.isPointIn(InTestStroke, Matrix::identity, path, p, 12, 12, ClipList(), false),
                      c.corner != 0)
                << c.cap << " " << d;
        }
    }
    // Under a scale the square keeps to the stroke width in user units.
    Probe ctx(&m_device, SurfaceARGB, 40, 40);
    Properties::PaintParams p;
    p.stroke = PaintServer(ColorSpec(0, 0, 0));
    p.strokeWidth = 5;
    p.lineCap = 2;
    PathSpec path;
    ASSERT_TRUE(path.parse("M 5 5 L 5 5"));
    // The 5-unit square around (5, 5) runs from 2.5 to 7.5 in user units, so 10 to 30 in device
    // pixels: 11 and 29 are inside, 31 is not.
    ctx.stroke(Matrix(4, 0, 0, 4, 0, 0), path, p, 1, ClipList());
    EXPECT_EQ(alphaOf(ctx.argb(11, 11)), 255);
    EXPECT_EQ(alphaOf(ctx.argb(29, 29)), 255);
    EXPECT_EQ(alphaOf(ctx.argb(31, 20)), 0);
}

// Dashes of length 0 are dots of the caps: none with butt caps, also at a corner of the path.
TEST_F(CairoPaintCtxTest, dashesOfLengthZeroWithButtCapsDrawNothing)
{
    for (int cap : {0, 1}) {
        Probe ctx(&m_device, SurfaceARGB, 40, 40);
        Properties::PaintParams p;
        p.stroke = PaintServer(ColorSpec(0, 0, 0));
        p.strokeWidth = 8;
        p.lineCap = cap;
        // Dashes of length 0 every 10 units: along the 20-unit sides they fall on the corners and
        // the middles.
        p.dashArray.append(0);
        p.dashArray.append(10);
        ctx.stroke(Matrix::identity, PathSpec::Rect(10, 10, 20, 20), p, 1, ClipList());
        // Sums alpha over the whole raster, so that even a faint trace at a corner counts. Looking
        // at a few pixels could miss it.
        long ink = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                ink += alphaOf(ctx.argb(x, y));
        if (cap == 0) {
            EXPECT_EQ(ink, 0);
        } else {
            EXPECT_EQ(alphaOf(ctx.argb(20, 10)), 255); // a dot in the middle of a side
            // The dots have a radius of 4. The centre of this pixel is 4.5 from the dot at x 20
            // and 5.5 from the one at x 10, so it stays empty.
            EXPECT_EQ(alphaOf(ctx.argb(15, 10)), 0);
        }
    }
}

// A gap of length 0 parts two dashes: where it falls on a corner there is no join, while
// along a side the dashes meet without a visible seam; at the path's scale and at 2.5.
TEST_F(CairoPaintCtxTest, gapsOfLengthZeroPartTheDashesWithoutASeam)
{
    for (float scale : {1.0f, 2.5f}) {
        SCOPED_TRACE(scale);
        const int side = static_cast<int>(40 * scale);
        // Turns a user coordinate into the device pixel at the current scale, rounding down: 7
        // becomes pixel 7 at scale 1 and pixel 17 at 2.5.
        auto px = [&](float v) { return static_cast<int>(v * scale); };
        Probe ctx(&m_device, SurfaceARGB, side, side);
        Properties::PaintParams p;
        p.stroke = PaintServer(ColorSpec(0, 0, 0));
        p.strokeWidth = 8;
        // Each side holds exactly two dashes, so one break falls mid-side and one on each corner.
        p.dashArray.append(10); // dashes end on the corners of the 20 × 20 square, and mid-side
        p.dashArray.append(0);
        const Matrix m(scale, 0, 0, scale, 0, 0);
        ctx.stroke(m, PathSpec::Rect(10, 10, 20, 20), p, 1, ClipList());
        // The stroke reaches 4 units to each side of the path. A miter join would fill the square
        // from 6 to 10 outside this corner, while dashes with butt caps stop at the corner and
        // leave it empty.
        EXPECT_EQ(alphaOf(ctx.argb(px(7), px(7))), 0); // outside every corner: no miter join
        EXPECT_EQ(alphaOf(ctx.argb(px(32), px(7))), 0);
        EXPECT_EQ(alphaOf(ctx.argb(px(32), px(32))), 0);
        EXPECT_EQ(alphaOf(ctx.argb(px(7), px(32))), 0);
        for (int x = px(10); x < px(30); ++x) // along the top side: no seam where dashes meet
            EXPECT_GE(alphaOf(ctx.argb(x, px(8))), 250) << x;
        // The same meeting point mid-side, checked on the inner half of the stroke. The limit is
        // 250, not 255, so a tiny loss where two dash edges touch is accepted but a visible seam
        // is not.
        EXPECT_GE(alphaOf(ctx.argb(px(20), px(12))), 250);

        // With round caps the dashes' caps round the corner.
        p.lineCap = 1;
        // A fresh context, as the first one already holds the butt-capped stroke.
        Probe round(&m_device, SurfaceARGB, side, side);
        round.stroke(m, PathSpec::Rect(10, 10, 20, 20), p, 1, ClipList());
        // About 4.9 units from the corner, beyond the cap's radius of 4, so a sharp corner would
        // show here. The next pixel is about 2 away and must be covered by the round cap.
        EXPECT_EQ(alphaOf(round.argb(px(6.5f), px(6.5f))), 0);
        EXPECT_EQ(alphaOf(round.argb(px(8), px(8))), 255);
    }
}

TEST_F(CairoPaintCtxTest, boundingBoxGradientOnAFlatBoxUsesTheFallbackOrNothing)
{
    Probe ctx(&m_device, SurfaceARGB, 20, 20);
    Properties::PaintParams p;
    p.stroke.type = PaintServer::LINEAR;
    // The gradient runs across the unit square of the bounding box, so the box decides where it
    // lands on the surface.
    p.stroke.x2 = 1;
    PaintServer::Stop s;
    s.color = ColorSpec(0, 0, 1);
    p.stroke.stops.append(s);
    p.strokeWidth = 4;
    // With no height the unit square cannot be mapped onto the box by a matrix that has an
    // inverse, so the gradient cannot be used at all. Nothing is painted until a fallback colour
    // is set below.
    ctx.setGradientBoundingBox(0, 10, 20, 10); // a horizontal line: height 0
    ctx.stroke(Matrix::identity, PathSpec::Line(0, 10, 20, 10), p, 1, ClipList());
    EXPECT_EQ(ctx.argb(10, 10), 0u);
    // The flag has to be set together with the colour: it is what allows the plain colour to stand
    // in for the gradient.
    p.stroke.hasFallbackColor = 1;
    p.stroke.color = ColorSpec(1, 0, 0);
    ctx.stroke(Matrix::identity, PathSpec::Line(0, 10, 20, 10), p, 1, ClipList());
    EXPECT_EQ(ctx.argb(10, 10), 0xFFFF0000u);
}

TEST_F(CairoPaintCtxTest, boundingBoxUnitsMapTheGradientThroughTheBox)
{
    Probe ctx(&m_device, SurfaceARGB, 40, 4);
    Properties::PaintParams p;
    svg::vector<PaintServer::Stop> stops;
    PaintServer::Stop a, b;
    a.color = ColorSpec(1, 0, 0);
    b.color = ColorSpec(0, 0, 1);
    b.offset = 1;
    stops.append(a);
    stops.append(b);
    // The axis runs from 0 to 1 in units of the box, which the 0 set on the next line selects. It
    // must not be taken as one user unit.
    p.fill.set(0, 0, 1, 0, stops);
    p.fill.units = 0;
    // Given as two corners, so the box spans x 20 to 40, only the right half of the filled
    // rectangle.
    ctx.setGradientBoundingBox(20, 0, 40, 4);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 40, 4), p, 1, ClipList());
    EXPECT_EQ(ctx.argb(10, 1), 0xFFFF0000u); // left of the box: padded with the first stop
    EXPECT_LT(redOf(ctx.argb(39, 1)), 10); // near the box's right edge: the last stop
    EXPECT_GT(blueOf(ctx.argb(39, 1)), 245);
    // (30.5 - 20) / 20 = 0.525 along the axis, so red is about 121, inside the tolerance of 8
    // around 127.
    EXPECT_NEAR(redOf(ctx.argb(30, 1)), 127, 8);
}

TEST_F(CairoPaintCtxTest, boundingBoxGradientTransformsActInTheBoxesUnitSquare)
{
    // A left-to-right gradient turned a quarter about the box's centre runs top to bottom
    // inside the box (turned about the user-space point (0.5, 0.5) it would pad one colour).
    Probe ctx(&m_device, SurfaceARGB, 160, 60);
    Properties::PaintParams p;
    svg::vector<PaintServer::Stop> stops;
    PaintServer::Stop a, b;
    a.color = ColorSpec(1, 0, 0);
    b.color = ColorSpec(0, 0, 1);
    b.offset = 1;
    stops.append(a);
    stops.append(b);
    p.fill.set(0, 0, 1, 0, stops);
    p.fill.units = 0;
    // The products apply from right to left: move the centre of the unit square to the origin,
    // turn, move back. The axis from (0, 0) to (1, 0) becomes the one from (1, 0) to (1, 1), so
    // the colour now depends on y alone.
    p.fill.gradientTransform = Matrix(1, 0, 0, 1, 0.5f, 0.5f) * Matrix::rotation(90) * Matrix(1, 0, 0, 1, -0.5f, -0.5f);
    ctx.setGradientBoundingBox(100, 20, 140, 60);
    ctx.fill(Matrix::identity, PathSpec::Rect(100, 20, 40, 40), p, 1, ClipList());
    // Row 21 lies at (21.5 - 20) / 40 = 0.04 of the box height, so red is about 245. Two columns
    // are checked because the value must not change with x.
    EXPECT_GT(redOf(ctx.argb(120, 21)), 235); // top: the first stop, whatever the column
    EXPECT_GT(redOf(ctx.argb(138, 21)), 235);
    EXPECT_GT(blueOf(ctx.argb(101, 58)), 235); // bottom: the last stop
    EXPECT_NEAR(redOf(ctx.argb(105, 40)), 127, 8);
    EXPECT_NEAR(redOf(ctx.argb(135, 40)), 127, 8);
}

TEST_F(CairoPaintCtxTest, aGradientPaintedAgainUnchangedReusesItsPattern)
{
    Probe ctx(&m_device, SurfaceARGB, 40, 4);
    Properties::PaintParams p;
    svg::vector<PaintServer::Stop> stops;
    // The offsets run evenly from 0 to 1 and the colours alternate, so the gradient has a thousand
    // distinct stops to be recognised again.
    for (int i = 0; i < 1000; ++i) {
        PaintServer::Stop s;
        s.color = i % 2 ? ColorSpec(1, 0, 0) : ColorSpec(0, 0, 1);
        s.offset = i / 999.0f;
        stops.append(s);
    }
    p.fill.set(0, 0, 1, 0, stops);
    p.fill.units = 0;
    ctx.setGradientBoundingBox(0, 0, 40, 4);
    for (int frame = 0; frame < 5; ++frame)
        ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 40, 4), p, 1, ClipList());
    // Five equal fills share one pattern, so the counter shows builds, not draws.
    EXPECT_EQ(ctx.gradientPatternsBuilt(), 1u);
    // Kept as the reference: a cached pattern must give the same pixel later on.
    const uint32_t first = ctx.argb(20, 1);

    // Another opacity, another bounding box and a changed stop each build their own pattern.
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 40, 4), p, 0.5f, ClipList());
    EXPECT_EQ(ctx.gradientPatternsBuilt(), 2u);
    ctx.setGradientBoundingBox(0, 0, 20, 4);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 20, 4), p, 1, ClipList());
    EXPECT_EQ(ctx.gradientPatternsBuilt(), 3u);
    ctx.setGradientBoundingBox(0, 0, 40, 4);
    // Changes a stop in place, so the stop list is the same object with new contents. Only
    // comparing the stops themselves can notice this; recognising the list by its address would
    // paint the old colour.
    p.fill.stops[0].color = ColorSpec(0, 1, 0);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 40, 4), p, 1, ClipList());
    EXPECT_EQ(ctx.gradientPatternsBuilt(), 4u);
    // Pixel 20 samples the offset 0.51, among stops 500 to 525, while the changed first stop
    // reaches no further than offset 1/999.
    EXPECT_EQ(ctx.argb(20, 1), first); // a middle pixel: the first stop is not there

    // The first gradient, unchanged, is still kept.
    p.fill.stops[0].color = ColorSpec(0, 0, 1);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 40, 4), p, 1, ClipList());
    // The count stays at 4 because the pattern of the first five fills was still kept after three
    // others had been built. A cache that remembers only the last one would reach 5.
    EXPECT_EQ(ctx.gradientPatternsBuilt(), 4u);
    EXPECT_EQ(ctx.argb(20, 1), first);
}

TEST_F(CairoPaintCtxTest, gradientWithoutStopsPaintsNothing)
{
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    Properties::PaintParams p;
    // A complete radial gradient except for the empty stop list, so it is the lack of stops alone
    // that makes the fill leave the pixel transparent.
    p.fill.type = PaintServer::RADIAL;
    p.fill.units = 1;
    p.fill.cx = p.fill.cy = p.fill.fx = p.fill.fy = 4;
    p.fill.r = 4;
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 8, 8), p, 1, ClipList());
    EXPECT_EQ(ctx.argb(4, 4), 0u);
}

TEST_F(CairoPaintCtxTest, oddDashArraysAreRepeatedOnce)
{
    Probe ctx(&m_device, SurfaceARGB, 40, 4);
    Properties::PaintParams p;
    p.stroke = PaintServer(ColorSpec(1, 1, 1));
    p.strokeWidth = 2;
    // The three lengths add up to 9, so the pattern repeats only after 18: on the second pass
    // dashes and gaps trade places, and the 5 that was drawn first becomes the gap from 9 to 14.
    for (float v : {5.0f, 3.0f, 1.0f})
        p.dashArray.append(v);
    // At y 2 with width 2 the line fills rows 1 and 2 completely, so row 2 reads either 255 or 0
    // at the chosen columns.
    ctx.stroke(Matrix::identity, PathSpec::Line(0, 2, 40, 2), p, 1, ClipList());
    // [5, 3, 1, 5, 3, 1]: on 0-5, off 5-8, on 8-9, off 9-14, on 14-17, off 17-18, on 18-23.
    const int on[] = {2, 8, 15, 20};
    const int off[] = {6, 11, 17};
    for (int x : on)
        EXPECT_EQ(alphaOf(ctx.argb(x, 2)), 255) << x;
    for (int x : off)
        EXPECT_EQ(alphaOf(ctx.argb(x, 2)), 0) << x;
}

// ---- operators ----------------------------------------------------------------------------

struct OpCase {
    const char* name;
    Properties::CompositeOperation op;
    // Given to fill as the opacity of the whole paint; it scales the source before the operator is
    // applied.
    float opacity;
    uint32_t inside;  // over an opaque half-grey destination, red source
    uint32_t outside; // beside the shape: always the destination
};

class CairoOperatorTest : public CairoPaintCtxTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(CairoOperatorTest, composesInsideTheShapeAndLeavesTheRest)
{
    const OpCase& c = GetParam();
    Probe ctx(&m_device, SurfaceARGB, 10, 10);
    // The destination is opaque with 0x7F in each colour, as 0.5 is truncated. All expected values
    // in the table start from this.
    ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 10, 10), solidFill(0.5f, 0.5f, 0.5f), 1, ClipList());
    Properties::PaintParams p = solidFill(1, 0, 0);
    p.compositeOperation = c.op;
    ctx.fill(Matrix::identity, PathSpec::Rect(2, 2, 6, 6), p, c.opacity, ClipList());
    const uint32_t in = ctx.argb(5, 5), out = ctx.argb(0, 0);
    // Compared channel by channel, so that rounding in one cannot carry into the next. Inside the
    // shape a difference of 2 is allowed; outside, the destination must be untouched to the last
    // bit, also for operators that in Cairo clear beyond the shape.
    for (int shift = 0; shift < 32; shift += 8) {
        EXPECT_NEAR((in >> shift) & 0xFF, (c.inside >> shift) & 0xFF, 2) << std::hex << in << " shift " << shift;
        EXPECT_EQ((out >> shift) & 0xFF, (c.outside >> shift) & 0xFF) << std::hex << out;
    }
}

// The values are premultiplied. DstIn at half opacity scales the destination by 127/255, alpha
// included: 0xFF becomes 0x7F and 0x7F becomes 0x3F. Copy replaces the destination, so half-opaque
// red remains. Add saturates: 0xFF + 0x7F stays 0xFF. Multiply is a plain product of source and
// destination channels, alpha too: at half opacity alpha ends at 0x7F and red at 0x7F x 0x7F /
// 0xFF = 0x3F, and no part of the old destination shows through.
INSTANTIATE_TEST_SUITE_P(
    Cases, CairoOperatorTest,
    ::testing::Values(OpCase{"srcOver", Properties::SrcOver, 1, 0xFFFF0000u, 0xFF7F7F7Fu},
                      OpCase{"srcIn", Properties::SrcIn, 1, 0xFFFF0000u, 0xFF7F7F7Fu},
                      OpCase{"srcOut", Properties::SrcOut, 1, 0x00000000u, 0xFF7F7F7Fu},
                      OpCase{"dstIn", Properties::DstIn, 0.5f, 0x7F3F3F3Fu, 0xFF7F7F7Fu},
                      OpCase{"dstAtop", Properties::DstAtop, 1, 0xFF7F7F7Fu, 0xFF7F7F7Fu},
                      OpCase{"copyHalf", Properties::Copy, 0.5f, 0x7F7F0000u, 0xFF7F7F7Fu},
                      OpCase{"add", Properties::Add, 1, 0xFFFF7F7Fu, 0xFF7F7F7Fu},
                      OpCase{"multiplyHalf", Properties::Multiply, 0.5f, 0x7F3F0000u, 0xFF7F7F7Fu},
                      OpCase{"multiply", Properties::Multiply, 1, 0xFF7F0000u, 0xFF7F7F7Fu}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- hit tests and arcs -------------------------------------------------------------------

struct HitCase {
    const char* name;
    InTest test;
    const char* d;
    // The tested point. The suite uses the identity matrix, so it is the same in user and in
    // device space.
    float x, y;
    // 0 selects nonzero winding and 1 even-odd, as the two nested-square cases show.
    int fillRule;
    // Leaves the paint's fill at its default, so that the test for painted areas finds no fill to
    // hit.
    bool fillNone;
    bool hit;
};

class CairoHitTest : public CairoPaintCtxTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(CairoHitTest, answersEachKindOfTest)
{
    const HitCase& c = GetParam();
    // The context is much smaller than the paths it is asked about: hit tests work on geometry and
    // are not limited to the raster.
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    PathSpec path;
    ASSERT_TRUE(path.parse(c.d));
    Properties::PaintParams p;
    if (!c.fillNone)
        p.fill = PaintServer(ColorSpec::black);
    // The stroke is always present with width 2, so it reaches 1 unit to each side of the outline.
    p.stroke = PaintServer(ColorSpec::black);
    p.strokeWidth = 2;
    p.fillRule = c.fillRule;
    EXPECT_EQ(ctx.isPointIn(c.test, Matrix::identity, path, p, c.x, c.y, ClipList(), false), c.hit);
}

const char* kSquare = "M 10 10 L 30 10 L 30 30 L 10 30 Z";
// Both squares run in the same direction, so inside the inner one the winding number is 2. Nonzero
// fills it, while even-odd sees two crossings and leaves a hole.
const char* kNested = "M 0 0 L 40 0 L 40 40 L 0 40 Z M 10 10 L 30 10 L 30 30 L 10 30 Z";

// The stroke around x 30 covers 29 to 31, hence the hit at 30.5. The bounding box is half open, 10
// up to but not including 30, so boxes side by side do not both claim their common edge. The
// geometric fill-or-stroke test ignores a fill of none, the painted test respects it, and a kind
// outside the known values answers no.
INSTANTIATE_TEST_SUITE_P(
    Cases, CairoHitTest,
    ::testing::Values(HitCase{"fillInside", InTestFill, kSquare, 20, 20, 0, false, true},
                      HitCase{"fillOutside", InTestFill, kSquare, 35, 20, 0, false, false},
                      HitCase{"nonzeroFillsTheHole", InTestFill, kNested, 20, 20, 0, false, true},
                      HitCase{"evenoddLeavesTheHole", InTestFill, kNested, 20, 20, 1, false, false},
                      HitCase{"strokeOnTheEdge", InTestStroke, kSquare, 30.5f, 20, 0, false, true},
                      HitCase{"strokeMissesTheMiddle", InTestStroke, kSquare, 20, 20, 0, false, false},
                      HitCase{"fillOrStrokeIgnoresPaints", InTestFillOrStroke, kSquare, 20, 20, 0, true, true},
                      HitCase{"paintedSkipsAFillOfNone", InTestPainted, kSquare, 20, 20, 0, true, false},
                      HitCase{"paintedTakesTheStroke", InTestPainted, kSquare, 10.5f, 20, 0, true, true},
                      HitCase{"boxLeftTopInclusive", InTestBoundingBox, kSquare, 10, 10, 0, false, true},
                      HitCase{"boxRightExclusive", InTestBoundingBox, kSquare, 30, 20, 0, false, false},
                      HitCase{"boxBottomExclusive", InTestBoundingBox, kSquare, 20, 30, 0, false, false},
                      HitCase{"noneNeverHits", InTestNone, kSquare, 20, 20, 0, false, false},
                      HitCase{"unknownNeverHits", static_cast<InTest>(9), kSquare, 20, 20, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CairoPaintCtxTest, dashesCountInStrokeHitTests)
{
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    Properties::PaintParams p;
    p.stroke = PaintServer(ColorSpec::black);
    p.strokeWidth = 2;
    p.dashArray.append(4);
    p.dashArray.append(4);
    const PathSpec line = PathSpec::Line(0, 0, 40, 0);
    // The dashes cover 0 to 4 and 8 to 12: x 2 lies in the first dash and x 6 in the gap after it.
    EXPECT_TRUE(ctx.isPointIn(InTestStroke, Matrix::identity, line, p, 2, 0, ClipList(), false));
    EXPECT_FALSE(ctx.isPointIn(InTestStroke, Matrix::identity, line, p, 6, 0, ClipList(), false));
}

TEST_F(CairoPaintCtxTest, devicePointsAreMappedThroughTheInverseMatrix)
{
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    PathSpec square;
    square.parse(kSquare);
    Properties::PaintParams p = solidFill(0, 0, 0);
    // The last argument marks the point as a device point: (50, 50) under a scale of 2 is (25, 25)
    // in the path, inside. The point in the next check becomes (7.5, 7.5), outside. Without the
    // mapping both answers would be reversed.
    EXPECT_TRUE(ctx.isPointIn(InTestFill, Matrix(2, 0, 0, 2, 0, 0), square, p, 50, 50, ClipList(), true));
    EXPECT_FALSE(ctx.isPointIn(InTestFill, Matrix(2, 0, 0, 2, 0, 0), square, p, 15, 15, ClipList(), true));
}

struct ArcCase {
    const char* name;
    bool ellipse;
    bool anticlockwise;
    float start, end;
    // Also decides whether the four points near the rim are checked.
    bool centreFilled; // a closed full turn covers the centre; a zero sweep draws nothing
};

class CairoArcTest : public CairoPaintCtxTest, public ::testing::WithParamInterface<ArcCase> {};

TEST_P(CairoArcTest, sweepsAsTheCanvasRulesSay)
{
    const ArcCase& c = GetParam();
    Probe ctx(&m_device, SurfaceARGB, 40, 40);
    PathSpec path;
    if (c.ellipse)
        path.ellipse(20, 20, 10, 10, 0, c.start, c.end, c.anticlockwise);
    else
        path.arc(20, 20, 10, c.start, c.end, c.anticlockwise);
    // Closing must not turn an empty sweep into a shape: the ellipse with equal angles has to stay
    // invisible even so.
    path.closePath();
    ctx.fill(Matrix::identity, path, solidFill(1, 0, 0), 1, ClipList());
    EXPECT_EQ(ctx.argb(20, 20) != 0, c.centreFilled);
    if (c.centreFilled) {
        // The four points lie about 8 from the centre of a circle of radius 10. Together they rule
        // out half turns, which could still touch the centre.
        EXPECT_EQ(ctx.argb(20, 12), 0xFFFF0000u); // inside the circle on every side
        EXPECT_EQ(ctx.argb(28, 20), 0xFFFF0000u);
        EXPECT_EQ(ctx.argb(12, 20), 0xFFFF0000u);
        EXPECT_EQ(ctx.argb(20, 28), 0xFFFF0000u);
    }
}

// The float nearest to a full turn, the kind of value a script passes in, so the full-turn check
// has to work in float precision.
constexpr float kTwoPi = 6.2831855f;

// Equal angles mean different things for the two calls: arc draws the whole circle and ellipse
// draws nothing. An anticlockwise full turn goes from two pi down to 0; the same angles clockwise
// are not covered here.
INSTANTIATE_TEST_SUITE_P(Cases, CairoArcTest,
                         ::testing::Values(ArcCase{"arcZeroSweepIsAFullTurn", false, false, 0, 0, true},
                                           ArcCase{"ellipseZeroSweepIsNothing", true, false, 0, 0, false},
                                           ArcCase{"clockwiseFullTurn", false, false, 0, kTwoPi, true},
                                           ArcCase{"anticlockwiseFullTurn", false, true, kTwoPi, 0, true},
                                           ArcCase{"ellipseFullTurn", true, false, 0, kTwoPi, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CairoPaintCtxTest, firstLineStartsASubpathAndACloseKeepsTheCurrentPoint)
{
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    PathSpec p;
    // There is no current point yet, so the line's own end point serves as the start: a move to
    // (10, 20), then a line to the same place.
    p.lineTo(10, 20);
    Matrix m;
    auto path = CairoPaintCtx::getPath(p, m);
    // A move and a line take two entries each, a header and a point, so the checks below read the
    // headers at 0 and 2 and the point at 1.
    ASSERT_GE(path->data().size(), 4u);
    EXPECT_EQ(path->data()[0].header.type, CAIRO_PATH_MOVE_TO);
    EXPECT_EQ(path->data()[1].point.x, 10);
    EXPECT_EQ(path->data()[2].header.type, CAIRO_PATH_LINE_TO);

    PathSpec q;
    q.moveTo(0, 0);
    q.lineTo(10, 0);
    q.closePath();
    // Drawn straight after the close, without a move. The path must go on from the current point,
    // so no second move may appear in the data.
    q.lineTo(10, 10);
    auto closed = CairoPaintCtx::getPath(q, m);
    int moves = 0;
    for (size_t i = 0; i < closed->data().size(); i += closed->data()[i].header.length)
        moves += closed->data()[i].header.type == CAIRO_PATH_MOVE_TO;
    EXPECT_EQ(moves, 1);
}

TEST_F(CairoPaintCtxTest, transformRecordsRestateThePathInTheNewMatrix)
{
    PathSpec p;
    p.moveTo(10, 10);
    // The matrix changes in the middle of the path. One path can be drawn with only one matrix, so
    // the points recorded before this have to be rewritten for the new one.
    p.setCTM(Matrix(2, 0, 0, 2, 0, 0));
    p.lineTo(10, 0);
    Matrix m = Matrix::identity;
    auto path = CairoPaintCtx::getPath(p, m);
    // The caller's matrix is updated to the last one recorded; path and matrix belong together and
    // must be used as a pair.
    EXPECT_EQ(m, Matrix(2, 0, 0, 2, 0, 0));
    // The old point (10, 10) becomes (5, 5), which the scale of 2 takes back to the same place on
    // the device. The point added after the change is already in the new units and stays at 10.
    EXPECT_DOUBLE_EQ(path->data()[1].point.x, 5);
    EXPECT_DOUBLE_EQ(path->data()[1].point.y, 5);
    EXPECT_DOUBLE_EQ(path->data()[3].point.x, 10);
}

// ---- surfaces into contexts ---------------------------------------------------------------

Surface::Ptr solidBitmap(SurfaceType type, int w, int h, uint32_t argb)
{
    // The colour given to this helper must already be premultiplied, since it is stored as it is.
    // For an A8 bitmap only its alpha byte is used.
    Surface::Ptr s = createCairoBitmap(sRGB, type, w, h);
    cairo_surface_t* image = static_cast<CairoSurface*>(s.get())->image();
    unsigned char* d = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (type == SurfaceA8)
                d[y * stride + x] = static_cast<unsigned char>(argb >> 24);
            else
                std::memcpy(d + y * stride + x * 4, &argb, 4);
        }
    // The pixels were written directly, so Cairo must be told before the bitmap serves as a
    // source.
    cairo_surface_mark_dirty(image);
    return s;
}

TEST_F(CairoPaintCtxTest, nearTranslationsOfSurfacesLandOnWholePixels)
{
    Probe ctx(&m_device, SurfaceARGB, 32, 16);
    Surface::Ptr red = solidBitmap(SurfaceARGB, 4, 4, 0xFFFF0000u);
    // The scales differ from 1 by only 0.00005, so this counts as a pure move, and 10.5 and 3.5 go
    // to the whole pixels 11 and 4. The 4 x 4 square then covers columns 11 to 14 and rows 4 to 7
    // with sharp edges; unsnapped, it would have half-covered borders.
    ctx.fillSurface(0, 0, 32, 16, red, Region{0, 0, 4, 4}, Matrix(1.00005f, 0, 0, 0.99995f, 10.5f, 3.5f), ColorSpec(),
                    1, "", nullptr, Properties::SrcOver);
    EXPECT_EQ(ctx.argb(11, 4), 0xFFFF0000u);
    EXPECT_EQ(ctx.argb(14, 7), 0xFFFF0000u);
    EXPECT_EQ(ctx.argb(10, 4), 0u);
    EXPECT_EQ(ctx.argb(15, 4), 0u);
    EXPECT_EQ(ctx.argb(11, 3), 0u);
    EXPECT_EQ(ctx.argb(11, 8), 0u);
}

TEST_F(CairoPaintCtxTest, alphaSurfacesAreColouredByTheTintAndClippedToTheRectangle)
{
    Probe ctx(&m_device, SurfaceARGB, 16, 16);
    Surface::Ptr mask = solidBitmap(SurfaceA8, 8, 8, 0xFF000000u);
    // The first four numbers are the corners of a device rectangle, and it cuts off columns 4 to 7
    // of the mask. The tint is used only for its colour here: coverage 255 at opacity 0.5 gives
    // alpha 127 and premultiplied blue 127.
    ctx.fillSurface(0, 0, 4, 16, mask, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(0, 0, 1), 0.5f, "", nullptr,
                    Properties::SrcOver);
    EXPECT_EQ(ctx.argb(1, 1), 0x7F00007Fu);
    EXPECT_EQ(ctx.argb(5, 1), 0u); // outside the device rectangle
    EXPECT_EQ(ctx.argb(1, 9), 0u); // outside the source area
}

// The coloured coverage (a shadow) drawn in one pass gives Cairo's pixels of colouring it into a
// picture and painting that: random coverage with zero runs, over transparent, opaque and
// translucent pixels, at several opacities, offsets, clips and picture areas.
struct TintCase {
    const char* name;
    float opacity;
    ColorSpec colour;
    int background; // 0 transparent, 1 opaque, 2 translucent
    // When set, the area also says where the whole picture goes; otherwise it is a part of the
    // picture, in the picture's own coordinates.
    bool whole;     // the area is the whole picture
    float e, f;     // the whole-pixel move
    Region clip;    // in the context's coordinates
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// TintCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TintCase& c, std::ostream* os)
{
    *os << c.name;
}

class TintedCoverageTest : public CairoPaintCtxTest, public ::testing::WithParamInterface<TintCase> {};

std::vector<uint8_t> randomPixels(int w, int h, int kind, std::mt19937& rng)
{
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4, 0);
    if (kind == 0)
        return v;
    for (size_t i = 0; i < v.size(); i += 4) {
        const uint8_t a = kind == 1 ? 255 : static_cast<uint8_t>(rng() % 256);
        // A premultiplied channel may not exceed its alpha, so it is drawn from 0 to a. Invalid
        // pixels could make the two ways of blending differ for reasons that have nothing to do
        // with the test.
        for (int c = 0; c < 3; ++c)
            v[i + c] = static_cast<uint8_t>(a ? rng() % (a + 1) : 0);
        v[i + 3] = a;
    }
    return v;
}

TEST_P(TintedCoverageTest, givesThePixelsOfColouringThenPainting)
{
    const TintCase& c = GetParam();
    // A fixed seed gives the same picture and background on each run, so a reported pixel can be
    // looked at again. The background is drawn after the picture, so changing the order of the two
    // changes both tests' data.
    std::mt19937 rng(17);
    constexpr int kW = 45, kH = 31, kX = 5, kY = 3; // the context's size and place
    constexpr int kPW = 23, kPH = 19;               // the picture's
    Surface::Ptr picture = createCairoBitmap(sRGB, SurfaceA8, kPW, kPH);
    cairo_surface_t* a8 = static_cast<CairoSurface*>(picture.get())->image();
    {
        unsigned char* d = cairo_image_surface_get_data(a8);
        const int stride = cairo_image_surface_get_stride(a8);
        // Cells of 5 x 4 pixels are left at zero in a diagonal pattern, which gives rows that
        // begin, break off and end with empty runs.
        for (int y = 0; y < kPH; ++y)
            for (int x = 0; x < kPW; ++x)
                d[y * stride + x] = (x / 5 + y / 4) % 3 == 0 ? 0 : static_cast<unsigned char>(rng() % 256);
        cairo_surface_mark_dirty(a8);
    }
    // The whole area keeps the picture's size but starts at (2, 1). The partial one runs from (3,
    // 2) to (22, 15), inside the picture on all sides.
    const Region area = c.whole ? Region{2, 1, 2 + kPW, 1 + kPH} : Region{3, 2, kPW - 1, kPH - 4};
    const std::vector<uint8_t> background = randomPixels(kW, kH, c.background, rng);

    Probe ctx(&m_device, SurfaceARGB, kW, kH, kX, kY);
    // Both rasters start from the same translucent or opaque bytes, written directly, so no
    // drawing step can round them differently.
    ctx.setPixels(background);
    ctx.fillSurface(c.clip.x0, c.clip.y0, c.clip.x1, c.clip.y1, picture, area, Matrix(1, 0, 0, 1, c.e, c.f), c.colour,
                    c.opacity, "", nullptr, Properties::SrcOver);

    // The reference: the picture coloured into an ARGB32 one, painted through Cairo.
    cairo_surface_t* ref = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
    {
        unsigned char* d = cairo_image_surface_get_data(ref);
        const int stride = cairo_image_surface_get_stride(ref);
        for (int y = 0; y < kH; ++y)
            std::memcpy(d + y * stride, background.data() + static_cast<size_t>(y) * kW * 4, kW * 4);
        cairo_surface_mark_dirty(ref);
    }
    // Repeats the context's conversion to bytes: limit, scale, cut off, with 0.001 added so that a
    // value meant as a whole byte does not fall to the one below. 0.5 becomes 127/255 and 1/255
    // stays 1/255.
    const auto to8 = [](float v) { return std::trunc(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.001f) / 255.0; };
    cairo_surface_t* tinted = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPW, kPH);
    cairo_t* tc = cairo_create(tinted);
    // The colour is opaque here. Opacity comes in only when the coloured picture is painted,
    // because the order of the two roundings affects the last bit of the result.
    cairo_set_source_rgba(tc, to8(c.colour[0]), to8(c.colour[1]), to8(c.colour[2]), 1);
    cairo_mask_surface(tc, a8, 0, 0);
    cairo_destroy(tc);
    cairo_t* cr = cairo_create(ref);
    // The clip is given in the context's coordinates, so its origin is subtracted to get raster
    // pixels. It is set before the translation, which must not move it.
    cairo_rectangle(cr, c.clip.x0 - kX, c.clip.y0 - kY, c.clip.width(), c.clip.height());
    cairo_clip(cr);
    cairo_translate(cr, c.e - kX, c.f - kY);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(tinted);
    cairo_matrix_t pm;
    // A pattern matrix maps user space to the picture. For the whole picture the shift puts its
    // first pixel at the area's corner; for a part, the area already uses picture coordinates and
    // no shift is needed.
    cairo_matrix_init_translate(&pm, c.whole ? -area.x0 : 0, c.whole ? -area.y0 : 0);
    cairo_pattern_set_matrix(pattern, &pm);
    // The moves are by whole pixels, so the bilinear filter meets pixel centres and returns them
    // unchanged.
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(cr, pattern);
    cairo_rectangle(cr, area.x0, area.y0, area.width(), area.height());
    const double alpha = to8(c.opacity);
    if (alpha >= 1) {
        cairo_fill(cr);
    } else {
        // Cairo's fill has no opacity argument, so the area becomes a clip and the paint call
        // brings in the alpha.
        cairo_clip(cr);
        cairo_paint_with_alpha(cr, alpha);
    }
    cairo_pattern_destroy(pattern);
    cairo_destroy(cr);
    cairo_surface_destroy(tinted);
    // Direct reads of image memory are valid only after a flush. The order is paint, flush, read.
    cairo_surface_flush(ref);

    const unsigned char* want = cairo_image_surface_get_data(ref);
    const int refStride = cairo_image_surface_get_stride(ref);
    int differing = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint32_t w;
            std::memcpy(&w, want + y * refStride + x * 4, 4);
            // The counter goes up for each differing pixel, but only the first five are printed,
            // so a broadly wrong result stays readable while the total below is still exact.
            if (ctx.argb(x, y) != w && differing++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << ctx.argb(x, y) << " instead of " << w;
        }
    EXPECT_EQ(differing, 0);
    cairo_surface_destroy(ref);
}

// The region from (5, 3) to (50, 34) is the context's full extent, so it clips nothing further.
// The move by (-6, 20) puts the picture at x -4 to 19 and y 21 to 40, past the left and bottom
// edges. Opacity 1/255 is the smallest that still paints, and at 0 the background must come
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, TintedCoverageTest,
    ::testing::Values(
        TintCase{"halfBlackOverOpaque", 0.5f, ColorSpec(0, 0, 0), 1, true, 9, 6, Region{5, 3, 50, 34}},
        TintCase{"wholeColourOverTranslucent", 1, ColorSpec(0.3f, 0.6f, 0.9f), 2, true, 12, 4, Region{5, 3, 50, 34}},
        TintCase{"faintWhiteOverTransparent", 1.0f / 255, ColorSpec(1, 1, 1), 0, true, 8, 5, Region{5, 3, 50, 34}},
        TintCase{"clippedAndPartOfThePicture", 0.7f, ColorSpec(0.9f, 0.5f, 0.1f), 2, false, 10, 7,
                 Region{14, 9, 31, 27}},
        TintCase{"movedPastTheEdges", 0.35f, ColorSpec(0.2f, 0.2f, 0.8f), 1, true, -6, 20, Region{5, 3, 50, 34}},
        TintCase{"invisible", 0, ColorSpec(1, 0, 0), 2, true, 9, 6, Region{5, 3, 50, 34}}),
    [](const ::testing::TestParamInfo<TintCase>& i) { return std::string(i.param.name); });

TEST_F(CairoPaintCtxTest, surfacesOfOtherBackEndsAreIgnored)
{
    Probe ctx(&m_device, SurfaceARGB, 8, 8);
    // A bare Surface, not a CairoSurface. The back end label has to be checked before any cast, as
    // there is no Cairo image behind it.
    Surface::Ptr foreign = std::make_shared<Surface>();
    foreign->backend = BackendGL;
    ctx.fillSurface(0, 0, 8, 8, foreign, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(), 1, "", nullptr,
                    Properties::SrcOver);
    Surface::Ptr red = solidBitmap(SurfaceARGB, 8, 8, 0xFFFF0000u);
    // Now the picture is usable and the foreign surface comes as the extra one before the
    // operator. The whole draw has to be dropped; painting the red picture without it would show
    // at (2, 2).
    ctx.fillSurface(0, 0, 8, 8, red, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(), 1, "", foreign,
                    Properties::SrcOver);
    EXPECT_EQ(ctx.argb(2, 2), 0u);
}

} // namespace
