// The reading half of svg::FFMPEGSource2: packets in file order with NAL units in start-code
// form and times relative to the start of the file, and repositioning.
#include "device/resac/ResAc.h"
#include "device/svglib/media/ExtraData.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/FFMPEGModule.h"
#include "device/svglib/media/internal/FFMPEGSource2Impl.h"
#include "device/svglib/media/internal/MediaLoggers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace svg {

// ---- the packet -----------------------------------------------------------------------------

// Without FFmpeg's module the packet stays empty (the source then fails to open).
FFMPEGSource2::Packet::Packet() : av(ffmpegModule() ? ffmpeg().av_packet_alloc() : nullptr)
{
    clear();
}

FFMPEGSource2::Packet::~Packet()
{
    if (av)
        ffmpeg().av_packet_free(&av);
}

void FFMPEGSource2::Packet::clear()
{
    if (av)
        ffmpeg().av_packet_unref(av);
    streamIndex = -1;
    info.reset();
    pts = ticks::min();
    duration = ticks(0);
    ppm = 0;
    data = nullptr;
    size = 0;
    key = false;
    frameType = FRAME_TYPE_UNKNOWN;
    picStruct = PIC_STRUCT_FRAME;
    secondField = false;
    poc = kPocNone;
    captions.reset();
    lightLevel = 0;
}

svg::Packet* FFMPEGSource2::Packet::dup() const
{
    auto* copy = new Packet();
    copy->svg::Packet::operator=(*this);
    if (size != 0 && av && copy->av && av->data && ffmpeg().av_packet_ref(copy->av, av) == 0) {
        copy->data = copy->av->data + (data - av->data);
    } else {
        copy->data = nullptr;
        copy->size = 0;
    }
    return copy;
}

// ---- timestamps -------------------------------------------------------------------------------

ticks FFMPEGSource2::toTicks(int64_t value, const AVStream* stream) const
{
    if (value == AV_NOPTS_VALUE)
        return ticks::min();
    const AVRational tb = stream->time_base;
    if (tb.num == 1 && tb.den == 1000000000)
        return ticks(value);
    if (tb.num <= 0 || tb.den <= 0)
        return ticks::min();
    return ticks(ffmpeg().av_rescale(value, static_cast<int64_t>(tb.num) * 1000000000, tb.den));
}

namespace {

// a - b without overflow; the unset value stays unset.
ticks minusOffset(ticks a, ticks b)
{
    if (a == ticks::min())
        return a;
    int64_t r;
    if (__builtin_sub_overflow(a.count(), b.count(), &r))
        return b.count() > 0 ? ticks::min() + ticks(1) : ticks::max();
    return ticks(r == std::numeric_limits<int64_t>::min() ? r + 1 : r);
}

} // namespace

// An anchor picture of a stream with bidirectional pictures is shown after the ones decoded
// before it: its decoding time lies frames before its presentation time. A program stream stamps
// only the packets a picture starts in (a video CD's MPEG-1: most of its anchors came without), and
// such an anchor timed by its decoding time came out frames early, every one reported as not
// increasing. Where the stream stamps its pictures, one without a time is left without: the
// timing model gives it the time that follows the picture before. A stream that never stamps
// presentation times (decoding times only) is timed by those.
int64_t FFMPEGSource2::presentationTime(const AVPacket& pkt, AVFormatStreamState& state)
{
    if (pkt.pts != AV_NOPTS_VALUE) {
        state.stampsPts = true;
        return pkt.pts;
    }
    const auto* video = dynamic_cast<const VideoStreamInfo*>(state.info.get());
    if (state.stampsPts && video && video->reorderDepth > 0)
        return AV_NOPTS_VALUE;
    return pkt.dts;
}

// ---- NAL units ---------------------------------------------------------------------------------

