// MPEG-1/2 video through the MPEG-2 parser with slice lists: the first byte picks the size of the
// successive ingest calls; every picture is described and the stream too.
#include "device/svglib/bitstream/MPEG2BitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = 16 + static_cast<size_t>(data[0]) * 32;
    ++data;
    --size;
    svg::MPEG2BitstreamParser parser(true);
    bool first = true;
    for (size_t at = 0; at < size;) {
        const unsigned n = static_cast<unsigned>(std::min(piece, size - at));
        bool changed = false, picture = false;
        const unsigned used = parser.ingest(data + at, n, first, changed, picture);
        if (used > n || parser.m_sliceCount > parser.m_slices.size())
            std::abort();
        first = false;
        if (picture) {
            svg::ConstPacket packet(data + at, n);
            bool restart = false;
            parser.getPictureInfo(packet, restart);
        }
        if (changed)
            parser.getStreamInfo("", nullptr, false);
        at += used ? used : n;
    }
    parser.profile();
    parser.level();
    return 0;
}
