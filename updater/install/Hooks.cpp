#include "updater/install/Hooks.h"

#include "updater/ChildProcess.h"
#include "updater/Logger.h"
#include "updater/SystemPaths.h"

#include <unistd.h>

namespace updater {

int runHook(const std::string& name, const std::vector<std::string>& extra)
{
    logMessage(INFO, "running %s hook", name.c_str());
    // A child that cannot exec exits 1 like a failing hook; a hook that is not there at all must
    // not stop the update, so that case is told apart before the fork.
    if (access(SystemPaths::ms_strHookProgram.c_str(), X_OK) != 0) {
        logMessage(WARNING, "failed starting hook, continuing anyways");
        return 0;
    }
    ChildProcess child(SystemPaths::ms_strHookProgram);
    child.addArg(name);
    child.addArg(kUpdaterVersion);
    for (auto& a : extra)
        child.addArg(a);
    if (!child.run()) {
        logMessage(WARNING, "failed starting hook, continuing anyways");
        return 0;
    }
    if (!child.exited()) {
        logMessage(ERROR, "hook was interrupted");
        return 1;
    }
    if (child.exitCode() != 0) {
        logMessage(ERROR, "hook failed (exit code %i)", child.exitCode());
        return -2;
    }
    return 0;
}

} // namespace updater
