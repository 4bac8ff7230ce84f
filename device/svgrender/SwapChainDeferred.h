// SwapChainDeferred: a swap chain between the renderer and a target chain. The renderer records
// each frame as a display list (svg::ListPaintCtx on the chain's svg::ListDevice); the chain's
// render thread ("Deferred Renderer", real-time) takes the recordings in order, takes a buffer of
// the target chain, replays the recording into it and queues it there. Surfaces the recordings
// draw are prepared ahead on a pool ("Multithread Renderer") by the scheduling of queueBuffer;
// video decoders get an "Async Video Decoder" worker. The renderer's thread calls getBuffer,
// queueBuffer, requestScreenshot and the queries; the thread's own lock guards the recordings,
// the frame being replayed, the screenshot requests and the jobs in flight.
#pragma once

#include "device/svgrender/SwapChain.h"
#include "device/svglib/dom/Region.h"
#include "device/svglib/paint/ListDevice.h"
#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/paint/ListSurface.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "utils/QOVJob.h"
#include "utils/QOVThread.h"
#include "utils/QOVThreadPool.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GTask GTask;

namespace svg {
class AudioContext;
class PaintCtx;
class PaintDevice;
} // namespace svg
class DisplayClock;

class SwapChainDeferred : public SwapChain, public QOVThread {
public:
    // Receives the encoded picture (empty on failure), its byte count, codec, size and an error.
    using ScreenshotCallback = std::function<void(std::unique_ptr<unsigned char[]>&&, unsigned long, int, int, int,
                                                  const std::string&)>;
    // Hands read-back pixels on for encoding: the request's task (a reference taken over), codec,
    // quality, surface type, size, bits per component, ITU-T H.273 transfer and primaries, the
    // pixels (taken over), row bytes and the callback. compressScreenshotAsync unless a test sets
    // another.
    using ScreenshotEncoder = std::function<void(GTask*, int, int, int, int, int, int, int, int,
                                                 std::unique_ptr<void, svg::AlignedFree>&&, uint64_t,
                                                 ScreenshotCallback)>;

    // A pending screenshot: answered by the next replayed frame.
    struct ScreenshotRequest {
        ScreenshotCallback callback;
        GTask* task = nullptr; // one reference, owned
        int codec = 0;
        int quality = 0;
    };

    // A pool job of the chain; owned by its surface's or decoder's job slot, never by the pool.
    class Job : public svg::ListSurface::Job, public QOVJob {
    public:
        enum Type : int32_t { SurfaceJob = 1, DecoderJob = 3 };
        Job(Type type, SwapChainDeferred* chain) : type(type), chain(chain) {}
        // Marks the job done; the pool does not queue it again.
        bool done() override;

        const Type type;
        SwapChainDeferred* const chain;
    };
    // Prepares a surface ahead (its render job).
    class RenderSurfaceJob : public Job {
    public:
        RenderSurfaceJob(svg::ListSurface* surface, SwapChainDeferred* chain, bool insideGroup);
        bool precondition() override;
        void run() override;

    private:
        svg::ListSurface* m_pSurface; // owns the job
        bool m_bInsideGroup;
    };
    // Makes a prepared surface's device surface ahead (its upload job).
    class UploadSurfaceJob : public Job {
    public:
        UploadSurfaceJob(svg::ListSurface* surface, SwapChainDeferred* chain);
        bool precondition() override;
        void run() override;

    private:
        svg::ListSurface* m_pSurface; // owns the job
    };
    // Makes a video decoder's real decoder on the pool (software decoders).
    class CreateDecoderJob : public Job {
    public:
        CreateDecoderJob(svg::ListVideoDecoder* decoder, SwapChainDeferred* chain);
        void run() override;

    private:
        svg::ListVideoDecoder* m_pDecoder; // owns the job
    };
    // The pool of the surface jobs.
    class RenderThreadPool : public QOVThreadPool {
    public:
        explicit RenderThreadPool(SwapChainDeferred* chain);
        ~RenderThreadPool() override;

    private:
        SwapChainDeferred* m_pChain;
    };
    // The decoding thread of a decoder made at once (not for RAW video).
    using VideoWorker = svg::ListVideoDecoder::Worker;

    // nbBuffers = maxRecorded + the target's nbBuffers + 1; nbPresentBuffers = the target's.
    SwapChainDeferred(uint32_t maxRecorded, SwapChain* target, svg::PaintDevice* targetDevice,
                      const FrameDuration& duration, const svg::Region& region);
    // Terminates when still running; pending screenshots are answered with an error.
    ~SwapChainDeferred() override;

    // The pool (one worker per hardware thread), then the render thread.
    void start();
    // Stop request, pool terminated, render thread joined. The owner calls it before deleting
    // the chain.
    void terminate();
    // Before start.
    void setAudioContext(svg::AudioContext* audio) { m_pAudio = audio; }
    // The size of the recordings made from now on.
    void resize(const svg::Region& region);
    // Answered by the next replayed frame; holds a copy of the callback and a new reference to
    // the task.
    void requestScreenshot(ScreenshotCallback callback, GTask* task, int codec, int quality);
    void setScreenshotEncoder(ScreenshotEncoder encoder) { m_encoder = std::move(encoder); }
    // Tests: called on a pool worker before each upload job's work (null: nothing), to make an
    // upload end after the frames that used its surface.
    static void (*ms_pfnBeforeUpload)();
    // While jobs are in flight and no frame waits, the replay thread looks for finished ones at
    // least this often (a finished job also wakes it at once).
    static constexpr int64_t kJobLookNs = 10000000;

