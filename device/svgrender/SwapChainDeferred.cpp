/*
 * Puts a recording stage in front of a real display chain. getBuffer hands out a context that
 * records, queueBuffer gives the recording's surfaces their pool jobs and queues it, and run()
 * replays the recordings in order on its own thread into the target's buffers. m_mutex guards the
 * queue, the frame in replay, the jobs in flight, the decoders, the screenshot requests and the
 * timing samples; m_cond wakes both a getBuffer waiting for room and a render thread waiting for
 * work. The destructor ends pool and thread before it releases what they used.
 */
#include "device/svgrender/SwapChainDeferred.h"

#include "device/svglib/gpu/GLDevice.h"
#include "device/svglib/media/AudioContext.h"
#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/paint/ListFilterSurfaces.h"
#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/PaintCtx.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/ScreenshotEncoder.h"
#include "device/svglib/paint/SimilarSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "device/svglib/style/ColorSpec.h"
#include "device/svglib/style/DisplayInfo.h"
#include "device/svgrender/DisplayClock.h"
#include "device/svgrender/SVGDisplay.h"
#include "device/svgrender/SVGPlayer.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

using svg::ListSurface;

namespace {

const qovlog::LoggerPtr& renderLogger()
{
    return SVGDisplay::ms_pLoggerRender;
}

// The recording context of one frame, with the replay time of an earlier frame for the
// renderer's statistics.
class RecordedFrameCtx : public svg::ListPaintCtx {
public:
    using svg::ListPaintCtx::ListPaintCtx;
    void setRenderTime(int64_t us) { setGPUFrameTime(us); }
};

// No job means nothing to wait for, so a surface that was never scheduled does not hold back the
// ones made from it.
bool jobDone(const ListSurface::Job* job)
{
    return !job || job->isDone();
}

bool inputsDone(const ListSurface* surface)
{
    bool ready = true;
    surface->forEachInput([&](const std::shared_ptr<ListSurface>& in) { ready = ready && (!in || jobDone(in->renderJob())); });
    return ready;
}

QOVJob* poolJob(ListSurface::Job* job)
{
    return dynamic_cast<QOVJob*>(job);
}

} // namespace

// ---- jobs ---------------------------------------------------------------------------------------

bool SwapChainDeferred::Job::done()
{
    setDone();
    // The replay thread lets the job's surface go (its last holder may be the chain alone): told
    // without the chain's lock, which is taken before the pool's; a wake-up it misses is caught
    // by its next look, at most kJobLookNs later.
    chain->m_cond.notify_all();
    return true;
}

SwapChainDeferred::RenderSurfaceJob::RenderSurfaceJob(ListSurface* surface, SwapChainDeferred* c, bool insideGroup)
    : Job(SurfaceJob, c), m_pSurface(surface), m_bInsideGroup(insideGroup)
{
}

// Tells the pool whether run() may start. Derived surfaces wait for the jobs of their direct
// inputs. The answer for a video picture also depends on free decoder buffers, a count that
// changes without a job ending, so the render thread has the pool ask again after a replay.
bool SwapChainDeferred::RenderSurfaceJob::precondition()
{
    switch (m_pSurface->getListType()) {
    case ListSurface::TypeSimilarScene: // replays its operations too: their surfaces go first
    case ListSurface::TypeSimilarRaster:
    case ListSurface::TypeGaussian:
    case ListSurface::TypeComposition:
    case ListSurface::TypeColorMatrix:
        return inputsDone(m_pSurface);
    case ListSurface::TypeVideoFrame: {
        auto* frame = static_cast<svg::VideoFrameSurface*>(m_pSurface);
        svg::ListVideoDecoder* decoder = frame->decoder().get();
        // Without a finished creation job the decoder may still be under construction in another
        // pool thread, so the picture is not touched yet.
        if (!decoder || !decoder->creationJob() || !decoder->creationJob()->isDone())
            return false;
        // Pictures are decoded in order: the earlier one has to be done first. The link is then
        // cut, so it is not asked about again.
        if (std::shared_ptr<svg::VideoFrameSurface> previous = frame->previous()) {
            if (!jobDone(previous->renderJob()))
                return false;
            frame->dropPrevious();
        }
        svg::VideoSurface* real = decoder->realDecoder();
        // With no real decoder there is no buffer count to wait for, so the job runs; otherwise at
        // least one free buffer is needed.
        return !real || real->freeBuffers() != 0;
    }
    default:
        return true;
    }
}

