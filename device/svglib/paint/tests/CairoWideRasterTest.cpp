// The half-float modes of the software raster (DisplayP3, Rec2020, scRGB): working pixels of
// half floats holding linear light in the mode's gamut, blended in floats, frames and read-backs
// as those half floats. Areas painted wholly by one opaque paint equal the sRGB mode's drawing
// within 2 levels; blends, coverage, opacity, gradients and filters mix light, checked against
// expectations computed in linear light here.
#include "device/svglib/paint/CairoPaintCtx.h"

#include "device/svglib/graphics/PathSpec.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/kernels/HalfFloat.h"
#include "device/svglib/paint/CairoRasterDevice.h"
#include "device/svglib/paint/CairoSurface.h"
#include "device/svglib/paint/ModeColour.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SpeedCopy.h"
#include "device/svglib/paint/internal/WideFrame.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using namespace svg;

// The processor's flags (the player probes them at start-up) and the thread's colour target,
// both restored afterwards.
class WideMode {
public:
    explicit WideMode(RenderingMode mode) : m_avx2(gs_bHasAVX2), m_f16c(gs_bHasF16C)
    {
        bool sse2, sse3, ssse3, sse41, sse42, avx;
        get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &gs_bHasAVX2, &gs_bHasF16C);
        ColorSpec::setRenderingMode(mode, Gamma, 400);
    }
    ~WideMode()
    {
        gs_bHasAVX2 = m_avx2;
        gs_bHasF16C = m_f16c;
        ColorSpec::setRenderingMode(sRGB, Gamma, 400);
    }

private:
    bool m_avx2, m_f16c;
};

bool halfFloatKernels()
{
    bool sse2, sse3, ssse3, sse41, sse42, avx, avx2 = false, f16c = false;
    get_cpu_features(&sse2, &sse3, &ssse3, &sse41, &sse42, &avx, &avx2, &f16c);
    return avx2 && f16c;
}

#define SKIP_WITHOUT_HALF_FLOATS()                                                                                     \
    if (!halfFloatKernels())                                                                                           \
    GTEST_SKIP() << "the half-float modes need AVX2 and F16C"

const RenderingMode kWideModes[] = {DisplayP3, Rec2020, scRGB};

// A frame over caller memory of half floats, as the file and headless outputs make it.
struct HalfFrame {
    HalfFrame(CairoRasterDevice& device, int w, int h)
        : width(w), height(h), stride(wideframe::blockWidth(w) * 8), pixels(stride * h, 0)
    {
        ctx.reset(createCairoRasterCtx(&device, SurfaceRGB, w, h, pixels.data(), static_cast<int>(stride), 0, 0));
    }
    float channel(int x, int y, int c) const
    {
        uint16_t h;
        std::memcpy(&h, &pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 8 + 2 * c], 2);
        float f;
        fp16_to_fp32_AVX2(&h, &f, 1);
        return f;
    }
    // The frame converted to sRGB: primaries, then the sRGB32 output kernel.
    std::vector<uint32_t> toSRGB(RenderingMode mode) const
    {
        std::vector<uint8_t> srgbHalves(pixels.size());
        wideframe::halvesToSRGBPrimaries(mode, pixels.data(), stride, srgbHalves.data(), stride, width, height);
        const size_t bw = wideframe::blockWidth(width);
        std::vector<uint32_t> codes(bw * height);
        speed_ABGR64_to_sRGB32(srgbHalves.data(), static_cast<int>(stride), codes.data(), static_cast<int>(bw * 4),
                               width, height);
        std::vector<uint32_t> out;
        for (int y = 0; y < height; ++y)
            out.insert(out.end(), codes.begin() + static_cast<ptrdiff_t>(y * bw),
                       codes.begin() + static_cast<ptrdiff_t>(y * bw + width));
        return out;
    }

    int width, height;
    size_t stride;
    std::vector<uint8_t> pixels;
    std::unique_ptr<CairoPaintCtx> ctx;
};

// Shapes, a translucent fill and a gradient, with colours parsed in the current mode.
void drawScene(PaintCtx& ctx, int w, int h)
{
    ctx.fillSolidRect(0, 0, w, h, PaintServer(ColorSpec::from(0xFFFFFF)), 1, "", Properties::SrcOver);
    ctx.fillSolidRect(4, 4, w / 2, h / 2, PaintServer(ColorSpec::from(0xFF0000)), 1, "", Properties::SrcOver);
    ctx.fillSolidRect(w / 4, h / 4, w - 4, h - 4, PaintServer(ColorSpec::from(0x2080C0)), 0.5f, "",
                      Properties::SrcOver);
    Properties::PaintParams p;
    svg::vector<PaintServer::Stop> stops;
    for (uint32_t c : {0x00FF00u, 0xFF00FFu, 0x102030u}) {
        PaintServer::Stop s;
        s.color = ColorSpec::from(c);
        s.offset = stops.size() * 0.5f;
        stops.append(s);
    }
    p.fill.set(0, 0, static_cast<float>(w), 0, stops);
    ctx.fill(Matrix::identity, PathSpec::Rect(0, h * 0.6f, w, h * 0.3f), p, 0.9f, ClipList());
    Properties::PaintParams dot;
    dot.fill = PaintServer(ColorSpec::from(0xFFCC00));
    ctx.fill(Matrix(1, 0, 0, 1, w * 0.7f, h * 0.3f), PathSpec::Rect(-7.3f, -5.1f, 14.6f, 10.2f), dot, 1, ClipList());
}

std::vector<uint32_t> srgbScene(int w, int h)
{
    WideMode mode(sRGB);
    CairoRasterDevice device(sRGB, w, h, nullptr);
    std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceRGB, w, h, 0, 0));
    drawScene(*ctx, w, h);
    std::vector<uint32_t> out;
    const unsigned char* px = ctx->pixels();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, px + static_cast<size_t>(y) * ctx->rowBytes() + 4 * x, 4);
            out.push_back(v | 0xFF000000u);
        }
    return out;
}

int channelDifference(uint32_t a, uint32_t b)
{
    int worst = 0;
    for (int s = 0; s < 24; s += 8)
        worst = std::max(worst, std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)));
    return worst;
}

TEST(CairoWideRasterTest, framesHoldLinearLightInTheModesGamut)
{
    SKIP_WITHOUT_HALF_FLOATS();
    // sRGB red in each gamut: the first column of the change of primaries.
    struct Case {
        RenderingMode mode;
        float r, g, b;
    } cases[] = {{Rec2020, 0.6274f, 0.0691f, 0.0164f}, {DisplayP3, 0.8225f, 0.0332f, 0.0171f}, {scRGB, 1, 0, 0}};
    for (const Case& c : cases) {
        WideMode mode(c.mode);
        CairoRasterDevice device(c.mode, 16, 16, nullptr);
        HalfFrame frame(device, 9, 5);
        ASSERT_TRUE(frame.ctx && *frame.ctx) << c.mode;
        frame.ctx->fillSolidRect(0, 0, 9, 5, PaintServer(ColorSpec::from(0x000000)), 1, "", Properties::SrcOver);
        frame.ctx->fillSolidRect(2, 1, 9, 5, PaintServer(ColorSpec::from(0xFF0000)), 1, "", Properties::SrcOver);
        EXPECT_EQ(frame.channel(3, 2, 0), 0.0f) << "nothing reaches the caller's memory before the flush";
        EXPECT_EQ(frame.ctx->flushBlocking(), 0);
        EXPECT_NEAR(frame.channel(3, 2, 0), c.r, 2e-3f) << c.mode;
        EXPECT_NEAR(frame.channel(3, 2, 1), c.g, 2e-3f) << c.mode;
        EXPECT_NEAR(frame.channel(3, 2, 2), c.b, 2e-3f) << c.mode;
        EXPECT_EQ(frame.channel(3, 2, 3), 1.0f);
        EXPECT_EQ(frame.channel(0, 0, 0), 0.0f);
        EXPECT_EQ(frame.channel(8, 4, 3), 1.0f); // the last pixel of a row that is no whole block
    }
}

