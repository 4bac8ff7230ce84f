/*
 * Decodes AV1 header syntax from a BitBuffer: OBU, sequence and frame headers, tile groups and HDR
 * metadata, with tables of level limits. Fields must be read in stream order, since earlier ones
 * decide whether later ones exist and how wide they are. The short frame header reads the common
 * first part, and the full one calls it and goes on from there. Both take what earlier frames left
 * in the eight slots of TemporalContext, so update_reference_frames has to follow each successful
 * header before the next is parsed. Running out of data is mostly noticed at the end, through
 * within().
 */
#include "device/svglib/bitstream/AV1Headers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace svg::av1 {

namespace {

// Global motion parameters are fixed-point numbers with 16 fraction bits, so 65536 stands for 1.0.
constexpr int WARPEDMODEL_PREC_BITS = 16;
// The order matters: global_motion_params and the validity check compare types with >= and <=.
constexpr unsigned IDENTITY = 0, TRANSLATION = 1, ROTZOOM = 2, AFFINE = 3;
// Names count from 1 because 0 means intra, so ref_frame_idx is indexed by name minus LAST_FRAME.
constexpr unsigned LAST_FRAME = 1, GOLDEN_FRAME = 4, BWDREF_FRAME = 5, ALTREF2_FRAME = 6, ALTREF_FRAME = 7;
// Indexed by reference name: intra gets 1, GOLDEN, ALTREF2 and ALTREF get -1, and the others 0.
constexpr int8_t kDefaultRefDeltas[8] = {1, 0, 0, 0, -1, 0, -1, -1};
// Value widths of the eight segment features, without the sign bit that the signed ones add. A
// width of 0 means the feature is just a flag.
constexpr uint8_t kFeatureBits[8] = {8, 6, 6, 6, 6, 3, 0, 0};
constexpr bool kFeatureSigned[8] = {true, true, true, true, true, false, false, false};
constexpr int kFeatureMax[8] = {255, 63, 63, 63, 63, 7, 0, 0};
// The coded order differs from the order of the types: coded 1 is switchable (3), coded 2 is
// Wiener (1) and coded 3 is self-guided (2).
constexpr uint8_t kRemapLrType[4] = {0, 3, 1, 2};

// Index of the highest set bit: 1 gives 0, 300 gives 8, and 0 gives -1.
int floorLog2(uint64_t x)
{
    int s = -1;
    while (x) {
        x >>= 1;
        ++s;
    }
    return s;
}

// Smallest k for which blk << k reaches target: blk 1 and target 5 give 3. The bound of 63 ends
// the loop whatever the input.
unsigned tile_log2(uint64_t blk, uint64_t target)
{
    unsigned k = 0;
    while ((blk << k) < target && k < 63)
        ++k;
    return k;
}

int64_t round2(int64_t x, int n)
{
    // n = 0 is handled apart because the rounding term would shift by -1.
    return n == 0 ? x : (x + (int64_t(1) << (n - 1))) >> n;
}

int64_t round2Signed(int64_t x, int n)
{
    // Rounds the magnitude, so results are symmetric around zero: -3 with n = 1 gives -2, whereas
    // round2 would give -1.
    return x >= 0 ? round2(x, n) : -round2(-x, n);
}

int64_t clip3(int64_t lo, int64_t hi, int64_t v)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Div_Lut: 2^22 / (256 + i), rounded (no ties occur).
struct DivLut {
    // 257 entries, because the rounded fraction used as index can reach 256 itself. The values
    // fall from 16384 at 0 to 8192 at 256.
    int32_t v[257];
    constexpr DivLut() : v()
    {
        for (int i = 0; i <= 256; ++i)
            v[i] = static_cast<int32_t>((4194304 + (256 + i) / 2) / (256 + i));
    }
};
constexpr DivLut kDivLut;

// Turns a code into a value near r, alternating below and above it: for r = 5, codes 0, 1, 2, 3
// give 5, 4, 6, 3. Beyond 2 * r one side is used up and the code is the value itself.
uint32_t inverse_recenter(uint32_t r, uint32_t v)
{
    if (v > 2 * r)
        return v;
    if (v & 1)
        return r - ((v + 1) >> 1);
    return r + (v >> 1);
}

// Short codes for small values: groups of 8, 8, 16, 32 and so on, where a 1 bit moves to the next
// group and a 0 bit ends the choice. Bits 1, 0 and then 101 give 8 + 5 = 13 when numSyms is large.
uint32_t decode_subexp(BitBuffer& b, uint32_t numSyms)
{
    uint32_t i = 0, mk = 0;
    const uint32_t k = 3;
    for (;;) {
        const uint32_t b2 = i ? k + i - 1 : k;
        const uint32_t a = 1u << b2;
        // Once three groups of the current size cover the rest, the remainder is coded evenly and
        // no group bit is read. With numSyms 20 this happens at once, as 20 <= 24.
        if (numSyms <= mk + 3 * a)
            return b.ns(numSyms - mk) + mk;
        if (b.readBit()) {
            ++i;
            mk += a;
            if (i > 20)
                return mk; // past any real range: the data is over
        } else {
            return b.readBits(b2) + mk;
        }
    }
}

// Result lies in low to high - 1; high itself is excluded.
int32_t decode_signed_subexp_with_ref(BitBuffer& b, int32_t low, int32_t high, int32_t r)
{
    const uint32_t mx = static_cast<uint32_t>(high - low);
    const uint32_t rr = static_cast<uint32_t>(r - low);
    const uint32_t v = decode_subexp(b, mx);
    // When r is in the upper half, the range is mirrored so that small codes still mean values
    // close to r. For low -4, high 5 and r 3, codes 0, 1, 2 give 3, 4, 2.
    const uint32_t x = (rr << 1) <= mx ? inverse_recenter(rr, v) : mx - 1 - inverse_recenter(mx - 1 - rr, v);
    return static_cast<int32_t>(x) + low;
}

} // namespace

// ---- reader --------------------------------------------------------------------------------

uint64_t BitBuffer::leb128()
{
    // Seven bits per byte, lowest group first, in at most eight bytes: E5 8E 26 gives 101 + (14 <<
    // 7) + (38 << 14) = 624485. If the buffer ends early, the bits gathered so far are returned.
    byteAlign();
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const int64_t byte = pos >> 3;
        if (byte >= size)
            break;
        const uint8_t b = data[byte];
        pos += 8;
        value |= uint64_t(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            break;
    }
    return value;
}

uint32_t BitBuffer::uvlc()
{
    unsigned zeros = 0;
    for (;;) {
        // Reads past the end give zeros, so without this test the search for a 1 bit would not
        // stop.
        if (pos >= size * 8)
            return 0;
        if (readBit())
            break;
        ++zeros;
    }
    if (zeros >= 32)
        return 0xFFFFFFFFu;
    // As many bits follow as there were leading zeros: 00101 has two, then 01, giving 1 + 3 = 4.
    return static_cast<uint32_t>(readBits(zeros) + ((uint64_t(1) << zeros) - 1));
}

// n-bit two's complement: for n = 7, 127 becomes -1 and 64 becomes -64. n must be at least 1.
int32_t BitBuffer::su(unsigned n)
{
    const int64_t v = readBits(n);
    const int64_t signMask = int64_t(1) << (n - 1);
    return static_cast<int32_t>((v & signMask) ? v - 2 * signMask : v);
}

// Codes 0 to n - 1 almost evenly, the first m values with one bit less. For n = 5, m is 3: two
// bits give 0, 1 or 2 directly, and a 3 takes one more bit to become 3 or 4. With n of 0 or 1
// nothing is read.
uint32_t BitBuffer::ns(uint32_t n)
{
    if (n <= 1)
        return 0;
    const int w = floorLog2(n) + 1;
    const uint32_t m = static_cast<uint32_t>((uint64_t(1) << w) - n);
    const uint32_t v = readBits(static_cast<unsigned>(w - 1));
    if (v < m)
        return v;
    return (v << 1) - m + readBits(1);
}

uint64_t BitBuffer::le(unsigned n)
{
    // Low byte first: the bytes 34 12 give 0x1234.
    byteAlign();
    uint64_t t = 0;
    for (unsigned i = 0; i < n; ++i)
        t |= uint64_t(readBits(8)) << (8 * i);
    return t;
}

bool obu_header::parse(BitBuffer& b)
{
    // The first bit of an OBU header must be 0; a 1 means the reader is not at an OBU.
    if (b.readBit())
        return false;
    obu_type = static_cast<uint8_t>(b.readBits(4));
    const bool extension = b.readBit();
    obu_has_size_field = b.readBit();
    b.readBits(1);
    temporal_id = spatial_id = 0;
    if (extension) {
        temporal_id = static_cast<uint8_t>(b.readBits(3));
        spatial_id = static_cast<uint8_t>(b.readBits(2));
        b.readBits(3);
    }
    if (obu_has_size_field) {
        obu_size = b.leb128();
    } else {
        // Without a size field the OBU takes the rest of the buffer, so it can only be the last
        // one.
        const int64_t start = (b.pos + 7) >> 3;
        obu_size = start >= b.size ? 0 : static_cast<uint64_t>(b.size - start);
    }
    return b.within();
}

