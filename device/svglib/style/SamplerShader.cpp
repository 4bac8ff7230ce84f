/*
 * Plans how a sampled texture is converted to the working colour space and names the shader
 * variables for it. The chain runs in a fixed order: decode to R'G'B' or a similar encoded form,
 * transfer to linear light, a linear matrix, tone mapping, then the gamut matrix. A stage that has
 * nothing to do stays null and costs no shader code. The get functions choose the stages from the
 * stream's colour description, and the declaration methods then link the stages present by giving
 * each one's input variable a name.
 */
#include "device/svglib/style/SamplerShader.h"

#include <cmath>

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/style/internal/CFormat.h"
#include "utils/qovlog.h"

namespace svg {

using internal::cfmt;

namespace {

const qovlog::LoggerPtr& logger()
{
    // Created on first use; the language makes this initialisation happen once even with several
    // threads.
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(SVGLIB));
    return s_log;
}

// Constant-luminance decoding: Y'CbCr code values to R'Y'B'.
class ConstantLumaColorTransform : public ColorTransform {
public:
    ConstantLumaColorTransform(float lumaScale, float cbScale, float crScale, float nr, float pr, float nb, float pb)
        : lumaScale(lumaScale), cbScale(cbScale), crScale(crScale), nr(nr), pr(pr), nb(nb), pb(pb)
    {
    }
    // Takes Y', Cb, Cr and returns R', Y', B' in that order, with Y' in the green slot. Green
    // can't be found until the values are linear, so the following matrix stage recovers it.
    // Negative and positive chroma have different scales because the transfer curve is not
    // symmetric.
    ColorVector apply(const ColorVector& c) const override
    {
        const float y = lumaScale * c[0];
        return {y + 2 * crScale * c[2] * (c[2] < 0 ? nr : pr), y, y + 2 * cbScale * c[1] * (c[1] < 0 ? nb : pb)};
    }
    // The variables in and out must differ: out.r is written first, and in.r is read again
    // afterwards. In GLSL, mix with a bool picks its second value when the condition is true, so
    // the positive factor comes first here, the reverse of the HLSL conditional.
    std::string fragmentShader(const char* in, const char* out, unsigned&) const override
    {
        // Float literals: GLSL ES does not compare a float with an int.
        return cfmt("%s.r = dot( %s.rb, vec2( %f, mix( %f, %f, %s.b < 0.0 ) ) );\n", out, in, lumaScale,
                    2 * crScale * pr, 2 * crScale * nr, in) +
               cfmt("%s.g = %s.r * %f;\n", out, in, lumaScale) +
               cfmt("%s.b = dot( %s.rg, vec2( %f, mix( %f, %f, %s.g < 0.0 ) ) );\n", out, in, lumaScale,
                    2 * cbScale * pb, 2 * cbScale * nb, in);
    }
    std::string pixelShader(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s.r = dot( %s.rb, float2( %f, %s.b < 0 ? %f : %f ) );\n", out, in, lumaScale, in,
                    2 * crScale * nr, 2 * crScale * pr) +
               cfmt("%s.g = %s.r * %f;\n", out, in, lumaScale) +
               cfmt("%s.b = dot( %s.rg, float2( %f, %s.g < 0 ? %f : %f ) );\n", out, in, lumaScale, in,
                    2 * cbScale * nb, 2 * cbScale * pb);
    }

    const float lumaScale, cbScale, crScale, nr, pr, nb, pb;
};

struct RangeScaling {
    float lumaScale = 1;
    float chromaScale = 1;
    float offset[3] = {0, 0, 0};
};

