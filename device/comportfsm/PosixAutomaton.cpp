// The Linux device-control thread: notify pipe, the one poll, ports, and the hot-plug rescans.
#include "device/comportfsm/PosixAutomaton.h"

#include "device/comportfsm/internal/ModuleLog.h"
#include "utils/APRPool.h"
#include "utils/StringUtils.h"

#include <apr_file_info.h>

#include <cerrno>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comport {

using internal::moduleLogger;

namespace {

// Waits in one poll() on the notify pipe, the open serial descriptors and the HID descriptors, and
// turns what arrives into reports numbered from a single counter. The poll set is a cache: code
// that opens or closes a descriptor empties it, and the next wait rebuilds it from m_mapPorts and
// m_mapHIDDevices. The same wait drives hot-plug: m_tNextRescan caps the poll timeout, and a due
// rescan runs before polling. m_vHIDDevices is touched under m_mutex, while the maps and the poll
// vectors are used here without taking it. Clock values are nanoseconds.
constexpr int64_t kQuietPeriod = 20000000000; // nanoseconds the HID folder must stay unchanged
constexpr int64_t kFutureSlack = 1000000000;  // a change time further ahead than this is ignored

// Because stat() follows links, a symbolic link to a character device counts. A stat() failure of
// whatever kind reads as "not there", which rescanHotPlug treats as an unplug.
bool isCharDevice(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

} // namespace

PosixAutomaton::PosixAutomaton(bool hidEnabled)
    : m_bHIDEnabled(hidEnabled)
{
    int fds[2];
    // Posters hold the thread lock while they write: a full pipe must never block them (a full
    // pipe already wakes the thread, so EAGAIN counts as notified).
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        // If pipe2 fails, both ends stay -1: notifyPostEvent then returns at once and buildPollSet
        // leaves the pipe entry out.
        m_iNotifyRead = fds[0];
        m_iNotifyWrite = fds[1];
    }
}

PosixAutomaton::~PosixAutomaton()
{
    bool running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The state is copied under the lock and the lock dropped again, because shutdown() below
        // locks m_mutex itself. Stopping must happen in this destructor, since the overrides of
        // this class can no longer be called from the base destructor.
        running = m_eState != Idle;
    }
    if (running)
        shutdown();
    if (m_iNotifyRead >= 0)
        ::close(m_iNotifyRead);
    if (m_iNotifyWrite >= 0)
        ::close(m_iNotifyWrite);
    m_iNotifyRead = m_iNotifyWrite = -1;
    clearPollSet();
    m_mapHIDDevices.clear();
}

void PosixAutomaton::setDevicePrefix(const std::string& prefix)
{
    m_strDevicePrefix = prefix;
}

void PosixAutomaton::setLockDir(const std::string& dir)
{
    m_strLockDir = dir;
}

void PosixAutomaton::setRescanPeriod(std::chrono::milliseconds p)
{
    // Milliseconds to nanoseconds: 15000 ms is stored as 15000000000.
    m_iRescanPeriod = static_cast<int64_t>(p.count()) * 1000000;
}

void PosixAutomaton::setUSBDir(const std::string& dir)
{
    m_strUSBDir = dir;
}

void PosixAutomaton::setHIDNodeOpener(HIDNodeOpener opener)
{
    m_fnHIDNodeOpener = std::move(opener);
}

void PosixAutomaton::setHiddevIo(std::shared_ptr<internal::HiddevIo> io)
{
    m_pHiddevIo = std::move(io);
}

bool PosixAutomaton::start()
{
    // Scans before the base class starts, with no report list, so devices found here produce no
    // plug reports. It also arms m_tNextRescan. A HID folder changed within the last 20 s is left
    // for a later rescan, and a failed scan does not stop the start.
    if (!rescanHotPlug(getTime(), nullptr))
        QOVLOG_WARN(moduleLogger(), "failed scanning of HID devices");
    clearPollSet();
    return Automaton::start();
}

