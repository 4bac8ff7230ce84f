#include "device/svglib/web/chromium/internal/SVGAppAndBrowserProcess.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace svg {

std::vector<std::string> SVGAppAndBrowserProcess::commandLine(const std::string& profileDir, const std::string& logFile,
                                                              bool echoCancellation, bool renderNode)
{
    std::vector<std::string> s = {
        "--headless",
        "--remote-debugging-pipe",
        "--user-data-dir=" + profileDir,
        "--enable-logging",
        "--log-file=" + logFile,
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-quic",
        "--autoplay-policy=no-user-gesture-required",
    };
    if (echoCancellation)
        s.push_back("--enable-audio-capture-processing");
    s.push_back("--disable-gpu-process-crash-limit");
    // The omnibox popups are browser windows' own pages, which headless shows nowhere: left on,
    // each browser starts a renderer for them that takes a quarter to half a processor while
    // the player's first view is made.
    s.push_back("--disable-features=HttpsUpgrades,WebUIOmniboxPopup,WebUIOmniboxAimPopup");
    if (renderNode) {
        s.push_back("--use-angle=gles-egl");
        s.push_back("--enable-features=VaapiVideoDecoder,VaapiVideoDecodeLinuxGL");
    } else {
        s.push_back("--disable-gpu");
    }
    return s;
}

std::vector<std::string> SVGAppAndBrowserProcess::environment(const std::string& profileDir)
{
    std::vector<std::string> env = {"HOME=" + profileDir, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // Fonts and time zone as the player sees them; nothing that names a bus or a secret.
    for (const char* keep : {"TZ", "FONTCONFIG_FILE", "FONTCONFIG_PATH"})
        if (const char* v = getenv(keep))
            env.push_back(std::string(keep) + "=" + v);
    return env;
}

std::string SVGAppAndBrowserProcess::findBrowser(const std::string& configured)
{
    if (!configured.empty())
        return access(configured.c_str(), X_OK) == 0 ? configured : std::string();
    // The system's wrapper script adds extensions and keys of its own: its binary is run directly.
    if (access("/usr/lib/chromium/chromium", X_OK) == 0)
        return "/usr/lib/chromium/chromium";
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/chromium";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::string();
}

bool SVGAppAndBrowserProcess::sandboxAvailable(const std::string& userNamespacesFile)
{
    auto readNumber = [](const std::string& path, long fallback) {
        std::ifstream in(path);
        long v = fallback;
        if (!(in >> v))
            return fallback;
        return v;
    };
    if (readNumber(userNamespacesFile, 1) <= 0)
        return false;
    return readNumber("/proc/sys/kernel/unprivileged_userns_clone", 1) != 0;
}

bool SVGAppAndBrowserProcess::renderNodeExists()
{
    return access("/dev/dri/renderD128", R_OK | W_OK) == 0;
}

} // namespace svg
