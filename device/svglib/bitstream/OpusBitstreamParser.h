// svg::OpusBitstreamParser: Opus packets (TOC byte and frame-count codes, with their length
// checks) timed from their samples at the packet's bandwidth rate, described with the
// identification header (OpusHead) given as codec private data. One thread; nothing throws; a
// header of an unsupported version logs a warning.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"

#include <cstdint>
#include <vector>

namespace svg {

class OpusBitstreamParser : public BitstreamParser {
public:
    OpusBitstreamParser(const uint8_t* data, unsigned size);

    // One packet; 0 for a malformed one or one longer than 120 ms.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;

    // "OpusHead", version 1, then zeros: no channel count, mapping family 0.
    static const uint8_t ms_aDefaultExtradata[30];

    uint32_t packetSamples = 0; // of the last packet, at its bandwidth rate
    uint32_t sampleRate = 0;
    uint64_t totalSamples = 0;
    std::vector<uint8_t> opusHead;
};

} // namespace svg