bool FFMPEGSource2::rewriteNALUnits(const AVFormatStreamState& state)
{
    AVPacket* pkt = m_oPacket.av;
    if (state.nalLengthSize == 4) {
        // The demuxer's buffer is normally ours alone; a shared one is copied first.
        if (ffmpeg().av_packet_make_writable(pkt) < 0)
            return true;
        const uint32_t split =
            replaceNALLengthPrefixes(pkt->data, static_cast<uint32_t>(pkt->size), state.info->codec);
        m_pSplit = split ? pkt->data + split : nullptr;
        return true;
    }
    if (state.nalLengthSize != 1 && state.nalLengthSize != 2)
        return true;
    uint32_t units = 0;
    uint64_t written = 0;
    if (!measureShortNALUnits(pkt->data, static_cast<uint32_t>(pkt->size), state.nalLengthSize, units, written))
        return false;
    const uint64_t room = static_cast<uint64_t>(pkt->size) + static_cast<uint64_t>(4 - state.nalLengthSize) * units;
    if (room > static_cast<uint64_t>(std::numeric_limits<int>::max() - AV_INPUT_BUFFER_PADDING_SIZE))
        return true;
    AVPacket* out = ffmpeg().av_packet_alloc();
    if (!out)
        return true;
    if (ffmpeg().av_new_packet(out, static_cast<int>(room)) < 0) {
        ffmpeg().av_packet_free(&out);
        return true;
    }
    ffmpeg().av_packet_copy_props(out, pkt); // times, flags, stream index, side data
    out->size = static_cast<int>(
        writeShortNALUnits(pkt->data, static_cast<uint32_t>(pkt->size), state.nalLengthSize, out->data));
    ffmpeg().av_packet_free(&m_oPacket.av);
    m_oPacket.av = out;
    return true;
}

// ---- reading -----------------------------------------------------------------------------------

MMSource2::StreamStatus FFMPEGSource2::getNextPacket(svg::Packet** packet)
{
    if (packet)
        *packet = nullptr;
    if (!m_pFormat || !m_oPacket.av)
        return 2;
    if (m_pSplit) {
        AVPacket* pkt = m_oPacket.av;
        if (m_oPacket.pts != ticks::min())
            m_oPacket.pts += m_oPacket.duration;
        m_oPacket.key = false;
        m_oPacket.frameType = FRAME_TYPE_UNKNOWN;
        m_oPacket.data = m_pSplit;
        m_oPacket.size = static_cast<uint32_t>(pkt->data + pkt->size - m_pSplit);
        m_pSplit = nullptr;
        QOVLOG_TRACE(sendPacketLogger(), "New pkt stream=%d pts=%ld dur=%ld size=%u", m_oPacket.streamIndex,
                     static_cast<long>(m_oPacket.pts.count()), static_cast<long>(m_oPacket.duration.count()),
                     m_oPacket.size);
        if (packet)
            *packet = &m_oPacket;
        return 0;
    }
    try {
        // Looked at where the demuxer reads on: an accessor moved under it is put back there
        // first, once that seek would not wait (a seek that fails is the read's failure, below).
        if (m_oIO.resAc && !m_oIO.atEnd) {
            if (m_oIO.resAc->position() != m_oIO.at && !m_oIO.resAc->availableAt(m_oIO.at))
                return 1;
            if (m_oIO.placed() && !m_oIO.resAc->checkAvailable(m_uAvailabilityWindow))
                return 1;
        }
    } catch (const std::exception&) {
    }
    for (;;) {
        m_oPacket.clear();
        m_pSplit = nullptr;
        AVPacket* pkt = m_oPacket.av;
        const int r = ffmpeg().av_read_frame(m_pFormat, pkt);
        if (r < 0) {
            const AVIOContext* io = m_pFormat->pb;
            const bool ioError = io && io->error != 0;
            if (r == AVERROR_EOF && !ioError)
                return 2;
            if (io && io->eof_reached && !ioError)
                return 2;
            const std::string where = m_oIO.resAc ? m_oIO.resAc->getURIUserStr() : std::string();
            if (ioError)
                QOVLOG_ERROR(mediaLogger(),
                             "error retrieving data of multimedia source from URI '%s', MIME type '%s' (%s error: "
                             "0x%08X), assuming end of stream",
                             where.c_str(), m_strContentType.c_str(), "I/O", static_cast<unsigned>(-r));
            else
                QOVLOG_WARN(mediaLogger(),
                            "error retrieving data of multimedia source from URI '%s', MIME type '%s' (%s error: "
                            "0x%08X), assuming end of stream",
                            where.c_str(), m_strContentType.c_str(), "unknown", static_cast<unsigned>(-r));
            // The input broke off (a server that stopped mid-file): a failure, not an end.
            return ioError ? 3 : 2;
        }
        AVFormatStreamState* state = stateOf(pkt->stream_index);
        if (!state || pkt->size < 1 || !state->sink || !state->stream)
            continue;
        noteFirst(*pkt);
        if (!rewriteNALUnits(*state))
            continue;
        pkt = m_oPacket.av;
        const AVStream* stream = state->stream;
        const int64_t when = presentationTime(*pkt, *state);
        ticks pts = toTicks(when, stream);
        const ticks duration = pkt->duration != AV_NOPTS_VALUE ? toTicks(pkt->duration, stream) : ticks(0);
        if (pts != ticks::min()) {
            if (m_tStartOffset == ticks::min()) {
                if (pts <= ticks(kStartOffsetThreshold)) {
                    m_tStartOffset = ticks(0);
                } else {
                    m_tStartOffset = pts;
                    pts = ticks(0);
                }
            } else {
                pts = minusOffset(pts, m_tStartOffset);
            }
        }
        m_oPacket.streamIndex = m_aStreamMap[static_cast<size_t>(pkt->stream_index)];
        m_oPacket.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        m_oPacket.pts = pts;
        m_oPacket.duration = duration == ticks::min() ? ticks(0) : duration;
        m_oPacket.data = pkt->data;
        m_oPacket.size = static_cast<uint32_t>(pkt->size);
        if (m_pSplit) {
            m_oPacket.duration /= 2;
            m_oPacket.size = static_cast<uint32_t>(m_pSplit - pkt->data);
        }
        QOVLOG_TRACE(sendPacketLogger(), "New pkt stream=%d pts=%ld dur=%ld size=%u", m_oPacket.streamIndex,
                     static_cast<long>(m_oPacket.pts.count()), static_cast<long>(m_oPacket.duration.count()),
                     m_oPacket.size);
        if (packet)
            *packet = &m_oPacket;
        return 0;
    }
}

