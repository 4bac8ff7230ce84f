// svg::SMILScript: the `script` element of SMIL documents (kind 89): it runs at each begin of
// its SMIL timing, or once when the document starts when it sits in the `head`. Engine-free;
// player thread only.
#pragma once

#include "device/svglib/script/ScriptContainer.h"
#include "device/svglib/smil/SMILTiming.h"

#include <memory>

namespace svg {

class SMILScript : public ScriptContainer, public SMILTiming {
public:
    SMILScript(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document);
    SMILScript(const SMILScript& other, XMLElement* parent, XMLDocument* document);
    ~SMILScript() override;

    void clear() override;
    bool parseAttribute(const XMLName& name, const char* value) override;
    XMLElement* duplicate(XMLElement* parent, XMLDocument* document) const override;
    void trace(JSTracer* tracer) override;
    void notifyDocumentRestart(const ClockValue& time, Container* container) override;
    void enterRenderingTree(Container* container, const ClockValue& time) override;
    void leaveRenderingTree(Container* container, const ClockValue& time) override;
    void notifyBegin(const ClockValue& time, Container* container, bool alreadyOver) override;

    void run(const ClockValue& time, Container* container);
    bool ran() const { return m_bRan; }
    bool untimed() const { return m_bUntimed; }

private:
    std::shared_ptr<CompiledScript> m_pProgram;
    bool m_bUntimed = false;
    bool m_bRan = false;
};

} // namespace svg
