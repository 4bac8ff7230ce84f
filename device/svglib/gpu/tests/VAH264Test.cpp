// H.264 on VA-API: the reference lists of the standard's initial order and modification on
// scripted reference buffers, and the buffers of ffmpeg-made streams (B-frames, weighted
// prediction, interlaced coding) submitted through the hardware surface.
#include "device/svglib/gpu/VADecoder.h"

#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/gpu/tests/VAStreams.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <vector>

using namespace svg;
using namespace svg::vatest;
using H264Frame = HWAcceleratedVideoSurfaceH264::HWH264Frame;
using RefPic = VADecoder::RefPic;

namespace {

// The coded size equals the display size, so nothing is cropped.
VideoParams params(uint32_t w, uint32_t h)
{
    VideoParams p;
    p.width = p.codedWidth = w;
    p.height = p.codedHeight = h;
    p.refFrames = 4;
    p.reorderDepth = 2;
    return p;
}

// A reference buffer built by hand: frames live as long as the buffer.
struct Buffer {
    // With log2_max_frame_num_minus4 at 0, MaxFrameNum is 2^4 = 16. Frame numbers in these tests
    // therefore run from 0 to 15, and a reference whose number is above the current one counts as
    // that number minus 16.
    explicit Buffer(unsigned size) : dpb(size) { sps.log2_max_frame_num_minus4 = 0; }
    ~Buffer()
    {
        // The slots only borrow their frames from the deque below. Clearing them here, before any
        // member is destroyed, means the reference buffer goes away with no hand-made frame in a
        // slot.
        for (unsigned i = 0; i < dpb.m_size; ++i)
            dpb.m_slots[i].frame = nullptr;
    }
    // A short-term frame with both fields marked unless told.
    H264ReferenceDPB::Slot& add(unsigned frameNum, int32_t poc, bool top = true, bool bottom = true,
                                int32_t structure = 0)
    {
        // A deque keeps references to its elements valid when it grows at the end, so the pointers
        // stored in earlier slots survive later calls. A vector could move the frames and leave
        // those pointers dangling.
        H264Frame& f = frames.emplace_back();
        // The surface index follows the order of the add calls: the first frame gets 0, the second
        // 1. The field list test relies on this when it compares picture ids with the decoder's
        // surfaces.
        f.surfaceIndex = uint32_t(frames.size() - 1);
        f.topPoc = poc;
        f.bottomPoc = poc + 1;
        f.picStruct = structure;
        // Slots fill from 0 in call order, so a test can name a frame by its slot number. Add no
        // more frames than the size given to the constructor.
        H264ReferenceDPB::Slot& s = dpb.m_slots[used++];
        s.frame = &f;
        s.topRef = top;
        s.bottomRef = bottom;
        s.frameNum = frameNum;
        return s;
    }
    // The counts are the "minus 1" values of the syntax, so the default of 15 asks for 16 entries.
    // The header points at this buffer's sps and must not outlive the buffer.
    h264_slice_header header(uint32_t sliceType, uint32_t frameNum, uint32_t l0 = 15, uint32_t l1 = 15)
    {
        h264_slice_header h;
        h.sps = &sps;
        h.slice_type = sliceType;
        h.frame_num = frameNum;
        h.num_ref_idx_l0_active_minus1 = l0;
        h.num_ref_idx_l1_active_minus1 = l1;
        return h;
    }

    h264_sequence_parameter_set sps;
    // Declared before dpb and so destroyed after it.
    std::deque<H264Frame> frames;
    H264ReferenceDPB dpb;
    unsigned used = 0;
};

// FrameNum of each listed slot (-1: no slot), and the picture numbers.
std::vector<int> frameNums(const std::vector<RefPic>& list)
{
    std::vector<int> out;
    for (const RefPic& r : list)
        out.push_back(r.slot ? int(r.slot->frameNum) : -1);
    return out;
}

std::vector<int> picNums(const std::vector<RefPic>& list)
{
    std::vector<int> out;
    for (const RefPic& r : list)
        out.push_back(r.picNum);
    return out;
}

std::vector<int> pocs(const std::vector<RefPic>& list)
{
    std::vector<int> out;
    // The slot's frame pointer has a more general type. The downcast holds because add() puts
    // nothing but H264Frame objects into the slots.
    for (const RefPic& r : list)
        out.push_back(r.slot ? static_cast<const H264Frame*>(r.slot->frame)->topPoc : -1);
    return out;
}

} // namespace

