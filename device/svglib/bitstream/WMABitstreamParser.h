// WMA version 2 and WMA Pro: the configurations in their codec private data (WAVEFORMATEX and
// the codec's extra data) and svg::WMABitstreamParser and svg::WMAProBitstreamParser, which count
// the frames each packet completes (superframes; length-prefixed frames across packets with
// their sequence numbers) so that packets get exact durations. They describe nothing else. One
// thread; nothing throws or logs.
#pragma once

#include "device/svglib/bitstream/BitstreamParser.h"

#include <cstdint>

namespace svg {

struct wma_config {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    int32_t bitRate = 0;
    bool bitReservoir = false; // blocks are superframes of several frames
    uint32_t samplesPerFrame = 0;
    uint32_t blockAlign = 0;
};

struct wma_pro_config {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    int32_t bitRate = 0;
    uint32_t decodeFlags = 0;
    uint32_t channelMask = 0;
    uint32_t bitsPerSample = 0;
    uint32_t samplesPerFrame = 0;
    uint32_t blockAlign = 0;
    int32_t frameLengthBits = 0;
};

// 24 (36 for WMA Pro), or 0 when the data is shorter (the record untouched).
unsigned decode_wma_config(const uint8_t* data, unsigned size, wma_config& config);
unsigned decode_wma_pro_config(const uint8_t* data, unsigned size, wma_pro_config& config);

class WMABitstreamParser : public BitstreamParser {
public:
    WMABitstreamParser(const uint8_t* data, unsigned size);

    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;

    wma_config config;
    bool valid = false;
    uint32_t lastFrames = 0;
    uint64_t totalFrames = 0;
};

class WMAProBitstreamParser : public BitstreamParser {
public:
    WMAProBitstreamParser(const uint8_t* data, unsigned size);

    // One packet of the block-align size; 0 for any other size.
    unsigned ingest(const uint8_t* data, unsigned size, bool discontinuity, bool& streamInfoChanged,
                    bool& pictureFound) override;
    void getPictureInfo(Packet& packet, bool& sequenceRestart) const override;

    wma_pro_config config;
    bool valid = false;
    int32_t sequenceNumber = -1;
    int32_t pendingBits = 0; // of a frame begun in the previous packet
    uint32_t lastFrames = 0;
    uint64_t totalFrames = 0;
};

} // namespace svg
