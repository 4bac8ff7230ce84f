// Decoder timing models: output order, repeats, field pairs, delay pipes, time repair.
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/CodecModel.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using svg::MMSource2;
using svg::ticks;

// Times in these tests are nanoseconds: 1000000000 / 25 = 40000000 for a frame, and half of that
// for a field.
constexpr int64_t kFrame = 40000000; // 25 frames/s
constexpr int64_t kField = 20000000;

svg::VideoStreamInfo video(QOVCodecType codec, bool interlaced = false, int8_t reorder = -1)
{
    svg::VideoStreamInfo v(codec);
    v.rateNum = 25;
    v.rateDen = 1;
    v.interlaced = interlaced ? 1 : 0;
    v.reorderDepth = reorder;
    return v;
}

// Carries no data, since the tests look only at timing and picture attributes. The duration is one
// video frame even in the audio tests, where the expected steps follow the stream's rate instead.
svg::ConstPacket packet(int64_t pts, int32_t frameType = 0, int32_t picStruct = 0, int32_t poc = svg::kPocNone)
{
    svg::ConstPacket p(nullptr, 0);
    p.pts = ticks(pts);
    p.duration = ticks(kFrame);
    p.frameType = frameType;
    p.picStruct = picStruct;
    p.poc = poc;
    return p;
}

// Zero is also a valid time, so pts says something only when frame is true.
struct Out {
    bool frame = false;
    int64_t pts = 0;
    int32_t picStruct = 0;
    bool stop = false;
    bool pushPending = false;
};

// Copies the values out of the returned frame at once, so a result can still be compared after
// later sends. A null return leaves frame false and pts 0, while stop and pushPending carry what
// the model wrote.
Out sendTo(MMSource2::CodecModel& model, const svg::Packet& p, bool discontinuity = false)
{
    Out o;
    const svg::Frame* f = model.send(&p, discontinuity, o.stop, o.pushPending);
    if (f) {
        o.frame = true;
        o.pts = f->pts.count();
        o.picStruct = f->picStruct;
    }
    return o;
}

TEST(CodecModelTest, factoryPicksTheModelOfTheCodec)
{
    // The object returned by the factory lives until the end of the whole expression, long enough
    // for the cast to look at it.
    EXPECT_NE(dynamic_cast<MMSource2::IPBFrameCodec*>(MMSource2::CodecModel::factory(video(QOV_CODEC_MPEG2), 0).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<MMSource2::IPBFrameCodec*>(MMSource2::CodecModel::factory(video(QOV_CODEC_WMV3), 0).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<MMSource2::POCFrameCodec*>(MMSource2::CodecModel::factory(video(QOV_CODEC_HEVC), 1).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<MMSource2::ARFFrameCodec*>(MMSource2::CodecModel::factory(video(QOV_CODEC_AV1), 0).get()),
              nullptr);
    auto mjpeg = MMSource2::CodecModel::factory(video(QOV_CODEC_MJPEG), 0);
    EXPECT_NE(dynamic_cast<MMSource2::BasicCodec*>(mjpeg.get()), nullptr);
    // The cast above would also succeed for a class derived from BasicCodec, so the delay pipe is
    // ruled out separately.
    EXPECT_EQ(dynamic_cast<MMSource2::DelayPipeCodec*>(mjpeg.get()), nullptr);
    auto piped = MMSource2::CodecModel::factory(video(QOV_CODEC_MJPEG, false, 2), 1);
    ASSERT_NE(dynamic_cast<MMSource2::DelayPipeCodec*>(piped.get()), nullptr);
    // Reorder depth 2 plus the factory's delay of 1.
    EXPECT_EQ(piped->getPipeDepth(), 3);
    svg::AudioStreamInfo pcm(QOV_CODEC_PCM);
    EXPECT_NE(dynamic_cast<MMSource2::PCMAudioCodec*>(MMSource2::CodecModel::factory(pcm, 0).get()), nullptr);
    EXPECT_NE(dynamic_cast<MMSource2::DelayPipeCodec*>(MMSource2::CodecModel::factory(pcm, 2).get()), nullptr);
}

// An anchor is held until the next anchor or the flush pushes it out. P1 releases I (0), each B
// passes straight through (1, 2), P2 releases P1 (3) and the flush releases P2 (6).
TEST(CodecModelTest, anchorsLeaveOneAnchorLateAndBFramesAtOnce)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_MPEG2), 0);
    // Decode order I P1 B B P2, then one flush packet.
    std::vector<Out> outs;
    outs.push_back(sendTo(*model, packet(0, svg::FRAME_TYPE_I)));
    outs.push_back(sendTo(*model, packet(3 * kFrame, svg::FRAME_TYPE_P)));
    outs.push_back(sendTo(*model, packet(1 * kFrame, svg::FRAME_TYPE_B)));
    outs.push_back(sendTo(*model, packet(2 * kFrame, svg::FRAME_TYPE_B)));
    outs.push_back(sendTo(*model, packet(6 * kFrame, svg::FRAME_TYPE_P)));
    outs.push_back(sendTo(*model, svg::FlushPacket(0)));
    EXPECT_FALSE(outs[0].frame);
    const int64_t expected[] = {0, 1 * kFrame, 2 * kFrame, 3 * kFrame, 6 * kFrame};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(outs[i + 1].frame) << i;
        EXPECT_EQ(outs[i + 1].pts, expected[i]) << i;
    }
}