// The pixels of an sRGB drawing painted wholly by one opaque paint: its 3 x 3 neighbourhood is one
// colour (no edge, no gradient) and that colour is one of the paints' own (no blend).
std::vector<bool> plainPixels(const std::vector<uint32_t>& srgb, int w, int h, const std::vector<uint32_t>& paints)
{
    std::vector<bool> plain(srgb.size(), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = srgb[static_cast<size_t>(y) * w + x] | 0xFF000000u;
            bool ok = std::find(paints.begin(), paints.end(), v & 0xFFFFFFu) != paints.end();
            for (int dy = -1; dy <= 1 && ok; ++dy)
                for (int dx = -1; dx <= 1 && ok; ++dx) {
                    const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    ok = (srgb[static_cast<size_t>(ny) * w + nx] | 0xFF000000u) == v;
                }
            plain[static_cast<size_t>(y) * w + x] = ok;
        }
    return plain;
}

TEST(CairoWideRasterTest, plainPixelsOfEveryWideModeEqualTheSRGBDrawingWithinTwoLevels)
{
    SKIP_WITHOUT_HALF_FLOATS();
    const int w = 61, h = 37;
    const std::vector<uint32_t> reference = srgbScene(w, h);
    const std::vector<bool> plain = plainPixels(reference, w, h, {0xFFFFFF, 0xFF0000, 0xFFCC00});
    ASSERT_GT(std::count(plain.begin(), plain.end(), true), w * h / 5);
    for (RenderingMode m : kWideModes) {
        WideMode mode(m);
        CairoRasterDevice device(m, w, h, nullptr);
        HalfFrame frame(device, w, h);
        ASSERT_TRUE(frame.ctx && *frame.ctx);
        drawScene(*frame.ctx, w, h);
        frame.ctx->flushBlocking();
        const std::vector<uint32_t> ours = frame.toSRGB(m);
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (plain[i])
                worst = std::max(worst, channelDifference(ours[i], reference[i]));
        EXPECT_LE(worst, 2) << "mode " << m;
        RecordProperty("worst_mode_" + std::to_string(m), worst);
    }
}

TEST(CairoWideRasterTest, readPixelsGivesTheOutputCodesTheCallerAsksFor)
{
    SKIP_WITHOUT_HALF_FLOATS();
    WideMode mode(Rec2020);
    struct Case {
        HDRMode hdr;
        bool eightBits;
        int bits;
        uint32_t whiteWord; // 0 for half floats
    } cases[] = {{Gamma, true, 8, 0xFFFFFFFFu}, {Gamma, false, 16, 0}, {PQ, false, 10, 0}, {HLG, false, 10, 0}};
    for (const Case& c : cases) {
        auto info = DisplayInfo::makeSDR();
        info->hdrMode = c.hdr;
        CairoRasterDevice device(Rec2020, 16, 16, info);
        std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceRGB, 6, 3, 0, 0));
        ASSERT_TRUE(ctx && *ctx);
        ctx->fillSolidRect(0, 0, 6, 3, PaintServer(ColorSpec::from(0xFFFFFF)), 1, "", Properties::SrcOver);
        int bits = 0, stride = 0;
        std::unique_ptr<void, AlignedFree> px = ctx->readPixels(c.eightBits, bits, stride);
        ASSERT_NE(px, nullptr);
        EXPECT_EQ(bits, c.bits) << c.hdr;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(px.get()) % 32, 0u);
        EXPECT_EQ(stride % 32, 0);
        const auto* row = static_cast<const uint8_t*>(px.get()) + stride;
        uint32_t word;
        std::memcpy(&word, row + 5 * (bits == 16 ? 8 : 4), 4);
        if (c.whiteWord)
            EXPECT_EQ(word, c.whiteWord);
        else if (bits == 10)
            EXPECT_EQ(word >> 30, 3u); // packed 10-bit words carry the two top bits
        else
            EXPECT_EQ(word, 0x3C003C00u); // white: red and green halves 1.0
    }
}

TEST(CairoWideRasterTest, halfFloatPicturesAreDrawnAsTheirSRGBColours)
{
    SKIP_WITHOUT_HALF_FLOATS();
    WideMode mode(Rec2020);
    CairoRasterDevice device(Rec2020, 16, 16, nullptr);
    // A wide-gamut decode: half floats of Rec2020 linear light (flags 0).
    std::unique_ptr<RasterSurface> picture(device.createRasterSurface(SurfaceARGB, 4, 2, 0));
    ASSERT_NE(picture, nullptr);
    ASSERT_STREQ(picture->surfaceName(), "ARGB64");
    unsigned char* px = nullptr;
    int stride = 0;
    ASSERT_TRUE(picture->map(RasterSurface::AccessWrite, px, stride));
    const float red2020[4] = {0.6274f, 0.0691f, 0.0164f, 1.0f}, halfGrey[4] = {0.1070f, 0.1070f, 0.1070f, 0.5f};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            fp32_to_fp16_AVX2(y == 0 ? red2020 : halfGrey, reinterpret_cast<uint16_t*>(px + y * stride + 8 * x), 4);
    Surface::Ptr s = picture->getSurface(BackendCairo);
    ASSERT_NE(s, nullptr);
    cairo_surface_t* image = static_cast<CairoSurface*>(s.get())->image();
    ASSERT_EQ(cairo_image_surface_get_format(image), CAIRO_FORMAT_ARGB32);
    const unsigned char* data = cairo_image_surface_get_data(image);
    uint32_t red, grey;
    std::memcpy(&red, data, 4);
    std::memcpy(&grey, data + cairo_image_surface_get_stride(image), 4);
    EXPECT_LE(channelDifference(red, 0xFFFF0000u), 1) << std::hex << red;
    EXPECT_EQ(red >> 24, 0xFFu);
    // Premultiplied grey at half alpha: linear 0.214 is sRGB 128, times 0.5 = 64.
    EXPECT_EQ(grey >> 24, 128u);
    EXPECT_LE(channelDifference(grey, 0x80404040u), 1) << std::hex << grey;
}

TEST(CairoWideRasterTest, similarContextsOfAWideModeDrawAndCompositeIntoTheFrame)
{
    SKIP_WITHOUT_HALF_FLOATS();
    WideMode mode(DisplayP3);
    CairoRasterDevice device(DisplayP3, 32, 32, nullptr);
    HalfFrame frame(device, 8, 8);
    ASSERT_TRUE(frame.ctx && *frame.ctx);
    std::unique_ptr<PaintCtx> layer(frame.ctx->createSimilar(PaintCtx::UsageScene, 8, 8, SurfaceARGB, 0, 0));
    ASSERT_NE(layer, nullptr);
    ASSERT_TRUE(*layer);
    layer->fillSolidRect(0, 0, 8, 8, PaintServer(ColorSpec::from(0x0000FF)), 1, "", Properties::SrcOver);
    Surface::Ptr s = layer->getSurface(BackendCairo);
    ASSERT_NE(s, nullptr);
    frame.ctx->fillSolidRect(0, 0, 8, 8, PaintServer(ColorSpec::from(0x000000)), 1, "", Properties::SrcOver);
    frame.ctx->fillSurface(0, 0, 8, 8, s, Region{0, 0, 8, 8}, Matrix::identity, ColorSpec(0, 0, 0), 1, "", nullptr,
                           Properties::SrcOver);
    frame.ctx->flushBlocking();
    const std::vector<uint32_t> srgb = frame.toSRGB(DisplayP3);
    EXPECT_LE(channelDifference(srgb[9], 0xFF0000FFu), 1) << std::hex << srgb[9];
}

