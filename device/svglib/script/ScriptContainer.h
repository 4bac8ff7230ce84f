// svg::ScriptContainer: the base of the elements whose content is script (svg::Script, the SVG
// `script` element; svg::SMILScript, the SMIL one): the `type` and `href` attributes and the
// fetch of the script text, inline or from a resource. fetchScriptText is the fetch itself,
// which the `handler` element shares. Engine-free; player thread only.
#pragma once

#include "device/svglib/dom/Element.h"

#include <cstdint>
#include <memory>
#include <string>

namespace svg {

class CompiledScript;

// The script text of an element: its `type` (the container's content script type when empty)
// must be empty or one of the four ECMAScript types; with `href` the resource read to its end
// (a document that is not trusted may not read file:, qov: or project: resources: refused with
// a render-log error), else the element's child texts from `line`. The file name is the
// address as users see it, cut at its query. False when the element has no script here.
bool fetchScriptText(const Element* element, const std::string& type, const std::string& href, int32_t line,
                     Container* container, std::string& source, std::string& file, int32_t& firstLine);

class ScriptContainer : public Element {
public:
    ScriptContainer(XMLElement* parent, const XMLName& name, const XMLAttributeMap& attributes, SVGElement kind,
                    XMLDocument* document);
    // Copies type, href and line; the recorded stamp starts afresh.
    ScriptContainer(const ScriptContainer& other, XMLElement* parent, XMLDocument* document);

    bool parseAttribute(const XMLName& name, const char* value) override;
    bool lookupTrait(const XMLName& name, TraitAccess::TraitInfo& info) override;

    // Trait 0 href, 1 type; 9 (not supported) for other ids.
    int32_t getStringTrait(int32_t id, bool presentation, const ClockValue& time, std::string& value) const;
    int32_t setStringTrait(int32_t id, const char* value, XMLDocument* document);
    using TraitAccess::getMatrixTrait;
    using TraitAccess::getNumberTrait;
    using TraitAccess::getPathTrait;
    using TraitAccess::getRectTrait;
    using TraitAccess::getRGBColorTrait;
    using TraitAccess::setMatrixTrait;
    using TraitAccess::setNumberTrait;
    using TraitAccess::setPathTrait;
    using TraitAccess::setRectTrait;
    using TraitAccess::setRGBColorTrait;

    // Fetches the text (fetchScriptText) and records the element's change stamp.
    bool getJScript(std::string& source, std::string& file, int32_t& firstLine, Container* container);

    const std::string& scriptType() const { return m_strType; }
    const std::string& href() const { return m_strHref; }
    // The change stamp at the last fetch ((0xFFFFFFFF, 0) before the first, and after a change
    // of type or href).
    uint32_t recordedStructure() const { return m_uRecordedStructure; }
    uint32_t recordedContent() const { return m_uRecordedContent; }

protected:
    // Lets go of a compiled program (the element's reference to a shared one).
    static void releaseProgram(std::shared_ptr<CompiledScript>& program, Container* container);

private:
    void invalidate();

    std::string m_strType;
    std::string m_strHref;
    uint32_t m_uRecordedStructure = 0xFFFFFFFF;
    uint32_t m_uRecordedContent = 0;
};

} // namespace svg
