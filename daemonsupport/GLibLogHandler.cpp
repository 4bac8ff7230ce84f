#include "daemonsupport/GLibLogHandler.h"

#include <atomic>
#include <cstring>
#include <syslog.h>
#include <time.h>

namespace {

// A plain flag in the design; atomic so that a message logged while it changes is filtered by
// either value without a data race.
std::atomic<bool> g_debugSwitch{false};

bool hasDomain(const gchar* domain) { return domain && *domain; }

void syslogHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer)
{
    int prio = glib_log_level_to_syslog_priority(level);
    if (prio < 0)
        return;
    if (hasDomain(domain))
        syslog(prio, "%s: %s", domain, message ? message : "");
    else
        syslog(prio, "%s", message ? message : "");
}

void fileHandler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data)
{
    auto* out = static_cast<FILE*>(data);
    if ((level & G_LOG_LEVEL_MASK) == G_LOG_LEVEL_DEBUG && !g_debugSwitch.load(std::memory_order_relaxed))
        return;
    char stamp[96] = "";
    struct timespec ts;
    struct tm tm;
    char date[64];
    if (clock_gettime(CLOCK_REALTIME, &ts) == 0 && localtime_r(&ts.tv_sec, &tm) &&
        strftime(date, sizeof date, "%F %T", &tm) > 0)
        snprintf(stamp, sizeof stamp, "%s.%03i", date, static_cast<int>(ts.tv_nsec / 1000 / 1000));
    if (hasDomain(domain))
        fprintf(out, "%s %s: %s\n", stamp, domain, message ? message : "");
    else
        fprintf(out, "%s %s\n", stamp, message ? message : "");
}

} // namespace

int glib_log_level_to_syslog_priority(GLogLevelFlags level)
{
    switch (level & G_LOG_LEVEL_MASK) {
    case G_LOG_LEVEL_ERROR:
        return LOG_CRIT;
    case G_LOG_LEVEL_CRITICAL:
        return LOG_ERR;
    case G_LOG_LEVEL_WARNING:
        return LOG_WARNING;
    case G_LOG_LEVEL_MESSAGE:
        return LOG_NOTICE;
    case G_LOG_LEVEL_INFO:
        return LOG_INFO;
    case G_LOG_LEVEL_DEBUG:
        return g_debugSwitch.load(std::memory_order_relaxed) ? LOG_DEBUG : -1;
    default:
        return LOG_INFO;
    }
}

extern "C" void set_glib_default_log_handler_to_syslog(bool debug)
{
    g_debugSwitch = debug;
    g_log_set_default_handler(syslogHandler, nullptr);
}

extern "C" void set_glib_default_log_handler_to_file(FILE* out, bool debug)
{
    g_debugSwitch = debug;
    // The C library allocates the buffer and frees it with the stream.
    setvbuf(out, nullptr, _IOLBF, 8192);
    g_log_set_default_handler(fileHandler, out);
}

extern "C" void glib_log_handler_set_debug(bool debug) { g_debugSwitch = debug; }
