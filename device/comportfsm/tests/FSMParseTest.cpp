/*
 * Feeds short protocol texts to the parser and checks either the error it reports or the fields of
 * the FSM it fills. Texts are built from the inside out: state() or inAction() wraps a fragment,
 * protocol() adds the root element with its namespace, and parse() or parsed() reads the result
 * into a machine. Failures with a fixed message sit in one table that drives a parameterized test,
 * while the other tests look straight into the parsed states, transitions, actions and limits. No
 * machine is started here, so the values checked are those stored by parsing alone.
 */
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/tests/FSMTestSupport.h"

#include <gtest/gtest.h>

#include <regex>

#include <unistd.h>

using namespace comport;
using namespace comport::test;

namespace {

// One row of the error table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores, as GoogleTest demands.
struct ErrorCase {
    const char* name;
    // Owned, because most rows build their text by concatenation; the two pointers refer to string
    // literals and need no owner.
    std::string text;
    const char* error; // without the position suffix
};

// Writes separate start and end tags even for an empty body. That matters: a self-closed state
// element defines no state, while state("") does. The default id "s" is the key the tests look up,
// and the one the self-link rows aim at.
std::string state(const std::string& body, const std::string& id = "s")
{
    return "<state xml:id=\"" + id + "\">" + body + "</state>";
}

// Puts the action into the entry list of state "s", so after a successful parse it is found in
// m_lstIn of that state.
std::string inAction(const std::string& action)
{
    return protocol(state("<in>" + action + "</in>"));
}

std::vector<ErrorCase> errorCases()
{
    // A row has to satisfy the checks made before the one it targets: TestVar gives a goto to
    // another state, since without it the goto error would come first. EmptyProtocol cuts
    // protocol("") before its first '>' and appends "/>", which turns the start tag into a
    // self-closed element that keeps its namespace. TestSelf and FallbackSelf fail because their
    // goto "s" equals the id that state() gives by default.
    return {
        {"NoProtocol", "<foo/>", "parse error"},
        {"EmptyProtocol", protocol("").substr(0, protocol("").find('>')) + "/>", "parse error"},
        {"Unterminated", "<protocol xmlns=\"" + std::string(kNS) + "\">", "parse error"},
        {"NestedProtocol", protocol(protocol("")), "nesting <protocol> tags not allowed"},
        {"StateOutside", std::string("<x xmlns=\"") + kNS + "\"><state xml:id=\"a\"></state></x>",
         "<state> must be inside <protocol>"},
        {"ConfigOutside", std::string("<x xmlns=\"") + kNS + "\"><config><param name=\"a\"/></config></x>",
         "<config> must be inside <protocol>"},
        {"ParamName", protocol("<config><param value=\"1\"/></config>"), "<param> missing 'name'."},
        {"NestedConfig", protocol("<config><config></config></config>"), "Nesting of <config> not allowed."},
        {"StateId", protocol("<state desc=\"x\"></state>"), "state missing xml:id"},
        {"NestedState", protocol(state(state("", "t"))), "Nesting of <state> not allowed"},
        {"InputNeither", protocol(state("<onInput goto=\"s\"/>")), "input transition has neither 'match' nor 'data'"},
        {"TimeoutTimer", protocol(state("<onTimeout goto=\"s\"/>")), "timeout transition missing 'timer'"},
        {"TimeOutTimer", protocol(state("<onTimeOut/>")), "timeout transition missing 'timer'"},
        {"StartCommand", protocol(state("<onStart/>")), "start command transition missing 'command'"},
        {"TestGoto", protocol(state("<onTest var=\"a\" stringEqualTo=\"1\"/>")), "onTest missing goto"},
        {"TestSelf", protocol(state("<onTest goto=\"s\" var=\"a\" stringEqualTo=\"1\"/>")),
         "onTest must link to another state"},
        {"TestVar", protocol(state("<onTest goto=\"t\" stringEqualTo=\"1\"/>")), "conditional transition missing 'var'"},
        {"TestTest", protocol(state("<onTest goto=\"t\" var=\"a\"/>")), "conditional transition missing test"},
        {"FallbackGoto", protocol(state("<onFallback/>")), "onFallback missing 'goto'"},
        {"FallbackSelf", protocol(state("<onFallback goto=\"s\"/>")), "onFallback must link to another state"},
        {"ActionListEOF", "<protocol xmlns=\"" + std::string(kNS) + "\"><state xml:id=\"s\"><in>",
         "end of file encountered inside action list"},
        {"WriteData", inAction("<write/>"), "write missing 'data'"},
        {"LogMessage", inAction("<log level=\"info\"/>"), "log missing 'message'"},
        {"SetTimerTimer", inAction("<setTimer expiration=\"1\"/>"), "setTimer missing 'timer'"},
        {"SetTimerExpiration", inAction("<setTimer timer=\"t\"/>"), "setTimer missing 'expiration'"},
        {"SetTimerNegative", inAction("<setTimer timer=\"t\" expiration=\"-1\"/>"),
         "setTimer expiration value must be >= 0"},
        {"SetTimerPeriodZero", inAction("<setTimer timer=\"t\" expiration=\"1\" period=\"0\"/>"),
         "setTimer period value must be > 0"},
        {"SetTimerPeriodText", inAction("<setTimer timer=\"t\" expiration=\"1\" period=\"soon\"/>"),
         "setTimer period value must be > 0"},
        {"ResetTimer", inAction("<resetTimer/>"), "resetTimer missing 'timer'"},
        {"SetVar", inAction("<set to=\"1\"/>"), "set missing 'var'"},
        {"SetTo", inAction("<set var=\"a\"/>"), "set missing 'to'"},
        {"UpdateName", inAction("<update value=\"1\"/>"), "update missing 'name'"},
        {"UpdateValue", inAction("<update name=\"a\"/>"), "update missing 'value'"},
        {"CompleteStatus", inAction("<complete/>"), "complete missing 'status'"},
        {"FireEvent", inAction("<fire x=\"1\"/>"), "fire missing 'event'"},
        {"FireMouseDown", inAction("<fire event=\"mousedown\" x=\"1\" y=\"2\"/>"),
         "fire event mouse up/down needs 'button', 'x' and 'y'"},
        {"FireMouseMoveEmptyX", inAction("<fire event=\"mousemove\" x=\"\" y=\"2\"/>"),
         "fire event mousemove needs 'x' and 'y'"},
        {"FireWheel", inAction("<fire event=\"mousewheel\" x=\"1\" y=\"2\"/>"),
         "fire event mousewheel needs 'x', 'y' and 'delta'"},
        {"FireKey", inAction("<fire event=\"keyup\"/>"), "fire event key up/down needs 'key'"},
        {"FireText", inAction("<fire event=\"textInput\"/>"), "fire event textInput needs 'data'"},
        {"FireUnknown", inAction("<fire event=\"click\"/>"), "fire event unknown: 'click'"},
    };
}

class FSMParseErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FSMParseErrorTest, failsWithTheTextAndThePosition)
{
    FSM fsm;
    std::string error;
    ASSERT_FALSE(parse(fsm, GetParam().text, error));
    // Copied into a std::string so that its length can split the reported error into message and
    // position.
    const std::string expected = GetParam().error;
    // Stops the test on a mismatch, because the next check calls substr(expected.size()), which
    // throws when the error is shorter than the expected text. Equality here proves that it is
    // long enough.
    ASSERT_EQ(error.substr(0, expected.size()), expected) << error;
    // regex_match must cover the whole remainder, so extra text after the message fails, as does a
    // missing position. The optional minus also lets a negative line or column through.
    EXPECT_TRUE(std::regex_match(error.substr(expected.size()), std::regex(" at line -?[0-9]+, column -?[0-9]+")))
        << error;
}

