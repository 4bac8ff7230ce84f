#include "device/svglib/graphics/Canvas2D.h"

#include "device/svglib/graphics/Canvas.h"
#include "device/svglib/paint/PaintCtx.h"

namespace svg {

Canvas2D::Canvas2D(Canvas* canvas) : m_pCanvas(canvas) {}

Canvas2D::~Canvas2D() = default;

bool Canvas2D::draw(PaintCtx* current, Operation operation)
{
    if (!m_pBitmap) {
        int width = 0, height = 0;
        if (!current || !m_pCanvas->getSize(width, height, current))
            return false;
        m_pBitmap.reset(current->createSimilar(PaintCtx::UsageRaster, width, height, SurfaceARGB, 0, 0));
        if (!m_pBitmap)
            return false;
        m_pBitmap->setProfilingLabel("Canvas");
    }
    m_vPending.push_back(std::move(operation));
    m_bPending = true;
    return true;
}

void Canvas2D::flush()
{
    if (m_pBitmap)
        for (Operation& op : m_vPending)
            op(*m_pBitmap);
    m_vPending.clear();
    m_bPending = false;
}

void Canvas2D::reset()
{
    m_pBitmap.reset();
    m_vPending.clear();
    m_bPending = true;
}

void Canvas2D::clearAllCache(PaintCtx* ctx)
{
    flush();
    if (m_pBitmap)
        m_pBitmap->clearAllCache(ctx);
}

} // namespace svg
