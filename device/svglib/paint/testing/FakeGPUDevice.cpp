/*
 * Keeps a log of device calls and plays the fills and outlines on float pixels in memory. A
 * context's endScene points the device at its own surface, runs the base class's scene end, then
 * clears the target again; draws made with no target are only logged. For a fill, the device runs
 * the shader program once per covered pixel through evaluateShader, a small stack machine that
 * reads textures through sampleAt and FakeSurface3D::sample. Calls are logged before an injected
 * failure is applied, so a failing call still shows up in the log.
 */
#include "device/svglib/paint/testing/FakeGPUDevice.h"

#include <algorithm>
#include <cmath>

namespace svg {

namespace {

using vec4 = PaintCtxScene::vec4;
using Shader = PaintCtxScene::Shader;

// One stack entry. An alpha is spread over all four channels, so alphaOf can read w without asking
// which kind of entry it has.
struct Value {
    bool alpha = false;
    vec4 c; // a colour, or (a, a, a, a) for an alpha
};

vec4 mul(const vec4& v, float k)
{
    return {v.x * k, v.y * k, v.z * k, v.w * k};
}

float dot(const vec4& a, const vec4& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

// Texture sampling as the GPU does it: the device pixel mapped back into source coordinates,
// less the rectangle's corner, normalised by the allocated size and stretched over the pixels.
bool sampleAt(const PaintCtxScene::Texture& t, int x, int y, float offsetU, float offsetV, vec4& out)
{
    // Only plane 0 of a fake surface has pixels to read here. Any other surface makes the whole
    // shader fail instead of reading as transparent.
    const auto* s = dynamic_cast<const FakeSurface3D*>(t.surface.get());
    if (!s || t.plane != 0)
        return false;
    bool invertible = false;
    const Matrix inverse = t.matrix.inv(&invertible);
    if (!invertible)
        return false;
    float qx, qy;
    // The pixel's centre is mapped, not its corner, so an unscaled texture lands exactly on texel
    // centres and is copied without blur.
    inverse.apply(x + 0.5f, y + 0.5f, &qx, &qy);
    const float tw = static_cast<float>(s->textureWidth > 0 ? s->textureWidth : s->pixelWidth());
    const float th = static_cast<float>(s->textureHeight > 0 ? s->textureHeight : s->pixelHeight());
    // Dividing by the presented size and multiplying by the real one does the stretching. With an
    // identity matrix, device x = 10, rect[0] = 8, a presented width of 4 and 8 real pixels, u is
    // 2.5 / 4 = 0.625 and the sample position is 5.0. The offsets are in these normalised units
    // too, so 0.25 moves 2 pixels on that surface.
    const float u = (qx - t.rect[0]) / tw + offsetU, v = (qy - t.rect[1]) / th + offsetV;
    out = s->sample(u * s->pixelWidth(), v * s->pixelHeight());
    return true;
}

} // namespace

// ---- surfaces -------------------------------------------------------------------------------

FakeSurface3D::FakeSurface3D(Backend b, SurfaceType type, int w, int h)
    : m_nPixelWidth(std::max(w, 0)), m_nPixelHeight(std::max(h, 0)),
      m_aPixels(static_cast<size_t>(m_nPixelWidth) * m_nPixelHeight)
{
    // The presented size takes w and h as given, while the pixel store clamps negatives to zero.
    // Tests may change the presented size later without touching the pixels.
    backend = b;
    surfaceType = type;
    planes = 1;
    primaries = 1;
    transfer = 13;
    matrix = 0;
    colourFlags = 0x48;
    width = w;
    height = h;
    textureWidth = w;
    textureHeight = h;
}

PaintCtxScene::vec4 FakeSurface3D::sample(float x, float y) const
{
    // An empty surface reads as transparent. This also keeps the modulo below from dividing by
    // zero.
    if (m_nPixelWidth < 1 || m_nPixelHeight < 1)
        return {};
    const float fx = x - 0.5f, fy = y - 0.5f;
    // floor, not a plain cast, because positions left of or above the first centre are negative: x
    // = 0.25 gives fx = -0.25, x0 = -1 and ax = 0.75, whereas truncation would give x0 = 0 and a
    // negative weight.
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - x0, ay = fy - y0;
    auto texel = [&](int tx, int ty) -> vec4 {
        if (repeat) {
            // The remainder of a negative number is negative in C++, hence the second step: for tx
            // = -1 and a width of 4, -1 + 4 = 3, the last column.
            tx = ((tx % m_nPixelWidth) + m_nPixelWidth) % m_nPixelWidth;
            ty = ((ty % m_nPixelHeight) + m_nPixelHeight) % m_nPixelHeight;
        } else if (tx < 0 || ty < 0 || tx >= m_nPixelWidth || ty >= m_nPixelHeight) {
            return {};
        }
        return at(tx, ty);
    };
    const vec4 a = texel(x0, y0), b = texel(x0 + 1, y0), c = texel(x0, y0 + 1), d = texel(x0 + 1, y0 + 1);
    auto lerp = [](const vec4& p, const vec4& q, float k) {
        return vec4{p.x + (q.x - p.x) * k, p.y + (q.y - p.y) * k, p.z + (q.z - p.z) * k, p.w + (q.w - p.w) * k};
    };
    return lerp(lerp(a, b, ax), lerp(c, d, ax), ay);
}

std::vector<uint32_t> FakeSurface3D::toARGB32() const
{
    std::vector<uint32_t> out(m_aPixels.size());
    // Clamping comes first, as values outside 0 to 1 would spill into the neighbouring channel's
    // bits. 0.5 becomes 127.5 and rounds to 128.
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (size_t i = 0; i < m_aPixels.size(); ++i) {
        const vec4& p = m_aPixels[i];
        out[i] = byte(p.w) << 24 | byte(p.x) << 16 | byte(p.y) << 8 | byte(p.z);
    }
    return out;
}

// ---- evaluation -----------------------------------------------------------------------------

bool evaluateShader(const Shader& shader, int x, int y, vec4& out)
{
    const std::vector<uint8_t>& p = shader.program.bytes;
    std::vector<Value> stack;
    size_t ui = 0, ti = 0;
    auto uniform = [&](vec4& u) {
        if (ui >= shader.uniforms.size())
            return false;
        u = shader.uniforms[ui++];
        return true;
    };
    auto texture = [&]() -> const PaintCtxScene::Texture* {
        return ti < shader.textures.size() ? &shader.textures[ti++] : nullptr;
    };
    auto pop = [&](Value& v) {
        if (stack.empty())
            return false;
        v = stack.back();
        stack.pop_back();
        return true;
    };
    auto alphaOf = [](const Value& v) { return v.c.w; };
    for (size_t i = 0; i < p.size(); ++i) {
        const uint8_t op = p[i];
        vec4 u;
        Value a, b;
        switch (op) {
        case PaintCtxScene::OpColor:
            if (!uniform(u))
                return false;
            stack.push_back({false, u});
            break;
        case PaintCtxScene::OpAlpha:
            if (!uniform(u))
                return false;
            stack.push_back({true, {u.w, u.w, u.w, u.w}});
            break;
        case PaintCtxScene::OpTexAlpha: {
            const auto* t = texture();
            vec4 texel;
            if (!t || !sampleAt(*t, x, y, 0, 0, texel))
                return false;
            stack.push_back({true, {texel.w, texel.w, texel.w, texel.w}});
            break;
        }
        case PaintCtxScene::OpTexColor:
        case PaintCtxScene::OpTexLuma: {
            // The operation is followed by four operand bytes. Skipping them here lets the loop's
            // own increment land on the next operation; a program cut off inside them is refused.
            if (i + 4 >= p.size())
                return false;
            const uint8_t transfer = p[i + 2];
            i += 4;
            // Fake surfaces are already in the working space: the conversion is the identity.
            if (op == PaintCtxScene::OpTexColor && (transfer == 16 || transfer == 18) && !uniform(u))
                return false;
            const auto* t = texture();
            vec4 texel;
            if (!t || !sampleAt(*t, x, y, 0, 0, texel))
                return false;
            if (op == PaintCtxScene::OpTexColor) {
                stack.push_back({false, texel});
            } else {
                // Computed from the premultiplied channels, so coverage is already included: a
                // fully transparent texel gives 0.
                const float l = 0.2125f * texel.x + 0.7154f * texel.y + 0.0721f * texel.z;
                stack.push_back({true, {l, l, l, l}});
            }
            break;
        }
        case PaintCtxScene::OpOver:
            // The top of the stack comes off first, so b is the later value and is laid over a.
            // The blend modes below use the opposite roles, with the source pushed first and the
            // destination on top.
            if (!pop(b) || !pop(a))
                return false;
            stack.push_back({false,
                             {a.c.x * (1 - alphaOf(b)) + b.c.x, a.c.y * (1 - alphaOf(b)) + b.c.y,
                              a.c.z * (1 - alphaOf(b)) + b.c.z, a.c.w * (1 - alphaOf(b)) + b.c.w}});
            break;
        case PaintCtxScene::OpAlphaIn: {
            if (!pop(b) || !pop(a))
                return false;
            const float v = alphaOf(a) * alphaOf(b);
            stack.push_back({true, {v, v, v, v}});
            break;
        }
        case PaintCtxScene::OpIn:
            if (!pop(b) || !pop(a))
                return false;
            stack.push_back({false, mul(a.c, alphaOf(b))});
            break;
        case PaintCtxScene::OpOut:
            if (!pop(b) || !pop(a))
                return false;
            stack.push_back({false, mul(a.c, 1 - alphaOf(b))});
            break;
        case PaintCtxScene::OpAtop:
        case PaintCtxScene::OpXor:
        case PaintCtxScene::OpMultiply:
        case PaintCtxScene::OpScreen:
        case PaintCtxScene::OpDarken:
        case PaintCtxScene::OpLighten:
        case PaintCtxScene::OpArithmetic: {
            // a: the source, b: the destination, premultiplied.
            vec4 k;
            if (!pop(b) || !pop(a) || (op == PaintCtxScene::OpArithmetic && !uniform(k)))
                return false;
            const float sa = alphaOf(a), da = alphaOf(b);
            const float ac[4] = {a.c.x, a.c.y, a.c.z, a.c.w}, bc[4] = {b.c.x, b.c.y, b.c.z, b.c.w};
            float r[4];
            // The alpha channel goes through the same formulas as the colours, with s = sa and d =
            // da. Only darken and lighten need a separate case for it. Example with s = sa = 0.5,
            // d = 0.2 and da = 1: the two candidates are 0.5 + 0.2 * 0.5 = 0.6 and 0.2 + 0.5 * 0 =
            // 0.2, so darken takes 0.2 and lighten 0.6.
            for (int ch = 0; ch < 4; ++ch) {
                const float s = ac[ch], d = bc[ch];
                const bool alpha = ch == 3;
                switch (op) {
                case PaintCtxScene::OpAtop: r[ch] = s * da + d * (1 - sa); break;
                case PaintCtxScene::OpXor: r[ch] = s * (1 - da) + d * (1 - sa); break;
                case PaintCtxScene::OpMultiply: r[ch] = s * (1 - da) + d * (1 - sa) + s * d; break;
                case PaintCtxScene::OpScreen: r[ch] = s + d - s * d; break;
                case PaintCtxScene::OpDarken:
                    r[ch] = alpha ? s + d - s * d : std::min(s + d * (1 - sa), d + s * (1 - da));
                    break;
                case PaintCtxScene::OpLighten:
                    r[ch] = alpha ? s + d - s * d : std::max(s + d * (1 - sa), d + s * (1 - da));
                    break;
                default: r[ch] = std::clamp(k.x * s * d + k.y * s + k.z * d + k.w, 0.0f, 1.0f); break;
                }
            }
            // Arithmetic can leave a colour above its alpha, which premultiplied values must not
            // have. With k = (0, 1, -1, 0), a source of colour and alpha 0.5 and a destination of
            // colour 0 and alpha 0.25, the colour comes to 0.5 and the alpha to 0.25, so the
            // colour is capped at 0.25. This has to wait until r[3] is known.
            if (op == PaintCtxScene::OpArithmetic)
                for (int ch = 0; ch < 3; ++ch)
                    r[ch] = std::min(r[ch], r[3]);
            stack.push_back({false, {r[0], r[1], r[2], r[3]}});
            break;
        }
        case PaintCtxScene::OpToLinear:
        case PaintCtxScene::OpToSRGB: {
            if (!pop(a))
                return false;
            const float al = alphaOf(a);
            float c[3] = {a.c.x, a.c.y, a.c.z};
            // The transfer curves hold for plain colours, so each channel is divided by alpha,
            // converted and multiplied back. To linear, 0.25 at alpha 0.5 is u = 0.5, which
            // becomes about 0.214 and is stored as about 0.107. Zero alpha gives 0 instead of a
            // division by zero.
            for (float& v : c) {
                const float u = al > 0 ? std::clamp(v / al, 0.0f, 1.0f) : 0.0f;
                const float t = op == PaintCtxScene::OpToLinear
                                    ? (u <= 0.04045f ? u / 12.92f : std::pow((u + 0.055f) / 1.055f, 2.4f))
                                    : (u <= 0.0031308f ? u * 12.92f : 1.055f * std::pow(u, 1 / 2.4f) - 0.055f);
                v = t * al;
            }
            stack.push_back({false, {c[0], c[1], c[2], a.c.w}});
            break;
        }
        case PaintCtxScene::OpColorMatrix: {
            vec4 r0, r1, r2;
            if (!pop(a) || !uniform(r0) || !uniform(r1) || !uniform(r2))
                return false;
            // Each uniform is one output row. Its w is multiplied by alpha, so it acts as a
            // constant offset that stays right for premultiplied colour. Alpha itself passes
            // through unchanged.
            stack.push_back({false, {dot(a.c, r0), dot(a.c, r1), dot(a.c, r2), a.c.w}});
            break;
        }
        case PaintCtxScene::OpBlur9:
        case PaintCtxScene::OpBlur9Alpha:
        case PaintCtxScene::OpBlur7:
        case PaintCtxScene::OpBlur7Alpha:
        case PaintCtxScene::OpBlur5:
        case PaintCtxScene::OpBlur5Alpha:
        case PaintCtxScene::OpBlur3:
        case PaintCtxScene::OpBlur3Alpha: {
            // The arithmetic relies on the eight blur codes being consecutive in the order of the
            // labels above, each plain form directly followed by its alpha form.
            const bool alpha = (op - PaintCtxScene::OpBlur9) % 2 == 1;
            const int kind = (op - PaintCtxScene::OpBlur9) / 2; // 0: 9 samples, 1: 7, 2: 5, 3: 3
            // One centre sample plus mirrored pairs: 4 pairs make 9 samples, 1 pair makes 3.
            const int pairs = 4 - kind;
            vec4 us[4];
            const int count = kind == 0 ? 4 : kind == 1 ? 3 : kind == 2 ? 2 : 1;
            for (int k = 0; k < count; ++k)
                if (!uniform(us[k]))
                    return false;
            float flat[16] = {};
            for (int k = 0; k < count; ++k) {
                flat[4 * k] = us[k].x;
                flat[4 * k + 1] = us[k].y;
                flat[4 * k + 2] = us[k].z;
                flat[4 * k + 3] = us[k].w;
            }
            // Offsets first, two floats each; the weights start at the next whole uniform,
            // except in the three-sample form, which packs them beside its one offset.
            float offs[4][2] = {}, w[5] = {};
            for (int k = 0; k < pairs; ++k) {
                offs[k][0] = flat[2 * k];
                offs[k][1] = flat[2 * k + 1];
            }
            // Four pairs fill 8 offset floats, so the weights start at 8 and their 5 floats reach
            // into the fourth uniform. Three pairs fill 6, rounded up to 8; two pairs fill 4 and
            // the weights start there.
            const float* weights = flat + (pairs == 1 ? 2 : ((2 * pairs + 3) / 4) * 4);
            for (int k = 0; k < pairs; ++k)
                w[k + 1] = weights[k];
            // The centre weight is stored last, after the weights of the pairs, but is kept at
            // w[0] here.
            w[0] = weights[pairs];
            const auto* t = texture();
            vec4 sum, s;
            if (!t || !sampleAt(*t, x, y, 0, 0, s))
                return false;
            sum = mul(s, w[0]);
            // Both samples of a pair share one weight and lie at opposite offsets. All of them
            // read the same texture entry, so the texture cursor moves only once per blur.
            for (int k = 0; k < pairs; ++k)
                for (int sign = -1; sign <= 1; sign += 2) {
                    if (!sampleAt(*t, x, y, sign * offs[k][0], sign * offs[k][1], s))
                        return false;
                    sum = {sum.x + s.x * w[k + 1], sum.y + s.y * w[k + 1], sum.z + s.z * w[k + 1],
                           sum.w + s.w * w[k + 1]};
                }
            if (alpha)
                stack.push_back({true, {sum.w, sum.w, sum.w, sum.w}});
            else
                stack.push_back({false, sum});
            break;
        }
        default:
            // Multi-plane video and stray operand bytes: not run by this device.
            return false;
        }
    }
    // A complete program leaves exactly its result. An empty program ends here as well, with
    // nothing on the stack.
    if (stack.size() != 1)
        return false;
    out = stack.back().c;
    return true;
}

// ---- device ---------------------------------------------------------------------------------

FakeGPUDevice::FakeGPUDevice(int width, int height, RenderingMode mode, Backend backend)
    : PaintDeviceGPU(backend, width, height, mode, nullptr, nullptr)
{
}

PaintCtx* FakeGPUDevice::createPaintCtx(int width, int height, SurfaceType type, int x, int y)
{
    ++contextsMade;
    return new FakeGPUCtx(this, type, width, height, x, y, true);
}

PaintCtx* FakeGPUDevice::createSimilar(int width, int height, SurfaceType type, int x, int y)
{
    ++contextsMade;
    return new FakeGPUCtx(this, type, width, height, x, y, false);
}

std::shared_ptr<FakeSurface3D> FakeGPUDevice::makeSurface(SurfaceType type, int width, int height)
{
    return std::make_shared<FakeSurface3D>(getBackend(), type, width, height);
}

// x and y are the device position of the target's top left pixel. A null target turns drawing off
// but not the logging.
void FakeGPUDevice::setTarget(const std::shared_ptr<FakeSurface3D>& target, int x, int y)
{
    m_pTarget = target;
    m_nTargetX = x;
    m_nTargetY = y;
}

// Fences go into the same list as the draws, so a test can check where between them a fence was
// placed.
void FakeGPUDevice::recordFence(int number)
{
    Call c;
    c.kind = Call::FenceInserted;
    c.fence = number;
    calls.push_back(std::move(c));
}

size_t FakeGPUDevice::count(Call::Kind kind) const
{
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.kind == kind; }));
}

