// The script engine's loader, in the document engine: the engine itself (script, scripthost and
// SpiderMonkey) is the module script-mozjs, opened by the first entry point a document's
// markup reaches; until then those entry points hold the stand-ins below. Where the script
// folders are linked into the program (svglib_script), they are installed at once instead.
#include "device/svglib/script/ScriptRuntime.h"

#include "device/svglib/dom/AttributeListener.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Handler.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/internal/DomLoggers.h"
#include "device/svglib/script/internal/ScriptEngineModule.h"
#include "device/svglib/smil/SMILTiming.h"
#include "utils/QOVModule.h"
#include "utils/qovlog.h"

#include <mutex>

extern "C" const svg::ScriptEngineModule* qov_script_engine_linked() __attribute__((weak));

namespace svg {

namespace {

std::recursive_mutex gs_mutex;                  // the open and the seams it writes
const ScriptEngineModule* gs_pEngine = nullptr; // opened
bool gs_bInstalled = false;                     // its seams are filled
bool gs_bStandIns = false;                      // the stand-ins are in place (not yet opened)

constexpr SVGElement kScriptKinds[] = {SVG_SCRIPT, SMIL_SCRIPT};

XMLElement* makeScript(SVGElement kind, const XMLName& name, XMLElement* parent, const XMLAttributeMap& attributes,
                       XMLDocument* document);
ScriptRuntime* newRuntime(TopLevel* root);
bool runHandler(Handler* handler, Event* event, Element* element, Container* container);
bool dispatchAttribute(AttributeListener* listener, Event* event, Element* element, Container* container, int32_t line);
int evalExpr(SMILTiming* timing, Element* element, const std::string& text, std::shared_ptr<CompiledScript>& script,
             Container* container, const ClockValue& time);
void topLevelChange(DebuggerHooks* debugger);
void webStorageChange(DebuggerHooks* debugger, bool existed, int32_t kind, const std::string& key,
                      const std::string& oldValue, const std::string& newValue, const char* source);

void setStandIns(bool on)
{
    gs_bStandIns = on;
    for (SVGElement kind : kScriptKinds)
        if (on || Element::factoryMaker(kind) == &makeScript)
            Element::setFactoryMaker(kind, on ? &makeScript : nullptr);
    // Each seam is emptied only while it still holds its stand-in.
    auto set = [on](auto& seam, auto standIn) {
        if (on)
            seam = standIn;
        else if (seam == standIn)
            seam = nullptr;
    };
    set(TopLevel::ms_pfnNewScriptRuntime, &newRuntime);
    set(Handler::ms_pfnRun, &runHandler);
    set(AttributeListener::ms_pfnDispatch, &dispatchAttribute);
    set(SMILTiming::ms_pfnEvalExpr, &evalExpr);
    set(TopLevel::ms_pfnTopLevelChangeHook, &topLevelChange);
    set(TopLevel::ms_pfnWebStorageHook, &webStorageChange);
}

// The engine's table: the linked-in one, else the module's (opened once per process).
const ScriptEngineModule* engineTable()
{
    if (qov_script_engine_linked)
        return qov_script_engine_linked();
    return QOVModule::get<ScriptEngineModule>("script-mozjs");
}

// Opens the engine if the stand-ins are waiting for it; true when it is installed.
bool open()
{
    std::lock_guard<std::recursive_mutex> hold(gs_mutex);
    if (gs_bInstalled)
        return true;
    if (!gs_bStandIns)
        return false;
    setStandIns(false);
    const ScriptEngineModule* engine = engineTable();
    if (!engine) {
        QOVLOG_ERROR(engineLogger(), "The script engine is not available: documents play without scripts.");
        return false;
    }
    gs_pEngine = engine;
    gs_bInstalled = true;
    engine->install();
    return true;
}

XMLElement* makeScript(SVGElement kind, const XMLName& name, XMLElement* parent, const XMLAttributeMap& attributes,
                       XMLDocument* document)
{
    open();
    // The module's row, or the plain element when it did not open.
    return Element::factoryMaker(kind)(kind, name, parent, attributes, document);
}

ScriptRuntime* newRuntime(TopLevel* root)
{
    return open() && TopLevel::ms_pfnNewScriptRuntime ? TopLevel::ms_pfnNewScriptRuntime(root) : nullptr;
}

bool runHandler(Handler* handler, Event* event, Element* element, Container* container)
{
    return open() && Handler::ms_pfnRun && Handler::ms_pfnRun(handler, event, element, container);
}

bool dispatchAttribute(AttributeListener* listener, Event* event, Element* element, Container* container, int32_t line)
{
    return open() && AttributeListener::ms_pfnDispatch &&
           AttributeListener::ms_pfnDispatch(listener, event, element, container, line);
}

int evalExpr(SMILTiming* timing, Element* element, const std::string& text, std::shared_ptr<CompiledScript>& script,
             Container* container, const ClockValue& time)
{
    return open() && SMILTiming::ms_pfnEvalExpr
               ? SMILTiming::ms_pfnEvalExpr(timing, element, text, script, container, time)
               : -1;
}

void topLevelChange(DebuggerHooks* debugger)
{
    if (open() && TopLevel::ms_pfnTopLevelChangeHook)
        TopLevel::ms_pfnTopLevelChangeHook(debugger);
}

void webStorageChange(DebuggerHooks* debugger, bool existed, int32_t kind, const std::string& key,
                      const std::string& oldValue, const std::string& newValue, const char* source)
{
    if (open() && TopLevel::ms_pfnWebStorageHook)
        TopLevel::ms_pfnWebStorageHook(debugger, existed, kind, key, oldValue, newValue, source);
}

} // namespace

void installScriptEngine()
{
    std::lock_guard<std::recursive_mutex> hold(gs_mutex);
    if (gs_bInstalled)
        return;
    if (!gs_pEngine && qov_script_engine_linked)
        gs_pEngine = qov_script_engine_linked();
    if (!gs_pEngine) {
        setStandIns(true);
        return;
    }
    gs_bInstalled = true;
    gs_pEngine->install();
}

bool openScriptEngine()
{
    if (!open())
        return false;
    // Started here, the engine is stopped by the same thread (svg::fini at the end of main).
    std::lock_guard<std::recursive_mutex> hold(gs_mutex);
    if (!gs_pEngine->start())
        QOVLOG_ERROR(engineLogger(), "The script engine could not start: documents play without scripts.");
    return true;
}

void shutdownScriptEngine()
{
    std::lock_guard<std::recursive_mutex> hold(gs_mutex);
    if (gs_pEngine)
        gs_pEngine->shutdown();
}

bool scriptEngineInstalled()
{
    std::lock_guard<std::recursive_mutex> hold(gs_mutex);
    return gs_bInstalled;
}

void uninstallScriptEngine()
{
    std::lock_guard<std::recursive_mutex> hold(gs_mutex);
    if (gs_bStandIns)
        setStandIns(false);
    if (gs_bInstalled)
        gs_pEngine->uninstall();
    gs_bInstalled = false;
}

} // namespace svg
