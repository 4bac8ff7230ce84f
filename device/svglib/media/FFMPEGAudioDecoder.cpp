/*
 * Decodes compressed audio with FFmpeg and delivers it as timed blocks of planar float samples in
 * the mix's channel layout. init creates the codec context, then openDecoder fills it from the
 * stream description, opens it and settles the first output format. decode sends one packet,
 * receives every frame that is ready, checks each frame's format against the last one and stamps
 * the resulting blocks along a running time. A null m_pSwr means that frames already fit and pass
 * without conversion. A failed init or a failed format change leaves no codec context, and decode
 * then returns at once.
 */
#include "device/svglib/media/FFMPEGAudioDecoder.h"

#include "device/svglib/bitstream/CodecNames.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/internal/AudioConvert.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/MediaLoggers.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace svg {

namespace {

constexpr uint32_t kAACFrameSamples = 1024;
// Codec start delays are a few tens of milliseconds; a larger step is a broken frame time.
constexpr int64_t kMaxSkip = 1000000000;

// Codecs outside this list yield AV_CODEC_ID_NONE, which makes init fail before any decoder is
// looked up.
AVCodecID decoderOf(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_AAC: return AV_CODEC_ID_AAC;
    case QOV_CODEC_AAC_LATM: return AV_CODEC_ID_AAC_LATM;
    case QOV_CODEC_AC3: return AV_CODEC_ID_AC3;
    case QOV_CODEC_EAC3: return AV_CODEC_ID_EAC3;
    case QOV_CODEC_DTS: return AV_CODEC_ID_DTS;
    case QOV_CODEC_OPUS: return AV_CODEC_ID_OPUS;
    case QOV_CODEC_MP3: return AV_CODEC_ID_MP3;
    case QOV_CODEC_WMAV2: return AV_CODEC_ID_WMAV2;
    case QOV_CODEC_WMAPRO: return AV_CODEC_ID_WMAPRO;
    case QOV_CODEC_G726: return AV_CODEC_ID_ADPCM_G726;
    case QOV_CODEC_G726LE: return AV_CODEC_ID_ADPCM_G726LE;
    case QOV_CODEC_G711A: return AV_CODEC_ID_PCM_ALAW;
    case QOV_CODEC_G711U: return AV_CODEC_ID_PCM_MULAW;
    default: return AV_CODEC_ID_NONE;
    }
}

std::string printf1(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf1(const char* fmt, ...)
{
    // Longer messages are cut to 511 characters plus the terminator.
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

uint64_t maskOf(const AVChannelLayout& layout)
{
    // Only a native-order layout carries a speaker mask. For other orders the mask is the default
    // one for the channel count, with a negative count treated as 0.
    if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask != 0)
        return layout.u.mask;
    return AudioFormat::getDefaultChannelsMask(static_cast<uint32_t>(layout.nb_channels > 0 ? layout.nb_channels : 0));
}

} // namespace

FFMPEGAudioDecoder::FFMPEGAudioDecoder(uint64_t mixMask) : AudioDecoder(mixMask) {}

FFMPEGAudioDecoder::~FFMPEGAudioDecoder()
{
    close();
}

const char* FFMPEGAudioDecoder::codecName() const
{
    return getCodecTypeStr(m_eCodec);
}

void FFMPEGAudioDecoder::close()
{
    // The pointer tests keep ffmpeg() untouched when nothing was allocated, as when the module is
    // missing. FFmpeg's free functions also null the pointers, so close can be called repeatedly.
    if (m_pCodec)
        ffmpeg().avcodec_free_context(&m_pCodec);
    if (m_pFrame)
        ffmpeg().av_frame_free(&m_pFrame);
    if (m_pSwr)
        ffmpeg().swr_free(&m_pSwr);
    resetTiming();
}

