// The device-control thread's public operations, life cycle and schedules.
#include "device/comportfsm/Automaton.h"

#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "utils/StringUtils.h"
#include "utils/XMLReader.h"

#include <exception>
#include <tuple>

namespace comport {

namespace {

// Clock values count nanoseconds, while the calendar conversions work in whole seconds.
constexpr int64_t kNanosPerSecond = 1000000000;

// Drops the fraction: 1999999999 gives 1. Times worked out from the result therefore fall on a
// whole second.
int64_t wholeSeconds(const svg::UTCClockValue& t)
{
    return t.count() / kNanosPerSecond;
}

} // namespace

Automaton::SerialPort::SerialPort(const SerialPortConfig& config) : m_oConfig(config) {}

Automaton::SerialPort::~SerialPort() = default;

// An HDMI CEC part exists from the start. setHdmiCec() can swap it for another or, given null, for
// none, which start() and shutdown() allow for.
Automaton::Automaton() : QOVThread("Serial Port FSM"), m_pHdmiCec(std::make_unique<HdmiCecLinuxMedia>())
{
    // Protocols parse against the vocabulary; the player's start-up interns it too.
    FSM::QOV::init();
    FSM::XML::init();
}

Automaton::~Automaton()
{
    // A thread still running would use the members below. Subclasses whose wait has no bound
    // shut down in their own destructor; this covers the others.
    bool running;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        running = m_eState != Idle;
    }
    if (running)
        QOVThread::stop();
    // Destroyed by hand after the thread has stopped, while the other members, such as the output
    // device list, still exist.
    m_pHdmiCec.reset();
}

// Takes ownership and destroys the part held before. It takes no lock and start() uses the part
// directly, so the exchange belongs before start().
void Automaton::setHdmiCec(std::unique_ptr<HdmiCec> cec)
{
    m_pHdmiCec = std::move(cec);
}

// Brings up HDMI CEC first and the device-control thread last; the first failure ends the call
// with false. The output devices must be set beforehand to reach init().
bool Automaton::start()
{
    if (m_pHdmiCec) {
        if (!m_pHdmiCec->init(m_vOutputDevices)) {
            QOVLOG_ERROR(m_pLogger, "failed to initialize HDMI CEC thread");
            return false;
        }
        if (!m_pHdmiCec->start()) {
            QOVLOG_ERROR(m_pLogger, "failed to start HDMI CEC thread");
            return false;
        }
    }
    try {
        // The qualified name is needed, as a plain start() would call this method again. An
        // exception becomes the same false as the failures above.
        QOVThread::start();
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void Automaton::shutdown()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_eState == Idle) {
        // HDMI CEC may be running although this thread is not, for instance after a start() that
        // failed at its last step, so it is shut down here too.
        lock.unlock();
        if (m_pHdmiCec)
            m_pHdmiCec->shutdown();
    } else {
        // The stop request and the wake-up go out under the lock. It is released before join(),
        // because a thread that needs the mutex to finish could otherwise never end.
        stopNoWaitLocked();
        notifyPostEvent();
        lock.unlock();
        if (m_pHdmiCec)
            m_pHdmiCec->shutdown();
        join();
    }
    // The thread has ended: nothing else touches the ports and queues now.
    while (!m_mapPorts.empty())
        closeSerialPort(m_mapPorts.begin()->first);
    // Other threads can still call the post methods, which fill these queues under the same mutex.
    lock.lock();
    m_mmMonitor.clear();
    m_dqToDocuments.clear();
    m_dqFromDocuments.clear();
}