TEST(CairoWideRasterTest, coloursOutsideTheSRGBGamutAreClippedNotWrapped)
{
    SKIP_WITHOUT_HALF_FLOATS();
    WideMode mode(Rec2020);
    float r = 1.0f, g = 0.0f, b = 0.0f; // Rec2020 red lies outside sRGB
    wideframe::drawingColour(Rec2020, r, g, b);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 0.0f);
    float nr = NAN, ng = INFINITY, nb = -INFINITY;
    wideframe::drawingColour(scRGB, nr, ng, nb);
    EXPECT_EQ(nr, 0.0f); // NaN counts as 0
    EXPECT_EQ(ng, 1.0f);
    EXPECT_EQ(nb, 0.0f);
}

// A colour parsed in each mode, encoded, is the sRGB colour's codes; and back it is the colour.
TEST(CairoWideRasterTest, modeColoursEncodeToTheirSRGBCodesAndBack)
{
    for (RenderingMode mode : {sRGB, DisplayP3, Rec2020, scRGB}) {
        WideMode scope(mode);
        for (uint32_t hex : {0xC86432u, 0x2080C0u, 0xFFFFFFu, 0x000000u, 0x00FF00u}) {
            const ColorSpec c = ColorSpec::from(hex);
            const ColorSpec e = toSRGBEncoded(mode, c);
            const ColorSpec back = fromSRGBEncoded(mode, e);
            for (int k = 0; k < 3; ++k) {
                const float code = ((hex >> (16 - 8 * k)) & 0xFF) / 255.0f;
                EXPECT_NEAR(e[k], code, 0.5f / 255) << mode << " " << std::hex << hex << " " << k;
                EXPECT_NEAR(back[k], c[k], 1e-4f) << mode << " " << std::hex << hex << " " << k;
            }
        }
    }
    // Outside the sRGB gamut: clipped (a pure Rec2020 green has negative sRGB red and blue).
    WideMode scope(Rec2020);
    const ColorSpec e = toSRGBEncoded(Rec2020, ColorSpec(0, 1, 0));
    EXPECT_EQ(e[0], 0.0f);
    EXPECT_EQ(e[1], 1.0f);
    EXPECT_EQ(e[2], 0.0f);
}

// ---- the float raster against the sRGB mode's 8-bit drawing ----------------------------------

const std::string kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The same drawing as sRGB32 words: in the sRGB mode from its 8-bit pixels, in a wide mode from
// its flushed half-float frame.
template <typename Draw> std::vector<uint32_t> drawnInMode(RenderingMode m, int w, int h, Draw draw)
{
    WideMode mode(m);
    CairoRasterDevice device(m, w, h, nullptr);
    if (m == sRGB) {
        std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceRGB, w, h, 0, 0));
        draw(*ctx);
        std::vector<uint32_t> out;
        const unsigned char* px = ctx->pixels();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, px + static_cast<size_t>(y) * ctx->rowBytes() + 4 * x, 4);
                out.push_back(v | 0xFF000000u);
            }
        return out;
    }
    HalfFrame frame(device, w, h);
    if (!frame.ctx || !*frame.ctx)
        return {};
    draw(*frame.ctx);
    frame.ctx->flushBlocking();
    return frame.toSRGB(m);
}

// The worst channel difference of each wide mode's drawing from the sRGB one over the pixels
// painted wholly by one of the opaque paints (plainPixels); at least `least` of them.
template <typename Draw>
void expectWideEqualsSRGB(int w, int h, Draw draw, const std::string& what, const std::vector<uint32_t>& paints,
                          double least = 0.1)
{
    const std::vector<uint32_t> reference = drawnInMode(sRGB, w, h, draw);
    const std::vector<bool> plain = plainPixels(reference, w, h, paints);
    const auto compared = std::count(plain.begin(), plain.end(), true);
    EXPECT_GE(compared, static_cast<long>(least * w * h)) << what;
    ::testing::Test::RecordProperty("compared_" + what, static_cast<int>(compared));
    for (RenderingMode m : kWideModes) {
        const std::vector<uint32_t> ours = drawnInMode(m, w, h, draw);
        ASSERT_EQ(ours.size(), reference.size()) << what << " mode " << m;
        int worst = 0;
        size_t at = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (plain[i] && channelDifference(ours[i], reference[i]) > worst) {
                worst = channelDifference(ours[i], reference[i]);
                at = i;
            }
        ::testing::Test::RecordProperty("worst_" + what + "_mode_" + std::to_string(m), worst);
        EXPECT_LE(worst, 2) << what << " mode " << m << " at " << at % w << "," << at / w << std::hex << " ours "
                            << ours[at] << " sRGB " << reference[at];
    }
}

// Two overlapping translucent colours under every operator: the plain areas equal the sRGB
// mode's, the operators Cairo bounds only through the shape included.
void drawOperatorScene(PaintCtx& ctx, int op)
{
    ctx.fillSolidRect(0, 0, 40, 30, PaintServer(ColorSpec::from(0xF0E0D0)), 1, "", Properties::SrcOver);
    Properties::PaintParams under;
    under.fill = PaintServer(ColorSpec::from(0x3060C0));
    under.fillOpacity = 0.6f;
    ctx.fill(Matrix::identity, PathSpec::Rect(2, 2, 24, 20), under, 1, ClipList());
    Properties::PaintParams over;
    over.fill = PaintServer(ColorSpec::from(0xE04010));
    over.fillOpacity = 0.7f;
    over.compositeOperation = static_cast<Properties::CompositeOperation>(op);
    // A circle: antialiased edges inside and outside the first square.
    ctx.fill(Matrix(1, 0, 0, 1, 24, 16), PathSpec::Circle(0, 0, 11.3f), over, 1, ClipList());
}

TEST(CairoWideRasterTest, everyOperatorKeepsThePlainAreasOfTheSRGBMode)
{
    SKIP_WITHOUT_HALF_FLOATS();
    for (int op = Properties::SrcOver; op <= Properties::Lighten; ++op) {
        expectWideEqualsSRGB(
            40, 30, [op](PaintCtx& ctx) { drawOperatorScene(ctx, op); }, "operator_" + std::to_string(op), {0xF0E0D0},
            0.25);
    }
}