TEST(VAH264Test, PListsOrderShortTermsByFrameNumWrapThenLongTermsByIndex)
{
    // The first case has frame_num 8: 9 is above it and wraps to 9 - 16 = -7, so it sorts last
    // although its raw number is the largest. With frame_num 1, the numbers 15, 14 and 13 become
    // -1, -2 and -3.
    struct {
        const char* name;
        unsigned current;
        std::vector<unsigned> nums;
        std::vector<int> expectedNums, expectedPicNums;
    } cases[] = {
        {"wrap 7, 3, -7", 8, {7, 3, 9}, {7, 3, 9}, {7, 3, -7}},
        {"all below", 12, {3, 11, 5}, {11, 5, 3}, {11, 5, 3}},
        {"all wrapped", 1, {15, 13, 14}, {15, 14, 13}, {-1, -2, -3}},
    };
    for (const auto& c : cases) {
        Buffer b(4);
        // All frames share one order count, so the expected order can come only from the frame
        // numbers.
        for (unsigned n : c.nums)
            b.add(n, 0);
        std::vector<RefPic> l0, l1;
        VADecoder::initRefLists(l0, l1, 0, b.header(0, c.current, 2), b.dpb);
        EXPECT_EQ(frameNums(l0), c.expectedNums) << c.name;
        EXPECT_EQ(picNums(l0), c.expectedPicNums) << c.name;
        EXPECT_TRUE(l1.empty());
    }
    // Long-term ones follow, smallest index first; the list is cut to the active count, or
    // padded with entries of no picture.
    Buffer b(5);
    // The long-term frames get frame numbers 1 and 0 but indices 5 and 1. Sorting them by frame
    // number would give the opposite order, and their picture number must be the index.
    b.add(2, 0);
    auto& lt5 = b.add(1, 0);
    lt5.longTerm = true;
    lt5.longTermFrameIdx = 5;
    auto& lt1 = b.add(0, 0);
    lt1.longTerm = true;
    lt1.longTermFrameIdx = 1;
    b.add(3, 0, true, false); // one field only: not a frame reference
    std::vector<RefPic> l0, l1;
    // Slice type 5 is a P slice like type 0. Three frames qualify for five entries, so two come
    // out empty with picture number 0.
    VADecoder::initRefLists(l0, l1, 0, b.header(5, 4, 4), b.dpb);
    EXPECT_EQ(frameNums(l0), (std::vector<int>{2, 0, 1, -1, -1}));
    EXPECT_EQ(picNums(l0), (std::vector<int>{2, 1, 5, 0, 0}));
    // The vectors still hold the previous five entries. The call has to replace them, and an
    // active count of 1 leaves just the first.
    VADecoder::initRefLists(l0, l1, 0, b.header(0, 4, 0), b.dpb);
    EXPECT_EQ(frameNums(l0), (std::vector<int>{2}));
}

TEST(VAH264Test, BListsSplitAtTheCurrentCountAndSwapWhenEqual)
{
    // List 0 takes the counts below the current one in falling order, then the rest in rising
    // order; list 1 takes the two groups the other way round. Around 10 that gives 8, 4, 12, 16
    // and 12, 16, 8, 4. For 4 and 8 both lists would be 8, 4, so list 1 has its first two entries
    // swapped. With INT32_MIN every reference falls in the second group.
    struct {
        const char* name;
        int32_t current;
        std::vector<int32_t> counts;
        std::vector<int> list0, list1;
    } cases[] = {
        {"around 10", 10, {4, 8, 12, 16}, {8, 4, 12, 16}, {12, 16, 8, 4}},
        {"all before: list 1 swapped", 10, {4, 8}, {8, 4}, {4, 8}},
        {"equal count goes after", 8, {4, 8}, {4, 8}, {8, 4}},
        {"operation 5: lowest count", INT32_MIN, {12, 4, 8}, {4, 8, 12}, {8, 4, 12}},
        {"a single reference is not swapped", 10, {4}, {4}, {4}},
    };
    for (const auto& c : cases) {
        Buffer b(4);
        unsigned n = 0;
        for (int32_t poc : c.counts)
            b.add(n++, poc);
        std::vector<RefPic> l0, l1;
        // Slice type 1 is a B slice. Both lists ask for exactly as many entries as there are
        // references, so no case is cut or padded. The current frame_num n is above all those
        // added, so none wraps.
        const auto h = b.header(1, n, unsigned(c.counts.size()) - 1, unsigned(c.counts.size()) - 1);
        VADecoder::initRefLists(l0, l1, c.current, h, b.dpb);
        EXPECT_EQ(pocs(l0), c.list0) << c.name;
        EXPECT_EQ(pocs(l1), c.list1) << c.name;
    }
}