// Gives the offset and scale that map normalised code values to nominal range. The low six bits of
// bitsAndRange hold the depth and bit 0x40 marks full range; other cases keep scale 1.
RangeScaling rangeScaling(H273MatrixCoefficients matrix, uint8_t bitsAndRange)
{
    RangeScaling r;
    const int n = bitsAndRange & 0x3F;
    const bool full = (bitsAndRange & 0x40) != 0;
    // Powers of two as floats: exact for every depth, where a 32-bit shift is undefined from 32
    // on and the six bits of a damaged stream's depth reach 63.
    const float max = std::ldexp(1.0f, n) - 1;
    const bool rgbLike = (matrix & ~8) == 0; // RGB and YCgCo
    if (!full && n >= 8) {
        // c scales the 8-bit levels to the real depth. At 8 bits the luma offset is 16/255 and the
        // scale 255/219 = 1.1644, so codes 16..235 cover 0..1; at 10 bits c is 4 and black sits at
        // 64/1023. Chroma spans 224 steps instead of 219.
        const float c = std::ldexp(1.0f, n - 8);
        r.lumaScale = 0.00456621f * max / c;
        r.offset[0] = 16 * c / max;
        if (rgbLike) {
            r.offset[1] = r.offset[2] = r.offset[0];
            r.chromaScale = r.lumaScale;
        } else {
            r.offset[1] = r.offset[2] = 128 * c / max;
            r.chromaScale = 0.004464286f * max / c;
        }
    } else if (n >= 2 && !rgbLike) {
        // Full-range chroma needs its midpoint moved to zero: 128/255 at 8 bits. Limited-range
        // input below 8 bits also comes here and keeps scale 1.
        r.offset[1] = r.offset[2] = std::ldexp(1.0f, n - 1) / max;
    }
    return r;
}

bool isFinite(const ColorMatrix& m)
{
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

} // namespace

SurfaceSamplerShader::~SurfaceSamplerShader()
{
    gamut.reset();
    toneMap.reset();
    linear.reset();
    transfer.reset();
    decode.reset();
}

// Finds Kg and the largest chroma swings for constant luminance. The inputs are taken by value, so
// a caller may pass the same variables as inputs and outputs.
void getConstantLuma(float krIn, float kbIn, H273TransferCharacteristics transfer, float& kr, float& kg, float& kb,
                     float& nb, float& pb, float& nr, float& pr)
{
    kr = krIn;
    kb = kbIn;
    kg = 1 - kbIn - krIn;
    // Fixed arguments are used here, not the display's, so the coefficients depend on the stream
    // alone.
    const auto f = getTransferFunction(transfer, 80, 1);
    // Without a curve the encoding counts as linear, and both swings of a channel become equal.
    if (!f) {
        nb = pb = 1 - kb;
        nr = pr = 1 - kr;
        return;
    }
    // The extremes of B' - Y' occur at full yellow, where B is 0 and Y is 1 - Kb, and at full
    // blue, where B is 1 and Y is Kb. Red works the same way with Kr.
    nb = f->inverseEOTFChannel(1 - kb);
    pb = 1 - f->inverseEOTFChannel(kb);
    nr = f->inverseEOTFChannel(1 - kr);
    pr = 1 - f->inverseEOTFChannel(kr);
}