void SwapChainDeferred::RenderSurfaceJob::run()
{
    m_pSurface->prepare(chain->targetDevice());
}

SwapChainDeferred::UploadSurfaceJob::UploadSurfaceJob(ListSurface* surface, SwapChainDeferred* c)
    : Job(SurfaceJob, c), m_pSurface(surface)
{
}

bool SwapChainDeferred::UploadSurfaceJob::precondition()
{
    return jobDone(m_pSurface->renderJob());
}

void (*SwapChainDeferred::ms_pfnBeforeUpload)() = nullptr;

void SwapChainDeferred::UploadSurfaceJob::run()
{
    if (ms_pfnBeforeUpload)
        ms_pfnBeforeUpload();
    // Upload jobs are made only for software targets, which need no GPU flush.
    m_pSurface->upload(chain->targetDevice());
}

SwapChainDeferred::CreateDecoderJob::CreateDecoderJob(svg::ListVideoDecoder* decoder, SwapChainDeferred* c)
    : Job(DecoderJob, c), m_pDecoder(decoder)
{
}

void SwapChainDeferred::CreateDecoderJob::run()
{
    (void)m_pDecoder->create(chain->targetDevice(), false);
}

SwapChainDeferred::RenderThreadPool::RenderThreadPool(SwapChainDeferred* chain)
    : QOVThreadPool("Multithread Renderer"), m_pChain(chain)
{
}

SwapChainDeferred::RenderThreadPool::~RenderThreadPool() = default;

// ---- the chain ----------------------------------------------------------------------------------

SwapChainDeferred::SwapChainDeferred(uint32_t maxRecorded, SwapChain* target, svg::PaintDevice* device,
                                     const FrameDuration& duration, const svg::Region& region)
    : SwapChain(maxRecorded + target->nbBuffers + 1, target->nbBuffers), QOVThread("Deferred Renderer"),
      m_uMaxRecorded(maxRecorded), m_listDevice(device), m_renderPool(this), m_pTarget(target),
      m_pTargetDevice(device), m_oRegion(region), m_pClock(DisplayClock::system())
{
    // The base class got maxRecorded + target buffers + 1, the last for the recording run() has
    // taken off the queue: 3 recorded over a target of 2 makes nbBuffers 6 and nbPresentBuffers 2.
    deferred = true;
    frameDuration = duration;
    setPriority(RealTime);
    m_encoder = [](GTask* task, int codec, int quality, int type, int width, int height, int bpc, int transfer,
                   int primaries, std::unique_ptr<void, svg::AlignedFree>&& pixels, uint64_t rowBytes,
                   ScreenshotCallback done) {
        compressScreenshotAsync(task, codec, quality, static_cast<svg::SurfaceType>(type), width, height, bpc, transfer,
                                primaries, std::move(pixels), rowBytes, std::move(done));
    };
}

SwapChainDeferred::~SwapChainDeferred()
{
    // Pool and thread end first; from here on no job or replay can reach the members being
    // cleared.
    terminate();
    {
        std::lock_guard<std::mutex> lock(m_renderTimeLock);
        m_renderTimes.clear();
    }
    std::list<ScreenshotRequest> screenshots;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_decoders.clear();
        // Moved out under the lock and answered without it: a callback may call back into the
        // chain, and requestScreenshot would lock m_mutex a second time.
        screenshots.swap(m_screenshots);
    }
    for (ScreenshotRequest& r : screenshots)
        dropScreenshot(r, "the display stopped before the frame was shown");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pCurrent.reset();
    m_recorded.clear();
    // The pool runs no job any more: what the jobs' owners hold may go.
    m_inFlight.clear();
}

void SwapChainDeferred::start()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopped = false;
    }
    m_renderPool.init(0);
    QOVThread::start();
}

// The caller holds m_mutex. It asks for the stop and does not join, so the render thread can call
// it on itself; the notify releases a getBuffer waiting for room, which then returns null.
void SwapChainDeferred::stopLocked()
{
    m_bStopped = true;
    stopNoWaitLocked();
    m_cond.notify_all();
}

void SwapChainDeferred::terminate()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopLocked();
    }
    // The lock is given up before this point because run() needs it to leave its loop; joining
    // with it held would deadlock.
    m_renderPool.terminate();
    try {
        join();
    } catch (...) {
    }
}

void SwapChainDeferred::resize(const svg::Region& region)
{
    std::lock_guard<std::mutex> lock(m_regionLock);
    m_oRegion = region;
}

