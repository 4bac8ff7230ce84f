// Serial lines for the tests: a socat pseudo-terminal pair in a scratch folder (killing socat
// unplugs the line, starting it again replugs it), the python3-serial display peer on its far
// end, and a shell pipeline run in a process group of its own (for cu). Everything the helpers
// start is stopped by its own process (group) id when the helper goes away.
#pragma once

#include "device/resac/tests/LoopbackServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace comport::test {

inline bool isCharDevice(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// "<dir>/ttyTEST0" for the player, "<dir>/peer" for the far end.
class SocatLine {
public:
    explicit SocatLine(const std::string& dir) : m_strDir(dir) {}
    ~SocatLine() { unplug(); }

    bool plug()
    {
        m_proc.start({"socat", "-d", "-d", "pty,raw,echo=0,link=" + device(), "pty,raw,echo=0,link=" + peer()},
                     m_strDir + "/socat.log");
        return waitFor([this] { return isCharDevice(device()) && isCharDevice(peer()); });
    }
    void unplug()
    {
        m_proc.stop();
        waitFor([this] { return access(device().c_str(), F_OK) != 0; }, std::chrono::seconds(5));
    }
    std::string device() const { return m_strDir + "/ttyTEST0"; }
    std::string peer() const { return m_strDir + "/peer"; }

private:
    std::string m_strDir;
    qovtest::ChildProcess m_proc;
};

// The python3-serial display peer (tests/data/display-peer.py) on a line's far end.
class DisplayPeer {
public:
    DisplayPeer(const std::string& line, const std::string& dir, const std::string& mode = "display")
        : m_strWire(dir + "/wire-" + mode), m_strReady(dir + "/ready-" + mode)
    {
        m_proc.start({qovtest::kPython3, std::string(QOV_TEST_DATA) + "/display-peer.py", line, m_strReady, m_strWire,
                      mode},
                     dir + "/peer-" + mode + ".log");
        m_bReady = waitFor([this] { return access(m_strReady.c_str(), F_OK) == 0 || m_proc.exited(); }) &&
                   access(m_strReady.c_str(), F_OK) == 0;
    }
    bool ready() const { return m_bReady; }
    // Everything the peer received (display mode) or the byte count (sink mode).
    std::string wire() const { return qovtest::fileText(m_strWire); }

private:
    std::string m_strWire, m_strReady;
    qovtest::ChildProcess m_proc;
    bool m_bReady = false;
};

// `sh -c command` in a process group of its own, output to a file; stopped by group id.
class ShellGroup {
public:
    ShellGroup(const std::string& command, const std::string& output)
    {
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(1);
            setpgid(0, 0);
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (m_pid > 0)
            setpgid(m_pid, m_pid);
    }
    ~ShellGroup() { stop(); }
    // SIGTERM to the group and the shell reaped; the rest of the group may still be cleaning up.
    void terminate()
    {
        if (m_pid <= 0 || m_bTerminated)
            return;
        m_bTerminated = true;
        kill(-m_pid, SIGTERM);
        for (int i = 0; i < 250 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void stop()
    {
        if (m_pid <= 0)
            return;
        terminate();
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_bTerminated = false;
};

} // namespace comport::test
