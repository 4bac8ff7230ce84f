// The reference-picture model: sliding window, marking operations, frame_num gaps, field pairs.
#include "device/svglib/bitstream/H264ReferenceDPB.h"

#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/media/Frame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using svg::Frame;
using svg::H264ReferenceDPB;

// The overrides only count, so no frame deletes itself and refs shows how many references are held
// on it right now.
struct Counted : Frame {
    int refs = 0;
    Frame* ref() override
    {
        ++refs;
        return this;
    }
    void release() override { --refs; }
};

// A parser whose current picture the test sets field by field.
struct Stream {
    svg::H264BitstreamParser parser{true};
    svg::h264_sequence_parameter_set sps;
    // Not resized after construction, since the DPB keeps pointers to the elements. The tests
    // declare the Stream first so that it outlives the DPB.
    std::vector<Counted> frames = std::vector<Counted>(40);

    explicit Stream(unsigned refFrames, bool gaps = false)
    {
        sps.max_num_ref_frames = refFrames;
        sps.gaps_in_frame_num_value_allowed_flag = gaps;
        sps.log2_max_frame_num_minus4 = 0; // MaxFrameNum 16
    }
    // Runs one picture through the model; false when it could not be stored.
    bool picture(H264ReferenceDPB& dpb, unsigned frameNum, bool idr = false, unsigned refIdc = 1,
                 std::vector<std::vector<unsigned>> mmco = {}, int frame = -1, int structure = 0)
    {
        // No bitstream is read here. The header is reused for each picture, and the loop below
        // counts on reset() to start mmco_count from zero.
        svg::h264_slice_header& h = parser.m_sliceHeader;
        h.reset();
        h.sps = &sps;
        h.nal_unit_type = idr ? 5 : 1;
        h.nal_ref_idc = refIdc;
        h.frame_num = frameNum;
        h.field_pic_flag = structure == 1 || structure == 2;
        h.bottom_field_flag = structure == 2;
        h.adaptive_ref_pic_marking_mode_flag = !mmco.empty();
        for (const auto& op : mmco) {
            auto& m = h.mmco[h.mmco_count++];
            m = {op[0], 0, 0, 0, 0};
            // Operands are read by kind because the lists differ in length: {5} has none, while
            // {3, 2, 0} gives difference 2 and long-term index 0.
            if (op[0] == 1 || op[0] == 3)
                m.difference_of_pic_nums_minus1 = op[1];
            if (op[0] == 2)
                m.long_term_pic_num = op[1];
            if (op[0] == 3)
                m.long_term_frame_idx = op[2];
            if (op[0] == 6)
                m.long_term_frame_idx = op[1];
            if (op[0] == 4)
                m.max_long_term_frame_idx_plus1 = op[1];
        }
        // Must come before the picture is stored, so that missing frame numbers take their slots
        // ahead of it.
        dpb.checkGaps(parser);
        // By default frames[n] is the picture with frame_num n; an explicit index lets two fields
        // share one frame.
        Counted& f = frames[frame >= 0 ? static_cast<unsigned>(frame) : frameNum];
        f.picStruct = structure;
        return dpb.addReferencePicture(parser, &f);
    }
};

// Lists in slot order, not by age. Non-existing frames are negated, which cannot show for 0, so
// that case needs a look at the slot itself.
std::vector<int> shortTermNumbers(const H264ReferenceDPB& dpb)
{
    std::vector<int> out;
    for (unsigned i = 0; i < dpb.m_size; ++i)
        if (dpb.m_slots[i].used() && !dpb.m_slots[i].longTerm)
            out.push_back(static_cast<int>(dpb.m_slots[i].frameNum) * (dpb.m_slots[i].nonExisting ? -1 : 1));
    return out;
}

TEST(H264ReferenceDPBTest, slidingWindowEvictsTheOldestShortTermFrame)
{
    Stream s(2);
    H264ReferenceDPB dpb(2);
    EXPECT_TRUE(s.picture(dpb, 0, true));
    EXPECT_TRUE(s.picture(dpb, 1));
    EXPECT_TRUE(s.picture(dpb, 2));
    // Picture 2 pushed out 0 and took over its slot, so it comes before 1.
    EXPECT_EQ(shortTermNumbers(dpb), (std::vector<int>{2, 1}));
    EXPECT_EQ(s.frames[0].refs, 0);
    EXPECT_TRUE(s.picture(dpb, 3, false, 0)); // non-reference: nothing stored
    EXPECT_EQ(s.frames[3].refs, 0);
}

