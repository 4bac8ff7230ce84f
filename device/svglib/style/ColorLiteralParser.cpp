/*
 * Converts colour literals from a CSS colour space into the rendering mode's space through a chain
 * of up to four stages. The constructor chooses the stages once: a coordinate model, the decoding
 * of the source transfer curve, a linear conversion and the encoding for the target. applyVector
 * then runs them in that order and skips the ones left null, so an empty chain copies its input.
 * The transforms above the constructor are the models and conversions it picks from, and s_aSpaces
 * supplies the primaries and white point of each space.
 */
#include "device/svglib/style/ColorLiteralParser.h"

#include <algorithm>
#include <cmath>

#include "device/svglib/style/ColorSpec.h"

namespace svg {

namespace {

constexpr float kDegToRad = 0.017453292f;

float clamp01(float v)
{
    return std::min(std::max(v, 0.f), 1.f);
}

// CSS HSL to sRGB-encoded RGB.
ColorVector hslToRGB(float hue, float s, float l)
{
    // fmod keeps the sign of its argument, hence the correction: a hue of -30 becomes 330.
    float h = std::fmod(hue, 360.f);
    if (h < 0)
        h += 360;
    const float a = s * std::min(l, 1 - l);
    const auto channel = [&](float k) { return l - a * std::max(-1.f, std::min(std::min(k - 3, 9 - k), 1.f)); };
    // Each channel uses the same curve at its own offset, k = h / 30 plus 0, 8 or 4, brought back
    // by 12 once past the end. For hue 120, s = 1 and l = 0.5, a is 0.5 and k is 4, 12 and 8,
    // which gives (0, 1, 0). Both k = 0 and k = 12 yield l + a, so the exact switching point does
    // not matter.
    const float r = h >= 360.00003f ? h / 30 - 12 : h / 30;
    const float g = h >= 120.00001f ? h / 30 - 4 : h / 30 + 8;
    const float b = h >= 240.00002f ? h / 30 - 8 : h / 30 + 4;
    return {channel(r), channel(g), channel(b)};
}

class HSLElectroTransform : public ColorTransform {
public:
    ColorVector apply(const ColorVector& c) const override { return hslToRGB(c[0], c[1], c[2]); }
};

class HWBElectroTransform : public HSLElectroTransform {
public:
    ColorVector apply(const ColorVector& c) const override
    {
        const float w = c[1], b = c[2];
        // White and black that fill the whole colour leave no room for the hue, and only their
        // ratio counts: 0.6 and 0.6 give grey 0.5. This also keeps the factor 1 - w - b below from
        // going negative.
        if (w + b >= 1) {
            const float grey = w / (w + b);
            return {grey, grey, grey};
        }
        // The pure hue is squeezed into the range from w to 1 - b: with w = 0.2 and b = 0.3 a
        // channel of 0 becomes 0.2 and one of 1 becomes 0.7.
        ColorVector rgb = hslToRGB(c[0], 1, 0.5f);
        for (float& v : rgb)
            v = v * (1 - w - b) + w;
        return rgb;
    }
};

class CIELabToXYZTransform : public ColorTransform {
public:
    ColorVector apply(const ColorVector& c) const override
    {
        // Lightness runs from 0 to 100 here, not 0 to 1. At L = 100 with a = b = 0, fy is 116 /
        // 116 = 1 and the result is the D50 white (0.96422, 1, 0.82521).
        const float L = std::min(std::max(c[0], 0.f), 100.f);
        const float fy = (L + 16) * 0.00862069f;
        const float fx = fy + c[1] * 0.002f;
        const float fz = fy - c[2] * 0.005f;
        const auto f = [](float t) {
            const float t3 = t * t * t;
            // Near black the cube gives way to a straight line that meets it at about 0.008856;
            // the test on L below is the same limit expressed in lightness.
            return t3 > 0.008856f ? t3 : (116 * t - 16) * 0.001107052f;
        };
        const float yr = L > 7.999625f ? fy * fy * fy : L * 0.001107052f;
        return {clamp01(0.96422f * f(fx)), clamp01(yr), clamp01(0.82521f * f(fz))};
    }
};

class OklabToXYZTransform : public ColorTransform {
public:
    static const float ms_afOklabM1[9]; // XYZ to LMS
    static const float ms_afOklabM2[9]; // L'M'S' to Lab

