// Composites of filter slots, surfaces and solids over 32 x 32 pixels, drawn the same way into
// any paint context, with the test pictures they use: the shared table of the tests that
// compare back ends (Cairo, the CPU-evaluated scene, the GL device). Test code only.
#pragma once

#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/style/ColorSpec.h"

#include <cairo.h>

#include <cstring>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace svg::testing {

constexpr int kSize = 32;
// Per channel, in 8-bit steps: Cairo rounds each compositing step to 8 bits, the evaluator
// works in floats and rounds once.
constexpr int kTolerance = 2;

// Premultiplied ARGB32 test pictures.
inline uint32_t gradient(int x, int y)
{
    // Alpha falls by 12 a row, from 255 at y = 0 to 147 at y = 9. The arithmetic is unsigned, so a
    // picture of more than 22 rows would wrap to a huge alpha (y = 21 still gives 3).
    const uint32_t a = 255 - static_cast<uint32_t>(y) * 12;
    // Scaling by alpha keeps the colours premultiplied as long as x * 20 and y * 15 stay within
    // 255, hence x up to 12. Pixel (11, 9): a = 147, r = 220 * 147 / 255 = 126, g = 73, b = 77,
    // the word 0x937E494D.
    const uint32_t r = static_cast<uint32_t>(x) * 20 * a / 255, g = 128 * a / 255,
                   b = static_cast<uint32_t>(y) * 15 * a / 255;
    return a << 24 | r << 16 | g << 8 | b;
}

inline uint32_t rings(int x, int y)
{
    // Squared distance from (6, 5): that pixel gives 0 and is opaque, (10, 5) gives 16 and is half
    // covered, (0, 0) gives 61 and is clear. One picture thus offers full, partial and no alpha.
    const int d = (x - 6) * (x - 6) + (y - 5) * (y - 5);
    return d < 12 ? 0xFF2040C0u : d < 30 ? 0x80402000u : 0;
}

inline uint8_t coverage(int x, int y)
{
    return static_cast<uint8_t>((x * 17 + y * 9) % 256);
}

struct Pictures {
    SurfacePtr a; // 12 x 10 ARGB, gradient
    SurfacePtr b; // 12 x 10 ARGB, rings
    SurfacePtr m; // 10 x 10 A8
};

// Writes f's premultiplied ARGB32 words (or A8 bytes) into rows of pixels.
inline void writePicture(unsigned char* d, int stride, SurfaceType type, int w, int h,
                         const std::function<uint32_t(int, int)>& f)
{
    // stride counts bytes and may exceed a row's pixels. memcpy stores the word in native byte
    // order, as Cairo defines ARGB32; A8 keeps the low byte of v.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = f(x, y);
            if (type == SurfaceA8)
                d[y * stride + x] = static_cast<unsigned char>(v);
            else
                std::memcpy(d + y * stride + x * 4, &v, 4);
        }
}

inline SurfacePtr cairoPicture(SurfaceType type, int w, int h, const std::function<uint32_t(int, int)>& f)
{
    SurfacePtr s = createCairoBitmap(sRGB, type, w, h);
    cairo_surface_t* image = static_cast<CairoSurface*>(s.get())->image();
    writePicture(cairo_image_surface_get_data(image), cairo_image_surface_get_stride(image), type, w, h, f);
    cairo_surface_mark_dirty(image);
    return s;
}

inline SurfacePtr scenePicture(FakeGPUDevice& device, SurfaceType type, int w, int h,
                               const std::function<uint32_t(int, int)>& f)
{
    auto s = device.makeSurface(type, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = f(x, y);
            if (type == SurfaceA8) {
                // Coverage goes into all four channels, as premultiplied white: a byte of 85
                // becomes 1/3 in each.
                const float a = static_cast<float>(v & 0xFF) / 255;
                s->at(x, y) = {a, a, a, a};
            } else {
                s->at(x, y) = {static_cast<float>((v >> 16) & 0xFF) / 255, static_cast<float>((v >> 8) & 0xFF) / 255,
                               static_cast<float>(v & 0xFF) / 255, static_cast<float>(v >> 24) / 255};
            }
        }
    return s;
}

// make is called as make(type, width, height, f) and returns a surface. cairoPicture fits as it
// is; scenePicture needs its device bound first, for instance by a lambda.
template <typename Make> Pictures pictures(Make make)
{
    return Pictures{make(SurfaceARGB, 12, 10, gradient), make(SurfaceARGB, 12, 10, rings),
                    make(SurfaceA8, 10, 10, [](int x, int y) { return uint32_t(coverage(x, y)); })};
}

