/*
 * Both functions walk a group's direct children and grow one box from those that report one. The
 * exact walk evaluates each child at the given time under the caller's matrix; the fast walk
 * relies on the frame state already set for the children and works in integer device pixels. The
 * outputs are first written by the first child with a box, so they mean nothing when the result is
 * false.
 */
#include "device/svglib/graphics/internal/GroupBoxes.h"

#include "device/svglib/dom/Locatable.h"

#include <algorithm>

namespace svg::groupboxes {

namespace {

constexpr int kDisplayNone = 16;

// The order of the checks protects the casts: a node is treated as an XMLElement, then as an
// Element, only after the matching test. Null tells the walks to skip the node.
Locatable* graphicChild(XMLNode* n)
{
    if (!n->isElement())
        return nullptr;
    auto* e = static_cast<XMLElement*>(n);
    if (!e->isEngineElement())
        return nullptr;
    return static_cast<Element*>(e)->graphic();
}

bool contains(int ax0, int ay0, int ax1, int ay1, int bx0, int by0, int bx1, int by1)
{
    return ax0 <= bx0 && ay0 <= by0 && ax1 >= bx1 && ay1 >= by1;
}

} // namespace

bool exact(Element* parent, const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
           Document* document, const ClockValue& time)
{
    bool any = false;
    for (XMLNode* n = parent->firstChild(); n; n = n->rawNextSibling()) {
        Locatable* c = graphicChild(n);
        if (!c || !c->ok(document) || Properties::getChoice(c, PROP_DISPLAY, time) == kDisplayNone)
            continue;
        // An unresolved time leaves motion and transform at their last computed values.
        if (time.isResolved()) {
            c->bringMotionUpToDate(time);
            c->transformProperty.bringUpToDate(time);
        }
        Matrix cm = m * c->motionMatrix() * c->transformProperty.m_oAnimated;
        float a0, b0, a1, b1;
        if (!c->getBoundingBox(cm, withStroke, a0, b0, a1, b1, document, time))
            continue;
        // The first box replaces the outputs instead of being merged, since they may hold anything
        // on entry.
        if (!any) {
            x0 = a0, y0 = b0, x1 = a1, y1 = b1;
            any = true;
        } else {
            x0 = std::min(x0, a0), y0 = std::min(y0, b0), x1 = std::max(x1, a1), y1 = std::max(y1, b1);
        }
    }
    return any;
}

bool fast(Element* parent, int& x0, int& y0, int& x1, int& y1, bool& isExact, Document* document,
          const ClockValue& time, PaintCtx* ctx, Region* staticBox)
{
    bool any = false;
    for (XMLNode* n = parent->firstChild(); n; n = n->rawNextSibling()) {
        Locatable* c = graphicChild(n);
        if (!c || !c->frame().painted)
            continue;
        int a0, b0, a1, b1;
        bool childExact = false;
        Region childStatic{0, 0, 0, 0};
        if (!c->getDeviceBoundingBox_fast(a0, b0, a1, b1, childExact, document, time, ctx,
                                          staticBox ? &childStatic : nullptr))
            continue;
        // A filter can change what covers the box, so the child's own claim no longer holds.
        if (c->frame().filterEngine)
            childExact = false;
        if (!any) {
            x0 = a0, y0 = b0, x1 = a1, y1 = b1;
            isExact = childExact;
            if (staticBox)
                *staticBox = childStatic;
            any = true;
            continue;
        }
        if (contains(x0, y0, x1, y1, a0, b0, a1, b1)) {
            // inside what is gathered: exactness unchanged
        } else if (childExact && contains(a0, b0, a1, b1, x0, y0, x1, y1)) {
            isExact = isExact && c->frame().opacity >= 1.0f;
        } else {
            // A union can contain uncovered pixels: boxes 0,0-10,10 and 20,0-30,10 give 0,0-30,10
            // with a gap from 10 to 20. Once false, the flag is not raised again by later
            // children.
            isExact = false;
        }
        // Merged after the containment tests, which need the box gathered before this child.
        x0 = std::min(x0, a0), y0 = std::min(y0, b0), x1 = std::max(x1, a1), y1 = std::max(y1, b1);
        if (staticBox) {
            staticBox->x0 = std::min(staticBox->x0, childStatic.x0);
            staticBox->y0 = std::min(staticBox->y0, childStatic.y0);
            staticBox->x1 = std::max(staticBox->x1, childStatic.x1);
            staticBox->y1 = std::max(staticBox->y1, childStatic.y1);
        }
    }
    return any;
}

} // namespace svg::groupboxes