    // A recording context of the region's size; none once the chain stops. Waits while the
    // maximum of recordings is queued, and while the recordings ahead would keep a new one from
    // the screen longer than the rendering delay it was last given (roomForAnother).
    std::unique_ptr<FrameBuffer2> getBuffer() override;
    // Whether a new recording may join `waiting` recordings (behind one being replayed when
    // `replaying`): one may always wait, so that recording and replay overlap; more only while
    // all of them replayed at `replayNs` each, and the flip `flipNs` after, fit in `leadNs`, the
    // most lead the frame loop may give a frame. Past that a recording is only older when shown:
    // its picture late against its sound. replayNs or leadNs 0: not known, no bound.
    static bool roomForAnother(size_t waiting, bool replaying, int64_t replayNs, int64_t flipNs, int64_t leadNs);
    // The clock the replay times are read on (the system's unless a test sets another).
    void setClock(DisplayClock* clock) { m_pClock = clock; }
    // Schedules the surfaces of the recording and queues it; while the target is not alive the
    // frame is left with the caller. Always true.
    bool queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    void discardBuffer(std::unique_ptr<FrameBuffer2>&& buffer) override;
    // Microseconds of video waiting, here and in the target.
    int64_t bufferQueue() const override;
    unsigned freeCount() const override;
    bool isAlive() const override;
    // The target's: a recording's startTime travels with it, so the target's measure includes
    // the time the recording waited here and its replay.
    int64_t presentationLatency() const override;

    // After the target refused a frame: the target's device after the loss (none: the chain
    // stops), new decoders, the pool started again. Render thread, thread lock held.
    void handleDeviceLost();

    // Readies the surfaces of the operations for the context, running them when `run` is set
    // (ListPaintCtx::replay: a fill a later opaque picture hides is not drawn); false when a
    // wait failed. Render thread.
    bool render(svg::PaintCtx* ctx, const svg::ListPaintCtx::OpList& ops, bool run);
    // Readies one surface for the context; false when a wait failed. Render thread.
    bool render(svg::PaintCtx* ctx, const std::shared_ptr<svg::ListSurface>& surface);

    // The device the renderer paints its frames through.
    svg::ListDevice* listDevice() { return &m_listDevice; }
    // The device the replay draws with (pool workers and the render thread).
    svg::PaintDevice* targetDevice() const { return m_pTargetDevice.load(); }

    // H.273 transfer and primaries of a screenshot of a target in that mode.
    static void screenshotTags(int codec, int renderingMode, int hdrMode, int& transfer, int& primaries);

protected:
    // The replay loop of the render thread.
    void run() override;

private:
    struct DecoderEntry {
        svg::ListVideoDecoder* decoder;
        std::weak_ptr<svg::ListVideoDecoder> owner;
    };
    // A queued job and what owns it, kept alive until the job is done: the pool holds the job by
    // pointer, and a frame may be the last to hold its surfaces.
    struct InFlight {
        QOVJob* job;
        std::shared_ptr<void> owner;
    };

    // The scheduling walk of one recording (thread lock held).
    void foreachSurface(const svg::ListPaintCtx::OpList& ops);
    void schedule(const std::shared_ptr<svg::ListSurface>& surface, bool insideGroup);
    bool queueJob(Job* job, std::shared_ptr<void> owner);
    void addDecoder(const std::shared_ptr<svg::ListVideoDecoder>& decoder);
    void stopLocked();
    void answerScreenshot(ScreenshotRequest& request, svg::PaintCtx* ctx);
    static void dropScreenshot(ScreenshotRequest& request, const char* why);
    void pruneFinishedJobs();

    uint32_t m_uMaxRecorded;
    svg::ListDevice m_listDevice;
    RenderThreadPool m_renderPool;
    SwapChain* m_pTarget;                             // not owned
    std::atomic<svg::PaintDevice*> m_pTargetDevice;   // not owned
    svg::AudioContext* m_pAudio = nullptr;            // not owned
    mutable std::mutex m_regionLock;                  // guards m_oRegion
    svg::Region m_oRegion;
    // Guarded by QOVThread::m_mutex, whose condition is signalled whenever m_recorded grows or
    // shrinks: the next five.
    std::deque<std::unique_ptr<FrameBuffer2>> m_recorded; // oldest first
    std::unique_ptr<FrameBuffer2> m_pCurrent;            // being replayed
    std::list<ScreenshotRequest> m_screenshots;          // oldest first
    std::vector<DecoderEntry> m_decoders;
    std::vector<InFlight> m_inFlight;
    bool m_bStopped = false; // a stop was asked for (terminate, failed replay, lost device)
    // Also guarded by QOVThread::m_mutex: the last replays' times from taking the recording to
    // handing the frame on (the target's flush included), and the rendering delay of the last
    // recording queued.
    static constexpr unsigned kReplaySamples = 4;
    int64_t m_replayNs[kReplaySamples] = {};
    unsigned m_uNextReplay = 0;
    int64_t m_tLeadNs = 0;
    DisplayClock* m_pClock;
    mutable std::mutex m_renderTimeLock;                 // guards m_renderTimes
    std::deque<int64_t> m_renderTimes;                   // µs, oldest first
    ScreenshotEncoder m_encoder;
};
