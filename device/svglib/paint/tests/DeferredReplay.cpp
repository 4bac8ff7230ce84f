#include "device/svglib/paint/tests/DeferredReplay.h"

#include "device/svglib/paint/ListSourceSurfaces.h"
#include "device/svglib/paint/ListVideoDecoder.h"
#include "device/svglib/paint/PDFReader.h"
#include "device/svglib/paint/PaintDevice.h"
#include "device/svglib/paint/SimilarSurface.h"
#include "device/svglib/paint/VideoSurface.h"
#include "utils/QOVJob.h"

#include <atomic>

namespace svg::testing {

namespace {

bool jobDone(const ListSurface::Job* job)
{
    return !job || job->isDone();
}

// A pool job whose done flag the scheduling rules read.
class PoolJob : public QOVJob, public ListSurface::Job {
public:
    bool done() override
    {
        setDone();
        return true;
    }
};

class RenderJob : public PoolJob {
public:
    RenderJob(ListSurface* surface, PaintDevice* device, std::atomic<int>* runs)
        : m_pSurface(surface), m_pDevice(device), m_pRuns(runs)
    {
    }

    bool precondition() override
    {
        switch (m_pSurface->getListType()) {
        case ListSurface::TypeSimilarRaster:
        case ListSurface::TypeGaussian:
        case ListSurface::TypeColorMatrix:
        case ListSurface::TypeComposition: {
            bool ready = true;
            m_pSurface->forEachInput([&](const std::shared_ptr<ListSurface>& in) {
                ready = ready && jobDone(in->renderJob());
            });
            return ready;
        }
        case ListSurface::TypeVideoFrame: {
            auto* frame = static_cast<VideoFrameSurface*>(m_pSurface);
            ListVideoDecoder* decoder = frame->decoder().get();
            if (!decoder->creationJob() || !decoder->creationJob()->isDone())
                return false;
            if (auto previous = frame->previous()) {
                if (!jobDone(previous->renderJob()))
                    return false;
                frame->dropPrevious();
            }
            VideoSurface* real = decoder->realDecoder();
            return !real || real->freeBuffers() != 0;
        }
        default:
            return true;
        }
    }
    void run() override
    {
        m_pSurface->prepare(m_pDevice);
        ++*m_pRuns;
    }
private:
    ListSurface* m_pSurface;
    PaintDevice* m_pDevice;
    std::atomic<int>* m_pRuns;
};

class UploadJob : public PoolJob {
public:
    UploadJob(ListSurface* surface, PaintDevice* device, std::atomic<int>* runs)
        : m_pSurface(surface), m_pDevice(device), m_pRuns(runs)
    {
    }
    bool precondition() override { return jobDone(m_pSurface->renderJob()); }
    void run() override
    {
        m_pSurface->upload(m_pDevice);
        ++*m_pRuns;
    }
private:
    ListSurface* m_pSurface;
    PaintDevice* m_pDevice;
    std::atomic<int>* m_pRuns;
};

class CreateDecoderJob : public PoolJob {
public:
    CreateDecoderJob(ListVideoDecoder* decoder, PaintDevice* device, std::atomic<int>* runs)
        : m_pDecoder(decoder), m_pDevice(device), m_pRuns(runs)
    {
    }
    void run() override
    {
        m_pDecoder->create(m_pDevice, false);
        ++*m_pRuns;
    }
private:
    ListVideoDecoder* m_pDecoder;
    PaintDevice* m_pDevice;
    std::atomic<int>* m_pRuns;
};

} // namespace

DeferredReplay::DeferredReplay(PaintDevice* real, unsigned threads) : m_pReal(real)
{
    if (threads) {
        m_pPool = std::make_unique<QOVThreadPool>("Multithread Renderer");
        m_pPool->init(threads);
    }
}

DeferredReplay::~DeferredReplay()
{
    if (m_pPool)
        m_pPool->terminate();
}

int DeferredReplay::renderJobsRun() const
{
    return m_nRender.load();
}
int DeferredReplay::uploadJobsRun() const
{
    return m_nUpload.load();
}
int DeferredReplay::creationJobsRun() const
{
    return m_nCreation.load();
}

void DeferredReplay::submit(QOVJob* job)
{
    if (m_pPool->queue(job, QOVThread::Normal, 0))
        m_frameJobs.push_back(job);
}

void DeferredReplay::queue(const ListPaintCtx::OpList& ops)
{
    if (!m_pPool)
        return;
    m_visited.clear();
    for (const auto& op : ops) {
        if (op->action != ListPaintCtx::Op::ActionFillSurface)
            continue;
        const auto* fill = static_cast<const ListPaintCtx::FillSurfaceOp*>(op.get());
        visit(fill->source, false);
        if (fill->mask)
            visit(fill->mask, false);
    }
}

void DeferredReplay::visit(const std::shared_ptr<ListSurface>& surface, bool insidePrepared)
{
    if (!m_visited.insert(surface.get()).second)
        return;
    const bool inside = insidePrepared || surface->getListType() == ListSurface::TypeSimilarRaster;
    surface->forEachInput([&](const std::shared_ptr<ListSurface>& in) { visit(in, inside); });
    schedule(surface, insidePrepared);
}

void DeferredReplay::schedule(const std::shared_ptr<ListSurface>& surface, bool insidePrepared)
{
    const ListSurface::Type type = surface->getListType();
    bool takesPart;
    if (insidePrepared)
        takesPart = type != ListSurface::TypeHTMLFrame;
    else
        takesPart = type == ListSurface::TypeSimilarRaster || type == ListSurface::TypeImage ||
                    type == ListSurface::TypeVideoFrame ||
                    (type == ListSurface::TypePDFPage &&
                     !static_cast<PDFPageSurface*>(surface.get())->page()->rendered());
    if (!takesPart)
        return;
    if (type == ListSurface::TypeVideoFrame) {
        auto* frame = static_cast<VideoFrameSurface*>(surface.get());
        ListVideoDecoder* decoder = frame->decoder().get();
        if (decoder->isHardware() && decoder->hasDecoder()) {
            frame->dropPrevious();
            return;
        }
        if (!decoder->creationJob()) {
            if (decoder->create(m_pReal, true)) {
                if (decoder->getCodec() != QOV_CODEC_RAW) {
                    auto worker = std::make_unique<ListVideoDecoder::Worker>(decoder, m_pReal);
                    worker->start();
                    decoder->setWorkerThread(std::move(worker));
                }
                frame->dropPrevious();
                return;
            }
            auto job = std::make_unique<CreateDecoderJob>(decoder, m_pReal, &m_nCreation);
            CreateDecoderJob* raw = job.get();
            decoder->setCreationJob(std::move(job));
            submit(raw);
        }
    }
    if (!surface->renderJob()) {
        auto job = std::make_unique<RenderJob>(surface.get(), m_pReal, &m_nRender);
        RenderJob* raw = job.get();
        surface->setRenderJob(std::move(job));
        submit(raw);
    }
    if (!insidePrepared && m_pReal->getBackend() != BackendGL &&
        (type == ListSurface::TypeSimilarRaster || type == ListSurface::TypeImage ||
         type == ListSurface::TypePDFPage) &&
        !surface->uploadJob()) {
        auto job = std::make_unique<UploadJob>(surface.get(), m_pReal, &m_nUpload);
        UploadJob* raw = job.get();
        surface->setUploadJob(std::move(job));
        submit(raw);
    }
}

bool DeferredReplay::ready(PaintCtx* target, const std::shared_ptr<ListSurface>& surface)
{
    if (ListSurface::Job* job = surface->renderJob()) {
        if (m_pPool && !m_pPool->waitOnJob(dynamic_cast<QOVJob*>(job)))
            return false;
        if (ListSurface::Job* upload = surface->uploadJob();
            upload && m_pPool && inBackendClass(target->getBackend(), kBackendNativeClass))
            return m_pPool->waitOnJob(dynamic_cast<QOVJob*>(upload));
        return true;
    }
    bool ok = true;
    const ListSurface::Type type = surface->getListType();
    if (type == ListSurface::TypeSimilarScene || type == ListSurface::TypeGaussian ||
        type == ListSurface::TypeColorMatrix || type == ListSurface::TypeComposition)
        surface->forEachInput([&](const std::shared_ptr<ListSurface>& in) { ok = ok && ready(target, in); });
    const Backend b = target->getBackend();
    if (ok && b != 6 && b != BackendGL)
        surface->getOut(target);
    return ok;
}

bool DeferredReplay::render(PaintCtx* target, const ListPaintCtx::OpList& ops)
{
    bool ok = true;
    for (const auto& op : ops) {
        if (op->action == ListPaintCtx::Op::ActionFillSurface) {
            const auto* fill = static_cast<const ListPaintCtx::FillSurfaceOp*>(op.get());
            ok = ready(target, fill->source) && (!fill->mask || ready(target, fill->mask));
            if (!ok)
                break;
        }
        op->run(target);
    }
    // Jobs are owned by their surfaces, which the frame's operations may be the last to hold.
    if (m_pPool) {
        m_pPool->checkPreconditionsAgain();
        for (QOVJob* job : m_frameJobs)
            m_pPool->waitOnJob(job);
    }
    m_frameJobs.clear();
    return ok;
}

bool DeferredReplay::replay(PaintCtx* target, const ListPaintCtx::OpList& ops)
{
    queue(ops);
    return render(target, ops);
}

} // namespace svg::testing
