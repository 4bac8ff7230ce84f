// The entry of the module script-mozjs.
#include "device/svglib/script/internal/ScriptEngineModule.h"
#include "device/svglib/scripthost/ScriptHost.h"
#include "utils/QOVModule.h"

namespace {

// Provides the module's table: one install step, uninstallScriptSeams, jscript_init and
// jscript_shutdown, in that order. The lambda folds two installs into the single install entry,
// with the script seams going in before the script host.
const svg::ScriptEngineModule s_table{[] {
                                          svg::installScriptSeams();
                                          svg::installScriptHost();
                                      },
                                      &svg::uninstallScriptSeams, &svg::jscript_init,
                                      &svg::jscript_shutdown};

} // namespace

QOV_MODULE_DEFINE("script-mozjs", svg::ScriptEngineModule, s_table)
