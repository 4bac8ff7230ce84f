/*
 * Reads the command line, finds the interface to watch, goes to the background unless told not to,
 * then loops over a model fed by rtnetlink. Each pass turns the watched link's status into LED
 * output, log lines, ifup runs or a reboot, then waits for messages. The signal handler reaches
 * the loop through flags and a wake pipe. Start-up order matters: the netlink socket is bound
 * before the first dump, and the PID file is written after the fork.
 */
#include "linkminder/Watchdog.h"

#include "linkminder/Command.h"
#include "linkminder/DhcpClient.h"
#include "linkminder/IfaceConfig.h"
#include "linkminder/Leds.h"
#include "linkminder/NetState.h"
#include "linkminder/Paths.h"
#include "linkminder/Pause.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

namespace linkminder {

namespace {

constexpr const char* kVersion = "1.0";
constexpr long kMinMaxNoAddr = 120; // shortest -m that is honoured
constexpr long kFastWait = 30;      // seconds of 10 s waits after start or SIGHUP
constexpr long kStatusLogPeriod = 1200;
constexpr long kRebootBackstop = 3600; // seconds until SIGALRM ends a daemon whose reboot hangs

volatile sig_atomic_t g_refresh = 0;
// The first stop signal; later ones do not replace it, so the exit reports the first.
volatile sig_atomic_t g_stopSignal = 0;

const int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGALRM};

void on_signal(int sig)
{
    if (sig == SIGHUP) {
        g_refresh = 1;
    } else if (!lm_stop_signal) {
        // Stored before the flag, because code that sees lm_stop_signal set goes on to read this
        // number.
        g_stopSignal = sig;
        lm_stop_signal = 1;
    }
    // The loop may be between its look at the flags and its wait: end that wait too.
    lm_wake();
}

bool set_handlers(bool install)
{
    // The handler calls lm_wake(), so the pipe has to exist before the first sigaction.
    if (install && !lm_wake_init())
        return false;
    struct sigaction sa {};
    sa.sa_handler = install ? on_signal : SIG_DFL;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // Blocking all four while a handler runs keeps handlers from nesting, so the test and the two
    // stores in on_signal cannot be split by another of them.
    for (int s : kSignals)
        sigaddset(&sa.sa_mask, s);
    for (int s : kSignals)
        if (sigaction(s, &sa, nullptr) != 0) {
            syslog(LOG_ERR, "failed %s signal handlers: %m", install ? "registering" : "removing");
            return false;
        }
    return true;
}

void usage(const char* prog)
{
    printf("%s: [-h] [-m <secs>] [-k <secs>]\n", prog);
    printf("Monitors the system configured network interface.\n");
    printf("Options:\n");
    printf("  -h\t\tShow this message and exit\n");
    printf("  -m <secs>\tReboot if no assigned IP address is present for the specified\n");
    printf("\t\tnumber of seconds. Zero means infinity, default is zero.\n");
    printf("  -k <secs>\tReboot if an assigned IP address is lost before the specified\n");
    printf("\t\tnumber of seconds elapses. Default is zero.\n");
    printf("  -f\tDo not daemonize.\n");
    printf("  -d\tEnable debug messages.\n");
}

struct settings {
    long maxNoAddr = 0;
    // Zero switches this rule off, since an elapsed monotonic time is not below 0.
    long minKeep = 0;
    bool daemonize = true;
    bool debug = false;
};

// Parses the command line; -1 to go on, else the exit status.
int parse_options(int argc, char** argv, const char* prog, settings& s)
{
    opterr = 0;
    int c;
    // The leading colon makes getopt return ':' for a missing argument, as distinct from '?' for
    // an unknown option.
    while ((c = getopt(argc, argv, ":hm:k:fd")) != -1) {
        switch (c) {
        case 'h':
            usage(prog);
            return 0;
        case 'm':
        case 'k': {
            long v = strtol(optarg, nullptr, 10);
            if (v < 0) {
                syslog(LOG_ERR, "invalid value %s for argument of option '%c'", optarg, c);
                return 1;
            }
            (c == 'm' ? s.maxNoAddr : s.minKeep) = v;
            break;
        }
        case 'f':
            s.daemonize = false;
            break;
        case 'd':
            s.debug = true;
            break;
        case ':':
            syslog(LOG_ERR, "missing argument for option '%c'", optopt);
            return 1;
        default:
            syslog(LOG_ERR, "invalid option '%c'", optopt);
            return 1;
        }
    }
    if (optind < argc) {
        syslog(LOG_ERR, "no arguments supported, exiting");
        return 1;
    }
    return -1;
}

// Monotonic, so setting the wall clock neither triggers nor delays a reboot rule. When ok comes
// back false the value must not be used.
long now_s(bool& ok)
{
    timespec t{};
    ok = clock_gettime(CLOCK_MONOTONIC, &t) == 0;
    return t.tv_sec;
}

// A prefix test: ppp0 counts, eth0 does not. The answer decides which statuses make the loop run
// ifup: ENODEV for a ppp link, EADDRNOTAVAIL or ENETRESET for others.
bool is_dynamic(const char* name)
{
    return strncmp(name, "ppp", 3) == 0;
}

// Sets IFF_UP directly, without ifup. Failures are not returned, as the loop calls again while the
// status stays ENETDOWN. ENODEV passes silently because the link may vanish between the status
// check and the ioctl.
void iflinkup(const char* name)
{
    if (is_dynamic(name))
        return;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        syslog(LOG_ERR, "failed opening network socket for iflinkup: %m");
        return;
    }
    ifreq r{};
    strncpy(r.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFFLAGS, &r) != 0) {
        if (errno != ENODEV)
            syslog(LOG_ERR, "SIOCGIFFLAGS failed in iflinkup: %m");
    } else if (!(r.ifr_flags & IFF_UP)) {
        // SIOCSIFFLAGS replaces the flag word, so the bits just read are kept and one is added.
        r.ifr_flags |= IFF_UP;
        if (ioctl(fd, SIOCSIFFLAGS, &r) != 0) {
            if (errno != ENODEV)
                syslog(LOG_ERR, "failed seting iface %s up: %m", name);
        } else {
            syslog(LOG_INFO, "successfully set iface %s up", name);
            pause_ms(500);
        }
    }
    close(fd);
}

