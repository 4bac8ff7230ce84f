/*
 * Draws a dashed rectangle around the focused element of a document. After animation the code
 * finds the focused element, takes its device box rounded to whole pixels and decides whether the
 * highlight shows; painting then strokes that stored box. The box of the last paint is kept beside
 * the current one so that a move can be reported as a paint change. The bounding box calls return
 * the stored box, so they depend on applyAnimationAfter having run.
 */
#include "device/svglib/dom/FocusHighlight.h"

#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/PathSpec.h"
#include "utils/XMLNamespaces.h"

#include <cmath>

namespace svg {

namespace {

constexpr int kDisplayNone = 16;

bool displayed(Properties* p, const ClockValue& time)
{
    return Properties::getChoice(p, PROP_DISPLAY, time) != kDisplayNone;
}

} // namespace

FocusHighlight::FocusHighlight(Document* document)
    : Locatable(nullptr, XMLName(SVG::FOCUSHIGHLIGHT, XMLNamespaces::SVG), XMLAttributeMap(), SVG_FOCUS_HIGHLIGHT,
                document)
{
    static const char* const s_aProperties[][2] = {
        {"fill", "none"},           {"stroke", "black"},         {"stroke-opacity", "1"}, {"stroke-width", "1"},
        {"stroke-linecap", "butt"}, {"stroke-linejoin", "miter"}, {"stroke-miterlimit", "4"},
        {"stroke-dasharray", "1,1"}, {"stroke-dashoffset", "0.5"}, {"opacity", "1"},     {"visibility", "visible"},
    };
    // The fixed look goes through the ordinary property parser.
    for (const auto& p : s_aProperties)
        Properties::parseAttribute(XMLName(Quark(p[0]), XMLNamespaces::SVG), p[1], document);
}

FocusHighlight::~FocusHighlight() = default;

XMLElement* FocusHighlight::duplicate(XMLElement*, XMLDocument*) const
{
    return nullptr;
}

XMLNode* FocusHighlight::clone(XMLElement*, bool, XMLDocument*, TopLevel*) const
{
    return nullptr;
}

void FocusHighlight::applyAnimationAfter(const ClockValue& time, Document* document)
{
    // The base class runs first, because its result in frame().visible is tested next and then
    // overwritten.
    Locatable::applyAnimationAfter(time, document);
    if (!frame().visible)
        return;
    // Hidden until proven otherwise: each early return below leaves the highlight off, and the
    // flags are set again only once a box is known.
    frame().visible = false;
    frame().painted = false;
    Element* f = document ? document->focusedElement() : nullptr;
    if (!f || f->kind() == SVG_IFRAME)
        return;
    // When the nested document has a focused element of its own, this document shows no highlight.
    // The converted time in `inner` is not needed here.
    if (f->kind() == SVG_ANIMATION) {
        ClockValue inner;
        if (Container* nested = document->subDoc(f, time, inner); nested && nested->focusedElement())
            return;
    }
    // Left unset on purpose of the flow below: a path without a box returns before the values are
    // read.
    float x0, y0, x1, y1;
    if (f->kind() == SVG_SVG) {
        auto* root = static_cast<SVG*>(f);
        if (!root->focusHighlight() || !displayed(root, time))
            return;
        // The animated values are read directly from the members, so they must be refreshed for
        // this time first.
        root->m_x.bringUpToDate(time);
        root->m_y.bringUpToDate(time);
        root->m_width.bringUpToDate(time);
        root->m_height.bringUpToDate(time);
        float x = root->m_x.m_oAnimated, y = root->m_y.m_oAnimated;
        root->currentTransform().boundingBoxOfRect(x, y, x + root->m_width.m_oAnimated.value,
                                                   y + root->m_height.m_oAnimated.value, &x0, &y0, &x1, &y1);
    } else {
        Locatable* g = f->graphic();
        if (!g || !g->focusHighlight() || !displayed(g, time) || !g->getDeviceBoundingBox(x0, y0, x1, y1, document, time))
            return;
    }
    frame().visible = frame().painted = true;
    // Rounds outwards so the box covers the whole element: 10.3 to 20.2 becomes 10 to 21. floor
    // matters for negative values, where -0.5 must give -1 and a plain cast would give 0.
    m_oHighlightBox = Region{static_cast<int32_t>(std::floor(x0)), static_cast<int32_t>(std::floor(y0)),
                             static_cast<int32_t>(std::ceil(x1)), static_cast<int32_t>(std::ceil(y1))};
    // Compares with the box of the last paint, not of the last update. A highlight that was not
    // visible before is not flagged here.
    if (frame().wasVisible && !(m_oHighlightBox == m_oPrevHighlightBox))
        frame().paintChanged = true;
}

void FocusHighlight::leaveRenderingTree(Container* container, const ClockValue& time)
{
    Locatable::leaveRenderingTree(container, time);
    if (container && container->type() == Container::TYPE_DOCUMENT) {
        auto* d = static_cast<Document*>(container);
        // Another highlight may have been set in the meantime; only a pointer to this one is
        // cleared.
        if (d->focusHighlight() == this)
            d->setFocusHighlight(nullptr);
    }
}

bool FocusHighlight::getDeviceBoundingBox(float& x0, float& y0, float& x1, float& y1, Document*, const ClockValue&)
{
    // The stored box is returned even while the highlight is hidden; callers must look at
    // frame().visible for that.
    x0 = static_cast<float>(m_oHighlightBox.x0);
    y0 = static_cast<float>(m_oHighlightBox.y0);
    x1 = static_cast<float>(m_oHighlightBox.x1);
    y1 = static_cast<float>(m_oHighlightBox.y1);
    return true;
}

bool FocusHighlight::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document*,
                                               const ClockValue&, PaintCtx*, Region* staticBox)
{
    x0 = m_oHighlightBox.x0;
    y0 = m_oHighlightBox.y0;
    x1 = m_oHighlightBox.x1;
    y1 = m_oHighlightBox.y1;
    exact = false;
    if (staticBox)
        *staticBox = m_oHighlightBox;
    return true;
}

bool FocusHighlight::getBoundingBox(const Matrix&, bool, float&, float&, float&, float&, Document*,
                                    const ClockValue&)
{
    // There is no box in user coordinates, and the outputs are left untouched.
    return false;
}

void FocusHighlight::paintWithOpacity(PaintCtx* ctx, Document* document, const ClockValue& time, float opacityArg)
{
    cacheTransform(time);
    // Recorded before the visibility test, so the previous box is also brought up to date in a
    // hidden frame.
    m_oPrevHighlightBox = m_oHighlightBox;
    if (!frame().visible)
        return;
    const Region& b = m_oHighlightBox;
    // Half a pixel moves the centre of the 1 wide line onto a pixel centre: with x0 = 10 the left
    // edge is drawn at 10.5 and covers 10 to 11, one whole column.
    PathSpec path = PathSpec::Rect(static_cast<float>(b.x0) + 0.5f, static_cast<float>(b.y0) + 0.5f,
                                   static_cast<float>(b.x1 - b.x0), static_cast<float>(b.y1 - b.y0));
    // The box is already in device coordinates, so the element's matrix would transform it a
    // second time. It is replaced for the stroke and then put back.
    Matrix saved = frame().ctmCache;
    frame().ctmCache = Matrix::identity;
    stroke(ctx, path, opacityArg, document, time);
    frame().ctmCache = saved;
}

} // namespace svg
