/*
 * Checks the FSM's arithmetic evaluator and its format templates, which take their numbers from
 * the same expressions. Tests put variables, state, command or time straight into an FSM, call
 * eval() or format(), and compare both the result and the log. The log matters because bad input
 * raises no exception: a malformed expression yields 0 and a malformed specification yields no
 * text, each with an entry in m_lstLog if the log level lets it through. The later tests cover the
 * limits on nesting and output size and the independence from the process locale.
 */
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/tests/FSMTestSupport.h"
#include "utils/StringUtils.h"
#include "utils/tests/CommaLocale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace comport;

namespace {

// Gives "" for an empty log, where back() would be undefined, so a missing entry shows up as a
// failed comparison.
std::string lastLog(const FSM& fsm)
{
    return fsm.m_lstLog.empty() ? std::string() : fsm.m_lstLog.back().m_strText;
}

struct EvalCase {
    const char* text;
    double value;
    bool syntaxError;
};

TEST(FSMExprTest, evaluatesTheGrammar)
{
    const EvalCase cases[] = {
        {"1+2*3", 7, false},
        {"(1+2)*3", 9, false},
        {"10-2-3", 5, false},
        {"8/2/2", 2, false},
        {"2*-3", -3, false},
        {" -5", -5, false},
        {"-(1+2)", -3, false},
        {"(1+2", 3, false},
        {"+4", 4, false},
        {"1.5e3", 1500, false},
        {"0x1F", 31, false},
        {".5*2", 1, false},
        {"\t1 +\n2\r", 3, false},
        {"$x+1", 13, false},
        {"$unset+1", 1, false},
        {"a-b", 4, false},
        {"a.b", 42, false},
        {"", 0, false},
        {"3 4", 0, true},
        {"3)", 0, true},
        {"1 $", 0, true},
        {".", 0, true},
    };
    for (const auto& c : cases) {
        // A new FSM for each case keeps one case's log entry from being taken for the next one's.
        FSM fsm;
        // A variable's text counts as far as it reads as a number: "12abc" is 12, so $x+1 is 13,
        // and the blank before 42 is skipped. A dot belongs to a name but a minus does not: a.b is
        // one variable, while a-b is 7-3.
        fsm.m_mapVariables = {{"$x", "12abc"}, {"a", "7"}, {"b", "3"}, {"a.b", " 42"}};
        EXPECT_DOUBLE_EQ(fsm.eval(c.text), c.value) << c.text;
        if (c.syntaxError)
            EXPECT_EQ(lastLog(fsm), std::string("Syntax error when evaluating expression: '") + c.text + "'.");
        else
            EXPECT_TRUE(fsm.m_lstLog.empty()) << c.text << ": " << lastLog(fsm);
    }
}

TEST(FSMExprTest, divisionFollowsIEEE)
{
    FSM fsm;
    EXPECT_TRUE(std::isinf(fsm.eval("1/0")));
    EXPECT_TRUE(std::isnan(fsm.eval("0/0")));
    EXPECT_TRUE(fsm.m_lstLog.empty());
}

TEST(FSMExprTest, builtInVariablesAreNumbers)
{
    FSM fsm;
    // Nanoseconds, while $TIME counts microseconds: 1700000000500000000 becomes 1700000000500000,
    // and dividing by 1000000 gives 1700000000.5.
    fsm.m_tNow = 1700000000500000000;
    // 0xE9 is 233, so adding 1 gives 234; read as a signed char it would be -23 and give -22.
    fsm.m_ucChar = 0xE9;
    EXPECT_DOUBLE_EQ(fsm.eval("$INCODE+1"), 234);
    EXPECT_DOUBLE_EQ(fsm.eval("$TIME/1000000"), 1700000000.5);
}

// Deep nesting is refused instead of exhausting the stack.
TEST(FSMExprTest, deepNestingIsASyntaxError)
{
    FSM fsm;
    // Nesting of exactly the limit must still work.
    const std::string ok = std::string(MAX_EXPRESSION_DEPTH, '(') + "1" + std::string(MAX_EXPRESSION_DEPTH, ')');
    EXPECT_DOUBLE_EQ(fsm.eval(ok), 1);
    EXPECT_TRUE(fsm.m_lstLog.empty());
    // Missing closing brackets are no error in themselves, as "(1+2" gives 3, so the 0 below comes
    // from the depth limit.
    const std::string deep(1000000, '(');
    EXPECT_DOUBLE_EQ(fsm.eval(deep + "1"), 0);
    EXPECT_EQ(lastLog(fsm).rfind("Syntax error when evaluating expression", 0), 0u);
}

struct FormatCase {
    const char* name;
    std::string text;
    // A std::string and not a C string, because CharAndZero expects a zero byte inside the text.
    std::string out;
    const char* warning; // null: none
};

std::vector<FormatCase> formatCases()
{
    const std::string syntax = "Syntax error in format specification: ";
    // Values that do not fit %d, NaN included, give -2147483648. 1/4 is an exact tie at one
    // decimal and rounds to the even digit, 0.2. A conversion runs up to its brace, so "%d|%d" is
    // one bad specification and not two. For %c, 55296 is a surrogate and 1114112 is one past the
    // last Unicode code point; both yield nothing and log nothing.
    return {
        {"Hex", "%04X{255}", "00FF", nullptr},
        {"TruncatesUp", "%d{2.9}", "2", nullptr},
        {"TruncatesDown", "%d{-2.9}", "-2", nullptr},
        {"OutOfRange", "%d{1e10}", "-2147483648", nullptr},
        {"NaNInt", "%d{0/0}", "-2147483648", nullptr},
        {"Rounds", "%.1f{1/4}", "0.2", nullptr},
        {"Exponent", "%E{1500}", "1.500000E+03", nullptr},
        {"FlagMinus", "[%-4d{7}]", "[7   ]", nullptr},
        {"FlagPlus", "%+d{7}", "+7", nullptr},
        {"FlagBlank", "% d{7}", " 7", nullptr},
        {"FlagHash", "%#o{8}", "010", nullptr},
        {"FlagZero", "%05.1f{2.25}", "002.2", nullptr},
        {"ConversionRunsToTheBrace", "%d|%d{1}", "", "'%d|%d'"},
        {"CharAndZero", "%c{65}%c{0}", std::string("A\0", 2), nullptr},
        {"CharTwoBytes", "%c{255}", "\xC3\xBF", nullptr},
        {"CharSurrogate", "%c{55296}x", "x", nullptr},
        {"CharNegative", "%c{-1}x", "x", nullptr},
        {"CharTooBig", "%c{1114112}x", "x", nullptr},
        {"String", "%s{$CMD}", "Ping", nullptr},
        {"StringPrecision", "%.2s{$STATE}", "id", nullptr},
        {"StringWidth", "%6s{v}|", "  text|", nullptr},
        {"StringBlanks", "%s{ $CMD }", "", nullptr},
        {"TrailingPercent", "50%", "50%", nullptr},
        {"DoubledPercent", "a%%b", "a%b", nullptr},
        {"MissingBrace", "x%d", "x", "missing '{'"},
        {"UnmatchedBrace", "x%d{1", "x", "unmatched '{'"},
        {"WidthOnly", "a%5{1}b", "ab", "'%5'"},
        {"LengthModifier", "a%ld{1}b", "ab", "'%ld'"},
        {"Star", "%*d{1}", "", "'%*d'"},
        {"TwoFlags", "%-+d{1}", "", "'%-+d'"},
        {"UnknownType", "%q{1}", "", "Unknown type field format specification: '%q'"},
        {"WriteBack", "%n{1}", "", "Unknown type field format specification: '%n'"},
        {"Pointer", "%p{1}", "", "Unknown type field format specification: '%p'"},
        {"WidthLimit", "%4097d{1}", "", "(width or precision above 4096)"},
        {"PrecisionLimit", "%.4097f{1}", "", "(width or precision above 4096)"},
        {"WidthAtLimit", "%4096d{1}|", std::string(4095, ' ') + "1|", nullptr},
    };
}

class FSMFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FSMFormatTest, producesTheText)
{
    FSM fsm;
    // $CMD and $STATE read these two fields, so "%.2s{$STATE}" cuts "idle" to "id".
    fsm.m_strCurCommand = "Ping";
    fsm.m_strState = "idle";
    fsm.m_mapVariables["v"] = "text";
    const FormatCase& c = GetParam();
    const std::string out = fsm.format(c.text);
    EXPECT_EQ(out, c.out);
    if (c.warning) {
        // Stops the test here if the log is empty, since the level check below calls back() on it.
        ASSERT_EQ(fsm.m_lstLog.size(), 1u);
        EXPECT_NE(lastLog(fsm).find(c.warning), std::string::npos) << lastLog(fsm);
        EXPECT_EQ(fsm.m_lstLog.back().m_iLevel, FSM::Warning);
    } else {
        EXPECT_TRUE(fsm.m_lstLog.empty()) << lastLog(fsm);
    }
}

