#include "device/svglib/media/VideoMedia.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/HTMLImageElement.h"
#include "device/svglib/dom/PixbufFactory.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/graphics/PaintServer.h"
#include "device/svglib/graphics/Pixbuf.h"
#include "device/svglib/media/AudioContext.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FileSource2.h"
#include "device/svglib/media/SubtitlePage.h"
#include "device/svglib/media/SubtitleSink2.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/AudioStreamChoice.h"
#include "device/svglib/media/internal/FrameGap.h"
#include "device/svglib/media/internal/LearntDurations.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/media/internal/SourceOpening.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/smil/ViewPort.h"
#include "utils/QOVSerial.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace svg {

namespace {

LearntDurations& learnt()
{
    static LearntDurations s(VideoMedia::kMaxLearntDurations);
    return s;
}

const VideoStreamInfo* videoInfo(MMSource2* source, int32_t index)
{
    if (!source || index < 0 || static_cast<size_t>(index) >= source->streams.size())
        return nullptr;
    const StreamInfo* info = source->streams[static_cast<size_t>(index)]->info.get();
    return info && info->type == STREAM_TYPE_VIDEO ? dynamic_cast<const VideoStreamInfo*>(info) : nullptr;
}

int32_t firstVideo(MMSource2* source)
{
    if (!source)
        return -1;
    for (size_t i = 0; i < source->streams.size(); ++i)
        if (videoInfo(source, static_cast<int32_t>(i)))
            return static_cast<int32_t>(i);
    return -1;
}

int64_t utcNow(Container* container)
{
    if (container && container->topLevel()) {
        const int64_t t = container->topLevel()->networkClock().ticks.count();
        if (t > 0)
            return t;
    }
    return UTCClockValue::now().ticks.count();
}

// Why a file whose container opened has nothing to play: no picture or sound stream it decodes
// (each refused, or none there), as its source said. Empty when it has one, or for a live source.
std::string nothingPlayable(const MMSource2* source)
{
    if (!source || source->sourceType != MMSource2::SOURCE_FILE || source->state() != MMSource2::kStateReady)
        return {};
    for (const auto& stream : source->streams)
        if (stream->info && (stream->info->type == STREAM_TYPE_VIDEO || stream->info->type == STREAM_TYPE_AUDIO))
            return {};
    // Only what the source itself refused: a copy cut short or given up also opens with no stream,
    // and is asked for again rather than ended.
    return source->refusedStreams;
}

int64_t referenceTime(Container* container, int64_t fallback)
{
    if (container && container->topLevel()) {
        const int64_t t = container->topLevel()->wallClock().ticks.count();
        if (t > 0)
            return t;
    }
    return fallback;
}

} // namespace


VideoMedia::VideoMedia(Container* container) : MediaPlayer::Media(MediaPlayer::MEDIA_VIDEO, container) {}

VideoMedia::~VideoMedia()
{
    closeSource();
    m_pResAc.reset();
    m_pMaskResAc.reset();
    m_pDot.reset();
}

std::string VideoMedia::uriKey() const
{
    return m_pResAc ? m_pResAc->effectiveURI().toString() : std::string();
}

std::string VideoMedia::uriUser() const
{
    return m_pResAc ? m_pResAc->getURIUserStr() : std::string();
}

bool VideoMedia::learntDuration(const std::string& uri, ticks& duration)
{
    return learnt().find(uri, duration);
}

void VideoMedia::rememberDuration(const std::string& uri, ticks duration)
{
    learnt().remember(uri, duration);
}

void VideoMedia::forgetLearntDurations()
{
    learnt().clear();
}

size_t VideoMedia::learntDurationCount()
{
    return learnt().size();
}

MediaPlayer::Media* VideoMedia::make(const VideoMediaRequest& r)
{
    auto media = std::make_unique<VideoMedia>(r.container);
    const ContentType type = MultiMedia::retypeFromUri(r.resource, r.type, false);
    const bool ok = media->open(r.resource, type, r.flag, ticks(r.buffering), ticks(r.audioDelay), r.streamingEngine,
                                r.transport, r.packetization, r.option, r.unsignedSettings[0], r.unsignedSettings[1],
                                r.intSettings[0], r.intSettings[2], r.intSettings[1], r.intSettings[3], r.audioTrack,
                                r.subtitleTrack, r.subtitleFormat, r.syncVariable, r.maskResource);
    if (!ok && !r.flag)
        return nullptr;
    return media.release();
}

bool VideoMedia::soundOnly() const
{
    if (!m_pSource || m_pSource->state() != MMSource2::kStateReady || firstVideo(m_pSource.get()) >= 0)
        return false;
    for (const auto& stream : m_pSource->streams)
        if (stream->info && stream->info->type == STREAM_TYPE_AUDIO)
            return true;
    return false;
}

bool VideoMedia::naturalSize(const std::shared_ptr<ResAc>& resource, const ContentType& type,
                             std::shared_ptr<void>& lookup, float& width, float& height)
{
    width = height = 0;
    if (!resource)
        return true;
    MMSource2UPtr source;
    // A plain network accessor too (a script `Image`'s own): the worker reads a copy of it.
    if (SourceOpening::fromFile(*resource) || resource->type() == ResAc::TYPE_NET) {
        // The container is read on a worker, as a clip's is: a slow link never holds the frame.
        struct Lookup {
            std::unique_ptr<SourceOpening> opening;
            bool pending = false;
        };
        if (!lookup) {
            auto made = std::make_shared<Lookup>();
            SourceOpening::Request request;
            request.mimeType = type.mimeType();
            if (!SourceOpening::start(made->opening, made->pending, resource, std::move(request), source, nullptr)) {
                lookup = std::move(made);
                return false;
            }
        } else {
            auto* going = static_cast<Lookup*>(lookup.get());
            std::string alerts;
            if (!SourceOpening::step(going->opening, going->pending, source, alerts))
                return false;
            lookup.reset();
            if (!alerts.empty())
                mediaAlert(nullptr, alerts);
        }
    } else {
        // Neither a file nor the network: opened here, as a clip from it is.
        source.reset(FFMPEGSource2Factory());
        bool hasVideo = false, hasAudio = false;
        if (source && !source->open(resource, type, "", hasVideo, hasAudio, ticks(0), 0, 0, -1, -1, -1, -1, "", "",
                                    nullptr))
            source.reset();
    }
    const VideoStreamInfo* video = source ? videoInfo(source.get(), firstVideo(source.get())) : nullptr;
    if (!video)
        return true;
    height = float(video->height);
    width = float(video->width);
    if (video->sarNum != video->sarDen && video->sarNum > 0 && video->sarDen > 0)
        width = width * float(video->sarNum) / float(video->sarDen);
    if (!(width > 0 && height > 0))
        width = height = 0;
    return true;
}

