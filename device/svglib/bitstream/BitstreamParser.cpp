/*
 * Chooses the parser for a stream's codec, supplies the defaults of the base class and holds small
 * rate helpers. The one-argument create only constructs. The longer one builds on it: it feeds the
 * codec configuration bytes to the new parser, lets the parser's own description replace the
 * caller's, then reduces the frame rate and the sample aspect ratio of whichever description is
 * left. The caller's shared pointer is the state they pass along, so it must be read again after
 * the call.
 */
#include "device/svglib/bitstream/BitstreamParser.h"

#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/bitstream/MPEGAudioBitstreamParser.h"
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

namespace svg {

BitstreamParser::~BitstreamParser() = default;

void BitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
    // sequenceRestart stays untouched, so a parser that can detect a restart has to override this
    // method.
    packet.key = true;
}

std::shared_ptr<StreamInfo> BitstreamParser::getStreamInfo(const std::string&, Container*, bool) const
{
    return nullptr;
}

bool BitstreamParser::isRandomAccessPoint() const
{
    return true;
}

std::string BitstreamParser::profile() const
{
    return std::string();
}

std::string BitstreamParser::level() const
{
    return std::string();
}

std::unique_ptr<BitstreamParser> BitstreamParser::create(const StreamInfo& info)
{
    // These codecs are selected by number alone; the stream type is not looked at, so an MP3
    // stream gets its parser here before the video check below.
    switch (info.codec) {
    case QOV_CODEC_MPEG2:
        return std::make_unique<MPEG2BitstreamParser>(false);
    case QOV_CODEC_MPEG4:
        return std::make_unique<MPEG4BitstreamParser>(false);
    case QOV_CODEC_H264:
        return std::make_unique<H264BitstreamParser>(false);
    case QOV_CODEC_HEVC:
        return std::make_unique<HEVCBitstreamParser>(false, false);
    case QOV_CODEC_AV1:
        return std::make_unique<AV1BitstreamParser>(false);
    case QOV_CODEC_MJPEG:
        return std::make_unique<MJPEGBitstreamParser>(info.rateNum, info.rateDen, info.frameDuration, info.duration,
                                                      false);
    case QOV_CODEC_MP3:
        return std::make_unique<MPEGAudioBitstreamParser>();
    default:
        break;
    }
    if (info.type != STREAM_TYPE_VIDEO)
        return nullptr;
    switch (info.codec) {
    case QOV_CODEC_WMV3:
        // Simple and main profile streams carry their sequence layer only there.
        if (info.extraData.empty())
            return nullptr;
        [[fallthrough]];
    case QOV_CODEC_VC1: {
        // A description that is not a VideoStreamInfo gives null here, and the parser then starts
        // from default parameters.
        const auto* v = dynamic_cast<const VideoStreamInfo*>(&info);
        const VideoParams params = v ? static_cast<const VideoParams&>(*v) : VideoParams();
        return std::make_unique<VC1BitstreamParser>(params, info.rateNum, info.rateDen,
                                                    info.extraData.empty() ? nullptr : info.extraData.data(),
                                                    static_cast<unsigned>(info.extraData.size()), false);
    }
    default:
        return nullptr;
    }
}

bool interlacingPossibleRate(const VideoStreamInfo& info)
{
    if (info.flags & VideoStreamInfo::kProgressive)
        return false;
    if (info.rateNum == 0 || info.rateDen == 0)
        return false;
    // Compared in thousandths of a frame per second: 30000/1001 gives 29970 and passes, 60000/1001
    // gives 59940 and is refused.
    if (info.rateNum * 1000u / info.rateDen > 30000u)
        return false;
    return info.height == 480 || info.height == 576 || info.height == 1080;
}

ticks frame_duration(uint32_t num, uint32_t den)
{
    // The product needs 64 bits: for 30000/1001 it is 1001000000000, which gives 33366666 ns.
    return num == 0 ? ticks(0) : ticks(static_cast<int64_t>(uint64_t(den) * 1000000000ULL / num));
}

unsigned num_bits(unsigned value)
{
    unsigned n = 0;
    // For 8 the loop passes 1, 2, 4 and 8 and returns 4; for 0 it does not run and returns 0.
    while (n < 32 && (uint64_t(1) << n) <= value)
        ++n;
    return n;
}

namespace {

void reduceRate(StreamInfo& info)
{
    // The test for more than 1 also keeps a zero divisor out. 50000/2000 has the divisor 2000 and
    // becomes 25/1.
    if (unsigned g = gcd<unsigned>(info.rateNum, info.rateDen); g > 1) {
        info.rateNum /= g;
        info.rateDen /= g;
    }
    // Done even if nothing was reduced, so a complete rate overrides a duration set earlier.
    if (info.rateComplete())
        info.frameDuration = frame_duration(info.rateNum, info.rateDen);
}

// The parser's description replaces the caller's and is completed from it; false when the
// parser has none.
bool replaceWithParsed(const BitstreamParser& parser, std::shared_ptr<StreamInfo>& info, const std::string& platform,
                       Container* container, bool quiet)
{
    std::shared_ptr<StreamInfo> parsed = parser.getStreamInfo(platform, container, quiet);
    if (!parsed)
        return false;
    // A second owner keeps the former description alive until this function returns, although info
    // is pointed elsewhere below.
    std::shared_ptr<StreamInfo> old = info;
    parsed->merge(*old);
    info = std::move(parsed);
    return true;
}

} // namespace

std::unique_ptr<BitstreamParser> BitstreamParser::create(std::shared_ptr<StreamInfo>& info,
                                                         const std::string& platform, Container* container,
                                                         bool& changed, bool quiet)
{
    std::unique_ptr<BitstreamParser> parser = create(*info);
    if (!parser)
        return nullptr;
    if (info->type != STREAM_TYPE_VIDEO)
        return parser; // the audio parsers that describe their configuration come later
    // Without configuration bytes there is nothing to parse yet, so the caller's description stays
    // and its rate is not reduced.
    if (info->extraData.empty()) {
        // Motion JPEG frames stand alone: nothing to reorder, nothing referenced.
        if (info->codec == QOV_CODEC_MJPEG)
            if (auto* v = dynamic_cast<VideoStreamInfo*>(info.get())) {
                v->interlaced = 0;
                v->fieldRate = 0;
                v->reorderDepth = 0;
                v->refFrames = 0;
                v->flags = VideoStreamInfo::kProgressive;
            }
        return parser;
    }
    bool replaced = false;
    // Nothing has been ingested at this point, so the flag is true only if construction set it.
    if (parser->m_bHasStreamInfo) {
        replaced = replaceWithParsed(*parser, info, platform, container, quiet);
    } else {
        bool infoChanged = false, picture = false;
        // A copy, so the parsed bytes do not depend on the description that replaceWithParsed
        // swaps out.
        const std::vector<uint8_t> config = info->extraData;
        // Both conditions count: the H.264 parser, for one, reports a change only after an SPS
        // followed by a PPS.
        if (parser->ingest(config.data(), static_cast<unsigned>(config.size()), false, infoChanged, picture) != 0 &&
            infoChanged)
            replaced = replaceWithParsed(*parser, info, platform, container, quiet);
    }
    if (replaced)
        changed = true;
    // Runs after the replacement, so it also reduces a rate that the parser supplied.
    reduceRate(*info);
    if (auto* v = dynamic_cast<VideoStreamInfo*>(info.get()))
        if (int g = gcd<int>(v->sarNum, v->sarDen); g > 1) {
            v->sarNum /= g;
            v->sarDen /= g;
        }
    return parser;
}

} // namespace svg