void SwapChainDeferred::requestScreenshot(ScreenshotCallback callback, GTask* task, int codec, int quality)
{
    ScreenshotRequest r;
    r.callback = std::move(callback);
    // A reference of its own, passed on by answerScreenshot or released by dropScreenshot. The
    // request waits for the next recording run() takes, and each recording serves at most one.
    r.task = task ? static_cast<GTask*>(g_object_ref(task)) : nullptr;
    r.codec = codec;
    r.quality = quality;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_screenshots.push_back(std::move(r));
}

// Says whether one more recording can still be shown within the lead. With 2 waiting, one in
// replay, 4 ms a replay, a 20 ms flip and 40 ms of lead, (2 + 1 + 1) * 4 + 20 = 36, so there is
// room; at 6 ms a replay it is 44 and the caller waits. An empty queue and figures not yet
// measured pass, so the chain cannot stall before it has them.
bool SwapChainDeferred::roomForAnother(size_t waiting, bool replaying, int64_t replayNs, int64_t flipNs,
                                       int64_t leadNs)
{
    if (waiting == 0 || replayNs <= 0 || leadNs <= 0)
        return true;
    return int64_t(waiting + (replaying ? 1 : 0) + 1) * replayNs + flipNs <= leadNs;
}

// Blocks until a recording may be made, and returns null once the chain has stopped. Queue length
// and timing are what limit it: a target buffer is not taken until run() replays the frame.
std::unique_ptr<FrameBuffer2> SwapChainDeferred::getBuffer()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            // Stopped, or a thread that does not run (nobody would ever make room).
            if (m_bStopped || (m_eState != Running && m_eState != Starting && m_recorded.size() >= m_uMaxRecorded))
                return nullptr;
            // The slowest of the recent replays is the estimate, so one quick frame does not open
            // the queue too far. The period is in nanoseconds: 100/4999 s gives 20004000; a zero
            // numerator or denominator gives 0 and avoids the division.
            if (m_recorded.size() < m_uMaxRecorded &&
                roomForAnother(m_recorded.size(), m_pCurrent != nullptr,
                               *std::max_element(std::begin(m_replayNs), std::end(m_replayNs)),
                               frameDuration.num && frameDuration.den ? int64_t(frameDuration.num) * 1000000000 / frameDuration.den : 0,
                               m_tLeadNs))
                break;
            m_cond.wait(lock);
        }
    }
    svg::Region region;
    {
        std::lock_guard<std::mutex> lock(m_regionLock);
        region = m_oRegion;
    }
    int64_t renderTime = 0;
    {
        std::lock_guard<std::mutex> lock(m_renderTimeLock);
        // Replay times come back one per buffer, oldest first, and belong to an earlier frame; 0
        // when none is waiting.
        if (!m_renderTimes.empty()) {
            renderTime = m_renderTimes.front();
            m_renderTimes.pop_front();
        }
    }
    auto ctx = std::make_unique<RecordedFrameCtx>(&m_listDevice, svg::PaintCtx::UsageScene, svg::SurfaceRGB,
                                                  region.x1 - region.x0, region.y1 - region.y0, 0, 0);
    ctx->setAudioContext(m_pAudio);
    ctx->setRenderTime(renderTime);
    return std::make_unique<FrameBuffer2>(std::move(ctx));
}

// Returns true in every case; a null buffer or a target no longer alive ends it early, and the
// frame then stays in the caller's pointer. The end of the target is reported by isAlive()
// instead.
bool SwapChainDeferred::queueBuffer(std::unique_ptr<FrameBuffer2>&& buffer)
{
    if (!buffer)
        return true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_pTarget->isAlive())
            return true;
        if (buffer->paintCtx)
            m_tLeadNs = buffer->paintCtx->getMaxRenderingDelay().count();
        // Done under the same lock as the push, so the render thread cannot take a recording whose
        // surfaces have not been scheduled yet.
        if (auto* list = dynamic_cast<svg::ListPaintCtx*>(buffer->paintCtx.get()))
            foreachSurface(list->operations());
        m_recorded.push_back(std::move(buffer));
    }
    m_cond.notify_all();
    return true;
}

void SwapChainDeferred::discardBuffer(std::unique_ptr<FrameBuffer2>&&) {}