void PosixAutomaton::shutdown()
{
    Automaton::shutdown();
    clearPollSet();
    // Zero matches no real folder time, so a scan after the next start reads the HID folder even
    // if it has not changed since.
    m_tUSBChanged = 0;
    m_tNextRescan = 0;
    m_mapHIDDevices.clear();
    // Only the shared list needs the lock, which is taken after Automaton::shutdown() has
    // returned.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vHIDDevices.clear();
}

std::unique_ptr<Automaton::SerialPort> PosixAutomaton::openSerialPort(const SerialPortConfig& config,
                                                                      std::string& error)
{
    if (config.m_iPortNumber < 1) {
        error = strfmt("Invalid serial port number %d on open", config.m_iPortNumber);
        return nullptr;
    }
    auto port = std::make_unique<PosixSerialPort>(config, m_strDevicePrefix, m_strLockDir);
    // A failed open still returns the port object, so rescanHotPlug can open the line later. If
    // the node was missing, m_bPresent is false and its appearance counts as plugging in; if the
    // line was locked, m_bPresent is true and the open is retried.
    if (!port->open(error, true)) {
        QOVLOG_WARN(moduleLogger(), "Serial port COM%d unavailable at start time: %s", config.m_iPortNumber,
                    error.c_str());
        // Kept so that a rescan meeting the same failure logs it at debug level instead of warning
        // again.
        port->m_strLastError = error;
    }
    clearPollSet();
    return port;
}

void PosixAutomaton::closeSerialPort(SerialPort*)
{
    // m_vPollPorts holds raw pointers, so they must go before the port object does. The descriptor
    // and the lock file are released by the port's own destructor.
    clearPollSet();
}