    ColorVector apply(const ColorVector& c) const override
    {
        // Function-local statics: initialised once, under the language's thread-safe guard.
        static const ColorMatrix s_m1Inv = ColorMatrix(ms_afOklabM1).inv();
        static const ColorMatrix s_m2Inv = ColorMatrix(ms_afOklabM2).inv();
        // Runs the Oklab definition backwards: Lab to L'M'S', cube, then LMS to XYZ. Multiplying v
        // three times keeps the sign of negative components.
        ColorVector lms = s_m2Inv.apply(c);
        for (float& v : lms)
            v = v * v * v;
        ColorVector xyz = s_m1Inv.apply(lms);
        // Only negative XYZ is cut: the D65 white has Z = 1.089, and cutting at 1 would tint
        // oklab(1 0 0) yellow instead of giving white.
        for (float& v : xyz)
            v = std::max(v, 0.f);
        return xyz;
    }
};

const float OklabToXYZTransform::ms_afOklabM1[9] = {0.8189330101f, 0.3618667424f, -0.1288597137f,
                                                    0.0329845436f, 0.9293118715f, 0.0361456387f,
                                                    0.0482003018f, 0.2643662691f, 0.6338517070f};
const float OklabToXYZTransform::ms_afOklabM2[9] = {0.2104542553f, 0.7936177850f,  -0.0040720468f,
                                                    1.9779984951f, -2.4285922050f, 0.4505937099f,
                                                    0.0259040371f, 0.7827717662f,  -0.8086757660f};

// Polar coordinates (L, C, h in degrees) first, then the base conversion.
template <typename Base> class PolarForm : public Base {
public:
    ColorVector apply(const ColorVector& c) const override
    {
        const float h = c[2] * kDegToRad;
        // The qualified call is required: a plain apply would come back to this override and
        // recurse without end. With C = 50 and h = 90 the base receives a close to 0 and b = 50.
        return Base::apply({c[0], c[1] * std::cos(h), c[1] * std::sin(h)});
    }
};

class JzazbzElectroTransform : public LinearColorTransform {
public:
    static const float ms_matLMSToIzazbz[9];

    JzazbzElectroTransform() : LinearColorTransform(ColorMatrix(ms_matLMSToIzazbz).inv()) {}
    ColorVector apply(const ColorVector& c) const override
    {
        constexpr float d0 = 1.62955e-11f;
        const float j = c[0] + d0;
        // Inverts the lightness curve J = 0.44 I / (1 - 0.56 I) - d0. The inverse matrix then
        // yields LMS values that are still PQ-encoded; the source transfer stage decodes them.
        const float i = j / (0.44f + 0.56f * j);
        return m_matrix.apply({i, c[1], c[2]});
    }
};

const float JzazbzElectroTransform::ms_matLMSToIzazbz[9] = {0.5f,      0.5f,      0.f,       3.524000f, -4.066708f,
                                                            0.542708f, 0.199076f, 1.096799f, -1.295875f};

class JzCzHzElectroTransform : public JzazbzElectroTransform {
public:
    ColorVector apply(const ColorVector& c) const override
    {
        const float h = c[2] * kDegToRad;
        return JzazbzElectroTransform::apply({c[0], c[1] * std::cos(h), c[1] * std::sin(h)});
    }
};

class JzazbzOptoTransform : public LinearColorTransform {
public:
    static const float ms_matXYZToLMS[9];

    explicit JzazbzOptoTransform(const ColorMatrix& xyzToTarget)
        : LinearColorTransform(ColorMatrix(ms_matXYZToLMS).inv()), xyzToTarget(xyzToTarget)
    {
    }
    ColorVector apply(const ColorVector& lms) const override
    {
        const ColorVector p = m_matrix.apply(lms); // lmsToXYZ
        const float b = 1.15f - 1, g = 1 - 0.66f;
        const float x = (p[0] + b * p[2]) * 0.86956525f;
        // Undoes the mixing of X with Z and of Y with X. The order is fixed, since y needs the x
        // recovered on the line before; 0.86956525 is 1 / 1.15 and 1.5151515 is 1 / 0.66.
        const float y = (p[1] - g * x) * 1.5151515f;
        return xyzToTarget.apply({x, y, p[2]});
    }

