// svg::Script: the SVG `script` element (kind 52). It runs its program once when it enters the
// rendering tree (again after leaving it or a document restart); the maker's content library
// runs once per runtime root, in the root's shared global, and gives each document including it
// its own per-document object. Engine-free; player thread only.
#pragma once

#include "device/svglib/script/ScriptContainer.h"

#include <memory>

namespace svg {

class Script : public ScriptContainer {
public:
    Script(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    Script(const Script& other, XMLElement* parent, XMLDocument* document);
    ~Script() override;

    void clear() override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void trace(JSTracer* tracer) override;
    void notifyDocumentRestart(const ClockValue& time, Container* container) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;

    void run(const ClockValue& time, Container* container);
    bool ran() const { return m_bRan; }
    const std::shared_ptr<CompiledScript>& program() const { return m_pProgram; }

private:
    std::shared_ptr<CompiledScript> m_pProgram;
    bool m_bRan = false;
};

} // namespace svg
