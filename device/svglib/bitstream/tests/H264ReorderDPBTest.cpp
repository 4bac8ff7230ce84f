/*
 * Checks that frames pushed with a picture order count come out in ascending count once more
 * frames than the depth are waiting. push() hands back at most one frame per call through its last
 * argument, and repeated flush() calls drain the rest until one returns false. A frame that comes
 * out carries a reference the receiver must release, so counters back at zero show that none was
 * leaked. Each pool is declared before its DPB, because the DPB may still hold frames when it is
 * destroyed.
 */
#include "device/svglib/bitstream/H264ReorderDPB.h"

#include "device/svglib/media/Frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using svg::Frame;
using svg::H264ReorderDPB;

// A frame that counts its references; its id is its picture order count in these tests.
struct Counted : Frame {
    int id = 0;
    int refs = 0;
    Frame* ref() override
    {
        ++refs;
        return this;
    }
    void release() override { --refs; }
};

struct Pool {
    explicit Pool(int n) : frames(n)
    {
        for (int i = 0; i < n; ++i)
            frames[i].id = i;
    }
    std::vector<Counted> frames;
};

// -1 stands for no frame, which the table of expected outputs relies on. The cast holds because
// the frames pushed here come from a Pool.
int idOf(Frame* f)
{
    return f ? static_cast<Counted*>(f)->id : -1;
}

// Pushes each count (also the frame id), collects what comes out, then flushes.
std::vector<int> run(H264ReorderDPB& dpb, Pool& pool, const std::vector<int>& pocs)
{
    std::vector<int> out;
    // Each count is also the pool index, so it must be non-negative and below the pool size.
    for (int poc : pocs) {
        Frame* f = nullptr;
        EXPECT_TRUE(dpb.push(poc, false, &pool.frames[poc], f));
        if (f) {
            out.push_back(idOf(f));
            f->release();
        }
    }
    Frame* f = nullptr;
    // flush() can return true with a null frame when it finds the buffer empty, so the frame is
    // tested apart from the result.
    while (dpb.flush(f)) {
        if (f) {
            out.push_back(idOf(f));
            f->release();
        }
    }
    return out;
}

