/*
 * Walks a buffer from start code to start code, stores what each unit carries and stops at the
 * first slice segment of a base-layer picture, whose type and order count it then works out.
 * Parameter sets, the previous order count and the IRAP mark live on between calls, while slice,
 * delimiter and SEI state is cleared when ingest starts. getPictureInfo and isRandomAccessPoint
 * therefore describe the picture of the latest ingest, and getStreamInfo, profile and level the
 * stored parameter sets. An SPS needs its VPS and a PPS its SPS stored first, so the sets have to
 * arrive in that order.
 */
#include "device/svglib/bitstream/HEVCBitstreamParser.h"

#include "device/svglib/bitstream/BitBuffer.h"
#include "device/svglib/bitstream/HDRDynamicMetadata.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace svg {

namespace {

// Both values are marks at the bottom of the int range. They travel through m_outputPoc into
// packet.poc, so a reader has to test for them before using the field as an order count.
constexpr int kPocRestart = INT32_MIN;
constexpr int kPocUndecodable = INT32_MIN + 1;

// Covers the reserved types 22 and 23 as well, although ingest takes slices only up to type 21.
bool isIrap(unsigned type)
{
    return type >= 16 && type <= 23;
}

// Keeps the low 32 bits by going through unsigned types, so a count beyond the int range wraps
// instead of overflowing: 2147483648 becomes -2147483648.
int wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// Rows ascend by level, which getMinHEVCLevel relies on to return the lowest match. level_idc is
// 30 times the level number, so 153 is level 5.1.
const hevc_level_limit kLevels[] = {
    {30, 36864, 552960, 350, 350, 128, 128},
    {60, 122880, 3686400, 1500, 1500, 1500, 1500},
    {63, 245760, 7372800, 3000, 3000, 3000, 3000},
    {90, 552960, 16588800, 6000, 6000, 6000, 6000},
    {93, 983040, 33177600, 10000, 10000, 10000, 10000},
    {120, 2228224, 66846720, 12000, 30000, 12000, 30000},
    {123, 2228224, 133693440, 20000, 50000, 20000, 50000},
    {150, 8912896, 267386880, 25000, 100000, 25000, 100000},
    {153, 8912896, 534773760, 40000, 160000, 40000, 160000},
    {156, 8912896, 1069547520, 60000, 240000, 60000, 240000},
    {180, 35651584, 1069547520, 60000, 240000, 60000, 240000},
    {183, 35651584, 2139095040, 120000, 480000, 120000, 480000},
    {186, 35651584, 4278190080u, 240000, 800000, 240000, 800000},
};

// Longest side a level allows. For 5.1, 8912896 × 8 = 71303168, whose root of about 8444.1 is cut
// to 8444.
unsigned maxSide(const hevc_level_limit& l)
{
    return static_cast<unsigned>(std::sqrt(static_cast<double>(l.MaxLumaPs) * 8.0));
}

// The type one slice gives its picture: 1 I, 2 P, 3 B (slice_type 2, 1, 0).
int slicePictureKind(const hevc_slice_header& h)
{
    if (h.isIRAP() || h.slice_type == 2)
        return 1;
    return h.slice_type == 1 ? 2 : 3;
}

// `kind` raised by the further slice segments of the same picture in [data + from, data + size),
// up to a segment that starts a picture or a unit that cannot sit between slices. Dependent
// segments carry their slice's type and are passed over.
int laterSlicesKind(const uint8_t* data, unsigned size, unsigned from, const HEVCSpsMap& spsMap,
                    const HEVCPpsMap& ppsMap, int kind)
{
    uint64_t p = from;
    // B is the highest kind, so nothing later in the picture can raise the result further.
    while (kind < 3 && p < size) {
        const int64_t i = find_start_code(data + p, size - p);
        if (i < 0)
            break;
        const uint64_t s = p + static_cast<uint64_t>(i);
        // Steps over the three start code bytes and the two NAL header bytes before the next
        // search.
        p = s + 5;
        if (s + 5 > size)
            break;
        const unsigned type = (data[s + 3] >> 1) & 0x3F;
        if (type == 38 || type == 40) // filler data, suffix SEI
            continue;
        // Anything but a slice, such as a parameter set, delimiter or prefix SEI, belongs to what
        // follows the picture's slices.
        if (!(type <= 9 || (type >= 16 && type <= 21)))
            break;
        // A fresh header for each segment keeps m_sliceHeader, which describes the first one,
        // untouched. A header that does not parse ends the scan quietly with the kind found so
        // far.
        hevc_slice_header h;
        h.reset(hevc_slice_header::POC);
        if (parse_hevc_slice_header(data + s, static_cast<unsigned>(size - s), spsMap, ppsMap, h,
                                    hevc_slice_header::POC) == 0 ||
            h.first_slice_segment_in_pic_flag)
            break;
        if (!h.dependent_slice_segment_flag)
            kind = std::max(kind, slicePictureKind(h));
    }
    return kind;
}

} // namespace