// ---- seeking ---------------------------------------------------------------------------------

bool FFMPEGSource2::seek(ticks target)
{
    m_pSplit = nullptr;
    if (!m_pFormat || primaryStreamIdx < 0 || static_cast<size_t>(primaryStreamIdx) >= streams.size() ||
        primaryStreamIdx == captionStreamIdx)
        return false;
    const auto& primary = static_cast<const AVFormatStreamState&>(*streams[static_cast<size_t>(primaryStreamIdx)]);
    if (!primary.stream)
        return false;
    // Nothing read yet: the first packet is read here, for the start offset and for the rewinds.
    if (m_tStartOffset == ticks::min() || !m_oFirst.known) {
        AVPacket* pkt = ffmpeg().av_packet_alloc();
        if (!pkt)
            return false;
        for (;;) {
            if (ffmpeg().av_read_frame(m_pFormat, pkt) < 0) {
                ffmpeg().av_packet_free(&pkt);
                return false;
            }
            const AVFormatStreamState* state = stateOf(pkt->stream_index);
            if (state && state->sink && state->stream && pkt->size >= 1) {
                // Nothing was read before: this is the packet a rewind must find again, even
                // though the seek below goes past it (a clip begun before its open, a pass
                // joined late).
                noteFirst(*pkt);
                const ticks first = toTicks(pkt->pts, state->stream);
                ffmpeg().av_packet_free(&pkt);
                if (m_tStartOffset != ticks::min())
                    break;
                if (first == ticks::min())
                    return false;
                m_tStartOffset = first;
                break;
            }
            ffmpeg().av_packet_unref(pkt);
        }
    }
    int64_t where = 0;
    if (!containerTarget(primary, target, where))
        return false;
    const int r = ffmpeg().av_seek_frame(m_pFormat, primary.stream->index, where, AVSEEK_FLAG_BACKWARD);
    if (r < 0) {
        QOVLOG_WARN(mediaLogger(), "repositioning multimedia source at %ldms failed (error 0x%08X)",
                    static_cast<long>(target.count() / 1000000), static_cast<unsigned>(-r));
        return false;
    }
    return true;
}

bool FFMPEGSource2::containerTarget(const AVFormatStreamState& primary, ticks target, int64_t& where) const
{
    ticks t = std::max(target - m_tSeekPreRoll, ticks(0));
    t = minusOffset(t, -m_tStartOffset);
    const auto* video = dynamic_cast<const VideoStreamInfo*>(primary.info.get());
    if (!(m_pFormat->iformat->flags & AVFMT_SEEK_TO_PTS) && video && video->reorderDepth > 0) {
        ticks period = video->rateComplete()
                           ? ticks(static_cast<int64_t>(1000000000) * video->rateDen / video->rateNum)
                           : video->frameDuration;
        t = std::max(t - period * video->reorderDepth, ticks(0));
    }
    const AVRational tb = primary.stream->time_base;
    if (tb.num <= 0 || tb.den <= 0)
        return false;
    where = ffmpeg().av_rescale(t.count(), tb.den, static_cast<int64_t>(tb.num) * 1000000000);
    return true;
}

