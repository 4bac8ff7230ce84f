// The canvas element: bitmap sizing from the static transform with the 2048 cap, script sizes
// and the pixel cap they are held to, one-to-one and transformed painting (pixels against a
// reference picture), change tracking, hit tests and clones.
#include "PageElementFixture.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/graphics/Canvas2D.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoSurface.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace svg::webtest {
namespace {

// Each test opens markup first and then looks elements up by id. The helpers default to the id
// "c", so a test with several canvases has to pass the other ids itself.
class CanvasTest : public PageElementFixture {
protected:
    Canvas* canvas(const char* id = "c") { return byId<Canvas>(id); }
    // Reads the stored size as it is. A side of 0 means undecided, as a canvas outside the
    // rendering tree shows, so it is not an error value.
    std::pair<int32_t, int32_t> bitmapSize(const char* id = "c")
    {
        return {canvas(id)->bitmapWidth(), canvas(id)->bitmapHeight()};
    }
    // Four coloured quadrants inside a one-pixel black frame, drawn into the canvas's bitmap.
    bool drawQuadrants(Canvas* c)
    {
        // The callback gets the bitmap's own paint context, so the coordinates below are bitmap
        // pixels starting at 0, not page units. The result is false when no bitmap could be made,
        // which the script size cases rely on.
        return c->context2D()->draw(m_pDriver->context(), [](PaintCtx& bitmap) {
            const int w = bitmap.getWidth(), h = bitmap.getHeight();
            const vector<Region> none;
            auto box = [&](int x0, int y0, int x1, int y1, ColorSpec colour) {
                bitmap.fillRectVirtual(x0, y0, x1, y1, PaintServer(colour), 1, none, std::string());
            };
            // Black goes down over the whole bitmap first. The quadrants then stay one pixel
            // inside it, and what they leave uncovered is the frame. Right and bottom edges are
            // exclusive: at 60 x 40 the yellow box runs from (30, 20) to (59, 39), so column 59
            // and row 39 stay black.
            box(0, 0, w, h, ColorSpec(0, 0, 0));
            box(1, 1, w / 2, h / 2, ColorSpec(1, 0, 0));
            box(w / 2, 1, w - 1, h / 2, ColorSpec(0, 1, 0));
            box(1, h / 2, w / 2, h - 1, ColorSpec(0, 0, 1));
            box(w / 2, h / 2, w - 1, h - 1, ColorSpec(1, 1, 0));
        });
    }
};

struct SizeCase {
    const char* name;
    const char* markup; // the canvas has id "c"
    int32_t width, height;
};

class CanvasSizeTest : public CanvasTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CanvasSizeTest, takesItsBitmapSizeFromTheStaticTransformOnEntry)
{
    // Opening the document is enough to settle the size. No frame is run and no script size is
    // set, so the numbers come from entry into the rendering tree alone.
    open(GetParam().markup);
    EXPECT_EQ(bitmapSize(), std::make_pair(GetParam().width, GetParam().height));
}

