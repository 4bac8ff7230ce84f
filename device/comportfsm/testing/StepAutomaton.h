// comport::sim::StepAutomaton: the device-control thread on a clock of its own and without
// devices, for tests, fsm-run, fuzz targets and benchmarks. The real loop runs on its own
// thread; its wait returns only when something is posted, a report is injected or the clock is
// moved, so a caller can let the thread settle (waitIdle) and then jump the clock to the next
// deadline the loop asked for (runToNextDeadline). Writes, flushes and HID traffic are recorded.
// Header-only; any thread may call it.
#pragma once

#include "device/comportfsm/Automaton.h"
#include "device/comportfsm/testing/RecordingHdmiCec.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace comport::sim {

class StepAutomaton : public Automaton {
public:
    using Automaton::closeSerialPort;
    using Automaton::openSerialPort;

    // The HDMI-CEC thread is a recorder (hdmiCec()) unless replaced with setHdmiCec.
    explicit StepAutomaton(int64_t startNanos) : m_tClock(startNanos)
    {
        auto recorder = std::make_unique<RecordingHdmiCec>();
        m_pRecorder = recorder.get();
        setHdmiCec(std::move(recorder));
    }
    RecordingHdmiCec* hdmiCec() const { return m_pRecorder; }
    void setHdmiCec(std::unique_ptr<HdmiCec> cec)
    {
        if (cec.get() != m_pRecorder)
            m_pRecorder = nullptr;
        Automaton::setHdmiCec(std::move(cec));
    }
    ~StepAutomaton() override
    {
        bool running;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            running = m_eState != Idle;
        }
        if (running)
            shutdown();
    }

    svg::UTCClockValue getTime() override
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return svg::UTCClockValue(m_tClock);
    }
    void setTime(int64_t nanos)
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        m_tClock = nanos;
        ++m_iWakeups;
        m_cond.notify_all();
    }
    int64_t time()
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return m_tClock;
    }

    // Until the thread waits with nothing left to do (real time, at most `limit`); the timeout
    // it asked for then goes to `requested` (microseconds, -1 none). False when it did not settle.
    bool waitIdle(int64_t* requested = nullptr, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> g(m_stepLock);
        const bool ok = m_cond.wait_for(g, limit, [this] { return (m_bWaiting && m_iWakeups == 0) || m_bEnded; });
        if (requested)
            *requested = m_iRequested;
        return ok && !m_bEnded;
    }
    // After waitIdle: moves the clock to the deadline the loop asked for (at least 1 µs on) and
    // wakes it. False when the loop waits without limit.
    bool runToNextDeadline()
    {
        int64_t requested = -1;
        if (!waitIdle(&requested) || requested < 0)
            return false;
        setTime(time() + std::max<int64_t>(requested, 1) * 1000);
        return true;
    }
    // Bytes "received" from the device of a port; the next wait returns them as a kind 7 report.
    void inject(svg::ReportPtr report)
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        m_dqInjected.push_back(std::move(report));
        ++m_iWakeups;
        m_cond.notify_all();
    }
    // The next wait returns false (the thread then ends).
    void failNextWait()
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        m_bFailWait = true;
        ++m_iWakeups;
        m_cond.notify_all();
    }

    std::vector<std::pair<int, std::string>> writes()
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return m_vWrites;
    }
    std::vector<int> flushes()
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return m_vFlushes;
    }
    std::vector<svg::ReportPtr> hidSent()
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return m_vHIDSent;
    }
    // What queryHIDReport answers next (null: a failed query).
    void setQueryReply(svg::ReportPtr reply)
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        m_pQueryReply = std::move(reply);
    }
    int notifications()
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return m_iNotifications;
    }
    int waits()
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return m_iWaits;
    }
    // Test access to the loop's own state, under the thread lock.
    template <typename F> auto locked(F&& f)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(*this);
    }
    using Automaton::m_bUsePowerSave;
    using Automaton::m_mapPorts;
    using Automaton::m_mmMonitor;
    using Automaton::m_vHIDDevices;

protected:
    std::unique_ptr<SerialPort> openSerialPort(const SerialPortConfig& config, std::string&) override
    {
        return std::make_unique<SerialPort>(config);
    }
    void closeSerialPort(SerialPort*) override {}
    void notifyPostEvent() override
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        ++m_iNotifications;
        ++m_iWakeups;
        m_cond.notify_all();
    }
    bool readFromSerialPortOrMessageOrIO(const svg::UTCClockValue&, std::chrono::microseconds timeout,
                                         std::vector<svg::ReportPtr>& reports) override
    {
        std::unique_lock<std::mutex> g(m_stepLock);
        ++m_iWaits;
        m_iRequested = timeout.count();
        m_bWaiting = true;
        m_cond.notify_all();
        m_cond.wait(g, [this] { return m_iWakeups > 0; });
        m_iWakeups = 0;
        m_bWaiting = false;
        while (!m_dqInjected.empty()) {
            reports.push_back(std::move(m_dqInjected.front()));
            m_dqInjected.pop_front();
        }
        if (m_bFailWait) {
            m_bEnded = true;
            m_cond.notify_all();
            return false;
        }
        return true;
    }
    void writeToSerialPort(SerialPort* port, const unsigned char* data, int length) override
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        m_vWrites.emplace_back(port->m_oConfig.m_iPortNumber,
                               std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)));
    }
    void flushSerialPort(SerialPort* port) override
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        m_vFlushes.push_back(port->m_oConfig.m_iPortNumber);
    }
    bool sendHIDReport(const std::shared_ptr<svg::HIDReport>& report) override
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        m_vHIDSent.push_back(report);
        return true;
    }
    svg::ReportPtr queryHIDReport(const std::shared_ptr<svg::HIDDevice>&, svg::OrderedReport::Kind, int) override
    {
        std::lock_guard<std::mutex> g(m_stepLock);
        return m_pQueryReply;
    }

private:
    RecordingHdmiCec* m_pRecorder = nullptr; // the recorder while it is the HDMI-CEC thread
    std::mutex m_stepLock; // guards every member below; taken after the thread lock, never before
    std::condition_variable m_cond;
    int64_t m_tClock;
    int m_iWakeups = 0; // posts, injections and clock moves the wait has not seen yet
    int m_iNotifications = 0;
    int m_iWaits = 0;
    bool m_bWaiting = false;
    bool m_bEnded = false;
    bool m_bFailWait = false;
    int64_t m_iRequested = -1;
    std::deque<svg::ReportPtr> m_dqInjected;
    std::vector<std::pair<int, std::string>> m_vWrites;
    std::vector<int> m_vFlushes;
    std::vector<svg::ReportPtr> m_vHIDSent;
    svg::ReportPtr m_pQueryReply;
};

} // namespace comport::sim