// Sets just the fields the bitstream carries, so it should run on a fresh object, as ingest does.
// A false result may leave the object half filled.
bool sequence_header::parse(BitBuffer& b)
{
    seq_profile = static_cast<uint8_t>(b.readBits(3));
    still_picture = b.readBit();
    reduced_still_picture_header = b.readBit();
    // The reduced form has one operating point, of which only the level is coded, and no timing or
    // decoder model.
    if (reduced_still_picture_header) {
        operating_points_cnt_minus_1 = 0;
        operating_points[0] = operating_point();
        operating_points[0].seq_level_idx = static_cast<uint8_t>(b.readBits(5));
    } else {
        timing_info_present_flag = b.readBit();
        if (timing_info_present_flag) {
            num_units_in_display_tick = b.readBits(32);
            time_scale = b.readBits(32);
            equal_picture_interval = b.readBit();
            if (equal_picture_interval)
                num_ticks_per_picture_minus_1 = b.uvlc();
            decoder_model_info_present_flag = b.readBit();
            if (decoder_model_info_present_flag) {
                // These lengths give the widths of later fields here and in the frame headers, so
                // a wrong value would shift everything read after them.
                buffer_delay_length_minus_1 = static_cast<uint8_t>(b.readBits(5));
                num_units_in_decoding_tick = b.readBits(32);
                buffer_removal_time_length_minus_1 = static_cast<uint8_t>(b.readBits(5));
                frame_presentation_time_length_minus_1 = static_cast<uint8_t>(b.readBits(5));
            }
        }
        initial_display_delay_present_flag = b.readBit();
        operating_points_cnt_minus_1 = static_cast<uint8_t>(b.readBits(5));
        // The count has five bits, so as many as 32 operating points are written.
        for (unsigned i = 0; i <= operating_points_cnt_minus_1; ++i) {
            operating_point& op = operating_points[i];
            op = operating_point();
            op.operating_point_idc = static_cast<uint16_t>(b.readBits(12));
            op.seq_level_idx = static_cast<uint8_t>(b.readBits(5));
            // The tier bit exists from level 4.0 (index 8) upwards. Reading it for lower levels
            // would shift all that follows.
            op.seq_tier = op.seq_level_idx > 7 ? static_cast<uint8_t>(b.readBits(1)) : 0;
            if (decoder_model_info_present_flag) {
                op.decoder_model_present_for_this_op = b.readBit();
                if (op.decoder_model_present_for_this_op) {
                    const unsigned n = buffer_delay_length_minus_1 + 1u;
                    op.decoder_buffer_delay = b.readBits(n);
                    op.encoder_buffer_delay = b.readBits(n);
                    op.low_delay_mode_flag = b.readBit();
                }
            }
            if (initial_display_delay_present_flag) {
                op.initial_display_delay_present_for_this_op = b.readBit();
                if (op.initial_display_delay_present_for_this_op)
                    op.initial_display_delay_minus_1 = static_cast<uint8_t>(b.readBits(4));
            }
        }
    }
    frame_width_bits_minus_1 = static_cast<uint8_t>(b.readBits(4));
    frame_height_bits_minus_1 = static_cast<uint8_t>(b.readBits(4));
    // The widths of the size fields are coded too: a stored 10 means 11 bits, enough for the 1919
    // of a 1920-wide stream.
    max_frame_width_minus_1 = b.readBits(frame_width_bits_minus_1 + 1u);
    max_frame_height_minus_1 = b.readBits(frame_height_bits_minus_1 + 1u);
    frame_id_numbers_present_flag = reduced_still_picture_header ? false : b.readBit();
    if (frame_id_numbers_present_flag) {
        delta_frame_id_length_minus_2 = static_cast<uint8_t>(b.readBits(4));
        additional_frame_id_length_minus_1 = static_cast<uint8_t>(b.readBits(3));
    }
    use_128x128_superblock = b.readBit();
    enable_filter_intra = b.readBit();
    enable_intra_edge_filter = b.readBit();
    if (reduced_still_picture_header) {
        // The SELECT values leave the choice to each frame header, which then reads its own bit.
        seq_force_screen_content_tools = SELECT_SCREEN_CONTENT_TOOLS;
        seq_force_integer_mv = SELECT_INTEGER_MV;
        OrderHintBits = 0;
    } else {
        enable_interintra_compound = b.readBit();
        enable_masked_compound = b.readBit();
        enable_warped_motion = b.readBit();
        enable_dual_filter = b.readBit();
        enable_order_hint = b.readBit();
        if (enable_order_hint) {
            enable_jnt_comp = b.readBit();
            enable_ref_frame_mvs = b.readBit();
        }
        seq_force_screen_content_tools =
            b.readBit() ? SELECT_SCREEN_CONTENT_TOOLS : static_cast<uint8_t>(b.readBits(1));
        // Integer motion vectors can be forced only where screen content tools are possible;
        // otherwise no bit is present.
        if (seq_force_screen_content_tools > 0)
            seq_force_integer_mv = b.readBit() ? SELECT_INTEGER_MV : static_cast<uint8_t>(b.readBits(1));
        else
            seq_force_integer_mv = SELECT_INTEGER_MV;
        // 1 to 8 bits when order hints are on, and 0 when off, which get_relative_dist treats as
        // all distances being 0.
        OrderHintBits = enable_order_hint ? static_cast<uint8_t>(b.readBits(3) + 1) : 0;
    }
    enable_superres = b.readBit();
    enable_cdef = b.readBit();
    enable_restoration = b.readBit();

    const bool highBitdepth = b.readBit();
    // 12 bits exist in profile 2 alone, so the second flag is read only there.
    if (seq_profile == 2 && highBitdepth)
        BitDepth = b.readBit() ? 12 : 10;
    else
        BitDepth = highBitdepth ? 10 : 8;
    const bool mono = seq_profile == 1 ? false : b.readBit();
    NumPlanes = mono ? 1 : 3;
    color_description_present_flag = b.readBit();
    if (color_description_present_flag) {
        color_primaries = static_cast<uint8_t>(b.readBits(8));
        transfer_characteristics = static_cast<uint8_t>(b.readBits(8));
        matrix_coefficients = static_cast<uint8_t>(b.readBits(8));
    } else {
        // 2 is the code for unspecified.
        color_primaries = transfer_characteristics = matrix_coefficients = 2;
    }
    if (mono) {
        color_range = b.readBit();
        subsampling_x = subsampling_y = true;
        chroma_sample_position = 0;
        separate_uv_delta_q = false;
    } else {
        // BT.709 primaries, sRGB transfer and the identity matrix mean RGB, which is full range
        // and 4:4:4 by definition. Neither range nor subsampling is coded for it.
        if (color_primaries == 1 && transfer_characteristics == 13 && matrix_coefficients == 0) {
            color_range = true;
            subsampling_x = subsampling_y = false;
        } else {
            color_range = b.readBit();
            // Profile 0 is 4:2:0 and profile 1 is 4:4:4. Profile 2 codes the subsampling at 12
            // bits and is 4:2:2 below that.
            if (seq_profile == 0) {
                subsampling_x = subsampling_y = true;
            } else if (seq_profile == 1) {
                subsampling_x = subsampling_y = false;
            } else if (BitDepth == 12) {
                subsampling_x = b.readBit();
                subsampling_y = subsampling_x ? b.readBit() : false;
            } else {
                subsampling_x = true;
                subsampling_y = false;
            }
            if (subsampling_x && subsampling_y)
                chroma_sample_position = static_cast<uint8_t>(b.readBits(2));
        }
        separate_uv_delta_q = b.readBit();
    }
    film_grain_params_present = b.readBit();
    return b.within();
}

// Values are fixed-point: chromaticities have 16 fraction bits (0x8000 is 0.5), the highest
// luminance 8 (256000 is 1000) and the lowest 14. The end of the buffer is not checked, so a
// truncated payload gives zeros.
std::unique_ptr<hdr_mdcv> parse_hdr_mdcv(BitBuffer& b)
{
    auto m = std::make_unique<hdr_mdcv>();
    // The pointers are in stream order, three primaries and then the white point, x before y.
    float* xy[8] = {&m->primary_chromaticity_x0, &m->primary_chromaticity_y0, &m->primary_chromaticity_x1,
                    &m->primary_chromaticity_y1, &m->primary_chromaticity_x2, &m->primary_chromaticity_y2,
                    &m->white_point_chromaticity_x, &m->white_point_chromaticity_y};
    for (float* f : xy)
        *f = static_cast<float>(b.readBits(16) * (1.0 / 65536.0));
    m->luminance_max = static_cast<float>(b.readBits(32) * (1.0 / 256.0));
    m->luminance_min = static_cast<float>(b.readBits(32) * (1.0 / 16384.0));
    return m;
}

void parse_hdr_cll(BitBuffer& b, float& maxCLL, float& maxFALL)
{
    maxCLL = static_cast<float>(b.readBits(16));
    maxFALL = static_cast<float>(b.readBits(16));
}

// ---- names and levels ----------------------------------------------------------------------

namespace {

// Indexed by seq_level_idx, with four minor levels to each major one: index 13 is 5.1. The null
// entries are reserved indices.
const char* const kLevelNames[32] = {"2.0", "2.1", "2.2", "2.3", "3.0", "3.1", "3.2", "3.3", "4.0", "4.1", "4.2",
                                     "4.3", "5.0", "5.1", "5.2", "5.3", "6.0", "6.1", "6.2", "6.3", "7.0", "7.1",
                                     "7.2", "7.3", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     "max"};

// Sorted from the lowest level up, because getMinLevel takes the first row that fits. Indices
// without a row have no defined limits, so getLevelLimit returns null for them.
const level_limit kLevels[] = {
    {0, 147456, 2048, 1152, 4423680, 5529600, 150, 1.5, 1.5, 8, 4},
    {1, 278784, 2816, 1584, 8363520, 10454400, 150, 3.0, 3.0, 8, 4},
    {4, 665856, 4352, 2448, 19975680, 24969600, 150, 6.0, 6.0, 16, 6},
    {5, 1065024, 5504, 3096, 31950720, 39938400, 150, 10.0, 10.0, 16, 6},
    {8, 2359296, 6144, 3456, 70778880, 77856768, 300, 12.0, 30.0, 32, 8},
    {9, 2359296, 6144, 3456, 141557760, 155713536, 300, 20.0, 50.0, 32, 8},
    {12, 8912896, 8192, 4352, 267386880, 273715200, 300, 30.0, 100.0, 64, 8},
    {13, 8912896, 8192, 4352, 534773760, 547430400, 300, 40.0, 160.0, 64, 8},
    {14, 8912896, 8192, 4352, 1069547520, 1094860800, 300, 60.0, 240.0, 64, 8},
    {15, 8912896, 8192, 4352, 1069547520, 1176502272, 300, 60.0, 240.0, 64, 8},
    {16, 35651584, 16384, 8704, 1069547520, 1176502272, 300, 60.0, 240.0, 128, 16},
    {17, 35651584, 16384, 8704, 2139095040, 2189721600, 300, 100.0, 480.0, 128, 16},
    {18, 35651584, 16384, 8704, 4278190080, 4379443200, 300, 160.0, 800.0, 128, 16},
    {19, 35651584, 16384, 8704, 4278190080, 4706009088, 300, 160.0, 800.0, 128, 16},
};

} // namespace

