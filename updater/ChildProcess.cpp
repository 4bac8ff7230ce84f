/*
 * Forks and executes one program, either logging its output through a pipe or leaving it detached
 * in its own session. run() and startBackground() both start with resetState(), fork, arrange the
 * child's descriptors and end the child's path in execChild(), which doesn't return. In the
 * parent, run() drains the pipe and then calls wait() itself, while after startBackground() that
 * call is left to the caller. A non-zero m_pid marks a child not yet waited for, and the exit
 * fields describe a child only after wait() has collected it.
 */
#include "updater/ChildProcess.h"

#include "updater/Logger.h"
#include "updater/SystemPaths.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace updater {

ChildProcess::ChildProcess(const std::string& program) : m_strProgram(program)
{
    // "/usr/bin/tool" gives argument 0 "tool"; a name without a slash is taken whole.
    size_t slash = program.rfind('/');
    m_vArgs.push_back(slash == std::string::npos ? program : program.substr(slash + 1));
}

bool resetSigpipe()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    // An ignored signal stays ignored across exec, so without this the program could inherit that
    // setting from the updater.
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGPIPE, &sa, nullptr) != 0) {
        perror("failed resetting SIGPIPE");
        return false;
    }
    return true;
}

void ChildProcess::resetState()
{
    // The PID is forgotten below, so call wait() before reusing the object: afterwards it can't
    // collect the earlier child.
    if (m_pid != 0)
        logMessage(WARNING, "Did not wait on previously spawned helper");
    m_pid = 0;
    m_iExitCode = -1;
    m_bExited = false;
    m_bSignalled = false;
}

void ChildProcess::execChild()
{
    // The pointers borrow the strings in m_vArgs, which must stay untouched until exec replaces
    // the process image.
    std::vector<char*> argv;
    for (auto& a : m_vArgs)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Programs run as root: the search path is ours, never inherited.
    setenv("PATH", SystemPaths::ms_strProgramPath.c_str(), 1);
    // Returns only on failure. Under run() standard error is already the pipe, so the perror text
    // ends up in the parent's log.
    execvp(m_strProgram.c_str(), argv.data());
    perror(m_strProgram.c_str());
    // Unlike exit(), this skips the exit handlers and static destructors copied from the parent.
    _exit(1);
}

bool ChildProcess::run()
{
    resetState();
    int fds[2];
    // Both ends close on exec; the copies dup2 makes don't carry that flag, so the program keeps
    // just its standard descriptors.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed creating pipe to run '%s' (%s)", m_strProgram.c_str(), err.c_str());
        return false;
    }
    // Text still buffered at the fork would exist in both processes and could be written twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed forking to run '%s' (%s)", m_strProgram.c_str(), err.c_str());
        close(fds[0]);
        close(fds[1]);
        m_pid = 0;
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        resetSigpipe();
        int nul = open("/dev/null", O_RDONLY);
        if (nul < 0) {
            perror("failed opening /dev/null");
            _exit(1);
        }
        if (dup2(nul, STDIN_FILENO) < 0) {
            perror("failed redirecting stdin to /dev/null");
            _exit(1);
        }
        // With descriptor 0 closed beforehand, open can return 0 itself; closing it then would
        // take standard input away again.
        if (nul != STDIN_FILENO)
            close(nul);
        if (dup2(fds[1], STDOUT_FILENO) < 0 || dup2(fds[1], STDERR_FILENO) < 0) {
            perror("failed redirecting stdout/stderr to pipe");
            _exit(1);
        }
        if (fds[1] != STDOUT_FILENO && fds[1] != STDERR_FILENO)
            close(fds[1]);
        execChild();
    }
    m_pid = pid;
    logMessage(DEBUG, "started child '%s' with PID %i", m_strProgram.c_str(), static_cast<int>(pid));
    // While the parent holds a write end, the read loop below would never see the end of the pipe.
    close(fds[1]);
    FILE* in = fdopen(fds[0], "r");
    if (in) {
        bool headerDone = false;
        char line[1024];
        while (fgets(line, sizeof line, in)) {
            size_t len = strlen(line);
            if (len < 2)
                continue;
            if (line[len - 1] == '\n')
                line[len - 1] = '\0';
            // Reading goes on even when nothing is logged, because a full pipe would block the
            // child.
            if (!logEnabled(INFO))
                continue;
            if (!headerDone) {
                logMessage(INFO, "%s output:", m_strProgram.c_str());
                headerDone = true;
            }
            logMessage(INFO, "  %s", line);
        }
        if (ferror(in))
            logMessage(ERROR, "failed reading output from child, closing pipe");
        fclose(in);
    } else {
        std::string err = errnoText();
        logMessage(ERROR, "cannot read output from child: %s", err.c_str());
        // Without a stream the output is thrown away, yet still drained so that the child can
        // finish before wait().
        char buf[1024];
        for (;;) {
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                std::string e = errnoText();
                logMessage(ERROR, "error reading child output (%s), closing pipe", e.c_str());
            }
            if (n <= 0)
                break;
        }
        close(fds[0]);
    }
    // The result doesn't affect the return value: a program that can't be executed still gives
    // true, with exited() set and exitCode() 1.
    wait();
    return true;
}

bool ChildProcess::startBackground()
{
    resetState();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed forking to run '%s' (%s)", m_strProgram.c_str(), err.c_str());
        m_pid = 0;
        return false;
    }
    if (pid > 0) {
        m_pid = pid;
        logMessage(DEBUG, "started background child '%s' with PID %i", m_strProgram.c_str(), static_cast<int>(pid));
        return true;
    }
    // A new session has no controlling terminal, which separates the child from the updater's one.
    if (setsid() < 0)
        perror("setting a new session");
    resetSigpipe();
    int nul = open("/dev/null", O_RDWR);
    if (nul < 0) {
        perror("failed opening /dev/null");
        _exit(1);
    }
    if (dup2(nul, STDIN_FILENO) < 0 || dup2(nul, STDOUT_FILENO) < 0 || dup2(nul, STDERR_FILENO) < 0) {
        perror("failed redirecting stdout/stderr to pipe");
        _exit(1);
    }
    if (nul > STDERR_FILENO)
        close(nul);
    execChild();
}

bool ChildProcess::wait()
{
    if (m_pid == 0)
        return false;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // Cleared on failure too, so a repeated wait() returns false at once.
        m_pid = 0;
        std::string err = errnoText();
        logMessage(ERROR, "failed recovering child exit status (%s)", err.c_str());
        return false;
    }
    m_pid = 0;
    if (WIFEXITED(status)) {
        m_bExited = true;
        m_iExitCode = WEXITSTATUS(status);
        logMessage(DEBUG, "child '%s' exited with code %i", m_strProgram.c_str(), m_iExitCode);
    } else if (WIFSIGNALED(status)) {
        m_bSignalled = true;
        // The code now holds a signal number: 9 with signalled() means killed by signal 9, while 9
        // with exited() is the program's own status.
        m_iExitCode = WTERMSIG(status);
        logMessage(ERROR, "child '%s' terminated by signal %i", m_strProgram.c_str(), m_iExitCode);
    } else {
        logMessage(ERROR, "child '%s' terminated by unknown reason", m_strProgram.c_str());
    }
    return true;
}

} // namespace updater