TEST(CodecModelTest, aSkippedPictureGivesNoOutputAndLeavesTheAnchors)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_MPEG2), 0);
    EXPECT_FALSE(sendTo(*model, packet(0, svg::FRAME_TYPE_I)).frame);
    EXPECT_FALSE(sendTo(*model, packet(kFrame, svg::FRAME_TYPE_P, 0, svg::kPocSkip)).frame);
    // The I frame is still the previous anchor.
    Out o = sendTo(*model, packet(2 * kFrame, svg::FRAME_TYPE_P));
    ASSERT_TRUE(o.frame);
    EXPECT_EQ(o.pts, 0);
}

TEST(CodecModelTest, delayPipeHandsFramesOutAfterItsDepth)
{
    MMSource2::DelayPipe pipe(2);
    svg::Frame a, b, c, d, e;
    a.pts = ticks(1);
    b.pts = ticks(2);
    c.pts = ticks(3);
    d.pts = ticks(4);
    e.pts = ticks(5);
    // Starts as true so that the check after the first push proves that the pipe clears it.
    bool stop = true;
    EXPECT_EQ(pipe.push(&a, false, stop), nullptr);
    EXPECT_FALSE(stop);
    EXPECT_EQ(pipe.push(&b, false, stop), nullptr);
    const svg::Frame* out = pipe.push(&c, false, stop);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pts.count(), 1);
    out = pipe.push(&d, false, stop);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->pts.count(), 2);
    // The pipe still holds times 3 and 4, so an ordinary push would return 3. With the flag set
    // nothing comes out.
    EXPECT_EQ(pipe.push(&e, true, stop), nullptr);
}

TEST(CodecModelTest, theEndDrainsReorderBufferThenPipe)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_MPEG2), 1);
    EXPECT_FALSE(sendTo(*model, packet(0, svg::FRAME_TYPE_I)).frame);
    // X (the I frame) enters the pipe, Y (P1) stays in the reorder state.
    EXPECT_FALSE(sendTo(*model, packet(kFrame, svg::FRAME_TYPE_P)).frame);
    Out first = sendTo(*model, svg::FlushPacket(0));
    ASSERT_TRUE(first.frame);
    EXPECT_EQ(first.pts, 0);
    Out second = sendTo(*model, svg::FlushPacket(0));
    ASSERT_TRUE(second.frame);
    EXPECT_EQ(second.pts, kFrame);
    // The last frame and the stop signal never share a call here: stop comes with the following
    // flush, without a frame.
    EXPECT_FALSE(second.stop);
    Out third = sendTo(*model, svg::FlushPacket(0));
    EXPECT_FALSE(third.frame);
    EXPECT_TRUE(third.stop);
}

