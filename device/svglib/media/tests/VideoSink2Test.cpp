// svg::VideoSink2's first picture against the frame time: a live source hands its first packet
// over ahead of its time, and the element waits for that time before it shows the picture.
#include "device/svglib/media/VideoSink2.h"
#include "device/svglib/media/Packet.h"

#include <gtest/gtest.h>

namespace {

using svg::ticks;

constexpr ticks kMs{1000000};

struct Sent {
    const char* name;
    int32_t picStruct; // of the packet sent first
    ticks pts;         // the time it is sent with
    bool dueBefore;    // due at 100 ms before 1 s
    bool dueAt;        // due at 1 s
};

class VideoSink2FirstPictureTest : public ::testing::TestWithParam<Sent> {};

TEST_P(VideoSink2FirstPictureTest, isDueFromItsOwnTimeOn)
{
    svg::VideoSink2 sink;
    const unsigned char byte = 0;
    svg::ConstPacket first(&byte, 1);
    first.picStruct = GetParam().picStruct;
    sink.send(&first, GetParam().pts, 0, 0);
    // A later picture has no say: the first one decides.
    svg::ConstPacket later(&byte, 1);
    sink.send(&later, 2000 * kMs, 0, 0);
    EXPECT_EQ(sink.firstPictureDue(900 * kMs), GetParam().dueBefore);
    EXPECT_EQ(sink.firstPictureDue(1000 * kMs), GetParam().dueAt);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, VideoSink2FirstPictureTest,
    ::testing::Values(Sent{"aPictureAt1s", svg::PIC_STRUCT_FRAME, 1000 * kMs, false, true},
                      Sent{"anUntimedPictureThenOneAt2s", svg::PIC_STRUCT_FRAME, ticks::min(), false, false},
                      Sent{"aFlushThenAPictureAt2s", svg::PIC_STRUCT_FLUSH, 500 * kMs, false, false},
                      Sent{"aPushThenAPictureAt2s", svg::PIC_STRUCT_PUSH, 500 * kMs, false, false}),
    [](const ::testing::TestParamInfo<Sent>& i) { return std::string(i.param.name); });

TEST(VideoSink2Test, theFirstPictureOnceDueStaysDueUntilTheSinkIsReset)
{
    svg::VideoSink2 sink;
    EXPECT_TRUE(sink.firstPictureDue(0 * kMs)) << "nothing sent: nothing to hold back";
    sink.reset();
    const unsigned char byte = 0;
    svg::ConstPacket p(&byte, 1);
    sink.send(&p, 1000 * kMs, 0, 0);
    EXPECT_FALSE(sink.firstPictureDue(999 * kMs));
    EXPECT_TRUE(sink.firstPictureDue(1000 * kMs));
    EXPECT_TRUE(sink.firstPictureDue(500 * kMs)) << "a frame time that steps back does not hide it again";
    sink.reset();
    sink.send(&p, 3000 * kMs, 0, 0);
    EXPECT_FALSE(sink.firstPictureDue(2000 * kMs));
}

} // namespace