// Gradients: linear with a translucent stop and hard step, radial with a focal point outside the
// centre, in objectBoundingBox units, stroked and clipped: what lies outside them stays as the
// sRGB mode draws it.
TEST(CairoWideRasterTest, gradientsStrokesAndClipsKeepThePlainAreasOfTheSRGBMode)
{
    SKIP_WITHOUT_HALF_FLOATS();
    auto stopsOf = [](std::initializer_list<std::pair<float, uint32_t>> list, float lastOpacity) {
        svg::vector<PaintServer::Stop> stops;
        for (const auto& [offset, colour] : list) {
            PaintServer::Stop s;
            s.offset = offset;
            s.color = ColorSpec::from(colour);
            stops.append(s);
        }
        stops[stops.size() - 1].opacity = lastOpacity;
        return stops;
    };
    expectWideEqualsSRGB(
        64, 48,
        [&](PaintCtx& ctx) {
            ctx.fillSolidRect(0, 0, 64, 48, PaintServer(ColorSpec::from(0x202020)), 1, "", Properties::SrcOver);
            Properties::PaintParams linear;
            linear.fill.set(4, 0, 60, 0, stopsOf({{0, 0x00FF00}, {0.5f, 0xFF00FF}, {0.5f, 0x0000FF}, {1, 0xFFFFFF}}, 0.3f));
            ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 64, 20), linear, 0.9f, ClipList());
            Properties::PaintParams radial;
            radial.fill.set(0.3f, 0.4f, 0, 0.5f, 0.5f, 0.5f, stopsOf({{0, 0xFFFF00}, {1, 0x0080FF}}, 1));
            radial.fill.units = 0;
            ctx.setGradientBoundingBox(8, 22, 56, 46);
            ClipList clips;
            clips.append(Region{0, 24, 50, 48});
            ctx.fill(Matrix::identity, PathSpec::Rect(8, 22, 48, 24), radial, 1, clips);
            ctx.cancelGradientBoundingBox();
            Properties::PaintParams stroke;
            stroke.stroke = PaintServer(ColorSpec::from(0xC0FFC0));
            stroke.strokeWidth = 2.5f;
            stroke.strokeOpacity = 0.8f;
            ctx.stroke(Matrix(0.8f, 0.3f, -0.3f, 0.8f, 30, 20), PathSpec::Circle(0, 0, 14), stroke, 1, ClipList());
        },
        "gradients", {0x202020});
}

// A radial gradient of radius 0 paints its last stop in every mode.
TEST(CairoWideRasterTest, zeroRadiusRadialGradientsPaintTheirLastStopInEveryMode)
{
    SKIP_WITHOUT_HALF_FLOATS();
    expectWideEqualsSRGB(
        32, 32,
        [](PaintCtx& ctx) {
            Properties::PaintParams radial;
            svg::vector<PaintServer::Stop> stops;
            for (const auto& [offset, colour] : {std::pair{0.0f, 0xFFFF00u}, std::pair{1.0f, 0x0080FFu}}) {
                PaintServer::Stop stop;
                stop.offset = offset;
                stop.color = ColorSpec::from(colour);
                stops.append(stop);
            }
            radial.fill.set(16, 16, 0, 16, 16, 0, stops);
            radial.fill.units = 1;
            ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 32, 32), radial, 1, ClipList());
        },
        "zeroRadius", {0x0080FF}, 0.9);
}

// Pictures and layers: an 8-bit picture scaled and rotated (pixman's float bilinear), an A8
// picture in a tint, and a translucent layer composited at 0.5.
TEST(CairoWideRasterTest, picturesAndLayersKeepThePlainAreasOfTheSRGBMode)
{
    SKIP_WITHOUT_HALF_FLOATS();
    expectWideEqualsSRGB(
        48, 40,
        [](PaintCtx& ctx) {
            ctx.fillSolidRect(0, 0, 48, 40, PaintServer(ColorSpec::from(0xFFFFFF)), 1, "", Properties::SrcOver);
            Surface::Ptr picture = createCairoBitmap(sRGB, SurfaceARGB, 8, 8);
            Surface::Ptr mask = createCairoBitmap(sRGB, SurfaceA8, 8, 8);
            ASSERT_TRUE(picture && mask);
            cairo_surface_t* img = static_cast<CairoSurface*>(picture.get())->image();
            cairo_surface_t* alpha = static_cast<CairoSurface*>(mask.get())->image();
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const uint32_t a = (x + y) % 3 ? 255u : 128u;
                    const uint32_t r = x * 30 * a / 255, g = y * 30 * a / 255, b = 200 * a / 255;
                    const uint32_t v = a << 24 | r << 16 | g << 8 | b;
                    std::memcpy(cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img) + 4 * x, &v,
                                4);
                    cairo_image_surface_get_data(alpha)[y * cairo_image_surface_get_stride(alpha) + x] =
                        static_cast<uint8_t>(x * 36);
                }
            cairo_surface_mark_dirty(img);
            cairo_surface_mark_dirty(alpha);
            ctx.fillSurface(0, 0, 48, 40, picture, Region{0, 0, 8, 8}, Matrix(2.5f, 0.8f, -0.8f, 2.5f, 10, 2),
                            ColorSpec(0, 0, 0), 1, "", nullptr, Properties::SrcOver);
            ctx.fillSurface(0, 0, 48, 40, mask, Region{0, 0, 8, 8}, Matrix(1, 0, 0, 1, 36, 4),
                            ColorSpec::from(0x8020C0), 0.8f, "", nullptr, Properties::SrcOver);
            std::unique_ptr<PaintCtx> layer(ctx.createSimilar(PaintCtx::UsageScene, 30, 20, SurfaceARGB, 14, 18));
            ASSERT_TRUE(layer && *layer);
            layer->fillSolidRect(14, 18, 44, 38, PaintServer(ColorSpec::from(0x00A000)), 1, "", Properties::SrcOver);
            layer->fillSolidRect(20, 22, 34, 34, PaintServer(ColorSpec::from(0x000000)), 0.5f, "",
                                 Properties::SrcOver);
            Surface::Ptr s = layer->getSurface(BackendCairo);
            ASSERT_NE(s, nullptr);
            ctx.fillSurface(14, 18, 44, 38, s, Region{14, 18, 44, 38}, Matrix::identity, ColorSpec(0, 0, 0), 0.5f, "",
                            nullptr, Properties::SrcOver);
        },
        "pictures", {0xFFFFFF});
}

TEST(CairoWideRasterTest, glyphRunsKeepThePlainAreasOfTheSRGBMode)
{
    SKIP_WITHOUT_HALF_FLOATS();
    expectWideEqualsSRGB(
        96, 40,
        [](PaintCtx& ctx) {
            ctx.fillSolidRect(0, 0, 96, 40, PaintServer(ColorSpec::from(0xFFFFF0)), 1, "", Properties::SrcOver);
            ctx.setFont(26, nullptr, kSans, 0, 0, 0);
            PaintCtx::Glyph glyphs[4];
            for (int i = 0; i < 4; ++i) {
                glyphs[i].index = 36 + 7 * i; // DejaVu Sans glyphs of letters
                glyphs[i].x = 6 + 21.3f * i;
                glyphs[i].y = 30.4f;
            }
            Properties::PaintParams p;
            p.fill = PaintServer(ColorSpec::from(0x1040A0));
            ctx.fillAndStrokeGlyphs(Matrix::identity, p, glyphs, 4, 0, 1, ClipList());
            p.fill = PaintServer(ColorSpec::from(0xC02000));
            p.fillOpacity = 0.5f;
            p.stroke = PaintServer(ColorSpec::from(0x000000));
            p.strokeWidth = 0.8f;
            ctx.fillAndStrokeGlyphs(Matrix(1, 0, 0.3f, 1, 3, 4), p, glyphs, 4, 0, 1, ClipList());
        },
        "glyphs", {0xFFFFF0, 0x1040A0, 0x000000}, 0.3);
}

// ---- blends in linear light ------------------------------------------------------------------

// The linear light of an 8-bit sRGB code, and the nearest code of a linear value.
double toLinear(int code)
{
    const double v = code / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

int toCode(double linear)
{
    const double v = std::clamp(linear, 0.0, 1.0);
    return static_cast<int>(std::lround(255 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055)));
}