[[maybe_unused]] const bool gs_bImageVideoSizeHooked = (HTMLImageElement::ms_pfnVideoSize = &VideoMedia::naturalSize, true);

void VideoMedia::dropMaskSource(Container* container, const char* alert)
{
    if (alert)
        mediaAlert(container, alert);
    m_pMaskSource.reset();
}

bool VideoMedia::open(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool fileSourcesOnly,
                      ticks buffering, ticks audioDelay, StreamingEngine engine, StreamingTransport transport,
                      StreamingPacketization packetization, bool silent, uint32_t fpsNum, uint32_t fpsDen,
                      int32_t program, int32_t audioPID, int32_t videoPID, int32_t subtitlesPID,
                      const std::string& audio, const std::string& subtitles, const std::string& subtitlesFormat,
                      const std::string& syncVar, const std::shared_ptr<ResAc>& mask)
{
    m_iVideoIdx = m_iAudioIdx = m_iSubtitleIdx = m_iMaskIdx = -1;
    m_iOpenBegunAt = m_iStepTime;
    // A reopen on a worker tells the length it had until the new open says otherwise.
    const ClockValue before = m_pResAc == resource ? naturalDuration : ClockValue(ClockValue::Indefinite, ticks(0));
    if (qovlog::isEnabled(mediaLogger(), qovlog::Level::Trace))
        QOVLOG_TRACE(mediaLogger(), "VideoMedia %p open(): %s (%s)", static_cast<void*>(this),
                     resource ? resource->getURIUserStr().c_str() : "", type.mimeType().c_str());
    m_bNeedsConnect = false;
    durationKnown = false;
    refusedStreams.clear();
    ended = false;
    m_tBuffering = buffering;
    m_tAudioDelay = audioDelay;
    sourceType = 0;
    naturalDuration = ClockValue(ClockValue::Indefinite, ticks(0));
    m_oWaitingStart = ClockValue(ClockValue::Indefinite, ticks(0));
    m_iEngine = engine;
    m_iTransport = transport;
    m_iPacketization = packetization;
    m_iProgram = program;
    m_iAudioPID = audioPID;
    m_iVideoPID = videoPID;
    m_iSubtitlesPID = subtitlesPID;
    m_strAudio = audio;
    m_strSubtitles = subtitles;
    m_strSubtitlesFormat = subtitlesFormat;
    m_strSyncVar = syncVar;
    m_bSilent = silent;
    m_nFpsNum = fpsNum;
    m_nFpsDen = fpsDen;
    m_pOpening.reset();
    m_bRedirecting = false;
    m_pMaskOpening.reset();
    m_strOpenAlerts.clear();
    // A mask opens beside its video, on a worker too; a mask that is no file is dropped below.
    const bool maskOnWorker = mask && !fileSourcesOnly && SourceOpening::suits(*mask, type.mimeType());
    if ((!mask || maskOnWorker) && resource && SourceOpening::suits(*resource, type.mimeType())) {
        // A file's container is read on a worker: its header over a slow link never holds the
        // frame loop. advance takes the source once it is open.
        SourceOpening::Request request;
        request.mimeType = type.mimeType();
        request.deviceType = QOVSerial::ms_strDeviceType;
        request.audioDelay = audioDelay;
        request.fpsNum = fpsNum;
        request.fpsDen = fpsDen;
        request.program = program;
        request.audioPID = audioPID;
        request.videoPID = videoPID;
        request.subtitlesPID = subtitlesPID;
        request.audio = audio;
        request.subtitles = subtitles;
        naturalDuration = before;
        sourceType = MMSource2::SOURCE_FILE;
        if (m_pResAc != resource)
            m_pResAc = resource;
        m_oType = type;
        m_pMaskSource.reset();
        m_pMaskResAc = mask;
        bool maskPending = false;
        if (mask) {
            SourceOpening::Request maskRequest; // pictures only, as the main video's type
            maskRequest.mimeType = type.mimeType();
            maskRequest.deviceType = QOVSerial::ms_strDeviceType;
            if (SourceOpening::start(m_pMaskOpening, maskPending, mask, std::move(maskRequest), m_pMaskSource,
                                     m_pContainer))
                maskTaken(m_pContainer, std::string());
        }
        // A waited-for open (SourceOpening::waitedFor) leaves the medium as an open on this
        // thread does: a clip at a document's restart shows its first picture in its first frame.
        const bool done =
            SourceOpening::start(m_pOpening, openPending, resource, std::move(request), m_pSource, m_pContainer);
        if (done && !m_pSource) {
            m_pMaskOpening.reset();
            sourceType = 0;
            return false;
        }
        openPending = !done || maskPending;
        if (openPending)
            return true; // taken by a later frame (takeOpened)
        sourceHere(m_pContainer);
        if (m_bSoundAloneElsewhere && soundOnly())
            return true;
        m_bNeedsConnect = true;
        sourceOpened();
        return true;
    }
    if (!fileSourcesOnly && resource && SourceOpening::fromFile(*resource) &&
        SourceOpening::isRedirection(type.mimeType())) {
        // The small file that names a stream is read on a worker; the stream is followed once its
        // text is here (followRedirection).
        m_pResAc = resource;
        m_oType = type;
        m_bRedirecting = openPending = true;
        return !SourceOpening::startText(m_pOpening, resource, type.mimeType()) || followRedirection();
    }
    m_pSource = MMSource2::openResAc(resource, type.mimeType(), m_pContainer, !MediaPlayer::ms_bAudioMute, true,
                                     fileSourcesOnly, buffering, audioDelay, engine, transport, packetization, fpsNum,
                                     fpsDen, program, audioPID, videoPID, subtitlesPID, audio, subtitles, syncVar);
    if (!m_pSource)
        return false;
    sourceType = m_pSource->sourceType;
    if (m_pResAc != resource)
        m_pResAc = resource;
    m_oType = type;
    m_bNeedsConnect = true;
    if (mask && !fileSourcesOnly && m_pSource->sourceType == MMSource2::SOURCE_FILE) {
        m_pMaskSource = MMSource2::openResAc(mask, type.mimeType(), m_pContainer, false, true, false, ticks(0),
                                             ticks(0), 0, 0, 0, 0, 0, -1, -1, -1, -1, "", "", "");
        if (!m_pMaskSource)
            mediaAlert(m_pContainer, "Cannot open video mask");
        else if (m_pMaskSource->sourceType != MMSource2::SOURCE_FILE)
            dropMaskSource(m_pContainer, "Video mask cannot be a streaming source");
        m_pMaskResAc = mask;
    }
    sourceOpened();
    return true;
}

