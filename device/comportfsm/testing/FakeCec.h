// comport::sim::FakeCecIo and FakeUdev: a scripted CEC adapter with a TV behind it, and the udev
// devices it is found through, in place of the kernel (tests, fuzz targets, bench). The adapter
// answers the six CEC requests as the kernel's non-blocking protocol does: a transmit gets a
// sequence number and its result arrives as a received message with that number; the TV's
// answers follow as received messages. Header-only; any thread (one mutex).
#pragma once

#include "device/comportfsm/internal/CecIo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <sys/ioctl.h>

#include <linux/cec.h>

namespace comport::sim {

// Simulates a CEC adapter and a TV in memory by means of queues. Tests fill the queues through
// receive, event and the fail methods; the code under test drains them with poll and ioctl. A
// transmit queues its own result and then the TV's reply, and FakeUdev signals its hot-plug events
// through setMonitor so that one poll call covers both. One mutex guards the state, and the
// private helpers expect the caller to hold it already.
class FakeCecIo : public internal::CecIo {
public:
    // Copied when the node is opened, so a later addNode for the same path affects only later
    // opens.
    struct Adapter {
        std::string driver = "fake";
        std::string name = "HDMI-A-1";
        uint32_t capabilities = CEC_CAP_LOG_ADDRS | CEC_CAP_TRANSMIT | CEC_CAP_PASSTHROUGH;
        dev_t rdev = 0x5100;
        uint16_t physAddr = 0x1000;
        uint16_t claimMask = 1u << 4; // what a claim gives
        // Makes CEC_ADAP_G_CAPS fail with EIO although the node itself opens.
        bool failCaps = false;
    };
    // What answerAsTV consults for each frame addressed to 0; power commands also change
    // powerStatus, so it holds the TV's current state as well as its script.
    struct TV {
        bool present = true;           // acknowledges frames addressed to 0
        uint8_t cecVersion = 5;
        uint8_t powerStatus = 1;       // standby
        bool answerVersion = true;
        bool answerPower = true;
        bool followsPowerCommands = true; // power status changes after a power command
        std::map<int, uint8_t> aborts; // opcode -> Feature Abort reason
    };

    static constexpr int kFirstFD = 1000;

    void addNode(const std::string& path, const Adapter& a)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_mapNodes[path] = a;
    }
    TV& tv() { return m_oTV; } // change only while nothing runs, or under lockedTV
    // f runs with m_lock held, and the mutex is not recursive: f must not call any other method of
    // this object that locks it.
    template <class F> void lockedTV(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        f(m_oTV);
    }

