// ChildProcess: runs one outside program, in the foreground with its output logged line by line or
// detached in the background, and records how it ended. Main thread only.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace updater {

class ChildProcess {
public:
    // Argument 0 is the last path component of program. The program is searched in
    // SystemPaths::ms_strProgramPath, never in the caller's PATH.
    explicit ChildProcess(const std::string& program);

    void addArg(const std::string& arg) { m_vArgs.push_back(arg); }
    // True when the child was forked; then exited(), signalled() and exitCode() tell how it ended.
    bool run();
    bool startBackground();
    bool wait();

    bool exited() const { return m_bExited; }
    bool signalled() const { return m_bSignalled; }
    int exitCode() const { return m_iExitCode; }
    pid_t pid() const { return m_pid; }
    const std::vector<std::string>& args() const { return m_vArgs; }

private:
    void resetState();
    [[noreturn]] void execChild();

    std::string m_strProgram;
    std::vector<std::string> m_vArgs;
    pid_t m_pid = 0;
    int m_iExitCode = -1;
    bool m_bExited = false;
    bool m_bSignalled = false;
};

// Restores SIGPIPE's default action; perror and false on failure. For use in a forked child.
bool resetSigpipe();

} // namespace updater
