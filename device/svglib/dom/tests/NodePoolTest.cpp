#include "device/svglib/dom/NodePool.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using svg::NodePool;

// Sizes at the edges of the classes, and those of common element kinds.
const size_t kSizes[] = {1, 15, 16, 17, 48, 904, 1376, 1848, 2872, NodePool::kMaxBlock - 1, NodePool::kMaxBlock};

// The blocks of `size` that one slab holds.
size_t blocksPerSlab(size_t size)
{
    size_t rounded = (size + NodePool::kGranule - 1) / NodePool::kGranule * NodePool::kGranule;
    return (NodePool::kSlabBytes - NodePool::kSlabHeaderBytes) / rounded;
}

class NodePoolSizeTest : public testing::TestWithParam<size_t> {};

TEST_P(NodePoolSizeTest, blocksAreAlignedDisjointAndReusedLastFreedFirst)
{
    const size_t size = GetParam();
    NodePool pool;
    // More than a slab's worth, so the class takes a second slab.
    const size_t count = blocksPerSlab(size) + 3;
    std::vector<unsigned char*> blocks;
    for (size_t i = 0; i < count; ++i) {
        auto* p = static_cast<unsigned char*>(pool.allocate(size));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << "block " << i;
        memset(p, static_cast<int>(i & 0xff), size);
        blocks.push_back(p);
    }
    // Each block still holds its own fill: none overlaps another.
    for (size_t i = 0; i < count; ++i)
        for (size_t b = 0; b < size; b += size / 4 + 1)
            ASSERT_EQ(blocks[i][b], i & 0xff) << "block " << i << " byte " << b;
    EXPECT_EQ(pool.stats(size).liveBlocks, count);
    EXPECT_EQ(pool.stats(size).slabs, 2u);
    EXPECT_EQ(pool.stats().classesUsed, 1u);

    pool.deallocate(blocks[5], size);
    pool.deallocate(blocks[2], size);
    EXPECT_EQ(pool.allocate(size), blocks[2]);
    EXPECT_EQ(pool.allocate(size), blocks[5]);
    for (unsigned char* p : blocks)
        pool.deallocate(p, size);
    EXPECT_EQ(pool.stats(size).liveBlocks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NodePoolSizeTest, testing::ValuesIn(kSizes));

TEST(NodePoolTest, sizesAboveTheLargestClassGoToTheGlobalHeap)
{
    NodePool pool;
    for (size_t size : {NodePool::kMaxBlock + 1, size_t(10000), NodePool::kSlabBytes * 2}) {
        void* p = pool.allocate(size);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        memset(p, 0x5a, size);
        EXPECT_EQ(pool.stats().slabs, 0u) << size;
        EXPECT_EQ(pool.stats(size).liveBlocks, 0u) << size;
        pool.deallocate(p, size);
    }
    pool.deallocate(nullptr, 100);
    EXPECT_EQ(pool.stats().slabs, 0u);
}

// Fills three slabs of one class and one block of another, then frees the three slabs' blocks.
struct ThreeSlabs {
    static constexpr size_t kSize = 1376;
    explicit ThreeSlabs(NodePool& pool) : pool(pool)
    {
        for (size_t i = 0; i < blocksPerSlab(kSize) * 3; ++i)
            blocks.push_back(pool.allocate(kSize));
        small = pool.allocate(64);
        EXPECT_EQ(pool.stats(kSize).slabs, 3u);
        EXPECT_EQ(pool.stats(kSize).emptySlabs, 0u);
        for (void* p : blocks)
            pool.deallocate(p, kSize);
    }
    ~ThreeSlabs() { pool.deallocate(small, 64); }
    NodePool& pool;
    std::vector<void*> blocks;
    void* small;
};

TEST(NodePoolTest, emptySlabsGoBackExceptOneSpareAClass)
{
    NodePool pool(std::chrono::nanoseconds(0));
    {
        ThreeSlabs fill(pool);
        NodePool::Stats after = pool.stats(ThreeSlabs::kSize);
        EXPECT_EQ(after.slabs, 1u);
        EXPECT_EQ(after.emptySlabs, 1u);
        EXPECT_EQ(after.liveBlocks, 0u);
        EXPECT_EQ(pool.stats().reserveSlabs, 0u);
        // The other class is untouched.
        EXPECT_EQ(pool.stats(64).slabs, 1u);
        EXPECT_EQ(pool.stats(64).liveBlocks, 1u);

        // The spare serves the next document without a new slab.
        void* again = pool.allocate(ThreeSlabs::kSize);
        EXPECT_EQ(pool.stats(ThreeSlabs::kSize).slabs, 1u);
        EXPECT_EQ(pool.stats(ThreeSlabs::kSize).emptySlabs, 0u);
        pool.deallocate(again, ThreeSlabs::kSize);
    }
    EXPECT_EQ(pool.stats().slabs, 2u);
    EXPECT_EQ(pool.stats().emptySlabs, 2u);
}

TEST(NodePoolTest, emptySlabsWaitInTheReserveForAnyClassUntilTrimmed)
{
    NodePool pool(std::chrono::hours(1));
    ThreeSlabs fill(pool);
    EXPECT_EQ(pool.stats(ThreeSlabs::kSize).slabs, 1u);
    EXPECT_EQ(pool.stats().reserveSlabs, 2u);
    // Another class takes a reserved slab instead of a new one.
    std::vector<void*> big;
    for (size_t i = 0; i < blocksPerSlab(4000) + 1; ++i)
        big.push_back(pool.allocate(4000));
    EXPECT_EQ(pool.stats(4000).slabs, 2u);
    EXPECT_EQ(pool.stats().reserveSlabs, 0u);
    for (void* p : big)
        pool.deallocate(p, 4000);
    EXPECT_EQ(pool.stats().reserveSlabs, 1u);
    // Younger than the pool's age: kept; trimmed with a shorter one: given back.
    pool.trim();
    EXPECT_EQ(pool.stats().reserveSlabs, 1u);
    pool.trim(std::chrono::nanoseconds(0));
    EXPECT_EQ(pool.stats().reserveSlabs, 0u);
    EXPECT_EQ(pool.stats().slabs, 3u); // each class's spare, and the small block's
}

TEST(NodePoolTest, aSlabHalfFreedKeepsServingFromItsHoles)
{
    NodePool pool;
    const size_t size = 2872;
    const size_t perSlab = blocksPerSlab(size);
    std::vector<void*> blocks;
    for (size_t i = 0; i < perSlab * 2; ++i)
        blocks.push_back(pool.allocate(size));
    ASSERT_EQ(pool.stats(size).slabs, 2u);
    // Every other block of both slabs: both stay, and refilling takes no third.
    for (size_t i = 0; i < blocks.size(); i += 2)
        pool.deallocate(blocks[i], size);
    EXPECT_EQ(pool.stats(size).slabs, 2u);
    std::set<void*> refilled;
    for (size_t i = 0; i < blocks.size(); i += 2)
        refilled.insert(pool.allocate(size));
    EXPECT_EQ(pool.stats(size).slabs, 2u);
    for (size_t i = 0; i < blocks.size(); i += 2)
        EXPECT_EQ(refilled.count(blocks[i]), 1u) << i;
    for (void* p : blocks)
        pool.deallocate(p, size);
    EXPECT_EQ(pool.stats(size).slabs, 1u);
}

TEST(NodePoolTest, aBlockFreedWithTheSizeOfAnotherClassStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    NodePool pool;
    void* p = pool.allocate(1376);
    EXPECT_DEATH(pool.deallocate(p, 904), "");
    pool.deallocate(p, 1370); // the same class: fine
    EXPECT_EQ(pool.stats().liveBlocks, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds pool as well: a released block, and the part of a slab not handed out yet,
// are poisoned until the pool hands them out.
TEST(NodePoolTest, underTheAddressSanitizerFreeBlocksArePoisonedUntilHandedOut)
{
    NodePool pool;
    auto* a = static_cast<char*>(pool.allocate(48));
    auto* b = static_cast<char*>(pool.allocate(48));
    EXPECT_EQ(__asan_region_is_poisoned(a, 48), nullptr);
    EXPECT_EQ(__asan_region_is_poisoned(b, 48), nullptr);
    EXPECT_TRUE(__asan_address_is_poisoned(b + 48)) << "the slab's untouched tail";
    pool.deallocate(a, 48);
    EXPECT_TRUE(__asan_address_is_poisoned(a));
    EXPECT_TRUE(__asan_address_is_poisoned(a + 47));
    EXPECT_EQ(pool.allocate(48), a);
    EXPECT_EQ(__asan_region_is_poisoned(a, 48), nullptr);
    pool.deallocate(a, 48);
    pool.deallocate(b, 48);
}

// What the poisoning is for: a node used after its tree is gone, and a block freed twice, stop
// the program with the sanitizer's report.
TEST(NodePoolTest, underTheAddressSanitizerANodeUsedAfterItsDeleteIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto readAfterClose = [] {
        const volatile char* element;
        {
            svg::XMLDocument doc;
            if (!domtest::parseText(doc, "<svg xmlns='http://www.w3.org/2000/svg'><rect/></svg>"))
                return;
            element = reinterpret_cast<const volatile char*>(doc.documentElement());
        }
        (void)element[8];
    };
    EXPECT_DEATH(readAfterClose(), "use-after-poison|heap-use-after-free");
    NodePool pool;
    void* p = pool.allocate(904);
    pool.deallocate(p, 904);
    EXPECT_DEATH(pool.deallocate(p, 904), "use-after-poison");
}
#endif

TEST(NodePoolTest, blocksFreedOnAnotherThreadReturnToTheirSlab)
{
    NodePool pool;
    const size_t size = 904;
    std::vector<void*> blocks;
    for (size_t i = 0; i < blocksPerSlab(size) * 2; ++i)
        blocks.push_back(pool.allocate(size));
    std::thread([&] {
        for (void* p : blocks)
            pool.deallocate(p, size);
    }).join();
    EXPECT_EQ(pool.stats(size).liveBlocks, 0u);
    EXPECT_EQ(pool.stats(size).slabs, 1u);
}

// Threads hand blocks to each other through a shared queue while making their own: the counts
// add up, and (under ThreadSanitizer) the handover is race-free.
TEST(NodePoolTest, threadsAllocatingAndFreeingEachOthersBlocksKeepTheCountsRight)
{
    NodePool pool;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    std::mutex queueLock;
    std::vector<std::pair<void*, size_t>> queue;
    std::atomic<int> freed{0};
    auto work = [&](int seed) {
        for (int i = 0; i < kRounds; ++i) {
            size_t size = kSizes[(seed + i) % std::size(kSizes)];
            auto* p = static_cast<unsigned char*>(pool.allocate(size));
            p[0] = static_cast<unsigned char>(i);
            p[size - 1] = static_cast<unsigned char>(i);
            std::pair<void*, size_t> other{nullptr, 0};
            {
                std::lock_guard<std::mutex> hold(queueLock);
                queue.emplace_back(p, size);
                if (queue.size() > 8) {
                    other = queue.front();
                    queue.erase(queue.begin());
                }
            }
            if (other.first) {
                pool.deallocate(other.first, other.second);
                ++freed;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(work, t * 7);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(pool.stats().liveBlocks, queue.size());
    EXPECT_EQ(freed + queue.size(), size_t(kThreads * kRounds));
    for (auto& [p, size] : queue)
        pool.deallocate(p, size);
    EXPECT_EQ(pool.stats().liveBlocks, 0u);
    EXPECT_EQ(pool.stats().emptySlabs, pool.stats().slabs);
}

// Every element kind the factory makes, with text and a comment, parsed, copied and freed: each
// node goes back to the class it came from (a delete that saw another size than the allocation's
// would move a count from one class to another, or stop the program).
TEST(NodePoolTest, everyNodeKindIsFreedWithTheSizeItWasMadeWith)
{
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
                       "<!-- a comment --><foreign xmlns='urn:x'>plain</foreign>";
    for (int kind = 1; kind < svg::SVG_ELEMENT_COUNT; ++kind) {
        std::string name = svg::aElementToString[kind];
        if (name == "script" || name == "handler" || name.find(':') != std::string::npos)
            continue; // the script kinds open the script module; prefixed names need their namespace
        text += "<g><" + name + ">t</" + name + "></g>";
    }
    text += "</svg>";

    auto liveByClass = [] {
        std::vector<size_t> live;
        for (size_t size = NodePool::kGranule; size <= NodePool::kMaxBlock; size += NodePool::kGranule)
            live.push_back(NodePool::nodes().stats(size).liveBlocks);
        return live;
    };
    const std::vector<size_t> before = liveByClass();
    size_t liveBefore = NodePool::nodes().stats().liveBlocks;
    {
        svg::XMLDocument doc;
        ASSERT_TRUE(domtest::parseText(doc, text));
        size_t parsed = NodePool::nodes().stats().liveBlocks - liveBefore;
        EXPECT_GT(parsed, size_t(2 * svg::SVG_ELEMENT_COUNT));
        svg::XMLDocument other;
        other.setDocumentElement(
            static_cast<svg::XMLElement*>(doc.documentElement()->clone(nullptr, true, &other, nullptr)));
        EXPECT_EQ(NodePool::nodes().stats().liveBlocks - liveBefore, 2 * parsed);
    }
    EXPECT_EQ(liveByClass(), before);
}

// A large tree's slabs wait in the reserve when it is closed, and leave it once small documents
// are closed a while later.
TEST(NodePoolTest, aLargeDocumentsSlabsGoBackAsSmallDocumentsCloseAfterIt)
{
    NodePool::nodes().trim(std::chrono::nanoseconds(0));
    std::string text = "<svg xmlns='http://www.w3.org/2000/svg'>";
    for (int i = 0; i < 2000; ++i)
        text += "<g><rect width='1' height='1'/></g>";
    text += "</svg>";
    const size_t slabsBefore = NodePool::nodes().stats().slabs;
    {
        svg::XMLDocument large;
        ASSERT_TRUE(domtest::parseText(large, text));
        EXPECT_GE(NodePool::nodes().stats().slabs, slabsBefore + 4);
    }
    EXPECT_GE(NodePool::nodes().stats().reserveSlabs, 2u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (NodePool::nodes().stats().reserveSlabs > 0 && std::chrono::steady_clock::now() < deadline) {
        svg::XMLDocument small;
        ASSERT_TRUE(domtest::parseText(small, "<svg xmlns='http://www.w3.org/2000/svg'><rect/></svg>"));
        std::this_thread::yield();
    }
    EXPECT_EQ(NodePool::nodes().stats().reserveSlabs, 0u);
}

} // namespace
