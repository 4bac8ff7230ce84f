// svg::ColorMatrix: a 3x3 colour matrix (row-major floats) with the standard constructions
// (RGB to XYZ, Bradford adaptation, Y'CbCr encodings, change of primaries). Plain value; pure
// functions, any thread.
#pragma once

#include <array>

#include "device/svglib/style/H273.h"

namespace svg {

// Three colour components (R, G, B or any other three, in that order).
using ColorVector = std::array<float, 3>;

class ColorMatrix {
public:
    ColorMatrix(); // identity
    explicit ColorMatrix(const float (&rows)[3][3]);
    explicit ColorMatrix(const float (&values)[9]);

    ColorVector apply(const ColorVector& c) const;
    // this·b: applying the product applies b first, then this.
    ColorMatrix operator*(const ColorMatrix& b) const;
    // Adjugate over determinant; a singular matrix gives the identity.
    ColorMatrix inv() const;
    bool isIdentity() const;
    bool isDiagonal() const;

    float operator()(int row, int column) const { return m[row * 3 + column]; }

    static ColorMatrix RGBtoXYZ(float xr, float yr, float xg, float yg, float xb, float yb, float xw, float yw);
    static ColorMatrix ChromaticAdaptation(float xs, float ys, float xd, float yd);
    static ColorMatrix RGBtoYCbCr(H273MatrixCoefficients matrix, H273ColorPrimaries primaries,
                                  H273TransferCharacteristics transfer);
    static ColorMatrix YCbCrtoRGB(H273MatrixCoefficients matrix, H273ColorPrimaries primaries,
                                  H273TransferCharacteristics transfer);
    static ColorMatrix RGBtoLMS();
    static ColorMatrix LMStoRGB();
    static ColorMatrix ChangePrimaries(H273ColorPrimaries from, H273ColorPrimaries to);

    float m[9];
};

} // namespace svg