TEST(VAH264Test, AFieldsListsAlternateParityFromTheCurrentField)
{
    // An opened decoder is needed because fillH264RefList turns surface indices into the ids of
    // its surfaces.
    Opened o;
    ASSERT_TRUE(o.init(QOV_CODEC_H264, params(64, 48), 1));
    Buffer b(4);
    b.add(5, 0);
    b.add(4, 0, true, false);
    h264_slice_header h = b.header(0, 6, 3);
    h.field_pic_flag = 1;
    // With a bottom field as the current one, bottom fields have the same parity and come first.
    // Their number is 2 * frame number + 1, that of a top field 2 * frame number.
    h.bottom_field_flag = 1;
    std::vector<RefPic> l0, l1;
    VADecoder::initRefLists(l0, l1, 0, h, b.dpb);
    // Bottom field of 5 (11), top of 5 (10), then the top of 4 (8); no bottom of 4 exists.
    EXPECT_EQ(frameNums(l0), (std::vector<int>{5, 5, 4, -1}));
    EXPECT_EQ(picNums(l0), (std::vector<int>{11, 10, 8, 0}));
    VAPictureH264 entries[32];
    // The whole array of 32 is checked below: entry 3 is the list's own empty one, and entries 4
    // to 31 lie past its end. Both kinds must be marked invalid.
    o.decoder->fillH264RefList(entries, h, l0);
    EXPECT_EQ(entries[0].flags, unsigned(VA_PICTURE_H264_BOTTOM_FIELD | VA_PICTURE_H264_SHORT_TERM_REFERENCE));
    EXPECT_EQ(entries[1].flags, unsigned(VA_PICTURE_H264_TOP_FIELD | VA_PICTURE_H264_SHORT_TERM_REFERENCE));
    EXPECT_EQ(entries[0].picture_id, o.decoder->surfaces()[0]);
    EXPECT_EQ(entries[2].picture_id, o.decoder->surfaces()[1]);
    EXPECT_EQ(entries[0].frame_idx, 5u);
    // Both order counts are filled in although the entry refers to the bottom field alone; the
    // flags tell which field is meant.
    EXPECT_EQ(entries[0].TopFieldOrderCnt, 0);
    EXPECT_EQ(entries[0].BottomFieldOrderCnt, 1);
    for (int i = 3; i < 32; ++i) {
        EXPECT_EQ(entries[i].flags, unsigned(VA_PICTURE_H264_INVALID)) << i;
        EXPECT_EQ(entries[i].picture_id, VA_INVALID_ID) << i;
    }
}

TEST(VAH264Test, ModificationsMoveTheNamedPictureForward)
{
    // idc 0 subtracts and idc 1 adds diff + 1 to the running picture number, which starts at the
    // current one; idc 2 names a long-term picture. So {0, 2, 0} then {1, 0, 0} gives 5 - 3 = 2 at
    // index 0, then 2 + 1 = 3 at index 1.
    struct Op {
        uint32_t idc, diff, longTerm;
    };
    // In "same picture twice" the numbers are 4, 5 and 4. No slot holds 5, so index 1 keeps 3. The
    // second 4 goes to index 2, and duplicates are removed only behind it, so the 4 at index 0
    // stays. In "unknown operation" 3 must not land at index 0, which would give 3, 4, 2, 1.
    struct {
        const char* name;
        std::vector<Op> ops;
        std::vector<int> expected;
    } cases[] = {
        // frame_num 5: PicNum 4 goes to index 0 and its later duplicate goes.
        {"subtract 1", {{0, 0, 0}}, {4, 3, 2, 1}},
        {"subtract 3 then add 1", {{0, 2, 0}, {1, 0, 0}}, {2, 3, 4, 1}},
        // PicNum 0 is in no slot: index 0 stays, the next operation (0 + 2) acts on index 1.
        {"missing then add", {{0, 4, 0}, {1, 1, 0}}, {4, 2, 3, 1}},
        // No long-term entry to remove: the last one drops out.
        {"long-term index 7", {{2, 0, 7}}, {9, 4, 3, 2}},
        {"unknown operation", {{5, 0, 0}, {0, 1, 0}}, {4, 3, 2, 1}},
        {"same picture twice", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {4, 3, 4, 2}},
    };
    for (const auto& c : cases) {
        Buffer b(5);
        for (unsigned n : {3u, 4u, 2u, 1u})
            b.add(n, 0);
        // The fifth reference, one more than the four active entries: the initial list cuts it
        // off, and only a long-term operation can bring it in.
        auto& lt = b.add(9, 0);
        lt.longTerm = true;
        lt.longTermFrameIdx = 7;
        h264_slice_header h = b.header(0, 5, 3);
        h.ref_pic_list_modification_l0.modification_flag = 1;
        h.ref_pic_list_modification_l0.num_modifications = uint32_t(c.ops.size());
        for (size_t i = 0; i < c.ops.size(); ++i)
            h.ref_pic_list_modification_l0.entries[i] = {c.ops[i].idc, c.ops[i].diff, c.ops[i].longTerm};
        std::vector<RefPic> l0, l1;
        VADecoder::initRefLists(l0, l1, 0, h, b.dpb);
        // The expected results are worked out from this starting order, so a wrong initial list
        // ends the test before the modification can confuse matters.
        ASSERT_EQ(frameNums(l0), (std::vector<int>{4, 3, 2, 1})) << c.name;
        // The false selects the operations of list 0, the ones set above.
        VADecoder::modifyRefList(l0, h, false, b.dpb);
        EXPECT_EQ(frameNums(l0), c.expected) << c.name;
    }
}