int component(uint32_t word, int k) // k: 0 red, 1 green, 2 blue
{
    return static_cast<int>((word >> (16 - 8 * k)) & 0xFF);
}

// The sRGB codes a linear-light mix of two colours gives: f of a over (1 - f) of b.
uint32_t mixed(uint32_t a, uint32_t b, double f)
{
    uint32_t out = 0xFF000000u;
    for (int k = 0; k < 3; ++k)
        out |= static_cast<uint32_t>(toCode(f * toLinear(component(a, k)) + (1 - f) * toLinear(component(b, k))))
               << (16 - 8 * k);
    return out;
}

// Small drawings whose pixels a linear-light mix predicts: translucency, coverage, group opacity,
// gradient stops and picture resampling, in every wide mode, within 2 levels; the sRGB mode mixes
// the codes instead (its value is stated to show the fixture tells the two apart).
TEST(CairoWideRasterTest, translucencyCoverageGroupsGradientsAndResamplingMixLinearLight)
{
    SKIP_WITHOUT_HALF_FLOATS();
    auto gradient = [](PaintCtx& ctx, uint32_t from, uint32_t to) {
        svg::vector<PaintServer::Stop> stops;
        for (uint32_t c : {from, to}) {
            PaintServer::Stop s;
            s.color = ColorSpec::from(c);
            s.offset = stops.empty() ? 0 : 1;
            stops.append(s);
        }
        Properties::PaintParams p;
        p.fill.set(0, 0, 15, 0, stops); // pixel centre x + 0.5 lies at t = (x + 0.5) / 15
        ctx.fill(Matrix::identity, PathSpec::Rect(0, 0, 16, 4), p, 1, ClipList());
    };
    auto picture = [](PaintCtx& ctx) {
        // Two pixels, black and white, scaled by 2 and moved by half a pixel: the centre of device
        // pixel 2 samples the picture half-way between them.
        Surface::Ptr pic = createCairoBitmap(sRGB, SurfaceRGB, 2, 1);
        cairo_surface_t* img = static_cast<CairoSurface*>(pic.get())->image();
        const uint32_t px[2] = {0xFF000000u, 0xFFFFFFFFu};
        std::memcpy(cairo_image_surface_get_data(img), px, 8);
        cairo_surface_mark_dirty(img);
        ctx.fillSurface(0, 0, 16, 4, pic, Region{0, 0, 2, 1}, Matrix(2, 0, 0, 2, 0.5f, 0), ColorSpec(0, 0, 0), 1, "",
                        nullptr, Properties::SrcOver);
    };
    struct Case {
        const char* what;
        std::function<void(PaintCtx&)> draw;
        int x, y;
        uint32_t linear; // what a linear-light mix gives
        uint32_t codes;  // what the sRGB mode's mix of codes gives
    } cases[] = {
        {"50 % blue over white",
         [](PaintCtx& c) {
             c.fillSolidRect(0, 0, 16, 4, PaintServer(ColorSpec::from(0xFFFFFF)), 1, "", Properties::SrcOver);
             c.fillSolidRect(0, 0, 16, 4, PaintServer(ColorSpec::from(0x0000FF)), 128 / 255.0f, "",
                             Properties::SrcOver);
         },
         5, 1, mixed(0x0000FF, 0xFFFFFF, 128 / 255.0), 0xFF7F7FFF},
        {"a white edge half-way across a black pixel",
         [](PaintCtx& c) {
             c.fillSolidRect(0, 0, 16, 4, PaintServer(ColorSpec::from(0x000000)), 1, "", Properties::SrcOver);
             Properties::PaintParams p;
             p.fill = PaintServer(ColorSpec::from(0xFFFFFF));
             c.fill(Matrix::identity, PathSpec::Rect(0, 0, 5.5f, 4), p, 1, ClipList());
         },
         5, 1, mixed(0xFFFFFF, 0x000000, 0.5), 0xFF808080},
        {"a black group at opacity 0.5 over white",
         [](PaintCtx& c) {
             c.fillSolidRect(0, 0, 16, 4, PaintServer(ColorSpec::from(0xFFFFFF)), 1, "", Properties::SrcOver);
             std::unique_ptr<PaintCtx> layer(c.createSimilar(PaintCtx::UsageScene, 16, 4, SurfaceARGB, 0, 0));
             ASSERT_TRUE(layer && *layer);
             layer->fillSolidRect(0, 0, 16, 4, PaintServer(ColorSpec::from(0x000000)), 1, "", Properties::SrcOver);
             c.fillSurface(0, 0, 16, 4, layer->getSurface(BackendCairo), Region{0, 0, 16, 4}, Matrix::identity,
                           ColorSpec(0, 0, 0), 0.5f, "", nullptr, Properties::SrcOver);
         },
         3, 2, mixed(0x000000, 0xFFFFFF, 0.5), 0xFF7F7F7F},
        {"a red to blue gradient at its midpoint", [&](PaintCtx& c) { gradient(c, 0xFF0000, 0x0000FF); }, 7, 1,
         mixed(0xFF0000, 0x0000FF, 0.5), 0xFF7F0080},
        {"a black to white gradient near a quarter", [&](PaintCtx& c) { gradient(c, 0x000000, 0xFFFFFF); }, 3, 1,
         mixed(0xFFFFFF, 0x000000, 3.5 / 15), 0xFF3B3B3B},
        {"a picture resampled half-way between black and white", picture, 2, 1, mixed(0xFFFFFF, 0x000000, 0.5),
         0xFF808080},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> srgb = drawnInMode(sRGB, 16, 4, c.draw);
        ASSERT_FALSE(srgb.empty());
        EXPECT_LE(channelDifference(srgb[c.y * 16 + c.x], c.codes), 2)
            << c.what << " in the sRGB mode" << std::hex << " " << srgb[c.y * 16 + c.x];
        ASSERT_GT(channelDifference(c.linear, c.codes), 20) << c.what << ": the fixture tells the two apart";
        for (RenderingMode m : kWideModes) {
            const std::vector<uint32_t> ours = drawnInMode(m, 16, 4, c.draw);
            ASSERT_FALSE(ours.empty());
            const uint32_t got = ours[c.y * 16 + c.x];
            EXPECT_LE(channelDifference(got, c.linear), 2)
                << c.what << " mode " << m << std::hex << " ours " << got << " linear light " << c.linear;
        }
    }
}

