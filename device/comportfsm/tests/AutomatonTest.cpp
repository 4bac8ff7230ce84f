/*
 * Runs the real device-control loop on its own thread, with a clock that moves only when a case
 * moves it, and checks what the loop wrote, logged, queued and asked to wait for. The usual path
 * is to open ports with small inline protocols, start, wait until the thread is idle, then post a
 * command, inject bytes or move the clock and wait again before reading results. That second wait
 * is essential: each such action counts as a wakeup, and waitIdle succeeds only once the loop has
 * consumed them all and is waiting again. Recorded writes accumulate over a whole case, so later
 * expectations repeat the earlier output.
 */
#include "device/comportfsm/Automaton.h"

#include "device/comportfsm/HdmiCecLinuxMedia.h"
#include "device/comportfsm/testing/StepAutomaton.h"
#include "device/comportfsm/tests/FSMTestSupport.h"
#include "device/comportfsm/tests/SharedVarRecorder.h"
#include "utils/tests/LogCapture.h"
#include "utils/tests/ScopedTZ.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <tuple>
#include <iterator>

using namespace comport;
using comport::sim::StepAutomaton;
using comport::test::fixture;
using comport::test::protocol;

namespace {

constexpr int64_t S = 1000000000;
constexpr int64_t T0 = 1711789200 * S; // 2024-03-30 09:00:00 UTC

Automaton::SerialPortConfig port(int number)
{
    Automaton::SerialPortConfig c;
    c.m_iPortNumber = number;
    return c;
}

// A machine for target `target` that writes "<command>:<PARAM1>" for every command and stays
// in its start state.
std::string echoProtocol(const std::string& target, const std::string& commands = "A B PowerOn PowerOff")
{
    // Commands are split at single spaces. For "A B" the first round takes "A" and moves p to 2,
    // the second finds no further space, takes "B" and moves p past the end, which ends the loop.
    std::string starts;
    size_t p = 0;
    while (p < commands.size()) {
        size_t e = commands.find(' ', p);
        if (e == std::string::npos)
            e = commands.size();
        const std::string c = commands.substr(p, e - p);
        starts += "<onStart command=\"" + c + "\"><write data=\"" + c + ":%s{$PARAM1};\"/></onStart>";
        p = e + 1;
    }
    // The startup state leaves for "start" on init, so a command can be echoed only after init has
    // run. The echoing onStart elements have no goto, which keeps the machine ready for the next
    // command at once.
    return protocol("<state xml:id=\"startup\"><onStart command=\"init\" goto=\"start\"/></state>"
                    "<state xml:id=\"start\">" +
                        starts + "</state>",
                    "target=\"" + target + "\"");
}

// Joins all writes so far in the order they were made, each prefixed with its port: "A:x;" on port
// 1 gives "1>A:x;". Nothing separates two writes except the next port prefix, so order across
// ports can be checked with one string.
std::string writesText(StepAutomaton& a)
{
    std::string all;
    for (const auto& [port, data] : a.writes())
        all += std::to_string(port) + ">" + data;
    return all;
}

// Each case gets a fresh automaton whose clock stands at T0. Ports may be opened and commands
// posted before the thread is started; they are then handled once it runs.
class AutomatonTest : public ::testing::Test {
protected:
    // A failed ASSERT here returns from the helper only, and the calling test body goes on.
    void open(int number, const std::string& protocolText)
    {
        std::string error;
        ASSERT_TRUE(a.openSerialPort(port(number), protocolText, error)) << error;
    }
    // Returns after the first pass is complete: waitIdle cannot succeed before the thread has
    // entered its wait, nor while posts made before the start are still unseen.
    void startAndSettle()
    {
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(a.waitIdle());
    }
    // Also runs after cases that have called shutdown themselves or whose thread has already
    // ended, so shutdown has to accept being called in those states.
    void TearDown() override { a.shutdown(); }

