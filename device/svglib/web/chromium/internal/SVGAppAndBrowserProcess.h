// svg::SVGAppAndBrowserProcess: how the browser child is started: the executable, the command
// line (the switches that mean something headless, plus those that keep it off the network and
// on the pipe), the environment (clean: no bus addresses, no credentials, HOME in the profile)
// and whether the sandbox can run at all. Player thread (construction) and the engine thread.
#pragma once

#include <string>
#include <vector>

namespace svg {

class SVGAppAndBrowserProcess {
public:
    // The switches, in order, for a profile folder and log file; the echo-cancellation switch
    // and the render-node switches as given.
    static std::vector<std::string> commandLine(const std::string& profileDir, const std::string& logFile,
                                                bool echoCancellation, bool renderNode);
    static std::vector<std::string> environment(const std::string& profileDir);
    // The configured executable, else the browser's own binary behind the system's wrapper,
    // else "chromium" found on PATH; empty when none exists.
    static std::string findBrowser(const std::string& configured);
    // False when the kernel refuses unprivileged user namespaces (the sandbox needs them).
    static bool sandboxAvailable(const std::string& userNamespacesFile);
    static bool renderNodeExists();
};

} // namespace svg
