/*
 * Converts colour components between encoded and linear light, and writes the decoding direction
 * as GLSL and HLSL statements. A curve is chosen by numeric code in getTransferFunction or built
 * directly by one of the two make functions, and is then used through the ColorTransferFunction
 * interface. EOTF and inverseEOTF run the curve's channel method on each component separately,
 * while the shader methods only return text for the caller to place in a shader. Temporaries in
 * that text are numbered from the caller's counter, so the same counter has to be carried through
 * all the calls that feed one shader.
 */
#include "device/svglib/style/ColorTransferFunction.h"

#include <cmath>

#include "device/svglib/style/internal/CFormat.h"

namespace svg {

using internal::cfmt;

ColorVector ColorTransferFunction::EOTF(const ColorVector& c) const
{
    return {EOTFChannel(c[0]), EOTFChannel(c[1]), EOTFChannel(c[2])};
}

ColorVector ColorTransferFunction::inverseEOTF(const ColorVector& c) const
{
    return {inverseEOTFChannel(c[0]), inverseEOTFChannel(c[1]), inverseEOTFChannel(c[2])};
}

namespace {

// Advances the caller's counter, so names from successive calls cannot clash: starting at 4, a
// two-part curve declares Low4 and Gamma5 and leaves the counter at 6.
std::string temp(const char* prefix, unsigned& counter)
{
    return cfmt("%s%u", prefix, counter++);
}

// Applies f to |x| and restores the sign.
template <typename F> float signSymmetric(float x, F f)
{
    // std::pow of a negative base with a fractional exponent is NaN, so f is given the magnitude
    // only and the curve becomes odd. A NaN input fails the comparison and goes to f as it is.
    return x < 0 ? -f(-x) : f(x);
}

// A straight line near zero joined to a power curve. The join is one point seen from both sides,
// 0.04045 encoded and 0.0031308 linear (0.04045 * 0.07739938), so the two thresholds must change
// together, and so must the shader texts, which repeat the constants as literals.
class sRGBTransferFunction : public ColorTransferFunction {
public:
    using ColorTransferFunction::ColorTransferFunction;
    float EOTFChannel(float v) const override
    {
        if (std::fabs(v) <= 0.04045f)
            return v * 0.07739938f;
        // The factors are reciprocals of those in inverseEOTFChannel: 0.94786733 is 1 / 1.055, and
        // 0.07739938 above is 1 / 12.92. An encoded 0.5 gives (0.555 * 0.94786733) ^ 2.4, about
        // 0.214, which the inverse takes back to 0.5.
        return signSymmetric(v, [](float a) { return std::pow((a + 0.055f) * 0.94786733f, 2.4f); });
    }
    float inverseEOTFChannel(float l) const override
    {
        if (std::fabs(l) <= 0.0031308f)
            return 12.92f * l;
        return signSymmetric(l, [](float a) { return 1.055f * std::pow(a, 0.41666666f) - 0.055f; });
    }
    std::string fragmentShader(const char* in, const char* out, unsigned& counter) const override
    {
        // Both names are drawn before the text is joined, because the operands of + may be
        // evaluated in either order and the numbering would then vary.
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        // Both branches are computed for the whole vector and picked per component, since red may
        // lie below the threshold while green lies above it. mix with a boolean selector returns
        // its second value where the test is true, so the linear part comes last here but first in
        // the HLSL conditional.
        return cfmt("lowp vec3 %s = %s.rgb * vec3( 0.07739938 );\n", low.c_str(), in) +
               cfmt("lowp vec3 %s = pow( ( %s.rgb + vec3( 0.055 ) ) * vec3( 0.9478673 ), vec3( 2.4 ) );\n",
                    gamma.c_str(), in) +
               cfmt("%s.rgb = mix( %s, %s, lessThanEqual( %s.rgb, vec3( 0.04045 ) ) );\n", out, gamma.c_str(),
                    low.c_str(), in);
    }
    std::string fragmentShaderScalar(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        return cfmt("lowp float %s = %s * 0.07739938;\n", low.c_str(), in) +
               cfmt("lowp float %s = pow( ( %s + 0.055 ) * 0.9478673, 2.4 );\n", gamma.c_str(), in) +
               cfmt("%s = mix( %s, %s, %s <= 0.04045 );\n", out, gamma.c_str(), low.c_str(), in);
    }
    std::string pixelShader(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        // Relies on HLSL's conditional operator choosing per component when its condition is a
        // vector.
        return cfmt("float3 %s = %s.rgb * 0.07739938;\n", low.c_str(), in) +
               cfmt("float3 %s = pow( ( %s.rgb + 0.055 ) * 0.9478673, 2.4 );\n", gamma.c_str(), in) +
               cfmt("%s.rgb = %s.rgb <= 0.04045 ? %s : %s;\n", out, in, low.c_str(), gamma.c_str());
    }
    std::string pixelShaderScalar(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        return cfmt("float %s = %s * 0.07739938;\n", low.c_str(), in) +
               cfmt("float %s = pow( ( %s + 0.055 ) * 0.9478673, 2.4 );\n", gamma.c_str(), in) +
               cfmt("%s = %s <= 0.04045 ? %s : %s;\n", out, in, low.c_str(), gamma.c_str());
    }
};

// The same two-part layout, joined at 0.081 encoded and 0.018 linear (4.5 * 0.018 = 0.081). The
// comparisons are strict, so a value exactly on the join takes the power curve, in the CPU code
// and in the shader texts alike; the sRGB curve gives that value to the line.
class BT709TransferFunction : public ColorTransferFunction {
public:
    using ColorTransferFunction::ColorTransferFunction;
    float EOTFChannel(float v) const override
    {
        if (std::fabs(v) < 0.081f)
            return v * 0.22222222f;
        // 0.9099181 is 1 / 1.099 and 2.2222223 is 1 / 0.45, undoing the inverse below. An encoded
        // 0.5 gives (0.599 * 0.9099181) ^ 2.2222223, about 0.26.
        return signSymmetric(v, [](float a) { return std::pow((a + 0.099f) * 0.9099181f, 2.2222223f); });
    }
    float inverseEOTFChannel(float l) const override
    {
        if (std::fabs(l) < 0.018f)
            return 4.5f * l;
        return signSymmetric(l, [](float a) { return 1.099f * std::pow(a, 0.45f) - 0.099f; });
    }
    std::string fragmentShader(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        return cfmt("lowp vec3 %s = %s.rgb * vec3( 0.22222222 );\n", low.c_str(), in) +
               cfmt("lowp vec3 %s = pow( ( %s.rgb + vec3( 0.099 ) ) * vec3( 0.90991811 ), vec3( 2.2222222 ) );\n",
                    gamma.c_str(), in) +
               cfmt("%s.rgb = mix( %s, %s, lessThan ( %s.rgb, vec3( 0.081 ) ) );\n", out, gamma.c_str(), low.c_str(),
                    in);
    }
    std::string fragmentShaderScalar(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        return cfmt("lowp float %s = %s * 0.22222222;\n", low.c_str(), in) +
               cfmt("lowp float %s = pow( ( %s + 0.099 ) * 0.90991811, 2.2222222 );\n", gamma.c_str(), in) +
               cfmt("%s = mix( %s, %s, %s < 0.081 );\n", out, gamma.c_str(), low.c_str(), in);
    }
    std::string pixelShader(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        return cfmt("float3 %s = %s.rgb * 0.22222222;\n", low.c_str(), in) +
               cfmt("float3 %s = pow( ( %s.rgb + 0.099 ) * 0.90991811, 2.2222222 );\n", gamma.c_str(), in) +
               cfmt("%s.rgb = %s.rgb < 0.081 ? %s : %s;\n", out, in, low.c_str(), gamma.c_str());
    }
    std::string pixelShaderScalar(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string low = temp("Low", counter), gamma = temp("Gamma", counter);
        return cfmt("float %s = %s * 0.22222222;\n", low.c_str(), in) +
               cfmt("float %s = pow( ( %s + 0.099 ) * 0.90991811, 2.2222222 );\n", gamma.c_str(), in) +
               cfmt("%s = %s < 0.081 ? %s : %s;\n", out, in, low.c_str(), gamma.c_str());
    }
};

// The shader-less base for curves that only convert single colours.
class NoShaderTransferFunction : public ColorTransferFunction {
public:
    using ColorTransferFunction::ColorTransferFunction;
    // Empty text means no statement assigns the output variable, so a caller has to test for it
    // before using the result in a shader. The counter is left alone.
    std::string fragmentShader(const char*, const char*, unsigned&) const override { return std::string(); }
    std::string fragmentShaderScalar(const char*, const char*, unsigned&) const override { return std::string(); }
    std::string pixelShader(const char*, const char*, unsigned&) const override { return std::string(); }
    std::string pixelShaderScalar(const char*, const char*, unsigned&) const override { return std::string(); }
};

// The line and the power curve meet at 1/32 encoded and 1/512 linear: 1/32 * 1/16 is 1/512, and
// (1/32) ^ 1.8 is 2 ^ -9, the same value.
class ProphotoTransferFunction : public NoShaderTransferFunction {
public:
    using NoShaderTransferFunction::NoShaderTransferFunction;
    float EOTFChannel(float v) const override
    {
        if (std::fabs(v) <= 0.03125f)
            return v * 0.0625f;
        return signSymmetric(v, [](float a) { return std::pow(a, 1.8f); });
    }
    float inverseEOTFChannel(float l) const override
    {
        if (std::fabs(l) <= 0.001953125f)
            return 16 * l;
        return signSymmetric(l, [](float a) { return std::pow(a, 0.5555556f); });
    }
};

class GammaTransferFunction : public ColorTransferFunction {
public:
    // The exponent must not be zero, because inverseEOTFChannel divides by it.
    GammaTransferFunction(float white, float gamma) : ColorTransferFunction(white), gammaExponent(gamma) {}
    float EOTFChannel(float v) const override
    {
        return signSymmetric(v, [this](float a) { return std::pow(a, gammaExponent); });
    }
    float inverseEOTFChannel(float l) const override
    {
        return signSymmetric(l, [this](float a) { return std::pow(a, 1 / gammaExponent); });
    }
    std::string fragmentShader(const char* in, const char* out, unsigned&) const override
    {
        // %f writes the exponent with six decimals, 2.2 as 2.200000, so even a whole exponent
        // reaches the shader as a float literal.
        return cfmt("%s.rgb = pow( %s.rgb, vec3( %f ) );\n", out, in, gammaExponent);
    }
    std::string fragmentShaderScalar(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s = pow( %s, %f );\n", out, in, gammaExponent);
    }
    std::string pixelShader(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s.rgb = pow( %s.rgb, %f );\n", out, in, gammaExponent);
    }
    std::string pixelShaderScalar(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s = pow( %s, %f );\n", out, in, gammaExponent);
    }

