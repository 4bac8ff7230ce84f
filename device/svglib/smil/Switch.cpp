/*
 * Selects one child of a switch element and answers for it when other code asks. resolveSelected()
 * stores the first child that qualifies, and selected() returns that stored choice without
 * checking it again, so a change in the children shows only after the next resolve. Code that
 * knows only Element reaches both through two static function pointers, which the parsing
 * constructor installs. Box queries are passed on to the groupboxes helpers.
 */
#include "device/svglib/smil/Switch.h"

#include "device/svglib/dom/SVG.h"
#include "device/svglib/graphics/internal/GroupBoxes.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

// The pointers are shared by all switches and set only while null, so later constructions leave
// them as they are. Each lambda tests kind() before casting graphic() to Switch, because it may be
// handed an element of another kind.
void installSwitchSeams()
{
    if (!Element::ms_pfnSwitchSelected)
        Element::ms_pfnSwitchSelected = [](const Element* sw) -> XMLNode* {
            return sw && sw->kind() == SVG_SWITCH ? static_cast<const Switch*>(sw->graphic())->selected() : nullptr;
        };
    if (!Element::ms_pfnSwitchResolve)
        Element::ms_pfnSwitchResolve = [](Element* sw) {
            if (sw && sw->kind() == SVG_SWITCH)
                static_cast<Switch*>(sw->graphic())->resolveSelected();
        };
}

} // namespace

Switch::Switch(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : Locatable(parent, XMLName(SVG::SWITCH, XMLNamespaces::SVG), attributes, SVG_SWITCH, document)
{
    installSwitchSeams();
    parseAttributes();
}

// No installation is needed here: the switch at the start of a chain of copies was built by the
// parsing constructor, which has already done it. m_pSelected starts null and does not point at a
// child of `other`.
Switch::Switch(const Switch& other, XMLElement* parent, XMLDocument* document) : Locatable(other, parent, document) {}

Switch::~Switch() = default;

bool Switch::parseAttribute(const XMLName& name, const char* value)
{
    return Locatable::parseAttribute(name, value);
}

XMLElement* Switch::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Switch(*this, parent, document);
}

bool Switch::descend(const ClockValue& time)
{
    return isVisible(nullptr, time);
}

bool Switch::getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document* document,
                                       const ClockValue& time, PaintCtx* ctx, Region* staticBox)
{
    return groupboxes::fast(this, x0, y0, x1, y1, exact, document, time, ctx, staticBox);
}

bool Switch::getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1,
                            Document* document, const ClockValue& time)
{
    return groupboxes::exact(this, m, withStroke, x0, y0, x1, y1, document, time);
}

// Only the transform cached for `time` is refreshed; context, document and opacity go unused.
void Switch::paintWithOpacity(PaintCtx*, Document*, const ClockValue& time, float)
{
    cacheTransform(time);
}

Element* Switch::resolveSelected()
{
    // Cleared first, so that null is left, not the previous choice, when no child qualifies.
    m_pSelected = nullptr;
    for (XMLNode* n = firstChild(); n; n = n->rawNextSibling()) {
        if (!n->isElement())
            continue;
        auto* x = static_cast<XMLElement*>(n);
        // Must precede the cast below, which is unchecked.
        if (!x->isEngineElement())
            continue;
        auto* e = static_cast<Element*>(x);
        // Line breaks and spans are accepted by kind, even when graphic() is null. With children
        // text node, failing element, passing element, passing element, the third is chosen and
        // the fourth is never tested.
        bool renderable = e->graphic() || e->kind() == SVG_TBREAK || e->kind() == SVG_TSPAN;
        // A child out of the rendering tree is not chosen: one that is leaving (on its way to
        // being removed) must not stay the selection after it is gone.
        if (renderable && e->conditionsMatched() && e->inRenderingTree()) {
            m_pSelected = e;
            break;
        }
    }
    return m_pSelected;
}

} // namespace svg