// Time from the frame in replay, or else the oldest queued, to the end of the newest. A replay at
// 100 ms with the newest at 140 ms lasting 20 ms gives 60000 microseconds, plus what the target
// holds. Frames to be shown at once (time 0 or less) have no place on that scale, and this stage
// then adds nothing.
int64_t SwapChainDeferred::bufferQueue() const
{
    int64_t result = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_recorded.empty()) {
            const FrameBuffer2& newest = *m_recorded.back();
            const FrameBuffer2& reference = m_pCurrent ? *m_pCurrent : *m_recorded.front();
            const int64_t end = newest.presentTime + newest.duration;
            if (newest.presentTime > 0 && end > 0 && reference.presentTime > 0 && end >= reference.presentTime)
                result = (end - reference.presentTime) / 1000;
        }
    }
    return result + m_pTarget->bufferQueue();
}

int64_t SwapChainDeferred::presentationLatency() const
{
    // No share for this stage is added: startTime travels on to the target's buffer, so a latency
    // measured from it already includes the wait here.
    return m_pTarget->presentationLatency();
}

unsigned SwapChainDeferred::freeCount() const
{
    uint64_t busy;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        busy = m_recorded.size() + (m_pCurrent ? 1 : 0);
    }
    // Busy is capped so that the subtraction cannot eat into the target's share: with a limit of
    // 3, three queued and one in replay count as 3, leaving the target's own free count.
    return static_cast<unsigned>(m_uMaxRecorded + m_pTarget->freeCount() - std::min<uint64_t>(busy, m_uMaxRecorded));
}

bool SwapChainDeferred::isAlive() const
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bStopped || m_eState == Stopping || m_eState == Finished)
            return false;
    }
    return m_pTarget->isAlive();
}

// ---- scheduling ---------------------------------------------------------------------------------

void SwapChainDeferred::foreachSurface(const svg::ListPaintCtx::OpList& ops)
{
    // Depth first, sources before the surfaces made of them, without recursion. A surface met
    // again with the same flag is handled once: its handling would change nothing, and shared
    // sub-surfaces would otherwise be walked once per path to them.
    struct Step {
        std::shared_ptr<ListSurface> surface;
        bool inside;
        bool expanded;
    };
    // The flag is part of the key because schedule() acts on it: a bitmap drawn directly gets no
    // job, the same bitmap inside a raster does.
    std::set<std::pair<const ListSurface*, bool>> seen;
    std::vector<Step> stack;
    auto walk = [&](const std::shared_ptr<ListSurface>& root) {
        stack.push_back({root, false, false});
        while (!stack.empty()) {
            Step step = std::move(stack.back());
            stack.pop_back();
            // Second visit: everything pushed above this step has been scheduled, so the surface's
            // own jobs enter the pool after those of its inputs.
            if (step.expanded) {
                schedule(step.surface, step.inside);
                continue;
            }
            if (!seen.insert({step.surface.get(), step.inside}).second)
                continue;
            const bool childInside = step.inside || step.surface->getListType() == ListSurface::TypeSimilarRaster;
            std::vector<std::shared_ptr<ListSurface>> children;
            switch (step.surface->getListType()) {
            case ListSurface::TypeSimilarScene:
            case ListSurface::TypeSimilarRaster:
            case ListSurface::TypeGaussian:
            case ListSurface::TypeComposition:
            case ListSurface::TypeColorMatrix:
                step.surface->forEachInput([&](const std::shared_ptr<ListSurface>& in) {
                    if (in)
                        children.push_back(in);
                });
                break;
            default:
                break;
            }
            stack.push_back({step.surface, step.inside, true});
            // Pushed backwards so that the stack yields them in input order. For a composition of
            // A and B the order of schedule() calls is A, B, composition.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back({*it, childInside, false});
        }
    };
    for (const auto& op : ops) {
        if (op->action != svg::ListPaintCtx::Op::ActionFillSurface)
            continue;
        const auto* fill = static_cast<const svg::ListPaintCtx::FillSurfaceOp*>(op.get());
        if (fill->source)
            walk(fill->source);
        if (fill->mask)
            walk(fill->mask);
    }
}

// The caller holds m_mutex. The pool is given a bare pointer, so the entry holds the job's owner,
// a surface or decoder, until pruneFinishedJobs finds it done. On false the caller has to take the
// job off its owner again, or a replay would wait for a job that never runs.
bool SwapChainDeferred::queueJob(Job* job, std::shared_ptr<void> owner)
{
    if (!m_renderPool.queue(job, QOVThread::Normal, -1))
        return false;
    m_inFlight.push_back({job, std::move(owner)});
    return true;
}