// With no delay and no reordering a frame leaves on the send that brought it, so nothing is left
// for the flush to drain.
TEST(CodecModelTest, theBasicModelStopsAtTheFirstFlushWithoutRepeats)
{
    svg::AudioStreamInfo aac(QOV_CODEC_AAC);
    aac.rateNum = 48000;
    aac.rateDen = 1024;
    auto model = MMSource2::CodecModel::factory(aac, 0);
    EXPECT_TRUE(sendTo(*model, packet(0)).frame);
    Out end = sendTo(*model, svg::FlushPacket(0));
    EXPECT_FALSE(end.frame);
    EXPECT_TRUE(end.stop);
}

TEST(CodecModelTest, fieldPairsBecomeOneFrameWithTheSmallerOrderCount)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_MPEG2, true), 0);
    // A top field followed by a frame: the field is dropped, the frame modelled.
    EXPECT_FALSE(sendTo(*model, packet(0, svg::FRAME_TYPE_I, svg::PIC_STRUCT_TOP_FIELD)).frame);
    // No output here is what shows the lone field was dropped: as an anchor it would have been
    // released by this frame.
    EXPECT_FALSE(sendTo(*model, packet(kFrame, svg::FRAME_TYPE_I, svg::PIC_STRUCT_FRAME)).frame);
    // A top field and its second field: one frame, structure 3, leaving with the next anchor.
    EXPECT_FALSE(sendTo(*model, packet(2 * kFrame, svg::FRAME_TYPE_P, svg::PIC_STRUCT_TOP_FIELD)).frame);
    svg::ConstPacket second = packet(2 * kFrame + kField, svg::FRAME_TYPE_P, svg::PIC_STRUCT_BOTTOM_FIELD);
    // Marks the packet as completing the field before it; picStruct alone is not the only input
    // the test sets for a pair.
    second.secondField = true;
    Out o = sendTo(*model, second);
    ASSERT_TRUE(o.frame); // the frame at kFrame leaves as the previous anchor
    EXPECT_EQ(o.pts, kFrame);
    Out paired = sendTo(*model, packet(3 * kFrame, svg::FRAME_TYPE_P, svg::PIC_STRUCT_FRAME));
    ASSERT_TRUE(paired.frame);
    EXPECT_EQ(paired.picStruct, svg::PIC_STRUCT_TOP_BOTTOM);
    // The pair keeps the time of its first field, not 2 * kFrame + kField.
    EXPECT_EQ(paired.pts, 2 * kFrame);

    // The picture-order model takes the smaller count of the pair.
    auto poc = MMSource2::CodecModel::factory(video(QOV_CODEC_H264, true, 0), 0);
    svg::ConstPacket top = packet(0, svg::FRAME_TYPE_I, svg::PIC_STRUCT_TOP_FIELD, 5);
    // The second field has the lower count (4 against 5), yet the frame still carries the first
    // field's time, 0.
    svg::ConstPacket bottom = packet(kField, svg::FRAME_TYPE_I, svg::PIC_STRUCT_BOTTOM_FIELD, 4);
    bottom.secondField = true;
    EXPECT_FALSE(sendTo(*poc, top).frame);
    Out frame = sendTo(*poc, bottom);
    ASSERT_TRUE(frame.frame);
    EXPECT_EQ(frame.picStruct, svg::PIC_STRUCT_TOP_BOTTOM);
    EXPECT_EQ(frame.pts, 0);
}