    // A frame from the bus (bytes as on the wire), received by the adapter.
    void receive(std::vector<uint8_t> bytes, uint8_t rxStatus = CEC_RX_STATUS_OK)
    {
        std::lock_guard<std::mutex> g(m_lock);
        cec_msg m{};
        // Longer input is cut to what a cec_msg can hold: 20 bytes become 16. The sequence stays
        // 0, which tells a bus frame from the result of a transmit.
        m.len = static_cast<uint32_t>(std::min<size_t>(bytes.size(), CEC_MAX_MSG_SIZE));
        std::memcpy(m.msg, bytes.data(), m.len);
        m.rx_status = rxStatus;
        m_dqRx.push_back(m);
        m_vLog.push_back("RX " + hex(m));
    }
    // A failing CEC_RECEIVE (errno).
    void failReceive(int error)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Errors have their own queue and are served before messages. poll looks at the message
        // queue alone, so an error by itself does not raise POLLIN.
        m_dqRxErrors.push_back(error);
    }
    void event(const cec_event& e)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_dqEvents.push_back(e);
    }
    // Takes no lock itself because event does; locking here as well would deadlock.
    void stateChange(uint16_t phys, uint16_t mask, uint32_t flags = 0)
    {
        cec_event e{};
        e.event = CEC_EVENT_STATE_CHANGE;
        e.flags = flags;
        e.state_change.phys_addr = phys;
        e.state_change.log_addr_mask = mask;
        event(e);
    }
    void failTransmit(int error)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Each entry fails one later CEC_TRANSMIT, oldest first.
        m_dqTxErrors.push_back(error);
    }

    // Every frame sent, as "TX 4f:82:10:00 ack" (bytes, then ack / nack).
    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Frames that arrive, from receive or from the TV, are in the same list as "RX" lines
        // without a suffix, so the order of both directions can be checked. The result message of
        // a transmit adds no line of its own.
        return m_vLog;
    }
    // The frames sent (bytes), in order.
    std::vector<std::vector<uint8_t>> sent() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vSent;
    }
    std::vector<uint32_t> modes() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vModes;
    }
    std::vector<cec_log_addrs> logAddrs() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_vLogAddrs;
    }
    // Returns to 0 once every opened descriptor has been closed, which exposes a leaked one.
    int openCount() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int>(m_mapOpen.size());
    }

    static std::string hex(const cec_msg& m)
    {
        std::string s;
        for (uint32_t i = 0; i < m.len; ++i) {
            // Room for a colon, two digits and the terminator. The first byte has no colon, so the
            // bytes 4f 82 give "4f:82".
            char b[4];
            std::snprintf(b, sizeof b, i ? ":%02x" : "%02x", m.msg[i]);
            s += b;
        }
        return s;
    }

    int open(const char* path, int) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mapNodes.find(path);
        if (it == m_mapNodes.end()) {
            errno = ENOENT;
            return -1;
        }
        // Numbers go up from kFirstFD and are not reused, so a closed descriptor gets EBADF
        // instead of reaching a newer node. They mean nothing to the kernel and work only through
        // this object.
        const int fd = m_iNextFD++;
        m_mapOpen[fd] = it->second;
        // The kernel reports the current state first: a valid address, nothing claimed.
        cec_event e{};
        e.event = CEC_EVENT_STATE_CHANGE;
        e.flags = CEC_EVENT_FL_INITIAL_STATE;
        e.state_change.phys_addr = it->second.physAddr;
        m_dqEvents.push_back(e);
        return fd;
    }
    int close(int fd) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_mapOpen.erase(fd);
        return 0;
    }
    int fstat(int fd, struct stat* st) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mapOpen.find(fd);
        if (it == m_mapOpen.end()) {
            errno = EBADF;
            return -1;
        }
        *st = {};
        st->st_mode = S_IFCHR | 0600;
        st->st_rdev = it->second.rdev;
        return 0;
    }
    // The timeout is ignored: the call returns at once, with 0 when nothing is ready, so a test
    // never waits here.
    int poll(pollfd* fds, nfds_t count, int) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            // A negative descriptor is skipped, as the system call does, so a caller may leave the
            // slot of a monitor that is not running at -1.
            if (fds[i].fd < 0)
                continue;
            if (m_mapOpen.count(fds[i].fd)) {
                // State events raise POLLPRI and messages raise POLLIN, as on a CEC node, so the
                // caller knows whether to use CEC_DQEVENT or CEC_RECEIVE.
                if (!m_dqEvents.empty())
                    fds[i].revents |= POLLPRI;
                if (!m_dqRx.empty())
                    fds[i].revents |= POLLIN;
            } else if (fds[i].fd == m_iMonitorFD && m_iMonitorFD >= 0 && m_bMonitorReady) {
                fds[i].revents |= POLLIN;
            }
            // Only what was asked for is reported; an entry that asks for POLLIN alone does not
            // count as ready for a waiting state event.
            fds[i].revents &= fds[i].events;
            if (fds[i].revents)
                ++ready;
        }
        return ready;
    }
    int ioctl(int fd, unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_mapOpen.find(fd);
        if (it == m_mapOpen.end()) {
            errno = EBADF;
            return -1;
        }
        Adapter& a = it->second;
        switch (request) {
        case CEC_ADAP_G_CAPS: {
            if (a.failCaps) {
                errno = EIO;
                return -1;
            }
            auto* c = static_cast<cec_caps*>(arg);
            *c = {};
            std::snprintf(c->driver, sizeof c->driver, "%s", a.driver.c_str());
            std::snprintf(c->name, sizeof c->name, "%s", a.name.c_str());
            c->available_log_addrs = 1;
            c->capabilities = a.capabilities;
            c->version = 0x060100;
            return 0;
        }
        case CEC_S_MODE:
            // The mode is recorded for modes() and otherwise has no effect.
            m_vModes.push_back(*static_cast<uint32_t*>(arg));
            return 0;
        case CEC_ADAP_S_LOG_ADDRS: {
            const auto* l = static_cast<cec_log_addrs*>(arg);
            m_vLogAddrs.push_back(*l);
            // A claim completes through a queued state change, not through the call's return. With
            // the default claimMask of 1 << 4 the event carries mask 0x10; a claimMask of 0 plays
            // a claim that got no address. A request with num_log_addrs 0 is recorded but queues
            // no event.
            if (l->num_log_addrs == 1) {
                cec_event e{};
                e.event = CEC_EVENT_STATE_CHANGE;
                e.state_change.phys_addr = a.physAddr;
                e.state_change.log_addr_mask = a.claimMask;
                m_dqEvents.push_back(e);
                m_uClaimed = a.claimMask ? static_cast<uint8_t>(__builtin_ctz(a.claimMask)) : 15;
            }
            return 0;
        }
        case CEC_TRANSMIT:
            return transmit(*static_cast<cec_msg*>(arg));
        case CEC_RECEIVE: {
            // A scripted error goes first and leaves the waiting messages in place, so the next
            // call can still fetch them.
            if (!m_dqRxErrors.empty()) {
                errno = m_dqRxErrors.front();
                m_dqRxErrors.pop_front();
                return -1;
            }
            if (m_dqRx.empty()) {
                errno = EAGAIN;
                return -1;
            }
            *static_cast<cec_msg*>(arg) = m_dqRx.front();
            m_dqRx.pop_front();
            return 0;
        }
        case CEC_DQEVENT:
            if (m_dqEvents.empty()) {
                errno = EAGAIN;
                return -1;
            }
            *static_cast<cec_event*>(arg) = m_dqEvents.front();
            m_dqEvents.pop_front();
            return 0;
        default:
            errno = ENOTTY;
            return -1;
        }
    }

    // The udev monitor's descriptor as the fake's poll knows it.
    void setMonitor(int fd, bool ready)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_iMonitorFD = fd;
        m_bMonitorReady = ready;
    }

