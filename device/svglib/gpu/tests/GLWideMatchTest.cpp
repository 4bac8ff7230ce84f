// The same drawing in each wide mode through the GL device's FP16 frame (Mesa's software
// rasteriser) and through the software raster's half floats: both take the mode's colours as they
// are and blend linear light of the mode's gamut, so their frames, converted to sRGB, agree
// within 2 levels where the sRGB mode's drawing of translucency and layers differs by far more.
// Shapes other than solid rectangles (a gradient, a translucent triangle) are drawn as the engine
// draws them on the GL device: in a software similar context composited as a surface.
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/tests/GLProgramCases.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"
#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/paint/CairoPaintCtx.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "device/svglib/style/ColorSpec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace svg;

constexpr int kW = 32, kH = 24;

// Opaque white, a 50 % blue band, a 70 % red square and a black layer composited at 0.5 (the
// rectangle and surface slots the GL context draws itself), then a red to blue gradient and a
// 60 % green triangle in a software layer along the bottom; colours parsed for the current mode.
void drawScene(PaintCtx& ctx)
{
    ctx.fillSolidRect(0, 0, kW, kH, PaintServer(ColorSpec::from(0xFFFFFF)), 1, "", Properties::SrcOver);
    ctx.fillSolidRect(0, 0, kW, 6, PaintServer(ColorSpec::from(0x0000FF)), 0.5f, "", Properties::SrcOver);
    ctx.fillSolidRect(4, 8, 16, 18, PaintServer(ColorSpec::from(0xE04010)), 0.7f, "", Properties::SrcOver);
    std::unique_ptr<PaintCtx> layer(ctx.createSimilar(PaintCtx::UsageScene, 10, 10, SurfaceARGB, 20, 8));
    ASSERT_TRUE(layer && *layer);
    layer->fillSolidRect(20, 8, 30, 18, PaintServer(ColorSpec::from(0x000000)), 1, "", Properties::SrcOver);
    ctx.fillSurface(20, 8, 30, 18, layer->getSurface(ctx.getBackend()), Region{20, 8, 30, 18}, Matrix::identity,
                    ColorSpec(0, 0, 0), 0.5f, "", nullptr, Properties::SrcOver);
    std::unique_ptr<PaintCtx> shapes(ctx.createSimilar(PaintCtx::UsageRaster, kW, 8, SurfaceARGB, 0, 16));
    ASSERT_TRUE(shapes && *shapes);
    svg::vector<PaintServer::Stop> stops;
    for (uint32_t c : {0xFF0000u, 0x0000FFu}) {
        PaintServer::Stop stop;
        stop.color = ColorSpec::from(c);
        stop.offset = stops.empty() ? 0 : 1;
        stops.append(stop);
    }
    Properties::PaintParams gradient;
    gradient.fill.set(0, 0, 16, 0, stops);
    shapes->fill(Matrix::identity, PathSpec::Rect(0, 16, 16, 8), gradient, 1, ClipList());
    Properties::PaintParams green;
    green.fill = PaintServer(ColorSpec::from(0x20C040));
    svg::vector<float> triangle;
    for (float v : {17.0f, 16.0f, 31.0f, 16.0f, 24.0f, 24.0f})
        triangle.append(v);
    shapes->fill(Matrix::identity, PathSpec::Polygon(triangle), green, 0.6f, ClipList());
    ASSERT_EQ(shapes->flushWait(), 0);
    ctx.fillSurface(0, 16, kW, kH, shapes->getSurface(ctx.getBackend()), Region{0, 16, kW, kH}, Matrix::identity,
                    ColorSpec(0, 0, 0), 1, "", nullptr, Properties::SrcOver);
}

