// DeferredReplay: the tests' stand-in for the deferred swap chain around the display list. It
// walks a frame's operations, gives deferred surfaces their render, upload and decoder-creation
// jobs on a QOVThreadPool by the scheduling rules, then readies each surface and replays the
// operations into a real context. One frame at a time; tests only.
#pragma once

#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/paint/ListSurface.h"
#include "utils/QOVThreadPool.h"

#include <atomic>
#include <memory>
#include <set>
#include <vector>

class QOVJob;

namespace svg::testing {

class DeferredReplay {
public:
    // threads 0: no pool; every surface is then made on demand at replay.
    DeferredReplay(PaintDevice* real, unsigned threads);
    ~DeferredReplay();

    // Attaches and queues the jobs the frame's surfaces need.
    void queue(const ListPaintCtx::OpList& ops);
    // Readies the surfaces of each surface composite and runs every operation into target;
    // then waits until every job of the frame has ended. False when a wait failed.
    bool render(PaintCtx* target, const ListPaintCtx::OpList& ops);
    // queue, then render.
    bool replay(PaintCtx* target, const ListPaintCtx::OpList& ops);

    // Jobs that ran, by kind.
    int renderJobsRun() const;
    int uploadJobsRun() const;
    int creationJobsRun() const;

private:
    void visit(const std::shared_ptr<ListSurface>& surface, bool insidePrepared);
    void schedule(const std::shared_ptr<ListSurface>& surface, bool insidePrepared);
    bool ready(PaintCtx* target, const std::shared_ptr<ListSurface>& surface);
    void submit(QOVJob* job);

    PaintDevice* m_pReal;
    std::unique_ptr<QOVThreadPool> m_pPool;
    std::set<const ListSurface*> m_visited; // of the frame being queued
    std::vector<QOVJob*> m_frameJobs;       // queued for the frame being queued, owned by surfaces
    std::atomic<int> m_nRender{0}, m_nUpload{0}, m_nCreation{0};
};

} // namespace svg::testing
