/*
 * Cuts a GIF byte stream into one packet per image without decoding it. An open, through an
 * accessor or a worker's feed, runs openWith, which checks the header and registers the stream;
 * getNextPacket then walks the blocks and hands out everything from the buffer's start to the
 * image's end. Both lean on need, which calls fill to append bytes to the one growing buffer that
 * the packets point into. A source opened from a feed delivers packets only after handOver has
 * given it an accessor.
 */
#include "device/svglib/media/GIFSource2.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/media/internal/MediaLoggers.h"
#include "device/svglib/media/internal/SourceOpening.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace svg {

namespace {

constexpr size_t kHeaderBytes = 13; // signature, version, logical screen descriptor
constexpr int64_t kDelayUnit = 10000000; // one hundredth of a second in ticks
constexpr int64_t kStreamDuration = 10000000000; // the stream state's duration parameter: 10 s

// The low three bits hold the table size as a power of two, three bytes per colour: 0 gives 2
// colours and 6 bytes, 7 gives 256 colours and 768 bytes.
size_t colorTableBytes(unsigned char packed)
{
    return 3u * (size_t(1) << ((packed & 7) + 1));
}

} // namespace

GIFSource2::GIFSource2() : m_oPacket(nullptr, 0)
{
    m_oPacket.pts = ticks::min();
}

GIFSource2::~GIFSource2()
{
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_pResAc.reset();
    m_pFeed.reset();
}

MMSource2* GIFSource2Factory()
{
    return new GIFSource2();
}

// Stays false between openFed and handOver, because a feed alone does not count as open.
bool GIFSource2::isOpen() const
{
    return m_pResAc != nullptr;
}

URI GIFSource2::uri() const
{
    return m_pResAc ? m_pResAc->effectiveURI() : URI();
}

// May move or free m_pBuffer, so callers must take pointers into it afresh afterwards.
size_t GIFSource2::fill(size_t most)
{
    if (!m_pBuffer)
        return 0;
    // One doubling is enough, since the capacity is at least one chunk: 4096 bytes held in 4096
    // become 8192, with room for the next 4096. The capacity reaches kMaxImageBytes exactly, and
    // no growth is tried from there.
    if (m_nCapacity < m_nBytes + kReadChunk) {
        if (m_nCapacity >= kMaxImageBytes) {
            QOVLOG_WARN(mediaLogger(), "GIF source: %s: an image spans more than %zu bytes, the stream ends",
                        uri().toUserString().c_str(), kMaxImageBytes);
            std::free(m_pBuffer);
            m_pBuffer = nullptr;
            return 0;
        }
        void* grown = std::realloc(m_pBuffer, m_nCapacity * 2);
        if (!grown) {
            std::free(m_pBuffer);
            m_pBuffer = nullptr;
            return 0;
        }
        m_pBuffer = static_cast<unsigned char*>(grown);
        m_nCapacity *= 2;
    }
    size_t got = 0;
    if (m_pFeed) {
        // A feed read asks for a whole chunk whatever `most` says; only the accessor's read is
        // limited by it.
        const int64_t n = m_pFeed->read(m_pBuffer + m_nBytes, kReadChunk);
        got = n > 0 ? static_cast<size_t>(n) : 0; // a failed or cancelled feed counts as no data
    } else {
        try {
            got = m_pResAc->read(m_pBuffer + m_nBytes, std::min(most, kReadChunk), false);
        } catch (const std::exception&) {
            got = 0; // a read error counts as no data
        }
    }
    // A count above the chunk would push m_nBytes past the capacity, so it is dropped as no data.
    if (got > kReadChunk)
        got = 0;
    m_nBytes += got;
    return got;
}

// Relies on m_nPos never passing m_nBytes, as the unsigned difference would wrap. Callers keep
// this by advancing only over bytes that need has confirmed.
bool GIFSource2::need(size_t count)
{
    // Accessors may answer short reads (a network body arriving), so read until the bytes are
    // there or a read brings nothing.
    while (m_pBuffer && m_nBytes - m_nPos < count) {
        // Once open, packets are cut from bytes that are there: the playing thread never waits
        // for the link (getNextPacket tries again later).
        // The read asks for no more than has come: a network body's read of a byte more waits.
        size_t here = kReadChunk;
        if (!m_pFeed && m_iState.load() == kStateReady && (here = m_pResAc->bytesHere(kReadChunk)) == 0) {
            m_bShort = true;
            return false;
        }
        if (fill(here) == 0)
            return false;
    }
    return m_pBuffer != nullptr;
}