bool FakeGPUDevice::gpuFillRects(const PaintCtxScene::Shader& shader, const std::vector<Region>& rects)
{
    Call c;
    c.kind = Call::FillRects;
    c.shader = shader;
    c.rects = rects;
    calls.push_back(std::move(c));
    // Counts down to a single failure: with 3, two calls pass, the third fails, and the counter
    // then rests at 0, so later calls work again.
    if (failFillRectsAt > 0 && --failFillRectsAt == 0)
        return false;
    if (!m_pTarget)
        return true;
    FakeSurface3D& t = *m_pTarget;
    for (const Region& r : rects)
        for (int y = std::max(r.y0, m_nTargetY); y < std::min(r.y1, m_nTargetY + t.pixelHeight()); ++y)
            for (int x = std::max(r.x0, m_nTargetX); x < std::min(r.x1, m_nTargetX + t.pixelWidth()); ++x) {
                vec4 v;
                // A program that cannot run is noticed only when some pixel is really evaluated.
                // Pixels written before the failure stay.
                if (!evaluateShader(shader, x, y, v))
                    return false;
                // The result replaces the pixel. Any blending with what lies below has to be part
                // of the shader.
                t.at(x - m_nTargetX, y - m_nTargetY) = v;
            }
    return true;
}

bool FakeGPUDevice::gpuStrokeRects(const PaintCtxScene::vec4& colour, const std::vector<Region>& rects)
{
    Call c;
    c.kind = Call::StrokeRects;
    c.colour = colour;
    c.rects = rects;
    calls.push_back(std::move(c));
    if (failStrokeRects)
        return false;
    if (!m_pTarget)
        return true;
    FakeSurface3D& t = *m_pTarget;
    auto plot = [&](int x, int y) {
        x -= m_nTargetX;
        y -= m_nTargetY;
        if (x >= 0 && y >= 0 && x < t.pixelWidth() && y < t.pixelHeight())
            t.at(x, y) = colour;
    };
    for (const Region& r : rects) {
        // A rectangle with width but no height would otherwise still plot rows y0 and y0 - 1.
        if (r.isEmpty())
            continue;
        // The outline lies inside the rectangle, since x1 and y1 are exclusive. Corners are
        // plotted twice, which is harmless because plot overwrites.
        for (int x = r.x0; x < r.x1; ++x) {
            plot(x, r.y0);
            plot(x, r.y1 - 1);
        }
        for (int y = r.y0; y < r.y1; ++y) {
            plot(r.x0, y);
            plot(r.x1 - 1, y);
        }
    }
    return true;
}

