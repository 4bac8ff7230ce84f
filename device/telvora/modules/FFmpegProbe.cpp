// The media check's container probe over libavformat: the container, its duration and the
// best video and audio stream with the parameters the check judges.
#include "device/telvora/internal/MediaProbeModule.h"
#include "utils/QOVModule.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cstdio>
#include <new>

namespace {

// Bytes libavformat reads through one call into the accessor.
constexpr int kIOBufferSize = 65536;

int readPacket(void* opaque, uint8_t* buffer, int size)
{
    const auto* in = static_cast<const MediaProbeInput*>(opaque);
    int n = in->read(in->opaque, buffer, size);
    return n < 0 ? AVERROR(EIO) : n == 0 ? AVERROR_EOF : n;
}

int64_t seekStream(void* opaque, int64_t offset, int whence)
{
    const auto* in = static_cast<const MediaProbeInput*>(opaque);
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
        return in->size(in->opaque);
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
        return -1;
    return in->seek(in->opaque, offset, whence);
}

struct FormatGuard {
    AVFormatContext* fmt = nullptr;
    AVIOContext* io = nullptr;
    ~FormatGuard()
    {
        if (fmt)
            avformat_close_input(&fmt);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

bool probe(const MediaProbeInput& input, MediaProbeResult& result)
{
    FormatGuard g;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIOBufferSize));
    if (!buffer)
        throw std::bad_alloc();
    g.io = avio_alloc_context(buffer, kIOBufferSize, 0, const_cast<MediaProbeInput*>(&input), readPacket, nullptr,
                              seekStream);
    if (!g.io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    g.fmt = avformat_alloc_context();
    if (!g.fmt)
        throw std::bad_alloc();
    g.fmt->pb = g.io;
    if (avformat_open_input(&g.fmt, nullptr, nullptr, nullptr) < 0) {
        g.fmt = nullptr; // freed by libavformat on failure
        return false;
    }
    if (avformat_find_stream_info(g.fmt, nullptr) < 0)
        return false;
    if (g.fmt->duration != AV_NOPTS_VALUE && g.fmt->duration > 0)
        result.durationNs = av_rescale(g.fmt->duration, 1000000000, AV_TIME_BASE);
    result.container = g.fmt->iformat && g.fmt->iformat->name ? g.fmt->iformat->name : "";
    result.streams = g.fmt->nb_streams;
    int v = av_find_best_stream(g.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (v >= 0) {
        const AVStream* s = g.fmt->streams[v];
        const AVCodecParameters* p = s->codecpar;
        result.video.present = true;
        result.video.attachedPicture = (s->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        result.video.codec = avcodec_get_name(p->codec_id);
        result.video.width = p->width;
        result.video.height = p->height;
        result.video.frameRate = s->avg_frame_rate.den ? av_q2d(s->avg_frame_rate) : 0;
    }
    int a = av_find_best_stream(g.fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (a >= 0) {
        const AVCodecParameters* p = g.fmt->streams[a]->codecpar;
        result.audio.present = true;
        result.audio.codec = avcodec_get_name(p->codec_id);
        result.audio.sampleRate = p->sample_rate;
        result.audio.channels = p->ch_layout.nb_channels;
    }
    return true;
}

const MediaProbeModule s_table{probe};

} // namespace

QOV_MODULE_DEFINE("mediacheck-ffmpeg", MediaProbeModule, s_table)
