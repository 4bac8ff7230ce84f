// devtools::BrowserProcess: a browser started as a child with its debugging pipe on the
// child's descriptors 3 (it reads commands) and 4 (it writes replies and events), in a process
// group of its own, with exactly the environment given, optionally switched to an unprivileged
// user first. The owner stops it (stop, or the destructor): never a signal by name. One owner
// thread.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace devtools {

struct LaunchOptions {
    std::string program;            // absolute path of the executable
    std::vector<std::string> args;  // after argv[0]
    std::vector<std::string> env;   // the whole environment, "NAME=value"
    std::string workingDir;         // empty: "/"
    std::string logFile;            // standard output and error; empty: /dev/null
    bool switchUser = false;        // take uid, gid (and no supplementary groups) before exec
    uid_t uid = 0;
    gid_t gid = 0;
};

class BrowserProcess {
public:
    BrowserProcess() = default;
    ~BrowserProcess() { stop(std::chrono::milliseconds(2000)); }
    BrowserProcess(const BrowserProcess&) = delete;
    BrowserProcess& operator=(const BrowserProcess&) = delete;

    // Forks and execs; false with the reason when the pipes or the fork fail (an exec failure
    // shows as the child ending with status 127 and the pipe closing).
    bool start(const LaunchOptions& options, std::string& error);

    // The parent's ends of the pipe, handed over once (the caller then owns them); -1 after.
    int takeWriteFd();
    int takeReadFd();

    pid_t pid() const { return m_pid; }
    // True while the child has not ended (reaps it when it has).
    bool running();
    // SIGTERM to the child's process group, up to `grace` for it to end, then SIGKILL to the
    // group; the child is reaped. Harmless when not running.
    void stop(std::chrono::milliseconds grace);

private:
    static bool ended(pid_t pid);
    void reap();

    pid_t m_pid = -1;
    int m_nWriteFd = -1, m_nReadFd = -1;
};

// The account's ids; false when there is no such user.
bool lookUpUser(const std::string& name, uid_t& uid, gid_t& gid);

} // namespace devtools
