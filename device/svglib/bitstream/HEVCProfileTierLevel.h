// svg::hevc_layer_profile_tier_level: one layer of an HEVC profile_tier_level() (H.265 7.3.3) as
// the HEVC parameter-set readers store it, with the bit positions of its constraint flags. Plain
// value type, zero when value-initialised.
#pragma once

#include <cstdint>

namespace svg {

class H264BitBuffer;

struct hevc_layer_profile_tier_level {
    uint16_t profile_space = 0; // general_profile_space or sub_layer_profile_space (2 bits)
    uint32_t tier_flag = 0;
    uint32_t profile_idc = 0; // 5 bits
    // Compatibility flag j in bit 31 - j (flag 1, Main, is 0x40000000).
    uint32_t profile_compatibility_flags = 0;
    // The 48 bits after the compatibility flags, the first read in bit 47.
    uint64_t constraint_flags = 0;
    uint16_t level_idc = 0;

    // Bits of constraint_flags.
    static constexpr uint64_t kProgressiveSource = 1ULL << 47;
    static constexpr uint64_t kInterlacedSource = 1ULL << 46;
    static constexpr uint64_t kNonPacked = 1ULL << 45;
    static constexpr uint64_t kFrameOnly = 1ULL << 44;
    static constexpr uint64_t kMax12Bit = 1ULL << 43;
    static constexpr uint64_t kMax10Bit = 1ULL << 42;
    static constexpr uint64_t kMax8Bit = 1ULL << 41;
    static constexpr uint64_t kMax422Chroma = 1ULL << 40;
    static constexpr uint64_t kMax420Chroma = 1ULL << 39;
    static constexpr uint64_t kMaxMonochrome = 1ULL << 38;
    static constexpr uint64_t kIntra = 1ULL << 37;
    static constexpr uint64_t kOnePictureOnly = 1ULL << 36;
    static constexpr uint64_t kLowerBitRate = 1ULL << 35;
    static constexpr uint64_t kMax14Bit = 1ULL << 34;

    // Reads the profile fields (88 bits) when `profilePresent`, level_idc when `levelPresent`;
    // fields not read keep their values.
    void parse(H264BitBuffer& buf, bool profilePresent, bool levelPresent);

    bool constraint(uint64_t bit) const { return (constraint_flags & bit) != 0; }
    // Compatibility flag j (0 to 31).
    bool compatible(unsigned j) const { return j < 32 && (profile_compatibility_flags & (0x80000000u >> j)) != 0; }
};

} // namespace svg
