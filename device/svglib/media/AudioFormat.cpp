/*
 * Answers questions about channel masks with the help of FFmpeg's layouts; without that module the
 * default mask is 0 and the description is empty.
 */
#include "device/svglib/media/AudioFormat.h"

#include "device/svglib/media/internal/FFMPEGModule.h"

#include <bit>

namespace svg {

uint32_t AudioFormat::getNumChannels(uint64_t mask)
{
    return static_cast<uint32_t>(std::popcount(mask));
}

uint64_t AudioFormat::getDefaultChannelsMask(uint32_t channels)
{
    if (channels == 0 || channels > 64 || !ffmpegModule())
        return 0;
    AVChannelLayout layout;
    ffmpeg().av_channel_layout_default(&layout, static_cast<int>(channels));
    // Only a native-order layout keeps a mask in u, so a layout of another order gives 0.
    uint64_t mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    ffmpeg().av_channel_layout_uninit(&layout);
    return mask;
}

std::string AudioFormat::getAudioTypeStr(uint32_t channels, uint64_t mask)
{
    if (mask == 0)
        mask = getDefaultChannelsMask(channels);
    AVChannelLayout layout;
    if (mask == 0 || !ffmpegModule() || ffmpeg().av_channel_layout_from_mask(&layout, mask) < 0)
        return std::string();
    char text[256];
    int n = ffmpeg().av_channel_layout_describe(&layout, text, sizeof text);
    ffmpeg().av_channel_layout_uninit(&layout);
    // A negative result is an error, and text then holds nothing to rely on.
    return n > 0 ? std::string(text) : std::string();
}

} // namespace svg
