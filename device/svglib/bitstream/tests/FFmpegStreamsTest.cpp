// The parsers on streams ffmpeg made, checked against what ffprobe and the trace_headers filter
// report of the same files (both written beside the streams by tests/make-streams.sh).
#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/H264ReorderDPB.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/bitstream/MPEGAudioBitstreamParser.h"
#include "device/svglib/bitstream/MPEGTS.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Frame.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/bitstream/tests/H264Fixtures.h"
#include "device/svglib/bitstream/tests/FFmpegTrace.h"
#include "utils/JSON.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace ffmpegtest;

// Looks up a field by the name the trace prints and returns it as a long. LONG_MIN stands for a
// name the table lacks. The index is ignored, since the table holds no arrays.
long spsField(const svg::h264_sequence_parameter_set& s, const std::string& n, int)
{
    // Static, so the table is built on the first call and shared by later ones. Two entries are
    // not plain copies: gaps_in_frame_num_allowed_flag is the trace's shorter name for the
    // struct's field, and the bottom crop is turned from luma lines back into coded units. A crop
    // of 8 lines is 8 / (2 * 1) = 4 units in a frame-only stream and 8 / (2 * 2) = 2 when fields
    // are allowed. The HRD entries read the NAL parameters, not the VCL ones.
    static const std::map<std::string, std::function<long(const svg::h264_sequence_parameter_set&)>> table = {
        {"profile_idc", [](auto& s) { return long(s.profile_idc); }},
        {"level_idc", [](auto& s) { return long(s.level_idc); }},
        {"bit_depth_luma_minus8", [](auto& s) { return long(s.bit_depth_luma_minus8); }},
        {"seq_scaling_matrix_present_flag", [](auto& s) { return long(s.seq_scaling_matrix_present_flag); }},
        {"log2_max_frame_num_minus4", [](auto& s) { return long(s.log2_max_frame_num_minus4); }},
        {"pic_order_cnt_type", [](auto& s) { return long(s.pic_order_cnt_type); }},
        {"log2_max_pic_order_cnt_lsb_minus4", [](auto& s) { return long(s.log2_max_pic_order_cnt_lsb_minus4); }},
        {"max_num_ref_frames", [](auto& s) { return long(s.max_num_ref_frames); }},
        {"gaps_in_frame_num_allowed_flag", [](auto& s) { return long(s.gaps_in_frame_num_value_allowed_flag); }},
        {"pic_width_in_mbs_minus1", [](auto& s) { return long(s.pic_width_in_mbs_minus1); }},
        {"pic_height_in_map_units_minus1", [](auto& s) { return long(s.pic_height_in_map_units_minus1); }},
        {"frame_mbs_only_flag", [](auto& s) { return long(s.frame_mbs_only_flag); }},
        {"mb_adaptive_frame_field_flag", [](auto& s) { return long(s.mb_adaptive_frame_field_flag); }},
        {"direct_8x8_inference_flag", [](auto& s) { return long(s.direct_8x8_inference_flag); }},
        {"frame_cropping_flag", [](auto& s) { return long(s.frame_cropping_flag); }},
        {"frame_crop_bottom_offset", [](auto& s) { return long(s.crop_bottom / (2 * (2 - s.frame_mbs_only_flag))); }},
        {"vui_parameters_present_flag", [](auto& s) { return long(s.vui_parameters_present_flag); }},
        {"video_signal_type_present_flag", [](auto& s) { return long(s.vui.video_signal_type_present_flag); }},
        {"video_full_range_flag", [](auto& s) { return long(s.vui.video_full_range_flag); }},
        {"time_scale", [](auto& s) { return long(s.vui.time_scale); }},
        {"sar_width", [](auto& s) { return long(s.vui.sar_width); }},
        {"sar_height", [](auto& s) { return long(s.vui.sar_height); }},
        {"colour_primaries", [](auto& s) { return long(s.vui.colour_primaries); }},
        {"transfer_characteristics", [](auto& s) { return long(s.vui.transfer_characteristics); }},
        {"matrix_coefficients", [](auto& s) { return long(s.vui.matrix_coefficients); }},
        {"cpb_cnt_minus1", [](auto& s) { return long(s.vui.nal_hrd.cpb_cnt_minus1); }},
        {"initial_cpb_removal_delay_length_minus1",
         [](auto& s) { return long(s.vui.nal_hrd.initial_cpb_removal_delay_length_minus1); }},
        {"time_offset_length", [](auto& s) { return long(s.vui.nal_hrd.time_offset_length); }},
        {"nal_hrd_parameters_present_flag", [](auto& s) { return long(s.vui.nal_hrd_parameters_present_flag); }},
        {"pic_struct_present_flag", [](auto& s) { return long(s.vui.pic_struct_present_flag); }},
        {"bitstream_restriction_flag", [](auto& s) { return long(s.vui.bitstream_restriction_flag); }},
        {"max_num_reorder_frames", [](auto& s) { return long(s.vui.max_num_reorder_frames); }},
        {"max_dec_frame_buffering", [](auto& s) { return long(s.vui.max_dec_frame_buffering); }},
    };
    const auto it = table.find(n);
    return it == table.end() ? LONG_MIN : it->second(s);
}