// The operators on premultiplied linear light of the mode's gamut: inside the circle of the
// operator scene, over the background and over the translucent square, each wide mode gives what
// the operator's formula gives on the mode's own components (destination opaque), within 2
// levels. (The component product, darken and lighten depend on the primaries they run in.)
TEST(CairoWideRasterTest, operatorsBlendLinearLight)
{
    SKIP_WITHOUT_HALF_FLOATS();
    using Blend = std::function<double(double s, double sa, double d)>; // premultiplied, da = 1
    struct Case {
        int op;
        Blend blend;
    } cases[] = {
        {Properties::SrcOver, [](double s, double sa, double d) { return s + d * (1 - sa); }},
        {Properties::Multiply, [](double s, double, double d) { return s * d; }}, // the component product
        {Properties::Screen, [](double s, double, double d) { return s + d - s * d; }},
        {Properties::Add, [](double s, double, double d) { return s + d; }},
        {Properties::Darken, [](double s, double sa, double d) { return s + d - std::max(s, d * sa); }},
        {Properties::Lighten, [](double s, double sa, double d) { return s + d - std::min(s, d * sa); }},
        {Properties::Xor, [](double, double sa, double d) { return d * (1 - sa); }},
        {Properties::DstOver, [](double, double, double d) { return d; }},
    };
    const double sa = 178 / 255.0; // 0.7 in the 1/255 steps opacities are drawn in
    for (const Case& c : cases)
        for (RenderingMode m : kWideModes) {
            const std::vector<uint32_t> ours =
                drawnInMode(m, 40, 30, [&](PaintCtx& ctx) { drawOperatorScene(ctx, c.op); });
            ASSERT_FALSE(ours.empty());
            WideMode scope(m); // the paints' components in the mode
            const ColorSpec background = ColorSpec::from(0xF0E0D0), square = ColorSpec::from(0x3060C0),
                            circle = ColorSpec::from(0xE04010);
            // (32, 16): the circle over the background; (20, 14): the circle over the square.
            for (const auto& [x, y, overSquare] : {std::tuple{32, 16, false}, std::tuple{20, 14, true}}) {
                ColorSpec result;
                for (int k = 0; k < 3; ++k) {
                    const double d = overSquare ? 0.6 * square[k] + 0.4 * background[k] : background[k];
                    result[k] = static_cast<float>(c.blend(sa * circle[k], sa, d));
                }
                const ColorSpec encoded = toSRGBEncoded(m, result);
                uint32_t want = 0xFF000000u;
                for (int k = 0; k < 3; ++k)
                    want |= static_cast<uint32_t>(std::lround(255 * encoded[k])) << (16 - 8 * k);
                const uint32_t got = ours[static_cast<size_t>(y) * 40 + x];
                EXPECT_LE(channelDifference(got, want), 2) << "operator " << c.op << " mode " << m << " at " << x << ","
                                                           << y << std::hex << " ours " << got << " want " << want;
            }
        }
}

// What the 8-bit working pixels lost: colours outside the sRGB gamut and values above 1 keep
// their value in the frame.
TEST(CairoWideRasterTest, wideColoursAndPicturesKeepTheirGamut)
{
    SKIP_WITHOUT_HALF_FLOATS();
    struct Case {
        RenderingMode mode;
        float r, g, b;
    } cases[] = {{Rec2020, 0, 1, 0}, {DisplayP3, 1, 0, 0}, {scRGB, -0.2f, 1.1f, 0.05f}};
    for (const Case& c : cases) {
        WideMode mode(c.mode);
        CairoRasterDevice device(c.mode, 16, 16, nullptr);
        HalfFrame frame(device, 6, 4);
        ASSERT_TRUE(frame.ctx && *frame.ctx);
        frame.ctx->fillSolidRect(0, 0, 6, 4, PaintServer(ColorSpec(c.r, c.g, c.b)), 1, "", Properties::SrcOver);
        // A half-float picture of the mode (a wide-gamut decode): the same colour at 4 times.
        std::unique_ptr<RasterSurface> picture(device.createRasterSurface(SurfaceARGB, 2, 2, 0));
        ASSERT_NE(picture, nullptr);
        unsigned char* px = nullptr;
        int stride = 0;
        ASSERT_TRUE(picture->map(RasterSurface::AccessWrite, px, stride));
        const float bright[4] = {4 * c.r, 4 * c.g, 4 * c.b, 1};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                fp32_to_fp16_AVX2(bright, reinterpret_cast<uint16_t*>(px + y * stride + 8 * x), 4);
        Surface::Ptr s = picture->getSurface(BackendCairo);
        ASSERT_NE(s, nullptr);
        frame.ctx->fillSurface(0, 0, 6, 4, s, Region{0, 0, 2, 2}, Matrix(1, 0, 0, 1, 4, 2), ColorSpec(0, 0, 0), 1, "",
                               nullptr, Properties::SrcOver);
        // Resampled (scaled by 1.5 at the left): still 4 times, not capped at 1.
        frame.ctx->fillSurface(0, 0, 6, 4, s, Region{0, 0, 2, 2}, Matrix(1.5f, 0, 0, 1.5f, 0, 0), ColorSpec(0, 0, 0),
                               1, "", nullptr, Properties::SrcOver);
        frame.ctx->flushBlocking();
        const float want[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(frame.channel(3, 1, k), want[k], 4e-3f) << c.mode << " channel " << k;
            EXPECT_NEAR(frame.channel(5, 3, k), 4 * want[k], 2e-2f) << c.mode << " picture channel " << k;
            EXPECT_NEAR(frame.channel(1, 1, k), 4 * want[k], 2e-2f) << c.mode << " resampled channel " << k;
        }
    }
}

// Hostile colours never put NaN or infinities into the frame; the 8-bit read-back stays defined.
TEST(CairoWideRasterTest, nonFiniteColoursBecomeFiniteValues)
{
    SKIP_WITHOUT_HALF_FLOATS();
    WideMode mode(scRGB);
    CairoRasterDevice device(scRGB, 16, 16, nullptr);
    HalfFrame frame(device, 4, 2);
    ASSERT_TRUE(frame.ctx && *frame.ctx);
    frame.ctx->fillSolidRect(0, 0, 4, 2, PaintServer(ColorSpec(NAN, INFINITY, -INFINITY)), 1, "",
                             Properties::SrcOver);
    frame.ctx->flushBlocking();
    EXPECT_EQ(frame.channel(1, 1, 0), 0.0f);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(std::isfinite(frame.channel(1, 1, k))) << k;
    int bits = 0, stride = 0;
    std::unique_ptr<void, AlignedFree> px = frame.ctx->readPixels(true, bits, stride);
    ASSERT_NE(px, nullptr);
    uint32_t word;
    std::memcpy(&word, px.get(), 4);
    EXPECT_EQ(word, 0xFF00FF00u); // red 0 (NaN), green saturated, blue 0
}

// Sizes the working pixels refuse give no context rather than a crash.
TEST(CairoWideRasterTest, refusedSizesGiveNoContext)
{
    SKIP_WITHOUT_HALF_FLOATS();
    WideMode mode(Rec2020);
    CairoRasterDevice device(Rec2020, 16, 16, nullptr);
    const int sizes[][2] = {{40000, 4}, {4, 40000}, {30000, 30000}, {0, 8}, {-5, 8}};
    for (const auto& size : sizes) {
        std::unique_ptr<CairoPaintCtx> ctx(createCairoRasterCtx(&device, SurfaceARGB, size[0], size[1], 0, 0));
        ASSERT_NE(ctx, nullptr);
        EXPECT_FALSE(*ctx) << size[0] << "x" << size[1];
        ctx->fillSolidRect(0, 0, 8, 8, PaintServer(ColorSpec(1, 1, 1)), 1, "", Properties::SrcOver);
        EXPECT_EQ(ctx->getSurface(BackendCairo), nullptr);
    }
}

// Premultiplied ARGB32 results painted wholly by one of the paints: a 3 x 3 neighbourhood of one
// word whose colour, unpremultiplied, is a paint's within 2 levels, or transparent.
std::vector<bool> plainResultPixels(const std::vector<uint32_t>& words, int w, int h,
                                    const std::vector<uint32_t>& paints)
{
    std::vector<bool> plain(words.size(), false);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t v = words[static_cast<size_t>(y) * w + x];
            const uint32_t a = v >> 24;
            bool ok = a == 0;
            for (uint32_t paint : paints) {
                if (ok || a < 64)
                    break;
                int worst = 0;
                for (int k = 0; k < 3; ++k)
                    worst = std::max(
                        worst, std::abs(static_cast<int>((component(v, k) * 255 + a / 2) / a) - component(paint, k)));
                ok = worst <= 2;
            }
            for (int dy = -1; dy <= 1 && ok; ++dy)
                for (int dx = -1; dx <= 1 && ok; ++dx) {
                    const int nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    ok = words[static_cast<size_t>(ny) * w + nx] == v;
                }
            plain[static_cast<size_t>(y) * w + x] = ok;
        }
    return plain;
}