TEST(VAH264Test, ShortAndLongTermLookUpsFollowTheFieldParity)
{
    // Slot 0 has only its top field marked and slot 1 only its bottom field, so each lookup can
    // match one parity at most.
    Buffer b(3);
    b.add(5, 0, true, false);
    auto& lt = b.add(0, 0, false, true);
    lt.longTerm = true;
    lt.longTermFrameIdx = 2;
    h264_slice_header h = b.header(0, 6);
    h.field_pic_flag = 1;
    EXPECT_EQ(VADecoder::findShortTerm(h, b.dpb, 11), &b.dpb.m_slots[0]); // top field, current top
    // 10 would be the bottom field of frame 5, which is not marked.
    EXPECT_EQ(VADecoder::findShortTerm(h, b.dpb, 10), nullptr);
    EXPECT_EQ(VADecoder::findLongTerm(h, b.dpb, 4), &b.dpb.m_slots[1]); // bottom field, current top: 2v
    // The same two fields are now looked up from a bottom field, so their numbers change: the top
    // field of 5 goes from 11 to 10, the long-term bottom field from 4 to 5.
    h.bottom_field_flag = 1;
    EXPECT_EQ(VADecoder::findShortTerm(h, b.dpb, 10), &b.dpb.m_slots[0]);
    EXPECT_EQ(VADecoder::findLongTerm(h, b.dpb, 5), &b.dpb.m_slots[1]);
    // For a frame the numbers are the plain frame number and index. A slot with one marked field
    // is still found here, whereas initRefLists leaves it out of a frame's list.
    h.field_pic_flag = 0;
    EXPECT_EQ(VADecoder::findShortTerm(h, b.dpb, 5), &b.dpb.m_slots[0]);
    EXPECT_EQ(VADecoder::findLongTerm(h, b.dpb, 2), &b.dpb.m_slots[1]);
}

// ---- streams --------------------------------------------------------------------------------

namespace {

struct SliceSeen {
    uint32_t type;
    bool weights;
    unsigned list0, list1; // valid entries
};

std::vector<SliceSeen> slicesOf(const svg::testing::FakeVA::Render& r)
{
    std::vector<SliceSeen> out;
    for (const auto* b : r.ofType(VASliceParameterBufferType)) {
        const auto& s = b->as<VASliceParameterBufferH264>();
        SliceSeen seen{s.slice_type, s.luma_weight_l0_flag != 0, 0, 0};
        // The lists have a fixed length whatever the active count, so used entries are told apart
        // by the missing invalid flag.
        for (const auto& e : s.RefPicList0)
            seen.list0 += !(e.flags & VA_PICTURE_H264_INVALID);
        for (const auto& e : s.RefPicList1)
            seen.list1 += !(e.flags & VA_PICTURE_H264_INVALID);
        out.push_back(seen);
    }
    return out;
}

} // namespace