    test::SharedVarRecorder shared; // outlives the thread
    StepAutomaton a{T0};
};

// With power save off the command skips the monitor queue and goes only to ports whose protocol
// target matches, so port 2 with target "other" stays silent.
TEST_F(AutomatonTest, monitorCommandsWithoutPowerSaveStillReachMonitorProtocols)
{
    open(1, echoProtocol("monitor"));
    open(2, echoProtocol("other"));
    a.postCommand("monitor", "PowerOn", svg::UTCClockValue(T0), {"x"});
    EXPECT_TRUE(a.locked([](StepAutomaton& s) { return s.m_mmMonitor.empty(); }));
    startAndSettle();
    EXPECT_EQ(writesText(a), "1>PowerOn:x;");
}

// While power save is on, a command for "monitor" is queued twice, once in the monitor queue and
// once at the matching port. Three PowerOn posts therefore count as 6 and the single PowerOff as
// 2. Switching power save off before cancelling shows that the monitor queue is still searched.
// The thread is never started, so nothing is dispatched in between.
TEST_F(AutomatonTest, cancelCommandCountsTheMonitorQueueAndThePorts)
{
    open(1, echoProtocol("monitor"));
    a.setUsePowerSave(true);
    a.postCommand("monitor", "PowerOn", svg::UTCClockValue(T0 + 100 * S), {});
    a.postCommandDaily("monitor", "PowerOn", 7, 0, 0, {});
    a.postCommandWeekly(1, "monitor", "PowerOn", 7, 0, 0, {});
    a.postCommand("monitor", "PowerOff", svg::UTCClockValue(T0 + 100 * S), {});
    a.setUsePowerSave(false);
    EXPECT_EQ(a.cancelCommand("monitor", "PowerOn"), 6); // three in each queue
    EXPECT_EQ(a.cancelCommand("monitor", "Nothing"), 0);
    EXPECT_EQ(a.cancelCommand("other", "PowerOff"), 0);
    EXPECT_EQ(a.cancelCommand("monitor", "PowerOff"), 2);
}

// The queue is ordered by time and only its head is considered. A message at time zero sorts first
// but is not run, so B stays behind it although B is already due.
TEST_F(AutomatonTest, messageAtTimeZeroHoldsItsQueueUntilCancelled)
{
    open(1, echoProtocol("t"));
    startAndSettle();
    a.postCommand("t", "A", svg::UTCClockValue(), {"held"});
    a.postCommand("t", "B", svg::UTCClockValue(T0), {"behind"});
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(writesText(a), "");
    EXPECT_EQ(a.cancelCommand("t", "A"), 1);
    // cancelCommand does not wake the thread; a report the loop drops does.
    a.postReport(std::make_shared<svg::UpdateReport>(svg::UTCClockValue(), "wake", "up"));
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(writesText(a), "1>B:behind;");
}

// The reports name port 9, which is not open, and still reach the documents. Whether the loop
// takes the three in one wait or in several, they must come out as 1, 2, 3.
TEST_F(AutomatonTest, reportsComeOutInOrderAndEmptyIsNull)
{
    EXPECT_EQ(a.readReport(), nullptr);
    open(0, echoProtocol("t"));
    startAndSettle();
    for (int i = 1; i <= 3; ++i)
        a.inject(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(), 9,
                                                  std::string(1, char('0' + i))));
    ASSERT_TRUE(a.waitIdle());
    for (int i = 1; i <= 3; ++i) {
        auto r = std::dynamic_pointer_cast<svg::COMReport>(a.readReport());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data, std::string(1, char('0' + i)));
    }
    EXPECT_EQ(a.readReport(), nullptr);
}

// An empty protocol text opens the port without a machine. Its target reads as "", yet a command
// posted to target "" must not match it, and the two received bytes stay in the input queue
// because nothing consumes them.
TEST_F(AutomatonTest, portWithoutMachineGetsNoCommandAndKeepsItsBytes)
{
    open(1, "");
    EXPECT_EQ(a.getProtocolTarget(1), "");
    startAndSettle();
    a.postCommand("", "A", svg::UTCClockValue(T0), {});
    a.postInputChars(1, ByteString(reinterpret_cast<const unsigned char*>("xy"), 2));
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(writesText(a), "");
    // The thread is running, so the port map may be read only under its lock.
    EXPECT_EQ(a.locked([](StepAutomaton& s) { return s.m_mapPorts.at(1)->m_dqInput.size(); }), 2u);
}

