/*
 * Checks that Quark turns equal texts into one shared pointer. The tests build the same text in
 * separate buffers, by constructor, assignment and init(), and compare the resulting quarks or
 * their c_str() addresses. The null quark is held apart from the empty text, and the last test
 * interns the same names from eight threads at once.
 */
#include "utils/Quark.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {
// Filled by init() below, after static initialisation; must start out null.
Quark s_staticName;
}  // namespace

TEST(QuarkTest, equalTextsGiveTheSameIdentity)
{
    std::string a = "rect";
    std::string b;
    b += "re";
    b += "ct";
    // Guards the test itself: with two distinct buffers, equal c_str() addresses below can only
    // come from interning.
    ASSERT_NE(a.data(), b.data());
    Quark qa(a), qb(b.c_str());
    EXPECT_EQ(qa, qb);
    EXPECT_EQ(qa.c_str(), qb.c_str());
    EXPECT_STREQ(qa.c_str(), "rect");
    EXPECT_NE(Quark("a"), Quark("A"));
    EXPECT_EQ(Quark(std::string("x\0y", 3)), Quark("x"));  // interned up to the first NUL
}

TEST(QuarkTest, nullQuarkDiffersFromTheEmptyText)
{
    Quark n(static_cast<const char*>(nullptr));
    EXPECT_TRUE(n.isNull());
    EXPECT_FALSE(n);
    EXPECT_EQ(n, Quark());
    Quark e("");
    EXPECT_FALSE(e.isNull());
    EXPECT_NE(n, e);
    EXPECT_EQ(n.str(), "");

    Quark q("width");
    q = static_cast<const char*>(nullptr);
    EXPECT_TRUE(q.isNull());
    q = std::string("width");
    EXPECT_EQ(q, Quark("width"));
}

TEST(QuarkTest, initOfALiteralMatchesTheConstructedQuark)
{
    // Holds only while nothing has called init() on this variable earlier in the process.
    EXPECT_TRUE(s_staticName.isNull());
    s_staticName.init("quark-test-static-name");
    EXPECT_EQ(s_staticName, Quark(std::string("quark-test-static-") + "name"));
    // A text interned before keeps its first copy.
    Quark first(std::string("quark-test-dynamic"));
    Quark later;
    later.init("quark-test-dynamic");
    EXPECT_EQ(later, first);
}

TEST(QuarkTest, servesAsKeyOfOrderedAndHashedContainers)
{
    std::map<Quark, int> m;
    m[Quark("fill")] = 1;
    m[Quark(std::string("fill"))] = 2;
    m[Quark("stroke")] = 3;
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m[Quark("fill")], 2);
    std::unordered_set<Quark> h{Quark("a"), Quark("b"), Quark("a")};
    EXPECT_EQ(h.size(), 2u);
}

TEST(QuarkTest, threadsInterningTheSameTextsAgree)
{
    constexpr int kThreads = 8, kNames = 200;
    // Sized before the threads start, so each one appends to its own slot without a lock and the
    // outer vector never moves.
    std::vector<std::vector<const char*>> seen(kThreads);
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([t, &seen] {
            for (int i = 0; i < kNames; ++i)
                seen[t].push_back(Quark("quark-thread-" + std::to_string(i)).c_str());
        });
    for (auto& w : workers)
        w.join();
    // Compares the stored addresses, not the characters, so one name interned twice would fail
    // here.
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
}
