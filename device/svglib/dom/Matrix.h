// svg::Matrix: the engine's 2-D affine transform in single precision, point (x, y) mapping to
// (a·x + c·y + e, b·x + d·y + f). Plain value type; appending operations multiply on the right.
#pragma once

#include <string>

namespace svg {

struct Matrix {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    constexpr Matrix() = default;
    constexpr Matrix(float a_, float b_, float c_, float d_, float e_, float f_)
        : a(a_), b(b_), c(c_), d(d_), e(e_), f(f_)
    {
    }

    // (1, 0, 0, 1, 0, 0); every reset to the identity copies it.
    static const Matrix identity;

    // Angles in degrees. rotation is exact at 0, ±90, 270 and ±180; other angles (360 and
    // -270 included) go through single-precision sine and cosine.
    static Matrix rotation(float degrees);
    static Matrix skewX(float degrees);
    static Matrix skewY(float degrees);

    // this × other: other acts first.
    Matrix operator*(const Matrix& other) const;
    Matrix& operator*=(const Matrix& other);
    bool operator==(const Matrix& other) const = default;

    void translate(float tx, float ty);
    void scale(float sx, float sy);
    // Angle in radians, plain sine and cosine (the script canvas's rotate).
    void rotate(float radians);

    bool isIdentity() const { return *this == identity; }
    // True when the linear part is exactly (1, 0, 0, 1).
    bool isTranslation() const { return a == 1 && b == 0 && c == 0 && d == 1; }

    void apply(float x, float y, float* outX, float* outY) const;
    // A singular matrix (determinant exactly 0) yields the identity and *invertible = false.
    Matrix inv(bool* invertible = nullptr) const;

    // Axis-aligned box of the transformed rectangle with opposite corners (x0, y0), (x1, y1),
    // given in either order.
    void boundingBoxOfRect(float x0, float y0, float x1, float y1, float* minX, float* minY, float* maxX,
                           float* maxY) const;
    // As boundingBoxOfRect, transforming only the two given corners: valid only when b = c = 0
    // or a = d = 0.
    void boundingBoxOfRectFast(float x0, float y0, float x1, float y1, float* minX, float* minY, float* maxX,
                               float* maxY) const;
    // Box of count points stored as x, y pairs; all four outputs are 0 when count < 1.
    void boundingBoxOfPoints(const float* xy, int count, float* minX, float* minY, float* maxX, float* maxY) const;

    // "none", "translate( e f )" or "matrix( a b c d e f )", four decimals, C locale.
    std::string unparse() const;
};

} // namespace svg