const char* getProfileName(unsigned profile)
{
    static const char* const kNames[] = {"Main", "High", "Professional"};
    return profile < 3 ? kNames[profile] : "Unknown";
}

// Never returns null, so the result can go straight into a format string or a std::string.
const char* getLevelName(unsigned level)
{
    if (level < 32 && kLevelNames[level])
        return kLevelNames[level];
    return "unknown";
}

const level_limit* getLevelLimit(unsigned level)
{
    for (const level_limit& l : kLevels)
        if (l.seq_level_idx == level)
            return &l;
    return nullptr;
}

// Looks at the sides, the area and the display rate, not at the bit rate. 1920x1080 at 60 needs
// 124416000 samples per second, too many for index 8 (70778880), so index 9 is returned. Null
// means that no level is large enough.
const level_limit* getMinLevel(unsigned width, unsigned height, double frameRate)
{
    const uint64_t picture = uint64_t(width) * height;
    const double rate = static_cast<double>(picture) * frameRate;
    for (const level_limit& l : kLevels)
        if (width <= l.MaxHSize && height <= l.MaxVSize && picture <= l.MaxPicSize &&
            rate <= static_cast<double>(l.MaxDisplayRate))
            return &l;
    return nullptr;
}

const char* frameType(uint8_t type)
{
    static const char* const kNames[] = {"key", "inter", "intra", "switch"};
    return type < 4 ? kNames[type] : "unknown";
}

// Only validity and order hints are cleared. Sizes, frame types and saved parameters keep their
// old values until a frame refreshes the slot.
void TemporalContext::reset()
{
    std::memset(RefValid, 0, sizeof RefValid);
    std::memset(RefOrderHint, 0, sizeof RefOrderHint);
}

// ---- short frame header ----------------------------------------------------------------------

frame_header_short::~frame_header_short() = default;

// Reads as far as the refresh flags, the part both header depths share, and stops early for a
// re-shown frame. ctx can change even if the parse then fails.
bool frame_header_short::uncompressed_header(BitBuffer& b, TemporalContext& ctx, const sequence_header& seq,
                                             const obu_header& obu)
{
    if (seq.frame_id_numbers_present_flag)
        idLen = seq.additional_frame_id_length_minus_1 + seq.delta_frame_id_length_minus_2 + 3u;
    temporal_id = obu.temporal_id;
    spatial_id = obu.spatial_id;
    // A presentation time is coded only if there is a decoder model and pictures are not evenly
    // spaced.
    const bool timePoint = seq.decoder_model_info_present_flag && !seq.equal_picture_interval;
    if (seq.reduced_still_picture_header) {
        show_existing_frame = false;
        frame_type = KEY_FRAME;
        FrameIsIntra = true;
        show_frame = true;
        showable_frame = false;
    } else {
        show_existing_frame = b.readBit();
        if (show_existing_frame) {
            frame_to_show_map_idx = static_cast<uint8_t>(b.readBits(3));
            if (timePoint)
                frame_presentation_time = b.readBits(seq.frame_presentation_time_length_minus_1 + 1u);
            if (seq.frame_id_numbers_present_flag)
                display_frame_id = static_cast<uint16_t>(b.readBits(idLen));
            // A re-shown frame carries no type of its own, so it is taken from the slot. Showing a
            // key frame this way refreshes all slots, like coding a new one; other types refresh
            // none.
            frame_type = ctx.RefFrameType[frame_to_show_map_idx];
            refresh_frame_flags = frame_type == KEY_FRAME ? 0xFF : 0;
            return b.within();
        }
        frame_type = static_cast<uint8_t>(b.readBits(2));
        FrameIsIntra = frame_type == INTRA_ONLY_FRAME || frame_type == KEY_FRAME;
        show_frame = b.readBit();
        if (show_frame && timePoint)
            frame_presentation_time = b.readBits(seq.frame_presentation_time_length_minus_1 + 1u);
        // Tells whether the frame may be shown again later. A shown key frame may not, other shown
        // frames may, and a hidden frame says so itself.
        showable_frame = show_frame ? frame_type != KEY_FRAME : b.readBit();
        if (frame_type == SWITCH_FRAME || (frame_type == KEY_FRAME && show_frame))
            error_resilient_mode = true;
        else
            error_resilient_mode = b.readBit();
    }
    // A shown key frame ends the use of all older references. update_reference_frames marks the
    // slots valid again, since such a frame refreshes all eight.
    if (frame_type == KEY_FRAME && show_frame)
        std::memset(ctx.RefValid, 0, sizeof ctx.RefValid);
    disable_cdf_update = b.readBit();
    allow_screen_content_tools = seq.seq_force_screen_content_tools == SELECT_SCREEN_CONTENT_TOOLS
                                     ? static_cast<uint8_t>(b.readBits(1))
                                     : seq.seq_force_screen_content_tools;
    if (allow_screen_content_tools)
        force_integer_mv = seq.seq_force_integer_mv == SELECT_INTEGER_MV ? static_cast<uint8_t>(b.readBits(1))
                                                                         : seq.seq_force_integer_mv;
    else
        force_integer_mv = 0;
    // Overrides the value only after the bit was read, because an intra frame with screen content
    // tools still carries that bit.
    if (FrameIsIntra)
        force_integer_mv = 1;
    current_frame_id = seq.frame_id_numbers_present_flag ? b.readBits(idLen) : 0;
    // A switch frame always states its own size, so no bit is spent on the flag.
    if (frame_type == SWITCH_FRAME)
        frame_size_override_flag = true;
    else if (seq.reduced_still_picture_header)
        frame_size_override_flag = false;
    else
        frame_size_override_flag = b.readBit();
    order_hint = static_cast<uint8_t>(b.readBits(seq.OrderHintBits));
    // Without a primary reference, nothing is inherited from an earlier frame, and the full header
    // starts from its defaults.
    primary_ref_frame =
        FrameIsIntra || error_resilient_mode ? PRIMARY_REF_NONE : static_cast<uint8_t>(b.readBits(3));
    if (seq.decoder_model_info_present_flag) {
        buffer_removal_time_present_flag = b.readBit();
        if (buffer_removal_time_present_flag)
            for (unsigned op = 0; op <= seq.operating_points_cnt_minus_1; ++op) {
                const operating_point& p = seq.operating_points[op];
                if (!p.decoder_model_present_for_this_op)
                    continue;
                const unsigned idc = p.operating_point_idc;
                // Low bits of the mask stand for temporal layers, and those from bit 8 for spatial
                // ones. Mask 0x103 includes temporal layer 1 with spatial layer 0; mask 0 covers
                // every layer. The times are not kept, but they must be read past.
                const bool inTemporal = (idc >> temporal_id) & 1, inSpatial = (idc >> (spatial_id + 8)) & 1;
                if (idc == 0 || (inTemporal && inSpatial))
                    b.readBits(seq.buffer_removal_time_length_minus_1 + 1u);
            }
    }
    if (frame_type == SWITCH_FRAME || (frame_type == KEY_FRAME && show_frame))
        refresh_frame_flags = 0xFF;
    else
        refresh_frame_flags = static_cast<uint8_t>(b.readBits(8));
    return b.within();
}

// Saves less than the full version does: the frame type is the one slot value the short parse
// reads back.
void frame_header_short::update_reference_frames(const sequence_header&, TemporalContext& ctx) const
{
    for (unsigned i = 0; i < 8; ++i)
        if (refresh_frame_flags & (1u << i)) {
            ctx.RefValid[i] = true;
            ctx.RefFrameType[i] = frame_type;
        }
}

// ---- full frame header -------------------------------------------------------------------------

frame_header::frame_header()
{
    // Clears raw memory from RefFrameSignBias up to film_grain, so it depends on the order in
    // which the members are declared. A new member is zeroed only if it stands between the two,
    // and one that owns memory, such as a vector, must not stand there.
    auto* first = reinterpret_cast<unsigned char*>(RefFrameSignBias);
    auto* end = reinterpret_cast<unsigned char*>(&film_grain);
    std::memset(first, 0, static_cast<size_t>(end - first));
    // Identity motion: the two diagonal terms are 1.0. These are the predictions when no primary
    // reference replaces them.
    for (unsigned ref = 1; ref < 8; ++ref)
        PrevGmParams[ref][2] = PrevGmParams[ref][5] = 1 << WARPEDMODEL_PREC_BITS;
    std::memcpy(loop_filter_ref_deltas, kDefaultRefDeltas, sizeof loop_filter_ref_deltas);
    loop_filter_delta_enabled = true;
}

// Distance from b to a on a counter that wraps, positive if a is later. With 4 bits, a = 1 and b =
// 15 differ by -14, which gives 2 - 0 = 2: 1 comes two steps after 15.
int frame_header::get_relative_dist(const sequence_header& seq, int a, int b) const
{
    if (!seq.enable_order_hint || seq.OrderHintBits == 0)
        return 0;
    const int diff = a - b;
    const int m = 1 << (seq.OrderHintBits - 1);
    return (diff & (m - 1)) - (diff & m);
}

