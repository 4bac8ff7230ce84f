/*
 * Gathers stream bytes in a reference-counted cell, cuts them into access units and gives each a
 * time. push() appends behind the pending bytes or moves them to a new cell; pull() asks the
 * subclass for a unit, lets the parser inspect it, renews the description, times the packet and
 * then consumes the bytes. Positions in both time queues are relative to the pending bytes, so
 * setPTS() and setWallClock() come before the push they belong to, and the queues shift with every
 * consumed unit. Until a valid start is found, units are consumed but not returned.
 */
#include "device/svglib/streaming/Slicer.h"

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/MediaLoggers.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace svg {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;
constexpr int64_t kOneMillisecond = 1000000;

VideoStreamInfo* asVideo(StreamInfo& info)
{
    return info.type == STREAM_TYPE_VIDEO ? dynamic_cast<VideoStreamInfo*>(&info) : nullptr;
}

// Doubles `size` until it reaches `need` (never past 2^31, so the loop ends).
uint32_t grownSize(uint32_t size, uint64_t need)
{
    // Starting at 65536, a need of 150000 gives 131072 and then 262144.
    while (size < need && size < 0x80000000u)
        size *= 2;
    return size;
}

} // namespace

// ---- TSQueue ----

void MMSource2::Slicer::TSQueue::push(int64_t time, uint32_t position)
{
    if (m_nCount > 0 && m_entries[m_nCount - 1].position == position) {
        m_entries[m_nCount - 1].time = time;
        return;
    }
    if (m_nCount >= kEntries)
        return;
    m_entries[m_nCount++] = Entry{time, position};
}

int64_t MMSource2::Slicer::TSQueue::get(uint32_t position, bool* consumed) const
{
    if (m_nCount == 0)
        return kNoTime;
    // kConsumed is the largest 32-bit value, so it is tested apart: consumed entries lie before
    // every position, not after it.
    auto greater = [position](const Entry& e) { return e.position != kConsumed && e.position > position; };
    if (greater(m_entries[0]))
        return kNoTime;
    int32_t chosen = 0;
    for (int32_t i = 1; i < m_nCount && !greater(m_entries[i]); ++i)
        chosen = i;
    if (consumed)
        *consumed = m_entries[chosen].position == kConsumed;
    return m_entries[chosen].time;
}

void MMSource2::Slicer::TSQueue::shift(uint32_t n)
{
    // With entries at 0, 100 and 250, shift(200) marks the first two as consumed and moves the
    // third to 50. The entry at 0 is then removed, but the one from 100 stays, because its time
    // still applies to bytes that bring none of their own.
    int32_t lastConsumed = -1;
    for (int32_t i = 0; i < m_nCount; ++i) {
        Entry& e = m_entries[i];
        if (e.position == kConsumed || e.position < n) {
            e.position = kConsumed;
            lastConsumed = i;
        } else {
            e.position -= n;
        }
    }
    if (lastConsumed <= 0)
        return;
    // Positions only grow along the queue, so the consumed entries are the first ones.
    int32_t out = 0;
    for (int32_t i = lastConsumed; i < m_nCount; ++i)
        m_entries[out++] = m_entries[i];
    m_nCount = out;
}

// ---- Slicer ----

MMSource2::Slicer::Slicer(int32_t streamIndex, std::shared_ptr<StreamInfo> info)
    : m_pInfo(std::move(info)), m_iStreamIndex(streamIndex)
{
    // A seed entry with time 0, so that get() finds a time even before the first setPTS(). The
    // wall-clock queue has none and yields kNoTime instead.
    m_ptsQueue.push(0, TSQueue::kConsumed);
}

MMSource2::Slicer::~Slicer() = default;

void MMSource2::Slicer::signalDiscontinuity()
{
    m_ptsQueue.clear();
    m_ptsQueue.push(0, TSQueue::kConsumed);
    m_nTimestampBase = kNoTime;
    m_nFrameCount = 0;
    m_wallClockQueue.clear();
    m_uReadOffset = 0;
    m_uPending = 0;
    // With the capacity at 0 the next bytes pushed get a new cell. Resetting the pointer gives up
    // only this reference; packets handed out keep the old cell alive.
    m_uCellCapacity = 0;
    m_pCell.reset();
    m_bWaitingForStart = true;
}

void MMSource2::Slicer::dropEverything()
{
    signalDiscontinuity();
    // A subclass whose discontinuity keeps the pending bytes (FrameSlicer) would otherwise hit
    // the same bound on every later push and never hand anything out again.
    if (m_uPending)
        Slicer::signalDiscontinuity();
}

