/*
 * Start codes drive everything here: ingest walks a buffer from one to the next, hands the bytes
 * to the matching reader and keeps the result in the parser's public members. A layer has to be
 * decoded before a VOP can be, because it fixes the width of the VOP's time field and which
 * optional fields the VOP header holds. A reader returns 0 when it cannot finish, and ingest then
 * stops and returns an offset short of the end. The const methods only report from what ingest
 * last stored, so they describe the latest layer and VOP.
 */
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <cstdio>

namespace svg {

namespace L = bitstream_limits;

namespace {

constexpr uint8_t kDefaultIntra[64] = {
    8,  17, 18, 19, 21, 23, 25, 27, 17, 18, 19, 21, 23, 25, 27, 28, 20, 21, 22, 23, 24, 26,
    28, 30, 21, 22, 23, 24, 26, 28, 30, 32, 22, 23, 24, 26, 28, 30, 32, 35, 23, 24, 26, 28,
    30, 32, 35, 38, 25, 26, 28, 30, 32, 35, 38, 41, 27, 28, 30, 32, 35, 38, 41, 45};
constexpr uint8_t kDefaultNonIntra[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};
// Handed out by quantMatrix for quant_type 0, where the layer carries no matrices, so a caller
// gets 64 usable entries in that case too.
constexpr uint8_t kFlat[64] = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

enum : uint32_t { kVopI = 0, kVopP = 1, kVopB = 2, kVopS = 3 };
enum : uint32_t { kSpriteStatic = 1, kSpriteGmc = 2 };

// The inclusive range lets one check serve a single code (0xB6 to 0xB6) as well as the sixteen
// layer codes 0x20 to 0x2F. Null data or fewer than four bytes gives false, so a reader that
// passes this check can start at bit 32.
bool startsWith(const uint8_t* data, unsigned size, uint8_t low, uint8_t high)
{
    return data && size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] >= low && data[3] <= high;
}

// Rounds up, so a partly used last byte counts as consumed: 45 bits give (45 + 7) >> 3 = 6 bytes.
unsigned headerBytes(const MPEGBitBuffer& bb)
{
    return static_cast<unsigned>((bb.pos + 7) >> 3);
}

// A loaded matrix: values up to the first 0, the rest repeats the last non-zero one.
void readQuantMatrix(MPEGBitBuffer& bb, uint8_t* m)
{
    // If the very first value is 0, this is still 0 and the whole matrix fills with zeros; the
    // layer reader catches that by checking entry 0 afterwards.
    uint8_t last = 0;
    unsigned i = 0;
    for (; i < 64; ++i) {
        const uint8_t v = static_cast<uint8_t>(bb.readBits(8));
        // The terminating 0 is consumed but not stored: 8, 17, 0 takes 24 bits and sets entries 1
        // to 63 to 17. A matrix of 64 non-zero values has no terminator.
        if (v == 0)
            break;
        m[i] = last = v;
    }
    for (; i < 64; ++i)
        m[i] = last;
}

// define_vop_complexity_estimation_header(); false on a bad marker.
bool readComplexityEstimation(MPEGBitBuffer& bb, mpeg4_video_object_layer& l)
{
    l.estimation_method = bb.readBits(2);
    // No flags are read for these methods, and the VOP reader in turn skips no estimation bits for
    // them.
    if (l.estimation_method > 1)
        return true;
    // Each group of flags follows its own disable bit, and a disabled group keeps the flags it
    // came in with. complexityEstimationBits counts set flags without looking at the disable bits,
    // so the layer must arrive default-constructed, as ingest passes it.
    l.shape_complexity_estimation_disable = bb.readBits(1);
    if (!l.shape_complexity_estimation_disable)
        l.shape_complexity_flags = bb.readBits(6);
    l.texture_complexity_estimation_set_1_disable = bb.readBits(1);
    if (!l.texture_complexity_estimation_set_1_disable)
        l.texture_set_1_flags = bb.readBits(4);
    if (!bb.readBit())
        return false;
    l.texture_complexity_estimation_set_2_disable = bb.readBits(1);
    if (!l.texture_complexity_estimation_set_2_disable)
        l.texture_set_2_flags = bb.readBits(4);
    l.motion_compensation_complexity_disable = bb.readBits(1);
    if (!l.motion_compensation_complexity_disable)
        l.motion_compensation_flags = bb.readBits(6);
    if (!bb.readBit())
        return false;
    if (l.estimation_method == 1) {
        l.version2_complexity_estimation_disable = bb.readBits(1);
        if (!l.version2_complexity_estimation_disable)
            l.version2_complexity_flags = bb.readBits(2);
    }
    return true;
}

unsigned bitCount(uint32_t v)
{
    return static_cast<unsigned>(__builtin_popcount(v));
}

// The bits read_vop_complexity_estimation_header() takes for an I, P or B VOP: 8 per enabled
// count, 4 for vlc_bits.
uint64_t complexityEstimationBits(const mpeg4_video_object_layer& l, uint32_t type)
{
    if (type == kVopS)
        return 0;
    const uint32_t t1 = l.texture_set_1_flags, t2 = l.texture_set_2_flags, mc = l.motion_compensation_flags;
    const uint32_t v2 = l.version2_complexity_flags;
    // Shape counts, intra and not-coded blocks, dct_coefs, dct_lines, vlc_symbols, sadct.
    unsigned counts = bitCount(l.shape_complexity_flags) + bitCount(t1 & 0x9) + bitCount(t2 & 0xE) + bitCount(v2 & 0x2);
    // Kept apart from the counts because this field is 4 bits wide, not 8.
    const unsigned vlcBits = (t2 & 0x1) ? 4 : 0;
    // Mask 0x37 takes every motion flag except 0x08, which is added for B VOPs alone.
    if (type == kVopP || type == kVopB) {
        // inter and inter4v blocks, apm, npm, forw_back_mc_q, halfpel2, halfpel4, quarterpel.
        counts += bitCount(t1 & 0x6) + bitCount(mc & 0x37) + bitCount(v2 & 0x1);
        if (type == kVopB)
            counts += bitCount(mc & 0x08); // interpolate_mc_q
    }
    // For example, a P VOP with texture_set_1_flags 0xF, texture_set_2_flags 0x1 and no other
    // flags has two counts from mask 0x9 and two from 0x6, which makes 4 * 8 + 4 = 36 bits. An I
    // VOP of the same layer takes 2 * 8 + 4 = 20.
    return uint64_t(counts) * 8 + vlcBits;
}

// warping_mv_code(): dmv_length (a prefix code of at most 12 bits), dmv_code, marker.
bool readWarpingMv(MPEGBitBuffer& bb, int32_t& value)
{
    unsigned length;
    const uint32_t two = bb.readBits(2);
    if (two == 0) {
        length = 0;
    } else if (two < 3) {
        length = two == 1 ? 1 + bb.readBits(1) : 3 + bb.readBits(1); // 010, 011, 100, 101
    } else if (!bb.readBit()) {
        length = 5; // 110
    } else {
        // 1110 is 6 ... 111111111110 (12 bits) is 14.
        length = 6;
        while (bb.readBit()) {
            // Ends an overlong run of ones and bounds the length used by the read and the shifts
            // below.
            if (++length > L::kMaxMpeg4DmvLength)
                return false;
        }
    }
    int32_t v = 0;
    if (length > 0) {
        const uint32_t code = bb.readBits(length);
        // A leading 1 means the code is the value itself; a leading 0 means a negative value,
        // offset by 2^length - 1. With length 3, code 101 is 5 and code 010 is 2 - 7 = -5, so
        // magnitudes below 4 are left to the shorter lengths.
        v = (code >> (length - 1)) ? static_cast<int32_t>(code)
                                   : static_cast<int32_t>(code) - static_cast<int32_t>((1u << length) - 1);
    }
    // The marker follows even a zero-length vector. The output is written only after it, so a
    // failed read leaves the caller's value alone.
    if (!bb.readBit())
        return false;
    value = v;
    return true;
}

} // namespace