void VideoMedia::sourceOpened()
{
    if (m_pSource->state() != MMSource2::kStateReady)
        return;
    if (m_pMaskSource && m_pMaskSource->state() != MMSource2::kStateReady)
        return;
    const VideoStreamInfo* main = videoInfo(m_pSource.get(), firstVideo(m_pSource.get()));
    refusedStreams = nothingPlayable(m_pSource.get());
    if (!main) {
        naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
        return;
    }
    naturalDuration = main->duration;
    ticks remembered;
    if (!naturalDuration.isResolved() && naturalDuration.kind == ClockValue::Indefinite &&
        learntDuration(uriKey(), remembered))
        naturalDuration = ClockValue(ClockValue::Resolved, remembered);
    if (m_pMaskSource) {
        const VideoStreamInfo* m = videoInfo(m_pMaskSource.get(), firstVideo(m_pMaskSource.get()));
        if (!m) {
            dropMaskSource(m_pContainer, "No video stream found in video mask");
        } else if (m->duration.kind != main->duration.kind ||
                   (m->duration.isResolved() && m->duration.ticks != main->duration.ticks)) {
            dropMaskSource(m_pContainer, "Video mask must have the same duration as main video");
        } else if (uint64_t(main->rateDen) * m->rateNum != uint64_t(m->rateDen) * main->rateNum) {
            dropMaskSource(m_pContainer, "Video mask must have the same frame rate as main video");
        } else if (m->width != main->width || m->height != main->height) {
            dropMaskSource(m_pContainer, "Video mask must have the same width and height as main video");
        } else if (int64_t(main->sarDen) * m->sarNum != int64_t(m->sarDen) * main->sarNum) {
            dropMaskSource(m_pContainer, "Video mask must have the same pixel aspect ratio as main video");
        } else if (m->rotation != main->rotation) {
            dropMaskSource(m_pContainer, "Video mask must have the same rotation as main video");
        }
    }
}

void VideoMedia::sourceHere(Container* where)
{
    // What the worker could not ask the document.
    const bool preview = where && where->topLevel() && where->topLevel()->previewMode() > 0;
    for (MMSource2* source : {m_pSource.get(), m_pMaskSource.get()})
        if (source)
            for (auto& stream : source->streams)
                if (auto* file = dynamic_cast<FileSource2::StreamState*>(stream.get()))
                    file->previewMode = preview;
    if (m_iMaxDemux >= 0)
        m_pSource->setMaxDemuxingBufferSize(static_cast<uint32_t>(m_iMaxDemux));
    sourceType = m_pSource->sourceType;
}

bool VideoMedia::followRedirection()
{
    const RedirectionText text = m_pOpening->text();
    m_pOpening.reset();
    m_bRedirecting = false;
    openPending = false;
    m_pSource = MMSource2::openResAc(m_pResAc, m_oType.mimeType(), m_pContainer, !MediaPlayer::ms_bAudioMute, true,
                                     false, m_tBuffering, m_tAudioDelay, m_iEngine, m_iTransport, m_iPacketization,
                                     m_nFpsNum, m_nFpsDen, m_iProgram, m_iAudioPID, m_iVideoPID, m_iSubtitlesPID,
                                     m_strAudio, m_strSubtitles, m_strSyncVar, &text);
    if (!m_pSource)
        return false;
    sourceType = m_pSource->sourceType;
    m_bNeedsConnect = true;
    sourceOpened();
    return true;
}

void VideoMedia::maskTaken(Container* where, const std::string& alerts)
{
    if (!alerts.empty())
        mediaAlert(where, alerts);
    if (!m_pMaskSource)
        mediaAlert(where, "Cannot open video mask"); // the video plays without it
}

bool VideoMedia::takeOpened(Container* container)
{
    Container* where = container ? container : m_pContainer;
    if (m_bRedirecting) {
        if (!m_pOpening->pump())
            return false;
        if (followRedirection())
            return true;
        // As an open on this thread that fails: the item ends.
        openFailure = "it does not open as '" + m_oType.mimeType() + "'";
        mediumFailed(container);
        return false;
    }
    // The video and its mask open side by side; the medium is here once both ended.
    bool pending = true;
    std::string fetch;
    if (m_pOpening && SourceOpening::step(m_pOpening, pending, m_pSource, m_strOpenAlerts, &fetch) && !m_pSource)
        m_pMaskOpening.reset(); // the video failed: its item ends without waiting for the mask
    if (m_pMaskOpening) {
        std::string maskAlerts;
        if (SourceOpening::step(m_pMaskOpening, pending, m_pMaskSource, maskAlerts))
            maskTaken(where, maskAlerts);
    }
    openPending = m_pOpening || m_pMaskOpening;
    if (openPending)
        return false;
    // A new pass whose fetch failed keeps the pass before's last picture until the next pass
    // asks again: the item goes on, its region never empty between two pictures of its clip.
    if (!m_pSource && (!fetch.empty() || (m_pResAc && m_pResAc->cutUnderReader())) && holdForNextPass()) {
        QOVLOG_DEBUG(mediaLogger(), "The next pass of %s could not be fetched; its last picture stays until the "
                                    "pass after asks again", uriUser().c_str());
        m_strOpenAlerts.clear();
        return false;
    }
    if (!m_pSource && !fetch.empty()) {
        fetchFailure = fetch;
        m_strOpenAlerts.clear();
        mediumFailed(container);
        return false;
    }
    const std::string alerts = std::move(m_strOpenAlerts);
    m_strOpenAlerts.clear();
    if (!m_pSource) {
        // As an open on this thread that fails: the item ends with the open's reasons.
        openFailure = alerts.empty() ? "it does not open as '" + m_oType.mimeType() + "'" : alerts;
        mediumFailed(container);
        return false;
    }
    if (!alerts.empty())
        mediaAlert(where, alerts);
    sourceHere(where);
    if (m_bSoundAloneElsewhere && soundOnly())
        return false; // its owner plays it as sound
    m_bNeedsConnect = true;
    const ClockValue before = naturalDuration;
    sourceOpened();
    // Learnt after the item's media step read it (an open on this thread told it there).
    if (!(before.kind == naturalDuration.kind && (!before.isResolved() || before.ticks == naturalDuration.ticks)))
        durationKnown = true;
    return true;
}

