#include "device/svglib/dom/EngineInit.h"

#include "device/svglib/dom/internal/RuntimeSeams.h"

#include "device/resac/ResourceManager.h"
#include "device/svglib/dom/GLOBAL.h"
#include "device/svglib/dom/QOV.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/TraitTables.h"
#include "device/svglib/dom/XLINK.h"
#include "device/svglib/dom/XMLEVENTS.h"
#include "device/svglib/dom/internal/DomLoggers.h"
#include "device/svglib/kernels/CpuFeatures.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLUtils.h"
#include "utils/qovlog.h"

#include <cstdlib>

namespace svg {

void (*EngineHooks::ms_pfnSMILInit)() = nullptr;
void (*EngineHooks::ms_pfnInitInitialProperties)() = nullptr;
void (*EngineHooks::ms_pfnCairoInitFont)() = nullptr;
void (*EngineHooks::ms_pfnInitFFMPEGSource2)() = nullptr;
void (*EngineHooks::ms_pfnFiniPDF)() = nullptr;
void (*EngineHooks::ms_pfnFiniRTSPSource2)() = nullptr;
void (*EngineHooks::ms_pfnFiniFFMPEGSource2)() = nullptr;
void (*EngineHooks::ms_pfnCairoFiniFont)() = nullptr;
void (*EngineHooks::ms_pfnWebKitShutdown)() = nullptr;

namespace {

int gs_iInitCount = 0; // main thread only

void call(void (*hook)())
{
    if (hook)
        hook();
}

} // namespace

void init(bool)
{
    if (gs_iInitCount++ != 0)
        return;
    bool sse2 = false;
    get_cpu_features(&sse2, &gs_bHasSSE3, &gs_bHasSSSE3, &gs_bHasSSE4_1, &gs_bHasSSE4_2, &gs_bHasAVX, &gs_bHasAVX2,
                     &gs_bHasF16C);
    if (!sse2) {
        QOVLOG_FATAL(engineLogger(), "SSE2 instruction set required on intel x86");
        exit(1);
    }
    QOVLOG_INFO(
        engineLogger(), "Intel x86 CPU features:%s",
        cpuFeatureList(gs_bHasSSE3, gs_bHasSSSE3, gs_bHasSSE4_1, gs_bHasSSE4_2, gs_bHasAVX, gs_bHasAVX2, gs_bHasF16C)
            .c_str());

    SVG::init();
    XLINK::init();
    QOV::init();
    XMLEVENTS::init();
    // The XML layer's start-up builds the XML quarks and the namespace quarks the maps key on,
    // and installs the entity loader that refuses every external load before any parse.
    XMLUtils::init();
    // The WebDAV property names the remote stores key their listings on.
    ResourceManager::init();
    GLOBAL::init();
    call(EngineHooks::ms_pfnSMILInit);
    installRuntimeSeams();
    // The script engine and its global-object host: their module opens with the first script
    // (installScriptEngine), and the engine itself (jscript_init) starts with the first script
    // context: a document without scripts never maps it.
    installScriptEngine();

    TraitTables::fillAll();

    call(EngineHooks::ms_pfnInitInitialProperties);
    call(EngineHooks::ms_pfnCairoInitFont);
    call(EngineHooks::ms_pfnInitFFMPEGSource2);
}

void fini()
{
    if (--gs_iInitCount != 0)
        return;
    call(EngineHooks::ms_pfnFiniPDF);
    call(EngineHooks::ms_pfnFiniRTSPSource2);
    call(EngineHooks::ms_pfnFiniFFMPEGSource2);
    call(EngineHooks::ms_pfnCairoFiniFont);
    call(EngineHooks::ms_pfnWebKitShutdown);
    // Every runtime root is gone by now (each deleted on the thread that ran its scripts).
    shutdownScriptEngine();
    XMLUtils::fini();
}

int initCount()
{
    return gs_iInitCount;
}

} // namespace svg