const uint8_t* mpeg4_video_object_layer::quantMatrix(unsigned selector) const
{
    // quant_type 0 wins over both load flags. In the other cases the pointer may lead into this
    // layer object, so it must not outlive the layer, and its contents change when the layer is
    // assigned again.
    if (quant_type == 0)
        return kFlat;
    if (selector == 0)
        return load_intra_quant_mat ? intra_quant_mat : kDefaultIntra;
    return load_nonintra_quant_mat ? nonintra_quant_mat : kDefaultNonIntra;
}

unsigned mpeg4_video_object_layer::getToolsList() const
{
    // Some bits stand for a field being 0, so a default-constructed layer already reports 0x01,
    // 0x02 and 0x10, that is 0x13. The result means something only once a layer has been decoded.
    unsigned tools = 0;
    if (video_object_layer_verid == 5 || low_delay == 0)
        tools |= 0x01;
    if (resync_marker_disable == 0)
        tools |= 0x02;
    if (data_partitioned == 1)
        tools |= 0x04;
    if (reversible_vlc == 1)
        tools |= 0x08;
    if (quant_type == 0)
        tools |= 0x10;
    if (interlaced == 1)
        tools |= 0x20;
    if (sprite_enable == kSpriteGmc)
        tools |= 0x40;
    if (quarter_sample == 1)
        tools |= 0x80;
    return tools;
}

