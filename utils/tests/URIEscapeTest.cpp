/*
 * Checks the functions that escape, unescape, normalize and search URI text. Most tests run a
 * table of inputs through one function and compare the exact output. A thread through them is the
 * bracket mode: when it is on, text from "[[" to a closing "]]" passes through untouched, and a
 * "[[" without its close is ordinary text.
 */
#include "utils/URI.h"

#include <gtest/gtest.h>

namespace {

TEST(URIEscapeTest, unescapeReportsInvalidEscapes)
{
    struct Case {
        std::string text;
        // Turns bracket mode on. It changes validity as well as output: "[[%zz]]" is valid with it
        // and invalid without it.
        bool bracket;
        std::string result;
        bool valid;
    };
    // An invalid escape is kept as written and decoding goes on after it: in "%%41" the first '%'
    // stays and "%41" becomes 'A', giving "%A" with the flag false.
    const Case cases[] = {
        {"a%41%4a", false, "aAJ", true},
        {"a%4", false, "a%4", false},
        {"%zz1", false, "%zz1", false},
        {"%", false, "%", false},
        {"%00", false, std::string(1, '\0'), true},
        {"%%41", false, "%A", false},
        {"", false, "", true},
        {"[[%zz]]%41", true, "[[%zz]]A", true},
        {"[[%zz]]%41", false, "[[%zz]]A", false},
        {"[[x]]%41[[%]]", true, "[[x]]A[[%]]", true},
        {"[[%41", true, "[[A", true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that forgets to set the flag
        // fails the check.
        bool valid = !c.valid;
        EXPECT_EQ(URI::unescapeURI(c.text, &valid, c.bracket), c.result) << c.text;
        EXPECT_EQ(valid, c.valid) << c.text;
        EXPECT_EQ(URI::validateEscaping(c.text, c.bracket), c.valid) << c.text;
    }
    EXPECT_EQ(URI::unescapeURI("%2f"), "/");
}

TEST(URIEscapeTest, escapeKeepsUnreservedAndTheKeepSet)
{
    struct Case {
        const char* text;
        // Characters left raw in addition to the unreserved ones: with "/" the text "a b/c" keeps
        // its slash and only the space is escaped.
        const char* keep;
        bool bracket;
        const char* result;
    };
    const Case cases[] = {
        {"a b/c", "", false, "a%20b%2Fc"},
        {"\xC3\xA9", "", false, "%C3%A9"},
        {"~._-AZaz09", "", false, "~._-AZaz09"},
        {"a b/c", "/", false, "a%20b/c"},
        {"%", "", false, "%25"},
        {"a [[x y]] b", "", true, "a%20[[x y]]%20b"},
        {"a [[x y]] b", "", false, "a%20%5B%5Bx%20y%5D%5D%20b"},
        {"[[open", "", true, "%5B%5Bopen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URI::escapeURIComponent(c.text, c.keep, c.bracket), c.result) << c.text;
    // The length is given because a plain literal would end at its zero byte and the test would
    // see only "a".
    EXPECT_EQ(URI::escapeURIComponent(std::string("a\0b", 3), ""), "a%00b");
}

TEST(URIEscapeTest, normalizeDecodesOnlyWhatMayStandRaw)
{
    struct Case {
        const char* text;
        // Characters whose escapes may be decoded, and which may also stand raw: with "/" both the
        // "%2f" and the '/' of "%7e%2f/" come out as '/'.
        const char* decodable;
        // Characters kept raw where they are raw but not decoded from an escape: with "/" the same
        // text gives "~%2F/", so the two spellings stay apart.
        const char* rawOnly;
        const char* result;
    };
    // Escapes that stay get upper-case digits, and a '%' that starts no valid escape becomes
    // "%25", so the result is validly escaped in these rows.
    const Case cases[] = {
        {"%7e%2f/", "", "", "~%2F%2F"}, {"%7e%2f/", "", "/", "~%2F/"}, {"%7e%2f/", "/", "", "~//"},
        {"100%", "", "", "100%25"},     {"%4", "", "", "%254"},        {"%c3%a9 \xC3\xA9", "", "", "%C3%A9%20%C3%A9"},
        {"%41%2b+", "+", "", "A++"},    {"%41%2b+", "", "+", "A%2B+"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URI::normalizeURIComponent(c.text, c.decodable, c.rawOnly), c.result) << c.text;
    EXPECT_EQ(URI::normalizeURIComponent("[[%zz ]]x y", "", "", true), "[[%zz ]]x%20y");
}

TEST(URIEscapeTest, displayFormsEscapeOnlyWhatMisleads)
{
    // The second argument names what must be escaped. '%' is escaped without being named, or it
    // could be taken for the start of an escape; a space stays readable.
    EXPECT_EQ(URI::smartEscapeURIComponent("a b%c/d", "/?#"), "a b%25c%2Fd");
    EXPECT_EQ(URI::smartEscapeURIComponent("\t", ""), "%09");
    EXPECT_EQ(URI::smartEscapeURIComponent("<\">\\^`{|}\x7F\xC3\xA9", ""), "<\">\\^`{|}\x7F\xC3\xA9");
    EXPECT_EQ(URI::smartEscapeURIComponent("#&/:=?@[]", "&="), "#%26/:%3D?@[]");
    EXPECT_EQ(URI::smartEscapeURIComponent("[[a/b]]/", "/", true), "[[a/b]]%2F");

    // Here the second argument names what must stay escaped. An escaped space, '%' or line feed
    // also stays, with its digits in the case they were written: "%2f%0a" is unchanged when '/' is
    // named.
    EXPECT_EQ(URI::smartUnescapeURIComponent("caf%C3%A9%20%2F", "/"), "caf\xC3\xA9%20%2F");
    EXPECT_EQ(URI::smartUnescapeURIComponent("%25", ""), "%25");
    EXPECT_EQ(URI::smartUnescapeURIComponent("%2f", ""), "/");
    EXPECT_EQ(URI::smartUnescapeURIComponent("%2f%0a%7F", "/"), "%2f%0a\x7F");
    EXPECT_EQ(URI::smartUnescapeURIComponent("%zz%", ""), "%zz%");
    EXPECT_EQ(URI::smartUnescapeURIComponent("%41[[%41]]%41", "", true), "A[[%41]]A");
    EXPECT_EQ(URI::smartUnescapeURIComponent("%41[[%41", "", true), "A[[A");
}

TEST(URIEscapeTest, findSkipPatternSkipsBracketRuns)
{
    struct Case {
        const char* text;
        char c;
        // Where the search begins. The result still counts from the start of the text: "a&b&c"
        // searched from 2 gives 3.
        size_t start;
        size_t result;
    };
    const size_t npos = std::string::npos;
    const Case cases[] = {
        {"a&b", '&', 0, 1},      {"[[&]]&", '&', 0, 5},        {"[[&", '&', 0, 2}, // no closing run: not a run
        {"x[[a]]&", '&', 0, 6},  {"[[a]]x[[&]]&", '&', 0, 11}, // a second run hides the character as well
        {"[[&]]", '&', 0, npos}, {"a&b&c", '&', 2, 3},         {"", '&', 0, npos},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(URI::findSkipPattern(std::string_view(c.text), c.c, c.start), c.result) << c.text;
        // The pointer form takes no start, so it can be compared only in rows that begin at 0; its
        // null result corresponds to npos.
        if (c.start == 0) {
            const char* p = URI::findSkipPattern(c.text, c.c);
            EXPECT_EQ(p ? static_cast<size_t>(p - c.text) : npos, c.result) << c.text;
        }
    }
}

} // namespace