// Opening a port that is already open replaces it, and the old port is gone even if the new
// protocol is rejected. Callers cannot count on the former machine after a failure.
TEST_F(AutomatonTest, protocolThatFailsLeavesNoPortEvenWhereOneWasOpen)
{
    open(1, echoProtocol("t"));
    std::string error;
    EXPECT_FALSE(a.openSerialPort(port(1), protocol("<state></state>"), error));
    // rfind with position 0 is a prefix test; the column number that follows is left open.
    EXPECT_EQ(error.rfind("state missing xml:id at line 1, column ", 0), 0u) << error;
    EXPECT_EQ(a.getFSM(1), nullptr);
    EXPECT_TRUE(a.locked([](StepAutomaton& s) { return s.m_mapPorts.empty(); }));
    EXPECT_FALSE(a.openSerialPort(port(2), "not xml", error));
    EXPECT_EQ(error.rfind("parse error", 0), 0u);
}

TEST_F(AutomatonTest, postInputCharsForAMissingPortDoesNotWake)
{
    const int before = a.notifications();
    a.postInputChars(4, ByteString(reinterpret_cast<const unsigned char*>("x"), 1));
    EXPECT_EQ(a.notifications(), before);
    std::list<Automaton::IOLogEntry> log;
    a.readIOLog(log);
    EXPECT_TRUE(log.empty());
}

// The CEC thread is told to shut down even though it was never initialised or started. The calls
// are read before TearDown shuts down a second time.
TEST_F(AutomatonTest, shutdownWithoutStartClosesPortsAndStopsCEC)
{
    open(1, echoProtocol("t"));
    open(0, echoProtocol("u"));
    a.shutdown();
    EXPECT_TRUE(a.locked([](StepAutomaton& s) { return s.m_mapPorts.empty(); }));
    EXPECT_EQ(a.hdmiCec()->calls(), std::vector<std::string>{"shutdown"});
}

// Builds its own automaton for each case, because a start that failed must leave no thread behind.
// Without a thread nothing ever enters the wait, so waitIdle runs into its limit, kept at 50 ms of
// real time.
TEST(AutomatonStartTest, failingCECStopsTheStart)
{
    LogCapture capture("qov.test.devctl.start");
    for (const auto& [initOk, startOk, line] :
         {std::tuple{false, true, "ERROR failed to initialize HDMI CEC thread"},
          std::tuple{true, false, "ERROR failed to start HDMI CEC thread"}}) {
        StepAutomaton a(T0);
        a.setLogger(capture.logger());
        a.hdmiCec()->setResults(initOk, startOk);
        EXPECT_FALSE(a.start());
        EXPECT_EQ(capture.lines().back(), line);
        EXPECT_FALSE(a.waitIdle(nullptr, std::chrono::milliseconds(50))); // no thread
    }
}

// Port 0 has a machine but no serial line: it is neither flushed nor written to, and "nowhere"
// must not appear. The null outputs are harmless because the recorder looks only at their number,
// which gives "init(2)".
TEST_F(AutomatonTest, firstPassFlushesInitialisesAndWritesTheStartupBytes)
{
    open(2, protocol("<state xml:id=\"startup\"><in><write data=\"hello\"/></in></state>"));
    open(0, protocol("<state xml:id=\"startup\"><in><write data=\"nowhere\"/></in></state>"));
    std::vector<svg::OutputDevice*> outputs(2, nullptr);
    a.setOutputDevices(outputs);
    a.setUsePowerSave(true);
    startAndSettle();
    EXPECT_EQ(a.flushes(), std::vector<int>{2});
    EXPECT_EQ(writesText(a), "2>hello");
    EXPECT_EQ(a.hdmiCec()->calls(), (std::vector<std::string>{"init(2)", "start", "setDisplayPowerState(on)"}));
}

