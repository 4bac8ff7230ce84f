/*
 * Fills the gaps of one stream description from another of the same stream, tells whether the two
 * can share a decoder, and names the stream kind and codec for the logs.
 */
#include "device/svglib/media/StreamInfo.h"

#include "device/svglib/bitstream/CodecNames.h"

namespace svg {

StreamInfo::StreamInfo(StreamType t, QOVCodecType c) : type(t), codec(c) {}

StreamInfo::~StreamInfo() = default;

std::string StreamInfo::getDescription() const
{
    std::string s = getStreamTypeStr(type);
    if (type != STREAM_TYPE_UNKNOWN) {
        s += ' ';
        s += getCodecTypeStr(codec);
    }
    return s;
}

void StreamInfo::merge(const StreamInfo& other)
{
    if (extraData.empty() && !other.extraData.empty())
        extraData = other.extraData;
    // Both terms are replaced together, so a half-known rate is never mixed with the other's;
    // 30000/1001 then gives a frame of 33366666 ns, the fraction cut off.
    if (!rateComplete()) {
        rateNum = other.rateNum;
        rateDen = other.rateDen;
        if (rateComplete())
            frameDuration = ticks(static_cast<int64_t>(rateDen) * 1000000000LL / rateNum);
    }
    if (frameDuration.count() == 0)
        frameDuration = other.frameDuration;
    if (duration.kind != ClockValue::Resolved && other.duration.kind == ClockValue::Resolved)
        duration = other.duration;
}

bool StreamInfo::isCompatible(const StreamInfo& other) const
{
    return codec == other.codec && !(!rateComplete() && other.rateComplete());
}

void StreamInfo::getAspectRatio(uint32_t&, uint32_t&) const {}

} // namespace svg
