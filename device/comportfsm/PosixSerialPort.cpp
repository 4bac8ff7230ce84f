// One serial line on Linux: device check, lock file, termios set-up, reads, writes and unplug.
#include "device/comportfsm/PosixAutomaton.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/LockFile.h"
#include "device/comportfsm/internal/ModuleLog.h"
#include "utils/StringUtils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace comport {

using internal::moduleLogger;

// Owns one serial line from lock file to descriptor: open() takes the lock, opens the node and
// applies the termios settings, and close() undoes this in reverse. An open descriptor implies
// that the lock is held, and a failed open releases both. When read() or write() finds the device
// gone, the line is closed and m_bPresent cleared, which lets the automaton's rescan open it again
// on return. The caller notices such a closure by m_iFD being negative.
PosixAutomaton::PosixSerialPort::PosixSerialPort(const SerialPortConfig& config, const std::string& devicePrefix,
                                                 const std::string& lockDir)
    : SerialPort(config), m_strDevicePrefix(devicePrefix), m_strLockDir(lockDir)
{
}

PosixAutomaton::PosixSerialPort::~PosixSerialPort()
{
    close();
}

std::string PosixAutomaton::PosixSerialPort::deviceName() const
{
    // Without a configured name, port 1 is ttyUSB0 and port 3 is ttyUSB2.
    return m_oConfig.m_strDev.empty() ? strfmt("ttyUSB%d", m_oConfig.m_iPortNumber - 1) : m_oConfig.m_strDev;
}

speed_t PosixAutomaton::PosixSerialPort::speedFor(int rate)
{
    static const struct {
        int rate;
        speed_t speed;
    } kSpeeds[] = {{50, B50},       {75, B75},       {110, B110},     {134, B134},       {150, B150},
                   {200, B200},     {300, B300},     {600, B600},     {1200, B1200},     {1800, B1800},
                   {2400, B2400},   {4800, B4800},   {9600, B9600},   {19200, B19200},   {38400, B38400},
                   {57600, B57600}, {115200, B115200}, {230400, B230400}};
    // The first match wins, so the table must stay in ascending order. A rate of 100000 gives
    // B115200, zero or less gives B50, and 250000 falls through to B0.
    for (const auto& s : kSpeeds)
        if (rate <= s.rate)
            return s.speed;
    return B0;
}

void PosixAutomaton::PosixSerialPort::lineSettings(const SerialPortConfig& config, termios& t)
{
    // Zeroed local and output flags make the line raw: no echo, no line editing, no signal
    // characters and no translation of output.
    std::memset(&t, 0, sizeof t);
    t.c_iflag = IGNBRK;
    // With INPCK set and neither IGNPAR nor PARMRK, a byte with a parity error is read as a zero
    // byte.
    if (config.m_eParity == Parity::Even || config.m_eParity == Parity::Odd)
        t.c_iflag |= INPCK;
    if (config.m_eFlowControl == FlowControl::XonXoff)
        t.c_iflag |= IXON | IXOFF;
    // CLOCAL ignores the modem control lines, so a missing carrier does not count as a hang-up;
    // CREAD enables the receiver.
    t.c_cflag = CLOCAL | CREAD;
    switch (config.m_iByteSize) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    // Sizes other than 5, 6 and 7 all end up as 8 bits.
    default:
        t.c_cflag |= CS8;
        break;
    }
    if (config.m_eParity == Parity::Even)
        t.c_cflag |= PARENB;
    else if (config.m_eParity == Parity::Odd)
        t.c_cflag |= PARENB | PARODD;
    if (config.m_iStopBits == 2)
        t.c_cflag |= CSTOPB;
    if (config.m_eFlowControl == FlowControl::RtsCts)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // The usual XON and XOFF characters; they matter only when IXON or IXOFF was set above.
    t.c_cc[VSTART] = 0x11;
    t.c_cc[VSTOP] = 0x13;
}