// Entries are shown as type/port: 0 received, 1 sent, 2 event, 3 shared variable. Control bytes
// appear as character references, so %c{1} becomes &#x1;. The event and the update carry the
// loop's clock, T0, in seconds and in microseconds (T0 / 1000).
TEST_F(AutomatonTest, ioLogWithoutALogger)
{
    open(0, protocol("<state xml:id=\"startup\"><onInput data=\"ab\"><write data=\"%c{1}ok\"/>"
                     "<fire event=\"focusin\"/><update name=\"v\" value=\"1\"/></onInput></state>"));
    a.setIOLog(true);
    a.setSharedVarServer(&shared.server);
    startAndSettle();
    a.postInputChars(0, ByteString(reinterpret_cast<const unsigned char*>("ab"), 2));
    ASSERT_TRUE(a.waitIdle());
    std::list<Automaton::IOLogEntry> log;
    a.readIOLog(log);
    std::vector<std::string> texts;
    for (const auto& e : log)
        texts.push_back(std::to_string(e.m_iType) + "/" + std::to_string(e.m_iPort) + " " + e.m_strText);
    EXPECT_EQ(texts, (std::vector<std::string>{"0/0 ab", "1/0 &#x1;ok", "2/0 event 'focusin' at time=1711789200.000000",
                                                "3/0 Updating shared variable 'v' to '1'"}));
    const auto updates = shared.store.items();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].micros, T0 / 1000);
    EXPECT_EQ(updates[0].name, "v");
    EXPECT_EQ(updates[0].value, "1");
    auto event = a.readReport();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->kind(), svg::OrderedReport::INPUT_EVENT);
    // The list still holds the four entries from before, so finding it empty shows both that the
    // first read drained the log and that a read replaces the caller's list.
    a.readIOLog(log);
    EXPECT_TRUE(log.empty());
}

// Once a logger is set, I/O entries and machine messages are forwarded to it and the lists for
// polling stay empty, the reverse of the case above.
TEST_F(AutomatonTest, ioLogAndMachineLogGoToTheLogger)
{
    LogCapture capture("qov.test.devctl.log");
    open(1, protocol("<state xml:id=\"startup\"><onInput data=\"a\"><write data=\"b\"/></onInput></state>"));
    a.setLogger(capture.logger());
    a.setIOLog(true);
    a.setLogLevel(1, FSM::Warning);
    startAndSettle();
    a.inject(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(), 1, "a\x07"));
    ASSERT_TRUE(a.waitIdle());
    const std::string text = capture.text();
    EXPECT_NE(text.find("TRACE Received on COM1: a&#x7;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TRACE Send to COM1: b\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WARN COM1: Input character ignored: 0x07 ('?') (state=startup, command=init)\n"),
              std::string::npos)
        << text;
    std::list<Automaton::IOLogEntry> log;
    a.readIOLog(log);
    EXPECT_TRUE(log.empty());
    std::list<FSM::LogMessage> messages;
    a.readFSMLog(1, messages);
    EXPECT_TRUE(messages.empty()); // forwarded and emptied
}

TEST_F(AutomatonTest, refusedBytesAreLoggedOnTheMachine)
{
    open(1, protocol("<state xml:id=\"startup\"></state>"));
    startAndSettle();
    // The literal is split because a hex escape takes every hex digit that follows: "\x07A" would
    // be the single byte 0x7A instead of 0x07 and 'A'.
    a.inject(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(), 1, "\x07"
                                                                                                           "A"));
    ASSERT_TRUE(a.waitIdle());
    std::list<FSM::LogMessage> messages;
    a.readFSMLog(1, messages);
    std::vector<std::string> texts;
    for (const auto& m : messages)
        texts.push_back(m.m_strText);
    EXPECT_EQ(texts, (std::vector<std::string>{"Input character ignored: 0x07 ('?')",
                                                "Input character ignored: 0x41 ('A')"}));
}