// Expects FrameWidth to hold the full width, keeps that as UpscaledWidth and reduces FrameWidth to
// the coded one. The denominator is 9 to 16 over 8: at 16, a width of 1920 is coded as 960.
void frame_header::superres_params(BitBuffer& b, const sequence_header& seq)
{
    use_superres = seq.enable_superres ? b.readBit() : false;
    SuperresDenom = use_superres ? static_cast<uint8_t>(b.readBits(3) + 9) : 8;
    UpscaledWidth = FrameWidth;
    FrameWidth = static_cast<uint32_t>((uint64_t(UpscaledWidth) * 8 + SuperresDenom / 2) / SuperresDenom);
}

void frame_header::compute_image_size()
{
    // Counts 4x4 units, rounded up to whole 8x8 blocks: a height of 1080 gives 270. It must follow
    // superres_params, since the reduced width counts.
    MiCols = 2 * ((FrameWidth + 7) >> 3);
    MiRows = 2 * ((FrameHeight + 7) >> 3);
}

void frame_header::frame_size(BitBuffer& b, const sequence_header& seq)
{
    if (frame_size_override_flag) {
        FrameWidth = b.readBits(seq.frame_width_bits_minus_1 + 1u) + 1;
        FrameHeight = b.readBits(seq.frame_height_bits_minus_1 + 1u) + 1;
    } else {
        FrameWidth = seq.max_frame_width_minus_1 + 1;
        FrameHeight = seq.max_frame_height_minus_1 + 1;
    }
    superres_params(b, seq);
    compute_image_size();
}

void frame_header::render_size(BitBuffer& b)
{
    render_and_frame_size_different = b.readBit();
    if (render_and_frame_size_different) {
        RenderWidth = b.readBits(16) + 1;
        RenderHeight = b.readBits(16) + 1;
    } else {
        // The default is the width after upscaling, so frame_size has to run first.
        RenderWidth = UpscaledWidth;
        RenderHeight = FrameHeight;
    }
}

void frame_header::frame_size_with_refs(BitBuffer& b, const sequence_header& seq, const TemporalContext& ctx)
{
    for (unsigned i = 0; i < 7; ++i) {
        // One flag per reference, and the first that is set ends the list. The size then comes
        // from that slot and no render size is coded.
        if (b.readBit()) {
            const unsigned slot = static_cast<unsigned>(ref_frame_idx[i]) & 7;
            UpscaledWidth = ctx.RefUpscaledWidth[slot];
            // Starts from the reference's upscaled width, not its coded one, because
            // superres_params applies this frame's own scaling next.
            FrameWidth = UpscaledWidth;
            FrameHeight = ctx.RefFrameHeight[slot];
            RenderWidth = ctx.RefRenderWidth[slot];
            RenderHeight = ctx.RefRenderHeight[slot];
            superres_params(b, seq);
            compute_image_size();
            return;
        }
    }
    frame_size(b, seq);
    render_size(b);
}

void frame_header::read_interpolation_filter(BitBuffer& b)
{
    interpolation_filter = b.readBit() ? 4 : static_cast<uint8_t>(b.readBits(2));
}

// Reads the tile layout in superblocks and stores the starts in 4x4 units. One extra entry holds
// the frame's end, so tile i reaches from start i to start i + 1.
bool frame_header::tile_info(BitBuffer& b, const sequence_header& seq)
{
    const bool big = seq.use_128x128_superblock;
    // Rounded up: a 1920-wide frame has 480 units, thus 30 superblocks of 64 or 15 of 128.
    sbCols = big ? (MiCols + 31) >> 5 : (MiCols + 15) >> 4;
    sbRows = big ? (MiRows + 31) >> 5 : (MiRows + 15) >> 4;
    // No superblock column: no tile layout (and the height limit below would divide by zero).
    if (sbCols == 0 || sbRows == 0)
        return false;
    const unsigned sbShift = big ? 5 : 4;
    const unsigned sbSize = sbShift + 2;
    // A tile may be at most 4096 samples wide and 4096 * 2304 in area, which is 64 and 2304
    // superblocks of 64.
    const uint64_t maxTileWidthSb = 4096 >> sbSize;
    uint64_t maxTileAreaSb = (uint64_t(4096) * 2304) >> (2 * sbSize);
    // The fewest splits that respect the width limit: 120 superblocks against 64 need one.
    const unsigned minLog2TileCols = tile_log2(maxTileWidthSb, sbCols);
    const unsigned maxLog2TileCols = tile_log2(1, std::min<uint64_t>(sbCols, kMaxTileCols));
    const unsigned maxLog2TileRows = tile_log2(1, std::min<uint64_t>(sbRows, kMaxTileRows));
    const unsigned minLog2Tiles =
        std::max(minLog2TileCols, tile_log2(maxTileAreaSb, uint64_t(sbRows) * sbCols));
    uniform_tile_spacing_flag = b.readBit();
    if (uniform_tile_spacing_flag) {
        unsigned colsLog2 = minLog2TileCols;
        // Each 1 bit doubles the columns. At the maximum no closing 0 bit is coded, so the limit
        // must be tested before the read.
        while (colsLog2 < maxLog2TileCols && b.readBit())
            ++colsLog2;
        // Rounded up, so there may be fewer tiles than the power of two: 5 superblocks with
        // colsLog2 2 are cut in widths of 2, giving starts 0, 2, 4 and three tiles. TileColsLog2
        // stays 2, and tile_group needs it for its field widths.
        const uint32_t widthSb = (sbCols + (1u << colsLog2) - 1) >> colsLog2;
        unsigned i = 0;
        for (uint32_t start = 0; start < sbCols && i < kMaxTileCols; start += widthSb)
            MiColStarts[i++] = static_cast<uint16_t>(start << sbShift);
        MiColStarts[i] = static_cast<uint16_t>(MiCols);
        TileCols = static_cast<uint8_t>(i);
        TileColsLog2 = static_cast<uint8_t>(colsLog2);
        tileWidthSb = static_cast<uint16_t>(widthSb);
        // Rows have to provide only those splits that the columns did not.
        const unsigned minLog2TileRows = minLog2Tiles > colsLog2 ? minLog2Tiles - colsLog2 : 0;
        unsigned rowsLog2 = minLog2TileRows;
        while (rowsLog2 < maxLog2TileRows && b.readBit())
            ++rowsLog2;
        const uint32_t heightSb = (sbRows + (1u << rowsLog2) - 1) >> rowsLog2;
        i = 0;
        for (uint32_t start = 0; start < sbRows && i < kMaxTileRows; start += heightSb)
            MiRowStarts[i++] = static_cast<uint16_t>(start << sbShift);
        MiRowStarts[i] = static_cast<uint16_t>(MiRows);
        TileRows = static_cast<uint8_t>(i);
        TileRowsLog2 = static_cast<uint8_t>(rowsLog2);
        tileHeightSb = static_cast<uint16_t>(heightSb);
    } else {
        uint32_t widest = 0, start = 0;
        unsigned i = 0;
        for (; start < sbCols; ++i) {
            // More than 64 columns have no room in the records: refused.
            if (i >= kMaxTileCols)
                return false;
            MiColStarts[i] = static_cast<uint16_t>(start << sbShift);
            // Each size is coded within what is left of the frame and the width limit, and is at
            // least 1, so the loop advances and cannot pass sbCols.
            const uint32_t maxWidth = static_cast<uint32_t>(std::min<uint64_t>(sbCols - start, maxTileWidthSb));
            const uint32_t sizeSb = b.ns(maxWidth) + 1;
            widest = std::max(widest, sizeSb);
            start += sizeSb;
        }
        MiColStarts[i] = static_cast<uint16_t>(MiCols);
        TileCols = static_cast<uint8_t>(i);
        TileColsLog2 = static_cast<uint8_t>(tile_log2(1, TileCols));
        // Without even spacing, the height limit follows from the area and the widest column. For
        // 120 x 68 superblocks and minLog2Tiles 2, 8160 >> 3 is 1020; a widest column of 60 allows
        // rows of 17.
        if (minLog2Tiles > 0)
            maxTileAreaSb = (uint64_t(sbRows) * sbCols) >> (minLog2Tiles + 1);
        else
            maxTileAreaSb = uint64_t(sbRows) * sbCols;
        const uint64_t maxTileHeightSb = std::max<uint64_t>(maxTileAreaSb / widest, 1);
        start = 0;
        i = 0;
        for (; start < sbRows; ++i) {
            if (i >= kMaxTileRows)
                return false;
            MiRowStarts[i] = static_cast<uint16_t>(start << sbShift);
            const uint32_t maxHeight = static_cast<uint32_t>(std::min<uint64_t>(sbRows - start, maxTileHeightSb));
            start += b.ns(maxHeight) + 1;
        }
        MiRowStarts[i] = static_cast<uint16_t>(MiRows);
        TileRows = static_cast<uint8_t>(i);
        TileRowsLog2 = static_cast<uint8_t>(tile_log2(1, TileRows));
    }
    // A single tile needs neither field. TileSizeBytes, 1 to 4, is the width of the size that
    // tile_group reads before each tile but the last.
    if (TileColsLog2 > 0 || TileRowsLog2 > 0) {
        context_update_tile_id = static_cast<uint16_t>(b.readBits(TileRowsLog2 + TileColsLog2));
        TileSizeBytes = static_cast<uint8_t>(b.readBits(2) + 1);
    } else {
        context_update_tile_id = 0;
    }
    return true;
}

namespace {

// A flag, then a signed 7-bit value from -64 to 63; a clear flag means 0.
int8_t read_delta_q(BitBuffer& b)
{
    return b.readBit() ? static_cast<int8_t>(b.su(7)) : 0;
}

} // namespace