const hevc_level_limit* getHEVCLevelLimit(unsigned level_idc)
{
    // Matches exactly and does not round to a neighbouring level: 153 finds a row, 152 gives null.
    for (const hevc_level_limit& l : kLevels)
        if (l.level_idc == level_idc)
            return &l;
    return nullptr;
}

unsigned getHEVCMaxWidthHeight(unsigned level_idc)
{
    const hevc_level_limit* l = getHEVCLevelLimit(level_idc);
    return l ? maxSide(*l) : 0;
}

// Tests sample rate, picture size and longest side together. 3840x2160 at 120 gives 8294400
// samples and a rate of 995328000, which is over the 534773760 of level 5.1, so the row for 156
// (5.2) is returned.
const hevc_level_limit* getMinHEVCLevel(unsigned width, unsigned height, double frameRate)
{
    // 64-bit products: large sizes and rates must not wrap into a low level.
    const uint64_t samples = uint64_t(width) * height;
    // Rounding up keeps a fractional rate from slipping under a limit it really exceeds.
    const double rate = std::ceil(static_cast<double>(samples) * frameRate);
    const unsigned side = width > height ? width : height;
    for (const hevc_level_limit& l : kLevels) {
        if (l.level_idc <= 152)
            continue;
        if (static_cast<double>(l.MaxLumaSr) >= rate && l.MaxLumaPs >= samples && maxSide(l) >= side)
            return &l;
    }
    return nullptr;
}

HEVCBitstreamParser::HEVCBitstreamParser(bool collectSlices, bool fullSliceHeaders)
    : m_bCollectSlices(collectSlices), m_bFullSliceHeaders(fullSliceHeaders)
{
}

HEVCBitstreamParser::~HEVCBitstreamParser() = default;

// Full headers take precedence over slice collection; with neither asked for, the header is read
// only as deep as the order count needs.
hevc_slice_header::SliceInfo HEVCBitstreamParser::sliceInfo() const
{
    if (m_bFullSliceHeaders)
        return hevc_slice_header::ALL;
    return m_bCollectSlices ? hevc_slice_header::REFERENCES : hevc_slice_header::POC;
}

