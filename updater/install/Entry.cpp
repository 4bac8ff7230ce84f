#include "updater/install/Entry.h"

#include "updater/ChildProcess.h"
#include "updater/DeviceFiles.h"
#include "updater/Logger.h"
#include "updater/SignalRegistry.h"
#include "updater/SystemPaths.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/URLFetcher.h"
#include "updater/install/Driver.h"
#include "updater/install/Hooks.h"
#include "updater/install/Status.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libxml/xmlversion.h>
#include <neon/ne_alloc.h>
#include <neon/ne_socket.h>
#include <new>
#include <popt.h>
#include <pwd.h>
#include <rpm/rpmcli.h>
#include <rpm/rpmlog.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace updater {

namespace {

struct Options {
    int quiet = 0, logToStderr = 0, checkOnly = 0, test = 0, noSigCheck = 0, noPkgSigCheck = 0, noMdSigCheck = 0,
        install = 0, ignoreRecommends = 0, noReboot = 0, background = 0, cacheOnly = 0, noCacheClean = 0,
        checkDbHeaders = 0, maxWait = 0, lockTimeout = 0;
    char* logLevel = nullptr;
    char* repo = nullptr;
    char* repoUrl = nullptr;
    char* logTo = nullptr;
    char* cacheDir = nullptr;
    char* confFile = nullptr;
};

Options g_opts;

struct poptOption g_table[] = {
    {"quiet", 'q', POPT_ARG_NONE, &g_opts.quiet, 0, "Do not output messages if nothing to be done.", nullptr},
    {"log-level", 'l', POPT_ARG_STRING, &g_opts.logLevel, 0,
     "Set the log level to one of trace, debug, info, warn, error or fatal.", nullptr},
    {"repo", 'r', POPT_ARG_STRING, &g_opts.repo, 0,
     "Use the specified repo from the configuration file instead of the default.", "repo-id"},
    {"repo-url", '\0', POPT_ARG_STRING, &g_opts.repoUrl, 0, "Override the URL for a specific repository ID.",
     "repo-id:url"},
    {"log-to-stderr", '\0', POPT_ARG_NONE, &g_opts.logToStderr, 0,
     "Output logs to stderr in addition to the outputs in the config file.", nullptr},
    {"log-to", '\0', POPT_ARG_STRING, &g_opts.logTo, 0, "Output logs also to the given file (not truncated)", "file"},
    {"check-only", 'n', POPT_ARG_NONE, &g_opts.checkOnly, 0,
     "Checks and reports if any updates are required, does not update any packages.", nullptr},
    {"test", 'N', POPT_ARG_NONE, &g_opts.test, 0, "Tests the updates but does not install them.", nullptr},
    {"no-sig-check", '\0', POPT_ARG_NONE, &g_opts.noSigCheck, 0,
     "disables checking of metadata and package signatures.", nullptr},
    {"no-pkg-sig-check", '\0', POPT_ARG_NONE, &g_opts.noPkgSigCheck, 0, "disables checking of package signatures.",
     nullptr},
    {"no-md-sig-check", '\0', POPT_ARG_NONE, &g_opts.noMdSigCheck, 0, "disables checking of metadata signatures.",
     nullptr},
    {"install", '\0', POPT_ARG_NONE, &g_opts.install, 0,
     "install packages given in command line if not yet installed, by default any packages given in the command "
     "line instead restrict the updates to just those packages.",
     nullptr},
    {"ignore-recommends", '\0', POPT_ARG_NONE, &g_opts.ignoreRecommends, 0,
     "ignore package recommends while solving dependencies.", nullptr},
    {"no-reboot", '\0', POPT_ARG_NONE, &g_opts.noReboot, 0,
     "Prevent reboot after updates, even if program determines that a reboot is necessary.", nullptr},
    {"background", 'b', POPT_ARG_NONE, &g_opts.background, 0, "Background and detach process after initialization.",
     nullptr},
    {"cache-only", 'C', POPT_ARG_NONE, &g_opts.cacheOnly, 0,
     "runs from the cache, but required packages are still downloaded.", nullptr},
    {"no-cache-clean", '\0', POPT_ARG_NONE, &g_opts.noCacheClean, 0,
     "prevents the cleaning of cached packages at startup / exit, mostly intended for debugging.", nullptr},
    {"check-db-headers", '\0', POPT_ARG_NONE, &g_opts.checkDbHeaders, 0,
     "Force checking of package headers in rpm database; these are not checked by default since it is fairly "
     "slow.",
     nullptr},
    {"max-wait-time", '\0', POPT_ARG_INT, &g_opts.maxWait, 0,
     "Specifies a maximum wait time before processing starts; the actual wait is a random duration between 0 and "
     "the specified value. Should be greater than zero or negative to disable.",
     "seconds"},
    {"lock-timeout", '\0', POPT_ARG_INT, &g_opts.lockTimeout, 0,
     "Specifies the timeout when waiting to obtain the cache lock. Should be greater than zero or negative to "
     "disable.",
     "seconds"},
    {"cache-dir", '\0', POPT_ARG_STRING, &g_opts.cacheDir, 0, "Specify a cache directory other than the default.",
     "<dir>"},
    {"conf-file", '\0', POPT_ARG_STRING, &g_opts.confFile, 0,
     "Specify a configuration file other than the default '/etc/updater.conf'.", "<file>"},
    POPT_AUTOHELP POPT_TABLEEND};

FILE* g_devNull = nullptr;

int rpmLogCallback(rpmlogRec rec, rpmlogCallbackData)
{
    LogLevel level;
    switch (rpmlogRecPriority(rec)) {
    case RPMLOG_EMERG:
    case RPMLOG_ALERT:
    case RPMLOG_CRIT:
        level = FATAL;
        break;
    case RPMLOG_ERR:
        level = ERROR;
        break;
    case RPMLOG_WARNING:
        level = WARNING;
        break;
    case RPMLOG_NOTICE:
    case RPMLOG_INFO:
        level = INFO;
        break;
    case RPMLOG_DEBUG:
        level = DEBUG;
        break;
    default:
        level = ERROR;
    }
    if (logEnabled(level)) {
        std::string msg = rpmlogRecMessage(rec) ? rpmlogRecMessage(rec) : "";
        if (!msg.empty() && msg.back() == '\n')
            msg.pop_back();
        // Only FATAL aborts the logger; librpm's critical lines are reported, not fatal to us.
        logMessage(level == FATAL ? ERROR : level, "rpmlib: %s", msg.c_str());
    }
    return 0;
}

// -1: held; otherwise the exit status to end with.
int takeCacheLock(int lockTimeout, int& fdOut)
{
    const std::string& path = SystemPaths::ms_strLockFile;
    // Never through a planted link; readable by all, writable by root only.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed creating lock file '%s' (%s).", path.c_str(), err.c_str());
        return 1;
    }
    int attempts = 0;
    bool waited = false;
    for (;;) {
        ++attempts;
        struct flock fl;
        memset(&fl, 0, sizeof fl);
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fcntl(fd, F_SETLK, &fl) == 0)
            break;
        int err = errno;
        if (err != EAGAIN && err != EACCES) {
            logMessage(ERROR, "failed acquiring lock file '%s' (%s)", path.c_str(), errnoText(err).c_str());
            close(fd);
            return 1;
        }
        waited = true;
        if (attempts > lockTimeout) {
            logMessage(ERROR, "failed acquiring lock file '%s' (%s)", path.c_str(), errnoText(err).c_str());
            close(fd);
            return 1;
        }
        if (attempts % 10 == 1)
            logMessage(INFO, "cache lock held by another instance, will timeout in %i secs",
                       lockTimeout - attempts + 1);
        sleep(1);
        if (terminationRequested()) {
            close(fd);
            return 1;
        }
    }
    if (waited)
        logMessage(INFO, "other instance terminated, got cache lock");
    if (ftruncate(fd, 0) != 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed truncating lock file '%s' (%s)", path.c_str(), err.c_str());
        close(fd);
        return 1;
    }
    char pid[16];
    int n = snprintf(pid, sizeof pid, "%10i\n", static_cast<int>(getpid()));
    if (pwrite(fd, pid, static_cast<size_t>(n), 0) != n)
        logMessage(WARNING, "failed writing PID to lock file '%s'.", path.c_str());
    fdOut = fd;
    return -1;
}