private:
    // Runs under the lock ioctl took. The frame is recorded, the result is queued under the new
    // sequence number, and then the TV may answer.
    int transmit(cec_msg& m)
    {
        // A scripted failure ends the call before anything is recorded: no sent frame, no log
        // line, no result and no sequence number used.
        if (!m_dqTxErrors.empty()) {
            errno = m_dqTxErrors.front();
            m_dqTxErrors.pop_front();
            return -1;
        }
        m_vSent.emplace_back(m.msg, m.msg + m.len);
        // The low half of the first byte is the destination and the high half the sender: 0x40
        // goes from 4 to 0, 0x4f from 4 to everyone.
        const uint8_t dst = m.msg[0] & 0xf;
        // A broadcast always succeeds, and address 0 answers while the TV is present. Any other
        // address gets a nack, so polling a free one (44) fails as it would on an empty bus.
        const bool ack = dst == 15 || (dst == 0 && m_oTV.present);
        m_vLog.push_back("TX " + hex(m) + (ack ? " ack" : " nack"));
        // m is the caller's own message, so the number is there when ioctl returns. Counting
        // starts at 1 because 0 marks a message that is not a result.
        m.sequence = ++m_uSeq;
        cec_msg result{};
        result.sequence = m.sequence;
        result.tx_status = ack ? CEC_TX_STATUS_OK : CEC_TX_STATUS_NACK;
        result.tx_nack_cnt = ack ? 0 : 1;
        result.len = m.len;
        std::memcpy(result.msg, m.msg, m.len);
        // Queued before the TV's answer, so a reader sees the result of its transmit first.
        m_dqRx.push_back(result);
        // A frame of one byte has no opcode: it is acknowledged but gets no answer. Broadcasts do
        // not reach answerAsTV either.
        if (dst == 0 && ack && m.len >= 2)
            answerAsTV(m);
        return 0;
    }
    // The sender is always 0, so a reply to address 4 starts with 0x04. The body must leave room
    // for that byte: at most 15 bytes.
    void tvSends(uint8_t to, std::vector<uint8_t> body)
    {
        cec_msg r{};
        r.msg[0] = static_cast<uint8_t>(0x00 | (to & 0xf));
        r.len = static_cast<uint32_t>(1 + body.size());
        std::memcpy(r.msg + 1, body.data(), body.size());
        r.rx_status = CEC_RX_STATUS_OK;
        m_dqRx.push_back(r);
        m_vLog.push_back("RX " + hex(r));
    }
    // Needs a frame of at least two bytes, which transmit has checked. For example, 40:8f with
    // powerStatus 1 queues 04:90:01.
    void answerAsTV(const cec_msg& m)
    {
        const uint8_t from = m.msg[0] >> 4;
        const uint8_t op = m.msg[1];
        auto abort = m_oTV.aborts.find(op);
        // An abort entry overrides the normal behaviour altogether: the command also leaves
        // powerStatus alone. With aborts[0x8F] = 4, the frame 40:8f is answered by 04:00:8f:04.
        if (abort != m_oTV.aborts.end()) {
            tvSends(from, {0x00, op, abort->second});
            return;
        }
        // Power commands queue no message; their effect shows in the next answer to 0x8F. After
        // 40:36 that answer is 04:90:01, and after 40:04 it is 04:90:00.
        switch (op) {
        case 0x9F:
            if (m_oTV.answerVersion)
                tvSends(from, {0x9E, m_oTV.cecVersion});
            break;
        case 0x8F:
            if (m_oTV.answerPower)
                tvSends(from, {0x90, m_oTV.powerStatus});
            break;
        case 0x04:
        case 0x0D:
            if (m_oTV.followsPowerCommands)
                m_oTV.powerStatus = 0;
            break;
        case 0x36:
            if (m_oTV.followsPowerCommands)
                m_oTV.powerStatus = 1;
            break;
        case 0x44:
            if (!m_oTV.followsPowerCommands)
                break;
            if (m.len >= 3 && m.msg[2] == 0x6D)
                m_oTV.powerStatus = 0;
            else if (m.len >= 3 && m.msg[2] == 0x6C)
                m_oTV.powerStatus = 1;
            break;
        default:
            break;
        }
    }

    mutable std::mutex m_lock; // guards every member below
    std::map<std::string, Adapter> m_mapNodes;
    std::map<int, Adapter> m_mapOpen;
    TV m_oTV;
    // The queues belong to the object, not to a descriptor: all open descriptors share them, and
    // close does not empty them.
    std::deque<cec_msg> m_dqRx;
    std::deque<int> m_dqRxErrors;
    std::deque<int> m_dqTxErrors;
    std::deque<cec_event> m_dqEvents;
    std::vector<std::string> m_vLog;
    std::vector<std::vector<uint8_t>> m_vSent;
    std::vector<uint32_t> m_vModes;
    std::vector<cec_log_addrs> m_vLogAddrs;
    int m_iNextFD = kFirstFD;
    uint32_t m_uSeq = 0;
    uint8_t m_uClaimed = 15;
    int m_iMonitorFD = -1;
    bool m_bMonitorReady = false;
};

