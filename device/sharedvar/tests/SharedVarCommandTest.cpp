/*
 * Checks the text form of the shared variable commands in both directions: quoted strings, then
 * whole command lines. The tests are mostly tables of input and expected result. The first feeds
 * what appendQuoted wrote straight back to readQuoted, while escapes that the writer need not
 * produce are read from hand-written lines. formatCommand and parseCommand are held to fixed
 * texts, so a change to the line format on either side shows up here.
 */
#include "device/sharedvar/SharedVarCommand.h"

#include <gtest/gtest.h>

using namespace SharedVar;

TEST(SharedVarCommandTest, quotedStringsEscapeControlBytesQuotesAndBackslashes)
{
    // The second text holds a zero byte, so its length of 12 is given explicitly. Newline,
    // carriage return and zero have short escapes; a tab becomes three octal digits, \o011. Byte
    // 0x7f and the bytes of UTF-8 characters pass unchanged.
    struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"plain", "\"plain\""},
        {std::string("a\nb\tc\"d\\e\0f\r", 12), "\"a\\nb\\o011c\\\"d\\\\e\\0f\\r\""},
        {"\x01\x1f\x7f\xc3\xa9", "\"\\o001\\o037\x7f\xc3\xa9\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        std::string out;
        appendQuoted(out, c.text);
        EXPECT_EQ(out, c.quoted);
        std::string back;
        // Reading starts on the opening quote and returns the position just past the closing one,
        // here the end of the text.
        EXPECT_EQ(readQuoted(out, 0, back), out.size());
        EXPECT_EQ(back, c.text);
    }
}

TEST(SharedVarCommandTest, quotedStringsReadEveryEscape)
{
    // In the second row \x141 is 0x141, and its low eight bits are 0x41, "A". An \x without digits
    // yields a zero byte and leaves the "g" to be read as itself. A missing closing quote does not
    // lose the text read so far.
    struct {
        const char* line;
        std::string value;
    } cases[] = {
        {"\"\\a\\b\\f\\n\\r\\t\\v\"", "\a\b\f\n\r\t\v"},
        {"\"\\x141\"", "A"},        // three hexadecimal digits keep the low eight bits
        {"\"\\x41\\o101\\o7\"", "AA\x07"},
        {"\"\\q\\\"\\\\\"", "q\"\\"}, // any other character stands for itself
        {"\"\\xg\"", std::string("\0g", 2)},
        {"\"ab\\x", "abx"},           // the letter itself when the line ends after it
        {"\"ab\\", "ab\\"},           // a backslash ending the line
        {"\"no end", "no end"},
    };
    for (const auto& c : cases) {
        std::string out;
        readQuoted(c.line, 0, out);
        EXPECT_EQ(out, c.value) << c.line;
    }
}

TEST(SharedVarCommandTest, formatWritesTheKeywordTimestampAndQuotedArguments)
{
    // The same string serves for the whole test: a successful call replaces its content. SUBSCRIBE
    // ignores the stamp 5, EVENT leaves out a stamp of -1, but CMPUPDATE writes 0.
    std::string out;
    formatCommand(SUBSCRIBE, "x", "", "", 5, out);
    EXPECT_EQ(out, "SUBSCRIBE \"x\"\r\n");
    formatCommand(UPDATE, "x", "", "v", 12, out);
    EXPECT_EQ(out, "UPDATE 12 \"x\" \"v\"\r\n");
    formatCommand(EVENT, "e", "", "t", -1, out);
    EXPECT_EQ(out, "EVENT \"e\" \"t\"\r\n");
    formatCommand(CMPUPDATE, "x", "old", "new", 0, out);
    EXPECT_EQ(out, "CMPUPDATE 0 \"x\" \"old\" \"new\"\r\n");
    // An operation value that is not handled leaves the output alone, so the previous line is
    // still there.
    formatCommand(static_cast<Op>(5), "x", "", "", 0, out);
    EXPECT_EQ(out, "CMPUPDATE 0 \"x\" \"old\" \"new\"\r\n");
}

TEST(SharedVarCommandTest, parseReadsWhatFormatWrites)
{
    // Keywords are case-sensitive, a tab separates as well as a space, and text after the last
    // argument is ignored. A stamp may be missing and then reads as 0; one too large for 64 bits
    // becomes INT64_MAX.
    struct {
        const char* line;
        bool ok;
        Op op;
        int64_t ts;
        const char* name;
        const char* expected;
        const char* value;
    } cases[] = {
        {"SUBSCRIBE \"x\" trailing", true, SUBSCRIBE, 0, "x", "", ""},
        {"UNSUBSCRIBE\t\"y\"", true, UNSUBSCRIBE, 0, "y", "", ""},
        {"UPDATE \"x\" \"1\"", true, UPDATE, 0, "x", "", "1"},
        {"UPDATE 17 \"x\" \"1\" junk", true, UPDATE, 17, "x", "", "1"},
        {"UPDATE 17", false, UPDATE, 0, "", "", ""},
        {"UPDATE 17 \"x\"", false, UPDATE, 0, "", "", ""},
        {"EVENT 3 \"e\" \"t\"", true, EVENT, 3, "e", "", "t"},
        {"CMPUPDATE 9 \"x\" \"a\" \"b\"", true, CMPUPDATE, 9, "x", "a", "b"},
        {"CMPUPDATE 9 \"x\" \"a\"", false, CMPUPDATE, 0, "", "", ""},
        {"update \"x\" \"1\"", false, UPDATE, 0, "", "", ""},
        {"SUBSCRIBE x", false, SUBSCRIBE, 0, "", "", ""},
        {"UPDATE 99999999999999999999999 \"x\" \"1\"", true, UPDATE, INT64_MAX, "x", "", "1"},
    };
    for (const auto& c : cases) {
        Op op;
        std::string name, expected, value;
        // No row expects -5, so a parser that left the stamp unset would be noticed.
        int64_t ts = -5;
        ASSERT_EQ(parseCommand(c.line, op, name, expected, value, ts), c.ok) << c.line;
        // For a refused line only the result counts; the other columns of such rows are fillers.
        if (!c.ok)
            continue;
        EXPECT_EQ(op, c.op) << c.line;
        EXPECT_EQ(ts, c.ts) << c.line;
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(expected, c.expected) << c.line;
        EXPECT_EQ(value, c.value) << c.line;
    }
}
