// The fragment-shader generator of GLDevice: one pass over a scene program with an operand
// stack of GLSL variable names.
#include "device/svglib/gpu/GLDevice.h"

#include "device/svglib/gpu/internal/GLLog.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/SamplerShader.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace svg {

namespace {

using Op = PaintCtxScene::OpCode;

// printf for %s and %u only (no locale-dependent conversion).
std::string sfmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures the length, the second writes. A va_list cannot be
// walked again after use, hence the copy. A formatting error or an empty result gives an empty
// string.
std::string sfmt(const char* format, ...)
{
    va_list args, copy;
    va_start(args, format);
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        vsnprintf(out.data(), out.size() + 1, format, args);
    va_end(args);
    return out;
}

// True for ops followed by four bytes: primaries, transfer, matrix and range. It is a range test,
// so it depends on the order of the enum, and every op whose case reads bytes[i + 1] to bytes[i +
// 4] has to lie inside it.
bool hasOperandBytes(uint8_t op)
{
    return op >= Op::OpTexColor && op <= Op::OpTex3Planes;
}

// Tells which ops yield a single float instead of a vec4. It decides the type declared for the
// result and how later ops read it, so a new op with a scalar result must be listed here or its
// GLSL will not match its variable.
bool isAlphaOp(uint8_t op)
{
    return op == Op::OpTexAlpha || op == Op::OpTexLuma || op == Op::OpAlphaIn || op == Op::OpBlur9Alpha ||
           op == Op::OpBlur7Alpha || op == Op::OpBlur5Alpha || op == Op::OpBlur3Alpha;
}

bool isKnownOp(uint8_t op)
{
    return op >= Op::OpColor && op <= Op::OpToSRGB;
}

// One stack entry. The name is a plain GLSL identifier (ArgN, AlphaN, ColorN or Color), so it can
// be repeated in an expression at no cost, and both it and the vec() form of a scalar accept a
// ".a" suffix.
struct Operand {
    std::string name;
    bool alpha = false;
    // As a premultiplied vec4 (an alpha value stands for (a, a, a, a)).
    std::string vec() const { return alpha ? "vec4( " + name + " )" : name; }
};

// A function-level static, so the generator can keep a reference to it when the device has no
// display information.
const DisplayInfo& defaultDisplay()
{
    static const DisplayInfo display;
    return display;
}

// One convolution line: taps from the outermost negative offset to the outermost positive one.
std::string convolution(const std::string& out, unsigned t, unsigned a, int pairs, bool alpha)
{
    struct Ref {
        unsigned arg;
        const char* comp;
    };
    Ref offsets[4] = {{a, "xy"}, {a, "zw"}, {a + 1, "xy"}, {a + 1, "zw"}};
    Ref weights[5];
    static const char* const xyzw[4] = {"x", "y", "z", "w"};
    // The weights are packed behind the offsets, so their place depends on the kernel size. One
    // pair fits in a single uniform: offset in xy, side weight in z, centre weight in w. Two pairs
    // fill Arg a with offsets and put side weights in x and y and the centre in z of the next.
    // Index 0 is the centre tap throughout.
    switch (pairs) {
    case 1: weights[0] = {a, "w"}, weights[1] = {a, "z"}; break;
    case 2: weights[0] = {a + 1, "z"}, weights[1] = {a + 1, "x"}, weights[2] = {a + 1, "y"}; break;
    case 3:
        weights[0] = {a + 2, "w"};
        for (int k = 1; k <= 3; ++k)
            weights[k] = {a + 2, xyzw[k - 1]};
        break;
    default:
        weights[0] = {a + 3, "x"};
        for (int k = 1; k <= 4; ++k)
            weights[k] = {a + 2, xyzw[k - 1]};
        break;
    }
    const char* read = alpha ? ".a" : "";
    std::string line = "\t" + out + " = ";
    bool first = true;
    // Appends one weighted tap. With t = 0, a = 0 and two pairs, term("-", 2) writes "texture( t0,
    // TexCoord0 - Arg0.zw ) * Arg1.y". The centre tap has no offset, so its sign is ignored.
    auto term = [&](const char* sign, int k) {
        if (!first)
            line += " + ";
        first = false;
        if (k == 0)
            line += sfmt("texture( t%u, TexCoord%u )%s * Arg%u.%s", t, t, read, weights[0].arg, weights[0].comp);
        else
            line += sfmt("texture( t%u, TexCoord%u %s Arg%u.%s )%s * Arg%u.%s", t, t, sign, offsets[k - 1].arg,
                         offsets[k - 1].comp, read, weights[k].arg, weights[k].comp);
    };
    // The sum has 2 * pairs + 1 taps, for example nine for four pairs; a mirrored pair shares one
    // offset and one weight.
    for (int k = pairs; k >= 1; --k)
        term("-", k);
    term("", 0);
    for (int k = 1; k <= pairs; ++k)
        term("+", k);
    return line + ";\n";
}

// Each blur op is followed in the enum by its alpha variant, and the division folds the two
// together: distances 0 and 1 from OpBlur9 give 4 pairs, 2 and 3 give 3, 6 and 7 give 1.
// Reordering these ops breaks the mapping.
int blurPairs(uint8_t op)
{
    return 4 - (op - Op::OpBlur9) / 2;
}

// How many uniforms one blur consumes. It must agree with the packing read in convolution(), or
// every op after the blur would read the wrong Arg.
unsigned blurUniforms(int pairs)
{
    return pairs == 4 ? 4 : pairs == 3 ? 3 : pairs == 2 ? 2 : 1;
}

} // namespace