bool FFMPEGAudioDecoder::init(const AudioStreamInfo& info, Container* container)
{
    // Dropping the previous state first lets one object be initialised again for another stream.
    close();
    if (info.sampleRate == 0 || info.channels == 0)
        return false;
    // AAC with neither private data nor a profile is refused before anything is allocated.
    if ((info.codec == QOV_CODEC_AAC || info.codec == QOV_CODEC_AAC_LATM) && info.extraData.empty() && info.profile == 0)
        return false;
    m_pContainer = container;
    m_eCodec = info.codec;
    if (!ffmpegModule()) // FFmpeg's module is missing: the stream stays silent
        return false;
    m_pFrame = ffmpeg().av_frame_alloc();
    if (!m_pFrame)
        return false;
    const AVCodecID id = decoderOf(info.codec);
    if (id == AV_CODEC_ID_NONE) {
        close();
        return false;
    }
    const AVCodec* codec = ffmpeg().avcodec_find_decoder(id);
    if (!codec) {
        mediaAlert(container, printf1("FFMPEGAudioDecoder: cannot find an ffmpeg decoder for this audio codec: %d (%s)",
                                      static_cast<int>(info.codec), codecName()));
        close();
        return false;
    }
    m_pCodec = ffmpeg().avcodec_alloc_context3(codec);
    if (!m_pCodec) {
        close();
        return false;
    }
    m_pCodec->codec_id = id;
    // This is only a request: a decoder may still output another sample format, and
    // chooseConverter then sets up a conversion.
    m_pCodec->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    // Packet times go in as nanoseconds, so the frame times that come out are moved past the
    // samples the codec drops at its start (Opus pre-skip, initial padding).
    m_pCodec->pkt_timebase = AVRational{1, 1000000000};
    if (info.codec == QOV_CODEC_AC3 || info.codec == QOV_CODEC_DTS || info.codec == QOV_CODEC_EAC3) {
        AVChannelLayout mix{};
        if (ffmpeg().av_channel_layout_from_mask(&mix, m_oFormat.channelsMask) == 0) {
            ffmpeg().av_opt_set_chlayout(m_pCodec, "downmix", &mix, 0);
            ffmpeg().av_channel_layout_uninit(&mix);
        }
    }
    return openDecoder(info);
}