// Returns how many bytes were dealt with. A parameter set or slice that is cut off or does not
// parse gives the offset of its own start code, so it is not counted as consumed. The two bool
// outputs are only ever set to true here, so the caller has to clear them beforehand.
unsigned HEVCBitstreamParser::ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                                     bool& pictureFound)
{
    m_picType = -1;
    m_sliceKind = 0;
    m_sliceHeader.reset(sliceInfo());
    m_outputPoc = kPocRestart;
    m_sliceCount = 0;
    m_prefixSEI.reset();
    m_suffixSEI.reset();
    bool vpsSeen = false, spsSeen = false;
    // The per-picture state is already cleared at this point, so an empty call leaves no trace of
    // the previous picture.
    if (!data || size < 3)
        return size;
    uint64_t pos = 0;
    for (;;) {
        const int64_t found = find_start_code(data + pos, size - pos);
        if (found < 0)
            return size;
        const uint64_t s = pos + static_cast<uint64_t>(found);
        // The start code and NAL header take five bytes; with fewer, the unit is left for the
        // caller from its start code on.
        if (s + 5 > size)
            return static_cast<unsigned>(s);
        const uint8_t* u = data + s;
        const unsigned rest = static_cast<unsigned>(size - s);
        // A set forbidden bit or a temporal id field of 0 cannot occur in a valid header, so the
        // search resumes one byte further on.
        if ((u[3] & 0x80) || (u[4] & 7) == 0) {
            pos = s + 1;
            continue;
        }
        const unsigned type = (u[3] >> 1) & 0x3F;
        if (type <= 9 || (type >= 16 && type <= 21)) {
            if (s + 6 > size)
                return static_cast<unsigned>(s);
            const unsigned layer = ((u[3] & 1u) << 5) | (u[4] >> 3);
            // Only the segment that opens a base-layer picture is taken. The top bit of the first
            // payload byte is first_slice_segment_in_pic_flag, so later segments and other layers
            // are stepped over.
            if (layer != 0 || !(u[5] & 0x80)) {
                pos = s + 6;
                continue;
            }
            unsigned used = 0;
            // With full headers one pass over the picture yields everything. Otherwise the first
            // header is parsed on its own, and a second pass collects the segments if they are
            // wanted.
            if (m_bCollectSlices && m_bFullSliceHeaders) {
                used = parse_hevc_picture_data(u, rest, static_cast<unsigned>(s), m_spsMap, m_ppsMap, m_sliceCount,
                                               m_slices, bitstream_limits::kMaxHevcSlices, true);
                if (used == 0 || m_sliceCount == 0)
                    return static_cast<unsigned>(s);
                // The order count and the getters read m_sliceHeader in every mode, so the first
                // collected header is copied there.
                m_sliceHeader = m_slices[0].header;
            } else {
                used = parse_hevc_slice_header(u, rest, m_spsMap, m_ppsMap, m_sliceHeader, sliceInfo());
                if (used == 0)
                    return static_cast<unsigned>(s);
                if (m_bCollectSlices) {
                    used = parse_hevc_picture_data(u, rest, static_cast<unsigned>(s), m_spsMap, m_ppsMap, m_sliceCount,
                                                   m_slices, bitstream_limits::kMaxHevcSlices, false);
                    if (used == 0)
                        return static_cast<unsigned>(s);
                }
            }
            // The delimiter only bounds which slice types may be present (2: I, P or B), so the
            // picture's type comes from its slices.
            m_sliceKind = laterSlicesKind(data, size, static_cast<unsigned>(s + 5), m_spsMap, m_ppsMap,
                                          slicePictureKind(m_sliceHeader));
            // Has to run before the metadata check below, which depends on the m_noRaslOutputFlag
            // it sets.
            decode_picture_order_count(discontinuity);
            // Static metadata is taken over only where a sequence starts; SEI on other pictures
            // does not change the stored values.
            if (isIrap(m_sliceHeader.nal_unit_type) && m_noRaslOutputFlag) {
                // New static metadata changes the description: streams whose parameter sets
                // travel only in the codec configuration (Matroska, MP4) bring it in band.
                MasteringDisplayInfo md;
                if (m_prefixSEI.get_mastering_display_info(md)) {
                    if (!m_masteringDisplay || std::memcmp(&md, m_masteringDisplay.get(), sizeof md) != 0)
                        streamInfoChanged = true;
                    m_masteringDisplay = std::make_unique<MasteringDisplayInfo>(md);
                }
                float cll = 0, fall = 0;
                if (m_prefixSEI.get_content_light_level(cll, fall)) {
                    if (cll != m_maxCLL || fall != m_maxFALL)
                        streamInfoChanged = true;
                    m_maxCLL = cll;
                    m_maxFALL = fall;
                }
            }
            pictureFound = true;
            return static_cast<unsigned>(s + used);
        }
        switch (type) {
        case 32:
        case 33:
        case 34: {
            unsigned id = 0, used = 0;
            if (type == 32) {
                hevc_video_parameter_set vps;
                used = parse_hevc_video_parameter_set(u, rest, id, vps);
                // Each set is parsed into a local and stored only on success, so a damaged repeat
                // does not overwrite the good one with the same id.
                if (used == 0)
                    return static_cast<unsigned>(s);
                m_vpsMap[id] = std::move(vps);
                vpsSeen = true;
            } else if (type == 33) {
                hevc_sequence_parameter_set sps;
                used = parse_hevc_sequence_parameter_set(u, rest, m_vpsMap, id, sps);
                if (used == 0)
                    return static_cast<unsigned>(s);
                m_spsMap[id] = std::move(sps);
                spsSeen = true;
            } else {
                hevc_picture_parameter_set pps;
                used = parse_hevc_picture_parameter_set(u, rest, m_spsMap, id, pps);
                if (used == 0)
                    return static_cast<unsigned>(s);
                m_ppsMap[id] = pps;
                // The two flags are local to this call, so a PPS reports new stream information
                // only when a VPS and an SPS came before it in the same buffer.
                if (vpsSeen && spsSeen) {
                    streamInfoChanged = true;
                    m_bHasStreamInfo = true;
                }
            }
            pos = s + used;
            break;
        }
        case 35:
            if (s + 6 > size)
                return static_cast<unsigned>(s);
            m_picType = u[5] >> 5;
            pos = s + 6;
            break;
        case 36:
        case 37:
            // After an end of sequence or end of bitstream unit the next IRAP picture, even a CRA,
            // starts a new sequence, and the old metadata no longer applies. The call ends here
            // without reporting a picture.
            m_bFirstPicture = true;
            m_irapPoc = -1;
            m_lastSps = nullptr;
            m_masteringDisplay.reset();
            m_maxCLL = m_maxFALL = 0;
            return static_cast<unsigned>(s + 5);
        case 38: {
            // Filler is a run of 0xFF closed by 0x80. Any other byte ends the call at that byte,
            // and a run reaching the end of the buffer is consumed whole.
            uint64_t p = s + 5;
            while (p < size && data[p] == 0xFF)
                ++p;
            if (p >= size)
                return size;
            if (data[p] != 0x80)
                return static_cast<unsigned>(p);
            pos = p + 1;
            break;
        }
        case 39:
        case 40: {
            const unsigned used = type == 39 ? m_prefixSEI.parse(u, rest) : m_suffixSEI.parse(u, rest);
            // SEI that yields no length is skipped by its start code and header alone, so it
            // cannot hold up the picture behind it.
            pos = s + (used ? used : 5);
            break;
        }
        default:
            pos = s + 4;
            break;
        }
        if (pos >= size)
            return size;
    }
}

