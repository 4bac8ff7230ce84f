/*
 * Finds out which wrapper owns an APR pool by registering a cleanup on the raw pool and reading
 * the flag it sets. Tests plant the flag with watch(), then end a scope, reset or assign, and look
 * whether it changed. Each flag is declared before the pool it watches, so it is still alive when
 * that pool's cleanup writes to it. The last test calls APR directly in child processes and judges
 * only their exit code.
 */
#include "utils/APRPool.h"

#include <apr_pools.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace {

apr_status_t markGone(void* flag)
{
    *static_cast<bool*>(flag) = true;
    return APR_SUCCESS;
}

void watch(apr_pool_t* pool, bool* gone)
{
    // The last argument is the cleanup APR runs in a child process before an exec; the null one
    // keeps the flag untouched there.
    apr_pool_cleanup_register(pool, gone, markGone, apr_pool_cleanup_null);
}

unsigned number(const std::string& name)
{
    // "12-same" gives 12; a name without leading digits fails the expectation and gives 0.
    unsigned n = 0;
    EXPECT_EQ(sscanf(name.c_str(), "%u-", &n), 1) << name;
    return n;
}

}  // namespace

TEST(APRPoolTest, namedPoolsAreNumberedConsecutively)
{
    APRPool a("same");
    APRPool b("same");
    APRPool anonymous;
    // Holds only while no other pool takes a number in between: if a is 5, b is 6 and the
    // anonymous one 7.
    EXPECT_EQ(number(b.name()), number(a.name()) + 1);
    EXPECT_EQ(a.name(), std::to_string(number(a.name())) + "-same");
    EXPECT_EQ(anonymous.name(), std::to_string(number(b.name()) + 1) + "-<no name>");
    EXPECT_TRUE(a.isOwned());
    EXPECT_GT(APRInitializer::useCount(), 3) << "every pool and the static instance count";
}

TEST(APRPoolTest, ownerTakesItsChildrenWithItAndAliasesTakeNothing)
{
    bool childGone = false, parentGone = false;
    auto parent = std::make_unique<APRPool>("parent");
    watch(parent->pool(), &parentGone);
    {
        APRPool child(parent.get(), "child");
        EXPECT_TRUE(child.isOwned());
        EXPECT_EQ(apr_pool_parent_get(child.pool()), parent->pool());
    }
    apr_pool_t* raw = nullptr;
    // Made through APR itself, so no wrapper destroys it and only the parent pool's end can set
    // childGone.
    ASSERT_EQ(apr_pool_create(&raw, parent->pool()), APR_SUCCESS);
    watch(raw, &childGone);
    {
        // A null name selects an alias where a real name made a child. The scope closes before the
        // flags are read, so all three destructors have run by then.
        APRPool alias(parent.get(), nullptr);
        APRPool copy(*parent);
        APRPool rawAlias(parent->pool(), nullptr);
        EXPECT_FALSE(alias.isOwned());
        EXPECT_FALSE(copy.isOwned());
        EXPECT_EQ(copy.pool(), parent->pool());
        EXPECT_TRUE(rawAlias.name().empty());
    }
    EXPECT_FALSE(parentGone) << "aliases leave the pool intact";
    EXPECT_FALSE(childGone);
    parent.reset();
    EXPECT_TRUE(parentGone);
    EXPECT_TRUE(childGone) << "child pools go with their owner";
}

TEST(APRPoolTest, copyWithNameMakesAChildAndAssignmentAliases)
{
    APRPool parent("p");
    APRPool child(parent, "c");
    EXPECT_EQ(apr_pool_parent_get(child.pool()), parent.pool());
    bool gone = false;
    APRPool other("other");
    watch(other.pool(), &gone);
    other = parent;
    EXPECT_TRUE(gone) << "the pool owned before is released";
    EXPECT_EQ(other.pool(), parent.pool());
    EXPECT_FALSE(other.isOwned());
    EXPECT_NE(other.name().find("-other"), std::string::npos) << "the name stays";

    bool kept = false;
    APRPool outer("outer");
    APRPool inner(&outer, "inner");
    watch(inner.pool(), &kept);
    outer = inner;  // inner lives inside outer's pool: nothing may be destroyed now
    EXPECT_FALSE(kept);
}

// A thread still making pools while the process exits (a library's thread, or one of ours a test
// left behind): the exit must not tear APR's shared allocator down under it.
TEST(APRPoolTest, aThreadMakingPoolsWhileTheProcessExitsLeavesACleanExit)
{
    // This style runs the test program afresh for the child instead of only forking, so threads of
    // this process cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 20; ++round) {
        EXPECT_EXIT(
            {
                static std::atomic<int> s_made{0};
                std::thread([] {
                    for (;;) {
                        // As a library that calls APR itself does (log4cxx, for each line).
                        apr_pool_t* pool = nullptr;
                        if (apr_pool_create(&pool, nullptr) != APR_SUCCESS)
                            continue;
                        // Past the allocator's kept maximum, so that blocks also go back to the system.
                        apr_palloc(pool, s_made.load() % 2 ? 200 * 1024 : 100);
                        apr_pool_destroy(pool);
                        // Counted after the destroy, so at 100 the thread has finished that many
                        // full cycles and is still looping when exit() runs. The count's parity
                        // also alternates the block size, 100 bytes on even and 204800 on odd.
                        s_made.fetch_add(1);
                    }
                }).detach();
                while (s_made.load() < 100)
                    std::this_thread::yield();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "round " << round;
    }
}
