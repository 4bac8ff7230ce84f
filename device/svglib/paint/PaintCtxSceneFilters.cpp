// The filter slots of scene contexts: colour matrices and in/out compositions become shader
// steps of the zones; a Gaussian blur becomes one or two nine-sample passes, rendered into
// intermediate GPU surfaces only where a later pass samples them, on a reduced copy for large
// deviations. Every failure gives null, without a message: the filter engine falls back.
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/SoftwareFilters.h"
#include "device/svglib/paint/Surface3D.h"
#include "device/svglib/paint/GaussianTaps.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace svg {

namespace {

using Scene = PaintCtxScene::Scene;
using Shader = PaintCtxScene::Shader;
using Texture = PaintCtxScene::Texture;
using vec4 = PaintCtxScene::vec4;

// Deviations above this are blurred on a copy reduced to this deviation.
constexpr float kMaxPassDeviation = 3.2f;
// Passed to computeGaussianFiltersTaps, whose results go into five-entry arrays: a centre and four
// more offsets and weights, which feed the nine-sample op. A change here has to agree with those
// arrays and with the uniform layout in filterGaussian.
constexpr unsigned kPassTaps = 17;

// The translation in e and f is not looked at; filterGaussian tests it separately against the
// zone's corner.
bool nearIdentityScale(const Matrix& m)
{
    return m.a > 0.9999f && m.a < 1.0001f && m.b == 0 && m.c == 0 && m.d > 0.9999f && m.d < 1.0001f;
}

int allocatedWidth(const Surface& s)
{
    // A Surface3D's texture can differ in size from its logical width, so the texture's size wins
    // when it is set; otherwise width is used.
    const auto* gpu = dynamic_cast<const Surface3D*>(&s);
    return gpu && gpu->textureWidth > 0 ? gpu->textureWidth : s.width;
}

int allocatedHeight(const Surface& s)
{
    const auto* gpu = dynamic_cast<const Surface3D*>(&s);
    return gpu && gpu->textureHeight > 0 ? gpu->textureHeight : s.height;
}

} // namespace

// True when a blur may sample the surface without colour conversion. A colour surface that fails
// is first drawn through a scene by filterGaussian, which costs one more rendering.
bool PaintCtxScene::inWorkingSpace(const Surface& s) const
{
    if (s.planes != 1 || s.matrix != 0 || (s.colourFlags & 0x40) == 0)
        return false;
    // Without a device the sRGB rule applies. That mode takes sRGB-encoded values, transfer 13 in
    // H.273; the others require 8, which is linear.
    switch (getDevice() ? getDevice()->getRenderingMode() : sRGB) {
    case sRGB:
        return s.primaries == 1 && s.transfer == 13;
    case scRGB:
        return s.primaries == 1 && s.transfer == 8;
    case DisplayP3:
        return s.primaries == 12 && s.transfer == 8;
    case Rec2020:
        return s.primaries == 9 && s.transfer == 8;
    default:
        return s.primaries == 2 && s.transfer == 8;
    }
}

// Draws the scene into a temporary context with its origin at (0, 0), so the scene must already be
// in local pixels. Sizes below 1 give null.
SurfacePtr PaintCtxScene::renderToSurface(const std::shared_ptr<Scene>& s, SurfaceType type, int width, int height)
{
    PaintDevice* device = getDevice();
    if (!device || width < 1 || height < 1)
        return nullptr;
    std::unique_ptr<PaintCtx> ctx(device->createPaintCtx(width, height, type, 0, 0));
    auto* target = dynamic_cast<PaintCtxScene*>(ctx.get());
    // The flush comes before getSurface because the context is destroyed on return, and the
    // surface must hold its finished pixels by then.
    if (!target || !*target || !target->renderScene(s) || target->flushBlocking() < 0)
        return nullptr;
    return target->getSurface(device->getBackend());
}

