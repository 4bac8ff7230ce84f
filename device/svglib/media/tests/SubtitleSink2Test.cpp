// The subtitle sink's pages: which page a paint time gets, and which pages go.
#include "device/svglib/media/SubtitleSink2.h"

#include "device/svglib/media/Packet.h"
#include "device/svglib/paint/PaintTypes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using svg::ticks;

// Adds hand-made pages to a sink and asks it for the page at chosen times, checking the answer and
// how many pages are left. A lookup also changes the sink: it drops pages that are over or
// replaced, so each test asks with times that do not go back. A page counts from its start up to,
// but not including, its end. Times are whole seconds, written as multiples of kS nanoseconds.
constexpr int64_t kS = 1000000000;

// Without regions a page has times but nothing to draw. The region's x is the start in seconds.
std::unique_ptr<svg::SubtitlePage> page(int64_t start, int64_t end, bool regions = true)
{
    auto p = std::make_unique<svg::SubtitlePage>();
    p->start = ticks(start);
    p->end = ticks(end);
    if (regions) {
        svg::SubtitleRegion r;
        r.x = static_cast<int32_t>(start / kS);
        p->regions.push_back(std::move(r));
    }
    return p;
}

TEST(SubtitleSink2Test, givesThePageInForceAndDropsThosePassed)
{
    svg::SubtitleSink2 sink;
    sink.addPage(page(1 * kS, 3 * kS));
    sink.addPage(page(5 * kS, 7 * kS));
    // A time before the first page gives nothing and drops nothing.
    EXPECT_EQ(sink.subtitlePageAt(ticks(0)), nullptr);
    EXPECT_EQ(sink.pageCount(), 2u);
    const svg::SubtitlePage* p = sink.subtitlePageAt(ticks(2 * kS));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->start, ticks(1 * kS));
    EXPECT_EQ(sink.subtitlePageAt(ticks(4 * kS)), nullptr);
    EXPECT_EQ(sink.pageCount(), 1u); // the first page is gone
    p = sink.subtitlePageAt(ticks(5 * kS));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->start, ticks(5 * kS));
    // The end is exclusive: at 7 s the page of 5 to 7 s is already gone.
    EXPECT_EQ(sink.subtitlePageAt(ticks(7 * kS)), nullptr);
    EXPECT_EQ(sink.pageCount(), 0u);
}

TEST(SubtitleSink2Test, aPageStartingAtTheTimeWinsOverOneStillRunning)
{
    svg::SubtitleSink2 sink;
    sink.addPage(page(1 * kS, 10 * kS));
    sink.addPage(page(4 * kS, 6 * kS));
    const svg::SubtitlePage* p = sink.subtitlePageAt(ticks(4 * kS));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->start, ticks(4 * kS));
    // The older page is dropped although it would run until 10 s.
    EXPECT_EQ(sink.pageCount(), 1u);
}

TEST(SubtitleSink2Test, aPageWithoutRegionsShowsNothingButEndsThePreviousOne)
{
    svg::SubtitleSink2 sink;
    sink.addPage(page(1 * kS, 10 * kS));
    sink.addPage(page(3 * kS, 10 * kS, false));
    EXPECT_NE(sink.subtitlePageAt(ticks(2 * kS)), nullptr);
    EXPECT_EQ(sink.subtitlePageAt(ticks(3 * kS)), nullptr);
    EXPECT_EQ(sink.subtitlePageAt(ticks(4 * kS)), nullptr);
    EXPECT_EQ(sink.pageCount(), 1u); // the empty page stays until it is passed
}

TEST(SubtitleSink2Test, aSecondPageOfTheSameStartReplacesTheFirst)
{
    svg::SubtitleSink2 sink;
    sink.addPage(page(1 * kS, 2 * kS));
    sink.addPage(page(1 * kS, 5 * kS));
    // The replacement happens in addPage, before any lookup.
    EXPECT_EQ(sink.pageCount(), 1u);
    // At 3 s the first page, ending at 2 s, would give nothing.
    const svg::SubtitlePage* p = sink.subtitlePageAt(ticks(3 * kS));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->end, ticks(5 * kS));
}

TEST(SubtitleSink2Test, withoutADecoderPacketsAreIgnoredAndTheModelGivesNothing)
{
    svg::SubtitleSink2 sink;
    EXPECT_FALSE(sink.hasDecoder());
    const unsigned char bytes[] = {'x'};
    svg::ConstPacket packet(bytes, 1);
    sink.send(&packet, ticks(0), 0, 0);
    EXPECT_EQ(sink.pageCount(), 0u);
    bool stop = true, push = true;
    EXPECT_EQ(sink.sendModel(&packet, false, stop, push), nullptr);
    EXPECT_EQ(sink.getPipeDepth(), 0u);
    // init reports failure through its result when it gets no usable setup.
    EXPECT_FALSE(sink.init(nullptr, 0, 640, 360, "", nullptr, nullptr, "x"));
}

} // namespace
