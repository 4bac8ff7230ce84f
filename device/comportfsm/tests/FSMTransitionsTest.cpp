/*
 * Drives a state machine's transitions and entry actions and checks the result codes, variables,
 * queued output and log records they leave. The matcher tests share feed, which arms a transition
 * once and then offers bytes one at a time through the machine's pending-byte fields, so one
 * result comes back per byte. Expected results are written as bare numbers: 0 is TAKE, 1 is NO and
 * 2 is ADVANCED. The other transition tests set the machine's fields by hand before calling match.
 * The action tests parse a small protocol whose startup state holds the actions, and init runs
 * them at a fixed clock value.
 */
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/tests/FSMTestSupport.h"
#include "device/svglib/dom/KeyIdentifier.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace comport;
using namespace comport::test;

namespace {

// Re-arms the transition, then offers each byte as the machine's pending byte.
std::vector<int> feed(FSM& fsm, FSM::InputCharTransition& t, const std::string& bytes)
{
    // With no byte pending the arming call returns NO, so its result can be dropped and the vector
    // holds results for the offered bytes only.
    fsm.m_bCharPending = false;
    t.match(fsm, true);
    std::vector<int> results;
    for (char b : bytes) {
        // Where char is signed, the cast keeps the value in 0..255, so \xff is offered as 255 and
        // not as -1.
        fsm.m_ucChar = static_cast<unsigned char>(b);
        // Both flags are set anew for each byte because a TAKE clears the pending one.
        fsm.m_bCharPending = true;
        fsm.m_bCharConsumed = false;
        results.push_back(t.match(fsm, false));
    }
    return results;
}

// One row of the matcher table; results needs one entry per byte of bytes.
struct MatchCase {
    const char* name;
    // A template, expanded before matching: %c{13} puts a carriage return into the pattern.
    const char* source;
    bool pattern; // "match" (true) or "data"
    std::string bytes;
    std::vector<int> results;
    // Only the names listed here are checked, so an empty map says nothing about what was
    // captured.
    std::map<std::string, std::string> variables; // after the last byte
};

// A failure is final until the next re-arm: data "aab" against "aaab" gives 2, 2, then 1 at the
// third a, and the b after it also gives 1, since the matcher does not restart at a later byte. A
// pattern ending in a star keeps answering 2, because another byte could still belong to it, while
// "ab?" is taken as soon as the b arrives.
std::vector<MatchCase> matchCases()
{
    // In DigitsThenCR, 4 and 2 go to the class; the carriage return does not fit it, so the group
    // closes with $1 = "42" and the same byte matches the last atom, giving 0. Captures are kept
    // as UTF-8, so byte FF shows up in $0 as C3 BF. A stray closing parenthesis ends $0 early:
    // "a)b" on "ab" leaves only "a" there.
    return {
        {"Data", "OK", false, "OK", {2, 0}, {{"$0", "OK"}}},
        {"DataFails", "aab", false, "aaab", {2, 2, 1, 1}, {}},
        {"DigitsThenCR", "([0-9]*)%c{13}", true, "42\r", {2, 2, 0}, {{"$0", "42\r"}, {"$1", "42"}}},
        {"EscapeIsTheByte", "\\r", true, "r", {0}, {{"$0", "r"}}},
        {"NestedGroups", "(a(b)c)", true, "abc", {2, 2, 0}, {{"$0", "abc"}, {"$1", "abc"}, {"$2", "b"}}},
        {"StrayCloseClosesCaptureZero", "a)b", true, "ab", {2, 0}, {{"$0", "a"}}},
        {"StarNeverFinishes", "ab*", true, "abb", {2, 2, 2}, {}},
        {"StarThenOther", "ab*", true, "ac", {2, 1}, {}},
        {"OptionalTaken", "ab?", true, "ab", {2, 0}, {{"$0", "ab"}}},
        {"OptionalNotFinishing", "ab?", true, "ac", {2, 1}, {}},
        {"NegatedEmptyClass", "[^]x", true, "\x7fx", {2, 0}, {}},
        {"ClassWithTrailingMinus", "[a-]", true, "-", {0}, {{"$0", "-"}}},
        {"ClassWithTrailingMinusA", "[a-]", true, "a", {0}, {}},
        {"ClassRange", "[a-c][a-c]", true, "bd", {2, 1}, {}},
        {"EmptyClassMatchesNothing", "[]", true, "]", {1}, {}},
        {"OpenClassAtEnd", "x[ab", true, "xb", {2, 0}, {}},
        {"LoneBracketFails", "x[", true, "x[", {2, 1}, {}},
        {"CaretAtTheEndTakesAnything", "x[^", true, "x\xff", {2, 0}, {{"$0", "x\xC3\xBF"}}},
        {"TrailingBackslash", "x\\", true, "x\\", {2, 0}, {}},
        {"GreedyThenNext", "a*b", true, "aaab", {2, 2, 2, 0}, {{"$0", "aaab"}}},
        {"SkippedOptionalThenGroupClose", "(ab?)c", true, "ac", {2, 0}, {{"$1", "a"}}},
        {"QuantifierWhereAtomExpected", "*?", true, "*", {0}, {{"$0", "*"}}},
        {"HighBytes", "%c{255}%c{2}", true, "\xff\x02", {2, 0}, {}},
        {"Empty", "", true, "a", {1}, {}},
    };
}

// Carries the table row. The plain TESTs under the same name do not derive from it, and the
// instantiation prefix keeps the two suites apart.
class FSMMatcherTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FSMMatcherTest, stepsThroughTheBytes)
{
    const MatchCase& c = GetParam();
    // Machine and transition are new for each row, so a capture from one row cannot satisfy the
    // next.
    FSM fsm;
    FSM::InputCharTransition t;
    t.m_bMatch = c.pattern;
    t.m_strSource = c.source;
    EXPECT_EQ(feed(fsm, t, c.bytes), c.results);
    for (const auto& [name, value] : c.variables)
        EXPECT_EQ(fsm.getVariable(name), value) << name;
    // back() needs a non-empty vector. A TAKE must use up the byte, or the next state would see it
    // again.
    if (!c.results.empty() && c.results.back() == FSM::TAKE) {
        EXPECT_FALSE(fsm.m_bCharPending);
    }
}

// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FSMMatcherTest, ::testing::ValuesIn(matchCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FSMMatcherTest, patternIsRemadeFromTheVariablesAtEveryRearm)
{
    FSM fsm;
    FSM::InputCharTransition t;
    t.m_bMatch = true;
    // With $PARAM1 = "ON" this expands to byte 02, a group holding ON, and byte 03, hence four
    // results and $1 = "ON".
    t.m_strSource = "%c{2}(%s{$PARAM1})%c{3}";
    fsm.m_mapVariables["$PARAM1"] = "ON";
    EXPECT_EQ(feed(fsm, t, "\x02ON\x03"), (std::vector<int>{2, 2, 2, 0}));
    EXPECT_EQ(fsm.getVariable("$1"), "ON");
    // The transition object stays the same; only the variable changes. The re-arm in feed now
    // yields a pattern for OFF, so 02 and O advance and N fails. The next feed re-arms again,
    // which clears that failure and lets the five bytes of the new text through.
    fsm.m_mapVariables["$PARAM1"] = "OFF";
    EXPECT_EQ(feed(fsm, t, "\x02ON"), (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(feed(fsm, t, "\x02OFF\x03"), (std::vector<int>{2, 2, 2, 2, 0}));
}

TEST(FSMMatcherTest, aByteNotPendingOrAFinishedPatternIsNotMatched)
{
    FSM fsm;
    FSM::InputCharTransition t;
    t.m_strSource = "a";
    fsm.m_ucChar = 'a';
    fsm.m_bCharPending = true;
    EXPECT_EQ(t.match(fsm, false), FSM::NO); // never armed
    // Arming without a byte separates the two causes of NO: here the pattern is ready and only the
    // byte is absent.
    fsm.m_bCharPending = false;
    EXPECT_EQ(t.match(fsm, true), FSM::NO);
    fsm.m_bCharPending = true;
    EXPECT_EQ(t.match(fsm, false), FSM::TAKE);
    // The TAKE cleared the flag, so it is set again; otherwise the NO below would come from the
    // absent byte and not from the finished pattern.
    fsm.m_bCharPending = true;
    EXPECT_EQ(t.match(fsm, false), FSM::NO);
}

// A device that streams bytes into a starred group cannot grow a capture without bound.
TEST(FSMMatcherTest, captureIsBoundedAndTheMatchFails)
{
    FSM fsm;
    FSM::InputCharTransition t;
    t.m_bMatch = true;
    t.m_strSource = "([^\r]*)\r";
    // One byte more than the capture may hold. Index MAX_CAPTURE_BYTES - 1 is the last byte that
    // fits and still advances; the one after it turns the match into NO.
    const std::vector<int> results = feed(fsm, t, std::string(MAX_CAPTURE_BYTES + 1, 'x'));
    EXPECT_EQ(results[MAX_CAPTURE_BYTES - 1], FSM::ADVANCED);
    EXPECT_EQ(results[MAX_CAPTURE_BYTES], FSM::NO);
    // back() on an empty list is undefined, so the test stops here if nothing was logged.
    ASSERT_FALSE(fsm.m_lstLog.empty());
    EXPECT_EQ(fsm.m_lstLog.back().m_strText, "Input pattern capture longer than 65536 bytes; match failed");
}

TEST(FSMMatcherTest, madePatternIsCutAtItsLimit)
{
    FSM fsm;
    FSM::InputCharTransition t;
    fsm.m_mapVariables["v"] = std::string(MAX_PATTERN_BYTES + 10, 'a');
    t.m_strSource = "%s{v}";
    // No bytes are needed: the pattern is expanded, and cut, while arming.
    feed(fsm, t, "");
    EXPECT_EQ(t.m_strPattern.size(), MAX_PATTERN_BYTES);
    EXPECT_EQ(fsm.m_lstLog.back().m_strText, "Input pattern cut at 4096 bytes");
}

// One row of the conditional table: the variable v, the template it is compared with, and whether
// the transition is taken.
struct TestCase {
    int test;
    const char* variable; // null: unset
    const char* value;
    bool takes;
};

TEST(FSMTransitionsTest, conditionalTests)
{
    using T = FSM::ConditionalTransition;
    // The right-hand side is expanded or evaluated first: "x%d{1}" becomes "x1" and "1+1" becomes
    // 2. An unset variable equals the empty text. The NaN rows are the reverse of plain C++
    // comparisons, where only != holds for NaN, so rewriting the number tests with direct
    // operators would change them.
    const TestCase cases[] = {
        {T::STRING_EQUAL, "abc", "abc", true},
        {T::STRING_EQUAL, "abc", "ab", false},
        {T::STRING_EQUAL, nullptr, "", true},
        {T::STRING_NOT_EQUAL, "abc", "ab", true},
        {T::STRING_EQUAL, "x1", "x%d{1}", true},
        {T::NUMBER_EQUAL, "2", "1+1", true},
        {T::NUMBER_NOT_EQUAL, "2", "1+1", false},
        {T::NUMBER_LESS, "1", "2", true},
        {T::NUMBER_LESS_OR_EQUAL, "2", "2", true},
        {T::NUMBER_GREATER, "abc", "-1", true}, // a text that is no number is 0
        {T::NUMBER_GREATER, "abc", "0", false},
        {T::NUMBER_GREATER_OR_EQUAL, "0x10", "16", true},
        // NaN takes every number test except "not equal".
        {T::NUMBER_EQUAL, "nan", "1", true},
        {T::NUMBER_LESS, "nan", "1", true},
        {T::NUMBER_LESS_OR_EQUAL, "1", "0/0", true},
        {T::NUMBER_GREATER, "nan", "1", true},
        {T::NUMBER_GREATER_OR_EQUAL, "nan", "1", true},
        {T::NUMBER_NOT_EQUAL, "nan", "1", false},
    };
    for (const auto& c : cases) {
        // A new machine per row keeps v truly unset in the null row.
        FSM fsm;
        if (c.variable)
            fsm.m_mapVariables["v"] = c.variable;
        T t;
        t.m_strVar = "v";
        t.m_iTest = c.test;
        t.m_strValue = c.value;
        EXPECT_EQ(t.match(fsm, false) == FSM::TAKE, c.takes)
            << c.test << " " << (c.variable ? c.variable : "(unset)") << " " << c.value;
    }
}

TEST(FSMTransitionsTest, startIgnoredTimeoutAndFallback)
{
    FSM fsm;
    FSM::StartCommandTransition start;
    start.m_strCommand = "Ping";
    fsm.m_strCurCommand = "Ping";
    // The names agree, so the NO can only come from the command not being pending.
    EXPECT_EQ(start.match(fsm, false), FSM::NO); // not pending
    fsm.m_bCommandPending = true;
    fsm.m_strCurCommand = "ping";
    EXPECT_EQ(start.match(fsm, false), FSM::NO); // byte for byte
    fsm.m_strCurCommand = "Ping";
    EXPECT_EQ(start.match(fsm, false), FSM::TAKE);
    EXPECT_FALSE(fsm.m_bCommandPending);

    // Both look at the same byte in the same pass, and nothing is reset between the calls: the
    // first one asked takes it and the second gets NO.
    FSM::IgnoredCharTransition first, second;
    fsm.m_ucChar = 0xE9;
    fsm.m_bIgnorePass = true;
    EXPECT_EQ(first.match(fsm, false), FSM::TAKE);
    EXPECT_EQ(second.match(fsm, false), FSM::NO);
    EXPECT_EQ(fsm.getVariable("$IGNORED"), "\xC3\xA9");

    FSM::TimeoutTransition timeout;
    timeout.m_strTimer = "t";
    fsm.m_tNow = 1000000000;
    // A timer set with zeros is due at once at the current m_tNow.
    fsm.setTimer("t", 0, 0);
    EXPECT_EQ(timeout.match(fsm, false), FSM::TAKE);
    EXPECT_EQ(timeout.match(fsm, false), FSM::NO); // one-shot: removed

    FSM::UnconditionalTransition fallback;
    EXPECT_EQ(fallback.match(fsm, false), FSM::TAKE);
}

// Wraps the actions in a startup state, runs init and returns the first report. It returns null
// when nothing was put out, so the caller's cast gives null and its ASSERT ends the test. The
// checks here are EXPECTs because gtest's ASSERT macros need a void function.
std::shared_ptr<svg::OrderedReport> onlyOutput(FSM& fsm, const std::string& actions)
{
    std::string error;
    EXPECT_TRUE(parse(fsm, protocol("<state xml:id=\"startup\"><in>" + actions + "</in></state>"), error)) << error;
    // The odd nanoseconds show whether a report's time came from this clock or from an attribute.
    fsm.init(svg::UTCClockValue(int64_t(1700000000123456789)));
    EXPECT_EQ(fsm.m_vOutput.size(), 1u);
    return fsm.m_vOutput.empty() ? nullptr : fsm.m_vOutput.front();
}

TEST(FSMActionsTest, writeTurnsCodePointsIntoBytes)
{
    FSM fsm;
    auto r = std::dynamic_pointer_cast<svg::COMReport>(onlyOutput(fsm, "<write data=\"P%c{255}%c{0}&#xE9;\"/>"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind(), svg::OrderedReport::COM_SENT);
    EXPECT_EQ(r->port, 0);
    // The length is given because the text holds a zero byte, which would otherwise end it after
    // two bytes. The code point E9 goes out as one byte, not as its UTF-8 pair.
    EXPECT_EQ(r->data, std::string("P\xff\0\xe9", 4));
}

TEST(FSMActionsTest, updateTimeIsRoundedToTheMicrosecond)
{
    FSM fsm;
    // Actions run in document order, so n is 7 when the update expands: "var7" and 7*2 = 14. The
    // time's excess of 0.4 microseconds rounds down to a whole second.
    auto r = std::dynamic_pointer_cast<svg::UpdateReport>(
        onlyOutput(fsm, "<set var=\"n\" to=\"7\"/><update name=\"var%s{n}\" value=\"%d{n*2}\" "
                        "time=\"1700000000.0000004\"/>"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, "var7");
    EXPECT_EQ(r->value, "14");
    EXPECT_EQ(r->time(), 1700000000000000000);
    // Without a time attribute the clock value is used with its nanoseconds intact.
    FSM now;
    r = std::dynamic_pointer_cast<svg::UpdateReport>(onlyOutput(now, "<update name=\"a\" value=\"b\"/>"));
    EXPECT_EQ(r->time(), 1700000000123456789);
}

TEST(FSMActionsTest, fireTimeIsRoundedToTheSecondAndNumbered)
{
    FSM fsm;
    std::string error;
    ASSERT_TRUE(parse(fsm,
                      protocol("<state xml:id=\"startup\"><in><fire event=\"mousedown\" button=\"2\" x=\"1.9\" "
                               "y=\"-2.9\" time=\"1.5\"/><fire event=\"keydown\" key=\"Enter\"/>"
                               "<fire event=\"mousewheel\" x=\"1\" y=\"2\" delta=\"-3\"/>"
                               "<fire event=\"textInput\" data=\"%s{$CMD}\"/><fire event=\"focusin\"/></in></state>"),
                      error))
        << error;
    fsm.init(svg::UTCClockValue(int64_t(5000000000)));
    ASSERT_EQ(fsm.m_vOutput.size(), 5u);
    auto down = std::dynamic_pointer_cast<svg::PointerButtonTrigger>(fsm.m_vOutput[0]);
    ASSERT_TRUE(down);
    // 1.5 s rounds to 2 s, while the coordinates are cut towards zero: 1.9 gives 1 and -2.9 gives
    // -2.
    EXPECT_EQ(down->time(), 2000000000);
    EXPECT_EQ(down->button, svg::EventTrigger::RIGHT);
    EXPECT_EQ(down->x, 1);
    EXPECT_EQ(down->y, -2);
    EXPECT_EQ(down->sequence(), 0);
    auto key = std::dynamic_pointer_cast<svg::KeyboardEventTrigger>(fsm.m_vOutput[1]);
    ASSERT_TRUE(key);
    int32_t code = 0, modifiers = 0;
    // The expected codes come from the same parser, so the test does not depend on their numbers.
    svg::parseKeyIdentifierAndModifiers("Enter", code, modifiers);
    EXPECT_EQ(key->keyIdentifier, code);
    EXPECT_EQ(key->keyCode, 0);
    EXPECT_EQ(key->keyState, modifiers);
    EXPECT_EQ(key->time(), 5000000000);
    EXPECT_EQ(key->sequence(), 1);
    auto wheel = std::dynamic_pointer_cast<svg::PointerWheelTrigger>(fsm.m_vOutput[2]);
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->delta, -3);
    EXPECT_EQ(wheel->deltah, 0);
    auto text = std::dynamic_pointer_cast<svg::TextEventTrigger>(fsm.m_vOutput[3]);
    ASSERT_TRUE(text);
    // $CMD reads "init" while the startup state's actions run.
    EXPECT_EQ(text->text, "init");
    EXPECT_EQ(fsm.m_vOutput[4]->sequence(), 4);
    // The counter holds the next number: five events took 0 to 4.
    EXPECT_EQ(fsm.m_iEventSeq, 5);
}

TEST(FSMActionsTest, logActionExpandsOnlyFromItsLevel)
{
    FSM fsm;
    std::string error;
    ASSERT_TRUE(parse(fsm,
                      protocol("<state xml:id=\"startup\"><in><log level=\"info\" message=\"a%q{1}\"/>"
                               "<log level=\"error\" message=\"b%d{2}\"/></in></state>"),
                      error));
    // The level has to be set before init, which is what runs the log actions.
    fsm.m_eLogLevel = FSM::Warning;
    fsm.init(svg::UTCClockValue(int64_t(1)));
    ASSERT_EQ(fsm.m_lstLog.size(), 1u); // the info template was not expanded, so no format warning
    EXPECT_EQ(fsm.m_lstLog.front().m_strText, "b2");
    EXPECT_EQ(fsm.m_lstLog.front().m_iLevel, FSM::Error);
    EXPECT_EQ(fsm.m_lstLog.front().m_strCommand, "init");
    EXPECT_EQ(fsm.m_lstLog.front().m_strState, "startup");
}

} // namespace