// A pixel inside each part of the scene and what it looks like there (0xFFRRGGBB words).
struct ScenePart {
    const char* name;
    int x, y;
    int r, g, b; // the channel the part leads with is 1, the others 0; all 0: a grey below white
    bool shows(uint32_t p) const
    {
        const int c[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
        const int want[3] = {r, g, b};
        if (!r && !g && !b)
            return c[0] < 0xE0 && c[1] < 0xE0 && c[2] < 0xE0 && std::abs(c[0] - c[1]) < 8 && std::abs(c[1] - c[2]) < 8;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (want[i] && !want[j] && c[i] < c[j] + 40)
                    return false;
        return true;
    }
};
constexpr ScenePart kParts[] = {
    {"the blue band", 10, 3, 0, 0, 1},          {"the red square", 8, 12, 1, 0, 0},
    {"the black layer at 0.5", 25, 12, 0, 0, 0}, {"the gradient's red end", 2, 20, 1, 0, 0},
    {"the gradient's blue end", 14, 20, 0, 0, 1}, {"the green triangle", 24, 19, 0, 1, 0},
};

// A context's half-float frame as sRGB32 words (or, in the sRGB mode, its 8-bit words).
std::vector<uint32_t> asSRGB(PaintCtx& ctx, RenderingMode mode)
{
    int bits = 0, stride = 0;
    auto pixels = ctx.readPixels(mode == sRGB, bits, stride);
    std::vector<uint32_t> out(static_cast<size_t>(kW) * kH);
    if (!pixels)
        return {};
    const auto* bytes = static_cast<const unsigned char*>(pixels.get());
    if (mode == sRGB) {
        for (int y = 0; y < kH; ++y)
            std::memcpy(&out[static_cast<size_t>(y) * kW], bytes + static_cast<size_t>(y) * stride, kW * 4);
        return out;
    }
    if (bits != 16 || !speed_frame_to_sRGB32(mode, bytes, stride, out.data(), kW * 4, kW, kH))
        return {};
    return out;
}

class GLWideMatchTest : public ::testing::TestWithParam<RenderingMode> {};

TEST_P(GLWideMatchTest, theFP16FrameEqualsTheSoftwareRastersHalfFloats)
{
    const RenderingMode mode = GetParam();
    auto device = gputest::makeDevice(mode, gputest::display(DisplayInfo::FP16, 203, Gamma));
    if (!device)
        GTEST_SKIP() << "no headless GL device";
    if (!(gs_bHasAVX2 && gs_bHasF16C))
        GTEST_SKIP() << "the half-float modes need AVX2 and F16C";
    ColorSpec::setRenderingMode(mode, Gamma, 400);
    std::vector<uint32_t> gl, soft, codes;
    {
        std::unique_ptr<PaintCtx> ctx(device->createPaintCtx(kW, kH, SurfaceARGB, 0, 0));
        ASSERT_TRUE(ctx && *ctx);
        drawScene(*ctx);
        ASSERT_EQ(ctx->flushWait(), 0);
        ASSERT_TRUE(device->endFrame());
        gl = asSRGB(*ctx, mode);
    }
    {
        CairoRasterDevice cairoDevice(mode, kW, kH, nullptr);
        CairoPaintCtx ctx(&cairoDevice, SurfaceARGB, kW, kH, 0, 0);
        drawScene(ctx);
        soft = asSRGB(ctx, mode);
    }
    ColorSpec::setRenderingMode(sRGB, Gamma, 400);
    {
        CairoRasterDevice cairoDevice(sRGB, kW, kH, nullptr);
        CairoPaintCtx ctx(&cairoDevice, SurfaceARGB, kW, kH, 0, 0);
        drawScene(ctx);
        codes = asSRGB(ctx, sRGB);
    }
    ASSERT_EQ(gl.size(), soft.size());
    ASSERT_EQ(codes.size(), soft.size());
    // Each part of the scene shows on both sides, so that two blank (or half-drawn) frames cannot
    // agree: the part's dominant channel leads the others by a clear margin at a pixel inside it.
    for (const ScenePart& part : kParts)
        for (const auto* frame : {&gl, &soft}) {
            const uint32_t p = (*frame)[static_cast<size_t>(part.y) * kW + part.x];
            EXPECT_TRUE(part.shows(p)) << part.name << (frame == &gl ? " in the GL frame " : " in the software frame ")
                                       << std::hex << p;
        }
    int worst = 0, worstAgainstCodes = 0, x = 0, y = 0;
    for (size_t i = 0; i < gl.size(); ++i) {
        const int d = gputest::channelDifference(gl[i], soft[i]);
        if (d > worst) {
            worst = d;
            x = static_cast<int>(i % kW);
            y = static_cast<int>(i / kW);
        }
        worstAgainstCodes = std::max(worstAgainstCodes, gputest::channelDifference(codes[i], soft[i]));
    }
    EXPECT_LE(worst, 2) << "mode " << mode << " at " << x << "," << y << std::hex << " GL " << gl[y * kW + x]
                        << " software " << soft[y * kW + x];
    EXPECT_GT(worstAgainstCodes, 30) << "the sRGB mode's code blends differ: the drawing tells the two apart";
    RecordProperty("worst", worst);
}

INSTANTIATE_TEST_SUITE_P(Modes, GLWideMatchTest, ::testing::Values(DisplayP3, Rec2020, scRGB), [](const auto& info) {
    return std::string(info.param == DisplayP3 ? "DisplayP3" : info.param == Rec2020 ? "Rec2020" : "scRGB");
});

} // namespace