// The picture parameter set's counterpart of spsField, with the same LONG_MIN result for a name it
// does not know.
long ppsField(const svg::h264_picture_parameter_set& p, const std::string& n, int)
{
    static const std::map<std::string, std::function<long(const svg::h264_picture_parameter_set&)>> table = {
        {"seq_parameter_set_id", [](auto& p) { return long(p.seq_parameter_set_id); }},
        {"entropy_coding_mode_flag", [](auto& p) { return long(p.entropy_coding_mode_flag); }},
        {"bottom_field_pic_order_in_frame_present_flag",
         [](auto& p) { return long(p.bottom_field_pic_order_in_frame_present_flag); }},
        {"num_ref_idx_l0_default_active_minus1", [](auto& p) { return long(p.num_ref_idx_l0_default_active_minus1); }},
        {"num_ref_idx_l1_default_active_minus1", [](auto& p) { return long(p.num_ref_idx_l1_default_active_minus1); }},
        {"weighted_pred_flag", [](auto& p) { return long(p.weighted_pred_flag); }},
        {"weighted_bipred_idc", [](auto& p) { return long(p.weighted_bipred_idc); }},
        {"pic_init_qp_minus26", [](auto& p) { return long(p.pic_init_qp_minus26); }},
        {"chroma_qp_index_offset", [](auto& p) { return long(p.chroma_qp_index_offset); }},
        {"deblocking_filter_control_present_flag", [](auto& p) { return long(p.deblocking_filter_control_present_flag); }},
        {"constrained_intra_pred_flag", [](auto& p) { return long(p.constrained_intra_pred_flag); }},
        {"transform_8x8_mode_flag", [](auto& p) { return long(p.transform_8x8_mode_flag); }},
        {"second_chroma_qp_index_offset", [](auto& p) { return long(p.second_chroma_qp_index_offset); }},
    };
    const auto it = table.find(n);
    return it == table.end() ? LONG_MIN : it->second(p);
}

// Works like the two lookups above, but the index matters here: it picks the element when the
// trace prints an array field. An unknown name, or a weight index out of range, falls through to
// LONG_MIN at the end.
long sliceField(const svg::h264_slice_header& h, const std::string& n, int i)
{
    // Guards the weight arrays, which are read for up to 32 reference indices. The index may also
    // be negative, which the operations below test for themselves.
    const bool in = i >= 0 && i < 32;
    if (n == "first_mb_in_slice") return h.first_mb_in_slice;
    if (n == "slice_type") return h.slice_type;
    if (n == "pic_parameter_set_id") return h.pic_parameter_set_id;
    if (n == "frame_num") return h.frame_num;
    if (n == "field_pic_flag") return h.field_pic_flag;
    if (n == "bottom_field_flag") return h.bottom_field_flag;
    if (n == "idr_pic_id") return h.idr_pic_id;
    if (n == "pic_order_cnt_lsb") return h.pic_order_cnt_lsb;
    if (n == "delta_pic_order_cnt_bottom") return h.delta_pic_order_cnt_bottom;
    if (n == "direct_spatial_mv_pred_flag") return h.direct_spatial_mv_pred_flag;
    if (n == "num_ref_idx_l0_active_minus1") return h.num_ref_idx_l0_active_minus1;
    if (n == "num_ref_idx_l1_active_minus1") return h.num_ref_idx_l1_active_minus1;
    if (n == "luma_log2_weight_denom") return h.luma_log2_weight_denom;
    if (n == "chroma_log2_weight_denom") return h.chroma_log2_weight_denom;
    if (n == "luma_weight_l0_flag" && in) return h.luma_weight_l0_flag[i];
    if (n == "luma_weight_l0" && in) return h.luma_weight_l0[i];
    if (n == "luma_offset_l0" && in) return h.luma_offset_l0[i];
    if (n == "chroma_weight_l0_flag" && in) return h.chroma_weight_l0_flag[i];
    if (n == "no_output_of_prior_pics_flag") return h.no_output_of_prior_pics_flag;
    if (n == "long_term_reference_flag") return h.long_term_reference_flag;
    if (n == "adaptive_ref_pic_marking_mode_flag") return h.adaptive_ref_pic_marking_mode_flag;
    // The coded list is closed by an operation of 0, which the trace prints as well. An index at
    // or past mmco_count therefore answers 0 instead of reading the array.
    if (n == "memory_management_control_operation" && i >= 0)
        return static_cast<unsigned>(i) < h.mmco_count ? h.mmco[i].memory_management_control_operation : 0;
    // Here the index counts occurrences of the field, not operations, because only operations 1
    // and 3 carry it.
    if (n == "difference_of_pic_nums_minus1" && i >= 0 && static_cast<unsigned>(i) < h.mmco_count) {
        // The i-th operation that carries the field.
        int k = -1;
        for (unsigned j = 0; j < h.mmco_count; ++j) {
            const unsigned op = h.mmco[j].memory_management_control_operation;
            // The counter moves only on a match, as && stops before it otherwise. With operations
            // 2, 1, 3 an index of 0 finds the second entry and an index of 1 the third.
            if ((op == 1 || op == 3) && ++k == i)
                return h.mmco[j].difference_of_pic_nums_minus1;
        }
        return LONG_MIN;
    }
    if (n == "cabac_init_idc") return h.cabac_init_idc;
    if (n == "slice_qp_delta") return h.slice_qp_delta;
    if (n == "disable_deblocking_filter_idc") return h.disable_deblocking_filter_idc;
    if (n == "slice_alpha_c0_offset_div2") return h.slice_alpha_c0_offset_div2;
    if (n == "slice_beta_offset_div2") return h.slice_beta_offset_div2;
    return LONG_MIN;
}

// What the tests need from one access unit, copied out of the parser and packet before the next
// unit is fed.
struct Picture {
    std::vector<svg::h264_slice_header> slices;
    int frameType = 0;
    bool key = false;
    // Numbered as in the picture timing message: 1 and 2 are single top and bottom fields, 3 and 4
    // are field pairs with the top or the bottom field first.
    int picStruct = 0;
    int poc = 0;
    // The order counts of the two fields, kept apart because their comparison tells which field
    // comes first; poc holds the packet's single value.
    int top = 0, bottom = 0;
    std::string captions; // hex of the caption triplets
};

struct H264Run {
    // On the heap, so the parser keeps its address when a run is moved, and tests can still read
    // its parameter set maps and stream description after the feeding is done.
    std::unique_ptr<svg::H264BitstreamParser> parser = std::make_unique<svg::H264BitstreamParser>(true);
    std::vector<Picture> pictures;
    std::shared_ptr<svg::StreamInfo> info;
};