void PosixAutomaton::notifyPostEvent()
{
    if (m_iNotifyWrite < 0)
        return;
    // The byte's value carries nothing; the reader throws it away.
    const char dot = '.';
    ssize_t n;
    do {
        n = ::write(m_iNotifyWrite, &dot, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN)
        QOVLOG_ERROR(moduleLogger(), "failed to post event notify: %s", stringerror(errno).c_str());
}

// The three vectors are matched by index and must be emptied together. An empty m_vPollSet is the
// signal to rebuild.
void PosixAutomaton::clearPollSet()
{
    m_vPollSet.clear();
    m_vPollPorts.clear();
    m_vPollHID.clear();
}

// The order pipe, ports, HID devices is a contract with the loops that read the results. With the
// pipe, two open ports and one HID device, entry 0 is the pipe, 1 and 2 are m_vPollPorts[0] and
// [1], and 3 is m_vPollHID[0]. Closed ports get no entry in either vector.
void PosixAutomaton::buildPollSet()
{
    m_vPollSet.clear();
    m_vPollPorts.clear();
    m_vPollHID.clear();
    m_vPollSet.reserve(m_mapPorts.size() + m_mapHIDDevices.size() + 1);
    if (m_iNotifyRead >= 0)
        m_vPollSet.push_back(pollfd{m_iNotifyRead, POLLIN, 0});
    for (auto& [number, port] : m_mapPorts) {
        if (number < 1)
            continue;
        auto* p = static_cast<PosixSerialPort*>(port.get());
        if (p->m_iFD >= 0) {
            m_vPollSet.push_back(pollfd{p->m_iFD, POLLIN, 0});
            m_vPollPorts.push_back(p);
        }
    }
    for (auto& [number, dev] : m_mapHIDDevices) {
        if (dev->fd() >= 0) {
            m_vPollSet.push_back(pollfd{dev->fd(), POLLIN, 0});
            m_vPollHID.push_back(dev.get());
        }
    }
}

// True covers a timeout and an interrupted poll as well as delivered reports; false means poll()
// itself failed or a serial read hit an error that is not an unplug.
bool PosixAutomaton::readFromSerialPortOrMessageOrIO(const svg::UTCClockValue& now, std::chrono::microseconds timeout,
                                                     std::vector<svg::ReportPtr>& reports)
{
    // Must precede the poll set check below: a rescan can close ports and drop HID devices, which
    // empties the set.
    if (m_tNextRescan > 0 && now.count() >= m_tNextRescan)
        rescanHotPlug(now, &reports);

    // Microseconds are cut to whole milliseconds, so 1500 waits 1 ms and 999 only looks without
    // waiting. A negative timeout becomes -1, which poll() takes as no limit.
    int64_t ms = timeout.count() < 0 ? -1 : timeout.count() / 1000;
    if (m_tNextRescan > 0 && now.count() > 0) {
        // Shortens the wait so the rescan is not late: with no timeout and a rescan due in 15 s,
        // ms becomes 15000. An overdue rescan gives 0, not a negative number that would wait
        // forever.
        const int64_t left = std::max<int64_t>(0, (m_tNextRescan - now.count()) / 1000 / 1000);
        if (ms < 0 || left < ms)
            ms = left;
    }
    if (ms > INT32_MAX)
        ms = INT32_MAX;

    if (m_vPollSet.empty())
        buildPollSet();
    const int n = poll(m_vPollSet.data(), m_vPollSet.size(), static_cast<int>(ms));
    if (n < 0) {
        if (errno == EINTR)
            return true;
        QOVLOG_ERROR(moduleLogger(), "failed polling I/O devices (%s)", stringerror(errno).c_str());
        return false;
    }
    if (n == 0)
        return true;

    // Counts the entries with events not handled yet, so the loops can stop once the last one is
    // found.
    int pending = n;
    size_t index = 0;
    if (m_iNotifyRead >= 0) {
        if (m_vPollSet[0].revents) {
            char byte;
            // One byte is taken per round. Further bytes keep the pipe readable, so several posts
            // can cause several immediate wake-ups.
            if (::read(m_iNotifyRead, &byte, 1) < 0 && errno != EAGAIN)
                QOVLOG_ERROR(moduleLogger(), "failed to read event notify: %s", stringerror(errno).c_str());
            if (--pending == 0)
                return true;
        }
        index = 1;
    }
    // Closing is only noted here, because clearing the set inside the loop would empty the vectors
    // being walked.
    bool portClosed = false;
    for (size_t i = 0; i < m_vPollPorts.size() && index < m_vPollSet.size() && pending > 0; ++index, ++i) {
        const short events = m_vPollSet[index].revents;
        if (!events)
            continue;
        --pending;
        PosixSerialPort* port = m_vPollPorts[i];
        svg::ReportPtr report;
        if (!port->read(report, (events & POLLHUP) != 0))
            return false;
        if (report) {
            // Ports and HID devices share this counter, so sequence numbers give one order across
            // both.
            report->setSequence(static_cast<int64_t>(++m_uOrderCounter));
            // No report and no descriptor means read() found the line unplugged and closed it. No
            // report with an open descriptor is just an empty or interrupted read.
            reports.push_back(std::move(report));
        } else if (port->m_iFD < 0) {
            portClosed = true;
        }
    }
    // HID entries begin after the pipe and the ports: with a pipe and two ports, at index 3.
    index = (m_iNotifyRead >= 0 ? 1 : 0) + m_vPollPorts.size();
    bool removed = false;
    for (size_t i = 0; i < m_vPollHID.size() && index < m_vPollSet.size() && pending > 0; ++index, ++i) {
        const short events = m_vPollSet[index].revents;
        if (!events)
            continue;
        --pending;
        LinuxHIDDev* dev = m_vPollHID[i];
        // Input is read before the error flags are judged, so what the device still delivers goes
        // out ahead of its removal report.
        const bool ok = dev->readInput(reports, &m_uOrderCounter);
        if (ok && !(events & (POLLERR | POLLHUP | POLLNVAL)))
            continue;
        if (ok)
            QOVLOG_DEBUG(moduleLogger(), "poll() signaled error on %s", dev->name().c_str());
        else
            QOVLOG_DEBUG(moduleLogger(), "readInput() failed on %s", dev->name().c_str());
        if (dev->isGone() || (events & POLLHUP))
            QOVLOG_INFO(moduleLogger(), "Linux HID '%s' has been removed", dev->path().c_str());
        else
            QOVLOG_ERROR(moduleLogger(), "unknown error from Linux HID device '%s', removing", dev->path().c_str());
        // The device is only marked here and erased after the loop, since m_vPollHID still points
        // to it.
        dev->makeGone();
        dev->addPlugReports(reports, &m_uOrderCounter, svg::OrderedReport::HID_REMOVED);
        removed = true;
    }
    if (removed) {
        QOVLOG_DEBUG(moduleLogger(), "some Linux HID devices are gone");
        for (auto it = m_mapHIDDevices.begin(); it != m_mapHIDDevices.end();) {
            if (it->second->isGone()) {
                QOVLOG_DEBUG(moduleLogger(), "Linux HID devices '%s' is gone, removing", it->second->path().c_str());
                it = m_mapHIDDevices.erase(it);
            } else {
                ++it;
            }
        }
        // The erased devices leave dangling pointers in m_vPollHID, so the set is dropped before
        // the next poll. This also covers a port closed in the same round, which is why the early
        // return may skip the portClosed check.
        clearPollSet();
        updateHIDDeviceVector();
        // Forces the next rescan to read the HID folder even if its modification time equals the
        // one last scanned.
        m_tUSBChanged = 0;
        return true;
    }
    if (portClosed)
        clearPollSet();
    return true;
}

// Takes m_mutex itself, so it must be called without it. Entries whose device has left
// m_mapHIDDevices, or is marked gone, are filtered out. Filtering can only shorten the list, so an
// equal size means equal content and the old vector stays.
void PosixAutomaton::updateHIDDeviceVector()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    HIDDeviceVector kept;
    for (const auto& d : m_vHIDDevices) {
        const LinuxHIDDev* dev = deviceOf(d);
        if (dev && !dev->isGone())
            kept.push_back(d);
    }
    if (kept.size() != m_vHIDDevices.size()) {
        QOVLOG_DEBUG(moduleLogger(), "replacing HIDDevice vector (changed from %zu to %zu elements)",
                     m_vHIDDevices.size(), kept.size());
        m_vHIDDevices = std::move(kept);
    }
}

