#include "device/svglib/paint/AsyncVideoSurface.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/paint/RasterSurface.h"
#include "device/svglib/paint/SoftVideoSurface.h"
#include "utils/QOVThread.h"
#include "utils/qovlog.h"

#include <algorithm>
#include <exception>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));

} // namespace

// Decodes up to the newest picture asked for, one decode call for each: a call in real-time play
// publishes only the picture it was asked for.
class AsyncVideoSurface::Thread : public QOVThread {
public:
    explicit Thread(ListVideoDecoder* decoder) : QOVThread("Video Decoder"), m_pDecoder(decoder) {}
    ~Thread() override { stop(); }

    void want(uint64_t position)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (position <= m_nWanted)
            return;
        m_nWanted = position;
        m_cond.notify_all();
    }

protected:
    void run() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_eState == Running) {
            if (m_nWanted <= m_nDone) {
                m_cond.wait(lock);
                continue;
            }
            const uint64_t position = m_nWanted;
            lock.unlock();
            m_pDecoder->decode(nullptr, position);
            lock.lock();
            m_nDone = position;
        }
    }

private:
    ListVideoDecoder* m_pDecoder; // outlives the thread
    uint64_t m_nWanted = 0;       // guarded by m_mutex
    uint64_t m_nDone = 0;         // guarded by m_mutex
};

bool AsyncVideoSurface::suits(QOVCodecType codec)
{
    return codec == QOV_CODEC_MJPEG || isInterPredicted(codec);
}

AsyncVideoSurface::AsyncVideoSurface(std::unique_ptr<SoftVideoSurface> decoder, unsigned fpsNum, unsigned fpsDen)
    : VideoSurface(decoder->getCodec())
{
    m_oParams = decoder->getVideoParams();
    m_bAlphaOnly = decoder->isAlphaOnly();
    setProfilingLabel(decoder->getProfilingLabel());
    m_nPipeDepth = decoder->getAdditionalPipeDepth();
    m_pSoft = decoder.get();
    m_pSoft->keepShownBuffer();
    m_pDecoder = std::make_shared<ListVideoDecoder>(m_eCodec, m_oParams, fpsNum, fpsDen, nullptr, 0u,
                                                    m_pSoft->getName(), m_bAlphaOnly);
    m_pDecoder->adopt(std::move(decoder));
    startThread();
}

AsyncVideoSurface::~AsyncVideoSurface()
{
    stopThread();
    m_pDecoder.reset();
}

void AsyncVideoSurface::startThread()
{
    auto thread = std::make_unique<Thread>(m_pDecoder.get());
    try {
        thread->start();
    } catch (const std::exception& e) {
        // Decoded where it is queued, as before the thread.
        QOVLOG_WARN(s_log, "Cannot start the decoding thread of %s: %s", m_pSoft->getName().c_str(), e.what());
        return;
    }
    m_pThread = std::move(thread);
    m_pThread->want(m_nWanted);
}

void AsyncVideoSurface::stopThread()
{
    if (!m_pThread)
        return;
    // The decode under way ends before its next packet.
    m_pDecoder->abandon(true);
    m_pThread.reset();
    m_pDecoder->abandon(false);
}

bool AsyncVideoSurface::setData(const Packet* packet, int flags, uint64_t)
{
    if (!packet)
        return false;
    const bool realTime = !ListVideoDecoder::ms_bRenderWaits.load();
    // A thread still short of the last frame's picture when the next frame's packets come is
    // behind.
    if (realTime && m_pThread && m_pDecoder->decoded() < m_nSettled)
        m_pDecoder->fellBehind(true);
    m_pDecoder->setData(packet, flags);
    m_nWanted = m_pDecoder->queued();
    if (m_pThread)
        m_pThread->want(m_nWanted);
    else
        m_pDecoder->decode(nullptr, m_nWanted);
    return true;
}

std::chrono::nanoseconds AsyncVideoSurface::pictureWait(std::chrono::nanoseconds lastStep)
{
    // An output slower than 50 Hz brings more pictures a frame: it waits up to a quarter of its
    // last step, which costs it at most a fifth of its rate.
    return std::clamp<std::chrono::nanoseconds>(lastStep / 4, ListVideoDecoder::kPictureWait, kSlowOutputWait);
}

void AsyncVideoSurface::settle() const
{
    if (m_nSettled == m_nWanted || !m_pThread)
        return;
    m_nSettled = m_nWanted;
    if (ListVideoDecoder::ms_bRenderWaits.load()) {
        m_pDecoder->waitDecoded(m_nWanted, std::chrono::nanoseconds::max());
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const std::chrono::nanoseconds limit = pictureWait(
        m_tLastSettle == std::chrono::steady_clock::time_point() ? std::chrono::nanoseconds(0) : now - m_tLastSettle);
    m_tLastSettle = now;
    // A picture not ready in time is a hiccup while the decoder still finishes it before the
    // next frame (setData tells then): on a slow output a frame's packets span many pictures.
    if (m_pDecoder->waitDecoded(m_nWanted, limit))
        m_pDecoder->fellBehind(false);
}

bool AsyncVideoSurface::hasPicture() const
{
    settle();
    return m_pSoft->hasPicture();
}

Surface::Ptr AsyncVideoSurface::getSurface(Backend backend, uint64_t)
{
    settle();
    RasterSurface* raster = m_pSoft->showNewest();
    return raster ? raster->getSurface(backend) : nullptr;
}

RasterSurface* AsyncVideoSurface::getRasterOut(uint64_t)
{
    settle();
    return m_pSoft->showNewest();
}

bool AsyncVideoSurface::clearAllCache(PaintCtx* ctx)
{
    // The buffers are made again while nothing decodes into them.
    stopThread();
    const bool kept = m_pSoft->clearAllCache(ctx);
    startThread();
    return kept;
}

uint64_t AsyncVideoSurface::queued() const
{
    return m_pDecoder->queued();
}

uint64_t AsyncVideoSurface::decoded() const
{
    return m_pDecoder->decoded();
}

} // namespace svg