// Settles the input surface and the area it covers (sampleArea), then blurs across and after that
// down, the second pass reading the first one's output. The result may be src itself, a scene
// whose last pass is still to be drawn, or a rendered surface.
SurfacePtr PaintCtxScene::filterGaussian(int x, int y, const SurfacePtr& src, const Region& srcArea, float stdDevX,
                                         float stdDevY, Region& resultArea, bool keepOpaque)
{
    PaintDevice* device = getDevice();
    if (!src || !device)
        return nullptr;
    const Backend own = device->getBackend();
    const bool srcIsScene = src->backend == BackendScene;
    if (!srcIsScene && src->backend != own)
        return nullptr;
    filterGaussianCalcROI(srcArea, stdDevX, stdDevY, resultArea, keepOpaque);
    // An axis is skipped when its deviation is below 0.4 and the computed area kept its edges. At
    // deviation 0.3 with a moved edge the pass still runs, so filterGaussianCalcROI has to fill
    // resultArea first.
    const bool needX = !(stdDevX < 0.4f && resultArea.x0 == srcArea.x0 && resultArea.x1 == srcArea.x1);
    const bool needY = !(stdDevY < 0.4f && resultArea.y0 == srcArea.y0 && resultArea.y1 == srcArea.y1);
    if (!needX && !needY)
        return src;
    if (resultArea.isEmpty())
        return nullptr;
    // One large axis sets this for both: the passes then work in reduced local pixels, and each
    // one is rendered.
    const bool downscale = stdDevX > kMaxPassDeviation || stdDevY > kMaxPassDeviation;
    const DisplayInfo& display = displayInfo();

    SurfacePtr input;
    Region sampleArea;
    // A device surface holds the filter position (x, y) in its first pixel.
    const Region srcPixels{x, y, x + src->width, y + src->height};
    if (!downscale && !srcIsScene && (src->surfaceType == SurfaceA8 || inWorkingSpace(*src))) {
        input = src;
        sampleArea = srcPixels;
    } else if (!downscale && srcIsScene) {
        const auto* scene = static_cast<const Scene*>(src.get());
        if (scene->zones.size() == 1) {
            const Zone& z = scene->zones.front();
            const Shader* s = z.shader.get();
            // The conditional yields a temporary copy of the bytes, which the const reference
            // keeps alive. With no shader it is empty, so both flags below are false and s is not
            // dereferenced.
            const std::vector<uint8_t>& p = s ? s->program.bytes : std::vector<uint8_t>();
            const bool texAlpha = p.size() == 1 && p[0] == OpTexAlpha;
            // One op byte and its four operand bytes. A longer program has further steps, which
            // sampling the texture directly would drop.
            const bool texColor = p.size() == 5 && p[0] == OpTexColor;
            if ((texAlpha || texColor) && s->textures.size() == 1 && s->textures[0].surface && z.region == srcArea) {
                const Texture& t = s->textures[0];
                // The pass samples the surface with its first pixel at the zone's corner: taken
                // as it is only when the zone already places it there.
                const bool placed = nearIdentityScale(t.matrix) &&
                                    std::fabs(t.rect[0] + t.matrix.e - z.region.x0) < 1e-3f &&
                                    std::fabs(t.rect[1] + t.matrix.f - z.region.y0) < 1e-3f;
                // This also turns away PQ and HLG textures, whose program is five bytes long as
                // well but whose transfer is neither 8 nor 13.
                const bool fits = texAlpha ? t.surface->surfaceType == SurfaceA8 : inWorkingSpace(*t.surface);
                if (placed && fits && t.surface->backend == own) {
                    input = t.surface;
                    sampleArea = z.region;
                }
            }
        }
    }

    Region passArea = resultArea;
    if (!input) {
        std::shared_ptr<Scene> q;
        if (srcIsScene) {
            q = std::static_pointer_cast<Scene>(src);
        } else {
            q = std::make_shared<Scene>(src->surfaceType, srcArea);
            q->zones.push_back(
                Zone{srcArea, std::make_shared<Shader>(Shader::texture(src, srcPixels, Matrix::identity, display))});
        }
        const int w0 = resultArea.width(), h0 = resultArea.height();
        // Deviation 6.4 on a result 200 wide gives 200 * 3.2 / 6.4 = 100. The lower bound of 1
        // matters for huge deviations, as renderToSurface refuses an empty size.
        const int w = stdDevX > kMaxPassDeviation
                          ? std::max(1, roundNearest(static_cast<float>(w0) * kMaxPassDeviation / stdDevX))
                          : w0;
        const int h = stdDevY > kMaxPassDeviation
                          ? std::max(1, roundNearest(static_cast<float>(h0) * kMaxPassDeviation / stdDevY))
                          : h0;
        // Taken from the rounded size, not from the deviation, so that the result area maps
        // exactly onto w by h pixels: 201 wide at deviation 8 rounds 80.4 to 80, and the scale is
        // 80 / 201.
        const float sx = static_cast<float>(w) / static_cast<float>(w0);
        const float sy = static_cast<float>(h) / static_cast<float>(h0);
        // Zones are in device pixels: the rendering's first pixel lies at the result's corner.
        const float tx = static_cast<float>(-resultArea.x0) * sx;
        const float ty = static_cast<float>(-resultArea.y0) * sy;
        // The source's edges in the rendering's pixels. With a result from -10 to 110, a source
        // from 0 to 100 and scale 0.5, tx is 5 and the edges are 5 and 55.
        const float X0 = srcArea.x0 * sx + tx, X1 = srcArea.x1 * sx + tx;
        const float Y0 = srcArea.y0 * sy + ty, Y1 = srcArea.y1 * sy + ty;
        // Rounded outward, so that partly covered edge pixels stay in the copy.
        sampleArea =
            Region{deviceCoordinate(std::floor(std::min(X0, X1))), deviceCoordinate(std::floor(std::min(Y0, Y1))),
                   deviceCoordinate(std::ceil(std::max(X0, X1))), deviceCoordinate(std::ceil(std::max(Y0, Y1)))};
        const Region local{0, 0, sampleArea.width(), sampleArea.height()};
        // Subtracting sampleArea's corner moves its first pixel to (0, 0), where renderToSurface
        // starts. In the example above 5 - 5 = 0, so the source fills 0 to 50.
        std::shared_ptr<Scene> moved = q->transform(sx, sy, tx - sampleArea.x0, ty - sampleArea.y0, local);
        input = renderToSurface(moved, q->surfaceType, local.width(), local.height());
        if (!input)
            return nullptr;
        // From here on the deviations count the copy's pixels: 6.4 at scale 0.5 becomes 3.2. An
        // axis that was not reduced has scale 1 and keeps its value.
        stdDevY *= sy;
        if (needX)
            stdDevX *= sx;
        if (downscale) {
            passArea = Region{0, 0, w, h};
        } else {
            // Unscaled passes stay in device pixels, so that a pass returned as a scene lies
            // over the result area rather than at the device origin.
            sampleArea = Region{sampleArea.x0 + resultArea.x0, sampleArea.y0 + resultArea.y0,
                                sampleArea.x1 + resultArea.x0, sampleArea.y1 + resultArea.y0};
        }
    }

    SurfacePtr result;
    const bool passes[2] = {needX, needY};
    for (int pass = 0; pass < 2; ++pass) {
        if (!passes[pass])
            continue;
        const bool horizontal = pass == 0;
        // The first pass is rendered if the vertical one must sample it. Reduced passes are
        // rendered too, since the size change at the end needs a surface. What remains is the last
        // pass at full size, returned as a scene.
        const bool rendered = (horizontal && needY) || downscale;
        float offsets[5] = {0, 0, 0, 0, 0}, weights[5] = {0, 0, 0, 0, 0};
        // Worked out anew in each pass, because the extent handed in belongs to the current input,
        // which the first pass replaces.
        computeGaussianFiltersTaps(horizontal ? stdDevX : stdDevY, kPassTaps, offsets, weights,
                                   static_cast<float>(horizontal ? allocatedWidth(*input) : allocatedHeight(*input)),
                                   1.0f);
        // Two offsets per vector as (x, y) pairs, then weights 1 to 4, then the centre weight:
        // four uniforms, the number numUniforms counts for OpBlur9 and OpBlur9Alpha.
        std::vector<vec4> u;
        if (horizontal)
            u = {{offsets[1], 0, offsets[2], 0}, {offsets[3], 0, offsets[4], 0}};
        else
            u = {{0, offsets[1], 0, offsets[2]}, {0, offsets[3], 0, offsets[4]}};
        u.push_back({weights[1], weights[2], weights[3], weights[4]});
        u.push_back({weights[0], 0, 0, 0});
        const SurfaceType inType = input->surfaceType;
        auto passScene = std::make_shared<Scene>(inType, passArea);
        // The zone spans passArea while the texture covers sampleArea, which lets the blur spread
        // past the source's edges.
        passScene->zones.push_back(Zone{passArea, std::make_shared<Shader>(Shader::fromParts(
                                                      inType == SurfaceA8 ? OpBlur9Alpha : OpBlur9,
                                                      Texture(Matrix::identity, sampleArea, input, 0), std::move(u)))});
        if (!rendered) {
            result = passScene;
            continue;
        }
        // An opaque input blurs into transparent edges unless the caller keeps it opaque.
        const SurfaceType outType = inType == SurfaceRGB && !keepOpaque ? SurfaceARGB : inType;
        std::unique_ptr<PaintCtx> ctx(
            device->createPaintCtx(passArea.width(), passArea.height(), outType, passArea.x0, passArea.y0));
        auto* target = dynamic_cast<PaintCtxScene*>(ctx.get());
        if (!target || !*target || !target->renderScene(passScene) || target->flushBlocking() < 0)
            return nullptr;
        input = target->getSurface(own);
        if (!input)
            return nullptr;
        // The new input covers passArea. With the old sampleArea the vertical pass would put the
        // blurred image in the wrong place.
        sampleArea = passArea;
        result = input;
    }
    if (downscale && result) {
        // The pixels stay w by h, but the surface now reports the result area's size: a rendering
        // 100 wide for a result of 200 reports 200.
        result->width = resultArea.width();
        result->height = resultArea.height();
        if (auto* gpu = dynamic_cast<Surface3D*>(result.get())) {
            gpu->textureWidth = resultArea.width();
            gpu->textureHeight = resultArea.height();
        }
    }
    return result;
}