TEST(H264ReorderDPBTest, framesLeaveInOrderCountOnceTheDepthIsHeld)
{
    Pool pool(16);
    H264ReorderDPB dpb(2, 25, 1);
    // With depth 2, pushing 2 while 0 and 4 are held gives 0, and 1 then passes straight through
    // ahead of 2 and 4. The last two, 7 and 8, come from the flush.
    EXPECT_EQ(run(dpb, pool, {0, 4, 2, 1, 3, 8, 6, 5, 7}), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    for (const Counted& c : pool.frames)
        EXPECT_EQ(c.refs, 0) << c.id;
}

TEST(H264ReorderDPBTest, depthZeroHandsEveryFrameOutAtOnce)
{
    Pool pool(4);
    H264ReorderDPB dpb(0, 0, 0);
    Frame* f = nullptr;
    EXPECT_TRUE(dpb.push(3, false, &pool.frames[3], f));
    EXPECT_EQ(idOf(f), 3);
    EXPECT_EQ(pool.frames[3].refs, 1);
    f->release();
    EXPECT_EQ(dpb.count(), 0u);
}

TEST(H264ReorderDPBTest, aSmallerCountThanEveryHeldOnePassesStraightThrough)
{
    Pool pool(8);
    H264ReorderDPB dpb(2, 0, 0);
    Frame* f = nullptr;
    dpb.push(4, false, &pool.frames[4], f);
    dpb.push(6, false, &pool.frames[6], f);
    EXPECT_EQ(f, nullptr);
    dpb.push(2, false, &pool.frames[2], f);
    EXPECT_EQ(idOf(f), 2);
    EXPECT_EQ(dpb.count(), 2u);
    f->release();
}

TEST(H264ReorderDPBTest, theSkipMarkIsNeitherStoredNorOutput)
{
    Pool pool(2);
    H264ReorderDPB dpb(1, 0, 0);
    // A non-null start value that is not dereferenced; it shows that push() clears the output
    // itself.
    Frame* f = reinterpret_cast<Frame*>(1);
    EXPECT_TRUE(dpb.push(std::numeric_limits<int32_t>::min() + 1, false, &pool.frames[1], f));
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(dpb.count(), 0u);
    EXPECT_EQ(pool.frames[1].refs, 0);
}

// The restart value is the smallest int32_t, yet it must not sort ahead of older frames. It fills
// the depth of 3, so pushing 8 gives 2, pushing 6 gives 4, and the flush yields 10, 6, 8.
TEST(H264ReorderDPBTest, aRestartWaitsUntilItsGroupBeforeItHasLeft)
{
    Pool pool(16);
    H264ReorderDPB dpb(3, 0, 0);
    const int32_t restart = std::numeric_limits<int32_t>::min();
    std::vector<int> out;
    auto push = [&](int32_t poc, int id) {
        Frame* f = nullptr;
        dpb.push(poc, false, &pool.frames[id], f);
        if (f) {
            out.push_back(idOf(f));
            f->release();
        }
    };
    push(4, 4);
    push(2, 2);
    push(restart, 10); // a new sequence starts: frames 2 and 4 go first
    push(8, 8);
    push(6, 6);
    Frame* f = nullptr;
    while (dpb.flush(f))
        if (f) {
            out.push_back(idOf(f));
            f->release();
        }
    EXPECT_EQ(out, (std::vector<int>{2, 4, 10, 6, 8}));
}

TEST(H264ReorderDPBTest, flushFindsEmptinessOnceThenStaysIdle)
{
    Pool pool(2);
    H264ReorderDPB dpb(2, 0, 0);
    Frame* f = nullptr;
    EXPECT_FALSE(dpb.flush(f)); // idle from construction
    dpb.push(1, false, &pool.frames[1], f);
    EXPECT_TRUE(dpb.flush(f));
    EXPECT_EQ(idOf(f), 1);
    f->release();
    EXPECT_TRUE(dpb.flush(f));
    EXPECT_EQ(f, nullptr);
    EXPECT_FALSE(dpb.flush(f));
}

TEST(H264ReorderDPBTest, clearResetAndDestructionReleaseEveryHeldFrame)
{
    Pool pool(4);
    {
        H264ReorderDPB dpb(3, 0, 0);
        Frame* f = nullptr;
        dpb.push(1, false, &pool.frames[1], f);
        dpb.push(2, false, &pool.frames[2], f);
        dpb.push(3, true, &pool.frames[3], f); // a discontinuity forgets 1 and 2
        EXPECT_EQ(pool.frames[1].refs, 0);
        EXPECT_EQ(pool.frames[2].refs, 0);
        EXPECT_EQ(pool.frames[3].refs, 1);
        dpb.reset(20);
        // The requested depth of 20 is capped at 16.
        EXPECT_EQ(dpb.depth(), 16u);
        EXPECT_EQ(pool.frames[3].refs, 0);
        dpb.push(0, false, &pool.frames[0], f);
    }
    // The inner scope ends the DPB before the pool, so the release done by its destructor can be
    // seen here.
    EXPECT_EQ(pool.frames[0].refs, 0);
}

// The output orders of pushes with restarts and negative counts (ids are frame numbers; the
// count pushed is given beside each).
TEST(H264ReorderDPBTest, outputOrdersOfRestartsAndNegativeCounts)
{
    const int32_t restart = std::numeric_limits<int32_t>::min();
    struct Case {
        const char* name;
        unsigned depth;
        std::vector<std::pair<int32_t, int>> pushes; // count, id
        std::vector<int> pushedOut;                  // -1: nothing came out of that push
        std::vector<int> flushed;
    };
    // In the last case four frames are held when 20 arrives, so 8 leaves. Count -2, pushed after
    // the restart, still goes out before it but behind 10, giving ids 10, 1, 12, 11.
    const Case cases[] = {
        {"plain", 2, {{4, 4}, {0, 0}, {2, 2}, {8, 8}, {6, 6}}, {-1, -1, 0, 2, 4}, {6, 8}},
        {"idr at depth 2", 2, {{4, 4}, {6, 6}, {restart, 10}, {2, 2}, {3, 3}, {5, 5}}, {-1, -1, 4, 6, 10, 2}, {3, 5}},
        {"negative joins the group before the restart", 4, {{8, 8}, {10, 10}, {restart, 12}, {-2, 1}, {20, 11}},
         {-1, -1, -1, -1, 8}, {10, 1, 12, 11}},
    };
    for (const Case& c : cases) {
        Pool pool(16);
        H264ReorderDPB dpb(c.depth, 0, 0);
        std::vector<int> out;
        for (auto [poc, id] : c.pushes) {
            Frame* f = nullptr;
            dpb.push(poc, false, &pool.frames[id], f);
            out.push_back(idOf(f));
            if (f)
                f->release();
        }
        EXPECT_EQ(out, c.pushedOut) << c.name;
        std::vector<int> flushed;
        Frame* f = nullptr;
        while (dpb.flush(f))
            if (f) {
                flushed.push_back(idOf(f));
                f->release();
            }
        EXPECT_EQ(flushed, c.flushed) << c.name;
        EXPECT_FALSE(dpb.flush(f));
        for (const Counted& k : pool.frames)
            EXPECT_EQ(k.refs, 0) << c.name << " " << k.id;
    }
}

} // namespace