TEST(H264ReferenceDPBTest, gapsInFrameNumInsertNonExistingFrames)
{
    {
        Stream s(4, true);
        H264ReferenceDPB dpb(4);
        s.picture(dpb, 0, true);
        s.picture(dpb, 2);
        EXPECT_EQ(shortTermNumbers(dpb), (std::vector<int>{0, -1, 2}));
    }
    {
        Stream s(4, true);
        H264ReferenceDPB dpb(4);
        s.picture(dpb, 0, true);
        // Counting modulo 16 from 14 up to 1 leaves 15 and 0 missing. With the IDR frame and the
        // new picture they fill the four slots exactly, so nothing is evicted.
        dpb.m_prevRefFrameNum = 14;
        s.picture(dpb, 1);
        // The IDR frame 0, the non-existing 15 and 0 (shown unsigned), then 1.
        EXPECT_EQ(shortTermNumbers(dpb), (std::vector<int>{0, -15, 0, 1}));
        EXPECT_TRUE(dpb.m_slots[2].nonExisting);
    }
    {
        Stream s(4, false); // gaps not allowed: nothing inserted
        H264ReferenceDPB dpb(4);
        s.picture(dpb, 0, true);
        s.picture(dpb, 5);
        EXPECT_EQ(shortTermNumbers(dpb), (std::vector<int>{0, 5}));
    }
}

TEST(H264ReferenceDPBTest, markingOperationsThatFindNothingAreLoggedAndMarkingGoesOn)
{
    Stream s(4);
    H264ReferenceDPB dpb(4);
    s.picture(dpb, 0, true);
    s.picture(dpb, 1);
    // Unmark frame_num 1 (difference 0 from 2) and a picture that is not there (difference 9).
    EXPECT_TRUE(s.picture(dpb, 2, false, 1, {{1, 9}, {1, 0}}));
    // The operation without a match comes first in the list, so the removal of 1 shows that
    // marking went on.
    EXPECT_EQ(shortTermNumbers(dpb), (std::vector<int>{0, 2}));
    // Short to long with operation 3, then operation 6 for the current picture.
    EXPECT_TRUE(s.picture(dpb, 3, false, 1, {{3, 2, 0}, {6, 1}}));
    unsigned longTerms = 0;
    for (const auto& slot : dpb.m_slots)
        longTerms += slot.used() && slot.longTerm;
    // Difference 2 from frame_num 3 means 3 - (2 + 1) = 0, so frame 0 turns long-term beside the
    // current picture, and frame 2 stays short-term.
    EXPECT_EQ(longTerms, 2u);
    // Operation 5 empties the buffer before the picture is stored.
    EXPECT_TRUE(s.picture(dpb, 4, false, 1, {{5}}));
    EXPECT_EQ(shortTermNumbers(dpb), (std::vector<int>{4}));
    // Frames 0 and 3 were long-term and 2 was short-term, so operation 5 has to release both
    // kinds; 1 was already gone.
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(s.frames[i].refs, 0) << i;
}

TEST(H264ReferenceDPBTest, aBufferFullOfLongTermFramesRefusesTheNextPicture)
{
    Stream s(1);
    H264ReferenceDPB dpb(1);
    s.picture(dpb, 0, true);
    // The sliding window evicts short-term frames only, so with its single slot marked long-term
    // it has nothing to remove.
    dpb.m_slots[0].longTerm = true;
    EXPECT_FALSE(s.picture(dpb, 1));
    EXPECT_EQ(s.frames[1].refs, 0);
}

TEST(H264ReferenceDPBTest, aSecondFieldJoinsItsFirstFieldsSlot)
{
    Stream s(2);
    H264ReferenceDPB dpb(2);
    s.picture(dpb, 0, true);
    EXPECT_TRUE(s.picture(dpb, 1, false, 1, {}, 7, 1));
    // picture() leaves this flag alone, so the test raises it to have the bottom field join the
    // top field just stored.
    s.parser.m_bSecondField = true;
    EXPECT_TRUE(s.picture(dpb, 1, false, 1, {}, 7, 2));
    s.parser.m_bSecondField = false;
    unsigned used = 0;
    for (unsigned i = 0; i < dpb.m_size; ++i)
        used += dpb.m_slots[i].used();
    EXPECT_EQ(used, 2u);
    const H264ReferenceDPB::Slot* pair = dpb.getPairSlot(&s.frames[7]);
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(pair->topRef && pair->bottomRef);
    EXPECT_EQ(s.frames[7].refs, 1);
}

TEST(H264ReferenceDPBTest, noReferenceFramesLeaveOneSlotEmptiedBeforeEveryPicture)
{
    Stream s(0);
    H264ReferenceDPB dpb(0);
    // One slot remains even for zero reference frames, so each new reference picture displaces the
    // one before it.
    EXPECT_EQ(dpb.m_size, 1u);
    s.picture(dpb, 0, true);
    s.picture(dpb, 1);
    EXPECT_EQ(s.frames[0].refs, 0);
    EXPECT_EQ(s.frames[1].refs, 1);
    s.picture(dpb, 2);
    EXPECT_EQ(s.frames[1].refs, 0);
    dpb.reset();
    EXPECT_EQ(s.frames[2].refs, 0);
}

} // namespace
