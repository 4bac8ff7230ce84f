/*
 * Turns packets of uncompressed audio into float blocks in the mix layout. init or initPlanar
 * fixes the input format and prepares the reused frame, then decode wraps each packet in that
 * frame, runs it through the converter and appends at most one block. The converter fits one pair
 * of input and output masks, so decode replaces it when the output mask changes. A zero
 * m_uBlockAlign is the switch that makes decode read its data as channel pointers instead of
 * interleaved bytes.
 */
#include "device/svglib/media/PCMAudioDecoder.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/internal/AudioConvert.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/MediaLoggers.h"

#include <cstdio>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace svg {

namespace {

// Covers each field init reads, the last being the bits per sample at offsets 14 and 15.
constexpr uint32_t kWaveHeaderSize = 18;

// Assembled byte by byte, so neither the alignment of the header nor the host's byte order
// matters: bytes 10 00 (hex) give 16.
uint32_t le16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// The layout is released first because it may still hold an earlier value. A mask that FFmpeg
// refuses falls back to the default layout for the same number of channels.
void setLayout(AVChannelLayout& layout, uint64_t mask)
{
    ffmpeg().av_channel_layout_uninit(&layout);
    if (ffmpeg().av_channel_layout_from_mask(&layout, mask) < 0)
        ffmpeg().av_channel_layout_default(&layout, static_cast<int>(AudioFormat::getNumChannels(mask)));
}

// Both numbers are passed each time; a format with a single %u ignores the second. Longer text is
// cut to 159 characters.
std::string format(const char* fmt, uint32_t a, uint32_t b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, fmt, a, b);
    return text;
}

} // namespace

// Input and output rates are equal, so nothing is resampled and n samples in give n samples out,
// which decode relies on. The caller owns the result; null means the conversion cannot be set up.
SwrContext* makeMixConverter(uint64_t inMask, int inFormat, uint32_t rate, uint64_t mixMask)
{
    AVChannelLayout in{}, out{};
    setLayout(in, inMask);
    setLayout(out, mixMask);
    SwrContext* swr = nullptr;
    const int r = ffmpeg().swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_FLTP, static_cast<int>(rate), &in,
                                      static_cast<AVSampleFormat>(inFormat), static_cast<int>(rate), 0, nullptr);
    ffmpeg().av_channel_layout_uninit(&in);
    ffmpeg().av_channel_layout_uninit(&out);
    if (r < 0 || !swr || ffmpeg().swr_init(swr) < 0) {
        ffmpeg().swr_free(&swr);
        return nullptr;
    }
    return swr;
}

PCMAudioDecoder::PCMAudioDecoder(uint64_t mixMask) : AudioDecoder(mixMask) {}

PCMAudioDecoder::~PCMAudioDecoder()
{
    close();
}

// Without a frame decode returns at once, so a closed decoder ignores packets until it is
// initialised again.
void PCMAudioDecoder::close()
{
    if (m_pSwr)
        ffmpeg().swr_free(&m_pSwr);
    if (m_pFrame)
        ffmpeg().av_frame_free(&m_pFrame);
    resetTiming();
}

bool PCMAudioDecoder::makeConverter()
{
    // Recorded before the attempt: decode compares masks only, so a failed conversion is not tried
    // again for each packet, just when the output mask changes.
    m_uConverterMask = m_oFormat.channelsMask;
    ffmpeg().swr_free(&m_pSwr);
    m_pSwr = makeMixConverter(m_uInputMask, m_iInputFormat, m_oFormat.sampleRate, m_uConverterMask);
    return m_pSwr != nullptr;
}

