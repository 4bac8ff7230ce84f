// svg::ToneMappingOperator: HDR-to-SDR tone mapping (highlight desaturation, then the Reinhard
// or Hable curve) as a colour-chain stage with CPU and shader forms. Input is linear light with
// 1.0 at reference white. Immutable; any thread.
#pragma once

#include <memory>
#include <string>

#include "device/svglib/style/ColorTransform.h"

namespace svg {

enum ToneMappingAlgorithm : int32_t { Reinhard = 0, Hable = 1 };

class ToneMappingOperator : public ColorTransform {
public:
    ToneMappingOperator(H273ColorPrimaries primaries, float white);

    static std::unique_ptr<ToneMappingOperator> make(ToneMappingAlgorithm algorithm, H273ColorPrimaries primaries,
                                                     float white);
    // The factor that brings the curve's output at the content peak (cd/m², 0 for the default
    // of the transfer) to exactly 1.
    static float getScaleToMax(ToneMappingAlgorithm algorithm, H273TransferCharacteristics transfer, float boost,
                               float peak);

    void desat(const ColorVector& in, ColorVector& out, float& peak) const;
    // Fill desatName and maxName with the temporaries holding the desaturated colour and its peak.
    std::string desatPixelShader(const char* in, std::string& desatName, std::string& maxName, unsigned& counter) const;
    std::string desatFragmentShader(const char* in, std::string& desatName, std::string& maxName,
                                    unsigned& counter) const;

    const float white;
    float lumaR, lumaG, lumaB;
};

class ReinhardToneMapping : public ToneMappingOperator {
public:
    ReinhardToneMapping(H273ColorPrimaries primaries, float white);
    static float getScaleToMax(float peak);
    ColorVector apply(const ColorVector& c) const override;
    std::string pixelShader(const char* in, const char* out, unsigned& counter) const override;
    std::string fragmentShader(const char* in, const char* out, unsigned& counter) const override;

    const float knee;
};

class HableToneMapping : public ToneMappingOperator {
public:
    HableToneMapping(H273ColorPrimaries primaries, float white);
    static float getScaleToMax(float peak);
    ColorVector apply(const ColorVector& c) const override;
    std::string pixelShader(const char* in, const char* out, unsigned& counter) const override;
    std::string fragmentShader(const char* in, const char* out, unsigned& counter) const override;

    const float exposureScale;
};

} // namespace svg