    const float gammaExponent;
};

class LinearTransferFunction : public ColorTransferFunction {
public:
    using ColorTransferFunction::ColorTransferFunction;
    float EOTFChannel(float v) const override { return v; }
    float inverseEOTFChannel(float l) const override { return l; }
    std::string fragmentShader(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s.rgb = %s.rgb;\n", out, in);
    }
    std::string fragmentShaderScalar(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s = %s;\n", out, in);
    }
    std::string pixelShader(const char* in, const char* out, unsigned& c) const override
    {
        // A component copy reads the same in GLSL and HLSL, so the HLSL forms reuse the GLSL text.
        return fragmentShader(in, out, c);
    }
    std::string pixelShaderScalar(const char* in, const char* out, unsigned& c) const override
    {
        return fragmentShaderScalar(in, out, c);
    }
};

// Log100 and Log100 Sqrt10 differ only in their constants.
class LogTransferFunction : public ColorTransferFunction {
public:
    // The four constants describe one curve and must agree: eotfScale is ln(10) / logScale,
    // shaderScale is that number as text, and threshold is exp(-eotfScale), the light at code 0.
    // With logScale 0.5 this gives 4.60517 and 0.01; with 0.4 it gives 5.756462 and 0.0031622776.
    // Only the pointer to shaderScale is kept, so the text must outlive the object, as the string
    // literals passed in getTransferFunction do.
    LogTransferFunction(float white, float eotfScale, const char* shaderScale, float threshold, float logScale)
        : ColorTransferFunction(white), m_fEOTFScale(eotfScale), m_pShaderScale(shaderScale), m_fThreshold(threshold),
          m_fLogScale(logScale)
    {
    }
    float EOTFChannel(float v) const override { return std::exp((v - 1) * m_fEOTFScale); }
    float inverseEOTFChannel(float l) const override
    {
        // At the threshold the logarithm form reaches zero: log10(0.01) * 0.5 + 1 = 0. Anything
        // darker, with zero, negative light and NaN, also becomes 0, which keeps log10 away from
        // arguments it cannot take. Decoding that 0 gives the threshold again, not black.
        return l > m_fThreshold ? std::log10(l) * m_fLogScale + 1 : 0.f;
    }
    std::string fragmentShader(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s.rgb = exp( ( %s.rgb - vec3( 1 ) ) * vec3( %s ) );\n", out, in, m_pShaderScale);
    }
    std::string fragmentShaderScalar(const char* in, const char* out, unsigned&) const override
    {
        // GLSL ES has no implicit int-to-float conversion: the literal must be a float.
        return cfmt("%s = exp( ( %s - 1.0 ) * %s );\n", out, in, m_pShaderScale);
    }
    std::string pixelShader(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s.rgb = exp( ( %s.rgb - 1 ) * %s );\n", out, in, m_pShaderScale);
    }
    std::string pixelShaderScalar(const char* in, const char* out, unsigned&) const override
    {
        return cfmt("%s = exp( ( %s - 1 ) * %s );\n", out, in, m_pShaderScale);
    }

private:
    float m_fEOTFScale;
    const char* m_pShaderScale;
    float m_fThreshold;
    float m_fLogScale;
};

class HDRTransferFunction : public ColorTransferFunction {
public:
    // A subclass supplies the CPU curve and the name of its table. That name is only written into
    // the GLSL text, so the shader using it must declare a sampler called lutPQ or lutHLG. The
    // pointer is stored, not the characters.
    HDRTransferFunction(float white, float boost, const char* lut)
        : ColorTransferFunction(white), boost(boost), m_pLUT(lut)
    {
    }
    // Only the GLSL forms exist: they read the curve from its lookup table. The index is highp:
    // lowp cannot hold values up to 2047.
    std::string fragmentShader(const char* in, const char* out, unsigned& counter) const override
    {
        // Clamping comes before scaling so that the index stays within 0 to 2047. int() drops the
        // fraction and neighbouring entries are not blended: an input of 0.5 becomes 1023.5 and
        // reads entry 1023. The ".0" after %u makes the factor a float literal, 2047.0.
        const std::string idx = temp("Idx", counter);
        std::string s = cfmt("highp vec3 %s = clamp( %s.rgb, vec3( 0.0, 0.0, 0.0 ), vec3( 1.0, 1.0, 1.0 ) ) * vec3( "
                             "%u.0 );\n",
                             idx.c_str(), in, kTransferLUTSize - 1);
        for (const char c : {'r', 'g', 'b'})
            s += cfmt("%s.%c = texelFetch( %s, int( %s.%c ) ).r;\n", out, c, m_pLUT, idx.c_str(), c);
        return s;
    }
    std::string fragmentShaderScalar(const char* in, const char* out, unsigned& counter) const override
    {
        const std::string idx = temp("Idx", counter);
        return cfmt("highp float %s = clamp( %s, 0.0, 1.0 ) * %u.0;\n", idx.c_str(), in, kTransferLUTSize - 1) +
               cfmt("%s = texelFetch( %s, int( %s ) ).r;\n", out, m_pLUT, idx.c_str());
    }
    std::string pixelShader(const char*, const char*, unsigned&) const override { return std::string(); }
    std::string pixelShaderScalar(const char*, const char*, unsigned&) const override { return std::string(); }

