#include "device/svglib/script/SMILScript.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "utils/XMLNamespaces.h"

namespace svg {

SMILScript::SMILScript(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : ScriptContainer(parent, XMLName(SVG::SCRIPT, XMLNamespaces::SMIL), attributes, SMIL_SCRIPT, document),
      SMILTiming(this, SemanticsNone)
{
    m_pTiming = this;
    parseAttributes();
}

SMILScript::SMILScript(const SMILScript& other, XMLElement* parent, XMLDocument* document)
    : ScriptContainer(other, parent, document), SMILTiming(this, other)
{
    m_pTiming = this;
}

SMILScript::~SMILScript() = default;

void SMILScript::clear()
{
    m_pProgram.reset();
    SMILTiming::clear();
    ScriptContainer::clear();
}

bool SMILScript::parseAttribute(const XMLName& name, const char* value)
{
    return SMILTiming::parseAttribute(name, value, document()) || ScriptContainer::parseAttribute(name, value);
}

XMLElement* SMILScript::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new SMILScript(*this, parent, document);
}

void SMILScript::trace(JSTracer* tracer)
{
    if (m_pProgram)
        m_pProgram->trace(tracer);
    SMILTiming::trace(tracer);
    ScriptContainer::trace(tracer);
}

void SMILScript::notifyDocumentRestart(const ClockValue& time, Container* container)
{
    ScriptContainer::notifyDocumentRestart(time, container);
    if (m_bUntimed)
        m_bRan = false;
}

void SMILScript::enterRenderingTree(Container* container, const ClockValue& time)
{
    ScriptContainer::enterRenderingTree(container, time);
    m_bUntimed = false;
    if (container && container->type() == Container::TYPE_SMIL) {
        for (XMLElement* p = parent(); p; p = p->parent()) {
            if (p->kind() == SMIL_HEAD) {
                m_bUntimed = true;
                run(time, container);
                return;
            }
            if (p->kind() == SMIL_BODY)
                break;
        }
    }
    SMILTiming::enterRenderingTree(container, time);
}

void SMILScript::leaveRenderingTree(Container* container, const ClockValue& time)
{
    if (!m_bUntimed)
        SMILTiming::leaveRenderingTree(container, time);
    ScriptContainer::leaveRenderingTree(container, time);
    m_bRan = false;
    releaseProgram(m_pProgram, container);
}

void SMILScript::notifyBegin(const ClockValue& time, Container* container, bool alreadyOver)
{
    SMILTiming::notifyBegin(time, container, alreadyOver);
    if (m_bUntimed)
        return;
    m_bRan = false;
    run(ClockValue(time.ticks), container);
}

void SMILScript::run(const ClockValue& time, Container* container)
{
    if (m_bRan)
        return;
    m_bRan = true;
    if (!container)
        return;
    JSContext* cx = container->getJSContext();
    if (!m_pProgram) {
        if (!cx)
            return;
        std::string source, file;
        int32_t line = 1;
        if (getJScript(source, file, line, container))
            m_pProgram = container->compile(cx, source, file, line, false);
        if (!m_pProgram)
            return;
    }
    if (!cx)
        return;
    container->setTouchedByScripts();
    getElementObject(cx, this);
    ScriptCallScope scope(container, time);
    m_pProgram->run(cx);
}

} // namespace svg