unsigned decode_mp4v_visual_object(const uint8_t* data, unsigned size, mpeg4_visual_object& vo)
{
    if (!startsWith(data, size, 0xB5, 0xB5))
        return 0;
    // Only the start code is there. The record still gets the values used when the stream gives no
    // identifier, although the call fails.
    if (size < 5) {
        vo.visual_object_verid = vo.visual_object_priority = 1;
        return 0;
    }
    MPEGBitBuffer bb(data, size);
    bb.pos = 32;
    if (bb.readBit()) {
        vo.visual_object_verid = bb.readBits(4);
        vo.visual_object_priority = bb.readBits(3);
        // The identifier fills the fifth byte (1 + 4 + 3 bits), so the object type that comes next
        // needs a sixth.
        if (size < 6)
            return 0;
    } else {
        vo.visual_object_verid = vo.visual_object_priority = 1;
    }
    if (bb.readBits(4) != 1) // video ID
        return 0;
    vo.video_signal_type = bb.readBits(1);
    if (vo.video_signal_type) {
        vo.video_format = bb.readBits(3);
        vo.video_range = bb.readBits(1);
        vo.colour_description = bb.readBits(1);
        if (vo.colour_description) {
            vo.colour_primaries = bb.readBits(8);
            vo.transfer_characteristics = bb.readBits(8);
            vo.matrix_coefficients = bb.readBits(8);
        }
    }
    // Reads past the end give 0 and do not stop the parse, so a cut-off header is noticed only
    // here, after fields have been written. Callers should drop the record when 0 is returned.
    if (bb.overrun())
        return 0;
    // With an identifier and no signal type the header ends at bit 45, which is 6 bytes; with a
    // full colour description it ends at bit 74, which is 10.
    return headerBytes(bb);
}

