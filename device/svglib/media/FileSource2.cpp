#include "device/svglib/media/FileSource2.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/media/Frame.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/SubtitleStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/MediaLoggers.h"

#include <algorithm>
#include <limits>

namespace svg {

uint32_t FileSource2::ms_uDefaultMaxDemuxingBufferSize = 8000000;

namespace {

int64_t ms(ticks t)
{
    return t.count() / 1000000;
}

// a + b, or none when either is none (a time plus a span that cannot be known).
ticks plus(ticks a, ticks b)
{
    if (a == ticks::min() || b == ticks::min())
        return ticks::min();
    return a + b;
}

} // namespace

// ---- stream state --------------------------------------------------------------------------

FileSource2::StreamState::StreamState(StreamInfoPtr description, const std::string& deviceType, Container* container)
    : MMSource2::StreamState(std::move(description))
{
    bool changed = true;
    if (info)
        parser = BitstreamParser::create(info, deviceType, container, changed, false);
    previewMode = container && container->topLevel() && container->topLevel()->previewMode() > 0;
}

FileSource2::StreamState::~StreamState() = default;

void FileSource2::StreamState::reset()
{
    queue.clear();
    queuedBytes = 0;
    discontinuity = true;
    lastOutPts = ticks::min();
    lastOutDuration = ticks(0);
    pushPending = false;
    pushPts = ticks::min();
    pushDuration = ticks(0);
    pushPpm = 0;
    discardLevel = kSkipNonKey;
    lastKeyPts = ticks::min(); // the key interval learnt stays: it is the stream's
    catchingUp = ticks::min();
    QOVLOG_DEBUG(flagsLogger(), "Setting CODEC_FLAGS_AVDISCARD_NONKEY after seek");
}

void FileSource2::StreamState::updateFlags(bool key, ticks lateness)
{
    if (!info || info->type != STREAM_TYPE_VIDEO || info->codec == QOV_CODEC_GIF) {
        if (discardLevel == kSkipNonKey && key) {
            discardLevel = 0;
            QOVLOG_DEBUG(flagsLogger(), "Setting CODEC_FLAGS to NULL on non video stream after key frame");
        }
        return;
    }
    const ticks frame = info->frameDuration;
    const ticks lag = lateness - static_cast<int64_t>(pipeDepth()) * frame;
    QOVLOG_TRACE(flagsLogger(), "Checking flags %x offset: %ldms, key: %s", discardLevel, static_cast<long>(ms(lag)),
                 key ? "yes" : "no");
    const int32_t before = discardLevel;
    auto set = [&](int32_t level) { discardLevel = level; };
    bool decide = false;
    // Nothing is decoded until a key picture further than 5 s behind, unless the key pictures are
    // too far apart to wait for: then only further than kMaxCatchUp.
    if (lag.count() > (keyOnlyCatchesUp() ? 5000000000LL : kMaxCatchUp)) {
        if (!previewMode)
            set(kSkipAll);
        else if (!(discardLevel == kSkipAll && !key))
            decide = true;
    } else if (!(discardLevel == kSkipAll && !key)) {
        if (lag.count() > 500000000LL) {
            if (previewMode) {
                decide = true;
            } else if (keyOnlyCatchesUp()) {
                set(kSkipNonKey);
            } else if (!((discardLevel == kSkipNonKey || discardLevel == kSkipAll) && !key)) {
                // Decoding on from the last key picture, what is late not shown, until the
                // pictures are on time again.
                if (catchingUp == ticks::min())
                    catchingUp = lag;
                set(0);
            }
        } else {
            decide = true;
        }
    }
    if (catchingUp != ticks::min()) {
        if (discardLevel == kSkipAll || lag.count() <= 0 || lag < frame) {
            catchingUp = ticks::min(); // on time again, or too far behind to catch up
        } else if (decide && !previewMode && !((discardLevel == kSkipNonKey || discardLevel == kSkipAll) && !key)) {
            // Every picture: a bidirectional one left out may be a reference of those after it,
            // which would show broken until the next key picture.
            set(0);
            decide = false;
        }
    }
    if (decide && previewMode) {
        // A preview shows one picture, decoded from its key picture on: a bidirectional picture
        // left out on the way is a reference the rest lack (the picture came out broken).
        if (!(discardLevel == kSkipNonKey || discardLevel == kSkipAll) || key)
            set(0);
    } else if (decide) {
        // A frame late, bidirectional pictures are left out, except where they may be references
        // of others (H.264's and HEVC's pyramids): left out there, the pictures after them came
        // out in broken blocks until the next key picture.
        const int32_t behind = bidirectionalAreReferences() ? 0 : kSkipBidirectional;
        if (discardLevel == kSkipNonKey || discardLevel == kSkipAll) {
            if (key)
                set(lag.count() <= 0 || lag < frame ? 0 : behind);
        } else {
            set(lag.count() > 0 && lag >= frame ? behind : 0);
        }
    }
    if (discardLevel == before)
        return;
    switch (discardLevel) {
    case kSkipAll:
        QOVLOG_DEBUG(flagsLogger(), "Setting CODEC_FLAGS_AVDISCARD_ALL offset: %ldms", static_cast<long>(ms(lag)));
        break;
    case kSkipNonKey:
        QOVLOG_DEBUG(flagsLogger(), "Setting CODEC_FLAGS_AVDISCARD_NONKEY offset: %ldms", static_cast<long>(ms(lag)));
        break;
    case kSkipBidirectional:
        QOVLOG_DEBUG(flagsLogger(), "Setting CODEC_FLAGS_AVDISCARD_BIDIR offset: %ldms", static_cast<long>(ms(lag)));
        break;
    default:
        QOVLOG_DEBUG(flagsLogger(), "Setting CODEC_FLAGS to NULL offset: %ldms", static_cast<long>(ms(lag)));
        break;
    }
}

void FileSource2::StreamState::noteKey(bool key, ticks pts)
{
    if (!key || pts == ticks::min())
        return;
    if (lastKeyPts != ticks::min() && pts > lastKeyPts)
        keyInterval = pts - lastKeyPts;
    lastKeyPts = pts;
}

bool FileSource2::StreamState::bidirectionalAreReferences() const
{
    return info && (info->codec == QOV_CODEC_H264 || info->codec == QOV_CODEC_HEVC);
}

bool FileSource2::StreamState::keyOnlyCatchesUp() const
{
    if (!info)
        return true;
    if (isInterPredicted(info->codec))
        return keyInterval != ticks::min() && keyInterval <= ticks(kKeyOnlyInterval);
    return true; // every picture is a key picture: none is waited for
}

// ---- source ---------------------------------------------------------------------------------

FileSource2::FileSource2() : MMSource2(SOURCE_FILE), maxDemuxingBufferSize(ms_uDefaultMaxDemuxingBufferSize) {}

FileSource2::~FileSource2() = default;

BitstreamParser* FileSource2::getStreamParser(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= streams.size())
        return nullptr;
    return fileState(static_cast<size_t>(index)).parser.get();
}

