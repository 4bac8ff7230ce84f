// The script folders linked into the program: the loader installs them at start-up.
#include "device/svglib/script/internal/ScriptEngineModule.h"
#include "device/svglib/scripthost/ScriptHost.h"

extern "C" const svg::ScriptEngineModule* qov_script_engine_linked()
{
    static const svg::ScriptEngineModule s_table{[] {
                                                     svg::installScriptSeams();
                                                     svg::installScriptHost();
                                                 },
                                                 &svg::uninstallScriptSeams, &svg::jscript_init,
                                                 &svg::jscript_shutdown};
    return &s_table;
}
