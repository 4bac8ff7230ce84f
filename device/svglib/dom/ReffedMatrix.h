// svg::ReffedMatrix: the value of a transform attribute, a matrix plus the ref flag of the
// constrained form ref(svg, x, y). Plain value type.
#pragma once

#include "device/svglib/dom/Matrix.h"

#include <cstdint>

namespace svg {

struct ReffedMatrix : Matrix {
    // 1 for ref(svg, x, y): the linear part is the identity and (e, f) is the reference point;
    // the element's transform then starts from the document's frame matrix.
    int32_t ref = 0;

    ReffedMatrix() = default;
    explicit ReffedMatrix(const Matrix& m, int32_t r = 0) : Matrix(m), ref(r) {}

    bool operator==(const ReffedMatrix& other) const = default;
};

} // namespace svg
