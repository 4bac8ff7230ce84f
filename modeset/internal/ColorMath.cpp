/*
 * Computes the numbers for colour-management blobs: transfer curves sampled into gamma tables,
 * gamut conversion matrices in fixed point, and static HDR metadata. A matrix runs from
 * chromaticities through rgbToXyz, invert and multiply in gamutMatrix, and ctm then encodes it
 * with s3132. fillGammaLut picks one curve by transfer function and clamps each sample to 16 bits.
 * Nothing is kept between calls, so the functions may be used in any order.
 */
#include "modeset/internal/ColorMath.h"

#include "modeset/StaticHDRParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace modeset::color {

namespace {

// CIE xy chromaticities of the red, green and blue primaries.
struct Primaries {
    double rx, ry, gx, gy, bx, by;
};

// One white point (D65) serves every gamut, so a conversion maps white to white and needs no
// chromatic adaptation.
constexpr double kWhiteX = 0.3127, kWhiteY = 0.329;

// A gamut other than the two named ones gets the BT.709/sRGB primaries.
Primaries primaries(Gamut g)
{
    switch (g) {
    case Gamut::DisplayP3:
        return {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};
    case Gamut::Rec2020:
        return {0.708, 0.292, 0.170, 0.797, 0.131, 0.046};
    default:
        return {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    }
}

// Cofactor inverse; false when the determinant is zero or not a number.
bool invert(const double a[9], double out[9])
{
    // Cofactors of the first row; they give the determinant and are reused below as the first
    // column of the inverse.
    const double c00 = a[4] * a[8] - a[5] * a[7];
    const double c01 = a[5] * a[6] - a[3] * a[8];
    const double c02 = a[3] * a[7] - a[4] * a[6];
    const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    if (det == 0 || std::isnan(det))
        return false;
    out[0] = c00 / det;
    out[1] = (a[2] * a[7] - a[1] * a[8]) / det;
    out[2] = (a[1] * a[5] - a[2] * a[4]) / det;
    out[3] = c01 / det;
    out[4] = (a[0] * a[8] - a[2] * a[6]) / det;
    out[5] = (a[2] * a[3] - a[0] * a[5]) / det;
    out[6] = c02 / det;
    out[7] = (a[1] * a[6] - a[0] * a[7]) / det;
    out[8] = (a[0] * a[4] - a[1] * a[3]) / det;
    return true;
}

// out must not overlap a or b, because its entries are written while the inputs are still being
// read.
void multiply(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    }
}

// The columns of P are the XYZ of each primary at Y = 1. Solving P * S = W gives the scale at
// which equal full RGB adds up to the white point, and each column of m is that primary times its
// scale.
void rgbToXyz(Gamut g, double m[9])
{
    const Primaries p = primaries(g);
    const double P[9] = {p.rx / p.ry, p.gx / p.gy, p.bx / p.by, 1, 1, 1,
                         (1 - p.rx - p.ry) / p.ry, (1 - p.gx - p.gy) / p.gy, (1 - p.bx - p.by) / p.by};
    double inv[9];
    if (!invert(P, inv)) {
        std::fill(m, m + 9, 0.0);
        return;
    }
    // XYZ of the white point normalised to Y = 1, about 0.9505, 1, 1.0891.
    const double W[3] = {kWhiteX / kWhiteY, 1, (1 - kWhiteX - kWhiteY) / kWhiteY};
    double S[3];
    for (int r = 0; r < 3; ++r)
        S[r] = inv[r * 3] * W[0] + inv[r * 3 + 1] * W[1] + inv[r * 3 + 2] * W[2];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            m[r * 3 + c] = P[r * 3 + c] * S[c];
    }
}

// Rounds to an integer in 0..hi, with NaN giving 0. The limits come before the cast because
// converting an out-of-range float to uint16_t is undefined; hi must not exceed 65535.
uint16_t roundClamp(float v, float hi)
{
    if (std::isnan(v))
        return 0;
    float r = std::round(v);
    if (r < 0)
        r = 0;
    if (r > hi)
        r = hi;
    return uint16_t(r);
}

} // namespace

