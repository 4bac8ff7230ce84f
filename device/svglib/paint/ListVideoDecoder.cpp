/*
 * Decodes a video's packets in order, either on a worker thread that runs ahead while buffers are
 * free or in a caller's decode() for one wanted position. setData numbers packets from 1 as they
 * are queued; decodeFront takes the front one, and publish records its position and wakes readers.
 * Readers in waitFor tell the worker how far to go through m_nWanted. Two locks guard the state:
 * m_progressLock may be held while taking m_queueLock, never the other way round.
 */
#include "device/svglib/paint/ListVideoDecoder.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/VideoSurface.h"
#include "utils/qovlog.h"

#include <algorithm>

namespace svg {

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(MEDIA));

// The names the decoder-creation messages give codecs.
const char* codecDisplayName(QOVCodecType codec)
{
    switch (codec) {
    case QOV_CODEC_MPEG2:
        return "MPEG-2";
    case QOV_CODEC_MPEG4:
        return "MPEG-4";
    case QOV_CODEC_GIF:
        return "GIF";
    case QOV_CODEC_JPEG:
        return "JPEG";
    case QOV_CODEC_WMV3:
        return "WMV3";
    case QOV_CODEC_H264:
        return "H.264";
    case QOV_CODEC_VC1:
        return "VC-1";
    case QOV_CODEC_HEVC:
        return "HEVC";
    case QOV_CODEC_RAW:
        return "RAW";
    case QOV_CODEC_AV1:
        return "AV1";
    case QOV_CODEC_PNG:
        return "PNG";
    case QOV_CODEC_WEBP:
        return "WebP";
    case QOV_CODEC_DNG:
        return "DNG";
    case QOV_CODEC_HEIF:
        return "HEIF";
    case QOV_CODEC_PDF:
        return "PDF";
    case QOV_CODEC_AVIF:
        return "AVIF";
    case QOV_CODEC_JPEGXL:
        return "JPEG-XL";
    case QOV_CODEC_MJPEG:
        return "MJPEG";
    default:
        return "unknown";
    }
}

} // namespace

// While true, decode() feeds each packet in full. Set to false, it allows decode() to skip late
// pictures and to mark those before the wanted one as decode-only.
std::atomic<bool> ListVideoDecoder::ms_bRenderWaits{true};

// ---- the worker thread ------------------------------------------------------------------------

ListVideoDecoder::Worker::Worker(ListVideoDecoder* decoder, PaintDevice* device)
    : QOVThread("Async Video Decoder"), m_pDecoder(decoder), m_pDevice(device)
{
}

ListVideoDecoder::Worker::~Worker()
{
    // Stops the thread while the Worker part still exists: run() uses m_pDecoder and m_pDevice,
    // which are gone once the base destructor runs.
    stop();
}

void ListVideoDecoder::Worker::wakeup()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // A flag, not a count: several wake-ups before the next step merge into one, which is enough
    // because a step takes as many packets as it can.
    m_bWoken = true;
    m_cond.notify_all();
}

void ListVideoDecoder::Worker::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_eState == Running) {
        m_bWoken = false;
        // The step runs without m_mutex. decodeSome takes the queue lock, and wakeupLocked calls
        // wakeup() with that lock held, so keeping m_mutex here could deadlock.
        lock.unlock();
        const bool more = m_pDecoder->decodeSome(m_pDevice);
        lock.lock();
        if (!more) {
            // False means there is no real decoder, so the thread ends itself, unless someone else
            // has already begun to stop it.
            if (m_eState == Running)
                stopNoWaitLocked();
            break;
        }
        // A wake-up that came while the step ran set the flag: the next step starts at once.
        m_cond.wait(lock, [this] { return m_bWoken || m_eState != Running; });
    }
}

// ---- the decoder --------------------------------------------------------------------------------