// Uses the row's name in place of a running index, so a failing case can be recognised and
// filtered by name.
INSTANTIATE_TEST_SUITE_P(Cases, FSMParseErrorTest, ::testing::ValuesIn(errorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FSMParseTest, parseErrorAtTheEndOfInputGivesThatPosition)
{
    FSM fsm;
    std::string error;
    ASSERT_FALSE(parse(fsm, "<a/>\n\n  ", error));
    EXPECT_EQ(error, "parse error at line 3, column 3");
}

TEST(FSMParseTest, defaultsAndProtocolAttributes)
{
    auto fsm = parsed(protocol(""));
    EXPECT_EQ(fsm->m_strStartupState, "startup");
    EXPECT_EQ(fsm->m_strStartState, "start");
    EXPECT_EQ(fsm->m_strTarget, "");
    // The assignment destroys the first machine, so these values come from a fresh parse and not
    // from a reused object.
    fsm = parsed(protocol("", "startup=\"boot\" start=\"idle\" target=\"monitor\""));
    EXPECT_EQ(fsm->m_strStartupState, "boot");
    EXPECT_EQ(fsm->m_strStartState, "idle");
    EXPECT_EQ(fsm->m_strTarget, "monitor");
}

TEST(FSMParseTest, contentAfterTheProtocolIsNeverRead)
{
    // A state outside the protocol element is an error when it comes before one, as the
    // StateOutside row shows. Here both the stray state and the unknown content follow the closing
    // tag, and success shows that reading stopped there.
    auto fsm = parsed(std::string("<root xmlns=\"") + kNS + "\">" + protocol(state("")) + state("", "later") +
                      "<protocol><bad/></protocol></root>");
    EXPECT_EQ(fsm->m_mapStates.size(), 1u);
    EXPECT_EQ(fsm->m_mapStates.count("later"), 0u);
}

TEST(FSMParseTest, globalVariablesInDocumentOrder)
{
    // The third param sits inside an unknown element and is still collected, in its place in the
    // text. Attributes that are left out become empty strings.
    auto fsm = parsed(protocol("<config><param name=\"b\" value=\"2\" type=\"int\" desc=\"B\"/>"
                               "<param name=\"a\"></param><other><param name=\"c\"/></other></config>"));
    std::vector<FSM::GlobalVariable> expected{{"b", "2", "int", "B"}, {"a", "", "", ""}, {"c", "", "", ""}};
    EXPECT_EQ(std::vector<FSM::GlobalVariable>(fsm->m_lstGlobalVariables.begin(), fsm->m_lstGlobalVariables.end()),
              expected);
}

TEST(FSMParseTest, laterStateOfTheSameNameWinsAndCommandsStay)
{
    // The second definition replaces the first, so two transitions remain and not three. The
    // command list is filled as the onStart elements are read: it keeps the "A" of the replaced
    // state and holds duplicates, giving A, B, A.
    auto fsm = parsed(protocol(state("<onStart command=\"A\" goto=\"x\"/>", "s") +
                               state("<onStart command=\"B\"/><onStart command=\"A\"/>", "s")));
    ASSERT_EQ(fsm->m_mapStates.size(), 1u);
    EXPECT_EQ(fsm->m_mapStates.at("s")->m_lstTransitions.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(fsm->m_lstCommands.begin(), fsm->m_lstCommands.end()),
              (std::vector<std::string>{"A", "B", "A"}));
}

TEST(FSMParseTest, emptyStateDefinesNothing)
{
    auto fsm = parsed(protocol("<state xml:id=\"e\"/>"));
    EXPECT_TRUE(fsm->m_mapStates.empty());
}

TEST(FSMParseTest, firstTestAttributeInTheFixedOrderWins)
{
    // numberLessThan is written first, yet stringEqualTo is chosen, so the order of the attributes
    // in the text does not decide which test applies.
    auto fsm = parsed(protocol(state("<onTest goto=\"t\" var=\"v\" numberLessThan=\"3\" stringEqualTo=\"x\"/>")));
    // The machine keeps ownership; the pointer is valid only as long as fsm. The cast yields null
    // for another kind of transition, which the assertion catches before the pointer is used.
    auto* t = dynamic_cast<FSM::ConditionalTransition*>(fsm->m_mapStates.at("s")->m_lstTransitions.front().get());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_iTest, FSM::ConditionalTransition::STRING_EQUAL);
    EXPECT_EQ(t->m_strValue, "x");
}