void SwapChainDeferred::addDecoder(const std::shared_ptr<svg::ListVideoDecoder>& decoder)
{
    // A matching address is not enough: a new decoder can sit where a dead one was, so an expired
    // entry does not count.
    for (const DecoderEntry& e : m_decoders)
        if (e.decoder == decoder.get() && !e.owner.expired())
            return;
    m_decoders.push_back({decoder.get(), decoder});
}

// Gives a surface the jobs that get it ready ahead of its replay. A return without a job leaves
// what remains to the render thread, which deals with it in render(). The caller holds m_mutex,
// and foreachSurface has already been through the inputs.
void SwapChainDeferred::schedule(const std::shared_ptr<ListSurface>& surface, bool inside)
{
    const ListSurface::Type type = surface->getListType();
    svg::PaintDevice* device = targetDevice();
    const bool gl = device && device->getBackend() == svg::BackendGL;
    switch (type) {
    case ListSurface::TypeHTMLFrame:
        return;
    case ListSurface::TypeSimilarScene:
    case ListSurface::TypeGaussian:
    case ListSurface::TypeComposition:
    case ListSurface::TypeColorMatrix:
    case ListSurface::TypeBitmap:
        // Drawn directly, these are left to the replay; inside a raster they get a job, which the
        // raster's own job waits for.
        if (!inside)
            return;
        break;
    case ListSurface::TypePDFPage:
        if (!inside && static_cast<svg::PDFPageSurface*>(surface.get())->page()->rendered())
            return;
        break;
    case ListSurface::TypeVideoFrame: {
        auto* frame = static_cast<svg::VideoFrameSurface*>(surface.get());
        const std::shared_ptr<svg::ListVideoDecoder>& decoder = frame->decoder();
        if (!decoder)
            return;
        // A decoder that a pool job makes is the job's until the job says it is done (its flag
        // orders the job's writes before this read).
        const ListSurface::Job* creating = decoder->creationJob();
        // Null also while the creation job still runs: the hardware test is then skipped and the
        // picture gets its own job, whose precondition waits for the decoder.
        svg::VideoSurface* real = !creating || creating->isDone() ? decoder->realDecoder() : nullptr;
        if (real && real->isHardwareAccelerated()) {
            frame->dropPrevious();
            return;
        }
        if (!decoder->creationJob()) {
            if (real) {
                // Made at once by an earlier frame: nothing to prepare ahead.
                frame->dropPrevious();
                return;
            }
            // First an attempt on this thread; where it succeeds, the picture gets no render job,
            // and codecs other than raw get a worker thread. Otherwise a pool job makes the
            // decoder and the picture's render job waits for it.
            if (decoder->create(device, true)) {
                frame->dropPrevious();
                if (decoder->getCodec() != QOV_CODEC_RAW) {
                    auto worker = std::make_unique<VideoWorker>(decoder.get(), device);
                    worker->start();
                    decoder->setWorkerThread(std::move(worker));
                }
                addDecoder(decoder);
                return;
            }
            auto job = std::make_unique<CreateDecoderJob>(decoder.get(), this);
            CreateDecoderJob* raw = job.get();
            decoder->setCreationJob(std::move(job));
            if (queueJob(raw, decoder))
                addDecoder(decoder);
            else
                decoder->setCreationJob(nullptr);
        }
        break;
    }
    default:
        break;
    }
    // A surface used by several frames keeps its first job, so it is prepared once.
    if (!surface->renderJob()) {
        auto job = std::make_unique<RenderSurfaceJob>(surface.get(), this, inside);
        RenderSurfaceJob* raw = job.get();
        surface->setRenderJob(std::move(job));
        if (!queueJob(raw, surface))
            surface->setRenderJob(nullptr);
    }
    if (!inside && !gl &&
        (type == ListSurface::TypeSimilarRaster || type == ListSurface::TypeImage ||
         type == ListSurface::TypePDFPage) &&
        !surface->uploadJob()) {
        auto job = std::make_unique<UploadSurfaceJob>(surface.get(), this);
        UploadSurfaceJob* raw = job.get();
        surface->setUploadJob(std::move(job));
        if (!queueJob(raw, surface))
            surface->setUploadJob(nullptr);
    }
}

