#include "device/svglib/bitstream/ProfileNames.h"

#include "utils/StringUtils.h"

namespace svg {

const char* getH264ProfileName(int profile, int constraints)
{
    // The tests run from the most restricted profile up and the first match wins, so a flag can
    // override the number: profile 77 with 0x80 set is named Baseline, with 0xC0 Constrained
    // Baseline.
    if (profile == 66 || (constraints & 0x80))
        return (constraints & 0x40) ? "Constrained Baseline" : "Baseline";
    if (profile == 77 || (constraints & 0x40))
        return "Main";
    if (profile == 88 || (constraints & 0x20))
        return "Extended";
    switch (profile) {
    case 44: return "CAVLC 4:4:4";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4";
    default: return "Unknown";
    }
}

std::string getH264LevelName(int level)
{
    if (level == 9)
        return "1b";
    return strfmt("%d.%d", level / 10, level % 10);
}

std::string getMPEG2ProfileLevelName(int profile, int level)
{
    const char* p = "??";
    switch (profile) {
    case 1: p = "HP"; break;
    case 2: p = "Spatial"; break;
    case 3: p = "SNR"; break;
    case 4: p = "MP"; break;
    case 5: p = "SP"; break;
    }
    const char* l = "??";
    switch (level) {
    case 4: l = "HL"; break;
    case 6: l = "H-14"; break;
    case 8: l = "ML"; break;
    case 10: l = "LL"; break;
    }
    return strfmt("%s@%s", p, l);
}

std::string getHEVCProfileName(const hevc_layer_profile_tier_level& ptl)
{
    using P = hevc_layer_profile_tier_level;
    // A compatibility flag counts as much as profile_idc, so the order of the tests below decides:
    // a stream flagged for both 1 and 2 is "Main".
    auto is = [&](unsigned n) { return ptl.profile_idc == n || ptl.compatible(n); };
    // The constraints are upper limits, tested from the widest down; the first one missing gives
    // the depth. With the 12-bit limit set and the 10-bit one clear the suffix is " 12".
    auto depthSuffix = [&]() -> const char* {
        if (!ptl.constraint(P::kMax12Bit))
            return " 16";
        if (!ptl.constraint(P::kMax10Bit))
            return " 12";
        if (!ptl.constraint(P::kMax8Bit))
            return " 10";
        return "";
    };
    if (is(1))
        return "Main";
    if (is(2))
        return "Main 10";
    if (is(3))
        return "Main Still Picture";
    if (is(4)) {
        std::string s;
        if (ptl.constraint(P::kMaxMonochrome)) {
            s = std::string("Monochrome") + depthSuffix();
        } else {
            s = "Main";
            // Chroma works the same way: 4:2:2 limit set, 4:2:0 limit clear and a 10-bit limit
            // without the 8-bit one give "Main 4:2:2 10".
            if (!ptl.constraint(P::kMax422Chroma))
                s += " 4:4:4";
            else if (!ptl.constraint(P::kMax420Chroma))
                s += " 4:2:2";
            s += depthSuffix();
        }
        if (ptl.constraint(P::kIntra) && ptl.constraint(P::kOnePictureOnly))
            s += " Still Picture";
        else if (ptl.constraint(P::kIntra))
            s += " Intra";
        return s;
    }
    if (is(5)) {
        std::string s = "High Throughput 4:4:4";
        if (!ptl.constraint(P::kMax14Bit))
            s += " 16";
        else if (!ptl.constraint(P::kMax12Bit))
            s += " 14";
        else if (!ptl.constraint(P::kMax10Bit))
            s += " 12";
        else if (!ptl.constraint(P::kMax8Bit))
            s += " 10";
        if (ptl.constraint(P::kIntra))
            s += " Intra";
        return s;
    }
    if (is(9)) {
        std::string s = "Screen-Extended Main";
        if (!ptl.constraint(P::kMax422Chroma))
            s += " 4:4:4";
        if (!ptl.constraint(P::kMax8Bit))
            s += " 10";
        return s;
    }
    if (is(11)) {
        std::string s = "Screen-Extended High Throughput 4:4:4";
        if (!ptl.constraint(P::kMax12Bit))
            s += " 14";
        else if (!ptl.constraint(P::kMax8Bit))
            s += " 10";
        return s;
    }
    return "Unknown";
}

std::string getHEVCLevelName(unsigned level)
{
    // A level is 30 units and a sub-level 3, so 123 gives 4 and 3 / 3 = 1, "4.1".
    return strfmt("%u.%u", level / 30, (level % 30) / 3);
}

} // namespace svg