void MMSource2::Slicer::startNewFrame() {}

const char* MMSource2::Slicer::headerName() const { return "Unnamed Header"; }

const uint8_t* MMSource2::Slicer::pending() const
{
    return m_pCell ? m_pCell->data() + m_uReadOffset : nullptr;
}

void MMSource2::Slicer::push(const uint8_t* data, uint32_t size) { pushBytes(data, size); }

void MMSource2::Slicer::pushBytes(const uint8_t* data, uint32_t size)
{
    // Appending goes behind all bytes already in the cell, so data that earlier packets point to
    // is not overwritten.
    if (uint64_t(m_uReadOffset) + m_uPending + size <= m_uCellCapacity) {
        if (size)
            std::memcpy(m_pCell->data() + m_uReadOffset + m_uPending, data, size);
        m_uPending += size;
        return;
    }
    const uint64_t need = uint64_t(m_uPending) + size;
    m_uCellSize = grownSize(m_uCellSize, need);
    if (m_uMaxCellSize < m_uCellSize) {
        m_uCellSize = m_uMaxCellSize;
        if (m_uMaxCellSize < need) {
            QOVLOG_WARN(mediaLogger(), "Video frame too big (larger than %u bytes), dropping the frame", m_uMaxCellSize);
            dropEverything();
            return;
        }
    }
    RefCountedBufferPtr cell;
    try {
        cell = RefCountedBufferPtr(new RefCountedBuffer(m_uCellSize));
    } catch (const std::bad_alloc&) {
        QOVLOG_WARN(mediaLogger(), "Could not allocate memory for the new bitstream buffer (%u bytes)", m_uCellSize);
        dropEverything();
        return;
    }
    if (m_uPending)
        std::memcpy(cell->data(), m_pCell->data() + m_uReadOffset, m_uPending);
    m_uReadOffset = 0;
    m_pCell = std::move(cell);
    m_uCellCapacity = m_uCellSize;
    if (size)
        std::memcpy(m_pCell->data() + m_uPending, data, size);
    m_uPending += size;
}

void MMSource2::Slicer::init(MMSource2* source, bool& result)
{
    m_pSource = source;
    if (source) {
        const std::string& platform = source->deviceType;
        m_uMaxCellSize = platform == "Quendal" || platform == "QuendalT" ? kMaxCellSizeSmall : kMaxCellSize;
        m_pParser.reset();
        m_pParser = BitstreamParser::create(m_pInfo, platform, nullptr, result, false);
        if (VideoStreamInfo* video = asVideo(*m_pInfo))
            source->fixVideoStreamInfo(*video);
    }
    applyVideoCellSizeRule(*m_pInfo);
}

void MMSource2::Slicer::applyVideoCellSizeRule(const StreamInfo& info)
{
    if (info.type != STREAM_TYPE_VIDEO)
        return;
    const auto* video = dynamic_cast<const VideoStreamInfo*>(&info);
    if (!video || !video->width || !video->height || !info.rateNum || !info.rateDen)
        return;
    // Unsigned 32-bit on purpose: the rule is defined in that arithmetic.
    const uint32_t need = ((video->width * video->height) / 16) * info.rateNum / info.rateDen;
    // For 1920 x 1080 at 30/1 the need is 129600 * 30 = 3888000, so the size doubles up to 4194304
    // and is then cut to the maximum, for example 2097152.
    m_uCellSize = grownSize(m_uCellSize, need);
    if (m_uMaxCellSize < m_uCellSize)
        m_uCellSize = m_uMaxCellSize;
}

void MMSource2::Slicer::setMinimumCellSize(uint32_t minimum)
{
    m_uCellSize = grownSize(m_uCellSize, minimum);
    if (m_uMaxCellSize < m_uCellSize)
        m_uCellSize = m_uMaxCellSize;
}

bool MMSource2::Slicer::checkNewCellSize(uint32_t size)
{
    setMinimumCellSize(size);
    return size <= m_uCellSize;
}

