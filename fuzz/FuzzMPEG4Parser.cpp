// MPEG-4 Part 2 video through the MPEG-4 parser: the first byte picks the size of the successive
// ingest calls; every picture is described, the stream too, and the layer's matrices and tools
// are read.
#include "device/svglib/bitstream/MPEG4BitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = 5 + static_cast<size_t>(data[0]) * 16;
    ++data;
    --size;
    svg::MPEG4BitstreamParser parser(false);
    for (size_t at = 0; at < size;) {
        const unsigned n = static_cast<unsigned>(std::min(piece, size - at));
        bool changed = false, picture = false;
        const unsigned used = parser.ingest(data + at, n, false, changed, picture);
        if (used > n || (picture && parser.pictureOffset + parser.pictureSize != n))
            std::abort();
        if (picture) {
            svg::ConstPacket packet(data + at, n);
            bool restart = false;
            parser.getPictureInfo(packet, restart);
        }
        if (changed) {
            parser.getStreamInfo("Ostrel", nullptr, true);
            if (parser.layer.quantMatrix(0)[0] == 0 || parser.layer.quantMatrix(1)[0] == 0)
                std::abort();
            parser.layer.getToolsList();
        }
        at += used ? used : n;
    }
    parser.profile();
    parser.level();
    return 0;
}