bool PosixAutomaton::PosixSerialPort::open(std::string& error, bool deviceCheck)
{
    if (m_iFD != -1) {
        error = "serial port object is already open";
        return false;
    }
    if (deviceCheck) {
        const std::string name = deviceName();
        // The name comes from configuration and documents: it must stay below the device folder.
        if (name.find("..") != std::string::npos) {
            // An empty path makes rescanHotPlug skip this port, so a refused name is not retried.
            m_strPath.clear();
            error = strfmt("Serial port device name '%s' refused: it must not hold \"..\"", name.c_str());
            return false;
        }
        // The path is kept even when the checks below fail, which lets the rescan watch for the
        // node to appear.
        m_strPath = m_strDevicePrefix + name;
        struct stat st {};
        if (stat(m_strPath.c_str(), &st) != 0) {
            error = strfmt("Cannot find serial port '%s': %s", m_strPath.c_str(), stringerror(errno).c_str());
            return false;
        }
        if (!S_ISCHR(st.st_mode)) {
            error = strfmt("Serial port '%s' is a not a character device", m_strPath.c_str());
            return false;
        }
        // Set before locking, so a line held by another process counts as present and is retried
        // at later rescans.
        m_bPresent = true;
    }
    // Locking comes before opening, so a line in use by another program is neither opened nor
    // reconfigured.
    const int lock = dev_lock(m_strLockDir, m_strPath);
    if (lock < 0) {
        error = strfmt("Cannot obtain lock for serial port '%s': %s", m_strPath.c_str(), stringerror(-lock).c_str());
        return false;
    }
    if (lock > 0) {
        error = strfmt("Serial port '%s' locked by process with PID %d, cannot open", m_strPath.c_str(), lock);
        return false;
    }
    // The message is built first because close() and dev_unlock() can overwrite errno. Each format
    // passed in takes the path and then the error text.
    auto fail = [this, &error](const char* format) {
        error = strfmt(format, m_strPath.c_str(), stringerror(errno).c_str());
        if (m_iFD >= 0)
            ::close(m_iFD);
        m_iFD = -1;
        dev_unlock(m_strLockDir, m_strPath, getpid());
        return false;
    };
    // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK keeps
    // open() from waiting for a carrier and makes reads and writes return EAGAIN instead of
    // blocking.
    m_iFD = ::open(m_strPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m_iFD < 0)
        return fail("Cannot open serial port '%s': %s");
    // The node may have been swapped since the check; termios calls go only to a terminal.
    struct stat st {};
    if (fstat(m_iFD, &st) != 0)
        return fail("Cannot open serial port '%s': %s");
    if (!S_ISCHR(st.st_mode)) {
        // fstat() succeeded, so errno holds nothing useful for the message until it is set here.
        errno = ENOTTY;
        return fail("Cannot configure serial port '%s': %s");
    }
    if (!isatty(m_iFD))
        return fail("Cannot configure serial port '%s': %s");
    const int flags = fcntl(m_iFD, F_GETFD);
    if (flags < 0 || fcntl(m_iFD, F_SETFD, flags | FD_CLOEXEC) < 0)
        return fail("failed setting close-on-exec on serial port '%s' fd: %s");
    termios t;
    lineSettings(m_oConfig, t);
    const speed_t speed = speedFor(m_oConfig.m_iBaudRate);
    // TCSAFLUSH discards input that arrived before these settings took effect.
    if (cfsetospeed(&t, speed) != 0 || cfsetispeed(&t, speed) != 0 || tcsetattr(m_iFD, TCSAFLUSH, &t) != 0)
        return fail("Cannot configure serial port '%s': %s");
    // Once the line has worked, the same failure later is news again and gets its warning.
    m_strLastError.clear();
    return true;
}

void PosixAutomaton::PosixSerialPort::close()
{
    if (m_iFD < 0)
        return;
    ::close(m_iFD);
    // The descriptor is closed before the lock is released, so the next owner does not find the
    // line still open here.
    m_iFD = -1;
    dev_unlock(m_strLockDir, m_strPath, getpid());
}

