/*
 * Checks the stages built to turn sampled video or image values into display colours, first as
 * numbers and then as shader text. A surface chain runs decode, transfer, linear, toneMap and
 * gamut, and a stage that is not needed is null. getVariableDeclarations names each stage's input,
 * and one counter passes through it and the stages' text to keep names unique. The last tests
 * assemble whole GLSL ES and HLSL programs from such chains and run them through glslangValidator.
 */
#include "device/svglib/style/SamplerShader.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"

using namespace svg;

namespace {

// Full-range flag, combined with the bit depth in one byte. The depth takes the six bits below it,
// so 8 | 0x40 is 0x48: eight bits, full range.
constexpr uint8_t kFull = 0x40;

// t must not be null, so callers check that the stage exists first. A stage of another type makes
// the cast throw std::bad_cast, and the result refers into the stage, which the shader object must
// keep alive.
const ColorMatrix& matrixOf(const ColorTransform* t)
{
    return dynamic_cast<const LinearColorTransform&>(*t).matrix();
}

// The tolerance is absolute and applies to each of the nine entries.
void expectNear(const ColorMatrix& a, const ColorMatrix& b, float tol = 1e-5f)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tol) << "entry " << i;
}

DisplayInfo display(HDRMode hdr, ToneMappingAlgorithm tm = Reinhard)
{
    DisplayInfo d;
    d.hdrMode = hdr;
    d.toneMapping = tm;
    return d;
}

class SamplerShaderTest : public CommaLocaleTest {};

TEST_F(SamplerShaderTest, eightBitLimitedBT709InSRGBFoldsTheScaleIntoOneDecode)
{
    const SurfaceSamplerShader s =
        getSurfaceSamplerShader(sRGB, display(Gamma), H273_CP_BT709, H273_TC_BT709, H273_MC_BT709, 8);
    // Limited range puts black at code 16 and neutral chroma at code 128, both out of 255.
    EXPECT_FLOAT_EQ(s.offset[0], 16 / 255.f);
    EXPECT_FLOAT_EQ(s.offset[1], 128 / 255.f);
    EXPECT_FLOAT_EQ(s.offset[2], 128 / 255.f);
    ASSERT_TRUE(s.decode);
    // Luma spans 219 codes and chroma 224, so the gains are 255/219, about 1.164, and 255/224,
    // about 1.138. The scale stands on the right of the product because it acts on the sample
    // before the colour matrix does.
    ColorMatrix scale;
    scale.m[0] = 255 / 219.f;
    scale.m[4] = scale.m[8] = 255 / 224.f;
    expectNear(matrixOf(s.decode.get()), ColorMatrix::YCbCrtoRGB(H273_MC_BT709, H273_CP_BT709, H273_TC_BT709) * scale,
               1e-5f);
    EXPECT_FALSE(s.transfer || s.linear || s.toneMap || s.gamut);
}

TEST_F(SamplerShaderTest, tenBitLimitedRangeOffsetsAndScale)
{
    const SurfaceSamplerShader s =
        getSurfaceSamplerShader(sRGB, display(Gamma), H273_CP_BT2020, H273_TC_PQ, H273_MC_BT2020_NCL, 10);
    // Ten-bit codes are the eight-bit ones times 4: 16 becomes 64, 128 becomes 512 and the luma
    // span 219 becomes 876.
    EXPECT_FLOAT_EQ(s.offset[0], 64 / 1023.f);
    EXPECT_FLOAT_EQ(s.offset[1], 512 / 1023.f);
    ASSERT_TRUE(s.decode);
    // Entry 0 is the luma coefficient of red, which is 1 in the plain matrix, so the range gain
    // 1023/876 can be read there alone.
    EXPECT_NEAR(matrixOf(s.decode.get()).m[0], 1023 / 876.f, 1e-5);
    // Full range keeps the mid-point chroma offset only.
    const SurfaceSamplerShader f =
        getSurfaceSamplerShader(sRGB, display(Gamma), H273_CP_BT709, H273_TC_BT709, H273_MC_BT709, 10 | kFull);
    EXPECT_EQ(f.offset[0], 0.f);
    EXPECT_FLOAT_EQ(f.offset[1], 512 / 1023.f);
}