void frame_header::quantization_params(BitBuffer& b, const sequence_header& seq)
{
    base_q_idx = static_cast<uint8_t>(b.readBits(8));
    DeltaQYDc = read_delta_q(b);
    if (seq.NumPlanes > 1) {
        // V shares the U deltas unless the sequence allows separate ones and this frame uses them.
        const bool diffUv = seq.separate_uv_delta_q ? b.readBit() : false;
        DeltaQUDc = read_delta_q(b);
        DeltaQUAc = read_delta_q(b);
        if (diffUv) {
            DeltaQVDc = read_delta_q(b);
            DeltaQVAc = read_delta_q(b);
        } else {
            DeltaQVDc = DeltaQUDc;
            DeltaQVAc = DeltaQUAc;
        }
    } else {
        DeltaQUDc = DeltaQUAc = DeltaQVDc = DeltaQVAc = 0;
    }
    using_qmatrix = b.readBit();
    if (using_qmatrix) {
        qm_y = static_cast<uint8_t>(b.readBits(4));
        qm_u = static_cast<uint8_t>(b.readBits(4));
        qm_v = seq.separate_uv_delta_q ? static_cast<uint8_t>(b.readBits(4)) : qm_u;
    }
}

void frame_header::segmentation_params(BitBuffer& b)
{
    segmentation_enabled = b.readBit();
    if (segmentation_enabled) {
        // With no primary reference there is nothing to inherit, so map and data are both implied
        // as sent.
        if (primary_ref_frame == PRIMARY_REF_NONE) {
            segmentation_update_map = true;
            segmentation_temporal_update = false;
            segmentation_update_data = true;
        } else {
            segmentation_update_map = b.readBit();
            segmentation_temporal_update = segmentation_update_map ? b.readBit() : false;
            segmentation_update_data = b.readBit();
        }
        // When no data is sent, the features stay as load_previous took them from the primary
        // reference, which is why that call comes before this one.
        if (segmentation_update_data)
            for (unsigned i = 0; i < 8; ++i)
                for (unsigned j = 0; j < 8; ++j) {
                    FeatureEnabled[i][j] = b.readBit();
                    int64_t v = 0;
                    if (FeatureEnabled[i][j]) {
                        if (kFeatureSigned[j])
                            v = clip3(-kFeatureMax[j], kFeatureMax[j], b.su(1 + kFeatureBits[j]));
                        else
                            v = clip3(0, kFeatureMax[j], b.readBits(kFeatureBits[j]));
                    }
                    FeatureData[i][j] = static_cast<int16_t>(v);
                }
    } else {
        // Cleared because these arrays are saved with the frame, and a later frame could otherwise
        // inherit stale features.
        std::memset(FeatureEnabled, 0, sizeof FeatureEnabled);
        std::memset(FeatureData, 0, sizeof FeatureData);
    }
    // Derived from the table even when it was inherited. Features 5 and up (reference, skip,
    // global motion) make the segment ID precede the skip flag in block data.
    SegIdPreSkip = false;
    LastActiveSegId = 0;
    for (unsigned i = 0; i < 8; ++i)
        for (unsigned j = 0; j < 8; ++j)
            if (FeatureEnabled[i][j]) {
                LastActiveSegId = static_cast<uint8_t>(i);
                if (j >= 5)
                    SegIdPreSkip = true;
            }
}

void frame_header::delta_q_params(BitBuffer& b)
{
    delta_q_res = 0;
    // A base index of 0 leaves no room for block-level changes, so no bit is coded.
    delta_q_present = base_q_idx > 0 ? static_cast<uint8_t>(b.readBits(1)) : 0;
    if (delta_q_present)
        delta_q_res = static_cast<uint8_t>(b.readBits(2));
}

void frame_header::delta_lf_params(BitBuffer& b)
{
    delta_lf_present = delta_lf_res = delta_lf_multi = 0;
    if (delta_q_present) {
        // With intra block copy the loop filter is off, so its deltas are not coded.
        if (!allow_intrabc)
            delta_lf_present = static_cast<uint8_t>(b.readBits(1));
        if (delta_lf_present) {
            delta_lf_res = static_cast<uint8_t>(b.readBits(2));
            delta_lf_multi = static_cast<uint8_t>(b.readBits(1));
        }
    }
}

// The segment's quantizer index before block-level deltas: base 40 with an enabled offset of -50
// is clipped to 0. Used to find lossless frames.
int frame_header::get_qindex_ignore_deltaQ(unsigned segmentId) const
{
    if (segmentation_enabled && segmentId < 8 && FeatureEnabled[segmentId][0])
        return static_cast<int>(clip3(0, 255, int64_t(base_q_idx) + FeatureData[segmentId][0]));
    return base_q_idx;
}

void frame_header::loop_filter_params(BitBuffer& b, const sequence_header& seq)
{
    // The filter is off here, but the deltas still return to their defaults because later frames
    // can inherit them from this one.
    if (CodedLossless || allow_intrabc) {
        loop_filter_level[0] = loop_filter_level[1] = 0;
        std::memcpy(loop_filter_ref_deltas, kDefaultRefDeltas, sizeof loop_filter_ref_deltas);
        loop_filter_mode_deltas[0] = loop_filter_mode_deltas[1] = 0;
        return;
    }
    loop_filter_level[0] = static_cast<uint8_t>(b.readBits(6));
    loop_filter_level[1] = static_cast<uint8_t>(b.readBits(6));
    // Chroma levels are coded only if there is chroma and luma filtering is on in at least one
    // direction.
    if (seq.NumPlanes > 1 && (loop_filter_level[0] || loop_filter_level[1])) {
        loop_filter_level[2] = static_cast<uint8_t>(b.readBits(6));
        loop_filter_level[3] = static_cast<uint8_t>(b.readBits(6));
    }
    loop_filter_sharpness = static_cast<uint8_t>(b.readBits(3));
    loop_filter_delta_enabled = b.readBit();
    if (loop_filter_delta_enabled) {
        loop_filter_delta_update = b.readBit();
        if (loop_filter_delta_update) {
            // Only flagged deltas are replaced. The others keep the value inherited from the
            // primary reference or the default.
            for (int8_t& d : loop_filter_ref_deltas)
                if (b.readBit())
                    d = static_cast<int8_t>(b.su(7));
            for (int8_t& d : loop_filter_mode_deltas)
                if (b.readBit())
                    d = static_cast<int8_t>(b.su(7));
        }
    }
}

void frame_header::cdef_params(BitBuffer& b, const sequence_header& seq)
{
    if (CodedLossless || allow_intrabc || !seq.enable_cdef) {
        cdef_bits = 0;
        cdef_y_pri_strength[0] = cdef_y_sec_strength[0] = cdef_uv_pri_strength[0] = cdef_uv_sec_strength[0] = 0;
        cdef_damping = 3;
        return;
    }
    cdef_damping = static_cast<uint8_t>(b.readBits(2) + 3);
    cdef_bits = static_cast<uint8_t>(b.readBits(2));
    // 1, 2, 4 or 8 strength sets, depending on cdef_bits.
    for (unsigned i = 0; i < (1u << cdef_bits); ++i) {
        cdef_y_pri_strength[i] = static_cast<uint8_t>(b.readBits(4));
        cdef_y_sec_strength[i] = static_cast<uint8_t>(b.readBits(2));
        // Two bits code the strengths 0, 1, 2 and 4, so a stored 3 means 4.
        if (cdef_y_sec_strength[i] == 3)
            cdef_y_sec_strength[i] = 4;
        if (seq.NumPlanes > 1) {
            cdef_uv_pri_strength[i] = static_cast<uint8_t>(b.readBits(4));
            cdef_uv_sec_strength[i] = static_cast<uint8_t>(b.readBits(2));
            if (cdef_uv_sec_strength[i] == 3)
                cdef_uv_sec_strength[i] = 4;
        }
    }
}

void frame_header::lr_params(BitBuffer& b, const sequence_header& seq)
{
    // Tests AllLossless, unlike the two filters before it: a lossless frame with super-resolution
    // is still upscaled and may be restored afterwards.
    if (AllLossless || allow_intrabc || !seq.enable_restoration) {
        FrameRestorationType[0] = FrameRestorationType[1] = FrameRestorationType[2] = 0;
        UsesLr = false;
        return;
    }
    UsesLr = usesChromaLr = false;
    for (unsigned i = 0; i < seq.NumPlanes && i < 3; ++i) {
        FrameRestorationType[i] = kRemapLrType[b.readBits(2)];
        if (FrameRestorationType[i] != 0) {
            UsesLr = true;
            if (i > 0)
                usesChromaLr = true;
        }
    }
    if (UsesLr) {
        // A restoration unit cannot be smaller than a superblock, so with 128x128 superblocks the
        // shift starts at 1.
        if (seq.use_128x128_superblock) {
            lr_unit_shift = static_cast<uint8_t>(b.readBits(1) + 1);
        } else {
            lr_unit_shift = static_cast<uint8_t>(b.readBits(1));
            if (lr_unit_shift)
                lr_unit_shift = static_cast<uint8_t>(lr_unit_shift + b.readBits(1));
        }
        // Shifts 0, 1 and 2 give units of 64, 128 and 256.
        LoopRestorationSize[0] = static_cast<uint16_t>(256 >> (2 - lr_unit_shift));
        // Chroma units can be halved only in 4:2:0, and the bit is present only if a chroma plane
        // is restored.
        lr_uv_shift = seq.subsampling_x && seq.subsampling_y && usesChromaLr ? static_cast<uint8_t>(b.readBits(1)) : 0;
        LoopRestorationSize[1] = LoopRestorationSize[2] = static_cast<uint16_t>(LoopRestorationSize[0] >> lr_uv_shift);
    }
}

void frame_header::read_tx_mode(BitBuffer& b)
{
    // 0 is 4x4 transforms only, 1 the largest that fits, and 2 a choice per block.
    TxMode = CodedLossless ? 0 : (b.readBit() ? 2 : 1);
}

void frame_header::frame_reference_mode(BitBuffer& b)
{
    reference_select = FrameIsIntra ? false : b.readBit();
}