bool FakeGPUDevice::gpuFillTrianglesWrapU(const Point* points, unsigned pointCount, const short* indices,
                                          unsigned triangleCount, Surface3D* texture)
{
    Call c;
    c.kind = Call::FillTriangles;
    // Points and indices are copied, three indices per triangle, so the caller's arrays may go
    // away afterwards. The texture is logged as a bare pointer that does not keep it alive.
    c.points.assign(points, points + pointCount);
    c.indices.assign(indices, indices + triangleCount * 3);
    c.texture = texture;
    calls.push_back(std::move(c));
    return !failTriangles;
}

bool FakeGPUDevice::gpuBeginFrame()
{
    Call c;
    c.kind = Call::BeginFrame;
    calls.push_back(std::move(c));
    return !failBeginFrame;
}

bool FakeGPUDevice::gpuEndFrame()
{
    Call c;
    c.kind = Call::EndFrame;
    calls.push_back(std::move(c));
    return !failEndFrame;
}

// ---- context --------------------------------------------------------------------------------

namespace {

// Counts as reached from the moment it is inserted, as there is no real GPU to wait for. The
// number lets a test match the fence with its entry in the device's log.
class FakeFence : public PaintCtxGPU::GPUFence {
public:
    explicit FakeFence(int number) : m_nNumber(number) {}
    bool reached() override { return m_bInserted; }
    void insert(PaintDeviceGPU* device) override
    {
        m_bInserted = true;
        if (auto* fake = dynamic_cast<FakeGPUDevice*>(device))
            fake->recordFence(m_nNumber);
    }

private:
    int m_nNumber;
    bool m_bInserted = false;
};

// Shared by all contexts and devices in the process and not reset, so a test should not expect its
// first fence to be number 1.
int s_fenceNumber = 0;

} // namespace