unsigned decode_mp4v_video_object_layer(const uint8_t* data, unsigned size, mpeg4_video_object_layer& l)
{
    if (!startsWith(data, size, 0x20, 0x2F))
        return 0;
    MPEGBitBuffer bb(data, size);
    bb.pos = 32;
    bb.skipBits(1); // random_accessible_vol
    l.video_object_type_indication = bb.readBits(8);
    if (l.video_object_type_indication != 1 && l.video_object_type_indication != 17)
        return 0;
    if (bb.readBit()) {
        l.video_object_layer_verid = bb.readBits(4);
        if (l.video_object_layer_verid != 1 && l.video_object_layer_verid != 2 && l.video_object_layer_verid != 4 &&
            l.video_object_layer_verid != 5)
            return 0;
        bb.skipBits(3); // video_object_layer_priority
    } else {
        l.video_object_layer_verid = 1;
    }
    l.aspect_ratio_info = bb.readBits(4);
    if (l.aspect_ratio_info == 15) {
        l.par_width = bb.readBits(8);
        l.par_height = bb.readBits(8);
    }
    // When this block is absent low_delay stays 0, which getToolsList and getStreamInfo take to
    // mean that B VOPs may occur.
    if (bb.readBit()) { // vol_control_parameters
        if (bb.readBits(2) != 1) // chroma_format 4:2:0
            return 0;
        l.low_delay = bb.readBits(1);
        if (bb.readBit())
            bb.skipBits(79); // vbv_parameters
    }
    if (bb.readBits(2) != 0) // rectangular layers only
        return 0;
    if (!bb.readBit())
        return 0;
    l.vop_time_increment_resolution = bb.readBits(16);
    if (l.vop_time_increment_resolution == 0)
        return 0;
    // Increments run from 0 to resolution - 1, so the field is as wide as that largest value: a
    // resolution of 25 gives 24, which needs 5 bits. A resolution of 1 would need none, but the
    // field still takes one bit. The VOP reader depends on this width to find every later field.
    l.vop_time_increment_bits = num_bits(l.vop_time_increment_resolution - 1);
    if (l.vop_time_increment_bits == 0)
        l.vop_time_increment_bits = 1;
    if (!bb.readBit())
        return 0;
    if (bb.readBit() && l.vop_time_increment_resolution != 1) { // fixed_vop_rate
        l.fixed_rate_time_scale = l.vop_time_increment_resolution;
        l.fixed_vop_time_increment = bb.readBits(l.vop_time_increment_bits);
        if (l.fixed_vop_time_increment == 0)
            return 0;
    }
    if (!bb.readBit())
        return 0;
    l.video_object_layer_width = bb.readBits(13);
    if (!bb.readBit())
        return 0;
    l.video_object_layer_height = bb.readBits(13);
    if (!bb.readBit())
        return 0;
    l.interlaced = bb.readBits(1);
    l.obmc_disable = bb.readBits(1);
    // The field is one bit wide in version 1 layers and two in the others; the wrong width would
    // shift every field after it.
    l.sprite_enable = bb.readBits(l.video_object_layer_verid == 1 ? 1 : 2);
    if (l.sprite_enable == kSpriteStatic || l.sprite_enable == kSpriteGmc) {
        if (l.sprite_enable == kSpriteStatic)
            bb.skipBits(56); // sprite size and position with their markers
        l.no_of_sprite_warping_points = bb.readBits(6);
        // The VOP reader stores one vector pair per point in a fixed array, so a larger count is
        // refused before it can be used.
        if (l.no_of_sprite_warping_points > L::kMaxMpeg4WarpingPoints)
            return 0;
        l.sprite_warping_accuracy = bb.readBits(2);
        bb.skipBits(1); // sprite_brightness_change
        if (l.sprite_enable == kSpriteStatic)
            bb.skipBits(1); // low_latency_sprite_enable
    }
    if (bb.readBit()) // not_8_bit
        return 0;
    l.quant_type = bb.readBits(1);
    if (l.quant_type) {
        l.load_intra_quant_mat = bb.readBits(1);
        if (l.load_intra_quant_mat) {
            readQuantMatrix(bb, l.intra_quant_mat);
            // The first intra entry has to be 8. This also refuses the all-zero matrix that a
            // leading 0 produces.
            if (l.intra_quant_mat[0] != 8)
                return 0;
        }
        l.load_nonintra_quant_mat = bb.readBits(1);
        if (l.load_nonintra_quant_mat) {
            readQuantMatrix(bb, l.nonintra_quant_mat);
            if (l.nonintra_quant_mat[0] == 0)
                return 0;
        }
    }
    // Version 1 layers do not carry this bit, so quarter_sample keeps its 0 there.
    if (l.video_object_layer_verid != 1)
        l.quarter_sample = bb.readBits(1);
    l.complexity_estimation_disable = bb.readBits(1);
    if (!l.complexity_estimation_disable && !readComplexityEstimation(bb, l))
        return 0;
    l.resync_marker_disable = bb.readBits(1);
    l.data_partitioned = bb.readBits(1);
    if (l.data_partitioned)
        l.reversible_vlc = bb.readBits(1);
    // As with quarter_sample, these two bits exist only outside version 1. Either tool makes the
    // layer unsupported.
    if (l.video_object_layer_verid != 1) {
        if (bb.readBit()) // newpred_enable
            return 0;
        if (bb.readBit()) // reduced_resolution_vop_enable
            return 0;
    }
    if (bb.readBit()) // scalability
        return 0;
    if (bb.overrun())
        return 0;
    return headerBytes(bb);
}

