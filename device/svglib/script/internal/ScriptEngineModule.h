// ScriptEngineModule: the table of the module script-mozjs, which holds the script engine and its
// global-object host (script, scripthost, SpiderMonkey). Its code is the engine's own, so the
// table is only the calls that join it to the document engine, start and stop it, and take it
// out again; everything else goes through the seams those fill. The loader is
// script/ScriptModule.cpp.
#pragma once

#include "device/svglib/script/ScriptRuntime.h"

#include <cstdint>

namespace svg {

struct ScriptEngineModule {
    static constexpr uint32_t kVersion = 2;
    // Fills the seams of dom and smil with the script engine, then the global-object host's.
    void (*install)();
    // Empties the engine's seams again.
    void (*uninstall)();
    // Starts the engine on the calling thread (jscript_init); false when it cannot start.
    bool (*start)();
    // Stops it (jscript_shutdown).
    void (*shutdown)();
};

// The two seam calls, defined by the script folders (EngineInstall.cpp); start and stop are
// jscript_init and jscript_shutdown (ScriptRuntime.h).
void installScriptSeams();
void uninstallScriptSeams();

} // namespace svg

// Defined where the script folders are linked into the program itself (svglib_script), which
// then opens no module.
extern "C" const svg::ScriptEngineModule* qov_script_engine_linked();
