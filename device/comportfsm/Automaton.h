// comport::Automaton: the device-control thread "Serial Port FSM": serial ports driven by protocol
// machines, their command queues (once, daily, weekly) and the display ("monitor") queue, the two
// report queues between documents and devices, the I/O log and the HDMI-CEC thread. Abstract:
// the operating-system side is the virtual operations at the end (PosixAutomaton on Linux).
//
// Threads: every public operation may be called from any thread; each takes the thread lock (the
// QOVThread mutex), posts work and wakes the thread. openSerialPort and closeSerialPort are the
// exceptions: they take no lock and are called only while the thread does not run (before start,
// after shutdown). Lock order: this thread's lock before the HDMI-CEC thread's.
//
// What the renderer calls (one instance per rendering start; it is the only user):
//   before start: setSharedVarServer, setOutputDevices, setLogger, setIOLog, setUsePowerSave,
//                 openSerialPort per configured port, setLogLevel(port, 0), getProtocolTarget;
//   start() -> false when the thread cannot start;
//   each frame:   postReport (documents' outgoing reports), readReport until empty (a kind 1 or 2
//                 report means HID devices came or went: enumerateHIDDevices), isDisplayOn;
//   power save:   postCommand / postCommandWeekly / cancelCommand for "monitor" ("PowerOn",
//                 "PowerOff");
//   shutdown(), then delete (through the virtual destructor).
#pragma once

#include "device/comportfsm/FSM.h"
#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/QOVThread.h"
#include "utils/qovlog.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace svg {
class OutputDevice;
}
namespace SharedVar {
class Server;
}

namespace comport {

class HdmiCec;

class Automaton : public QOVThread {
public:
    using HIDDeviceVector = std::vector<std::shared_ptr<svg::HIDDevice>>;

    enum Repeat : int { Once = 0, Daily = 1, Weekly = 2 };
    enum class Parity : int { None = 0, Even = 1, Odd = 2 };
    enum class FlowControl : int { None = 0, XonXoff = 1, RtsCts = 2, RS485 = 3 };

    struct Message {
        std::string m_strCommand;
        std::vector<std::string> m_vParams;
        Repeat m_eRepeat = Once;
        // Local time of day (seconds after midnight) a repeated message keeps; -1: its own.
        int m_iTimeOfDay = -1;
    };
    // Keyed by UTC time; equal times keep their order of insertion. A time of 0 or less is never
    // due and holds back the queue behind it.
    using MessageQueue = std::multimap<svg::UTCClockValue, Message>;

    struct SerialPortConfig {
        int m_iPortNumber = 0; // COM1 is 1; 0 or less: a port without a device
        int m_iBaudRate = 9600;
        Parity m_eParity = Parity::None;
        int m_iByteSize = 8;
        int m_iStopBits = 1;
        FlowControl m_eFlowControl = FlowControl::None;
        std::string m_strDev; // name under the device folder; empty: the default name
    };

    // One port. Used by the device-control thread only (and by open/close while it is stopped).
    class SerialPort {
    public:
        explicit SerialPort(const SerialPortConfig& config);
        virtual ~SerialPort();
        SerialPort(const SerialPort&) = delete;
        SerialPort& operator=(const SerialPort&) = delete;

        SerialPortConfig m_oConfig;
        std::deque<unsigned char> m_dqInput;
        std::unique_ptr<FSM> m_pFSM;
        MessageQueue m_mmCommands;
        // A timer deadline the machine did not move when it was last offered: not offered again
        // (and no reason to wake) until another step ran on the machine.
        int64_t m_tStaleTimeout = 0;
    };

    struct IOLogEntry {
        int m_iType = 0; // 0 received, 1 sent, 2 event fired, 3 shared-variable update
        int m_iPort = 0;
        std::string m_strText;
    };

    Automaton();
    ~Automaton() override;

    // Starts the HDMI-CEC thread, then this thread; false (logged) when either cannot start.
    virtual bool start();
    // Stops and joins the thread, shuts the HDMI-CEC thread down, closes every port, empties the
    // queues. Safe on a thread that never started.
    virtual void shutdown();

    // Makes the port with its machine (an empty protocol: no machine); false with the parser's
    // text or the port's error, and then no port of that number is left.
    bool openSerialPort(const SerialPortConfig& config, const std::string& protocol, std::string& error);
    void closeSerialPort(int portNumber);

    void postCommand(const std::string& target, const std::string& command, const svg::UTCClockValue& time,
                     const std::vector<std::string>& params);
    void postCommandDaily(const std::string& target, const std::string& command, int hour, int minute, int second,
                          const std::vector<std::string>& params);
    // dayOfWeek 0 Sunday .. 6 Saturday.
    void postCommandWeekly(int dayOfWeek, const std::string& target, const std::string& command, int hour,
                           int minute, int second, const std::vector<std::string>& params);
    // Messages removed from the monitor queue ("monitor") and from the queues of the ports whose
    // protocol has that target. Does not wake the thread.
    int cancelCommand(const std::string& target, const std::string& command);
    void postInputChars(int portNumber, const ByteString& chars);