unsigned decode_mp4v_group_of_vop(const uint8_t* data, unsigned size, mpeg4_group_of_vop& g)
{
    if (!startsWith(data, size, 0xB3, 0xB3))
        return 0;
    MPEGBitBuffer bb(data, size);
    bb.pos = 32;
    // Checked before each read so that a cut-off header keeps only fields that were really
    // present, not the zeros a read past the end gives. With 6 bytes (48 bits), hours, minutes and
    // the marker end at bit 44; the seconds would need bit 50, so the call fails with hours and
    // minutes set.
    const auto fits = [&](unsigned n) { return bb.pos + n <= bb.bitsTotal(); };
    if (!fits(5))
        return 0;
    g.time_code_hours = bb.readBits(5);
    if (!fits(6))
        return 0;
    g.time_code_minutes = bb.readBits(6);
    if (!fits(1) || !bb.readBit())
        return 0;
    if (!fits(6))
        return 0;
    g.time_code_seconds = bb.readBits(6);
    if (!fits(1))
        return 0;
    g.closed_gov = bb.readBits(1);
    if (!fits(1))
        return 0;
    g.broken_link = bb.readBits(1);
    // The fields end at bit 52, inside the seventh byte.
    return size >= 7 ? 7 : 0;
}

unsigned decode_mp4v_video_object_plane(const uint8_t* data, unsigned size, const mpeg4_video_object_layer& l,
                                        mpeg4_video_object_plane& v, unsigned* headerBits)
{
    if (headerBits)
        *headerBits = 0;
    if (!startsWith(data, size, 0xB6, 0xB6))
        return 0;
    MPEGBitBuffer bb(data, size);
    bb.pos = 32;
    // The record must come in reset: modulo_time_base below is counted up from whatever it holds,
    // and fields the VOP does not carry are not cleared.
    v.vop_coding_type = bb.readBits(2);
    // Past the end a read gives 0, so the count stops there.
    while (bb.readBit())
        ++v.modulo_time_base;
    if (!bb.readBit())
        return 0;
    v.vop_time_increment = bb.readBits(l.vop_time_increment_bits);
    if (!bb.readBit())
        return 0;
    v.vop_coded = bb.readBits(1);
    // A VOP that is not coded ends here and still succeeds, with its quantiser and both f_codes
    // left as they came in.
    if (v.vop_coded) {
        const uint32_t type = v.vop_coding_type;
        if (type == kVopP || (type == kVopS && l.sprite_enable == kSpriteGmc))
            v.vop_rounding_type = bb.readBits(1);
        // These counts are not kept, but they must be stepped over exactly, since intra_dc_vlc_thr
        // follows directly.
        if (!l.complexity_estimation_disable && l.estimation_method <= 1)
            bb.skipBits(complexityEstimationBits(l, type));
        v.intra_dc_vlc_thr = bb.readBits(3);
        if (l.interlaced) {
            v.top_field_first = bb.readBits(1);
            v.alternate_vertical_scan_flag = bb.readBits(1);
        }
        if (type == kVopS && l.sprite_enable == kSpriteGmc) {
            // The layer reader already limits the count; the second bound protects the array when
            // a layer was filled in some other way.
            for (unsigned i = 0; i < l.no_of_sprite_warping_points && i < L::kMaxMpeg4WarpingPoints; ++i)
                if (!readWarpingMv(bb, v.sprite_trajectory[i][0]) || !readWarpingMv(bb, v.sprite_trajectory[i][1]))
                    return 0;
        }
        v.vop_quant = bb.readBits(5);
        // A zero f_code is refused wherever one is read, and a direction the VOP type does not use
        // is set to 1 below. After a successful coded VOP both f_codes are therefore non-zero.
        if (type != kVopI) {
            v.vop_fcode_forward = bb.readBits(3);
            if (v.vop_fcode_forward == 0)
                return 0;
        }
        if (type == kVopB) {
            v.vop_fcode_backward = bb.readBits(3);
            if (v.vop_fcode_backward == 0)
                return 0;
        }
        if (type == kVopI)
            v.vop_fcode_forward = 1;
        if (type != kVopB)
            v.vop_fcode_backward = 1;
    }
    if (bb.overrun())
        return 0;
    // The exact bit position where the header ends, while the return value rounds up to bytes: a
    // header ending at bit 61 gives 61 here and 8 as the result.
    if (headerBits)
        *headerBits = static_cast<unsigned>(bb.pos - 32) + 32;
    return headerBytes(bb);
}

