/*
 * Checks the 3x3 colour matrices and the lookups keyed by H.273 code points for primaries,
 * transfer and matrix coefficients. The algebra comes first, since the later tests use products
 * and inverses to state what they expect: a conversion between primaries is the target's inverse
 * RGB-to-XYZ matrix times the source's, and an encoding matrix times its decoder must give the
 * identity. The other tests fix the table values and what happens for codes without an entry: an
 * identity matrix, a false return, fallback weights or a null name, depending on the function.
 */
#include "device/svglib/style/ColorMatrix.h"

#include <gtest/gtest.h>

using namespace svg;

namespace {

// Compares entry by entry with an absolute tolerance; a default-constructed ColorMatrix serves as
// the expected identity in the calls below.
void expectNear(const ColorMatrix& a, const ColorMatrix& b, float tol = 1e-5f)
{
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tol) << "entry " << i;
}

TEST(ColorMatrixTest, productAppliesTheRightFactorFirstAndInverseUndoes)
{
    // The two factors do not commute, so a swapped product shows. Read by rows, b turns (1, 2, 3)
    // into (2, 1, 3) and a turns that into (4, 1, 6); the other order would give (2, 5, 6).
    const float a[9] = {1, 2, 0, 0, 1, 0, 0, 0, 2};
    const float b[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    const ColorMatrix A(a), B(b);
    const ColorVector v = {1, 2, 3};
    const ColorVector viaProduct = (A * B).apply(v);
    const ColorVector stepwise = A.apply(B.apply(v));
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(viaProduct[i], stepwise[i]);
    expectNear(A * A.inv(), ColorMatrix());
    // The second row is twice the first, so the determinant is 0. inv() answers with the identity
    // here, and a caller cannot tell that from the inverse of an identity.
    const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
    EXPECT_TRUE(ColorMatrix(singular).inv().isIdentity());
}

TEST(ColorMatrixTest, rgbToXYZMapsWhiteToTheWhitePoint)
{
    const ColorMatrix m = ColorMatrix::RGBtoXYZ(0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, 0.3127f, 0.329f);
    // Full RGB must give the white point scaled to Y = 1: X = x / y = 0.3127 / 0.329, about
    // 0.9505, and Z = (1 - x - y) / y, about 1.089.
    const ColorVector w = m.apply({1, 1, 1});
    EXPECT_NEAR(w[0], 0.3127 / 0.329, 1e-5);
    EXPECT_NEAR(w[1], 1.0, 1e-6);
    EXPECT_NEAR(w[2], (1 - 0.3127 - 0.329) / 0.329, 1e-5);
    // The published sRGB matrix.
    EXPECT_NEAR(m.m[0], 0.4124, 1e-3);
    // Entries 0, 4 and 8 are the diagonal: red's share of X, green's of Y and blue's of Z.
    EXPECT_NEAR(m.m[4], 0.7152, 1e-3);
    EXPECT_NEAR(m.m[8], 0.9505, 1e-3);
}

TEST(ColorMatrixTest, changePrimariesIsIdentityForEqualOrUnknownCodes)
{
    EXPECT_TRUE(ColorMatrix::ChangePrimaries(H273_CP_BT709, H273_CP_BT709).isIdentity());
    // An unknown code on either side means no conversion at all: the colour passes through
    // unchanged and no error is reported.
    EXPECT_TRUE(ColorMatrix::ChangePrimaries(H273_CP_UNSPECIFIED, H273_CP_BT2020).isIdentity());
    EXPECT_TRUE(ColorMatrix::ChangePrimaries(H273_CP_BT2020, H273ColorPrimaries(3)).isIdentity());
}

TEST(ColorMatrixTest, changePrimariesAdaptsOnlyWhenTheWhitesDiffer)
{
    // Display P3 to BT.2020: both D65, so no adaptation and white stays white.
    const ColorMatrix p3 = ColorMatrix::ChangePrimaries(H273_CP_DISPLAYP3, H273_CP_BT2020);
    float rx, ry, gx, gy, bx, by, wx, wy;
    ASSERT_TRUE(getColorPrimaries(H273_CP_DISPLAYP3, rx, ry, gx, gy, bx, by, wx, wy));
    // Must be built before the next getColorPrimaries call, which overwrites the same eight
    // variables with the BT.2020 values.
    const ColorMatrix p3ToXYZ = ColorMatrix::RGBtoXYZ(rx, ry, gx, gy, bx, by, wx, wy);
    ASSERT_TRUE(getColorPrimaries(H273_CP_BT2020, rx, ry, gx, gy, bx, by, wx, wy));
    expectNear(p3, ColorMatrix::RGBtoXYZ(rx, ry, gx, gy, bx, by, wx, wy).inv() * p3ToXYZ);
    // BT.470 M (white 0.31, 0.316) to BT.709 goes through Bradford: white maps to white.
    const ColorVector w = ColorMatrix::ChangePrimaries(H273_CP_BT470M, H273_CP_BT709).apply({1, 1, 1});
    // Without adaptation the differing source white would come out tinted, with unequal channels.
    for (float v : w)
        EXPECT_NEAR(v, 1.f, 1e-4f);
    // XYZ takes the equal-energy white.
    const ColorVector e = ColorMatrix::ChangePrimaries(H273_CP_XYZ, H273_CP_BT709).apply({1, 1, 1});
    for (float v : e)
        EXPECT_NEAR(v, 1.f, 1e-4f);
}

TEST(ColorMatrixTest, matrixCoefficientsTableAndDerivedSystems)
{
    // Matrix code 12 appears twice because its weights come from the primaries: kr is 0.2126 with
    // primaries 1 and 0.2627 with primaries 9. Code 13 with primaries 2, which are unspecified,
    // has nothing to derive from and fails.
    struct Case {
        int matrix, primaries;
        bool ok;
        float kr, kb;
    } cases[] = {
        {1, 1, true, 0.2126f, 0.0722f},  {4, 1, true, 0.3f, 0.11f},       {5, 1, true, 0.299f, 0.114f},
        {6, 1, true, 0.299f, 0.114f},    {7, 1, true, 0.212f, 0.087f},    {9, 1, true, 0.2627f, 0.0593f},
        {10, 1, true, 0.2627f, 0.0593f}, {12, 1, true, 0.2126f, 0.0722f}, {12, 9, true, 0.2627f, 0.0593f},
        {13, 2, false, -1, -1},          {0, 1, false, -1, -1},           {8, 1, false, -1, -1},
    };
    for (const Case& c : cases) {
        // Preset to -1 so that the failing rows also prove that the outputs are left untouched.
        float kr = -1, kb = -1;
        EXPECT_EQ(getMatrixCoefficients(H273MatrixCoefficients(c.matrix), H273ColorPrimaries(c.primaries), kr, kb),
                  c.ok)
            << c.matrix;
        EXPECT_NEAR(kr, c.kr, 2e-4) << c.matrix;
        EXPECT_NEAR(kb, c.kb, 2e-4) << c.matrix;
    }
}

TEST(ColorMatrixTest, yCbCrMatricesRoundTripAndICtCpDependsOnTheTransfer)
{
    // Code 8 has no kr and kb, as the table test shows, yet its two matrices must still undo each
    // other.
    for (int mc : {1, 5, 9, 8}) {
        const auto m = H273MatrixCoefficients(mc);
        expectNear(ColorMatrix::YCbCrtoRGB(m, H273_CP_BT709, H273_TC_BT709) *
                       ColorMatrix::RGBtoYCbCr(m, H273_CP_BT709, H273_TC_BT709),
                   ColorMatrix(), 1e-5f);
    }
    const ColorMatrix hlg = ColorMatrix::RGBtoYCbCr(H273_MC_ICTCP, H273_CP_BT2020, H273_TC_HLG);
    const ColorMatrix pq = ColorMatrix::RGBtoYCbCr(H273_MC_ICTCP, H273_CP_BT2020, H273_TC_PQ);
    // Entry 3 starts the second row, where the transfer makes the difference; the first row's 0.5
    // weights can be compared exactly because a float holds 0.5 without rounding.
    EXPECT_NE(hlg.m[3], pq.m[3]);
    EXPECT_EQ(hlg.m[0], 0.5f);
    EXPECT_EQ(pq.m[1], 0.5f);
    EXPECT_NEAR(pq.m[3], 6610 / 4096.f, 1e-7);
    EXPECT_TRUE(ColorMatrix::RGBtoYCbCr(H273_MC_RGB, H273_CP_BT709, H273_TC_BT709).isIdentity());
    EXPECT_TRUE(ColorMatrix::YCbCrtoRGB(H273_MC_RGB, H273_CP_BT709, H273_TC_BT709).isIdentity());
    expectNear(ColorMatrix::LMStoRGB() * ColorMatrix::RGBtoLMS(), ColorMatrix());
    expectNear(ColorMatrix::YCbCrtoRGB(H273_MC_YDZDX, H273_CP_BT709, H273_TC_PQ) *
                   ColorMatrix::RGBtoYCbCr(H273_MC_YDZDX, H273_CP_BT709, H273_TC_PQ),
               ColorMatrix());
}

TEST(ColorMatrixTest, lumaWeightsFollowThePrimaries)
{
    struct Case {
        int primaries;
        float kr, kg, kb;
    } cases[] = {{4, 0.299f, 0.587f, 0.114f},
                 {6, 0.299f, 0.587f, 0.114f},
                 {9, 0.2627f, 0.678f, 0.0593f},
                 {1, 0.2126f, 0.7152f, 0.0722f},
                 {3, 0.2126f, 0.7152f, 0.0722f}};
    // Unlike getMatrixCoefficients this lookup reports no failure: code 3, which has no primaries,
    // gets the BT.709 weights. Exact comparison means the rounded constants are expected, not
    // weights computed from chromaticities.
    for (const Case& c : cases) {
        float kr, kg, kb;
        getLumaCoefficients(H273ColorPrimaries(c.primaries), kr, kg, kb);
        EXPECT_EQ(kr, c.kr);
        EXPECT_EQ(kg, c.kg);
        EXPECT_EQ(kb, c.kb);
    }
}

TEST(ColorMatrixTest, codePointNamesAndGaps)
{
    EXPECT_STREQ(colorPrimaryName(1), "BT.709");
    EXPECT_STREQ(colorPrimaryName(22), "EBU 3213");
    EXPECT_STREQ(colorPrimaryName(12), "Display P3");
    // Unspecified and reserved codes give a null pointer, not an empty string, so code that prints
    // a name has to test it first.
    EXPECT_EQ(colorPrimaryName(2), nullptr);
    EXPECT_EQ(colorPrimaryName(13), nullptr);
    EXPECT_STREQ(colorTransferName(15), "BT.2020");
    EXPECT_STREQ(colorTransferName(10), "Log100 Sqrt10");
    EXPECT_STREQ(colorTransferName(18), "HLG");
    EXPECT_EQ(colorTransferName(19), nullptr);
    EXPECT_EQ(colorTransferName(3), nullptr);
    EXPECT_STREQ(colorMatrixName(0), "RGB");
    EXPECT_STREQ(colorMatrixName(5), "BT.601");
    EXPECT_STREQ(colorMatrixName(14), "ICtCp");
    EXPECT_EQ(colorMatrixName(15), nullptr);
    EXPECT_EQ(colorMatrixName(255), nullptr);
}

} // namespace
