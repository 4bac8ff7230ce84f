// The element core's boxes of its graphic children, which group-like elements answer with.
#include "device/svglib/dom/Element.h"

#include "device/svglib/dom/FilterEngine.h"
#include "device/svglib/dom/Locatable.h"

namespace svg {

namespace {

// Compared with what Properties::getChoice returns for PROP_DISPLAY, so it has to agree with that
// property's numbering.
constexpr int kDisplayNone = 16;

Locatable* graphicChild(XMLNode* n)
{
    if (!n || !n->isElement())
        return nullptr;
    // The kind must be checked before the cast to Element, because nodes of kind SVG_NONE are
    // plain XMLElements without a graphic part.
    auto* x = static_cast<XMLElement*>(n);
    return x->kind() == SVG_NONE ? nullptr : static_cast<Element*>(x)->graphic();
}

} // namespace

bool Element::getBoundingBoxOfChildren(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                                       Document* document, const ClockValue& time)
{
    bool any = false;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        Locatable* c = graphicChild(n);
        if (!c || !c->ok(document) || Properties::getChoice(c, PROP_DISPLAY, time) == kDisplayNone)
            continue;
        // Motion and transform are both refreshed for this time before the matrices are read
        // below; otherwise the box could reflect an earlier time.
        c->bringMotionUpToDate(time);
        c->transformProperty.bringUpToDate(time);
        // Multiplied from the outermost matrix to the innermost, an order that matters. Each
        // child's box comes back already under m, so the boxes can be united directly.
        const Matrix cm = m * c->motionMatrix() * static_cast<const Matrix&>(c->transformProperty.m_oAnimated);
        float cx0, cy0, cx1, cy1;
        if (!c->getBoundingBox(cm, withStroke, cx0, cy0, cx1, cy1, document, time))
            continue;
        // The first box is copied, not merged, so the caller need not initialise the outputs.
        // Boxes 10,10,20,20 and 15,5,40,12 then give 10,5,40,20.
        if (!any) {
            x0 = cx0;
            y0 = cy0;
            x1 = cx1;
            y1 = cy1;
            any = true;
        } else {
            x0 = std::min(x0, cx0);
            y0 = std::min(y0, cy0);
            x1 = std::max(x1, cx1);
            y1 = std::max(y1, cy1);
        }
    }
    return any;
}

bool Element::getDeviceBoundingBoxOfChildren_fast(int& x0, int& y0, int& x1, int& y1, bool& exact,
                                                  Document* document, const ClockValue& time, PaintCtx* ctx,
                                                  Region* staticBox)
{
    bool any = false;
    Region box, fixed;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        Locatable* c = graphicChild(n);
        if (!c || !c->frame().painted)
            continue;
        Region cb, cs;
        bool cexact = false;
        // A child that has no box is skipped before it can affect exact.
        if (!c->getDeviceBoundingBox_fast(cb.x0, cb.y0, cb.x1, cb.y1, cexact, document, time, ctx,
                                          staticBox ? &cs : nullptr))
            continue;
        if (c->frame().filterEngine) {
            // The unfiltered box is copied because cb is about to be overwritten with the filter's
            // result.
            const Region in = cb;
            c->frame().filterEngine->getPixelBoundingBox(false, in, cb);
            if (staticBox) {
                const Region sin = cs;
                c->frame().filterEngine->getPixelBoundingBox(true, sin, cs);
            }
            cexact = false;
        }
        if (!any) {
            box = cb;
            fixed = cs;
            exact = cexact;
            any = true;
            continue;
        }
        // What the comparison looks at: the static boxes when they are asked for.
        const Region& mine = staticBox ? cs : cb;
        const Region& gathered = staticBox ? fixed : box;
        // With 0,0,100,100 gathered, a child at 20,20,50,50 adds no area, so exact keeps its
        // value.
        if (gathered.contains(mine)) {
            // inside what is there already: exact stays as it is
        } else if (cexact && mine.contains(gathered)) {
            // Once false, exact stays false for the rest of the walk. An exact child of
            // 0,0,100,100 over a gathered 0,0,50,50 keeps it true at opacity 1, but not at 0.5.
            exact = exact && c->frame().opacity >= 1.0f;
        } else {
            // The union may now span area that no child fills: 0,0,10,10 and 20,0,30,10 unite to
            // 0,0,30,10, which includes the gap from 10 to 20.
            exact = false;
        }
        // Must follow the comparison: gathered refers to box or fixed, and once grown it would
        // contain every child.
        box = Region{std::min(box.x0, cb.x0), std::min(box.y0, cb.y0), std::max(box.x1, cb.x1),
                     std::max(box.y1, cb.y1)};
        if (staticBox)
            fixed = Region{std::min(fixed.x0, cs.x0), std::min(fixed.y0, cs.y0), std::max(fixed.x1, cs.x1),
                           std::max(fixed.y1, cs.y1)};
    }
    if (!any) {
        box = fixed = Region{};
    }
    // Unlike getBoundingBoxOfChildren, this writes the outputs even when it returns false, so
    // callers must go by the return value.
    x0 = box.x0;
    y0 = box.y0;
    x1 = box.x1;
    y1 = box.y1;
    if (staticBox)
        *staticBox = fixed;
    return any;
}

} // namespace svg
