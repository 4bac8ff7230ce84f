// svg::DisplayInfo: the colour description of an output (HDR signalling, luminances, gamut,
// tone mapping, frame-buffer format), its log text and the choice of rendering mode.
// Shared read-only through shared pointers once made; a holder that needs a change makes a
// new one.
#pragma once

#include <memory>
#include <string>

#include "device/svglib/style/RenderingMode.h"
#include "device/svglib/style/ToneMappingOperator.h"

namespace svg {

class DisplayInfo {
public:
    enum FrameBufferFormat : int32_t { sRGB8 = 0, FP16 = 1, sRGB10 = 2, PQ10 = 3, HLG10 = 4 };

    HDRMode hdrMode = Gamma;
    float diffuseWhite = 400;           // cd/m²
    float minBrightness = 0;            // cd/m²
    float maxBrightness = 400;          // cd/m²
    float maxFullFrameBrightness = 400; // cd/m²
    float redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
    ToneMappingAlgorithm toneMapping = Reinhard;
    float exposureBoost = 2.0f;
    FrameBufferFormat frameBufferFormat = sRGB8;
    bool fixedFP16Scale = false;

    static std::shared_ptr<DisplayInfo> makeSDR();
    static const char* frameBufferFormatName(FrameBufferFormat format); // "Unknown" outside

    // Compares the signalling, the format and the twelve luminance and gamut floats.
    bool operator==(const DisplayInfo& other) const;
    bool operator!=(const DisplayInfo& other) const { return !(*this == other); }

    std::string getDescription(RenderingMode mode) const;
    float fp16Multiplier() const;
    DisplayInfo& setDefaultHDRParams();
    // The smallest working gamut covering the display's triangle (0.98 coverage), else the
    // best-covering one; sRGB without a gamut.
    RenderingMode getBestRenderingMode() const;
    // The same choice with the coverage of the chosen candidate.
    RenderingMode getBestRenderingMode(float& coverage) const;
};

} // namespace svg
