// EDID::Timings: one display timing as the EDID parser reports it; EDID::ReducedBlanking: the CVT
// blanking kinds. Plain values.
#pragma once

#include <cstdint>

namespace EDID {

struct Timings {
    uint32_t hActive = 0, vActive = 0; // frame lines for interlaced timings
    uint32_t hRatio = 0, vRatio = 0;
    uint32_t pixelClockKHz = 0;
    bool interlaced = false;
    int32_t hFrontPorch = 0; // negative for some computed timings
    uint32_t hSync = 0;
    int32_t hBackPorch = 0;
    bool hSyncPositive = false;
    uint32_t vFrontPorch = 0;
    uint32_t vSync = 0;
    int32_t vBackPorch = 0;
    bool vSyncPositive = false;
    uint32_t hBorder = 0, vBorder = 0;
    bool evenVTotal = false;
    bool noVSyncPolarity = false;
    bool ycbcr420Only = false;

    // Hz; 0 when a total is 0. The product of the totals is taken in 64 bits so that large totals
    // neither wrap nor divide by zero.
    double refreshRate() const;
    // Totals as refreshRate counts them.
    int64_t hTotal() const;
    int64_t vTotal() const;

    bool operator==(const Timings&) const = default;
};

enum class ReducedBlanking { None = 0, RB = 1, RB2 = 2, RB2N = 3, RB3 = 4, RB3L = 5 };

} // namespace EDID
