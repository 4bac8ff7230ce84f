#include "device/svglib/script/Script.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/script/CompiledScript.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/ContentLibrary.h"
#include "utils/XMLNamespaces.h"

namespace svg {

namespace {

// While a library file compiles and runs, the document's global is the root's shared one.
class SharedGlobalScope {
public:
    SharedGlobalScope(JSContext* cx, Container* container, ScriptRuntime* runtime) : m_pContainer(container)
    {
        ScriptRef* shared = jsa::refFor(cx, runtime->sharedGlobal);
        holdScriptRef(shared);
        m_pSaved = container->setGlobalObject(shared);
        ms_cx.globalEpoch += 1;
        holdScriptRef(m_pSaved);
        releaseScriptRef(shared);
    }
    ~SharedGlobalScope()
    {
        container()->setGlobalObject(m_pSaved);
        ms_cx.globalEpoch += 1;
        releaseScriptRef(m_pSaved);
    }
    SharedGlobalScope(const SharedGlobalScope&) = delete;
    SharedGlobalScope& operator=(const SharedGlobalScope&) = delete;

private:
    Container* container() const { return m_pContainer; }
    Container* m_pContainer;
    ScriptRef* m_pSaved = nullptr;
};

} // namespace

Script::Script(XMLElement* parent, const XMLAttributeMap& attributes, XMLDocument* document)
    : ScriptContainer(parent, XMLName(SVG::SCRIPT, XMLNamespaces::SVG), attributes, SVG_SCRIPT, document)
{
    parseAttributes();
}

Script::Script(const Script& other, XMLElement* parent, XMLDocument* document)
    : ScriptContainer(other, parent, document)
{
}

Script::~Script() = default;

void Script::clear()
{
    releaseProgram(m_pProgram, nullptr);
    ScriptContainer::clear();
}

XMLElement* Script::duplicate(XMLElement* parent, XMLDocument* document) const
{
    return new Script(*this, parent, document);
}

void Script::trace(JSTracer* tracer)
{
    if (m_pProgram)
        m_pProgram->trace(tracer);
    ScriptContainer::trace(tracer);
}

void Script::notifyDocumentRestart(const ClockValue& time, Container* container)
{
    ScriptContainer::notifyDocumentRestart(time, container);
    m_bRan = false;
}

void Script::enterRenderingTree(Container* container, const ClockValue& time)
{
    ScriptContainer::enterRenderingTree(container, time);
    run(time, container);
}

void Script::leaveRenderingTree(Container* container, const ClockValue& time)
{
    ScriptContainer::leaveRenderingTree(container, time);
    m_bRan = false;
    releaseProgram(m_pProgram, container);
}

void Script::run(const ClockValue& time, Container* container)
{
    if (m_bRan || !container)
        return;
    m_bRan = true;
    container->setTouchedByScripts();
    JSContext* cx = container->getJSContext();
    ScriptRuntime* runtime = runtimeOf(container->topLevel());
    if (!cx || !runtime)
        return;
    std::string address = href().empty() ? std::string() : libraryAddress(href());
    bool library = false;
    if (!m_pProgram) {
        if (!address.empty() && isLibraryFile(address)) {
            if (runtime->libraryFiles.count(address)) {
                if (runtime->libraryObject && isLibraryMainFile(address)) {
                    ScriptCallScope scope(container, time);
                    jPlenarEmulator(cx, runtime, container);
                }
                return;
            }
            library = true;
        }
        std::string source, file;
        int32_t line = 1;
        if (!getJScript(source, file, line, container))
            return;
        if (library) {
            SharedGlobalScope shared(cx, container, runtime);
            m_pProgram = container->compile(cx, source, file, line, true);
        } else {
            m_pProgram = container->compile(cx, source, file, line, false);
        }
        if (!m_pProgram)
            return;
    }
    getElementObject(cx, this);
    ScriptCallScope scope(container, time);
    if (!library) {
        m_pProgram->run(cx);
        return;
    }
    {
        SharedGlobalScope shared(cx, container, runtime);
        m_pProgram->run(cx);
    }
    if (isLibraryMainFile(address)) {
        JS::RootedObject sharedGlobal(cx, runtime->sharedGlobal);
        JSAutoRealm realm(cx, sharedGlobal);
        JS::RootedValue object(cx), perDocument(cx);
        if (JS_GetProperty(cx, sharedGlobal, "jPlenar", &object) && object.isObject()) {
            runtime->libraryObject = &object.toObject();
            if (JS_GetProperty(cx, sharedGlobal, "__jPlenar__global", &perDocument) && perDocument.isObject()) {
                JS::RootedObject p(cx, &perDocument.toObject());
                runtime->libraryConstructor = JS_GetConstructor(cx, p);
            }
        }
        JS_ClearPendingException(cx);
        jPlenarEmulator(cx, runtime, container);
    }
    if (runtime->libraryObject)
        runtime->libraryFiles.insert(address);
    releaseProgram(m_pProgram, container);
}

} // namespace svg