// Finds the two references that skip mode would use, and reads its bit only if they exist. For
// order hint 10 with references at 4, 8, 12 and 16, these are 8 and 12, the nearest on each side.
void frame_header::skip_mode_params(BitBuffer& b, const sequence_header& seq, const TemporalContext& ctx)
{
    bool allowed = false;
    if (!FrameIsIntra && reference_select && seq.enable_order_hint) {
        int forwardIdx = -1, backwardIdx = -1, forwardHint = 0, backwardHint = 0;
        for (int i = 0; i < 7; ++i) {
            const int refHint = ctx.RefOrderHint[static_cast<unsigned>(ref_frame_idx[i]) & 7];
            if (get_relative_dist(seq, refHint, order_hint) < 0) {
                // The strict comparison keeps the first of several references with the same hint.
                if (forwardIdx < 0 || get_relative_dist(seq, refHint, forwardHint) > 0) {
                    forwardIdx = i;
                    forwardHint = refHint;
                }
            } else if (get_relative_dist(seq, refHint, order_hint) > 0) {
                if (backwardIdx < 0 || get_relative_dist(seq, refHint, backwardHint) < 0) {
                    backwardIdx = i;
                    backwardHint = refHint;
                }
            }
        }
        if (forwardIdx >= 0 && backwardIdx >= 0) {
            allowed = true;
            // Stored with the lower reference name first, whichever of the two lies in the past.
            SkipModeFrame[0] = static_cast<uint8_t>(LAST_FRAME + std::min(forwardIdx, backwardIdx));
            SkipModeFrame[1] = static_cast<uint8_t>(LAST_FRAME + std::max(forwardIdx, backwardIdx));
        } else if (forwardIdx >= 0) {
            // With no reference ahead, the second one is the nearest that is strictly older than
            // the first. If all past references share one hint, skip mode is not possible.
            int second = -1, secondHint = 0;
            for (int i = 0; i < 7; ++i) {
                const int refHint = ctx.RefOrderHint[static_cast<unsigned>(ref_frame_idx[i]) & 7];
                if (get_relative_dist(seq, refHint, forwardHint) < 0 &&
                    (second < 0 || get_relative_dist(seq, refHint, secondHint) > 0)) {
                    second = i;
                    secondHint = refHint;
                }
            }
            if (second >= 0) {
                allowed = true;
                SkipModeFrame[0] = static_cast<uint8_t>(LAST_FRAME + std::min(forwardIdx, second));
                SkipModeFrame[1] = static_cast<uint8_t>(LAST_FRAME + std::max(forwardIdx, second));
            }
        }
    }
    skip_mode_present = allowed ? b.readBit() : false;
}

// Reads one parameter as a difference from the previous frame's value, at reduced precision.
// Indices 0 and 1 are the translation, and 2 to 5 the matrix.
void frame_header::read_global_param(BitBuffer& b, unsigned type, unsigned ref, unsigned idx)
{
    int absBits = 12, precBits = 15;
    if (idx < 2) {
        if (type == TRANSLATION) {
            absBits = 9 - !allow_high_precision_mv;
            precBits = 3 - !allow_high_precision_mv;
        } else {
            absBits = 12;
            precBits = 6;
        }
    }
    const int precDiff = WARPEDMODEL_PREC_BITS - precBits;
    // The diagonal terms, indices 2 and 5, are coded relative to 1.0. With a previous value of
    // 65536, r is 32768 - 32768 = 0, and a decoded 5 becomes 5 * 2 + 65536 = 65546.
    const int32_t round = (idx % 3) == 2 ? (1 << WARPEDMODEL_PREC_BITS) : 0;
    const int32_t sub = (idx % 3) == 2 ? (1 << precBits) : 0;
    const int32_t mx = 1 << absBits;
    const int32_t r = (PrevGmParams[ref][idx] >> precDiff) - sub;
    // Multiplies instead of shifting because the decoded value can be negative.
    gm_params[ref][idx] = static_cast<int32_t>(
        (int64_t(decode_signed_subexp_with_ref(b, -mx, mx + 1, r)) * (int64_t(1) << precDiff)) + round);
}

void frame_header::global_motion_params(BitBuffer& b)
{
    // Every reference gets identity motion first, so an intra frame, which codes none, still has
    // defined values to save into the slots.
    for (unsigned ref = LAST_FRAME; ref <= ALTREF_FRAME; ++ref) {
        GmType[ref] = IDENTITY;
        for (unsigned i = 0; i < 6; ++i)
            gm_params[ref][i] = (i % 3 == 2) ? 1 << WARPEDMODEL_PREC_BITS : 0;
        gm_valid[ref] = true;
    }
    if (FrameIsIntra)
        return;
    for (unsigned ref = LAST_FRAME; ref <= ALTREF_FRAME; ++ref) {
        unsigned type = IDENTITY;
        // The codes are 0 for identity, 11 for ROTZOOM, 101 for TRANSLATION and 100 for AFFINE.
        if (b.readBit()) {
            if (b.readBit())
                type = ROTZOOM;
            else
                type = b.readBit() ? TRANSLATION : AFFINE;
        }
        GmType[ref] = static_cast<uint8_t>(type);
        if (type >= ROTZOOM) {
            read_global_param(b, type, ref, 2);
            read_global_param(b, type, ref, 3);
            if (type == AFFINE) {
                read_global_param(b, type, ref, 4);
                read_global_param(b, type, ref, 5);
            } else {
                // Rotation with zoom has two free matrix terms, and the other two follow from
                // them. Both must already be decoded.
                gm_params[ref][4] = -gm_params[ref][3];
                gm_params[ref][5] = gm_params[ref][2];
            }
        }
        if (type >= TRANSLATION) {
            read_global_param(b, type, ref, 0);
            read_global_param(b, type, ref, 1);
        }
        gm_valid[ref] = global_motion_params_valid(ref);
    }
}

// Tells whether the matrix can be applied as a pair of small shears, as the warp filter requires.
// A pure zoom of 1.25 (81920) fails: alpha is 16384, and four times that is 65536, which is not
// below the limit.
bool frame_header::global_motion_params_valid(unsigned ref) const
{
    if (ref >= 8)
        return false;
    if (GmType[ref] <= TRANSLATION)
        return true;
    const int32_t* w = gm_params[ref];
    if (w[2] <= 0)
        return false; // negative (or zero: no divisor)
    const int64_t alpha0 = clip3(-32768, 32767, int64_t(w[2]) - (1 << WARPEDMODEL_PREC_BITS));
    const int64_t beta0 = clip3(-32768, 32767, w[3]);
    const int64_t d = w[2];
    // Division by d is done with the table: n is its highest bit, and f the next eight bits,
    // rounded. For d = 65536, n is 16 and f is 0, so the factor 16384 with a shift of 30 divides
    // by exactly 65536.
    const int n = floorLog2(static_cast<uint64_t>(d));
    const int64_t e = d - (int64_t(1) << n);
    const int64_t f = n > 8 ? round2(e, n - 8) : e << (8 - n);
    const int divShift = n + 14;
    const int64_t divFactor = kDivLut.v[f];
    const int64_t v = int64_t(w[4]) * (int64_t(1) << WARPEDMODEL_PREC_BITS);
    const int64_t gamma0 = clip3(-32768, 32767, round2Signed(v * divFactor, divShift));
    const int64_t prod = int64_t(w[3]) * w[4];
    const int64_t delta0 = clip3(-32768, 32767,
                                 int64_t(w[5]) - round2Signed(prod * divFactor, divShift) - (1 << WARPEDMODEL_PREC_BITS));
    // Rounds to the nearest multiple of 64, the precision in which the limits below are meant.
    auto reduce = [](int64_t x) { return round2Signed(x, 6) * 64; };
    const int64_t alpha = reduce(alpha0), beta = reduce(beta0), gamma = reduce(gamma0), delta = reduce(delta0);
    return 4 * std::llabs(alpha) + 7 * std::llabs(beta) < (1 << WARPEDMODEL_PREC_BITS) &&
           4 * std::llabs(gamma) + 4 * std::llabs(delta) < (1 << WARPEDMODEL_PREC_BITS);
}

