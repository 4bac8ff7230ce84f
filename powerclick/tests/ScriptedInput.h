// ScriptedInput: the power-button handler's platform for tests. Devices are queues of timed
// input events behind a pipe (readable while events wait; closing the writer is a hang-up),
// the click timer is an eventfd the test fires, the monotonic clock is a number the test sets,
// and signals are written into a pipe. Commands run for real.
#pragma once

#include "powerclick/src/Handler.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <libdaemon/dsignal.h>
#include <map>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>

namespace powerclicktest {

struct ScriptedDevice {
    int bus = BUS_HOST;
    bool powerKey = true;
    std::string name = "Power Button";
    std::string phys = "LNXPWRBN/button/input0";
    std::deque<input_event> events;
    std::deque<int> results;  // returned before the next event when not empty (0 = event)
    int readFd = -1, writeFd = -1;
};

class ScriptedHandle : public powerclick::EvdevHandle {
public:
    explicit ScriptedHandle(std::shared_ptr<ScriptedDevice> d) : m_d(std::move(d)) {}
    int bustype() override { return m_d->bus; }
    bool has_event_code(unsigned type, unsigned code) override
    {
        return m_d->powerKey && type == EV_KEY && code == KEY_POWER;
    }
    const char* name() override { return m_d->name.empty() ? nullptr : m_d->name.c_str(); }
    const char* phys() override { return m_d->phys.empty() ? nullptr : m_d->phys.c_str(); }
    int next_event(unsigned flags, input_event& ev) override
    {
        lastFlags = flags;
        if (!m_d->results.empty() && m_d->results.front() < 0) {
            int rc = m_d->results.front();
            m_d->results.pop_front();
            return rc;
        }
        if (m_d->events.empty()) {
            char buf[64];
            while (read(m_d->readFd, buf, sizeof buf) > 0) {
            }
            return -EAGAIN;
        }
        ev = m_d->events.front();
        m_d->events.pop_front();
        int rc = 0;
        if (!m_d->results.empty()) {
            rc = m_d->results.front();
            m_d->results.pop_front();
        }
        return rc;
    }
    unsigned lastFlags = 0;

private:
    std::shared_ptr<ScriptedDevice> m_d;
};

class ScriptedPlatform : public powerclick::Platform {
public:
    std::map<std::string, std::shared_ptr<ScriptedDevice>> devices;  // by entry name
    int64_t now = 100000000;                                          // µs, monotonic
    bool clockFails = false;
    std::vector<int64_t> armedAt;  // `now` at each arming
    int armFailures = 0;           // the next n armings fail
    std::deque<int> signals;

    ScriptedPlatform()
    {
        // libdaemon's command runner needs its signal descriptor; the process keeps it.
        static const bool signalsReady = daemon_signal_init(SIGCHLD, 0) == 0;
        (void)signalsReady;
        m_timer = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        int p[2];
        if (pipe2(p, O_NONBLOCK | O_CLOEXEC) == 0) {
            m_sigRead = p[0];
            m_sigWrite = p[1];
        }
    }
    ~ScriptedPlatform() override
    {
        for (auto& [name, d] : devices)
            if (d->writeFd >= 0)
                close(d->writeFd);
        close(m_sigRead);
        close(m_sigWrite);
    }

    std::shared_ptr<ScriptedDevice> add(const std::string& entry)
    {
        auto d = std::make_shared<ScriptedDevice>();
        devices[entry] = d;
        return d;
    }
    // Queues events on a device and makes it readable.
    void push(const std::string& entry, std::initializer_list<input_event> evs)
    {
        auto& d = devices.at(entry);
        for (const input_event& e : evs)
            d->events.push_back(e);
        (void)!write(d->writeFd, "x", 1);
    }
    void hangUp(const std::string& entry)
    {
        auto& d = devices.at(entry);
        close(d->writeFd);
        d->writeFd = -1;
    }
    void fireTimer()
    {
        uint64_t one = 1;
        (void)!write(m_timer, &one, sizeof one);
    }
    void raise(int sig)
    {
        signals.push_back(sig);
        (void)!write(m_sigWrite, "s", 1);
    }

    bool openDevice(powerclick::InputDev& dev, int, const char*, const char* entry, bool) override
    {
        auto it = devices.find(entry);
        if (it == devices.end())
            return false;
        int p[2];
        if (pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0)
            return false;
        if (it->second->writeFd >= 0)
            close(it->second->writeFd);
        it->second->readFd = p[0];
        it->second->writeFd = p[1];
        dev = powerclick::InputDev(p[0], std::make_unique<ScriptedHandle>(it->second), entry);
        return true;
    }
    int timerCreate() override { return dup(m_timer); }
    int timerArm(int, int64_t us) override
    {
        if (armFailures > 0) {
            --armFailures;
            errno = EINVAL;
            return -1;
        }
        armedAt.push_back(now);
        lastArmUs = us;
        return 0;
    }
    bool monotonicNow(int64_t& us) override
    {
        if (clockFails) {
            errno = EINVAL;
            return false;
        }
        us = now;
        return true;
    }
    int signalFd() override { return m_sigRead; }
    int signalNext() override
    {
        char c;
        (void)!read(m_sigRead, &c, 1);
        if (signals.empty())
            return 0;
        int s = signals.front();
        signals.pop_front();
        return s;
    }
    int64_t lastArmUs = 0;

private:
    int m_timer = -1, m_sigRead = -1, m_sigWrite = -1;
};

// An event at `sec` seconds of the device clock.
inline input_event event(double sec, unsigned type, unsigned code, int value)
{
    input_event e{};
    auto us = static_cast<int64_t>(sec * 1e6 + 0.5);
    e.input_event_sec = us / 1000000;
    e.input_event_usec = us % 1000000;
    e.type = static_cast<uint16_t>(type);
    e.code = static_cast<uint16_t>(code);
    e.value = value;
    return e;
}

inline input_event press(double sec)
{
    return event(sec, EV_KEY, KEY_POWER, 1);
}

inline input_event release(double sec)
{
    return event(sec, EV_KEY, KEY_POWER, 0);
}

} // namespace powerclicktest