bool FileSource2::setSink(int32_t index, Sink* sink)
{
    if (!MMSource2::setSink(index, sink))
        return false;
    if (primaryStreamIdx < 0)
        primaryStreamIdx = index;
    return true;
}

void FileSource2::setPrimaryStreamIdx(int32_t index)
{
    if (index >= 0 && static_cast<size_t>(index) < streams.size())
        primaryStreamIdx = index;
}

void FileSource2::setMaxDemuxingBufferSize(uint32_t bytes)
{
    maxDemuxingBufferSize = bytes;
}

bool FileSource2::seek(ticks)
{
    return false;
}

ticks FileSource2::seekLanding(ticks)
{
    return ticks::min();
}

// An output slower than the seek threshold (a 4K file output at 1.5 frames a second, a frame
// held up by a browser) jumps forward at every frame: each seek in a clip with one key picture
// went back to its start and decoded up to the time again, until more than 5 s lay between them
// and the rest of the pass was skipped, one picture standing.
bool FileSource2::readingOnIsNearer(ticks now)
{
    if (primaryStreamIdx < 0 || static_cast<size_t>(primaryStreamIdx) >= streams.size())
        return false;
    const StreamState& primary = fileState(static_cast<size_t>(primaryStreamIdx));
    if (primary.lastOutPts == ticks::min())
        return false;
    const ticks landing = seekLanding(now);
    return landing != ticks::min() && landing <= primary.lastOutPts + primary.lastOutDuration;
}

bool FileSource2::seekToStart()
{
    return seek(ticks(0));
}

bool FileSource2::rewind()
{
    if (primaryStreamIdx < 0 || !seekToStart())
        return false;
    resetAfterSeek();
    demuxStatus = DEMUX_CONTINUE;
    ended = false;
    lastDemuxTime = ticks::min();
    return true;
}

