#include "device/svglib/dom/LazySet.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <unistd.h>

using svg::LazySet;

namespace {

TEST(LazySetTest, anEmptySetReadsAsEmptyAndACopyOfItStaysIndependent)
{
    LazySet<int> a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a.begin(), a.end());
    EXPECT_EQ(a.find(3), a.end());
    EXPECT_EQ(a.lower_bound(3), a.end());
    a.insert(3);
    a.insert(1);
    EXPECT_EQ(*a.lower_bound(2), 3);
    EXPECT_EQ(*a.lower_bound(1), 1);
    EXPECT_EQ(a.lower_bound(4), a.end());
    LazySet<int> b(a);
    b.erase(3);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{1, 3}));
    EXPECT_EQ(std::vector<int>(b.begin(), b.end()), (std::vector<int>{1}));
    b.erase(1);
    LazySet<int> c(b); // a copy of a set made and emptied again holds nothing
    EXPECT_TRUE(c.empty());
    EXPECT_EQ(c.begin(), c.end());
}

// A type no other code makes a set of: the shared empty set below is first made inside the test.
struct ExitProbe {};

void readEmptySetsAtExit()
{
    // Runs after every destructor registered later, the shared empty set's included had it one:
    // what an element destroyed by another static's destructor does.
    LazySet<ExitProbe*> empty;
    LazySet<ExitProbe*> copy(empty);
    bool ok = empty.empty() && empty.begin() == empty.end() && empty.find(nullptr) == empty.end() &&
              copy.begin() == copy.end() && empty.count(nullptr) == 0;
    if (!ok)
        _exit(3);
}

TEST(LazySetDeathTest, theSharedEmptySetOutlivesTheStaticsDestroyedAtExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(readEmptySetsAtExit);
            LazySet<ExitProbe*> first;
            (void)first.begin(); // makes the shared empty set after the handler was registered
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
