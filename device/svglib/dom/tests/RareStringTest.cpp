// svg::RareString: one pointer until it holds text, read as a std::string, copies independent.
#include "device/svglib/dom/RareString.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using svg::RareString;

TEST(RareStringTest, costsOnePointerAndReadsEmptyUntilGivenText)
{
    static_assert(sizeof(RareString) == sizeof(void*));
    RareString s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_STREQ(s.c_str(), "");
    const std::string& view = s;
    EXPECT_EQ(view, "");
    // Every unset text reads the same shared empty text.
    RareString other;
    EXPECT_EQ(&s.str(), &other.str());
}

TEST(RareStringTest, takesTextFromEveryKindOfSource)
{
    struct Case {
        const char* name;
        void (*assign)(RareString&);
        const char* expected;
    } cases[] = {
        {"const char*", [](RareString& s) { s = "begin"; }, "begin"},
        {"null const char*", [](RareString& s) { s = static_cast<const char*>(nullptr); }, ""},
        {"std::string", [](RareString& s) { s = std::string("0s;a.end"); }, "0s;a.end"},
        {"moved std::string", [](RareString& s) { std::string t(100, 'x'); s = std::move(t); },
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
        {"empty text", [](RareString& s) { s = ""; }, ""},
        {"append to unset", [](RareString& s) { s += "ab"; }, "ab"},
        {"append nothing", [](RareString& s) { s += ""; }, ""},
        {"edited in place", [](RareString& s) { s.text() = "in place"; }, "in place"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RareString fresh;
        c.assign(fresh);
        EXPECT_EQ(fresh.str(), c.expected);
        EXPECT_EQ(fresh.empty(), *c.expected == 0);
        // The same over a text already set: it is replaced, never appended to.
        RareString used = "previous";
        if (std::string(c.name).rfind("append", 0) == 0)
            continue;
        c.assign(used);
        EXPECT_EQ(used.str(), c.expected);
    }
}

TEST(RareStringTest, aCopyIsIndependentOfItsSourceBothWays)
{
    RareString source = "indefinite";
    RareString copy = source;
    EXPECT_EQ(copy, source);
    EXPECT_NE(copy.c_str(), source.c_str());
    copy = "5s";
    EXPECT_EQ(source.str(), "indefinite");
    source += "!";
    EXPECT_EQ(copy.str(), "5s");
    RareString assigned;
    assigned = source;
    source.clear();
    EXPECT_TRUE(source.empty());
    EXPECT_EQ(assigned.str(), "indefinite!");
    // A copy of an unset text stays unset, and so does a self-assignment.
    RareString unset;
    RareString unsetCopy(unset);
    EXPECT_EQ(&unsetCopy.str(), &unset.str());
    const RareString& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.str(), "indefinite!");
    RareString moved = std::move(assigned);
    EXPECT_EQ(moved.str(), "indefinite!");
}

// A caller may hold the text while the holder's value changes under it (a script that empties an
// attribute whose text is being evaluated): once made, the text is one std::string to the end.
TEST(RareStringTest, aTextOnceMadeStaysTheSameStringWhateverIsAssigned)
{
    struct Case {
        const char* name;
        void (*change)(RareString&);
        const char* expected;
    } cases[] = {
        {"emptied", [](RareString& s) { s = ""; }, ""},
        {"nulled", [](RareString& s) { s = static_cast<const char*>(nullptr); }, ""},
        {"cleared", [](RareString& s) { s.clear(); }, ""},
        {"empty std::string moved in", [](RareString& s) { s = std::string(); }, ""},
        {"unset RareString moved in", [](RareString& s) { s = RareString(); }, ""},
        {"unset RareString copied in", [](RareString& s) { const RareString none; s = none; }, ""},
        {"set RareString moved in", [](RareString& s) { s = RareString(std::string(40, 'y')); },
         "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy"},
        {"longer text", [](RareString& s) { s = std::string(64, 'z'); },
         "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RareString s = "a.begin+1s";
        const std::string& held = s;
        c.change(s);
        EXPECT_EQ(&held, &s.str());
        EXPECT_EQ(held, c.expected);
        EXPECT_EQ(s.empty(), *c.expected == 0);
    }
}

TEST(RareStringTest, comparesWithStringsAndTexts)
{
    RareString a = "x";
    EXPECT_TRUE(a == std::string("x"));
    EXPECT_TRUE(a == "x");
    EXPECT_TRUE(a != "y");
    EXPECT_TRUE(std::string("x") == a);
    EXPECT_TRUE(RareString() == "");
    EXPECT_TRUE(RareString() == RareString(""));
}

} // namespace
