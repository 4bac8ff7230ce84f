/*
 * Builds the 3x3 matrices that take colours between RGB, XYZ, LMS and luma-chroma forms, with the
 * small matrix algebra they need. Matrices act on column vectors, so a chain reads right to left:
 * ChangePrimaries multiplies the target's inverted RGBtoXYZ, a ChromaticAdaptation when the whites
 * differ, and the source's RGBtoXYZ. Primaries and luma weights come from lookups by H.273 code. A
 * code that neither a lookup nor a switch covers ends in the identity, so colours then pass
 * through unchanged and the caller gets no signal.
 */
#include "device/svglib/style/ColorMatrix.h"

namespace svg {

ColorMatrix::ColorMatrix() : m{1, 0, 0, 0, 1, 0, 0, 0, 1} {}

ColorMatrix::ColorMatrix(const float (&rows)[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r * 3 + c] = rows[r][c];
}

ColorMatrix::ColorMatrix(const float (&values)[9])
{
    for (int i = 0; i < 9; ++i)
        m[i] = values[i];
}

ColorVector ColorMatrix::apply(const ColorVector& c) const
{
    return {m[0] * c[0] + m[1] * c[1] + m[2] * c[2], m[3] * c[0] + m[4] * c[1] + m[5] * c[2],
            m[6] * c[0] + m[7] * c[1] + m[8] * c[2]};
}

ColorMatrix ColorMatrix::operator*(const ColorMatrix& b) const
{
    ColorMatrix r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[i * 3 + j] = m[i * 3] * b.m[j] + m[i * 3 + 1] * b.m[3 + j] + m[i * 3 + 2] * b.m[6 + j];
    return r;
}

ColorMatrix ColorMatrix::inv() const
{
    // A, B and C are the cofactors of the first row; they give the determinant and, scaled, the
    // first column of the inverse. For diag(2, 4, 5), A is 20 and det is 40, so the first entry is
    // 20 / 40 = 0.5.
    const float a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    const float A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
    const float det = a * A + b * B + c * C;
    if (det == 0)
        return ColorMatrix();
    const float k = 1 / det;
    const float v[9] = {A * k, -(b * i - c * h) * k, (b * f - c * e) * k,
                        B * k, (a * i - c * g) * k,  -(a * f - c * d) * k,
                        C * k, -(a * h - b * g) * k, (a * e - b * d) * k};
    return ColorMatrix(v);
}

bool ColorMatrix::isIdentity() const
{
    // The comparison is exact, so a product that is only the identity up to rounding does not
    // count.
    return m[0] == 1 && m[4] == 1 && m[8] == 1 && isDiagonal();
}

bool ColorMatrix::isDiagonal() const
{
    return m[1] == 0 && m[2] == 0 && m[3] == 0 && m[5] == 0 && m[6] == 0 && m[7] == 0;
}

ColorMatrix ColorMatrix::RGBtoXYZ(float xr, float yr, float xg, float yg, float xb, float yb, float xw, float yw)
{
    // Each column is one primary's XYZ scaled to Y = 1, so no y coordinate may be zero.
    const float p[9] = {xr / yr, xg / yg, xb / yb, 1, 1, 1, (1 - xr - yr) / yr, (1 - xg - yg) / yg, (1 - xb - yb) / yb};
    const ColorMatrix P(p);
    const ColorVector W = {xw / yw, 1, (1 - xw - yw) / yw};
    // S holds the amount of each primary that adds up to the white. Scaling the columns by it
    // makes RGB (1, 1, 1) map to the white at Y = 1.
    const ColorVector S = P.inv().apply(W);
    ColorMatrix r = P;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            r.m[row * 3 + col] *= S[col];
    return r;
}

ColorMatrix ColorMatrix::ChromaticAdaptation(float xs, float ys, float xd, float yd)
{
    static const float s_bradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f,
                                        0.0367f, 0.0389f, -0.0685f, 1.0296f};
    const ColorMatrix B(s_bradford);
    const ColorVector ws = {xs / ys, 1, (1 - xs - ys) / ys};
    const ColorVector wd = {xd / yd, 1, (1 - xd - yd) / yd};
    const ColorVector rs = B.apply(ws);
    const ColorVector rd = B.apply(wd);
    ColorMatrix D;
    D.m[0] = rd[0] / rs[0];
    D.m[4] = rd[1] / rs[1];
    D.m[8] = rd[2] / rs[2];
    // Read from the right: into the cone space, scale each response by target white over source
    // white, and back to XYZ. The source white therefore lands on the target white.
    return B.inv() * D * B;
}

namespace {

// BT.2100 ICtCp from L'M'S': the integer coefficients over 4096.
ColorMatrix ictcpMatrix(bool hlg)
{
    // Both chroma rows sum to zero, for instance 6610 - 13613 + 7003, so equal L'M'S' values carry
    // no chroma.
    const float k = 1.f / 4096;
    if (hlg) {
        const float v[9] = {0.5f, 0.5f, 0, 3625 * k, -7465 * k, 3840 * k, 9500 * k, -9212 * k, -288 * k};
        return ColorMatrix(v);
    }
    const float v[9] = {0.5f, 0.5f, 0, 6610 * k, -13613 * k, 7003 * k, 17933 * k, -17390 * k, -543 * k};
    return ColorMatrix(v);
}

} // namespace