inline void solid(PaintCtx& ctx, int x1, int y1, int x2, int y2, const ColorSpec& c, float opacity)
{
    // The PaintServer is a temporary that ends with this statement, so a context must not keep its
    // address.
    ctx.fillSolidRect(x1, y1, x2, y2, PaintServer(c), opacity, "", Properties::SrcOver);
}

// A surface whose first pixel lies at (x, y).
inline void place(PaintCtx& ctx, const SurfacePtr& s, int x, int y, const ColorSpec& tint, float opacity)
{
    // Destination and source area are the same rectangle, so pixels map one to one. A 12 x 10
    // picture placed at (5, 6) covers {5, 6, 17, 16}, right and bottom edges excluded.
    const Region r{x, y, x + s->width, y + s->height};
    ctx.fillSurface(r.x0, r.y0, r.x1, r.y1, s, r, Matrix(), tint, opacity, "", nullptr, Properties::SrcOver);
}

// A filter result covering `area`, composited at its place.
inline void placeResult(PaintCtx& ctx, const SurfacePtr& s, const Region& area, float opacity)
{
    // ASSERT leaves just this helper: the calling composite goes on with its next draw, and the
    // test is marked failed.
    ASSERT_NE(s, nullptr);
    ctx.fillSurface(area.x0, area.y0, area.x1, area.y1, s, area, Matrix(), ColorSpec(), opacity, "", nullptr,
                    Properties::SrcOver);
}

struct Composite {
    const char* name;
    std::function<void(PaintCtx&, const Pictures&)> draw;
};

// Rows give the new r, g, b, a; four columns weigh the old channels and the fifth is a constant.
// This is not a pure exchange: (0.8, 0.5, 0.2) becomes red 0.2 + 0.1 = 0.3, green 0.5, blue 0.4 +
// 0.1 = 0.5.
inline const float kSwap[4][5] = {{0, 0, 1, 0, 0.1f}, {0, 1, 0, 0, 0}, {0.5f, 0, 0.5f, 0, 0}, {0, 0, 0, 1, 0}};