// gtest builds the test names from these, so each row needs a unique name of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FSMFormatTest, ::testing::ValuesIn(formatCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FSMExprTest, warningsAreRecordedOnlyFromTheirLevel)
{
    FSM fsm;
    // The level silences the entries only; the results stay those of the failing cases above.
    fsm.m_eLogLevel = FSM::Error;
    EXPECT_EQ(fsm.format("%q{1}"), "");
    EXPECT_DOUBLE_EQ(fsm.eval("3 4"), 0);
    EXPECT_TRUE(fsm.m_lstLog.empty());
}

// Templates come from documents: one cannot make the player build megabytes.
TEST(FSMExprTest, templateOutputIsCutWithOneWarning)
{
    FSM fsm;
    // Longer than the width of 4096, which is a minimum and cuts nothing, so each conversion gives
    // 5000 bytes. Thirteen make 65000, the limit of 65536 falls in the fourteenth, and the rest
    // must add no further warning.
    fsm.m_mapVariables["v"] = std::string(5000, 'x');
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "%4096s{v}";
    const std::string out = fsm.format(text);
    EXPECT_EQ(out.size(), MAX_TEMPLATE_OUTPUT);
    ASSERT_EQ(fsm.m_lstLog.size(), 1u);
    EXPECT_EQ(lastLog(fsm), "Format template output cut at 65536 bytes");
}

TEST(FSMExprTest, cutKeepsWholeCharacters)
{
    FSM fsm;
    // Leaves room for one byte, while the next character takes two. It is dropped whole, so the
    // output ends one byte short of the limit and not in the middle of a character.
    std::string text(MAX_TEMPLATE_OUTPUT - 1, 'a');
    text += "\xC3\xA9\xC3\xA9";
    const std::string out = fsm.format(text);
    EXPECT_EQ(out.size(), MAX_TEMPLATE_OUTPUT - 1);
}

TEST(FSMExprTest, numbersIgnoreTheProcessLocale)
{
    CommaLocale comma;
    if (!comma.active())
        GTEST_SKIP() << "no decimal-comma locale";
    ASSERT_EQ(strfmt("%.1f", 0.5), "0,5"); // the locale is in effect
    FSM fsm;
    // Covers reading as well as printing: a parser that follows the locale would stop at the dot
    // and take 2.
    fsm.m_mapVariables["v"] = "2.5";
    EXPECT_EQ(fsm.format("%.2f{1.25*2}|%g{v}"), "2.50|2.5");
}

} // namespace
