/*
 * Drives a PosixAutomaton from outside, through socat lines, pseudo-terminals, lock files and a
 * scratch device folder, and checks what comes back as reports, log lines and bytes on the wire. A
 * typical test plugs a line, configures the automaton through the fixture, opens ports, calls
 * start() and then polls with waitFor, because the work is done on the automaton's own thread.
 * Ports, protocols and the shared-variable server are set before start(). The lock test with cu
 * uses PosixSerialPort directly, and the folder scan tests call rescanHotPlug() themselves, so
 * their results can be checked without waiting.
 */
#include "device/comportfsm/PosixAutomaton.h"

#include "device/comportfsm/FSM.h"
#include "device/comportfsm/LockFile.h"
#include "device/comportfsm/tests/FSMTestSupport.h"
#include "device/comportfsm/tests/PtyPeers.h"
#include "device/comportfsm/tests/SharedVarRecorder.h"
#include "device/comportfsm/testing/RecordingHdmiCec.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "utils/StringUtils.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <termios.h>

using namespace comport;
using namespace comport::test;

namespace {

// Matches whole lines, level word included: "WARN x" is not found by searching for "x".
bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives a test its own scratch folder, which serves as device prefix, lock folder and USB folder,
// so the ports and locks of the real machine stay out of it.
class PosixAutomatonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = qovtest::makeTempDir("devctl-thread");
        m_strLocks = m_strDir + "/lock";
        // World-writable with the sticky bit, before the umask is applied: others may create lock
        // files here but not remove those of another user.
        mkdir(m_strLocks.c_str(), 01777);
    }
    void TearDown() override
    {
        // The automaton goes first, while the folder with its devices and lock files still exists.
        m_pAutomaton.reset();
        qovtest::removeTree(m_strDir);
    }

    // Builds a fresh automaton with its paths set but not started. A second call destroys the
    // previous one, so references from earlier calls dangle after it.
    PosixAutomaton& automaton(bool hid = false)
    {
        m_pAutomaton = std::make_unique<PosixAutomaton>(hid);
        // These tests are about ports and the HID scan: the CEC thread is a recorder here.
        m_pAutomaton->setHdmiCec(std::make_unique<sim::RecordingHdmiCec>());
        m_pAutomaton->setDevicePrefix(m_strDir + "/");
        m_pAutomaton->setLockDir(m_strLocks);
        // Short enough that a test sees several rescans within a fraction of a second.
        m_pAutomaton->setRescanPeriod(std::chrono::milliseconds(100));
        m_pAutomaton->setUSBDir(m_strDir + "/usb");
        return *m_pAutomaton;
    }

    // The default name is the device that SocatLine creates in the scratch folder. An empty name
    // leaves the choice to the automaton, which takes ttyUSB0 for port 1.
    Automaton::SerialPortConfig line(int number = 1, const std::string& dev = "ttyTEST0")
    {
        Automaton::SerialPortConfig c;
        c.m_iPortNumber = number;
        c.m_iBaudRate = 115200;
        c.m_strDev = dev;
        return c;
    }

    // Reports for the documents up to an event (or 30 s).
    std::vector<svg::ReportPtr> untilEvent()
    {
        std::vector<svg::ReportPtr> out;
        // The queue is emptied before the last report is looked at, so an event followed by
        // another report in the same pass does not end the wait. The result of waitFor is dropped:
        // on a timeout the caller gets what has arrived, perhaps nothing, and must test for empty
        // before calling back().
        waitFor([&] {
            while (auto r = m_pAutomaton->readReport())
                out.push_back(r);
            return !out.empty() && out.back()->kind() == svg::OrderedReport::INPUT_EVENT;
        });
        return out;
    }

    std::string m_strDir, m_strLocks;
    SharedVarRecorder m_shared; // outlives the thread
    std::unique_ptr<PosixAutomaton> m_pAutomaton;
};