void VideoMedia::chooseStreams(int32_t& video, int32_t& audio, int32_t& subtitle, int32_t& page) const
{
    video = audio = subtitle = page = -1;
    if (!m_pSource)
        return;
    AudioStreamChoice choice(m_strAudio);
    int32_t bitmap = -1, bitmapPage = -1, text = -1, textPage = -1;
    for (size_t i = 0; i < m_pSource->streams.size(); ++i) {
        const StreamInfo* info = m_pSource->streams[i]->info.get();
        if (!info)
            continue;
        const auto index = static_cast<int32_t>(i);
        if (info->type == STREAM_TYPE_VIDEO) {
            if (video < 0)
                video = index;
        } else if (info->type == STREAM_TYPE_AUDIO) {
            const auto* a = dynamic_cast<const AudioStreamInfo*>(info);
            if (!a)
                continue;
            if (choice.offer(*a))
                audio = index;
        } else if (info->type == STREAM_TYPE_SUBTITLE && !m_strSubtitles.empty()) {
            const auto* s = dynamic_cast<const SubtitleStreamInfo*>(info);
            int32_t selector = -1;
            if (!s || !s->languageMatches(m_strSubtitles, selector))
                continue;
            if (s->isBitmap) {
                if (bitmap < 0) {
                    bitmap = index;
                    bitmapPage = selector;
                }
            } else if (text < 0) {
                text = index;
                textPage = selector;
            }
        }
    }
    if (bitmap >= 0) {
        subtitle = bitmap;
        page = bitmapPage;
    } else if (text >= 0) {
        subtitle = text;
        page = textPage;
    }
}

bool VideoMedia::connect(PaintCtx* ctx)
{
    int32_t page = -1;
    chooseStreams(m_iVideoIdx, m_iAudioIdx, m_iSubtitleIdx, page);
    const VideoStreamInfo* video = videoInfo(m_pSource.get(), m_iVideoIdx);
    if (!video)
        return false;
    if (m_pMaskSource) {
        m_iMaskIdx = firstVideo(m_pMaskSource.get());
        if (m_iMaskIdx < 0)
            return false;
        m_pMaskSink = std::make_unique<VideoSink2>();
    }
    const std::string name = uriUser();
    if (!m_oVideoSink.init(m_pSource->streams[size_t(m_iVideoIdx)]->info, ctx, name, false))
        return false;
    if (!m_pSource->setSink(m_iVideoIdx, &m_oVideoSink))
        return false;
    if (m_pMaskSink) {
        const std::string maskName = m_pMaskResAc ? m_pMaskResAc->getURIUserStr() : std::string();
        if (!m_pMaskSink->init(m_pMaskSource->streams[size_t(m_iMaskIdx)]->info, ctx, maskName, true))
            return false;
        if (!m_pMaskSource->setSink(m_iMaskIdx, m_pMaskSink.get()))
            return false;
    }
    m_pSubtitleSink.reset();
    if (m_iSubtitleIdx >= 0) {
        auto info = std::dynamic_pointer_cast<SubtitleStreamInfo>(m_pSource->streams[size_t(m_iSubtitleIdx)]->info);
        auto sink = std::make_unique<SubtitleSink2>();
        if (info && sink->init(info, page, video->width, video->height, m_strSubtitlesFormat, ctx, m_pContainer, name) &&
            m_pSource->setSink(m_iSubtitleIdx, sink.get()))
            m_pSubtitleSink = std::move(sink);
    }
    ClockValue d = video->duration;
    ticks remembered;
    if (d.kind == ClockValue::Indefinite && learntDuration(uriKey(), remembered))
        d = ClockValue(ClockValue::Resolved, remembered);
    if (!(d.kind == naturalDuration.kind && (!d.isResolved() || d.ticks == naturalDuration.ticks))) {
        naturalDuration = d;
        durationKnown = true;
    }
    PaintCtx* top = ctx ? ctx->getRoot() : nullptr;
    AudioContext* audio = top ? top->getAudioContext() : nullptr;
    if (m_iAudioIdx >= 0 && !MediaPlayer::ms_bAudioMute && audio) {
        auto info = std::dynamic_pointer_cast<AudioStreamInfo>(m_pSource->streams[size_t(m_iAudioIdx)]->info);
        if (info && m_oAudioSink.init(info, audio, m_pContainer) && m_pSource->setSink(m_iAudioIdx, &m_oAudioSink))
            m_pSource->audioFeedAhead = ticks(soundFeedAhead(audio->feedAhead().count(), true));
    }
    if (top)
        m_pSource->tuneDelay(top->getMaxRenderingDelay());
    m_fVbWidth = static_cast<float>(video->width);
    m_fVbHeight = static_cast<float>(video->height);
    return true;
}

void VideoMedia::closeSource()
{
    m_pOpening.reset(); // cancelled; its worker ends by itself
    m_bRedirecting = false;
    m_pMaskOpening.reset();
    m_strOpenAlerts.clear();
    openPending = false;
    m_pHeld.reset();
    m_bHeldForNextPass = false;
    m_oAudioSink.reset();
    m_oVideoSink.reset();
    if (m_pMaskSink)
        m_pMaskSink->reset();
    // The source may still hold the sinks: it goes before them.
    m_pSource.reset();
    m_pMaskSource.reset();
    m_bSourcePictured = false;
    m_pSubtitleSink.reset();
    m_fVbWidth = m_fVbHeight = 0;
    m_iVideoIdx = m_iAudioIdx = m_iSubtitleIdx = m_iMaskIdx = -1;
    m_pMaskSink.reset();
}