ListVideoDecoder::ListVideoDecoder(QOVCodecType codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                                   const unsigned char* extradata, unsigned extradataLength,
                                   const std::string& label, bool alphaOnly)
    : m_eCodec(codec), m_oParams(params), m_nFpsNum(fpsNum), m_nFpsDen(fpsDen),
      m_aExtra(extradata ? std::vector<unsigned char>(extradata, extradata + extradataLength)
                         : std::vector<unsigned char>()),
      m_strLabel(label), m_bAlphaOnly(alphaOnly)
{
}

ListVideoDecoder::~ListVideoDecoder()
{
    // The worker decodes into the real decoder: it ends before anything it uses goes.
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        worker = std::move(m_pWorker);
    }
    // Outside the queue lock, because a step still running may need that lock to finish.
    worker.reset();
    m_aQueue.clear();
    m_pCreationJob.reset();
    m_pDecoder.reset();
}

// Buffers for a quarter of a second, rounded up, at least 3, doubled for interlaced video and
// capped at 65536. At 25/1 that is (25 + 3) / 4 = 7, or 14 interlaced; at 30000/1001 it is 34003 /
// 4004 = 8; at 8/1 the quotient 2 is raised to 3. A zero denominator gives 3.
unsigned ListVideoDecoder::bufferCount(unsigned fpsNum, unsigned fpsDen, bool interlaced)
{
    uint64_t n = 3;
    if (fpsDen != 0) {
        const uint64_t quarter = 4ull * fpsDen;
        n = std::max<uint64_t>(3, (static_cast<uint64_t>(fpsNum) + quarter - 1) / quarter);
    }
    if (interlaced)
        n *= 2;
    return static_cast<unsigned>(std::min<uint64_t>(n, 1u << 16));
}

bool ListVideoDecoder::hasDecoder() const
{
    return m_pDecoder != nullptr;
}

uint64_t ListVideoDecoder::queued()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    // Counts packets ever queued, not those still waiting, so it is also the position of the
    // newest packet.
    return m_nQueued;
}

uint64_t ListVideoDecoder::decoded()
{
    std::lock_guard<std::mutex> guard(m_progressLock);
    return m_nDecoded;
}

void ListVideoDecoder::wakeupLocked()
{
    // Under m_queueLock: the worker cannot be replaced or freed while it is being notified.
    if (m_pWorker)
        m_pWorker->wakeup();
}

void ListVideoDecoder::wakeup()
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    wakeupLocked();
}

void ListVideoDecoder::setData(const Packet* packet, int flags)
{
    if (!packet)
        return;
    // Copied before locking, so the caller's packet may go and the worker is not held up by the
    // copy.
    std::unique_ptr<Packet> copy(packet->dup());
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_aQueue.push_back(Entry{std::move(copy), flags});
    ++m_nQueued;
    wakeupLocked();
}

void ListVideoDecoder::setDecoder(std::unique_ptr<VideoSurface> decoder)
{
    // Replaced without a lock: no thread may be decoding into the old decoder at this moment.
    m_pDecoder = std::move(decoder);
    std::lock_guard<std::mutex> guard(m_progressLock);
    // Set under the progress lock because waitFor reads it there. When the decoder goes, the
    // notification wakes readers, who see m_bLive false and give up.
    m_bLive = m_pDecoder != nullptr;
    m_bStalled = false;
    m_progress.notify_all();
}

