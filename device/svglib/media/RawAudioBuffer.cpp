/*
 * Wraps audio blocks around FFmpeg frames: a block either references an existing frame or
 * allocates a new planar float one, and both ways end in adopt(), which takes ownership and
 * exposes the sample planes. Format and timing fields are filled before the frame is obtained, so
 * a block whose allocation fails still carries them but gets no samples from adopt().
 */
#include "device/svglib/media/RawAudioBuffer.h"

#include "device/svglib/media/internal/FFMPEGModule.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace svg {

RawAudioBuffer::~RawAudioBuffer() = default;

ticks RawAudioBuffer::duration() const
{
    if (nbSamples == 0 || format.sampleRate == 0)
        return ticks(0);
    // The ppm correction shortens the block when positive: 480 samples at 48000 Hz with ppm 100
    // give 999900000 * 480 / 48000 = 9999000 ns instead of 10000000. The 128-bit product cannot
    // overflow, and the division drops fractions of a nanosecond.
    const __int128 d = (__int128(1000000000) - __int128(ppm) * 1000) * nbSamples / format.sampleRate;
    return ticks(static_cast<int64_t>(d));
}

FFMPEGAudioBuffer::FFMPEGAudioBuffer(ticks ts, float g, const AVFrame* frame, int32_t correction)
{
    timestamp = ts;
    gain = g;
    ppm = correction;
    if (!frame)
        return;
    format.sampleRate = static_cast<uint32_t>(frame->sample_rate > 0 ? frame->sample_rate : 0);
    const AVChannelLayout& layout = frame->ch_layout;
    const auto count = static_cast<uint32_t>(layout.nb_channels > 0 ? layout.nb_channels : 0);
    if (layout.order == AV_CHANNEL_ORDER_NATIVE) {
        format.channelsMask = layout.u.mask;
        format.channels = count == 0 ? AudioFormat::getNumChannels(layout.u.mask) : count;
        if (format.channelsMask == 0)
            format.channelsMask = AudioFormat::getDefaultChannelsMask(format.channels);
    } else {
        // Any other channel order has no usable mask here, so only the count is kept and the
        // default mask for it is taken.
        format.channels = count;
        format.channelsMask = AudioFormat::getDefaultChannelsMask(count);
    }
    // A reference of our own keeps the samples alive after the caller releases its frame.
    AVFrame* ref = ffmpeg().av_frame_alloc();
    if (!ref)
        return;
    if (ffmpeg().av_frame_ref(ref, frame) < 0) {
        ffmpeg().av_frame_free(&ref);
        return;
    }
    adopt(ref);
}

FFMPEGAudioBuffer::FFMPEGAudioBuffer(ticks ts, float g, const AudioFormat& fmt, uint32_t count, int32_t correction)
{
    timestamp = ts;
    gain = g;
    ppm = correction;
    format = fmt;
    // The upper bound on count keeps the cast to FFmpeg's int sample count in range.
    if (fmt.channels == 0 || fmt.channels > kMaxAudioPlanes || count == 0 || count > (1u << 30) ||
        !ffmpegModule())
        return;
    AVFrame* frame = ffmpeg().av_frame_alloc();
    if (!frame)
        return;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = static_cast<int>(fmt.sampleRate);
    frame->nb_samples = static_cast<int>(count);
    const uint64_t mask = fmt.channelsMask;
    // A mask that disagrees with the channel count would give the frame a wrong number of planes,
    // so the count wins and FFmpeg's default layout is used.
    if (mask == 0 || AudioFormat::getNumChannels(mask) != fmt.channels ||
        ffmpeg().av_channel_layout_from_mask(&frame->ch_layout, mask) < 0)
        ffmpeg().av_channel_layout_default(&frame->ch_layout, static_cast<int>(fmt.channels));
    // Format, layout and sample count must be set by now, since FFmpeg sizes the planes from them.
    if (ffmpeg().av_frame_get_buffer(frame, 0) < 0) {
        ffmpeg().av_frame_free(&frame);
        return;
    }
    adopt(frame);
    format = fmt;
}

FFMPEGAudioBuffer::~FFMPEGAudioBuffer()
{
    if (m_pFrame)
        ffmpeg().av_frame_free(&m_pFrame);
}

// Needs format.channels set beforehand. A frame that is not planar float is still owned, and freed
// by the destructor, but its planes are not exposed.
void FFMPEGAudioBuffer::adopt(AVFrame* frame)
{
    m_pFrame = frame;
    if (frame->format != AV_SAMPLE_FMT_FLTP || !frame->data[0] || format.channels == 0 ||
        format.channels > kMaxAudioPlanes || frame->nb_samples <= 0)
        return;
    nbSamples = static_cast<uint32_t>(frame->nb_samples);
    // extended_data also reaches channels beyond the fixed-size data array.
    for (uint32_t j = 0; j < format.channels; ++j)
        planes[j] = reinterpret_cast<float*>(frame->extended_data[j]);
}

std::unique_ptr<FFMPEGAudioBuffer> FFMPEGAudioBuffer::silence(ticks ts, const AudioFormat& fmt, uint32_t count,
                                                              int32_t correction)
{
    auto block = std::make_unique<FFMPEGAudioBuffer>(ts, 1.0f, fmt, count, correction);
    // New frame buffers are not zeroed by FFmpeg; the plane test ends the loop when allocation
    // failed.
    for (uint32_t j = 0; j < block->format.channels && block->planes[j]; ++j)
        std::memset(block->planes[j], 0, sizeof(float) * block->nbSamples);
    return block;
}

std::unique_ptr<RawAudioBuffer> FFMPEGAudioBuffer::dup() const
{
    // The copy takes another reference to the same frame, so writing samples through one block
    // shows in the other.
    auto copy = std::make_unique<FFMPEGAudioBuffer>(timestamp, gain, m_pFrame, ppm);
    if (!m_pFrame)
        copy->format = format;
    return copy;
}

} // namespace svg
