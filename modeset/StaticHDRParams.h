// modeset::StaticHDRParams: the static HDR description an output is asked for (mastering display
// chromaticities and luminances, reference white and content light levels). Plain value.
#pragma once

#include "modeset/OutputModeRequest.h"

namespace modeset {

struct StaticHDRParams {
    TransferFunction transferFunction = TransferFunction::Identity; // PQ or HLG
    // Mastering display chromaticities (CIE 1931 x, y).
    float redX = 0, redY = 0, greenX = 0, greenY = 0, blueX = 0, blueY = 0, whiteX = 0, whiteY = 0;
    float minLuminance = 1;   // units of 0.0001 cd/m2
    float maxLuminance = 0;   // cd/m2
    float whiteLevel = 0;     // reference white, cd/m2
    float maxCLL = 0;         // maximum content light level, cd/m2
    float maxFALL = 0;        // maximum frame-average light level, cd/m2
};

} // namespace modeset