ticks FFMPEGSource2::seekLanding(ticks target)
{
    if (!m_pFormat || m_tStartOffset == ticks::min() || primaryStreamIdx < 0 ||
        static_cast<size_t>(primaryStreamIdx) >= streams.size() || primaryStreamIdx == captionStreamIdx)
        return ticks::min();
    const auto& primary = static_cast<const AVFormatStreamState&>(*streams[static_cast<size_t>(primaryStreamIdx)]);
    int64_t where = 0;
    if (!primary.stream || !containerTarget(primary, target, where))
        return ticks::min();
    const AVIndexEntry* key =
        ffmpeg().avformat_index_get_entry_from_timestamp(primary.stream, where, AVSEEK_FLAG_BACKWARD);
    if (!key)
        return ticks::min();
    return minusOffset(toTicks(key->timestamp, primary.stream), m_tStartOffset);
}

void FFMPEGSource2::noteFirst(const AVPacket& pkt)
{
    if (m_oFirst.known)
        return;
    m_oFirst.known = true;
    m_oFirst.streamIndex = pkt.stream_index;
    m_oFirst.pts = pkt.pts;
    m_oFirst.size = pkt.size;
    m_oFirst.flags = pkt.flags;
    const size_t head = std::min<size_t>(static_cast<size_t>(pkt.size), kFirstPacketHead);
    m_oFirst.head.assign(pkt.data, pkt.data + head);
}

bool FFMPEGSource2::nextIsFirst()
{
    AVPacket* pkt = ffmpeg().av_packet_alloc();
    if (!pkt)
        return false;
    bool same = false;
    while (ffmpeg().av_read_frame(m_pFormat, pkt) >= 0) {
        const AVFormatStreamState* state = stateOf(pkt->stream_index);
        if (!state || pkt->size < 1 || !state->sink || !state->stream) {
            ffmpeg().av_packet_unref(pkt);
            continue;
        }
        const size_t head = std::min<size_t>(static_cast<size_t>(pkt->size), kFirstPacketHead);
        same = pkt->stream_index == m_oFirst.streamIndex && pkt->pts == m_oFirst.pts && pkt->size == m_oFirst.size &&
               pkt->flags == m_oFirst.flags && head == m_oFirst.head.size() &&
               std::memcmp(pkt->data, m_oFirst.head.data(), head) == 0;
        break;
    }
    ffmpeg().av_packet_free(&pkt);
    return same;
}

bool FFMPEGSource2::seekToStart()
{
    m_pSplit = nullptr;
    if (!m_pFormat)
        return false;
    // An accessor moved under the demuxer (the get of a pass's restart) goes back to where the
    // demuxer reads on; while those bytes are still on their way, the check of the first packet
    // below would wait for them on the frame loop, so the medium is opened anew, off it.
    try {
        if (m_oIO.resAc && m_oIO.resAc->position() != m_oIO.at &&
            (!m_oIO.resAc->availableAt(m_oIO.at) || !m_oIO.placed() ||
             !m_oIO.resAc->checkAvailable(m_uAvailabilityWindow)))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // Nothing read yet: no first packet to check the landing against.
    if (!m_oFirst.known)
        return seek(ticks(0));
    // A time seek to the start is exact where the container indexes its samples (MP4,
    // Matroska); a transport or program stream's lands past its first pictures, and there a
    // byte seek to the start reads what the open read. Each way is tried, checked against the
    // first packet, and taken again when it found it.
    auto byTime = [this] { return seek(ticks(0)); };
    auto byByte = [this] {
        if (m_pFormat->iformat->flags & AVFMT_NO_BYTE_SEEK)
            return false;
        return ffmpeg().av_seek_frame(m_pFormat, -1, 0, AVSEEK_FLAG_BYTE) >= 0;
    };
    for (const auto& way : {std::function<bool()>(byTime), std::function<bool()>(byByte)})
        if (way() && nextIsFirst() && way())
            return true;
    const std::string where = m_oIO.resAc ? m_oIO.resAc->getURIUserStr() : std::string();
    QOVLOG_INFO(mediaLogger(), "multimedia source '%s' cannot go back to its first packet", where.c_str());
    return false;
}

} // namespace svg
