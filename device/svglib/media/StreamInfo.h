// svg::StreamInfo: the description of one elementary stream (kind, codec, codec configuration,
// rate, duration), the base of the video, audio and subtitle descriptions. Shared by shared
// pointer between a source's stream state, its packets and the sinks; changed (merge and the
// setters of the kinds) only by the thread that demultiplexes, read as it is elsewhere.
#pragma once

#include "device/svglib/media/QOVCodecType.h"
#include "device/svglib/smil/ClockValue.h"
#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace svg {

class StreamInfo {
public:
    // `type` is fixed by each kind's constructor (video 0, audio 1, subtitle 3); a plain
    // description is a data stream (2) or one of unknown kind (-1).
    explicit StreamInfo(StreamType type, QOVCodecType codec = QOV_CODEC_UNKNOWN);
    virtual ~StreamInfo();

    // "video H.264, 1920x1080 ...": the stream kind's name and, unless the kind is unknown, the
    // codec's display name; the kinds append their own fields.
    virtual std::string getDescription() const;
    // Completes this description from another one of the same stream: what this one lacks
    // (configuration bytes, a complete rate, a frame duration, a resolved duration) is taken.
    virtual void merge(const StreamInfo& other);
    // Whether a decoder set up for this description takes packets of `other` unchanged: same
    // codec, and not this rate unknown while the other's is known.
    virtual bool isCompatible(const StreamInfo& other) const;
    // Reserved; does nothing in every kind.
    virtual void getAspectRatio(uint32_t& width, uint32_t& height) const;

    // Both rate terms known.
    bool rateComplete() const { return rateNum != 0 && rateDen != 0; }

    StreamType type;
    QOVCodecType codec;
    std::vector<uint8_t> extraData; // codec configuration; empty when unknown
    uint32_t rateNum = 0;           // frame (or packet) rate; 0: unknown
    uint32_t rateDen = 0;
    ticks frameDuration{0}; // one frame; 0: unknown
    // Indefinite with 0 ticks until a source knows it (then resolved).
    ClockValue duration{ClockValue::Indefinite, ticks(0)};

protected:
    StreamInfo(const StreamInfo&) = default;
    StreamInfo& operator=(const StreamInfo&) = default;
};

using StreamInfoPtr = std::shared_ptr<StreamInfo>;

} // namespace svg