bool VideoMedia::rewindFile()
{
    auto* file = dynamic_cast<FileSource2*>(m_pSource.get());
    auto* mask = dynamic_cast<FileSource2*>(m_pMaskSource.get());
    if (!file || m_pSource->sourceType != MMSource2::SOURCE_FILE || m_bNeedsConnect || !m_pSource->isOpen() ||
        m_iVideoIdx < 0 || !m_oVideoSink.hasSurface() || (m_pMaskSource && !mask))
        return false;
    if (!file->rewind() || (mask && !mask->rewind()))
        return false;
    m_bSourcePictured = false;
    // The sound queued for the previous pass goes; the pictures are timed as after an open.
    m_oAudioSink.restart();
    m_oVideoSink.restartModels();
    if (m_pMaskSink)
        m_pMaskSink->restartModels();
    // The pass starts as after an open: not ended, with the duration an open gives. The end of
    // the previous pass, left standing, ended this one at its first frame and put the next one
    // a whole duration later, this one showing its first picture all the while.
    ended = false;
    durationKnown = false;
    if (const VideoStreamInfo* video = videoInfo(m_pSource.get(), m_iVideoIdx)) {
        ClockValue d = video->duration;
        ticks remembered;
        if (d.kind == ClockValue::Indefinite && learntDuration(uriKey(), remembered))
            d = ClockValue(ClockValue::Resolved, remembered);
        naturalDuration = d;
    }
    return true;
}

bool VideoMedia::downloading() const
{
    return m_pOpening && !m_bRedirecting && m_pOpening->downloading();
}

bool VideoMedia::restart()
{
    // The open's worker still receives the download of the pass before: the new pass plays it
    // from its start once it is open, the last picture held meanwhile. Cancelled and asked again,
    // a download longer than a pass never ended (each loop point cut the one before) and the
    // region showed the page. A request not answered yet is asked again as before.
    if (!m_pMaskOpening && downloading())
        return true;
    // An open (or its source, taken) that nothing of was shown yet and that began in the pass this
    // restart starts (at or after its begin) is that pass's own: the timing's restart comes a step
    // after the open when it folds the passes missed while the clip could not be fetched. Asked
    // again, each such restart was one more request of the clip at once. An older one is asked
    // again: a server that never answers is not waited for past the pass the request was made for.
    const bool ownOpen =
        (m_pOpening && !m_bRedirecting) || (m_pSource && m_pSource->sourceType == MMSource2::SOURCE_FILE);
    if (ownOpen && !m_pMaskResAc && !m_bSourcePictured && passBegin >= 0 && m_iOpenBegunAt >= passBegin)
        return true;
    // A file's source showed nothing of the pass it was opened for (it opened past that pass's end):
    // this pass plays it from its start, untouched yet (not connected) or out of the whole body
    // held. Asked again, that first pass was thrown away unseen and the region stayed empty for
    // a whole download more.
    if (!m_bSourcePictured && m_pSource && m_pSource->sourceType == MMSource2::SOURCE_FILE && !m_pMaskResAc &&
        m_pResAc && (m_bNeedsConnect || (m_pResAc->wholeHere() && rewindFile()))) {
        ended = false;
        return true;
    }
    // The versions the sources read (a validator and a length tell one from another).
    const std::string tag = m_pResAc ? m_pResAc->eTag() : std::string();
    const int64_t length = m_pResAc ? m_pResAc->length() : -1;
    const std::string maskTag = m_pMaskResAc ? m_pMaskResAc->eTag() : std::string();
    const int64_t maskLength = m_pMaskResAc ? m_pMaskResAc->length() : -1;
    // Over the network the open's worker fetches (SourceOpening): a restart then opens anew.
    const bool opensItself = m_pResAc && !m_pMaskResAc && SourceOpening::suits(*m_pResAc, m_oType.mimeType());
    bool left = false;
    try {
        if (m_pResAc)
            fetchAgain(*m_pResAc, opensItself, left);
        bool maskLeft = false;
        if (m_pMaskResAc)
            fetchAgain(*m_pMaskResAc, false, maskLeft);
    } catch (const std::exception&) {
        // Refused for now (a failure whose retry is not due): the next pass asks again.
        if (holdForNextPass())
            return true;
        closeSource();
        return false;
    }
    fetchLeftAtRestart = left;
    // A file played again from its start keeps its source, sinks and decoders. Opened anew, its
    // new decoder made a second ring of pictures while the first still had recorded frames to
    // show: two pipelines at every loop point. Only over the version it opened, though: the
    // source's index and offsets are that version's, and read in another one they decode
    // nothing (one still picture). Another version is opened anew and plays from its start.
    const bool same = !left && m_pResAc && m_pResAc->eTag() == tag && m_pResAc->length() == length &&
                      (!m_pMaskResAc || (m_pMaskResAc->eTag() == maskTag && m_pMaskResAc->length() == maskLength));
    if (same && rewindFile())
        return true;
    // Opened anew, the medium has no picture until its decoder makes one: the last one stays
    // on screen meanwhile.
    std::unique_ptr<VideoSurface> held = takePicture();
    if (held)
        m_pHeld = std::move(held);
    if (!m_pResAc)
        return false;
    const std::shared_ptr<ResAc> resource = m_pResAc;
    const ContentType type = m_oType;
    const std::shared_ptr<ResAc> mask = m_pMaskResAc;
    return open(resource, type, false, m_tBuffering, m_tAudioDelay, m_iEngine, m_iTransport, m_iPacketization,
                m_bSilent, m_nFpsNum, m_nFpsDen, m_iProgram, m_iAudioPID, m_iVideoPID, m_iSubtitlesPID, m_strAudio,
                m_strSubtitles, m_strSubtitlesFormat, m_strSyncVar, mask);
}

void VideoMedia::clearAllCache(PaintCtx* ctx)
{
    m_pHeld.reset(); // made on the device that drops what it prepared
    m_oVideoSink.clearAllCache(ctx);
    if (m_pMaskSink)
        m_pMaskSink->clearAllCache(ctx);
    if (m_pSubtitleSink)
        m_pSubtitleSink->clearAllCache(ctx);
    m_pDot.reset();
}

void VideoMedia::setMaxDemuxingBufferSize(int64_t size)
{
    m_iMaxDemux = std::clamp<int64_t>(size, 0, UINT32_MAX);
    if (m_pSource)
        m_pSource->setMaxDemuxingBufferSize(static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX)));
}

int64_t VideoMedia::getNativeFrameDur()
{
    const VideoStreamInfo* v = videoInfo(m_pSource.get(), firstVideo(m_pSource.get()));
    if (!v)
        return -1;
    if (v->frameDuration.count() > 0)
        return v->frameDuration.count();
    if (v->rateNum && v->rateDen)
        return int64_t(1000000000) * v->rateDen / v->rateNum;
    return -1;
}