LinuxHIDDev* PosixAutomaton::deviceOf(const std::shared_ptr<svg::HIDDevice>& device)
{
    // Every HIDDevice this thread hands out is a SmallHIDDev of one of its devices; others
    // (a document's own object) are not ours to cast.
    if (!device)
        return nullptr;
    // The pointer returned is borrowed from m_mapHIDDevices and is valid only while that entry
    // exists.
    for (auto& [number, dev] : m_mapHIDDevices)
        if (dev->owns(device.get()))
            return dev.get();
    return nullptr;
}

void PosixAutomaton::writeToSerialPort(SerialPort* port, const unsigned char* data, int length)
{
    // openSerialPort creates a PosixSerialPort only for numbers from 1 up, so this test has to
    // come before the cast.
    if (port->m_oConfig.m_iPortNumber < 1)
        return;
    auto* p = static_cast<PosixSerialPort*>(port);
    if (p->m_iFD < 0)
        return;
    p->write(data, length);
    // A write can discover an unplug and close the line. The cached entry would then hold a
    // descriptor number the system may give to another file.
    if (p->m_iFD < 0)
        clearPollSet();
}

void PosixAutomaton::flushSerialPort(SerialPort* port)
{
    if (port->m_oConfig.m_iPortNumber < 1)
        return;
    static_cast<PosixSerialPort*>(port)->flush();
}

bool PosixAutomaton::sendHIDReport(const std::shared_ptr<svg::HIDReport>& report)
{
    LinuxHIDDev* dev = report ? deviceOf(report->device) : nullptr;
    // deviceOf returns null for a null device, so report->device is dereferenced only after a
    // match.
    return dev && dev->sendReport(report, report->device->number);
}

svg::ReportPtr PosixAutomaton::queryHIDReport(const std::shared_ptr<svg::HIDDevice>& device,
                                              svg::OrderedReport::Kind type, int reportId)
{
    LinuxHIDDev* dev = deviceOf(device);
    return dev ? dev->queryReport(type, reportId, device->number) : nullptr;
}