bool MMSource2::Slicer::pull(SharedPacket& packet, int64_t& wallClock)
{
    if (!m_pCell)
        return false;
    for (;;) {
        uint32_t start = 0, end = 0;
        if (!scanForAccessUnit(start, end))
            return false;
        if (end > m_uPending || start > end) // a subclass fault must not read past the cell
            end = start = m_uPending;
        const uint8_t* unit = pending() + start;
        const uint32_t length = end - start;
        bool sequence = false, picture = false;
        unsigned headerLength = 0;
        // Units that will be dropped are parsed as well, since only the parser can report the
        // start being waited for. Without a parser both flags stay false.
        if (m_pParser)
            headerLength = m_pParser->ingest(unit, length, false, sequence, picture);

        bool drop = false;
        if (m_bWaitingForStart) {
            if (m_pParser) {
                if (picture && m_pParser->isRandomAccessPoint() && (!m_bRequireSequenceParameters || sequence))
                    m_bWaitingForStart = false;
                else
                    drop = true;
            } else if (!m_bRequireSequenceParameters) {
                m_bWaitingForStart = false;
            } else {
                drop = true;
            }
        }

        if (sequence) {
            renewStreamInfo(unit, std::min<unsigned>(headerLength, length));
        } else if (m_pInfo->type == STREAM_TYPE_AUDIO && m_pInfo->rateNum == 0 && length > 0) {
            const auto* audio = dynamic_cast<const AudioStreamInfo*>(m_pInfo.get());
            // Derives a frame rate from the bit rate: 128000 bit/s is 16000 bytes per second, and
            // a unit of 384 bytes lasts 24 ms. Dividing both by their greatest common divisor,
            // 128, gives the rate 125/3. The lower limit keeps the divisor above 0, and once
            // rateNum is set later units skip this branch.
            if (audio && audio->bitRate >= 8000) {
                uint64_t bytesPerSecond = audio->bitRate / 8;
                uint64_t unitLength = length;
                if (m_pInfo->frameDuration.count() != int64_t(unitLength * kNsPerSecond / bytesPerSecond)) {
                    const uint64_t g = gcd(bytesPerSecond, unitLength);
                    if (g > 1) {
                        bytesPerSecond /= g;
                        unitLength /= g;
                    }
                    resetFPS(uint32_t(bytesPerSecond), uint32_t(unitLength));
                }
            }
        }

        wallClock = m_wallClockQueue.get(start);
        // The description goes along only when this unit holds a sequence header or pushSI() asked
        // for it; the time is a placeholder until timePacket().
        packet = SharedPacket(m_iStreamIndex, sequence || m_bPushSI ? m_pInfo : nullptr, ticks::min(),
                              m_pInfo->frameDuration, 0, m_pCell, m_uReadOffset + start, length, true, 0,
                              PIC_STRUCT_FRAME, false, kPocNone, nullptr, 0);
        m_bPushSI = false;
        if (picture && m_pParser) {
            // The picture decides: the parsers only ever mark a key frame, so a B or P picture
            // would keep the constructor's mark; a random-access point is one even where the
            // parser's picture information says nothing of it.
            packet.key = false;
            bool restart = false;
            m_pParser->getPictureInfo(packet, restart);
            packet.key = packet.key || m_pParser->isRandomAccessPoint();
        }
        if (const VideoStreamInfo* video = asVideo(*m_pInfo); video && packet.lightLevel <= 0) {
            if (video->maxCLL > 0)
                packet.lightLevel = video->maxCLL;
            else if (video->mastering)
                packet.lightLevel = video->mastering->maxLuminance;
        }
        timePacket(packet, start);

        m_uReadOffset += end;
        m_uPending -= end;
        m_ptsQueue.shift(end);
        m_wallClockQueue.shift(end);
        if (!drop)
            return true;
    }
}

void MMSource2::Slicer::renewStreamInfo(const uint8_t* data, uint32_t headerLength)
{
    std::shared_ptr<StreamInfo> old = m_pInfo;
    const std::string platform = m_pSource ? m_pSource->deviceType : std::string();
    std::shared_ptr<StreamInfo> fresh =
        m_pParser->getStreamInfo(platform, nullptr, !(m_bWaitingForStart && m_bRequireSequenceParameters));
    if (!fresh)
        return;
    const uint32_t newNum = fresh->rateNum, newDen = fresh->rateDen;
    m_pInfo = fresh;
    fresh->merge(*old);
    // The old rate is put back first so that resetFPS() can advance the time base at the rate the
    // counted frames had.
    fresh->rateNum = old->rateNum;
    fresh->rateDen = old->rateDen;
    fresh->frameDuration = old->frameDuration;
    // Cross-multiplied to compare without rounding: 30000/1001 equals 60000/2002. A header that
    // gives 0 and 0 also compares equal and leaves a complete old rate alone.
    if (!old->rateComplete() || uint64_t(old->rateNum) * newDen != uint64_t(old->rateDen) * newNum)
        resetFPS(newNum, newDen);
    if (fresh->type == STREAM_TYPE_VIDEO) {
        applyVideoCellSizeRule(*fresh);
        fresh->extraData.assign(data, data + headerLength);
    }
}

