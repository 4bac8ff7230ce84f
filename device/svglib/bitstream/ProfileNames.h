// Display names of MPEG-2, H.264 and HEVC profiles and levels, for media alerts, the media
// check and the parsers' profile() and level(). Stateless; any thread.
#pragma once

#include "device/svglib/bitstream/HEVCProfileTierLevel.h"

#include <string>

namespace svg {

// "Constrained Baseline", "Baseline", "Main", "Extended", "High", "High 10", "High 4:2:2",
// "High 4:4:4", "CAVLC 4:4:4" or "Unknown"; `constraint_flags` is the byte of constraint_set
// flags (constraint_set0 = 0x80). Static text.
const char* getH264ProfileName(int profile_idc, int constraint_flags);
// "1b" for 9, else "4.1" for 41.
std::string getH264LevelName(int level_idc);
// "MP@ML", "HP@H-14", "??@??", ... from the 3-bit profile and 4-bit level of an MPEG-2
// sequence extension.
std::string getMPEG2ProfileLevelName(int profile, int level);
// "Main", "Main 10", "Main 4:2:2 10 Intra", ... from the general profile fields.
std::string getHEVCProfileName(const hevc_layer_profile_tier_level& ptl);
// "5.1" for 153.
std::string getHEVCLevelName(unsigned general_level_idc);

} // namespace svg