// The access units of an elementary stream: a new one starts at a parameter set, SEI or
// delimiter after a picture's slices, or at a slice whose first macroblock is 0.
std::vector<std::pair<size_t, size_t>> accessUnits(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    // True once the current unit holds a slice. Until then parameter sets, SEI and delimiters
    // belong to the picture still to come.
    bool vclSeen = false;
    size_t p = 0;
    while (p + 4 < es.size()) {
        const int64_t i = svg::find_start_code(es.data() + p, es.size() - p);
        if (i < 0)
            break;
        const size_t at = p + static_cast<size_t>(i);
        // The search reports the three-byte prefix. A zero before it belongs to a four-byte start
        // code and is counted into the new unit, not left at the tail of the previous one.
        const size_t nal = at > 0 && es[at - 1] == 0 ? at - 1 : at;
        // The byte after the prefix is the NAL header, whose low five bits are the type.
        const unsigned type = es[at + 3] & 0x1F;
        // Types 1 and 5 are slices and type 2 is the first partition of a partitioned slice; each
        // begins with a slice header.
        const bool vcl = type == 1 || type == 2 || type == 5;
        // first_mb_in_slice is the header's first field and is Exp-Golomb coded, where the value 0
        // is a single 1 bit. Testing the top bit is thus enough, without a bit reader.
        const bool firstMb0 = vcl && at + 4 < es.size() && (es[at + 4] & 0x80);
        // Types 6 to 9 are SEI, the two parameter sets and the delimiter. For the types 9, 7, 8,
        // 5, 9, 1 units open at the first 9 and the second 9. The slices after them open none,
        // since vclSeen is still false there. A second field also starts at macroblock 0, so it
        // gets a unit of its own.
        if (starts.empty() || (vclSeen && ((type >= 6 && type <= 9) || firstMb0))) {
            starts.push_back(nal);
            vclSeen = false;
        }
        vclSeen = vclSeen || vcl;
        // Continues behind the prefix just found; searching from its start would return the same
        // one again.
        p = at + 3;
    }
    std::vector<std::pair<size_t, size_t>> out;
    // Stored as offset and length, not as a pair of offsets. The last unit takes the rest of the
    // stream.
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(starts[k], (k + 1 < starts.size() ? starts[k + 1] : es.size()) - starts[k]);
    return out;
}

// Feeds the stream one access unit per call, as the demuxer would.
H264Run runH264(const std::vector<uint8_t>& es)
{
    H264Run r;
    // Passed to the parser as its third argument until a picture has been found, so units that
    // hold none leave it set.
    bool first = true;
    for (auto [offset, size] : accessUnits(es)) {
        bool changed = false, found = false;
        r.parser->ingest(es.data() + offset, static_cast<unsigned>(size), first, changed, found);
        if (found) {
            first = false;
            // Units without a picture add no entry, so an index into the list is a decoding
            // number, which the ffprobe comparison relies on.
            Picture p;
            for (unsigned i = 0; i < r.parser->m_sliceCount; ++i)
                p.slices.push_back(r.parser->m_slices[i].header);
            svg::ConstPacket packet(nullptr, 0);
            // Cleared first, so that a true value read below was set by getPictureInfo.
            packet.key = false;
            bool restart = false;
            r.parser->getPictureInfo(packet, restart);
            p.frameType = packet.frameType;
            p.key = packet.key;
            p.picStruct = packet.picStruct;
            p.poc = packet.poc;
            // The field counts are not taken from the packet but from the parser's state, which
            // the next unit may change, so they are read now.
            p.top = r.parser->m_topFieldOrderCnt;
            p.bottom = r.parser->m_bottomFieldOrderCnt;
            if (packet.captions)
                p.captions = hexOf(packet.captions->data);
            r.pictures.push_back(std::move(p));
        }
    }
    return r;
}

// A frame that remembers its decoding number, so the order in which the reorder model returns
// frames can be read back.
struct Numbered : svg::Frame {
    int index = 0;
};

// The parameter is the stream's name without its extension.
class H264StreamTest : public ::testing::TestWithParam<const char*> {};

TEST_P(H264StreamTest, headersMatchTheTrace)
{
    const std::string name = std::string(GetParam()) + ".h264";
    const H264Run r = runH264(readBytes(name));
    const std::vector<TraceUnit> trace = readTrace(name + ".trace");
    const auto sps = unitsTitled(trace, "Sequence Parameter Set");
    const auto pps = unitsTitled(trace, "Picture Parameter Set");
    const auto slices = unitsTitled(trace, "Slice Header");
    ASSERT_FALSE(sps.empty());
    ASSERT_FALSE(pps.empty());
    // The field lookups below use parameter set 0, so the stream must hold one sequence parameter
    // set and no more.
    ASSERT_EQ(r.parser->m_spsMap.size(), 1u);
    // The lower bound guards against a hollow pass: a trace in which few names are recognised
    // would otherwise agree without having compared much.
    EXPECT_GT(compareFields(*sps[0], [&](auto& n, int i) { return spsField(r.parser->m_spsMap.at(0), n, i); }, "sps"), 15);
    EXPECT_GT(compareFields(*pps[0], [&](auto& n, int i) { return ppsField(r.parser->m_ppsMap.at(0), n, i); }, "pps"), 10);
    // Flattens the slices of the pictures into one list in decoding order, the order of the
    // trace's units. The pointers stay good because the run is const and its vectors do not move.
    std::vector<const svg::h264_slice_header*> ours;
    for (const Picture& p : r.pictures)
        for (const auto& h : p.slices)
            ours.push_back(&h);
    // Slices are paired by position, so one lost or extra slice would shift the rest; the test
    // stops here in that case.
    ASSERT_EQ(ours.size(), slices.size());
    // pic_struct of each picture's timing message, in decoding order.
    const auto timing = unitsTitled(trace, "Picture Timing");
    // Streams without timing messages skip this check. Where there are some, each picture must
    // have exactly one, or pairing by index would fail.
    if (!timing.empty()) {
        ASSERT_EQ(timing.size(), r.pictures.size());
        for (size_t k = 0; k < timing.size(); ++k)
            EXPECT_EQ(r.pictures[k].picStruct, timing[k]->get("pic_struct")) << k;
    }
    for (size_t k = 0; k < ours.size(); ++k) {
        const svg::h264_slice_header& h = *ours[k];
        EXPECT_GT(compareFields(*slices[k], [&](auto& n, int i) { return sliceField(h, n, i); },
                                "slice " + std::to_string(k)),
                  5);
    }
}

