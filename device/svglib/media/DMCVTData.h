// svg::DMCVTData: the HDR dynamic metadata of one picture (SMPTE ST 2094-40 colour-volume
// transform, window 0 only) as the bitstream parsers read it from ITU-T T.35 user data, and
// svg::DTVCC, the closed-caption data a picture carries. Value types; copies are independent.
#pragma once

#include <cstdint>
#include <vector>

namespace svg {

struct DMCVTData {
    static constexpr uint32_t kMaxDistributions = 15;
    static constexpr uint32_t kMaxAnchors = 15;

    uint32_t applicationVersion = 0;
    float targetMaxLuminance = 0; // cd/m²
    // Colour and distribution values are normalised: 1.0 is 10000 cd/m².
    float maxscl[3] = {0, 0, 0}; // red, green, blue
    float averageMaxrgb = 0;
    uint32_t numDistributions = 0; // used entries below, 0 to 15
    uint32_t distributionPercentages[kMaxDistributions] = {};
    float distributionValues[kMaxDistributions] = {};
    float fractionBrightPixels = 0;
    bool toneMapping = false;
    float kneePointX = 0, kneePointY = 0;
    uint32_t numAnchors = 0;
    float anchors[kMaxAnchors] = {};

    // Maximum content light level in cd/m²: the last distribution value when its percentage is
    // above 98, else the largest maxscl component.
    float maxCLL() const;
};

// Caption data of one picture: the stream the captions go to (the caption stream a source added;
// -1 until it is known), then the caption bytes (three per caption construct).
struct DTVCC {
    int32_t streamIndex = -1;
    std::vector<uint8_t> data;
};

} // namespace svg
