// MPEG-1/2/2.5 audio layers 1 to 3: the frame-header reader (also used to cut frames) and
// svg::MPEGAudioBitstreamParser, which describes the stream and gives each frame its exact
// duration (consecutive durations add up to the sample time). One thread; nothing throws.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"

#include <cstdint>

namespace svg {

struct mpeg_audio_frame_header {
    unsigned sample_rate = 0; // Hz
    unsigned channels = 0;
    unsigned frame_length = 0; // bytes
    unsigned sample_rate2 = 0;
    unsigned samples_per_frame = 0;
    unsigned bit_rate = 0; // bit/s
};

// 4 on success, 0 when size < 4 or the header is invalid.
unsigned parse_mpeg_audio_frame_header(const uint8_t* data, unsigned size, mpeg_audio_frame_header& header);

class MPEGAudioBitstreamParser : public BitstreamParser {
public:
    MPEGAudioBitstreamParser() = default;

    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;

    mpeg_audio_frame_header m_header;
    uint64_t m_frameCount = 0; // frames ingested
};

} // namespace svg
