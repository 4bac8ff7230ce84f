// AC-3/E-AC-3 and DTS: the syncframe headers (DTS cores in their 16- and 14-bit, big- and
// little-endian forms, and DTS-HD extension substream headers) and svg::AC3BitstreamParser and
// svg::DTSBitstreamParser, which describe the stream and give each frame its exact duration.
// Readers are stateless; a parser belongs to one thread. Nothing throws; only the AC-3 parser
// logs (debug).
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"

#include <cstdint>

namespace svg {

struct ac3_frame_header {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint64_t channelMask = 0;
    uint32_t frameSize = 0; // the whole syncframe
    uint32_t timeBaseRate = 0;
    uint32_t samplesPerFrame = 0;
    int32_t bitRate = -1;
    uint32_t bsid = 0;
};

struct dts_frame_header {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint64_t channelMask = 0;
    uint32_t samplesPerFrame = 0;
    uint32_t frameSize = 0;       // as stored (14-bit forms take more bytes)
    uint32_t timeBaseRate = 0;    // 0 for a termination frame
    uint32_t timeBaseSamples = 0; // 0 for a termination frame
    int32_t bitRate = -1;
};

struct dts_extension_substream_header {
    int32_t nExtSSIndex = -1;
    uint32_t headerSize = 0;
    uint32_t frameSize = 0;
};

// Header bytes read (7 AC-3, 6 E-AC-3), 0 on failure.
unsigned parse_ac3_frame_header(const uint8_t* data, unsigned size, ac3_frame_header& header);
// 11, or 14 for the 14-bit forms; 0 on failure.
unsigned parse_dts_frame_header(const uint8_t* data, unsigned size, dts_frame_header& header);
// 9 or 10 (12 for the 14-bit forms); 0 on failure.
unsigned parse_dts_extension_substream_header(const uint8_t* data, unsigned size,
                                              dts_extension_substream_header& header);

class AC3BitstreamParser : public BitstreamParser {
public:
    AC3BitstreamParser() = default;

    // The header's bytes, not the frame's.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;

    ac3_frame_header header;
    uint64_t frameCount = 0;
};

class DTSBitstreamParser : public BitstreamParser {
public:
    DTSBitstreamParser() = default;

    // Scans for core frames and extension substreams; returns where the scan ended.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;

    dts_frame_header core;
    dts_extension_substream_header extension[4];
    uint64_t frameCount = 0;
};

} // namespace svg
