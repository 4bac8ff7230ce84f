// Handler: counts power-button clicks on every power-button device and runs the 2-, 5- and
// 10-click actions. One thread; everything happens in its poll loop.
#pragma once

#include "powerclick/src/InputDev.h"

#include <cstdint>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

namespace powerclick {

// The system calls the handler makes besides reading devices, so that a test can drive time,
// the click timer and signals. The defaults are the real ones (timerfd, CLOCK_MONOTONIC,
// libdaemon's signal descriptor and command runner).
class Platform {
public:
    virtual ~Platform();
    // Opens a directory entry as a device (InputDev::open by default).
    virtual bool openDevice(InputDev& dev, int dirfd, const char* dir, const char* entry, bool debug);
    // The click timer: a descriptor that becomes readable (8-byte count) when it expires.
    virtual int timerCreate();
    virtual int timerArm(int fd, int64_t microseconds);  // one expiry; 0 or -1 with errno
    virtual bool monotonicNow(int64_t& microseconds);
    virtual int signalFd();
    virtual int signalNext();  // the next signal, 0 for none, -1 on error
    // Runs prog with argv (argv[0] first, null-terminated) in "/", waits for it; 0 and its
    // exit status, or -1 when it could not be run.
    virtual int runCommand(const char* prog, const char* const* argv, int& status);
};

struct ClickSeq {
    int64_t lastRelease = 0;  // µs of the device's event clock
    uint32_t count = 0;
};

class Handler {
public:
    struct Config {
        std::string inputDir = "/dev/input";
        std::string poweroffCmd = "/sbin/poweroff";  // run directly, never through a shell
        std::optional<std::string> recoveryCmd;      // -C, run as given by "sh -c"
        std::optional<std::string> factoryResetCmd;  // -R
        bool debug = false;
        bool dryRun = false;
    };

    static constexpr int64_t CLICK_GAP_US = 1000000;     // a longer pause starts a new sequence
    static constexpr int64_t DEBOUNCE_US = 5000000;      // between two actions
    static constexpr int64_t MIN_RELEASE_GAP_US = 10;    // closer releases are one click

    Handler(Config config, Platform& platform);
    ~Handler();

    // Finds the power buttons and makes the timer; false when the daemon cannot run.
    bool init();
    // The poll loop; the exit status (0 after a signal).
    int run();
    // One poll and the handling of what it found: -1 to go on, else the exit status.
    int step();

    const std::vector<InputDev>& devices() const { return devs; }
    const std::vector<ClickSeq>& sequences() const { return clickSeqs; }

private:
    bool findPowerButtons();
    bool readEvents(size_t index);
    void armTimer();
    void processClicks(size_t index);
    void doAction(uint32_t clicks);
    bool handleSignal();
    void runAction(const char* what, const char* done, const char* prog, const char* const* argv);

    Config cfg;
    Platform& platform;
    std::vector<InputDev> devs;
    std::vector<ClickSeq> clickSeqs;
    std::vector<pollfd> pfds;
    int timerFd = -1;
    int64_t lastActionTime = 0;
    bool running = false;
    bool timerArmedOk = false;  // the last armTimer succeeded
};

} // namespace powerclick