// Each sub-block is a length byte and that many data bytes; a length of 0 ends the chain. The
// bytes 02 AA BB 00 move the position by 3 and then by 1.
bool GIFSource2::skipSubBlocks()
{
    for (;;) {
        if (!need(1))
            return false;
        const size_t size = m_pBuffer[m_nPos];
        if (size == 0) {
            ++m_nPos;
            return true;
        }
        if (!need(1 + size))
            return false;
        m_nPos += 1 + size;
    }
}

bool GIFSource2::open(const std::shared_ptr<ResAc>& resAc, const ContentType&, const std::string& deviceType,
                      bool& hasVideo, bool& hasAudio, ticks, uint32_t fpsNum, uint32_t fpsDen, int32_t, int32_t,
                      int32_t, int32_t, const std::string&, const std::string& subtitles, Container* container)
{
    hasVideo = true;
    hasAudio = false;
    m_pResAc = resAc;
    m_pFeed.reset();
    return m_pResAc && openWith(deviceType, fpsNum, fpsDen, subtitles, container);
}

bool GIFSource2::openFed(const std::shared_ptr<OpenFeed>& feed, const std::string& deviceType, uint32_t fpsNum,
                         uint32_t fpsDen, const std::string& subtitles)
{
    m_pResAc.reset();
    m_pFeed = feed;
    return m_pFeed && openWith(deviceType, fpsNum, fpsDen, subtitles, nullptr);
}