bool VideoMedia::getMediaSize(float& width, float& height) const
{
    const VideoStreamInfo* v = videoInfo(m_pSource.get(), m_iVideoIdx);
    if (!v || v->width == 0 || v->height == 0)
        return false;
    width = static_cast<float>(v->width);
    height = static_cast<float>(v->height);
    if (v->rotation == 90 || v->rotation == 270)
        std::swap(width, height);
    return true;
}

const VideoParams* VideoMedia::getVideoParams() const
{
    const VideoStreamInfo* v = videoInfo(m_pSource.get(), m_iVideoIdx);
    return v ? static_cast<const VideoParams*>(v) : nullptr;
}

void VideoMedia::setViewportAndFill(float x, float y, float width, float height, const std::string& aspect,
                                    const PaintSpec& fill, float fillOpacity, AlignPoint align, float alignX,
                                    float alignY, Fit fit)
{
    m_fX = x;
    m_fY = y;
    m_fWidth = width;
    m_fHeight = height;
    m_strAspect = aspect;
    m_oFill = fill;
    m_fFillOpacity = fillOpacity;
    m_eAlign = align;
    m_fAlignX = alignX;
    m_fAlignY = alignY;
    m_eFit = fit;
}

void VideoMedia::learnDuration()
{
    auto* file = dynamic_cast<FileSource2*>(m_pSource.get());
    if (!m_pSource || m_pSource->sourceType != MMSource2::SOURCE_FILE || !file || !file->ended)
        return;
    int64_t q = -1;
    for (auto& stream : m_pSource->streams) {
        int64_t end = -1;
        if (stream->info && stream->info->duration.isResolved()) {
            end = stream->info->duration.ticks.count();
        } else if (auto* st = dynamic_cast<FileSource2::StreamState*>(stream.get())) {
            if (st->lastOutPts != ticks::min())
                end = (st->lastOutPts + st->lastOutDuration).count();
        }
        q = std::max(q, end);
    }
    if (q <= 0) {
        ended = true;
        if (!naturalDuration.isResolved())
            naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
    } else if (naturalDuration.isResolved() && naturalDuration.ticks.count() == q) {
        ended = true;
    } else {
        naturalDuration = ClockValue(ClockValue::Resolved, ticks(q));
        durationKnown = true;
        rememberDuration(uriKey(), ticks(q));
        ended = true;
    }
}

void VideoMedia::renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, const Matrix&, float opacity,
                          const vector<Region>& clip, Container* container, float volume, SoundAlign align)
{
    durationKnown = false;
    ended = false;
    if (m_bLearntAhead) {
        // What a preparation before the begin learnt (a stream that cannot be connected: no
        // duration) is told at the begin, where it would have been learnt without it.
        durationKnown = true;
        m_bLearntAhead = false;
    }
    if (m_iTransformBehavior == 0 && ctx && m_oFill.kind != PaintSpec::KindNone) {
        PaintServer server;
        float factor = 1;
        server.set(m_oFill, container, time, nullptr, &factor);
        ctx->fillViewPort(m_fX, m_fY, m_fWidth, m_fHeight, ctm, server, m_fFillOpacity * factor, clip,
                          SVG::profiling() ? uriUser() : std::string());
    }
    const int32_t s = advance(time, ctx, container, volume, align);
    if (ctx)
        paintPicture(time, ctx, ctm, opacity, clip, container, s);
}

void VideoMedia::tellStep(int64_t time)
{
    m_iStepTime = time;
    // The open the medium was made with began before any step was told: in this one.
    if (m_pOpening && m_iOpenBegunAt < 0)
        m_iOpenBegunAt = time;
}

void VideoMedia::openStep()
{
    if (opening())
        takeOpened(m_pContainer);
}

void VideoMedia::prepare(PaintCtx* ctx, Container* container)
{
    // Only a file: a live stream's pictures are due when they come, not at a begin.
    if (!ctx || (!opening() && (!m_pSource || m_pSource->sourceType != MMSource2::SOURCE_FILE)))
        return;
    advance(ClockValue(ticks(0)), ctx, container, 0.0f, SoundAlignNone);
    // The item has not begun: nothing it learnt ends it or times it yet.
    m_bLearntAhead = m_bLearntAhead || durationKnown;
    durationKnown = false;
    ended = false;
}

std::unique_ptr<VideoSurface> VideoMedia::takePicture()
{
    std::unique_ptr<VideoSurface> last;
    if (!m_pMaskSink && m_pSource && m_pSource->sourceType == MMSource2::SOURCE_FILE)
        last = m_oVideoSink.takeShown();
    if (!last && !m_pMaskSink)
        last = std::move(m_pHeld); // not yet replaced by a picture of its own
    closeSource();
    return last;
}

bool VideoMedia::holdForNextPass()
{
    if (m_pMaskSink || m_pMaskResAc)
        return false;
    std::unique_ptr<VideoSurface> last = takePicture();
    if (!last)
        return false;
    m_pHeld = std::move(last);
    m_bHeldForNextPass = true;
    return true;
}

void VideoMedia::mediumFailed(Container*)
{
    closeSource();
    naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
    durationKnown = true;
}