MPEG4BitstreamParser::MPEG4BitstreamParser(bool forHardware) : createdForHardware(forHardware) {}

unsigned MPEG4BitstreamParser::ingest(const uint8_t* data, unsigned size, bool, bool& streamInfoChanged,
                                      bool& pictureFound)
{
    if (!data || size <= 4)
        return 0;
    unsigned p = 0;
    for (;;) {
        // A start code plus one byte is the least worth scanning. The shorter tail is not counted
        // as consumed, so the caller can offer it again with more data.
        if (size - p < 5)
            return p;
        const int64_t found = find_start_code(data + p, size - p);
        if (found < 0)
            return size;
        const unsigned at = p + static_cast<unsigned>(found);
        const uint8_t code = data[at + 3];
        const unsigned left = size - at;
        if (code == 0xB0) {
            if (left < 5)
                return at;
            profile_and_level_indication = data[at + 4];
            p = at + 5;
        } else if (code == 0xB5) {
            // Decoded into a local so that a failed parse leaves the stored object as it was; the
            // layer below is treated the same way.
            mpeg4_visual_object vo;
            const unsigned used = decode_mp4v_visual_object(data + at, left, vo);
            if (used == 0)
                return at;
            visualObject = vo;
            p = at + used;
        } else if (code <= 0x1F) {
            // A video object start code counts only with a layer start code directly behind it and
            // at least one byte after that.
            if (left <= 8 || data[at + 4] != 0 || data[at + 5] != 0 || data[at + 6] != 1 || data[at + 7] < 0x20 ||
                data[at + 7] > 0x2F)
                return at;
            mpeg4_video_object_layer l;
            const unsigned used = decode_mp4v_video_object_layer(data + at + 4, left - 4, l);
            if (used == 0)
                return at + 4;
            layer = l;
            // Raised for every decoded layer, even one identical to the last. Neither this flag
            // nor pictureFound is ever cleared here, so the caller must set both to false before
            // the call.
            streamInfoChanged = true;
            m_bHasStreamInfo = true;
            p = at + 4 + used;
        } else if (code == 0xB3) {
            gov.reset();
            const unsigned used = decode_mp4v_group_of_vop(data + at, left, gov);
            if (used == 0)
                return at;
            const int32_t t = static_cast<int32_t>(gov.time_code());
            if (govTime < 0) {
                // The first GOV becomes the origin, and any times gathered before it are
                // discarded.
                previousReferenceTime = referenceTime = pictureTime = 0;
            } else {
                // Time codes are seconds within a day: going from 86399 to 1 gives -86398, and
                // adding 86400 makes it the 2 seconds that passed. A GOV with the same time code
                // as the last shifts nothing.
                int32_t d = t - govTime;
                if (d < 0)
                    d += 86400; // the time code passed midnight
                const uint32_t ticks = static_cast<uint32_t>(d) * layer.vop_time_increment_resolution;
                previousReferenceTime -= ticks;
                referenceTime -= ticks;
            }
            govTime = t;
            p = at + used;
        } else if (code == 0xB6) {
            // Without a layer there is no time base to place the picture on.
            const uint32_t r = layer.vop_time_increment_resolution;
            if (r == 0)
                return at;
            // Needed before each decode, because the reader adds to modulo_time_base.
            vop.reset();
            // The reference times change only after a successful decode, so offering the same VOP
            // again after a failure does not advance them twice.
            if (decode_mp4v_video_object_plane(data + at, left, layer, vop, &pictureHeaderBits) == 0)
                return at;
            pictureFound = true;
            if (vop.vop_coding_type == kVopB) {
                // A B VOP counts whole seconds from the earlier of the two references, since the
                // later one has already been decoded ahead of it. It leaves both reference times
                // alone.
                pictureTime = (previousReferenceTime / r + vop.modulo_time_base) * r + vop.vop_time_increment;
            } else {
                // The old reference must be saved before the next line overwrites it. With r = 25
                // and a reference at 30, a P VOP with modulo 1 and increment 5 lands at (30 / 25 +
                // 1) * 25 + 5 = 55. A following B VOP with modulo 0 and increment 10 then lands at
                // (30 / 25 + 0) * 25 + 10 = 35, between the two.
                previousReferenceTime = referenceTime;
                pictureTime = referenceTime = (referenceTime / r + vop.modulo_time_base) * r + vop.vop_time_increment;
            }
            pictureOffset = at;
            pictureSize = left;
            // Reports the whole buffer as used, so a second VOP in the same buffer is not looked
            // at.
            return size;
        } else {
            // Steps past 00 00 01 so that the next search cannot find the same start code again.
            p = at + 3;
        }
    }
}