// Rebuilds the full order count from the few low bits in the slice header, and marks leading
// pictures whose references precede the starting point. Must run once per picture in decoding
// order, because it updates the previous count for the next one.
void HEVCBitstreamParser::decode_picture_order_count(bool discontinuity)
{
    const hevc_slice_header& h = m_sliceHeader;
    const unsigned a = h.nal_unit_type;
    const int64_t lsb = h.slice_pic_order_cnt_lsb;
    const int64_t maxLsb = h.sps ? int64_t(1) << (h.sps->log2_max_pic_order_cnt_lsb_minus4 + 4) : 16;
    // A discontinuity forgets the previous count. A CRA forgets the IRAP mark only here, while IDR
    // and BLA pictures (16 to 20) do so every time.
    if (discontinuity) {
        m_bPrevPocReset = true;
        m_prevPicOrderCntLsb = m_prevPicOrderCntMsb = 0;
        if (a >= 16 && a <= 21)
            m_irapPoc = -1;
    } else if (a >= 16 && a <= 20) {
        m_irapPoc = -1;
    }
    // Compares addresses, not contents, so this reacts to a switch to another stored SPS.
    if (h.sps != m_lastSps) {
        m_lastSps = h.sps;
        m_irapPoc = -1;
    }
    // Taken after the resets above: -1 means that this picture may set a new IRAP mark.
    const int c = m_irapPoc;
    const bool irap = isIrap(a);
    bool noRasl = false;
    // IDR and BLA always start a sequence, a CRA only as the first picture or after an end of
    // sequence unit.
    if (irap && ((a >= 16 && a <= 20) || m_bFirstPicture)) {
        noRasl = true;
        m_bFirstPicture = false;
    }
    int poc;
    if (noRasl) {
        poc = static_cast<int>(lsb);
    } else {
        const int64_t prevLsb = m_prevPicOrderCntLsb, prevMsb = m_prevPicOrderCntMsb;
        int64_t msb = prevMsb;
        // The high part moves when the low bits jump by about half their range. With maxLsb 16 and
        // a previous count of 14, an lsb of 2 gives 16 + 2 = 18; with a previous count of 17, an
        // lsb of 14 gives 0 + 14 = 14. The step down is barred after a reset, so a first lsb of 14
        // gives 14 and not -2.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb = prevMsb + maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2 && !m_bPrevPocReset)
            msb = prevMsb - maxLsb;
        poc = wrap32(msb + lsb);
    }
    m_picOrderCntVal = poc;
    m_noRaslOutputFlag = noRasl ? 1 : 0;
    if (c == -1) {
        if (a == 21 || (a >= 16 && a <= 18))
            m_irapPoc = poc;
        else if (a == 19 || a == 20)
            m_irapPoc = 0;
    }
    m_outputPoc = irap && noRasl ? kPocRestart : poc;
    if (a == 8 || a == 9) {
        // A RASL picture at or before the marked IRAP refers to pictures from before the start.
        // Starting at a CRA with count 8, a RASL picture with count 6 is marked undecodable. Once
        // a RASL_R picture is decodable, the mark drops to 0.
        if (m_irapPoc >= poc)
            m_outputPoc = kPocUndecodable;
        else if (a == 9)
            m_irapPoc = 0;
        return;
    }
    // Sub-layer non-reference pictures and RADL pictures must not become the base for the next
    // count, or dropping them would change later results. RASL pictures have already left above.
    switch (a) {
    case 0: case 2: case 4: case 6: case 7: case 8: case 9: case 10: case 12: case 14:
        return;
    default:
        break;
    }
    if (h.temporal_id != 0)
        return;
    // The mask also splits negative counts correctly: -2 with maxLsb 16 gives a low part of 14 and
    // a high part of -16.
    const int low = static_cast<int>(static_cast<int64_t>(poc) & (maxLsb - 1));
    m_prevPicOrderCntLsb = low;
    m_prevPicOrderCntMsb = wrap32(int64_t(poc) - low);
    m_bPrevPocReset = false;
}