bool Automaton::openSerialPort(const SerialPortConfig& config, const std::string& protocol, std::string& error)
{
    // An open port of this number is closed first and stays closed if the protocol or the device
    // then fails.
    closeSerialPort(config.m_iPortNumber);
    // The protocol is parsed before the device is opened, so a faulty one returns without opening
    // it. An empty protocol is allowed and gives a port without an FSM.
    std::unique_ptr<FSM> fsm;
    if (!protocol.empty()) {
        fsm = std::make_unique<FSM>();
        XMLReader reader(0, nullptr);
        if (!reader.initForString(protocol)) {
            error = "parse error";
            return false;
        }
        if (!fsm->parseFromXML(reader, error))
            return false;
    }
    std::unique_ptr<SerialPort> port;
    // A number of 0 or below has no device behind it, so the entry only carries the configuration
    // and protocol. closeSerialPort() makes the same distinction.
    if (config.m_iPortNumber <= 0)
        port = std::make_unique<SerialPort>(config);
    else
        port = openSerialPort(config, error);
    if (!port)
        return false;
    port->m_pFSM = std::move(fsm);
    m_mapPorts[config.m_iPortNumber] = std::move(port);
    return true;
}

// Does nothing for an unknown number, which lets openSerialPort() call it without a check. The FSM
// is cleared and the device closed while the port still exists; erase() comes last because it
// destroys the object both steps use.
void Automaton::closeSerialPort(int portNumber)
{
    auto found = m_mapPorts.find(portNumber);
    if (found == m_mapPorts.end())
        return;
    if (found->second->m_pFSM)
        found->second->m_pFSM->clear();
    if (portNumber > 0)
        closeSerialPort(found->second.get());
    m_mapPorts.erase(found);
}

// The caller holds the mutex. Every port whose protocol has this target gets its own copy of the
// message, so one post can queue several. Without a match nothing is queued and no error is
// reported.
void Automaton::insertMessage(const std::string& target, const svg::UTCClockValue& time, const Message& message)
{
    if (target == "monitor" && m_bUsePowerSave)
        m_mmMonitor.emplace(time, message);
    for (auto& [number, port] : m_mapPorts)
        if (port->m_pFSM && port->m_pFSM->m_strTarget == target)
            port->m_mmCommands.emplace(time, message);
    notifyPostEvent();
}

void Automaton::postCommand(const std::string& target, const std::string& command, const svg::UTCClockValue& time,
                            const std::vector<std::string>& params)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (qovlog::isEnabled(m_pLogger, qovlog::Level::Debug)) {
        const svg::UTCClockValue now = getTime();
        // Milliseconds for the log line only: a time 1500000000 ns ahead gives 1500. A time of
        // zero counts as no delay.
        const long delay = time.count() > 0 && now.count() > 0 ? (time.count() - now.count()) / 1000000 : 0;
        QOVLOG_DEBUG(m_pLogger, "Insert Message %s::%s to be executed in %lims", target.c_str(), command.c_str(),
                     delay);
    }
    // A single command has no time of day to come back to, hence -1.
    insertMessage(target, time, Message{command, params, Once, -1});
}

void Automaton::postCommandDaily(const std::string& target, const std::string& command, int hour, int minute,
                                 int second, const std::vector<std::string>& params)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const svg::UTCClockValue time = dailyTime(getTime(), hour, minute, second);
    // The time of day is stored as seconds since midnight for nextOccurrence(): 6:30:15 gives 6 *
    // 3600 + 30 * 60 + 15 = 23415.
    insertMessage(target, time, Message{command, params, Daily, hour * 3600 + minute * 60 + second});
}

// Day 0 is Sunday; weeklyTime() wraps values outside 0 to 6.
void Automaton::postCommandWeekly(int dayOfWeek, const std::string& target, const std::string& command, int hour,
                                  int minute, int second, const std::vector<std::string>& params)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const svg::UTCClockValue time = weeklyTime(getTime(), dayOfWeek, hour, minute, second);
    insertMessage(target, time, Message{command, params, Weekly, hour * 3600 + minute * 60 + second});
}

