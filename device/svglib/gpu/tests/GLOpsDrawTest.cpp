// Each scene op drawn by gpuFillRects on the headless device equals the CPU evaluation of the
// same shader within 2 levels per channel (textures sampled at texel centres, placed so that
// the target shows their edges), and the wrap mode of each kind of picture at its edges.
#include "device/svglib/gpu/GLSurface.h"
#include "device/svglib/gpu/tests/GLProgramCases.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/testing/FakeGPUDevice.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace svg {
namespace {

using namespace gputest;
using vec4 = PaintCtxScene::vec4;

// Draws small scene programs with the GL device and compares the pixels with what the CPU
// evaluator computes for the same program. makeSources builds each picture twice from pixel(),
// once as a GL surface and once as a float surface, and each OpCase names the pictures and
// uniforms its program consumes. The test gives both shaders the same program, matrices and
// uniforms, so a difference comes from sampling, arithmetic or rounding. A separate test looks at
// the pixels just outside a picture for each wrap rule.
constexpr int kTarget = 16;
constexpr int kPicture = 8;
// In levels of 255. The GL side samples stored bytes at lowp or mediump precision, while the
// evaluator works on floats.
constexpr int kTolerance = 2;

// The values also index the arrays in Sources and drive the loop in makeSources, so they must stay
// 0, 1 and 2.
enum Picture { Colour, Coverage, Grey };

// The single source of picture content for both sides. Neighbouring texels differ, so a sample
// that is off by one shows.
uint32_t pixel(Picture p, int x, int y)
{
    switch (p) {
    case Colour: {
        // Alpha falls from 255 in row 0 to 115 in row 7, and the colours are scaled by it, which
        // keeps them premultiplied. At (7, 7) red is 210 * 115 / 255 = 94, green 90 and blue 78,
        // none above the alpha of 115.
        const uint32_t a = 255 - static_cast<uint32_t>(y) * 20;
        return a << 24 | (static_cast<uint32_t>(x) * 30 * a / 255) << 16 | (200 * a / 255) << 8 |
               (static_cast<uint32_t>(y) * 25 * a / 255);
    }
    // Reduced to one byte: at (7, 7) the sum 217 + 119 = 336 wraps to 80.
    case Coverage: return static_cast<uint32_t>((x * 31 + y * 17) % 256);
    default: {
        // The largest value is 7 * 32 + 7 * 3 = 245, so it fits in 8 bits and does not spill into
        // the next channel.
        const uint32_t v = static_cast<uint32_t>(x * 32 + y * 3);
        return 0xFF000000u | v << 16 | v << 8 | v;
    }
    }
}

// The same three pictures in both forms, indexed by Picture. The shaders of a test share these
// pointers.
struct Sources {
    SurfacePtr gl[3];
    std::shared_ptr<FakeSurface3D> fake[3];
};

Sources makeSources(GLDevice& device, FakeGPUDevice& fakeDevice)
{
    Sources s;
    for (int p = 0; p < 3; ++p) {
        // Coverage alone is stored with one byte per pixel; Grey is an opaque ARGB picture.
        const SurfaceType type = p == Coverage ? SurfaceA8 : SurfaceARGB;
        std::unique_ptr<RasterSurface> raster(device.createRasterSurface(type, kPicture, kPicture, 0));
        unsigned char* d = nullptr;
        int stride = 0;
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns
        // one.
        EXPECT_TRUE(raster->map(RasterSurface::AccessWrite, d, stride));
        auto fake = fakeDevice.makeSurface(type, kPicture, kPicture);
        for (int y = 0; y < kPicture; ++y)
            for (int x = 0; x < kPicture; ++x) {
                const uint32_t v = pixel(Picture(p), x, y);
                if (type == SurfaceA8) {
                    // Rows are stride bytes apart, which may be more than the picture's width.
                    d[y * stride + x] = static_cast<unsigned char>(v);
                    const float a = static_cast<float>(v) / 255;
                    // The coverage goes into all four components, so the evaluator finds it
                    // whichever one an op reads.
                    fake->at(x, y) = {a, a, a, a};
                } else {
                    // Copies the 32-bit word in native byte order, without assuming that the row
                    // is aligned for it.
                    std::memcpy(d + y * stride + x * 4, &v, 4);
                    // The float pixel is ordered red, green, blue, alpha, while the word has alpha
                    // in its top byte.
                    fake->at(x, y) = {static_cast<float>((v >> 16) & 0xFF) / 255,
                                      static_cast<float>((v >> 8) & 0xFF) / 255, static_cast<float>(v & 0xFF) / 255,
                                      static_cast<float>(v >> 24) / 255};
                }
            }
        // The raster surface is released at the end of the iteration; what the test draws with is
        // the GL surface kept here.
        s.gl[p] = raster->getSurface(BackendGL);
        s.fake[p] = fake;
    }
    return s;
}

// Textures and uniforms are listed in the order in which the program's ops consume them. The name
// becomes part of the test name, so it must be unique and made of letters, digits or underscores.
struct OpCase {
    const char* name;
    Bytes bytes;
    std::vector<Picture> textures;
    std::vector<vec4> uniforms;
};

// One texel in normalised texture coordinates, 0.125. Blur offsets are whole multiples of it, so
// each tap lands on a texel centre and filtering adds no difference.
constexpr float t1 = 1.0f / kPicture;

// Blur weights add up to 1 when each outer weight is counted twice: for blur9, 2 * (0.15 + 0.1 +
// 0.05 + 0.025) + 0.35. Uniform colours are premultiplied, so no component exceeds its alpha. An
// op with coefficients takes its uniforms after those of the ops before it: in "arithmetic" the
// first vector is the colour and the second holds the factors.
const OpCase kCases[] = {
    {"colour", {Op::OpColor}, {}, {{0.2f, 0.4f, 0.1f, 0.6f}}},
    {"uniformAlphaIn", {Op::OpTexColor, 1, 13, 0, 72, Op::OpAlpha, Op::OpIn}, {Colour}, {{0, 0, 0, 0.5f}}},
    {"textureAlpha", {Op::OpTexAlpha}, {Coverage}, {}},
    {"textureColour", {Op::OpTexColor, 1, 13, 0, 72}, {Colour}, {}},
    {"luma", {Op::OpTexLuma, 1, 13, 0, 72}, {Grey}, {}},
    {"over", {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpOver}, {Colour}, {{0.1f, 0.5f, 0.2f, 1}}},
    {"alphaProduct", {Op::OpTexAlpha, Op::OpTexColor, 1, 13, 0, 72, Op::OpAlphaIn}, {Coverage, Colour}, {}},
    {"alphaProductOfColours", {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpAlphaIn}, {Colour, Coverage}, {}},
    {"in", {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpIn}, {Colour, Coverage}, {}},
    {"inColour", {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpIn}, {Colour}, {{0.3f, 0.3f, 0.3f, 0.5f}}},
    {"out", {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpOut}, {Colour, Coverage}, {}},
    {"colourMatrix",
     {Op::OpTexColor, 1, 13, 0, 72, Op::OpColorMatrix},
     {Colour},
     {{0, 0, 1, 0}, {0.5f, 0.5f, 0, 0}, {0.2f, 0.2f, 0.2f, 0.1f}}},
    {"blur9",
     {Op::OpBlur9},
     {Colour},
     {{t1, 0, 2 * t1, 0}, {3 * t1, 0, 4 * t1, 0}, {0.15f, 0.1f, 0.05f, 0.025f}, {0.35f, 0, 0, 0}}},
    {"blur9Alpha",
     {Op::OpBlur9Alpha},
     {Coverage},
     {{0, t1, 0, 2 * t1}, {0, 3 * t1, 0, 4 * t1}, {0.15f, 0.1f, 0.05f, 0.025f}, {0.35f, 0, 0, 0}}},
    {"blur7", {Op::OpBlur7}, {Colour}, {{t1, 0, 2 * t1, 0}, {3 * t1, 0, 0, 0}, {0.2f, 0.1f, 0.05f, 0.3f}}},
    {"blur7Alpha", {Op::OpBlur7Alpha}, {Coverage}, {{t1, t1, 2 * t1, 0}, {0, 3 * t1, 0, 0}, {0.2f, 0.1f, 0.05f, 0.3f}}},
    {"blur5", {Op::OpBlur5}, {Colour}, {{0, t1, 0, 2 * t1}, {0.25f, 0.1f, 0.3f, 0}}},
    {"blur5Alpha", {Op::OpBlur5Alpha}, {Coverage}, {{t1, 0, 2 * t1, 0}, {0.25f, 0.1f, 0.3f, 0}}},
    {"blur3", {Op::OpBlur3}, {Colour}, {{t1, t1, 0.25f, 0.5f}}},
    {"blur3Alpha", {Op::OpBlur3Alpha}, {Coverage}, {{0, t1, 0.3f, 0.4f}}},
    {"atop", {Op::OpTexColor, 1, 13, 0, 72, Op::OpColor, Op::OpAtop}, {Colour}, {{0.5f, 0, 0, 0.5f}}},
    {"xor", {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpXor}, {Colour, Coverage}, {}},
    {"multiply", {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpMultiply}, {Colour}, {{0.2f, 0.6f, 0.3f, 0.8f}}},
    {"screen", {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpScreen}, {Colour}, {{0.2f, 0.6f, 0.3f, 0.8f}}},
    {"darken", {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpDarken}, {Colour}, {{0.2f, 0.6f, 0.3f, 0.8f}}},
    {"lighten", {Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpLighten}, {Colour}, {{0.2f, 0.6f, 0.3f, 0.8f}}},
    {"arithmetic",
     {Op::OpTexColor, 1, 13, 0, 72, Op::OpColor, Op::OpArithmetic},
     {Colour},
     {{0.1f, 0.5f, 0.2f, 0.7f}, {0.5f, 0.5f, 0.5f, 0.1f}}},
    {"arithmeticClamped",
     {Op::OpTexColor, 1, 13, 0, 72, Op::OpTexAlpha, Op::OpArithmetic},
     {Colour, Coverage},
     {{1.5f, 1, -0.5f, 0.2f}}},
    {"toLinear", {Op::OpTexColor, 1, 13, 0, 72, Op::OpToLinear}, {Colour}, {}},
    {"toSRGB", {Op::OpTexColor, 1, 13, 0, 72, Op::OpToSRGB}, {Colour}, {}},
    {"toSRGBOfAlpha", {Op::OpTexAlpha, Op::OpToSRGB}, {Coverage}, {}},
};

// Needs no state of its own; it only carries the OpCase parameter.
class GLOpsDrawTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(GLOpsDrawTest, drawnOpEqualsTheEvaluator)
{
    const OpCase& c = GetParam();
    auto device = makeDevice();
    ASSERT_TRUE(device);
    FakeGPUDevice fakeDevice(kTarget, kTarget);
    Sources sources = makeSources(*device, fakeDevice);
    // The picture's first pixel at (5, 3), so that the target shows all four edges.
    const Matrix placed(1, 0, 0, 1, 5, 3);
    // The whole picture in its own pixels. With the placement above it covers x 5 to 12 and y 3 to
    // 10 of the target, leaving a border on every side where the sample falls outside.
    const Region area{0, 0, kPicture, kPicture};
    PaintCtxScene::Shader glShader, fakeShader;
    glShader.program = fakeShader.program = program(c.bytes);
    glShader.uniforms = fakeShader.uniforms = c.uniforms;
    // Both lists grow in step, so texture n means the same picture at the same place on either
    // side.
    for (Picture p : c.textures) {
        glShader.textures.emplace_back(placed, area, sources.gl[p], 0);
        fakeShader.textures.emplace_back(placed, area, sources.fake[p], 0);
    }
    std::vector<uint32_t> ours;
    {
        // The context lives only in this block, so the pixels are read into ours before it goes.
        GLPaintCtx2 ctx(device.get(), SurfaceARGB, kTarget, kTarget, 0, 0, false);
        ASSERT_TRUE(device->beginFrame());
        // The target is set inside the frame and before the fill, which draws into whatever target
        // is current.
        device->setTarget(ctx.framebuffer(), kTarget, kTarget);
        // Fills the whole target and not just the picture, so the pixels beyond its edges are
        // compared too.
        ASSERT_TRUE(device->gpuFillRects(glShader, {Region{0, 0, kTarget, kTarget}}));
        ASSERT_TRUE(device->endFrame());
        ours = readARGB(ctx);
    }
    // Guards the indexing below: a short result would be read past its end.
    ASSERT_EQ(ours.size(), static_cast<size_t>(kTarget * kTarget));
    // Clamps first, then rounds to the nearest level: 0.5 becomes 127.5 and then 128, while 1.2
    // becomes 255. The clamp stands in for the one an 8-bit target applies to shader output.
    auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < kTarget; ++y)
        for (int x = 0; x < kTarget; ++x) {
            vec4 v;
            ASSERT_TRUE(evaluateShader(fakeShader, x, y, v)) << c.name;
            // Packed as alpha, red, green, blue from the top byte down, the layout of the pixels
            // read back.
            const uint32_t expected = byte(v.w) << 24 | byte(v.x) << 16 | byte(v.y) << 8 | byte(v.z);
            const int d = channelDifference(ours[static_cast<size_t>(y) * kTarget + x], expected);
            // Keeps only the largest difference and its place, so a wrong op gives one message
            // instead of up to 256.
            if (d > worst)
                worst = d, wx = x, wy = y;
        }
    EXPECT_LE(worst, kTolerance) << "at (" << wx << ", " << wy << ")";
}