bool FFMPEGAudioDecoder::openDecoder(const AudioStreamInfo& info)
{
    // A new context has not yet received the null packet that starts draining.
    m_bDrained = false;
    m_pCodec->sample_rate = static_cast<int>(info.sampleRate);
    ffmpeg().av_channel_layout_uninit(&m_pCodec->ch_layout);
    // The stream's mask counts only if it agrees with the channel count. A mask of 0x3F on a
    // stream with 2 channels describes six speakers, so the default stereo layout is used instead.
    if (info.channelMask == 0 || AudioFormat::getNumChannels(info.channelMask) != info.channels ||
        ffmpeg().av_channel_layout_from_mask(&m_pCodec->ch_layout, info.channelMask) < 0)
        ffmpeg().av_channel_layout_default(&m_pCodec->ch_layout, static_cast<int>(info.channels));
    const uint8_t* extra = info.extraData.data();
    size_t extraSize = info.extraData.size();
    // For WMA the private data starts with an 18-byte WAVE format header. Its block alignment is
    // the little-endian value at bytes 12 and 13, and only what follows the header goes to the
    // codec as extradata.
    if ((info.codec == QOV_CODEC_WMAV2 || info.codec == QOV_CODEC_WMAPRO) && extraSize > 17) {
        m_pCodec->block_align = int(extra[12]) | int(extra[13]) << 8;
        extra += 18;
        extraSize -= 18;
    }
    if (extraSize > 0 && extraSize < (1u << 28)) {
        // The copy must come from av_malloc because avcodec_free_context releases extradata with
        // the context. The 64 zero bytes are the padding FFmpeg requires, as its bitstream readers
        // may read past the end.
        auto* copy = static_cast<uint8_t*>(ffmpeg().av_malloc(extraSize + 64));
        if (copy) {
            std::memcpy(copy, extra, extraSize);
            std::memset(copy + extraSize, 0, 64);
            m_pCodec->extradata = copy;
            m_pCodec->extradata_size = static_cast<int>(extraSize);
        }
    }
    if (info.bitRate != 0) {
        m_pCodec->bit_rate = info.bitRate;
        if ((info.codec == QOV_CODEC_G726 || info.codec == QOV_CODEC_G726LE) && info.sampleRate > 0) {
            // G.726 has 2 to 5 bits per sample, derived from the bit rate with rounding: 32000
            // bit/s at 8000 Hz gives (32000 + 4000) / 8000 = 4. Results outside the range are
            // clamped.
            int bits = static_cast<int>((uint64_t(info.bitRate) + info.sampleRate / 2) / info.sampleRate);
            m_pCodec->bits_per_coded_sample = bits < 2 ? 2 : bits > 5 ? 5 : bits;
        }
    }
    const int ch = m_pCodec->ch_layout.nb_channels;
    if (m_pCodec->extradata_size > 0) {
        const uint8_t* e = m_pCodec->extradata;
        const uint8_t b[8] = {e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]}; // the 64 zero bytes cover short data
        QOVLOG_DEBUG(mediaLogger(),
                     "FFMPEGAudioDecoder: Opening codec '%s', extradata=%d [%02X %02X %02X %02X %02X %02X %02X %02X], "
                     "channels=%d rate=%d blockalign=%d bitrate=%ld",
                     codecName(), m_pCodec->extradata_size, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], ch,
                     m_pCodec->sample_rate, m_pCodec->block_align, static_cast<long>(m_pCodec->bit_rate));
    } else {
        QOVLOG_DEBUG(mediaLogger(),
                     "FFMPEGAudioDecoder: Opening codec '%s', no extradata, channels=%d rate=%d blockalign=%d "
                     "bitrate=%ld",
                     codecName(), ch, m_pCodec->sample_rate, m_pCodec->block_align,
                     static_cast<long>(m_pCodec->bit_rate));
    }
    // The output format is examined only after a successful open, since opening may change the
    // context's rate, layout and sample format.
    if (ffmpeg().avcodec_open2(m_pCodec, m_pCodec->codec, nullptr) < 0 || !checkAndSetOutputFormat()) {
        mediaAlert(m_pContainer,
                   printf1("FFMPEGAudioDecoder: cannot open ffmpeg decoder for this audio codec %s", codecName()));
        close();
        return false;
    }
    return true;
}

bool FFMPEGAudioDecoder::chooseConverter(int rate, int format, uint64_t mask)
{
    // Callers free m_pSwr beforehand, because this method either leaves it null or overwrites it.
    // A negative format is AV_SAMPLE_FMT_NONE, meaning the codec does not know its output yet.
    if (format < 0)
        return true; // decided at the first frame
    // Planar float in the mix's own layout needs no converter, so m_pSwr stays null and decode
    // uses the frame directly.
    if (format == AV_SAMPLE_FMT_FLTP && mask == m_oFormat.channelsMask)
        return true;
    m_pSwr = makeMixConverter(mask, format, static_cast<uint32_t>(rate), m_oFormat.channelsMask);
    if (!m_pSwr) {
        QOVLOG_WARN(mediaLogger(), "FFMPEGAudioDecoder: Codec '%s' cannot convert output to mix format", codecName());
        return false;
    }
    return true;
}

bool FFMPEGAudioDecoder::checkAndSetOutputFormat()
{
    uint64_t mask = maskOf(m_pCodec->ch_layout);
    // 0x60F is 5.1 with side surrounds and 0x3F is 5.1 with back surrounds. Treating them as equal
    // lets the six channels pass straight through instead of being remixed.
    if (mask == 0x60F && m_oFormat.channelsMask == 0x3F)
        mask = 0x3F;
    if (m_pCodec->sample_rate < 1) {
        QOVLOG_WARN(mediaLogger(), "FFMPEGAudioDecoder: Codec '%s' cannot determine sample rate", codecName());
        return false;
    }
    m_iInputRate = m_pCodec->sample_rate;
    m_iInputFormat = m_pCodec->sample_fmt;
    m_uInputMask = mask;
    // The mix mask is remembered beside the input's, so that recheckAndSetOutputFormat notices a
    // change of either.
    m_uConverterMask = m_oFormat.channelsMask;
    ffmpeg().swr_free(&m_pSwr);
    // The output takes the codec's own sample rate; no resampling is done here.
    m_oFormat.sampleRate = static_cast<uint32_t>(m_iInputRate);
    return chooseConverter(m_iInputRate, m_iInputFormat, mask);
}