// Returns the number of queue entries removed, not of commands: one command queued at two ports
// with the same target counts as 2.
int Automaton::cancelCommand(const std::string& target, const std::string& command)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int removed = 0;
    auto eraseFrom = [&](MessageQueue& queue) {
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->second.m_strCommand == command) {
                // erase() returns the following entry, so the iterator advances by itself only
                // when nothing was removed.
                it = queue.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    };
    // Does not look at the power-save flag, so entries queued while it was on can still be
    // cancelled after it is turned off.
    if (target == "monitor")
        eraseFrom(m_mmMonitor);
    for (auto& [number, port] : m_mapPorts)
        if (port->m_pFSM && port->m_pFSM->m_strTarget == target)
            eraseFrom(port->m_mmCommands);
    return removed;
}

// Appends the bytes to the port's input queue and wakes the thread to handle them. Input for a
// port that is not open is dropped.
void Automaton::postInputChars(int portNumber, const ByteString& chars)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SerialPort* port = findPort(portNumber);
    if (!port)
        return;
    port->m_dqInput.insert(port->m_dqInput.end(), chars.begin(), chars.end());
    const svg::COMReport report(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(), portNumber,
                                std::string(chars.begin(), chars.end()));
    if (m_pLogger)
        QOVLOG_TRACE(m_pLogger, "%s", report.toString().c_str());
    else
        m_lstIOLog.push_back(IOLogEntry{0, portNumber, report.comString()});
    notifyPostEvent();
}

// Reports travel in two queues: this one fills the queue from the documents, and readReport()
// empties the one towards them.
void Automaton::postReport(svg::ReportPtr report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dqFromDocuments.push_back(std::move(report));
    notifyPostEvent();
}

// Does not wait: an empty queue gives null at once, otherwise the oldest report is handed over.
svg::ReportPtr Automaton::readReport()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dqToDocuments.empty())
        return nullptr;
    svg::ReportPtr report = std::move(m_dqToDocuments.front());
    m_dqToDocuments.pop_front();
    return report;
}

Automaton::HIDDeviceVector Automaton::enumerateHIDDevices()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vHIDDevices;
}

// Copies the pointers, not the devices, so the devices must live as long as they are in use.
void Automaton::setOutputDevices(const std::vector<svg::OutputDevice*>& devices)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vOutputDevices = devices;
}

// Monitor commands posted while this is off are not queued for the monitor; the setter itself
// leaves queued ones alone.
void Automaton::setUsePowerSave(bool use)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bUsePowerSave = use;
}

void Automaton::setIOLog(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bIOLog = on;
}

void Automaton::setLogger(const qovlog::LoggerPtr& logger)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pLogger = logger;
}

void Automaton::setSharedVarServer(SharedVar::Server* server)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pSharedVarServer = server;
}

void Automaton::setLogLevel(int portNumber, FSM::LogLevel level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FSM* fsm = getFSM(portNumber))
        fsm->m_eLogLevel = level;
}

// The swap hands over the entries without copying them and leaves the log empty, so each entry is
// read once.
void Automaton::readIOLog(std::list<IOLogEntry>& entries)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    entries.clear();
    entries.swap(m_lstIOLog);
}

// Empties the FSM's log in the same way. A port that is unknown or has no protocol gives an empty
// list.
void Automaton::readFSMLog(int portNumber, std::list<FSM::LogMessage>& messages)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    messages.clear();
    if (FSM* fsm = getFSM(portNumber))
        messages.swap(fsm->m_lstLog);
}

void Automaton::getCommandsList(int portNumber, std::list<std::string>& commands)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    commands.clear();
    if (FSM* fsm = getFSM(portNumber))
        commands = fsm->m_lstCommands;
}

// Replaces the whole list, so variables missing from the new one are gone. Without an FSM at this
// port the call has no effect.
void Automaton::setGlobalVariables(int portNumber, const std::list<FSM::GlobalVariable>& variables)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FSM* fsm = getFSM(portNumber))
        fsm->m_lstGlobalVariables = variables;
}

void Automaton::getGlobalVariables(int portNumber, std::list<FSM::GlobalVariable>& variables)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    variables.clear();
    if (FSM* fsm = getFSM(portNumber))
        variables = fsm->m_lstGlobalVariables;
}

