#include "device/svglib/media/FFMPEGSource2.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/internal/FFMPEGStreamMapping.h"
#include "device/svglib/media/internal/FFMPEGTables.h"
#include "device/svglib/media/internal/SourceOpening.h"
#include "device/svglib/smil/Ticks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace svg {

MMSource2* FFMPEGSource2Factory()
{
    return new FFMPEGSource2();
}

bool getFFMPEGFirstVideoStream(MMSource2* source, std::string& codecName, int& width, int& height)
{
    const auto* s = dynamic_cast<const FFMPEGSource2*>(source);
    const AVFormatContext* format = s ? s->formatContext() : nullptr;
    if (!format)
        return false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || stream->disposition == AV_DISPOSITION_ATTACHED_PIC)
            continue;
        const AVCodecDescriptor* d = ffmpeg().avcodec_descriptor_get(stream->codecpar->codec_id);
        codecName = !d ? std::string() : d->long_name && *d->long_name ? d->long_name : d->name ? d->name : "";
        width = stream->codecpar->width;
        height = stream->codecpar->height;
        return true;
    }
    return false;
}

FFMPEGSource2::AVFormatStreamState::AVFormatStreamState(StreamInfoPtr description, const std::string& deviceType,
                                                        Container* container)
    : FileSource2::StreamState(std::move(description), deviceType, container)
{
}

FFMPEGSource2::FFMPEGSource2() = default;

FFMPEGSource2::~FFMPEGSource2()
{
    if (m_pFormat)
        ffmpeg().avformat_close_input(&m_pFormat);
    uninitIOContext();
}

// ---- I/O -----------------------------------------------------------------------------------

int FFMPEGSource2::avioReadCallback(void* opaque, uint8_t* buffer, int size)
{
    auto* io = static_cast<IOState*>(opaque);
    if (!io || (!io->resAc && !io->feed) || size < 0)
        return AVERROR_UNKNOWN;
    if (io->feed) {
        if (io->atEnd)
            return AVERROR_EOF;
        const int64_t n = io->feed->read(buffer, static_cast<size_t>(size));
        if (n < 0)
            return AVERROR_EXIT; // cancelled, or the accessor failed: the open gives up
        if (n == 0 && size > 0) {
            io->atEnd = true;
            return AVERROR_EOF;
        }
        return static_cast<int>(n);
    }
    try {
        if (io->atEnd)
            return AVERROR_EOF;
        if (!io->placed())
            return AVERROR(EPIPE);
        if (io->resAc->eof())
            return AVERROR_EOF;
        const size_t n = io->resAc->read(buffer, static_cast<size_t>(size), false);
        io->at += static_cast<int64_t>(n);
        if (n == 0 && size > 0) {
            io->atEnd = true;
            return AVERROR_EOF;
        }
        return static_cast<int>(n);
    } catch (const std::exception&) {
        return AVERROR(EPIPE);
    }
}

bool FFMPEGSource2::IOState::placed()
{
    return resAc->position() == at || resAc->seek(at, Resource::FROM_START) == at;
}

int64_t FFMPEGSource2::avioSeekCallback(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<IOState*>(opaque);
    if (!io || (!io->resAc && !io->feed))
        return AVERROR_UNKNOWN;
    if (io->feed) {
        if (whence == AVSEEK_SIZE) {
            const int64_t length = io->feed->length();
            return length > 0 ? length : AVERROR(EPIPE);
        }
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
            return AVERROR_UNKNOWN;
        io->atEnd = false;
        const int64_t at = io->feed->seek(offset, whence);
        return at < 0 ? AVERROR(EPIPE) : at;
    }
    if (whence == SEEK_SET || whence == SEEK_CUR || whence == SEEK_END) {
        io->atEnd = false;
        try {
            // From the demuxer's own offset, not from wherever the accessor was moved.
            const int64_t at = whence == SEEK_CUR ? io->resAc->seek(io->at + offset, Resource::FROM_START)
                                                  : io->resAc->seek(offset, static_cast<Resource::Seek>(whence));
            if (at >= 0)
                io->at = at;
            return at;
        } catch (const std::exception&) {
            return AVERROR(EPIPE);
        }
    }
    if (whence == AVSEEK_SIZE)
        return io->resAc->isLengthKnown() && io->resAc->length() != 0 ? io->resAc->length() : AVERROR(EPIPE);
    return AVERROR_UNKNOWN;
}

