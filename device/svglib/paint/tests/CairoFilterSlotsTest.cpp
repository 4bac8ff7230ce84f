/*
 * Checks the filter slots of the Cairo paint context by reading back the bytes of the bitmaps they
 * return. The tests build small bitmaps from a function of x and y, pass them to a context that
 * the fixture makes anew for each test, and compare pixels, surface type, result area and returned
 * opacity with expectations found another way: the blur kernels called directly, premultiplied
 * formulas in doubles, or literal words. A result bitmap starts at the corner of the area the slot
 * reports, so canvas coordinates need that corner subtracted before a pixel is read.
 */
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/SoftwareFilters.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace svg;

// The cast is unchecked, so s must be a non-null Cairo surface; results are tested against null
// before they come here. Keep the SurfacePtr alive while using the image.
cairo_surface_t* imageOf(const SurfacePtr& s)
{
    return static_cast<CairoSurface*>(s.get())->image();
}

// A bitmap whose pixel (x, y) holds f(x, y).
template <typename F> SurfacePtr bitmap(SurfaceType type, int w, int h, F f)
{
    SurfacePtr s = createCairoBitmap(sRGB, type, w, h);
    cairo_surface_t* image = imageOf(s);
    unsigned char* d = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = f(x, y);
            if (type == SurfaceA8)
                d[y * stride + x] = static_cast<unsigned char>(v);
            else
                std::memcpy(d + y * stride + x * 4, &v, 4);
        }
    cairo_surface_mark_dirty(image);
    return s;
}

class CairoFilterSlotsTest : public ::testing::Test {
protected:
    // Declared before the context, which holds its address: members are destroyed in reverse
    // order, so the device outlives the context.
    CairoRasterDevice m_device{sRGB, 64, 64, nullptr};
    CairoPaintCtx m_ctx{&m_device, SurfaceARGB, 64, 64, 0, 0};
};

TEST_F(CairoFilterSlotsTest, blurKeepsAlphaSourcesAlphaAndMakesColourOnesARGB)
{
    const Region area{0, 0, 16, 16};
    SurfacePtr a8 = bitmap(SurfaceA8, 16, 16, [](int x, int) { return x == 8 ? 255u : 0u; });
    Region out;
    SurfacePtr blurred = m_ctx.filterGaussian(0, 0, a8, area, 1.5f, 1.5f, out, false);
    ASSERT_NE(blurred, nullptr);
    EXPECT_EQ(blurred->surfaceType, SurfaceA8);
    EXPECT_EQ(cairo_image_surface_get_format(imageOf(blurred)), CAIRO_FORMAT_A8);
    Region expected;
    filterGaussianCalcROI(area, 1.5f, 1.5f, expected, false);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(blurred->width, expected.width());

    // The slot writes exactly what the kernel writes when called directly.
    std::vector<uint8_t> direct(static_cast<size_t>(expected.width() * expected.height()));
    // The direct buffer is packed, with a stride equal to its width, while Cairo may pad its rows.
    // The comparison below therefore indexes the two differently, and its ASSERT stops at the
    // first differing byte instead of reporting hundreds.
    filterGaussian(1, 0, 0, cairo_image_surface_get_data(imageOf(a8)),
                   static_cast<size_t>(cairo_image_surface_get_stride(imageOf(a8))), area, 1.5f, 1.5f, expected, false,
                   direct.data(), static_cast<size_t>(expected.width()));
    const unsigned char* got = cairo_image_surface_get_data(imageOf(blurred));
    const int stride = cairo_image_surface_get_stride(imageOf(blurred));
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(got[y * stride + x], direct[static_cast<size_t>(y * expected.width() + x)]) << x << "," << y;

    SurfacePtr rgb = bitmap(SurfaceRGB, 8, 8, [](int, int) { return 0xFF808080u; });
    // An RGB source comes back as ARGB even though the last argument asks to keep it opaque.
    SurfacePtr colour = m_ctx.filterGaussian(0, 0, rgb, Region{0, 0, 8, 8}, 2, 2, out, true);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->surfaceType, SurfaceARGB);
}

