// svg::BitstreamParser: the parser of one elementary stream. It reads the headers of the
// stream's access units and answers what the stream is (getStreamInfo), what the last picture
// is (getPictureInfo: key, picture type, structure, order count, captions) and whether decoding
// can start there. Made by `create` from the codec number; never decodes, never owns media data.
// One parser is used by one thread at a time.
#pragma once

#include "device/svglib/media/StreamInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace svg {

class Container;
class Packet;
class VideoStreamInfo;

class BitstreamParser {
public:
    BitstreamParser() = default;
    BitstreamParser(const BitstreamParser&) = delete;
    BitstreamParser& operator=(const BitstreamParser&) = delete;
    virtual ~BitstreamParser();

    // Parses one access unit (or the codec configuration bytes). `discontinuity` after a seek,
    // a start or a gap. Sets (never clears) `streamInfoChanged` when sequence-level headers were
    // parsed and `pictureFound` when a picture header was. Returns the bytes parsed, 0 for none.
    virtual unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                            bool& pictureFound) = 0;
    // Describes the last parsed picture in `packet` (only the fields the codec defines);
    // `sequenceRestart` is set (never cleared) when the picture restarts the coded sequence.
    // The base marks the packet key.
    virtual void getPictureInfo(Packet& packet, bool& sequenceRestart) const;
    // A new description from the parsed headers; the base has none. `platform` is the device's
    // platform name; alerts go to `container` unless `quiet`.
    virtual std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                                      bool quiet) const;
    // Whether decoding can start at the last parsed picture.
    virtual bool isRandomAccessPoint() const;
    // Display names of the stream's profile and level; empty when unknown.
    virtual std::string profile() const;
    virtual std::string level() const;

    // The parser of the description's codec, or null.
    static std::unique_ptr<BitstreamParser> create(const StreamInfo& info);
    // The same; the parser's own description of the codec configuration may replace `*info`
    // (completed from the old one, `changed` set); rates and aspect are reduced. `info` must
    // not be empty.
    static std::unique_ptr<BitstreamParser> create(std::shared_ptr<StreamInfo>& info, const std::string& platform,
                                                   Container* container, bool& changed, bool quiet);

    // Set once the headers a description is built from were parsed; the file sources refuse
    // video streams whose parser never gets ready.
    bool m_bHasStreamInfo = false;
};

// Whether a stream of this size and rate may be interlaced: not progressive, at most 30 frames
// per second, and 480, 576 or 1080 lines.
bool interlacingPossibleRate(const VideoStreamInfo& info);
// The smallest n (0 to 32) with 2^n > value.
unsigned num_bits(unsigned value);
// The frame duration of the rate num/den: den × 1,000,000,000 / num nanoseconds in 64 bits,
// truncated; 0 when num is 0.
ticks frame_duration(uint32_t num, uint32_t den);

} // namespace svg