    // Multiplies the decoded light and is divided out when encoding, so it must not be zero.
    const float boost;

private:
    const char* m_pLUT;
};

class PQTransferFunction : public HDRTransferFunction {
public:
    PQTransferFunction(float white, float boost) : HDRTransferFunction(white, boost, "lutPQ") {}
    // The constants cancel at full code: (1 - c1) / (c2 - c3) is 0.1640625 / 0.1640625, so code 1
    // gives exactly the peak.
    static constexpr double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    float EOTFChannel(float v) const override
    {
        if (!(v > 0)) // negative code values (and NaN) are black
            return 0;
        // Above 1.0 the denominator reaches zero near 1.99 and the curve turns non-finite; the
        // code range ends at 1.
        const double p = std::pow(v < 1 ? double(v) : 1.0, 1 / m2);
        // For tiny codes p falls below c1; without the max, the fractional power of a negative
        // number would be NaN.
        const double y = std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
        // The result is relative to the reference white: with white 100 and boost 1, code 1 gives
        // 10000 / 100 = 100.
        return static_cast<float>(10000.0 * boost * (y / white));
    }
    float inverseEOTFChannel(float l) const override
    {
        // Undoes the scaling of EOTFChannel: light 100 with white 100 and boost 1 gives y = 1 and
        // so code 1. Light above the peak is not limited here and yields a code above 1, which
        // EOTFChannel would decode as 1.
        double y = double(l) * 0.0001 * white / boost;
        if (!(y > 0)) // a negative light has no code value; the root would be NaN
            y = 0;
        const double p = std::pow(y, m1);
        return static_cast<float>(std::pow((c1 + c2 * p) / (1 + c3 * p), m2));
    }
};

class HLGTransferFunction : public HDRTransferFunction {
public:
    HLGTransferFunction(float white, float boost) : HDRTransferFunction(white, boost, "lutHLG") {}
    static constexpr float a = 0.17883277f, b = 0.28466892f, c = 0.5599107f;
    float EOTFChannel(float v) const override
    {
        // 5.5918164 is 1 / a. The square and the exponential meet at code 0.5, where both give
        // about 1, and the exponential reaches about 12 at code 1. The factor 83.333336 is 1000 /
        // 12, so code 1 stands for about 1000 cd/m² before the division by white.
        const float e = v <= 0.5f ? 4 * v * v : std::exp((v - c) * 5.5918164f) + b;
        return e * 83.333336f / white * boost;
    }
    float inverseEOTFChannel(float l) const override
    {
        const float x = l / boost * white;
        if (!(x > 0)) // negative light: the square root would be NaN
            return 0;
        // 83.333336 is the join at code 0.5 seen from the light side, and 0.012 is 12 / 1000. At
        // the join sqrt(1) * 0.5 gives 0.5; at x = 1000 the logarithm form gives log(12 - b) * a +
        // c, about 1.
        if (x <= 83.333336f)
            return std::sqrt(0.012f * x) * 0.5f;
        return std::log(0.012f * x - b) * a + c;
    }
};

} // namespace

std::unique_ptr<ColorTransferFunction> makeProphotoTransferFunction(float white)
{
    return std::make_unique<ProphotoTransferFunction>(white);
}

std::unique_ptr<ColorTransferFunction> makeGammaTransferFunction(float white, float gamma)
{
    return std::make_unique<GammaTransferFunction>(white, gamma);
}

// boost matters only for codes 16 and 18; the other curves are built without it. An unlisted code
// gives null, so the result has to be tested before use.
std::unique_ptr<ColorTransferFunction> getTransferFunction(unsigned transfer, float white, float boost)
{
    switch (transfer) {
    case 13:
        return std::make_unique<sRGBTransferFunction>(white);
    case 1:
    case 6:
    case 7:
    case 11:
    case 12:
    case 14:
    case 15:
        return std::make_unique<BT709TransferFunction>(white);
    case 4:
        return std::make_unique<GammaTransferFunction>(white, 2.2f);
    case 5:
        return std::make_unique<GammaTransferFunction>(white, 2.8f);
    case 17:
        return std::make_unique<GammaTransferFunction>(white, 2.6f);
    case 8:
        return std::make_unique<LinearTransferFunction>(white);
    case 9:
        // The second and third arguments are the same number, once for the CPU and once as shader
        // text; change both or the two decodings drift apart.
        return std::make_unique<LogTransferFunction>(white, 4.60517f, "4.605170186", 0.01f, 0.5f);
    case 10:
        return std::make_unique<LogTransferFunction>(white, 5.756462f, "5.75646273", 0.0031622776f, 0.4f);
    case 16:
        return std::make_unique<PQTransferFunction>(white, boost);
    case 18:
        return std::make_unique<HLGTransferFunction>(white, boost);
    default:
        return nullptr;
    }
}

} // namespace svg