void FileSource2::afterOpen(const std::string& deviceType, const std::string& subtitles, Container* container)
{
    captionStreamIdx = -1;
    if (subtitles.empty())
        return;
    bool carrier = false;
    for (const auto& s : streams)
        if (s->info && (s->info->codec == QOV_CODEC_MPEG2 || s->info->codec == QOV_CODEC_H264 ||
                        s->info->codec == QOV_CODEC_HEVC))
            carrier = true;
    if (!carrier)
        return;
    auto cc = std::make_shared<SubtitleStreamInfo>(QOV_CODEC_SUB_EIA608, "und,und", true);
    int32_t index = -1;
    if (!cc->languageMatches(subtitles, index))
        return;
    streams.push_back(std::make_unique<StreamState>(cc, deviceType, container));
    captionStreamIdx = static_cast<int32_t>(streams.size() - 1);
    QOVLOG_INFO(mediaLogger(), "Added tentative media stream: %s", cc->getDescription().c_str());
}

bool FileSource2::takesPart(const StreamState& s) const
{
    return s.sink && s.info && s.info->type != STREAM_TYPE_SUBTITLE;
}

bool FileSource2::isAhead(const StreamState& s, ticks now, ticks audioLead) const
{
    if (s.lastOutPts == ticks::min())
        return false;
    ticks horizon = now;
    if (s.info && s.info->type == STREAM_TYPE_AUDIO) {
        horizon = now + ticks(kAudioHorizon) + audioLead;
        if (audioFeedAhead > ticks(0)) {
            uint64_t others = 0;
            for (const auto& other : streams)
                if (other.get() != &s)
                    others += static_cast<const StreamState&>(*other).queuedBytes;
            if (others < maxDemuxingBufferSize / kFeedAheadShare)
                horizon += audioFeedAhead;
        }
    } else if (s.info && s.info->type == STREAM_TYPE_VIDEO && audioLead > ticks(0) && s.lastOutDuration > ticks(0)) {
        // A picture is shown from the display frame nearest its time, not from the first one at
        // or after it: a 50 Hz display showing pictures timed 7 ms past its frames would show
        // each 13 ms late instead of 7 ms early. When pictures are shorter than display frames,
        // the half picture makes each frame show the picture nearest to it. Ties go to the later
        // picture, so a time half-way between two pictures still shows the first.
        const ticks half = (std::min(audioLead, s.lastOutDuration) + ticks(1)) / 2 - ticks(1);
        horizon = now + half;
    }
    return horizon < s.lastOutPts + s.lastOutDuration;
}

bool FileSource2::pktSend(const Packet* packet, bool skipFlags, ticks now, ticks sendOffset, ticks, bool& starved,
                          bool& stop)
{
    starved = false;
    stop = false;
    StreamState& st = fileState(static_cast<size_t>(packet->streamIndex));
    const StreamInfo* info = st.info.get();
    const bool video = info && info->type == STREAM_TYPE_VIDEO;
    if (!skipFlags) {
        const ticks lateness = packet->pts == ticks::min() ? ticks(0) : now - packet->pts - packet->duration;
        if (video)
            st.noteKey(packet->key, packet->pts);
        const bool wasCatchingUp = st.catchingUp != ticks::min();
        st.updateFlags(packet->key, lateness);
        if (!wasCatchingUp && st.catchingUp != ticks::min() && !m_bToldCatchingUp) {
            // Held up (the player's thread busy elsewhere, a slow read): said once a medium.
            m_bToldCatchingUp = true;
            QOVLOG_INFO(mediaLogger(), "video of '%s' fell %ldms behind its time: catching up",
                        uri().toUserString(false).c_str(), static_cast<long>(ms(st.catchingUp)));
        }
        if (st.discardLevel == kSkipAll || (st.discardLevel == kSkipNonKey && !packet->key)) {
            st.pushPending = false;
            return false;
        }
    }
    const Frame* frame = st.sink->sendModel(packet, st.discontinuity, stop, st.pushPending);
    ticks t = ticks::min();
    if (frame) {
        t = frame->pts;
        if (info && info->type == STREAM_TYPE_AUDIO)
            t = plus(t, audioDelay);
    } else if (!stop) {
        starved = true;
    }
    if (stop)
        return false;
    int32_t flags = skipFlags ? 0 : st.discardLevel;
    if (video && frame && t != ticks::min()) {
        const auto* v = static_cast<const VideoStreamInfo*>(info);
        const int64_t times = v->interlaced && packet->picStruct != PIC_STRUCT_PUSH ? 2 : 1;
        if (now >= t + times * frame->duration)
            flags |= kSendLate;
    }
    if (st.discontinuity)
        flags |= kSendDiscontinuity;
    if (st.pushPending) {
        // A push period from the rate; from the frame duration when the rate is unknown; no
        // pushes at all when neither is.
        uint64_t rate = info ? info->rateNum : 0;
        if (video && static_cast<const VideoStreamInfo*>(info)->interlaced)
            rate *= 2;
        int64_t d = 0;
        if (rate != 0 && info->rateDen != 0)
            d = static_cast<int64_t>(static_cast<uint64_t>(info->rateDen) * 1000000000ULL / rate);
        else if (info)
            d = info->frameDuration.count();
        if (d > 0) {
            st.pushDuration = ticks(d + d * packet->ppm / 1000000);
            const ticks base = packet->pts != ticks::min() ? packet->pts : (frame ? frame->pts : ticks::min());
            st.pushPts = plus(base, st.pushDuration);
            st.pushPpm = packet->ppm;
            if (st.pushPts == ticks::min())
                st.pushPending = false;
        } else {
            st.pushPending = false;
        }
    }
    const ticks delay = starved || t == ticks::min() ? ticks::min() : sendOffset + t - now;
    st.sink->send(packet, delay, flags, 0);
    st.discontinuity = false;
    if (starved)
        return true;
    st.lastOutPts = frame->pts;
    st.lastOutDuration = frame->duration;
    if (frame->captions && frame->pts != ticks::min()) {
        const int32_t target = frame->captions->streamIndex;
        if (target >= 0 && static_cast<size_t>(target) < streams.size() && streams[target]->sink) {
            const std::vector<uint8_t>& bytes = frame->captions->data;
            SharedPacket cc(target, nullptr, frame->pts, ticks(0), 0, bytes.data(), static_cast<uint32_t>(bytes.size()),
                            true, 0, 0, false, std::numeric_limits<int32_t>::min(), nullptr, 0);
            streams[target]->sink->send(&cc, sendOffset + frame->pts - now, 0, frame->ppm);
        }
    }
    return true;
}