TEST_P(H264StreamTest, picturesAndOrderMatchFfprobe)
{
    const std::string name = std::string(GetParam()) + ".h264";
    const H264Run r = runH264(readBytes(name));
    JSON::Ptr probe = readJson(name + ".json");
    ASSERT_TRUE(probe);
    const JSON* stream = probe->get("streams")->at(0);
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(r.parser->getStreamInfo("", nullptr, true));
    ASSERT_TRUE(info);
    EXPECT_EQ(long(info->width), number(stream->get("width")));
    EXPECT_EQ(long(info->height), number(stream->get("height")));
    EXPECT_EQ(r.parser->profile(), text(stream->get("profile")));
    EXPECT_EQ(long(r.parser->m_spsMap.at(0).level_idc), number(stream->get("level")));
    EXPECT_EQ(long(info->reorderDepth), number(stream->get("has_b_frames")));
    const std::string fieldOrder = text(stream->get("field_order"));
    // The flag being 0 means fields are allowed, which has to agree with ffprobe naming a field
    // order other than progressive. A missing order counts as progressive.
    EXPECT_EQ(r.parser->m_spsMap.at(0).frame_mbs_only_flag == 0, fieldOrder != "progressive" && !fieldOrder.empty())
        << fieldOrder;
    if (const JSON* sar = stream->get("sample_aspect_ratio")) {
        EXPECT_EQ(std::to_string(info->sarNum) + ":" + std::to_string(info->sarDen), text(sar));
    }
    // Colour: ffprobe names the VUI's codes; a stream without them keeps the 8-bit defaults (BT.709).
    const std::map<std::string, long> kColourCodes = {{"bt709", 1}, {"bt470m", 4}, {"bt470bg", 5}, {"smpte170m", 6},
                                                      {"smpte240m", 7}, {"bt2020nc", 9}, {"bt2020", 9}};
    // A field that is absent, or whose name is not in the map, gives 1, the code of BT.709.
    const auto colour = [&](const char* field) {
        const JSON* v = stream->get(field);
        return v && kColourCodes.count(text(v)) ? kColourCodes.at(text(v)) : 1L;
    };
    EXPECT_EQ(long(info->colorPrimaries), colour("color_primaries"));
    EXPECT_EQ(long(info->transferCharacteristics), colour("color_transfer"));
    EXPECT_EQ(long(info->matrixCoefficients), colour("color_space"));
    const JSON* range = stream->get("color_range");
    // bitDepth packs two things: 0x40 marks full range and the low six bits are the depth. An
    // 8-bit full-range stream gives 0x48, a limited-range one 0x08.
    EXPECT_EQ((info->bitDepth & 0x40) != 0, range && text(range) == "pc");
    EXPECT_EQ(info->bitDepth & 0x3F, 8);
    // ffprobe's rate is the frame rate; ours is read from the VUI.
    if (info->rateComplete()) {
        const std::string rate = text(stream->get("r_frame_rate"));
        const unsigned num = info->rateNum, den = info->rateDen;
        // ffprobe prints the fraction in lowest terms, so ours is reduced first: 50/2 becomes
        // 25/1.
        const unsigned g = std::gcd(num, den);
        EXPECT_EQ(std::to_string(num / g) + "/" + std::to_string(den / g), rate);
    }

    // Frames are listed in output order with their decoding number.
    const JSON* frames = probe->get("frames");
    ASSERT_TRUE(frames);
    // Equal counts let the decoding numbers index our pictures, and each number is still checked
    // against the range before it is used.
    ASSERT_EQ(frames->size(), r.pictures.size());
    std::vector<int> codedOrder;
    for (size_t i = 0; i < frames->size(); ++i) {
        const JSON* f = frames->at(i);
        const long coded = number(f->get("coded_picture_number"));
        ASSERT_GE(coded, 0);
        ASSERT_LT(static_cast<size_t>(coded), r.pictures.size());
        // Builds the expected output order for the reorder check at the end. For decoding order I
        // P B B it would read 0, 2, 3, 1.
        codedOrder.push_back(static_cast<int>(coded));
        const Picture& p = r.pictures[static_cast<size_t>(coded)];
        const std::string type = text(f->get("pict_type"));
        // The packet's frame types are 1 for I, 2 for P and 3 for B; anything else ffprobe prints
        // is expected as 0.
        const int expected = type == "I" ? 1 : type == "P" ? 2 : type == "B" ? 3 : 0;
        EXPECT_EQ(p.frameType, expected) << "frame " << coded;
        // One direction only: what ffprobe calls a key frame must be one here, while a picture
        // that the parser alone marks as key does not fail.
        if (number(f->get("key_frame")) == 1) {
            EXPECT_TRUE(p.key) << "frame " << coded;
        }
        const bool interlaced = number(f->get("interlaced_frame")) == 1;
        EXPECT_EQ(p.picStruct == 3 || p.picStruct == 4, interlaced) << "frame " << coded;
        // Where the stream's pic_struct and its field counts disagree, ffprobe follows the
        // counts (the structure itself is checked against the trace).
        if (interlaced) {
            // The field with the lower order count is shown first, so top below bottom means top
            // field first.
            EXPECT_EQ(p.top < p.bottom, number(f->get("top_field_first")) == 1) << "frame " << coded;
        }
        EXPECT_EQ(number(f->get("repeat_pict")), 0);
    }
    // The reorder model gives the same output order.
    svg::H264ReorderDPB dpb(static_cast<unsigned>(info->reorderDepth), 0, 0);
    // Sized in full before the loop, because the model is handed pointers to the elements and a
    // growing vector would move them.
    std::vector<Numbered> numbered(r.pictures.size());
    std::vector<int> output;
    for (size_t i = 0; i < r.pictures.size(); ++i) {
        numbered[i].index = static_cast<int>(i);
        // Reset on each pass. It stays null when a push releases no frame, as happens while the
        // model is still filling up.
        svg::Frame* out = nullptr;
        dpb.push(r.pictures[i].poc, false, &numbered[i], out);
        if (out)
            output.push_back(static_cast<Numbered*>(out)->index);
    }
    svg::Frame* out = nullptr;
    // The frames still held after the last push come out here. The loop runs until flush returns
    // false, and a pass that hands back no frame is skipped.
    while (dpb.flush(out))
        if (out)
            output.push_back(static_cast<Numbered*>(out)->index);
    // Both lists hold decoding numbers in output order, so this one comparison covers the order,
    // missing frames and repeated ones.
    EXPECT_EQ(output, codedOrder);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264StreamTest,
                         ::testing::Values("progressive", "mbaff", "weighted", "opengop", "pyramid"));