// The surface is made once and kept for the context's lifetime, so successive scenes draw over the
// same pixels. The device is held as a bare pointer and must outlive the context.
FakeGPUCtx::FakeGPUCtx(FakeGPUDevice* device, SurfaceType type, int width, int height, int x, int y,
                       bool endFrameOnEndScene)
    : PaintCtxGPU(device, type, width, height, x, y, endFrameOnEndScene), m_pFake(device),
      m_pTarget(device->makeSurface(type, width, height))
{
}

bool FakeGPUCtx::endScene()
{
    // The target must be set before the base class ends the scene, as the draws it issues use it.
    // It is cleared whether or not that succeeds, so later draws cannot land in this context's
    // surface.
    m_pFake->setTarget(m_pTarget, getX(), getY());
    const bool ok = PaintCtxGPU::endScene();
    m_pFake->setTarget(nullptr, 0, 0);
    return ok;
}

// For its own backend the caller gets the live target, not a copy, so later scenes change what it
// sees.
SurfacePtr FakeGPUCtx::getSurface(Backend backend)
{
    if (backend == getBackend())
        return m_pTarget;
    return PaintCtxGPU::getSurface(backend);
}

std::shared_ptr<PaintCtxGPU::GPUFence> FakeGPUCtx::makeFence()
{
    return std::make_shared<FakeFence>(++s_fenceNumber);
}

} // namespace svg