TEST_F(SamplerShaderTest, everyDepthTheSixBitsCanSayGivesTheRangeOfThatDepth)
{
    // A damaged stream's depth reaches 63; from 32 on a 32-bit shift was undefined.
    for (int n : {8, 16, 31, 32, 39, 50, 63}) {
        // ldexp stays in float, so no integer has to hold 2^63. Above 24 bits the minus 1 is lost
        // to rounding and max is exactly 2^n.
        const float max = std::ldexp(1.0f, n) - 1;
        // Factor from eight-bit codes to depth n. For n = 16 it is 256, so black lies at 16 * 256
        // / 65535, about 0.0625.
        const float c = std::ldexp(1.0f, n - 8);
        const SurfaceSamplerShader s = getSurfaceSamplerShader(sRGB, display(Gamma), H273_CP_BT2020, H273_TC_PQ,
                                                               H273_MC_BT2020_NCL, static_cast<uint8_t>(n));
        EXPECT_FLOAT_EQ(s.offset[0], 16 * c / max) << n;
        EXPECT_FLOAT_EQ(s.offset[1], 128 * c / max) << n;
        const SurfaceSamplerShader f = getSurfaceSamplerShader(sRGB, display(Gamma), H273_CP_BT709, H273_TC_BT709,
                                                               H273_MC_BT709, static_cast<uint8_t>(n | kFull));
        // Full-range chroma is centred on half the code range: 128/255 for n = 8.
        EXPECT_FLOAT_EQ(f.offset[1], std::ldexp(1.0f, n - 1) / max) << n;
        const LumaSamplerShader y =
            getLumaSamplerShader(sRGB, display(Gamma), H273_CP_BT709, H273_TC_BT709, H273_MC_BT709, uint8_t(n));
        EXPECT_FLOAT_EQ(y.offset, 16 * c / max) << n;
        // The luma gain divides by the code span, so a span that came out as zero would show here
        // as infinity.
        EXPECT_TRUE(std::isfinite(y.scale)) << n;
    }
}

