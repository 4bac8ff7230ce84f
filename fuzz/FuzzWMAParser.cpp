// WMA and WMA Pro: the first byte picks the parser (bit 0) and the size of the configuration
// bytes that follow; the rest is cut into packets of the configured block size (and, every
// fourth, of a size the data picks), each counted and timed.
#include "device/svglib/bitstream/WMABitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool pro = data[0] & 1;
    const size_t config = std::min<size_t>(data[0] >> 1, size - 1);
    std::unique_ptr<svg::BitstreamParser> parser;
    size_t block = 0;
    if (pro) {
        auto p = std::make_unique<svg::WMAProBitstreamParser>(data + 1, static_cast<unsigned>(config));
        block = p->config.blockAlign;
        parser = std::move(p);
    } else {
        auto p = std::make_unique<svg::WMABitstreamParser>(data + 1, static_cast<unsigned>(config));
        block = p->config.blockAlign * (1 + config % 3);
        parser = std::move(p);
    }
    data += 1 + config;
    size -= 1 + config;
    unsigned k = 0;
    for (size_t at = 0; at < size; ++k) {
        size_t n = block == 0 || k % 4 == 3 ? 1 + data[at] : block;
        n = std::min(n, size - at);
        bool changed = false, picture = false;
        if (parser->ingest(data + at, static_cast<unsigned>(n), false, changed, picture) > n)
            std::abort();
        svg::ConstPacket packet(data + at, static_cast<unsigned>(n));
        bool restart = false;
        parser->getPictureInfo(packet, restart);
        if (packet.duration.count() < 0)
            std::abort();
        at += n;
    }
    return 0;
}