SurfaceSamplerShader getSurfaceSamplerShader(RenderingMode mode, const DisplayInfo& display,
                                             H273ColorPrimaries primaries, H273TransferCharacteristics transfer,
                                             H273MatrixCoefficients matrix, uint8_t bitsAndRange)
{
    SurfaceSamplerShader s;
    const RangeScaling range = rangeScaling(matrix, bitsAndRange);
    for (int i = 0; i < 3; ++i)
        s.offset[i] = range.offset[i];
    ColorMatrix scale;
    scale.m[0] = range.lumaScale;
    scale.m[4] = scale.m[8] = range.chromaScale;

    const auto matrixDecode = [&] {
        // The rightmost matrix applies first, so the range scale acts on the samples before the
        // colour matrix.
        const ColorMatrix d = ColorMatrix::YCbCrtoRGB(matrix, primaries, transfer) * scale;
        if (!d.isIdentity())
            s.decode = std::make_unique<LinearColorTransform>(d);
    };
    // This mode keeps encoded values, so nothing after the decode is needed.
    if (mode == sRGB) {
        matrixDecode();
        return s;
    }

    const bool constantLuma = matrix == H273_MC_BT2020_CL || matrix == H273_MC_CHROMA_CL;
    ColorMatrix L;
    // All start at 0, so a failed coefficient lookup leaves Kg at 0 and leads to the fallback
    // below.
    if (constantLuma) {
        float kr = 0, kb = 0, kg = 0, nb = 0, pb = 0, nr = 0, pr = 0;
        if (getMatrixCoefficients(matrix, primaries, kr, kb))
            getConstantLuma(kr, kb, transfer, kr, kg, kb, nb, pb, nr, pr);
        // Without chromaticities Kg is 0 and the R'Y'B' decode would divide by it: no usable
        // decoding exists, so the chain falls back to the identity instead of emitting
        // non-finite constants.
        const float lrows[9] = {1, 0, 0, -kr / kg, 1 / kg, -kb / kg, 0, 0, 1};
        // Solves Y = Kr R + Kg G + Kb B for green, with linear R, Y, B as input. For white, R = Y
        // = B = 1 gives (1 - Kr - Kb) / Kg = 1, so white is kept.
        const ColorMatrix candidate(lrows);
        if (kg != 0 && isFinite(candidate)) {
            s.decode = std::make_unique<ConstantLumaColorTransform>(range.lumaScale, range.chromaScale,
                                                                    range.chromaScale, nr, pr, nb, pb);
            L = candidate;
        } else {
            QOVLOG_WARN(logger(),
                        "constant-luminance video (matrix %u) with primaries %u has no luma coefficients; "
                        "its colours are not converted",
                        static_cast<unsigned>(matrix), static_cast<unsigned>(primaries));
            matrixDecode(); // range scaling only
        }
    } else {
        matrixDecode();
        // After the transfer stage ICtCp is linear LMS, so it needs the inverse matrix to get back
        // to RGB.
        if (matrix == H273_MC_ICTCP)
            L = ColorMatrix::RGBtoLMS().inv();
    }

    if (transfer != H273_TC_LINEAR)
        s.transfer = getTransferFunction(transfer, display.diffuseWhite, display.exposureBoost);

    // Tone mapping is for PQ or HLG content on an output without HDR signalling. It is built for
    // the source primaries, so it has to run before the gamut change.
    if (display.hdrMode == Gamma && (transfer == H273_TC_PQ || transfer == H273_TC_HLG))
        s.toneMap = ToneMappingOperator::make(display.toneMapping, primaries, display.diffuseWhite);

    const H273ColorPrimaries target = mode == scRGB       ? H273_CP_BT709
                                      : mode == DisplayP3 ? H273_CP_DISPLAYP3
                                      : mode == Rec2020   ? H273_CP_BT2020
                                                          : H273_CP_UNSPECIFIED;
    const ColorMatrix G = ColorMatrix::ChangePrimaries(primaries, target);
    // With no tone mapping in between, both matrices fold into one stage, L first and then G. Tone
    // mapping splits them, because L must come before it and G after it.
    if (!s.toneMap) {
        const ColorMatrix GL = G * L;
        if (!GL.isIdentity())
            s.linear = std::make_unique<LinearColorTransform>(GL);
    } else {
        if (!L.isIdentity())
            s.linear = std::make_unique<LinearColorTransform>(L);
        if (!G.isIdentity())
            s.gamut = std::make_unique<LinearColorTransform>(G);
    }
    return s;
}