void MMSource2::Slicer::timePacket(SharedPacket& packet, uint32_t start)
{
    bool consumed = false;
    const int64_t t = m_ptsQueue.get(start, &consumed);
    StreamInfo& info = *m_pInfo;
    const int64_t rate = info.rateNum, den = info.rateDen, n = m_nFrameCount;
    const int64_t base = m_nTimestampBase;
    int64_t pts = t;
    auto resync = [&] {
        m_nTimestampBase = t;
        m_nFrameCount = 1;
        pts = t;
    };
    const VideoStreamInfo* video = asVideo(info);
    if (rate == 0 || n < 1) {
        resync();
    } else if (info.type == STREAM_TYPE_AUDIO) {
        const int64_t expected = base + num_ticks(den * n, rate).count();
        // The counted time wins until the stream is half a frame ahead. With 24 ms frames and base
        // 0 the second unit is expected at 24 ms: a stream time of 30 still gives 24, while 36
        // resyncs. A stream time that lags does not resync.
        if (t < expected + info.frameDuration.count() / 2) {
            pts = expected;
            ++m_nFrameCount;
        } else {
            resync();
        }
    } else if (video && video->reorderDepth > 0) {
        // With reordering, counting units says nothing about presentation time, so none is
        // interpolated: a unit with its own stream time keeps it, and one that finds only a
        // consumed entry gets kNoTime.
        if (consumed) {
            m_nTimestampBase = t;
            m_nFrameCount = 1;
            pts = kNoTime;
        } else {
            ++m_nFrameCount;
        }
    } else if (video && !video->interlaced && packet.picStruct == PIC_STRUCT_FRAME) {
        // Here the test is whether the stream time has moved past the previous frame by 1 ms. At
        // 25 fps with base 0 and count 1, a repeated 0 gives 40 ms, while a time of 40 ms is taken
        // as it is.
        if (t >= base + num_ticks(den * (n - 1), rate).count() + kOneMillisecond) {
            resync();
        } else {
            pts = base + num_ticks(den * n, rate).count();
            ++m_nFrameCount;
        }
    } else if (video) {
        // Interlaced video counts fields. At 25 frames per second each lasts 20 ms; with base 0
        // and count 1 the expected time is 20 ms, and only a stream time of 60 ms or more, a whole
        // frame later, resyncs.
        const int64_t fieldRate = video->interlaced ? rate * 2 : rate;
        packet.duration = ticks(den * kNsPerSecond / fieldRate);
        const int64_t expected = base + num_ticks(den * n, fieldRate).count();
        if (t >= expected + info.frameDuration.count()) {
            resync();
        } else {
            pts = expected;
            ++m_nFrameCount;
        }
    } else {
        resync();
    }
    packet.pts = ticks(pts);
}

void MMSource2::Slicer::resetFPS(uint32_t num, uint32_t den)
{
    StreamInfo& info = *m_pInfo;
    VideoStreamInfo* video = asVideo(info);
    const int64_t n = m_nTimestampBase == kNoTime ? 0 : m_nFrameCount;
    // Moves the base to where the next unit was due at the old rate. The end of the method takes
    // one new frame off again, so that the next unit still falls there: 10 progressive frames at
    // 25 fps give 400 ms, and at 50 fps the base becomes 380 with a count of 1.
    if (n > 0) {
        if (info.rateNum == 0) {
            m_nTimestampBase += n * info.frameDuration.count();
        } else {
            const int64_t rate = video && video->interlaced ? int64_t(info.rateNum) * 2 : info.rateNum;
            m_nTimestampBase += num_ticks(int64_t(info.rateDen) * n, rate).count();
        }
    }
    if (num && den) {
        info.rateNum = num;
        info.rateDen = den;
    }
    if (video) {
        if (m_pSource)
            m_pSource->fixVideoStreamInfo(*video);
        if (!info.rateComplete()) {
            QOVLOG_WARN(mediaLogger(), "Video did not specify frame rate, using default of 30 fps");
            info.rateNum = 30;
            info.rateDen = 1;
        }
    } else {
        // A missing half becomes 1, since the division below needs a rateNum other than 0.
        if (info.rateNum == 0)
            info.rateNum = 1;
        if (info.rateDen == 0)
            info.rateDen = 1;
    }
    info.frameDuration = ticks(int64_t(info.rateDen) * kNsPerSecond / info.rateNum);
    if (n > 0) {
        m_nTimestampBase -= info.frameDuration.count();
        m_nFrameCount = 1;
    }
}

} // namespace svg
