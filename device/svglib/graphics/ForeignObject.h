// svg::ForeignObject: the foreignObject element: its inline XHTML children shown as a
// transparent web page in the element's rectangle, reloaded whenever the subtree changes.
// Input is not forwarded into the page. Player thread only.
#pragma once

#include "device/svglib/graphics/PageElement.h"

#include <cstdint>

namespace svg {

class ForeignObject : public PageElement {
public:
    ForeignObject(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    ForeignObject(const ForeignObject& other, XMLElement* parent, XMLDocument* document);

    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void applyAnimationAfter(const ClockValue& time, Document* document) override;
    void applyAnimationAfterLight(const ClockValue& time, Document* document) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    bool calc(const Matrix& m, const ClockValue& time, Viewport& out, Matrix& page) override;

private:
    void forgetContent() override;

    // The element's revision pair when its content was last loaded; the start value matches
    // no element.
    uint64_t m_uSentRevision = uint64_t(0xffffffffu) << 32;
};

} // namespace svg
