/*
 * Checks a bounded memory that keeps one latest fact per resource: firstTime answers true when the
 * resource is unknown or its fact differs from the remembered one, and size counts resources. The
 * cases cover changed facts, eviction with clearing, and concurrent callers.
 */
#include "device/svglib/media/internal/SaidOnce.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using svg::SaidOnce;

TEST(SaidOnceTest, aFactIsSaidOnceAResourceAndANewFactAgain)
{
    SaidOnce said(8);
    EXPECT_TRUE(said.firstTime("http://h/a.bin", "served as 'application/octet-stream'; a PNG"));
    EXPECT_FALSE(said.firstTime("http://h/a.bin", "served as 'application/octet-stream'; a PNG"));
    // Another resource with the same fact is another fact.
    EXPECT_TRUE(said.firstTime("http://h/b.bin", "served as 'application/octet-stream'; a PNG"));
    // The server's type changed, then went back: each change is said.
    EXPECT_TRUE(said.firstTime("http://h/a.bin", "served as 'text/plain'; a PNG"));
    EXPECT_FALSE(said.firstTime("http://h/a.bin", "served as 'text/plain'; a PNG"));
    EXPECT_TRUE(said.firstTime("http://h/a.bin", "served as 'application/octet-stream'; a PNG"));
    // Three different pairs were said, but a new fact replaces the old one for its resource,
    // leaving a.bin and b.bin.
    EXPECT_EQ(said.size(), 2u);
}

TEST(SaidOnceTest, keepsTheMostRecentlyMetResources)
{
    SaidOnce said(4);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(said.firstTime("r" + std::to_string(i), "f"));
    // r0 met again: it is the most recent, so r1 is the one that goes.
    EXPECT_FALSE(said.firstTime("r0", "f"));
    EXPECT_TRUE(said.firstTime("r4", "f"));
    EXPECT_EQ(said.size(), 4u);
    EXPECT_FALSE(said.firstTime("r0", "f"));
    // The fifth resource, r4, pushed r1 out of the four places, so its unchanged fact counts as
    // new.
    EXPECT_TRUE(said.firstTime("r1", "f"));
    said.clear();
    EXPECT_EQ(said.size(), 0u);
    EXPECT_TRUE(said.firstTime("r0", "f"));
}

TEST(SaidOnceTest, threadsSayEachFactOnce)
{
    // Room for more than the 16 resources used, since an eviction would let a fact be said twice
    // and raise the total.
    SaidOnce said(64);
    std::vector<std::thread> threads;
    // One slot per thread, read only after the joins, so the counters need no lock.
    std::vector<int> first(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                first[t] += said.firstTime("r" + std::to_string(i % 16), "f") ? 1 : 0;
        });
    for (auto& t : threads)
        t.join();
    int total = 0;
    for (int n : first)
        total += n;
    // 8 threads make 1600 calls over r0 to r15; one call per resource may win.
    EXPECT_EQ(total, 16);
}
