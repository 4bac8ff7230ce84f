#include "device/svglib/dom/Matrix.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace svg {

namespace {

constexpr float kDegToRad = 0.017453292f;

// printf's "%.4f" in the C locale, whatever the process locale.
void appendFixed4(std::string& out, float v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 4);
    out.append(buf, r.ptr);
}

} // namespace

constinit const Matrix Matrix::identity{1, 0, 0, 1, 0, 0};

Matrix Matrix::rotation(float degrees)
{
    float cs, sn;
    if (degrees == 0) {
        cs = 1;
        sn = degrees; // keeps the sign of -0
    } else if (degrees == 90) {
        cs = 0;
        sn = 1;
    } else if (degrees == -90 || degrees == 270) {
        cs = 0;
        sn = -1;
    } else if (degrees == 180 || degrees == -180) {
        cs = -1;
        sn = 0;
    } else {
        const float r = degrees * kDegToRad;
        cs = std::cos(r);
        sn = std::sin(r);
    }
    return Matrix(cs, sn, -sn, cs, 0, 0);
}

Matrix Matrix::skewX(float degrees)
{
    return Matrix(1, 0, std::tan(degrees * kDegToRad), 1, 0, 0);
}

Matrix Matrix::skewY(float degrees)
{
    return Matrix(1, std::tan(degrees * kDegToRad), 0, 1, 0, 0);
}

Matrix Matrix::operator*(const Matrix& o) const
{
    return Matrix(a * o.a + c * o.b, b * o.a + d * o.b, a * o.c + c * o.d, b * o.c + d * o.d, a * o.e + c * o.f + e,
                  b * o.e + d * o.f + f);
}

Matrix& Matrix::operator*=(const Matrix& other)
{
    *this = *this * other;
    return *this;
}

void Matrix::translate(float tx, float ty)
{
    e += a * tx + c * ty;
    f += b * tx + d * ty;
}

void Matrix::scale(float sx, float sy)
{
    a *= sx;
    b *= sx;
    c *= sy;
    d *= sy;
}

void Matrix::rotate(float radians)
{
    const float cs = std::cos(radians);
    const float sn = std::sin(radians);
    const float na = a * cs + c * sn;
    const float nb = b * cs + d * sn;
    const float nc = c * cs - a * sn;
    const float nd = d * cs - b * sn;
    a = na;
    b = nb;
    c = nc;
    d = nd;
}

void Matrix::apply(float x, float y, float* outX, float* outY) const
{
    const float nx = a * x + c * y + e;
    const float ny = b * x + d * y + f;
    *outX = nx;
    *outY = ny;
}

Matrix Matrix::inv(bool* invertible) const
{
    if (isTranslation()) {
        if (invertible)
            *invertible = true;
        return Matrix(1, 0, 0, 1, -e, -f);
    }
    const float det = a * d - b * c;
    if (det == 0) {
        if (invertible)
            *invertible = false;
        return identity;
    }
    if (invertible)
        *invertible = true;
    const float r = 1 / det;
    return Matrix(d * r, -b * r, -c * r, a * r, (c * f - d * e) * r, (b * e - a * f) * r);
}

void Matrix::boundingBoxOfRectFast(float x0, float y0, float x1, float y1, float* minX, float* minY, float* maxX,
                                   float* maxY) const
{
    float px, py, qx, qy;
    apply(x0, y0, &px, &py);
    apply(x1, y1, &qx, &qy);
    *minX = std::min(px, qx);
    *maxX = std::max(px, qx);
    *minY = std::min(py, qy);
    *maxY = std::max(py, qy);
}

void Matrix::boundingBoxOfRect(float x0, float y0, float x1, float y1, float* minX, float* minY, float* maxX,
                               float* maxY) const
{
    if ((b == 0 && c == 0) || (a == 0 && d == 0)) {
        boundingBoxOfRectFast(x0, y0, x1, y1, minX, minY, maxX, maxY);
        return;
    }
    const float corners[8] = {x0, y0, x1, y0, x0, y1, x1, y1};
    boundingBoxOfPoints(corners, 4, minX, minY, maxX, maxY);
}

void Matrix::boundingBoxOfPoints(const float* xy, int count, float* minX, float* minY, float* maxX, float* maxY) const
{
    if (count < 1) {
        *minX = *minY = *maxX = *maxY = 0;
        return;
    }
    float x, y;
    apply(xy[0], xy[1], &x, &y);
    float x0 = x, x1 = x, y0 = y, y1 = y;
    for (int i = 1; i < count; ++i) {
        apply(xy[2 * i], xy[2 * i + 1], &x, &y);
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    *minX = x0;
    *minY = y0;
    *maxX = x1;
    *maxY = y1;
}

std::string Matrix::unparse() const
{
    if (isIdentity())
        return "none";
    std::string out;
    if (isTranslation()) {
        out = "translate( ";
        appendFixed4(out, e);
        out += ' ';
        appendFixed4(out, f);
    } else {
        out = "matrix( ";
        const float v[6] = {a, b, c, d, e, f};
        for (int i = 0; i < 6; ++i) {
            if (i)
                out += ' ';
            appendFixed4(out, v[i]);
        }
    }
    out += " )";
    return out;
}

} // namespace svg