// The caller holds m_mutex. Erasing an entry can drop the last hold on a surface or decoder and
// with it the job itself.
void SwapChainDeferred::pruneFinishedJobs()
{
    auto it = std::remove_if(m_inFlight.begin(), m_inFlight.end(), [this](const InFlight& f) {
        auto* job = dynamic_cast<Job*>(f.job);
        if (!job || !job->isDone())
            return false;
        // The flag is set inside the pool's report of the job; waiting here returns once that
        // report has ended, so the job may go with its owner.
        (void)m_renderPool.waitOnJob(f.job);
        return true;
    });
    m_inFlight.erase(it, m_inFlight.end());
}

// ---- replay -------------------------------------------------------------------------------------

bool SwapChainDeferred::render(svg::PaintCtx* ctx, const svg::ListPaintCtx::OpList& ops, bool run)
{
    if (run) {
        // A background a full opaque picture covers (a video or a photo over the viewport's
        // fill) is not drawn: on a 1080p video that fill was a twentieth of the player's time.
        return svg::ListPaintCtx::replay(ctx, ops, [&](const svg::ListPaintCtx::FillSurfaceOp& fill) {
            return render(ctx, fill.source) && render(ctx, fill.mask);
        });
    }
    // With run false nothing is drawn: the fills are gone through just to see that their surfaces
    // are ready, which is what the operation list nested in a scene surface needs.
    for (const auto& op : ops) {
        if (op->action == svg::ListPaintCtx::Op::ActionFillSurface) {
            const auto* fill = static_cast<const svg::ListPaintCtx::FillSurfaceOp*>(op.get());
            if (!render(ctx, fill->source) || !render(ctx, fill->mask))
                return false;
        }
    }
    return true;
}

// Waits until a surface can be drawn. False comes from a wait that failed, here or further down,
// and makes run() stop the chain; a null surface, such as a missing mask, counts as ready.
bool SwapChainDeferred::render(svg::PaintCtx* ctx, const std::shared_ptr<ListSurface>& surface)
{
    if (!surface)
        return true;
    const svg::Backend backend = ctx->getBackend();
    if (ListSurface::Job* job = surface->renderJob()) {
        if (surface->getListType() == ListSurface::TypeVideoFrame && !svg::ListVideoDecoder::ms_bRenderWaits.load()) {
            // Real-time play: a picture not decoded in time leaves the last one decoded on the
            // screen, and its decoder drops pictures until it is on time; the frame goes on.
            const bool ready = job->isDone() ||
                               m_renderPool.waitOnJobFor(poolJob(job), svg::ListVideoDecoder::kPictureWait);
            if (const auto& decoder = static_cast<svg::VideoFrameSurface*>(surface.get())->decoder())
                decoder->fellBehind(!ready);
            return true;
        }
        if (!job->isDone() && !m_renderPool.waitOnJob(poolJob(job)))
            return false;
        ListSurface::Job* upload = surface->uploadJob();
        if (svg::inBackendClass(backend, svg::kBackendNativeClass) && upload && !upload->isDone())
            return m_renderPool.waitOnJob(poolJob(upload));
        return true;
    }
    // No render job: the surface was left to this thread, so whatever it is made from is waited
    // for first, and getOut is called below except on two backends.
    switch (surface->getListType()) {
    case ListSurface::TypeSimilarScene:
        if (auto similar = std::dynamic_pointer_cast<svg::SimilarSurface>(surface)) {
            if (std::shared_ptr<const svg::ListPaintCtx::OpList> ops = similar->operations())
                if (!render(ctx, *ops, false))
                    return false;
        }
        break;
    case ListSurface::TypeGaussian:
    case ListSurface::TypeColorMatrix:
    case ListSurface::TypeComposition: {
        bool ok = true;
        surface->forEachInput([&](const std::shared_ptr<ListSurface>& in) { ok = ok && render(ctx, in); });
        if (!ok)
            return false;
        break;
    }
    default:
        break;
    }
    if (backend != 6 && backend != svg::BackendGL)
        (void)surface->getOut(ctx);
    return true;
}

// ---- the render thread --------------------------------------------------------------------------

