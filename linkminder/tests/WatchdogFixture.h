// WatchdogFixture: runs the real linkminder in a network namespace of the test's own, with a
// veth pair to a peer namespace, a private /etc/network/interfaces, /run and stand-in
// shutdown. Test-only.
#pragma once

#include "linkminder/tests/Sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace qovtest {

class WatchdogFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Sandbox::usable() || !sh("test -x /sbin/ifup"))
            GTEST_SKIP() << "needs root, namespaces and ifupdown";
        m_box = std::make_unique<Sandbox>();
        m_ns = m_box->netns("lmA");
        m_peer = m_box->netns("lmB");
        ASSERT_FALSE(m_ns.empty());
        ASSERT_FALSE(m_peer.empty());
        m_box->layer("/run");
        m_box->prepare("mkdir -p /run/network /run/dhcpcd");
        interfaces("auto lo\nauto v0\niface v0 inet static\n    address 10.231.0.2\n    netmask 255.255.255.0\n");
        shutdownExits(0);
    }
    void TearDown() override
    {
        for (pid_t p : m_orphans)
            qovtest::signalOne(p, SIGKILL);
        m_box.reset();
    }

    void interfaces(const std::string& text) { m_box->file("/etc/network/interfaces", text); }
    // The stand-in records each call's arguments as one line and exits with `code`.
    void shutdownExits(int code)
    {
        m_box->file(
            "/usr/sbin/shutdown",
            "#!/bin/sh\necho \"$@\" >> " + m_box->dir() + "/shutdown.calls\nexit " + std::to_string(code) + "\n", 0755);
    }
    // What the stand-in recorded, waiting a moment for a call that was just logged as started.
    std::string shutdownCalls()
    {
        for (int i = 0; i < 100 && readFile(m_box->dir() + "/shutdown.calls").empty(); ++i)
            usleep(50000);
        return readFile(m_box->dir() + "/shutdown.calls");
    }

    // The veth pair v0 (watched, in the daemon's namespace) and v1 (in the peer's).
    // The kernel sets a new link's operational state from its link-watch work, which it runs at
    // most once a second (later when other links change meanwhile, as on a loaded machine); until
    // then the state is unknown, which reads as running, so a daemon that set v0 up at once saw
    // its link on without a peer. The pair is made in the peer's namespace and v0 moved into the
    // daemon's once its state is set.
    bool makePair()
    {
        if (!m_box->ip(m_peer, "link add v0 type veth peer name v1"))
            return false;
        for (int i = 0; i < 500; ++i) {
            const std::string shown = shOut("ip -n " + m_peer + " -o link show v0");
            if (shown.find(" state ") != std::string::npos && shown.find(" state UNKNOWN ") == std::string::npos)
                return m_box->ip(m_peer, "link set v0 netns " + m_ns);
            usleep(20000);
        }
        return false;
    }
    bool peerUp() { return m_box->ip(m_peer, "link set v1 up"); }
    // v0 up with the peer up and a routable address, before the daemon starts.
    bool configuredPair()
    {
        bool ok = makePair() && peerUp() && m_box->ip(m_ns, "addr add 10.231.0.2/24 dev v0") &&
                  m_box->ip(m_ns, "link set v0 up");
        for (int i = 0; ok && i < 100; ++i) { // the carrier comes a moment later
            if (shOut("ip -n " + m_ns + " -o link show v0").find("LOWER_UP") != std::string::npos)
                return true;
            usleep(50000);
        }
        return false;
    }

    pid_t start(std::vector<std::string> args)
    {
        args.insert(args.begin(), QOV_LINKMINDER_BIN);
        m_pid = m_box->start(m_ns, args);
        return m_pid;
    }
    // How long a wait for something that must happen may take before the test gives up: far
    // above the normal cost, for a machine loaded by parallel builds and tests.
    static constexpr int kPatience = 60;

    long waitLog(const std::string& text, double seconds = kPatience, size_t from = 0)
    {
        return m_box->waitLog(text, seconds, from);
    }
    std::string logs() { return m_box->logText(); }
    // The statuses of the watched link in the order the daemon saw them.
    std::vector<int> statuses()
    {
        std::vector<int> out;
        for (auto& l : m_box->logs()) {
            size_t p = l.find("status changed from ");
            if (p == std::string::npos)
                continue;
            size_t to = l.find(" to ", p);
            out.push_back(std::stoi(l.substr(to + 4)));
        }
        return out;
    }

    // A process that is not the test's child (so no zombie stays behind when it is killed),
    // running a copy of sleep under the command name `comm`.
    pid_t orphan(const std::string& comm)
    {
        std::string path = m_box->dir() + "/" + comm;
        sh("cp /bin/sleep " + path);
        int fds[2];
        if (pipe(fds) != 0)
            return -1;
        pid_t mid = fork();
        if (mid == 0) {
            setsid();
            pid_t leaf = fork();
            if (leaf == 0) {
                int nul = open("/dev/null", O_RDWR);
                dup2(nul, 0);
                dup2(nul, 1);
                dup2(nul, 2);
                execl(path.c_str(), comm.c_str(), "120", nullptr);
                _exit(127);
            }
            write(fds[1], &leaf, sizeof leaf);
            _exit(0);
        }
        close(fds[1]);
        pid_t leaf = -1;
        read(fds[0], &leaf, sizeof leaf);
        close(fds[0]);
        waitpid(mid, nullptr, 0);
        if (leaf <= 0)
            return -1;
        m_orphans.push_back(leaf);
        usleep(100000);
        return leaf;
    }
    static bool exists(pid_t p)
    {
        std::string st = readFile("/proc/" + std::to_string(p) + "/stat");
        return !st.empty() && st.find(") Z") == std::string::npos;
    }

    std::unique_ptr<Sandbox> m_box;
    std::string m_ns, m_peer;
    pid_t m_pid = -1;
    std::vector<pid_t> m_orphans;
};

} // namespace qovtest
