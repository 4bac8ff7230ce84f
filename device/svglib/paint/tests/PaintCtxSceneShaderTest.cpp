/*
 * Checks how shaders are recorded as byte programs with accompanying lists of textures and
 * uniforms, and how those programs are read back. A program is in postfix order: constants and
 * textures are appended first, then an operator that combines them. Two table-driven suites cover
 * the folding done while appending and the counts derived from the bytes alone. The remaining
 * tests cover combining, ordering, texture set-up and appending one shader to another. Fake
 * surfaces supply the colour description that becomes the four bytes after a texture's op code.
 */
#include "device/svglib/paint/PaintCtxScene.h"

#include "device/svglib/paint/testing/FakeGPUDevice.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/ToneMappingOperator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace svg;
using Shader = PaintCtxScene::Shader;
using Texture = PaintCtxScene::Texture;
using Program = PaintCtxScene::Program;
using vec4 = PaintCtxScene::vec4;

// Turns bytes into text so that a failed comparison prints both programs in readable hex. Two
// strings are equal exactly when the byte vectors are, since a byte gives a fixed three
// characters.
std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    // Room for two digits, the space and the terminating null, which is exactly what one byte
    // needs.
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02x ", v);
        s += b;
    }
    return s;
}

// Allows a small error because folded constants are float products and sums, whose last bits can
// depend on how the expression is evaluated.
void expectNear(const vec4& a, const vec4& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-6);
    EXPECT_NEAR(a.y, b.y, 1e-6);
    EXPECT_NEAR(a.z, b.z, 1e-6);
    EXPECT_NEAR(a.w, b.w, 1e-6);
}

// Builds a 4x4 fake whose first four arguments reappear, in the same order, as the operand bytes
// of a texture op: surface(1, 13, 0, 0x48) gives 0x83, 1, 13, 0, 0x48. The plane count decides
// which texture op is chosen and how many textures are listed.
std::shared_ptr<Surface> surface(int primaries, int transfer, int matrix, uint8_t flags, uint8_t planes = 1)
{
    auto s = std::make_shared<FakeSurface3D>(BackendGL, SurfaceARGB, 4, 4);
    s->primaries = primaries;
    s->transfer = transfer;
    s->matrix = matrix;
    s->colourFlags = flags;
    s->planes = planes;
    return s;
}

// No colour component exceeds its alpha, so K1 and K2 are valid premultiplied colours. The alpha
// of K2 is 0.6, which is where the factors 0.6 and 1 - 0.6 = 0.4 in the expected values come from.
const vec4 K1{0.2f, 0.1f, 0.05f, 0.4f};
const vec4 K2{0.3f, 0.0f, 0.15f, 0.6f};
// The rows yield x, y and z as dot products with the input, and alpha passes through unchanged.
// For K1 the result is x = 0.1 + 0.1 * 0.4 = 0.14, y = 0.2, z = 0.025 + 0.08 = 0.105 and w = 0.4.
const vec4 kRows[3] = {{0, 1, 0, 0.1f}, {1, 0, 0, 0}, {0, 0, 0.5f, 0.2f}};

struct FoldCase {
    const char* name;
    // A function rather than a finished shader, so that appending and folding run inside the test
    // body.
    std::function<Shader()> build;
    std::vector<uint8_t> program;
    std::vector<vec4> uniforms;
};

class FoldingTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldingTest, foldsOnlyConstantTails)
{
    const FoldCase& c = GetParam();
    const Shader s = c.build();
    EXPECT_EQ(hex(s.program.bytes), hex(c.program));
    // Must stop the test on a mismatch, because the loop indexes both vectors up to the expected
    // size.
    ASSERT_EQ(s.uniforms.size(), c.uniforms.size());
    for (size_t i = 0; i < c.uniforms.size(); ++i)
        expectNear(s.uniforms[i], c.uniforms[i]);
}

// Kept at namespace scope so that the captureless lambdas below can use it.
auto surf = surface(1, 13, 0, 0x48);

