#include "device/svglib/web/devtools/BrowserProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace devtools {

bool lookUpUser(const std::string& name, uid_t& uid, gid_t& gid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

bool BrowserProcess::start(const LaunchOptions& o, std::string& error)
{
    if (m_pid > 0) {
        error = "already running";
        return false;
    }
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<char*> argv, envp;
    std::string arg0 = o.program;
    argv.push_back(arg0.data());
    std::vector<std::string> args = o.args, env = o.env;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string dir = o.workingDir.empty() ? "/" : o.workingDir;
    const std::string log = o.logFile.empty() ? "/dev/null" : o.logFile;
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            ::close(fd);
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        // A player that dies without its destructors must not leave the browser running.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Move the pipe ends above 4 first, so that the dup2 calls below cannot clobber them.
        int r = fcntl(toChild[0], F_DUPFD_CLOEXEC, 10);
        int w = fcntl(fromChild[1], F_DUPFD_CLOEXEC, 10);
        if (r < 0 || w < 0 || in < 0)
            _exit(126);
        dup2(in, 0);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        dup2(r, 3);
        dup2(w, 4);
        // Nothing else of the player reaches the browser.
        syscall(SYS_close_range, 5u, ~0u, 0u);
        if (o.switchUser) {
            if (setgroups(0, nullptr) != 0 || setresgid(o.gid, o.gid, o.gid) != 0 ||
                setresuid(o.uid, o.uid, o.uid) != 0)
                _exit(125);
            // The kernel forgets the parent-death signal when the user changes.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
        }
        if (chdir(dir.c_str()) != 0)
            _exit(124);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_pid = pid;
    m_nWriteFd = toChild[1];
    m_nReadFd = fromChild[0];
    return true;
}

int BrowserProcess::takeWriteFd()
{
    int fd = m_nWriteFd;
    m_nWriteFd = -1;
    return fd;
}

int BrowserProcess::takeReadFd()
{
    int fd = m_nReadFd;
    m_nReadFd = -1;
    return fd;
}

bool BrowserProcess::running()
{
    if (m_pid <= 0)
        return false;
    if (!ended(m_pid))
        return true;
    reap();
    return false;
}

bool BrowserProcess::ended(pid_t pid)
{
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == pid;
}

void BrowserProcess::reap()
{
    // The group is signalled before its leader is reaped, so that its id cannot have been
    // reused: helpers left in it go with their browser.
    kill(-m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
}

void BrowserProcess::stop(std::chrono::milliseconds grace)
{
    for (int* fd : {&m_nWriteFd, &m_nReadFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (m_pid <= 0)
        return;
    kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline && !ended(m_pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    reap();
}

} // namespace devtools
