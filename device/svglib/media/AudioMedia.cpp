/*
 * Plays the sound of one resource, frame by frame. Opening leaves either a source or a pending
 * worker; renderAt takes over the worker's result, connects the source once it is ready, demuxes
 * up to the frame's time and mixes the voice in. AudioMedia is itself the sink of its source, so
 * packets come back through the AudioSink2 methods, which hold the codec model and the voice.
 * Changes of length and the end of a file are reported through fields that the next renderAt
 * clears. Lengths found by playing are kept in one table shared by all media and looked up by URI.
 */
#include "device/svglib/media/AudioMedia.h"

#include "device/resac/ResAc.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/AudioContext.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/CodecModel.h"
#include "device/svglib/media/FileSource2.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/internal/AudioStreamChoice.h"
#include "device/svglib/media/internal/FrameGap.h"
#include "device/svglib/media/internal/LearntDurations.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/media/internal/SourceOpening.h"
#include "device/svglib/paint/PaintCtx.h"
#include "utils/QOVSerial.h"

#include <algorithm>

namespace svg {

namespace {

constexpr int64_t kReconnectPeriod = 30000000000; // live sources are reopened at most this often
// A closing medium is heard this far past its last frame: the frames after it may have been
// skipped (a late renderer), and its end lies somewhere in between.
constexpr int64_t kCloseSlack = 100000000;

LearntDurations& learnt()
{
    static LearntDurations s(AudioMedia::kMaxLearntDurations);
    return s;
}

} // namespace

// ---- AudioSink2 --------------------------------------------------------------------------------

AudioSink2::AudioSink2() = default;

// The end is marked while the voice still exists, because the voice reads frameEnd when it is
// destroyed.
AudioSink2::~AudioSink2()
{
    markEnd(ticks(kCloseSlack));
    m_pModel.reset();
    m_pVoice.reset();
    m_pInfo.reset();
}

// The channel mask is read again for each packet, so a changed mix format applies from the next
// packet on. Any nonzero flags count as a discontinuity. Without a voice the packet is dropped.
void AudioSink2::send(const Packet* packet, ticks pts, int32_t flags, int32_t ppm)
{
    QOVLOG_TRACE(mediaLogger(), "Audio sink: data=0x%p size=%u flags=0x%x pts=%ld", static_cast<const void*>(packet->data),
                 packet->size, static_cast<unsigned>(flags), static_cast<long>(pts.count()));
    if (!m_pVoice || !m_pAudioContext)
        return;
    m_pVoice->setMixChannels(m_pAudioContext->mixFormat().channelsMask);
    m_pVoice->setData(packet->data, packet->size, flags != 0, pts, ppm);
}

// A packet that carries stream info brings a new codec when there is none yet or the info is not
// compatible with the current one; a packet without info goes to the model as it is. After a
// failed set-up there is no model, so the next packet with info tries again.
const Frame* AudioSink2::sendModel(const Packet* packet, bool discontinuity, bool& stop, bool& pushPending)
{
    if (packet->info && (!m_pModel || !m_pInfo || !m_pInfo->isCompatible(*packet->info)))
        createCodec(packet->info);
    return m_pModel ? m_pModel->send(packet, discontinuity, stop, pushPending) : nullptr;
}

uint32_t AudioSink2::getPipeDepth() const
{
    return m_pModel ? static_cast<uint32_t>(std::max(0, m_pModel->getPipeDepth())) : 0;
}

// Returns true even when no voice could be made: the sink then stays connected and drops what it
// is sent.
bool AudioSink2::init(const std::shared_ptr<AudioStreamInfo>& info, AudioContext* ctx, Container* container)
{
    m_pAudioContext = ctx;
    m_pSinkContainer = container;
    createCodec(info);
    return true;
}

// Info that is missing or not audio leaves the current voice and model in place. The voice is made
// before the model because the model is built with the voice's extra pipe depth; when there is no
// voice, the model goes too, so the two exist together.
void AudioSink2::createCodec(const std::shared_ptr<StreamInfo>& info)
{
    if (!info || info->type != STREAM_TYPE_AUDIO || !m_pAudioContext)
        return;
    m_pInfo = info;
    m_pVoice = m_pAudioContext->createAudioVoice(static_cast<const AudioStreamInfo&>(*info), m_pSinkContainer);
    if (!m_pVoice) {
        m_pModel.reset();
        return;
    }
    m_pModel = MMSource2::CodecModel::factory(*info, m_pVoice->getAdditionalPipeDepth());
}

// Must run before the frame is demuxed and mixed: the voice reads these times when it takes data
// or a new level, and markEnd later works from the end stored here.
void AudioSink2::frameEnds(ticks end, ticks timeLine)
{
    m_tFrameEnd = end;
    if (m_pVoice) {
        m_pVoice->levelFrom = end;
        m_pVoice->timeLine = timeLine;
    }
}

// Tells the voice how long it may still be heard. With a frame end of 5 s and a slack of 100 ms
// that is 5.1 s; when no frame was rendered yet, no limit time is given.
void AudioSink2::markEnd(ticks slack)
{
    if (m_pVoice)
        m_pVoice->frameEnd = m_tFrameEnd == kNoAudioTime ? kNoAudioTime : m_tFrameEnd + slack;
}

// Used for a frame that is not heard. The end is marked first, since the dump cuts the sound at
// frameEnd.
void AudioSink2::dumpSlice()
{
    markEnd();
    if (m_pVoice)
        m_pVoice->dump();
}

void AudioSink2::restart()
{
    markEnd();
    if (m_pVoice)
        m_pVoice->restart();
}

// Lets go of the voice and the model but keeps m_pInfo; the missing model makes sendModel build
// both again at the next packet with info.
void AudioSink2::reset()
{
    markEnd(ticks(kCloseSlack));
    if (m_pVoice)
        m_pVoice->restart();
    m_pVoice.reset();
    m_pModel.reset();
}

// ---- AudioMedia --------------------------------------------------------------------------------

AudioMedia::AudioMedia(Container* container) : MediaPlayer::Media(MediaPlayer::MEDIA_AUDIO, container) {}

AudioMedia::~AudioMedia()
{
    // The source first: it may still hold this sink.
    m_pOpening.reset();
    m_pSource.reset();
    m_pResAc.reset();
}

// Lengths are stored under the effective URI, so the key is only meaningful while the resource is
// held.
std::string AudioMedia::uriKey() const
{
    return m_pResAc ? m_pResAc->effectiveURI().toString() : std::string();
}

bool AudioMedia::learntDuration(const std::string& uri, ticks& duration)
{
    return learnt().find(uri, duration);
}

void AudioMedia::rememberDuration(const std::string& uri, ticks duration)
{
    learnt().remember(uri, duration);
}

void AudioMedia::forgetLearntDurations()
{
    learnt().clear();
}

// Takes one of three ways: a suitable sound file is opened by a worker, a small redirection file
// is read by a worker and then followed, and everything else is opened on the calling thread. True
// means open or still pending (openPending tells which); false means that it failed here. The
// settings are stored first because followRedirection and restart open again with them.
bool AudioMedia::open(const std::shared_ptr<ResAc>& resource, const ContentType& type, bool flag, ticks buffering,
                      StreamingEngine engine, StreamingTransport transport, StreamingPacketization packetization,
                      int32_t program, int32_t audioPID, const std::string& audio, const std::string& syncVar,
                      bool openHere)
{
    if (qovlog::isEnabled(mediaLogger(), qovlog::Level::Trace))
        QOVLOG_TRACE(mediaLogger(), "AudioMedia %p open(): %s (%s)", static_cast<void*>(this),
                     resource ? resource->getURIUserStr().c_str() : "", type.mimeType().c_str());
    m_tBuffering = buffering;
    m_iProgram = program;
    m_iAudioPID = audioPID;
    m_strAudio = audio;
    m_strSyncVar = syncVar;
    m_iEngine = engine;
    m_iTransport = transport;
    m_iPacketization = packetization;
    m_bOpenHere = openHere;
    // The length stays Indefinite until a source supplies one, so a pending open does not look
    // like an item of length 0.
    naturalDuration = ClockValue(ClockValue::Indefinite, ticks(0));
    sourceType = 0;
    durationKnown = false;
    ended = false;
    m_bNeedsConnect = false;
    m_pOpening.reset();
    m_bRedirecting = false;
    openPending = false;
    if (!openHere && resource && SourceOpening::suits(*resource, type.mimeType())) {
        // A sound file's container is read on a worker: its header over a slow link never holds
        // the frame loop. A later frame takes the source once it is open.
        SourceOpening::Request request;
        request.mimeType = type.mimeType();
        request.deviceType = QOVSerial::ms_strDeviceType;
        request.program = program;
        request.audioPID = audioPID;
        request.audio = audio;
        // Set ahead of the result, so that the type and the resource are already known while the
        // worker is busy.
        sourceType = MMSource2::SOURCE_FILE;
        m_pResAc = resource;
        m_oType = type;
        if (!SourceOpening::start(m_pOpening, openPending, resource, std::move(request), m_pSource, m_pContainer))
            return true; // taken by a later frame
        // The opening finished at once, so a null source is a failure now and not something to
        // wait for.
        if (!m_pSource) {
            sourceType = 0;
            return false;
        }
        sourceOpened();
        return true;
    }
    if (!openHere && !flag && resource && SourceOpening::fromFile(*resource) &&
        SourceOpening::isRedirection(type.mimeType())) {
        // The small file that names a stream is read on a worker; the stream is followed once its
        // text is here (followRedirection).
        m_pResAc = resource;
        m_oType = type;
        // Both are set before the start, because a text that is ready at once goes straight to
        // followRedirection, which clears them.
        m_bRedirecting = openPending = true;
        return !SourceOpening::startText(m_pOpening, resource, type.mimeType()) || followRedirection();
    }
    m_pSource = MMSource2::openResAc(resource, type.mimeType(), m_pContainer, true, false, flag, buffering, ticks(0),
                                     engine, transport, packetization, 0, 0, program, audioPID, -1, -1, audio,
                                     std::string(), syncVar);
    if (!m_pSource)
        return false;
    m_pResAc = resource;
    m_oType = type;
    sourceOpened();
    return true;
}

// Needs an opening whose text has arrived. The text is copied out before the opening that holds it
// is released, then the named stream is opened on this thread.
bool AudioMedia::followRedirection()
{
    const RedirectionText text = m_pOpening->text();
    m_pOpening.reset();
    m_bRedirecting = false;
    openPending = false;
    m_pSource = MMSource2::openResAc(m_pResAc, m_oType.mimeType(), m_pContainer, true, false, false, m_tBuffering,
                                     ticks(0), m_iEngine, m_iTransport, m_iPacketization, 0, 0, m_iProgram,
                                     m_iAudioPID, -1, -1, m_strAudio, std::string(), m_strSyncVar, &text);
    if (!m_pSource)
        return false;
    sourceOpened();
    return true;
}

// Needs a source. Connecting is left to renderAt, since the audio context is only known there. A
// source that is already ready gives its length now, or else the length learnt from an earlier
// play; one without a usable audio stream gets length 0, so that it does not hold up the timing.
void AudioMedia::sourceOpened()
{
    sourceType = m_pSource->sourceType;
    // Negative means that no limit was set, and the source keeps its own.
    if (m_iMaxDemux >= 0)
        m_pSource->setMaxDemuxingBufferSize(static_cast<uint32_t>(m_iMaxDemux));
    m_bNeedsConnect = true;
    if (m_pSource->state() == MMSource2::kStateReady) {
        const int i = getTopAudioStreamIdx();
        if (i >= 0) {
            naturalDuration = m_pSource->streams[i]->info->duration;
            ticks remembered;
            if (!naturalDuration.isResolved() && learntDuration(uriKey(), remembered))
                naturalDuration = ClockValue(ClockValue::Resolved, remembered);
        } else {
            naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
        }
    }
}

// Returns true only when a source has been taken over. False means either that the worker is still
// busy or that the open failed; a failure shows as a resolved length with durationKnown set.
bool AudioMedia::takeOpened(Container* container)
{
    if (m_bRedirecting) {
        if (!m_pOpening->pump())
            return false;
        if (followRedirection())
            return true;
        // As an open on this thread that fails: the item ends.
        openFailure = "it does not open as '" + m_oType.mimeType() + "'";
        sourceType = 0;
        naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
        durationKnown = true;
        return false;
    }
    std::string alerts, fetch;
    if (!SourceOpening::step(m_pOpening, openPending, m_pSource, alerts, &fetch))
        return false;
    // The mark counts for one result only, so it is cleared whatever the outcome.
    const bool nextPass = m_bNextPass;
    m_bNextPass = false;
    // Applies only when the length of the previous pass is known. A 30 s clip whose new fetch
    // fails is then silent for 30 s instead of ending with length 0, and the next restart fetches
    // again.
    if (!m_pSource && nextPass && m_oPassDuration.isResolved() &&
        (!fetch.empty() || (m_pResAc && m_pResAc->cutUnderReader()))) {
        // A new pass that could not be fetched: silent for that pass, the next one asks again.
        QOVLOG_DEBUG(mediaLogger(), "The next pass of %s could not be fetched; the pass after asks again",
                     m_pResAc ? m_pResAc->getURIUserStr().c_str() : "");
        sourceType = MMSource2::SOURCE_FILE;
        naturalDuration = m_oPassDuration;
        durationKnown = true;
        m_bHeldForNextPass = true;
        return false;
    }
    if (!m_pSource) {
        // As an open on this thread that fails: the item ends with the open's reasons (or, the
        // accessor having failed under it, waits for the cache's retry).
        if (!fetch.empty())
            fetchFailure = fetch;
        else
            openFailure = alerts.empty() ? "it does not open as '" + m_oType.mimeType() + "'" : alerts;
        sourceType = 0;
        naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
        durationKnown = true;
        return false;
    }
    // The source did open, so these alerts are only logged.
    if (!alerts.empty())
        mediaAlert(container ? container : m_pContainer, alerts);
    const ClockValue before = naturalDuration;
    sourceOpened();
    // The duration learnt is news to the timing only when it differs from what it had.
    if (naturalDuration.kind != before.kind || (naturalDuration.isResolved() && naturalDuration.ticks != before.ticks))
        durationKnown = true;
    return true;
}

// Moves a pending open on without rendering. The result is left in the fields, so the return value
// is not needed; a durationKnown raised here must be read before the next renderAt clears it.
void AudioMedia::openStep()
{
    if (m_pOpening)
        takeOpened(m_pContainer);
}

// Each accepted offer replaces the one before, so the last accepted stream wins. Gives -1 without
// a source or without a matching stream.
int AudioMedia::getTopAudioStreamIdx() const
{
    if (!m_pSource)
        return -1;
    AudioStreamChoice choice(m_strAudio);
    int best = -1;
    for (size_t i = 0; i < m_pSource->streams.size(); ++i) {
        const auto* a = dynamic_cast<const AudioStreamInfo*>(m_pSource->streams[i]->info.get());
        if (a && a->type == STREAM_TYPE_AUDIO && choice.offer(*a))
            best = static_cast<int>(i);
    }
    return best;
}

// Needs a non-null audio context. The sink gets its codec from init before setSink ties it to the
// source, so it is ready for the first packet.
bool AudioMedia::connect(PaintCtx* ctx, AudioContext* audio)
{
    const int i = getTopAudioStreamIdx();
    if (i < 0)
        return false;
    auto info = std::dynamic_pointer_cast<AudioStreamInfo>(m_pSource->streams[i]->info);
    init(info, audio, m_pContainer);
    if (!m_pSource->setSink(i, this))
        return false;
    m_pSource->audioFeedAhead = ticks(soundFeedAhead(audio->feedAhead().count(), true));
    if (ctx && ctx->getRoot())
        m_pSource->tuneDelay(ctx->getRoot()->getMaxRenderingDelay());
    ClockValue d = info->duration;
    ticks remembered;
    if (d.kind == ClockValue::Indefinite && learntDuration(uriKey(), remembered))
        d = ClockValue(ClockValue::Resolved, remembered);
    // Only a change is reported: 12 s after Indefinite sets durationKnown, 12 s after 12 s does
    // not.
    if (!(d.kind == naturalDuration.kind && (!d.isResolved() || d.ticks == naturalDuration.ticks))) {
        naturalDuration = d;
        durationKnown = true;
    }
    return true;
}

// Takes the frame's times and audio output from the root context. Without an audio context nothing
// happens, and a pending open is not taken either.
void AudioMedia::renderAt(const ClockValue& time, PaintCtx* ctx, const Matrix&, const Matrix&, float,
                          const vector<Region>&, Container* container, float soundLevel, SoundAlign align)
{
    PaintCtx* top = ctx ? ctx->getRoot() : nullptr;
    AudioContext* audio = top ? top->getAudioContext() : nullptr;
    if (!audio)
        return;
    renderAt(time, ctx, audio, top->getFrameTime(), top->getFrameOffset(), UTCClockValue::now(), soundLevel, align,
             container);
}

// For use without a paint context: connect then leaves the source's delay untuned, and there is no
// container for alerts.
void AudioMedia::renderAt(const ClockValue& time, AudioContext* audio, ticks frameTime, ticks frameDuration,
                          const UTCClockValue& utc, float soundLevel, SoundAlign align)
{
    renderAt(time, nullptr, audio, frameTime, frameDuration, utc, soundLevel, align, nullptr);
}

// The steps depend on their order: take a finished open, connect or reconnect by the source's
// state, demux and mix, then look for the end of a file. An early return leaves the later steps to
// a following frame.
void AudioMedia::renderAt(const ClockValue& time, PaintCtx* ctx, AudioContext* audio, ticks frameTime,
                          ticks frameDuration, const UTCClockValue& utc, float gain, SoundAlign align,
                          Container* container)
{
    // Cleared before takeOpened, which may set durationKnown for this same frame. Callers have to
    // read both flags after each call.
    durationKnown = false;
    ended = false;
    if (m_pOpening && !takeOpened(container))
        return;
    if (!m_pSource)
        return;
    const int32_t s = m_pSource->state();
    // Read now, because a failed connect drops the source and the answer is still needed after
    // that.
    const bool live = m_pSource->sourceType == MMSource2::SOURCE_LIVE;
    const int64_t now = utc.ticks.count();
    // The first frame starts the waiting time, so a live source gets its full 30 s before the
    // first reconnect.
    if (m_iLastReconnect <= 0)
        m_iLastReconnect = now;
    bool reconnect = false;
    if (m_bNeedsConnect && s == MMSource2::kStateReady) {
        m_bNeedsConnect = false;
        if (!audio || !connect(ctx, audio)) {
            m_pSource.reset();
            // A file that cannot be connected ends with length 0; a live source goes on to the
            // reconnect check.
            if (!live) {
                naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
                durationKnown = true;
                return;
            }
            reconnect = true;
        }
    } else if (s == 0) {
        return;
    } else if (s == 4 && live) {
        // A changed program table restarts at once, without the 30 s wait, and the wait for later
        // reconnects counts from here.
        m_iLastReconnect = now;
        QOVLOG_INFO(mediaLogger(), "Reconnect after detecting a program table change for %s",
                    m_pResAc ? m_pResAc->getURIUserStr().c_str() : "");
        restart();
    } else if (s != MMSource2::kStateReady) {
        reconnect = true;
    }
    if (reconnect) {
        if (!live)
            return;
        // With the last attempt at 100 s, a frame at 129 s returns here and one at 130 s tries
        // again. Without a valid UTC time there is no way to measure the wait, so nothing is
        // tried.
        if (m_iLastReconnect > 0 && (now <= 0 || now - m_iLastReconnect < kReconnectPeriod))
            return;
        m_iLastReconnect = now;
        QOVLOG_INFO(mediaLogger(), "Attempting reconnect after connection failed to %s",
                    m_pResAc ? m_pResAc->getURIUserStr().c_str() : "");
        restart();
        return;
    }
    // The restart after a program table change may have left no source.
    if (!audio || !m_pSource)
        return;
    const bool heard = gain > 0 && !MediaPlayer::ms_bAudioMute;
    m_pSource->audioFeedAhead = ticks(soundFeedAhead(audio->feedAhead().count(), heard));
    // The second value is the wall-clock time of media time 0: a frame shown at 100 s with media
    // time 4 s gives 96 s.
    frameEnds(frameTime + frameDuration, frameTime - time.ticks);
    // Demuxing also runs for a silent frame, so that the source keeps up with the time and the
    // sound comes back at the right place.
    const MMSource2::DemuxStatus r = m_pSource->demuxToTime(time.ticks, frameDuration, utc, frameTime, container);
    if (!heard) {
        dumpSlice();
    } else if (AudioVoice* voice = endSlice()) {
        if (r <= MMSource2::DEMUX_END)
            audio->mixIn(gain, align, *voice);
        else
            AudioSink2::restart();
    }
    auto* file = dynamic_cast<FileSource2*>(m_pSource.get());
    if (m_pSource->sourceType != MMSource2::SOURCE_FILE || !file || !file->ended)
        return;
    // Finds the latest end over all streams, taking the stated length or else the end of the last
    // packet given out. A last packet at 9.98 s lasting 20 ms gives 10 s; a stream with neither
    // gives -1 and does not count.
    int64_t q = 0;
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
    // Nothing is known of any stream's end, so the item ends with the length it has, or with 0.
    if (q == 0) {
        ended = true;
        if (!naturalDuration.isResolved())
            naturalDuration = ClockValue(ClockValue::Resolved, ticks(0));
    } else if (naturalDuration.isResolved() && naturalDuration.ticks.count() == q) {
        ended = true;
    } else {
        // The length found replaces a missing or different one and is remembered, so that the next
        // open of this URI can start with it if the file states none.
        naturalDuration = ClockValue(ClockValue::Resolved, ticks(q));
        durationKnown = true;
        rememberDuration(uriKey(), ticks(q));
        ended = true;
    }
}

// The limit is kept for sources opened later, which get it in sourceOpened. It is clamped to 32
// bits: -5 becomes 0, and 5000000000 becomes 4294967295.
void AudioMedia::setMaxDemuxingBufferSize(int64_t size)
{
    m_iMaxDemux = std::clamp<int64_t>(size, 0, UINT32_MAX);
    if (m_pSource)
        m_pSource->setMaxDemuxingBufferSize(static_cast<uint32_t>(std::clamp<int64_t>(size, 0, UINT32_MAX)));
}

// Opens the same resource again for another pass or a reconnect. The old opening and source go
// first, and false comes back when there is no resource or when fetching or opening fails or
// throws.
bool AudioMedia::restart()
{
    // The length of the pass just played is saved before open sets naturalDuration back to
    // Indefinite; takeOpened falls back on it. A pass that was held silent keeps the length saved
    // before it.
    if (!m_bHeldForNextPass)
        m_oPassDuration = naturalDuration;
    m_bHeldForNextPass = false;
    m_pOpening.reset();
    m_bRedirecting = false;
    openPending = false;
    m_pSource.reset();
    bool ok = false;
    try {
        bool left = false;
        ok = m_pResAc &&
             fetchAgain(*m_pResAc, !m_bOpenHere && SourceOpening::suits(*m_pResAc, m_oType.mimeType()), left);
        fetchLeftAtRestart = left;
        if (ok) {
            const std::shared_ptr<ResAc> resource = m_pResAc;
            const ContentType type = m_oType;
            ok = open(resource, type, false, m_tBuffering, m_iEngine, m_iTransport, m_iPacketization, m_iProgram,
                      m_iAudioPID, m_strAudio, m_strSyncVar);
            // Only a pending open needs the mark: it tells takeOpened that a failure belongs to a
            // later pass.
            m_bNextPass = ok && openPending;
        }
    } catch (const std::exception&) {
        ok = false;
    }
    // Runs after a failure too, so that blocks left from the old pass are not mixed into the new
    // one.
    AudioSink2::restart();
    return ok;
}

// Gives up the resource as well, so restart fails until open is called again.
void AudioMedia::close()
{
    m_pOpening.reset(); // cancelled; its worker ends by itself
    m_bRedirecting = false;
    m_bNextPass = m_bHeldForNextPass = false;
    openPending = false;
    m_pSource.reset();
    m_pResAc.reset();
    m_iEngine = 0;
    m_iTransport = 0;
    m_iPacketization = 0;
}

// Keeps the resource and the stream settings, unlike close, so restart can open the source again.
void AudioMedia::closeSource()
{
    m_pOpening.reset(); // cancelled; its worker ends by itself
    m_bRedirecting = false;
    openPending = false;
    m_pSource.reset();
}

// The caller owns the result. A failed open gives null unless r.flag is set; then the media is
// returned without a source, and its renderAt does nothing.
MediaPlayer::Media* AudioMedia::make(const AudioMediaRequest& r)
{
    auto media = std::make_unique<AudioMedia>(r.container);
    const bool ok = media->open(r.resource, r.type, r.flag, ticks(r.buffering), r.streamingEngine, r.transport,
                                r.packetization, r.intSettings[0], r.intSettings[1], r.stringSettings[0],
                                r.stringSettings[1], r.openHere);
    if (!ok && !r.flag)
        return nullptr;
    return media.release();
}

} // namespace svg
