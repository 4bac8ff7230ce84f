#include "device/svglib/dom/TopLevel.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(TopLevelHooksTest, garbageCollectionIsWantedOnlyPastTheThreshold)
{
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    root.addActivity(2000);
    EXPECT_FALSE(root.requireGC());
    root.addActivity();
    EXPECT_TRUE(root.requireGC());
}

// The stock-picture cache and the raster font cache belong to other parts of the engine; the
// runtime root makes, empties, flushes and frees them through its hooks, and does without them.
struct Counts {
    static Counts& get()
    {
        static Counts c;
        return c;
    }
    int made = 0, cleared = 0, freed = 0, fontFlushes = 0;
};

TEST(TopLevelHooksTest, stockPicturesAndTheFontCacheAreReachedThroughTheirHooks)
{
    Counts::get() = Counts();
    svg::TopLevel::ms_pfnNewPixbufFactory = [] {
        ++Counts::get().made;
        return reinterpret_cast<svg::PixbufFactory*>(0x40);
    };
    svg::TopLevel::ms_pfnClearPixbufFactory = [](svg::PixbufFactory*) { ++Counts::get().cleared; };
    svg::TopLevel::ms_pfnDeletePixbufFactory = [](svg::PixbufFactory*) { ++Counts::get().freed; };
    auto* const installedFlush = svg::TopLevel::ms_pfnClearFontCache;
    svg::TopLevel::ms_pfnClearFontCache = [] { ++Counts::get().fontFlushes; };
    {
        rttest::Runtime rt;
        EXPECT_EQ(rt.root.stockPictures(), reinterpret_cast<svg::PixbufFactory*>(0x40));
        ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg'/>"));
        rt.root.clearAllCache(nullptr);
        EXPECT_EQ(rt.doc()->cacheClears, 1);
        rt.root.close();
    }
    svg::TopLevel::ms_pfnNewPixbufFactory = nullptr;
    svg::TopLevel::ms_pfnClearPixbufFactory = nullptr;
    svg::TopLevel::ms_pfnDeletePixbufFactory = nullptr;
    svg::TopLevel::ms_pfnClearFontCache = installedFlush;
    EXPECT_EQ(Counts::get().made, 1);
    EXPECT_EQ(Counts::get().cleared, 1);
    EXPECT_EQ(Counts::get().freed, 1);
    EXPECT_EQ(Counts::get().fontFlushes, 1);
    // Without the hooks nothing is made and nothing breaks.
    rttest::Runtime bare;
    EXPECT_EQ(bare.root.stockPictures(), nullptr);
    bare.root.clearAllCache(nullptr);
    bare.root.close();
}

TEST(TopLevelHooksTest, outgoingReportsDrainInTheOrderTheyWereQueued)
{
    svg::RenderLock lock;
    svg::TopLevel root(&lock);
    auto dev = std::make_shared<svg::HIDDevice>(svg::HIDDevice{2});
    for (int id : {1, 2, 3})
        root.pushOutgoingReport(
            std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_OUTPUT, svg::UTCClockValue(), dev, id));
    std::vector<int> ids;
    root.drainOutgoingReports(
        [&](const std::shared_ptr<svg::OrderedReport>& r) { ids.push_back(static_cast<svg::HIDReport&>(*r).reportId); });
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    ids.clear();
    root.drainOutgoingReports([&](const std::shared_ptr<svg::OrderedReport>&) { ids.push_back(0); });
    EXPECT_TRUE(ids.empty());
}

} // namespace