std::shared_ptr<PaintCtxScene::Scene> PaintCtxScene::colourSourceScene(int x, int y, const SurfacePtr& src,
                                                                       const Region& area)
{
    if (!src || !getDevice() || src->surfaceType == SurfaceA8)
        return nullptr;
    // A deep copy, because the colour filters append steps to the zones' shaders in place and src
    // must keep its own.
    if (src->backend == BackendScene)
        return static_cast<const Scene*>(src.get())->deepCopy();
    if (src->backend != getDevice()->getBackend())
        return nullptr;
    auto r = std::make_shared<Scene>(src->surfaceType, area);
    // The source holds the filter position (x, y) in its first pixel.
    const Region source{0, 0, src->width, src->height};
    // The offset sits in the matrix here, while filterGaussian puts it in the rectangle: with x =
    // 10, source pixel 3 lands at 13 either way.
    const Matrix t(1, 0, 0, 1, static_cast<float>(x), static_cast<float>(y));
    r->zones.push_back(Zone{area, std::make_shared<Shader>(Shader::texture(src, source, t, displayInfo()))});
    return r;
}

SurfacePtr PaintCtxScene::filterColorSpace(int x, int y, const SurfacePtr& src, const Region& area, bool toLinear)
{
    std::shared_ptr<Scene> r = colourSourceScene(x, y, src, area);
    if (!r)
        return nullptr;
    for (Zone& z : r->zones)
        if (z.shader && !z.shader->empty()) // transparent stays transparent
            z.shader->then(toLinear ? OpToLinear : OpToSRGB);
    return r;
}

