#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/SoftwareFilters.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstring>
#include <vector>

namespace {

using namespace svg;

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
    filterGaussian(1, 0, 0, cairo_image_surface_get_data(imageOf(a8)),
                   static_cast<size_t>(cairo_image_surface_get_stride(imageOf(a8))), area, 1.5f, 1.5f, expected, false,
                   direct.data(), static_cast<size_t>(expected.width()));
    const unsigned char* got = cairo_image_surface_get_data(imageOf(blurred));
    const int stride = cairo_image_surface_get_stride(imageOf(blurred));
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            ASSERT_EQ(got[y * stride + x], direct[static_cast<size_t>(y * expected.width() + x)]) << x << "," << y;

    SurfacePtr rgb = bitmap(SurfaceRGB, 8, 8, [](int, int) { return 0xFF808080u; });
    SurfacePtr colour = m_ctx.filterGaussian(0, 0, rgb, Region{0, 0, 8, 8}, 2, 2, out, true);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->surfaceType, SurfaceARGB);
}

TEST_F(CairoFilterSlotsTest, slotsGiveNullForWhatTheyCannotServe)
{
    Region out;
    EXPECT_EQ(m_ctx.filterGaussian(0, 0, nullptr, Region{0, 0, 4, 4}, 1, 1, out, false), nullptr);
    auto foreign = std::make_shared<Surface>();
    EXPECT_EQ(m_ctx.filterGaussian(0, 0, foreign, Region{0, 0, 4, 4}, 1, 1, out, false), nullptr);
    const float identity[4][5] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0}};
    SurfacePtr a8 = bitmap(SurfaceA8, 4, 4, [](int, int) { return 255u; });
    EXPECT_EQ(m_ctx.filterColorMatrix(0, 0, a8, Region{0, 0, 4, 4}, identity), nullptr);
    float k = 1;
    EXPECT_EQ(m_ctx.filterComposition(Region{0, 0, 4, 4}, SurfaceARGB, Properties::SrcOver, 0, 0, a8,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 0, 0, a8, Region{0, 0, 4, 4}, ColorSpec(), 1,
                                      out, k),
              nullptr);
    // Disjoint inputs of src_in: an empty result, null before any allocation.
    EXPECT_EQ(m_ctx.filterComposition(Region{0, 0, 40, 40}, SurfaceA8, Properties::SrcIn, 0, 0, a8,
                                      Region{0, 0, 4, 4}, ColorSpec(), 1, 20, 20, a8, Region{20, 20, 24, 24},
                                      ColorSpec(), 1, out, k),
              nullptr);
}

TEST_F(CairoFilterSlotsTest, colourMatrixSwapsChannelsIntoAFreshBitmap)
{
    SurfacePtr src = bitmap(SurfaceARGB, 4, 4, [](int, int) { return 0xFFFF0000u; }); // opaque red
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
    EXPECT_EQ(v, 0xFFFF0000u);
}

} // namespace