    void postReport(svg::ReportPtr report);
    // The oldest report for the documents; empty when none.
    svg::ReportPtr readReport();
    HIDDeviceVector enumerateHIDDevices();

    void setOutputDevices(const std::vector<svg::OutputDevice*>& devices);
    void setUsePowerSave(bool use);
    void setIOLog(bool on);
    void setLogger(const qovlog::LoggerPtr& logger);
    void setSharedVarServer(SharedVar::Server* server);
    void setLogLevel(int portNumber, FSM::LogLevel level);

    void readIOLog(std::list<IOLogEntry>& entries);
    void readFSMLog(int portNumber, std::list<FSM::LogMessage>& messages);
    void getCommandsList(int portNumber, std::list<std::string>& commands);
    void setGlobalVariables(int portNumber, const std::list<FSM::GlobalVariable>& variables);
    void getGlobalVariables(int portNumber, std::list<FSM::GlobalVariable>& variables);
    std::string getProtocolTarget(int portNumber);
    // No lock: for callers that hold it.
    FSM* getFSM(int portNumber);

    // The display is wanted on; read without the lock (once per frame).
    bool isDisplayOn() const { return m_bDisplayOn.load(); }
    // The HDMI-CEC thread (null when there is none); the Linux one unless replaced before start.
    HdmiCec* hdmiCec() const { return m_pHdmiCec.get(); }
    void setHdmiCec(std::unique_ptr<HdmiCec> cec);

    // The system clock in UTC nanoseconds; the thread and the schedules read time only here.
    virtual svg::UTCClockValue getTime();

    // The schedules, in the system's local time zone (ical::TimeZone::system()).
    static svg::UTCClockValue dailyTime(const svg::UTCClockValue& now, int hour, int minute, int second);
    static svg::UTCClockValue weeklyTime(const svg::UTCClockValue& now, int dayOfWeek, int hour, int minute,
                                         int second);
    // The next occurrence of a repeated message: its own time one day (Daily) or seven days
    // later on the local wall clock, at timeOfDay when that is 0 or more.
    static svg::UTCClockValue nextOccurrence(const svg::UTCClockValue& time, Repeat repeat, int timeOfDay);

protected:
    // The loop; the thread lock is held except while waiting in readFromSerialPortOrMessageOrIO.
    void run() override;

    // The platform side. Ports with a number above 0 only.
    virtual std::unique_ptr<SerialPort> openSerialPort(const SerialPortConfig& config, std::string& error) = 0;
    virtual void closeSerialPort(SerialPort* port) = 0;
    // Wakes a wait in readFromSerialPortOrMessageOrIO; called with the thread lock held, from
    // any thread; never blocks.
    virtual void notifyPostEvent() = 0;
    // Called without the lock: waits at most timeout (negative: without limit) for port input, a
    // wake-up or device events and appends the reports it made; false when the thread must end.
    virtual bool readFromSerialPortOrMessageOrIO(const svg::UTCClockValue& now, std::chrono::microseconds timeout,
                                                 std::vector<svg::ReportPtr>& reports) = 0;
    virtual void writeToSerialPort(SerialPort* port, const unsigned char* data, int length) = 0;
    virtual void flushSerialPort(SerialPort* port) = 0;
    virtual bool sendHIDReport(const std::shared_ptr<svg::HIDReport>& report) = 0;
    virtual svg::ReportPtr queryHIDReport(const std::shared_ptr<svg::HIDDevice>& device, svg::OrderedReport::Kind type,
                                          int reportId) = 0;

    // All guarded by the thread lock (m_mutex) except m_bDisplayOn (atomic).
    bool m_bIOLog = false;
    std::list<IOLogEntry> m_lstIOLog;
    qovlog::LoggerPtr m_pLogger;
    std::deque<svg::ReportPtr> m_dqToDocuments;
    std::deque<svg::ReportPtr> m_dqFromDocuments;
    HIDDeviceVector m_vHIDDevices;
    bool m_bUsePowerSave = false;
    std::atomic<bool> m_bDisplayOn{true};
    std::vector<svg::OutputDevice*> m_vOutputDevices;
    MessageQueue m_mmMonitor;
    std::map<int, std::unique_ptr<SerialPort>> m_mapPorts;
    SharedVar::Server* m_pSharedVarServer = nullptr;
    std::unique_ptr<HdmiCec> m_pHdmiCec;

private:
    // One pass of the loop; false when the thread must end.
    bool pass(std::unique_lock<std::mutex>& lock);
    void insertMessage(const std::string& target, const svg::UTCClockValue& time, const Message& message);
    // An I/O record (kind 0 to 3) while I/O logging is on: a trace line with a logger, else an entry.
    void ioLog(int kind, int port, const std::string& traceLine, const std::string& entryText);
    void forwardFSMLog(int portNumber, FSM& fsm);
    void dispatchMonitor(const svg::UTCClockValue& now);
    SerialPort* findPort(int portNumber);
};

} // namespace comport