// The rectangle blur slot: the kernel's bytes with the cleared part zero, kept for the next
// rectangle of the same size, place in its area, clear and blur (wherever it lies), made anew for
// any other.
TEST_F(CairoFilterSlotsTest, rectangleBlurIsKeptForTheSameShapeAndMadeAnewOtherwise)
{
    const auto bytesOf = [](const SurfacePtr& s) {
        cairo_surface_t* image = imageOf(s);
        const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
        const int stride = cairo_image_surface_get_stride(image);
        // Copies w bytes a row, one per A8 pixel, and leaves out the row padding, whose contents
        // mean nothing and would upset the comparison.
        std::vector<uint8_t> v;
        for (int y = 0; y < h; ++y)
            v.insert(v.end(), cairo_image_surface_get_data(image) + y * stride,
                     cairo_image_surface_get_data(image) + y * stride + w);
        return v;
    };
    const Region area{10, 20, 50, 50}, rect{18, 28, 42, 42}, cleared{20, 30, 40, 40};
    Region out;
    SurfacePtr first = m_ctx.filterGaussianRect(area, rect, 3.0f, 2.0f, cleared, out);
    ASSERT_NE(first, nullptr);
    Region expected;
    filterGaussianCalcROI(area, 3.0f, 2.0f, expected, false);
    ASSERT_EQ(out, expected);
    std::vector<uint8_t> want(size_t(out.width()) * out.height());
    ASSERT_TRUE(filterGaussianRect(area, rect, 3.0f, 2.0f, out, want.data(), size_t(out.width())));
    // The kernel knows nothing of the cleared part, so it is zeroed here by hand. Coordinates are
    // on the canvas; subtracting out's corner turns them into positions in the packed buffer.
    for (int y = cleared.y0; y < cleared.y1; ++y)
        for (int x = cleared.x0; x < cleared.x1; ++x)
            want[size_t(y - out.y0) * out.width() + (x - out.x0)] = 0;
    EXPECT_EQ(bytesOf(first), want);

    const auto moved = [](Region r, int dx, int dy) { return Region{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy}; };
    Region again;
    SurfacePtr second =
        m_ctx.filterGaussianRect(moved(area, 7, -3), moved(rect, 7, -3), 3.0f, 2.0f, moved(cleared, 7, -3), again);
    // Compares pointers, so it demands the very same surface and not just equal bytes. Area,
    // rectangle and hole moved together by (7, -3); the reported area alone shows the move.
    EXPECT_EQ(second, first);
    EXPECT_EQ(again, moved(out, 7, -3));
    // Each entry changes one thing: the rectangle's height (14 to 13), the hole's height (10 to
    // 9), the horizontal blur (3 to 3.5), or the place of rectangle and hole within an area that
    // stays put.
    const struct {
        Region rect, cleared;
        float sx;
    } others[] = {{{18, 28, 42, 41}, cleared, 3.0f}, {rect, {20, 30, 40, 39}, 3.0f}, {rect, cleared, 3.5f},
                  {moved(rect, 1, 0), moved(cleared, 1, 0), 3.0f}};
    for (const auto& o : others) {
        SurfacePtr other = m_ctx.filterGaussianRect(area, o.rect, o.sx, 2.0f, o.cleared, again);
        ASSERT_NE(other, nullptr);
        // first is still held here, so a new surface cannot reuse its address and the inequality
        // really means another surface.
        EXPECT_NE(other, first);
        std::vector<uint8_t> own(size_t(again.width()) * again.height());
        ASSERT_TRUE(filterGaussianRect(area, o.rect, o.sx, 2.0f, again, own.data(), size_t(again.width())));
        // Clipped to the result, so the loop below cannot index outside own.
        const Region hole = o.cleared.intersect(again);
        for (int y = hole.y0; y < hole.y1; ++y)
            for (int x = hole.x0; x < hole.x1; ++x)
                own[size_t(y - again.y0) * again.width() + (x - again.x0)] = 0;
        EXPECT_EQ(bytesOf(other), own);
    }
}

