#include "utils/Version.h"

#include <gtest/gtest.h>

TEST(VersionTest, parsesDigitRunsAsComponents)
{
    struct Case {
        const char* text;
        std::vector<uint32_t> components;
        const char* shown;
    } cases[] = {
        {"1.2.3", {1, 2, 3}, "1.2.3"},
        {"1..2", {1, 2}, "1.2"},
        {"v1.2", {0, 1, 2}, "0.1.2"},
        {"1.2-rc3", {1, 2, 3}, "1.2.3"},
        {"abc", {0}, "0"},
        {"", {}, ""},
        {" 3", {0, 3}, "0.3"},
        {"2.", {2}, "2"},
        {"007.10", {7, 10}, "7.10"},
        {"4294967295.4294967296", {4294967295u, 0}, "4294967295.0"},  // unsigned 32-bit arithmetic
        {"1\xC3\xA9" "2", {1, 2}, "1.2"},
    };
    for (const Case& c : cases) {
        VersionString v{std::string(c.text)};
        EXPECT_EQ(v.components(), c.components) << c.text;
        EXPECT_EQ(v.toString(), c.shown) << c.text;
    }
}

TEST(VersionTest, ordersComponentByComponent)
{
    auto v = [](const char* t) { return VersionString(std::string(t)); };
    EXPECT_TRUE(v("2.9") < v("2.10"));
    EXPECT_FALSE(v("2.10") < v("2.9"));
    EXPECT_TRUE(v("1.2") < v("1.2.0"));
    EXPECT_FALSE(v("1.2.0") < v("1.2.0"));
    EXPECT_TRUE(v("") < v("0"));
    EXPECT_TRUE(v("2") < v("3000000000"));  // compared unsigned
}

TEST(VersionTest, collectionSortsAndLooksUpByMajor)
{
    VersionStringCollection c(std::string("2.1,1.5,3.0"));
    EXPECT_EQ(c.toString(), "1.5,2.1,3.0");
    EXPECT_EQ(c.toString(VersionString(std::string("2.7"))), "2.1");
    EXPECT_EQ(c.toString(VersionString(std::string("7"))), "3.0");  // absent major: the last entry
    EXPECT_EQ(c.toString(VersionString()), "3.0");
    EXPECT_TRUE(VersionString(std::string("2.0.9")) < c);
    EXPECT_FALSE(VersionString(std::string("2.1")) < c);
    EXPECT_FALSE(VersionString(std::string("9.0")) < c);  // against the last entry, 3.0

    VersionStringCollection empty{std::string()};
    EXPECT_TRUE(empty.entries().empty());
    EXPECT_EQ(empty.toString(VersionString(std::string("1"))), "");
    EXPECT_FALSE(VersionString(std::string("1")) < empty);

    // Empty pieces are versions without components: they sort first and never match a major.
    VersionStringCollection gaps(std::string("2.0,,1.0"));
    EXPECT_EQ(gaps.toString(), ",1.0,2.0");
    EXPECT_EQ(gaps.toString(VersionString(std::string("1.9"))), "1.0");
    EXPECT_EQ(gaps.toString(VersionString(std::string("0"))), "2.0");

    std::list<VersionString> l{VersionString(std::vector<uint32_t>{3}), VersionString(std::vector<uint32_t>{1, 1})};
    EXPECT_EQ(VersionStringCollection(l).toString(), "1.1,3");
}

TEST(VersionTest, takeMaxOfKeepsTheHigherVersionOfEachMajor)
{
    struct Case {
        const char* mine;
        const char* other;
        const char* merged;
    } cases[] = {
        {"1.5,2.1,3.0", "1.6,2.0,4.1", "1.6,2.1,3.0,4.1"},
        {"2.0", "1.0,3.0", "1.0,2.0,3.0"},
        {"", "1.0", ",1.0"},  // the one empty piece of "" stays in front
        {"1.0,2.0", "", "1.0,2.0"},
        {"5.1", "5.1.1", "5.1.1"},
        {"1.0,4.0", "2.0,3.0", "1.0,2.0,3.0,4.0"},
    };
    for (const Case& c : cases) {
        VersionStringCollection mine{std::string(c.mine)};
        if (std::string(c.mine).empty())
            mine = VersionStringCollection(std::list<VersionString>{VersionString()});
        VersionStringCollection other{std::string(c.other)};
        mine.takeMaxOf(other);
        EXPECT_EQ(mine.toString(), c.merged) << c.mine << " + " << c.other;
    }
}