// The fixture exchange on a socat line with the display peer: the bytes on the wire, and the
// received data (7), the event (0) and the shared-variable update (9) it gives.
TEST_F(PosixAutomatonTest, displayExchangeOverASocatLine)
{
    SocatLine socat(m_strDir);
    ASSERT_TRUE(socat.plug());
    DisplayPeer peer(socat.peer(), m_strDir);
    ASSERT_TRUE(peer.ready());
    PosixAutomaton& a = automaton();
    a.setSharedVarServer(&m_shared.server);
    std::string error;
    ASSERT_TRUE(a.openSerialPort(line(), fixture("display.xml"), error)) << error;
    ASSERT_TRUE(a.start());
    a.postCommand("monitor", "PowerOn", a.getTime(), {});
    // 7: noise, then 7: ACK (maybe in one read), then 0: the event.
    std::vector<svg::ReportPtr> got = untilEvent();
    ASSERT_FALSE(got.empty());
    std::string received;
    // Everything before the final event must be received data. Writing i + 1 < size() rather than
    // i < size() - 1 keeps an empty list from wrapping around.
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        ASSERT_EQ(got[i]->kind(), svg::OrderedReport::COM_RECEIVED);
        auto com = std::dynamic_pointer_cast<svg::COMReport>(got[i]);
        EXPECT_EQ(com->port, 1);
        EXPECT_GT(com->sequence(), 0);
        // The bytes may be spread over one or several reports, so only their concatenation is
        // compared.
        received += com->data;
    }
    // The length is given because the data starts with a zero byte, which would otherwise end the
    // string at once.
    EXPECT_EQ(received, std::string("\x00\x7f\x06", 3));
    auto text = std::dynamic_pointer_cast<svg::TextEventTrigger>(got.back());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, "PowerOn done");
    // The frame is STX, the text P11, one more byte and ETX. That byte equals the sum of the text:
    // 0x50 + 0x31 + 0x31 = 0xB2.
    EXPECT_EQ(peer.wire(), std::string("\x02P11\xB2\x03"));
    EXPECT_EQ(m_shared.texts(), std::vector<std::string>{"display.power=1"});
    EXPECT_GT(m_shared.store.items()[0].micros, 0);
    // The delayed status answer to a query.
    a.postCommand("monitor", "Query", a.getTime(), {});
    got = untilEvent();
    ASSERT_FALSE(got.empty());
    auto key = std::dynamic_pointer_cast<svg::KeyboardEventTrigger>(got.back());
    ASSERT_TRUE(key);
    int32_t code = 0, modifiers = 0;
    svg::parseKeyIdentifierAndModifiers("1", code, modifiers);
    EXPECT_EQ(key->keyIdentifier, code);
    // The peer's record is cumulative, so the query frame follows the bytes of the first command.
    EXPECT_EQ(peer.wire(), std::string("\x02P11\xB2\x03\x02Q1\x03"));
    std::list<FSM::LogMessage> messages;
    a.readFSMLog(1, messages);
    for (const auto& m : messages)
        EXPECT_LT(m.m_iLevel, FSM::Warning) << m.m_strText;
    a.shutdown();
    // Checked before TearDown, which would delete the lock file along with the folder and hide one
    // left behind by shutdown().
    EXPECT_NE(access((m_strLocks + "/LCK..ttyTEST0").c_str(), F_OK), 0);
}