bool ListVideoDecoder::create(PaintDevice* device, bool hardwareOnly)
{
    const unsigned buffers = bufferCount(m_nFpsNum, m_nFpsDen, m_oParams.interlaced != 0);
    std::unique_ptr<VideoSurface> decoder(device->createVideoSurface(
        m_eCodec, m_oParams, m_nFpsNum, m_nFpsDen, m_aExtra.empty() ? nullptr : m_aExtra.data(),
        static_cast<unsigned>(m_aExtra.size()), m_strLabel, buffers, m_bAlphaOnly, hardwareOnly));
    const bool made = decoder != nullptr;
    // Read before the move below, which leaves the local pointer empty. On failure m_bHardware
    // keeps its value and any earlier decoder is gone.
    if (made)
        m_bHardware.store(decoder->isHardwareAccelerated());
    setDecoder(std::move(decoder));
    if (made)
        return true;
    const double fps = m_nFpsDen ? static_cast<double>(m_nFpsNum) / m_nFpsDen : 0.0;
    // A failed hardware-only attempt is expected and logged as information; a failure with
    // software allowed is a warning.
    if (hardwareOnly)
        QOVLOG_INFO(s_log, "Using software %s decoder (%ux%u @ %g fps) for %s", codecDisplayName(m_eCodec),
                    m_oParams.width, m_oParams.height, fps, m_strLabel.c_str());
    else
        QOVLOG_WARN(s_log, "Failed to create %s decoder (%ux%u @ %g fps) for %s", codecDisplayName(m_eCodec),
                    m_oParams.width, m_oParams.height, fps, m_strLabel.c_str());
    return false;
}

void ListVideoDecoder::setWorkerThread(std::unique_ptr<Worker>&& worker)
{
    std::unique_ptr<Worker> previous;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        // Null is allowed and just removes the worker. The new one is not started here.
        previous = std::move(m_pWorker);
        m_pWorker = std::move(worker);
    }
    // Stopped and joined outside the queue lock, which its last step may still need.
    previous.reset();
    // A reader waiting on the worker that went re-checks.
    std::lock_guard<std::mutex> guard(m_progressLock);
    m_progress.notify_all();
}

ListVideoDecoder::Worker* ListVideoDecoder::workerThread()
{
    // The lock covers only the reading: the pointer is good until the worker is replaced or the
    // decoder cleared.
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_pWorker.get();
}

void ListVideoDecoder::publish(uint64_t position)
{
    // The caller must not hold the queue lock. The position is stored as given, so calls have to
    // come in queue order.
    std::lock_guard<std::mutex> guard(m_progressLock);
    m_nDecoded = position;
    m_bStalled = false;
    m_progress.notify_all();
}

// Takes and decodes one packet. The lock must be held on entry and is held again on return, but is
// free during decoding so setData can go on queueing. Only one thread at a time may feed the
// decoder, or pictures would get out of order. False means the queue was empty; a decoding failure
// is not reported.
bool ListVideoDecoder::decodeFront(std::unique_lock<std::mutex>& queue, VideoSurface* decoder)
{
    if (m_aQueue.empty())
        return false;
    Entry entry = std::move(m_aQueue.front());
    // The n-th packet ever queued has position n.
    const uint64_t position = m_nQueued - m_aQueue.size() + 1;
    m_aQueue.pop_front();
    queue.unlock();
    decoder->setData(entry.packet.get(), entry.flags, position);
    publish(position);
    entry.packet.reset();
    queue.lock();
    return true;
}

// One step of the worker. True means sleep until the next wake-up, false that the thread should
// end.
bool ListVideoDecoder::decodeSome(PaintDevice*)
{
    VideoSurface* decoder = m_pDecoder.get();
    if (!decoder)
        return false;
    std::unique_lock<std::mutex> queue(m_queueLock);
    for (;;) {
        if (m_aQueue.empty())
            return true;
        if (decoder->freeBuffers() == 0) {
            // Released first, since the progress lock may not be taken under it.
            queue.unlock();
            {
                std::lock_guard<std::mutex> progress(m_progressLock);
                // If a reader wants 12 and 9 are decoded, the step goes on and gives up an
                // undisplayed surface for room; if the reader wanted 9, it sleeps.
                if (m_nWanted == 0 || m_nDecoded >= m_nWanted)
                    return true; // nothing awaited: sleep until a buffer is given back
                if (!decoder->dropSurface()) {
                    // No buffer can be freed for the reader: let it go rather than wait forever.
                    m_bStalled = true;
                    m_progress.notify_all();
                    return true;
                }
            }
            queue.lock();
        }
        // Checks for an empty queue again, as the lock was released for a while.
        if (!decodeFront(queue, decoder))
            return true;
    }
}

