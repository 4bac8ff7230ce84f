// svg::OpacityManagers: the paint pass's opacity manager as the root paint pass and the cache
// groups call it: the greedy manager, or the plain one (one surface per group) while
// SVG::ms_bPlainOpacityManager is set, the tests' reference path. Folder-private; one pass.
#pragma once

#include "device/svglib/dom/internal/PlainOpacityManager.h"
#include "device/svglib/filters/GreedyOpacityManager.h"

#include <memory>

namespace svg {

class OpacityManagers {
public:
    // region: what the pass paints; clip: the part of it that changed.
    OpacityManagers(bool plain, PaintCtx* ctx, const Region& region, const Region& clip, Document* document,
                    const ClockValue& time)
    {
        if (plain)
            m_pPlain = std::make_unique<PlainOpacityManager>(ctx, region, clip, document, time);
        else
            m_pGreedy = std::make_unique<GreedyOpacityManager>(ctx, region.intersect(clip), region, document, time);
    }
    void setGlobalOpacity(float opacity)
    {
        m_pPlain ? m_pPlain->setGlobalOpacity(opacity) : m_pGreedy->setGlobalOpacity(opacity);
    }
    void paint(Locatable* element, int32_t depth, bool staticPose)
    {
        m_pPlain ? m_pPlain->paint(element, depth, staticPose) : m_pGreedy->paint(element, depth, staticPose);
    }
    void paintSimilar(Locatable* element, int32_t depth, const Region& rect, const Matrix* matrix)
    {
        m_pPlain ? m_pPlain->paintSimilar(element, depth, rect, matrix)
                 : m_pGreedy->paintSimilar(element, depth, rect, matrix);
    }
    void flushToDepth(int32_t depth) { m_pPlain ? m_pPlain->flushToDepth(depth) : m_pGreedy->flushToDepth(depth); }
    const Region& clipRect() const { return m_pPlain ? m_pPlain->clipRect() : m_pGreedy->clipRect(); }

private:
    std::unique_ptr<PlainOpacityManager> m_pPlain;
    std::unique_ptr<GreedyOpacityManager> m_pGreedy;
};

} // namespace svg
