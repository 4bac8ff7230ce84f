/*
 * Holds a drawing as a list of operations and turns it into pixels when needed, by replaying the
 * list into a context made by the target or device. m_pReal keeps that context, and getOut, upload
 * and getRasterOut serve from it. After a successful replay the list is dropped under m_lock;
 * readers take a shared snapshot through operations, so one still walking the list keeps it alive.
 */
#include "device/svglib/paint/SimilarSurface.h"

#include "device/svglib/paint/PaintDevice.h"

namespace svg {

SimilarSurface::SimilarSurface(Type type, SurfaceType surfaceType, int w, int h, int x, int y, bool alphaOnly,
                               OpList&& ops)
    : ListSurface(type, surfaceType, w, h), m_nX(x), m_nY(y), m_bAlphaOnly(alphaOnly),
      m_pOps(std::make_shared<const OpList>(std::move(ops)))
{
}

SimilarSurface::~SimilarSurface() = default;

std::shared_ptr<const SimilarSurface::OpList> SimilarSurface::operations() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pOps;
}

void SimilarSurface::forEachInput(const std::function<void(const std::shared_ptr<ListSurface>&)>& visit) const
{
    // Once the list is dropped there are no inputs left to report, and visit is not called.
    const std::shared_ptr<const OpList> ops = operations();
    if (!ops)
        return;
    for (const auto& op : *ops) {
        if (op->action != ListPaintCtx::Op::ActionFillSurface)
            continue;
        const auto* fill = static_cast<const ListPaintCtx::FillSurfaceOp*>(op.get());
        visit(fill->source);
        if (fill->mask)
            visit(fill->mask);
    }
}

bool SimilarSurface::replay(PaintCtx* ctx)
{
    ctx->setAlphaOnly(m_bAlphaOnly);
    const std::shared_ptr<const OpList> ops = operations();
    if (ops)
        for (const auto& op : *ops)
            op->run(ctx);
    // The context's own state after the run decides whether the callers may drop the list.
    return static_cast<bool>(*ctx);
}

std::shared_ptr<Surface> SimilarSurface::getOut(PaintCtx* target)
{
    // A context kept from a failed replay is used again here without a second replay; prepare is
    // where the list, still held then, is replayed into a new context.
    if (!m_pReal) {
        std::unique_ptr<PaintCtx> ctx(target->createSimilar(
            getListType() == TypeSimilarRaster ? PaintCtx::UsageRaster : PaintCtx::UsageScene, width, height,
            surfaceType, m_nX, m_nY));
        if (!ctx)
            return nullptr;
        const bool usable = replay(ctx.get());
        m_pReal = std::move(ctx);
        // The pixels now hold the drawing: the operations (and the older snapshots a canvas
        // chain reaches through them) need not stay alive.
        if (usable) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_pOps.reset();
        }
    }
    return m_pReal->getSurface(targetBackend(target));
}

void SimilarSurface::prepare(PaintDevice* device)
{
    // Replayed already and the operations let go: the pixels stay as they are.
    if (m_pReal && !operations())
        return;
    std::unique_ptr<PaintCtx> ctx(device->createSimilar(width, height, surfaceType, m_nX, m_nY));
    if (!ctx)
        return;
    const bool usable = replay(ctx.get());
    ctx->flushSimple();
    m_pReal = std::move(ctx);
    if (usable) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pOps.reset();
    }
}

void SimilarSurface::upload(PaintDevice* device)
{
    // The returned surface is ignored; the call is made for its effect on the context.
    if (m_pReal)
        m_pReal->getSurface(device->getBackend());
}

RasterSurface* SimilarSurface::getRasterOut()
{
    // Null until getOut or prepare has created the context.
    return m_pReal ? m_pReal->getRasterOut() : nullptr;
}

} // namespace svg
