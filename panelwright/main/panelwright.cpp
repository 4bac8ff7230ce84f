// panelwright: the display manager daemon; sets display modes and shows the splash images until the
// player takes the outputs over.
#include "daemonsupport/DaemonUser.h"
#include "daemonsupport/ProcessCaps.h"
#include "modeset/DrmDevice.h"
#include "modeset/LogFile.h"
#include "modeset/Syslog.h"
#include "modeset/ThreadSched.h"
#include "panelwright/DisplayManager.h"
#include "panelwright/MainLoop.h"
#include "panelwright/Options.h"

#include <fcntl.h>
#include <glib.h>
#include <grp.h>
#include <libdaemon/dfork.h>
#include <libdaemon/dpid.h>
#include <libdaemon/dsignal.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* kIdentity = "panelwright";
constexpr const char* kPidFile = "/var/run/panelwright/panelwright.pid";
constexpr const char* kGroup = "panelwright";
constexpr const char* kDefaultUser = "panelwright";

// libdaemon asks for the PID file's name through a function pointer; this is the one used unless
// --kill installs its own.
const char* pid_file_path()
{
    return kPidFile;
}

// The run directory is writable by the group panelwright, so its members could plant a PID file
// naming any process. --kill signals only what a regular file of root's (it is made before the user
// switch) or of this user names, and reads it through the descriptor checked here, so that the name
// cannot be swapped in between. Sets errno and returns false for a file it does not trust.
std::string g_killPidFile;

// The string is global because libdaemon uses the returned pointer after this function has ended.
const char* kill_pid_file_path()
{
    return g_killPidFile.c_str();
}

bool use_trusted_pid_file()
{
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported as EPERM below. O_NONBLOCK keeps
    // the open from hanging on a FIFO that has no writer.
    const int fd = open(kPidFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            errno = EPERM;
        // A missing file is for the kill itself to report.
        return errno == ENOENT;
    }
    struct stat st;
    // Looks at the open descriptor, not at the name. errno is set after close, which could
    // overwrite it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid())) {
        close(fd);
        errno = EPERM;
        return false;
    }
    // Kept open until exit: libdaemon reopens the checked file through it.
    g_killPidFile = "/proc/self/fd/" + std::to_string(fd);
    daemon_pid_file_proc = kill_pid_file_path;
    return true;
}

// atexit needs a function returning void, and libdaemon's returns int.
void remove_pid_file()
{
    daemon_pid_file_remove();
}

// 0775, group panelwright (whatever user the daemon runs as), owner unchanged. False with errno.
bool create_run_directory()
{
    if (mkdir(PANELWRIGHT_RUN_DIR, 0775) != 0 && errno != EEXIST)
        return false;
    // mkdir's mode is cut by the umask (077 would leave 0700), and a directory that already exists
    // keeps its old mode, so the mode is set again here.
    if (chmod(PANELWRIGHT_RUN_DIR, 0775) != 0)
        return false;
    // getgrnam returns null both for an error and for an unknown group; a cleared errno tells them
    // apart, and the unknown group becomes ENOENT.
    errno = 0;
    struct group* gr = getgrnam(kGroup);
    if (!gr) {
        if (errno == 0)
            errno = ENOENT;
        return false;
    }
    return chown(PANELWRIGHT_RUN_DIR, uid_t(-1), gr->gr_gid) == 0;
}

} // namespace