void MPEG4BitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    // S VOPs are neither key pictures nor given a type of their own; they fall to the default
    // below.
    packet.key = vop.vop_coding_type == kVopI;
    switch (vop.vop_coding_type) {
    case kVopI: packet.frameType = FRAME_TYPE_I; break;
    case kVopP: packet.frameType = FRAME_TYPE_P; break;
    case kVopB: packet.frameType = FRAME_TYPE_B; break;
    default: packet.frameType = FRAME_TYPE_UNKNOWN; break;
    }
    if (!layer.interlaced)
        packet.picStruct = PIC_STRUCT_FRAME;
    else
        packet.picStruct = vop.top_field_first ? PIC_STRUCT_TOP_BOTTOM : PIC_STRUCT_BOTTOM_TOP;
}

bool MPEG4BitstreamParser::isRandomAccessPoint() const
{
    return vop.vop_coding_type == kVopI;
}

std::string MPEG4BitstreamParser::profile() const
{
    const uint32_t p = profile_and_level_indication;
    // The codes accepted here are the same ones level() has a text for; keep the two in step. Any
    // other code, such as 246, gives an empty string in both.
    if ((p >= 1 && p <= 5) || p == 8)
        return "Simple";
    if ((p >= 240 && p <= 245) || p == 247)
        return "Advanced Simple";
    return std::string();
}

