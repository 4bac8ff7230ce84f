// svg::ListVideoDecoder: the packet queue of one display-list video and its real decoder, made
// later on the real device (hardware at once, software by a pool job). Packets are numbered by
// stream position from 1; a frame is named by the position of the last packet it needs.
// Shared by its video surface and every frame surface made from it. Player thread queues;
// the video worker (hardware) or the frames' render jobs (software) decode; the render thread
// reads frames. A decoder that has no real decoder never makes a reader wait.
#pragma once

#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/media/VideoParams.h"
#include "device/svglib/paint/ListSurface.h"
#include "utils/QOVThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace svg {

class Packet;
class PaintDevice;
class RasterSurface;
class VideoSurface;

class ListVideoDecoder {
public:
    // The "Async Video Decoder" thread of a hardware decoder: runs decodeSome while it returns
    // true and sleeps until the next wake-up between steps. Owned by its decoder.
    class Worker : public QOVThread {
    public:
        Worker(ListVideoDecoder* decoder, PaintDevice* device);
        ~Worker() override;
        // Any thread: one more step is worth taking. A wake-up that comes while a step runs
        // is not lost.
        void wakeup();

    protected:
        void run() override;

    private:
        ListVideoDecoder* m_pDecoder; // outlives the worker (it owns it)
        PaintDevice* m_pDevice;       // not owned
        bool m_bWoken = false;        // guarded by QOVThread::m_mutex
    };

    ListVideoDecoder(QOVCodecType codec, const VideoParams& params, unsigned fpsNum, unsigned fpsDen,
                     const unsigned char* extradata, unsigned extradataLength, const std::string& label,
                     bool alphaOnly);
    ~ListVideoDecoder();
    ListVideoDecoder(const ListVideoDecoder&) = delete;
    ListVideoDecoder& operator=(const ListVideoDecoder&) = delete;

    // Player thread: queues a copy of the packet and wakes the worker.
    void setData(const Packet* packet, int flags);
    // Makes the real decoder on the device; false (logged) when it cannot be made.
    bool create(PaintDevice* device, bool hardwareOnly);
    // Takes a real decoder made elsewhere (a software one with its own decoding thread).
    void adopt(std::unique_ptr<VideoSurface> decoder);
    // Any thread: decode returns before its next packet, and every waitDecoded at once; undone
    // by abandon(false).
    void abandon(bool abandoned);
    // Until another thread's decode has taken `position`, at most `limit` (nanoseconds::max():
    // without limit); false when not in time or abandoned.
    bool waitDecoded(uint64_t position, std::chrono::nanoseconds limit);
    // Takes the worker over; a previous one is stopped and destroyed outside every lock.
    void setWorkerThread(std::unique_ptr<Worker>&& worker);
    Worker* workerThread();
    // The worker's step: false when there is nothing to decode with (the worker ends).
    bool decodeSome(PaintDevice* device);
    // Decodes on the calling thread up to `position`; false when that packet was not queued or
    // there is no real decoder. In real-time play the packets before `position` are decoded
    // without being published, so that the one buffer being written is never the one shown;
    // while the video is behind (a frame late, fellBehind, and kBehind of pictures waiting) only
    // key pictures are decoded, the last one up to `position`, until a key picture comes after
    // a frame that found its picture ready. Said once a decoder.
    bool decode(PaintDevice* device, uint64_t position);
    // Render thread, real-time play: a frame could not wait for its picture and showed the last
    // one decoded (`late`), or found it ready.
    void fellBehind(bool late);
    bool isBehind();
    // Until `position` is decoded; returns early (false) when it cannot be: no real decoder,
    // no worker to decode, or a worker that cannot free a buffer.
    bool waitFor(uint64_t position);
    // The real surface of a frame; null without a real decoder.
    std::shared_ptr<Surface> getSurface(uint64_t position, Backend backend);
    RasterSurface* getRasterOut(uint64_t position);
    void swapBuffers();
    void wakeup();
    // After a lost device: a software decoder is dropped, a hardware one made again on the
    // new device (with its worker restarted) or dropped when that fails.
    void clearAllCache(PaintDevice* device);

    // The longest a real-time frame waits for the picture it names before it shows the last one
    // decoded instead: a frame period at 50 Hz less what a frame's own drawing takes.
    static constexpr std::chrono::milliseconds kPictureWait{10};
    // The pictures waiting for the decoder, in time, past which a late video drops pictures: the
    // lag past which a file source catches up as well.
    static constexpr std::chrono::milliseconds kBehind{500};
    // False in real-time play (the player sets it): a frame waits no longer than kPictureWait
    // for a software decoder's picture. True (every picture waited for) where the document clock
    // does not run on the wall clock.
    static std::atomic<bool> ms_bRenderWaits;

    // Buffers of the real decoder: a quarter of a second of frames, at least 3, doubled when
    // interlaced.
    static unsigned bufferCount(unsigned fpsNum, unsigned fpsDen, bool interlaced);

    QOVCodecType getCodec() const { return m_eCodec; }
    const VideoParams& getVideoParams() const { return m_oParams; }
    bool isHardware() const { return m_bHardware.load(); }
    bool hasDecoder() const;
    uint64_t queued();
    uint64_t decoded();
    // The swap chain's decoder-creation job, owned here.
    ListSurface::Job* creationJob() const { return m_pCreationJob.get(); }
    void setCreationJob(std::unique_ptr<ListSurface::Job> job) { m_pCreationJob = std::move(job); }
    // The real decoder (render thread and pool, as the swap chain orders them).
    VideoSurface* realDecoder() const { return m_pDecoder.get(); }

private:
    struct Entry {
        std::unique_ptr<Packet> packet;
        int flags;
    };
    void setDecoder(std::unique_ptr<VideoSurface> decoder);
    // Decodes the front packet, with the queue lock released meanwhile; false when the queue is
    // empty. The caller holds the queue lock on entry and gets it back.
    bool decodeFront(std::unique_lock<std::mutex>& queue, VideoSurface* decoder);
    void publish(uint64_t position);
    void wakeupLocked();

    std::unique_ptr<VideoSurface> m_pDecoder;
    std::unique_ptr<ListSurface::Job> m_pCreationJob;
    QOVCodecType m_eCodec;
    VideoParams m_oParams;
    unsigned m_nFpsNum, m_nFpsDen;
    std::vector<unsigned char> m_aExtra;
    std::string m_strLabel;
    bool m_bAlphaOnly;
    std::atomic<bool> m_bHardware{false};

    std::mutex m_queueLock; // guards m_nQueued, m_aQueue, m_pWorker (taken after m_progressLock, never before)
    uint64_t m_nQueued = 0;
    std::deque<Entry> m_aQueue;
    std::unique_ptr<Worker> m_pWorker;

    std::mutex m_progressLock; // guards the members below
    std::condition_variable m_progress;
    uint64_t m_nDecoded = 0;
    uint64_t m_nWanted = 0;
    bool m_bLive = false;     // a real decoder exists
    bool m_bStalled = false;  // the worker cannot free a buffer for the waiting reader

    std::atomic<bool> m_bAbandoned{false};
    std::atomic<bool> m_bLate{false}; // the last real-time frame did not find its picture ready
    bool m_bSkipping = false;         // decoding key pictures only (guarded by m_queueLock)
    std::atomic<bool> m_bTold{false}; // the fall behind was said
};

} // namespace svg