// Three fields are shown, the picture itself and two repeats of 20 ms each, so the next picture is
// expected 60 ms after t.
TEST(CodecModelTest, structureFiveRepeatsFieldsOfAnInterlacedStream)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_MJPEG, true), 0);
    const int64_t t = 1000000000;
    Out o = sendTo(*model, packet(t, 0, svg::PIC_STRUCT_TOP_BOTTOM_TOP));
    ASSERT_TRUE(o.frame);
    EXPECT_TRUE(o.pushPending);
    EXPECT_EQ(model->pendingRepeats(), 2);
    EXPECT_EQ(model->repeatPeriod().count(), kField);
    EXPECT_EQ(model->nextPts().count(), t + 3 * kField);
    // Each push packet asks for one repeat. pushPending stays true while another is owed and turns
    // false with the last, which tells the caller when to stop pushing.
    Out r1 = sendTo(*model, svg::PushPacket(0, ticks(t + kField), ticks(kField), 0));
    ASSERT_TRUE(r1.frame);
    EXPECT_EQ(r1.pts, t + kField);
    EXPECT_TRUE(r1.pushPending);
    Out r2 = sendTo(*model, svg::PushPacket(0, ticks(t + 2 * kField), ticks(kField), 0));
    ASSERT_TRUE(r2.frame);
    EXPECT_EQ(r2.pts, t + 2 * kField);
    EXPECT_FALSE(r2.pushPending);
}

// A progressive stream repeats whole frames, not fields: one picture plus two repeats of 40 ms
// makes the next time 120 ms.
TEST(CodecModelTest, structureEightTriplesAProgressiveFrame)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_MJPEG), 0);
    Out o = sendTo(*model, packet(0, 0, svg::PIC_STRUCT_FRAME_TRIPLING));
    ASSERT_TRUE(o.frame);
    EXPECT_TRUE(o.pushPending);
    EXPECT_EQ(model->pendingRepeats(), 2);
    EXPECT_EQ(model->repeatPeriod().count(), kFrame);
    EXPECT_EQ(model->nextPts().count(), 3 * kFrame);
    // A flush while a repeat is pending gives the repeat, not the end.
    Out r = sendTo(*model, svg::FlushPacket(0));
    ASSERT_TRUE(r.frame);
    EXPECT_FALSE(r.stop);
    EXPECT_EQ(r.pts, kFrame);
}

TEST(CodecModelTest, aPushRightAfterADiscontinuityGivesNothing)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_H264, false, 0), 0);
    // No picture has gone through this model yet, so there is nothing a push could repeat.
    svg::PushPacket push(0, ticks(0), ticks(kFrame), 0);
    EXPECT_FALSE(sendTo(*model, push, true).frame);
}

// The expected time is the last output time plus one 20 ms frame. A packet at most slightly early
// keeps its own time, one that is more than 5 ms early gets the expected time and adds a report.
TEST(CodecModelTest, audioTimesMoreThanFiveMillisecondsEarlyTakeTheExpectedTime)
{
    svg::AudioStreamInfo aac(QOV_CODEC_AAC);
    aac.rateNum = 50; // 20 ms frames
    aac.rateDen = 1;
    auto model = MMSource2::CodecModel::factory(aac, 0);
    LogCapture log(svg::loggerName(svg::MEDIA));
    EXPECT_EQ(sendTo(*model, packet(0)).pts, 0);
    EXPECT_EQ(model->nextPts().count(), 20000000);
    EXPECT_EQ(sendTo(*model, packet(17000000)).pts, 17000000); // 3 ms early: kept
    // A kept time moves the expectation with it: 17 ms + 20 ms = 37 ms, not the 40 ms that
    // counting from the start would give.
    EXPECT_EQ(model->nextPts().count(), 37000000);
    EXPECT_EQ(model->reportCount(), 0);
    // 31 ms - 37 ms = -6 ms, past the limit. The output takes 37 ms, so the next expected time is
    // 57 ms.
    EXPECT_EQ(sendTo(*model, packet(31000000)).pts, 37000000); // 6 ms early: repaired
    EXPECT_EQ(model->reportCount(), 1);
    EXPECT_NE(log.text().find("audio PTS not increasing: -6.000ms"), std::string::npos) << log.text();
    // Without a time the expected one is taken, without a report.
    EXPECT_EQ(sendTo(*model, packet(ticks::min().count())).pts, 57000000);
    EXPECT_EQ(model->reportCount(), 1);
}

