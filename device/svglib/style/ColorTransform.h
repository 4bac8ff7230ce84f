// svg::ColorTransform: one stage of a colour-conversion chain (CPU apply plus HLSL/GLSL text),
// and svg::LinearColorTransform, its 3x3 matrix stage. Immutable after construction, held by one
// owner through a unique pointer; any thread.
#pragma once

#include <string>

#include "device/svglib/style/ColorMatrix.h"

namespace svg {

class ColorTransform {
public:
    virtual ~ColorTransform() = default;
    virtual ColorVector apply(const ColorVector& c) const = 0;
    // Statements reading `in` and writing `out` (distinct variables declared by the caller);
    // temporaries take a fixed prefix and the counter, which advances once per name. The base
    // has no shader form (empty text).
    virtual std::string pixelShader(const char* in, const char* out, unsigned& counter) const;
    virtual std::string fragmentShader(const char* in, const char* out, unsigned& counter) const;
};

class LinearColorTransform : public ColorTransform {
public:
    explicit LinearColorTransform(const ColorMatrix& matrix) : m_matrix(matrix) {}
    ColorVector apply(const ColorVector& c) const override { return m_matrix.apply(c); }
    std::string pixelShader(const char* in, const char* out, unsigned& counter) const override;
    std::string fragmentShader(const char* in, const char* out, unsigned& counter) const override;
    const ColorMatrix& matrix() const { return m_matrix; }

protected:
    ColorMatrix m_matrix;

private:
    std::string shader(const char* in, const char* out, const char* vec3) const;
};

} // namespace svg