bool FFMPEGAudioDecoder::recheckAndSetOutputFormat(AVFrame* frame)
{
    uint64_t mask = maskOf(frame->ch_layout);
    if (mask == 0x60F && m_oFormat.channelsMask == 0x3F) {
        mask = 0x3F;
        // The frame's own layout is rewritten too, so that it agrees with the mask before the
        // frame is handed to a buffer.
        ffmpeg().av_channel_layout_uninit(&frame->ch_layout);
        ffmpeg().av_channel_layout_from_mask(&frame->ch_layout, mask);
    }
    // The usual case: nothing changed and the current converter, or its absence, still holds. A
    // negative format never counts as unchanged, so a frame without one reaches the failure below.
    if (frame->sample_rate == m_iInputRate && frame->format == m_iInputFormat && mask == m_uInputMask &&
        m_oFormat.channelsMask == m_uConverterMask && m_iInputFormat >= 0)
        return true;
    m_iInputRate = frame->sample_rate;
    m_iInputFormat = frame->format;
    m_uInputMask = mask;
    m_uConverterMask = m_oFormat.channelsMask;
    ffmpeg().swr_free(&m_pSwr);
    bool ok = m_iInputRate > 0;
    if (ok && m_iInputFormat < 0) {
        QOVLOG_WARN(mediaLogger(), "FFMPEGAudioDecoder: Codec '%s' output frame without format", codecName());
        ok = false;
    }
    m_oFormat.sampleRate = static_cast<uint32_t>(m_iInputRate > 0 ? m_iInputRate : 0);
    if (ok)
        ok = chooseConverter(m_iInputRate, m_iInputFormat, mask);
    if (!ok) {
        // Freeing the context makes later decode calls return immediately until init succeeds
        // again, rather than failing anew on each packet.
        ffmpeg().avcodec_free_context(&m_pCodec);
        ffmpeg().av_frame_free(&m_pFrame);
        ffmpeg().swr_free(&m_pSwr);
        resetTiming();
    }
    return ok;
}