// Feeds packets until the one at this position was taken. False means no decoder, a packet not
// queued yet, or an abandoned decoder; true does not promise a picture, since the packet may have
// been dropped.
bool ListVideoDecoder::decode(PaintDevice*, uint64_t position)
{
    VideoSurface* decoder = m_pDecoder.get();
    if (!decoder)
        return false;
    const bool realTime = !ms_bRenderWaits.load();
    std::unique_lock<std::mutex> queue(m_queueLock);
    if (m_nQueued < position)
        return false;
    // Stops once the wanted packet was taken, by this call or an earlier one.
    while (m_nQueued < position + m_aQueue.size()) {
        if (m_bAbandoned.load())
            return false;
        const uint64_t front = m_nQueued - m_aQueue.size() + 1;
        Entry& entry = m_aQueue.front();
        // A restart of the stream (flag 1) and the flush and push markers are never left out.
        const bool plain = !(entry.flags & 1) && entry.packet->picStruct < PIC_STRUCT_FLUSH;
        if (realTime && plain && entry.packet->key && m_bSkipping && !m_bLate.load()) {
            m_bSkipping = false; // on time again: every picture from this key picture on
        } else if (realTime && plain && !m_bSkipping && m_bLate.load()) {
            // A late frame alone is a hiccup the decoder makes up for; pictures go only once
            // those waiting for it would take longer than kBehind to show.
            const uint64_t waiting = m_nQueued - front;
            const uint64_t behindMs =
                m_nFpsNum ? waiting * 1000u * std::max(m_nFpsDen, 1u) / m_nFpsNum : waiting * 1000u;
            if (behindMs > static_cast<uint64_t>(kBehind.count())) {
                m_bSkipping = true;
                if (!m_bTold.exchange(true))
                    QOVLOG_INFO(s_log, "video of '%s' fell %lums behind its time: dropping pictures",
                                m_strLabel.c_str(), static_cast<unsigned long>(behindMs));
            }
        }
        bool drop = false;
        if (m_bSkipping && plain) {
            // Behind: key pictures only, and of those up to the frame only the last.
            drop = !entry.packet->key;
            // With key pictures at 5 and 8 and position 9, packet 5 is dropped because 8 replaces
            // it; were the second at 10, beyond the frame, 5 would be kept. A key picture that
            // restarts the stream does not replace an earlier one.
            for (size_t i = 1; !drop && i < m_aQueue.size() && front + i <= position; ++i)
                drop = m_aQueue[i].packet->key && !(m_aQueue[i].flags & 1);
        }
        if (drop) {
            // Moved out first: entry refers into the queue and is invalid after the pop. The
            // packet itself is freed without the lock.
            std::unique_ptr<Packet> gone = std::move(entry.packet);
            m_aQueue.pop_front();
            queue.unlock(); // the progress lock is never taken under the queue lock
            // A dropped packet counts as decoded; otherwise a reader waiting for its position
            // would not be released.
            publish(front);
            gone.reset();
            queue.lock();
            continue;
        }
        // A key picture decoded while behind is the frame's picture: it is published.
        if (realTime && front < position && !(m_bSkipping && entry.packet->key))
            entry.flags |= VideoSurface::kDecodeOnly;
        decodeFront(queue, decoder);
    }
    return true;
}

void ListVideoDecoder::adopt(std::unique_ptr<VideoSurface> decoder)
{
    setDecoder(std::move(decoder));
}

void ListVideoDecoder::abandon(bool abandoned)
{
    std::lock_guard<std::mutex> guard(m_progressLock);
    // Changed under the progress lock so that a waiter cannot test the flag, miss the notification
    // and then sleep. decode() looks at it between packets.
    m_bAbandoned.store(abandoned);
    m_progress.notify_all();
}

bool ListVideoDecoder::waitDecoded(uint64_t position, std::chrono::nanoseconds limit)
{
    std::unique_lock<std::mutex> progress(m_progressLock);
    auto done = [&] { return m_nDecoded >= position || m_bAbandoned.load(); };
    // Waited for without a time limit, because adding the largest duration to the current time
    // would overflow.
    if (limit == std::chrono::nanoseconds::max())
        m_progress.wait(progress, done);
    else
        m_progress.wait_for(progress, limit, done);
    return m_nDecoded >= position;
}