// No packet here ever has a time, so unlike in the test above there is no expected time to fall
// back on, and each packet counts as a report until the hundredth.
TEST(CodecModelTest, theHundredthReportWarnsAndLaterOnesAreSilent)
{
    svg::AudioStreamInfo aac(QOV_CODEC_AAC);
    aac.rateNum = 50;
    aac.rateDen = 1;
    auto model = MMSource2::CodecModel::factory(aac, 0);
    LogCapture log(svg::loggerName(svg::MEDIA));
    for (int i = 0; i < 99; ++i)
        EXPECT_FALSE(sendTo(*model, packet(ticks::min().count())).pts != ticks::min().count());
    EXPECT_EQ(log.text().find("reporting suppressed"), std::string::npos);
    sendTo(*model, packet(ticks::min().count()));
    EXPECT_EQ(model->reportCount(), 100);
    // Taken after the hundredth report, so the comparison below shows that the next packet adds no
    // line; the counter stays at 100 as well.
    const size_t before = log.lines().size();
    EXPECT_NE(log.text().find("WARN Too many missing audio PTS, reporting suppressed"), std::string::npos);
    sendTo(*model, packet(ticks::min().count()));
    EXPECT_EQ(log.lines().size(), before);
    EXPECT_EQ(model->reportCount(), 100);
}

// The values fit reorder depth times two for interlaced streams, times one otherwise, plus the
// delay: 2 * 2 + 3 = 7, 2 * -1 + 3 = 1 and 2 + 0 = 2. A depth of -1 thus enters the sum as it is.
TEST(CodecModelTest, pipeDepthsCountReorderingTwiceForFields)
{
    EXPECT_EQ(MMSource2::CodecModel::factory(video(QOV_CODEC_H264, true, 2), 3)->getPipeDepth(), 7);
    EXPECT_EQ(MMSource2::CodecModel::factory(video(QOV_CODEC_H264, true, -1), 3)->getPipeDepth(), 1);
    EXPECT_EQ(MMSource2::CodecModel::factory(video(QOV_CODEC_H264, false, 2), 0)->getPipeDepth(), 2);
}

TEST(CodecModelTest, pictureOrderModelOutputsInOrderOfTheCounts)
{
    auto model = MMSource2::CodecModel::factory(video(QOV_CODEC_H264, false, 2), 0);
    // Decode order I0 P6 B2 B4 P12 ... with counts in steps of 2.
    const int32_t pocs[] = {0, 6, 2, 4, 12, 8, 10};
    std::vector<int64_t> out;
    for (int32_t poc : pocs) {
        // Two counts make one frame, so the packets carry the times of frames 0, 3, 1, 2, 6, 4, 5,
        // and correct output is simply 0 to 6.
        Out o = sendTo(*model, packet(poc / 2 * kFrame, 0, 0, poc));
        if (o.frame)
            out.push_back(o.pts);
    }
    // Eight flushes are enough for all seven pictures and the stop, and the bound keeps a model
    // that never stops from hanging the test.
    for (int i = 0; i < 8; ++i) {
        Out o = sendTo(*model, svg::FlushPacket(0));
        if (o.frame)
            out.push_back(o.pts);
        if (o.stop)
            break;
    }
    // The count catches lost or doubled pictures before the order is compared.
    ASSERT_EQ(out.size(), 7u);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], static_cast<int64_t>(i) * kFrame) << i;
}

} // namespace