void frame_header::read_film_grain_params(BitBuffer& b, const sequence_header& seq, const TemporalContext& ctx)
{
    film_grain_params& g = film_grain;
    // Grain matters only for a frame that is or can be shown. For others it is reset, so that the
    // slot does not save old parameters.
    if (!seq.film_grain_params_present || (!show_frame && !showable_frame)) {
        g = film_grain_params();
        return;
    }
    g.apply_grain = b.readBit();
    if (!g.apply_grain) {
        g = film_grain_params();
        return;
    }
    g.grain_seed = static_cast<uint16_t>(b.readBits(16));
    // Only an inter frame may reuse the grain of a reference; other types always send a full set.
    const bool update = frame_type == INTER_FRAME ? b.readBit() : true;
    if (!update) {
        const unsigned slot = b.readBits(3);
        // The copy overwrites the whole structure, so the seed just read must be put back. That
        // way the same grain settings give a different pattern.
        const uint16_t seed = g.grain_seed;
        g = ctx.SavedFilmGrain[slot];
        g.grain_seed = seed;
        g.apply_grain = true;
        return;
    }
    // Four bits can say 15, but no more than 14 points are taken.
    g.num_y_points = static_cast<uint8_t>(std::min<uint32_t>(b.readBits(4), 14));
    for (unsigned i = 0; i < g.num_y_points; ++i) {
        g.point_y_value[i] = static_cast<uint8_t>(b.readBits(8));
        g.point_y_scaling[i] = static_cast<uint8_t>(b.readBits(8));
    }
    const bool mono = seq.NumPlanes == 1;
    g.chroma_scaling_from_luma = mono ? false : b.readBit();
    // In these cases no chroma points are coded: there is no chroma, its scaling comes from luma,
    // or 4:2:0 has no luma points.
    if (mono || g.chroma_scaling_from_luma || (seq.subsampling_x && seq.subsampling_y && g.num_y_points == 0)) {
        g.num_cb_points = g.num_cr_points = 0;
    } else {
        g.num_cb_points = static_cast<uint8_t>(std::min<uint32_t>(b.readBits(4), 10));
        for (unsigned i = 0; i < g.num_cb_points; ++i) {
            g.point_cb_value[i] = static_cast<uint8_t>(b.readBits(8));
            g.point_cb_scaling[i] = static_cast<uint8_t>(b.readBits(8));
        }
        g.num_cr_points = static_cast<uint8_t>(std::min<uint32_t>(b.readBits(4), 10));
        for (unsigned i = 0; i < g.num_cr_points; ++i) {
            g.point_cr_value[i] = static_cast<uint8_t>(b.readBits(8));
            g.point_cr_scaling[i] = static_cast<uint8_t>(b.readBits(8));
        }
    }
    g.grain_scaling_minus_8 = static_cast<uint8_t>(b.readBits(2));
    g.ar_coeff_lag = static_cast<uint8_t>(b.readBits(2));
    // Number of earlier samples within the filter's reach: lag 3 gives 24. Chroma takes one more,
    // for the luma sample, if luma has grain.
    const unsigned numPosLuma = 2u * g.ar_coeff_lag * (g.ar_coeff_lag + 1u);
    unsigned numPosChroma = numPosLuma;
    if (g.num_y_points) {
        numPosChroma = numPosLuma + 1;
        for (unsigned i = 0; i < numPosLuma; ++i)
            g.ar_coeffs_y_plus_128[i] = static_cast<uint8_t>(b.readBits(8));
    }
    if (g.chroma_scaling_from_luma || g.num_cb_points)
        for (unsigned i = 0; i < numPosChroma; ++i)
            g.ar_coeffs_cb_plus_128[i] = static_cast<uint8_t>(b.readBits(8));
    if (g.chroma_scaling_from_luma || g.num_cr_points)
        for (unsigned i = 0; i < numPosChroma; ++i)
            g.ar_coeffs_cr_plus_128[i] = static_cast<uint8_t>(b.readBits(8));
    g.ar_coeff_shift_minus_6 = static_cast<uint8_t>(b.readBits(2));
    g.grain_scale_shift = static_cast<uint8_t>(b.readBits(2));
    // Multipliers and offset are present only when the plane has its own points, not when its
    // scaling is derived from luma.
    if (g.num_cb_points) {
        g.cb_mult = static_cast<uint8_t>(b.readBits(8));
        g.cb_luma_mult = static_cast<uint8_t>(b.readBits(8));
        g.cb_offset = static_cast<uint16_t>(b.readBits(9));
    }
    if (g.num_cr_points) {
        g.cr_mult = static_cast<uint8_t>(b.readBits(8));
        g.cr_luma_mult = static_cast<uint8_t>(b.readBits(8));
        g.cr_offset = static_cast<uint16_t>(b.readBits(9));
    }
    g.overlap_flag = static_cast<uint8_t>(b.readBits(1));
    g.clip_to_restricted_range = static_cast<uint8_t>(b.readBits(1));
}

// Marks slots invalid whose ID lies outside the range that a delta can express. idLen must have
// been set by the short parse.
void frame_header::mark_ref_frames(const sequence_header& seq, TemporalContext& ctx) const
{
    const unsigned diffLen = seq.delta_frame_id_length_minus_2 + 2u;
    const uint64_t cur = current_frame_id;
    const uint64_t span = uint64_t(1) << diffLen;
    for (unsigned i = 0; i < 8; ++i) {
        const uint64_t id = ctx.RefFrameId[i];
        // With a span of 16 and current ID 100, IDs 84 to 100 stay valid.
        if (cur > span) {
            if (id > cur || id < cur - span)
                ctx.RefValid[i] = false;
        } else if (id > cur && id < (uint64_t(1) << idLen) + cur - span) {
            ctx.RefValid[i] = false;
        }
    }
}

// Short signalling sends two references, last and golden. The other five are derived here from the
// order hints, by the same rules the encoder uses, so the order of the steps and the handling of
// ties must not change.
void frame_header::set_frame_refs(const sequence_header& seq, const TemporalContext& ctx)
{
    for (int8_t& r : ref_frame_idx)
        r = -1;
    ref_frame_idx[LAST_FRAME - LAST_FRAME] = static_cast<int8_t>(last_frame_idx);
    ref_frame_idx[GOLDEN_FRAME - LAST_FRAME] = static_cast<int8_t>(gold_frame_idx);
    bool used[8] = {};
    used[last_frame_idx & 7] = used[gold_frame_idx & 7] = true;
    // Hints are shifted so that the current frame sits at cur: values from cur up are not in the
    // past, smaller ones are.
    const int cur = seq.OrderHintBits ? 1 << (seq.OrderHintBits - 1) : 0;
    int shifted[8];
    for (unsigned i = 0; i < 8; ++i)
        shifted[i] = cur + get_relative_dist(seq, ctx.RefOrderHint[i], order_hint);
    auto latestBackward = [&]() {
        int ref = -1, latest = 0;
        // On a tie the later slot wins here (>=), whereas earliestBackward keeps the first one
        // (<).
        for (int i = 0; i < 8; ++i)
            if (!used[i] && shifted[i] >= cur && (ref < 0 || shifted[i] >= latest)) {
                ref = i;
                latest = shifted[i];
            }
        return ref;
    };
    auto earliestBackward = [&]() {
        int ref = -1, earliest = 0;
        for (int i = 0; i < 8; ++i)
            if (!used[i] && shifted[i] >= cur && (ref < 0 || shifted[i] < earliest)) {
                ref = i;
                earliest = shifted[i];
            }
        return ref;
    };
    auto latestForward = [&]() {
        int ref = -1, latest = 0;
        for (int i = 0; i < 8; ++i)
            if (!used[i] && shifted[i] < cur && (ref < 0 || shifted[i] >= latest)) {
                ref = i;
                latest = shifted[i];
            }
        return ref;
    };
    // The farthest frame ahead becomes ALTREF, then the nearest BWDREF and the next nearest
    // ALTREF2. Marking a slot used keeps it from being picked twice.
    if (int r = latestBackward(); r >= 0) {
        ref_frame_idx[ALTREF_FRAME - LAST_FRAME] = static_cast<int8_t>(r);
        used[r] = true;
    }
    if (int r = earliestBackward(); r >= 0) {
        ref_frame_idx[BWDREF_FRAME - LAST_FRAME] = static_cast<int8_t>(r);
        used[r] = true;
    }
    if (int r = earliestBackward(); r >= 0) {
        ref_frame_idx[ALTREF2_FRAME - LAST_FRAME] = static_cast<int8_t>(r);
        used[r] = true;
    }
    // Names still empty take past frames, newest first, in this order; 2 and 3 are the second and
    // third last frame.
    static const unsigned kList[5] = {2, 3, BWDREF_FRAME, ALTREF2_FRAME, ALTREF_FRAME};
    for (unsigned refFrame : kList)
        if (ref_frame_idx[refFrame - LAST_FRAME] < 0)
            if (int r = latestForward(); r >= 0) {
                ref_frame_idx[refFrame - LAST_FRAME] = static_cast<int8_t>(r);
                used[r] = true;
            }
    // What is left after that gets the oldest slot of all, even if already used, so no index
    // remains -1.
    int ref = -1, earliest = 0;
    for (int i = 0; i < 8; ++i)
        if (ref < 0 || shifted[i] < earliest) {
            ref = i;
            earliest = shifted[i];
        }
    for (int8_t& r : ref_frame_idx)
        if (r < 0)
            r = static_cast<int8_t>(ref);
}

void frame_header::load_loop_filter_params(const TemporalContext& ctx, unsigned slot)
{
    std::memcpy(loop_filter_ref_deltas, ctx.SavedLoopFilterRefDeltas[slot & 7], sizeof loop_filter_ref_deltas);
    std::memcpy(loop_filter_mode_deltas, ctx.SavedLoopFilterModeDeltas[slot & 7], sizeof loop_filter_mode_deltas);
}

void frame_header::load_segmentation_params(const TemporalContext& ctx, unsigned slot)
{
    std::memcpy(FeatureEnabled, ctx.SavedFeatureEnabled[slot & 7], sizeof FeatureEnabled);
    std::memcpy(FeatureData, ctx.SavedFeatureData[slot & 7], sizeof FeatureData);
}

void frame_header::load_previous(const TemporalContext& ctx)
{
    // Needs ref_frame_idx, so it runs after the references are read, and before segmentation and
    // loop filter, which only overwrite part of what it loads.
    const unsigned slot = static_cast<unsigned>(ref_frame_idx[std::min<unsigned>(primary_ref_frame, 6)]) & 7;
    std::memcpy(PrevGmParams, ctx.SavedGmParams[slot], sizeof PrevGmParams);
    load_loop_filter_params(ctx, slot);
    load_segmentation_params(ctx, slot);
}

// Makes this header stand for the key frame being shown again. Its refresh flags are 0xFF, so
// update_reference_frames then copies these values into all eight slots.
void frame_header::load_reference_frame(const TemporalContext& ctx, unsigned slot)
{
    slot &= 7;
    current_frame_id = ctx.RefFrameId[slot];
    UpscaledWidth = ctx.RefUpscaledWidth[slot];
    FrameWidth = ctx.RefFrameWidth[slot];
    FrameHeight = ctx.RefFrameHeight[slot];
    RenderWidth = ctx.RefRenderWidth[slot];
    RenderHeight = ctx.RefRenderHeight[slot];
    compute_image_size();
    order_hint = ctx.RefOrderHint[slot];
    std::memcpy(OrderHints, ctx.SavedOrderHints[slot], sizeof OrderHints);
    std::memcpy(gm_params, ctx.SavedGmParams[slot], sizeof gm_params);
    load_loop_filter_params(ctx, slot);
    load_segmentation_params(ctx, slot);
}