bool FFMPEGSource2::initIOContext(const std::shared_ptr<ResAc>& resAc, const std::shared_ptr<OpenFeed>& feed)
{
    auto* buffer = static_cast<unsigned char*>(ffmpeg().av_malloc(kIOBufferSize));
    m_oIO.resAc = resAc;
    m_oIO.feed = feed;
    m_oIO.atEnd = false;
    m_oIO.at = resAc ? resAc->position() : 0;
    AVIOContext* io = buffer ? ffmpeg().avio_alloc_context(buffer, kIOBufferSize, 0, &m_oIO, &avioReadCallback, nullptr,
                                                           &avioSeekCallback)
                             : nullptr;
    if (!io) {
        ffmpeg().av_free(buffer);
        m_oIO.resAc.reset();
        m_oIO.feed.reset();
        try {
            if (resAc)
                resAc->close();
        } catch (const std::exception&) {
        }
        return false;
    }
    m_pIOContext = io;
    return true;
}

void FFMPEGSource2::uninitIOContext()
{
    if (!m_pIOContext)
        return;
    ffmpeg().av_freep(&m_pIOContext->buffer);
    ffmpeg().avio_context_free(&m_pIOContext);
    m_oIO.resAc.reset();
    m_oIO.feed.reset();
}

// ---- queries --------------------------------------------------------------------------------

bool FFMPEGSource2::isOpen() const
{
    return m_oIO.resAc != nullptr || m_oIO.feed != nullptr;
}

URI FFMPEGSource2::uri() const
{
    return m_oIO.resAc ? m_oIO.resAc->effectiveURI() : URI();
}

FFMPEGSource2::AVFormatStreamState* FFMPEGSource2::stateOf(int containerIndex) const
{
    if (containerIndex < 0 || static_cast<size_t>(containerIndex) >= m_aStreamMap.size())
        return nullptr;
    const int i = m_aStreamMap[static_cast<size_t>(containerIndex)];
    return i < 0 ? nullptr : static_cast<AVFormatStreamState*>(streams[static_cast<size_t>(i)].get());
}

const unsigned char* FFMPEGSource2::getExtraData(int32_t index, size_t& size)
{
    size = 0;
    if (index == captionStreamIdx)
        return MMSource2::getExtraData(index, size);
    if (index < 0 || static_cast<size_t>(index) >= streams.size())
        return nullptr;
    const AVStream* s = static_cast<AVFormatStreamState&>(*streams[static_cast<size_t>(index)]).stream;
    if (!s || !s->codecpar->extradata || s->codecpar->extradata_size <= 0)
        return nullptr;
    size = static_cast<size_t>(s->codecpar->extradata_size);
    return s->codecpar->extradata;
}

