// comport::PosixAutomaton: the Linux device-control thread (the only one the renderer makes):
// a notify pipe and one poll over it and the open serial ports, serial ports on termios with
// lock files (PosixSerialPort), and the hot-plug rescan of serial device nodes and of the HID
// folder. Settings (device folder, lock folder, rescan period, HID folder, the HID node seam)
// are set before start. Everything else runs on the device-control thread or while it is
// stopped; see Automaton.h for the operations other threads call.
#pragma once

#include "device/comportfsm/Automaton.h"
#include "device/comportfsm/LinuxHIDDev.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <termios.h>

namespace comport {

class PosixAutomaton : public Automaton {
public:
    // One serial line: a device node, its descriptor and its lock file. Device-control thread
    // only (open and the destructor also while that thread is stopped).
    class PosixSerialPort : public SerialPort {
    public:
        // devicePrefix ("/dev/") and lockDir ("/var/lock") come from the automaton's settings.
        PosixSerialPort(const SerialPortConfig& config, const std::string& devicePrefix, const std::string& lockDir);
        ~PosixSerialPort() override;

        // With deviceCheck the path is (re)made from the device name and must be a character
        // device. False with the error text; the port is then closed and unlocked.
        bool open(std::string& error, bool deviceCheck);
        void close();
        void flush();
        // One read of at most 256 bytes; a report of kind 7 when bytes came. False only for a
        // read error other than no data, interruption or unplug.
        bool read(svg::ReportPtr& report, bool hangUp);
        // Writes every byte, waiting for writability at most WRITE_WAIT_MS at a time.
        void write(const unsigned char* data, int count);

        // The device name: the configured one, else "ttyUSB<port - 1>".
        std::string deviceName() const;
        // The termios speed for a rate: the first table rate not below it; B0 above 230400.
        static speed_t speedFor(int rate);
        // The line settings for a configuration (every other field 0).
        static void lineSettings(const SerialPortConfig& config, termios& settings);

        std::string m_strPath;
        int m_iFD = -1;
        bool m_bPresent = false;
        // The last failed open's text, so a retried open does not repeat its warning.
        std::string m_strLastError;

    private:
        void unplugged();

        std::string m_strDevicePrefix;
        std::string m_strLockDir;
    };

    // A replacement for what the HID folder scan does with a "hiddev*" node (tests of the scan
    // itself): 1 opened, 0 not an I/O device, negative failed. Unset, the node is opened as a
    // LinuxHIDDev.
    using HIDNodeOpener = std::function<int(const std::string& path)>;

    using Automaton::closeSerialPort;
    using Automaton::openSerialPort;

    explicit PosixAutomaton(bool hidEnabled);
    ~PosixAutomaton() override;

    bool start() override;
    void shutdown() override;

    void setDevicePrefix(const std::string& prefix);   // "/dev/"
    void setLockDir(const std::string& dir);           // "/var/lock"
    void setRescanPeriod(std::chrono::milliseconds p); // 15 s
    void setUSBDir(const std::string& dir);            // "/dev/usb"
    void setHIDNodeOpener(HIDNodeOpener opener);
    // The hiddev layer the HID devices are opened on (the system's by default).
    void setHiddevIo(std::shared_ptr<internal::HiddevIo> io);

    // The hot-plug rescan: serial nodes that came or went, then the HID folder after its quiet
    // period. False for a failed HID folder scan. Reports (when given) receive plug reports.
    bool rescanHotPlug(const svg::UTCClockValue& now, std::vector<svg::ReportPtr>* reports);

protected:
    std::unique_ptr<SerialPort> openSerialPort(const SerialPortConfig& config, std::string& error) override;
    void closeSerialPort(SerialPort* port) override;
    void notifyPostEvent() override;
    bool readFromSerialPortOrMessageOrIO(const svg::UTCClockValue& now, std::chrono::microseconds timeout,
                                         std::vector<svg::ReportPtr>& reports) override;
    void writeToSerialPort(SerialPort* port, const unsigned char* data, int length) override;
    void flushSerialPort(SerialPort* port) override;
    bool sendHIDReport(const std::shared_ptr<svg::HIDReport>& report) override;
    svg::ReportPtr queryHIDReport(const std::shared_ptr<svg::HIDDevice>& device, svg::OrderedReport::Kind type,
                                  int reportId) override;

private:
    void buildPollSet();
    void clearPollSet();
    bool rescanHID(const svg::UTCClockValue& now, std::vector<svg::ReportPtr>* reports);
    void updateHIDDeviceVector();
    LinuxHIDDev* deviceOf(const std::shared_ptr<svg::HIDDevice>& device);

    std::vector<pollfd> m_vPollSet;
    std::vector<PosixSerialPort*> m_vPollPorts; // the port of each entry after the pipe's
    std::vector<LinuxHIDDev*> m_vPollHID;       // the HID device of each entry after the ports'
    std::map<dev_t, LinuxHIDDev::SPtr> m_mapHIDDevices;
    std::shared_ptr<internal::HiddevIo> m_pHiddevIo;
    int m_iNotifyRead = -1;
    int m_iNotifyWrite = -1;
    int64_t m_tUSBChanged = 0;
    int64_t m_tNextRescan = 0;
    bool m_bHIDEnabled;
    uint64_t m_uOrderCounter = 0;

    std::string m_strDevicePrefix = "/dev/";
    std::string m_strLockDir = "/var/lock";
    int64_t m_iRescanPeriod = 15000000000; // nanoseconds
    std::string m_strUSBDir = "/dev/usb";
    HIDNodeOpener m_fnHIDNodeOpener;
};

} // namespace comport