// Any refusal leaves the feed in place and the accessor unset, so the source still delivers
// nothing.
bool GIFSource2::handOver(const std::shared_ptr<ResAc>& resAc)
{
    if (!m_pFeed || !resAc || m_iState.load() != kStateReady)
        return false;
    // The buffer holds every byte the feed gave: the accessor goes on after them.
    const int64_t at = m_pFeed->position();
    // The buffer still begins at the file's first byte here, because getNextPacket drops nothing
    // while there is no accessor. Its byte count must therefore equal the feed's position, or
    // bytes would be lost or doubled at the seam.
    if (at != static_cast<int64_t>(m_nBytes))
        return false;
    try {
        if (resAc->seek(at, Resource::FROM_START) != at)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    m_pResAc = resAc;
    m_pFeed.reset();
    return true;
}

// Resets all reading state first, so the same object can be opened again. The stream is added only
// after every check has passed; a failed open adds none.
bool GIFSource2::openWith(const std::string& deviceType, uint32_t fpsNum, uint32_t fpsDen, const std::string& subtitles,
                          Container* container)
{
    m_iState.exchange(3);
    m_tNext = ticks(0);
    m_nPos = 0;
    m_nBytes = 0;
    m_nCapacity = kReadChunk;
    m_bFirst = true;
    m_bEnded = false;
    std::free(m_pBuffer);
    m_pBuffer = static_cast<unsigned char*>(std::malloc(m_nCapacity));
    if (!m_pBuffer)
        return false;
    fill(kReadChunk);
    if (!need(kHeaderBytes))
        return false;
    const unsigned char* h = m_pBuffer;
    if (std::memcmp(h, "GIF8", 4) != 0 || (h[4] != '7' && h[4] != '9') || h[5] != 'a')
        return false;

    auto info = std::make_shared<VideoStreamInfo>(QOV_CODEC_GIF);
    if (fpsNum != 0 && fpsDen != 0) {
        info->rateNum = fpsNum;
        info->rateDen = fpsDen;
        // Multiplied before dividing to keep precision: 30000/1001 gives 33366666 ticks.
        info->frameDuration = ticks(int64_t(fpsDen) * 1000000000 / fpsNum);
    } else {
        info->rateNum = 100;
        info->rateDen = 1;
        info->frameDuration = ticks(kDelayUnit);
    }
    // Sizes are little-endian: the bytes 40 01 mean 320.
    const uint32_t width = uint32_t(h[6]) | (uint32_t(h[7]) << 8);
    const uint32_t height = uint32_t(h[8]) | (uint32_t(h[9]) << 8);
    info->width = info->codedWidth = width;
    info->height = info->codedHeight = height;
    const unsigned char aspect = h[12];
    // The header's aspect byte stands for (value + 15) / 64, so 49 means square pixels; 0 means
    // that no ratio is given and becomes 1:1.
    info->sarNum = aspect != 0 ? aspect + 15 : 1;
    info->sarDen = aspect != 0 ? 64 : 1;
    // The global colour table must be in the buffer before the open succeeds, since getNextPacket
    // steps over it without asking again. The buffer may move in this call, so `h` is not used
    // after it.
    if (h[10] & 0x80) {
        if (!need(kHeaderBytes + colorTableBytes(h[10])))
            return false;
    }
    info->setColorSpace(VCE_RGBA, VideoStreamInfo::kFullRange | 8, 1, 13, 0, false);
    info->interlaced = 0;
    info->reorderDepth = 0;
    info->refFrames = 1;
    info->flags = 0;

    auto state = std::make_unique<FileSource2::StreamState>(info, deviceType, container);
    state->duration = ticks(kStreamDuration);
    streams.push_back(std::move(state));
    afterOpen(deviceType, subtitles, container);
    // Set last: from here on need stops waiting for an accessor's bytes.
    m_iState.exchange(kStateReady);
    return true;
}

MMSource2::StreamStatus GIFSource2::getNextPacket(Packet** packet)
{
    if (m_bEnded || !m_pResAc || !m_pBuffer)
        return 2;
    // Asked before the buffer is touched, so an early return changes nothing.
    if (!m_pResAc->checkAvailable(kAvailabilityWindow))
        return 1;
    if (!m_bFirst) {
        // The previous packet's bytes are given up from here on.
        std::memmove(m_pBuffer, m_pBuffer + m_nPos, m_nBytes - m_nPos);
        m_nBytes -= m_nPos;
        m_nPos = 0;
    } else if (m_nPos == 0) {
        // The first packet starts at the header; the blocks start after the colour table.
        m_nPos = kHeaderBytes + ((m_pBuffer[10] & 0x80) ? colorTableBytes(m_pBuffer[10]) : 0);
    }
    int delay = kDefaultDelay;
    // Bytes not there yet leave the packet to a later call, from its start; else the stream ends.
    const size_t start = m_nPos;
    m_bShort = false;
    // Going back to `start` makes the next call parse the same blocks again, delay included. For
    // later packets `start` is 0, so the move at the top then shifts nothing.
    auto stop = [&]() -> StreamStatus {
        if (m_bShort && m_pBuffer) {
            m_bShort = false;
            m_nPos = start;
            return 1;
        }
        m_bEnded = true;
        return 2;
    };
    for (;;) {
        if (!need(1))
            return stop();
        const unsigned char kind = m_pBuffer[m_nPos];
        if (kind == 0x21) {
            if (!need(2))
                return stop();
            const unsigned char label = m_pBuffer[m_nPos + 1];
            m_nPos += 2;
            // The position is at the block's length byte: flags follow at 1, the delay at 2 and 3,
            // the transparent index at 4. The terminator is left to skipSubBlocks.
            if (label == 0xF9 && need(1) && m_pBuffer[m_nPos] == 4) {
                if (!need(5))
                    return stop();
                const int d = int(m_pBuffer[m_nPos + 2]) | (int(m_pBuffer[m_nPos + 3]) << 8);
                if (d != 0)
                    delay = d;
                m_nPos += 5;
            }
            if (!skipSubBlocks())
                return stop();
            continue;
        }
        if (kind == 0x2C) {
            if (!need(10))
                return stop();
            const unsigned char packed = m_pBuffer[m_nPos + 9];
            m_nPos += 10;
            if ((packed & 0x80) && !need(colorTableBytes(packed)))
                return stop();
            if (packed & 0x80)
                m_nPos += colorTableBytes(packed);
            if (!need(1)) // LZW minimum code size
                return stop();
            ++m_nPos;
            if (!skipSubBlocks())
                return stop();
            // Made only now, when no further read can move the buffer under it. It starts at the
            // buffer's first byte, so the first packet includes the header and the global colour
            // table.
            m_oPacket = ConstPacket(m_pBuffer, static_cast<uint32_t>(m_nPos));
            m_oPacket.streamIndex = 0;
            m_oPacket.pts = m_tNext;
            // A delay of 5 gives 50000000 ticks, or 50 ms; the default of 10 gives 100 ms.
            m_oPacket.duration = ticks(int64_t(delay) * kDelayUnit);
            m_oPacket.key = m_bFirst;
            m_oPacket.frameType = m_bFirst ? FRAME_TYPE_I : FRAME_TYPE_P;
            m_oPacket.picStruct = PIC_STRUCT_FRAME;
            m_tNext += m_oPacket.duration;
            m_bFirst = false;
            *packet = &m_oPacket;
            return 0;
        }
        // The trailer, or bytes that are no block.
        m_bEnded = true;
        return 2;
    }
}

} // namespace svg