bool PosixAutomaton::rescanHotPlug(const svg::UTCClockValue& now, std::vector<svg::ReportPtr>* reports)
{
    // Sets the regular due time first; rescanHID may replace it with the end of its quiet period.
    // A clock value of zero or less switches timed rescans off.
    m_tNextRescan = now.count() > 0 ? now.count() + m_iRescanPeriod : 0;
    bool changed = false;
    for (auto& [number, base] : m_mapPorts) {
        if (number < 1)
            continue;
        auto* port = static_cast<PosixSerialPort*>(base.get());
        if (port->m_strPath.empty())
            continue; // a refused device name is never opened
        if (!isCharDevice(port->m_strPath)) {
            if (port->m_bPresent) {
                QOVLOG_WARN(moduleLogger(), "Serial port '%s' unplugged", port->m_strPath.c_str());
                // The port object stays in the map with its path, so the same node can be noticed
                // when it returns.
                port->m_bPresent = false;
                port->close();
                changed = true;
            }
            continue;
        }
        std::string error;
        if (!port->m_bPresent) {
            // Set before the open attempt, so a failure lands in the retry branch at the next
            // rescan and is not taken for another plug-in.
            port->m_bPresent = true;
            // open() refuses while m_iFD is set, so a leftover descriptor has to go first.
            port->close();
            if (port->open(error, false)) {
                QOVLOG_INFO(moduleLogger(), "Serial port '%s' plugged in", port->m_strPath.c_str());
            } else {
                QOVLOG_WARN(moduleLogger(), "Cannot initialize serial port '%s' after hotplug: %s",
                            port->m_strPath.c_str(), error.c_str());
                port->m_strLastError = error;
            }
            changed = true;
        } else if (port->m_iFD < 0) {
            // Present but never opened (another program held the line at start): tried again at
            // every rescan rather than only after a replug. A repeated failure is not repeated
            // at warning level.
            if (port->open(error, false)) {
                QOVLOG_INFO(moduleLogger(), "Serial port '%s' opened", port->m_strPath.c_str());
                changed = true;
            } else if (error != port->m_strLastError) {
                QOVLOG_WARN(moduleLogger(), "Cannot initialize serial port '%s' after hotplug: %s",
                            port->m_strPath.c_str(), error.c_str());
                port->m_strLastError = error;
            } else {
                QOVLOG_DEBUG(moduleLogger(), "Serial port '%s' still unavailable: %s", port->m_strPath.c_str(),
                             error.c_str());
            }
        }
    }
    if (changed)
        clearPollSet();
    if (!m_bHIDEnabled)
        return true;
    return rescanHID(now, reports);
}