// The filter slots on a wide context's half-float layers run the kernels' HDR forms (ARGB64 blur,
// half-float colour matrix, src_in and src_out) and the other operators in floats, into
// half-float results; where a result is painted wholly by one of the layers' paints it equals
// the sRGB mode's 8-bit slot within 2 levels (the HDR forms themselves equal the 8-bit ones on
// the same values: SoftwareFiltersHDRTest).
TEST(CairoWideRasterTest, filterSlotsOnHalfFloatLayersKeepThePlainAreasOfTheSRGBSlots)
{
    SKIP_WITHOUT_HALF_FLOATS();
    const float sepia[4][5] = {{0.39f, 0.77f, 0.19f, 0, 0.02f},
                               {0.35f, 0.69f, 0.17f, 0, 0},
                               {0.27f, 0.53f, 0.13f, 0, -0.05f},
                               {0, 0, 0, 1, 0}};
    // Each slot on two layers A and B; the result as premultiplied ARGB32 words of its area.
    struct Slot {
        const char* name;
        std::function<SurfacePtr(CairoPaintCtx&, const SurfacePtr&, const SurfacePtr&, Region&)> run;
    } slots[] = {
        {"blur",
         [](CairoPaintCtx& c, const SurfacePtr& a, const SurfacePtr&, Region& out) {
             return c.filterGaussian(0, 0, a, Region{0, 0, 32, 24}, 2.5f, 1.2f, out, false);
         }},
        {"colour matrix",
         [&](CairoPaintCtx& c, const SurfacePtr& a, const SurfacePtr&, Region& out) {
             out = Region{2, 2, 30, 22};
             return c.filterColorMatrix(0, 0, a, out, sepia);
         }},
        {"src_in",
         [](CairoPaintCtx& c, const SurfacePtr& a, const SurfacePtr& b, Region& out) {
             float k = 1;
             return c.filterComposition(Region{0, 0, 32, 24}, SurfaceARGB, Properties::SrcIn, 0, 0, a,
                                        Region{0, 0, 32, 24}, ColorSpec(0, 0, 0), 1, 0, 0, b, Region{0, 0, 32, 24},
                                        ColorSpec(0, 0, 0), 0.8f, out, k);
         }},
        {"src_out with a flood",
         [](CairoPaintCtx& c, const SurfacePtr& a, const SurfacePtr&, Region& out) {
             float k = 1;
             return c.filterComposition(Region{0, 0, 32, 24}, SurfaceARGB, Properties::SrcOut, 0, 0, a,
                                        Region{0, 0, 32, 24}, ColorSpec(0, 0, 0), 1, 0, 0, nullptr,
                                        Region{4, 6, 20, 18}, ColorSpec::from(0x40A0FF), 0.7f, out, k);
         }},
    };
    // The other operators (blend modes among them) in floats, A over a flood or a layer.
    std::vector<Slot> all(std::begin(slots), std::end(slots));
    for (int op : {Properties::SrcOver, Properties::SrcAtop, Properties::Xor, Properties::Multiply, Properties::Screen,
                   Properties::Darken, Properties::Lighten, Properties::Add})
        all.push_back(Slot{"operator", [op](CairoPaintCtx& c, const SurfacePtr& a, const SurfacePtr& b, Region& out) {
                               float k = 1;
                               const bool flood = op == Properties::Screen || op == Properties::Xor;
                               return c.filterComposition(
                                   Region{0, 0, 32, 24}, SurfaceARGB, static_cast<Properties::CompositeOperation>(op),
                                   0, 0, a, Region{0, 0, 32, 24}, ColorSpec(0, 0, 0), 0.9f, 0, 0, flood ? nullptr : b,
                                   Region{2, 3, 30, 20}, ColorSpec::from(0xFFC040), 0.8f, out, k);
                           }});
    all.push_back(Slot{"arithmetic", [](CairoPaintCtx& c, const SurfacePtr& a, const SurfacePtr& b, Region& out) {
                           const float k[4] = {0.6f, 0.5f, 0.4f, -0.05f};
                           return c.filterArithmetic(Region{0, 0, 32, 24}, k, 0, 0, a, Region{0, 0, 32, 24},
                                                     ColorSpec(0, 0, 0), 0.9f, 0, 0, b, Region{0, 0, 32, 24},
                                                     ColorSpec(0, 0, 0), 1, out);
                       }});
    auto layers = [](CairoPaintCtx& frame, SurfacePtr& a, SurfacePtr& b) {
        std::unique_ptr<PaintCtx> la(frame.createSimilar(PaintCtx::UsageScene, 32, 24, SurfaceARGB, 0, 0));
        std::unique_ptr<PaintCtx> lb(frame.createSimilar(PaintCtx::UsageScene, 32, 24, SurfaceARGB, 0, 0));
        Properties::PaintParams p;
        p.fill = PaintServer(ColorSpec::from(0xE03020));
        la->fill(Matrix::identity, PathSpec::Circle(14, 12, 8.5f), p, 1, ClipList());
        p.fill = PaintServer(ColorSpec::from(0x20C040));
        p.fillOpacity = 0.6f;
        la->fill(Matrix::identity, PathSpec::Rect(16, 4, 12, 16), p, 1, ClipList());
        p.fill = PaintServer(ColorSpec::from(0x2040FF));
        p.fillOpacity = 0.75f;
        lb->fill(Matrix::identity, PathSpec::Rect(6, 8, 22, 12), p, 1, ClipList());
        a = la->getSurface(BackendCairo);
        b = lb->getSurface(BackendCairo);
    };
    auto words = [](const SurfacePtr& s) {
        std::vector<uint32_t> out;
        cairo_surface_t* img = static_cast<CairoSurface*>(s.get())->image(); // a half-float result's bytes
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x) {
                uint32_t v;
                std::memcpy(&v, cairo_image_surface_get_data(img) + y * cairo_image_surface_get_stride(img) + 4 * x,
                            4);
                out.push_back(v);
            }
        return out;
    };
    for (const Slot& slot : all) {
        std::vector<uint32_t> reference;
        Region referenceArea;
        {
            WideMode mode(sRGB);
            CairoRasterDevice device(sRGB, 32, 24, nullptr);
            CairoPaintCtx frame(&device, SurfaceARGB, 32, 24, 0, 0);
            SurfacePtr a, b;
            layers(frame, a, b);
            SurfacePtr r = slot.run(frame, a, b, referenceArea);
            ASSERT_NE(r, nullptr) << slot.name;
            reference = words(r);
        }
        for (RenderingMode m : kWideModes) {
            WideMode mode(m);
            CairoRasterDevice device(m, 32, 24, nullptr);
            CairoPaintCtx frame(&device, SurfaceARGB, 32, 24, 0, 0);
            SurfacePtr a, b;
            layers(frame, a, b);
            ASSERT_NE(static_cast<CairoSurface*>(a.get())->halves(), nullptr);
            Region area;
            SurfacePtr r = slot.run(frame, a, b, area);
            ASSERT_NE(r, nullptr) << slot.name << " mode " << m;
            EXPECT_NE(static_cast<CairoSurface*>(r.get())->halves(), nullptr) << slot.name << " keeps half floats";
            EXPECT_EQ(area, referenceArea) << slot.name;
            const std::vector<uint32_t> ours = words(r);
            ASSERT_EQ(ours.size(), reference.size()) << slot.name;
            const std::vector<bool> plain =
                plainResultPixels(reference, area.width(), area.height(), {0xE03020, 0x20C040, 0x2040FF, 0xFFC040});
            const auto compared = std::count(plain.begin(), plain.end(), true);
            EXPECT_GE(compared, static_cast<long>(ours.size() / 20)) << slot.name;
            int worst = 0;
            for (size_t i = 0; i < ours.size(); ++i)
                if (plain[i])
                    worst = std::max(worst, std::max(channelDifference(ours[i], reference[i]),
                                                     std::abs(int(ours[i] >> 24) - int(reference[i] >> 24))));
            EXPECT_LE(worst, 2) << slot.name << " mode " << m;
        }
    }
}