// Builds a program of one texture read whose operands already describe the encoding of the current
// mode, so writeFragmentShader() takes its plain path and emits a bare fetch. The primaries chosen
// here have to match the table in that test; DisplayP3, for instance, gives 12, 8, 0, 64.
PaintCtxScene::Program GLDevice::wrapSamplerProgram() const
{
    PaintCtxScene::Program p;
    const RenderingMode mode = getRenderingMode();
    if (mode == sRGB) {
        p.bytes = {Op::OpTexColor, 1, 13, 0, 72};
    } else {
        const uint8_t primaries = mode == DisplayP3 ? 12 : mode == Rec2020 ? 9 : mode == scRGB ? 1 : 2;
        p.bytes = {Op::OpTexColor, primaries, 8, 0, 64};
    }
    return p;
}

// Returns the GLSL source, or an empty string for a program that is cut short, lacks operands or
// leaves no result. Declarations come from numUniforms() and numTextures(), while the body counts
// its own use in a and t, so each op must advance these by exactly what those functions count for
// it.
std::string GLDevice::writeFragmentShader(const PaintCtxScene::Program& program) const
{
    const std::vector<uint8_t>& bytes = program.bytes;
    const size_t size = bytes.size();
    const RenderingMode mode = getRenderingMode();
    const DisplayInfo& display = getDisplayInfo() ? *getDisplayInfo() : defaultDisplay();
    const bool fp16 = display.frameBufferFormat == DisplayInfo::FP16;

    // The operand bytes of the texture reads are part of the format: a program cut short is
    // refused rather than read past its end.
    for (size_t i = 0; i < size; ++i) {
        if (hasOperandBytes(bytes[i])) {
            // An op at index 0 needs five bytes in all: with size 5 the test 0 + 4 >= 5 is false
            // and it passes, with size 4 it is refused.
            if (i + 4 >= size) {
                QOVLOG_ERROR(gs_pGLPaintLogger, "Scene program of %u bytes ends inside the operands of op %u",
                             static_cast<unsigned>(size), static_cast<unsigned>(bytes[i]));
                return {};
            }
            // Steps over the operands so that their values are not taken for ops.
            i += 4;
        }
    }

    const unsigned uniforms = program.numUniforms();
    const unsigned textures = program.numTextures();
    std::string text = "#version 320 es\n#extension GL_OES_geometry_shader : enable\nprecision lowp sampler2D;\n"
                       "precision lowp samplerBuffer;\n\n";
    // In std140 an array of separate vec4 members is packed at 16 bytes each, which is the layout
    // gpuFillRects() copies its uniforms in.
    if (uniforms > 0) {
        text += "\nlayout (std140) uniform ArgBlock {\n";
        for (unsigned i = 0; i < uniforms; ++i)
            text += sfmt("\tlowp vec4 Arg%u;\n", i);
        text += "};\n\n";
    }
    for (unsigned i = 0; i < textures; ++i)
        text += sfmt("in mediump vec2 TexCoord%u;\n", i);
    text += "out lowp vec4 Color;\n";
    for (unsigned i = 0; i < textures; ++i)
        text += sfmt("uniform sampler2D t%u;\n", i);
    if (mode != sRGB) {
        bool pq = false, hlg = false;
        program.hasLUT(pq, hlg);
        if (pq)
            text += "uniform samplerBuffer lutPQ;\n";
        if (hlg)
            text += "uniform samplerBuffer lutHLG;\n";
        if (!fp16)
            text += "uniform samplerBuffer lutFB;\n";
    }
    text += "\nvoid main() {\n";

    size_t lastOp = 0;
    // Finds the op whose result may go straight into Color. The scan does not skip operands, so it
    // relies on operand bytes staying below 0x80: in a program of OpTexColor, 1, 13, 0, 72 it
    // passes over the four operands and stops at index 0.
    for (size_t i = size; i-- > 0;)
        if (bytes[i] >= 0x80) {
            lastOp = i;
            break;
        }

    // a and t are the next unused uniform and texture. The counter numbers the temporaries and is
    // also handed to the sampler helpers, which keeps names unique across the whole shader.
    unsigned a = 0, t = 0, counter = 1;
    std::vector<Operand> stack;
    bool ok = true;
    // A pop from an empty stack clears ok, which ends the loop and leads to the error after it.
    auto pop = [&](Operand& o) {
        if (stack.empty()) {
            ok = false;
            return false;
        }
        o = std::move(stack.back());
        stack.pop_back();
        return true;
    };

    for (size_t i = 0; i < size && ok; ++i) {
        const uint8_t op = bytes[i];
        if (!isKnownOp(op)) {
            continue;
        }
        // A colour that is not the last op needs no GLSL; its uniform name is pushed and used in
        // place. As the last op it falls through to the switch and is assigned to Color.
        if (op == Op::OpColor && i != lastOp) {
            stack.push_back({sfmt("Arg%u", a++), false});
            continue;
        }
        // Pushed as a vec4, not as a scalar, so the ops that consume it read its ".a" component.
        if (op == Op::OpAlpha) {
            stack.push_back({sfmt("Arg%u", a++), false});
            continue;
        }
        const bool alpha = isAlphaOp(op);
        // Operands first, so that a short stack is refused before anything is declared.
        Operand A, B;
        // Both ranges follow the enum order and have to cover exactly the ops that combine two
        // operands, OpAlphaIn among them.
        const bool two = (op >= Op::OpOver && op <= Op::OpOut) || (op >= Op::OpAtop && op <= Op::OpArithmetic);
        const bool one = op == Op::OpColorMatrix || op == Op::OpToLinear || op == Op::OpToSRGB;
        // The top of the stack is B, pushed last, and A lies below it. Swapping the pops would
        // reverse the layers in OpOver and the other ops that are not symmetric.
        if (two && (!pop(B) || !pop(A)))
            break;
        if (one && !pop(A))
            break;
        std::string N;
        // The alpha test comes before the last-op test because a float cannot be assigned to the
        // vec4 Color; a final scalar is widened after the loop instead.
        if (alpha) {
            N = sfmt("Alpha%u", counter++);
            text += sfmt("\tlowp float %s;\n", N.c_str());
        } else if (i == lastOp) {
            N = "Color";
        } else {
            N = sfmt("Color%u", counter++);
            text += sfmt("\tlowp vec4 %s;\n", N.c_str());
        }
        const char* n = N.c_str();
        switch (op) {
        case Op::OpColor: text += sfmt("\tColor = Arg%u;\n", a++); break;
        case Op::OpTexAlpha:
            text += sfmt("\t%s = texture( t%u, TexCoord%u ).a;\n", n, t, t);
            t += 1;
            break;
        case Op::OpTexColor:
        case Op::OpTex2PlanesSwapped:
        case Op::OpTex2Planes:
        case Op::OpTex3PlanesSwapped:
        case Op::OpTex3Planes: {
            const uint8_t primaries = bytes[i + 1], transfer = bytes[i + 2], matrix = bytes[i + 3],
                          range = bytes[i + 4];
            // From here i no longer equals the op's own index, so anything that compares it with
            // lastOp, such as the choice of N, has to happen earlier.
            i += 4;
            if (op == Op::OpTexColor) {
                // A texture already in the encoding of the mode is fetched without conversion. In
                // sRGB mode that means 1, 13, 0, 72; in the others transfer 8, matrix 0, range 64
                // and the primaries of the mode.
                const bool plain =
                    mode == sRGB ? (primaries == 1 && transfer == 13 && matrix == 0 && range == 72)
                                 : (transfer == 8 && matrix == 0 && range == 64 &&
                                    primaries == (mode == DisplayP3 ? 12 : mode == Rec2020 ? 9 : mode == scRGB ? 1 : 2));
                if (plain) {
                    text += sfmt("\t%s = texture( t%u, TexCoord%u );\n", n, t, t);
                    t += 1;
                    break;
                }
            }
            SurfaceSamplerShader sampler = getSurfaceSamplerShader(
                mode, display, H273ColorPrimaries(primaries), H273TransferCharacteristics(transfer),
                H273MatrixCoefficients(matrix), range);
            std::string S, V1, V2, V3, V4;
            // The stages run S, V1, V2, V3, V4 and then the result: decode, transfer, linear, tone
            // map, gamut. An absent stage writes nothing, so the chain relies on the names on both
            // sides of it being the same variable.
            text += indentShader(1, sampler.getVariableDeclarations(n, "lowp vec3", "lowp vec4", false, S, V1, V2, V3,
                                                                     V4, counter));
            // The unswapped planar ops give transparent black outside the texture instead of a
            // decoded border colour. The swapped ops read their planes in the same order and
            // differ here just in lacking this test.
            const bool clamped = op == Op::OpTex2Planes || op == Op::OpTex3Planes;
            unsigned level = 1;
            if (clamped) {
                text += sfmt("\tif ( TexCoord%u == clamp( TexCoord%u, vec2( 0, 0 ), vec2( 1, 1 ) ) ) {\n", t, t);
                level = 2;
            }
            std::string body;
            const char* s = S.c_str();
            if (op == Op::OpTexColor) {
                body += sfmt("%s = texture( t%u, TexCoord%u );\n", s, t, t);
                t += 1;
            } else if (op == Op::OpTex2PlanesSwapped || op == Op::OpTex2Planes) {
                body += sfmt("%s.r = texture( t%u, TexCoord%u ).r;\n", s, t, t);
                body += sfmt("%s.gb = texture( t%u, TexCoord%u ).rg;\n", s, t + 1, t + 1);
                // The planes carry no alpha, so the pixel is made opaque.
                body += sfmt("%s.a = 1.;\n", s);
                t += 2;
            } else {
                body += sfmt("%s.r = texture( t%u, TexCoord%u ).r;\n", s, t, t);
                body += sfmt("%s.g = texture( t%u, TexCoord%u ).r;\n", s, t + 1, t + 1);
                body += sfmt("%s.b = texture( t%u, TexCoord%u ).r;\n", s, t + 2, t + 2);
                body += sfmt("%s.a = 1.;\n", s);
                t += 3;
            }
            // The offset is removed before decoding; its fourth component is 0 so that alpha is
            // untouched.
            if (sampler.offset[0] != 0 || sampler.offset[1] != 0 || sampler.offset[2] != 0)
                body += sfmt("%s -= vec4( ", s) + glslFloat(sampler.offset[0]) + ", " + glslFloat(sampler.offset[1]) +
                        ", " + glslFloat(sampler.offset[2]) + ", 0 );\n";
            if (sampler.decode)
                body += sampler.decode->fragmentShader(s, V1.c_str(), counter);
            if (sampler.transfer)
                body += sampler.transfer->fragmentShader(V1.c_str(), V2.c_str(), counter);
            if (sampler.linear)
                body += sampler.linear->fragmentShader(V2.c_str(), V3.c_str(), counter);
            if (sampler.toneMap)
                body += sampler.toneMap->fragmentShader(V3.c_str(), V4.c_str(), counter);
            if (transfer == 16 || transfer == 18) {
                if (sampler.toneMap)
                    body += sfmt("%s.rgb = %s.rgb * vec3( Arg%u.r );\n", V4.c_str(), V4.c_str(), a);
                // These two transfers consume a uniform even when there is no tone mapping to
                // scale, so the Arg numbers of later ops do not depend on the display.
                a += 1;
            }
            if (sampler.gamut)
                body += sampler.gamut->fragmentShader(V4.c_str(), n, counter);
            // The stages above work on rgb, so alpha is carried over from the sample. If the
            // sample was read directly into the result it is already there.
            if (S != N)
                body += sfmt("%s.a = %s.a;\n", n, s);
            text += indentShader(level, body);
            if (clamped) {
                text += "\t} else {\n";
                text += sfmt("\t\t%s = vec4( 0, 0, 0, 0 );\n", n);
                text += "\t}\n";
            }
            break;
        }
        case Op::OpTexLuma: {
            const uint8_t primaries = bytes[i + 1], transfer = bytes[i + 2], matrix = bytes[i + 3],
                          range = bytes[i + 4];
            i += 4;
            LumaSamplerShader luma =
                getLumaSamplerShader(mode, display, H273ColorPrimaries(primaries),
                                     H273TransferCharacteristics(transfer), H273MatrixCoefficients(matrix), range);
            std::string S, I;
            text += indentShader(1, luma.getVariableDeclarations(n, "lowp float", false, S, I, counter));
            text += sfmt("\t%s = texture( t%u, TexCoord%u ).r;\n", S.c_str(), t, t);
            if (luma.offset != 0 || luma.scale != 1)
                text += sfmt("\t%s = ( %s - ", I.c_str(), S.c_str()) + glslFloat(luma.offset) + " ) * " +
                        glslFloat(luma.scale) + ";\n";
            if (luma.transfer)
                text += indentShader(1, luma.transfer->fragmentShaderScalar(I.c_str(), n, counter));
            t += 1;
            break;
        }
        // Puts B over A in premultiplied colour: B = (0.5, 0, 0, 0.5) over opaque white gives (1,
        // 0.5, 0.5, 1).
        case Op::OpOver:
            text += sfmt("\t%s = %s * ( 1.0 - %s.a ) + %s;\n", n, A.vec().c_str(), B.vec().c_str(), B.vec().c_str());
            break;
        // Multiplies two coverages into a float. The three branches differ only in which operands
        // still need their alpha component picked out.
        case Op::OpAlphaIn:
            if (A.alpha && B.alpha)
                text += sfmt("\t%s = %s * %s;\n", n, A.name.c_str(), B.name.c_str());
            else if (A.alpha)
                text += sfmt("\t%s = %s * %s.a;\n", n, A.name.c_str(), B.name.c_str());
            else
                text += sfmt("\t%s = %s.a * %s.a;\n", n, A.name.c_str(), B.vec().c_str());
            break;
        case Op::OpIn:
            if (B.alpha)
                text += sfmt("\t%s = %s * %s;\n", n, A.vec().c_str(), B.name.c_str());
            else
                text += sfmt("\t%s = %s * %s.a;\n", n, A.vec().c_str(), B.name.c_str());
            break;
        case Op::OpOut:
            if (B.alpha)
                text += sfmt("\t%s = %s * ( 1.0 - %s );\n", n, A.vec().c_str(), B.name.c_str());
            else
                text += sfmt("\t%s = %s * ( 1.0 - %s.a );\n", n, A.vec().c_str(), B.name.c_str());
            break;
        // Three uniforms are the rows for red, green and blue; alpha passes through. As the input
        // is premultiplied, the w column of a row contributes in proportion to alpha.
        case Op::OpColorMatrix: {
            const std::string v = A.vec();
            text += sfmt("\t%s.r = dot( %s, Arg%u );\n", n, v.c_str(), a);
            text += sfmt("\t%s.g = dot( %s, Arg%u );\n", n, v.c_str(), a + 1);
            text += sfmt("\t%s.b = dot( %s, Arg%u );\n", n, v.c_str(), a + 2);
            text += sfmt("\t%s.a = %s.a;\n", n, v.c_str());
            a += 3;
            break;
        }
        case Op::OpBlur9:
        case Op::OpBlur9Alpha:
        case Op::OpBlur7:
        case Op::OpBlur7Alpha:
        case Op::OpBlur5:
        case Op::OpBlur5Alpha:
        case Op::OpBlur3:
        case Op::OpBlur3Alpha: {
            // The same code serves both variants, and the alpha flag makes each tap read just
            // ".a". The counters move on only after convolution() has used them.
            const int pairs = blurPairs(op);
            text += convolution(N, t, a, pairs, alpha);
            t += 1;
            a += blurUniforms(pairs);
            break;
        }
        // Filter compositions: A is the source (below), B the destination (top).
        case Op::OpAtop: {
            const std::string s = A.vec(), d = B.vec();
            text += sfmt("\t%s = %s * %s.a + %s * ( 1.0 - %s.a );\n", n, s.c_str(), d.c_str(), d.c_str(), s.c_str());
            break;
        }
        case Op::OpXor: {
            const std::string s = A.vec(), d = B.vec();
            text += sfmt("\t%s = %s * ( 1.0 - %s.a ) + %s * ( 1.0 - %s.a );\n", n, s.c_str(), d.c_str(), d.c_str(),
                         s.c_str());
            break;
        }
        // The first two terms keep each layer where the other is transparent. For opaque 0.5 and
        // 0.4 they vanish and the product 0.2 remains.
        case Op::OpMultiply: {
            const std::string s = A.vec(), d = B.vec();
            text += sfmt("\t%s = %s * ( 1.0 - %s.a ) + %s * ( 1.0 - %s.a ) + %s * %s;\n", n, s.c_str(), d.c_str(),
                         d.c_str(), s.c_str(), s.c_str(), d.c_str());
            break;
        }
        // Opaque 0.5 and 0.4 give 0.5 + 0.4 - 0.2 = 0.7; the same formula serves for alpha.
        case Op::OpScreen: {
            const std::string s = A.vec(), d = B.vec();
            text += sfmt("\t%s = %s + %s - %s * %s;\n", n, s.c_str(), d.c_str(), s.c_str(), d.c_str());
            break;
        }
        case Op::OpDarken:
        case Op::OpLighten: {
            const std::string s = A.vec(), d = B.vec();
            const char* f = op == Op::OpDarken ? "min" : "max";
            // Each argument of min or max is one layer over the other, which for opaque input
            // reduces to comparing the two colours. Alpha is the union: 0.5 and 0.5 give 0.75.
            text += sfmt("\t%s = vec4( %s( %s.rgb + %s.rgb * ( 1.0 - %s.a ), %s.rgb + %s.rgb * ( 1.0 - %s.a ) ), "
                         "%s.a + %s.a - %s.a * %s.a );\n",
                         n, f, s.c_str(), d.c_str(), s.c_str(), d.c_str(), s.c_str(), d.c_str(), s.c_str(), d.c_str(),
                         s.c_str(), d.c_str());
            break;
        }
        case Op::OpArithmetic: {
            const std::string s = A.vec(), d = B.vec();
            text += sfmt("\t%s = clamp( Arg%u.x * %s * %s + Arg%u.y * %s + Arg%u.z * %s + Arg%u.w, 0.0, 1.0 );\n", n,
                         a, s.c_str(), d.c_str(), a, s.c_str(), a, d.c_str(), a);
            // The weighted sum can push a colour above its alpha, which is not valid premultiplied
            // colour: rgb 0.8 with alpha 0.5 is cut to 0.5.
            text += sfmt("\t%s.rgb = min( %s.rgb, vec3( %s.a ) );\n", n, n, n);
            a += 1;
            break;
        }
        case Op::OpToLinear:
        case Op::OpToSRGB: {
            const std::string v = A.vec();
            const char* c = v.c_str();
            // The GLSL braces give c a scope of its own, so several conversions can appear in one
            // shader.
            text += "\t{\n";
            // The curve applies to straight colour, so alpha is divided out first and multiplied
            // back below; zero alpha is tested to avoid dividing by it. In the linear direction a
            // straight 0.5 becomes about 0.214.
            text += sfmt("\t\tlowp vec3 c = %s.a > 0.0 ? clamp( %s.rgb / %s.a, 0.0, 1.0 ) : vec3( 0 );\n", c, c, c);
            if (op == Op::OpToLinear)
                text += "\t\tc = mix( pow( ( c + 0.055 ) / 1.055, vec3( 2.4 ) ), c / 12.92, lessThanEqual( c, vec3( "
                        "0.04045 ) ) );\n";
            else
                text += "\t\tc = mix( 1.055 * pow( c, vec3( 1.0 / 2.4 ) ) - 0.055, c * 12.92, lessThanEqual( c, "
                        "vec3( 0.0031308 ) ) );\n";
            text += sfmt("\t\t%s = vec4( c * %s.a, %s.a );\n", n, c, c);
            text += "\t}\n";
            break;
        }
        default: break;
        }
        stack.push_back({N, alpha});
    }
    if (!ok || stack.empty()) {
        QOVLOG_ERROR(gs_pGLPaintLogger, "Scene program of %u bytes has %s", static_cast<unsigned>(size),
                     ok ? "no result" : "an operation without its operands");
        return {};
    }

    const Operand& top = stack.back();
    if (top.alpha)
        text += sfmt("\tColor = vec4( %s, %s, %s, %s );\n", top.name.c_str(), top.name.c_str(), top.name.c_str(),
                     top.name.c_str());
    else if (top.name != "Color")
        text += sfmt("\tColor = %s;\n", top.name.c_str()); // a program ending in a uniform
    // Last step, from the working colour to what the frame buffer stores. A half-float buffer just
    // needs scaling, while the other non-sRGB cases go through the lutFB table.
    if (fp16) {
        const float m = display.fp16Multiplier();
        if (m != 1.0f)
            text += "\tColor.rgb *= vec3( " + glslFloat(1.0 / m) + " );\n";
    } else if (mode != sRGB && m_nFBTableEntries > 0) {
        const std::string idx = sfmt("Idx%u", counter++);
        // s is the square root of the largest colour value the table covers, taking diffuse white
        // as 1. For PQ10 with diffuseWhite 100 it is sqrt(100) = 10.
        double s = 1;
        if (display.frameBufferFormat == DisplayInfo::PQ10)
            s = std::sqrt(10000.0 / display.diffuseWhite);
        else if (display.frameBufferFormat == DisplayInfo::HLG10)
            s = std::sqrt(1000.0 / display.diffuseWhite);
        const unsigned last = m_nFBTableEntries - 1;
        // The table is indexed by the square root of the colour, which gives dark values more
        // entries. With 1024 entries and s = 10, colour 1 gives 102.3 and fetches entry 102, and
        // colour 100 reaches the last entry, 1023. Negative values are raised to 0 before the
        // root, and brighter ones stop at the last entry.
        text += "\tlowp vec3 " + idx + " = min( sqrt( max( Color.rgb, vec3( 0 ) ) ) * vec3( " + glslFloat(last / s) +
                sfmt(" ), vec3( %u ) );\n", last);
        text += sfmt("\tColor.r = texelFetch( lutFB, int( %s.r ) ).r;\n", idx.c_str());
        text += sfmt("\tColor.g = texelFetch( lutFB, int( %s.g ) ).r;\n", idx.c_str());
        text += sfmt("\tColor.b = texelFetch( lutFB, int( %s.b ) ).r;\n", idx.c_str());
    }
    text += "}\n";
    return text;
}

} // namespace svg