void PosixAutomaton::PosixSerialPort::flush()
{
    if (m_iFD >= 0)
        tcflush(m_iFD, TCIOFLUSH);
}

void PosixAutomaton::PosixSerialPort::unplugged()
{
    QOVLOG_WARN(moduleLogger(), "Serial port '%s' unplugged", m_strPath.c_str());
    // A cleared flag makes the next rescan that sees the node treat it as newly plugged in.
    m_bPresent = false;
    close();
}

bool PosixAutomaton::PosixSerialPort::read(svg::ReportPtr& report, bool hangUp)
{
    unsigned char buffer[256];
    // One read per call keeps a busy line from holding up the others. Bytes left over keep the
    // descriptor readable: 600 waiting bytes come out as 256, 256 and 88 over three polls.
    const ssize_t n = ::read(m_iFD, buffer, sizeof buffer);
    if (n > 0) {
        QOVLOG_TRACE(moduleLogger(), "read %d bytes from serial port %d", static_cast<int>(n),
                     m_oConfig.m_iPortNumber);
        report = std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(),
                                                  m_oConfig.m_iPortNumber,
                                                  std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)));
        return true;
    }
    if (n == 0) {
        // Zero bytes alone does not prove an unplug; it counts as one only if poll() also reported
        // a hang-up.
        if (hangUp)
            unplugged();
        return true;
    }
    const int e = errno;
    if (e == EAGAIN || e == EINTR)
        return true;
    // A terminal whose device has gone fails this way. The result is still true, because false
    // would end the automaton's whole poll round.
    if (e == EIO || e == ENXIO) {
        unplugged();
        return true;
    }
    QOVLOG_WARN(moduleLogger(), "failed reading from serial port '%s': %s", m_strPath.c_str(), stringerror(e).c_str());
    return false;
}

// Nothing is returned to the caller: on an error, a timeout or an unplug the remaining bytes are
// dropped.
void PosixAutomaton::PosixSerialPort::write(const unsigned char* data, int count)
{
    const int port = m_oConfig.m_iPortNumber;
    while (count > 0 && m_iFD >= 0) {
        const ssize_t n = ::write(m_iFD, data, static_cast<size_t>(count));
        if (n > 0) {
            // A short write moves on by what was accepted: 4 of 10 bytes leaves 6 for the next
            // turn.
            data += n;
            count -= static_cast<int>(n);
            continue;
        }
        if (n == 0)
            return;
        const int e = errno;
        if (e == EINTR)
            continue;
        if (e == EIO || e == ENXIO) {
            unplugged();
            return;
        }
        if (e != EAGAIN) {
            QOVLOG_WARN(moduleLogger(), "failed writing to serial port %d (%s)", port, stringerror(e).c_str());
            return;
        }
        // The line is full. The wait holds the device-control thread's lock, so it is bounded.
        pollfd p{m_iFD, POLLOUT, 0};
        int r;
        do {
            // The limit applies to one wait and starts afresh after progress or a signal, so a
            // slow line can take longer in total.
            r = poll(&p, 1, WRITE_WAIT_MS);
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            QOVLOG_WARN(moduleLogger(), "failed waiting for writable serial port %d (%s)", port,
                        stringerror(errno).c_str());
            return;
        }
        // Checked ahead of the timeout test, so a vanished device is closed and can be reopened
        // instead of being logged as a slow line.
        if (p.revents & POLLHUP) {
            unplugged();
            return;
        }
        // POLLERR alone goes round the loop again, so the next write() supplies the actual error
        // code.
        if (r == 0 || !(p.revents & (POLLOUT | POLLERR))) {
            QOVLOG_WARN(moduleLogger(), "failed waiting for writable serial port %d, timeout or port error", port);
            return;
        }
    }
}

} // namespace comport