TEST_F(SamplerShaderTest, chainsHaveTheFewestStagesForEachCase)
{
    // The integers are H.273 code points, cast to the enums below: 9, 16, 9 is BT.2020 primaries,
    // PQ and the non-constant-luminance matrix. The five flags follow the order in which the
    // stages run. Matrix 0 is RGB and needs no decode at full range. BT.709 shown in DisplayP3
    // changes primaries in the linear stage, while the tone-mapped PQ row does so in gamut, after
    // the tone curve.
    struct Case {
        const char* name;
        RenderingMode mode;
        HDRMode hdr;
        int primaries, transfer, matrix, bits;
        bool decode, transferStage, linear, toneMap, gamut;
    } cases[] = {
        {"RGB sRGB in scRGB", scRGB, Gamma, 1, 13, 0, 8 | kFull, false, true, false, false, false},
        {"BT.2020 PQ on PQ", Rec2020, PQ, 9, 16, 9, 10, true, true, false, false, false},
        {"BT.2020 PQ on gamma", DisplayP3, Gamma, 9, 16, 9, 10, true, true, false, true, true},
        {"BT.2020 HLG on gamma in Rec2020", Rec2020, Gamma, 9, 18, 9, 10, true, true, false, true, false},
        {"ICtCp on PQ", Rec2020, PQ, 9, 16, 14, 10, true, true, true, false, false},
        {"BT.709 in DisplayP3", DisplayP3, Gamma, 1, 1, 1, 8, true, true, true, false, false},
        {"linear RGB", scRGB, Gamma, 1, 8, 0, 8 | kFull, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const SurfaceSamplerShader s = getSurfaceSamplerShader(
            c.mode, display(c.hdr), H273ColorPrimaries(c.primaries), H273TransferCharacteristics(c.transfer),
            H273MatrixCoefficients(c.matrix), static_cast<uint8_t>(c.bits));
        EXPECT_EQ(bool(s.decode), c.decode) << c.name;
        EXPECT_EQ(bool(s.transfer), c.transferStage) << c.name;
        EXPECT_EQ(bool(s.linear), c.linear) << c.name;
        EXPECT_EQ(bool(s.toneMap), c.toneMap) << c.name;
        EXPECT_EQ(bool(s.gamut), c.gamut) << c.name;
    }
    const SurfaceSamplerShader ictcp =
        getSurfaceSamplerShader(Rec2020, display(PQ), H273_CP_BT2020, H273_TC_PQ, H273_MC_ICTCP, 10);
    // Content and output share the BT.2020 primaries, so no further conversion is folded into the
    // LMS matrix.
    expectNear(matrixOf(ictcp.linear.get()), ColorMatrix::LMStoRGB());
}

TEST_F(SamplerShaderTest, constantLumaDecodesWithTheBT2020Constants)
{
    float kr, kg, kb, nb, pb, nr, pr;
    getConstantLuma(0.2627f, 0.0593f, H273_TC_BT2020_10, kr, kg, kb, nb, pb, nr, pr);
    // kg is what the other two weights leave: 1 - 0.2627 - 0.0593 = 0.678.
    EXPECT_NEAR(kg, 0.678f, 1e-6);
    // The four chroma divisors come from the transfer curve and are compared with rounded figures,
    // hence the wider tolerance. nb and nr are returned as positive magnitudes.
    EXPECT_NEAR(nb, 0.9702f, 2e-3);
    EXPECT_NEAR(pb, 0.7910f, 2e-3);
    EXPECT_NEAR(nr, 0.8591f, 2e-3);
    EXPECT_NEAR(pr, 0.4969f, 2e-3);
    // Transfer value 3 is reserved in H.273. The divisors then follow a straight line: nb is 1 -
    // 0.0593 = 0.9407 and pr is 1 - 0.2627 = 0.7373.
    getConstantLuma(0.2627f, 0.0593f, H273TransferCharacteristics(3), kr, kg, kb, nb, pb, nr, pr);
    EXPECT_FLOAT_EQ(nb, 1 - 0.0593f);
    EXPECT_FLOAT_EQ(pr, 1 - 0.2627f);

    const SurfaceSamplerShader s =
        getSurfaceSamplerShader(Rec2020, display(PQ), H273_CP_BT2020, H273_TC_BT2020_10, H273_MC_BT2020_CL, 10);
    ASSERT_TRUE(s.decode);
    // Pure grey code values: no chroma, so R' = Y' = B' = lumaScale * Y'.
    const ColorVector ryb = s.decode->apply({0.5f, 0, 0});
    EXPECT_FLOAT_EQ(ryb[0], ryb[1]);
    EXPECT_FLOAT_EQ(ryb[2], ryb[1]);
    // The linear matrix turns (R, Y, B) back into (R, G, B): grey stays grey.
    ASSERT_TRUE(s.linear);
    // Green is recovered as (Y - kr * R - kb * B) / kg. With 0.3 in all three slots that is 0.3 *
    // 0.678 / 0.678, so the weights must match those used to form Y.
    const ColorVector rgb = s.linear->apply({0.3f, 0.3f, 0.3f});
    for (float v : rgb)
        EXPECT_NEAR(v, 0.3f, 1e-5);
}

TEST_F(SamplerShaderTest, constantLumaWithoutChromaticitiesFallsBackToFiniteIdentity)
{
    const SurfaceSamplerShader s =
        getSurfaceSamplerShader(Rec2020, display(PQ), H273_CP_UNSPECIFIED, H273_TC_PQ, H273_MC_CHROMA_CL, 10);
    EXPECT_FALSE(s.linear); // identity, omitted
    unsigned counter = 0;
    std::string text;
    // Matrix entries are written into the shader as text, so a division by zero would surface as
    // nan or inf in the source. Null stages are skipped, and the counter is shared because the
    // pieces belong to one program.
    for (const ColorTransform* t : {s.decode.get(), s.linear.get(), s.gamut.get()})
        if (t)
            text += t->fragmentShader("a", "b", counter);
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    if (s.decode) {
        for (float v : s.decode->apply({0.5f, 0.1f, -0.1f}))
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST_F(SamplerShaderTest, variableNamesResolveBackwardsFromTheOutput)
{
    const SurfaceSamplerShader s =
        getSurfaceSamplerShader(scRGB, display(Gamma), H273_CP_BT709, H273_TC_SRGB, H273_MC_BT709, 8 | kFull);
    ASSERT_TRUE(s.decode && s.transfer && !s.linear && !s.toneMap && !s.gamut);
    unsigned counter = 0;
    std::string d, t, l, tm, g;
    const std::string decl =
        s.getVariableDeclarations("out", "mediump vec4", "lowp vec4", false, d, t, l, tm, g, counter);
    // Names are given out from the output back to the sample: the transfer stage's input gets
    // number 0 and the decode stage's input number 1. The first type goes to the intermediate, the
    // second to the sampled value. The output is not declared here because the flag is false.
    EXPECT_EQ(decl, "mediump vec4 RGBP0;\nlowp vec4 YPbPrA1;\n");
    EXPECT_EQ(t, "RGBP0");
    EXPECT_EQ(d, "YPbPrA1");
    // A missing stage takes the name of whatever follows it. Nothing runs after transfer, so the
    // last three inputs are all the output itself.
    EXPECT_EQ(l, "out");
    EXPECT_EQ(tm, "out");
    EXPECT_EQ(g, "out");
    EXPECT_EQ(counter, 2u);

    const SurfaceSamplerShader none =
        getSurfaceSamplerShader(scRGB, display(Gamma), H273_CP_BT709, H273_TC_LINEAR, H273_MC_RGB, 8 | kFull);
    counter = 0;
    // With no stage at all, the sample is written straight into the output, which the true flag
    // declares with the second type.
    EXPECT_EQ(none.getVariableDeclarations("o", "S", "T", true, d, t, l, tm, g, counter), "T o;\n");
    EXPECT_EQ(d, "o");
}

TEST_F(SamplerShaderTest, lumaSamplerScalesLimitedRangeAndDecodesOutsideSRGB)
{
    const LumaSamplerShader a =
        getLumaSamplerShader(sRGB, display(Gamma), H273_CP_BT709, H273_TC_BT709, H273_MC_BT709, 8);
    EXPECT_FLOAT_EQ(a.offset, 16 / 255.f);
    EXPECT_NEAR(a.scale, 255 / 219.f, 1e-5);
    EXPECT_FALSE(a.transfer);
    unsigned counter = 0;
    std::string luma, transferIn;
    EXPECT_EQ(a.getVariableDeclarations("y", "float", false, luma, transferIn, counter), "float Luma0;\n");
    // There is no transfer stage, so the scaled luma lands directly in the output.
    EXPECT_EQ(transferIn, "y");
    const LumaSamplerShader b =
        getLumaSamplerShader(Rec2020, display(PQ), H273_CP_BT2020, H273_TC_PQ, H273_MC_BT2020_NCL, 10 | kFull);
    EXPECT_EQ(b.offset, 0.f);
    ASSERT_TRUE(b.transfer);
    counter = 0;
    // Full range needs no scaling step, so the sample goes straight into the transfer stage's
    // input and no Luma variable is declared.
    EXPECT_EQ(b.getVariableDeclarations("y", "float", true, luma, transferIn, counter), "float y;\nfloat YP0;\n");
    EXPECT_EQ(luma, "YP0");
}

TEST_F(SamplerShaderTest, indentShaderKeepsBlankLinesWithTheLineBefore)
{
    // Tabs are put in only before text that follows a run of line ends, so a final newline gets no
    // tabs after it and blank lines stay free of them.
    EXPECT_EQ(indentShader(2, "a;\nb;\n"), "\t\ta;\n\t\tb;\n");
    EXPECT_EQ(indentShader(1, "a;\n\n\nb;"), "\ta;\n\n\n\tb;");
    EXPECT_EQ(indentShader(1, "x\r\ny"), "\tx\r\n\ty");
    EXPECT_EQ(indentShader(3, ""), "");
}

// --- The generated text must compile. glslang-tools is a test dependency: its absence fails.

struct Compiled {
    // The wait status from pclose, 0 only when the validator ran and exited with 0. It stays -1 if
    // the directory or the process could not be created.
    int status;
    std::string log;
};

// Writes the source to a directory of its own, so parallel test runs do not overwrite each other's
// files, and returns the validator's status with stdout and stderr in one log.
Compiled runValidator(const std::string& source, bool hlsl)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qov-glsl-XXXXXX";
    if (!mkdtemp(dir))
        return {-1, "mkdtemp failed"};
    // For GLSL the validator takes the shader stage from the .frag extension; for HLSL the stage
    // and the entry point are given as options.
    const std::string path = std::string(dir) + (hlsl ? "/s.hlsl" : "/s.frag");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the validator opens it.
    std::ofstream(path) << source;
    const std::string cmd =
        std::string("glslangValidator ") + (hlsl ? "-D -V -e main -S frag -o /dev/null " : "") + path + " 2>&1";
    Compiled r{-1, ""};
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        // Reads to the end of the output before pclose, so the validator is not cut off while it
        // still writes.
        while (fgets(buf, sizeof buf, p))
            r.log += buf;
        r.status = pclose(p);
    }
    std::remove(path.c_str());
    // rmdir removes only an empty directory, so the source file has to go first.
    rmdir(dir);
    return r;
}

// Builds a complete fragment shader from the chain. Each stage reads its own input name and writes
// the next one's; for a missing stage the two names are equal, so skipping it leaves no gap.
std::string glslProgram(const SurfaceSamplerShader& s, RenderingMode mode, const DisplayInfo& d, int transfer)
{
    unsigned counter = 0;
    std::string dIn, tIn, lIn, tmIn, gIn;
    std::string body =
        s.getVariableDeclarations("color", "highp vec4", "highp vec4", true, dIn, tIn, lIn, tmIn, gIn, counter);
    body += dIn + " = texture( tex, uv );\n";
    // The offsets are subtracted from colour only; alpha keeps the sampled value. std::to_string
    // writes six decimals, 16/255 as 0.062745, with the C locale's decimal mark, so a locale with
    // a point is required.
    body += dIn + ".rgb -= vec3( " + std::to_string(s.offset[0]) + ", " + std::to_string(s.offset[1]) + ", " +
            std::to_string(s.offset[2]) + " );\n";
    // The counter continues from the declarations, so after two declared variables the temporaries
    // start at 2 and cannot clash with them.
    if (s.decode)
        body += s.decode->fragmentShader(dIn.c_str(), tIn.c_str(), counter);
    if (s.transfer)
        body += s.transfer->fragmentShader(tIn.c_str(), lIn.c_str(), counter);
    if (s.linear)
        body += s.linear->fragmentShader(lIn.c_str(), tmIn.c_str(), counter);
    if (s.toneMap) {
        body += s.toneMap->fragmentShader(tmIn.c_str(), gIn.c_str(), counter);
        // gIn is the tone mapper's output here, whether or not a gamut stage follows, so the scale
        // is applied before any gamut conversion.
        body += gIn + ".rgb *= scaleToMax;\n";
        (void)ToneMappingOperator::getScaleToMax(d.toneMapping, H273TransferCharacteristics(transfer), 1, 0);
    }
    if (s.gamut)
        body += s.gamut->fragmentShader(gIn.c_str(), "color", counter);
    // Alpha has to be carried over from the sample when the output is a different variable.
    if (dIn != "color")
        body += "color.a = " + dIn + ".a;\n";
    (void)mode;
    // Buffer samplers are core from GLSL ES 3.20 on, and a fragment shader has no default float
    // precision of its own. Both lookup tables are declared whether or not the chain uses them, so
    // one frame fits every case.
    return "#version 320 es\n"
           "precision highp float;\n"
           "uniform highp samplerBuffer lutPQ;\n"
           "uniform highp samplerBuffer lutHLG;\n"
           "uniform lowp sampler2D tex;\n"
           "uniform highp float scaleToMax;\n"
           "in highp vec2 uv;\n"
           "out highp vec4 fragColor;\n"
           "void main()\n{\n" +
           indentShader(1, body) + "\tfragColor = color;\n}\n";
}

// Same chain as in glslProgram, taken from the pixelShader text. It declares neither the lookup
// buffers nor the scale after tone mapping.
std::string hlslProgram(const SurfaceSamplerShader& s)
{
    unsigned counter = 0;
    std::string dIn, tIn, lIn, tmIn, gIn;
    std::string body = s.getVariableDeclarations("color", "float4", "float4", true, dIn, tIn, lIn, tmIn, gIn, counter);
    body += dIn + " = tex.Sample( smp, uv );\n";
    body += dIn + ".rgb -= float3( " + std::to_string(s.offset[0]) + ", " + std::to_string(s.offset[1]) + ", " +
            std::to_string(s.offset[2]) + " );\n";
    // Every variable starts defined: the HDR curves have no HLSL form and leave theirs unwritten.
    for (const std::string* v : {&tIn, &lIn, &tmIn, &gIn})
        if (*v != dIn)
            body += *v + " = " + dIn + ";\n";
    if (s.decode)
        body += s.decode->pixelShader(dIn.c_str(), tIn.c_str(), counter);
    if (s.transfer)
        body += s.transfer->pixelShader(tIn.c_str(), lIn.c_str(), counter);
    if (s.linear)
        body += s.linear->pixelShader(lIn.c_str(), tmIn.c_str(), counter);
    if (s.toneMap)
        body += s.toneMap->pixelShader(tmIn.c_str(), gIn.c_str(), counter);
    if (s.gamut)
        body += s.gamut->pixelShader(gIn.c_str(), "color", counter);
    return "Texture2D tex;\nSamplerState smp;\n"
           "float4 main( float2 uv : TEXCOORD0 ) : SV_Target\n{\n" +
           indentShader(1, body) + "\treturn color;\n}\n";
}

struct ChainCase {
    const char* name;
    RenderingMode mode;
    HDRMode hdr;
    ToneMappingAlgorithm tm;
    int primaries, transfer, matrix, bits;
};

// Each row is one whole chain that must compile. Both tone curves and all three HDR modes occur,
// and the row with primaries 2 has no chromaticities, so it takes the identity fallback. For PQ
// content on PQ output the tone curve has no effect, as that chain has no tone-mapping stage.
const ChainCase kChains[] = {
    {"8-bit limited BT.709 in sRGB", sRGB, Gamma, Reinhard, 1, 1, 1, 8},
    {"10-bit limited BT.2020 in Rec2020", Rec2020, Gamma, Reinhard, 9, 14, 9, 10},
    {"BT.2020 PQ on PQ output", Rec2020, PQ, Reinhard, 9, 16, 9, 10},
    {"BT.2020 PQ on gamma output, Reinhard", DisplayP3, Gamma, Reinhard, 9, 16, 9, 10},
    {"BT.2020 PQ on gamma output, Hable", scRGB, Gamma, Hable, 9, 16, 9, 10},
    {"HLG on gamma output", Rec2020, Gamma, Hable, 9, 18, 9, 10},
    {"HLG on HLG output", Rec2020, HLG, Reinhard, 9, 18, 9, 10},
    {"ICtCp on PQ output", Rec2020, PQ, Reinhard, 9, 16, 14, 10},
    {"BT.2020 constant luminance", Rec2020, PQ, Reinhard, 9, 15, 10, 12},
    {"constant luminance without chromaticities", Rec2020, PQ, Reinhard, 2, 16, 13, 10},
    {"full-range sRGB RGB in scRGB", scRGB, Gamma, Reinhard, 1, 13, 0, 8 | kFull},
    {"Log100 in DisplayP3", DisplayP3, Gamma, Reinhard, 1, 9, 1, 8},
    {"gamma 2.8 BT.601", scRGB, Gamma, Reinhard, 5, 5, 5, 8},
};

class SamplerShaderCompileTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(SamplerShaderCompileTest, generatedChainCompilesAsGLSLESAndHLSL)
{
    // Stops here with a clear message; otherwise a missing tool would look like a shader that does
    // not compile.
    ASSERT_EQ(std::system("command -v glslangValidator >/dev/null 2>&1"), 0)
        << "glslangValidator is missing (Debian package glslang-tools)";
    const ChainCase& c = GetParam();
    const DisplayInfo d = display(c.hdr, c.tm);
    const SurfaceSamplerShader s =
        getSurfaceSamplerShader(c.mode, d, H273ColorPrimaries(c.primaries), H273TransferCharacteristics(c.transfer),
                                H273MatrixCoefficients(c.matrix), uint8_t(c.bits));
    const std::string glsl = glslProgram(s, c.mode, d, c.transfer);
    const Compiled g = runValidator(glsl, false);
    EXPECT_EQ(g.status, 0) << glsl << "\n" << g.log;
    const std::string hlsl = hlslProgram(s);
    const Compiled h = runValidator(hlsl, true);
    EXPECT_EQ(h.status, 0) << hlsl << "\n" << h.log;
}

TEST_P(SamplerShaderCompileTest, lumaChainCompilesAsGLSLES)
{
    ASSERT_EQ(std::system("command -v glslangValidator >/dev/null 2>&1"), 0)
        << "glslangValidator is missing (Debian package glslang-tools)";
    const ChainCase& c = GetParam();
    const LumaSamplerShader s = getLumaSamplerShader(c.mode, display(c.hdr, c.tm), H273ColorPrimaries(c.primaries),
                                                     H273TransferCharacteristics(c.transfer),
                                                     H273MatrixCoefficients(c.matrix), uint8_t(c.bits));
    unsigned counter = 0;
    std::string lumaIn, transferIn;
    std::string body = s.getVariableDeclarations("y", "highp float", true, lumaIn, transferIn, counter);
    body += lumaIn + " = texture( tex, uv ).r;\n";
    // Equal names mean that no range scaling is needed and the sample already sits where the next
    // step reads it. Otherwise the offset is taken off before the gain is applied.
    if (lumaIn != transferIn)
        body += transferIn + " = ( " + lumaIn + " - " + std::to_string(s.offset) + " ) * " + std::to_string(s.scale) +
                ";\n";
    // Without a transfer stage transferIn is already y, so the output has been written at this
    // point.
    if (s.transfer)
        body += s.transfer->fragmentShaderScalar(transferIn.c_str(), "y", counter);
    const std::string glsl = "#version 320 es\nprecision highp float;\n"
                             "uniform highp samplerBuffer lutPQ;\nuniform highp samplerBuffer lutHLG;\n"
                             "uniform lowp sampler2D tex;\nin highp vec2 uv;\nout highp vec4 fragColor;\n"
                             "void main()\n{\n" +
                             indentShader(1, body) + "\tfragColor = vec4( y );\n}\n";
    const Compiled g = runValidator(glsl, false);
    EXPECT_EQ(g.status, 0) << glsl << "\n" << g.log;
}

// Both parameterised tests run for each of the 13 rows, 26 tests in all.
INSTANTIATE_TEST_SUITE_P(Chains, SamplerShaderCompileTest, ::testing::ValuesIn(kChains));

} // namespace