void HEVCBitstreamParser::getPictureInfo(Packet& packet, bool& sequenceRestart) const
{
    const hevc_slice_header& h = m_sliceHeader;
    // A delimiter announcing I slices only decides alone.
    const int kind = m_picType == 0 ? 1 : m_sliceKind;
    // With no picture found the kind is 0 and the packet keeps its frame type.
    if (kind == 1)
        packet.frameType = FRAME_TYPE_I;
    else if (kind == 2)
        packet.frameType = FRAME_TYPE_P;
    else if (kind == 3)
        packet.frameType = FRAME_TYPE_B;
    // A CRA that starts a sequence drops earlier pictures regardless of the flag in its header.
    // The output is only raised, not cleared.
    if (h.isIRAP() && m_noRaslOutputFlag && (h.nal_unit_type == 21 || h.no_output_of_prior_pics_flag))
        sequenceRestart = true;
    packet.poc = m_outputPoc;
    // Sized for the largest caption count, three bytes per triplet.
    uint8_t cc[3 * bitstream_limits::kMaxCaptionTriplets];
    unsigned count = 0;
    if (m_prefixSEI.get_cc_data(count, cc)) {
        auto captions = std::make_shared<DTVCC>();
        captions->streamIndex = -1;
        captions->data.assign(cc, cc + 3 * count);
        packet.captions = std::move(captions);
    }
    if (m_prefixSEI.dmcvt_size >= 2) {
        DMCVTData d;
        if (m_prefixSEI.get_dmcvt_data(d))
            packet.lightLevel = d.maxCLL();
    }
}