bool PCMAudioDecoder::init(const AudioStreamInfo& info, Container* container)
{
    close();
    if (!ffmpegModule()) // FFmpeg's module is missing: the stream stays silent
        return false;
    m_pFrame = ffmpeg().av_frame_alloc();
    if (!m_pFrame || info.codec != QOV_CODEC_PCM)
        return false;
    const std::vector<uint8_t>& h = info.extraData;
    if (h.size() < kWaveHeaderSize)
        return false;
    // Tag 3 means float samples, 0 and 1 integer ones. Other tags fail here without an alert.
    const uint32_t tag = le16(h.data());
    if (tag != 0 && tag != 1 && tag != 3)
        return false;
    // The declared channel count and the mask can disagree, so both are checked; from here on only
    // the mask's count is used.
    if (info.channels > kMaxAudioPlanes || AudioFormat::getNumChannels(info.channelMask) > kMaxAudioPlanes)
        return false;
    m_oFormat.sampleRate = info.sampleRate;
    m_uInputMask = info.channelMask;
    m_uBlockAlign = le16(h.data() + 12);
    m_uBits = le16(h.data() + 14);
    if (tag == 3)
        m_iInputFormat = AV_SAMPLE_FMT_FLT;
    else if (m_uBits == 8)
        m_iInputFormat = AV_SAMPLE_FMT_U8;
    else if (m_uBits == 16)
        m_iInputFormat = AV_SAMPLE_FMT_S16;
    else if (m_uBits >= 17 && m_uBits <= 32)
        m_iInputFormat = AV_SAMPLE_FMT_S32;
    else
        m_iInputFormat = -1;
    if (tag == 3 && m_uBits != 32) {
        mediaAlert(container, "PCMAudioDecoder: Only 32-bit is supported for float samples");
        return false;
    }
    const uint32_t c = AudioFormat::getNumChannels(m_uInputMask);
    if (c == 0) {
        mediaAlert(container, "PCMAudioDecoder: Unsupported number of channels");
        return false;
    }
    if (m_iInputFormat < 0) {
        mediaAlert(container, format("PCMAudioDecoder: Unsupported number of bits per sample: %u", m_uBits));
        return false;
    }
    if (info.sampleRate == 0) {
        mediaAlert(container, "PCMAudioDecoder: cannot convert to mix format");
        return false;
    }
    // Bits are rounded up to whole bytes: 24-bit stereo needs 2 * 3 = 6 bytes per frame. A header
    // that gives 0 gets this minimum, which also keeps 0 free to mean planar input.
    const uint32_t minimum = c * ((m_uBits + 7) / 8);
    if (m_uBlockAlign == 0)
        m_uBlockAlign = minimum;
    if (m_uBlockAlign < minimum) {
        mediaAlert(container, format("PCMAudioDecoder: Unsupported block align: %u, min is %u", m_uBlockAlign, minimum));
        return false;
    }
    if (m_uBlockAlign % c != 0) {
        mediaAlert(container,
                   format("PCMAudioDecoder: Unsupported block align: %u, not a multiple of the number of channels",
                          m_uBlockAlign));
        return false;
    }
    m_uSampleAlign = m_uBlockAlign / c;
    // Samples of 17 to 31 bits are unpacked by decode and may sit in wider slots, such as 24 bits
    // in 4 bytes. The other formats go to FFmpeg as they are, so their slot must match exactly:
    // 16-bit stereo with a block align of 8 has 4-byte slots and is refused.
    const bool partial = m_iInputFormat == AV_SAMPLE_FMT_S32 && m_uBits < 32;
    const uint32_t wanted = m_iInputFormat == AV_SAMPLE_FMT_U8 ? 1 : m_iInputFormat == AV_SAMPLE_FMT_S16 ? 2 : 4;
    if (!partial && m_uSampleAlign != wanted) {
        mediaAlert(container, format("PCMAudioDecoder: Unsupported sample align for format: %u", m_uSampleAlign));
        return false;
    }
    if (!makeConverter()) {
        mediaAlert(container, "PCMAudioDecoder: cannot convert to mix format");
        return false;
    }
    return true;
}

bool PCMAudioDecoder::initPlanar(const AudioFormat& fmt)
{
    close();
    m_iInputFormat = AV_SAMPLE_FMT_FLTP;
    m_oFormat.sampleRate = fmt.sampleRate;
    m_uBlockAlign = 0;
    m_uBits = 32;
    m_uSampleAlign = 4;
    m_uInputMask = fmt.channelsMask;
    if (AudioFormat::getNumChannels(m_uInputMask) > kMaxAudioPlanes) {
        QOVLOG_WARN(mediaLogger(), "PCMAudioDecoder: Too many channels for planar sample format");
        return false;
    }
    if (!ffmpegModule())
        return false;
    m_pFrame = ffmpeg().av_frame_alloc();
    if (!m_pFrame)
        return false;
    m_uConverterMask = m_oFormat.channelsMask;
    // Planar float already in the mix layout needs no converter; decode then builds the block
    // straight from the frame.
    if (m_uInputMask == m_uConverterMask)
        return true;
    if (fmt.sampleRate == 0 || m_uInputMask == 0 || !makeConverter()) {
        QOVLOG_WARN(mediaLogger(), "PCMAudioDecoder: cannot convert to mix format");
        return false;
    }
    return true;
}