INSTANTIATE_TEST_SUITE_P(Ops, GLOpsDrawTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Picture edges: what lies beyond the last texel of each kind of picture.
TEST(GLWrapTest, pictureEdgesFollowTheWrapRules)
{
    auto device = makeDevice();
    ASSERT_TRUE(device);
    // Makes a 4 x 4 picture whose pixels are all opaque, whatever the type. Both types used here
    // take four bytes per pixel.
    auto opaque = [&](SurfaceType type) {
        std::unique_ptr<RasterSurface> raster(device->createRasterSurface(type, 4, 4, 0));
        unsigned char* d = nullptr;
        int stride = 0;
        EXPECT_TRUE(raster->map(RasterSurface::AccessWrite, d, stride));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // The first three columns are blue, so the pixel beyond the edge tells the rules
                // apart: green means the edge texel continues, blue that the picture repeats, and
                // 0 that nothing is there.
                const uint32_t v = x == 3 ? 0xFF00FF00u : 0xFF0000FFu; // last column green
                std::memcpy(d + y * stride + x * 4, &v, 4);
            }
        return std::static_pointer_cast<Surface3D>(raster->getSurface(BackendGL));
    };
    struct Case {
        const char* name;
        SurfaceType type;
        bool repeat;
        Matrix m;
        uint32_t beyond; // the pixel just right of the picture
    };
    // 0.5235988 radians are 30 degrees.
    const float c30 = std::cos(0.5235988f), s30 = std::sin(0.5235988f);
    const Case cases[] = {
        // Opaque and axis-aligned: the edge texel continues.
        {"rgbAxisAligned", SurfaceRGB, false, Matrix(1, 0, 0, 1, 2, 2), 0xFF00FF00u},
        // With alpha: transparent beyond.
        {"argb", SurfaceARGB, false, Matrix(1, 0, 0, 1, 2, 2), 0},
        // Repeating: the first column comes again.
        {"repeating", SurfaceARGB, true, Matrix(1, 0, 0, 1, 2, 2), 0xFF0000FFu},
        // Opaque but rotated: transparent beyond (checked at a far corner below).
        {"rgbRotated", SurfaceRGB, false, Matrix(c30, s30, -s30, c30, 6, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = opaque(c.type);
        // Type and repeat are set before the surface is drawn, so that they are in place when its
        // wrap mode is chosen.
        surface->surfaceType = c.type;
        surface->repeat = c.repeat;
        PaintCtxScene::Shader shader;
        shader.program = program({Op::OpTexColor, 1, 13, 0, 72});
        shader.textures.emplace_back(c.m, Region{0, 0, 4, 4}, surface, 0);
        GLPaintCtx2 ctx(device.get(), SurfaceARGB, 16, 16, 0, 0, false);
        ASSERT_TRUE(device->beginFrame());
        device->setTarget(ctx.framebuffer(), 16, 16);
        ASSERT_TRUE(device->gpuFillRects(shader, {Region{0, 0, 16, 16}}));
        ASSERT_TRUE(device->endFrame());
        const auto pixels = readARGB(ctx);
        ASSERT_EQ(pixels.size(), 256u);
        if (c.m.b == 0) {
            EXPECT_EQ(pixels[3 * 16 + 6], c.beyond); // row 3, the column right of x 2..5
            // The last column itself must be green. Without this check the transparent case would
            // also pass if nothing had been drawn.
            EXPECT_EQ(pixels[3 * 16 + 5], 0xFF00FF00u);
        } else {
            // The picture's farthest corner lies about 5.7 pixels from its origin at (6, 1), and
            // this pixel about 17, so only a continued edge texel could colour it.
            EXPECT_EQ(pixels[15 * 16 + 15], 0u) << "beyond a rotated opaque picture";
        }
    }
}

} // namespace
} // namespace svg
