// ICC profiles for encoded screenshots, built with lcms2. Folder-private; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace svg::internal {

// Whether the H.273 primaries code has a gamut here (1 BT.709, 9 BT.2020, 12 Display P3).
bool hasGamut(int primaries);

// A display RGB profile over the primaries (white D65, adapted to D50 by lcms2) with either a linear or the sRGB curve
// on all three channels. With cicp, the profile also carries a CICP tag (primaries, transfer, matrix 0, full range) and
// the description "HDR". Empty on failure.
std::vector<uint8_t> buildIccProfile(int primaries, int transfer, bool linear, bool cicp);

} // namespace svg::internal
