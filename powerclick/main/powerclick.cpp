// powerclick: gives the power button its meaning (2 clicks power off, 5 recovery, 10 factory
// reset).
#include "powerclick/src/Handler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <libdaemon/dfork.h>
#include <libdaemon/dlog.h>
#include <libdaemon/dpid.h>
#include <libdaemon/dsignal.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr const char* IDENT = "powerclick";

void usage()
{
    printf("%s: [-h] [-k] [-d] [-n] [-F] [-C <cmd>] [-R <cmd>]\n"
           "System input events handler.\n"
           "Options:\n"
           "  -h\t\tShow this message and exit.\n"
           "  -k\t\tKill running instances and exit.\n"
           "  -d\t\tLog debug messages.\n"
           "  -n\t\tDry-run, skip any actions.\n"
           "  -F\t\tStay in the foreground, do not daemonize.\n"
           "  -C <cmd>\tCommand to do a restart in recovery console.\n"
           "  -R <cmd>\tCommand to do a restart with reset to factory defaults.\n",
           IDENT);
}

// Has libdaemon catch the three stop signals and hand them out through a descriptor, which the
// handler polls. The 0 ends the argument list.
bool registerSignals()
{
    if (daemon_signal_init(SIGINT, SIGTERM, SIGQUIT, 0) < 0) {
        daemon_log(LOG_ERR, "Could not register signal handlers (%s)", strerror(errno));
        return false;
    }
    return true;
}

} // namespace

// Reads the options, then either stops a running instance (-k) or runs the handler, in a forked
// daemon or, with -F, in this process. When daemonizing, the parent stays until the child reports
// 0 or 1 and exits with that status, so the caller learns whether the start worked.
int main(int argc, char** argv)
{
    daemon_log_ident = IDENT;
    // libdaemon derives the PID file's name from this, so it has to be set before the kill and
    // running checks below.
    daemon_pid_file_ident = IDENT;
    powerclick::Handler::Config cfg;
    bool kill = false, foreground = false;
    opterr = 0;
    int c;
    // The leading colon makes getopt() return ':' for a missing argument and '?' for an unknown
    // option. With opterr 0 it prints nothing itself, and the messages go through daemon_log().
    while ((c = getopt(argc, argv, ":hdnFkR:C:")) != -1) {
        switch (c) {
        case 'h':
            usage();
            return 0;
        case 'k':
            kill = true;
            break;
        case 'd':
            cfg.debug = true;
            daemon_set_verbosity(LOG_DEBUG);
            break;
        case 'n':
            cfg.dryRun = true;
            break;
        case 'F':
            foreground = true;
            break;
        case 'C':
            cfg.recoveryCmd = optarg;
            break;
        case 'R':
            cfg.factoryResetCmd = optarg;
            break;
        case ':':
            daemon_log(LOG_ERR, "missing argument for option '%c'", optopt);
            return 1;
        default:
            daemon_log(LOG_ERR, "invalid option '%c'", optopt);
            return 1;
        }
    }
    // Acted on after the options are read, so a wrong option after -k ends with status 1 and
    // nothing is signalled.
    if (kill) {
        if (daemon_pid_file_kill_wait(SIGTERM, 5) < 0) {
            daemon_log(LOG_WARNING, "failed to kill daemon: %s", strerror(errno));
            return 1;
        }
        return 0;
    }

    bool daemonized = false;
    if (!foreground) {
        // Blocked and ignored signals are inherited, so a starter that had blocked SIGTERM would
        // leave the daemon deaf to it. The -1 ends an empty list of exceptions.
        if (daemon_reset_sigs(-1) < 0 || daemon_unblock_sigs(-1) < 0) {
            daemon_log(LOG_ERR, "failed to reset and unblock signals: %s", strerror(errno));
            return 1;
        }
        pid_t running = daemon_pid_file_is_running();
        if (running >= 0) {
            daemon_log(LOG_ERR, "daemon already running with PID %u", static_cast<unsigned>(running));
            return 1;
        }
        // Sets up the pipe for the child's status; it must exist before the fork so that both
        // processes hold it.
        if (daemon_retval_init() < 0) {
            daemon_log(LOG_ERR, "failed to initialize for forking");
            return 1;
        }
        pid_t pid = daemon_fork();
        if (pid < 0) {
            daemon_log(LOG_ERR, "failed to fork: %s", strerror(errno));
            daemon_retval_done();
            return 1;
        }
        if (pid > 0) {
            int ret = daemon_retval_wait(10);
            if (ret < 0) {
                daemon_log(LOG_ERR, "failed to receive status from forked daemon");
                return 1;
            }
            if (ret != 0)
                daemon_log(LOG_ERR, "forked daemon failed (%i)", ret);
            return ret;
        }
        daemonized = true;
        if (daemon_close_all(-1) < 0) {
            daemon_log(LOG_ERR, "failed to close unneeded file descriptors: %s", strerror(errno));
            daemon_retval_send(1);
            return 1;
        }
        // Done in the child, so that the file holds the daemon's PID. Its removal is registered
        // only once it was made, so that a failed creation does not delete another instance's
        // file.
        if (daemon_pid_file_create() < 0) {
            daemon_log(LOG_ERR, "could not create PID file: %s", strerror(errno));
            daemon_retval_send(1);
            return 1;
        }
        atexit([] { daemon_pid_file_remove(); });
        // The signal descriptor must exist before handler.init() puts it into the poll set.
        if (!registerSignals()) {
            daemon_retval_send(1);
            return 1;
        }
    } else if (!registerSignals()) {
        return 1;
    }

    // Declared before the handler that uses it, and so destroyed after it.
    powerclick::Platform platform;
    powerclick::Handler handler(cfg, platform);
    if (!handler.init()) {
        if (daemonized)
            daemon_retval_send(1);
        return 1;
    }
    // Sent only now, so that success in the parent means that handler.init() succeeded too.
    if (daemonized)
        daemon_retval_send(0);
    daemon_log(LOG_INFO, "%s started with PID %i", IDENT, static_cast<int>(getpid()));
    int status = handler.run();
    daemon_signal_done();
    return status;
}