void SwapChainDeferred::screenshotTags(int codec, int mode, int hdr, int& transfer, int& primaries)
{
    // Primaries follow the rendering mode, transfer depends on the codec too: a Rec2020 PQ frame
    // saved as PNG gives 9 and 16, in another format 9 and 13. answerScreenshot passes the same
    // PNG distinction to readPixels, so a change to one concerns the other.
    switch (mode) {
    case svg::sRGB:
    case svg::scRGB:
        primaries = 1; // BT.709
        break;
    case svg::DisplayP3:
        primaries = 12; // P3 with D65 white
        break;
    case svg::Rec2020:
        primaries = 9; // BT.2020
        break;
    default:
        primaries = 2; // unspecified
        break;
    }
    transfer = 13; // sRGB
    if (codec == svg::ScreenshotFormat::CodecPNG && mode != svg::sRGB)
        transfer = hdr == svg::PQ ? 16 : hdr == svg::HLG ? 18 : 8;
}

// Runs between flushWait and queueBuffer: the drawing is finished and the buffer still belongs to
// this thread.
void SwapChainDeferred::answerScreenshot(ScreenshotRequest& request, svg::PaintCtx* ctx)
{
    svg::PaintDevice* device = targetDevice();
    int bpc = 8, stride = 0;
    std::unique_ptr<void, svg::AlignedFree> pixels =
        ctx->readPixels(request.codec != svg::ScreenshotFormat::CodecPNG, bpc, stride);
    const int mode = device ? device->getRenderingMode() : svg::sRGB;
    const int hdr = device && device->getDisplayInfo() ? device->getDisplayInfo()->hdrMode : svg::Gamma;
    int transfer, primaries;
    screenshotTags(request.codec, mode, hdr, transfer, primaries);
    GTask* task = request.task;
    request.task = nullptr; // the encoder takes the reference over
    m_encoder(task, request.codec, request.quality, svg::SurfaceRGB, ctx->getWidth(), ctx->getHeight(), bpc, transfer,
              primaries, std::move(pixels), static_cast<uint64_t>(stride), std::move(request.callback));
}

// Ends a request with an error through both of its channels. Each is cleared once served, so it
// cannot be answered twice.
void SwapChainDeferred::dropScreenshot(ScreenshotRequest& request, const char* why)
{
    const std::string error = std::string("Screenshot not taken: ") + why;
    QOVLOG_WARN(renderLogger(), "%s", error.c_str());
    if (request.callback) {
        try {
            request.callback(nullptr, 0, request.codec, 0, 0, error);
        } catch (const std::exception& e) {
            QOVLOG_ERROR(renderLogger(), "Screenshot callback failed: %s", e.what());
        }
        request.callback = nullptr;
    }
    if (request.task) {
        // Completed, so that the task does not end unanswered; its completion finds no data.
        g_task_return_new_error(request.task, G_IO_ERROR, G_IO_ERROR_CANCELLED, "%s", error.c_str());
        g_object_unref(request.task);
        request.task = nullptr;
    }
}

// The caller holds m_mutex. The pool is shut down for the exchange so that no job uses the old
// device while it is replaced; its jobs can still end, since Job::done takes no chain lock.
// Decoders drop what they cached for the old device. The pool is started again in both cases.
void SwapChainDeferred::handleDeviceLost()
{
    m_renderPool.terminate();
    svg::PaintDevice* device = m_pTarget->handleLostDevice();
    if (!device) {
        // Without a new device the old one stays in place: recordings still being made and
        // jobs still pending must not meet a null device. The chain stops.
        stopLocked();
    } else {
        m_pTargetDevice = device;
        m_listDevice.setRealDevice(device);
        for (const DecoderEntry& e : m_decoders)
            if (std::shared_ptr<svg::ListVideoDecoder> alive = e.owner.lock())
                alive->clearAllCache(device);
    }
    m_renderPool.init(0);
}

