// The fragment-shader generator: exact texts for small programs, the declarations and the
// epilogues of each mode, and every text accepted by the reference GLSL compiler and linked
// by the driver.
#include "device/svglib/gpu/tests/GLProgramCases.h"
#include "device/svglib/gpu/tests/GLTestSupport.h"

#include "device/svglib/gpu/internal/GLLog.h"

#include "utils/tests/LogCapture.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace svg {
namespace {

using namespace gputest;
using gputest::makeDevice;

// Checks the GLSL text that a GL device writes for byte-coded paint programs. The text tests build
// a Generator, call it with op bytes, and compare the returned source whole or search it for
// fragments. The rendering mode and the display settings given at creation decide which lookup
// tables and which closing scale the text gets, so tests about those build their own display. The
// last two tests run the shared kPrograms through each of kModes, first with glslangValidator and
// then by linking on a device with a driver behind it.
const std::string kPreamble = "#version 320 es\n#extension GL_OES_geometry_shader : enable\nprecision lowp "
                              "sampler2D;\nprecision lowp samplerBuffer;\n\n";

// A device without a context: the generator makes no GL call.
struct Generator {
    // The display is moved into the device, so mode and format are fixed for the life of a
    // Generator; a test that needs another format builds another one.
    explicit Generator(RenderingMode mode = sRGB, std::shared_ptr<DisplayInfo> display = nullptr)
        : device(HeadlessGLDevice::create(4, 4, mode, std::move(display)))
    {
    }
    // Takes the bytes by value and moves them into the program, so a caller's array such as the
    // cases of a loop stays intact. It dereferences device, which must not be null.
    std::string operator()(Bytes bytes) const { return device->writeFragmentShader(program(std::move(bytes))); }
    std::unique_ptr<HeadlessGLDevice> device;
};

TEST(GLFragmentShaderTest, preambleIsTheFixedHundredAndSixteenBytes)
{
    // The lines take 16, 43, 26 and 30 bytes with their newlines, and the blank line one more:
    // 116. The exact comparisons below all start from this string, so an accidental edit shows
    // here first.
    EXPECT_EQ(kPreamble.size(), 116u);
}

TEST(GLFragmentShaderTest, writesTheThreeSmallProgramsExactly)
{
    Generator g;
    ASSERT_TRUE(g.device);
    // A program without textures declares neither a TexCoord input nor a sampler.
    EXPECT_EQ(g({Op::OpColor}), kPreamble + "\nlayout (std140) uniform ArgBlock {\n\tlowp vec4 Arg0;\n};\n\n"
                                            "out lowp vec4 Color;\n\nvoid main() {\n\tColor = Arg0;\n}\n");
    // Without a uniform the whole ArgBlock is left out, and a single op writes straight to Color
    // instead of a numbered variable.
    EXPECT_EQ(g({Op::OpTexColor, 1, 13, 0, 72}),
              kPreamble + "in mediump vec2 TexCoord0;\nout lowp vec4 Color;\nuniform sampler2D t0;\n\nvoid main() "
                          "{\n\tColor = texture( t0, TexCoord0 );\n}\n");
    // The operand pushed last lies on top: the texture covers Arg0, which is weighted by one minus
    // the texture's alpha. The uniform is read in place and needs no variable; the texture does,
    // because its value is used twice.
    EXPECT_EQ(g({Op::OpColor, Op::OpTexColor, 1, 13, 0, 72, Op::OpOver}),
              kPreamble + "\nlayout (std140) uniform ArgBlock {\n\tlowp vec4 Arg0;\n};\n\nin mediump vec2 "
                          "TexCoord0;\nout lowp vec4 Color;\nuniform sampler2D t0;\n\nvoid main() {\n\tlowp vec4 "
                          "Color1;\n\tColor1 = texture( t0, TexCoord0 );\n\tColor = Arg0 * ( 1.0 - Color1.a ) + "
                          "Color1;\n}\n");
}

TEST(GLFragmentShaderTest, numbersColourAndAlphaVariablesWithOneCounter)
{
    Generator g;
    // texture alpha (Alpha1), texture colour (Color2), in, then texture alpha again (Alpha3)
    // masking by alpha product: the last op is alpha and declares its variable.
    const std::string text = g({Op::OpTexAlpha, Op::OpTexColor, 1, 13, 0, 72, Op::OpIn, Op::OpTexAlpha,
                                Op::OpAlphaIn});
    // Samplers and texture coordinates count separately from the variables: the three texture ops
    // get t0, t1 and t2 while their variables are numbered 1, 2 and 4.
    EXPECT_NE(text.find("\tlowp float Alpha1;\n\tAlpha1 = texture( t0, TexCoord0 ).a;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tlowp vec4 Color2;\n\tColor2 = texture( t1, TexCoord1 );\n"), std::string::npos) << text;
    // The masking result takes a number too, so the next texture alpha becomes Alpha4. An alpha
    // operand is widened to a vec4 when the op yields a colour.
    EXPECT_NE(text.find("\tlowp vec4 Color3;\n\tColor3 = vec4( Alpha1 ) * Color2.a;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tlowp float Alpha4;\n\tAlpha4 = texture( t2, TexCoord2 ).a;\n"), std::string::npos) << text;
    // The alpha product yields a float, so only the alpha of each operand is read, even from the
    // colour in Color3.
    EXPECT_NE(text.find("\tlowp float Alpha5;\n\tAlpha5 = Color3.a * vec4( Alpha4 ).a;\n"), std::string::npos)
        << text;
    // A program that ends on an alpha spreads it over all four channels, since the output is a
    // vec4.
    EXPECT_NE(text.find("\tColor = vec4( Alpha5, Alpha5, Alpha5, Alpha5 );\n}\n"), std::string::npos) << text;
}

TEST(GLFragmentShaderTest, blurLinesReadTheirArgsInTapOrder)
{
    Generator g;
    const std::string nine = g({Op::OpBlur9});
    // Arg0 and Arg1 hold the four tap offsets from near to far, Arg2 the weight for each distance,
    // and Arg3.x the centre weight. Taps run from the farthest negative offset to the farthest
    // positive one, so Arg1.zw with Arg2.w stands at both ends.
    EXPECT_NE(nine.find("\tColor = texture( t0, TexCoord0 - Arg1.zw ) * Arg2.w + texture( t0, TexCoord0 - Arg1.xy ) "
                        "* Arg2.z + texture( t0, TexCoord0 - Arg0.zw ) * Arg2.y + texture( t0, TexCoord0 - Arg0.xy ) "
                        "* Arg2.x + texture( t0, TexCoord0 ) * Arg3.x + texture( t0, TexCoord0 + Arg0.xy ) * Arg2.x "
                        "+ texture( t0, TexCoord0 + Arg0.zw ) * Arg2.y + texture( t0, TexCoord0 + Arg1.xy ) * Arg2.z "
                        "+ texture( t0, TexCoord0 + Arg1.zw ) * Arg2.w;\n"),
              std::string::npos)
        << nine;
    const std::string three = g({Op::OpBlur3Alpha});
    // Three taps fit in one slot: offset in xy, outer weight in z, centre weight in w. The alpha
    // form reads .a of each tap and assigns to a float variable.
    EXPECT_NE(three.find("\tAlpha1 = texture( t0, TexCoord0 - Arg0.xy ).a * Arg0.z + texture( t0, TexCoord0 ).a * "
                         "Arg0.w + texture( t0, TexCoord0 + Arg0.xy ).a * Arg0.z;\n"),
              std::string::npos)
        << three;
}

TEST(GLFragmentShaderTest, programsCutShortOrWithoutOperandsGiveNoShader)
{
    // The capture is in place before the generator runs, so that messages logged by the loop are
    // kept.
    LogCapture capture("qov.svglib.paint.gl");
    Generator g;
    // Two kinds of failure are mixed here: ops whose operand bytes stop early, such as three bytes
    // where OpTexColor takes four, and ops that find too few values to work on, such as OpAtop
    // after a single colour.
    const Bytes cases[] = {{Op::OpTexColor, 1, 13, 0}, {Op::OpTexLuma}, {Op::OpColor, Op::OpTex3Planes, 1, 1},
                           {Op::OpOver}, {Op::OpColor, Op::OpAtop}, {}, {0x10, 0x20}, {Op::OpColorMatrix}};
    for (const Bytes& bytes : cases) {
        EXPECT_EQ(g(bytes), "") << bytes.size();
    }
    // Looked for once after the loop, so it proves that at least one case logged this message, not
    // that each did.
    EXPECT_NE(capture.text().find("ends inside the operands"), std::string::npos);
}

TEST(GLFragmentShaderTest, clampedTwoPlaneSampleWrapsItsBodyInTheTextureTest)
{
    Generator g;
    const std::string text = g({Op::OpTex2Planes, 1, 1, 1, 8});
    // The position is kept because the checks for the indented body and for the declarations
    // search from here on.
    const size_t test = text.find("\tif ( TexCoord0 == clamp( TexCoord0, vec2( 0, 0 ), vec2( 1, 1 ) ) ) {\n");
    ASSERT_NE(test, std::string::npos) << text;
    EXPECT_NE(text.find("\t\t", test), std::string::npos);
    EXPECT_NE(text.find("\t} else {\n\t\tColor = vec4( 0, 0, 0, 0 );\n\t}\n"), std::string::npos) << text;
    // Declarations stay outside the test.
    EXPECT_EQ(text.find("lowp vec4", test), std::string::npos) << text;
}

TEST(GLFragmentShaderTest, hdrTexturesTakeTheirTablesAndOneArgSlot)
{
    // The table for the picture and the one for the frame buffer are chosen apart: this display is
    // PQ but FP16, so the text has lutPQ without lutFB.
    Generator g(Rec2020, display(DisplayInfo::FP16, 203, PQ));
    // PQ picture then a uniform colour over it: the colour's slot is Arg1.
    const std::string text = g({Op::OpTexColor, 9, 16, 9, 10, Op::OpColor, Op::OpOver});
    EXPECT_NE(text.find("uniform samplerBuffer lutPQ;\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("lutHLG"), std::string::npos);
    EXPECT_EQ(text.find("lutFB"), std::string::npos) << "no table for an FP16 frame buffer";
    EXPECT_NE(text.find("\tlowp vec4 Arg1;\n"), std::string::npos);
    // The picture's own slot is Arg0, which moves the uniform colour to Arg1. A caller that fills
    // uniforms must keep the same order.
    EXPECT_NE(text.find("Color1 * ( 1.0 - Arg1.a ) + Arg1"), std::string::npos) << text;
    // Only the second operand byte differs from the picture above, 18 instead of 16, and the table
    // changes with it.
    const std::string hlg = g({Op::OpTexColor, 9, 18, 9, 10});
    EXPECT_NE(hlg.find("uniform samplerBuffer lutHLG;\n"), std::string::npos) << hlg;
}

TEST(GLFragmentShaderTest, fp16FrameBuffersScaleByTheInverseMultiplier)
{
    auto d = display(DisplayInfo::FP16, 203, PQ);
    Generator g(Rec2020, d);
    const float m = d->fp16Multiplier();
    // With a multiplier of 1 its inverse would be 1 as well, and the check below could not tell
    // the two apart.
    ASSERT_NE(m, 1.0f);
    // The number is formatted by the same glslFloat helper, because the search compares text and
    // not values.
    EXPECT_NE(g({Op::OpColor}).find("\tColor.rgb *= vec3( " + glslFloat(1.0 / m) + " );\n"), std::string::npos);
}

TEST(GLFragmentShaderTest, pq10AtTwoHundredAndThreeCandelasScalesTheTableIndex)
{
    auto device = gputest::makeDevice(Rec2020, display(DisplayInfo::PQ10, 203));
    ASSERT_TRUE(device);
    ASSERT_EQ(device->frameBufferTableEntries(), 8192u);
    const std::string text = device->writeFragmentShader(program({Op::OpColor}));
    // With white at 203 the scale is 8191 / sqrt(49.26), about 1167. A colour value of 1 thus
    // reads entry 1167, and the last entry, 8191, is reached at 10000 / 203, about 49.3 times
    // white.
    const std::string scale = glslFloat(8191.0 / std::sqrt(10000.0 / 203.0));
    // The inner max keeps negative values out of sqrt, where GLSL leaves the result undefined, and
    // the outer min keeps the index inside the 8192 entries.
    EXPECT_NE(text.find("\tlowp vec3 Idx1 = min( sqrt( max( Color.rgb, vec3( 0 ) ) ) * vec3( " + scale +
                        " ), vec3( 8191 ) );\n\tColor.r = texelFetch( lutFB, int( Idx1.r ) ).r;\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("uniform samplerBuffer lutFB;\n"), std::string::npos);
}

TEST(GLFragmentShaderTest, frameBufferTableSizesFollowTheFormat)
{
    // An entry count of 0 means that no table is used, as for FP16, whose output is scaled by a
    // multiplier instead.
    struct Case {
        DisplayInfo::FrameBufferFormat format;
        unsigned entries;
    } cases[] = {{DisplayInfo::sRGB8, 512}, {DisplayInfo::sRGB10, 2048}, {DisplayInfo::PQ10, 8192},
                 {DisplayInfo::HLG10, 3072}, {DisplayInfo::FP16, 0}};
    for (const Case& c : cases) {
        auto device = gputest::makeDevice(DisplayP3, display(c.format));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->frameBufferTableEntries(), c.entries) << c.format;
    }
    // The PQ10 format would give 8192 entries in another mode; here the mode decides before the
    // format does.
    auto srgb = gputest::makeDevice(sRGB, display(DisplayInfo::PQ10));
    ASSERT_TRUE(srgb);
    EXPECT_EQ(srgb->frameBufferTableEntries(), 0u) << "no tables in sRGB mode";
    EXPECT_EQ(srgb->writeFragmentShader(program({Op::OpColor})).find("lut"), std::string::npos);
}

TEST(GLFragmentShaderTest, everyTextPassesTheReferenceCompiler)
{
    // A missing compiler fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_EQ(std::system("command -v glslangValidator >/dev/null 2>&1"), 0)
        << "glslangValidator is missing (Debian package glslang-tools)";
    for (const ModeCase& m : kModes) {
        Generator g(m.mode, display(m.format, 203, m.hdr));
        ASSERT_TRUE(g.device);
        std::vector<std::string> texts;
        for (const Bytes& bytes : kPrograms) {
            texts.push_back(g(bytes));
            // An empty string is how the generator reports failure, and it is caught here before
            // the batch goes to the compiler.
            ASSERT_FALSE(texts.back().empty());
        }
        // One compiler run takes all texts of a mode, which saves a process per program; the log
        // then covers the whole batch.
        const Validated v = validate(texts);
        EXPECT_EQ(v.status, 0) << "mode " << m.mode << "\n" << v.log;
    }
}

TEST(GLFragmentShaderTest, everyProgramLinksInEveryMode)
{
    for (const ModeCase& m : kModes) {
        // One device serves all programs of a mode. The source text after << is only generated
        // when an expectation fails.
        auto device = makeDevice(m.mode, display(m.format, 203, m.hdr));
        ASSERT_TRUE(device);
        for (const Bytes& bytes : kPrograms)
            EXPECT_NE(device->getProgram(program(bytes)), 0u)
                << "mode " << m.mode << "\n" << device->writeFragmentShader(program(bytes));
    }
}

} // namespace
} // namespace svg