std::string MPEG4BitstreamParser::level() const
{
    const uint32_t p = profile_and_level_indication;
    char text[16];
    if (p == 4)
        return "L4a";
    if ((p >= 1 && p <= 3) || p == 5) {
        std::snprintf(text, sizeof text, "L%u", p);
        return text;
    }
    if (p == 8)
        return "L0";
    if (p >= 240 && p <= 245) {
        // The advanced simple codes count up from 240, so 243 becomes L3.
        std::snprintf(text, sizeof text, "L%u", p - 240);
        return text;
    }
    if (p == 247)
        return "L3b";
    return std::string();
}

std::shared_ptr<StreamInfo> MPEG4BitstreamParser::getStreamInfo(const std::string& platform, Container* container,
                                                                bool quiet) const
{
    auto info = std::make_shared<VideoStreamInfo>(QOV_CODEC_MPEG4);
    const mpeg4_video_object_layer& l = layer;
    const uint32_t w = l.video_object_layer_width, h = l.video_object_layer_height;
    // Before a layer has been decoded the size keeps its defaults, and the caller still gets a
    // record.
    if (w != 0 && h != 0) {
        info->width = w;
        info->height = h;
        // Rounded up to whole 16-pixel macroblocks: a height of 1080 gives 1095 & ~15 = 1088.
        info->codedWidth = (w + 15) & ~15u;
        info->codedHeight = (h + 15) & ~15u;
    }
    if (l.fixed_rate_time_scale != 0 && l.fixed_vop_time_increment != 0) {
        info->rateNum = l.fixed_rate_time_scale;
        info->rateDen = l.fixed_vop_time_increment;
        // Worked out in 64 bits because the product overflows 32. With 1001 over 30000 the result
        // is 33366666, the fraction being dropped.
        info->frameDuration = ticks(static_cast<int64_t>(uint64_t(l.fixed_vop_time_increment) * 1000000000ULL /
                                                         l.fixed_rate_time_scale));
    }
    info->setColorSpace(VCE_420, 8, 2, 2, 2, false);
    // The check receives the record as filled in so far, so the size and rate are set above it.
    info->interlaced = l.interlaced && interlacingPossibleRate(*info) ? 1 : 0;
    info->fieldRate = 0;
    info->reorderDepth = static_cast<int8_t>(l.low_delay == 0 ? 1 : 0);
    // One more than the reorder depth: 2 when B VOPs may occur, 1 for a low-delay layer.
    info->refFrames = static_cast<int8_t>(info->reorderDepth + 1);
    int32_t num = 1, den = 1;
    // Codes not listed, and an explicit ratio with a zero in it, leave the pixels square.
    switch (l.aspect_ratio_info) {
    case 2: num = 12; den = 11; break;
    case 3: num = 10; den = 11; break;
    case 4: num = 16; den = 11; break;
    case 5: num = 40; den = 33; break;
    case 15:
        if (l.par_width != 0 && l.par_height != 0) {
            num = static_cast<int32_t>(l.par_width);
            den = static_cast<int32_t>(l.par_height);
        }
        break;
    default: break;
    }
    info->sarNum = num;
    info->sarDen = den;
    if (platform == "Ostrel" && !quiet) {
        char text[96];
        if (w > 1280 || h > 1280) {
            std::snprintf(text, sizeof text, "MPEG4 ASP file has unsupported dimensions: %ux%u.", w, h);
            mediaAlert(container, text);
        }
        // Counts macroblocks: 1280x720 is 80 * 45 = 3600 and passes, while 1280x736 is 80 * 46 =
        // 3680 and alerts. The tests are independent, so 1920x1080 raises both alerts, and the
        // record is returned either way.
        if (uint64_t((w + 15) / 16) * ((h + 15) / 16) > 3600) {
            std::snprintf(text, sizeof text, "MPEG4 ASP file has unsupported resolution: %ux%u.", w, h);
            mediaAlert(container, text);
        }
    }
    return info;
}

} // namespace svg