TEST(FSMParseTest, matchIsUsedOverData)
{
    auto fsm = parsed(protocol(state("<onInput match=\"a*\" data=\"b\" goto=\"s\" xml:id=\"in\"/>")));
    auto* t = dynamic_cast<FSM::InputCharTransition*>(fsm->m_mapStates.at("s")->m_lstTransitions.front().get());
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->m_bMatch);
    EXPECT_EQ(t->m_strSource, "a*");
    EXPECT_EQ(t->m_strId, "in");
    EXPECT_EQ(t->m_strGoto, "s"); // an input transition may name its own state
    // After parsing, the position stands at the end of the pattern and not at 0.
    EXPECT_EQ(t->m_uPosition, t->m_strPattern.size());
}

TEST(FSMParseTest, actionsInsideOtherElementsAreTheStatesEntryActions)
{
    // The first in element also yields two actions, so the size alone could not tell which list
    // survived. The check on the data "b" does, and merged lists would have given four.
    auto fsm = parsed(protocol(state("<in><group><write data=\"a\"/><foo:x xmlns:foo=\"urn:x\"><log message=\"m\"/>"
                                     "</foo:x></group></in><in><write data=\"b\"/><write data=\"c\"/></in>"
                                     "<out><set var=\"v\" to=\"1\"/></out>")));
    const auto& s = *fsm->m_mapStates.at("s");
    ASSERT_EQ(s.m_lstIn.size(), 2u); // the second <in> replaced the first
    EXPECT_EQ(dynamic_cast<FSM::ActionCharsOut*>(s.m_lstIn.front().get())->m_strData, "b");
    EXPECT_EQ(s.m_lstOut.size(), 1u);
    // Parsed again without a later in element, so the two actions nested in the group can be
    // counted themselves.
    fsm = parsed(protocol(state("<in><group><write data=\"a\"/><log message=\"m\"/></group></in>")));
    EXPECT_EQ(fsm->m_mapStates.at("s")->m_lstIn.size(), 2u);
}