bool frame_header::uncompressed_header(BitBuffer& b, TemporalContext& ctx, const sequence_header& seq,
                                       const obu_header& obu)
{
    const bool ok = frame_header_short::uncompressed_header(b, ctx, seq, obu);
    // The short parse has set the frame type, the refresh flags and idLen, on which everything
    // below depends.
    if (!ok)
        return false;
    if (show_existing_frame) {
        if (seq.film_grain_params_present)
            film_grain = ctx.SavedFilmGrain[frame_to_show_map_idx & 7];
        if (frame_type == KEY_FRAME)
            load_reference_frame(ctx, frame_to_show_map_idx);
        return b.within();
    }
    if (frame_type == KEY_FRAME && show_frame) {
        // Order hints start over at a shown key frame, so hints from before it must not be
        // compared with new ones.
        std::memset(ctx.RefOrderHint, 0, sizeof ctx.RefOrderHint);
        std::memset(OrderHints, 0, sizeof OrderHints);
    }
    if (seq.frame_id_numbers_present_flag)
        mark_ref_frames(seq, ctx);
    allow_high_precision_mv = use_ref_frame_mvs = allow_intrabc = false;
    // An error resilient frame states the order hint it expects in each slot. A difference means
    // the slot does not hold the intended frame, so it is marked invalid.
    if (!(FrameIsIntra && refresh_frame_flags == 0xFF) && error_resilient_mode && seq.enable_order_hint)
        for (unsigned i = 0; i < 8; ++i) {
            ref_order_hint[i] = static_cast<uint16_t>(b.readBits(seq.OrderHintBits));
            if (ref_order_hint[i] != ctx.RefOrderHint[i])
                ctx.RefValid[i] = false;
        }
    if (FrameIsIntra) {
        frame_size(b, seq);
        render_size(b);
        // Block copy inside the frame is not possible with super-resolution, which shows as
        // differing widths.
        if (allow_screen_content_tools && UpscaledWidth == FrameWidth)
            allow_intrabc = b.readBit();
    } else {
        frame_refs_short_signaling = seq.enable_order_hint ? b.readBit() : false;
        if (frame_refs_short_signaling) {
            last_frame_idx = static_cast<uint8_t>(b.readBits(3));
            gold_frame_idx = static_cast<uint8_t>(b.readBits(3));
            set_frame_refs(seq, ctx);
        }
        for (unsigned i = 0; i < 7; ++i) {
            if (!frame_refs_short_signaling)
                ref_frame_idx[i] = static_cast<int8_t>(b.readBits(3));
            // The ID deltas are interleaved with the indices, so they must be read inside this
            // loop even though they are not kept.
            if (seq.frame_id_numbers_present_flag)
                b.readBits(seq.delta_frame_id_length_minus_2 + 2u);
        }
        if (frame_size_override_flag && !error_resilient_mode) {
            frame_size_with_refs(b, seq, ctx);
        } else {
            frame_size(b, seq);
            render_size(b);
        }
        allow_high_precision_mv = force_integer_mv ? false : b.readBit();
        read_interpolation_filter(b);
        is_motion_mode_switchable = b.readBit();
        use_ref_frame_mvs = (error_resilient_mode || !seq.enable_ref_frame_mvs) ? false : b.readBit();
        for (unsigned i = 0; i < 7; ++i) {
            const uint8_t hint = ctx.RefOrderHint[static_cast<unsigned>(ref_frame_idx[i]) & 7];
            OrderHints[i + 1] = hint;
            // True for a reference that is displayed after this frame. The index is shifted by one
            // because 0 stands for intra.
            RefFrameSignBias[i + 1] = seq.enable_order_hint && get_relative_dist(seq, hint, order_hint) > 0;
        }
    }
    disable_frame_end_update_cdf = (seq.reduced_still_picture_header || disable_cdf_update) ? true : b.readBit();
    // Comes after the references are known and before the parameter groups that may keep inherited
    // values.
    if (primary_ref_frame != PRIMARY_REF_NONE)
        load_previous(ctx);
    if (!tile_info(b, seq))
        return false;
    quantization_params(b, seq);
    segmentation_params(b);
    delta_q_params(b);
    delta_lf_params(b);
    // Needs quantizer, deltas and segments, and decides which fields the following groups contain.
    // One segment with a nonzero index, or any nonzero delta, makes the frame lossy.
    CodedLossless = true;
    for (unsigned s = 0; s < 8; ++s)
        if (get_qindex_ignore_deltaQ(s) != 0 || DeltaQYDc || DeltaQUAc || DeltaQUDc || DeltaQVAc || DeltaQVDc)
            CodedLossless = false;
    // With super-resolution the widths differ, and the upscaled result is no longer lossless.
    AllLossless = CodedLossless && FrameWidth == UpscaledWidth;
    loop_filter_params(b, seq);
    cdef_params(b, seq);
    lr_params(b, seq);
    read_tx_mode(b);
    frame_reference_mode(b);
    skip_mode_params(b, seq, ctx);
    allow_warped_motion =
        (FrameIsIntra || error_resilient_mode || !seq.enable_warped_motion) ? false : b.readBit();
    reduced_tx_set = b.readBit();
    global_motion_params(b);
    read_film_grain_params(b, seq, ctx);
    return ok && b.within();
}

// Copies what later headers may inherit into each slot named by the refresh flags. A re-shown
// frame that is not a key frame has none set, so nothing changes.
void frame_header::update_reference_frames(const sequence_header& seq, TemporalContext& ctx) const
{
    for (unsigned i = 0; i < 8; ++i) {
        if (!(refresh_frame_flags & (1u << i)))
            continue;
        ctx.RefValid[i] = true;
        ctx.RefFrameType[i] = frame_type;
        ctx.RefFrameId[i] = current_frame_id;
        ctx.RefUpscaledWidth[i] = UpscaledWidth;
        ctx.RefFrameWidth[i] = FrameWidth;
        ctx.RefFrameHeight[i] = FrameHeight;
        ctx.RefRenderWidth[i] = RenderWidth;
        ctx.RefRenderHeight[i] = RenderHeight;
        ctx.RefOrderHint[i] = order_hint;
        // Starts at 1, as entry 0 stands for intra and has neither a hint nor motion.
        for (unsigned j = 1; j < 8; ++j) {
            ctx.SavedOrderHints[i][j] = OrderHints[j];
            std::memcpy(ctx.SavedGmParams[i][j], gm_params[j], sizeof gm_params[j]);
        }
        if (seq.film_grain_params_present)
            ctx.SavedFilmGrain[i] = film_grain;
        std::memcpy(ctx.SavedLoopFilterRefDeltas[i], loop_filter_ref_deltas, sizeof loop_filter_ref_deltas);
        std::memcpy(ctx.SavedLoopFilterModeDeltas[i], loop_filter_mode_deltas, sizeof loop_filter_mode_deltas);
        std::memcpy(ctx.SavedFeatureEnabled[i], FeatureEnabled, sizeof FeatureEnabled);
        std::memcpy(ctx.SavedFeatureData[i], FeatureData, sizeof FeatureData);
    }
}

// Records where each tile of the group lies. payloadSize counts bytes from the current position.
// Returns true only when the group contains the frame's last tile, which ingest takes as the end
// of the frame; false also covers bad data.
bool frame_header::tile_group(BitBuffer& b, uint64_t payloadSize)
{
    const int64_t start = b.pos;
    const unsigned numTiles = unsigned(TileCols) * TileRows;
    if (numTiles == 0)
        return false;
    unsigned tgStart = 0, tgEnd = numTiles - 1;
    // Without this flag the group holds all tiles. With one tile the flag is not coded.
    if (numTiles > 1 && b.readBit()) {
        const unsigned bits = TileColsLog2 + TileRowsLog2;
        tgStart = b.readBits(bits);
        tgEnd = b.readBits(bits);
    }
    b.byteAlign();
    if (!b.within() || tgEnd >= numTiles || tgStart > tgEnd)
        return false;
    // Sized by the frame's first group; later groups fill in their own entries.
    if (tiles.empty())
        tiles.resize(numTiles);
    const uint64_t headerBytes = static_cast<uint64_t>(b.pos - start) / 8;
    if (payloadSize < headerBytes)
        return false;
    uint64_t remaining = payloadSize - headerBytes;
    for (unsigned tileNum = tgStart; tileNum <= tgEnd; ++tileNum) {
        uint64_t tileSize;
        // The last tile has no size field and takes all that is left.
        if (tileNum == tgEnd) {
            tileSize = remaining;
        } else {
            if (remaining < TileSizeBytes)
                return false;
            // The size is stored minus 1. With 100 bytes left and 2-byte sizes, a stored 29 means
            // 30 bytes, and 100 - 32 = 68 remain.
            tileSize = b.le(TileSizeBytes) + 1;
            if (remaining < tileSize + TileSizeBytes)
                return false;
            remaining -= tileSize + TileSizeBytes;
        }
        // Counted from the start of the whole buffer, so it stays usable only together with the
        // data given to ingest.
        const uint64_t offset = static_cast<uint64_t>(b.pos >> 3);
        if (offset + tileSize > static_cast<uint64_t>(b.size))
            return false;
        if (tileNum < tiles.size()) {
            tile_params& t = tiles[tileNum];
            // Tiles are numbered row by row: with 4 columns, tile 6 is row 1, column 2.
            t.tile_row = static_cast<uint8_t>(tileNum / TileCols);
            t.tile_col = static_cast<uint8_t>(tileNum % TileCols);
            t.offset = static_cast<uint32_t>(offset);
            t.size = static_cast<uint32_t>(tileSize);
        }
        b.skipBits(tileSize * 8);
    }
    return tgEnd + 1 == numTiles;
}

} // namespace svg::av1
