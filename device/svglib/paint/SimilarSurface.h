// svg::SimilarSurface: the snapshot of a display-list context (ListPaintCtx::getSurface). It
// owns the recorded operations and replays them into a similar context of the real device, on
// the pool (prepare) or at replay (getOut). Once replayed into a usable context it lets the
// operations go, so that a chain of snapshots (a canvas drawn across frames) keeps only what is
// still needed alive.
#pragma once

#include "device/svglib/paint/ListPaintCtx.h"
#include "device/svglib/paint/ListSurface.h"

#include <memory>
#include <mutex>

namespace svg {

class SimilarSurface : public ListSurface {
public:
    using OpList = ListPaintCtx::OpList;

    SimilarSurface(Type type, SurfaceType surfaceType, int width, int height, int x, int y, bool alphaOnly,
                   OpList&& ops);
    ~SimilarSurface() override;

    std::shared_ptr<Surface> getOut(PaintCtx* target) override;
    RasterSurface* getRasterOut() override;
    void prepare(PaintDevice* device) override;
    void upload(PaintDevice* device) override;
    // The sources and masks of the recorded surface composites.
    void forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const override;

    // The recorded operations while they are still needed (null once replayed); the caller's
    // reference keeps them alive while it reads them. Any thread.
    std::shared_ptr<const OpList> operations() const;
    int getX() const { return m_nX; }
    int getY() const { return m_nY; }
    bool isAlphaOnly() const { return m_bAlphaOnly; }
    PaintCtx* realContext() const { return m_pReal.get(); }

private:
    // Replays into ctx; true when the operations may be let go.
    bool replay(PaintCtx* ctx);

    int m_nX, m_nY;
    bool m_bAlphaOnly;
    mutable std::mutex m_lock;                // guards m_pOps
    std::shared_ptr<const OpList> m_pOps;     // null once replayed into a usable context
    std::unique_ptr<PaintCtx> m_pReal;        // made by prepare or the first getOut
};

} // namespace svg
