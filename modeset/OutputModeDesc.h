// modeset::OutputModeDesc: the mode an output runs, with its refresh rate as an exact fraction.
// Plain value.
#pragma once

#include "modeset/EDIDTimings.h"
#include "modeset/OutputModeRequest.h"

#include <cstdint>
#include <string>

namespace modeset {

struct OutputModeDesc {
    std::string name;
    bool active = false;
    bool connected = false;
    uint64_t clock = 0; // Hz
    uint32_t hdisplay = 0, hsyncStart = 0, hsyncEnd = 0, htotal = 0;
    uint32_t vdisplay = 0, vsyncStart = 0, vsyncEnd = 0, vtotal = 0;
    bool hsyncPositive = false, vsyncPositive = false;
    uint32_t scan = 0; // 0 progressive, 1 interlaced, 2 double scan
    uint32_t aspectWidth = 0, aspectHeight = 0;
    TransferFunction transferFunction = TransferFunction::Identity;
    Gamut gamut = Gamut::sRGB;
    ColorSpace colorSpace = ColorSpace::RGB444;
    ColorSpace requestedColorSpace = ColorSpace::Any444;
    uint32_t bpc = 8;
    float chromaticity[8] = {};
    float minLuminance = 0, maxLuminance = 0;
    bool hdmi = false;
    uint8_t physicalAddress[4] = {15, 15, 15, 15};
    uint32_t gammaLutSize = 256;

    // Reduced fraction; 0/1 for a zero clock, 1/0 for zero totals.
    void refreshRate(uint64_t& numerator, uint64_t& denominator) const;
    // 0.0 when the denominator is 0.
    double refreshRate() const;
    // Rounded, halves away from zero; 0 when the denominator is 0.
    unsigned roundRefreshRate() const;
    // Clock, timings, polarities and scan from an EDID timing; the rest is kept.
    void setTimings(const EDID::Timings& t);
    // "1080p60 = 1920 1080 60 148 88 36 4 44 5 ++ p 16:9"
    std::string modeLine() const;
};

// Greatest common divisor by Stein's binary algorithm; gcd(0, b) = b.
uint64_t binary_gcd(uint64_t a, uint64_t b);

} // namespace modeset
