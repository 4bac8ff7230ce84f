#include "linkminder/Leds.h"

#include "linkminder/NetState.h"
#include "linkminder/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

namespace linkminder {

namespace {

led_state g_lastState = LED_INIT;
int g_hwType = 0; // 0: not yet detected

const char* kLegacyMessage = "running on a no longer supported legacy platform, some features have been removed";
const char* kUnknownMessage = "running on an unknown hardware type";

int unknown_from_identifiers()
{
    syslog(LOG_WARNING, "could not get hardware type from identifiers file");
    syslog(LOG_WARNING, "%s", kUnknownMessage);
    return -1;
}

} // namespace

int hw_type_from_identifiers(FILE* f)
{
    char line[kIdentifiersLineMax + 1];
    while (fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
            ++p;
        if (!*p || *p == '#')
            continue;
        const char* eq = strchr(p, '=');
        if (!eq)
            continue;
        if (std::string(p, eq) != "QOV_HW_TYPE")
            continue;
        std::string v(eq + 1);
        while (!v.empty() && strchr(" \t\n\r\v\f", v.back()))
            v.pop_back();
        if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
            if (v.size() < 2 || v.back() != v[0])
                return unknown_from_identifiers();
            v = v.substr(1, v.size() - 2);
        }
        int type = -1;
        if (v == "vespari")
            type = 4;
        else if (v.rfind("PLOV|", 0) == 0)
            type = 5;
        else
            syslog(LOG_WARNING, "%s", kUnknownMessage);
        return type;
    }
    return unknown_from_identifiers();
}

namespace {

int write_all(const char* dir, const char* attr, const char* value)
{
    std::string path = std::string(dir) + attr;
    return write_sysfs_value(path.c_str(), value);
}

// Every write is attempted; the result tells whether any failed.
bool led_set_vespari_wireless(led_state state)
{
    const char* R = kRedLedDir;
    const char* G = kGreenLedDir;
    struct W {
        const char* dir;
        const char* attr;
        const char* value;
    };
    static const W ok[] = {{R, "brightness", "0"}, {G, "trigger", "none"}, {G, "brightness", "255"}};
    static const W noAddr[] = {{R, "trigger", "timer"},
                               {R, "delay_off", "500"},
                               {R, "delay_on", "500"},
                               {R, "brightness", "255"},
                               {G, "brightness", "0"}};
    static const W zeroconf[] = {{G, "trigger", "pattern"}, {G, "pattern", "255 500 255 0 0 500 0 0"},
                                 {G, "repeat", "-1"},       {G, "brightness", "255"},
                                 {R, "trigger", "pattern"}, {R, "pattern", "0 500 0 0 255 500 255 0"},
                                 {R, "repeat", "-1"},       {R, "brightness", "255"}};
    static const W off[] = {{R, "brightness", "0"}, {G, "brightness", "0"}};
    const W* begin = nullptr;
    size_t n = 0;
    switch (state) {
    case LED_OK:
        begin = ok, n = std::size(ok);
        break;
    case LED_NO_ADDR:
        begin = noAddr, n = std::size(noAddr);
        break;
    case LED_ZEROCONF:
        begin = zeroconf, n = std::size(zeroconf);
        break;
    case LED_OFF:
        begin = off, n = std::size(off);
        break;
    default:
        return true;
    }
    bool good = true;
    for (size_t i = 0; i < n; ++i)
        good = write_all(begin[i].dir, begin[i].attr, begin[i].value) == 0 && good;
    return good;
}

} // namespace

led_state led_state_of(const net_state* st)
{
    const tracked_link& l = st->links[0];
    if ((l.track_flags & LINK_CONFIGURED) && l.in_nr_addr > l.in_nr_zconf)
        return LED_OK;
    if (!(l.if_flags & IFF_RUNNING) || l.in_nr_zconf == 0)
        return LED_NO_ADDR;
    return LED_ZEROCONF;
}

int hw_type_from_cpuinfo(FILE* cpuinfo)
{
    char line[kCpuinfoLineMax + 1];
    while (fgets(line, sizeof line, cpuinfo)) {
        if (strncmp(line, "Hardware", 8) != 0)
            continue;
        int type = strstr(line, "Quendal\n") ? 1 : strstr(line, "Ostrel\n") ? 2 : strstr(line, "tessaro\n") ? 3 : 0;
        if (type == 1 || type == 2)
            syslog(LOG_WARNING, "%s", kLegacyMessage);
        return type;
    }
    return 0;
}

int get_hw_type()
{
    FILE* cpu = fopen(kCpuinfoFile, "re");
    if (!cpu)
        return -1;
    int type = hw_type_from_cpuinfo(cpu);
    fclose(cpu);
    if (type == 0) {
        FILE* ids = fopen(kIdentifiersFile, "re");
        if (!ids) {
            syslog(LOG_WARNING, "could not open %s: %s", kIdentifiersFile, strerror(errno));
            type = unknown_from_identifiers();
        } else {
            type = hw_type_from_identifiers(ids);
            fclose(ids);
        }
    }
    syslog(LOG_DEBUG, "detected hardware type %i", type);
    return type;
}

void led_set(led_state state, const char* name)
{
    if (g_hwType == 0)
        g_hwType = get_hw_type();
    if (state == g_lastState)
        return;
    g_lastState = state;
    if (g_hwType != 4 || (name && strncmp(name, "wl", 2) != 0))
        return;
    if (!led_set_vespari_wireless(state))
        syslog(LOG_WARNING, "error occured while setting wireless LEDs");
    else
        syslog(LOG_DEBUG, "set wireless LEDs for state %i", state);
}

int write_sysfs_value(const char* path, const char* value)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_WARNING, "cannot open %s: %m", path);
        return -1;
    }
    ssize_t want = static_cast<ssize_t>(strlen(value));
    ssize_t n;
    do
        n = pwrite(fd, value, static_cast<size_t>(want), 0);
    while (n < 0 && errno == EINTR);
    int rc = 0;
    if (n >= 0 && n < want) {
        syslog(LOG_WARNING, "short write to %s (%zi < %zi)", path, n, want);
        rc = -1;
    } else if (n < 0) {
        syslog(LOG_WARNING, "failed to write value '%s' to %s: %m", value, path);
        rc = -1;
    }
    close(fd);
    return rc;
}

void leds_reset()
{
    g_lastState = LED_INIT;
    g_hwType = 0;
}

} // namespace linkminder