void ListVideoDecoder::fellBehind(bool late)
{
    // Only noted here; decode() acts on it at its next packet.
    m_bLate.store(late);
}

bool ListVideoDecoder::isBehind()
{
    std::lock_guard<std::mutex> queue(m_queueLock);
    // True only while pictures are being dropped, not as soon as a frame is late.
    return m_bSkipping;
}

bool ListVideoDecoder::waitFor(uint64_t position)
{
    std::unique_lock<std::mutex> progress(m_progressLock);
    if (m_nDecoded >= position)
        return true;
    // A stall met by an earlier reader must not fail this one before the worker has tried again.
    m_bStalled = false;
    while (m_nDecoded < position) {
        // Only a live decoder with a worker advances while we wait; anything else would be a
        // wait for decoding that cannot happen.
        if (!m_bLive || m_bStalled)
            return false;
        m_nWanted = position;
        {
            std::lock_guard<std::mutex> queue(m_queueLock);
            if (!m_pWorker || m_nQueued < position)
                return false;
            // The worker needs the progress lock to publish, and it is held until the wait below
            // releases it, so the notification cannot be missed.
            wakeupLocked();
        }
        m_progress.wait(progress);
    }
    return true;
}

std::shared_ptr<Surface> ListVideoDecoder::getSurface(uint64_t position, Backend backend)
{
    if (m_eCodec != QOV_CODEC_RAW) {
        // The result is ignored: the decoder is asked in any case and decides what it can give for
        // this position.
        waitFor(position);
        VideoSurface* decoder = m_pDecoder.get();
        std::shared_ptr<Surface> surface = decoder ? decoder->getSurface(backend, position) : nullptr;
        // A worker asleep for lack of buffers gets another try, as the request may have changed
        // what is free.
        wakeup();
        return surface;
    }
    VideoSurface* decoder = m_pDecoder.get();
    if (!decoder)
        return nullptr;
    // Raw pictures need no decoder thread: they are taken here, in order.
    while (decoded() < position) {
        // Locked anew in each round, since decoded() in the loop condition takes the progress
        // lock. With 2 decoded and position 5, packets 3, 4 and 5 are taken; a shorter queue ends
        // the loop early.
        std::unique_lock<std::mutex> queue(m_queueLock);
        if (!decodeFront(queue, decoder))
            break;
    }
    return decoder->getSurface(backend, position);
}

RasterSurface* ListVideoDecoder::getRasterOut(uint64_t position)
{
    waitFor(position);
    VideoSurface* decoder = m_pDecoder.get();
    RasterSurface* raster = decoder ? decoder->getRasterOut(position) : nullptr;
    wakeup();
    return raster;
}

void ListVideoDecoder::swapBuffers()
{
    if (VideoSurface* decoder = m_pDecoder.get())
        decoder->swapBuffers();
    // Swapping may have given back a buffer the worker is waiting for.
    wakeup();
}

void ListVideoDecoder::clearAllCache(PaintDevice* device)
{
    if (!m_bHardware.load()) {
        setDecoder(nullptr);
        return;
    }
    std::unique_ptr<Worker> worker;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        worker = std::move(m_pWorker);
    }
    // Stopped before the decoder it decodes into is dropped. With m_pWorker empty, readers in
    // waitFor give up meanwhile.
    if (worker)
        worker->stop();
    setDecoder(nullptr);
    // Only a hardware decoder is accepted in its place. Failing that, the worker goes too, and
    // with m_bHardware false the next call takes the short way above.
    if (!create(device, true)) {
        worker.reset();
        m_bHardware.store(false);
        return;
    }
    if (worker) {
        // The same worker goes on with the packets still queued; those already taken are not fed
        // again.
        worker->start();
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_pWorker = std::move(worker);
    }
}

} // namespace svg