// Success is recorded in the model by hand as LINK_CONFIGURED. After a failure the flag stays as
// it was, and the caller's nextConfig spaces the next attempt.
void configure_iface(net_state* st)
{
    const char* name = st->links[0].if_name;
    syslog(LOG_INFO, "configuring '%s'", name);
    if (run_command(kIfupProgram, {"-f", name}, "ifup") == 0) {
        syslog(LOG_INFO, "ifup '%s' executed OK", name);
        syslog(LOG_DEBUG, "%s is now %s", name, "configured");
        st->links[0].track_flags |= LINK_CONFIGURED;
        // Netlink messages caused by ifup queue on the socket meanwhile and are applied by the
        // read that ends the pass.
        pause_ms(1000);
    } else {
        syslog(LOG_ERR, "failed executing ifup '%s'", name);
    }
}

// True when the reboot is under way; false leaves the loop.
bool request_reboot()
{
    syslog(LOG_INFO, "initiating reboot");
    // A shutdown that reports failure has not rebooted: waiting an hour unwatched would be wrong.
    if (run_command(kShutdownProgram, {"-r", "now"}, "shutdown") != 0)
        return false;
    // The alarm arrives as SIGALRM, which on_signal treats as a stop signal. The timer is left
    // running on success, so a machine still up after 3600 s makes the loop end that way.
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGALRM;
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) {
        syslog(LOG_ERR, "failed to create timer for reboot alarm: %m");
        return false;
    }
    itimerspec when{};
    when.it_value.tv_sec = kRebootBackstop;
    if (timer_settime(timer, 0, &when, nullptr) != 0) {
        syslog(LOG_ERR, "failed to arm timer for reboot alarm: %m");
        timer_delete(timer);
        return false;
    }
    return true;
}

struct loop_values {
    // Matches no status, so the first pass counts as a change but cannot trigger the minKeep rule,
    // which needs a previous 0.
    int previous = -1;
    pid_t client = 0;
    long okSince = 0;
    long lostAt = 0;
    long nextLog = 0;
    // Earliest time for the next ifup; 0 permits one at once.
    long nextConfig = 0;
    long fastUntil = 0;
    bool rebootPending = false;
};