// A span counts the device pixels it touches: x from 0.5 to 300.5 touches 0 to 300, which is 301.
// A scale of (2,1) uses the mean 1.5, giving 450 x 225. Above 2048 both sides shrink by one
// factor: 4000 x 1000 becomes 2048 x 512, and 10000 x 4 leaves a height of 4 * 2048 / 10000 =
// 0.82, stored as 0. Empty or negative sides give one pixel.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanvasSizeTest,
    ::testing::Values(
        SizeCase{"halfPixelOffsetCoversOneMore", "<canvas id=\"c\" x=\"0.5\" width=\"300\" height=\"150\"/>", 301, 150},
        SizeCase{"alignedIsItsSize", "<canvas id=\"c\" width=\"300\" height=\"150\"/>", 300, 150},
        SizeCase{"uniformScale", "<g transform=\"scale(2)\"><canvas id=\"c\" width=\"300\" height=\"150\"/></g>", 600,
                 300},
        SizeCase{"quarterTurn", "<canvas id=\"c\" width=\"300\" height=\"150\" transform=\"rotate(90)\"/>", 300, 150},
        SizeCase{"nonUniformScaleAverages", "<canvas id=\"c\" width=\"300\" height=\"150\" transform=\"scale(2,1)\"/>",
                 450, 225},
        SizeCase{"wideIsCappedAt2048", "<canvas id=\"c\" width=\"4000\" height=\"1000\"/>", 2048, 512},
        SizeCase{"tallIsCappedAt2048", "<canvas id=\"c\" width=\"1000\" height=\"4000\"/>", 512, 2048},
        SizeCase{"thinMayRoundToZero", "<canvas id=\"c\" width=\"10000\" height=\"4\"/>", 2048, 0},
        SizeCase{"emptyIsOnePixel", "<canvas id=\"c\" width=\"0\" height=\"-3\"/>", 1, 1},
        SizeCase{"xhtmlCanvas", "<canvas xmlns=\"http://www.w3.org/1999/xhtml\" id=\"c\" width=\"30\" height=\"20\"/>",
                 30, 20},
        SizeCase{"animationsDoNotCount",
                 "<canvas id=\"c\" width=\"100\" height=\"50\"><set attributeName=\"width\" to=\"500\"/></canvas>",
                 100, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CanvasTest, getSizeDecidesAnUndecidedSizeFromTheWidthAndHeight)
{
    open("<canvas id=\"c\" width=\"10000\" height=\"4\"/><canvas id=\"z\" width=\"0\" height=\"20.7\"/>");
    int32_t w = 0, h = 0;
    // Entry left this canvas at 2048 x 0. The zero height counts as undecided, so getSize takes it
    // from the height attribute, unscaled: 4, not 0.
    EXPECT_TRUE(canvas()->getSize(w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(2048, 4));
    // Writing 0 or a negative number makes a side undecided again, so both are taken from the
    // attributes: width 0 is raised to 1 and height 20.7 is cut to 20.
    canvas("z")->setBitmapWidth(0);
    canvas("z")->setBitmapHeight(-1);
    EXPECT_TRUE(canvas("z")->getSize(w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(1, 20));
}

struct ScriptSizeCase {
    double width, height;
    bool accepted; // a bitmap may be made
    // What bitmapWidth() gives after the setter and before any drawing; 0 stands for a value that
    // was not usable.
    int32_t storedWidth;
};

TEST_F(CanvasTest, scriptSizesAboveThePixelCapGiveNoBitmap)
{
    // 4096 x 4096 is 16777216 pixels, exactly the cap, and is accepted; one more column is
    // refused. 65536 x 65536 is 2 to the power 32, which would wrap to 0 in 32 bits and look
    // small, so the product needs a wider type. The setter rounds to nearest (299.5 is stored as
    // 300) and clamps 1e12 to the largest int.
    const ScriptSizeCase cases[] = {
        {4096, 4096, true, 4096},
        {4097, 4096, false, 4097},
        {65536, 65536, false, 65536},         // the product does not fit 32 bits
        {1e12, 2, false, 2147483647},         // stored within the int range
        {-5, 10, true, 0},                    // falls back to the attribute width
        {std::nan(""), 10, true, 0},
        {299.5, 150.4, true, 300},
    };
    for (const ScriptSizeCase& c : cases) {
        // A fresh document for each case keeps a size or bitmap from the case before out of the
        // result.
        open("<canvas id=\"c\" width=\"30\" height=\"15\"/>");
        canvas()->setBitmapWidth(c.width);
        canvas()->setBitmapHeight(c.height);
        EXPECT_EQ(canvas()->bitmapWidth(), c.storedWidth) << c.width;
        // Even -5 and NaN end automatic sizing, although the width they leave is undecided.
        EXPECT_FALSE(canvas()->autoSize());
        EXPECT_EQ(drawQuadrants(canvas()), c.accepted) << c.width << " x " << c.height;
        // A refused draw must leave no bitmap behind, not just return false.
        EXPECT_EQ(canvas()->context2D()->bitmap() != nullptr, c.accepted) << c.width << " x " << c.height;
        next(); // paints nothing without a bitmap
    }
}

TEST_F(CanvasTest, theOutputSizeRaisesThePixelCap)
{
    // Without an output context the cap is its floor of 16777216 pixels, the limit that the script
    // size cases above are measured against.
    EXPECT_EQ(Canvas::pixelCap(nullptr), 4096 * 4096);
    open("<canvas id=\"c\" width=\"30\" height=\"15\"/>");
    EXPECT_EQ(Canvas::pixelCap(m_pDriver->context()), 4096 * 4096) << "a 200 x 200 output is below the floor";
}

TEST_F(CanvasTest, aScriptSizeSurvivesLeavingTheRenderingTreeAndAnAutomaticOneIsRecomputed)
{
    open("<canvas id=\"c\" width=\"30\" height=\"15\"/><canvas id=\"a\" width=\"30\" height=\"15\"/>");
    // One side set by script is enough to take the canvas out of automatic sizing; the height is
    // left untouched here.
    canvas()->setBitmapWidth(100);
    const ClockValue t(ticks(0));
    Canvas* script = canvas();
    Canvas* automatic = canvas("a");
    script->leaveRenderingTree(doc(), t);
    automatic->leaveRenderingTree(doc(), t);
    EXPECT_EQ(automatic->bitmapWidth(), 0) << "undecided while out of the tree";
    // The width changes while the canvas is out of the tree, so a size remembered from before (30)
    // can be told from one computed again on entry (40).
    static_cast<PropertyBase*>(automatic->findTarget("width"))->setSpecifiedValue("40");
    script->enterRenderingTree(doc(), t);
    automatic->enterRenderingTree(doc(), t);
    EXPECT_EQ(script->bitmapWidth(), 100);
    EXPECT_EQ(automatic->bitmapWidth(), 40);
}

TEST_F(CanvasTest, drawingMarksTheCanvasChangedUntilItIsPainted)
{
    open("<canvas id=\"c\" width=\"30\" height=\"15\"/>");
    next();
    // One time serves all the passes below, so a raised flag can come only from drawing and not
    // from time moving on.
    const ClockValue t(ticks(m_iLast * 1000000));
    // The frame's flag is worked out in applyAnimationAfter, so each check follows a new call to
    // it. This first one is the baseline: nothing was drawn since the last frame.
    canvas()->applyAnimationAfter(t, doc());
    EXPECT_FALSE(canvas()->frame().geometryChanged);
    ASSERT_TRUE(drawQuadrants(canvas()));
    canvas()->applyAnimationAfter(t, doc());
    EXPECT_TRUE(canvas()->frame().geometryChanged);
    // Painting uses up the pending drawing. The frame's flag is not read until the next
    // applyAnimationAfter, which then finds nothing pending and clears it.
    canvas()->paintWithOpacity(m_pDriver->context(), doc(), t, 1);
    EXPECT_FALSE(canvas()->context2D()->pending());
    canvas()->applyAnimationAfter(t, doc());
    EXPECT_FALSE(canvas()->frame().geometryChanged);
}

// Premultiplied BGRA pixels of a PNG (Cairo's own reading), or empty.
std::vector<uint32_t> pngPixels(const std::string& path, int& w, int& h)
{
    // Cairo returns an error surface rather than null when the file can't be read. That is why the
    // status is tested and the surface is destroyed on both paths. On failure w and h keep the
    // caller's values.
    cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
    std::vector<uint32_t> out;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        w = cairo_image_surface_get_width(s);
        h = cairo_image_surface_get_height(s);
        // Rows may be padded, so each row is addressed by the stride and not by w * 4.
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.push_back(*reinterpret_cast<const uint32_t*>(data + y * stride + x * 4));
    }
    cairo_surface_destroy(s);
    return out;
}

// Gives the largest difference in any one of the four bytes, not their sum: 0xFF000000 against
// 0xFF050300 gives 5.
int channelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    // The bytes become int before the subtraction; as unsigned values 0 - 5 would wrap to a huge
    // number.
    for (int shift = 0; shift < 32; shift += 8)
        worst = std::max(worst, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
    return worst;
}

TEST_F(CanvasTest, paintsOneToOneWhenAlignedAndThroughTheTransformOtherwise)
{
    // a: aligned; b: half a pixel off with a script width one less than its device span;
    // c: a uniform scale of 1.5; d: rotated, drawn through its transform.
    open("<canvas id=\"a\" x=\"10\" y=\"10\" width=\"60\" height=\"40\"/>"
         "<canvas id=\"b\" x=\"10.5\" y=\"70\" width=\"60\" height=\"40\"/>"
         "<g transform=\"translate(100 10) scale(1.5)\"><canvas id=\"c\" width=\"40\" height=\"30\"/></g>"
         "<canvas id=\"d\" x=\"110\" y=\"120\" width=\"60\" height=\"40\" transform=\"rotate(20 140 140)\"/>");
    // Automatic sizing would give 61 columns, since x from 10.5 to 70.5 touches pixels 10 to 70.
    // The script's 60 is one short, and the fast path must still accept it.
    canvas("b")->setBitmapWidth(60);
    canvas("b")->setBitmapHeight(40);
    // The bitmaps are filled before the frame, because next() is what paints them onto the page.
    for (const char* id : {"a", "b", "c", "d"})
        ASSERT_TRUE(drawQuadrants(canvas(id))) << id;
    next();
    EXPECT_TRUE(canvas("a")->drawsFast(ClockValue(ticks(0))));
    EXPECT_TRUE(canvas("b")->drawsFast(ClockValue(ticks(0))));
    // The bitmap was sized through the scale, 40 x 30 times 1.5 = 60 x 45, so it already matches
    // its device area from (100, 10) to (160, 55) and needs no resampling.
    EXPECT_TRUE(canvas("c")->drawsFast(ClockValue(ticks(0))));
    EXPECT_FALSE(canvas("d")->drawsFast(ClockValue(ticks(0))));

    // One to one: the bitmap's pixels land unchanged, frame included.
    EXPECT_EQ(m_pDriver->pixel(10, 10), 0xFF000000u);
    EXPECT_EQ(m_pDriver->pixel(11, 11), 0xFFFF0000u);
    // Bitmap pixel (58, 38), the last yellow one. The next two checks step over the black corner
    // at (69, 49) and onto the white page at x = 70.
    EXPECT_EQ(m_pDriver->pixel(68, 48), 0xFFFFFF00u);
    EXPECT_EQ(m_pDriver->pixel(69, 49), 0xFF000000u);
    EXPECT_EQ(m_pDriver->pixel(70, 49), 0xFFFFFFFFu);
    EXPECT_EQ(m_pDriver->pixel(10, 70), 0xFF000000u) << "drawn from the floor of x, unscaled";
    EXPECT_EQ(m_pDriver->pixel(69, 109), 0xFF000000u);
    // Column 70 is half covered by the element's geometry but stays plain white, because the 60
    // bitmap columns end at 69. Blending here would mean the bitmap was resampled.
    EXPECT_EQ(m_pDriver->pixel(70, 90), 0xFFFFFFFFu);
    EXPECT_EQ(m_pDriver->pixel(100, 10), 0xFF000000u);
    EXPECT_EQ(m_pDriver->pixel(101, 11), 0xFFFF0000u);
    EXPECT_EQ(m_pDriver->pixel(159, 54), 0xFF000000u);

    // The whole frame against the reference, transformed canvas included: bilinear sampling
    // may differ by a few levels between pixman builds, hence 8 levels a channel.
    const std::string reference = std::string(QOV_TEST_DATA) + "/canvas/canvas-paint.png";
    const std::string ours = m_oDir.file("canvas-paint.png");
    ASSERT_TRUE(m_pDriver->writePNG(ours));
    // Only the exact value 1 rewrites the reference. The comparison still runs afterwards, then
    // against the picture just written.
    if (const char* update = std::getenv("UPDATE_GOLDEN"); update && std::strcmp(update, "1") == 0) {
        ASSERT_TRUE(m_pDriver->writePNG(reference));
    }
    int rw = 0, rh = 0, ow = 0, oh = 0;
    const std::vector<uint32_t> ref = pngPixels(reference, rw, rh), got = pngPixels(ours, ow, oh);
    // An unreadable file gives an empty vector. This check and the size check must stop the test
    // here, since the loop below indexes both pictures by the reference's length.
    ASSERT_FALSE(ref.empty()) << "missing reference " << reference;
    ASSERT_EQ(std::make_pair(rw, rh), std::make_pair(ow, oh));
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i)
        worst = std::max(worst, channelDifference(ref[i], got[i]));
    EXPECT_LE(worst, 8);
}

TEST_F(CanvasTest, hitsItsRectangleInsideTheClipAndNeverWithTheStroke)
{
    // The clip spans x from 0 to 40, so of the canvas's 10 to 70 only the left part can be hit.
    // The point (45, 20) is inside the canvas yet misses.
    open("<clipPath id=\"clip\"><rect width=\"40\" height=\"200\"/></clipPath>"
         "<canvas id=\"c\" x=\"10\" y=\"10\" width=\"60\" height=\"40\" clip-path=\"url(#clip)\"/>"
         "<canvas id=\"e\" x=\"10\" y=\"100\" width=\"0\" height=\"40\"/>");
    const ClockValue t(ticks(0));
    PaintCtx* ctx = m_pDriver->context();
    struct Case {
        InTest test;
        float x, y;
        bool hit;
    } const cases[] = {{InTestFill, 20, 20, true},        {InTestStroke, 20, 20, false},
                       {InTestBoundingBox, 10, 50, true}, {InTestPainted, 45, 20, false}, // outside the clip
                       {InTestFill, 9.5f, 20, false}};
    for (const Case& c : cases)
        EXPECT_EQ(canvas()->isPointIn(ctx, c.test, c.x, c.y, doc(), t), c.hit) << c.test << " " << c.x;
    // With inclusive edges x = 10 would lie on this canvas, so an empty size has to be ruled out
    // separately.
    EXPECT_FALSE(canvas("e")->isPointIn(ctx, InTestFill, 10, 110, doc(), t)) << "a zero width is never hit";
}

TEST_F(CanvasTest, numberTraitsRefuseNegativeSizes)
{
    open("<canvas id=\"c\" x=\"-5\" width=\"30\" height=\"15\"/>");
    const ClockValue t(ticks(0));
    float v = 0;
    // Trait calls return 0 on success. A negative position is legal, unlike a negative width or
    // height.
    EXPECT_EQ(canvas()->getNumberTrait(Canvas::X, false, t, v), 0);
    EXPECT_EQ(v, -5);
    // A refused value returns 15 and leaves the old one in place: the width read next is still 30.
    EXPECT_EQ(canvas()->setNumberTrait(Canvas::Width, -1, doc()), 15);
    EXPECT_EQ(canvas()->getNumberTrait(Canvas::Width, true, t, v), 0);
    EXPECT_EQ(v, 30);
    EXPECT_EQ(canvas()->setNumberTrait(Canvas::Height, 20, doc()), 0);
    EXPECT_EQ(canvas()->bitmapHeight(), 15) << "a trait write leaves the bitmap alone";
    // An id that the canvas does not have gives 9, which callers can tell apart from the 15 for a
    // bad value.
    EXPECT_EQ(canvas()->setNumberTrait(4, 1, doc()), 9);
    TraitAccess::TraitInfo info;
    EXPECT_TRUE(canvas()->lookupTrait(XMLName(SVG::WIDTH, XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, 2);
    EXPECT_EQ(info.flags, 0x1u);
}

TEST_F(CanvasTest, aCloneStartsWithoutContextOrSize)
{
    open("<canvas id=\"c\" width=\"30\" height=\"15\"/>");
    // The source gets a script size and a drawn bitmap first, so the clone is shown to drop state
    // that really existed.
    canvas()->setBitmapWidth(10);
    ASSERT_TRUE(drawQuadrants(canvas()));
    // The copy is not put into a document, so the test owns it and frees it through the
    // unique_ptr.
    std::unique_ptr<XMLElement> copy(canvas()->duplicate(nullptr, doc()));
    auto* clone = dynamic_cast<Canvas*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->existingContext2D(), nullptr);
    // The attribute width of 30 was copied but is not used yet: the clone is in no rendering tree,
    // so its size stays undecided and automatic.
    EXPECT_EQ(clone->bitmapWidth(), 0);
    EXPECT_TRUE(clone->autoSize());
}

} // namespace
} // namespace svg::webtest
