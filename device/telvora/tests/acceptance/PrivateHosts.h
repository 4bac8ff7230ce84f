// The player's own name service: a hosts file of the run that names one host (or not), and a
// resolver that asks only 127.0.0.1, both bind-mounted over the system's in a mount namespace made
// for the player, so that a name lost goes nowhere but loopback. The runner's main thread only.
#pragma once

#include "device/telvora/tests/acceptance/AcceptanceSupport.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace acceptance {

class PrivateHosts {
public:
    // Writes the files in `dir` for `host`, which resolves (to 127.0.0.1) or not.
    void start(const std::string& dir, const std::string& host, bool resolves)
    {
        m_dir = dir;
        m_host = host;
        writeAll(dir + "/resolv.conf", "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n");
        set(resolves);
    }
    bool started() const { return !m_dir.empty(); }
    bool resolves() const { return m_resolves; }

    // The host resolves from now on, or no longer; the player's next lookup sees it.
    void set(bool resolves)
    {
        // Written in place: the player's namespace holds this file's inode, not its name.
        std::ofstream out(m_dir + "/hosts", std::ios::trunc);
        out << "127.0.0.1 localhost\n::1 localhost\n";
        if (resolves)
            out << "127.0.0.1 " << m_host << "\n";
        m_resolves = resolves;
    }

    // `argv` run in a mount namespace of its own where the run's files stand for the system's.
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const
    {
        std::vector<std::string> out = {
            "unshare", "--mount", "--propagation", "private", "sh", "-c",
            "h=$1; r=$2; shift 2; mount --bind \"$h\" /etc/hosts && mount --bind \"$r\" /etc/resolv.conf && exec \"$@\"",
            "sh", m_dir + "/hosts", m_dir + "/resolv.conf"};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }

private:
    std::string m_dir, m_host;
    bool m_resolves = false;
};

// `hostname NAME [from T]`: the case's HTTP peer under a name of its own, which resolves through
// the player's own name service only from T s after the player's first frame (with no `from`,
// from the start): a device that booted before its name service worked.
class LateHostName {
public:
    void set(const std::string& name, double from)
    {
        m_name = name;
        m_from = from;
    }
    bool active() const { return !m_name.empty(); }
    const std::string& name() const { return m_name; }

    // The files in `dir`; the name resolves at once when no time was given.
    void start(const std::string& dir)
    {
        std::filesystem::create_directories(dir);
        m_hosts.start(dir, m_name, m_from <= 0);
    }
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const { return m_hosts.wrap(argv); }

    // Called while the first run plays: `started` once its first frame is there.
    void tick(bool started)
    {
        if (m_hosts.resolves() || !started)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!m_going) {
            m_going = true;
            m_go = now;
        }
        if (std::chrono::duration<double>(now - m_go).count() >= m_from) {
            m_hosts.set(true);
            std::printf("hostname: %s resolves from now on, %g s after the first frame\n", m_name.c_str(), m_from);
        }
    }
    // Whether it did resolve once the first frame had been there for T s, whatever came after.
    bool resolves() const { return m_hosts.resolves(); }

private:
    std::string m_name;
    double m_from = 0;
    PrivateHosts m_hosts;
    bool m_going = false;
    std::chrono::steady_clock::time_point m_go;
};

} // namespace acceptance
