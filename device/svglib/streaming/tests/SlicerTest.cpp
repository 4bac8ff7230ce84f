/*
 * Checks what the slicers share whatever the codec: the queue that ties times to byte positions,
 * the times given to units, the size and ownership of cells, and the cutting by NullSlicer and
 * FrameSlicer. Most tests use a NullSlicer, which hands out whatever is pending as one unit, so
 * one push followed by a pull makes one unit of known size. Times go in through setPTS before the
 * push they belong to and are read back from the pulled units. FrameSlicer serves where bytes must
 * pile up over several pushes, as it cuts only at startNewFrame.
 */
#include "device/svglib/streaming/Slicer.h"

#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/streaming/SlicerCodecs.h"
#include "device/svglib/streaming/tests/SlicerTestSupport.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using svg::MMSource2;
using slicertest::pullAll;
using slicertest::Unit;

namespace {

// Times are in nanoseconds, so this is one millisecond.
constexpr int64_t kMs = 1000000;
constexpr int64_t kNone = MMSource2::Slicer::kNoTime;

// Stream info for a rate of num/den frames per second. 25/1 gives 40,000,000 ns and 30/1 gives
// 33,333,333, as the division truncates. A num of 0 stands for an unknown rate and gets duration 0
// instead of a division by zero. The cast to 64 bits comes before the multiplication because a den
// such as 1001 times 1,000,000,000 doesn't fit in 32 bits.
std::shared_ptr<svg::VideoStreamInfo> video(uint32_t num, uint32_t den, int8_t reorder = 0, uint8_t interlaced = 0)
{
    auto v = std::make_shared<svg::VideoStreamInfo>();
    v->rateNum = num;
    v->rateDen = den;
    v->frameDuration = num ? svg::ticks(int64_t(den) * 1000000000 / num) : svg::ticks(0);
    v->reorderDepth = reorder;
    v->interlaced = interlaced;
    return v;
}

// The rate counts audio frames, not samples: 50/1 means frames of 20 ms. bitRate is in bits per
// second and matters for a stream whose rate is 0.
std::shared_ptr<svg::AudioStreamInfo> audio(uint32_t num, uint32_t den, uint32_t bitRate = 0)
{
    auto a = std::make_shared<svg::AudioStreamInfo>();
    a->rateNum = num;
    a->rateDen = den;
    a->frameDuration = num ? svg::ticks(int64_t(den) * 1000000000 / num) : svg::ticks(0);
    a->bitRate = bitRate;
    return a;
}

// One access unit a push through a NullSlicer without a parser; a time of nullopt pushes
// no time for that unit.
std::vector<Unit> feedUnits(MMSource2::Slicer& slicer, const std::vector<std::optional<int64_t>>& times,
                            uint32_t unitSize = 100)
{
    std::vector<uint8_t> bytes(unitSize, 0x55);
    std::vector<Unit> out;
    for (const auto& t : times) {
        // The time has to be set before the push, so that it belongs to the first byte of this
        // unit and not to the next one.
        if (t)
            slicer.setPTS(*t);
        slicer.push(bytes.data(), unitSize);
        // Pulling after every push keeps the units apart; a NullSlicer would join two pending
        // pushes into one.
        pullAll(slicer, out);
    }
    return out;
}

std::vector<int64_t> ptsOf(const std::vector<Unit>& units)
{
    std::vector<int64_t> r;
    for (const auto& u : units)
        r.push_back(u.pts);
    return r;
}

// ---- TSQueue ----

TEST(SlicerTSQueueTest, keepsThirtyTwoTimesAndReplacesTheSamePosition)
{
    MMSource2::Slicer::TSQueue q;
    // Entry i holds time 10 * i at position 100 * i. The last one kept is i = 31, time 310 at
    // position 3100; time 320 at 3200 finds the queue full. So a full queue refuses the new time
    // and keeps the oldest. The push at 3100 further down still works because it overwrites an
    // entry and needs no room.
    for (uint32_t i = 0; i < 33; ++i)
        q.push(int64_t(i) * 10, i * 100);
    EXPECT_EQ(q.count(), 32);
    EXPECT_EQ(q.get(10000), 310); // the 33rd time was dropped
    q.push(999, 3100);            // same position as the last entry: replaced
    EXPECT_EQ(q.count(), 32);
    EXPECT_EQ(q.get(3100), 999);
}

TEST(SlicerTSQueueTest, getsTheLastEntryAtOrBeforeAPosition)
{
    MMSource2::Slicer::TSQueue q;
    EXPECT_EQ(q.get(0), kNone);
    q.push(5, 10);
    EXPECT_EQ(q.get(9), kNone); // the first entry lies beyond
    q.push(7, 20);
    // Starts out true so that the check below proves get() wrote false.
    bool consumed = true;
    EXPECT_EQ(q.get(10, &consumed), 5);
    EXPECT_FALSE(consumed);
    EXPECT_EQ(q.get(19), 5);
    EXPECT_EQ(q.get(20), 7);
    EXPECT_EQ(q.get(1000), 7);
}

TEST(SlicerTSQueueTest, shiftMarksConsumedEntriesAndKeepsOnlyTheLastOfThem)
{
    MMSource2::Slicer::TSQueue q;
    q.push(1, 0);
    q.push(2, 10);
    q.push(3, 30);
    // Positions count from the start of the pending bytes, so removing 20 bytes moves every entry
    // down by 20. The last consumed entry has to stay: the bytes now at position 0 still belong to
    // time 2, pushed before them. The entry for position 0 has a successor among the consumed ones
    // and goes.
    q.shift(20); // 0 and 10 are consumed, 30 becomes 10
    EXPECT_EQ(q.count(), 2);
    bool consumed = false;
    EXPECT_EQ(q.get(0, &consumed), 2);
    EXPECT_TRUE(consumed);
    EXPECT_EQ(q.get(10, &consumed), 3);
    EXPECT_FALSE(consumed);
    // Position 10 now lies before the cut too, so time 3 becomes the last consumed entry and
    // replaces time 2.
    q.shift(11);
    EXPECT_EQ(q.count(), 1);
    EXPECT_EQ(q.get(0, &consumed), 3);
    EXPECT_TRUE(consumed);
}

// ---- timing ----

struct TimingCase {
    const char* name;
    std::shared_ptr<svg::StreamInfo> info;
    std::vector<std::optional<int64_t>> times;
    std::vector<int64_t> expected;
};

class SlicerTimingTest : public ::testing::TestWithParam<TimingCase> {};

TEST_P(SlicerTimingTest, timesAccessUnits)
{
    const TimingCase& c = GetParam();
    MMSource2::NullSlicer slicer(0, c.info, 65536);
    bool result = false;
    slicer.init(nullptr, result);
    // Every push gives one unit, so the two lists line up by index, and comparing whole vectors
    // also catches a missing or an extra unit.
    EXPECT_EQ(ptsOf(feedUnits(slicer, c.times)), c.expected);
}

// Progressive times are measured against the time the previous unit was given, not the one pushed:
// in progressiveJustUnderOneMs the third push is 40.999999 ms, less than 1 ms after the 40 ms
// handed out, so the unit gets 80 ms. For audio only lateness counts: 5 ms is 15 ms earlier than
// the expected 20 ms and still gives 20, while 30 ms is exactly half a frame late and is taken.
// Reordered video may go backwards, from 80 to 40 ms.
INSTANTIATE_TEST_SUITE_P(
    Rules, SlicerTimingTest,
    ::testing::Values(
        // Progressive video: repeated times are interpolated, a jump of 1 ms or more is taken.
        TimingCase{"progressive", video(25, 1), {0, 0, 0, 200 * kMs}, {0, 40 * kMs, 80 * kMs, 200 * kMs}},
        TimingCase{"progressiveBackwards", video(25, 1), {100 * kMs, 50 * kMs, 0}, {100 * kMs, 140 * kMs, 180 * kMs}},
        TimingCase{"progressiveJustUnderOneMs", video(25, 1), {0, kMs - 1, 40 * kMs + kMs - 1},
                   {0, 40 * kMs, 80 * kMs}},
        TimingCase{"progressiveOneMs", video(25, 1), {0, kMs}, {0, kMs}},
        // Audio: a time within half a frame of the expected one takes the expected one.
        TimingCase{"audio", audio(50, 1), {0, 5 * kMs, 30 * kMs, 100 * kMs},
                   {0, 20 * kMs, 40 * kMs, 100 * kMs}},
        TimingCase{"audioHalfFrame", audio(50, 1), {0, 30 * kMs}, {0, 30 * kMs}},
        // Reordered video: a unit without its own time gets none.
        TimingCase{"reordered", video(25, 1, 2), {0, std::nullopt, 80 * kMs, 40 * kMs}, {0, kNone, 80 * kMs, 40 * kMs}},
        // Interlaced video counts fields.
        TimingCase{"interlaced", video(25, 1, 0, 1), {0, 0, 0, 100 * kMs}, {0, 20 * kMs, 40 * kMs, 100 * kMs}},
        // Streams without a rate, and data streams, take every time as it is.
        TimingCase{"noRate", video(0, 0), {0, 0, 5}, {0, 0, 5}},
        TimingCase{"data", std::make_shared<svg::StreamInfo>(STREAM_TYPE_DATA), {0, 0, 7}, {0, 0, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SlicerTest, interlacedUnitsLastOneField)
{
    MMSource2::NullSlicer slicer(0, video(25, 1, 0, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    auto units = feedUnits(slicer, {0, 0});
    ASSERT_EQ(units.size(), 2u);
    // A frame at 25 fps lasts 40 ms and holds two fields, so each unit lasts 20 ms.
    EXPECT_EQ(units[1].duration, 20 * kMs);
}

TEST(SlicerTest, aFrameRateChangeKeepsTheNextExpectedTime)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    // The repeated zeros give 0, 40 and 80 ms and leave 120 ms as the next expected time. resetFPS
    // may change the spacing from there on but not that time, or the stream would jump at the
    // change.
    auto units = feedUnits(slicer, {0, 0, 0});
    slicer.resetFPS(50, 1);
    // These zeros lie before the last unit's time, so they don't pull the clock back.
    auto later = feedUnits(slicer, {0, 0});
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].pts, 120 * kMs); // where 25 fps put the fourth unit
    EXPECT_EQ(later[1].pts, 140 * kMs); // then spaced at 50 fps
    EXPECT_EQ(slicer.streamInfo()->frameDuration.count(), 20 * kMs);
}

TEST(SlicerTest, videoWithoutARateGetsThirtyFramesPerSecond)
{
    // Has to exist before resetFPS, whose warning it is meant to catch.
    LogCapture log(svg::loggerName(svg::MEDIA));
    MMSource2::NullSlicer slicer(0, video(0, 0), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    slicer.resetFPS(0, 0);
    EXPECT_EQ(slicer.streamInfo()->rateNum, 30u);
    // 1,000,000,000 / 30, with the fraction cut off.
    EXPECT_EQ(slicer.streamInfo()->frameDuration.count(), 33333333);
    EXPECT_NE(log.text().find("Video did not specify frame rate, using default of 30 fps"), std::string::npos);
}

TEST(SlicerTest, audioWithoutARateTakesItFromTheBitRate)
{
    MMSource2::NullSlicer slicer(0, audio(0, 0, 64000), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    // The unit size matters, because the frame duration is worked out from it: 20 ms makes the
    // rate 50/1. The default of 100 bytes would last 12.5 ms.
    auto units = feedUnits(slicer, {0, 0}, 160); // 160 bytes at 8,000 bytes per second: 20 ms
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(slicer.streamInfo()->rateNum, 50u);
    EXPECT_EQ(slicer.streamInfo()->rateDen, 1u);
    EXPECT_EQ(units[0].duration, 20 * kMs);
    EXPECT_EQ(units[1].pts, 20 * kMs);
}

TEST(SlicerTest, wallClockFollowsTheBytes)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    std::vector<Unit> out;
    uint8_t b[10] = {};
    slicer.push(b, 10); // no wall clock yet
    // Takes the first ten bytes out before the wall clock is set; left pending, they would join
    // the next push in a single unit and there would be nothing to compare.
    pullAll(slicer, out);
    slicer.setWallClock(777);
    slicer.push(b, 10);
    pullAll(slicer, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].wallClock, kNone);
    EXPECT_EQ(out[1].wallClock, 777);
}

TEST(SlicerTest, pushSIMarksOnlyTheNextPacket)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    // The mark is used up by the first packet pulled after it, so the second unit comes out
    // without it.
    slicer.pushSI();
    auto units = feedUnits(slicer, {0, 0});
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].hasInfo);
    EXPECT_FALSE(units[1].hasInfo);
}