// Runs the watch loop; true when it was left by a signal, false by an error.
bool watch(int fd, net_state* st, const settings& s)
{
    loop_values v;
    const char* name = st->links[0].if_name;
    const bool dynamic = is_dynamic(name);
    bool ok;
    v.fastUntil = now_s(ok) + kFastWait;
    for (;;) {
        if (lm_stop_signal)
            return true;
        // Taken once per pass: messages read at the end of this pass show up as a change in the
        // next.
        int status = link_status(st);
        long now = now_s(ok);
        if (!ok) {
            syslog(LOG_ERR, "cannot get current time, exiting");
            return false;
        }
        led_set(led_state_of(st), name);
        if (g_refresh) {
            // Cleared before acting, so a SIGHUP that arrives later in the pass is kept for the
            // next one.
            g_refresh = 0;
            v.fastUntil = now + kFastWait;
            v.nextLog = now;
            v.nextConfig = now;
            syslog(LOG_INFO, "received signal to force refresh");
        }
        // With fastUntil at 130, a pass at 130 waits 10 s and one at 131 waits 60 s. The same
        // value spaces the ifup attempts.
        const long wait = now <= v.fastUntil ? 10 : 60;
        // Logs an unchanged status at most once per 1200 s; a status change or SIGHUP sets nextLog
        // to now and so gets a line at once.
        auto periodic = [&](int prio) {
            if (now >= v.nextLog) {
                v.nextLog = now + kStatusLogPeriod;
                log_iface_status(prio, st, nullptr);
            }
        };
        // Once a reboot is pending, no rule or repair runs; the loop goes on until a stop signal,
        // be it from the shutdown or the alarm.
        if (v.rebootPending) {
            log_iface_status(LOG_INFO, st, "reboot pending");
        } else {
            if (status != v.previous) {
                syslog(LOG_DEBUG, "status changed from %i to %i", v.previous, status);
                if (status != 0) {
                    if (v.client > 0) {
                        // Stopped and forgotten together, so the kill check below does not take
                        // the ended client for an error.
                        stop_dhcp_client(v.client, name);
                        v.client = 0;
                    }
                    v.lostAt = now;
                    v.nextLog = now;
                    // With -k 60, an address gained at 100 and lost at 130 was kept for 30 s, so
                    // this reboots; lost at 160 or later, it does not.
                    if (v.previous == 0 && now - v.okSince < s.minKeep) {
                        syslog(LOG_ERR, "minimum time (%lis) to keep IP address not met (%lis)\n", s.minKeep,
                               now - v.okSince);
                        if (!request_reboot())
                            return false;
                        v.rebootPending = true;
                    }
                } else {
                    // Looked up afresh each time the status turns 0. A negative result ends the
                    // daemon; 0 leaves no client to track.
                    pid_t c = find_dhcp_client(name);
                    if (c < 0)
                        return false;
                    v.client = c;
                    v.okSince = now;
                    v.nextLog = now;
                }
            } else if (status != 0 && s.maxNoAddr > 0 && now - v.lostAt >= s.maxNoAddr) {
                // This branch needs an unchanged status, so lostAt comes from an earlier pass.
                // With -m 120 and lostAt 200, the first such pass at 320 or later gets here.
                syslog(LOG_ERR, "maximum time (%lis) without assigned IP address exceeded (%lis)\n", s.maxNoAddr,
                       now - v.lostAt);
                if (!request_reboot())
                    return false;
                v.rebootPending = true;
            }
            if (v.client > 0 && !v.rebootPending) {
                // Signal 0 sends nothing and just tests for the process; a tracked client that has
                // vanished ends the daemon.
                if (kill(v.client, 0) != 0) {
                    syslog(LOG_ERR, "check of %s[%i] failed (%m), exiting", kDhcpcdName, v.client);
                    return false;
                }
                // The number may have been reused by another process, which must not be stopped
                // later as if it were the client.
                if (!is_dhcp_client(v.client)) {
                    syslog(LOG_WARNING, "process %i is no longer %s, forgetting it", v.client, kDhcpcdName);
                    v.client = 0;
                }
            }
            if (!v.rebootPending) {
                switch (status) {
                case 0:
                case ENOLINK:
                    periodic(LOG_INFO);
                    break;
                case ENETDOWN:
                    periodic(LOG_ERR);
                    iflinkup(name);
                    if (v.previous != ENETDOWN)
                        pause_ms(500);
                    break;
                case ENODEV:
                    if (dynamic && now >= v.nextConfig) {
                        v.nextConfig = now + wait;
                        // Moved ahead because the next call logs the status itself.
                        v.nextLog = now + kStatusLogPeriod;
                        log_iface_status(LOG_ERR, st, "starting up");
                        configure_iface(st);
                    } else {
                        periodic(LOG_ERR);
                    }
                    break;
                case EADDRNOTAVAIL:
                case ENETRESET:
                    if (!dynamic && now >= v.nextConfig) {
                        // Set before ifup runs, so a failing ifup is retried after wait seconds
                        // and not on each netlink message that ends the wait early.
                        v.nextConfig = now + wait;
                        v.nextLog = now + kStatusLogPeriod;
                        log_iface_status(LOG_ERR, st, "attempting to configure");
                        if (v.previous == ENOLINK || v.previous == ENODEV || v.previous == ENETDOWN)
                            pause_ms(500);
                        configure_iface(st);
                    } else {
                        periodic(LOG_ERR);
                    }
                    break;
                default:
                    break;
                }
            }
        }
        // A stop signal landing after this test still ends the wait, through the pipe. After a
        // failed read the model may have missed changes, so it is rebuilt from dumps.
        if (!lm_stop_signal && read_rtmsgs(fd, st, static_cast<int>(wait * 1000)) != 0) {
            syslog(LOG_ERR, "error reading new rtnetlink messages, resyncing network state");
            if (get_network_state(fd, st, false) != 0) {
                syslog(LOG_ERR, "error resyncing network state, exiting");
                return false;
            }
        }
        v.previous = status;
    }
}

} // namespace