// A half-float layer of w x h of one premultiplied colour (alpha 1 unless given), drawn by the
// frame's own drawing (the colour in the mode's components).
SurfacePtr flatLayer(CairoPaintCtx& frame, int w, int h, const ColorSpec& colour, float alpha = 1)
{
    std::unique_ptr<PaintCtx> layer(frame.createSimilar(PaintCtx::UsageScene, w, h, SurfaceARGB, 0, 0));
    if (!layer || !*layer)
        return nullptr;
    layer->fillSolidRect(0, 0, w, h, PaintServer(colour), alpha, "", Properties::SrcOver);
    return layer->getSurface(BackendCairo);
}

float halfAt(const SurfacePtr& s, int x, int y, int c)
{
    const CairoSurface::Halves* h = static_cast<const CairoSurface*>(s.get())->halves();
    uint16_t bits;
    std::memcpy(&bits, h->memory.get() + static_cast<size_t>(y) * h->stride + static_cast<size_t>(x) * 8 + 2 * c, 2);
    float f;
    fp16_to_fp32_AVX2(&bits, &f, 1);
    return f;
}

// The filter slots on linear light: a blur mixes light (the two columns at a black-white edge
// average 0.5 in linear light, where the sRGB mode's codes average about 128); the colour-space
// slot runs the sRGB curve in floats without clipping (scRGB values beyond 0..1 kept); the
// alpha-row colour matrix (luminanceToAlpha) gives float alphas, not 1/255 steps.
TEST(CairoWideRasterTest, filterSlotsWorkOnLinearLightInFloats)
{
    SKIP_WITHOUT_HALF_FLOATS();
    for (RenderingMode m : kWideModes) {
        WideMode mode(m);
        CairoRasterDevice device(m, 32, 8, nullptr);
        CairoPaintCtx frame(&device, SurfaceARGB, 32, 8, 0, 0);
        std::unique_ptr<PaintCtx> edge(frame.createSimilar(PaintCtx::UsageScene, 32, 8, SurfaceARGB, 0, 0));
        ASSERT_TRUE(edge && *edge);
        edge->fillSolidRect(0, 0, 16, 8, PaintServer(ColorSpec::from(0x000000)), 1, "", Properties::SrcOver);
        edge->fillSolidRect(16, 0, 32, 8, PaintServer(ColorSpec::from(0xFFFFFF)), 1, "", Properties::SrcOver);
        Region out;
        SurfacePtr blurred =
            frame.filterGaussian(0, 0, edge->getSurface(BackendCairo), Region{0, 0, 32, 8}, 3, 0, out, false);
        ASSERT_NE(blurred, nullptr) << m;
        const int x15 = 15 - out.x0, x16 = 16 - out.x0;
        // Green: white's share of each gamut's white is 1 on every channel.
        EXPECT_NEAR((halfAt(blurred, x15, 4, 1) + halfAt(blurred, x16, 4, 1)) / 2, 0.5f, 0.02f) << m;

        // The curve both ways, unclipped: 0.5 and (scRGB) 1.5 and -0.25 as linear values.
        const ColorSpec value = m == scRGB ? ColorSpec(1.5f, 0.5f, -0.25f) : ColorSpec(0.5f, 0.5f, 0.5f);
        SurfacePtr flat = flatLayer(frame, 8, 4, value);
        ASSERT_NE(flat, nullptr);
        SurfacePtr encoded = frame.filterColorSpace(0, 0, flat, Region{0, 0, 8, 4}, false);
        ASSERT_NE(encoded, nullptr) << m;
        ASSERT_NE(static_cast<CairoSurface*>(encoded.get())->halves(), nullptr) << "half floats kept";
        auto encode = [](float v) {
            const float a = std::fabs(v);
            const float e = a <= 0.0031308f ? 12.92f * a : 1.055f * std::pow(a, 1 / 2.4f) - 0.055f;
            return v < 0 ? -e : e;
        };
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(halfAt(encoded, 3, 2, k), encode(value[k]), 2e-3f) << m << " channel " << k;
        SurfacePtr back = frame.filterColorSpace(0, 0, encoded, Region{0, 0, 8, 4}, true);
        ASSERT_NE(back, nullptr);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(halfAt(back, 3, 2, k), value[k], 3e-3f) << m << " round trip, channel " << k;
        // An area reaching past the layer: transparent there, the layer's pixels where it lies.
        SurfacePtr wider = frame.filterColorSpace(0, 0, flat, Region{-2, 0, 10, 4}, false);
        ASSERT_NE(wider, nullptr);
        EXPECT_EQ(wider->width, 12);
        EXPECT_EQ(halfAt(wider, 1, 1, 3), 0.0f);
        EXPECT_EQ(halfAt(wider, 11, 1, 3), 0.0f);
        EXPECT_NEAR(halfAt(wider, 2, 1, 1), encode(value[1]), 2e-3f);
        // A translucent layer: the curve on unpremultiplied values, alpha kept.
        SurfacePtr half = frame.filterColorSpace(0, 0, flatLayer(frame, 8, 4, ColorSpec(0.5f, 0.5f, 0.5f), 0.4f),
                                                 Region{0, 0, 8, 4}, false);
        ASSERT_NE(half, nullptr);
        EXPECT_NEAR(halfAt(half, 1, 1, 3), 0.4f, 3e-3f);
        EXPECT_NEAR(halfAt(half, 1, 1, 0), 0.4f * encode(0.5f), 3e-3f);

        // luminanceToAlpha: alpha = 0.2125 R + 0.7154 G + 0.0721 B of the values, colour 0.
        const float lum[4][5] = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0.2125f, 0.7154f, 0.0721f, 0, 0}};
        SurfacePtr alpha =
            frame.filterColorMatrix(0, 0, flatLayer(frame, 8, 4, ColorSpec(0.3f, 0.3f, 0.3f)), Region{0, 0, 8, 4}, lum);
        ASSERT_NE(alpha, nullptr);
        ASSERT_NE(static_cast<CairoSurface*>(alpha.get())->halves(), nullptr) << "half floats kept";
        EXPECT_NEAR(halfAt(alpha, 2, 2, 3), 0.3f, 5e-4f) << m << " (a byte would give 0.302)";
        EXPECT_EQ(halfAt(alpha, 2, 2, 0), 0.0f);
        SurfacePtr bright =
            frame.filterColorMatrix(0, 0, flatLayer(frame, 8, 4, ColorSpec(2, 2, 2)), Region{0, 0, 8, 4}, lum);
        ASSERT_NE(bright, nullptr);
        EXPECT_EQ(halfAt(bright, 2, 2, 3), 1.0f) << "alpha stays within 0..1";
    }
}

} // namespace
