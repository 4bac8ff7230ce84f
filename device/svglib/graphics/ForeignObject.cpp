/*
 * Shows the element's XHTML children through a web view placed in its rectangle. A full pass sets
 * up the viewport, makes sure there is a view, and loads the content only when the element's
 * revision pair differs from the one last sent; then it polls the view. The light pass goes to the
 * base class's helpers without that revision check.
 */
#include "device/svglib/graphics/ForeignObject.h"

#include "device/svglib/dom/Document.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/graphics/internal/PageGeometry.h"
#include "utils/XMLNamespaces.h"

#include <algorithm>
#include <cmath>

namespace svg {

ForeignObject::ForeignObject(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : PageElement(parent, XMLName(SVG::FOREIGNOBJECT, XMLNamespaces::SVG), attributes, SVG_FOREIGN_OBJECT, document)
{
    parseAttributes();
}

// m_uSentRevision is not copied but takes its start value, so the copy loads its own content on
// the first full pass that gets a view.
ForeignObject::ForeignObject(const ForeignObject& other, XMLElement* parent, XMLDocument* document)
    : PageElement(other, parent, document)
{
}

XMLElement* ForeignObject::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new ForeignObject(*this, parent, document);
}

bool ForeignObject::lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info)
{
    return TraitTables::ms_mapForeignObjectTraits.lookup(this, name, info) || Locatable::lookupTrait(name, info);
}

bool ForeignObject::calc(const Matrix& m, const ClockValue& time, Viewport& out, Matrix& page)
{
    const float x = number(X, time), y = number(Y, time);
    const float w = number(Width, time), h = number(Height, time);
    // The lower bound keeps a negative width or height out of the viewport.
    out.frameWidth = std::max(0, pagegeometry::ceilInt(w));
    out.frameHeight = std::max(0, pagegeometry::ceilInt(h));
    out.screenWidth = 1920;
    out.screenHeight = 1080;
    page = m * Matrix(1, 0, 0, 1, x, y);
    const Matrix& s = frame().staticCtmCache;
    // The scale passed on is the longer of the matrix's two axis vectors: a = 2, b = 0, c = 0, d =
    // 3 gives 3, and a pure rotation gives 1.
    return pagegeometry::finishPage(out, std::max(std::hypot(s.a, s.b), std::hypot(s.c, s.d)), page);
}

void ForeignObject::forgetContent()
{
    // Steps the upper half back by one and zeroes the lower, so the pair differs from the one
    // loaded and the next full pass loads again: (5, 7) becomes (4, 0). An upper half of 0 wraps
    // to 0xffffffff.
    m_uSentRevision = uint64_t(static_cast<uint32_t>((m_uSentRevision >> 32) - 1)) << 32;
}

void ForeignObject::applyAnimationAfter(const ClockValue& time, Document* document)
{
    Viewport v;
    if (!beginFullPass(time, document, v))
        return;
    bool fresh = false;
    if (!ensureView(document, std::string(), true, fresh)) {
        hide();
        return;
    }
    sendViewport(v);
    // Structure revision in the upper half, content revision in the lower: a change of either
    // makes the pair differ.
    const uint64_t revision = (uint64_t(structureRevision()) << 32) | contentRevision();
    if (revision != m_uSentRevision) {
        // Inline content is the document's own: the script API may go only to its origin.
        XMLDocument* own = XMLElement::document();
        sendOpenOptions(WebView::ScrollbarDisabled, std::string(), std::string(), own ? own->uri() : URI());
        beginLoad(document, "xhtml " + xhtmlDocumentOf(this));
        m_pView->setXHTML(this, time);
        m_uSentRevision = revision;
        if (frame().wasVisible)
            frame().geometryChanged = true;
    }
    poll(document);
    frame().geometryChanged = true; // the page may change by itself: repainted every frame
}

void ForeignObject::applyAnimationAfterLight(const ClockValue& time, Document* document)
{
    baseAnimationPass(time, document, true);
    lightPass(time, document, std::string(), true);
}

} // namespace svg
