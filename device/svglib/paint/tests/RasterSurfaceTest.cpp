/*
 * Checks the raster that keeps its pixels in main memory: the row layout for each mode and type,
 * zeroed contents across resizes, copies between rasters, and the surfaces made from it. Tests
 * reach the pixels through map, which gives the first row and the stride, and they map again after
 * a resize because both may change. Surfaces come from a maker function installed for the whole
 * class, so a test that replaces it has to put the usual one back.
 */
#include "device/svglib/paint/RasterSurface.h"

#include "device/svglib/paint/CairoPaintCtx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using svg::RasterSurface;
using svg::SoftRasterSurface;

namespace {

// The mode decides the pixel size: ARGB takes four bytes in the first mode and eight in the
// second, unless Raster8Bit is set.
const auto kSRGB = static_cast<svg::RenderingMode>(0);
const auto kRec2020 = static_cast<svg::RenderingMode>(2);

struct LayoutCase {
    svg::RenderingMode mode;
    svg::SurfaceType type;
    unsigned flags;
    int width;
    const char* name;
    int stride;
};

class SoftRasterLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SoftRasterLayoutTest, namesItsLayoutAndPadsRowsTo32Bytes)
{
    const LayoutCase& c = GetParam();
    SoftRasterSurface r(c.mode, c.type, c.width, 3, c.flags);
    EXPECT_STREQ(r.surfaceName(), c.name);
    EXPECT_EQ(r.getStride(), c.stride);
    unsigned char* p = nullptr;
    int stride = 0;
    ASSERT_TRUE(r.map(RasterSurface::AccessWrite, p, stride));
    // With the first row aligned and a stride that is a multiple of 32, every row starts on a
    // 32-byte boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
}

// Strides are row bytes rounded up to 32: 33 pixels of A8 need 64, and five ARGB64 pixels take 40
// bytes and also need 64. With Raster8Bit the same five pixels take 20 bytes and fit in 32. A8
// keeps one byte per pixel in either mode.
INSTANTIATE_TEST_SUITE_P(Layouts, SoftRasterLayoutTest,
                         ::testing::Values(LayoutCase{kSRGB, svg::SurfaceARGB, 0, 1, "ARGB32", 32},
                                           LayoutCase{kSRGB, svg::SurfaceA8, 0, 33, "A8", 64},
                                           LayoutCase{kSRGB, svg::SurfaceRGB, 0, 8, "RGB24", 32},
                                           LayoutCase{kRec2020, svg::SurfaceARGB, 0, 5, "ARGB64", 64},
                                           LayoutCase{kRec2020, svg::SurfaceRGB, 0, 4, "RGB48", 32},
                                           LayoutCase{kRec2020, svg::SurfaceARGB, svg::Raster8Bit, 5, "ARGB32", 32},
                                           LayoutCase{kRec2020, svg::SurfaceA8, 0, 5, "A8", 32}));

TEST(SoftRasterSurfaceTest, resizeToTheSameSizeKeepsThePixels)
{
    SoftRasterSurface r(kSRGB, svg::SurfaceARGB, 10, 10, 0);
    unsigned char* before = nullptr;
    int stride = 0;
    ASSERT_TRUE(r.map(RasterSurface::AccessRead, before, stride));
    r.resize(10, 10);
    unsigned char* after = nullptr;
    r.map(RasterSurface::AccessRead, after, stride);
    EXPECT_EQ(before, after);
    // Twenty pixels of four bytes make 80, rounded up to 96. The pointers mapped earlier are not
    // to be used for reading after this call.
    r.resize(20, 5);
    r.map(RasterSurface::AccessRead, after, stride);
    EXPECT_EQ(stride, 96);
    EXPECT_EQ(r.getWidth(), 20);
}

// Pictures of 720p and up have pages of their own (given back when the raster goes); small and
// big alike read transparent black until written, whichever way a resize went.
TEST(SoftRasterSurfaceTest, rastersSmallAndBigAreTransparentBlackUntilWrittenAcrossResizes)
{
    // Looks at whole rows but only every seventh one, and leaves the padding out. A failed map
    // counts as not zero, so it cannot pass unnoticed.
    auto allZero = [](SoftRasterSurface& r) {
        unsigned char* p = nullptr;
        int stride = 0;
        if (!r.map(RasterSurface::AccessRead, p, stride))
            return false;
        for (int y = 0; y < r.getHeight(); y += 7)
            for (int x = 0; x < r.rowBytes(); ++x)
                if (p[size_t(y) * stride + x])
                    return false;
        return true;
    };
    auto scribble = [](SoftRasterSurface& r) {
        unsigned char* p = nullptr;
        int stride = 0;
        ASSERT_TRUE(r.map(RasterSurface::AccessWrite, p, stride));
        // Covers the padding too, so any byte of the old buffer that shows up after the next
        // resize is nonzero.
        std::memset(p, 0x5a, size_t(stride) * r.getHeight());
    };
    // Guards the premise of the test: 1920x1080 takes 8294400 bytes and must reach the limit,
    // 640x360 takes 921600 and must stay under it. If the limit moves past either, the resizes
    // below no longer cross it.
    ASSERT_GE(int64_t(1920) * 1080 * 4, SoftRasterSurface::kMappedBytes);
    ASSERT_LT(int64_t(640) * 360 * 4, SoftRasterSurface::kMappedBytes);
    SoftRasterSurface r(kSRGB, svg::SurfaceARGB, 1920, 1080, 0);
    EXPECT_TRUE(allZero(r));
    scribble(r);
    // The order matters: from big to small, back to big, on to a bigger one, and down to a single
    // pixel, so the limit is crossed in both directions.
    for (auto [w, h] : {std::pair{640, 360}, std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{1, 1}}) {
        r.resize(w, h);
        EXPECT_TRUE(allZero(r)) << w << "x" << h;
        unsigned char* p = nullptr;
        int stride = 0;
        ASSERT_TRUE(r.map(RasterSurface::AccessWrite, p, stride));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
        // Dirties the pixels again, so the next size cannot pass merely because the buffer was
        // still zero.
        scribble(r);
    }
}