// A machine that has left its start state takes no command until it comes back. Commands with
// equal times keep the order of posting, so "1" runs before "1b", and "2" comes last although it
// was posted first.
TEST_F(AutomatonTest, busyMachineRunsDueCommandsOneAtATimeInTimeOrder)
{
    open(1, protocol("<state xml:id=\"startup\"><onStart command=\"init\" goto=\"start\"/></state>"
                     "<state xml:id=\"start\"><onStart command=\"A\" goto=\"busy\"><write data=\"A%s{$PARAM1}\"/>"
                     "</onStart></state><state xml:id=\"busy\"><onInput data=\".\" goto=\"start\"/></state>",
                     "target=\"t\""));
    startAndSettle();
    a.postCommand("t", "A", svg::UTCClockValue(T0 + 2 * S), {"2"});
    a.postCommand("t", "A", svg::UTCClockValue(T0 + 1 * S), {"1"});
    a.postCommand("t", "A", svg::UTCClockValue(T0 + 1 * S), {"1b"});
    int64_t requested = 0;
    ASSERT_TRUE(a.waitIdle(&requested));
    // Microseconds to the earliest command, at T0 + 1 s.
    EXPECT_EQ(requested, 1000000);
    a.setTime(T0 + 3 * S);
    ASSERT_TRUE(a.waitIdle(&requested));
    EXPECT_EQ(writesText(a), "1>A1");
    EXPECT_EQ(requested, -1); // busy: no command can start, no timer
    // Each "." brings the machine back to "start", where exactly one more waiting command runs.
    // "1>A11>A1b" reads as "1>A1" followed by "1>A1b".
    for (const char* expected : {"1>A11>A1b", "1>A11>A1b1>A2"}) {
        a.postInputChars(1, ByteString(reinterpret_cast<const unsigned char*>("."), 1));
        ASSERT_TRUE(a.waitIdle());
        EXPECT_EQ(writesText(a), expected);
    }
}

// The zone is fixed first because daily times are local; in UTC, 09:00:30 is 30 s after T0. After
// it has run, the command is queued again for the next day, which the 24 hour timeout and the new
// key in the monitor queue both show. No port is needed for this.
TEST_F(AutomatonTest, dailyPowerOffInTheMonitorQueueSwitchesAndComesBack)
{
    ScopedTZ zone("UTC");
    a.setUsePowerSave(true);
    a.postCommandDaily("monitor", "PowerOff", 9, 0, 30, {}); // 30 s from now
    startAndSettle();
    int64_t requested = 0;
    ASSERT_TRUE(a.waitIdle(&requested));
    EXPECT_EQ(requested, 30000000);
    EXPECT_TRUE(a.isDisplayOn());
    ASSERT_TRUE(a.runToNextDeadline());
    ASSERT_TRUE(a.waitIdle(&requested));
    EXPECT_FALSE(a.isDisplayOn());
    EXPECT_EQ(a.hdmiCec()->calls().back(), "setDisplayPowerState(off)");
    EXPECT_EQ(requested, 24 * 3600 * 1000000LL);
    EXPECT_EQ(a.locked([](StepAutomaton& s) { return s.m_mmMonitor.begin()->first.count(); }), T0 + 30 * S + 86400 * S);
}

// With power save off, PowerOff reaches the display flag through the port's command, while the CEC
// thread is left alone.
TEST_F(AutomatonTest, portWithMonitorTargetSwitchesTheFlagButNotCEC)
{
    open(1, echoProtocol("monitor"));
    startAndSettle();
    a.postCommand("monitor", "PowerOff", svg::UTCClockValue(T0), {});
    ASSERT_TRUE(a.waitIdle());
    EXPECT_FALSE(a.isDisplayOn());
    EXPECT_EQ(writesText(a), "1>PowerOff:;");
    for (const auto& call : a.hdmiCec()->calls())
        EXPECT_EQ(call.find("setDisplayPowerState"), std::string::npos) << call;
}

