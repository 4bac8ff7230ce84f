// svg::MPath: the `mpath` child of animateMotion that names the path element to follow; a change
// of its reference, or its entry into or exit from the rendering tree, makes the parent look for
// its path again. Player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

#include <string>

namespace svg {

class MPath : public Element {
public:
    MPath(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    MPath(const MPath& other, XMLElement* parent, XMLDocument* document);
    ~MPath() override;

    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;
    // Trait 0 href; a write makes the parent look for its path again.
    int32_t getStringTrait(int32_t id, bool animated, const ClockValue& time, std::string& value) const;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);

    const std::string& href() const { return m_strHref; }

private:
    void parentResolves();

    std::string m_strHref;
};

} // namespace svg