TEST(SlicerTest, withoutAParserRequiredSequenceParametersHoldEverything)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 65536);
    slicer.setRequireSequenceParameters(true);
    bool result = false;
    slicer.init(nullptr, result);
    // The same video hands out a unit for every push in the "progressive" timing case; here the
    // requirement holds all of them back, as a NullSlicer finds no sequence parameters that could
    // meet it.
    EXPECT_TRUE(feedUnits(slicer, {0, 0, 0}).empty());
}

// ---- cells ----

struct BoundCase {
    const char* name;
    std::vector<uint32_t> pushes;
    std::vector<uint32_t> expectedUnits; // sizes pulled after the last push
    // Whether the drop must be logged. The test compares it both ways, so a warning for a frame
    // that fits is a failure too.
    bool warned;
};

class SlicerBoundTest : public ::testing::TestWithParam<BoundCase> {};

// A FrameSlicer keeps its bytes until marked, so the pushes add up in one cell.
TEST_P(SlicerBoundTest, dropsEverythingPendingPastTheMaximumCell)
{
    const BoundCase& c = GetParam();
    LogCapture log(svg::loggerName(svg::MEDIA));
    MMSource2::FrameSlicer slicer(0, video(25, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result); // maximum 4 MiB without a source
    // One buffer serves all pushes, so it has to be as long as the largest of them, one byte over
    // the maximum.
    std::vector<uint8_t> bytes(MMSource2::Slicer::kMaxCellSizeUninitialised + 1, 1);
    // This mark opens the frame and the one after the loop completes it. Without the second, even
    // a frame that fits would stay pending and give no unit.
    slicer.startNewFrame();
    for (uint32_t n : c.pushes)
        slicer.push(bytes.data(), n);
    slicer.startNewFrame();
    std::vector<Unit> out;
    pullAll(slicer, out);
    std::vector<uint32_t> sizes;
    for (const auto& u : out)
        sizes.push_back(uint32_t(u.bytes.size()));
    EXPECT_EQ(sizes, c.expectedUnits);
    EXPECT_EQ(log.text().find("Video frame too big (larger than 4194304 bytes), dropping the frame") !=
                  std::string::npos,
              c.warned);
}

// The limit is inclusive: 4,194,304 bytes pass and one more drops the frame. It applies to the sum
// of the pending pushes, as 4,194,000 + 305 is also one byte over. In overThenSmall the 10 bytes
// follow a drop without an opening mark, so the closing mark has no frame to complete.
INSTANTIATE_TEST_SUITE_P(
    Limits, SlicerBoundTest,
    ::testing::Values(BoundCase{"exactlyTheMaximum", {4194304}, {4194304}, false},
                      BoundCase{"oneByteOver", {4194305}, {}, true},
                      BoundCase{"overInTwoPushes", {4194000, 305}, {}, true},
                      // After the drop the slicer starts again: the next frame is marked anew.
                      BoundCase{"overThenSmall", {4194305, 10}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a FrameSlicer, a NullSlicer needs no mark after a drop: nothing stays pending, and the
// next push is a unit at once.
TEST(SlicerTest, aDropStartsANewCellWithTheNextPush)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    std::vector<uint8_t> big(MMSource2::Slicer::kMaxCellSizeUninitialised + 1, 1);
    slicer.push(big.data(), uint32_t(big.size()));
    EXPECT_EQ(slicer.pendingLength(), 0u);
    std::vector<Unit> out;
    pullAll(slicer, out);
    EXPECT_TRUE(out.empty());
    uint8_t small[10] = {9};
    slicer.push(small, 10);
    pullAll(slicer, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes.size(), 10u);
}

TEST(SlicerTest, packetsKeepTheirCellAfterTheSlicerMovesOn)
{
    auto slicer = std::make_unique<MMSource2::NullSlicer>(0, video(25, 1), 65536);
    bool result = false;
    slicer->init(nullptr, result);
    // Different fill bytes, so that the second push writing into the first packet's memory would
    // show.
    std::vector<uint8_t> a(40000, 0xA1), b(40000, 0xB2);
    MMSource2::SharedPacket first, second;
    int64_t wall = 0;
    slicer->push(a.data(), uint32_t(a.size()));
    ASSERT_TRUE(slicer->pull(first, wall));
    // 40,000 + 40,000 bytes are more than the 65,536 the slicer was built with.
    slicer->push(b.data(), uint32_t(b.size())); // does not fit: a new cell
    ASSERT_TRUE(slicer->pull(second, wall));
    // Destroying the slicer before the packets are read shows that each packet holds its own
    // reference to its cell. The last byte is checked as well, to cover the whole length.
    slicer.reset();
    EXPECT_EQ(first.data[0], 0xA1);
    EXPECT_EQ(first.data[39999], 0xA1);
    EXPECT_EQ(second.data[0], 0xB2);
    EXPECT_NE(first.buffer().get(), second.buffer().get());
}

struct CellCase {
    const char* name;
    uint32_t width, height, num, den;
    const char* platform; // null: init without a source
    uint32_t expected;
};

class SlicerCellSizeTest : public ::testing::TestWithParam<CellCase> {};

// The expected sizes match 1.5 bytes per pixel, rounded up to a power of two and held to a
// maximum. 320 x 240 gives 115,200 and so 131,072; 720 x 576 gives 622,080 and so 1,048,576. 1920
// x 1080 gives 3,110,400, which would need 4,194,304: it gets that only without a source and is
// held to 2 MiB or 1 MiB by the platform. With no frame rate the picture size isn't used, and the
// cell stays at the 65,536 given to the constructor.
TEST_P(SlicerCellSizeTest, sizesCellsFromThePicture)
{
    const CellCase& c = GetParam();
    auto info = video(c.num, c.den);
    info->width = c.width;
    info->height = c.height;
    MMSource2::NullSlicer slicer(0, info, 65536);
    // Built for every case but handed to init only when the case names a platform, as it is the
    // null source that selects the higher maximum.
    slicertest::PlatformSource source(c.platform ? c.platform : "");
    bool result = false;
    slicer.init(c.platform ? &source : nullptr, result);
    EXPECT_EQ(slicer.cellSize(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, SlicerCellSizeTest,
    ::testing::Values(CellCase{"hd30", 1920, 1080, 30, 1, "Generic", 2097152},
                      CellCase{"hd30Quendal", 1920, 1080, 30, 1, "Quendal", 1048576},
                      CellCase{"hd30QuendalT", 1920, 1080, 30, 1, "QuendalT", 1048576},
                      CellCase{"hd30NoSource", 1920, 1080, 30, 1, nullptr, 4194304},
                      CellCase{"sd25", 720, 576, 25, 1, "Generic", 1048576},
                      CellCase{"small", 320, 240, 25, 1, "Generic", 131072},
                      CellCase{"noRate", 1920, 1080, 0, 0, "Generic", 65536}),
    [](const auto& info) { return std::string(info.param.name); });

// A request is rounded up to a power of two, so 100,000 gives 131,072. The maximum itself,
// 2,097,152 with this source, is still granted; one byte more returns false and leaves the cell
// size as it was.
TEST(SlicerTest, checkNewCellSizeGrowsUpToTheMaximum)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 65536);
    slicertest::PlatformSource source;
    bool result = false;
    slicer.init(&source, result);
    EXPECT_TRUE(slicer.checkNewCellSize(100000));
    EXPECT_EQ(slicer.cellSize(), 131072u);
    EXPECT_TRUE(slicer.checkNewCellSize(2097152));
    EXPECT_FALSE(slicer.checkNewCellSize(2097153));
    EXPECT_EQ(slicer.cellSize(), 2097152u);
}

TEST(SlicerTest, nullSlicerCellStartsAtItsMinimum)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 200000);
    // 200,000 rounded up to a power of two. init hasn't run, so the constructor alone sets this
    // size.
    EXPECT_EQ(slicer.cellSize(), 262144u);
}

// ---- NullSlicer, FrameSlicer ----

TEST(NullSlicerTest, handsOutEverythingPendingAsOneUnit)
{
    MMSource2::NullSlicer slicer(0, video(25, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    MMSource2::SharedPacket packet;
    int64_t wall = 0;
    EXPECT_FALSE(slicer.pull(packet, wall));
    uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
    slicer.push(a, 3);
    slicer.push(b, 2);
    // The two pushes come out joined in order, and the pull takes everything, so the next one
    // returns false until more is pushed.
    ASSERT_TRUE(slicer.pull(packet, wall));
    EXPECT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.size), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(slicer.pull(packet, wall));
}

TEST(FrameSlicerTest, cutsAtMarksAndNeverHandsOutBytesFromBeforeADiscontinuity)
{
    MMSource2::FrameSlicer slicer(0, video(25, 1), 65536);
    bool result = false;
    slicer.init(nullptr, result);
    std::vector<Unit> out;
    const uint8_t a[4] = {'A', 'A', 'A', 'A'}, b[2] = {'B', 'B'}, c[3] = {'C', 'C', 'C'};
    slicer.startNewFrame();
    slicer.push(a, 4);
    pullAll(slicer, out);
    EXPECT_TRUE(out.empty()); // not marked complete yet
    slicer.startNewFrame();
    slicer.push(b, 2);
    pullAll(slicer, out);
    // BB has been opened by a mark but not completed. If it stayed pending, the startNewFrame that
    // follows would complete it and hand it out as a third unit between AAAA and CCC.
    slicer.signalDiscontinuity();
    slicer.startNewFrame();
    slicer.push(c, 3);
    slicer.startNewFrame();
    pullAll(slicer, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(std::string(out[0].bytes.begin(), out[0].bytes.end()), "AAAA");
    EXPECT_EQ(std::string(out[1].bytes.begin(), out[1].bytes.end()), "CCC");
}

} // namespace
