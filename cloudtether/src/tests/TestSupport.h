// Test helpers of the connector: scratch folders, files, GLib log capture and forked children.
#pragma once

#include "daemonsupport/tests/ChildProcess.h"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace cttest {

// A folder under /tmp removed with its contents when the object goes.
class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/qov-cloud.XXXXXX";
        m_path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~ScratchDir()
    {
        if (!m_path.empty())
            (void)!system(("rm -rf '" + m_path + "'").c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes text to name (mode 0644) and returns its path.
    std::string write(const std::string& name, const std::string& text) const
    {
        std::string p = file(name);
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), 0644);
        return p;
    }

private:
    std::string m_path;
};

// Collects every GLib message (any domain) while it lives; levels as "DEBUG", "MESSAGE", ...
// GLib logs from its worker threads too, and calls a handler after it has let go of its own lock,
// so a worker's line may arrive while the collector goes: the lines reach the newest live
// collector through one registry under one lock, which the destructor takes too.
class GLog {
public:
    GLog()
    {
        std::lock_guard<std::mutex> g(registryLock());
        if (live().empty())
            oldHandler() = g_log_set_default_handler(&GLog::handler, nullptr);
        live().push_back(this);
    }
    ~GLog()
    {
        std::lock_guard<std::mutex> g(registryLock());
        live().erase(std::find(live().begin(), live().end(), this));
        if (live().empty())
            g_log_set_default_handler(oldHandler(), nullptr);
    }
    GLog(const GLog&) = delete;
    GLog& operator=(const GLog&) = delete;

    // A copy of the lines so far.
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> g(registryLock());
        return m_lines;
    }
    std::string text() const
    {
        std::string s;
        for (auto& l : lines())
            s += l + "\n";
        return s;
    }
    bool has(const std::string& part) const { return text().find(part) != std::string::npos; }
    size_t count(const std::string& level) const
    {
        size_t n = 0;
        for (auto& l : lines())
            n += l.rfind(level + " ", 0) == 0;
        return n;
    }

private:
    static std::mutex& registryLock() // guards live(), oldHandler() and every collector's m_lines
    {
        static std::mutex m;
        return m;
    }
    static std::vector<GLog*>& live()
    {
        static std::vector<GLog*> v;
        return v;
    }
    static GLogFunc& oldHandler()
    {
        static GLogFunc f = nullptr;
        return f;
    }
    static void handler(const gchar*, GLogLevelFlags level, const gchar* message, gpointer)
    {
        const char* name = "OTHER";
        switch (level & G_LOG_LEVEL_MASK) {
        case G_LOG_LEVEL_ERROR: name = "ERROR"; break;
        case G_LOG_LEVEL_CRITICAL: name = "CRITICAL"; break;
        case G_LOG_LEVEL_WARNING: name = "WARNING"; break;
        case G_LOG_LEVEL_MESSAGE: name = "MESSAGE"; break;
        case G_LOG_LEVEL_INFO: name = "INFO"; break;
        case G_LOG_LEVEL_DEBUG: name = "DEBUG"; break;
        default: break;
        }
        std::lock_guard<std::mutex> g(registryLock());
        if (!live().empty()) // else a late line of a worker, after the last collector went
            live().back()->m_lines.push_back(std::string(name) + " " + (message ? message : ""));
    }
    std::vector<std::string> m_lines;
};

// Runs body in a forked child and returns its text ("\nchild failed" appended on a bad exit).
inline std::string inChild(const std::function<std::string()>& body)
{
    return dstest::inChild(body, 30);
}

// An ISO 8601 UTC time n seconds from now.
inline std::string isoTime(int64_t offset)
{
    GDateTime* t = g_date_time_new_from_unix_utc(time(nullptr) + offset);
    gchar* s = g_date_time_format(t, "%Y-%m-%dT%H:%M:%SZ");
    std::string out = s;
    g_free(s);
    g_date_time_unref(t);
    return out;
}

inline std::string data(const std::string& name) { return std::string(QOV_TEST_DATA) + "/" + name; }

} // namespace cttest