// The single-channel counterpart: range scaling and transfer, with no matrix, tone mapping or
// gamut step. The primaries and matrix arguments are ignored.
LumaSamplerShader getLumaSamplerShader(RenderingMode mode, const DisplayInfo& display, H273ColorPrimaries,
                                       H273TransferCharacteristics transfer, H273MatrixCoefficients,
                                       uint8_t bitsAndRange)
{
    LumaSamplerShader s;
    const int n = bitsAndRange & 0x3F;
    if ((bitsAndRange & 0x40) == 0 && n >= 8) {
        const float max = std::ldexp(1.0f, n) - 1; // as in rangeScaling
        const float c = std::ldexp(1.0f, n - 8);
        s.offset = 16 * c / max;
        s.scale = 0.00456621f * max / c;
    }
    // sRGB mode keeps encoded values, so luma is left encoded there too.
    if (transfer != H273_TC_LINEAR && mode != sRGB)
        s.transfer = getTransferFunction(transfer, display.diffuseWhite, display.exposureBoost);
    return s;
}

// Works backwards from the output. Each In string names the variable its stage reads, which is
// also where the previous stage writes; an absent stage passes on the name of the one after it.
// With decode and linear alone and counter at 0, decodeIn is YPbPrA1, transferIn and linearIn are
// RGB0, and the other two are outName.
std::string SurfaceSamplerShader::getVariableDeclarations(const char* outName, const char* stageType,
                                                          const char* sampleType, bool declareOut,
                                                          std::string& decodeIn, std::string& transferIn,
                                                          std::string& linearIn, std::string& toneMapIn,
                                                          std::string& gamutIn, unsigned& counter) const
{
    std::string text;
    const auto declare = [&](const char* prefix, const char* type) {
        // The caller's counter keeps rising, so several samplers in one shader get distinct names.
        std::string name = cfmt("%s%u", prefix, counter++);
        text += cfmt("%s %s;\n", type, name.c_str());
        return name;
    };
    if (declareOut)
        text += cfmt("%s %s;\n", sampleType, outName);
    // The first variable of the chain receives the texture sample and so has sampleType; those
    // after an earlier stage have stageType. The same test repeats below with fewer stages.
    gamutIn = gamut ? declare("SDR", decode || transfer || linear || toneMap ? stageType : sampleType) : outName;
    toneMapIn = toneMap ? declare("HDR", decode || transfer || linear ? stageType : sampleType) : gamutIn;
    linearIn = linear ? declare("RGB", decode || transfer ? stageType : sampleType) : toneMapIn;
    transferIn = transfer ? declare("RGBP", decode ? stageType : sampleType) : linearIn;
    decodeIn = decode ? declare("YPbPrA", sampleType) : transferIn;
    return text;
}

std::string LumaSamplerShader::getVariableDeclarations(const char* outName, const char* type, bool declareOut,
                                                       std::string& lumaIn, std::string& transferIn,
                                                       unsigned& counter) const
{
    std::string text;
    const auto declare = [&](const char* prefix) {
        std::string name = cfmt("%s%u", prefix, counter++);
        text += cfmt("%s %s;\n", type, name.c_str());
        return name;
    };
    if (declareOut)
        text += cfmt("%s %s;\n", type, outName);
    transferIn = transfer ? declare("YP") : outName;
    // With neither scaling nor transfer, all names are outName and no intermediate is declared.
    lumaIn = offset == 0 && scale == 1 ? transferIn : declare("Luma");
    return text;
}

// Puts depth tabs before each line and keeps the line breaks as they are. Empty text stays empty,
// and a last line without a break gets none added.
std::string indentShader(unsigned depth, const std::string& text)
{
    const std::string tabs(depth, '\t');
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t j = text.find_first_of("\r\n", i);
        if (j == std::string::npos)
            j = text.size();
        // Takes a whole run of breaks at once, so blank lines between text get no tabs: "a\n\nb"
        // at depth 1 becomes "\ta\n\n\tb".
        while (j < text.size() && (text[j] == '\r' || text[j] == '\n'))
            ++j;
        out += tabs;
        out.append(text, i, j - i);
        i = j;
    }
    return out;
}

} // namespace svg
