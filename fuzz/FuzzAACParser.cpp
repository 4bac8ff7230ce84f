// AAC: the first byte picks the parser (raw, LATM, ADTS) and the size of the configuration
// bytes that follow; the rest is cut into frames as each parser reads them. The configuration
// is also decoded alone, as an AudioSpecificConfig and as a program_config_element.
#include "device/svglib/bitstream/AACBitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned kind = data[0] % 3;
    const size_t config = std::min<size_t>(data[0] / 3, size - 1);
    const uint8_t* cfg = data + 1;
    svg::mpeg4_audio_specific_config c;
    if (svg::decode_mpeg4_audio_specific_config(cfg, static_cast<unsigned>(config), c) > config)
        std::abort();
    svg::AudioProfile profile = 0;
    unsigned rate = 0;
    unsigned long mask = 0;
    if (svg::decode_mpeg4_audio_program_config_element(cfg, static_cast<unsigned>(config), profile, rate, mask) > config)
        std::abort();
    std::unique_ptr<svg::BitstreamParser> parser;
    if (kind == 0)
        parser = std::make_unique<svg::RawAACBitstreamParser>(cfg, static_cast<unsigned>(config));
    else if (kind == 1)
        parser = std::make_unique<svg::LATMAACBitstreamParser>(cfg, static_cast<unsigned>(config));
    else
        parser = std::make_unique<svg::ADTSBitstreamParser>();
    data += 1 + config;
    size -= 1 + config;
    for (size_t at = 0; at < size;) {
        size_t n = size - at;
        // Each frame as its parser frames it.
        if (kind == 1 && n >= 3)
            n = std::min<size_t>(n, 3 + (((data[at + 1] & 0x1Fu) << 8) | data[at + 2]));
        svg::adts_frame_header h;
        if (kind == 2 && svg::parse_adts_frame_header(data + at, static_cast<unsigned>(n), h) && h.frame_length > 0)
            n = std::min<size_t>(n, h.frame_length);
        if (kind == 0)
            n = std::min<size_t>(n, 64);
        bool changed = false, picture = false;
        const unsigned used = parser->ingest(data + at, static_cast<unsigned>(n), false, changed, picture);
        if (used > n)
            std::abort();
        if (picture) {
            svg::ConstPacket packet(data + at, static_cast<unsigned>(n));
            bool restart = false;
            parser->getPictureInfo(packet, restart);
            if (packet.duration.count() < 0)
                std::abort();
        }
        if (changed)
            parser->getStreamInfo("", nullptr, true);
        at += n;
    }
    parser->getStreamInfo("", nullptr, true);
    return 0;
}