// Uses the folder's modification time as a cheap change test and reads the entries only when it
// differs from the last scan. New nodes are opened here; vanished ones are not looked for, since
// their removal shows up in the poll loop.
bool PosixAutomaton::rescanHID(const svg::UTCClockValue& now, std::vector<svg::ReportPtr>* reports)
{
    const char* dir = m_strUSBDir.c_str();
    APRPool pool("rescanHID");
    apr_finfo_t info;
    const apr_status_t st = apr_stat(&info, dir, APR_FINFO_TYPE | APR_FINFO_MTIME, pool);
    // A missing folder just means there is nothing to scan, so it is not a failure.
    if (APR_STATUS_IS_ENOENT(st))
        return true;
    // APR_INCOMPLETE reports that some requested fields were not filled; it is accepted when both
    // the type and the time are valid.
    if (st != APR_SUCCESS &&
        !(st == APR_INCOMPLETE && (info.valid & (APR_FINFO_TYPE | APR_FINFO_MTIME)) == (APR_FINFO_TYPE | APR_FINFO_MTIME))) {
        QOVLOG_ERROR(moduleLogger(), "failed stat of '%s'", dir);
        return false;
    }
    if (info.filetype != APR_DIR) {
        QOVLOG_ERROR(moduleLogger(), "'%s' is not a directory", dir);
        return false;
    }
    // APR times are microseconds, while the clock values here are nanoseconds.
    const int64_t m = static_cast<int64_t>(info.mtime) * 1000;
    if (m == m_tUSBChanged)
        return true;
    const int64_t t = now.count();
    // A folder changed at 100 s and seen at 105 s is left alone, with the next rescan set to 120
    // s; another change moves that time on. A folder time more than 1 s ahead of the clock would
    // stretch the wait, so it is scanned at once.
    if (m > 0 && t > 0 && m + kQuietPeriod >= t && m < t + kFutureSlack) {
        QOVLOG_DEBUG(moduleLogger(), "waiting for device changes to quiesce");
        m_tNextRescan = m + kQuietPeriod;
        return true;
    }
    QOVLOG_INFO(moduleLogger(), "rescanning HID devices");
    apr_dir_t* handle = nullptr;
    const apr_status_t opened = apr_dir_open(&handle, dir, pool);
    if (APR_STATUS_IS_ENOENT(opened))
        return true;
    if (opened != APR_SUCCESS) {
        QOVLOG_ERROR(moduleLogger(), "failed opening '%s' for scanning", dir);
        return false;
    }
    bool changed = m_tUSBChanged <= 0;
    // The time was taken before the folder was opened, so a node added during the scan changes it
    // and brings another scan. A node that fails to open is not tried again until the folder
    // changes or this value is reset.
    m_tUSBChanged = m;
    apr_status_t rs;
    apr_finfo_t entry;
    while ((rs = apr_dir_read(&entry, APR_FINFO_NAME | APR_FINFO_TYPE, handle)) == APR_SUCCESS ||
           rs == APR_INCOMPLETE) {
        if (!entry.name || entry.filetype != APR_CHR || std::string_view(entry.name).substr(0, 6) != "hiddev")
            continue;
        const std::string path = m_strUSBDir + "/" + entry.name;
        // The device number from stat() is the map key, so a node is recognised by its device and
        // not by its name. ENOENT here means the node vanished after it was listed.
        struct stat node {};
        if (stat(path.c_str(), &node) != 0) {
            if (errno != ENOENT)
                QOVLOG_ERROR(moduleLogger(), "failed stat on '%s' (%s)", path.c_str(), stringerror(errno).c_str());
            continue;
        }
        int result;
        if (m_fnHIDNodeOpener) {
            result = m_fnHIDNodeOpener(path);
        } else {
            auto known = m_mapHIDDevices.find(node.st_rdev);
            if (known != m_mapHIDDevices.end()) {
                if (!known->second->isGone())
                    continue; // open already
                // The removal is reported before the same node is opened again, so it precedes the
                // new plug report.
                if (reports)
                    known->second->addPlugReports(*reports, &m_uOrderCounter, svg::OrderedReport::HID_REMOVED);
                // m_vPollHID may still point to the erased device; setting changed makes sure the
                // set is cleared below.
                m_mapHIDDevices.erase(known);
                changed = true;
            }
            auto dev = std::make_shared<LinuxHIDDev>(m_pHiddevIo);
            HIDDeviceVector made;
            result = dev->open(path.c_str(), made);
            if (result == 1) {
                {
                    // Only the append is locked; opening the device and building its reports run
                    // without holding up other users of m_mutex.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_vHIDDevices.insert(m_vHIDDevices.end(), made.begin(), made.end());
                }
                // The key must equal the st_rdev looked up above, or the next scan would open the
                // node a second time.
                m_mapHIDDevices[dev->deviceNumber()] = dev;
                if (reports)
                    dev->addPlugReports(*reports, &m_uOrderCounter, svg::OrderedReport::HID_PLUGGED);
                changed = true;
                continue;
            }
        }
        if (result == 0)
            QOVLOG_INFO(moduleLogger(), "HID device '%s' is not an I/O device, ignoring", path.c_str());
        else if (result < 0)
            QOVLOG_ERROR(moduleLogger(), "failed opening HID device '%s'", path.c_str());
    }
    // APR ends a directory listing with ENOENT. Another status is logged, but the devices found so
    // far are kept and the scan still counts as done.
    if (!APR_STATUS_IS_ENOENT(rs))
        QOVLOG_ERROR(moduleLogger(), "failed while scaning '%s' (%i)", dir, static_cast<int>(rs));
    if (apr_dir_close(handle) != APR_SUCCESS)
        QOVLOG_ERROR(moduleLogger(), "failed closing '%s' on scanning", dir);
    if (changed) {
        clearPollSet();
        updateHIDDeviceVector();
    }
    return true;
}

} // namespace comport
