// Which buffer the capture takes, from the queue states a video output device reports.
#include "outsnap/Capture.h"

#include <gtest/gtest.h>

namespace {

struct Buf {
    uint32_t flags;
    long sec;
};

struct Case {
    const char* name;
    std::vector<Buf> bufs;
    bool onlyMapped;
    unsigned expected;
};

constexpr uint32_t Q = V4L2_BUF_FLAG_QUEUED;
constexpr uint32_t M = V4L2_BUF_FLAG_MAPPED;
constexpr long NOW = 1000;

class ChooseBufferTest : public ::testing::TestWithParam<Case> {};

TEST_P(ChooseBufferTest, picksTheBufferOnScreen)
{
    std::vector<v4l2_buffer> bufs;
    for (const Buf& b : GetParam().bufs) {
        v4l2_buffer v{};
        v.index = static_cast<uint32_t>(bufs.size());
        v.flags = b.flags;
        v.timestamp.tv_sec = b.sec;
        bufs.push_back(v);
    }
    timeval now{NOW, 0};
    EXPECT_EQ(outsnap::choose_buffer(bufs, now, GetParam().onlyMapped), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, ChooseBufferTest,
    ::testing::Values(
        // The latest of the queued buffers due after now is on screen next.
        Case{"latestFutureQueued", {{Q, NOW + 1}, {Q, NOW + 3}, {Q, NOW + 2}, {0, NOW - 5}}, false, 1},
        // Queued but due in the past, or with no timestamp, does not count as next.
        Case{"pastAndZeroAreNotNext", {{Q, NOW - 1}, {0, NOW - 9}, {Q, 0}}, false, 0},
        // Nothing due: the one before the oldest, when queued.
        Case{"beforeOldestWhenQueued", {{0, NOW - 3}, {Q, NOW - 2}, {0, NOW - 9}}, false, 1},
        // ... and the last one when the oldest is buffer 0.
        Case{"oldestFirstWrapsToLast", {{0, NOW - 9}, {0, NOW - 3}, {Q, NOW - 2}}, false, 2},
        // All dequeued, none queued for the future: buffer 0.
        Case{"noneQueuedTakesZero", {{0, NOW - 3}, {0, NOW - 2}, {0, NOW - 9}}, false, 0},
        // Equal timestamps: the first one is the oldest (so the one before it is the last).
        Case{"tieOnOldestTakesFirst", {{0, NOW - 5}, {Q, NOW - 5}, {Q, NOW - 1}}, false, 2},
        Case{"tieOnNextTakesFirst", {{0, 5}, {Q, NOW + 4}, {Q, NOW + 4}}, false, 1},
        // Only mapped buffers count where the hardware says so.
        Case{"unmappedFutureIgnored", {{M, NOW - 5}, {Q, NOW + 7}, {Q | M, NOW + 2}}, true, 2},
        Case{"unmappedOldestIgnored", {{Q | M, NOW - 2}, {Q, NOW - 99}, {M, NOW - 5}}, true, 0},
        Case{"unmappedBeforeOldestIgnored", {{Q | M, NOW - 2}, {Q, NOW - 7}, {M, NOW - 5}}, true, 0},
        Case{"noMappedBufferTakesZero", {{Q, NOW + 5}, {Q, NOW + 6}}, true, 0},
        Case{"singleBuffer", {{Q, NOW - 1}}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