ColorMatrix ColorMatrix::RGBtoYCbCr(H273MatrixCoefficients matrix, H273ColorPrimaries primaries,
                                    H273TransferCharacteristics transfer)
{
    float kr = 0, kb = 0;
    if (getMatrixCoefficients(matrix, primaries, kr, kb)) {
        // The three weights sum to 1, which makes each chroma row sum to 0. With kr = kb = 0.25,
        // the Cb row is -1/6, -1/3, 1/2, so greys give zero.
        const float kg = 1 - kr - kb;
        const float v[9] = {kr,
                            kg,
                            kb,
                            -0.5f * kr / (1 - kb),
                            -0.5f * kg / (1 - kb),
                            0.5f,
                            0.5f,
                            -0.5f * kg / (1 - kr),
                            -0.5f * kb / (1 - kr)};
        return ColorMatrix(v);
    }
    switch (matrix) {
    case 8: {
        const float v[9] = {0.25f, 0.5f, 0.25f, -0.25f, 0.5f, -0.25f, 0.5f, 0, -0.5f};
        return ColorMatrix(v);
    }
    case 11: {
        const float v[9] = {0, 1, 0, 0, -0.5f, 0.493283f, 0.5f, -0.495951f, 0};
        return ColorMatrix(v);
    }
    // This is the one case that reads the transfer: 18 (HLG) takes its own coefficients, while
    // other values take the PQ set.
    case 14:
        return ictcpMatrix(transfer == 18);
    default:
        return ColorMatrix();
    }
}

ColorMatrix ColorMatrix::YCbCrtoRGB(H273MatrixCoefficients matrix, H273ColorPrimaries primaries,
                                    H273TransferCharacteristics transfer)
{
    float kr = 0, kb = 0;
    if (getMatrixCoefficients(matrix, primaries, kr, kb)) {
        const float kg = 1 - kr - kb;
        // Closed-form inverse of the weighted matrix in RGBtoYCbCr; the two must change together.
        // With kr = kb = 0.25, red is Y + 1.5 Cr and green is Y - 0.75 Cb - 0.75 Cr.
        const float v[9] = {1, 0, 2 * (1 - kr), 1, -2 * kb * (1 - kb) / kg, -2 * kr * (1 - kr) / kg, 1, 2 * (1 - kb),
                            0};
        return ColorMatrix(v);
    }
    switch (matrix) {
    case 8: {
        const float v[9] = {1, -1, 1, 1, 1, 0, 1, -1, -1};
        return ColorMatrix(v);
    }
    case 11:
        return RGBtoYCbCr(matrix, H273_CP_XYZ, transfer).inv();
    case 14:
        return RGBtoYCbCr(matrix, H273_CP_BT2020, transfer).inv();
    default:
        return ColorMatrix();
    }
}

ColorMatrix ColorMatrix::RGBtoLMS()
{
    const float k = 1.f / 4096;
    // Each row sums to 4096, so equal R, G and B give equal L, M and S.
    const float v[9] = {1688 * k, 2146 * k, 262 * k, 683 * k, 2951 * k, 462 * k, 99 * k, 309 * k, 3688 * k};
    return ColorMatrix(v);
}

ColorMatrix ColorMatrix::LMStoRGB()
{
    return RGBtoLMS().inv();
}

ColorMatrix ColorMatrix::ChangePrimaries(H273ColorPrimaries from, H273ColorPrimaries to)
{
    // Equal codes return an exact identity, free of the rounding that a matrix times its inverse
    // would leave.
    if (from == to)
        return ColorMatrix();
    const float third = 1.f / 3; // 0.33333334
    float rx, ry, gx, gy, bx, by, sx, sy, dx, dy;
    ColorMatrix source, targetInverse;
    if (from == H273_CP_XYZ) {
        // XYZ counts as a space with the equal-energy white, and its matrix stays the default
        // identity.
        sx = sy = third;
    } else {
        if (!getColorPrimaries(from, rx, ry, gx, gy, bx, by, sx, sy))
            return ColorMatrix();
        source = RGBtoXYZ(rx, ry, gx, gy, bx, by, sx, sy);
    }
    if (to == H273_CP_XYZ) {
        dx = dy = third;
    } else {
        if (!getColorPrimaries(to, rx, ry, gx, gy, bx, by, dx, dy))
            return ColorMatrix();
        targetInverse = RGBtoXYZ(rx, ry, gx, gy, bx, by, dx, dy).inv();
    }
    if (sx != dx || sy != dy)
        return targetInverse * ChromaticAdaptation(sx, sy, dx, dy) * source;
    return targetInverse * source;
}

} // namespace svg
