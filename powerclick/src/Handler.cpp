/*
 * Counts the releases of the power key per input device and, when a pause ends the sequence, runs
 * the command for 2, 5 or 10 clicks. init() finds the devices and builds the poll set; run()
 * repeats step(), which reads events, handles the timer's expiry and takes stop signals.
 * readEvents() counts clicks and arms the one timer that the devices share; its expiry leads to
 * processClicks(), doAction() and runAction(). devs, clickSeqs and the first entries of pfds share
 * an index, so their order must stay the same.
 */
#include "powerclick/src/Handler.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <libdaemon/dexec.h>
#include <libdaemon/dlog.h>
#include <libdaemon/dsignal.h>
#include <libevdev/libevdev.h>
#include <sys/timerfd.h>
#include <syslog.h>
#include <unistd.h>

namespace powerclick {

Platform::~Platform() = default;

bool Platform::openDevice(InputDev& dev, int dirfd, const char* dir, const char* entry, bool debug)
{
    return dev.open(dirfd, dir, entry, debug);
}

int Platform::timerCreate()
{
    // TFD_CLOEXEC keeps the descriptor out of the commands that are run later.
    return timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
}

int Platform::timerArm(int fd, int64_t us)
{
    // it_interval stays zero, so the timer fires once, and flag 0 below makes the time relative to
    // now. 1500000 us becomes 1 s and 500000000 ns; 0 us would disarm the timer.
    itimerspec spec{};
    spec.it_value.tv_sec = us / 1000000;
    spec.it_value.tv_nsec = (us % 1000000) * 1000;
    return timerfd_settime(fd, 0, &spec, nullptr);
}

bool Platform::monotonicNow(int64_t& us)
{
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    // Nanoseconds are cut to whole microseconds: 12 s and 345678901 ns give 12345678 us.
    us = int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
    return true;
}

int Platform::signalFd()
{
    return daemon_signal_fd();
}

int Platform::signalNext()
{
    return daemon_signal_next();
}

int Platform::runCommand(const char* prog, const char* const* argv, int& status)
{
    // daemon_exec takes a fixed argument list; the actions have at most three arguments.
    const char* a[4] = {nullptr, nullptr, nullptr, nullptr};
    // Places that argv does not fill stay null, and the first null ends the list for
    // daemon_exec(). argv[0] is the program's name, so "sh", "-c" and the command take all three
    // places.
    for (int i = 0; i < 3 && argv[i]; ++i)
        a[i] = argv[i];
    // 0 means only that the command was run; its exit code is in status.
    return daemon_exec("/", &status, prog, a[0], a[1], a[2], a[3], static_cast<char*>(nullptr)) == 0 ? 0 : -1;
}

Handler::Handler(Config config, Platform& p) : cfg(std::move(config)), platform(p) {}

Handler::~Handler()
{
    if (timerFd >= 0)
        close(timerFd);
}

bool Handler::findPowerButtons()
{
    const char* dir = cfg.inputDir.c_str();
    DIR* d = opendir(dir);
    if (!d) {
        daemon_log(LOG_ERR, "failed to open directory %s: %s", dir, strerror(errno));
        return false;
    }
    while (dirent* e = readdir(d)) {
        if (strncmp(e->d_name, "event", 5) != 0)
            continue;
        InputDev dev;
        if (!platform.openDevice(dev, dirfd(d), dir, e->d_name, cfg.debug))
            continue;
        if (dev.dev->bustype() != BUS_HOST) {
            daemon_log(LOG_DEBUG, "skipping %s (not on host bus)", dev.name.c_str());
            continue;
        }
        if (!dev.dev->has_event_code(EV_KEY, KEY_POWER)) {
            daemon_log(LOG_DEBUG, "skipping %s (no power key)", dev.name.c_str());
            continue;
        }
        const char* name = dev.dev->name();
        const char* phys = dev.dev->phys();
        daemon_log(LOG_INFO, "using %s ('%s'@'%s') as power button source", dev.name.c_str(), name ? name : "?",
                   phys ? phys : "?");
        devs.push_back(std::move(dev));
    }
    closedir(d);
    // Finding no button is no error: the handler then polls just the timer and the signal
    // descriptor.
    return true;
}

bool Handler::init()
{
    if (!findPowerButtons())
        return false;
    clickSeqs.assign(devs.size(), ClickSeq{});
    for (const InputDev& d : devs)
        pfds.push_back({d.fd, POLLIN, 0});
    timerFd = platform.timerCreate();
    if (timerFd < 0) {
        fprintf(stderr, "timerfd_create failed: %s\n", strerror(errno));
        return false;
    }
    // step() finds the last two entries by position, the timer at devs.size() and the signals
    // right after it, so nothing may be added between them.
    pfds.push_back({timerFd, POLLIN, 0});
    pfds.push_back({platform.signalFd(), POLLIN, 0});
    // Compared with the monotonic clock, 0 also holds back actions until that clock itself has
    // reached DEBOUNCE_US.
    lastActionTime = 0;
    running = true;
    return true;
}

int Handler::run()
{
    while (running) {
        int rc = step();
        if (rc >= 0)
            return rc;
    }
    return 0;
}

// One round of waiting. Returns -1 to go on, otherwise the exit status: 0 after a stop signal, 1
// on a failure.
int Handler::step()
{
    int n = poll(pfds.data(), pfds.size(), -1);
    if (n < 0) {
        if (errno == EINTR)
            return -1;
        daemon_log(LOG_ERR, "failed polling for events: %s", strerror(errno));
        return 1;
    }
    if (n == 0)
        return -1;
    const size_t timerIdx = devs.size(), signalIdx = devs.size() + 1;
    for (size_t i = 0; i < pfds.size(); ++i) {
        short ev = pfds[i].revents;
        if (ev == 0)
            continue;
        if (i < timerIdx) {
            // Pending events are read before a hang-up is acted on, so the last clicks still
            // count. A failed read is turned into POLLERR, which closes the device below.
            if ((ev & POLLIN) && !readEvents(i))
                ev |= POLLERR;
            short rest = static_cast<short>(ev & ~POLLIN);
            if (rest == 0)
                continue;
            if (rest & POLLHUP)
                daemon_log(LOG_WARNING, "hang up on %s, closing", devs[i].name.c_str());
            else if (rest & POLLERR)
                daemon_log(LOG_WARNING, "error on %s, closing", devs[i].name.c_str());
            else
                daemon_log(LOG_WARNING, "unexpected status %hi on %s, closing", rest, devs[i].name.c_str());
            devs[i].close();
            // poll() ignores negative descriptors. The entry stays in place, because erasing it
            // would shift the indexes of the devices after it and of the timer.
            pfds[i].fd = -1;
        } else if (i == timerIdx) {
            if (ev != POLLIN) {
                daemon_log(LOG_ERR, "unexpected status %hi on timer fd, exiting", ev);
                return 1;
            }
            uint64_t expiries;
            ssize_t got = read(timerFd, &expiries, sizeof expiries);
            if (got != static_cast<ssize_t>(sizeof expiries)) {
                daemon_log(LOG_ERR, "failed to read timer fd: %s", got < 0 ? strerror(errno) : "short read");
                return 1;
            }
            daemon_log(LOG_DEBUG, "timer fd expired");
            // The shared timer does not say whose pause ended, so each device with a count is
            // looked at.
            for (size_t k = 0; k < clickSeqs.size(); ++k)
                if (clickSeqs[k].count != 0)
                    processClicks(k);
        } else if (i == signalIdx) {
            if (ev != POLLIN) {
                daemon_log(LOG_ERR, "unexpected status %hi on signal fd, exiting", ev);
                return 1;
            }
            if (!handleSignal())
                return 1;
        }
    }
    return running ? -1 : 0;
}

// Reads until the device has nothing more to give; false means that a read failed and the caller
// is to close the device.
bool Handler::readEvents(size_t index)
{
    InputDev& dev = devs[index];
    ClickSeq& seq = clickSeqs[index];
    bool armed = false;
    for (;;) {
        input_event ev;
        int rc = dev.nextEvent(ev);
        if (rc == -EAGAIN)
            return true;
        if (rc < 0) {
            daemon_log(LOG_ERR, "failure reading from %s: %s", dev.name.c_str(), strerror(-rc));
            return false;
        }
        const char* code = libevdev_event_code_get_name(ev.type, ev.code);
        daemon_log(LOG_DEBUG, "got %s (0x%hx:0x%hx) val %i @ %ld.%06ld from %s", code ? code : "(unknown)", ev.type,
                   ev.code, ev.value, static_cast<long>(ev.input_event_sec), static_cast<long>(ev.input_event_usec),
                   dev.name.c_str());
        // Only the release (value 0) counts; a press (1) and autorepeat (2) do not, so one click
        // counts once however long the key is held.
        if (ev.type != EV_KEY || ev.code != KEY_POWER || ev.value != 0)
            continue;
        int64_t t = int64_t{ev.input_event_sec} * 1000000 + ev.input_event_usec;
        // Unsigned on purpose of the comparisons below: if the event time went back by 1 s, the
        // difference wraps to a huge number, passes the bounce check and starts a new sequence.
        uint64_t d = static_cast<uint64_t>(t) - static_cast<uint64_t>(seq.lastRelease);
        // A release too soon after the last counted one is dropped without moving lastRelease.
        if (d < static_cast<uint64_t>(MIN_RELEASE_GAP_US))
            continue;
        // Arming once serves a whole batch of clicks, as the timer runs from now; after a failed
        // attempt the next click tries again.
        if (!armed) {
            armTimer();
            armed = timerArmedOk;
        }
        // A long pause starts again at 1; otherwise the click extends the sequence, say from 1 to
        // 2.
        seq.count = d > static_cast<uint64_t>(CLICK_GAP_US) ? 1 : seq.count + 1;
        seq.lastRelease = t;
    }
}

void Handler::armTimer()
{
    timerArmedOk = platform.timerArm(timerFd, CLICK_GAP_US) == 0;
    if (!timerArmedOk)
        daemon_log(LOG_ERR, "timerfd_settime failed: %s", strerror(errno));
}

void Handler::processClicks(size_t index)
{
    ClickSeq& seq = clickSeqs[index];
    daemon_log(LOG_DEBUG, "processing click sequence for device %zu with %u clicks", index, seq.count);
    // Other counts, such as 3, do nothing and stay until a click after a long pause sets the count
    // to 1. A count that was acted on is cleared, or the next expiry, perhaps due to another
    // device, would repeat the action.
    if (seq.count == 2 || seq.count == 5 || seq.count == 10) {
        doAction(seq.count);
        seq.count = 0;
    }
}

void Handler::runAction(const char* what, const char* done, const char* prog, const char* const* argv)
{
    int status = 0;
    if (platform.runCommand(prog, argv, status) != 0)
        daemon_log(LOG_ERR, "failed to initiate %s: %s", what, strerror(errno));
    else if (status != 0)
        daemon_log(LOG_ERR, "failed to initiate %s: command exited with non-zero code %i", what, status);
    else
        daemon_log(LOG_INFO, "%s", done);
}

void Handler::doAction(uint32_t clicks)
{
    int64_t now;
    // Without a time the debounce cannot be checked, and the action still goes ahead.
    if (!platform.monotonicNow(now)) {
        daemon_log(LOG_WARNING, "failed to get time to record multi-click action: %s", strerror(errno));
    } else {
        if (now - lastActionTime < DEBOUNCE_US) {
            daemon_log(LOG_DEBUG, "ignoring power button multi-click due to command debounce time");
            return;
        }
        // Recorded before the command runs, so a dry run or a failed command starts the debounce
        // time as well.
        lastActionTime = now;
    }
    if (clicks == 2) {
        if (cfg.dryRun) {
            daemon_log(LOG_INFO, "skipping 2-click action (dry-run)");
            return;
        }
        const char* argv[] = {"poweroff", nullptr};
        runAction("shutdown", "initiated shutdown", cfg.poweroffCmd.c_str(), argv);
    } else if (clicks == 5) {
        if (cfg.dryRun) {
            daemon_log(LOG_INFO, "skipping 5-click action (dry-run)");
        } else if (!cfg.recoveryCmd) {
            daemon_log(LOG_ERR, "no recovery command specified, cannot initiate recovery");
        } else {
            const char* argv[] = {"sh", "-c", cfg.recoveryCmd->c_str(), nullptr};
            runAction("recovery", "initiated recovery console", "/bin/sh", argv);
        }
    } else if (clicks == 10) {
        if (cfg.dryRun) {
            daemon_log(LOG_INFO, "skipping 10-click action (dry-run)");
        } else if (!cfg.factoryResetCmd) {
            daemon_log(LOG_ERR, "no factory reset command specified, cannot initiate factory reset");
        } else {
            const char* argv[] = {"sh", "-c", cfg.factoryResetCmd->c_str(), nullptr};
            runAction("factory reset", "initiated factory reset", "/bin/sh", argv);
        }
    }
}

bool Handler::handleSignal()
{
    int sig = platform.signalNext();
    if (sig < 0) {
        daemon_log(LOG_ERR, "failed to retrieve signal: %s", strerror(errno));
        return false;
    }
    // 0 means that no signal was waiting. Clearing running makes step() return 0 at its end, while
    // the failure above makes it return 1.
    if (sig > 0) {
        daemon_log(LOG_INFO, "exiting because of %s signal", strsignal(sig));
        running = false;
    }
    return true;
}

} // namespace powerclick