TEST_F(PosixAutomatonTest, unplugThenReplugAtTheNextRescan)
{
    LogCapture capture(FSM::loggerName());
    SocatLine socat(m_strDir);
    ASSERT_TRUE(socat.plug());
    PosixAutomaton& a = automaton();
    std::string error;
    ASSERT_TRUE(a.openSerialPort(line(), "", error)) << error;
    ASSERT_TRUE(a.start());
    const std::string path = m_strDir + "/ttyTEST0";
    socat.unplug();
    // The replug waits for this line, so that a rescan has seen the device missing. Plugging in
    // again at once could fall between two rescans.
    ASSERT_TRUE(waitFor([&] { return contains(capture.lines(), "WARN Serial port '" + path + "' unplugged"); }))
        << capture.text();
    ASSERT_TRUE(socat.plug());
    ASSERT_TRUE(waitFor([&] { return contains(capture.lines(), "INFO Serial port '" + path + "' plugged in"); }))
        << capture.text();
    // The reopened line works: bytes from the far end reach the documents.
    const int peer = open((m_strDir + "/peer").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(peer, 0);
    termios t;
    tcgetattr(peer, &t);
    // Raw mode turns off echo and output processing at this end, so the four bytes leave as
    // written and nothing that arrives is sent back.
    cfmakeraw(&t);
    tcsetattr(peer, TCSANOW, &t);
    ASSERT_EQ(write(peer, "back", 4), 4);
    std::string received;
    // The text is collected across polls, since "back" may arrive in pieces. Reports of other
    // kinds are taken from the queue and ignored.
    ASSERT_TRUE(waitFor([&] {
        while (auto r = a.readReport())
            if (auto com = std::dynamic_pointer_cast<svg::COMReport>(r))
                received += com->data;
        return received == "back";
    })) << received;
    close(peer);
}

TEST_F(PosixAutomatonTest, absentDeviceAtStartIsOpenedWhenItAppears)
{
    LogCapture capture(FSM::loggerName());
    PosixAutomaton& a = automaton();
    std::string error;
    // A true result does not mean that the device is open: the port is accepted, the failure is
    // logged, and the rescans take over from there.
    ASSERT_TRUE(a.openSerialPort(line(1, ""), "", error)); // "ttyUSB0" below the scratch folder
    EXPECT_TRUE(contains(capture.lines(), "WARN Serial port COM1 unavailable at start time: Cannot find serial port '" +
                                              m_strDir + "/ttyUSB0': No such file or directory"))
        << capture.text();
    ASSERT_TRUE(a.start());
    SocatLine socat(m_strDir);
    ASSERT_TRUE(socat.plug());
    // The link is made after the line is plugged, so the watched name leads to a working device
    // from the moment it appears.
    ASSERT_EQ(symlink((m_strDir + "/ttyTEST0").c_str(), (m_strDir + "/ttyUSB0").c_str()), 0);
    ASSERT_TRUE(waitFor([&] {
        return contains(capture.lines(), "INFO Serial port '" + m_strDir + "/ttyUSB0' plugged in");
    })) << capture.text();
}

// Locked by another program at start: tried again at every rescan, not only after a replug.
TEST_F(PosixAutomatonTest, lockedAtStartIsRetriedAtEveryRescan)
{
    LogCapture capture(FSM::loggerName());
    SocatLine socat(m_strDir);
    ASSERT_TRUE(socat.plug());
    const std::string lock = lockFilePath(m_strLocks, m_strDir + "/ttyTEST0");
    // The parent is a process that is alive and is not this one, so the lock counts as held by
    // someone else. The format is the PID right-aligned in ten columns plus a newline: 1234
    // becomes six spaces, 1234 and the line end.
    qovtest::writeFile(lock, strfmt("%10d\n", static_cast<int>(getppid())));
    PosixAutomaton& a = automaton();
    std::string error;
    // As with an absent device, the port is accepted, but the reason is handed back in the error
    // text too.
    ASSERT_TRUE(a.openSerialPort(line(), "", error));
    EXPECT_NE(error.find("locked by process with PID"), std::string::npos) << error;
    ASSERT_TRUE(a.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few rescans, still locked
    // Plays the other program releasing the line. The device itself never goes away, so no replug
    // can explain the later opening.
    unlink(lock.c_str());
    const std::string opened = "INFO Serial port '" + socat.device() + "' opened";
    ASSERT_TRUE(waitFor([&] { return contains(capture.lines(), opened); })) << capture.text();
    EXPECT_EQ(qovtest::fileText(lock), strfmt("%10d\n", static_cast<int>(getpid())));
    size_t warnings = 0;
    // rfind with position 0 is a prefix test, and each match adds one to the count.
    for (const auto& l : capture.lines())
        warnings += l.rfind("WARN Cannot initialize serial port", 0) == 0;
    EXPECT_LE(warnings, 1u); // the same failure is not repeated at warning level
}

TEST_F(PosixAutomatonTest, longWriteToASlowReader)
{
    SocatLine socat(m_strDir);
    ASSERT_TRUE(socat.plug());
    // In this mode the peer's record is the number of bytes read, not the bytes, so the check
    // below proves that the whole block came through.
    DisplayPeer sink(socat.peer(), m_strDir, "sink");
    ASSERT_TRUE(sink.ready());
    PosixAutomaton& a = automaton();
    std::string error;
    ASSERT_TRUE(a.openSerialPort(line(), "", error)) << error;
    ASSERT_TRUE(a.start());
    a.postReport(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_SENT, svg::UTCClockValue(), 1,
                                                  std::string(65536, 'w')));
    EXPECT_TRUE(waitFor([&] { return sink.wire() == "65536"; })) << sink.wire();
}

// cu and the player honour each other's lock files (cu's are in /var/lock; it runs as uucp, so
// the line must be open to everyone).
TEST_F(PosixAutomatonTest, lockCrossCheckWithCu)
{
    if (access("/usr/bin/cu", X_OK) != 0 || access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "cu or /var/lock not available";
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string pts = ttyname(slave);
    chmod(pts.c_str(), 0666);
    const std::string lock = lockFilePath("/var/lock", pts);
    // A lock that is already there would spoil both halves, and the unlink further down would
    // remove one that belongs to another program.
    ASSERT_NE(access(lock.c_str(), F_OK), 0) << "a lock for " << pts << " exists already";

    // cu holds the line: the player's open fails with cu's PID.
    {
        // The sleep keeps cu's input open, as cu would otherwise meet end of file and could leave
        // before the checks are done.
        ShellGroup cu("sleep 60 | exec /usr/bin/cu -l " + pts + " -s 9600", m_strDir + "/cu-holds.log");
        // Waits for a readable PID and not just for the file, which may exist for a moment before
        // its content is written.
        ASSERT_TRUE(waitFor([&] { return parseLockFilePID(qovtest::fileText(lock).data(), qovtest::fileText(lock).size()) > 0; }))
            << qovtest::fileText(m_strDir + "/cu-holds.log");
        const std::string content = qovtest::fileText(lock);
        const long pid = parseLockFilePID(content.data(), content.size());
        EXPECT_EQ(qovtest::fileText(strfmt("/proc/%ld/comm", pid)), "cu\n");
        // Dropping the first five characters removes "/dev/", which the port puts back as its
        // prefix: "/dev/pts/7" is passed as "pts/7".
        PosixAutomaton::PosixSerialPort port(line(1, pts.substr(5)), "/dev/", "/var/lock");
        std::string error;
        EXPECT_FALSE(port.open(error, true));
        EXPECT_EQ(error, strfmt("Serial port '%s' locked by process with PID %ld, cannot open", pts.c_str(), pid));
        cu.terminate(); // cu removes its lock file on the way out
        EXPECT_TRUE(waitFor([&] { return access(lock.c_str(), F_OK) != 0; }, std::chrono::seconds(10)));
        cu.stop();
        // Clears the way for the second half if cu left its lock behind. When the file is already
        // gone this does nothing.
        unlink(lock.c_str());
    }

    // The player holds the line: cu says "Line in use".
    {
        PosixAutomaton::PosixSerialPort port(line(1, pts.substr(5)), "/dev/", "/var/lock");
        std::string error;
        ASSERT_TRUE(port.open(error, true)) << error;
        ShellGroup cu("exec timeout 20 /usr/bin/cu -l " + pts + " -s 9600 </dev/null", m_strDir + "/cu-refused.log");
        EXPECT_TRUE(waitFor([&] { return qovtest::fileText(m_strDir + "/cu-refused.log").find("Line in use") != std::string::npos; }))
            << qovtest::fileText(m_strDir + "/cu-refused.log");
        cu.stop();
        // The refused cu must have left the lock alone, so it still carries this process's PID.
        EXPECT_EQ(qovtest::fileText(lock), strfmt("%10d\n", static_cast<int>(getpid())));
        port.close();
        EXPECT_NE(access(lock.c_str(), F_OK), 0);
    }
    // The master is kept open to the end, because closing it makes the pseudo-terminal's name
    // disappear.
    close(master);
    close(slave);
}

TEST_F(PosixAutomatonTest, postFromAnotherThreadWakesTheWaitAtOnce)
{
    PosixAutomaton& a = automaton();
    std::string error;
    ASSERT_TRUE(a.openSerialPort(line(0), protocol("<state xml:id=\"startup\"><onInput data=\"q\">"
                                                   "<write data=\"a\"/></onInput></state>"),
                                 error))
        << error;
    a.setIOLog(true);
    ASSERT_TRUE(a.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // waiting without limit by now
    // The character is posted from outside both the test's main thread and the automaton's thread.
    // The state answers "q" by writing "a".
    std::thread poster([&] { a.postInputChars(0, ByteString(reinterpret_cast<const unsigned char*>("q"), 1)); });
    poster.join();
    std::list<Automaton::IOLogEntry> all;
    ASSERT_TRUE(waitFor([&] {
        std::list<Automaton::IOLogEntry> log;
        a.readIOLog(log);
        // Entries from earlier polls are kept, so the one looked for may turn up in any of them.
        all.splice(all.end(), log);
        return std::any_of(all.begin(), all.end(), [](const auto& e) { return e.m_iType == 1; });
    }));
}

// CPU time of the device-control thread, in clock ticks.
long threadTicks()
{
    // Finds the thread by its name among the tasks of this process and adds its user and system
    // time. The result stays -1 when no such thread runs, which the caller checks before
    // measuring.
    DIR* d = opendir("/proc/self/task");
    long ticks = -1;
    while (dirent* e = d ? readdir(d) : nullptr) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        if (qovtest::fileText(task + "/comm") != "Serial Port FSM\n")
            continue;
        const std::string stat = qovtest::fileText(task + "/stat");
        // The thread name stands in parentheses and contains spaces, so fields can only be counted
        // after the last closing one. Skipping ") " lands on field 3, where the loop below starts;
        // fields 14 and 15 are the user and system times.
        const size_t close = stat.rfind(')');
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        ticks = utime + stime;
    }
    if (d)
        closedir(d);
    return ticks;
}

// With a cycle of always-taken transitions and a due timer nobody takes, steps return and the
// idle thread uses no CPU.
TEST_F(PosixAutomatonTest, idleThreadUsesNoCPUWithTheCycleAndDueTimerFixtures)
{
    PosixAutomaton& a = automaton();
    // Keeps rescans out of the measured two seconds.
    a.setRescanPeriod(std::chrono::hours(1));
    std::string error;
    // The two states fall back to each other without any input, so a step that followed
    // transitions until none applied would never return.
    ASSERT_TRUE(a.openSerialPort(line(0), protocol("<state xml:id=\"startup\"><onFallback goto=\"b\"/></state>"
                                                   "<state xml:id=\"b\"><onFallback goto=\"startup\"/></state>"),
                                 error))
        << error;
    // Entering the first state sets a 10 ms timer and the fallback moves on at once to x, which
    // reacts only to "z". The timer thus expires where nothing handles it.
    ASSERT_TRUE(a.openSerialPort(line(-1), protocol("<state xml:id=\"startup\"><in><setTimer timer=\"t\" "
                                                    "expiration=\"10ms\"/></in><onFallback goto=\"x\"/></state>"
                                                    "<state xml:id=\"x\"><onInput data=\"z\"/></state>"),
                                 error))
        << error;
    ASSERT_TRUE(a.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the timer is due and ignored by now
    const long before = threadTicks();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long after = threadTicks();
    // At the usual 100 ticks per second, 5 ticks are 50 ms, while a thread spinning for the two
    // seconds would use about 200.
    EXPECT_LE(after - before, 5) << "ticks of CPU over 2 s";
    std::list<FSM::LogMessage> messages;
    a.readFSMLog(-1, messages);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().m_strText, "Timout ignored");
    EXPECT_EQ(a.getProtocolTarget(0), ""); // the lock is free
}

TEST_F(PosixAutomatonTest, hidFolderScanWaitsForQuietAndAsksTheSeam)
{
    LogCapture capture(FSM::loggerName());
    const std::string usb = m_strDir + "/usb";
    mkdir(usb.c_str(), 0755);
    // Device 1,3 is the null device on Linux: a real character node with no hardware behind it.
    // Creating nodes needs privileges, hence the skip.
    if (mknod((usb + "/hiddev0").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here";
    // Shares the name prefix but is a regular file, so it must not reach the opener.
    qovtest::writeFile(usb + "/hiddev-note", "not a node");
    PosixAutomaton& a = automaton(true);
    std::vector<std::string> asked;
    // Stands in for opening the node and records each path. The automaton is not started here, so
    // the list is touched by the test's thread alone.
    a.setHIDNodeOpener([&](const std::string& path) {
        asked.push_back(path);
        return 0;
    });
    const int64_t now = a.getTime().count();
    // Changed just now: the scan waits for 20 quiet seconds.
    EXPECT_TRUE(a.rescanHotPlug(svg::UTCClockValue(now), nullptr));
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(contains(capture.lines(), "DEBUG waiting for device changes to quiesce"));
    // Quiet for a minute: scanned once, and not again while nothing changes.
    timeval old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    // Sets the folder's times back by 60 seconds, well past the 20 required, so the same clock
    // value now yields a scan.
    utimes(usb.c_str(), old);
    EXPECT_TRUE(a.rescanHotPlug(svg::UTCClockValue(now), nullptr));
    EXPECT_EQ(asked, std::vector<std::string>{usb + "/hiddev0"});
    EXPECT_TRUE(contains(capture.lines(), "INFO HID device '" + usb + "/hiddev0' is not an I/O device, ignoring"));
    EXPECT_TRUE(a.rescanHotPlug(svg::UTCClockValue(now), nullptr));
    EXPECT_EQ(asked.size(), 1u);
    unlink((usb + "/hiddev0").c_str());
}

TEST_F(PosixAutomatonTest, hidFolderMissingIsFinePlainFileIsNot)
{
    LogCapture capture(FSM::loggerName());
    PosixAutomaton& a = automaton(true);
    const svg::UTCClockValue now = a.getTime();
    EXPECT_TRUE(a.rescanHotPlug(now, nullptr)); // no folder at all
    qovtest::writeFile(m_strDir + "/usb", "plain");
    // The folder is optional, but something else under its name is an error.
    EXPECT_FALSE(a.rescanHotPlug(now, nullptr));
    EXPECT_TRUE(contains(capture.lines(), "ERROR '" + m_strDir + "/usb' is not a directory"));
    // A failed scan does not keep the thread from starting. The warning is looked for without
    // waiting, so it must be logged by the time start() returns.
    ASSERT_TRUE(a.start());
    EXPECT_TRUE(contains(capture.lines(), "WARN failed scanning of HID devices"));
    a.shutdown();
    // This replaces the first automaton, so its reference must not be used from here on. The plain
    // file is still in place and would make an enabled scan fail.
    PosixAutomaton& off = automaton(false);
    EXPECT_TRUE(off.rescanHotPlug(now, nullptr)); // HID disabled: the folder is never looked at
}

} // namespace