int32_t VideoMedia::advance(const ClockValue& time, PaintCtx* ctx, Container* container, float volume,
                            SoundAlign align)
{
    if (opening() && !takeOpened(container))
        return 0;
    if (m_bSoundAloneElsewhere && soundOnly())
        return 0;
    const int64_t now = utcNow(container);
    if (m_iLastReconnect <= 0)
        m_iLastReconnect = now;
    int32_t s = 3;
    bool demux = false;
    if (m_pSource) {
        s = m_pSource->state();
        const bool live = m_pSource->sourceType == MMSource2::SOURCE_LIVE;
        auto reconnectRule = [&] {
            if (m_iLastReconnect > 0 && (now <= 0 || now - m_iLastReconnect < kReconnectPeriod))
                return;
            m_iLastReconnect = now;
            QOVLOG_INFO(mediaLogger(), "Attempting reconnect after connection failed to %s", uriUser().c_str());
            restart();
        };
        demux = true;
        if (m_bNeedsConnect && s == MMSource2::kStateReady) {
            if (m_pMaskSource && m_pMaskSource->state() != MMSource2::kStateReady) {
                s = 1;
            } else {
                m_bNeedsConnect = false;
                if (connect(ctx)) {
                    s = 1;
                } else {
                    s = 3;
                    demux = false;
                    if (!live) {
                        mediumFailed(container);
                    } else {
                        closeSource();
                        reconnectRule();
                    }
                }
            }
        } else if (live && s == 4) {
            m_iLastReconnect = now;
            QOVLOG_INFO(mediaLogger(), "Reconnect after detecting a program table change for %s", uriUser().c_str());
            restart();
        } else if (live && static_cast<uint32_t>(s) > 1) {
            reconnectRule();
        }
    }
    if (demux && m_pSource && m_iVideoIdx >= 0 && m_pSource->isOpen()) {
        bool ready = m_oVideoSink.hasSurface();
        if (!ready)
            ready = m_oVideoSink.init(m_pSource->streams[size_t(m_iVideoIdx)]->info, ctx, uriUser(), false);
        if (ready) {
            PaintCtx* top = ctx ? ctx->getRoot() : nullptr;
            AudioContext* audio = top ? top->getAudioContext() : nullptr;
            const bool sound = m_oAudioSink.endSlice() && audio && volume > 0.0f && !MediaPlayer::ms_bAudioMute;
            const ticks frameDuration = top ? ticks(top->getFrameOffset().count()) : ticks(0);
            const ticks frameTime = top ? ticks(top->getFrameTime().count()) : ticks(0);
            const UTCClockValue wall(now);
            if (m_iAudioIdx >= 0 && audio)
                m_pSource->audioFeedAhead = ticks(soundFeedAhead(audio->feedAhead().count(), sound));
            m_oAudioSink.frameEnds(frameTime + frameDuration, frameTime - time.ticks);
            const MMSource2::DemuxStatus status =
                m_pSource->demuxToTime(time.ticks, frameDuration, wall, frameTime, container);
            if (m_pMaskSink && m_pMaskSink->hasSurface() && m_pMaskSource)
                m_pMaskSource->demuxToTime(time.ticks, frameDuration, wall, frameTime, container);
            if (sound) {
                AudioVoice* voice = m_oAudioSink.endSlice();
                if (status <= MMSource2::DEMUX_END)
                    audio->mixIn(volume, align, *voice);
                else
                    m_oAudioSink.restart();
            } else {
                m_oAudioSink.dumpSlice();
            }
            learnDuration();
        }
    }
    return s;
}

void VideoMedia::paintPicture(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, float opacity,
                              const vector<Region>& clip, Container* container, int32_t state)
{
    m_bPictureShown = true;
    if (m_bSoundAloneElsewhere && soundOnly())
        return;
    VideoSurface* surface = m_oVideoSink.finishFrame();
    VideoSurface* const own = surface;
    VideoSurface* mask = m_pMaskSink ? m_pMaskSink->finishFrame() : nullptr;
    int W = 0, H = 0, r = 0;
    bool picture = true;
    // The picture of the medium before a reopen stays until the new one has its own.
    const bool holding = m_pHeld && !m_pMaskSink && (!surface || !surface->hasPicture()) &&
                         (m_pSource || opening() || m_bHeldForNextPass);
    if (!holding)
        m_pHeld.reset();
    // While the worker opens it, a file shows what it shows before its first picture: nothing.
    if (!holding && opening()) {
        m_bPictureShown = false;
        return;
    }
    if (holding) {
        surface = m_pHeld.get();
        mask = nullptr;
        W = surface->getWidth();
        H = surface->getHeight();
        r = surface->getVideoParams().rotation;
    } else if ((surface && !surface->hasPicture()) || (mask && !mask->hasPicture())) {
        // Connected, but the decoder has not made its first picture: its buffers are blank. A
        // live stream goes on showing that it is on its way; a file shows nothing meanwhile.
        if (m_pSource && m_pSource->sourceType == MMSource2::SOURCE_LIVE)
            paintWaiting(time, ctx, ctm, opacity, clip, state);
        else
            m_bPictureShown = false;
        return;
    }
    if (surface && m_pSource && m_pSource->sourceType == MMSource2::SOURCE_LIVE) {
        // A live stream's first picture is decoded as soon as its packet is there, which may be
        // well ahead of its time: until then the stream is still on its way.
        PaintCtx* top = ctx ? ctx->getRoot() : nullptr;
        if (top && !m_oVideoSink.firstPictureDue(ticks(top->getFrameTime().count()))) {
            paintWaiting(time, ctx, ctm, opacity, clip, state);
            return;
        }
    }
    if (!surface || (m_pMaskSink && !mask)) {
        mask = nullptr;
        if (m_bNeedsConnect) {
            paintWaiting(time, ctx, ctm, opacity, clip, state);
            return;
        }
        TopLevel* root = container ? container->topLevel() : (m_pContainer ? m_pContainer->topLevel() : nullptr);
        PixbufFactory* factory = root ? root->stockPictures() : nullptr;
        if (!factory)
            return;
        Pixbuf* notFound = factory->getStockPixbuf(ctx, PixbufFactory::VideoNotFound, true);
        if (!notFound || !notFound->getSurface())
            picture = false;
        else {
            surface = notFound->getSurface();
            W = notFound->getWidth();
            H = notFound->getHeight();
        }
    } else {
        W = surface->getWidth();
        H = surface->getHeight();
        r = surface->getVideoParams().rotation;
    }
    if (surface == own && own)
        m_bSourcePictured = true;
    if (picture && W > 0 && H > 0) {
        const bool live = m_pSource && m_pSource->sourceType == MMSource2::SOURCE_LIVE;
        const SubtitlePage* page = nullptr;
        if (m_pSubtitleSink && surface == m_oVideoSink.finishFrame()) {
            const int64_t t = live ? referenceTime(container, time.ticks.count()) : time.ticks.count();
            page = m_pSubtitleSink->subtitlePageAt(ticks(t));
        }
        const bool hasPage = page != nullptr;
        Matrix M;
        bool needsClip = false;
        if (m_iTransformBehavior != 0) {
            float px = 0, py = 0;
            ctm.apply(m_fX, m_fY, &px, &py);
            int angle = m_iTransformBehavior == 2 ? 90 : m_iTransformBehavior == 3 ? 180 : m_iTransformBehavior == 4 ? 270 : 0;
            if (r == 90 || r == 180 || r == 270) {
                angle += r;
                if (angle > 360)
                    angle -= 360;
            }
            M = Matrix::rotation(static_cast<float>(angle));
            M.e = std::floor(px);
            M.f = std::floor(py);
            M.translate(static_cast<float>(-(W / 2)), static_cast<float>(-(H / 2)));
        } else {
            const bool rotated = r == 90 || r == 270;
            const float cw = static_cast<float>(rotated ? H : W), ch = static_cast<float>(rotated ? W : H);
            if (m_eAlign != AlignNone) {
                ViewPort::computeViewportTransform(0, 0, cw, ch, ctm, m_fX, m_fY, m_fWidth, m_fHeight, m_eAlign,
                                                   m_fAlignX, m_fAlignY, m_eFit, M);
            } else {
                ViewPort::computeViewportTransform(0, 0, cw, ch, ctm, m_fX, m_fY, m_fWidth, m_fHeight,
                                                   m_strAspect.c_str(), M, needsClip);
            }
            if (r == 180 || rotated) {
                M.translate(cw / 2, ch / 2);
                M = M * Matrix::rotation(static_cast<float>(r));
                M.translate(-W / 2.0f, -H / 2.0f);
            }
        }
        if (needsClip) {
            float ax, ay, bx, by;
            ctm.apply(m_fX, m_fY, &ax, &ay);
            ctm.apply(m_fX + m_fWidth, m_fY + m_fHeight, &bx, &by);
            const Region box{static_cast<int32_t>(std::floor(std::min(ax, bx))),
                             static_cast<int32_t>(std::floor(std::min(ay, by))),
                             static_cast<int32_t>(std::ceil(std::max(ax, bx))),
                             static_cast<int32_t>(std::ceil(std::max(ay, by)))};
            ctx->pushAndClipToViewbox(box, clip);
        }
        if (!hasPage) {
            ctx->paintVideo(surface, M, opacity, clip, mask);
        } else {
            Matrix S;
            if (page->width > 0 && page->height > 0 && (page->width != W || page->height != H))
                S = Matrix(static_cast<float>(W) / page->width, 0, 0, static_cast<float>(H) / page->height, 0, 0);
            if (opacity >= 1.0f) {
                ctx->paintVideo(surface, M, opacity, clip, mask);
                const Matrix MS = M * S;
                for (const SubtitleRegion& region : page->regions)
                    if (region.surface)
                        ctx->paintBitmap(region.surface.get(), region.x, region.y, MS, clip);
            } else {
                std::unique_ptr<PaintCtx> layer(
                    ctx->createSimilar(PaintCtx::UsageScene, W, H, mask ? SurfaceRGB : SurfaceARGB, 0, 0));
                if (layer) {
                    const vector<Region> none;
                    layer->paintVideo(surface, Matrix(), 1.0f, none, mask);
                    for (const SubtitleRegion& region : page->regions)
                        if (region.surface)
                            layer->paintBitmap(region.surface.get(), region.x, region.y, S, none);
                    layer->flushSimple();
                    ctx->paintSimilarWithTransform(layer.get(), mask ? SurfaceRGB : SurfaceARGB, Region{0, 0, W, H},
                                                   M, nullptr, opacity, clip);
                }
            }
        }
        if (needsClip)
            ctx->pop();
        showTimestamp(time.ticks.count(), ctx, M, container, static_cast<float>(W), clip);
    }
    if (m_bNeedsConnect && !holding)
        paintWaiting(time, ctx, ctm, opacity, clip, state);
}

