// ChildProcess: runs a test body in a forked child and returns what it wrote (test helper). Used
// where the body changes process-wide state that cannot be undone (ids, mounts).
#pragma once

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace dstest {

// The body's text, with "\nchild failed" appended when the child did not exit 0. The child is
// killed after `seconds` so that it never outlives the test.
inline std::string inChild(const std::function<std::string()>& body, unsigned seconds = 20)
{
    int fd[2];
    if (pipe(fd) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        alarm(seconds);
        std::string out = body();
        (void)!write(fd[1], out.data(), out.size());
        _exit(0);
    }
    close(fd[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += "\nchild failed";
    return out;
}

} // namespace dstest