void FFMPEGAudioDecoder::decode(const uint8_t* data, uint32_t size, bool discontinuity, ticks pts, int32_t ppm,
                                std::vector<RawAudioBufferPtr>& out)
{
    if (!m_pCodec)
        return;
    beginBlocks(discontinuity, pts);
    // The time the packet goes in with (moved onto the time line): a frame that comes out later
    // than it has had leading samples dropped.
    const int64_t packetPts = pts != kNoAudioTime ? pts.count() : 0;
    int r = 0;
    // Null data asks for the frames the codec still holds.
    if (data) {
        AVPacket* packet = ffmpeg().av_packet_alloc();
        if (!packet) {
            r = AVERROR(ENOMEM);
        } else {
            // The packet has no reference-counted buffer, so FFmpeg copies the bytes if it keeps
            // them. The caller's data need not outlive this call, and av_packet_free releases only
            // the packet itself.
            packet->data = const_cast<uint8_t*>(data);
            packet->size = static_cast<int>(size);
            packet->pts = pts != kNoAudioTime ? pts.count() : AV_NOPTS_VALUE;
            r = ffmpeg().avcodec_send_packet(m_pCodec, packet);
            ffmpeg().av_packet_free(&packet);
        }
    } else if (!m_bDrained) {
        // The null packet goes in once per opened context, because FFmpeg answers a second one
        // with AVERROR_EOF. Further calls only try to receive.
        m_bDrained = true;
        r = ffmpeg().avcodec_send_packet(m_pCodec, nullptr);
    }
    // A send error is logged but does not end the call: frames that are already decoded are still
    // collected, and the AAC fallback below can fill the gap.
    if (r == AVERROR(EAGAIN))
        QOVLOG_INFO(mediaLogger(), "FFMPEGAudioDecoder: Got unexpected EAGAIN while decoding audio frame (%s)",
                    codecName());
    else if (r != 0)
        QOVLOG_WARN(mediaLogger(), "FFMPEGAudioDecoder: Cannot decode audio frame (%s): error %d", codecName(), r);

    bool produced = false;
    // One packet may yield no frame, one or several, so frames are received until the codec
    // reports that it has none.
    for (;;) {
        r = ffmpeg().avcodec_receive_frame(m_pCodec, m_pFrame);
        if (r != 0)
            break;
        // Only the packet's first frame is compared; later ones follow through advance. With Opus,
        // a packet at 0 whose first 312 samples at 48 kHz are dropped gives a frame at 6500000 ns,
        // so the block starts 6.5 ms later. Steps of a second or more are ignored.
        if (!produced && data && pts != kNoAudioTime && m_pFrame->pts != AV_NOPTS_VALUE) {
            // A block whose leading samples the codec dropped starts at its first kept sample,
            // not at its packet's time (which would play it early).
            const int64_t skipped = m_pFrame->pts - packetPts;
            if (skipped > 0 && skipped < kMaxSkip)
                pts += ticks(skipped);
        }
        produced = true;
        if (!recheckAndSetOutputFormat(m_pFrame))
            return;
        const auto samples = static_cast<uint32_t>(m_pFrame->nb_samples > 0 ? m_pFrame->nb_samples : 0);
        RawAudioBufferPtr block;
        if (!m_pSwr) {
            block = std::make_unique<FFMPEGAudioBuffer>(pts, 1.0f, m_pFrame, ppm);
        } else {
            auto b = std::make_unique<FFMPEGAudioBuffer>(pts, 1.0f, m_oFormat, samples, ppm);
            // The sample count is checked before planes is used, and a conversion that returns
            // fewer samples than it was given produces no block.
            if (b->nbSamples == samples &&
                ffmpeg().swr_convert(m_pSwr, reinterpret_cast<uint8_t**>(b->planes), static_cast<int>(samples),
                            const_cast<const uint8_t**>(m_pFrame->extended_data),
                            static_cast<int>(samples)) == static_cast<int>(samples))
                block = std::move(b);
        }
        if (block && block->nbSamples > 0) {
            stampBlock(*block, pts, ppm);
            out.push_back(std::move(block));
        }
        // Time advances even when no block was delivered, so a failed conversion leaves a gap
        // instead of pulling later blocks forward.
        advance(pts, samples, ppm);
        ffmpeg().av_frame_unref(m_pFrame);
    }
    // AVERROR(EAGAIN) is the normal end of the loop, meaning that the codec wants more input, and
    // is not logged.
    if (r == AVERROR_EOF)
        QOVLOG_INFO(mediaLogger(), "FFMPEGAudioDecoder: Got unexpected EOF while decoding audio frame (%s)",
                    codecName());
    else if (r != AVERROR(EAGAIN))
        QOVLOG_INFO(mediaLogger(), "FFMPEGAudioDecoder: failed to decode audio frame (%s): error %d", codecName(), r);
    // When AAC yields nothing, one frame of silence takes its place so that the time line stays
    // continuous: 1024 samples, or about 21.3 ms at 48 kHz. This needs a known output rate.
    if (!produced && (m_eCodec == QOV_CODEC_AAC || m_eCodec == QOV_CODEC_AAC_LATM) && m_oFormat.sampleRate > 0) {
        auto silence = FFMPEGAudioBuffer::silence(pts, m_oFormat, kAACFrameSamples, ppm);
        if (silence->nbSamples > 0) {
            stampBlock(*silence, pts, ppm);
            out.push_back(std::move(silence));
        }
        advance(pts, kAACFrameSamples, ppm);
    }
    // By now pts is the time just after the last block.
    endBlocks(pts);
}

} // namespace svg