TEST(FSMParseTest, elementsOfOtherNamespacesAreSkippedButTheirChildrenRead)
{
    auto fsm = parsed("<x:wrap xmlns:x=\"urn:other\">" + protocol(state("<x:y><onFallback goto=\"t\"/></x:y>")) +
                      "</x:wrap>");
    EXPECT_EQ(fsm->m_mapStates.at("s")->m_lstTransitions.size(), 1u);
}

TEST(FSMParseTest, logLevelsAndCompleteStatus)
{
    // Level names match by exact case: "Error" is not "error" and falls back to 3, as do an empty
    // and an absent level.
    struct {
        const char* level;
        int expected;
    } levels[] = {{"trace", 0}, {"debug", 1}, {"info", 2},  {"warning", 3}, {"warn", 3},
                  {"error", 4}, {"Error", 3}, {"", 3},      {nullptr, 3}};
    for (const auto& l : levels) {
        // A null level leaves the attribute out altogether, which is a different input from
        // level="".
        std::string a = l.level ? std::string(" level=\"") + l.level + "\"" : "";
        auto fsm = parsed(inAction("<log message=\"m\"" + a + "/>"));
        auto* log = dynamic_cast<FSM::ActionLogMessage*>(fsm->m_mapStates.at("s")->m_lstIn.front().get());
        EXPECT_EQ(log->m_iLevel, l.expected) << (l.level ? l.level : "(none)");
    }
    // Only the exact word "success" counts as success; "Success" parses without error but means
    // failure.
    for (const auto& [status, success] : {std::pair{"success", true}, {"Success", false}, {"failure", false}}) {
        auto fsm = parsed(inAction(std::string("<complete status=\"") + status + "\"/>"));
        auto* c = dynamic_cast<FSM::ActionCompleteCommand*>(fsm->m_mapStates.at("s")->m_lstIn.front().get());
        EXPECT_EQ(c->m_bSuccess, success) << status;
    }
}

