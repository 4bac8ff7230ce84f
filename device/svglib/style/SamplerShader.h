// svg::SurfaceSamplerShader and svg::LumaSamplerShader: the stage chains that turn sampled
// video texels (Y'CbCr or R'G'B' code values of some depth, range, primaries and transfer) into
// the output's working space, with the shader variables between the stages; svg::indentShader.
// Pure computation on the calling thread (the GPU device's); results own their stages.
#pragma once

#include <memory>
#include <string>

#include "device/svglib/style/ColorTransferFunction.h"
#include "device/svglib/style/ColorTransform.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svglib/style/ToneMappingOperator.h"

namespace svg {

struct SurfaceSamplerShader {
    SurfaceSamplerShader() = default;
    SurfaceSamplerShader(SurfaceSamplerShader&&) = default;
    SurfaceSamplerShader& operator=(SurfaceSamplerShader&&) = default;
    ~SurfaceSamplerShader(); // gamut, toneMap, linear, transfer, decode, in that order

    // Declares the variables between the stages, resolving names backwards from outName.
    std::string getVariableDeclarations(const char* outName, const char* stageType, const char* sampleType,
                                        bool declareOut, std::string& decodeIn, std::string& transferIn,
                                        std::string& linearIn, std::string& toneMapIn, std::string& gamutIn,
                                        unsigned& counter) const;

    float offset[3] = {0, 0, 0}; // subtracted from the first three channels of the sample
    std::unique_ptr<ColorTransform> decode;
    std::unique_ptr<ColorTransferFunction> transfer;
    std::unique_ptr<ColorTransform> linear;
    std::unique_ptr<ToneMappingOperator> toneMap;
    std::unique_ptr<ColorTransform> gamut;
};

struct LumaSamplerShader {
    std::string getVariableDeclarations(const char* outName, const char* type, bool declareOut, std::string& lumaIn,
                                        std::string& transferIn, unsigned& counter) const;

    float offset = 0;
    float scale = 1;
    std::unique_ptr<ColorTransferFunction> transfer;
};

SurfaceSamplerShader getSurfaceSamplerShader(RenderingMode mode, const DisplayInfo& display,
                                             H273ColorPrimaries primaries, H273TransferCharacteristics transfer,
                                             H273MatrixCoefficients matrix, uint8_t bitsAndRange);
LumaSamplerShader getLumaSamplerShader(RenderingMode mode, const DisplayInfo& display, H273ColorPrimaries primaries,
                                       H273TransferCharacteristics transfer, H273MatrixCoefficients matrix,
                                       uint8_t bitsAndRange);

// BT.2020 constant-luminance constants: Kg = 1 - Kb - Kr and the N/P magnitudes of the
// transfer's inverse EOTF.
void getConstantLuma(float krIn, float kbIn, H273TransferCharacteristics transfer, float& kr, float& kg, float& kb,
                     float& nb, float& pb, float& nr, float& pr);

// Each line (up to and including its run of CR/LF) prefixed with depth tabs.
std::string indentShader(unsigned depth, const std::string& text);

} // namespace svg