inline const std::vector<Composite> kComposites = {
    {"solids",
     [](PaintCtx& c, const Pictures&) {
         solid(c, 2, 2, 20, 20, ColorSpec(0, 0, 1), 1);
         solid(c, 10, 10, 30, 30, ColorSpec(1, 0, 0), 0.5f);
         // The strip crosses both squares. At (15, 17) half red over blue is (0.5, 0, 0.5), and a
         // quarter of this colour makes it (0.375, 0.25, 0.5).
         solid(c, 0, 16, 32, 20, ColorSpec(0, 1, 0.5f), 0.25f);
     }},
    {"pictureOverSolid",
     [](PaintCtx& c, const Pictures& p) {
         solid(c, 0, 0, 16, 32, ColorSpec(1, 1, 0), 1);
         place(c, p.a, 5, 6, ColorSpec(), 1);
         place(c, p.b, 14, 18, ColorSpec(), 1);
     }},
    {"translucentPicture",
     [](PaintCtx& c, const Pictures& p) {
         solid(c, 4, 4, 28, 28, ColorSpec(0, 0.5f, 1), 0.75f);
         place(c, p.a, 9, 9, ColorSpec(), 0.6f);
     }},
    {"tintedCoverage",
     [](PaintCtx& c, const Pictures& p) {
         solid(c, 0, 0, 32, 32, ColorSpec(0.2f, 0.2f, 0.2f), 1);
         place(c, p.m, 11, 3, ColorSpec(1, 0.5f, 0), 0.8f);
     }},
    {"srcIn",
     [](PaintCtx& c, const Pictures& p) {
         Region area;
         float k = 1;
         // The inputs share {8, 6, 16, 14}. A slot may return opacity in k instead of in the
         // pixels, so k has to reach placeResult or A's 0.7 could be lost.
         SurfacePtr r = c.filterComposition(Region{0, 0, kSize, kSize}, SurfaceARGB, Properties::SrcIn, 4, 4, p.a,
                                            Region{4, 4, 16, 14}, ColorSpec(), 0.7f, 8, 6, p.b, Region{8, 6, 20, 16},
                                            ColorSpec(), 1, area, k);
         placeResult(c, r, area, k);
     }},
    {"srcOutOverSolid",
     [](PaintCtx& c, const Pictures& p) {
         solid(c, 0, 0, 32, 32, ColorSpec(0, 0.25f, 0), 1);
         Region area;
         float k = 1;
         // B removes A in proportion to its alpha: nothing is left under the opaque centre of the
         // rings, about half under the outer ring, and all of A where B is clear.
         SurfacePtr r = c.filterComposition(Region{0, 0, kSize, kSize}, SurfaceARGB, Properties::SrcOut, 3, 2, p.a,
                                            Region{3, 2, 15, 12}, ColorSpec(), 1, 7, 5, p.b, Region{7, 5, 19, 15},
                                            ColorSpec(), 1, area, k);
         placeResult(c, r, area, k);
     }},
    // Every other operator the filter engine composes, and arithmetic, over a solid.
    {"everyOtherOperator",
     [](PaintCtx& c, const Pictures& p) {
         solid(c, 0, 0, 32, 32, ColorSpec(0.9f, 0.9f, 0.8f), 1);
         const Properties::CompositeOperation ops[] = {Properties::SrcOver, Properties::SrcAtop, Properties::Xor,
                                                       Properties::Multiply, Properties::Screen, Properties::Darken,
                                                       Properties::Lighten};
         int i = 0;
         for (Properties::CompositeOperation op : ops) {
             // Seven 12 x 10 cells; B is the rings, A the gradient at 0.8, partly over B.
             const int x = (i % 3) * 10, y = (i / 3) * 10;
             ++i;
             Region area;
             float k = 1;
             // The areas cut the pictures to 8 x 8. For i = 4 (Screen) the cell starts at (10,
             // 10): B covers {10, 10, 18, 18} and A {12, 11, 20, 19}. A cell's inputs span 10 x 9,
             // so neighbours do not overlap.
             SurfacePtr r = c.filterComposition(Region{0, 0, kSize, kSize}, SurfaceARGB, op, x + 2, y + 1, p.a,
                                                Region{x + 2, y + 1, x + 10, y + 9}, ColorSpec(), 0.8f, x, y, p.b,
                                                Region{x, y, x + 8, y + 8}, ColorSpec(), 1, area, k);
             placeResult(c, r, area, k);
         }
     }},
    {"arithmetic",
     [](PaintCtx& c, const Pictures& p) {
         solid(c, 0, 0, 32, 32, ColorSpec(0.1f, 0.3f, 0.2f), 1);
         // Each row holds k1..k4 of k1 * A * B + k2 * A + k3 * B + k4. The 0.1 in the second
         // lights pixels where both inputs are clear, so there the clip, not the inputs, bounds
         // the result.
         const float ks[3][4] = {{0.5f, 0.5f, 0.5f, 0}, {0, 1, -0.5f, 0.1f}, {1.5f, 0, 0, 0}};
         for (int i = 0; i < 3; ++i) {
             Region area;
             const int x = i * 10;
             SurfacePtr r = c.filterArithmetic(Region{x, 0, x + 12, 14}, ks[i], x, 0, p.a, Region{x, 0, x + 12, 10},
                                               ColorSpec(), 1, x + 2, 3, p.b, Region{x + 2, 3, x + 12, 13},
                                               ColorSpec(), 0.9f, area);
             placeResult(c, r, area, 1);
         }
         // One colour against coverage: a tinted A8 mask as A.
         Region area;
         const float k[4] = {0, 1, 1, 0};
         SurfacePtr r = c.filterArithmetic(Region{0, 16, 32, 32}, k, 4, 18, p.m, Region{4, 18, 14, 28},
                                           ColorSpec(1, 0, 0), 0.7f, 8, 20, p.b, Region{8, 20, 20, 30}, ColorSpec(), 1,
                                           area);
         placeResult(c, r, area, 1);
     }},
    {"colourMatrix",
     [](PaintCtx& c, const Pictures& p) {
         const Region area{6, 7, 18, 17};
         placeResult(c, c.filterColorMatrix(6, 7, p.a, area, kSwap), area, 1);
     }},
    // Each way between sRGB and linear light, over a solid.
    {"colourSpaces",
     [](PaintCtx& c, const Pictures& p) {
         solid(c, 0, 0, 32, 32, ColorSpec(0.2f, 0.4f, 0.6f), 1);
         const Region toLinear{2, 2, 14, 12}, toSRGB{16, 14, 28, 24};
         SurfacePtr linear = c.filterColorSpace(2, 2, p.a, toLinear, true);
         SurfacePtr encoded = c.filterColorSpace(16, 14, p.b, toSRGB, false);
         // EXPECT lets both conversions be checked even when the first gives null; placeResult
         // then stops at its own check.
         EXPECT_NE(linear, nullptr);
         EXPECT_NE(encoded, nullptr);
         placeResult(c, linear, toLinear, 1);
         placeResult(c, encoded, toSRGB, 1);
     }},
};

} // namespace svg::testing