TEST(FFmpegStreamsTest, pyramidMarksAndWeightsAreSeen)
{
    const H264Run pyramid = runH264(readBytes("pyramid.h264"));
    unsigned operations = 0;
    // One slice is enough, since the slices of a picture repeat the same marking operations;
    // summing over them would count those twice.
    for (const Picture& p : pyramid.pictures)
        operations += p.slices.empty() ? 0 : p.slices[0].mmco_count;
    // Without this the stream could lose its marking operations and the header comparison would
    // still pass.
    EXPECT_GT(operations, 0u);
    // The fade makes the encoder code real weights; every table the trace shows is ours too.
    const H264Run weighted = runH264(readBytes("weighted.h264"));
    // The first counter takes the slices that must carry a weight table, the second those where
    // reference 0 of list 0 has its own luma weight. Slice types 5 to 9 repeat 0 to 4, so modulo 5
    // the value 0 is P and 3 is SP.
    unsigned tables = 0, weightedSlices = 0;
    for (const Picture& p : weighted.pictures)
        for (const auto& h : p.slices)
            if (h.pps && h.pps->weighted_pred_flag && (h.slice_type % 5 == 0 || h.slice_type % 5 == 3)) {
                ++tables;
                weightedSlices += h.luma_weight_l0_flag[0] != 0;
            }
    size_t traced = 0;
    const std::vector<TraceUnit> trace = readTrace("weighted.h264.trace");
    // The denominator is coded only where a table is, so its presence in the trace counts the
    // tables. The equality below rests on B slices having no explicit table, since our counter
    // takes P and SP slices only.
    for (const TraceUnit* u : unitsTitled(trace, "Slice Header"))
        traced += u->get("luma_log2_weight_denom") >= 0;
    EXPECT_EQ(tables, traced);
    EXPECT_GT(weightedSlices, 0u);
}

TEST(FFmpegStreamsTest, mpeg2PicturesMatchFfprobeAndASeekIntoAnOpenGopMarksItsLeadingBPictures)
{
    const std::vector<uint8_t> es = readBytes("interlaced.m2v");
    JSON::Ptr probe = readJson("interlaced.m2v.json");
    ASSERT_TRUE(probe);
    struct Pic {
        int type, picStruct, poc;
        bool key;
    };
    // Feeds the data from an offset and gathers one entry per picture. The parser comes in by
    // reference, so a caller can prepare it beforehand and read its description afterwards.
    auto run = [](const std::vector<uint8_t>& data, size_t from, svg::MPEG2BitstreamParser& parser) {
        std::vector<Pic> out;
        size_t offset = from;
        // Starts as true on each run and drops after the first picture. A run that begins in
        // mid-stream is thereby treated as a fresh entry point.
        bool first = true;
        while (offset + 4 < data.size()) {
            bool changed = false, found = false;
            const unsigned used = parser.ingest(data.data() + offset, static_cast<unsigned>(data.size() - offset),
                                                first, changed, found);
            if (found) {
                first = false;
                svg::ConstPacket p(nullptr, 0);
                bool restart = false;
                parser.getPictureInfo(p, restart);
                out.push_back({p.frameType, p.picStruct, p.poc, p.key});
            }
            // The parser decides how far to go. Should it take nothing, one byte is skipped so
            // that the loop still ends.
            offset += used ? used : 1;
        }
        return out;
    };
    svg::MPEG2BitstreamParser parser(false);
    const std::vector<Pic> pics = run(es, 0, parser);
    const JSON* frames = probe->get("frames");
    ASSERT_EQ(frames->size(), pics.size());
    // Output order is the decoding order with each anchor moved behind its B pictures; compare
    // the type counts and the per-picture structure instead.
    std::map<int, int> ours, theirs;
    for (const Pic& p : pics) {
        ++ours[p.type];
        EXPECT_EQ(p.picStruct, 3); // top field first, interlaced frames
        EXPECT_EQ(p.poc, 0);
    }
    for (size_t i = 0; i < frames->size(); ++i) {
        const std::string t = text(frames->at(i)->get("pict_type"));
        ++theirs[t == "I" ? 1 : t == "P" ? 2 : 3];
        EXPECT_EQ(number(frames->at(i)->get("interlaced_frame")), 1);
        EXPECT_EQ(number(frames->at(i)->get("top_field_first")), 1);
    }
    EXPECT_EQ(ours, theirs);
    const JSON* stream = probe->get("streams")->at(0);
    auto info = std::dynamic_pointer_cast<svg::VideoStreamInfo>(parser.getStreamInfo("", nullptr, true));
    EXPECT_EQ(long(info->width), number(stream->get("width")));
    EXPECT_EQ(std::to_string(info->sarNum) + ":" + std::to_string(info->sarDen), text(stream->get("sample_aspect_ratio")));
    // Here tt means that the top field is both coded and displayed first, which fits the structure
    // value 3 checked on each picture.
    EXPECT_EQ(text(stream->get("field_order")), "tt");
    EXPECT_EQ(info->fieldRate, 1);
    EXPECT_EQ(parser.profile(), text(stream->get("profile")));
    // Enter at the second group of pictures, as after a seek.
    size_t second = 0;
    // 00 00 01 B8 is the start code of a group of pictures. The counter is raised only when the
    // four bytes match, so the loop stops at the second group.
    for (size_t i = 4, seen = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8 && ++seen == 2) {
            second = i;
            break;
        }
    ASSERT_GT(second, 0u);
    // The sequence header is needed first.
    svg::MPEG2BitstreamParser seeked(false);
    bool changed = false, found = false;
    // The opening bytes hold the sequence header, and what the call reports is not looked at. The
    // same parser then goes on at the second group.
    seeked.ingest(es.data(), 200, false, changed, found);
    const std::vector<Pic> after = run(es, second, seeked);
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(after[0].type, 1);
    int marked = 0;
    for (const Pic& p : after)
        marked += p.poc == svg::kPocSkip;
    EXPECT_EQ(marked, after[1].type == 3 ? 2 : 0);
    EXPECT_EQ(after[1].poc, svg::kPocSkip);
}