TEST_F(CairoFilterSlotsTest, slotsGiveNullForWhatTheyCannotServe)
{
    Region out;
    EXPECT_EQ(m_ctx.filterGaussian(0, 0, nullptr, Region{0, 0, 4, 4}, 1, 1, out, false), nullptr);
    // A plain Surface, not a Cairo one: the slot has to find that out before any downcast and
    // answer null.
    auto foreign = std::make_shared<Surface>();
    EXPECT_EQ(m_ctx.filterGaussian(0, 0, foreign, Region{0, 0, 4, 4}, 1, 1, out, false), nullptr);
    const float identity[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    SurfacePtr a8 = bitmap(SurfaceA8, 4, 4, [](int, int) { return 255u; });
    // The matrix is the identity, so the null comes from the A8 source and not from the values.
    EXPECT_EQ(m_ctx.filterColorMatrix(0, 0, a8, Region{0, 0, 4, 4}, identity), nullptr);
    float k = 1;
    // Inputs that do not meet the clip: nothing to compose, for every operator.
    EXPECT_EQ(m_ctx.filterComposition(Region{10, 10, 14, 14}, SurfaceARGB, Properties::SrcOver, 0, 0, a8,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 0, 0, a8, Region{0, 0, 4, 4}, ColorSpec(), 1,
                                      out, k),
              nullptr);
    // Disjoint inputs of src_in: an empty result, null before any allocation.
    EXPECT_EQ(m_ctx.filterComposition(Region{0, 0, 40, 40}, SurfaceA8, Properties::SrcIn, 0, 0, a8,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 20, 20, a8, Region{20, 20, 24, 24},
                                      ColorSpec(), 1, out, k),
              nullptr);
}

// Premultiplied channel v of the operator for source (sc, sa) over destination (dc, da), 0..1.
struct OperatorCase {
    Properties::CompositeOperation op;
    const char* name;
    // Plain function pointers, which the table's lambdas convert to because they capture nothing.
    // The formula is applied to blue, green and red alike; alpha has its own.
    double (*colour)(double sc, double sa, double dc, double da);
    double (*alpha)(double sa, double da);
};

double overAlpha(double sa, double da)
{
    return sa + da - sa * da;
}

// The blend modes add a mixed term for the overlap to sc * (1 - da) and dc * (1 - sa), the parts
// that one input covers alone. Multiply with sc = 0.5, sa = 0.6, dc = 0.1, da = 0.4 gives 0.05 +
// 0.3 + 0.04 = 0.39.
const OperatorCase kOperators[] = {
    {Properties::SrcOver, "over", [](double sc, double sa, double dc, double) { return sc + dc * (1 - sa); }, overAlpha},
    {Properties::SrcAtop, "atop", [](double sc, double sa, double dc, double da) { return sc * da + dc * (1 - sa); },
     [](double, double da) { return da; }},
    {Properties::Xor, "xor", [](double sc, double sa, double dc, double da) { return sc * (1 - da) + dc * (1 - sa); },
     [](double sa, double da) { return sa + da - 2 * sa * da; }},
    {Properties::Multiply, "multiply",
     [](double sc, double sa, double dc, double da) { return sc * dc + sc * (1 - da) + dc * (1 - sa); }, overAlpha},
    {Properties::Screen, "screen", [](double sc, double, double dc, double) { return sc + dc - sc * dc; }, overAlpha},
    {Properties::Darken, "darken",
     [](double sc, double sa, double dc, double da) {
         // Premultiplied values cannot be compared directly, so each is multiplied by the other's
         // alpha, which also avoids dividing by a zero alpha. With the numbers above: min(0.5 *
         // 0.4, 0.1 * 0.6) = 0.06, and 0.4 in total.
         return std::min(sc * da, dc * sa) + sc * (1 - da) + dc * (1 - sa);
     },
     overAlpha},
    {Properties::Lighten, "lighten",
     [](double sc, double sa, double dc, double da) {
         return std::max(sc * da, dc * sa) + sc * (1 - da) + dc * (1 - sa);
     },
     overAlpha},
};

// x and y count from the bitmap's own corner, and the bitmap must have four bytes a pixel, so not
// A8.
uint32_t pixelAt(const SurfacePtr& s, int x, int y)
{
    uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(imageOf(s)) + y * cairo_image_surface_get_stride(imageOf(s)) + x * 4,
                4);
    return v;
}

