/*
 * Tests the serial port class against pseudo-terminals, a pipe, /dev/null and plain files, so no
 * serial hardware is needed. The fixture gives each test a scratch folder with its own lock
 * folder, and Pty supplies a line whose far end the test holds. Table tests check the pure
 * conversions of settings, speeds and lock file text; the others open a port, then look at its
 * descriptor, presence flag, lock file and log lines directly. A successful open takes a lock file
 * named after the device, and close removes it, which several tests rely on between steps.
 */
#include "device/comportfsm/PosixAutomaton.h"

#include "device/comportfsm/FSM.h"
#include "device/comportfsm/LockFile.h"
#include "device/comportfsm/tests/PtyPeers.h"
#include "utils/StringUtils.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace comport;
using namespace comport::test;
using Port = PosixAutomaton::PosixSerialPort;
using Config = Automaton::SerialPortConfig;

namespace {

// A pseudo-terminal made in process; the port opens its slave by name below "/dev/".
class Pty {
public:
    Pty()
    {
        if (openpty(&m_iMaster, &m_iSlave, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty");
        // The slave descriptor stays open for the life of the object. With no slave open, reads on
        // the master would fail with an I/O error instead of reporting that no data is waiting.
        m_strName = ttyname(m_iSlave);
        // Non-blocking, so a test thread draining the master gets -1 when the line is empty and
        // can look at its stop condition again.
        fcntl(m_iMaster, F_SETFL, fcntl(m_iMaster, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        close(m_iMaster);
        close(m_iSlave);
    }
    int master() const { return m_iMaster; }
    std::string name() const { return m_strName; }           // "/dev/pts/N"
    // Drops the five characters of "/dev/", since the port puts its own prefix in front:
    // "/dev/pts/3" gives "pts/3".
    std::string devName() const { return m_strName.substr(5); } // "pts/N"

private:
    int m_iMaster = -1, m_iSlave = -1;
    std::string m_strName;
};

class PosixSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = qovtest::makeTempDir("devctl-port");
        m_strLocks = m_strDir + "/lock";
        // The leading 1 is the sticky bit, as on a shared lock folder: users may create files
        // there but not remove each other's. The umask still applies to the other bits.
        mkdir(m_strLocks.c_str(), 01777);
    }
    void TearDown() override { qovtest::removeTree(m_strDir); }

    // Fields not set here keep the defaults of SerialPortConfig, so a test changes only what it is
    // about.
    Config config(const std::string& dev, int number = 1)
    {
        Config c;
        c.m_iPortNumber = number;
        c.m_iBaudRate = 115200;
        c.m_strDev = dev;
        return c;
    }

    std::string m_strDir, m_strLocks;
};

TEST_F(PosixSerialPortTest, deviceNamesAndPaths)
{
    // An empty device name makes the port derive one from its number, and number 1 gives ttyUSB0.
    // A given name wins over the number, as ttyS1 with number 7 shows.
    Port usb(config("", 1), "/dev/", m_strLocks);
    EXPECT_EQ(usb.deviceName(), "ttyUSB0");
    Port s1(config("ttyS1", 7), "/dev/", m_strLocks);
    EXPECT_EQ(s1.deviceName(), "ttyS1");
    std::string error;
    EXPECT_FALSE(s1.open(error, true));
    // The full path must be set even though open failed.
    EXPECT_EQ(s1.m_strPath, "/dev/ttyS1");
}

struct OpenFailure {
    const char* name;
    std::string dev;
    std::string error;
};

TEST_F(PosixSerialPortTest, openFailuresSayWhy)
{
    qovtest::writeFile(m_strDir + "/plain", "x");
    const std::string prefix = m_strDir + "/";
    const OpenFailure cases[] = {
        {"Missing", "ttyNone", "Cannot find serial port '" + prefix + "ttyNone': No such file or directory"},
        {"RegularFile", "plain", "Serial port '" + prefix + "plain' is a not a character device"},
        {"DotDot", "../etc/passwd", "Serial port device name '../etc/passwd' refused: it must not hold \"..\""},
    };
    // The name only labels a failed check. Each case gets a fresh port, so nothing carries over
    // from the case before, and a refused open must leave the descriptor at -1.
    for (const auto& c : cases) {
        Port port(config(c.dev), prefix, m_strLocks);
        std::string error;
        EXPECT_FALSE(port.open(error, true)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(port.m_iFD, -1);
    }
    // A character device that is no terminal gets no termios call, and its lock goes again.
    Port null(config("null"), "/dev/", m_strLocks);
    std::string error;
    EXPECT_FALSE(null.open(error, true));
    EXPECT_EQ(error, "Cannot configure serial port '/dev/null': Inappropriate ioctl for device");
    // The device node was found and only its configuration failed, so the port still counts as
    // present.
    EXPECT_TRUE(null.m_bPresent);
    EXPECT_NE(access((m_strLocks + "/LCK..null").c_str(), F_OK), 0);
}

TEST_F(PosixSerialPortTest, lineSettingsTable)
{
    // The odd rows pin the fallbacks: 9 data bits become CS8, 3 stop bits set no CSTOPB, and RS485
    // sets no flow control flag. INPCK goes with parity, and odd parity needs PARODD on top of
    // PARENB.
    struct {
        int bytes;
        Automaton::Parity parity;
        int stop;
        Automaton::FlowControl flow;
        tcflag_t iflag, cflag;
    } cases[] = {
        {8, Automaton::Parity::None, 1, Automaton::FlowControl::None, IGNBRK, CLOCAL | CREAD | CS8},
        {7, Automaton::Parity::Odd, 2, Automaton::FlowControl::RtsCts, IGNBRK | INPCK,
         CLOCAL | CREAD | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS},
        {5, Automaton::Parity::Even, 1, Automaton::FlowControl::XonXoff, IGNBRK | INPCK | IXON | IXOFF,
         CLOCAL | CREAD | CS5 | PARENB},
        {6, Automaton::Parity::None, 3, Automaton::FlowControl::RS485, IGNBRK, CLOCAL | CREAD | CS6},
        {9, Automaton::Parity::None, 1, Automaton::FlowControl::None, IGNBRK, CLOCAL | CREAD | CS8},
    };
    for (const auto& c : cases) {
        Config cfg;
        cfg.m_iByteSize = c.bytes;
        cfg.m_eParity = c.parity;
        cfg.m_iStopBits = c.stop;
        cfg.m_eFlowControl = c.flow;
        // Left uninitialised, so lineSettings has to fill in each field checked below and cannot
        // count on zeros from the caller.
        termios t;
        Port::lineSettings(cfg, t);
        // Compared whole, not masked, so a stray extra flag fails too.
        EXPECT_EQ(t.c_iflag, c.iflag) << c.bytes;
        EXPECT_EQ(t.c_cflag, c.cflag) << c.bytes;
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        // With VMIN 1 and VTIME 0 a blocking read returns as soon as one byte is there, with no
        // timer involved.
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 0);
        // The XON and XOFF characters are expected in each row, including those without software
        // flow control.
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
}

TEST_F(PosixSerialPortTest, speedTable)
{
    // Rates round up to the next listed speed: 51 gives B75 and 9601 gives B19200. Zero and
    // negative rates give the lowest, B50, while anything above 230400 gives B0.
    const std::pair<int, speed_t> cases[] = {{-5, B50},        {0, B50},          {50, B50},       {51, B75},
                                             {9600, B9600},    {9601, B19200},    {115200, B115200}, {230400, B230400},
                                             {230401, B0},     {300000, B0}};
    for (const auto& [rate, speed] : cases)
        EXPECT_EQ(Port::speedFor(rate), speed) << rate;
}

// What the line really got, read back from the terminal. The kernel's pseudo-terminals keep
// speed, stop bits, flow control and input flags, but always report CS8 without parity enable.
TEST_F(PosixSerialPortTest, termiosReadBackOnAPseudoTerminal)
{
    struct {
        int rate, bytes;
        Automaton::Parity parity;
        int stop;
        Automaton::FlowControl flow;
        speed_t speed;
        tcflag_t cflagKept, iflag;
    } cases[] = {
        {115200, 8, Automaton::Parity::None, 1, Automaton::FlowControl::None, B115200, CS8 | CLOCAL | CREAD, IGNBRK},
        {9600, 7, Automaton::Parity::Odd, 2, Automaton::FlowControl::RtsCts, B9600,
         PARODD | CSTOPB | CRTSCTS | CLOCAL | CREAD, IGNBRK | INPCK},
        {300000, 8, Automaton::Parity::None, 1, Automaton::FlowControl::None, B0, CLOCAL | CREAD, IGNBRK},
        {9601, 8, Automaton::Parity::Even, 1, Automaton::FlowControl::XonXoff, B19200, CLOCAL | CREAD,
         IGNBRK | INPCK | IXON | IXOFF},
    };
    for (const auto& c : cases) {
        // A new terminal for each row, because a terminal keeps its settings while it is open and
        // could pass them on to the next row.
        Pty pty;
        Config cfg = config(pty.devName());
        cfg.m_iBaudRate = c.rate;
        cfg.m_iByteSize = c.bytes;
        cfg.m_eParity = c.parity;
        cfg.m_iStopBits = c.stop;
        cfg.m_eFlowControl = c.flow;
        Port port(cfg, "/dev/", m_strLocks);
        std::string error;
        ASSERT_TRUE(port.open(error, true)) << error;
        termios t;
        ASSERT_EQ(tcgetattr(port.m_iFD, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.rate;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.rate;
        // Masked to the bits a pseudo-terminal keeps. The 7-bit odd row therefore lists PARODD but
        // neither CS7 nor PARENB.
        EXPECT_EQ(t.c_cflag & c.cflagKept, c.cflagKept) << c.rate;
        EXPECT_EQ(t.c_iflag, c.iflag) << c.rate;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        // Close-on-exec keeps the serial line from leaking into programs this process starts.
        EXPECT_NE(fcntl(port.m_iFD, F_GETFD) & FD_CLOEXEC, 0);
        // The lock file holds the owner's PID right-aligned in ten columns plus a newline, so 1234
        // is written after six blanks.
        EXPECT_EQ(qovtest::fileText(lockFilePath(m_strLocks, pty.name())), strfmt("%10d\n", static_cast<int>(getpid())));
        port.close();
        EXPECT_NE(access(lockFilePath(m_strLocks, pty.name()).c_str(), F_OK), 0);
    }
}

TEST_F(PosixSerialPortTest, openTwiceKeepsThePortOpen)
{
    Pty pty;
    Port port(config(pty.devName()), "/dev/", m_strLocks);
    std::string error;
    ASSERT_TRUE(port.open(error, true)) << error;
    EXPECT_FALSE(port.open(error, true));
    EXPECT_EQ(error, "serial port object is already open");
    // The refused second open must not close or replace the descriptor of the first.
    EXPECT_GE(port.m_iFD, 0);
}

// The stages share one port and one lock path, so their order matters: each needs the port closed
// and the lock name left as the stage before it leaves it.
TEST_F(PosixSerialPortTest, locksHeldByALiveProcessStaleAndHostile)
{
    Pty pty;
    const std::string lock = lockFilePath(m_strLocks, pty.name());
    // Only the last part of the path goes into the lock name: for "/dev/pts/3", substr(9) is "3"
    // and the file is "LCK..3".
    EXPECT_EQ(lock, m_strLocks + "/LCK.." + pty.name().substr(9));

    // Held by a live process: refused with its PID, the descriptor not opened.
    qovtest::writeFile(lock, strfmt("%10d\n", static_cast<int>(getppid())));
    Port port(config(pty.devName()), "/dev/", m_strLocks);
    std::string error;
    EXPECT_FALSE(port.open(error, true));
    EXPECT_EQ(error, strfmt("Serial port '%s' locked by process with PID %d, cannot open", pty.name().c_str(),
                            static_cast<int>(getppid())));
    EXPECT_EQ(port.m_iFD, -1);
    EXPECT_TRUE(port.m_bPresent);

    // Stale: the PID of a process that has ended.
    const pid_t child = fork();
    // _exit skips the exit handlers and stream flushing the child inherited from the test program.
    if (child == 0)
        _exit(0);
    // Reaping matters: until then the ended child is a zombie whose PID still exists, and the lock
    // would not look stale.
    waitpid(child, nullptr, 0);
    qovtest::writeFile(lock, strfmt("%10d\n", static_cast<int>(child)));
    ASSERT_TRUE(port.open(error, true)) << error;
    EXPECT_EQ(qovtest::fileText(lock), strfmt("%10d\n", static_cast<int>(getpid())));
    // Removes the lock, which frees the name; symlink below fails if it is taken.
    port.close();

    // A link planted in the world-writable folder is neither followed nor removed.
    const std::string target = m_strDir + "/target";
    qovtest::writeFile(target, "keep");
    ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    EXPECT_FALSE(port.open(error, true));
    EXPECT_EQ(error, strfmt("Cannot obtain lock for serial port '%s': Too many levels of symbolic links",
                            pty.name().c_str()));
    EXPECT_EQ(qovtest::fileText(target), "keep");
    // Removes the link itself, not its target, so the next stage can put a regular file under this
    // name.
    unlink(lock.c_str());

    // Content that names no process: held while fresh.
    qovtest::writeFile(lock, "garbage");
    EXPECT_FALSE(port.open(error, true));
    EXPECT_EQ(error, strfmt("Cannot obtain lock for serial port '%s': Resource temporarily unavailable",
                            pty.name().c_str()));
    // Moves the access and modification times back by 60 seconds, so the test need not wait for
    // the file to age.
    timeval old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    utimes(lock.c_str(), old);
    EXPECT_TRUE(port.open(error, true)) << error; // and stale once old
}

TEST(LockFileTest, parsesThePIDOnly)
{
    // Blanks around the digits and a final newline are accepted; 0 stands for no usable PID. That
    // covers empty text, trailing letters, a minus sign and a number too large for a PID. The last
    // entry has an explicit length of 3, so its NUL byte is part of the text.
    const std::pair<std::string, long> cases[] = {
        {"      1234\n", 1234}, {"1234", 1234}, {"  42  \n", 42}, {"", 0},         {"\n", 0},
        {"12a\n", 0},           {"-5\n", 0},    {"99999999999\n", 0}, {std::string("12\0", 3), 0}};
    for (const auto& [text, pid] : cases)
        EXPECT_EQ(parseLockFilePID(text.data(), text.size()), pid) << text;
}

TEST(LockFileTest, unlockLeavesOtherHoldersAlone)
{
    const std::string dir = qovtest::makeTempDir("devctl-unlock");
    const std::string lock = lockFilePath(dir, "/dev/ttyX9");
    qovtest::writeFile(lock, "         1\n");
    // The lock names PID 1, not this process, so the call returns 1 and the file stays. With no
    // lock file at all the result is 0.
    EXPECT_EQ(dev_unlock(dir, "/dev/ttyX9", getpid()), 1);
    EXPECT_EQ(access(lock.c_str(), F_OK), 0);
    EXPECT_EQ(dev_unlock(dir, "/dev/ttyNone", getpid()), 0);
    qovtest::removeTree(dir);
}

TEST_F(PosixSerialPortTest, zeroByteReadIsAnUnplugOnlyWithAHangUp)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With its write end closed, an empty pipe returns 0 from each read at once, which imitates a
    // line at end of file.
    close(fds[1]);
    Port port(config("x"), "/dev/", m_strLocks);
    // The state is set by hand in place of open, which would refuse a pipe because it is not a
    // character device.
    port.m_strPath = "/dev/x";
    port.m_iFD = fds[0];
    port.m_bPresent = true;
    svg::ReportPtr report;
    // The second argument says whether a hang-up was seen. Without it, zero bytes leave the port
    // open and yield no report; with it, the same read drops the descriptor and logs the unplug.
    EXPECT_TRUE(port.read(report, false));
    EXPECT_FALSE(report);
    EXPECT_TRUE(port.m_bPresent);
    EXPECT_EQ(port.m_iFD, fds[0]);
    LogCapture capture(FSM::loggerName());
    EXPECT_TRUE(port.read(report, true));
    EXPECT_FALSE(port.m_bPresent);
    EXPECT_EQ(port.m_iFD, -1);
    EXPECT_EQ(capture.lines().back(), "WARN Serial port '/dev/x' unplugged");
}

TEST_F(PosixSerialPortTest, readMakesAReceivedReport)
{
    Pty pty;
    Port port(config(pty.devName(), 3), "/dev/", m_strLocks);
    std::string error;
    ASSERT_TRUE(port.open(error, true)) << error;
    // No newline is sent, so the bytes only arrive because the line is not in canonical mode. The
    // escape ends before "z", which is no hex digit.
    ASSERT_EQ(write(pty.master(), "\x06z", 2), 2);
    svg::ReportPtr report;
    // A read can succeed without producing a report, so both are tested until the bytes have come
    // through.
    ASSERT_TRUE(waitFor([&] { return port.read(report, false) && report; }));
    auto com = std::dynamic_pointer_cast<svg::COMReport>(report);
    ASSERT_TRUE(com);
    EXPECT_EQ(com->kind(), svg::OrderedReport::COM_RECEIVED);
    EXPECT_EQ(com->port, 3);
    EXPECT_EQ(com->data, "\x06z");
    EXPECT_EQ(com->sequence(), 0);
}

TEST_F(PosixSerialPortTest, writeCompletesThroughWritabilityWaits)
{
    Pty pty;
    Port port(config(pty.devName()), "/dev/", m_strLocks);
    std::string error;
    ASSERT_TRUE(port.open(error, true)) << error;
    std::string data;
    // The repeating alphabet makes lost, doubled or reordered bytes show up in the final
    // comparison. 20000 bytes are more than the terminal buffers at once, so write has to wait for
    // the reader.
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>('a' + i % 26);
    std::string received;
    std::atomic<bool> done{false};
    // Only this thread touches the received text until join, so it needs no lock; the flag is
    // atomic because both threads use it.
    std::thread reader([&] {
        char buffer[64];
        while (!done || received.size() < data.size()) {
            const ssize_t n = read(pty.master(), buffer, sizeof buffer); // 64 at a time
            if (n > 0)
                received.append(buffer, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (received.size() >= data.size())
                break;
        }
    });
    port.write(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    done = true;
    reader.join();
    EXPECT_EQ(received, data);
}

// Nobody reads the line: the wait for writability holds the thread lock, so it ends.
TEST_F(PosixSerialPortTest, writabilityWaitIsBounded)
{
    Pty pty;
    Port port(config(pty.devName(), 2), "/dev/", m_strLocks);
    std::string error;
    ASSERT_TRUE(port.open(error, true)) << error;
    LogCapture capture(FSM::loggerName());
    // One MiB fills the terminal's buffer long before the end, so write must run into its wait
    // limit.
    const std::string data(1 << 20, 'x');
    port.write(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // Asserted rather than expected, because back() on an empty list is undefined.
    ASSERT_FALSE(capture.lines().empty());
    EXPECT_EQ(capture.lines().back(), "WARN failed waiting for writable serial port 2, timeout or port error");
    EXPECT_GE(port.m_iFD, 0); // still open: a full line is no unplug
}

} // namespace
