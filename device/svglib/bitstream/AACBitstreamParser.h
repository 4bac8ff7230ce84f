// AAC: the MPEG-4 AudioSpecificConfig (with explicit and backward-compatible SBR signalling and
// the program_config_element's channel layout), the ADTS frame header, and the three parsers:
// svg::RawAACBitstreamParser (configuration from the codec private data),
// svg::LATMAACBitstreamParser (LOAS/LATM frames carrying their own configuration) and
// svg::ADTSBitstreamParser. Each gives its frames exact durations (differences of cumulative
// sample times). Readers are stateless; a parser belongs to one thread. Nothing throws; only the
// ADTS parser logs (debug).
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"
#include "device/svglib/media/AudioStreamInfo.h"

#include <cstdint>
#include <vector>

namespace svg {

class MPEGBitBuffer;

struct mpeg4_audio_specific_config {
    QOVCodecType codec = QOV_CODEC_UNKNOWN;
    uint32_t sampleRate = 0; // the SBR rate when SBR is signalled
    uint32_t channels = 0;
    uint64_t channelMask = 0;
    AudioProfile profile = 0;
    bool sbr = false;
    bool frameLength960 = false;
};

struct adts_frame_header {
    uint8_t protection_absent = 0;
    uint32_t headerSize = 0;   // 7, or 9 with a CRC
    uint32_t frame_length = 0; // with the header
    AudioProfile profile = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t channelMask = 0;
};

void getCodecForMPEG4AudioObjectType(unsigned objectType, QOVCodecType& codec, AudioProfile& profile);
// Bytes used (rounded up), 0 when the bits used exceed the data. Fields are written as read.
unsigned decode_mpeg4_audio_specific_config(const uint8_t* data, unsigned size, mpeg4_audio_specific_config& config);
unsigned decode_mpeg4_audio_program_config_element(const uint8_t* data, unsigned size, AudioProfile& profile,
                                                    unsigned& sampleRate, unsigned long& channelMask);
// 7 or 9, or 0.
unsigned parse_adts_frame_header(const uint8_t* data, unsigned size, adts_frame_header& header);

class RawAACBitstreamParser : public BitstreamParser {
public:
    RawAACBitstreamParser(const uint8_t* data, unsigned size);

    // A frame of the configured stream: counted, nothing read.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;

    mpeg4_audio_specific_config config;
    uint64_t frameCount = 0;
    bool configValid = false;
};

class LATMAACBitstreamParser : public RawAACBitstreamParser {
public:
    LATMAACBitstreamParser(const uint8_t* data, unsigned size);

    // One AudioSyncStream frame; the configuration is read from it until one is valid.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    // The raw description as AAC-LATM with the configuration bytes.
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;
    // The AudioSpecificConfig at the reader's position (`lengthBits` 0: to the end).
    bool latm_decode_audio_specific_config(MPEGBitBuffer& reader, unsigned lengthBits);

    std::vector<uint8_t> configBytes;
};

class ADTSBitstreamParser : public BitstreamParser {
public:
    ADTSBitstreamParser() = default;

    // The header's size, not the frame's.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;
    std::shared_ptr<StreamInfo> getStreamInfo(const std::string& platform, Container* container,
                                              bool quiet) const override;

    adts_frame_header header;
    uint64_t frameCount = 0;
};

// The duration of frame n of `samples` samples at `rate` as the difference of the cumulative
// times, so durations add up to the exact stream time; 0 at rate 0.
ticks audio_frame_duration(uint64_t n, uint64_t samples, uint32_t rate);

} // namespace svg