bool FileSource2::sendPush(size_t index, bool skipFlags, ticks now, ticks sendOffset, ticks audioLead, bool& starved,
                           bool& stop)
{
    StreamState& st = fileState(index);
    PushPacket push(static_cast<int32_t>(index), st.pushPts, st.pushDuration, st.pushPpm);
    return pktSend(&push, skipFlags, now, sendOffset, audioLead, starved, stop);
}

void FileSource2::resetAfterSeek()
{
    for (size_t i = 0; i < streams.size(); ++i)
        fileState(i).reset();
}

FileSource2::DemuxStatus FileSource2::demuxToTime(ticks now, ticks audioLead, const UTCClockValue&, ticks sendOffset,
                                                  Container* container)
{
    // 1. Seeking.
    bool wantSeek = false;
    const bool back = lastDemuxTime != ticks::min() && now < lastDemuxTime;
    if (lastDemuxTime == ticks::min())
        wantSeek = now.count() > kSeekThreshold && primaryStreamIdx >= 0;
    else if (back)
        wantSeek = primaryStreamIdx >= 0;
    else if ((now - lastDemuxTime).count() > kSeekThreshold)
        wantSeek = primaryStreamIdx >= 0 && !readingOnIsNearer(now);
    if (back && primaryStreamIdx < 0)
        return DEMUX_FAILED;
    if (wantSeek) {
        if (!seek(now)) {
            if (back)
                return DEMUX_FAILED;
        } else {
            if (streams.empty()) {
                lastDemuxTime = now;
                return DEMUX_CONTINUE;
            }
            resetAfterSeek();
        }
    }
    // 2.
    lastDemuxTime = now;
    if (streams.empty())
        return DEMUX_CONTINUE;

    bool starved = false, stop = false;
    // 3. Drain the read-ahead queues.
    for (size_t i = 0; i < streams.size(); ++i) {
        StreamState& st = fileState(i);
        if (!takesPart(st) || isAhead(st, now, audioLead))
            continue;
        int pushes = 0;
        for (;;) {
            bool sent;
            bool pushed = false;
            if (st.pushPending) {
                if (++pushes > kMaxPushesInARow) {
                    st.pushPending = false;
                    continue;
                }
                pushed = true;
                sent = sendPush(i, demuxStatus != DEMUX_CONTINUE, now, sendOffset, audioLead, starved, stop);
            } else if (st.queue.empty()) {
                break;
            } else {
                std::unique_ptr<Packet> p = std::move(st.queue.front());
                st.queue.pop_front();
                st.queuedBytes -= p->size;
                sent = pktSend(p.get(), false, now, sendOffset, audioLead, starved, stop);
                pushes = 0;
            }
            if (pushed && stop)
                break;
            if (sent && !starved && !stop && st.lastOutPts != ticks::min() && isAhead(st, now, audioLead))
                break;
        }
    }

    for (;;) {
        // 4. Is more input needed? At the end, drain the decoders.
        bool allLive = true, someAhead = false, needInput = false;
        for (size_t i = 0; i < streams.size() && !needInput; ++i) {
            StreamState& st = fileState(i);
            if (!takesPart(st))
                continue;
            if (isAhead(st, now, audioLead)) {
                someAhead = true;
                continue;
            }
            if (demuxStatus == DEMUX_CONTINUE) {
                needInput = true;
                break;
            }
            st.discontinuity = false;
            bool exhausted = true;
            for (int n = 0; n < kMaxFlushes; ++n) {
                FlushPacket flush(static_cast<int32_t>(i));
                bool sent = pktSend(&flush, true, now, sendOffset, audioLead, starved, stop);
                if (stop)
                    break;
                if (sent && !starved && isAhead(st, now, audioLead)) {
                    // Still delivering: the end is not reached while this stream is ahead.
                    exhausted = false;
                    someAhead = true;
                    break;
                }
            }
            if (exhausted)
                allLive = false;
        }
        if (!needInput) {
            if (allLive)
                return DEMUX_CONTINUE;
            if (!someAhead) {
                if (demuxStatus == DEMUX_END)
                    ended = true;
                return demuxStatus;
            }
            return DEMUX_CONTINUE;
        }

        // 5. Read.
        Packet* packet = nullptr;
        size_t index = 0;
        for (;;) {
            const StreamStatus r = getNextPacket(&packet);
            if (r == 1)
                return DEMUX_CONTINUE;
            if (r != 0) {
                demuxStatus = r == 2 || r == 4 ? DEMUX_END : DEMUX_FAILED;
                packet = nullptr;
                break;
            }
            if (packet && packet->streamIndex >= 0 && static_cast<size_t>(packet->streamIndex) < streams.size() &&
                streams[packet->streamIndex]->sink) {
                index = static_cast<size_t>(packet->streamIndex);
                break;
            }
        }
        if (!packet)
            continue; // the end: back to step 4, which drains
        StreamState& st = fileState(index);

        // 6. Parse.
        if (st.parser) {
            bool newInfo = false, picture = false;
            if (st.parser->ingest(packet->data, packet->size, st.discontinuity, newInfo, picture)) {
                if (picture) {
                    bool restart = false;
                    st.parser->getPictureInfo(*packet, restart);
                    if (captionStreamIdx >= 0 && packet->captions)
                        packet->captions->streamIndex = captionStreamIdx;
                }
                if (newInfo) {
                    if (std::shared_ptr<StreamInfo> fresh = st.parser->getStreamInfo(deviceType, container, false)) {
                        fresh->merge(*st.info);
                        st.info = fresh;
                        packet->info = fresh;
                    }
                }
                if (st.info->type == STREAM_TYPE_VIDEO && packet->lightLevel <= 0) {
                    const auto& v = static_cast<const VideoStreamInfo&>(*st.info);
                    if (v.maxCLL > 0)
                        packet->lightLevel = v.maxCLL;
                    else if (v.mastering)
                        packet->lightLevel = v.mastering->maxLuminance;
                }
            }
        }

        // 7. Route.
        const bool ahead = isAhead(st, now, audioLead);
        if (st.info->type == STREAM_TYPE_SUBTITLE || st.lastOutPts == ticks::min() || !ahead) {
            // 8. Send at once.
            bool sent = pktSend(packet, false, now, sendOffset, audioLead, starved, stop);
            if (!stop) {
                bool real = sent && !starved;
                for (int pushes = 0; st.pushPending; ++pushes) {
                    if (real && isAhead(st, now, audioLead))
                        break;
                    if (pushes >= kMaxPushesInARow) {
                        st.pushPending = false;
                        break;
                    }
                    sent = sendPush(index, false, now, sendOffset, audioLead, starved, stop);
                    real = sent && !starved;
                    if (stop)
                        break;
                }
            }
            continue;
        }
        st.queue.emplace_back(packet->dup());
        st.queuedBytes += packet->size;
        if (st.queuedBytes >= maxDemuxingBufferSize) {
            // 9. Too badly interleaved: play on without the streams that starve.
            mediaAlert(container, strfmt("Stream demuxing failed because more than %u bytes of buffering is required. "
                                         "File '%s' should be re-encoded.",
                                         maxDemuxingBufferSize, uri().toUserString(false).c_str()));
            for (size_t i = 0; i < streams.size(); ++i)
                if (i != index && !isAhead(fileState(i), now, audioLead))
                    streams[i]->sink = nullptr;
            return DEMUX_CONTINUE;
        }
    }
}

} // namespace svg
