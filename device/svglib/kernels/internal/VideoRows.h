// The row traversal of the YUV 4:2:0 bodies (internal linkage, see Scalar.h): luma rows in pairs
// sharing one chroma row, an odd last row alone with chroma row height / 2.
#pragma once

#include "device/svglib/kernels/internal/Scalar.h"

namespace {

struct RowPair {
    const uint8_t *y0, *y1, *u, *v;
    uint8_t *d0, *d1;
    bool pair; // y1 and d1 are a second row (else they repeat the first)
};

template <typename F>
inline void forRowPairs(const uint8_t* y, size_t ys, const uint8_t* u, size_t us, const uint8_t* v, size_t vs,
                        uint8_t* d, size_t ds, size_t h, F&& f)
{
    for (size_t row = 0; row < h; row += 2) {
        const bool pair = row + 1 < h;
        const size_t second = row + (pair ? 1 : 0);
        f(RowPair{rowAt(y, ys, row), rowAt(y, ys, second), rowAt(u, us, row / 2), rowAt(v, vs, row / 2),
                  rowAt(d, ds, row), rowAt(d, ds, second), pair});
    }
}

} // namespace