// The clock lands on 2 April, 09:00:00. The runs of 30 March, 31 March and 1 April at 09:00:10 are
// overdue, hence three echoes, and the next is 10 s away. StepAutomaton's wait ignores its
// timeout, so the loop must work off the backlog before it waits; otherwise waitIdle would return
// after the first echo.
TEST_F(AutomatonTest, clockJumpDispatchesAMissedDailyCommandOncePerPass)
{
    ScopedTZ zone("UTC");
    open(1, echoProtocol("t"));
    a.postCommandDaily("t", "A", 9, 0, 10, {"d"});
    startAndSettle();
    a.setTime(T0 + 3 * 86400 * S);
    int64_t requested = 0;
    ASSERT_TRUE(a.waitIdle(&requested));
    EXPECT_EQ(writesText(a), "1>A:d;1>A:d;1>A:d;");
    EXPECT_EQ(requested, 10000000); // the next one is today's (the fourth day's) at 09:00:10
}

// Port number 0 in a report means the lowest open port, here 3. Port 4 is not open, so its data is
// discarded rather than redirected. Writing needs no machine on the port.
TEST_F(AutomatonTest, documentSerialDataGoesToItsPortOrTheLowest)
{
    open(3, "");
    open(5, "");
    startAndSettle();
    a.postReport(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_SENT, svg::UTCClockValue(), 0, "low"));
    a.postReport(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_SENT, svg::UTCClockValue(), 5, "five"));
    a.postReport(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_SENT, svg::UTCClockValue(), 4, "none"));
    a.postReport(std::make_shared<svg::UpdateReport>(svg::UTCClockValue(), "x", "dropped"));
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(writesText(a), "3>low5>five");
    EXPECT_EQ(a.readReport(), nullptr);
}

TEST_F(AutomatonTest, hidReportsGoToTheDeviceAndFeatureQueriesAnswer)
{
    startAndSettle();
    auto device = std::make_shared<svg::HIDDevice>();
    device->number = 7;
    a.postReport(std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_OUTPUT, svg::UTCClockValue(), device, 1));
    a.postReport(std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_GET_FEATURE, svg::UTCClockValue(), device, 2));
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(a.hidSent().size(), 1u);
    EXPECT_EQ(a.readReport(), nullptr); // the query failed: nothing for the documents
    // Set before the request is posted, since the thread may run the query as soon as it is woken.
    a.setQueryReply(std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_FEATURE, svg::UTCClockValue(), device, 2));
    a.postReport(std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_GET_FEATURE, svg::UTCClockValue(), device, 2));
    ASSERT_TRUE(a.waitIdle());
    auto reply = a.readReport();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind(), svg::OrderedReport::HID_FEATURE);
}

TEST_F(AutomatonTest, withoutPortsOrPowerSaveTheThreadWaitsWithoutLimit)
{
    startAndSettle();
    int64_t requested = 0;
    ASSERT_TRUE(a.waitIdle(&requested));
    EXPECT_EQ(requested, -1);
    // Must precede the post: the monitor queue receives a command only if power save is on at that
    // moment.
    a.setUsePowerSave(true);
    a.postCommand("monitor", "PowerOn", svg::UTCClockValue(T0 + 5 * S), {});
    ASSERT_TRUE(a.waitIdle(&requested));
    EXPECT_EQ(requested, 5000000);
}

// A due timer that the current state does not take must not make every pass busy.
TEST_F(AutomatonTest, dueTimerNobodyTakesDoesNotSpin)
{
    open(1, protocol("<state xml:id=\"startup\"><in><setTimer timer=\"t\" expiration=\"1\"/></in>"
                     "<onFallback goto=\"other\"/></state>"
                     "<state xml:id=\"other\"><onInput data=\"x\" goto=\"third\"/></state>"
                     "<state xml:id=\"third\"><onTimeout timer=\"t\" goto=\"other\"><write data=\"fired\"/>"
                     "</onTimeout></state>"));
    // The timer is set in startup, but the machine then settles in "other", which has no onTimeout
    // for it. The deadline passes there at T0 + 1 s, and only "third" can take it.
    startAndSettle();
    int64_t requested = 0;
    ASSERT_TRUE(a.waitIdle(&requested));
    EXPECT_EQ(requested, 1000000);
    a.setTime(T0 + 2 * S);
    ASSERT_TRUE(a.waitIdle(&requested));
    // Taken while the loop is idle, as the base for the limit below; a loop that kept waking for
    // the expired timer would exceed it.
    const int waits = a.waits();
    EXPECT_EQ(requested, -1); // the stale deadline is not waited for
    std::list<FSM::LogMessage> messages;
    a.readFSMLog(1, messages);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages.front().m_strText, "Timout ignored");
    // A later state that takes the timer still gets it.
    a.postInputChars(1, ByteString(reinterpret_cast<const unsigned char*>("x"), 1));
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(writesText(a), "1>fired");
    EXPECT_LE(a.waits() - waits, 3);
}