TEST(SoftRasterSurfaceTest, impossibleSizesGiveNoPixelsAndNoSurface)
{
    // The last pair has positive sides, but a row of 2^30 four-byte pixels is 2^32 bytes, more
    // than an int can hold.
    for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{1 << 30, 1 << 30}}) {
        SoftRasterSurface r(kSRGB, svg::SurfaceARGB, w, h, 0);
        // Starts as a non-null value that is never read through, to show that a failed map sets
        // the pointer to null.
        unsigned char* p = reinterpret_cast<unsigned char*>(1);
        int stride = 0;
        EXPECT_FALSE(r.map(RasterSurface::AccessRead, p, stride)) << w << "x" << h;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(r.getSurface(svg::BackendCairo), nullptr);
    }
}

// Writes a pattern that differs by column and by row, wrapped to a byte: seed 1 at x = 2, y = 1
// gives 1 + 2 + 7 = 10. The padding stays unwritten.
void fill(SoftRasterSurface& r, unsigned char seed)
{
    unsigned char* p = nullptr;
    int stride = 0;
    ASSERT_TRUE(r.map(RasterSurface::AccessWrite, p, stride));
    for (int y = 0; y < r.getHeight(); ++y)
        for (int x = 0; x < r.rowBytes(); ++x)
            p[y * stride + x] = static_cast<unsigned char>(seed + x + 7 * y);
}

TEST(SoftRasterSurfaceTest, updateCopiesOnlyBetweenMatchingRasters)
{
    SoftRasterSurface src(kSRGB, svg::SurfaceARGB, 9, 4, 0);
    SoftRasterSurface dst(kSRGB, svg::SurfaceARGB, 9, 4, 0);
    SoftRasterSurface other(kSRGB, svg::SurfaceARGB, 8, 4, 0);
    // Has 36 bytes a row and 4 rows, just like nine ARGB pixels by four, so comparing byte sizes
    // alone would let this copy through.
    SoftRasterSurface a8(kSRGB, svg::SurfaceA8, 36, 4, 0);
    fill(src, 1);
    fill(dst, 100);
    fill(other, 50);
    fill(a8, 60);
    dst.update(&other);
    dst.update(&a8);
    unsigned char *s, *d;
    int ss, ds;
    src.map(RasterSurface::AccessRead, s, ss);
    dst.map(RasterSurface::AccessRead, d, ds);
    EXPECT_EQ(d[0], 100); // untouched by the other sizes and types
    // The copy goes into the pixels already mapped, so d still points at them. The comparison
    // covers 9 * 4 = 36 bytes a row and leaves the padding out.
    dst.update(&src);
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(std::memcmp(s + y * ss, d + y * ds, 36), 0) << "row " << y;
}

TEST(SoftRasterSurfaceTest, surfacesGoOnlyToTheCairoClassThroughTheInstalledMaker)
{
    SoftRasterSurface r(kRec2020, svg::SurfaceARGB, 4, 4, svg::Raster8Bit);
    SoftRasterSurface::setBitmapMaker(nullptr);
    EXPECT_EQ(r.getSurface(svg::BackendCairo), nullptr); // no maker installed
    int calls = 0;
    svg::RenderingMode seenMode = kRec2020;
    // The maker refers to local variables of this test, so it has to be replaced before they go
    // out of scope.
    SoftRasterSurface::setBitmapMaker(
        [&](svg::RenderingMode mode, svg::SurfaceType, int w, int, unsigned char*, int stride, bool) {
            ++calls;
            seenMode = mode;
            auto s = std::make_shared<svg::Surface>();
            s->width = w;
            s->height = stride;
            return s;
        });
    auto s = r.getSurface(svg::BackendGLCairo);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width, 4);
    EXPECT_EQ(seenMode, kSRGB); // an 8-bit raster is sRGB whatever the device mode
    // Back ends outside the Cairo class are turned away before the maker is asked, which is why
    // calls stays at 1.
    EXPECT_EQ(r.getSurface(svg::BackendGL), nullptr);
    EXPECT_EQ(r.getSurface(svg::BackendList), nullptr);
    EXPECT_EQ(calls, 1);
    svg::installCairoBitmapMaker(); // the raster back end's maker, as other tests expect
    // Asks the maker installed now; a surface kept from the earlier call would fail the cast
    // below.
    auto cairo = r.getSurface(svg::BackendCairo);
    ASSERT_NE(cairo, nullptr);
    EXPECT_NE(dynamic_cast<svg::CairoSurface*>(cairo.get()), nullptr);
}

} // namespace