// Describes the first SPS in the map and the VPS it names. If either is absent, the result carries
// the codec alone.
std::shared_ptr<StreamInfo> HEVCBitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    auto info = std::make_shared<VideoStreamInfo>(QOV_CODEC_HEVC);
    if (m_spsMap.empty())
        return info;
    const hevc_sequence_parameter_set& s = m_spsMap.begin()->second;
    const auto vit = m_vpsMap.find(s.sps_video_parameter_set_id);
    if (vit == m_vpsMap.end())
        return info;
    const hevc_video_parameter_set& v = vit->second;
    const bool hasVui = s.vui_parameters_present_flag != 0;
    const hevc_vui& vui = s.vui;
    info->width = s.cropped_width;
    info->height = s.cropped_height;
    info->codedWidth = s.pic_width_in_luma_samples;
    info->codedHeight = s.pic_height_in_luma_samples;
    uint64_t num = 0, den = 0;
    // Timing in the VUI wins over timing in the VPS. A time scale of 60000 with 1001 units gives
    // 59.94 pictures per second; if a picture lasts two ticks, the denominator is 2002 and the
    // rate 29.97.
    if (hasVui && vui.vui_timing_info_present_flag && vui.vui_num_units_in_tick && vui.vui_time_scale) {
        num = vui.vui_time_scale;
        den = uint64_t(vui.vui_num_units_in_tick) *
              (vui.vui_poc_proportional_to_timing_flag ? uint64_t(vui.vui_num_ticks_poc_diff_one_minus1) + 1 : 1);
    } else if (v.vps_time_scale && v.vps_num_units_in_tick) {
        num = v.vps_time_scale;
        den = uint64_t(v.vps_num_units_in_tick) *
              (v.vps_poc_proportional_to_timing_flag ? uint64_t(v.vps_num_ticks_poc_diff_one_minus1) + 1 : 1);
    }
    // A denominator that does not fit leaves the rate unset.
    if (num != 0 && den != 0 && den <= UINT32_MAX) {
        info->rateNum = static_cast<uint32_t>(num);
        info->rateDen = static_cast<uint32_t>(den);
        info->frameDuration = frame_duration(info->rateNum, info->rateDen);
    }
    info->sarNum = 1;
    info->sarDen = 1;
    if (hasVui && vui.sar_width && vui.sar_height) {
        info->sarNum = static_cast<int32_t>(vui.sar_width);
        info->sarDen = static_cast<int32_t>(vui.sar_height);
    }
    const unsigned top = v.vps_max_sub_layers_minus1;
    // A count of 16 pictures is possible in the VPS but is reported as 15.
    info->refFrames = static_cast<int8_t>(std::min(v.vps_max_dec_pic_buffering_minus1[top] + 1, 15u));
    info->reorderDepth = static_cast<int8_t>(std::min(v.vps_max_num_reorder_pics[top], 15u));
    const hevc_layer_profile_tier_level& g = s.profile_tier_level.general;
    const uint8_t encodings[4] = {VCE_MONO, VCE_420, VCE_422, VCE_444};
    const auto depth = static_cast<uint8_t>(s.bit_depth_luma_minus8 + 8);
    if (hasVui && vui.video_signal_type_present_flag && vui.colour_description_present_flag)
        info->setColorSpace(encodings[s.chroma_format_idc & 3], depth, static_cast<uint8_t>(vui.colour_primaries),
                            static_cast<uint8_t>(vui.transfer_characteristics), static_cast<uint8_t>(vui.matrix_coeffs),
                            true);
    else
        info->setColorSpace(encodings[s.chroma_format_idc & 3], depth, 2, 2, 2, false);
    if (hasVui && vui.video_signal_type_present_flag && vui.video_full_range_flag)
        info->bitDepth |= VideoStreamInfo::kFullRange;
    // Without the interlaced source flag the stream counts as progressive. With both source flags
    // set and no field_seq_flag, the frame rate decides.
    if (!g.constraint(hevc_layer_profile_tier_level::kInterlacedSource))
        info->interlaced = 0;
    else if ((hasVui && vui.field_seq_flag) || !g.constraint(hevc_layer_profile_tier_level::kProgressiveSource))
        info->interlaced = 1;
    else
        info->interlaced = interlacingPossibleRate(*info) ? 1 : 0;
    info->fieldRate = 0;
    // The result gets its own copy, so it stays valid when a later ingest replaces the metadata.
    if (m_masteringDisplay)
        info->mastering = std::make_unique<MasteringDisplayInfo>(*m_masteringDisplay);
    info->maxCLL = m_maxCLL;
    info->maxFALL = m_maxFALL;
    return info;
}

bool HEVCBitstreamParser::isRandomAccessPoint() const
{
    return m_sliceHeader.isIRAP();
}

std::string HEVCBitstreamParser::profile() const
{
    if (m_vpsMap.empty())
        return std::string();
    const hevc_layer_profile_tier_level& g = m_vpsMap.begin()->second.profile_tier_level.general;
    if (g.profile_space != 0)
        return std::string();
    static const char* const kNames[] = {"Main", "Main 10", "Main Still", "Extended", "Extended High Throughput"};
    // Tries the profiles in ascending order, so a stream marked compatible with both 1 and 2 is
    // reported as Main.
    for (unsigned i = 1; i <= 5; ++i)
        if (g.profile_idc == i || g.compatible(i))
            return kNames[i - 1];
    return std::string();
}

std::string HEVCBitstreamParser::level() const
{
    if (m_vpsMap.empty())
        return std::string();
    const hevc_layer_profile_tier_level& g = m_vpsMap.begin()->second.profile_tier_level.general;
    if (g.profile_space != 0 || g.level_idc == 255)
        return std::string();
    char text[16];
    // 120 gives "4"; 153 gives 153 / 30 = 5 and 3 / 3 = 1, so "5.1".
    if (g.level_idc % 30 == 0)
        std::snprintf(text, sizeof text, "%u", unsigned(g.level_idc / 30));
    else
        std::snprintf(text, sizeof text, "%u.%u", unsigned(g.level_idc / 30), unsigned((g.level_idc % 30) / 3));
    return text;
}

} // namespace svg
