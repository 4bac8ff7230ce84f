// svg::ColorLiteralParser: converts the three components of a CSS colour literal from its
// colour space into a rendering mode's target space, through up to four stages (model, source
// decoding, primaries conversion, sRGB encoding). Immutable after construction; one per thread
// and space (see ColorSpec).
#pragma once

#include <memory>

#include "device/svglib/style/CSSColorSpace.h"
#include "device/svglib/style/ColorTransferFunction.h"
#include "device/svglib/style/ColorTransform.h"
#include "device/svglib/style/RenderingMode.h"

namespace svg {

class ColorSpec;

class ColorLiteralParser {
public:
    // white: the target's reference white in cd/m² (only the PQ and HLG decodings read it).
    ColorLiteralParser(CSSColorSpace space, RenderingMode mode, float white);
    ~ColorLiteralParser();
    ColorLiteralParser(const ColorLiteralParser&) = delete;
    ColorLiteralParser& operator=(const ColorLiteralParser&) = delete;

    ColorSpec apply(float c0, float c1, float c2) const;
    ColorVector applyVector(const ColorVector& c) const;

    // The source decoding (its inverse encodes colours back into the space), or null.
    const ColorTransferFunction* sourceTransfer() const { return m_pSourceTransfer.get(); }
    bool hasStages() const { return m_pModel || m_pSourceTransfer || m_pConversion || m_pTargetTransfer; }

private:
    std::unique_ptr<ColorTransform> m_pModel;
    std::unique_ptr<ColorTransferFunction> m_pSourceTransfer;
    std::unique_ptr<ColorTransform> m_pConversion;
    std::unique_ptr<ColorTransferFunction> m_pTargetTransfer;
};

} // namespace svg