// -1: go on; otherwise the status to end with.
int recoverStatus()
{
    UpdaterStatus status;
    if (!readStatus(status)) {
        logMessage(ERROR, "cannot recover status, aborting");
        return 1;
    }
    return checkStatus(status);
}

int reboot()
{
    logMessage(INFO, "rebooting for upgrades to take full effect");
    ChildProcess telinit("telinit");
    telinit.addArg("u");
    if (!telinit.run())
        logMessage(WARNING, "failed to call telinit");
    else if (!telinit.exited())
        logMessage(WARNING, "telinit was interrupted");
    else if (telinit.exitCode() != 0)
        logMessage(WARNING, "failed re-execing init (exit code %i)", telinit.exitCode());
    ChildProcess shutdown("shutdown");
    shutdown.addArg("-r");
    shutdown.addArg("+1");
    shutdown.addArg("rebooting after upgrade");
    if (!shutdown.startBackground()) {
        logMessage(FATAL, "failed to start reboot process");
        return 2;
    }
    if (!saveStatus(STATUS_REBOOTING, true))
        logMessage(WARNING, "failed updating status file");
    return 0;
}

} // namespace

const char* exitStatusName(int status)
{
    switch (status) {
    case 0:
        return "OK";
    case 1:
        return "ERROR";
    case 2:
        return "FATAL";
    default:
        return "UNKNOWN";
    }
}