SurfacePtr PaintCtxScene::filterColorMatrix(int x, int y, const SurfacePtr& src, const Region& area,
                                            const float m[4][5])
{
    std::shared_ptr<Scene> r = colourSourceScene(x, y, src, area);
    if (!r)
        return nullptr;
    // The alpha row and alpha column are not carried over, and the constant takes the w place. Row
    // {1, 0, 0, 0, 0.5} becomes {1, 0, 0, 0.5}; a premultiplied pixel with red 0.2 and alpha 0.4
    // then gives 0.2 + 0.5 * 0.4 = 0.4.
    const vec4 rows[3] = {{m[0][0], m[0][1], m[0][2], m[0][4]},
                          {m[1][0], m[1][1], m[1][2], m[1][4]},
                          {m[2][0], m[2][1], m[2][2], m[2][4]}};
    for (Zone& z : r->zones)
        // An empty shader is transparent, which the matrix keeps transparent (its constants are
        // scaled by alpha); appending to it would leave the op without an operand.
        if (z.shader && !z.shader->empty())
            z.shader->then(OpColorMatrix, rows);
    return r;
}

namespace {

Region unite(const Region& a, const Region& b)
{
    // An empty region is left out, since its coordinates would otherwise stretch the bounding box.
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return Region{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The shader step of each operator the filter engine composes beside in and out.
bool composeOp(Properties::CompositeOperation op, PaintCtxScene::OpCode& code)
{
    // On false, code is left unset, so it may be read only after a true return.
    switch (op) {
    case Properties::SrcOver: code = PaintCtxScene::OpOver; return true;
    case Properties::SrcAtop: code = PaintCtxScene::OpAtop; return true;
    case Properties::Xor: code = PaintCtxScene::OpXor; return true;
    case Properties::Multiply: code = PaintCtxScene::OpMultiply; return true;
    case Properties::Screen: code = PaintCtxScene::OpScreen; return true;
    case Properties::Darken: code = PaintCtxScene::OpDarken; return true;
    case Properties::Lighten: code = PaintCtxScene::OpLighten; return true;
    default: return false;
    }
}

} // namespace

SurfacePtr PaintCtxScene::composeOther(const Region& clip, CompositeOperation op, int xA, int yA, const SurfacePtr& a,
                                       const Region& areaA, const ColorSpec& tintA, float opacityA, int xB, int yB,
                                       const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                       float opacityB, Region& resultArea, float& resultOpacity)
{
    OpCode code;
    if (!composeOp(op, code))
        return nullptr;
    // Over both inputs (atop: the destination's), opacity 1, as the raster slot gives.
    const Region reach = op == Properties::SrcAtop ? areaB : unite(areaA, areaB);
    // With A from 0 to 10, B from 5 to 20 and a clip from 0 to 15, this is 0 to 15, or 5 to 15 for
    // atop.
    const Region area = reach.intersect(clip);
    const Backend own = getDevice() ? getDevice()->getBackend() : BackendScene;
    // A null input is accepted and handed on with its area and tint. Without a device own is
    // BackendScene, so surfaces of other backends are refused.
    auto usable = [&](const SurfacePtr& s) { return !s || s->backend == BackendScene || s->backend == own; };
    if (area.isEmpty() || !usable(a) || !usable(b))
        return nullptr;
    resultArea = area;
    resultOpacity = 1;
    auto r = std::make_shared<Scene>(SurfaceARGB, area);
    // The opacities are folded into the tints here, which is why resultOpacity can be 1. The zero
    // vector fills the place of the coefficients that filterArithmetic passes.
    r->operatorCompose(area, code, vec4{0, 0, 0, 0}, xA, yA, a, areaA, convertRGBA(tintA, opacityA), xB, yB, b, areaB,
                       convertRGBA(tintB, opacityB), displayInfo());
    return r;
}

SurfacePtr PaintCtxScene::filterArithmetic(const Region& clip, const float k[4], int xA, int yA, const SurfacePtr& a,
                                           const Region& areaA, const ColorSpec& tintA, float opacityA, int xB,
                                           int yB, const SurfacePtr& b, const Region& areaB, const ColorSpec& tintB,
                                           float opacityB, Region& resultArea)
{
    float kk[4];
    // The self-comparison is false for NaN, which becomes 0; infinities are cut to a million in
    // size, so the shader receives finite coefficients.
    for (int i = 0; i < 4; ++i)
        kk[i] = k[i] == k[i] ? std::clamp(k[i], -1e6f, 1e6f) : 0.0f;
    // A positive k4 lights the whole clip; otherwise nothing reaches past the inputs.
    const Region area = kk[3] > 0 ? clip : unite(areaA, areaB).intersect(clip);
    const Backend own = getDevice() ? getDevice()->getBackend() : BackendScene;
    auto usable = [&](const SurfacePtr& s) { return !s || s->backend == BackendScene || s->backend == own; };
    if (area.isEmpty() || !usable(a) || !usable(b))
        return nullptr;
    resultArea = area;
    auto r = std::make_shared<Scene>(SurfaceARGB, area);
    r->operatorCompose(area, OpArithmetic, vec4{kk[0], kk[1], kk[2], kk[3]}, xA, yA, a, areaA,
                       convertRGBA(tintA, opacityA), xB, yB, b, areaB, convertRGBA(tintB, opacityB), displayInfo());
    return r;
}

SurfacePtr PaintCtxScene::filterComposition(const Region& clip, SurfaceType, CompositeOperation op, int xA, int yA,
                                            const SurfacePtr& a, const Region& areaA, const ColorSpec& tintA,
                                            float opacityA, int xB, int yB, const SurfacePtr& b, const Region& areaB,
                                            const ColorSpec& tintB, float opacityB, Region& resultArea,
                                            float& resultOpacity)
{
    // In and out have operators of their own below, because their areas and their treatment of
    // empty inputs differ from the rest.
    if (op != Properties::SrcIn && op != Properties::SrcOut)
        return composeOther(clip, op, xA, yA, a, areaA, tintA, opacityA, xB, yB, b, areaB, tintB, opacityB,
                            resultArea, resultOpacity);
    resultOpacity = 1;
    resultArea = areaA;
    // Out keeps the whole of A, as A survives where B is absent. With A from 0 to 10 and B from 6
    // to 20, in covers 6 to 10 and out 0 to 10.
    if (op == Properties::SrcIn)
        resultArea = resultArea.intersect(areaB);
    resultArea = resultArea.intersect(clip);
    // Both outputs have been written by now, unlike in composeOther, so they are changed even when
    // null is returned.
    if (resultArea.isEmpty())
        return nullptr;
    const Backend own = getDevice() ? getDevice()->getBackend() : BackendScene;
    auto usable = [&](const SurfacePtr& s) { return !s || s->backend == BackendScene || s->backend == own; };
    if (!usable(a) || !usable(b))
        return nullptr;
    const vec4 cA = convertRGBA(tintA, opacityA), cB = convertRGBA(tintB, opacityB);
    auto r = std::make_shared<Scene>(SurfaceARGB, resultArea);
    if (op == Properties::SrcIn)
        r->operatorIn(resultArea, xA, yA, a, areaA, cA, xB, yB, b, areaB, cB, displayInfo());
    else
        r->operatorOut(resultArea, xA, yA, a, areaA, cA, xB, yB, b, areaB, cB, displayInfo());
    return r;
}

} // namespace svg