TEST(VAH264Test, AStreamWithBFramesAndWeightsSubmitsEveryPictureWholeAndInOrder)
{
    const std::string path = makeClip("h264-b-weighted.mp4",
                                      "-c:v libx264 -preset veryfast -bf 2 -weightp 2 -g 12 -x264-params slices=2");
    ASSERT_FALSE(path.empty());
    VARig rig;
    PlayedVA r = playOnVA(rig.factory, path);
    ASSERT_NE(r.decoder, nullptr);
    const auto pictures = decodes(rig.va, *r.decoder);
    // One submitted picture per packet: a dropped picture, or one split into two, changes the
    // count.
    ASSERT_EQ(pictures.size(), r.stream.packets.size());
    bool sawB = false, sawWeightedP = false;
    for (const auto* p : pictures) {
        EXPECT_TRUE(p->ended);
        // The smallest picture has parameters, a matrix and one slice's pair of buffers. This is
        // an assertion because the next lines index into them.
        ASSERT_GE(p->buffers.size(), 4u);
        EXPECT_EQ(p->buffers[0].type, VAPictureParameterBufferType);
        EXPECT_EQ(p->buffers[1].type, VAIQMatrixBufferType);
        // Parameters and data alternate, each data buffer a whole NAL unit from its start code.
        for (size_t i = 2; i + 1 < p->buffers.size(); i += 2) {
            ASSERT_EQ(p->buffers[i].type, VASliceParameterBufferType);
            ASSERT_EQ(p->buffers[i + 1].type, VASliceDataBufferType);
            const auto& s = p->buffers[i].as<VASliceParameterBufferH264>();
            const auto& data = p->buffers[i + 1].data;
            EXPECT_EQ(s.slice_data_size, data.size());
            ASSERT_GE(data.size(), 4u);
            // The start code has the three-byte form 0, 0, 1.
            EXPECT_EQ(data[0] | data[1], 0);
            EXPECT_EQ(data[2], 1);
            // The first 32 bits are the three start code bytes and the NAL header byte. The slice
            // header follows them, so the slice data must begin later.
            EXPECT_GT(s.slice_data_bit_offset, 32u);
            EXPECT_EQ(s.slice_data_flag, unsigned(VA_SLICE_DATA_FLAG_ALL));
        }
        // The loop above steps over a last buffer without a partner; an odd total shows it.
        EXPECT_EQ(p->buffers.size() % 2, 0u);
        const auto& pic = p->buffers[0].as<VAPictureParameterBufferH264>();
        // Values of 5 and 3 mean 6 by 4 macroblocks, or 96 by 64 coded luma samples.
        EXPECT_EQ(pic.picture_width_in_mbs_minus1, 5);
        EXPECT_EQ(pic.picture_height_in_mbs_minus1, 3);
        EXPECT_EQ(pic.seq_fields.bits.chroma_format_idc, 1u);
        for (const SliceSeen& s : slicesOf(*p)) {
            if (s.type == 2) {
                EXPECT_EQ(s.list0 + s.list1, 0u);
            } else if (s.type == 1) {
                sawB = true;
                EXPECT_GE(s.list0, 1u);
                EXPECT_GE(s.list1, 1u);
            } else {
                EXPECT_GE(s.list0, 1u);
                EXPECT_EQ(s.list1, 0u);
                // The encoder chooses weights slice by slice, so one weighted P slice in the clip
                // is enough.
                sawWeightedP |= s.weights;
            }
        }
    }
    // Without these two checks, a clip lacking B slices or weights would pass with those branches
    // untested.
    EXPECT_TRUE(sawB);
    EXPECT_TRUE(sawWeightedP);
    // The target of each picture is one of the decoder's surfaces.
    for (const auto* p : pictures)
        EXPECT_NE(std::find(r.decoder->surfaces().begin(), r.decoder->surfaces().end(), p->target),
                  r.decoder->surfaces().end());
}

TEST(VAH264Test, InterlacedCodingSendsFieldPicturesAndAFailureIsOneLimitedMessage)
{
    const std::string path =
        makeClip("h264-interlaced.mkv", "-c:v libx264 -preset veryfast -bf 2 -flags +ildct+ilme -x264-params tff=1");
    ASSERT_FALSE(path.empty());
    VARig rig;
    PlayedVA r = playOnVA(rig.factory, path);
    ASSERT_NE(r.decoder, nullptr);
    const auto pictures = decodes(rig.va, *r.decoder);
    ASSERT_FALSE(pictures.empty());
    // The flag for macroblock-adaptive frame and field coding comes from the sequence parameters;
    // finding it in one picture is enough.
    bool mbaff = false;
    for (const auto* p : pictures)
        mbaff |= p->buffers[0].as<VAPictureParameterBufferH264>().seq_fields.bits.mb_adaptive_frame_field_flag != 0;
    EXPECT_TRUE(mbaff);

    // The capture starts after the good playback and before the failing one, so the text below has
    // to come from the second run.
    LogCapture log("qov.svglib.paint");
    rig.va.fail("beginPicture");
    PlayedVA failing = playOnVA(rig.factory, path);
    // A failure at the start of a picture must still leave a decoder behind; the error shows in
    // the log instead.
    ASSERT_NE(failing.decoder, nullptr);
    EXPECT_EQ(log.text().find("ERROR The H.264 bitstream cannot be decoded correctly") != std::string::npos, true)
        << log.text();
}