int linkminder_main(int argc, char** argv)
{
    const char* prog = strrchr(argv[0], '/') ? strrchr(argv[0], '/') + 1 : argv[0];
    openlog(prog, LOG_PID | LOG_PERROR, LOG_DAEMON);
    settings s;
    int rc = parse_options(argc, argv, prog, s);
    if (rc >= 0)
        return rc;
    setlogmask(s.debug ? LOG_UPTO(LOG_DEBUG) : LOG_UPTO(LOG_INFO));
    if (!set_handlers(true)) {
        syslog(LOG_ERR, "no signal handlers, exiting");
        return 1;
    }
    char name[kIfNameSize] = {};
    FILE* cfg = fopen(kInterfacesFile, "re");
    if (!cfg) {
        syslog(LOG_ERR, "cannot open network config file: %m");
        syslog(LOG_ERR, "could not read network config to find interface name, exiting");
        return 1;
    }
    rc = find_watched_iface(cfg, name);
    fclose(cfg);
    if (rc != 0) {
        syslog(LOG_ERR, "could not read network config to find interface name, exiting");
        return 1;
    }
    const bool dynamic = is_dynamic(name);
    if (s.daemonize) {
        // Opened before daemon() so that a failure still reaches standard error; the child
        // inherits the descriptor.
        int pidFd = open(kPidFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (pidFd < 0) {
            syslog(LOG_ERR, "could not create PID file, exiting: %m");
            return 1;
        }
        if (daemon(0, 0) != 0) {
            syslog(LOG_ERR, "could not daemonize, exiting: %m");
            return 1;
        }
        // daemon() has pointed standard error at /dev/null, so the log is reopened without
        // LOG_PERROR.
        closelog();
        openlog(prog, LOG_PID, LOG_DAEMON);
        char text[32];
        // daemon() forks, so the process id is valid for the file only from here on.
        int n = snprintf(text, sizeof text, "%i\n", static_cast<int>(getpid()));
        bool good = write(pidFd, text, static_cast<size_t>(n)) == n;
        good = close(pidFd) == 0 && good;
        if (!good) {
            syslog(LOG_ERR, "could not write to PID file, exiting");
            return 1;
        }
    }
    syslog(LOG_NOTICE, "started %s %s, watching interface '%s' (dynamic = %i)", prog, kVersion, name, dynamic ? 1 : 0);
    syslog(LOG_NOTICE, "max no assigned IP time %lis, min assigned IP keep time %lis", s.maxNoAddr, s.minKeep);
    // -m 45 becomes 120, while 0 keeps meaning no limit.
    if (s.maxNoAddr > 0 && s.maxNoAddr < kMinMaxNoAddr) {
        s.maxNoAddr = kMinMaxNoAddr;
        syslog(LOG_ERR, "increasing max no assigned IP time to minimum (%lis)", s.maxNoAddr);
    }
    iflinkup(name);
    // Bound to its groups before the dump, so changes made during the dump queue up as messages.
    int fd = rtnl_open();
    if (fd < 0)
        return 1;
    auto st = std::make_unique<net_state>();
    net_state_init(st.get(), name);
    if (get_network_state(fd, st.get(), true) != 0) {
        syslog(LOG_ERR, "failed getting initial iface state, exiting");
        return 1;
    }
    bool bySignal = watch(fd, st.get(), s);
    led_set(LED_OFF, nullptr);
    if (s.daemonize && unlink(kPidFile) != 0)
        syslog(LOG_ERR, "failed to unlink PID file: %m");
    close(fd);
    st.reset();
    if (!bySignal) {
        syslog(LOG_ERR, "exiting");
        return 1;
    }
    int sig = g_stopSignal;
    if (sig == SIGALRM)
        syslog(LOG_ERR, "terminated because reboot request timed out");
    syslog(LOG_INFO, "terminated by signal #%i: %s", sig, strsignal(sig));
    // With the default action restored, raise ends the process by the same signal and the parent
    // sees the true cause. The lines after it run only if that did not happen.
    set_handlers(false);
    raise(sig);
    syslog(LOG_ERR, "exiting");
    return sig == SIGALRM ? 1 : 0;
}

} // namespace linkminder
