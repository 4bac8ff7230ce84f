#include "linkminder/DhcpClient.h"

#include "linkminder/Paths.h"
#include "linkminder/Pause.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

namespace linkminder {

namespace {

constexpr int kTermTries = 11;

void remove_pid_file(const char* ifname)
{
    std::string path = dhcpcd_pid_path(ifname);
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        syslog(LOG_ERR, "failed to remove %s's pid file for %s: %m", kDhcpcdName, ifname);
}

} // namespace

std::string dhcpcd_pid_path(const char* ifname)
{
    char buf[128];
    snprintf(buf, sizeof buf, kDhcpcdPidFormat, ifname);
    return buf;
}

long parse_pid_file(FILE* f, long* raw)
{
    char buf[64];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    buf[n] = 0;
    const char* p = buf;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
        ++p;
    if (!(*p == '-' || *p == '+' || (*p >= '0' && *p <= '9')))
        return 0;
    char* end = nullptr;
    errno = 0;
    long v = strtol(p, &end, 10);
    if (end == p)
        return 0;
    *raw = v;
    if (v <= 0)
        return -1;
    if (errno == ERANGE || v > INT_MAX)
        return -2;
    return v;
}

bool is_dhcp_client(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%i/comm", static_cast<int>(pid));
    FILE* f = fopen(path, "re");
    if (!f)
        return false;
    char comm[64] = {};
    bool ok = fgets(comm, sizeof comm, f) != nullptr;
    fclose(f);
    if (!ok)
        return false;
    comm[strcspn(comm, "\n")] = 0;
    return strcmp(comm, kDhcpcdName) == 0;
}

pid_t find_dhcp_client(const char* ifname)
{
    std::string path = dhcpcd_pid_path(ifname);
    FILE* f = fopen(path.c_str(), "re");
    if (!f) {
        if (errno == ENOENT)
            return 0;
        syslog(LOG_ERR, "failed to open %s's pid file for %s: %m", kDhcpcdName, ifname);
        return -1;
    }
    long raw = 0;
    long pid = parse_pid_file(f, &raw);
    fclose(f);
    if (pid == 0) {
        syslog(LOG_ERR, "failed parsing %s's pid file '%s' for %s", kDhcpcdName, path.c_str(), ifname);
        return -1;
    }
    if (pid == -1) {
        syslog(LOG_ERR, "invalid %s's pid (%li) in '%s' for %s", kDhcpcdName, raw, path.c_str(), ifname);
        return -1;
    }
    if (pid == -2) {
        syslog(LOG_ERR, "invalid %s's pid (%li) in '%s' for %s", kDhcpcdName, raw, path.c_str(), ifname);
        return -1;
    }
    if (!is_dhcp_client(static_cast<pid_t>(pid))) {
        syslog(LOG_WARNING, "process %li named in '%s' is not %s, not watching it", pid, path.c_str(), kDhcpcdName);
        return 0;
    }
    syslog(LOG_INFO, "found process %s[%li] to watch for %s", kDhcpcdName, pid, ifname);
    return static_cast<pid_t>(pid);
}

void stop_dhcp_client(pid_t pid, const char* ifname)
{
    syslog(LOG_INFO, "terminating previous %s[%i] for %s", kDhcpcdName, pid, ifname);
    for (int i = 0; i < kTermTries; ++i) {
        if (!is_dhcp_client(pid)) {
            // Gone, or its number now belongs to another process: nothing of ours to stop.
            if (kill(pid, 0) == 0)
                syslog(LOG_WARNING, "process %i is no longer %s, forgetting it", pid, kDhcpcdName);
            remove_pid_file(ifname);
            return;
        }
        if (kill(pid, SIGTERM) != 0) {
            if (errno == ESRCH) {
                remove_pid_file(ifname);
                return;
            }
            syslog(LOG_ERR, "failed terminating %s[%i]: %m", kDhcpcdName, pid);
            return;
        }
        pause_ms(500);
    }
    syslog(LOG_WARNING, "timeout terminating %s[%i], doing hard kill", kDhcpcdName, pid);
    remove_pid_file(ifname);
    if (!is_dhcp_client(pid))
        return;
    if (kill(pid, SIGKILL) == 0 || errno == ESRCH)
        pause_ms(500);
    else
        syslog(LOG_ERR, "failed sending hard kill to %s[%i]: %m", kDhcpcdName, pid);
}

} // namespace linkminder