// feBlend's and feComposite's operators on two overlapping translucent squares: inside the
// overlap each channel follows the premultiplied formula within 2 levels; the result reaches
// over both squares (atop: over the destination's only) and carries opacity 1.
TEST_F(CairoFilterSlotsTest, everyOperatorComposesPremultipliedColourWithinTwoLevels)
{
    // A: premultiplied (a 0.6, r 0.5, g 0.1, b 0.2) at 0..8; B: (a 0.8, r 0.2, g 0.6, b 0.3) at 4..12, opacity 0.5.
    SurfacePtr a = bitmap(SurfaceARGB, 8, 8, [](int, int) { return 0x99801A33u; });
    SurfacePtr b = bitmap(SurfaceARGB, 8, 8, [](int, int) { return 0xCC33994Du; });
    // Takes the low byte first: c[0] is blue, c[1] green, c[2] red and c[3] alpha. Channel 0 in a
    // failure message is therefore blue.
    auto channels = [](uint32_t v, double c[4]) {
        for (int i = 0; i < 4; ++i)
            c[i] = ((v >> (8 * i)) & 0xFF) / 255.0;
    };
    for (const OperatorCase& oc : kOperators) {
        Region out;
        // Starts at 0 so that the check for 1 proves the slot wrote it.
        float k = 0;
        SurfacePtr r = m_ctx.filterComposition(Region{0, 0, 40, 40}, SurfaceARGB, oc.op, 0, 0, a, Region{0, 0, 8, 8},
                                               ColorSpec(), 1, 4, 4, b, Region{4, 4, 12, 12}, ColorSpec(), 0.5f, out, k);
        ASSERT_NE(r, nullptr) << oc.name;
        EXPECT_EQ(k, 1) << oc.name;
        EXPECT_EQ(out, oc.op == Properties::SrcAtop ? (Region{4, 4, 12, 12}) : (Region{0, 0, 12, 12})) << oc.name;
        double s[4], d[4], g[4];
        channels(0x99801A33u, s);
        channels(0xCC33994Du, d);
        // Opacity scales alpha and colour together because the values are premultiplied: B's alpha
        // 0.8 becomes 0.4 and its red 0.2 becomes 0.1.
        for (double& v : d)
            v *= 0.5;
        // Canvas point (6, 6) lies in the overlap 4..8. It is pixel (2, 2) of the atop result,
        // which starts at (4, 4), and pixel (6, 6) of the others.
        channels(pixelAt(r, 6 - out.x0, 6 - out.y0), g);
        const double alpha = oc.alpha(s[3], d[3]);
        EXPECT_NEAR(g[3] * 255, alpha * 255, 2) << oc.name;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(g[c] * 255, oc.colour(s[c], s[3], d[c], d[3]) * 255, 2) << oc.name << " channel " << c;
    }
}

