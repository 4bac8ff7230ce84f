// AC-3/E-AC-3, DTS and Opus: the first byte picks the parser (and for Opus the size of the
// identification header that follows); the rest is cut into frames as each parser frames them.
#include "device/svglib/bitstream/AC3BitstreamParser.h"
#include "device/svglib/bitstream/OpusBitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

// Each round cuts one piece and feeds it to the parser, aborting if the parser claims more bytes
// than it was given or a packet gets a negative duration.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned kind = data[0] % 3;
    size_t head = 0;
    std::unique_ptr<svg::BitstreamParser> parser;
    if (kind == 0) {
        parser = std::make_unique<svg::AC3BitstreamParser>();
    } else if (kind == 1) {
        parser = std::make_unique<svg::DTSBitstreamParser>();
    } else {
        // A first byte of 8 gives kind 2 and a header of two bytes. The cap at size - 1 keeps the
        // subtraction below from wrapping.
        head = std::min<size_t>(data[0] / 3, size - 1);
        parser = std::make_unique<svg::OpusBitstreamParser>(data + 1, static_cast<unsigned>(head));
    }
    data += 1 + head;
    size -= 1 + head;
    for (size_t at = 0; at < size;) {
        size_t n = size - at;
        if (kind == 0) {
            svg::ac3_frame_header h;
            // A zero frameSize must not reach n, or the loop would stop advancing.
            if (svg::parse_ac3_frame_header(data + at, static_cast<unsigned>(n), h) && h.frameSize > 0)
                n = std::min<size_t>(n, h.frameSize);
        } else if (kind == 2) {
            // Gives 1 to 505 bytes before the cap, never zero: a byte of 3 makes 1 + 3 * 8 = 25.
            n = std::min<size_t>(n, 1 + data[at] % 64 * 8);
        }
        bool changed = false, picture = false;
        const unsigned used = parser->ingest(data + at, static_cast<unsigned>(n), at == 0, changed, picture);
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
        // DTS is handed all that is left, so it moves on by what the parser used; if that is
        // nothing, n ends the loop. The other kinds step over the whole piece, whatever was used.
        at += kind == 1 && used > 0 ? used : n;
    }
    parser->getStreamInfo("", nullptr, true);
    return 0;
}
