/*
 * Decides whether a media file suits a player model. checkMediaForPlayer opens the resource, walks
 * its streams and tests each against the model's tables for codec, colour, size and speed before
 * the codec's own headers are parsed. Those header checks return a Verdict whose message is shown
 * to the user. The boolean result only says whether the examination could be carried out; the
 * judgement itself is in videoOK and audioOK. Warnings mark files that are accepted but may cause
 * trouble.
 */
#include "device/svglib/bitstream/MediaCheck.h"

#include "device/resac/ContentType.h"
#include "device/resac/ResAc.h"
#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/CodecNames.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/H264ParameterSets.h"
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/HEVCParameterSets.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/bitstream/ProfileNames.h"
#include "device/svglib/bitstream/internal/MediaCheckRules.h"
#include "device/svglib/media/AudioFormat.h"
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/FFMPEGSource2.h"
#include "device/svglib/media/MMSource2.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

namespace {

using svg::ClockValue;

// The low byte selects the model, so further bits such as the HDR flag do not disturb the
// comparisons.
unsigned modelOf(ProjectTarget target)
{
    return static_cast<unsigned>(target) & 0xFF;
}

// Models outside 2 to 5 belong neither to this group nor to the first models, so limits guarded by
// these two tests do not apply to them.
bool isNewModel(ProjectTarget target)
{
    const unsigned m = modelOf(target);
    return m == 4 || m == 5;
}

bool isFirstModels(ProjectTarget target)
{
    const unsigned m = modelOf(target);
    return m == 2 || m == 3;
}

bool hasHDR(ProjectTarget target)
{
    return (static_cast<unsigned>(target) & TargetFlagHDR) != 0;
}

// The offset of the next 00 00 01 at or after `from`, or `size` when there is none.
size_t nextStartCode(const uint8_t* data, size_t size, size_t from)
{
    // Written as i + 3 <= size because size - 3 would wrap round for fewer than three bytes. A
    // four-byte start code 00 00 00 01 is found at its second zero.
    for (size_t i = from; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    return size;
}

// The first Annex B NAL unit whose type `typeOf` gives as `type`, from `from` on: the offset of
// its start code, or `size`.
template <typename TypeOf> size_t findNAL(const uint8_t* data, size_t size, size_t from, unsigned type, TypeOf typeOf)
{
    // The condition guarantees that the header byte behind the start code exists, so a code at the
    // very end counts as none. The search resumes three bytes on, past the code just examined.
    for (size_t i = nextStartCode(data, size, from); i + 3 < size; i = nextStartCode(data, size, i + 3))
        if (typeOf(data[i + 3]) == type)
            return i;
    return size;
}

const std::string kNoSPS = "H.264 / AVC video file does not contain Sequence Parameter Set (SPS).";
const std::string kNoVPS = "H.265 / HEVC video file does not contain Video Parameter Set (VPS).";

} // namespace

namespace svg::mediacheck {

// Needs a parsed SPS before anything else, then tests profile, level, frame size and reference
// frames in that order, so the first failing rule supplies the message. `warning` is raised but
// never cleared, which keeps warnings from earlier checks.
Verdict checkH264(ProjectTarget target, const uint8_t* data, size_t size, const uint8_t* extra, size_t extraSize,
                  const MetaData& metaData, bool& warning)
{
    svg::h264_sequence_parameter_set sps{};
    unsigned id = 0;
    bool parsed = false;
    const size_t at = findNAL(data, size, 0, 7, [](uint8_t h) { return h & 0x1Fu; });
    if (at < size) {
        // Skips the three-byte start code and the NAL header byte. The unit ends at the next start
        // code or at the end of the data, and an empty one is not passed to the parser.
        const size_t payload = at + 4;
        const size_t end = nextStartCode(data, size, payload);
        parsed = payload < end &&
                 svg::parse_h264_sequence_parameter_set(data + payload, static_cast<unsigned>(end - payload), id, sps);
    } else if (extra && extraSize > 8 && extra[0] == 1 && (extra[5] & 0x1F) != 0) {
        // avcC: version, profile, compatibility, level, length size, SPS count, then each SPS
        // behind its 16-bit length; the first one is read after its NAL header byte.
        const size_t length = (size_t(extra[6]) << 8) | extra[7];
        // The length includes the NAL header byte, hence length - 1 from offset 9. Example: a
        // length of 25 needs at least 33 bytes of extra data and passes 24 to the parser.
        if (length > 1 && 8 + length <= extraSize && (extra[8] & 0x1F) == 7)
            parsed = svg::parse_h264_sequence_parameter_set(extra + 9, static_cast<unsigned>(length - 1), id, sps);
    }
    if (!parsed)
        return {false, kNoSPS};

    if (isFirstModels(target)) {
        std::string make = metaData("make");
        // The plain key is preferred, and the longer one is read when it is empty. The model names
        // below must match exactly.
        if (make.empty())
            make = metaData("com.apple.quicktime.make");
        std::string model = metaData("model");
        if (model.empty())
            model = metaData("com.apple.quicktime.model");
        if (make == "Apple") {
            for (const char* m : {"iPhone 6", "iPhone 6s", "iPad Air 2", "iPad Pro", "iPad mini 4"})
                if (model == m)
                    return {false, "Video files produced by iPhone 6 and iPhone 6S are not supported"};
        }
    }
    const unsigned profile = sps.profile_idc;
    const bool set0 = (sps.constraint_flags & 0x80) != 0;
    const bool set1 = (sps.constraint_flags & 0x40) != 0;
    // A profile other than 66, 77 or 100 still passes when one of the two constraint flags
    // declares the stream compatible with the baseline or main profile. Example: profile 88 passes
    // with 0x40 set and fails with neither.
    if (profile != 66 && profile != 77 && profile != 100 && !set0 && !set1)
        return {false,
                strfmt("H.264 / AVC %s profile not supported. Only 'High Profile', 'Main Profile' and "
                       "'Constrained Baseline Profile' supported.",
                       svg::getH264ProfileName(static_cast<int>(profile), static_cast<int>(sps.constraint_flags)))};
    const std::string level = svg::getH264LevelName(static_cast<int>(sps.level_idc));
    // level_idc is ten times the level, so 51 is refused on the first models, while the new ones
    // go up to 52.
    if (isFirstModels(target) && sps.level_idc > 50)
        return {false, strfmt("H.264 / AVC level %s not supported. Highest level supported is 5.0.", level.c_str())};
    if (isNewModel(target) && sps.level_idc > 52)
        return {false, strfmt("H.264 / AVC level %s not supported. Highest level supported is 5.2.", level.c_str())};
    // When frame_mbs_only_flag is 0 a map unit covers a pair of macroblocks, so the height
    // doubles. Example: 1920x1088 frames are 120 * 68 = 8160 macroblocks. The sum is done in 64
    // bits so that large header values do not overflow it.
    const uint64_t mbs = (uint64_t(sps.pic_width_in_mbs_minus1) + 1) *
                         (uint64_t(sps.pic_height_in_map_units_minus1) + 1) * (2 - (sps.frame_mbs_only_flag ? 1 : 0));
    if (mbs > svg::get_h264_max_fs(sps.level_idc))
        return {false, strfmt("H.264 / AVC level %s is too low for the video frame size. Please reencode the video "
                              "with a matching level.",
                              level.c_str())};
    const unsigned width = 16 * (sps.pic_width_in_mbs_minus1 + 1);
    const unsigned height = 16 * (sps.pic_height_in_map_units_minus1 + 1) * (2 - (sps.frame_mbs_only_flag ? 1 : 0));
    const unsigned dpb =
        svg::get_h264_max_dbp(sps.level_idc, width, height, isFirstModels(target) ? "tessaro" : "vespari");
    // A result of 0 turns this test off instead of refusing every stream.
    if (dpb != 0 && dpb < sps.max_num_ref_frames)
        return {false, strfmt("H.264 / AVC level %s with %u reference frames not supported. Maximum number of "
                              "references frames supported is %u. Please reencode the video with level 5.0.",
                              level.c_str(), sps.max_num_ref_frames, dpb)};
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (metaData("encoder").rfind("vlc ", 0) == 0)
        return {false, "Video files produced by vlc are not supported"};
    // A baseline stream that does not also declare main profile compatibility may use tools that
    // the main profile lacks. It is accepted, but with a warning.
    if ((profile == 66 || set0) && !set1)
        warning = true;
    return {true, {}};
}

// Parses the VPS first, because profile, tier and level are taken from it and the SPS parser needs
// the map that holds it. Size and buffering come from the SPS and are then held against the limits
// of the level.
Verdict checkHEVC(ProjectTarget target, const uint8_t* data, size_t size)
{
    // The type sits in bits 1 to 6 of the first header byte: 0x40 is 32, a VPS, and 0x42 is 33, an
    // SPS.
    auto typeOf = [](uint8_t h) { return (h >> 1) & 0x3Fu; };
    // Must come before the subtraction below, as size - 13 would wrap round for shorter data.
    if (size < 14)
        return {false, kNoVPS};
    const size_t at = findNAL(data, size, 0, 32, typeOf);
    // Covers both a VPS too close to the end and no VPS at all, since findNAL then returns size.
    if (at >= size - 13)
        return {false, kNoVPS};
    svg::HEVCVpsMap vpsMap;
    unsigned vpsId = 0;
    svg::hevc_video_parameter_set vps;
    if (!svg::parse_hevc_video_parameter_set(data + at, static_cast<unsigned>(size - at), vpsId, vps))
        return {false, kNoVPS};
    vpsMap[vpsId] = vps;
    const svg::hevc_layer_profile_tier_level& ptl = vps.profile_tier_level.general;
    if (ptl.profile_space != 0)
        return {false, "H.265 / HEVC profile space not supported. Only the main profile space is supported."};
    // Compatibility flag j is stored at bit 31 - j, so bit 30 stands for profile 1 and bit 29 for
    // profile 2. A stream with another profile number passes when it declares compatibility.
    const bool main = ptl.profile_idc == 1 || (ptl.profile_compatibility_flags & (1u << 30)) != 0;
    const bool main10 = ptl.profile_idc == 2 || (ptl.profile_compatibility_flags & (1u << 29)) != 0;
    // Main 10 is accepted only for targets with the HDR flag.
    if (!main && !(hasHDR(target) && main10))
        return {false, strfmt("H.265 / HEVC %s profile not supported.", svg::getHEVCProfileName(ptl).c_str())};
    const std::string level = svg::getHEVCLevelName(ptl.level_idc);
    const bool model5 = modelOf(target) == 5;
    // level_idc is thirty times the level: 153 is 5.1 and 183 is 6.1, the highest value that
    // passes on model 5.
    if (model5 ? ptl.level_idc >= 184 : ptl.level_idc > 153)
        return {false, strfmt("H.265 / HEVC level %s not supported. Highest level supported is %s.", level.c_str(),
                              model5 ? "6.1" : "5.1")};
    const svg::hevc_level_limit* limit = svg::getHEVCLevelLimit(ptl.level_idc);
    if (!limit)
        return {false, strfmt("H.265 / HEVC video file has unknown level %s.", level.c_str())};
    // The search starts behind the VPS, so an SPS placed ahead of it is not used.
    const size_t spsAt = findNAL(data, size, at + 3, 33, typeOf);
    svg::hevc_sequence_parameter_set sps;
    unsigned spsId = 0;
    if (spsAt >= size ||
        !svg::parse_hevc_sequence_parameter_set(data + spsAt, static_cast<unsigned>(size - spsAt), vpsMap, spsId, sps))
        return {false, "H.265 / HEVC video file does not contain Sequence Parameter Set (SPS)."};
    const uint64_t samples = uint64_t(sps.pic_width_in_luma_samples) * sps.pic_height_in_luma_samples;
    if (samples > limit->MaxLumaPs)
        return {false, strfmt("H.265 / HEVC level %s is too low for the video frame size. Please reencode the video "
                              "with a matching level.",
                              level.c_str())};
    // The area test alone would let a very long, narrow picture through, so the larger side has a
    // limit of its own.
    if (std::max(sps.pic_width_in_luma_samples, sps.pic_height_in_luma_samples) >
        svg::getHEVCMaxWidthHeight(ptl.level_idc))
        return {false, strfmt("H.265 / HEVC level %s is too low for the video width or height. Please reencode the "
                              "video with a matching level.",
                              level.c_str())};
    // ITU-T H.265 A.4.2 with maxDpbPicBuf 6.
    const uint64_t maxLumaPs = limit->MaxLumaPs;
    // Smaller pictures leave room for more buffered ones. With MaxLumaPs 8912896, 3840x2160 has
    // 8294400 samples, above three quarters, and gets 6, while 1920x1080 has 2073600, below one
    // quarter, and gets 16.
    const unsigned maxDpbSize = samples <= (maxLumaPs >> 2)       ? 16
                                : samples <= (maxLumaPs >> 1)     ? 12
                                : samples <= (3 * maxLumaPs) >> 2 ? 8
                                                                  : 6;
    // The entry of the highest sub-layer describes the full stream. The cap keeps a value read
    // from the file from indexing past entry 6.
    const unsigned highest = std::min<unsigned>(sps.sps_max_sub_layers_minus1, 6);
    const unsigned buffering = sps.sps_max_dec_pic_buffering_minus1[highest] + 1;
    if (buffering > maxDpbSize)
        return {false, strfmt("H.265 / HEVC level %s with %u reference frames not supported. Maximum number of "
                              "references frames supported is %u.",
                              level.c_str(), buffering, maxDpbSize)};
    return {true, {}};
}

// Lets a temporary parser read the data once and judges the sequence header it kept. Empty data is
// not passed on and ends in the same message as data without a header.
Verdict checkAV1(const uint8_t* data, size_t size)
{
    svg::AV1BitstreamParser parser(false);
    bool changed = false, picture = false;
    if (size > 0)
        parser.ingest(data, static_cast<unsigned>(size), true, changed, picture);
    if (!parser.m_bHasStreamInfo)
        return {false, "AV1 video file does not contain a sequence header."};
    const svg::av1::sequence_header& seq = parser.m_sequenceHeader;
    if (seq.seq_profile != 0)
        return {false, strfmt("AV1 %s profile not supported. Only the 'Main Profile' is supported.",
                              parser.profile().c_str())};
    // More than one operating point means that the stream is layered. With a single one, entry 0
    // holds the level for the whole stream.
    if (seq.operating_points_cnt_minus_1 > 0)
        return {false, "AV1 scalability is not supported."};
    const unsigned levelIdx = seq.operating_points[0].seq_level_idx;
    const char* level = svg::av1::getLevelName(levelIdx);
    // The index counts four minor levels for each major one from 2.0 up, so 17 is (6 - 2) * 4 + 1,
    // level 6.1.
    if (levelIdx > 17)
        return {false, strfmt("AV1 level %s not supported. Highest level supported is %s.", level, "6.1")};
    const svg::av1::level_limit* limit = svg::av1::getLevelLimit(levelIdx);
    if (!limit)
        return {false, strfmt("AV1 video file has unknown level %s.", level)};
    // The header stores the sizes minus one. Widening before the addition keeps it and the product
    // below from overflowing.
    const uint64_t w = uint64_t(seq.max_frame_width_minus_1) + 1;
    const uint64_t h = uint64_t(seq.max_frame_height_minus_1) + 1;
    if (w * h > limit->MaxPicSize)
        return {false, strfmt("AV1 level %s is too low for the video frame size.", level)};
    if (w > limit->MaxHSize)
        return {false, strfmt("AV1 level %s is too low for the video width.", level)};
    if (h > limit->MaxVSize)
        return {false, strfmt("AV1 level %s is too low for the video height.", level)};
    return {true, {}};
}

Verdict checkMPEG4(const std::string& mime, const uint8_t* data, size_t size)
{
    // The container decides these two cases, so they are settled before any data is read.
    if (mime == "video/x-matroska")
        return {false, "MPEG4 ASP video inside an MKV container is not suported"};
    if (mime == "video/mp2t")
        return {false, "MPEG4 ASP video inside an MPEG2TS container is not suported"};
    svg::MPEG4BitstreamParser parser(false);
    bool changed = false, picture = false;
    // Feeds the rest of the data again until stream information appears. A call that consumes
    // nothing ends the loop, which would otherwise never finish.
    for (size_t at = 0; at < size && !parser.m_bHasStreamInfo;) {
        const unsigned used = parser.ingest(data + at, static_cast<unsigned>(size - at), true, changed, picture);
        if (used == 0)
            break;
        at += used;
    }
    if (!parser.m_bHasStreamInfo)
        return {false, "File is missing critical header information"};
    if (parser.layer.getToolsList() & 0x40)
        return {false, "MPEG4 file is using an unsupported coding tool: GMC"};
    return {true, {}};
}

Verdict checkMPEG2(const uint8_t* data, size_t size)
{
    size_t at = nextStartCode(data, size, 0);
    // 0xB3 is the start code of a sequence header. The bound of at + 3 also ends the loop when no
    // further start code exists, because the search then returns size.
    while (at + 3 < size && data[at + 3] != 0xB3)
        at = nextStartCode(data, size, at + 3);
    svg::mpeg2_sequence_header header;
    if (at + 3 >= size || !svg::parse_mpeg2_sequence_header(data + at, static_cast<unsigned>(size - at), header))
        return {false, "MPEG video file does not contain a valid sequence header."};
    // Profiles 4 and 5 are main and simple. The test applies only when both profile and level are
    // set, so a header with either at 0 passes.
    if (header.profile != 0 && header.level != 0 && header.profile != 4 && header.profile != 5)
        return {false,
                strfmt("MPEG-2 profile/level %s not supported. Only SP and MP supported.",
                       svg::getMPEG2ProfileLevelName(static_cast<int>(header.profile), static_cast<int>(header.level))
                           .c_str())};
    return {true, {}};
}

Verdict checkVC1Advanced(ProjectTarget target, const uint8_t* data, size_t size)
{
    size_t at = nextStartCode(data, size, 0);
    // 0x0F marks the sequence layer, whose first byte after the start code holds the profile and
    // level.
    while (at + 3 < size && data[at + 3] != 0x0F)
        at = nextStartCode(data, size, at + 3);
    if (at + 3 >= size)
        return {false, "Advanced VC-1 video file does not contain a sequence layer."};
    // The top two bits must both be set for the advanced profile, which makes the byte at least
    // 0xC0. The next three bits are the level: 0xDB gives level 3.
    if (at + 4 >= size || data[at + 4] < 0xC0)
        return {false, "Advanced VC-1 video file does not contain an Advanced profile bitstream."};
    const int level = (data[at + 4] >> 3) & 7;
    if (isFirstModels(target) && level > 3)
        return {false, strfmt("VC-1 Advanced profile level %d not supported. Highest level supported is 3.", level)};
    if (isNewModel(target) && level > 4)
        return {false, strfmt("VC-1 Advanced profile level %d not supported. Highest level supported is 4.", level)};
    return {true, {}};
}

// Walks the extra data as a chain of atoms, each with a 32-bit big-endian size, counting itself,
// and a four-letter type. Data without a matching atom is accepted, empty data included.
Verdict checkMJPEG(const uint8_t* data, size_t size)
{
    size_t at = 0;
    // `at` never passes size, because an atom larger than the rest ends the loop, so the unsigned
    // subtraction cannot wrap.
    while (size - at >= 8) {
        const uint32_t atom =
            (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) | (uint32_t(data[at + 2]) << 8) | data[at + 3];
        // A size below 8 cannot cover the atom's own header, and a size of 0 would keep the loop
        // in place for ever.
        if (atom < 8 || atom > size - at)
            break;
        // The size test comes first and ensures that byte at + 8, the field count, is present. Two
        // fields per frame mean interlaced pictures.
        if (atom == 10 && std::memcmp(data + at + 4, "fiel", 4) == 0 && data[at + 8] == 2)
            return {false, "Interlaced motion jpeg not supported."};
        at += atom;
    }
    return {true, {}};
}

} // namespace svg::mediacheck

namespace {

// The colour rules; false when the model cannot show the stream's colour format.
bool colorFormatOK(ProjectTarget target, const svg::VideoStreamInfo& v)
{
    const unsigned e = v.colorsEncoding;
    if (e != svg::VCE_420 && e != svg::VCE_422 && e != svg::VCE_444)
        return false;
    const bool fullRange = (v.bitDepth & svg::VideoStreamInfo::kFullRange) != 0;
    unsigned depth = v.bitDepth & 0x3F;
    // Depth 0 serves as the mark of refusal, since the next test rejects it. 4:4:4 is refused on
    // every model, 4:2:2 passes only for motion JPEG on the new models, and full range only on the
    // new models.
    if (e == svg::VCE_444 || (e == svg::VCE_422 && !(v.codec == QOV_CODEC_MJPEG && isNewModel(target))) ||
        (fullRange && !isNewModel(target)))
        depth = 0;
    if (depth != 8 && depth != 10 && depth != 12)
        return false;
    // HDR targets return here, so the matrix, transfer and primaries rules below apply to the
    // others alone. Ten bits need both the HDR flag and one of these two codecs.
    if (hasHDR(target)) {
        if (v.codec == QOV_CODEC_HEVC || v.codec == QOV_CODEC_AV1)
            return depth == 8 || depth == 10;
        return depth == 8;
    }
    return depth == 8 && isLegacyColorMatrixOK(v.matrixCoefficients) &&
           isLegacyTransferFunctionOK(v.transferCharacteristics) && isLegacyColorGamutOK(v.colorPrimaries);
}

// The container's mean bit rate against what the picture size and rate need.
bool bitRateTooHigh(const svg::VideoStreamInfo& v, const ResAc& resource, double rate)
{
    // Without a known duration and length there is no mean to form, and the answer is no. The
    // duration test also prevents a division by zero.
    if (!v.duration.isResolved() || v.duration.ticks.count() <= 0 || !resource.isLengthKnown())
        return false;
    // The factor 8000 turns bytes per nanosecond tick into Mbit/s: 75000000 bytes over 60 seconds,
    // or 6e10 ticks, give 10. The length is that of the whole resource, so audio and container
    // overhead count too.
    const double mbits =
        static_cast<double>(resource.length()) * 8000.0 / static_cast<double>(v.duration.ticks.count());
    const double area = double(v.width) * double(v.height);
    // The factor is the Mbit/s allowed per frame per second. Example: 1920x1080 at 30 fps allows
    // 0.8333 * 30 = 25, and HEVC or AV1 half of that.
    double f = area <= 147456    ? 0.2
               : area <= 589824  ? 0.4
               : area <= 921600  ? 0.6060606060606061
               : area <= 2228224 ? 0.8333333333333334
               : area <= 8847360 ? 1.65
                                 : 3;
    if (v.codec == QOV_CODEC_HEVC || v.codec == QOV_CODEC_AV1)
        f /= 2;
    return mbits > rate * f;
}

bool longer(const ClockValue& d, const ClockValue& than)
{
    // An unresolved `than` loses to any resolved positive duration, so a search can start from
    // Indefinite. Equal durations do not count as longer.
    return d.isResolved() && d.ticks.count() > 0 && (!than.isResolved() || d.ticks > than.ticks);
}

} // namespace

// `large` matters on model 5 alone. Model numbers not named here get the smallest limit, 1920.
unsigned getMaxImageSize(ProjectTarget target, bool large)
{
    const unsigned m = modelOf(target);
    return m == 5 ? (large ? 16384 : 7680) : m == 4 ? 3840 : 1920;
}

// Follows the same pattern as getMaxImageSize, with somewhat higher limits except for large images
// on model 5, where both give 16384.
unsigned getMaxMultiscreenImageSize(ProjectTarget target, bool large)
{
    const unsigned m = modelOf(target);
    return m == 5 ? (large ? 16384 : 8192) : m == 4 ? 4096 : 2048;
}

// The limit is in macroblocks per second: 1920x1088 has 8160 of them, so 30 fps needs 244800 and
// fits 245760, while 60 fps needs exactly 489600. -1 stands alike for an unknown model, a codec
// without a row and a codec the model cannot play.
int getMaxMBPS(ProjectTarget target, QOVCodecType codec, bool)
{
    const unsigned m = modelOf(target);
    if (m < 2 || m > 5)
        return -1;
    // Columns: models 2, 3, 4, 5.
    struct Row {
        QOVCodecType codec;
        int mbps[4];
    };
    static constexpr Row kRows[] = {
        {QOV_CODEC_MPEG2, {245760, 489600, 489600, 489600}},
        {QOV_CODEC_MPEG4, {245760, 489600, 245760, 245760}},
        {QOV_CODEC_WMV3, {245760, 245760, 245760, 245760}},
        {QOV_CODEC_H264, {245760, 489600, 2073600, 2073600}},
        {QOV_CODEC_VC1, {245760, 245760, 489600, 489600}},
        {QOV_CODEC_HEVC, {-1, -1, 2088960, 8355840}},
        {QOV_CODEC_AV1, {-1, -1, -1, 8355840}},
        {QOV_CODEC_MJPEG, {-1, 489600, 1966080, 1966080}},
    };
    for (const Row& r : kRows)
        if (r.codec == codec)
            return r.mbps[m - 2];
    return -1;
}

// A maximum sample rate of 0 means that no limit is set, and the caller has to test for it. When
// the result is false, the rate and channel limits are not written, though the mask and
// `uncompressed` are.
bool getMaxAudio(ProjectTarget target, QOVCodecType codec, unsigned& maxSampleRate, unsigned& maxChannels,
                 uint64_t& channelMask, bool& uncompressed)
{
    const unsigned m = modelOf(target);
    const bool newModel = m == 4 || m == 5;
    const bool firstModels = m == 2 || m == 3;
    channelMask = newModel ? 0x6000063FULL : 0x60000007ULL;
    uncompressed = false;
    switch (codec) {
    case QOV_CODEC_AAC:
    case QOV_CODEC_MP3:
    case QOV_CODEC_WMAV2:
    case QOV_CODEC_AAC_LATM:
    case QOV_CODEC_PCM:
        uncompressed = codec == QOV_CODEC_PCM;
        // Models outside 2 to 5 get the 48000 Hz limit and two channels.
        maxSampleRate = newModel || firstModels ? 0 : 48000;
        maxChannels = newModel ? 8 : 2;
        return true;
    case QOV_CODEC_AC3:
    case QOV_CODEC_DTS:
    case QOV_CODEC_EAC3:
    case QOV_CODEC_OPUS:
    case QOV_CODEC_WMAPRO:
        // These codecs are refused outright on a model outside 2 to 5, where the group above is
        // merely limited.
        if (!newModel && !firstModels)
            return false;
        maxSampleRate = 0;
        maxChannels = newModel ? 8 : 2;
        return true;
    case QOV_CODEC_G726:
    case QOV_CODEC_G711A:
    case QOV_CODEC_G711U:
        // Makes the caller raise a warning even when the stream is accepted.
        uncompressed = true;
        maxSampleRate = 8000;
        maxChannels = 1;
        return true;
    default:
        return false;
    }
}

// The numbers are the code points that video headers carry. 2 means unspecified and passes, so
// streams without colour tags are not refused. 9, used for BT.2020, does not pass.
bool isLegacyColorMatrixOK(unsigned m)
{
    return m == 1 || m == 2 || (m >= 4 && m <= 7);
}

// 16 and 18, the PQ and HLG curves, are refused, as they need an HDR display path.
bool isLegacyTransferFunctionOK(unsigned t)
{
    return t <= 2 || (t >= 4 && t <= 7) || (t >= 13 && t <= 15);
}

// 9, the BT.2020 primaries, is refused, while the unspecified value 2 passes.
bool isLegacyColorGamutOK(unsigned p)
{
    return p <= 2 || (p >= 4 && p <= 8);
}

// Returns false when there is no resource, the resource cannot be fetched or no source can be
// created. In the other cases the result is true, even for a file that is refused, and the flags
// and messages tell the outcome. Streams are judged one after another, and a refused one does not
// end the walk.
bool checkMediaForPlayer(ProjectTarget target, std::shared_ptr<ResAc> resource, const ContentType& type, bool& videoOK,
                         bool& hasVideo, std::string& videoMessage, bool& audioOK, bool& hasAudio,
                         std::string& audioMessage, std::string& description, ClockValue& duration, bool& warning,
                         int& width, int& height)
{
    // The outputs are reset ahead of the first return, so no caller sees values left over from an
    // earlier file.
    videoOK = hasVideo = audioOK = hasAudio = warning = false;
    videoMessage.clear();
    audioMessage.clear();
    description.clear();
    duration = ClockValue(ClockValue::Indefinite, svg::ticks(0));
    width = height = 0;
    if (!resource)
        return false;
    try {
        resource->get(ResAc::GET_DEFAULT);
    } catch (const std::exception&) {
        return false;
    }
    svg::MMSource2UPtr source(svg::FFMPEGSource2Factory());
    if (!source)
        return false;
    if (!source->open(resource, type, std::string(), hasVideo, hasAudio, svg::ticks(0), 0, 0, -1, -1, -1, -1,
                      std::string(), std::string(), nullptr)) {
        videoMessage = "File format not supported.";
        // Nothing is known about the streams at this point. Setting the flag ties the message to a
        // video that is present but not accepted.
        hasVideo = true;
        return true;
    }
    // The source can report video while none of its streams has a video description. That case is
    // told apart here in order to name the codec where possible, and audio is then not examined.
    bool describedVideo = false;
    for (const auto& s : source->streams)
        describedVideo = describedVideo || (s->info && s->info->type == STREAM_TYPE_VIDEO);
    if (hasVideo && !describedVideo) {
        std::string name;
        if (svg::getFFMPEGFirstVideoStream(source.get(), name, width, height))
            videoMessage = strfmt("Video codec not supported: %s.", name.c_str());
        else
            videoMessage = "Video codec not supported.";
        return true;
    }
    if (type.mimeType() == "audio/aac")
        warning = true;

    std::string videoPart, audioPart;
    bool haveVideoPart = false, haveAudioPart = false;
    ClockValue videoDuration(ClockValue::Indefinite, svg::ticks(0)), audioDuration = videoDuration;
    for (size_t index = 0; index < source->streams.size(); ++index) {
        const svg::StreamInfo* info = source->streams[index]->info.get();
        if (!info)
            continue;
        if (info->type == STREAM_TYPE_VIDEO) {
            const auto& v = static_cast<const svg::VideoStreamInfo&>(*info);
            const char* codecName = getCodecTypeStr(v.codec);
            const int64_t frameNs = v.frameDuration.count();
            // 10000000 ns is 100 fps, so shorter frames and a duration of 0 count as unknown. A
            // known rate is rounded to two decimals: 33366667 ns gives 29.97. The substitute of 24
            // serves the bit rate estimate, and a stream with an unknown rate is refused further
            // down.
            const bool rateKnown = frameNs >= 10000000;
            const double rate = rateKnown ? std::round(1e11 / static_cast<double>(frameNs)) / 100 : 24;
            const int limit = getMaxMBPS(target, v.codec);
            // Set before the first refusal, so the size is reported for a rejected stream too.
            // With several video streams the last one counts.
            width = static_cast<int>(v.width);
            height = static_cast<int>(v.height);
            if (bitRateTooHigh(v, *resource, rate) || v.rotation != 0)
                warning = true;
            if (limit < 0) {
                videoMessage = strfmt("Video codec not supported: %s.", codecName);
                continue;
            }
            if (v.codec != QOV_CODEC_GIF && !colorFormatOK(target, v)) {
                videoMessage = strfmt("Color format %s is not supported for codec %s.",
                                      v.getColorFormatDescription().c_str(), codecName);
                continue;
            }
            // 2048 applies where no branch below changes it. The comparison uses the coded size,
            // which is why the height limit for WMV3 and VC-1 is 1088, a whole number of
            // macroblocks, and not 1080.
            unsigned maxW = 2048, maxH = 2048;
            const unsigned model = modelOf(target);
            if (model == 5) {
                maxW = v.codec == QOV_CODEC_HEVC || v.codec == QOV_CODEC_AV1 ? 16384 : 4096;
                maxH = v.codec == QOV_CODEC_HEVC ? 16384 : v.codec == QOV_CODEC_AV1 ? 8704 : 4096;
            } else if (model == 4) {
                maxW = maxH = v.codec == QOV_CODEC_HEVC ? 8192 : 4096;
            } else if (v.codec == QOV_CODEC_WMV3 || v.codec == QOV_CODEC_VC1) {
                maxW = 1920;
                maxH = 1088;
            }
            if (v.codedWidth > maxW || v.codedHeight > maxH) {
                videoMessage = maxW == maxH ? strfmt("File resolution is %ux%u. Width and height cannot exceed %u.",
                                                     v.codedWidth, v.codedHeight, maxW)
                                            : strfmt("File resolution is %ux%u. Width and height cannot exceed %ux%u.",
                                                     v.codedWidth, v.codedHeight, maxW, maxH);
                continue;
            }
            if (!rateKnown) {
                videoMessage = "Unable to determine the frame rate.";
                continue;
            }
            // The divisions are whole-number ones, so a partial macroblock is dropped. Example:
            // 1920x1088 at 60 fps gives exactly 489600, which still passes a limit of 489600.
            const double mbs = double(v.codedWidth / 16) * double(v.codedHeight / 16);
            if (rate * mbs > limit) {
                // Above 30 fps the message suggests a lower rate, otherwise a smaller picture.
                // limit / mbs cannot divide by zero, because this branch needs a product above a
                // limit that is not negative.
                if (rate > 30.00) {
                    videoMessage = strfmt("File frame rate is %.2ffps. Frame rate cannot exceed  %.2ffps with a "
                                          "resolution of %ux%u for codec %s.",
                                          rate, limit / mbs, v.width, v.height, codecName);
                } else {
                    const double aspect = v.height ? double(v.width) / double(v.height) : 1;
                    // Turns the limit into an area at the present rate and keeps the aspect,
                    // rounding both sides down to 16. Example: 245760 at 30 fps is 2097152 pixels,
                    // which at 16:9 gives 1920x1072.
                    const double area = std::floor(double(limit) * 256 / rate);
                    const unsigned w = static_cast<unsigned>(std::floor(std::sqrt(area * aspect))) / 16 * 16;
                    const unsigned h = aspect > 0 ? static_cast<unsigned>(std::floor(w / aspect)) / 16 * 16 : 0;
                    videoMessage = strfmt("File resolution is %ux%u. Resolution cannot exceed %ux%u at %.2ffps for "
                                          "codec %s.",
                                          v.width, v.height, w, h, rate, codecName);
                }
                continue;
            }
            size_t extraSize = v.extraData.size();
            const uint8_t* extra = v.extraData.data();
            size_t sourceExtraSize = 0;
            const uint8_t* sourceExtra = source->getExtraData(static_cast<int32_t>(index), sourceExtraSize);
            // The stream's own extra data comes first and the source's copy is the fallback. A
            // null pointer always goes with size 0, so the checks below see empty data.
            if (extraSize == 0) {
                extra = sourceExtra;
                extraSize = extra ? sourceExtraSize : 0;
            }
            using namespace svg::mediacheck;
            // Accepted unless a check objects, so codecs without a case here, such as WMV3, pass
            // on the table limits alone.
            Verdict verdict{true, {}};
            switch (v.codec) {
            case QOV_CODEC_MPEG2:
                verdict = checkMPEG2(extra, extraSize);
                break;
            case QOV_CODEC_MPEG4:
                verdict = checkMPEG4(type.mimeType(), extra, extraSize);
                break;
            case QOV_CODEC_H264:
                // H.264 gets both buffers separately, because checkH264 looks for start codes in
                // the first and for an avcC record in the second.
                verdict = checkH264(
                    target, v.extraData.data(), v.extraData.size(), sourceExtra, sourceExtra ? sourceExtraSize : 0,
                    [&](const std::string& key) { return source->getMetaData(key); }, warning);
                break;
            case QOV_CODEC_VC1:
                verdict = checkVC1Advanced(target, extra, extraSize);
                break;
            case QOV_CODEC_HEVC:
                verdict = checkHEVC(target, extra, extraSize);
                break;
            case QOV_CODEC_AV1:
                verdict = checkAV1(extra, extraSize);
                break;
            case QOV_CODEC_MJPEG:
                verdict = checkMJPEG(extra, extraSize);
                break;
            default:
                break;
            }
            if (!verdict.accepted) {
                videoOK = false;
                videoMessage = verdict.message;
                continue;
            }
            videoOK = true;
            // The description and the duration come from the first accepted video stream, and
            // later ones leave them alone.
            if (!haveVideoPart) {
                haveVideoPart = true;
                // A quarter turn swaps the sides in the text: 1920x1080 rotated by 90 is described
                // as 1080x1920. The width and height outputs keep the stored order.
                const bool turned = v.rotation == 90 || v.rotation == 270 || v.rotation == -90;
                videoPart = strfmt("%s %ux%u", codecName, turned ? v.height : v.width, turned ? v.width : v.height);
                videoDuration = v.duration;
            }
        } else if (info->type == STREAM_TYPE_AUDIO) {
            const auto& a = static_cast<const svg::AudioStreamInfo&>(*info);
            const char* codecName = getCodecTypeStr(a.codec);
            unsigned maxRate = 0, maxChannels = 0;
            uint64_t mask = 0;
            bool uncompressed = false;
            if (!getMaxAudio(target, a.codec, maxRate, maxChannels, mask, uncompressed)) {
                audioMessage = strfmt("Audio codec not supported: %s", codecName);
                continue;
            }
            // Zero means unlimited and must be excluded first, or every rate would exceed it.
            if (maxRate != 0 && maxRate < a.sampleRate) {
                audioMessage = strfmt("Audio file has %u channels at %uHz. Maximum sample rate %uHz for codec %s "
                                      "supported.",
                                      a.channels, a.sampleRate, maxRate, codecName);
                continue;
            }
            if (a.channels > maxChannels) {
                audioMessage = strfmt("Audio file has %u channels at %uHz. Maximum of %u channels for codec %s "
                                      "supported.",
                                      a.channels, a.sampleRate, maxChannels, codecName);
                continue;
            }
            audioOK = true;
            // Where no rate limit is set, anything above 48000 Hz is accepted with a warning.
            if (maxRate == 0 && a.sampleRate > 48000)
                warning = true;
            else if ((a.channelMask & ~mask) != 0 || uncompressed)
                warning = true;
            if (!haveAudioPart) {
                haveAudioPart = true;
                audioPart =
                    strfmt("%s %s", codecName, svg::AudioFormat::getAudioTypeStr(a.channels, a.channelMask).c_str());
                audioDuration = a.duration;
            }
        }
    }
    // The result is the longer of the two, since `duration` starts as Indefinite and gives way to
    // any resolved positive value. Example: 60 s of video and 61 s of audio give 61 s. It stays
    // Indefinite when neither is known.
    if (longer(videoDuration, duration))
        duration = videoDuration;
    if (longer(audioDuration, duration))
        duration = audioDuration;
    description = videoPart;
    // The separator appears only between two parts, so a file with audio alone is described
    // without a leading plus sign.
    if (haveAudioPart)
        description += (haveVideoPart ? " + " : "") + audioPart;
    return true;
}
