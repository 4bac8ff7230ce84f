// Hand-built ITU-T T.35 payloads for the parser tests: SMPTE ST 2094-40 (HDR10+) dynamic
// metadata written bit by bit, and ATSC A/53 caption data. Header-only.
#pragma once

#include "device/svglib/bitstream/tests/BitWriter.h"

#include <cstdint>
#include <vector>

namespace t35test {

using bitstreamtest::BitWriter;

struct Dmcvt {
    unsigned version = 1, numWindows = 1;
    uint32_t targetLuminance = 400;
    bool targetPeakMatrix = false;
    uint32_t maxscl[3] = {50000, 40000, 30000};
    uint32_t averageMaxrgb = 10000;
    std::vector<unsigned> percentages = {1, 99};
    std::vector<uint32_t> percentiles = {1000, 8000};
    unsigned fractionBright = 100;
    bool masteringPeakMatrix = false;
    bool toneMapping = true;
    unsigned kneeX = 4095, kneeY = 2048;
    std::vector<unsigned> anchors = {1023, 512};
    bool saturation = true;

    // The bits after the application identifier (application_version first).
    BitWriter bits() const
    {
        BitWriter w;
        w.bits(8, version).bits(2, numWindows);
        for (unsigned i = 1; i < numWindows; ++i)
            w.bits(153, 0);
        w.bits(27, targetLuminance).bit(targetPeakMatrix);
        if (targetPeakMatrix)
            w.bits(5, 2).bits(5, 2).bits(16, 0);
        for (unsigned i = 0; i < numWindows; ++i) {
            for (uint32_t v : maxscl)
                w.bits(17, i == 0 ? v : 7);
            w.bits(17, averageMaxrgb).bits(4, percentages.size());
            for (size_t j = 0; j < percentages.size(); ++j)
                w.bits(7, percentages[j]).bits(17, percentiles[j]);
            w.bits(10, fractionBright);
        }
        w.bit(masteringPeakMatrix);
        if (masteringPeakMatrix)
            w.bits(5, 1).bits(5, 3).bits(12, 0);
        for (unsigned i = 0; i < numWindows; ++i) {
            w.bit(toneMapping);
            if (toneMapping) {
                w.bits(12, kneeX).bits(12, kneeY).bits(4, anchors.size());
                for (unsigned a : anchors)
                    w.bits(10, a);
            }
            w.bit(saturation);
            if (saturation)
                w.bits(6, 3);
        }
        return w;
    }
    std::vector<uint8_t> payload() const { return BitWriter(bits()).align().data(); }
    // The whole T.35 message: country 0xB5, provider 0x003C, oriented code 0x0001, application 4.
    std::vector<uint8_t> message() const
    {
        std::vector<uint8_t> out = {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04};
        const std::vector<uint8_t> p = payload();
        out.insert(out.end(), p.begin(), p.end());
        return out;
    }
};

// A/53 caption user data: country 0xB5, provider 0x0031, "GA94", type 3, then cc_data() with
// the given constructs (three bytes each) and the marker byte.
inline std::vector<uint8_t> captionMessage(const std::vector<std::vector<uint8_t>>& constructs)
{
    std::vector<uint8_t> out = {0xB5, 0x00, 0x31, 'G', 'A', '9', '4', 0x03};
    out.push_back(static_cast<uint8_t>(0x40 | 0x80 | constructs.size()));
    out.push_back(0xFF);
    for (const auto& c : constructs)
        out.insert(out.end(), c.begin(), c.end());
    out.push_back(0xFF);
    return out;
}

} // namespace t35test