// Serves udev devices and hot-plug events from two lists. Readiness is kept in the FakeCecIo,
// whose poll reports the monitor's descriptor; that object must outlive this one. Locks are taken
// in one order, this one and then the adapter's.
class FakeUdev : public internal::UdevSource {
public:
    explicit FakeUdev(FakeCecIo& io) : m_rIo(io) {}

    void addDevice(const internal::UdevDevice& d)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_vDevices.push_back(d);
    }
    // A hot-plug event ("add", "remove", ...).
    void post(const internal::UdevDevice& d)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_dqEvents.push_back(d);
        // Wakes a poll on the monitor; receive clears the flag again when the last event is taken.
        m_rIo.setMonitor(m_iFD, true);
    }
    void setMonitorFails(bool fails) { m_bMonitorFails = fails; }
    void setEnumerationFails(bool fails) { m_bEnumerationFails = fails; }

    bool enumerate(std::vector<internal::UdevDevice>& devices) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bEnumerationFails)
            return false;
        // Gives only the system path, as the libudev version does, so the caller has to go through
        // fromSyspath for the rest.
        for (const auto& d : m_vDevices)
            devices.push_back(internal::UdevDevice{d.syspath, "", "", "", 0});
        return true;
    }
    bool fromSyspath(const std::string& syspath, internal::UdevDevice& device) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& d : m_vDevices)
            if (d.syspath == syspath) {
                device = d;
                return true;
            }
        return false;
    }
    int startMonitor() override
    {
        if (m_bMonitorFails)
            return -1;
        // A number only the fake's poll understands; it is not a real descriptor.
        m_iFD = 2000;
        m_rIo.setMonitor(m_iFD, false);
        return m_iFD;
    }
    bool receive(internal::UdevDevice& device) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_dqEvents.empty())
            return false;
        device = m_dqEvents.front();
        m_dqEvents.pop_front();
        // Stays ready while events remain, so a caller that takes one event per poll still gets
        // them all.
        m_rIo.setMonitor(m_iFD, !m_dqEvents.empty());
        return true;
    }
    void stopMonitor() override
    {
        m_iFD = -1;
        m_rIo.setMonitor(-1, false);
    }

private:
    FakeCecIo& m_rIo;
    std::mutex m_lock; // guards the two lists
    std::vector<internal::UdevDevice> m_vDevices;
    std::deque<internal::UdevDevice> m_dqEvents;
    int m_iFD = -1;
    bool m_bMonitorFails = false;
    bool m_bEnumerationFails = false;
};

} // namespace comport::sim