double srgbCurve(double x)
{
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

// x * w is the absolute luminance in cd/m2 and PQ is defined up to 10000. At that peak ym is 1 and
// the quotient is 19.6875 / 19.6875, so the signal is 1.
double pqCurve(double x, double w)
{
    const double m1 = 0.1593017578125, m2 = 78.84375, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
    const double ym = std::pow(x * w / 10000.0, m1);
    return std::pow((c1 + c2 * ym) / (1 + c3 * ym), m2);
}

double hlgCurve(double x, double w)
{
    const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
    const double e = x * w;
    // The square-root segment ends at one twelfth of 1000 cd/m2, where 0.012 * e is 1 and the
    // signal 0.5. The logarithmic segment takes over there and reaches 1 at 1000.
    if (e <= 1000.0 / 12.0)
        return 0.5 * std::sqrt(0.012 * e);
    return a * std::log(0.012 * e - b) + c;
}

void fillGammaLut(drm_color_lut* lut, unsigned size, TransferFunction function, double whiteLevel, double maxCLL)
{
    const bool hdr = function == TransferFunction::PQ || function == TransferFunction::HLG;
    // HDR tables run past the white level up to maxCLL: white 200 and maxCLL 1000 give a range of
    // 5, so the last entry encodes 1000 cd/m2. Tables above 262143 entries span a fixed 128 times
    // white instead.
    const double range = hdr ? (size <= 262143 ? maxCLL / whiteLevel : 128.0) : 1.0;
    // A one-entry table has no step; it holds the value of zero light.
    const double step = size > 1 ? range / double(size - 1) : 0.0;
    for (unsigned i = 0; i < size; ++i) {
        const double x = double(i) * step;
        double c;
        if (function == TransferFunction::PQ)
            c = pqCurve(x, whiteLevel);
        else if (function == TransferFunction::HLG)
            c = hlgCurve(x, whiteLevel);
        else
            c = srgbCurve(x);
        double v = std::round(65535.0 * c);
        uint16_t e;
        // NaN and overflow are caught before the cast and become full scale.
        if (std::isnan(v) || v > 65535)
            e = 65535;
        else if (v < 0)
            e = 0;
        else
            e = uint16_t(v);
        lut[i].red = lut[i].green = lut[i].blue = e;
        lut[i].reserved = 0;
    }
}

// Goes from the source RGB to XYZ and back through the inverse of the target matrix. If that
// matrix cannot be inverted the result is all zeros.
void gamutMatrix(Gamut from, Gamut to, double m[9])
{
    double a[9], b[9], binv[9];
    rgbToXyz(from, a);
    rgbToXyz(to, b);
    if (!invert(b, binv))
        std::fill(binv, binv + 9, 0.0);
    multiply(binv, a, m);
}

uint64_t s3132(double v)
{
    const double mag = std::floor(std::fabs(v) * 4294967296.0 + 0.5);
    // The limit keeps the magnitude in 63 bits so that it cannot spill into the sign bit. 1.0
    // becomes 0x100000000 and -0.5 becomes 0x8000000080000000.
    uint64_t out = mag >= 9223372036854775807.0 ? 0x7FFFFFFFFFFFFFFFull : uint64_t(mag);
    // A negative value whose magnitude rounds to nothing is written as +0, like -0 itself.
    if (v < 0 && out != 0)
        out |= 1ull << 63;
    return out;
}

drm_color_ctm ctm(Gamut from, Gamut to)
{
    double m[9];
    gamutMatrix(from, to, m);
    drm_color_ctm out;
    for (int i = 0; i < 9; ++i)
        out.matrix[i] = s3132(m[i]);
    return out;
}

hdr_output_metadata hdrMetadata(TransferFunction function, const StaticHDRParams& p)
{
    hdr_output_metadata out;
    // Clears padding and unassigned bytes too, so equal parameters give byte-identical metadata.
    memset(&out, 0, sizeof out);
    out.metadata_type = 0;
    auto& f = out.hdmi_metadata_type1;
    // CTA-861 codes: 2 is PQ, 3 is HLG, 0 is traditional SDR gamma.
    f.eotf = function == TransferFunction::PQ ? 2 : function == TransferFunction::HLG ? 3 : 0;
    f.metadata_type = 0;
    const float chroma[8] = {p.redX, p.redY, p.greenX, p.greenY, p.blueX, p.blueY, p.whiteX, p.whiteY};
    for (int i = 0; i < 3; ++i) {
        // Chromaticities are coded in steps of 0.00002, so 0.708 becomes 35400.
        f.display_primaries[i].x = roundClamp(chroma[i * 2] * 50000.0f, 50000.0f);
        f.display_primaries[i].y = roundClamp(chroma[i * 2 + 1] * 50000.0f, 50000.0f);
    }
    f.white_point.x = roundClamp(chroma[6] * 50000.0f, 50000.0f);
    f.white_point.y = roundClamp(chroma[7] * 50000.0f, 50000.0f);
    // The peak, maxCLL and maxFALL are never written below the white level, and the minimum never
    // below code 1.
    f.max_display_mastering_luminance = roundClamp(std::max(p.maxLuminance, p.whiteLevel), 65535.0f);
    f.min_display_mastering_luminance = roundClamp(std::max(p.minLuminance, 1.0f), 65535.0f);
    f.max_cll = roundClamp(std::max(p.maxCLL, p.whiteLevel), 65535.0f);
    f.max_fall = roundClamp(std::max(p.whiteLevel, p.maxFALL), 65535.0f);
    return out;
}

} // namespace modeset::color
