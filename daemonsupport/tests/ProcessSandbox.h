// Process sandbox helpers for tests: fields of /proc/<pid>/status, a GLib message collector and a
// private user in a copy-on-write /etc (test helper; call the user helper in a forked child).
#pragma once

#include <glib.h>

#include <cstdlib>
#include <fstream>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace dstest {

// "Key:\tvalue" of /proc/<pid>/status (the caller's own without a pid); "" when absent.
inline std::string statusField(const std::string& key, pid_t pid = 0)
{
    std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return line.substr(key.size() + 2);
    return "";
}

// Collects GLib messages without a domain while it lives, one line each, criticals and debug
// messages marked.
struct Messages {
    Messages() { m_old = g_log_set_default_handler(&Messages::handler, this); }
    ~Messages() { g_log_set_default_handler(m_old, nullptr); }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;
    static void handler(const gchar*, GLogLevelFlags level, const gchar* message, gpointer self)
    {
        const char* name = (level & G_LOG_LEVEL_CRITICAL) ? "CRITICAL " : (level & G_LOG_LEVEL_DEBUG) ? "DEBUG " : "";
        static_cast<Messages*>(self)->text += std::string(name) + message + "\n";
    }
    std::string text;
    GLogFunc m_old;
};

// In the child: a mount namespace with a copy-on-write /etc (overlay in a scratch folder), where a
// group and a system user in it (as a supplementary group, or as its primary one) are added; the
// machine's account database is never touched. Returns "" or "SKIP: ...".
inline std::string addUserPrivately(const std::string& dir, const std::string& user, const std::string& group,
                                    bool primaryGroup = false)
{
    if (mkdir((dir + "/up").c_str(), 0755) != 0 || mkdir((dir + "/work").c_str(), 0700) != 0)
        return "SKIP: no scratch folder";
    const std::string options = "lowerdir=/etc,upperdir=" + dir + "/up,workdir=" + dir + "/work";
    if (unshare(CLONE_NEWNS) != 0 || mount("", "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0 ||
        mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0)
        return "SKIP: no private copy-on-write /etc";
    if (system(("/usr/sbin/groupadd --system " + group + " >/dev/null 2>&1").c_str()) != 0 ||
        system(("/usr/sbin/useradd --system --no-create-home --shell /usr/sbin/nologin " +
                std::string(primaryGroup ? "-g " : "-G ") + group + " " + user + " >/dev/null 2>&1")
                   .c_str()) != 0)
        return "SKIP: useradd failed";
    return "";
}

} // namespace dstest