void outOfMemory()
{
    // No allocation from here on.
    static const char msg[] = "FATAL: out of memory, aborting execution\n";
    if (write(STDERR_FILENO, msg, sizeof msg - 1) < 0) {
    }
    _exit(2);
}

int updaterMain(int argc, char** argv)
{
    UpdaterConfig config;
    initConfig(config);
    Logger& log = Logger::instance();
    {
        std::string prog = argc > 0 && argv[0] ? argv[0] : "updater";
        size_t slash = prog.rfind('/');
        log.setIdent(slash == std::string::npos ? prog : prog.substr(slash + 1));
    }
    if (!initSignalHandlers())
        return 1;
    std::set_new_handler([] { outOfMemory(); });
    xmlCheckVersion(20914);
    if (ne_sock_init() != 0) {
        logMessage(ERROR, "failed initializing (neon)");
        return 1;
    }
    ne_oom_callback([] { outOfMemory(); });
    rpmlogSetCallback(rpmLogCallback, nullptr);
    g_devNull = fopen("/dev/null", "we");
    if (!g_devNull)
        logMessage(WARNING, "failed opening /dev/null output");
    else
        rpmlogSetFile(g_devNull);

    int status = 1;
    int lockFd = -1;
    std::string modeName;
    NameSet requested;
    poptContext ctx = rpmcliInit(argc, argv, g_table);
    auto cleanup = [&]() {
        if (ctx)
            rpmcliFini(ctx);
        ctx = nullptr;
        rpmlogSetFile(nullptr);
        if (g_devNull)
            fclose(g_devNull);
        g_devNull = nullptr;
        ne_sock_exit();
    };
    auto finish = [&](int st) {
        cleanup();
        if (!config.quiet)
            logMessage(INFO, "--- EXIT %s ---", exitStatusName(st));
        setTerminationSignals(true);
        if (terminationRequested() && st != 0)
            reraiseTerminationSignal();
        if (lockFd >= 0)
            close(lockFd);
        return st;
    };
    if (!ctx) {
        logMessage(ERROR, "failed initializing (rpm)");
        cleanup();
        return 1;
    }
    for (const char* a; (a = poptGetArg(ctx)) != nullptr;)
        requested.insert(a);

    if (g_opts.logTo)
        log.addFile(g_opts.logTo, TRACE, true);
    if (g_opts.logLevel) {
        LogLevel early = parseLogLevel(g_opts.logLevel);
        if (early == TRACE || early == DEBUG)
            log.setLevel(early);
    }
    const std::string& defaults = SystemPaths::ms_strDefaultsFile;
    // A missing defaults file is normal on a development machine; the reader would call it an error.
    if (access(defaults.c_str(), F_OK) != 0 || !parseConfigFile(config, defaults, true))
        logMessage(DEBUG, "missing or incorrect defaults file '%s'", defaults.c_str());
    std::string confFile = g_opts.confFile ? g_opts.confFile : SystemPaths::ms_strConfigFile;
    if (!parseConfigFile(config, confFile, false)) {
        logMessage(ERROR, "failed parsing configuration file '%s'", confFile.c_str());
        return finish(1);
    }
    if (g_opts.quiet)
        config.quiet = true;
    if (g_opts.logToStderr)
        config.logToStderr = true;
    if (g_opts.checkOnly)
        config.checkOnly = true;
    if (g_opts.test)
        config.test = true;
    if (g_opts.noSigCheck)
        config.skipPackageSignatures = config.skipMetadataSignatures = true;
    if (g_opts.noPkgSigCheck)
        config.skipPackageSignatures = true;
    if (g_opts.noMdSigCheck)
        config.skipMetadataSignatures = true;
    if (g_opts.install)
        config.install = true;
    if (g_opts.ignoreRecommends)
        config.ignoreRecommends = true;
    if (g_opts.noReboot)
        config.noReboot = true;
    if (g_opts.background)
        config.background = true;
    if (g_opts.cacheOnly)
        config.cacheOnly = true;
    if (g_opts.noCacheClean)
        config.noCacheClean = true;
    if (g_opts.checkDbHeaders)
        config.checkDatabaseHeaders = true;
    if (g_opts.logLevel)
        config.logLevel = parseLogLevel(g_opts.logLevel);
    if (g_opts.maxWait != 0)
        config.maximumWait = g_opts.maxWait;
    if (g_opts.lockTimeout != 0)
        config.lockTimeout = g_opts.lockTimeout;
    if (g_opts.cacheDir)
        config.cacheDirectory = g_opts.cacheDir;
    if (config.cacheDirectory.empty()) {
        config.cacheDirectory = "./";
        logMessage(WARNING, "cache dir empty, assuming '%s'", config.cacheDirectory.c_str());
    }
    if (config.cacheDirectory[0] != '/')
        logMessage(WARNING, "cache dir '%s' is not an absolute path", config.cacheDirectory.c_str());
    if (config.cacheDirectory.back() != '/')
        config.cacheDirectory += '/';
    if (!config.logToStderr && !config.logToSyslog) {
        config.logToStderr = true;
        logMessage(ERROR, "no log output! enabling stderr");
    }
    if (g_opts.repoUrl) {
        std::string v = g_opts.repoUrl;
        size_t colon = v.find(':');
        if (colon == std::string::npos) {
            logMessage(ERROR, "missing ':' in --repo-url option");
            return finish(1);
        }
        std::string id = v.substr(0, colon), url = v.substr(colon + 1);
        if (id.empty()) {
            logMessage(ERROR, "missing ID in --repo-url option");
            return finish(1);
        }
        if (url.empty()) {
            logMessage(ERROR, "missing URL in --repo-url option");
            return finish(1);
        }
        if (Repository* r = findRepository(config, id))
            r->location = url;
        else
            logMessage(WARNING, "ignoring URL override for non-existing repo '%s'", id.c_str());
    }
    if (g_opts.repo) {
        Repository* r = findRepository(config, g_opts.repo);
        if (!r) {
            logMessage(ERROR, "no repository with ID '%s'", g_opts.repo);
            return finish(1);
        }
        for (auto& each : config.repositories)
            each.enabled = false;
        r->enabled = true;
    } else {
        int enabled = 0;
        for (auto& each : config.repositories)
            enabled += each.enabled ? 1 : 0;
        if (enabled > 1) {
            logMessage(ERROR, "only one active repository supported");
            return finish(1);
        }
    }
    log.setLevel(config.logLevel);
    log.setStderr(config.logToStderr);
    log.setSyslog(config.logToSyslog, LOG_PID, config.syslogFacility);
    logMessage(DEBUG, "initialized OK");

    if (chdir("/") != 0) {
        std::string err = errnoText();
        logMessage(ERROR, "failed to change to the root directory (%s)", err.c_str());
        return finish(1);
    }
    if (!getenv("HOME")) {
        struct passwd* pw = getpwuid(getuid());
        if (!pw)
            logMessage(WARNING, "HOME not set in environment but no entry in user database for current user");
        else if (setenv("HOME", pw->pw_dir, 0) != 0)
            logMessage(WARNING, "failed to set HOME in environment");
        else
            logMessage(DEBUG, "HOME set to '%s' in environment", pw->pw_dir);
    }
    {
        const std::string& norun = SystemPaths::ms_strNoRunFile;
        struct stat st;
        if (lstat(norun.c_str(), &st) == 0) {
            logMessage(ERROR, "running is disabled by \"no run\" file '%s'", norun.c_str());
            return finish(1);
        }
        if (errno == EACCES) {
            std::string err = errnoText();
            logMessage(ERROR, "failed checking existence of '%s' (%s)", norun.c_str(), err.c_str());
            logMessage(ERROR, "running is disabled by \"no run\" file '%s'", norun.c_str());
            return finish(1);
        }
    }
    modeName = config.checkOnly ? "check" : config.test ? "test" : "update";
    if (config.background) {
        logMessage(DEBUG, "going to background");
        UpdaterStatus recorded;
        if (!readStatus(recorded)) {
            logMessage(ERROR, "cannot recover status, aborting");
            return finish(1);
        }
        int r = checkStatus(recorded);
        if (r >= 0) {
            logMessage(ERROR, "cannot recover status, aborting");
            return finish(r);
        }
        fflush(nullptr);
        pid_t pid = fork();
        if (pid < 0) {
            std::string err = errnoText();
            logMessage(ERROR, "failed forking to background (%s)", err.c_str());
        } else if (pid > 0) {
            if (!config.quiet) {
                logMessage(INFO, "--- MODE %s ---", modeName.c_str());
                logMessage(INFO, "%s switched to background", "updater");
                logMessage(INFO, "--- BACKGROUND PID %i ---", static_cast<int>(pid));
            }
            if (g_opts.logTo)
                log.removeFile(g_opts.logTo);
            return finish(0);
        } else {
            if (setsid() < 0) {
                std::string err = errnoText();
                logMessage(ERROR, "cannot create new session (%s)", err.c_str());
            }
            int nul = open("/dev/null", O_RDWR);
            if (nul < 0) {
                std::string err = errnoText();
                logMessage(WARNING, "cannot open /dev/null to redirect stdin/out/err (%s)", err.c_str());
            } else {
                if (dup2(nul, 0) < 0 || dup2(nul, 1) < 0 || dup2(nul, 2) < 0) {
                    std::string err = errnoText();
                    logMessage(WARNING, "failed redirecting stdin/out/err to /dev/null (%s)", err.c_str());
                }
                if (nul > 2)
                    close(nul);
            }
        }
    }
    int lr = takeCacheLock(config.lockTimeout, lockFd);
    if (lr >= 0)
        return finish(lr);
    log.addFile(SystemPaths::ms_strLastLog, INFO, false);
    if (!config.quiet && logEnabled(INFO)) {
        logMessage(INFO, "%s version %s, product %s", "updater", kUpdaterVersion, config.productName.c_str());
        logMessage(INFO, "--- MODE %s ---", modeName.c_str());
        if (!config.proxyServer.empty())
            logMessage(INFO, "using HTTP proxy '%s' port %u", config.proxyServer.c_str(), config.proxyPort);
    }
    URLFetcher::init(config);
    {
        std::string value;
        if (readOsReleaseValue("QOV_NO_UPDATE=", value)) {
            logMessage(ERROR, "firmware update is disabled: %s", value.c_str());
            return finish(1);
        }
    }
    int r = recoverStatus();
    if (r >= 0)
        return finish(r);
    status = runUpdate(config, requested);
    if (status != 2 && !saveStatus(STATUS_READY, false))
        logMessage(WARNING, "failed updating status file");
    cleanup();
    if (status == -1)
        status = reboot();
    return finish(status);
}

} // namespace updater