    // Held by value, as the constructor argument is a local matrix of ColorLiteralParser's
    // constructor.
    const ColorMatrix xyzToTarget;
};

const float JzazbzOptoTransform::ms_matXYZToLMS[9] = {0.41478972f, 0.579999f,   0.0146480f, -0.2015100f, 1.120649f,
                                                      0.0531008f,  -0.0166008f, 0.264800f,  0.6684799f};

// Chromaticity coordinates of the red, green and blue primaries and of the white point. Zero
// primaries mark a space whose values are XYZ by the time the conversion stage sees them.
struct SpaceInfo {
    float rx, ry, gx, gy, bx, by, wx, wy;
};

constexpr SpaceInfo kSRGB = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f};
constexpr SpaceInfo kRec2020 = {0.708f, 0.292f, 0.17f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.329f};
constexpr SpaceInfo kXYZD50 = {0, 0, 0, 0, 0, 0, 0.3457f, 0.3585f};
constexpr SpaceInfo kXYZD65 = {0, 0, 0, 0, 0, 0, 0.3127f, 0.329f};

// Indexed by the CSSColorSpace value, so the rows must follow the enumeration's order. A missing
// row would still compile and leave zeros at the end. The Lab and Oklab rows are XYZ entries
// because their models already produce XYZ.
const SpaceInfo s_aSpaces[kCSSColorSpaceCount] = {
    kSRGB,
    kSRGB,
    kSRGB,
    kXYZD50,
    kXYZD50,
    kXYZD65,
    kXYZD65,
    kSRGB,
    {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f},
    {0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 0.3127f, 0.329f},
    {0.734699f, 0.265301f, 0.159597f, 0.840403f, 0.036598f, 0.000105f, 0.3457f, 0.3585f},
    kRec2020,
    kXYZD50,
    kXYZD65,
    kRec2020,
    kRec2020,
    kRec2020,
    kXYZD65,
    kXYZD65,
};

} // namespace