std::string FFMPEGSource2::getMetaData(const std::string& key)
{
    if (!m_pFormat || !m_pFormat->metadata)
        return std::string();
    const AVDictionaryEntry* e = ffmpeg().av_dict_get(m_pFormat->metadata, key.c_str(), nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

std::string FFMPEGSource2::getStreamMetaData(int32_t index, const std::string& key)
{
    if (index == captionStreamIdx)
        return MMSource2::getStreamMetaData(index, key);
    if (index < 0 || static_cast<size_t>(index) >= streams.size())
        return std::string();
    const AVStream* s = static_cast<AVFormatStreamState&>(*streams[static_cast<size_t>(index)]).stream;
    if (!s || !s->metadata)
        return std::string();
    const AVDictionaryEntry* e = ffmpeg().av_dict_get(s->metadata, key.c_str(), nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

bool FFMPEGSource2::setSink(int32_t index, Sink* sink)
{
    if (!FileSource2::setSink(index, sink))
        return false;
    if (index != captionStreamIdx)
        if (AVStream* s = static_cast<AVFormatStreamState&>(*streams[static_cast<size_t>(index)]).stream)
            s->discard = sink ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    return true;
}

// ---- opening ---------------------------------------------------------------------------------

namespace {

void logMetadata(const AVDictionary* metadata)
{
    if (!metadata || !qovlog::isEnabled(mediaLogger(), qovlog::Level::Debug))
        return;
    QOVLOG_DEBUG(mediaLogger(), "Metadata:");
    const AVDictionaryEntry* e = nullptr;
    while ((e = ffmpeg().av_dict_get(metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        QOVLOG_DEBUG(mediaLogger(), "\t%s = %s", e->key, e->value);
}

bool isParsedVideoCodec(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_MPEG2:
    case QOV_CODEC_MPEG4:
    case QOV_CODEC_WMV3:
    case QOV_CODEC_VC1:
    case QOV_CODEC_H264:
    case QOV_CODEC_HEVC:
    case QOV_CODEC_AV1: return true;
    default: return false;
    }
}

} // namespace

void FFMPEGSource2::addStream(AVStream* stream, const std::string& deviceType, Container* container, uint32_t fpsNum,
                              uint32_t fpsDen, bool& hasVideo, bool& hasAudio)
{
    stream->discard = AVDISCARD_ALL;
    m_aStreamMap.push_back(-1);
    if (stream->disposition == AV_DISPOSITION_ATTACHED_PIC)
        return;
    const AVCodecParameters* par = stream->codecpar;
    std::shared_ptr<StreamInfo> info;
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        info = std::make_shared<VideoStreamInfo>(QOV_CODEC_UNKNOWN);
        hasVideo = true;
        break;
    case AVMEDIA_TYPE_AUDIO:
        info = std::make_shared<AudioStreamInfo>(QOV_CODEC_UNKNOWN);
        hasAudio = true;
        break;
    case AVMEDIA_TYPE_DATA: info = std::make_shared<StreamInfo>(STREAM_TYPE_DATA, QOV_CODEC_UNKNOWN); break;
    case AVMEDIA_TYPE_SUBTITLE: info = std::make_shared<SubtitleStreamInfo>(QOV_CODEC_UNKNOWN, "und", false); break;
    default:
        QOVLOG_INFO(mediaLogger(), "Unsupported media stream: ffmpeg codec id=%d", static_cast<int>(par->codec_id));
        return;
    }
    // A picture or sound stream left out is named once for the medium, after all its streams.
    auto leftOut = [&] {
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            return;
        std::string& name = par->codec_type == AVMEDIA_TYPE_VIDEO ? m_strUnsupportedVideo : m_strUnsupportedAudio;
        if (!name.empty())
            return;
        const AVCodecDescriptor* d = ffmpeg().avcodec_descriptor_get(par->codec_id);
        name = d && d->long_name && *d->long_name ? d->long_name
               : d && d->name                     ? d->name
                                                  : strfmt("FFmpeg codec #%d", static_cast<int>(par->codec_id));
    };
    int nalLengthSize = 0;
    fillStreamInfo(*info, stream, m_pFormat, m_strDemuxer, deviceType, container, nalLengthSize);
    if (par->bit_rate > 0 && static_cast<uint64_t>(par->bit_rate >> 5) > m_uAvailabilityWindow)
        m_uAvailabilityWindow = static_cast<uint64_t>(par->bit_rate >> 5);
    if (info->codec == QOV_CODEC_UNKNOWN) {
        QOVLOG_INFO(mediaLogger(), "Unsupported media stream: ffmpeg codec id=%d", static_cast<int>(par->codec_id));
        leftOut();
        return;
    }
    finishStreamInfo(*info, fpsNum, fpsDen);
    auto state = std::make_unique<AVFormatStreamState>(info, deviceType, container);
    state->stream = stream;
    state->nalLengthSize = nalLengthSize;
    if (info->type == STREAM_TYPE_VIDEO && isParsedVideoCodec(info->codec) &&
        (!state->parser || !state->parser->m_bHasStreamInfo)) {
        QOVLOG_INFO(mediaLogger(), "Unsupported video stream: cannot initialize parser: %s",
                    state->info->getDescription().c_str());
        leftOut();
        return;
    }
    QOVLOG_INFO(mediaLogger(), "Found media stream: %s", state->info->getDescription().c_str());
    logMetadata(stream->metadata);
    streams.push_back(std::move(state));
    m_aStreamMap.back() = static_cast<int>(streams.size() - 1);
}

bool FFMPEGSource2::open(const std::shared_ptr<ResAc>& resAc, const ContentType& type, const std::string& deviceType,
                         bool& hasVideo, bool& hasAudio, ticks delay, uint32_t fpsNum, uint32_t fpsDen, int32_t,
                         int32_t, int32_t, int32_t, const std::string&, const std::string& subtitles,
                         Container* container)
{
    if (!resAc)
        return false;
    return openWith(resAc, nullptr, type, deviceType, hasVideo, hasAudio, delay, fpsNum, fpsDen, subtitles, container);
}

bool FFMPEGSource2::openFed(const std::shared_ptr<OpenFeed>& feed, const ContentType& type,
                            const std::string& deviceType, bool& hasVideo, bool& hasAudio, ticks delay,
                            uint32_t fpsNum, uint32_t fpsDen, int32_t, int32_t, int32_t, int32_t, const std::string&,
                            const std::string& subtitles)
{
    if (!feed)
        return false;
    return openWith(nullptr, feed, type, deviceType, hasVideo, hasAudio, delay, fpsNum, fpsDen, subtitles, nullptr);
}

bool FFMPEGSource2::handOver(const std::shared_ptr<ResAc>& resAc)
{
    if (!m_oIO.feed || !resAc || m_iState.load() != kStateReady)
        return false;
    // The AVIO buffer holds what the feed gave up to its position: the accessor goes on there.
    const int64_t at = m_oIO.feed->position();
    try {
        if (resAc->seek(at, Resource::FROM_START) != at)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    m_oIO.resAc = resAc;
    m_oIO.feed.reset();
    m_oIO.at = at;
    return true;
}

bool FFMPEGSource2::openWith(const std::shared_ptr<ResAc>& resAc, const std::shared_ptr<OpenFeed>& feed,
                             const ContentType& type, const std::string& deviceType, bool& hasVideo, bool& hasAudio,
                             ticks delay, uint32_t fpsNum, uint32_t fpsDen, const std::string& subtitles,
                             Container* container)
{
    if (m_pFormat)
        return false;
    // Closed on failure when it is this thread's; a fed open leaves the accessor to its owner.
    auto closeInput = [&] {
        try {
            if (resAc)
                resAc->close();
        } catch (const std::exception&) {
        }
    };
    hasVideo = false;
    hasAudio = false;
    m_iState.exchange(3);
    audioDelay = delay;
    m_pSplit = nullptr;
    fillFFMPEGTables();

    const std::string mime = type.mimeType();
    const std::string where = feed ? feed->label() : resAc->getURIUserStr();
    auto range = ms_mapFFMPEGMIMETypeToFormat.equal_range(mime);
    const size_t entries = static_cast<size_t>(std::distance(range.first, range.second));
    auto notSupported = [&] {
        mediaAlert(container,
                   strfmt("multimedia MIME type '%s' for URI '%s' not supported", mime.c_str(), where.c_str()));
    };
    const AVInputFormat* demuxer = nullptr;
    if (entries == 0) {
        notSupported();
        return false;
    }
    if (!ffmpegModule()) { // logged once by the module loader
        mediaAlert(container,
                   strfmt("failed opening multimedia parser on URI '%s', MIME type '%s'", where.c_str(), mime.c_str()));
        closeInput();
        return false;
    }
    if (entries == 1) {
        if (range.first->second.empty()) {
            notSupported();
            return false;
        }
        m_strDemuxer = range.first->second;
        demuxer = ffmpeg().av_find_input_format(m_strDemuxer.c_str());
    } else {
        unsigned char buffer[kProbeBytes + AVPROBE_PADDING_SIZE];
        int got = 0;
        try {
            while (got < kProbeBytes) {
                const int64_t n = feed ? feed->read(buffer + got, static_cast<size_t>(kProbeBytes - got))
                                       : static_cast<int64_t>(resAc->read(buffer + got,
                                                                          static_cast<size_t>(kProbeBytes - got), false));
                if (n <= 0)
                    break;
                got += static_cast<int>(n);
            }
        } catch (const std::exception&) {
        }
        if (got < kMinProbeBytes) {
            mediaAlert(container, strfmt("not enough data could be read for probing media type of URI '%s'",
                                         where.c_str()));
        } else {
            std::memset(buffer + got, 0, sizeof buffer - static_cast<size_t>(got));
            QOVLOG_DEBUG(mediaLogger(), "probing URI '%s' with MIME type '%s'", where.c_str(), mime.c_str());
            int best = 0;
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second.empty())
                    continue;
                const AVInputFormat* f = ffmpeg().av_find_input_format(it->second.c_str());
                if (!f)
                    continue;
                AVProbeData probe{};
                probe.buf = buffer;
                probe.buf_size = got;
                const int score = f->read_probe ? f->read_probe(&probe) : 0;
                QOVLOG_DEBUG(mediaLogger(), "format '%s' (%s) probe score = %d", f->name,
                             f->long_name ? f->long_name : "", score);
                if (score > best) {
                    best = score;
                    demuxer = f;
                    m_strDemuxer = it->second;
                }
            }
            if (!demuxer && container)
                mediaAlert(container, strfmt("no multimedia parser successfully probed URI '%s' with MIME type '%s'",
                                             where.c_str(), mime.c_str()));
        }
        try {
            if (feed)
                feed->seek(0, SEEK_SET);
            else
                resAc->seek(0, Resource::FROM_START);
        } catch (const std::exception&) {
        }
    }
    if (!demuxer) {
        notSupported();
        return false;
    }
    auto preRoll = ms_mapFFMPEGFormatToSeekPreRoll.find(m_strDemuxer);
    m_tSeekPreRoll = preRoll != ms_mapFFMPEGFormatToSeekPreRoll.end() ? preRoll->second : ticks(0);
    QOVLOG_DEBUG(flagsLogger(), "setting seek pre-roll to %ldms for format '%s'",
                 static_cast<long>(m_tSeekPreRoll.count() / 1000000), m_strDemuxer.c_str());

    if (!initIOContext(resAc, feed))
        return false;
    m_pFormat = ffmpeg().avformat_alloc_context();
    if (!m_pFormat)
        return false;
    m_pFormat->flags |= AVFMT_FLAG_IGNDTS;
    m_pFormat->pb = m_pIOContext;
    m_pFormat->probesize = kProbeSize;
    m_pFormat->max_analyze_duration = kMaxAnalyzeDuration;

    // The name only labels the input (FFmpeg echoes it into its log): no credentials in it.
    std::string url;
    if (feed) {
        url = feed->url();
    } else {
        URI real = resAc->effectiveURI();
        if (ResourceFactory* f = resAc->factory())
            real = f->getRealURI(real);
        url = real.toUserString(false);
    }
    if (const int opened = ffmpeg().avformat_open_input(&m_pFormat, url.c_str(), demuxer, nullptr); opened < 0) {
        m_pFormat = nullptr; // freed by libavformat
        // FFmpeg's reason tells a file that is no such medium from one cut short.
        char reason[AV_ERROR_MAX_STRING_SIZE] = "";
        if (ffmpeg().av_strerror(opened, reason, sizeof reason) < 0)
            std::snprintf(reason, sizeof reason, "FFmpeg error %d", opened);
        mediaAlert(container, strfmt("failed opening multimedia parser on URI '%s', MIME type '%s': %s", where.c_str(),
                                     mime.c_str(), reason));
        closeInput();
        uninitIOContext();
        return false;
    }
    QOVLOG_DEBUG(mediaLogger(), "opened URI '%s' (MIME '%s') with parser '%s' (%s)", where.c_str(), mime.c_str(),
                 demuxer->name, demuxer->long_name ? demuxer->long_name : "");
    logMetadata(m_pFormat->metadata);
    m_strContentType = mime;
    if (const int found = ffmpeg().avformat_find_stream_info(m_pFormat, nullptr); found < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = "";
        if (ffmpeg().av_strerror(found, reason, sizeof reason) < 0)
            std::snprintf(reason, sizeof reason, "FFmpeg error %d", found);
        mediaAlert(container, strfmt("failed retrieving multimedia info on URI '%s', MIME type '%s': %s", where.c_str(),
                                     mime.c_str(), reason));
        return false;
    }
    m_strUnsupportedVideo.clear();
    m_strUnsupportedAudio.clear();
    refusedStreams.clear();
    for (unsigned i = 0; i < m_pFormat->nb_streams; ++i)
        addStream(m_pFormat->streams[i], deviceType, container, fpsNum, fpsDen, hasVideo, hasAudio);
    // The INFO lines above give FFmpeg's numbers; the integrator reads the file and the codec's
    // name, in the words of the media check.
    if (!m_strUnsupportedVideo.empty() || !m_strUnsupportedAudio.empty()) {
        std::string why;
        if (!m_strUnsupportedVideo.empty())
            why = strfmt("Video codec not supported: %s.", m_strUnsupportedVideo.c_str());
        if (!m_strUnsupportedAudio.empty())
            why += (why.empty() ? "" : " ") + strfmt("Audio codec not supported: %s", m_strUnsupportedAudio.c_str());
        QOVLOG_WARN(mediaLogger(), "Unsupported media '%s': %s", where.c_str(), why.c_str());
        refusedStreams = why;
    } else if (!hasVideo && !hasAudio && feed && feed->cancelled()) {
        // Dropped by the player: the demuxer saw an end where the download stopped.
        QOVLOG_DEBUG(mediaLogger(), "Open of '%s' given up before its streams were read", where.c_str());
    } else if (!hasVideo && !hasAudio && feed && feed->fetchError()) {
        // The demuxer saw an end where the download was cut: the file is not at fault.
        QOVLOG_WARN(mediaLogger(), "Download of '%s' cut short before its streams were read", where.c_str());
    } else if (!hasVideo && !hasAudio) {
        // Opened, yet nothing to show or hear (a damaged index, data streams only): the element
        // stays empty, so the file is named.
        QOVLOG_WARN(mediaLogger(), "Unsupported media '%s': Media does not contain audio or video", where.c_str());
        refusedStreams = "Media does not contain audio or video";
    }
    m_tStartOffset = containerStartTime();
    stretchToContainer();
    afterOpen(deviceType, subtitles, container);
    if (m_uAvailabilityWindow < kMinAvailabilityWindow)
        m_uAvailabilityWindow = kMinAvailabilityWindow;
    m_iState.exchange(kStateReady);
    return true;
}

// A program or transport stream stamps its first picture late (0.54 s, 1.48 s as FFmpeg's muxers
// write them): that picture is time 0 of the medium, as an MP4's first is, so that it shows at
// the item's begin and the item's end shows the last one. The earliest start of the streams that
// are played, found by the stream analysis, for the containers whose times are a system clock
// that starts where the muxer chose (those FFmpeg marks as having clock discontinuities); the
// others count from 0 already (an MP3's start after its encoder delay stays as the file says).
// A clock that wraps its 33 bits soon after the start is unwrapped by libavformat to times before
// 0 up to the wrap (a broadcast recorded from 2.3 s before it starts at -2.3 s): that start is
// time 0 as well, or the pictures before the wrap were never due. Without a start other than 0
// the first packet's time decides (getNextPacket).
ticks FFMPEGSource2::containerStartTime() const
{
    if (!(m_pFormat->iformat->flags & AVFMT_TS_DISCONT))
        return ticks::min();
    ticks earliest = ticks::max();
    for (unsigned i = 0; i < m_pFormat->nb_streams && i < m_aStreamMap.size(); ++i) {
        const AVStream* stream = m_pFormat->streams[i];
        if (m_aStreamMap[i] < 0 || stream->start_time == AV_NOPTS_VALUE)
            continue;
        const AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        const ticks start = toTicks(stream->start_time, stream);
        if (start != ticks::min())
            earliest = std::min(earliest, start);
    }
    return earliest != ticks::max() && earliest != ticks(0) ? earliest : ticks::min();
}

// The demuxer's estimate of a program or transport stream's durations reads the time stamps near
// its end: the pictures an encoder left unstamped there (the last packets with decoding times
// only) are not counted, and the item ended at the last stamped picture, before the pictures the
// timing model times after it and before the end of the sound. The container's duration spans
// the whole (from the earliest start to the latest end of its streams): a picture or sound stream
// that ends sooner by the estimate, by up to kMaxContainerStretch, lasts as long as the container.
// Only durations read from the time stamps: one guessed from the bit rate (a stream that cannot
// be sought to its end) is no better than the stream's own.
void FFMPEGSource2::stretchToContainer()
{
    if (!(m_pFormat->iformat->flags & AVFMT_TS_DISCONT) || m_pFormat->duration <= 0 ||
        m_pFormat->duration == AV_NOPTS_VALUE || m_pFormat->duration_estimation_method != AVFMT_DURATION_FROM_PTS)
        return;
    const ticks whole = num_ticks(m_pFormat->duration, AV_TIME_BASE);
    for (auto& state : streams) {
        StreamInfo* info = state->info.get();
        if (!info || (info->type != STREAM_TYPE_VIDEO && info->type != STREAM_TYPE_AUDIO))
            continue;
        if (info->duration.isResolved() && info->duration.ticks < whole &&
            whole - info->duration.ticks <= ticks(kMaxContainerStretch))
            info->duration = ClockValue(whole);
    }
}

} // namespace svg