// A number without a unit is in seconds, "ms" directly after it means milliseconds, and the result
// is in microseconds. Fractions are cut, not rounded: 0.0000019 s is 1.9 and gives 1. In "5 ms"
// the space hides the unit, so it reads as 5 seconds. A whole part too large for int64_t gives 0:
// 9223372036855 s would be 9223372036855000000, above the maximum of 9223372036854775807. With
// 9223372036854.999999 the whole part fits and only adding the fraction overflows.
TEST(FSMParseTest, timeValues)
{
    struct {
        const char* text;
        int64_t micros;
    } cases[] = {
        {"1.5", 1500000},
        {"250ms", 250000},
        {"0.0000019", 1},
        {"5 ms", 5000000},
        {"2s", 2000000},
        {" \t+ 3", 3000000},
        {"-1", -1000000},
        {"- 0.5ms", -500},
        {".25", 250000},
        {"1.9999ms", 1999},
        {"soon", 0},
        {".", 0},
        {"", 0},
        {"9223372036854", 9223372036854000000},
        {"9223372036855", 0},
        {"9223372036854775ms", 9223372036854775000},
        {"9223372036854776ms", 0},
        {"9223372036854.999999", INT64_MAX}, // saturates instead of wrapping
        {"99999999999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FSM::parseTimeValue(c.text), c.micros) << c.text;
    EXPECT_EQ(FSM::parseTimeValue(nullptr), 0);
}

TEST(FSMParseTest, setTimerValuesAreReadAtParseTime)
{
    // An unreadable expiration is taken as 0, whereas an unreadable period is an error (the
    // SetTimerPeriodText row).
    auto fsm = parsed(inAction("<setTimer timer=\"t\" expiration=\"soon\"/><setTimer timer=\"u\" "
                               "expiration=\"0.0000019\" period=\"250ms\"/>"));
    const auto& in = fsm->m_mapStates.at("s")->m_lstIn;
    auto* a = dynamic_cast<FSM::ActionSetTimer*>(in.front().get());
    auto* b = dynamic_cast<FSM::ActionSetTimer*>(in.back().get());
    EXPECT_EQ(a->m_iExpiration, 0); // not a number: 0, accepted
    // An explicit period must be above 0, so a stored 0 can only mean that none was given.
    EXPECT_EQ(a->m_iPeriod, 0);
    EXPECT_EQ(b->m_iExpiration, 1);
    EXPECT_EQ(b->m_iPeriod, 250000);
}

TEST(FSMParseTest, fireActionKeepsItsTexts)
{
    // The texts are stored unevaluated: "$y" stays a reference and "-3" is not turned into a
    // number. A keystate on a wheel event is kept too.
    auto fsm = parsed(inAction("<fire event=\"mousewheel\" x=\"1\" y=\"$y\" delta=\"-3\" time=\"5\" "
                               "keystate=\"ignored\"/><fire event=\"focusout\"/>"));
    const auto& in = fsm->m_mapStates.at("s")->m_lstIn;
    auto* f = dynamic_cast<FSM::ActionFireEvent*>(in.front().get());
    EXPECT_EQ(f->m_iKind, 4);
    EXPECT_EQ(f->m_strY, "$y");
    EXPECT_EQ(f->m_strDelta, "-3");
    EXPECT_EQ(f->m_strTime, "5");
    EXPECT_EQ(f->m_strKeyState, "ignored");
    EXPECT_EQ(dynamic_cast<FSM::ActionFireEvent*>(in.back().get())->m_iKind, 9);
}

TEST(FSMParseTest, gotoMayNameAStateNeverDefined)
{
    // Targets are not checked while parsing, so a link to an undefined state is accepted.
    auto fsm = parsed(protocol(state("<onFallback goto=\"nowhere\"/>")));
    EXPECT_EQ(fsm->m_mapStates.at("s")->m_lstTransitions.front()->m_strGoto, "nowhere");
}

TEST(FSMParseTest, parsingAgainClearsTheMachine)
{
    FSM fsm;
    std::string error;
    // Fills a state, a command and the target first. The second text names no target, so a value
    // that was not reset would still read "x".
    ASSERT_TRUE(parse(fsm, protocol(state("<onStart command=\"A\"/>"), "target=\"x\""), error));
    ASSERT_TRUE(parse(fsm, protocol(""), error));
    EXPECT_TRUE(fsm.m_mapStates.empty());
    EXPECT_TRUE(fsm.m_lstCommands.empty());
    EXPECT_EQ(fsm.m_strTarget, "");
}

// Hostile descriptions stop at named limits instead of growing without bound.
TEST(FSMParseTest, limitsOnStatesTransitionsAndPatterns)
{
    std::string many;
    // The inclusive bound creates one state more than allowed, and the distinct ids keep later
    // states from merely replacing earlier ones.
    for (size_t i = 0; i <= MAX_STATES; ++i)
        many += "<state xml:id=\"s" + std::to_string(i) + "\"><in/></state>";
    FSM fsm;
    std::string error;
    ASSERT_FALSE(parse(fsm, protocol(many), error));
    // rfind with start 0 matches only at the beginning, which makes it a prefix test that leaves
    // the position suffix open. The number is spelled out in the text, so a change of the limit
    // has to be repeated here; the same goes for the two checks below.
    EXPECT_EQ(error.rfind("too many states (limit 10000)", 0), 0u) << error;

    // One byte above the limit. The machine from the failed parse is used again, which works
    // because parsing starts by clearing it.
    std::string longPattern(MAX_PATTERN_SOURCE + 1, 'a');
    ASSERT_FALSE(parse(fsm, protocol(state("<onInput data=\"" + longPattern + "\"/>")), error));
    EXPECT_EQ(error.rfind("input transition pattern longer than 4096 bytes", 0), 0u) << error;

    std::string transitions;
    for (size_t i = 0; i <= MAX_TRANSITIONS; ++i)
        transitions += "<onIgnored/>";
    ASSERT_FALSE(parse(fsm, protocol(state(transitions)), error));
    EXPECT_EQ(error.rfind("too many transitions (limit 100000)", 0), 0u) << error;
}

TEST(FSMParseTest, externalEntitiesAreNotLoaded)
{
    // A writable array and not a pointer to a literal, because mkstemp replaces the trailing X
    // characters with the name it picked.
    char path[] = "/tmp/qov-fsm-entity-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "secret", 6), 6);
    close(fd);
    const std::string text = std::string("<!DOCTYPE protocol [<!ENTITY e SYSTEM \"file://") + path + "\">]>" +
                             protocol(state("<in><write data=\"&e;\"/></in>"));
    FSM fsm;
    std::string error;
    // The result is stored and not asserted, so that the file is removed first whatever the
    // outcome.
    bool ok = parse(fsm, text, error);
    unlink(path);
    // Refusing the document and reading it without the entity's content are both accepted. Only in
    // the second case is there an action whose data can be searched for the file's text.
    if (ok) {
        const auto& in = fsm.m_mapStates.at("s")->m_lstIn;
        ASSERT_FALSE(in.empty());
        EXPECT_EQ(dynamic_cast<FSM::ActionCharsOut*>(in.front().get())->m_strData.find("secret"), std::string::npos);
    }
}

} // namespace