// The order of the steps matters: each early return leaves the later stages null. HSL into scRGB,
// for example, gets a model and the sRGB decoding and then returns at step 6 with no matrix and no
// encoding.
ColorLiteralParser::ColorLiteralParser(CSSColorSpace space, RenderingMode mode, float white)
{
    if (space < 0 || space >= kCSSColorSpaceCount)
        space = CSS_SRGB; // unknown codes convert as sRGB rather than index past the table
    // 1. Literals already in the target space are copied.
    if ((space == CSS_SRGB && mode == sRGB) || (space == CSS_SRGB_LINEAR && mode == scRGB))
        return;
    // 2. The coordinate model.
    switch (space) {
    case CSS_HSL:
        m_pModel = std::make_unique<HSLElectroTransform>();
        break;
    case CSS_HWB:
        m_pModel = std::make_unique<HWBElectroTransform>();
        break;
    case CSS_LAB:
        m_pModel = std::make_unique<CIELabToXYZTransform>();
        break;
    case CSS_LCH:
        m_pModel = std::make_unique<PolarForm<CIELabToXYZTransform>>();
        break;
    case CSS_OKLAB:
        m_pModel = std::make_unique<OklabToXYZTransform>();
        break;
    case CSS_OKLCH:
        m_pModel = std::make_unique<PolarForm<OklabToXYZTransform>>();
        break;
    case CSS_ICTCP:
        // Despite the helper's name the result is PQ-encoded LMS, not RGB. That is why ICtCp is
        // decoded with PQ in step 4 and needs the inverse of RGBtoLMS afterwards.
        m_pModel =
            std::make_unique<LinearColorTransform>(ColorMatrix::YCbCrtoRGB(H273_MC_ICTCP, H273_CP_BT2020, H273_TC_PQ));
        break;
    case CSS_JZAZBZ:
        m_pModel = std::make_unique<JzazbzElectroTransform>();
        break;
    case CSS_JZCZHZ:
        m_pModel = std::make_unique<JzCzHzElectroTransform>();
        break;
    default:
        break;
    }
    // 3. HSL and HWB give sRGB-encoded values already.
    if ((space == CSS_HSL || space == CSS_HWB) && mode == sRGB)
        return;
    // 4. Decoding of the source encoding.
    switch (space) {
    case CSS_SRGB:
    case CSS_HSL:
    case CSS_HWB:
    // Display P3 shares the sRGB curve and differs only in its primaries.
    case CSS_DISPLAY_P3:
        m_pSourceTransfer = getTransferFunction(H273_TC_SRGB, white, 1);
        break;
    case CSS_A98_RGB:
        m_pSourceTransfer = makeGammaTransferFunction(white, 563.f / 256);
        break;
    case CSS_PROPHOTO_RGB:
        m_pSourceTransfer = makeProphotoTransferFunction(white);
        break;
    case CSS_REC2020:
        m_pSourceTransfer = getTransferFunction(H273_TC_BT709, white, 1);
        break;
    case CSS_REC2100_PQ:
    case CSS_ICTCP:
    case CSS_JZAZBZ:
    case CSS_JZCZHZ:
        m_pSourceTransfer = getTransferFunction(H273_TC_PQ, white, 1);
        break;
    case CSS_REC2100_HLG:
        m_pSourceTransfer = getTransferFunction(H273_TC_HLG, white, 1);
        break;
    // Lab, LCH, Oklab, OkLCh, linear sRGB and both XYZ spaces are linear at this point and need no
    // decoding.
    default:
        break;
    }
    // 5. ICtCp into BT.2020 needs only the LMS-to-RGB matrix.
    if (space == CSS_ICTCP && mode == Rec2020) {
        m_pConversion = std::make_unique<LinearColorTransform>(ColorMatrix::RGBtoLMS().inv());
        return;
    }
    // 6, 7. Spaces whose decoded values already are the target.
    const bool srgbFamily = space == CSS_SRGB || space == CSS_HSL || space == CSS_HWB || space == CSS_SRGB_LINEAR;
    if (srgbFamily && mode == scRGB)
        return;
    if ((space == CSS_DISPLAY_P3 && mode == DisplayP3) ||
        ((space == CSS_REC2020 || space == CSS_REC2100_PQ || space == CSS_REC2100_HLG) && mode == Rec2020))
        return;
    // 8. Primaries conversion.
    if (!(srgbFamily && mode == sRGB)) {
        // Both sRGB and scRGB fall through to the BT.709 primaries; they differ only in the
        // encoding added by step 9.
        const H273ColorPrimaries target = mode == DisplayP3 ? H273_CP_DISPLAYP3
                                          : mode == Rec2020 ? H273_CP_BT2020
                                                            : H273_CP_BT709;
        float rx, ry, gx, gy, bx, by, wx, wy;
        getColorPrimaries(target, rx, ry, gx, gy, bx, by, wx, wy);
        const SpaceInfo& s = s_aSpaces[space];
        ColorMatrix source;
        // For XYZ entries source stays default-constructed, and the product below relies on that
        // being the identity.
        if (s.ry > 0 && s.gy > 0 && s.by > 0)
            source = ColorMatrix::RGBtoXYZ(s.rx, s.ry, s.gx, s.gy, s.bx, s.by, s.wx, s.wy);
        // The product is built from the target side leftwards to the source side, so the rightmost
        // factor acts first: source to XYZ, white adaptation, XYZ to target RGB.
        ColorMatrix m = ColorMatrix::RGBtoXYZ(rx, ry, gx, gy, bx, by, wx, wy).inv();
        if (s.wx != wx || s.wy != wy)
            m = m * ColorMatrix::ChromaticAdaptation(s.wx, s.wy, wx, wy);
        m = m * source;
        // Appended last so that it acts first, turning the decoded LMS into BT.2020 RGB, which is
        // what source expects.
        if (space == CSS_ICTCP)
            m = m * ColorMatrix::RGBtoLMS().inv();
        // These two still need the X and Y unmixing, which is not part of m, so m is handed over
        // to be applied after it.
        if (space == CSS_JZAZBZ || space == CSS_JZCZHZ)
            m_pConversion = std::make_unique<JzazbzOptoTransform>(m);
        else
            m_pConversion = std::make_unique<LinearColorTransform>(m);
    }
    // 9. sRGB encoding of the result.
    if (mode == sRGB)
        m_pTargetTransfer = getTransferFunction(H273_TC_SRGB, white, 1);
}

ColorLiteralParser::~ColorLiteralParser() = default;

ColorVector ColorLiteralParser::applyVector(const ColorVector& in) const
{
    // Nothing is clamped between the stages here. With hue 120, s = 1 and l = 0.5 in sRGB mode
    // only the model exists, and (0, 1, 0) is returned directly.
    ColorVector c = in;
    if (m_pModel)
        c = m_pModel->apply(c);
    if (m_pSourceTransfer)
        c = m_pSourceTransfer->EOTF(c);
    if (m_pConversion)
        c = m_pConversion->apply(c);
    if (m_pTargetTransfer)
        c = m_pTargetTransfer->inverseEOTF(c);
    return c;
}

ColorSpec ColorLiteralParser::apply(float c0, float c1, float c2) const
{
    // The components must be in the units the model expects: hue in degrees, HSL and HWB parts as
    // fractions, Lab lightness up to 100 but Oklab lightness up to 1.
    const ColorVector c = applyVector({c0, c1, c2});
    return ColorSpec(c[0], c[1], c[2]);
}

} // namespace svg