// The order of the steps matters. The fork comes before the run directory and the PID file, so
// that the file names the daemon itself. Both of these and the real-time limit come before the
// user switch, while the starting user's rights still apply. Capabilities are reduced after the
// switch, and only then is the display manager started.
int main(int argc, char** argv)
{
    flog::LogFile stderrLogger(stderr);
    daemon_pid_file_ident = kIdentity;
    daemon_pid_file_proc = pid_file_path;

    auto options = std::make_unique<Options>();
    GError* error = nullptr;
    if (!options->parse(argc, argv, &error)) {
        g_message("failed parsing command line: %s", error ? error->message : "unknown error");
        g_clear_error(&error);
        return 1;
    }

    if (options->kill) {
        if (!use_trusted_pid_file() || daemon_pid_file_kill_wait(SIGTERM, 5) < 0) {
            g_message("failed to kill daemon: %s", strerror(errno));
            return 1;
        }
        return 0;
    }

    // Opened before the fork and the user switch, so the child inherits a stream opened with the
    // starting user's rights.
    std::unique_ptr<flog::LogFile> fileLogger;
    if (options->logfile) {
        try {
            fileLogger = std::make_unique<flog::LogFile>(options->logfile);
        } catch (const std::exception& e) {
            stderrLogger.log(flog::Error, "failed to open log file '%s': %s", options->logfile, e.what());
            return 1;
        }
    }

    std::unique_ptr<flog::Syslog> syslogLogger;
    const bool daemonize = options->daemon;
    if (!daemonize) {
        if (options->debug)
            g_setenv("G_MESSAGES_DEBUG", "all", FALSE);
    } else {
        // LOG_PERROR also shows startup messages on the terminal; the daemon reopens the log
        // without it further down.
        openlog(kIdentity, LOG_PID | LOG_PERROR, LOG_DAEMON);
        syslogLogger = std::make_unique<flog::Syslog>();
        // Ignored and blocked signals are inherited from the calling process, so both are reset.
        // The -1 ends an empty list of exceptions.
        if (daemon_reset_sigs(-1) < 0 || daemon_unblock_sigs(-1) < 0) {
            syslogLogger->log(flog::Warning, "failed to reset and unblock signals: %s", strerror(errno));
            return 1;
        }
        const pid_t running = daemon_pid_file_is_running();
        if (running > 0) {
            syslogLogger->log(flog::Warning, "daemon already running with PID %u", unsigned(running));
            return 1;
        }
        // The pipe for the status has to exist before the fork, so that parent and child share it.
        if (daemon_retval_init() < 0) {
            syslogLogger->log(flog::Error, "failed to initialize for forking");
            return 1;
        }
        const pid_t pid = daemon_fork();
        if (pid < 0) {
            syslogLogger->log(flog::Error, "failed to fork: %s", strerror(errno));
            daemon_retval_done();
            return 1;
        }
        if (pid > 0) {
            // The parent waits up to 10 seconds for the child's status and exits with it. If the
            // manager fails to start, the child sends 1, and the parent logs that and returns 1.
            const int status = daemon_retval_wait(10);
            if (status == -1) {
                syslogLogger->log(flog::Error, "failed to receive status from forked daemon");
                return 1;
            }
            if (status != 0) {
                syslogLogger->log(flog::Error, "forked daemon failed (%d)", status);
                return status;
            }
            return 0;
        }
    }

    // A log file wins over syslog, and stderr serves only in the foreground without a log file.
    // The casts give the branches a common type.
    flog::Logger* logger = fileLogger  ? static_cast<flog::Logger*>(fileLogger.get())
                           : daemonize ? static_cast<flog::Logger*>(syslogLogger.get())
                                       : &stderrLogger;
    logger->debug = options->debug;
    logger->setAsGlibDefaultHandler();

    DisplayManager::Info info;
    options->apply(info, logger);

    // In the daemon every failure from here on reaches the waiting parent as status 1.
    auto fail = [&] {
        if (daemonize)
            daemon_retval_send(1);
        return 1;
    };

    if (daemonize) {
        openlog(kIdentity, LOG_PID, LOG_DAEMON);
        // Without a log file keep is -1, which ends the list of descriptors to spare at once. With
        // one, its descriptor must be listed or logging would stop here.
        const int keep = fileLogger ? fileno(fileLogger->stream()) : -1;
        if (daemon_close_all(keep, -1) < 0) {
            logger->log(flog::Error, "failed to close unneeded file descriptors: %s", strerror(errno));
            return fail();
        }
        if (!create_run_directory()) {
            logger->log(flog::Error, "failed creating run directory: %s", strerror(errno));
            return fail();
        }
        if (daemon_pid_file_create() < 0) {
            logger->log(flog::Error, "could not create PID file: %s", strerror(errno));
            return fail();
        }
        // Registered only once the file has been created, so a failed creation does not remove a
        // file that belongs to another process.
        atexit(remove_pid_file);
    }

    const int rtprio = ThreadSched::getRealtimePrio();
    const struct rlimit limit = {rlim_t(rtprio), rlim_t(rtprio)};
    // A negative priority is caught before setrlimit is called, since converted to rlim_t it would
    // be a huge limit. Failure here is only a warning.
    if (rtprio < 0 || setrlimit(RLIMIT_RTPRIO, &limit) != 0)
        g_warning("failed to set real-time priority limit (%s), may fail to set real-time scheduling later",
                  rtprio < 0 ? "unknown priority" : g_strerror(errno));

    // Leaving root would normally clear the permitted capabilities; they are kept so that
    // CAP_SYS_ADMIN is still there for the next step.
    if (!options->no_switch_user &&
        daemon_user_switch(options->user ? options->user : kDefaultUser, DAEMON_USER_SWITCH_KEEP_CAPS) != 0)
        return fail();
    if (!ProcessCaps::keepOnly({CAP_SYS_ADMIN})) {
        logger->log(flog::Error, "failed to drop capabilities: %s", strerror(errno));
        return fail();
    }

    modeset::init(logger);
    auto manager = std::make_unique<DisplayManager>(info);
    try {
        manager->start();
    } catch (const std::exception& e) {
        logger->log(flog::Error, "Display manager faild to start: %s", e.what());
        // The manager is destroyed before the library is shut down, as on the normal way out.
        manager.reset();
        modeset::fini();
        return fail();
    }

    if (daemonize) {
        // Sent only after start() has returned, so the command that launched the daemon succeeds
        // only if the manager started.
        daemon_retval_send(0);
        logger->log(flog::Info, "%s started with PID %d", kIdentity, int(getpid()));
    }

    {
        // The block ends the loop's life, and with it the signal sources, before the manager is
        // stopped.
        MainLoop loop(logger);
        loop.run();
    }
    manager->stop();
    manager.reset();
    modeset::fini();
    options.reset();
    return 0;
}