// An empty string stands for an unknown port as well as for one without a protocol.
std::string Automaton::getProtocolTarget(int portNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    FSM* fsm = getFSM(portNumber);
    return fsm ? fsm->m_strTarget : std::string();
}

// Callers hold the mutex. The pointer stays owned by the map and is valid only until the port is
// closed.
Automaton::SerialPort* Automaton::findPort(int portNumber)
{
    auto found = m_mapPorts.find(portNumber);
    return found == m_mapPorts.end() ? nullptr : found->second.get();
}

FSM* Automaton::getFSM(int portNumber)
{
    SerialPort* port = findPort(portNumber);
    return port ? port->m_pFSM.get() : nullptr;
}

svg::UTCClockValue Automaton::getTime()
{
    return svg::UTCClockValue::now();
}

// Gives the next moment with this local time of day. At 10:00:00, a wanted 9:30:00 falls on
// tomorrow, while 10:00:00 itself still counts as today because only an earlier time moves the
// day.
svg::UTCClockValue Automaton::dailyTime(const svg::UTCClockValue& now, int hour, int minute, int second)
{
    ical::time local;
    ical::TimeZone::system().convertFromUTC(wholeSeconds(now), local);
    // The day may run past the month's end here; the conversion back to UTC has to carry it over.
    if (std::tie(hour, minute, second) < std::tie(local.hour, local.minute, local.second))
        local.day += 1;
    local.hour = hour;
    local.minute = minute;
    local.second = second;
    return svg::UTCClockValue(ical::TimeZone::system().convertToUTC(local) * kNanosPerSecond);
}

svg::UTCClockValue Automaton::weeklyTime(const svg::UTCClockValue& now, int dayOfWeek, int hour, int minute,
                                         int second)
{
    // Brings any number into 0 to 6, negative ones included: -1 becomes 6, Saturday, and 7 becomes
    // 0, Sunday.
    dayOfWeek = ((dayOfWeek % 7) + 7) % 7;
    ical::time local;
    ical::TimeZone::system().convertFromUTC(wholeSeconds(now), local);
    const int today = local.dayOfWeek(); // 1 Sunday .. 7 Saturday
    // The calendar counts days from 1 and the parameter from 0, hence the + 1. On the wanted day
    // itself, a time already past waits a full week.
    if (today == dayOfWeek + 1) {
        if (std::tie(hour, minute, second) < std::tie(local.hour, local.minute, local.second))
            local.day += 7;
    } else {
        // Of the 8, 1 evens out the two ways of counting and 7 keeps the sum positive. From
        // Wednesday (4) to Monday (1) it is (1 - 4 + 8) % 7 = 5 days.
        local.day += (dayOfWeek - today + 8) % 7;
    }
    local.hour = hour;
    local.minute = minute;
    local.second = second;
    return svg::UTCClockValue(ical::TimeZone::system().convertToUTC(local) * kNanosPerSecond);
}

// Steps in local calendar days instead of adding 24 hours, so the local time of day stays the same
// across a clock change. Any repeat other than Daily moves on by a week.
svg::UTCClockValue Automaton::nextOccurrence(const svg::UTCClockValue& time, Repeat repeat, int timeOfDay)
{
    ical::time local;
    ical::TimeZone::system().convertFromUTC(wholeSeconds(time), local);
    local.day += repeat == Daily ? 1 : 7;
    // A time of day that did not exist (the hour skipped in spring) was moved by the conversion;
    // the wanted time of day puts the next one back on the schedule.
    if (timeOfDay >= 0) {
        // Splits the seconds since midnight again: 23415 gives 23415 / 3600 = 6 hours, 390 % 60 =
        // 30 minutes and 15 seconds. A negative value keeps the time of day of the previous
        // occurrence.
        local.hour = timeOfDay / 3600;
        local.minute = timeOfDay / 60 % 60;
        local.second = timeOfDay % 60;
    }
    return svg::UTCClockValue(ical::TimeZone::system().convertToUTC(local) * kNanosPerSecond);
}

} // namespace comport