void SwapChainDeferred::run()
{
    if (svg::PaintDevice* device = targetDevice()) {
        const std::shared_ptr<svg::DisplayInfo>& info = device->getDisplayInfo();
        svg::ColorSpec::setRenderingMode(device->getRenderingMode(), info ? info->hdrMode : svg::Gamma,
                                         info ? info->diffuseWhite : 400.0f);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_mutex is held at the top of each round and whenever m_pCurrent changes; every branch below
    // takes it again before the common end.
    while (m_eState == Running) {
        if (m_recorded.empty()) {
            // A job that ends after the last frame was replayed (an upload no frame waited for)
            // lets its surface go now, not at the next frame, which may never come: a canvas's
            // old snapshot would stay, and with it its pixels.
            if (m_inFlight.empty()) {
                m_cond.wait(lock);
            } else {
                m_cond.wait_for(lock, std::chrono::nanoseconds(kJobLookNs));
                pruneFinishedJobs();
            }
            continue;
        }
        // Kept in a member during the replay so that getBuffer, freeCount and bufferQueue still
        // see it. No other thread replaces it while this one runs, so the bare pointer below holds
        // without the lock.
        m_pCurrent = std::move(m_recorded.front());
        m_recorded.pop_front();
        std::unique_ptr<ScreenshotRequest> shot;
        if (!m_screenshots.empty()) {
            shot = std::make_unique<ScreenshotRequest>(std::move(m_screenshots.front()));
            m_screenshots.pop_front();
        }
        FrameBuffer2* current = m_pCurrent.get();
        const int64_t taken = m_pClock->now();
        lock.unlock();
        m_cond.notify_all(); // a getBuffer may wait for room

        bool refused = false;
        std::unique_ptr<FrameBuffer2> target = m_pTarget->getBuffer();
        if (!target) {
            // The target is no longer alive: this recording is dropped and the thread ends.
            if (shot)
                dropScreenshot(*shot, "the display gave no frame buffer");
            shot.reset();
            lock.lock();
            stopLocked();
        } else if (!target->paintCtx) {
            // A buffer without a context (memory short): the frame is lost, the next may do.
            QOVLOG_ERROR(renderLogger(), "No PaintCTX for the deferred frame");
            if (shot)
                dropScreenshot(*shot, "the display's frame buffer had no paint context");
            shot.reset();
            m_pTarget->discardBuffer(std::move(target));
            lock.lock();
        } else {
            target->presentTime = current->presentTime;
            target->documentTime = current->documentTime;
            target->duration = current->duration;
            target->startTime = current->startTime;
            svg::PaintCtx* ctx = target->paintCtx.get();
            ctx->setAudioContext(m_pAudio);
            ctx->setFrameTime(std::chrono::nanoseconds(current->presentTime),
                              std::chrono::nanoseconds(current->duration));
            bool ok = true;
            // A recording without a list context leaves ok true: nothing is replayed, but the
            // frame still goes to the target with its times.
            if (auto* list = dynamic_cast<svg::ListPaintCtx*>(current->paintCtx.get()))
                ok = render(ctx, list->operations(), true);
            if (ok)
                m_renderPool.checkPreconditionsAgain();
            if (m_pAudio)
                m_pAudio->playOut(svg::ticks(current->presentTime), svg::ticks(current->duration));
            if (!ok || ctx->flushWait() < 0) {
                QOVLOG_ERROR(renderLogger(), "Deferred replay failed, deferred renderer stopping");
                if (shot)
                    dropScreenshot(*shot, "the frame could not be replayed");
                shot.reset();
                m_pTarget->discardBuffer(std::move(target));
                lock.lock();
                stopLocked();
            } else {
                {
                    std::lock_guard<std::mutex> times(m_renderTimeLock);
                    m_renderTimes.push_back(ctx->getGPUFrameTime());
                }
                if (shot)
                    answerScreenshot(*shot, ctx);
                shot.reset();
                refused = !m_pTarget->queueBuffer(std::move(target));
                lock.lock();
            }
        }
        m_pCurrent.reset();
        // Measured from taking the recording, so waiting for a target buffer counts. At least 1,
        // because roomForAnother reads 0 as not yet measured.
        m_replayNs[m_uNextReplay] = std::max<int64_t>(m_pClock->now() - taken, 1);
        m_uNextReplay = (m_uNextReplay + 1) % kReplaySamples;
        m_cond.notify_all(); // one fewer ahead: a getBuffer may wait for that
        if (refused) {
            QOVLOG_ERROR(renderLogger(), "The display refused a replayed frame");
            handleDeviceLost();
            m_recorded.clear();
            m_cond.notify_all();
        } else if (auto* gl = dynamic_cast<svg::GLDevice*>(targetDevice());
                   gl && gl->getBackend() == svg::BackendGL) {
            // The GL objects other threads gave up go on the thread that holds the context.
            lock.unlock();
            gl->collectGarbage();
            lock.lock();
        }
        // Jobs done, and decoders whose last owner went.
        pruneFinishedJobs();
        m_decoders.erase(std::remove_if(m_decoders.begin(), m_decoders.end(),
                                        [](const DecoderEntry& e) { return e.owner.expired(); }),
                         m_decoders.end());
        // Non-null when the target's queueBuffer or discardBuffer left the buffer here; it is
        // destroyed without the lock.
        if (target) {
            lock.unlock();
            target.reset();
            lock.lock();
        }
    }
}
