#include "device/svglib/media/HWAcceleratedVideoSurface.h"

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/media/Packet.h"

#include <algorithm>

namespace svg {

namespace {

// Output periods of a frame of the last structure before a flush packet drains the next one;
// 0: drain at once.
int32_t periodsOf(int32_t structure, bool interlaced)
{
    switch (structure) {
    case PIC_STRUCT_FRAME:
        return interlaced ? 2 : 0;
    case PIC_STRUCT_TOP_FIELD:
    case PIC_STRUCT_BOTTOM_FIELD:
    case PIC_STRUCT_FLUSH:
        return 0;
    case PIC_STRUCT_TOP_BOTTOM:
    case PIC_STRUCT_BOTTOM_TOP:
        return interlaced ? 2 : 0;
    case PIC_STRUCT_TOP_BOTTOM_TOP:
    case PIC_STRUCT_BOTTOM_TOP_BOTTOM:
        return interlaced ? 3 : 0;
    case PIC_STRUCT_FRAME_DOUBLING:
        return interlaced ? 4 : 2;
    case PIC_STRUCT_FRAME_TRIPLING:
        return interlaced ? 6 : 3;
    default:
        return interlaced ? 2 : 0;
    }
}

bool isField(int32_t structure)
{
    return structure == PIC_STRUCT_TOP_FIELD || structure == PIC_STRUCT_BOTTOM_FIELD;
}

} // namespace

HWAcceleratedVideoSurface::HWAcceleratedVideoSurface(QOVCodecType codec, const VideoParams& params, uint32_t rateNum,
                                                     uint32_t rateDen, std::unique_ptr<HWVideoDecoder> decoder,
                                                     bool alphaOnly)
    : VideoSurface(codec), m_uRateNum(rateNum), m_uRateDen(rateDen), m_pDecoder(std::move(decoder))
{
    m_bInterlaced = params.interlaced != 0;
    m_bFieldRate = params.fieldRate != 0;
    m_iAdditionalPipeDepth = int32_t(m_pDecoder->futureFrames()) * (m_bInterlaced ? 2 : 1) +
                             (m_bInterlaced && m_bFieldRate ? 1 : 0);
    init(params, alphaOnly);
}

HWAcceleratedVideoSurface::~HWAcceleratedVideoSurface()
{
    destroy();
}

void HWAcceleratedVideoSurface::destroy()
{
    releasePastAndFuture();
    m_pPending = m_pHeld = nullptr;
    m_pDecoder.reset();
}

HWFrame* HWAcceleratedVideoSurface::takeFreeFrame()
{
    for (auto& f : m_aPool)
        if (f->references == 0)
            return f->ref();
    return nullptr;
}

void HWAcceleratedVideoSurface::copyPacket(const Packet& packet, Frame& frame)
{
    frame.picStruct = packet.picStruct;
    frame.pts = packet.pts;
    frame.duration = packet.duration;
    frame.ppm = packet.ppm;
    frame.captions = packet.captions;
    frame.lightLevel = packet.lightLevel;
}

void HWAcceleratedVideoSurface::releaseFrame(HWFrame*& frame)
{
    if (frame)
        frame->release();
    frame = nullptr;
}

void HWAcceleratedVideoSurface::setExtraData(const unsigned char* data, int size)
{
    if (!m_pParser || !data || size <= 0)
        return;
    bool changed = false, found = false;
    m_pParser->ingest(data, unsigned(size), false, changed, found);
    if (changed || m_pParser->m_bHasStreamInfo)
        m_bConfigured = true;
}

Surface::Ptr HWAcceleratedVideoSurface::getSurface(Backend backend, uint64_t tag)
{
    return m_pDecoder ? m_pDecoder->getSurface(backend, tag) : nullptr;
}

bool HWAcceleratedVideoSurface::dropSurface()
{
    if (m_pDecoder)
        m_pDecoder->swapBuffers();
    return true;
}

unsigned HWAcceleratedVideoSurface::freeBuffers()
{
    return m_pDecoder ? m_pDecoder->freeBuffers() : 0;
}

void HWAcceleratedVideoSurface::swapBuffers()
{
    if (m_pDecoder)
        m_pDecoder->swapBuffers();
}

bool HWAcceleratedVideoSurface::isHardwareAccelerated() const
{
    return true;
}

int HWAcceleratedVideoSurface::getAdditionalPipeDepth() const
{
    return m_iAdditionalPipeDepth;
}

void HWAcceleratedVideoSurface::flushAfterSeek()
{
    if (m_bWaitingForRandomAccess)
        return;
    while (flush()) {
    }
}

void HWAcceleratedVideoSurface::updateCrop() {}

void HWAcceleratedVideoSurface::releasePastAndFuture()
{
    for (HWFrame* f : m_aPast)
        f->release();
    m_aPast.clear();
    releaseFrame(m_pCurrentOutput);
    for (HWFrame* f : m_aFuture)
        f->release();
    m_aFuture.clear();
}

bool HWAcceleratedVideoSurface::videoProcessOut(HWFrame* frame, bool secondField, int flags, uint64_t tag)
{
    const uint32_t wantFuture = m_pDecoder->futureFrames();
    const uint32_t wantPast = m_pDecoder->pastFrames();
    if (wantFuture == 0) {
        if (!secondField || !m_pCurrentOutput) {
            HWFrame* next = frame->ref(); // before the release: the frame may be the current one
            releaseFrame(m_pCurrentOutput);
            m_pCurrentOutput = next;
        }
    } else if (!secondField) {
        m_aFuture.push_back(frame->ref());
        if (m_aFuture.size() <= wantFuture)
            return false;
        releaseFrame(m_pCurrentOutput);
        m_pCurrentOutput = m_aFuture.front();
        m_aFuture.erase(m_aFuture.begin());
    } else if (!m_pCurrentOutput) {
        return false;
    }
    const uint32_t w = m_oParams.width, h = m_oParams.height;
    const bool result = m_pDecoder->videoProcessOut(m_bInterlaced, m_uRateNum, m_uRateDen, m_uOutputCount,
                                                    m_iCurrentStructure, secondField, m_uCropLeft, m_uCropTop, w, h,
                                                    w, h, flags, tag, *m_pCurrentOutput, m_aPast, m_aFuture);
    if (wantPast) {
        if (!secondField) {
            if (m_aPast.size() >= wantPast) {
                m_aPast.back()->release();
                m_aPast.pop_back();
            }
            m_aPast.insert(m_aPast.begin(), m_pCurrentOutput->ref());
        }
        if (m_bInterlaced)
            return result;
    } else if (m_bInterlaced && !secondField) {
        return result;
    }
    if (flags & kLate)
        releaseFrame(m_pCurrentOutput);
    return result;
}

bool HWAcceleratedVideoSurface::interlacedFinish(int flags, uint64_t tag, bool result)
{
    if (m_bInterlaced && m_bFieldRate && m_pPending) {
        HWFrame* f = m_pPending;
        m_pPending = nullptr;
        result = videoProcessOut(f, false, flags, tag);
    }
    if (result)
        ++m_uOutputCount;
    return result;
}

bool HWAcceleratedVideoSurface::newFrame(HWFrame* frame, int32_t packetStructure, int flags, uint64_t tag)
{
    m_pPending = m_pHeld = nullptr;
    m_iLastStructure = 0;
    m_iRepeatCounter = -1;
    bool result = false;
    if (m_bInterlaced && m_bFieldRate && !isField(packetStructure)) {
        m_pPending = frame;
    } else {
        result = videoProcessOut(frame, false, flags, tag);
        if (!m_bInterlaced) {
            m_iLastStructure = m_iCurrentStructure;
            m_iRepeatCounter = 0;
            if (result)
                ++m_uOutputCount;
            return result;
        }
    }
    if (m_iCurrentStructure == PIC_STRUCT_TOP_BOTTOM || m_iCurrentStructure == PIC_STRUCT_BOTTOM_TOP) {
        m_pHeld = frame;
    } else {
        m_iLastStructure = m_iCurrentStructure;
        m_iRepeatCounter = 0;
    }
    if (result)
        ++m_uOutputCount;
    return result;
}

bool HWAcceleratedVideoSurface::setData(const Packet* packet, int flags, uint64_t tag)
{
    if (!packet || !m_pDecoder)
        return false;
    bool result = false;
    if (flags & kDiscontinuity) {
        flushAfterSeek();
        m_bWaitingForRandomAccess = true;
        m_pPending = m_pHeld = nullptr;
        m_iCurrentStructure = m_iLastStructure = 0;
        m_iRepeatCounter = -1;
        releasePastAndFuture();
    }
    const bool push = packet->picStruct == PIC_STRUCT_PUSH;
    const bool flushing = packet->picStruct == PIC_STRUCT_FLUSH;

    // What the last call left for this one.
    if (m_bInterlaced && m_bFieldRate) {
        if (m_pPending && push) {
            HWFrame* f = m_pPending;
            m_pPending = nullptr;
            result = videoProcessOut(f, false, flags, tag);
            return interlacedFinish(flags, tag, result);
        }
        if (!m_pPending && m_pHeld) {
            result = videoProcessOut(m_pHeld, true, flags, tag);
            m_pHeld = nullptr;
            m_iCurrentStructure = 0;
        }
    } else if (m_bInterlaced && push && !m_pPending && m_pHeld) {
        result = videoProcessOut(m_pHeld, true, flags, tag);
        m_pHeld = nullptr;
        m_iCurrentStructure = 0;
        return interlacedFinish(flags, tag, result);
    }

    if (push) {
        // A repeat of the frame shown; nothing to repeat before the first one.
        if (m_iRepeatCounter < 0)
            return interlacedFinish(flags, tag, result);
        ++m_uOutputCount;
        ++m_iRepeatCounter;
        return interlacedFinish(flags, tag, result);
    }

    if (flushing) {
        if (m_bWaitingForRandomAccess)
            return false;
        if (m_bInterlaced && m_pPending) {
            HWFrame* f = m_pPending;
            m_pPending = nullptr;
            result = videoProcessOut(f, false, flags, tag);
            return interlacedFinish(flags, tag, result);
        }
        if (m_bInterlaced && m_pHeld) {
            result = videoProcessOut(m_pHeld, true, flags, tag);
            m_pHeld = nullptr;
            if (HWFrame* f = flush()) {
                m_iCurrentStructure = f->picStruct;
                const bool shown = newFrame(f, packet->picStruct, flags, tag);
                if (!shown && result)
                    ++m_uOutputCount;
                return shown || result;
            }
            m_iCurrentStructure = 0;
            return interlacedFinish(flags, tag, result);
        }
        const int32_t n = m_iRepeatCounter + 1;
        if (m_iRepeatCounter >= 0 && n < periodsOf(m_iLastStructure, m_bInterlaced)) {
            ++m_uOutputCount;
            m_iRepeatCounter = n;
            return interlacedFinish(flags, tag, result);
        }
        if (HWFrame* f = flush()) {
            m_iCurrentStructure = f->picStruct;
            return newFrame(f, packet->picStruct, flags, tag);
        }
        m_iCurrentStructure = 0;
        m_bWaitingForRandomAccess = true;
        return interlacedFinish(flags, tag, result);
    }

    // A data packet. Pictures the parser marked as not decodable are not parsed.
    if (packet->poc == kPocSkip || !m_pParser)
        return interlacedFinish(flags, tag, result);
    bool changed = false, found = false;
    if (packet->data && packet->size)
        m_pParser->ingest(packet->data, packet->size, (flags & kDiscontinuity) != 0, changed, found);
    if (changed)
        m_bConfigured = true;
    if (!m_bConfigured || !found)
        return interlacedFinish(flags, tag, result);
    if (m_bWaitingForRandomAccess && !m_pParser->isRandomAccessPoint())
        return false;
    updateCrop();
    HWFrame* frame = nullptr;
    bool more = true;
    for (uint32_t i = 0; more; ++i) {
        uint32_t surface = kNoSurface;
        more = begin(*packet, i, surface);
        if (surface == kNoSurface || surface >= m_pDecoder->surfaceCount() || !decode(*packet, *m_pParser, surface))
            return false;
        frame = end();
        m_iCurrentStructure = frame ? frame->picStruct : 0;
    }
    m_bWaitingForRandomAccess = false;
    if (!frame)
        return interlacedFinish(flags, tag, result);
    return newFrame(frame, packet->picStruct, flags, tag);
}

} // namespace svg
