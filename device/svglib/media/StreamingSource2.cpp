/*
 * Drives live streams from their packet queues to their sinks. On each call demuxToTime goes
 * through the streams that have a sink and feeds each through pktSend until the end of its last
 * output frame lies beyond a horizon; pktSend records that end in the stream's state, and this is
 * what stops the loop. The updatePTS operations feed the loop that ties stream time to local time,
 * first with an averaged offset, then with direct measurements. Both sides depend on the stream
 * indices staying put, so streams are only appended.
 */
#include "device/svglib/media/StreamingSource2.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/media/Frame.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "utils/StringUtils.h"

#include <limits>

namespace svg {

uint32_t StreamingSource2::ms_uMaxVideoPktQueueSize = 0;
uint32_t StreamingSource2::ms_uMaxAudioPktQueueSize = 0;
uint32_t StreamingSource2::ms_uMaxSubtitlesPktQueueSize = 0;

namespace {

constexpr int64_t kStallNs = 30000000000LL;
constexpr int64_t kSecond = 1000000000LL;

// Both kinds of loop are tuned alike: 10 s period, gain 10, 500 s integral and 50 s derivative
// times, at most 200 ppm, 50 ms integral limit.
TSPLL makeLoop(const std::string& name)
{
    return TSPLL(name, ticks(10 * kSecond), 10.0, ticks(500 * kSecond), ticks(50 * kSecond), 200.0,
                 ticks(50000000));
}

// The length d stretched by ppm parts per million: 40000000 ns at 100 ppm becomes 40004000. It
// multiplies before it divides, because d / 1000000 first would lose the part of d below a
// millisecond.
int64_t withPpm(int64_t d, int32_t ppm)
{
    return d + d * ppm / 1000000;
}

} // namespace

StreamingSource2::StreamState::StreamState(StreamInfoPtr info, const std::string& pllName, int64_t, int64_t)
    : MMSource2::StreamState(std::move(info)), pll(makeLoop(pllName))
{
}

StreamingSource2::StreamingSource2(TopLevel* document, const std::string& syncVar)
    : MMSource2(SOURCE_LIVE), sourcePll(makeLoop("NPT to PTS")), m_pDocument(document), m_strSyncVar(syncVar)
{
    // The video budget doubles as the mark that the budgets are unset: once it is nonzero, a
    // further source leaves all three as they are.
    if (ms_uMaxVideoPktQueueSize == 0) {
        ms_uMaxVideoPktQueueSize = 16277216;
        ms_uMaxAudioPktQueueSize = 1024576;
        ms_uMaxSubtitlesPktQueueSize = 524288;
    }
}

StreamingSource2::~StreamingSource2() = default;

std::unique_ptr<StreamingSource2::StreamState> StreamingSource2::makeState(StreamInfoPtr info,
                                                                           const std::string& pllName)
{
    return std::make_unique<StreamState>(std::move(info), pllName, 0, 0);
}

void StreamingSource2::open(const URI& u, const std::string& type, const std::string& device, ticks delay,
                            ticks buffer, StreamingTransport t, StreamingPacketization p, uint32_t num, uint32_t den,
                            int32_t prog, int32_t aPID, int32_t vPID, int32_t sPID, const std::string& audioLangs,
                            const std::string& subtitleLangs)
{
    m_oURI = u;
    contentType = type;
    buffering = buffer;
    fpsNum = num;
    fpsDen = den;
    transport = t;
    packetization = p;
    program = prog;
    audioPID = aPID;
    videoPID = vPID;
    subtitlesPID = sPID;
    audio = audioLangs;
    subtitles = subtitleLangs;
    deviceType = device;
    audioDelay = delay;
    m_iState.exchange(0);
    // Until afterTuned adds a caption stream, demuxToTime leaves the stream index of the packets'
    // captions alone.
    captionStream = -1;
}

// Finds the longest sink pipe in time, starting from 0 so that a sink since detached no longer
// counts. Streams without a sink or a description are passed over.
void StreamingSource2::tuneDelay(ticks delay)
{
    maxPipeDelay = ticks(0);
    for (const auto& s : streams) {
        if (!s->sink || !s->info)
            continue;
        const int64_t depth = s->sink->getPipeDepth();
        uint64_t rate = s->info->rateNum;
        const uint64_t scale = s->info->rateDen;
        const auto* video = dynamic_cast<const VideoStreamInfo*>(s->info.get());
        // An interlaced pipe is counted in fields: a depth of 4 at 25/1 is 160 ms for progressive
        // video and 80 ms for interlaced.
        if (video && video->interlaced)
            rate *= 2;
        const int64_t d = rate != 0 ? static_cast<int64_t>(uint64_t(depth) * scale * 1000000000ULL / rate)
                                    : depth * s->info->frameDuration.count();
        if (ticks(d) > maxPipeDelay)
            maxPipeDelay = ticks(d);
    }
    requestedDelay = delay;
}

// Picks the stream that drives the source loop: the first video stream, else the first audio
// stream. With audio at 0 and video at 1 it is 1. The choice is kept in syncStream, so streams
// added later do not change it; with neither kind present the answer is false and the next call
// searches again.
bool StreamingSource2::isSyncStream(int32_t index)
{
    if (syncStream >= 0)
        return index == syncStream;
    int32_t firstAudio = -1;
    for (size_t i = 0; i < streams.size(); ++i) {
        const StreamInfo* info = streams[i]->info.get();
        if (!info)
            continue;
        if (info->type == STREAM_TYPE_VIDEO) {
            syncStream = static_cast<int32_t>(i);
            break;
        }
        if (info->type == STREAM_TYPE_AUDIO && firstAudio < 0)
            firstAudio = static_cast<int32_t>(i);
    }
    if (syncStream < 0)
        syncStream = firstAudio;
    return syncStream >= 0 && index == syncStream;
}

// Clearing the flag as well lets the next measurement of any stream start the loop afresh, not
// just one of the sync stream.
void StreamingSource2::resetPTS()
{
    sourcePll.reset();
    m_bSourcePllFed = false;
}

void StreamingSource2::updatePTS(int32_t index, ticks pts, ticks local)
{
    if (index < 0 || size_t(index) >= streams.size())
        return;
    if (m_bSourcePllFed && !isSyncStream(index))
        return;
    // The time stamp first passes the stream's own loop, which updateSubsessionPTS feeds, so the
    // source loop sees the corrected time.
    sourcePll.feedBack(liveState(size_t(index)).pll.adjustTS(pts), local, mediaLogger());
    m_bSourcePllFed = true;
}

// Feeds the source loop from the sync stream alone, with a start-up phase before it. While that
// phase lasts, offsets between local and stream time are only averaged; the first call with
// startup false closes it and feeds the measured time directly.
void StreamingSource2::updatePTS(int32_t index, bool startup, ticks pts, ticks local)
{
    if (!isSyncStream(index))
        return;
    if (!startup) {
        startupPending = false;
        updatePTS(index, pts, local);
        return;
    }
    if (!startupPending) {
        updatePTS(index, pts, local);
        return;
    }
    const StreamInfo* info = streams[size_t(index)]->info.get();
    // The first time stamp only sets the end of the averaging, 700 ms of stream time later for
    // video and 300 ms for audio; its offset is not used.
    if (startupDeadline == ticks::min()) {
        const bool video = info && info->type == STREAM_TYPE_VIDEO;
        startupDeadline = pts + ticks(video ? 700000000 : 300000000);
        return;
    }
    const ticks d = local - pts;
    // A running average in which a new offset weighs one quarter: 100 ms followed by 120 ms gives
    // 105 ms. The first offset is taken whole, since ticks::min() marks that there is none yet.
    startupOffset = startupOffset == ticks::min() ? d : ticks((3 * startupOffset.count() + d.count()) / 4);
    if (pts < startupDeadline)
        return;
    // The loop gets its first value from the averaged offset, not from this packet's own arrival.
    // afterBuffering comes last, so the subclass finds the phase closed and the loop fed.
    startupPending = false;
    updatePTS(index, pts, pts + startupOffset);
    afterBuffering();
}

void StreamingSource2::updateSubsessionPTS(int32_t index, ticks a, ticks b)
{
    if (index >= 0 && size_t(index) < streams.size())
        liveState(size_t(index)).pll.feedBack(a, b, mediaLogger());
}

void StreamingSource2::afterTuned()
{
    if (subtitles.empty() || streams.empty())
        return;
    bool carrier = false;
    for (const auto& s : streams) {
        if (!s->info)
            continue;
        // A source that already describes an EIA-608 stream needs no tentative one.
        if (s->info->codec == QOV_CODEC_SUB_EIA608)
            return;
        carrier |= s->info->codec == QOV_CODEC_MPEG2 || s->info->codec == QOV_CODEC_H264 ||
                   s->info->codec == QOV_CODEC_HEVC;
    }
    if (!carrier)
        return;
    auto cc = std::make_shared<SubtitleStreamInfo>(QOV_CODEC_SUB_EIA608, "und,und", true);
    int32_t chosen = -1;
    if (!cc->languageMatches(subtitles, chosen))
        return;
    QOVLOG_INFO(mediaLogger(), "Added tentative media stream: %s", cc->getDescription().c_str());
    // Appended at the end, so the indices the packets already carry stay valid.
    streams.push_back(makeState(cc, "EIA-608"));
    captionStream = static_cast<int32_t>(streams.size() - 1);
}

// Passes the packet to the sink's timing model and then sends it with the output time the model
// gives. False means nothing was sent; starved means the packet was sent but the model gave no
// frame for it. A stop returns before the discontinuity mark is cleared, so the mark still goes
// with the next packet sent.
bool StreamingSource2::pktSend(const Packet* packet, bool, ticks sendOffset, ticks, bool& starved, bool& stop)
{
    starved = false;
    stop = false;
    if (!packet || packet->streamIndex < 0 || size_t(packet->streamIndex) >= streams.size())
        return false;
    StreamState& st = liveState(size_t(packet->streamIndex));
    if (!st.sink)
        return false;
    const StreamInfo* info = st.info.get();
    const auto* video = info && info->type == STREAM_TYPE_VIDEO ? static_cast<const VideoStreamInfo*>(info) : nullptr;
    const Frame* frame = st.sink->sendModel(packet, st.discontinuity, stop, st.pushPending);
    if (stop)
        return false;
    int32_t flags = 0;
    if (!frame) {
        starved = true;
    } else if (video && frame->pts != ticks::min()) {
        // An interlaced frame counts its duration twice unless the packet is a push. At 1000 ms
        // with 20 ms and 0 ppm it ends at 1040 ms, and is late once sendOffset has reached that
        // time.
        const int64_t m = video->interlaced && packet->picStruct != PIC_STRUCT_PUSH ? 2 : 1;
        if (frame->pts.count() + m * withPpm(frame->duration.count(), frame->ppm) <= sendOffset.count())
            flags |= kSendLate;
    }
    if (st.discontinuity)
        flags |= kSendDiscontinuity;
    if (st.pushPending) {
        // The push period from the rate; from the frame duration when the rate is unknown; no
        // pushes at all when neither is known (a rate of 0 never divides).
        uint64_t rate = info ? info->rateNum : 0;
        if (video && video->interlaced)
            rate *= 2;
        int64_t p = 0;
        if (rate != 0 && info->rateDen != 0)
            p = static_cast<int64_t>(uint64_t(info->rateDen) * 1000000000ULL / rate);
        else if (info)
            p = info->frameDuration.count();
        // The push is placed one period after the packet's own time: interlaced 25/1 gives 20 ms,
        // so a packet at 1000 ms with 0 ppm plans it at 1020 ms. Without a packet time there is
        // nothing to count from and the push is dropped.
        if (p > 0 && packet->pts != ticks::min()) {
            st.pushDuration = ticks(p + packet->ppm * p / 1000000);
            st.pushPts = st.pushDuration + packet->pts;
            st.pushPpm = packet->ppm;
        } else {
            st.pushPending = false;
        }
    }
    if (!frame)
        st.sink->send(packet, ticks::min(), flags, 0);
    else
        st.sink->send(packet, frame->pts, flags, frame->ppm);
    st.discontinuity = false;
    // Without a frame the last output time must stay as it was, so that demuxToTime still sees the
    // stream as behind and goes on feeding it.
    if (starved)
        return true;
    st.lastOutPts = frame->pts;
    st.lastOutDuration = ticks(withPpm(frame->duration.count(), frame->ppm));
    // Captions leave with the frame the model put out and take its time and ppm, so they follow
    // the picture shown. They are dropped when their target index is out of range or that stream
    // has no sink.
    if (frame->captions) {
        const int32_t target = frame->captions->streamIndex;
        if (target >= 0 && size_t(target) < streams.size() && streams[size_t(target)]->sink) {
            const std::vector<uint8_t>& bytes = frame->captions->data;
            SharedPacket cc(target, nullptr, frame->pts, ticks(0), 0, bytes.data(), static_cast<uint32_t>(bytes.size()),
                            true, 0, 0, false, std::numeric_limits<int32_t>::min(), nullptr, 0);
            streams[size_t(target)]->sink->send(&cc, frame->pts, 0, frame->ppm);
        }
    }
    return true;
}

// Fills each stream up to its horizon. A packet, a planned push or a flush each takes one round of
// the inner loop, after which the horizon is checked again.
MMSource2::DemuxStatus StreamingSource2::demuxToTime(ticks, ticks audioLead, const UTCClockValue& wallClock,
                                                     ticks sendOffset, Container* container)
{
    const int64_t wall = wallClock.ticks.count();
    if (wall <= 0)
        return DEMUX_FAILED;
    // Starts the silence count at the first call, so a source that never delivers also times out.
    if (lastPacketTime <= 0)
        lastPacketTime = wall;
    // Audio is fed further ahead than the other streams: with sendOffset at 1000 ms and a lead of
    // 50 ms it is filled to 1070 ms.
    const ticks audioHorizon = audioLead + sendOffset + ticks(20000000);
    bool anyAhead = false;
    for (size_t i = 0; i < streams.size(); ++i) {
        StreamState& st = liveState(i);
        if (!st.sink)
            continue;
        const StreamInfo* info = st.info.get();
        const bool subtitle = info && info->type == STREAM_TYPE_SUBTITLE;
        const ticks horizon = info && info->type == STREAM_TYPE_AUDIO ? audioHorizon : sendOffset;
        bool ahead = true;
        for (;;) {
            // Subtitles have no horizon: their queue is emptied on each call, and ahead stays true
            // for them.
            if (!subtitle) {
                ahead = st.lastOutPts != ticks::min() && st.lastOutPts + st.lastOutDuration > horizon;
                if (ahead) {
                    anyAhead = true;
                    break;
                }
            }
            bool starved = false, stop = false;
            // A planned push goes before the next queued packet. pktSend then either plans another
            // one or clears pushPending.
            if (st.pushPending) {
                PushPacket push(static_cast<int32_t>(i), st.pushPts, st.pushDuration, st.pushPpm);
                pktSend(&push, false, sendOffset, audioLead, starved, stop);
                if (stop) {
                    anyAhead |= ahead;
                    break;
                }
                continue;
            }
            const Packet* packet = nullptr;
            bool lost = false;
            const int r = getNextPacket(static_cast<int32_t>(i), packet, lost);
            if (r == 0 && packet) {
                if (captionStream >= 0 && packet->captions)
                    packet->captions->streamIndex = captionStream;
                // After a loss the last output time and the planned push belong to the old time
                // line. Forgetting them makes the stream count as behind until a new frame comes
                // out.
                if (lost) {
                    st.discontinuity = true;
                    st.lastOutPts = ticks::min();
                    st.pushPending = false;
                    st.pushPts = ticks(0);
                    st.pushDuration = ticks(0);
                }
                lastPacketTime = wall;
                pktSend(packet, false, sendOffset, audioLead, starved, stop);
                continue;
            }
            if (r == 1) {
                // lastPacketTime is shared by all streams, so one silent stream among busy ones
                // raises nothing. State 3, set below, keeps the alert from being repeated on the
                // next call.
                if (lastPacketTime > 0 && wall > lastPacketTime + kStallNs && state() != 3) {
                    mediaAlert(container, strfmt("Streaming time out: no packet received in the last 30s for '%s'.",
                                                 m_oURI.toUserString(false).c_str()));
                    demuxStatus = DEMUX_FAILED;
                    exchangeState(3);
                }
                // Here ahead is true just for a subtitle stream, so an empty subtitle queue keeps
                // the source going while audio or video waiting for data does not.
                anyAhead |= ahead;
                break;
            }
            demuxStatus = r == 2 || r == 4 ? DEMUX_END : DEMUX_FAILED;
            // No flush for subtitles: without a horizon, only a stop would end the loop.
            if (subtitle)
                break;
            // One flush a round draws the frames the model still holds, no further than the
            // horizon asks for, until the model reports a stop.
            FlushPacket flush(static_cast<int32_t>(i));
            pktSend(&flush, true, sendOffset, audioLead, starved, stop);
            if (stop)
                break;
        }
    }
    // An end or a failure is held back while a stream still reaches beyond its horizon, so what
    // was already sent can play out.
    return demuxStatus == DEMUX_CONTINUE || anyAhead ? DEMUX_CONTINUE : demuxStatus;
}

// Completes the description in order of trust: the rate given to open wins, then the stream's own,
// then the standard-definition table, then 30/1. A 720x576 stream with equal aspect terms and no
// rate becomes 16:15 at 25/1.
void StreamingSource2::fixVideoStreamInfo(VideoStreamInfo& info)
{
    struct SD {
        uint32_t w, h;
        int32_t sarNum, sarDen;
        uint32_t rateNum, rateDen;
    };
    static constexpr SD kSD[] = {{704, 576, 12, 11, 25, 1},
                                 {704, 480, 10, 11, 30000, 1001},
                                 {720, 576, 16, 15, 25, 1},
                                 {720, 480, 8, 9, 30000, 1001}};
    for (const SD& sd : kSD) {
        if (info.width != sd.w || info.height != sd.h)
            continue;
        // Equal terms, 0:0 included, count as no aspect ratio given; any other ratio from the
        // stream is kept.
        if (info.sarNum == info.sarDen) {
            info.sarNum = sd.sarNum;
            info.sarDen = sd.sarDen;
        }
        if (info.rateNum == 0) {
            info.rateNum = sd.rateNum;
            info.rateDen = sd.rateDen;
        }
    }
    if (fpsNum != 0 && fpsDen != 0) {
        info.rateNum = fpsNum;
        info.rateDen = fpsDen;
    } else if (info.rateNum == 0 || info.rateDen == 0) {
        QOVLOG_WARN(mediaLogger(), "Video framerate unknown assuming 30fps.");
        info.rateNum = 30;
        info.rateDen = 1;
    }
    // Reduced to lowest terms, 60000/2002 becoming 30000/1001. The test for more than 1 also
    // avoids dividing by a zero result.
    const unsigned r = gcd<unsigned int>(info.rateNum, info.rateDen);
    if (r > 1) {
        info.rateNum /= r;
        info.rateDen /= r;
    }
    const int a = gcd<int>(info.sarNum, info.sarDen);
    if (a > 1) {
        info.sarNum /= a;
        info.sarDen /= a;
    }
    // Recomputed last, so it matches the rate finally chosen; rateNum cannot be 0 after the
    // branches above.
    info.frameDuration = ticks(int64_t(info.rateDen) * 1000000000LL / int64_t(info.rateNum));
}

} // namespace svg