void PCMAudioDecoder::decode(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm,
                             std::vector<RawAudioBufferPtr>& out)
{
    if (!m_pFrame || m_iInputFormat < 0 || !data)
        return;
    const bool planar = m_uBlockAlign == 0;
    // For planar input size is already a count per channel. Otherwise an incomplete last frame is
    // dropped: 1000 bytes at 6 per frame give 166 frames, and 4 bytes are left out.
    const uint32_t n = planar ? size : size / m_uBlockAlign;
    beginBlocks(discontinuity, pts);
    const uint32_t c = AudioFormat::getNumChannels(m_uInputMask);
    // The upper bound keeps the planar line size within an int: 2^28 samples of 4 bytes are 2^30
    // bytes. An empty packet still closes the beginBlocks call above.
    if (n == 0 || c == 0 || n > (1u << 28)) {
        endBlocks(pts);
        return;
    }
    ffmpeg().av_frame_unref(m_pFrame);
    AVFrame* f = m_pFrame;
    f->format = m_iInputFormat;
    setLayout(f->ch_layout, m_uInputMask);
    f->sample_rate = static_cast<int>(m_oFormat.sampleRate);
    f->nb_samples = static_cast<int>(n);
    if (planar) {
        // The data pointer is really an array with one pointer per channel; the frame refers to
        // those planes without copying them.
        auto* const* channels = reinterpret_cast<float* const*>(data);
        for (uint32_t j = 0; j < c; ++j)
            f->data[j] = reinterpret_cast<uint8_t*>(channels[j]);
        f->extended_data = f->data;
        f->linesize[0] = static_cast<int>(4 * n);
    } else if (m_iInputFormat == AV_SAMPLE_FMT_S32 && m_uBits < 32) {
        if (ffmpeg().av_frame_get_buffer(f, 0) < 0) {
            ffmpeg().av_frame_unref(f);
            return;
        }
        auto* dst = reinterpret_cast<int32_t*>(f->data[0]);
        // Moves the sample's top bit to bit 31, so the sign comes out right and full scale is
        // kept. With 24 bits, bytes 56 34 12 (hex) read as 0x123456 and become 0x12345600. A
        // fourth padding byte is shifted out.
        const uint32_t shift = 32 - m_uBits;
        const uint64_t total = uint64_t(n) * c;
        for (uint64_t s = 0; s < total; ++s) {
            const uint8_t* src = data + s * m_uSampleAlign;
            uint32_t v = 0;
            for (uint32_t b = 0; b < m_uSampleAlign && b < 4; ++b)
                v |= uint32_t(src[b]) << (8 * b);
            dst[s] = static_cast<int32_t>(v << shift);
        }
    } else {
        // The frame only borrows the packet's bytes: it has no buffer reference for them, so the
        // unref at the end does not free them. The cast is needed because the frame's pointers are
        // not const.
        f->data[0] = const_cast<uint8_t*>(data);
        f->extended_data = f->data;
        f->linesize[0] = static_cast<int>(uint64_t(n) * m_uBlockAlign);
    }

    // The output mask can differ from the one the converter was built for. The old converter goes
    // first; planar float that now matches the mask needs no new one.
    if (m_oFormat.channelsMask != m_uConverterMask) {
        m_uConverterMask = m_oFormat.channelsMask;
        ffmpeg().swr_free(&m_pSwr);
        if (!(m_iInputFormat == AV_SAMPLE_FMT_FLTP && m_uInputMask == m_uConverterMask) && !makeConverter())
            QOVLOG_WARN(mediaLogger(), "PCMAudioDecoder: cannot convert to mix format");
    }

    RawAudioBufferPtr block;
    if (m_pSwr) {
        auto b = std::make_unique<FFMPEGAudioBuffer>(pts, 1.0f, m_oFormat, n, ppm);
        // A block is kept only if it holds n samples and the converter delivered all n, so no
        // partly filled block goes out.
        if (b->nbSamples == n &&
            ffmpeg().swr_convert(m_pSwr, reinterpret_cast<uint8_t**>(b->planes), static_cast<int>(n),
                        const_cast<const uint8_t**>(f->extended_data), static_cast<int>(n)) == static_cast<int>(n))
            block = std::move(b);
    } else if (m_iInputFormat == AV_SAMPLE_FMT_FLTP && m_uInputMask == m_oFormat.channelsMask) {
        block = std::make_unique<FFMPEGAudioBuffer>(pts, 1.0f, f, ppm);
    }
    if (block) {
        stampBlock(*block, pts, ppm);
        out.push_back(std::move(block));
    }
    // Runs even when no block was made, so the packet's samples still count in the timing.
    advance(pts, n, ppm);
    endBlocks(pts);
    ffmpeg().av_frame_unref(f);
}

} // namespace svg
