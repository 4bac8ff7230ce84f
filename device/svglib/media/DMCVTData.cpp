/*
 * Derives one picture's peak light level in cd/m² from its metadata, clamping the entry count
 * before indexing.
 */
#include "device/svglib/media/DMCVTData.h"

#include <algorithm>

namespace svg {

float DMCVTData::maxCLL() const
{
    const uint32_t n = std::min(numDistributions, kMaxDistributions);
    if (n != 0 && distributionPercentages[n - 1] > 98)
        return distributionValues[n - 1] * 10000.0f;
    return std::max({maxscl[0], maxscl[1], maxscl[2]}) * 10000.0f;
}

} // namespace svg