// States a and b fall back to each other without end, so the machine has to break off the step
// itself. That waitIdle returns at all shows the loop got back to its wait.
TEST_F(AutomatonTest, cycleOfTransitionsEndsItsStepAndTheLoopGoesOn)
{
    open(1, protocol("<state xml:id=\"startup\"><onInput data=\"c\" goto=\"a\"/><onInput data=\"p\">"
                     "<write data=\"pong\"/></onInput></state>"
                     "<state xml:id=\"a\"><onFallback goto=\"b\"/></state>"
                     "<state xml:id=\"b\"><onFallback goto=\"a\"/></state>"));
    startAndSettle();
    a.postInputChars(1, ByteString(reinterpret_cast<const unsigned char*>("c"), 1));
    ASSERT_TRUE(a.waitIdle());
    std::list<FSM::LogMessage> messages;
    a.readFSMLog(1, messages);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().m_iLevel, FSM::Error);
    EXPECT_EQ(a.getProtocolTarget(1), ""); // the lock is free again
}

TEST_F(AutomatonTest, failedWaitEndsTheThreadAndKeepsThePorts)
{
    LogCapture capture("qov.test.devctl.wait");
    a.setLogger(capture.logger());
    open(1, echoProtocol("t"));
    startAndSettle();
    a.failNextWait();
    // waitIdle is no help here: the wait marks the thread as ended before the loop logs its error.
    // The log is polled instead, for at most 200 times 10 ms, or 2 s.
    for (int i = 0; i < 200 && capture.lines().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(capture.text(), "ERROR reading from serial port or I/O failed, exiting thread\n\n");
    EXPECT_NE(a.getFSM(1), nullptr);
}

TEST_F(AutomatonTest, receivedBytesGoToTheMachineAndTheDocuments)
{
    open(1, protocol("<state xml:id=\"startup\"><onInput data=\"hi\"><write data=\"ho\"/></onInput></state>"));
    startAndSettle();
    auto r = std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(), 1, "hi");
    a.inject(r);
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(writesText(a), "1>ho");
    // Compares pointers: the documents receive the very report that was injected, after the
    // machine has seen its bytes.
    EXPECT_EQ(a.readReport(), r);
}

TEST_F(AutomatonTest, protocolDataAccessors)
{
    open(1, fixture("display.xml"));
    // The old entry must vanish, since the call replaces the list; for port 9, which is not open,
    // the list comes back empty.
    std::list<std::string> commands{"stale"};
    a.getCommandsList(1, commands);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.end()),
              (std::vector<std::string>{"init", "PowerOn", "PowerOff", "Query", "Ping"}));
    EXPECT_EQ(a.getProtocolTarget(1), "monitor");
    std::list<FSM::GlobalVariable> vars;
    a.getGlobalVariables(1, vars);
    ASSERT_EQ(vars.size(), 1u);
    vars.front().m_strValue = "2";
    // Changed before the start so that init already runs with the value "2", which then shows up
    // in the PowerOn bytes.
    a.setGlobalVariables(1, vars);
    startAndSettle();
    a.postCommand("monitor", "PowerOn", svg::UTCClockValue(T0), {});
    ASSERT_TRUE(a.waitIdle());
    EXPECT_EQ(writesText(a), std::string("1>\x02P21\xB3\x03")); // address 2 after init
    a.getCommandsList(9, commands);
    EXPECT_TRUE(commands.empty());
}

} // namespace
