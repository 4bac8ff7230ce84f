#include "linkminder/Command.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

extern char** environ;

namespace linkminder {

namespace {
constexpr size_t kOutputPiece = 1023; // longest piece of child output logged as one line
}

int run_command(const char* program, const std::vector<std::string>& args, const char* label)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    errno = ENOMEM; // a start failure that sets nothing reads as out of memory
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        syslog(LOG_ERR, "failed to start %s: %m", label);
        return 1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program, &fa, &at, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(fds[1]);
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "failed to start %s: %m", label);
        close(fds[0]);
        return 1;
    }
    FILE* out = fdopen(fds[0], "r");
    if (out) {
        char piece[kOutputPiece + 1];
        while (fgets(piece, sizeof piece, out)) {
            piece[strcspn(piece, "\n")] = 0;
            syslog(LOG_INFO, "%s: %s", label, piece);
        }
        fclose(out);
    } else {
        close(fds[0]);
    }
    int st = 0;
    pid_t r;
    while ((r = waitpid(pid, &st, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        syslog(LOG_ERR, "failed getting %s exit status: %m", label);
        return -1;
    }
    if (WIFSIGNALED(st)) {
        syslog(LOG_ERR, "%s was terminated by signal #%i (%s)", label, WTERMSIG(st), strsignal(WTERMSIG(st)));
        return -1;
    }
    if (WIFEXITED(st) && WEXITSTATUS(st) != 0) {
        syslog(LOG_ERR, "%s failed with exit code %i", label, WEXITSTATUS(st));
        return WEXITSTATUS(st);
    }
    return 0;
}

} // namespace linkminder