void VideoMedia::paintWaiting(const ClockValue& time, PaintCtx* ctx, const Matrix& ctm, float opacity,
                              const vector<Region>& clip, int32_t state)
{
    if (m_bSilent || m_iTransformBehavior != 0)
        return;
    if (m_oWaitingStart.kind == ClockValue::Indefinite)
        m_oWaitingStart = time;
    if (!m_pDot) {
        int d = ctx->getWidth() / 100;
        if (d == 0)
            d = 1;
        m_pDot.reset(ctx->createSimilar(PaintCtx::UsageRaster, d, d, SurfaceA8, 0, 0));
        if (!m_pDot)
            return;
        if (SVG::profiling())
            m_pDot->setProfilingLabel("connection waiting dot");
        // A disc of diameter d, one span per row.
        const PaintServer black(ColorSpec::black);
        const float radius = d / 2 > 0 ? static_cast<float>(d / 2) : 0.5f;
        const float c = static_cast<float>(d) / 2;
        for (int y = 0; y < d; ++y) {
            const float dy = y + 0.5f - c;
            const float span = radius * radius - dy * dy;
            if (span < 0)
                continue;
            const float half = std::sqrt(span);
            const int x0 = static_cast<int>(std::lround(c - half)), x1 = static_cast<int>(std::lround(c + half));
            if (x1 > x0)
                m_pDot->fillRectVirtual(x0, y, x1, y + 1, black, 1.0f, vector<Region>(), std::string());
        }
        m_pDot->flushSimple();
    }
    float cx = 0, cy = 0;
    ctm.apply(m_fX + m_fWidth / 2, m_fY + m_fHeight / 2, &cx, &cy);
    const int64_t elapsed = (time.ticks - m_oWaitingStart.ticks).count() / 1000;
    const int phase = static_cast<int>(((elapsed & 0xFFFFF) * 360) >> 20);
    const float h = m_pDot->getWidth() * 0.5f;
    for (int k = 0; k < 8; ++k) {
        const double a = 45.0 * k * M_PI / 180.0;
        const int left = static_cast<int>(std::floor((5 * std::cos(a) - 1) * h + cx));
        const int top = static_cast<int>(std::floor((5 * std::sin(a) - 1) * h + cy));
        const Region area{0, 0, m_pDot->getWidth(), m_pDot->getHeight()};
        int delta = ((45 * k - phase) % 360 + 360) % 360;
        if (delta > 180)
            delta = 360 - delta;
        ColorSpec colour(1, 1, 1);
        if (delta <= 128) {
            const float v = (delta + 128) / 256.0f;
            colour = state == 3 ? ColorSpec::from(CSSColorSpace(0), 1, v, v) : ColorSpec::from(CSSColorSpace(0), v, v, 1);
        }
        const Matrix at(1, 0, 0, 1, static_cast<float>(left), static_cast<float>(top));
        ctx->paintSimilarWithTransform(m_pDot.get(), SurfaceA8, area, at, &colour, opacity * 0.75f, clip);
    }
}

} // namespace svg