TEST(FFmpegStreamsTest, mpegAudioFramesMatchFfprobePackets)
{
    for (const char* name : {"audio.mp3", "audio.mp2"}) {
        const std::vector<uint8_t> data = readBytes(name);
        JSON::Ptr probe = readJson(std::string(name) + ".json");
        ASSERT_TRUE(probe);
        size_t offset = 0;
        // An ID3v2 tag has a 10-byte header whose size field uses seven bits of each byte. Size
        // bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio starts at 267.
        if (data.size() > 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3')
            offset = 10 + ((size_t(data[6]) << 21) | (size_t(data[7]) << 14) | (size_t(data[8]) << 7) | data[9]);
        std::vector<long> sizes;
        svg::MPEGAudioBitstreamParser parser;
        while (offset + 4 <= data.size()) {
            svg::mpeg_audio_frame_header h;
            // Where no valid header starts, the walk moves on by one byte until it meets one.
            if (!svg::parse_mpeg_audio_frame_header(data.data() + offset, 4, h)) {
                ++offset;
                continue;
            }
            bool changed = false, found = false;
            parser.ingest(data.data() + offset, static_cast<unsigned>(data.size() - offset), false, changed, found);
            // The sizes come from the header parsed here, and the parser object is fed for the
            // stream description read at the end.
            sizes.push_back(h.frame_length);
            offset += h.frame_length;
        }
        const JSON* packets = probe->get("packets");
        ASSERT_TRUE(packets);
        std::vector<long> theirs;
        for (size_t i = 0; i < packets->size(); ++i)
            theirs.push_back(number(packets->at(i)->get("size")));
        // Our walk also sees the encoder's information frame ffprobe does not count as audio.
        ASSERT_GE(sizes.size(), theirs.size()) << name;
        // ffprobe's sizes must appear in ours as one unbroken run, so an extra frame is accepted
        // before or after that run but not inside it.
        EXPECT_TRUE(std::search(sizes.begin(), sizes.end(), theirs.begin(), theirs.end()) != sizes.end()) << name;
        const JSON* stream = probe->get("streams")->at(0);
        auto info = std::dynamic_pointer_cast<svg::AudioStreamInfo>(parser.getStreamInfo("", nullptr, true));
        EXPECT_EQ(long(info->sampleRate), number(stream->get("sample_rate"))) << name;
        EXPECT_EQ(long(info->channels), number(stream->get("channels"))) << name;
        EXPECT_EQ(long(info->bitRate), number(stream->get("bit_rate"))) << name;
    }
}

// A walk over a transport stream of one program: the PAT, the PMT and the PES packets of the
// program's first stream, with the PCR of the PMT's PCR PID and each PID's continuity checked.
struct FirstStreamWalk {
    // The three readers keep their state between packets, since a section or a PES header may be
    // spread over several of them.
    PATSection pat;
    PMTSection pmt;
    PESHeader pes;
    // -1 means not known yet, and no packet has a negative PID. The values are filled in as the
    // tables arrive: the PAT gives the PMT's PID, the PMT gives the other two.
    int pmtPid = -1, videoPid = -1, pcrPid = -1;
    int64_t pcr = -1;
    // The latest packet of each PID, because continuity counters run separately for each.
    std::map<int, ts_packet> last;
    int discontinuities = 0, refused = 0;

    // onPes(start, payload, size, pesPayload): after each accepted push of the first stream.
    template <class F> void run(const std::vector<uint8_t>& ts, F onPes)
    {
        // Expects the data to start on a packet boundary; an incomplete packet at the end is left
        // out.
        for (size_t off = 0; off + 188 <= ts.size(); off += 188) {
            ts_packet p;
            // The latest PCR is passed along once there is one, as a reference for reading the
            // next. Before that a null pointer is given, not the -1.
            if (!parse_ts_packet(ts.data() + off, p, pcr >= 0 ? &pcr : nullptr)) {
                ++refused;
                continue;
            }
            // The first packet of a PID has no predecessor to be checked against; operator[] alone
            // would create an empty one.
            if (last.count(p.PID)) {
                bool duplicate = false;
                discontinuities += !check_continuity(last[p.PID], p, duplicate);
            }
            last[p.PID] = p;
            // Other PIDs may carry clock values too, but just the one the PMT names counts. A
            // negative value means the packet has none.
            if (p.PID == pcrPid && p.PCR >= 0)
                pcr = p.PCR;
            // Packets with an adaptation field and no payload have done their part by now: their
            // PCR and counter were handled above.
            if (!p.payload)
                continue;
            // The payload reaches to the end of the packet. When it starts right after the 4-byte
            // header that is 184 bytes, and less when an adaptation field comes first.
            const unsigned size = static_cast<unsigned>(ts.data() + off + 188 - p.payload);
            const bool start = p.payload_unit_start_indicator;
            if (p.PID == 0) {
                // A push returns true when a table is ready to be read. The first program listed
                // is the one followed.
                if (pat.push(start, p.payload, size) && !pat.programs.empty())
                    pmtPid = static_cast<int>(pat.programs[0].PID);
            } else if (p.PID == pmtPid) {
                // Stream packets that arrive before this point match no branch and are passed
                // over, as videoPid is still -1.
                if (pmt.push(start, p.payload, size) && !pmt.streams.empty()) {
                    videoPid = static_cast<int>(pmt.streams[0].elementary_PID);
                    pcrPid = pmt.PCR_PID;
                }
            } else if (p.PID == videoPid) {
                unsigned payload = 0;
                // The clock goes in along with the data so that time stamps can be placed relative
                // to it. The last argument receives how many bytes at the end of this payload are
                // elementary stream.
                if (pes.push(start, pcr, svg::UTCClockValue(), p.payload, size, payload))
                    onPes(start, p.payload, size, payload);
            }
        }
    }
};

TEST(FFmpegStreamsTest, transportStreamTablesAndTimesMatchFfprobeAcrossTheWrap)
{
    const std::vector<uint8_t> ts = readBytes("wrap.ts");
    JSON::Ptr probe = readJson("wrap.ts.json");
    ASSERT_TRUE(probe);
    FirstStreamWalk walk;
    std::vector<int64_t> pts, dts;
    walk.run(ts, [&](bool start, const uint8_t*, unsigned, unsigned) {
        // A PES header begins in a packet with the start flag. Later packets of the same PES would
        // add the same times again.
        if (start) {
            pts.push_back(walk.pes.PTS);
            dts.push_back(walk.pes.DTS);
        }
    });
    EXPECT_EQ(walk.refused, 0);
    EXPECT_EQ(walk.discontinuities, 0);
    const int pmtPid = walk.pmtPid, pcrPid = walk.pcrPid, videoPid = walk.videoPid;
    const PMTSection& pmt = walk.pmt;
    const JSON* program = probe->get("programs")->at(0);
    EXPECT_EQ(pmtPid, number(program->get("pmt_pid")));
    EXPECT_EQ(pcrPid, number(program->get("pcr_pid")));
    const JSON* stream = program->get("streams")->at(0);
    EXPECT_EQ(videoPid, number(stream->get("id")));
    EXPECT_EQ(long(pmt.streams[0].stream_type), number(stream->get("codec_tag")));
    const JSON* packets = probe->get("packets");
    ASSERT_TRUE(packets);
    // The first PES comes before the first PCR (its times are then taken as they are); the rest
    // step as ffprobe's do, past the 33-bit wrap.
    ASSERT_EQ(pts.size(), packets->size());
    bool crossed = false;
    // Starts at 2 because each step needs its predecessor, and the first entry was timed without a
    // clock. Steps are compared instead of values, so a constant offset from ffprobe's times does
    // not matter.
    for (size_t i = 2; i < pts.size(); ++i) {
        const long theirPts = number(packets->at(i)->get("pts")) - number(packets->at(i - 1)->get("pts"));
        const long theirDts = number(packets->at(i)->get("dts")) - number(packets->at(i - 1)->get("dts"));
        ASSERT_GE(pts[i], 0) << i;
        EXPECT_EQ(pts[i] - pts[i - 1], theirPts) << i;
        EXPECT_EQ(dts[i] - dts[i - 1], theirDts) << i;
        // Coded time stamps have 33 bits, so a value of 8589934592 or more shows that the count
        // was carried on past the wrap.
        crossed = crossed || pts[i] >= (int64_t(1) << 33);
    }
    // Makes sure that the file really reaches the wrap; otherwise the equal steps would prove
    // nothing about it.
    EXPECT_TRUE(crossed);
}

// Caption triplets written by ffmpeg's encoder (-a53cc 1) into an MPEG-TS: demuxed with the TS
// primitives, parsed by the MPEG-2 parser, compared with ffmpeg's own caption extraction.
TEST(FFmpegStreamsTest, mpeg2CaptionsInATransportStreamMatchFfmpegsExtraction)
{
    const std::vector<uint8_t> ts = readBytes("captions.ts");
    JSON::Ptr probe = readJson("captions.ts.cc.json");
    ASSERT_TRUE(probe);
    FirstStreamWalk walk;
    std::vector<uint8_t> es;
    // The elementary bytes are the tail of the payload: with a size of 184 and 165 payload bytes,
    // the 19 bytes of PES header in front are left out.
    walk.run(ts, [&](bool, const uint8_t* data, unsigned size, unsigned payload) {
        es.insert(es.end(), data + size - payload, data + size);
    });
    EXPECT_EQ(walk.refused, 0);
    const PMTSection& pmt = walk.pmt;
    ASSERT_EQ(pmt.streams.size(), 1u);
    // Stream type 2 is MPEG-2 video.
    EXPECT_EQ(pmt.streams[0].stream_type, 2u);
    // The parser reports captions in decoding order, which B pictures make differ from output
    // order. A multiset ignores the order but still counts repeated triplets.
    std::multiset<std::string> ours, theirs;
    svg::MPEG2BitstreamParser parser(false);
    size_t offset = 0;
    while (offset + 4 < es.size()) {
        bool changed = false, found = false;
        const unsigned used =
            parser.ingest(es.data() + offset, static_cast<unsigned>(es.size() - offset), false, changed, found);
        if (found) {
            svg::ConstPacket packet(nullptr, 0);
            bool restart = false;
            parser.getPictureInfo(packet, restart);
            if (packet.captions) {
                EXPECT_EQ(packet.captions->streamIndex, -1);
                ours.insert(hexOf(packet.captions->data));
            }
        }
        offset += used ? used : 1;
    }
    theirs = extractedCaptions("captions.ts.cc.json");
    // A fixed count keeps two empty sets from passing as equal.
    EXPECT_EQ(ours.size(), 50u);
    EXPECT_EQ(ours, theirs);
}

TEST(FFmpegStreamsTest, h264CaptionsMatchFfmpegsExtraction)
{
    const H264Run r = runH264(readBytes("captions.h264"));
    std::multiset<std::string> ours;
    // A picture without captions has an empty string here, which must not be counted as an entry.
    for (const Picture& p : r.pictures)
        if (!p.captions.empty())
            ours.insert(p.captions);
    EXPECT_EQ(ours.size(), 50u);
    EXPECT_EQ(ours, extractedCaptions("captions.h264.cc.json"));
}

// Hand-built streams x264 cannot make (field pictures, odd VUIs) pass trace_headers too.
TEST(FFmpegStreamsTest, handBuiltFieldPicturesAndOddVuisMatchTheTrace)
{
    using h264test::Slice;
    // The lines below choose values that the parser can only get right by reading each optional
    // part of the VUI in its place.
    h264test::Sps sps;
    sps.frameMbsOnly = false;
    sps.heightMapUnits = 9; // 288 lines in fields
    // 22 macroblocks of 16 samples make a width of 352.
    sps.widthMbs = 22;
    // The order count's low part has 2 + 4 = 6 bits and so runs to 63; the highest value written
    // below is 13.
    sps.log2PocLsbMinus4 = 2;
    sps.vui = true;
    // 255 says that the sample aspect ratio follows as two numbers, here 12 and 11, instead of
    // coming from the standard's table.
    sps.aspectIdc = 255;
    sps.sarW = 12;
    sps.sarH = 11;
    sps.signal = sps.colour = true;
    sps.primaries = 5;
    sps.transfer = 6;
    sps.matrix = 6;
    sps.timing = true;
    sps.unitsInTick = 1;
    // The clock counts fields, so 50 ticks a second at one unit per tick are 25 frames.
    sps.timeScale = 50;
    // Two buffer entries, so the parser has to loop over the HRD list to reach the fields after
    // it.
    sps.nalCpbCountMinus1 = 1;
    sps.picStruct = true;
    sps.restriction = true;
    h264test::Pps pps;
    // The flag adds a bottom field delta to the slice headers of frames but not to those of
    // fields. Reading it here would shift the fields that follow.
    pps.bottomPoc = true;
    std::vector<uint8_t> es = bitstreamtest::join({sps.nal(), pps.nal()});
    std::vector<Slice> written;
    for (unsigned frame = 0; frame < 4; ++frame)
        for (unsigned bottom = 0; bottom < 2; ++bottom) {
            Slice s;
            s.nalType = frame == 0 ? 5 : 1;
            s.type = frame == 0 ? 7 : 5;
            s.frameNum = frame;
            s.field = true;
            s.bottom = bottom;
            // Gives 0, 1, 4, 5, 8, 9, 12, 13 over the eight fields, with the top field of each
            // frame first.
            s.pocLsb = 4 * frame + bottom;
            written.push_back(s);
            const std::vector<uint8_t> nal = s.nal(sps, pps);
            es.insert(es.end(), nal.begin(), nal.end());
        }
    char dir[] = "/tmp/bitstream-fields-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/fields.h264", trace = file + ".trace";
    {
        // The inner scope closes the stream, so the file is complete before ffmpeg reads it.
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(es.data()), static_cast<std::streamsize>(es.size()));
    }
    // The filter writes its trace to the log on standard error, which is why that is sent into the
    // pipe for grep.
    const std::string cmd = "ffmpeg -nostdin -hide_banner -f h264 -i '" + file +
                            "' -c copy -bsf:v trace_headers -f null - 2>&1 | grep trace_headers > '" + trace + "'";
    // A pipeline's status is that of its last command, so this is 0 when grep found trace lines
    // and non-zero when there were none.
    const int rc = std::system(cmd.c_str());
    const std::vector<TraceUnit> units = readTraceFile(trace);
    // The files are removed before the status is asserted, as a failed assertion leaves the test
    // at once.
    std::remove(trace.c_str());
    std::remove(file.c_str());
    rmdir(dir);
    ASSERT_EQ(rc, 0);

    const H264Run r = runH264(es);
    const auto spsUnits = unitsTitled(units, "Sequence Parameter Set");
    const auto slices = unitsTitled(units, "Slice Header");
    ASSERT_FALSE(spsUnits.empty());
    EXPECT_GT(compareFields(*spsUnits[0], [&](auto& n, int i) { return spsField(r.parser->m_spsMap.at(0), n, i); }, "sps"),
              20);
    // Checks the ratio directly, apart from the comparison by name, since it is coded only in the
    // extended form.
    EXPECT_EQ(r.parser->m_spsMap.at(0).vui.sar_width, 12u);
    // Each field counts as a picture of its own, so the four frames give eight entries and eight
    // slice headers.
    ASSERT_EQ(r.pictures.size(), written.size());
    ASSERT_EQ(slices.size(), written.size());
    for (size_t k = 0; k < slices.size(); ++k) {
        EXPECT_GT(compareFields(*slices[k], [&](auto& n, int i) { return sliceField(r.pictures[k].slices[0], n, i); },
                                "field " + std::to_string(k)),
                  5);
        // The stream holds no timing messages, so the parser has to derive 1 for a top and 2 for a
        // bottom field from the slice header's field flags.
        EXPECT_EQ(r.pictures[k].picStruct, written[k].bottom ? 2 : 1) << k;
    }
}

} // namespace