TEST_F(CairoFilterSlotsTest, arithmeticClampsAndKeepsColourUnderAlpha)
{
    SurfacePtr a = bitmap(SurfaceARGB, 4, 4, [](int, int) { return 0x80800000u; }); // half red
    SurfacePtr b = bitmap(SurfaceARGB, 4, 4, [](int, int) { return 0xFF0000FFu; }); // blue
    // k holds k1..k4 of k1 * A * B + k2 * A + k3 * B + k4, taken per premultiplied channel and
    // clamped. In the sum alpha is 0.5 + 1, cut to 1, while red stays 0.5 and blue 1. In the last
    // case green and blue come to -0.5 and are cut to 0.
    struct Case {
        float k[4];
        uint32_t expected;
    } cases[] = {
        {{0, 1, 1, 0}, 0xFF8000FFu},    // sum, alpha clamped to 1
        {{0, 1, 0, 0}, 0x80800000u},    // A alone
        {{1, 0, 0, 0}, 0x80000000u},    // product: red x 0, alpha 0.5
        {{0, 0, 0, 0.25f}, 0x40404040u}, // k4 alone lights everything, colour at most alpha
        {{0, 2, 0, -0.5f}, 0x80800000u}, // 2 x 0.5 - 0.5 = 0.5 alpha, red 2 x 0.5 - 0.5 = 0.5
    };
    for (const Case& c : cases) {
        Region out;
        SurfacePtr r = m_ctx.filterArithmetic(Region{0, 0, 4, 4}, c.k, 0, 0, a, Region{0, 0, 4, 4}, ColorSpec(), 1, 0, 0,
                                              b, Region{0, 0, 4, 4}, ColorSpec(), 1, out);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(out, (Region{0, 0, 4, 4}));
        const uint32_t got = pixelAt(r, 1, 1);
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_NEAR(int((got >> (8 * ch)) & 0xFF), int((c.expected >> (8 * ch)) & 0xFF), 1)
                << c.k[0] << " " << c.k[1] << " " << c.k[2] << " " << c.k[3] << " channel " << ch;
    }
}

TEST_F(CairoFilterSlotsTest, colourMatrixSwapsChannelsIntoAFreshBitmap)
{
    SurfacePtr src = bitmap(SurfaceARGB, 4, 4, [](int, int) { return 0xFFFF0000u; }); // opaque red
    // Red is taken from the blue column and blue from the red one, so opaque red has to come out
    // as opaque blue, 0xFF0000FF.
    const float swap[4][5] = {{0, 0, 1, 0, 0}, {0, 1, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}};
    SurfacePtr out = m_ctx.filterColorMatrix(0, 0, src, Region{0, 0, 4, 4}, swap);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(out, src);
    uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(imageOf(out)), 4);
    EXPECT_EQ(v, 0xFF0000FFu);
}

TEST_F(CairoFilterSlotsTest, sourceInKeepsTheOverlapWithBothOpacities)
{
    SurfacePtr a = bitmap(SurfaceARGB, 8, 8, [](int, int) { return 0xFF00FF00u; });
    SurfacePtr b = bitmap(SurfaceA8, 8, 8, [](int, int) { return 255u; });
    Region out;
    float k = 0;
    SurfacePtr r = m_ctx.filterComposition(Region{0, 0, 20, 20}, SurfaceARGB, Properties::SrcIn, 0, 0, a,
                                           Region{0, 0, 8, 8}, ColorSpec(), 0.5f, 4, 4, b, Region{4, 4, 12, 12},
                                           ColorSpec(), 1, out, k);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(out, (Region{4, 4, 8, 8}));
    // A's 0.5 times B's 1, handed back and not multiplied into the pixels, which is why the green
    // read below is still at full strength.
    EXPECT_FLOAT_EQ(k, 0.5f);
    uint32_t v;
    std::memcpy(&v, cairo_image_surface_get_data(imageOf(r)), 4);
    EXPECT_EQ(v, 0xFF00FF00u); // k is applied by the caller
    // An absent input is a flood of its colour.
    SurfacePtr flood = m_ctx.filterComposition(Region{0, 0, 20, 20}, SurfaceARGB, Properties::SrcOut, 0, 0, nullptr,
                                               Region{0, 0, 4, 4}, ColorSpec(1, 0, 0), 1, 0, 0, nullptr,
                                               Region{8, 8, 12, 12}, ColorSpec(), 1, out, k);
    ASSERT_NE(flood, nullptr);
    std::memcpy(&v, cairo_image_surface_get_data(imageOf(flood)), 4);
    // The two floods do not touch, so src_out leaves A whole: the first pixel is A's opaque red.
    EXPECT_EQ(v, 0xFFFF0000u);
}

} // namespace
