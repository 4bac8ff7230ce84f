/*
 * Runs parsed machines through init, received characters, commands and timeouts, and checks the
 * state, variables, timers, output and log after a step. machine() builds an FSM at trace level,
 * init() must come before other events for a normal run, and sent() and logTexts() turn the
 * results into comparable text. The output holds the reports of the latest step, whereas the tests
 * empty the log themselves. Time is passed in with each event, so timers are tested without
 * waiting.
 */
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/tests/FSMTestSupport.h"

#include <gtest/gtest.h>

using namespace comport;
using namespace comport::test;

namespace {

constexpr int64_t kSecond = 1000000000;
// In nanoseconds. It must not be zero, because a timer set while the machine has no time never
// fires.
const svg::UTCClockValue T0(int64_t(1700000000) * kSecond);

// Takes an offset from T0 and not an absolute time: at(0.5) is T0 plus 500000000 nanoseconds.
svg::UTCClockValue at(double seconds)
{
    return svg::UTCClockValue(T0.count() + static_cast<int64_t>(seconds * kSecond));
}

// Raises the log level after parsing, so messages of the run are recorded down to trace. The
// machine is not started yet; the caller does that with init().
std::unique_ptr<FSM> machine(const std::string& states, const std::string& attributes = "")
{
    auto fsm = parsed(protocol(states, attributes));
    fsm->m_eLogLevel = FSM::Trace;
    return fsm;
}

// Empties the log as well as returning it, so the next call shows only newer messages. Anything
// else needed from the entries, such as level or time, has to be read before.
std::vector<std::string> logTexts(FSM& fsm)
{
    std::vector<std::string> texts;
    for (const auto& m : fsm.m_lstLog)
        texts.push_back(m.m_strText);
    fsm.m_lstLog.clear();
    return texts;
}

// Joins the data of the COM reports in order and passes over reports of other types, for which the
// cast gives null. The output itself is left in place.
std::string sent(const FSM& fsm)
{
    std::string all;
    for (const auto& r : fsm.m_vOutput)
        if (auto c = std::dynamic_pointer_cast<svg::COMReport>(r))
            all += c->data;
    return all;
}

TEST(FSMRunTest, initSetsGlobalsAndTakesTheInitCommand)
{
    // The start state is self-closed and therefore defines nothing. The machine still moves to
    // that name and init() succeeds, but the log has no entry message for it.
    auto fsm = machine("<config><param name=\"g\" value=\"5\"/></config>"
                       "<state xml:id=\"startup\"><onStart command=\"init\" goto=\"start\">"
                       "<write data=\"%d{g}\"/></onStart></state><state xml:id=\"start\"/>");
    // A leftover value, to show that init() overwrites it with the configured 5.
    fsm->m_mapVariables["g"] = "old";
    EXPECT_TRUE(fsm->init(T0));
    EXPECT_EQ(fsm->m_strState, "start");
    EXPECT_EQ(sent(*fsm), "5");
    EXPECT_EQ(fsm->getVariable("$CMD"), "init");
    EXPECT_EQ(logTexts(*fsm), (std::vector<std::string>{"Starting init command.", "Entering state 'startup'.",
                                                         "Sending out characters 35 (5).", "Leaving state 'startup'."}));
}

TEST(FSMRunTest, missingStartupStateIsReportedAndEveryRunFails)
{
    auto fsm = machine("<state xml:id=\"start\"><onFallback goto=\"x\"/></state>");
    EXPECT_FALSE(fsm->init(T0));
    // Must hold before front() is used, and shows that the failure is logged once.
    ASSERT_EQ(fsm->m_lstLog.size(), 1u);
    EXPECT_EQ(fsm->m_lstLog.front().m_strText, "The startup state is not defined.");
    EXPECT_EQ(fsm->m_lstLog.front().m_iLevel, FSM::Error);
    EXPECT_FALSE(fsm->receiveChar(T0, 'a'));
    EXPECT_FALSE(fsm->timeout(T0));
    EXPECT_FALSE(fsm->startCommand(T0, "x", {}));
}

TEST(FSMRunTest, orderOfActionsWhenTheStateChanges)
{
    // The digits give the expected order: entry actions of the old state, actions of the
    // transition, exit actions of the old state, entry actions of the new one. State b then falls
    // through to c within the same init() call, which adds the 5.
    auto fsm = machine("<state xml:id=\"startup\"><in><write data=\"1\"/></in><out><write data=\"3\"/></out>"
                       "<onStart command=\"init\" goto=\"b\" xml:id=\"go\"><write data=\"2\"/></onStart></state>"
                       "<state xml:id=\"b\"><in><write data=\"4\"/></in><onFallback goto=\"c\"/></state>"
                       "<state xml:id=\"c\"><in><write data=\"5\"/></in></state>");
    fsm->init(T0);
    EXPECT_EQ(sent(*fsm), "12345");
    EXPECT_EQ(fsm->m_strState, "c");
}

TEST(FSMRunTest, completedPatternWithoutGotoOffersTheStateAgainRearmed)
{
    // The entry action sets n to 0, so it also reveals a re-entry: if offering the state again ran
    // the entry actions, n would be back at 0 instead of counting 1, then 2.
    auto fsm = machine("<state xml:id=\"startup\"><in><set var=\"n\" to=\"0\"/></in>"
                       "<onInput data=\"a\"><set var=\"n\" to=\"%d{n+1}\"/></onInput>"
                       "<onInput data=\"a\"><set var=\"other\" to=\"1\"/></onInput></state>");
    fsm->init(T0);
    EXPECT_TRUE(fsm->receiveChar(T0, 'a'));
    EXPECT_EQ(fsm->getVariable("n"), "1");
    EXPECT_EQ(fsm->getVariable("other"), ""); // the byte is no longer pending for the second one
    EXPECT_TRUE(fsm->receiveChar(T0, 'a'));
    EXPECT_EQ(fsm->getVariable("n"), "2");
}

TEST(FSMRunTest, twoPatternsAdvanceOnTheSameByteAndTheFirstToFinishIsTaken)
{
    // After "ab" the first pattern has matched two of its three bytes while the second is
    // complete, so standing first in the state does not help the longer one.
    auto fsm = machine("<state xml:id=\"startup\"><onInput data=\"abc\" goto=\"long\"/>"
                       "<onInput data=\"ab\" goto=\"short\"/></state>"
                       "<state xml:id=\"long\"></state><state xml:id=\"short\"></state>");
    fsm->init(T0);
    EXPECT_TRUE(fsm->receiveChar(T0, 'a'));
    EXPECT_TRUE(fsm->receiveChar(T0, 'b'));
    EXPECT_EQ(fsm->m_strState, "short");
}

TEST(FSMRunTest, unusedByteRearmsAndGoesToTheIgnoredPass)
{
    auto fsm = machine("<state xml:id=\"startup\"><onInput data=\"ab\" goto=\"done\"/>"
                       "<onIgnored><set var=\"seen\" to=\"%s{$IGNORED}\"/></onIgnored>"
                       "<onIgnored><set var=\"second\" to=\"1\"/></onIgnored></state><state xml:id=\"done\"></state>");
    fsm->init(T0);
    EXPECT_TRUE(fsm->receiveChar(T0, 'a')); // advances: no ignored pass
    EXPECT_EQ(fsm->getVariable("seen"), "");
    EXPECT_TRUE(fsm->receiveChar(T0, 'x')); // breaks the pattern, taken by the first onIgnored
    EXPECT_EQ(fsm->getVariable("seen"), "x");
    EXPECT_EQ(fsm->getVariable("second"), "");
    EXPECT_TRUE(fsm->receiveChar(T0, 'b')); // re-armed: "b" does not finish "ab"
    EXPECT_EQ(fsm->m_strState, "startup");
    EXPECT_TRUE(fsm->receiveChar(T0, 'a'));
    EXPECT_TRUE(fsm->receiveChar(T0, 'b'));
    EXPECT_EQ(fsm->m_strState, "done");
}

TEST(FSMRunTest, unusedByteWithoutOnIgnoredIsRefused)
{
    // The refusal is visible only in the return value; the state keeps working and takes the next
    // byte that fits.
    auto fsm = machine("<state xml:id=\"startup\"><onInput data=\"a\"/></state>");
    fsm->init(T0);
    EXPECT_FALSE(fsm->receiveChar(T0, 'z'));
    EXPECT_TRUE(fsm->receiveChar(T0, 'a'));
}

TEST(FSMRunTest, startCommandSetsParametersAndReportsWhetherItWasTaken)
{
    auto fsm = machine("<state xml:id=\"startup\"><onStart command=\"init\" goto=\"start\"/></state>"
                       "<state xml:id=\"start\"><onStart command=\"Set\" goto=\"start\">"
                       "<write data=\"%s{$PARAM1}=%s{$PARAM2}\"/></onStart></state>");
    fsm->init(T0);
    // Drops the messages of init(), so that front() below is the first message of the command.
    logTexts(*fsm);
    EXPECT_TRUE(fsm->startCommand(T0, "Set", {"vol", "7"}));
    EXPECT_EQ(sent(*fsm), "vol=7");
    EXPECT_EQ(logTexts(*fsm).front(), "Starting command 'Set' with arguments ( vol, 7 ).");
    EXPECT_TRUE(fsm->startCommand(T0, "Set", {"mute"}));
    EXPECT_EQ(sent(*fsm), "mute=7"); // arguments beyond this command's count stay set
    logTexts(*fsm);
    // A command that no transition takes still sets $CMD and is logged. With no arguments the
    // message leaves out the argument part.
    EXPECT_FALSE(fsm->startCommand(T0, "Other", {}));
    EXPECT_EQ(fsm->getVariable("$CMD"), "Other");
    EXPECT_EQ(logTexts(*fsm).front(), "Starting command 'Other'.");
}

TEST(FSMRunTest, builtInVariables)
{
    // Needs no protocol: the fields are set directly and the variables read back. $TIME is in
    // microseconds, so the nanosecond value loses three digits. $IN gives byte 0xE9 as two bytes
    // of UTF-8, and $INCODE gives it in decimal. A built-in name wins over an entry of the same
    // name in the map, and the empty name reads as empty even when the map has one.
    FSM fsm;
    fsm.start(svg::UTCClockValue(int64_t(1700000000500000000)));
    EXPECT_EQ(fsm.getVariable("$TIME"), "1700000000500000");
    fsm.m_ucChar = 0xE9;
    EXPECT_EQ(fsm.getVariable("$IN"), "\xC3\xA9");
    EXPECT_EQ(fsm.getVariable("$INCODE"), "233");
    fsm.m_mapVariables["$STATE"] = "shadowed";
    fsm.m_strState = "real";
    EXPECT_EQ(fsm.getVariable("$STATE"), "real");
    fsm.m_mapVariables[""] = "x";
    EXPECT_EQ(fsm.getVariable(""), "");
}

TEST(FSMRunTest, timersFireAndPeriodicTimersSkipMissedPeriods)
{
    auto fsm = machine("<state xml:id=\"startup\"><in><setTimer timer=\"p\" expiration=\"1\" period=\"1\"/>"
                       "<setTimer timer=\"once\" expiration=\"0\"/></in>"
                       "<onTimeout timer=\"once\"><write data=\"o\"/></onTimeout>"
                       "<onTimeout timer=\"p\"><write data=\"p\"/></onTimeout></state>");
    fsm->init(T0);
    EXPECT_EQ(sent(*fsm), "o"); // expiration 0 is due at once: the state's transitions take it
    // The one-shot timer is already used up, so the earliest expiry left is that of "p".
    EXPECT_EQ(fsm->m_tNextTimeout, at(1).count());
    EXPECT_FALSE(fsm->timeout(at(0.5)));
    // Three periods missed: it fires once and its next expiry is the first multiple after now.
    EXPECT_TRUE(fsm->timeout(at(3.5)));
    EXPECT_EQ(sent(*fsm), "p");
    EXPECT_EQ(fsm->m_tNextTimeout, at(4).count());
    EXPECT_EQ(fsm->m_mapTimers.count("once"), 0u);
}

TEST(FSMRunTest, timerSetWithoutATimeNeverFires)
{
    auto fsm = machine("<state xml:id=\"startup\"><in><setTimer timer=\"t\" expiration=\"0\"/></in>"
                       "<onTimeout timer=\"t\" goto=\"x\"/></state>");
    // A default clock value means no time is known. The expiration of 0 would otherwise be due at
    // T0.
    fsm->init(svg::UTCClockValue());
    EXPECT_EQ(fsm->m_tNextTimeout, 0);
    EXPECT_FALSE(fsm->timeout(T0));
}

TEST(FSMRunTest, hugeTimerValuesSaturate)
{
    // This is the largest number of whole seconds the parser accepts. It fits in microseconds but
    // not in nanoseconds, so the expiry is held at INT64_MAX. Wrapping could produce a time in the
    // past, and the timer would seem due.
    auto fsm = machine("<state xml:id=\"startup\"><in><setTimer timer=\"t\" expiration=\"9223372036854\" "
                       "period=\"9223372036854\"/></in><onTimeout timer=\"t\"/></state>");
    fsm->init(T0);
    EXPECT_EQ(fsm->m_tNextTimeout, INT64_MAX);
    EXPECT_FALSE(fsm->timeout(T0));
}

TEST(FSMRunTest, traceMessagesOfTheMachine)
{
    auto fsm = machine("<state xml:id=\"startup\" desc=\"Booting\"><onInput data=\"A\" xml:id=\"gotA\">"
                       "<complete status=\"success\"/></onInput></state>");
    fsm->init(T0);
    logTexts(*fsm);
    fsm->receiveChar(T0, 'A');
    // Read before logTexts() below, which clears the entries.
    EXPECT_EQ(fsm->m_lstLog.front().m_strStateDesc, "Booting");
    EXPECT_EQ(fsm->m_lstLog.front().m_tTime, T0.count());
    // The character code is in hexadecimal, the transition is named by its xml:id, and the command
    // is still 'init' although no onStart took it.
    EXPECT_EQ(logTexts(*fsm), (std::vector<std::string>{"Receiving character code 41 (A).", "Taking transition 'gotA'.",
                                                         "Command 'init' completed with success."}));
    fsm->receiveChar(T0, 0x07);
    EXPECT_EQ(logTexts(*fsm).front(), "Receiving character code 07 (?).");
    // The same byte again takes the transition and completes the command, yet at this level none
    // of it is logged.
    fsm->m_eLogLevel = FSM::Info;
    fsm->receiveChar(T0, 'A');
    EXPECT_TRUE(fsm->m_lstLog.empty());
}

// A cycle of transitions that are always taken must not hold the thread for ever.
TEST(FSMRunTest, cycleOfAlwaysTakenTransitionsEndsTheStep)
{
    // Variable x is never set and reads as empty, so the test in b always holds and leads back to
    // startup, whose fallback is always taken.
    auto fsm = machine("<state xml:id=\"startup\"><onFallback goto=\"b\"/></state>"
                       "<state xml:id=\"b\"><onTest goto=\"startup\" var=\"x\" stringEqualTo=\"\"/></state>");
    // At trace level the many transitions would fill the log; here only the error about the limit
    // remains.
    fsm->m_eLogLevel = FSM::Info;
    // Cutting the step short still counts as success, since transitions were taken.
    EXPECT_TRUE(fsm->init(T0));
    ASSERT_EQ(fsm->m_lstLog.size(), 1u);
    EXPECT_EQ(fsm->m_lstLog.front().m_iLevel, FSM::Error);
    EXPECT_EQ(fsm->m_lstLog.front().m_strText.rfind("Transition limit of 10000 per step reached", 0), 0u);
    fsm->m_lstLog.clear();
    EXPECT_TRUE(fsm->timeout(T0)); // every later step is bounded as well
    EXPECT_EQ(fsm->m_lstLog.size(), 1u);
}

TEST(FSMRunTest, clearEmptiesEverything)
{
    // Fires an event and sets a timer, so that the event counter and the timer map have something
    // for clear() to reset.
    auto fsm = machine("<state xml:id=\"startup\"><in><fire event=\"focusin\"/>"
                       "<setTimer timer=\"t\" expiration=\"1\"/></in></state>");
    fsm->init(T0);
    EXPECT_EQ(fsm->m_iEventSeq, 1);
    fsm->clear();
    EXPECT_EQ(fsm->m_iEventSeq, 0);
    EXPECT_TRUE(fsm->m_mapStates.empty());
    EXPECT_TRUE(fsm->m_mapTimers.empty());
    EXPECT_TRUE(fsm->m_vOutput.empty());
    EXPECT_EQ(fsm->m_strPrevState, "");
}

} // namespace
