/*
 * Compresses HDR colour into SDR range, on the CPU through apply and on the GPU through generated
 * HLSL or GLSL text. Both run the same two steps: the base class pulls bright colours towards grey
 * and finds the largest resulting channel, then a subclass turns that peak into one scale for all
 * three channels. The arithmetic is written out separately in each form, so a changed formula or
 * constant has to change in apply, pixelShader and fragmentShader together.
 */
#include "device/svglib/style/ToneMappingOperator.h"

#include <algorithm>

#include "device/svglib/style/internal/CFormat.h"

namespace svg {

using internal::cfmt;

namespace {

// Floor for both luminance terms in desat, which keeps the division defined at black. The shader
// texts spell it out as 0.00006104, since %f would print only 0.000061.
constexpr float kDarkLimit = 6.104e-5f;

// With counter at 3, prefix L gives L3 and leaves 4. Restarting the counter within one shader
// could declare a name twice.
std::string temp(const char* prefix, unsigned& counter)
{
    return cfmt("%s%u", prefix, counter++);
}

// The curve starts at practically zero because the subtracted constant is 0.004 / 0.06, the value
// of the fraction at x = 0.
float hable(float x)
{
    return ((x * (0.15f * x + 0.05f) + 0.004f) / (x * (0.15f * x + 0.5f) + 0.06f)) - 0.06666666f;
}

} // namespace

ToneMappingOperator::ToneMappingOperator(H273ColorPrimaries primaries, float white) : white(white)
{
    getLumaCoefficients(primaries, lumaR, lumaG, lumaB);
}

std::unique_ptr<ToneMappingOperator> ToneMappingOperator::make(ToneMappingAlgorithm algorithm,
                                                               H273ColorPrimaries primaries, float white)
{
    if (algorithm == Hable)
        return std::make_unique<HableToneMapping>(primaries, white);
    return std::make_unique<ReinhardToneMapping>(primaries, white);
}

float ToneMappingOperator::getScaleToMax(ToneMappingAlgorithm algorithm, H273TransferCharacteristics transfer,
                                         float boost, float peak)
{
    // A missing peak becomes 1000 for HLG and 4000 otherwise, before boost multiplies it. With
    // HLG, boost 1 and Reinhard the result is 80 / 1000 + 1 = 1.08.
    const float p = (peak > 0 ? peak : transfer == H273_TC_HLG ? 1000.f : 4000.f) * boost;
    return algorithm == Hable ? HableToneMapping::getScaleToMax(p) : ReinhardToneMapping::getScaleToMax(p);
}

// Blends each channel towards the luminance by the share of it above 200 / white. With white 80
// that threshold is 2.5, so l = 5 gives o = 0.5 and l = 10 gives 0.75, while l = 1 gives about
// 0.00006 and practically keeps the colour.
void ToneMappingOperator::desat(const ColorVector& c, ColorVector& out, float& peak) const
{
    const float l = lumaR * c[0] + lumaG * c[1] + lumaB * c[2];
    const float o = std::max(l - 200 / white, kDarkLimit) / std::max(l, kDarkLimit);
    for (int i = 0; i < 3; ++i)
        out[i] = c[i] * (1 - o) + l * o;
    peak = std::max(out[0], std::max(out[1], out[2]));
}

std::string ToneMappingOperator::desatPixelShader(const char* in, std::string& desatName, std::string& maxName,
                                                  unsigned& counter) const
{
    const std::string l = temp("L", counter), over = temp("Overbright", counter);
    desatName = temp("Desat", counter);
    maxName = temp("Max", counter);
    return cfmt("float %s = dot( %s.rgb, float3( %f, %f, %f ) );\n", l.c_str(), in, lumaR, lumaG, lumaB) +
           cfmt("float %s = max( %s - %f, 0.00006104 ) / max( %s, 0.00006104 );\n", over.c_str(), l.c_str(),
                200 / white, l.c_str()) +
           cfmt("float3 %s = lerp( %s.rgb, %s, %s );\n", desatName.c_str(), in, l.c_str(), over.c_str()) +
           cfmt("float %s = max( %s.r, max( %s.g, %s.b ) );\n", maxName.c_str(), desatName.c_str(), desatName.c_str(),
                desatName.c_str());
}

// HDR values exceed what lowp holds (about 2), so every temporary of the GLSL forms is highp.
std::string ToneMappingOperator::desatFragmentShader(const char* in, std::string& desatName, std::string& maxName,
                                                     unsigned& counter) const
{
    const std::string l = temp("L", counter), over = temp("Overbright", counter);
    desatName = temp("Desat", counter);
    maxName = temp("Max", counter);
    // GLSL's mix has no overload for a vec3 with a scalar second operand, so the luminance is
    // widened with vec3; HLSL's lerp does this implicitly.
    return cfmt("highp float %s = dot( %s.rgb, vec3( %f, %f, %f ) );\n", l.c_str(), in, lumaR, lumaG, lumaB) +
           cfmt("highp float %s = max( %s - %f, 0.00006104 ) / max( %s, 0.00006104 );\n", over.c_str(), l.c_str(),
                200 / white, l.c_str()) +
           cfmt("highp vec3 %s = mix( %s.rgb, vec3( %s ), %s );\n", desatName.c_str(), in, l.c_str(), over.c_str()) +
           cfmt("highp float %s = max( %s.r, max( %s.g, %s.b ) );\n", maxName.c_str(), desatName.c_str(),
                desatName.c_str(), desatName.c_str());
}

// knee is 80 cd/m² in units of white. A peak equal to knee comes out as 0.5: with white 80, knee
// is 1 and m = 1 gives 1 / (1 + 1).
ReinhardToneMapping::ReinhardToneMapping(H273ColorPrimaries primaries, float white)
    : ToneMappingOperator(primaries, white), knee(80 / white)
{
}

// White cancels out here: m = peak / white maps to peak / (peak + 80), so a peak of 1000 gives
// 0.926, and 0.926 * 1.08 is 1.
float ReinhardToneMapping::getScaleToMax(float peak)
{
    return 80 / peak + 1;
}

ColorVector ReinhardToneMapping::apply(const ColorVector& c) const
{
    ColorVector d;
    float m = 0;
    desat(c, d, m);
    const float s = 1 / (m + knee);
    return {d[0] * s, d[1] * s, d[2] * s};
}

std::string ReinhardToneMapping::pixelShader(const char* in, const char* out, unsigned& counter) const
{
    // Only the name is reserved here; its declaration follows the desaturation text because it
    // reads maxName. From counter 0 the names are Scale0, L1, Overbright2, Desat3 and Max4.
    const std::string scale = temp("Scale", counter);
    std::string desatName, maxName;
    std::string s = desatPixelShader(in, desatName, maxName, counter);
    s += cfmt("float %s = rcp( %s + %f );\n", scale.c_str(), maxName.c_str(), knee);
    s += cfmt("%s.rgb = %s * %s;\n", out, desatName.c_str(), scale.c_str());
    return s;
}

std::string ReinhardToneMapping::fragmentShader(const char* in, const char* out, unsigned& counter) const
{
    const std::string scale = temp("Scale", counter);
    std::string desatName, maxName;
    std::string s = desatFragmentShader(in, desatName, maxName, counter);
    s += cfmt("highp float %s = 1.f / ( %s + %f );\n", scale.c_str(), maxName.c_str(), knee);
    s += cfmt("%s.rgb = %s * vec3( %s );\n", out, desatName.c_str(), scale.c_str());
    return s;
}

// 0.0125 is 1 / 80, so m * exposureScale is the peak in units of 80 cd/m². getScaleToMax applies
// the same factor to a peak already in cd/m², so it needs no white.
HableToneMapping::HableToneMapping(H273ColorPrimaries primaries, float white)
    : ToneMappingOperator(primaries, white), exposureScale(white * 0.0125f)
{
}

float HableToneMapping::getScaleToMax(float peak)
{
    return 1 / hable(peak * 0.0125f);
}

ColorVector HableToneMapping::apply(const ColorVector& c) const
{
    ColorVector d;
    float m = 0;
    desat(c, d, m);
    // A black pixel would divide by zero, so a peak of zero or less maps to black.
    const float s = m <= 0 ? 0.f : hable(m * exposureScale) / m;
    return {d[0] * s, d[1] * s, d[2] * s};
}

std::string HableToneMapping::pixelShader(const char* in, const char* out, unsigned& counter) const
{
    const std::string tm = temp("TM", counter), scale = temp("Scale", counter), x = temp("X", counter),
                      ax = temp("AX", counter);
    std::string desatName, maxName;
    std::string s = desatPixelShader(in, desatName, maxName, counter);
    s += cfmt("float %s = %s * %f;\n", x.c_str(), maxName.c_str(), exposureScale);
    s += cfmt("float %s = %s * %f;\n", ax.c_str(), x.c_str(), 0.15);
    s += cfmt("float %s = ( ( %s * ( %s + %f ) + %f ) / ( %s * ( %s + %f ) + %f ) ) - %f;\n", tm.c_str(), x.c_str(),
              ax.c_str(), 0.05, 0.004, x.c_str(), ax.c_str(), 0.5, 0.06, 0.06666666);
    s += cfmt("float %s = %s <= 0 ? 0 : %s / %s;\n", scale.c_str(), maxName.c_str(), tm.c_str(), maxName.c_str());
    s += cfmt("%s.rgb = %s * %s;\n", out, desatName.c_str(), scale.c_str());
    return s;
}

// mix with a boolean third argument selects instead of blending, so the quotient computed for a
// zero maximum does not reach the scale.
std::string HableToneMapping::fragmentShader(const char* in, const char* out, unsigned& counter) const
{
    const std::string tm = temp("TM", counter), scale = temp("Scale", counter), x = temp("X", counter),
                      ax = temp("AX", counter);
    std::string desatName, maxName;
    std::string s = desatFragmentShader(in, desatName, maxName, counter);
    s += cfmt("highp float %s = %s * %f;\n", x.c_str(), maxName.c_str(), exposureScale);
    s += cfmt("highp float %s = %s * %f;\n", ax.c_str(), x.c_str(), 0.15);
    s += cfmt("highp float %s = ( ( %s * ( %s + %f ) + %f ) / ( %s * ( %s + %f ) + %f ) ) - %f;\n", tm.c_str(),
              x.c_str(), ax.c_str(), 0.05, 0.004, x.c_str(), ax.c_str(), 0.5, 0.06, 0.06666666);
    // GLSL ES needs float literals where the text compares and mixes with zero.
    s += cfmt("highp float %s = mix( %s / %s, 0.0, %s <= 0.0 );\n", scale.c_str(), tm.c_str(), maxName.c_str(),
              maxName.c_str());
    s += cfmt("%s.rgb = %s * vec3( %s );\n", out, desatName.c_str(), scale.c_str());
    return s;
}

} // namespace svg
