/*
 * Adds up a timing's active, blanking and border parts in 64 bits and derives the refresh rate
 * from the two totals.
 */
#include "modeset/EDIDTimings.h"

namespace EDID {

int64_t Timings::hTotal() const
{
    return int64_t(hActive) + hFrontPorch + hSync + hBackPorch + 2 * int64_t(hBorder);
}

int64_t Timings::vTotal() const
{
    return int64_t(vActive) + vFrontPorch + vSync + vBackPorch + 2 * int64_t(vBorder) +
           (interlaced && !evenVTotal ? 1 : 0);
}

double Timings::refreshRate() const
{
    int64_t h = hTotal(), v = vTotal();
    if (h <= 0 || v <= 0)
        return 0;
    // 148500 kHz over 2200 x 1125 gives 60 Hz.
    return double(pixelClockKHz) * 1000.0 / double(h * v);
}

} // namespace EDID
