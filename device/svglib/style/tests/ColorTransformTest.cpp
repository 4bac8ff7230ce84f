/*
 * Checks that LinearColorTransform writes the cheapest shader text its matrix allows: a plain copy
 * for the identity, one multiplication for a diagonal matrix, and otherwise a row by row mix of
 * copies and dot products. The same matrix is also applied directly to a vector.
 */
#include "device/svglib/style/ColorTransform.h"

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"

using namespace svg;

namespace {

class ColorTransformTest : public CommaLocaleTest {};

TEST_F(ColorTransformTest, shaderTextPicksCopyMultiplyOrDotProducts)
{
    // Starting at a value other than 0 lets the check at the end notice a reset as well as an
    // increment.
    unsigned counter = 3;
    EXPECT_EQ(LinearColorTransform(ColorMatrix()).fragmentShader("a", "b", counter), "b.rgb = a.rgb;\n");
    const float diag[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(LinearColorTransform(ColorMatrix(diag)).fragmentShader("a", "b", counter),
              "b.rgb = a.rgb * vec3( 2.000000, 1.000000, 1.000000 );\n");
    EXPECT_EQ(LinearColorTransform(ColorMatrix(diag)).pixelShader("a", "b", counter),
              "b.rgb = a.rgb * float3( 2.000000, 1.000000, 1.000000 );\n");
    // The nine values are in row order. The first row is (1, 0, 0), so red is copied while the
    // other two rows need a dot product.
    const float firstRowUnit[9] = {1, 0, 0, 0.5f, 0.25f, 0, 0, -1, 0.125f};
    EXPECT_EQ(LinearColorTransform(ColorMatrix(firstRowUnit)).fragmentShader("a", "b", counter),
              "b.r = a.r;\n"
              "b.g = dot( a.rgb, vec3( 0.500000, 0.250000, 0.000000 ) );\n"
              "b.b = dot( a.rgb, vec3( 0.000000, -1.000000, 0.125000 ) );\n");
    EXPECT_EQ(LinearColorTransform(ColorMatrix(firstRowUnit)).pixelShader("a", "b", counter),
              "b.r = a.r;\n"
              "b.g = dot( a.rgb, float3( 0.500000, 0.250000, 0.000000 ) );\n"
              "b.b = dot( a.rgb, float3( 0.000000, -1.000000, 0.125000 ) );\n");
    EXPECT_EQ(counter, 3u); // no temporaries
    // Green is 0.5 * 1 + 0.25 * 2 = 1 and blue is -1 * 2 + 0.125 * 8 = -1.
    const ColorVector v = LinearColorTransform(ColorMatrix(firstRowUnit)).apply({1, 2, 8});
    EXPECT_FLOAT_EQ(v[1], 1.f);
    EXPECT_FLOAT_EQ(v[2], -1.f);
}

} // namespace
