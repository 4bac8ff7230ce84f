#include "device/svglib/bitstream/BitstreamParser.h"

#include "device/svglib/bitstream/internal/InterimBitstreamParser.h"
#include "device/svglib/media/Gcd.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"

namespace svg {

BitstreamParser::~BitstreamParser() = default;

void BitstreamParser::getPictureInfo(Packet& packet, bool&) const
{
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
    if (info.type != STREAM_TYPE_VIDEO)
        return nullptr;
    switch (info.codec) {
    case QOV_CODEC_WMV3:
        if (info.extraData.empty())
            return nullptr;
        [[fallthrough]];
    case QOV_CODEC_MPEG2:
    case QOV_CODEC_MPEG4:
    case QOV_CODEC_H264:
    case QOV_CODEC_VC1:
    case QOV_CODEC_HEVC:
    case QOV_CODEC_AV1:
        return std::make_unique<InterimBitstreamParser>(info);
    default:
        return nullptr;
    }
}

namespace {

void reduceRate(StreamInfo& info)
{
    if (unsigned g = gcd<unsigned>(info.rateNum, info.rateDen); g > 1) {
        info.rateNum /= g;
        info.rateDen /= g;
    }
    if (info.rateComplete())
        info.frameDuration = ticks(static_cast<int64_t>(info.rateDen) * 1000000000LL / info.rateNum);
}

// The parser's description replaces the caller's and is completed from it; false when the
// parser has none.
bool replaceWithParsed(const BitstreamParser& parser, std::shared_ptr<StreamInfo>& info, const std::string& platform,
                       Container* container, bool quiet)
{
    std::shared_ptr<StreamInfo> parsed = parser.getStreamInfo(platform, container, quiet);
    if (!parsed)
        return false;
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
    if (info->extraData.empty())
        return parser;
    bool replaced = false;
    if (parser->m_bHasStreamInfo) {
        replaced = replaceWithParsed(*parser, info, platform, container, quiet);
    } else {
        bool infoChanged = false, picture = false;
        const std::vector<uint8_t> config = info->extraData;
        if (parser->ingest(config.data(), static_cast<unsigned>(config.size()), false, infoChanged, picture) != 0 &&
            infoChanged)
            replaced = replaceWithParsed(*parser, info, platform, container, quiet);
    }
    if (replaced)
        changed = true;
    reduceRate(*info);
    if (auto* v = dynamic_cast<VideoStreamInfo*>(info.get()))
        if (int g = gcd<int>(v->sarNum, v->sarDen); g > 1) {
            v->sarNum /= g;
            v->sarDen /= g;
        }
    return parser;
}

} // namespace svg
