// svg::AudioFormat: rate, channel count and channel mask of audio samples (mask bits in the
// native channel order of libavutil layouts: 0x1 front left, 0x2 front right, 0x4 front centre,
// 0x8 low frequency, ...), with the layout helpers. Value type; the helpers are stateless.
#pragma once

#include <cstdint>
#include <string>

namespace svg {

struct AudioFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint64_t channelsMask = 0;

    // Set bits of the mask.
    static uint32_t getNumChannels(uint64_t mask);
    // The mask of the default layout for `channels`, or 0 when that layout has none.
    static uint64_t getDefaultChannelsMask(uint32_t channels);
    // "stereo", "5.1", ... for the mask (the default layout of `channels` when the mask is 0);
    // empty when no layout can be made. At most 255 characters.
    static std::string getAudioTypeStr(uint32_t channels, uint64_t mask);
};

} // namespace svg