INSTANTIATE_TEST_SUITE_P(
    Cases, FoldingTest,
    ::testing::Values(
        FoldCase{
            "over",
            [] {
                // Both constants and the operator collapse into one constant: x is 0.2 * 0.4 + 0.3
                // = 0.38 and alpha is 0.4 * 0.4 + 0.6 = 0.76.
                return Shader(PaintCtxScene::OpColor, K1).then(PaintCtxScene::OpColor, K2).then(PaintCtxScene::OpOver);
            },
            {0x80},
            {{K1.x * 0.4f + K2.x, K1.y * 0.4f + K2.y, K1.z * 0.4f + K2.z, K1.w * 0.4f + K2.w}}},
        FoldCase{"alphaIn",
                 [] {
                     // The result carries the alpha op code 0x81 instead of 0x80, although its
                     // numbers equal those of the "in" case.
                     return Shader(PaintCtxScene::OpColor, K1)
                         .then(PaintCtxScene::OpAlpha, K2)
                         .then(PaintCtxScene::OpAlphaIn);
                 },
                 {0x81},
                 {{K1.x * 0.6f, K1.y * 0.6f, K1.z * 0.6f, K1.w * 0.6f}}},
        FoldCase{
            "in",
            [] {
                return Shader(PaintCtxScene::OpColor, K1).then(PaintCtxScene::OpColor, K2).then(PaintCtxScene::OpIn);
            },
            {0x80},
            {{K1.x * 0.6f, K1.y * 0.6f, K1.z * 0.6f, K1.w * 0.6f}}},
        FoldCase{
            "out",
            [] {
                // Out scales by what K2 leaves uncovered, 1 - 0.6 = 0.4, so x becomes 0.2 * 0.4 =
                // 0.08.
                return Shader(PaintCtxScene::OpColor, K1).then(PaintCtxScene::OpAlpha, K2).then(PaintCtxScene::OpOut);
            },
            {0x80},
            {{K1.x * 0.4f, K1.y * 0.4f, K1.z * 0.4f, K1.w * 0.4f}}},
        FoldCase{"colourMatrix",
                 [] { return Shader(PaintCtxScene::OpColor, K1).then(PaintCtxScene::OpColorMatrix, kRows); },
                 {0x80},
                 {{K1.y + 0.1f * K1.w, K1.x, 0.5f * K1.z + 0.2f * K1.w, K1.w}}},
        FoldCase{"colourMatrixOfAlpha",
                 [] { return Shader(PaintCtxScene::OpAlpha, K2).then(PaintCtxScene::OpColorMatrix, kRows); },
                 {0x80},
                 {{K2.y + 0.1f * K2.w, K2.x, 0.5f * K2.z + 0.2f * K2.w, K2.w}}},
        // The byte before the constant's op code is an operand byte, not a constant.
        FoldCase{"textureThenConstantNotFolded",
                 [] {
                     // OpIn finds K1 on top but a texture beneath it, whose value is known only
                     // when drawing, so K1 has to stay a uniform.
                     return Shader(PaintCtxScene::OpTexColor, Texture(Matrix(), Region{0, 0, 4, 4}, surf, 0))
                         .then(PaintCtxScene::OpColor, K1)
                         .then(PaintCtxScene::OpIn);
                 },
                 {0x83, 1, 13, 0, 0x48, 0x80, 0x8B},
                 {K1}},
        // One rule per call: only the last two constants fold.
        FoldCase{"oneFoldPerCall",
                 [] {
                     // OpOver consumes the top two operands, the second K1 and K2, and leaves the
                     // first K1 waiting below, which is why two 0x80 bytes remain.
                     return Shader(PaintCtxScene::OpColor, K1)
                         .then(PaintCtxScene::OpColor, K1)
                         .then(PaintCtxScene::OpColor, K2)
                         .then(PaintCtxScene::OpOver);
                 },
                 {0x80, 0x80},
                 {K1, {K1.x * 0.4f + K2.x, K1.y * 0.4f + K2.y, K1.z * 0.4f + K2.z, K1.w * 0.4f + K2.w}}},
        // A colour matrix after a texture stays a program step.
        FoldCase{"colourMatrixAfterTexture",
                 [] {
                     // The rows move to the uniforms in order, since the matrix cannot be applied
                     // until the texture is sampled.
                     return Shader(PaintCtxScene::OpTexColor, Texture(Matrix(), Region{0, 0, 4, 4}, surf, 0))
                         .then(PaintCtxScene::OpColorMatrix, kRows);
                 },
                 {0x83, 1, 13, 0, 0x48, 0x8D},
                 {kRows[0], kRows[1], kRows[2]}}),
    [](const auto& info) { return std::string(info.param.name); });

struct QueryCase {
    const char* name;
    std::vector<uint8_t> program;
    unsigned textures;
    unsigned uniforms;
    bool pq;
    bool hlg;
};

class ProgramQueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ProgramQueryTest, countsTexturesUniformsAndTables)
{
    const QueryCase& c = GetParam();
    Program p;
    p.bytes = c.program;
    EXPECT_EQ(p.numTextures(), c.textures);
    EXPECT_EQ(p.numUniforms(), c.uniforms);
    // Both start as true, so the test also proves that hasLUT writes false and does not merely set
    // a flag when a table is needed.
    bool pq = true, hlg = true;
    p.hasLUT(pq, hlg);
    EXPECT_EQ(pq, c.pq);
    EXPECT_EQ(hlg, c.hlg);
}

