// svg::ColorTransferFunction: encoded <-> linear light for one H.273 transfer characteristic,
// on the CPU and as HLSL/GLSL text (PQ and HLG through 2048-entry lookup tables in GLSL).
// Immutable, held by one owner through a unique pointer; any thread.
#pragma once

#include <memory>
#include <string>

#include "device/svglib/style/ColorMatrix.h"

namespace svg {

class ColorTransferFunction {
public:
    explicit ColorTransferFunction(float white) : white(white) {}
    virtual ~ColorTransferFunction() = default;

    virtual float inverseEOTFChannel(float linear) const = 0;
    virtual float EOTFChannel(float encoded) const = 0;
    // Statements decoding `in` into `out` (three components, or one float for the scalar forms).
    virtual std::string pixelShader(const char* in, const char* out, unsigned& counter) const = 0;
    virtual std::string pixelShaderScalar(const char* in, const char* out, unsigned& counter) const = 0;
    virtual std::string fragmentShader(const char* in, const char* out, unsigned& counter) const = 0;
    virtual std::string fragmentShaderScalar(const char* in, const char* out, unsigned& counter) const = 0;

    ColorVector EOTF(const ColorVector& c) const;
    ColorVector inverseEOTF(const ColorVector& c) const;

    const float white; // reference white, cd/m² (only the HDR curves read it)
};

// Entries of the PQ and HLG lookup tables that the GLSL forms read (`lutPQ`, `lutHLG`):
// entry i holds the EOTF of i / (kTransferLUTSize - 1).
constexpr unsigned kTransferLUTSize = 2048;

// The function of an H.273 transfer code; empty for 0, 2, 3 and codes above 18.
std::unique_ptr<ColorTransferFunction> getTransferFunction(unsigned transfer, float white, float boost);

// Curves that the CSS colour spaces use beside the H.273 ones.
std::unique_ptr<ColorTransferFunction> makeProphotoTransferFunction(float white);
std::unique_ptr<ColorTransferFunction> makeGammaTransferFunction(float white, float gamma);

} // namespace svg