// Uniforms add up op by op: in pqTextureThenAlpha the PQ texture takes one and 0x81 another,
// giving 2; in colourMatrixAndConstants the sum is 1 + 3 + 1 + 0 = 5. Transfer 16 means PQ and 18
// HLG only as the second operand byte, so a 16 in first place sets nothing. The truncated program
// ends before its four operands are complete: its texture still counts, but no table or uniform
// does.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramQueryTest,
    ::testing::Values(QueryCase{"threePlanesAlphaIn", {0x87, 1, 1, 1, 0x48, 0x82, 0x8B}, 4, 0, false, false},
                      QueryCase{"pqTextureThenAlpha", {0x83, 9, 16, 0, 0x40, 0x81}, 1, 2, true, false},
                      QueryCase{"hlgLumaNeedsNoUniform", {0x84, 9, 18, 0, 0x40}, 1, 0, false, true},
                      QueryCase{"hlgTwoPlanes", {0x86, 9, 18, 9, 0x40}, 2, 1, false, true},
                      QueryCase{"transferOnlyCountsInItsPlace", {0x83, 16, 13, 0, 0x48}, 1, 0, false, false},
                      QueryCase{"truncatedOperands", {0x83, 1, 16}, 1, 0, false, false},
                      QueryCase{"blurs", {0x8E, 0x91, 0x92, 0x95}, 4, 10, false, false},
                      QueryCase{"colourMatrixAndConstants", {0x80, 0x8D, 0x81, 0x8A}, 0, 5, false, false},
                      QueryCase{"empty", {}, 0, 0, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PaintCtxSceneShaderTest, combinesWithTheEmptyShaderAsNothing)
{
    // The empty shader acts as full transparency: blending with it leaves the other side, "in"
    // with it gives nothing, and "out" with it removes nothing.
    const Shader empty;
    const Shader red(PaintCtxScene::OpColor, vec4{1, 0, 0, 1});
    EXPECT_TRUE(empty.alphaBlendedWith(empty)->empty());
    EXPECT_EQ(*empty.alphaBlendedWith(red), red);
    EXPECT_EQ(*red.alphaBlendedWith(empty), red);
    EXPECT_TRUE(red.compositedInWith(empty)->empty());
    EXPECT_TRUE(empty.compositedInWith(red)->empty());
    EXPECT_EQ(*red.compositedOutWith(empty), red);
    EXPECT_TRUE(empty.compositedOutWith(red)->empty());
}

TEST(PaintCtxSceneShaderTest, equalContentComparesEqualAndSurfaceIdentityCounts)
{
    // Identical descriptions but separate objects, so a and c can differ only in the surface they
    // point to.
    auto s1 = surface(1, 13, 0, 0x48);
    auto s2 = surface(1, 13, 0, 0x48);
    const Region area{0, 0, 4, 4};
    const Matrix m(1, 0, 0, 1, 3, 5);
    const DisplayInfo sdr;
    const Shader a = Shader::texture(s1, area, m, sdr);
    const Shader b = Shader::texture(s1, area, m, sdr);
    const Shader c = Shader::texture(s2, area, m, sdr);
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(a == c);
    // For unequal shaders exactly one direction must hold, as a strict ordering requires; the test
    // does not fix which one.
    EXPECT_NE(a < c, c < a);
    // Programs order first, as unsigned byte strings with a proper prefix first.
    const Shader colour(PaintCtxScene::OpColor, vec4{9, 9, 9, 9});
    // 0x80 sorts before 0x83, so the large uniforms of colour play no part.
    EXPECT_TRUE(colour < a);
    // Works on a copy, because then() appends in place and colour must stay the bare prefix.
    Shader longer = colour;
    longer.then(PaintCtxScene::OpTexAlpha, Texture(m, area, s1, 0)).then(PaintCtxScene::OpIn);
    EXPECT_TRUE(colour < longer);
    // Same program and textures: uniforms decide, x first.
    EXPECT_TRUE(Shader(PaintCtxScene::OpColor, vec4{0, 5, 5, 5}) < Shader(PaintCtxScene::OpColor, vec4{1, 0, 0, 0}));
}

TEST(PaintCtxSceneShaderTest, texturePicksTheOpByPlaneCountAndAxes)
{
    const DisplayInfo sdr;
    const Region area{0, 0, 16, 8};
    auto nv12 = surface(1, 1, 1, 0x48, 2);
    // The zero diagonal swaps x and y, which selects 0x85 for two planes. The planes become two
    // textures that share one surface and differ in plane index.
    const Shader swapped = Shader::texture(nv12, area, Matrix(0, 1, 1, 0, 5, 7), sdr);
    EXPECT_EQ(hex(swapped.program.bytes), hex({0x85, 1, 1, 1, 0x48}));
    ASSERT_EQ(swapped.textures.size(), 2u);
    EXPECT_EQ(swapped.textures[0].plane, 0);
    EXPECT_EQ(swapped.textures[1].plane, 1);
    EXPECT_EQ(swapped.textures[1].surface, nv12);
    EXPECT_TRUE(swapped.uniforms.empty());

    auto yuv = surface(1, 1, 1, 0x48, 3);
    const Shader straight = Shader::texture(yuv, area, Matrix(2, 0, 0, 2, 0, 0), sdr);
    EXPECT_EQ(straight.program.bytes[0], PaintCtxScene::OpTex3Planes);
    EXPECT_EQ(straight.textures.size(), 3u);

    auto rgba = surface(1, 13, 0, 0x48, 1);
    const Shader plain = Shader::texture(rgba, area, Matrix(), sdr);
    EXPECT_EQ(hex(plain.program.bytes), hex({0x83, 1, 13, 0, 0x48}));
    // The rectangle follows the area passed in, 16 wide, not the 4x4 surface.
    EXPECT_EQ(plain.textures[0].rect[2], 16.0f);
}

TEST(PaintCtxSceneShaderTest, hdrTexturesCarryTheToneMappingScaleOnlyForSdrOutputs)
{
    auto pq = surface(9, 16, 9, 0x40, 1);
    pq->peakLuminance = 1000;
    DisplayInfo sdr;
    const Shader mapped = Shader::texture(pq, Region{0, 0, 4, 4}, Matrix(), sdr);
    ASSERT_EQ(mapped.uniforms.size(), 1u);
    EXPECT_FLOAT_EQ(mapped.uniforms[0].x,
                    ToneMappingOperator::getScaleToMax(sdr.toneMapping, H273_TC_PQ, sdr.exposureBoost, 1000));
    EXPECT_EQ(mapped.program.numUniforms(), 1u);
    DisplayInfo hdr;
    hdr.hdrMode = PQ;
    const Shader passed = Shader::texture(pq, Region{0, 0, 4, 4}, Matrix(), hdr);
    // The slot is filled even when no tone mapping is wanted, because numUniforms counts one for a
    // PQ texture from the program bytes alone. Without the zero, later uniforms would be read one
    // place off.
    ASSERT_EQ(passed.uniforms.size(), 1u);
    EXPECT_EQ(passed.uniforms[0].x, 0.0f);
}

TEST(PaintCtxSceneShaderTest, operandBytesNeverLookLikeOpCodes)
{
    // A colour description outside the codes' range must not turn into an op code.
    auto odd = surface(200, 13, 255, 0xC8);
    const Shader s = Shader::texture(odd, Region{0, 0, 4, 4}, Matrix(), DisplayInfo());
    ASSERT_EQ(s.program.bytes.size(), 5u);
    for (size_t i = 1; i < 5; ++i)
        EXPECT_LT(s.program.bytes[i], 0x80);
    EXPECT_EQ(s.program.numTextures(), 1u);
}

TEST(PaintCtxSceneShaderTest, appendingAnotherShaderKeepsItsTexturesAndUniformsInOrder)
{
    auto s1 = surface(1, 13, 0, 0x48);
    Shader a(PaintCtxScene::OpColor, K1);
    Shader b = Shader::texture(s1, Region{0, 0, 4, 4}, Matrix(), DisplayInfo());
    b.then(PaintCtxScene::OpAlpha, K2).then(PaintCtxScene::OpIn);
    // Copied before a is extended, so that appending a temporary and appending an lvalue start
    // from the same constant.
    Shader moved = a;
    moved.then(Shader(b)).then(PaintCtxScene::OpOver);
    a.then(b).then(PaintCtxScene::OpOver);
    EXPECT_EQ(a, moved);
    // K1 lies at the bottom, 0x8B scales b's texture by K2, and 0x89 blends that over K1. Nothing
    // folds, because the texture stands between the constants.
    EXPECT_EQ(hex(a.program.bytes), hex({0x80, 0x83, 1, 13, 0, 0x48, 0x81, 0x8B, 0x89}));
    ASSERT_EQ(a.uniforms.size(), 2u);
    EXPECT_EQ(a.uniforms[0], K1);
    EXPECT_EQ(a.uniforms[1], K2);
    EXPECT_EQ(a.textures.size(), 1u);
    // Into an empty shader the other's arrays are taken over whole.
    Shader e;
    // Passes a temporary copy, which leaves b intact for the comparison.
    e.then(Shader(b));
    EXPECT_EQ(e, b);
}

} // namespace
