// VC-1 through the parser with slice tracking: the first byte's upper seven bits give the size of
// the configuration bytes (a STRUCT_C, or advanced sequence and entry-point headers) that follow
// the second byte, then come access units of a size the second byte picks. Every picture is
// described, the stream too, and the slice table must describe the unit it came from.
#include "device/svglib/bitstream/VC1BitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    svg::VideoParams params;
    params.width = 320;
    params.height = 240;
    const size_t config = std::min<size_t>(data[0] >> 1, size - 2);
    const size_t piece = 4 + size_t(data[1]) * 8;
    svg::VC1BitstreamParser parser(params, 25, 1, data + 2, static_cast<unsigned>(config), true);
    data += 2 + config;
    size -= 2 + config;
    for (size_t at = 0; at < size;) {
        const unsigned n = static_cast<unsigned>(std::min(piece, size - at));
        bool changed = false, picture = false;
        const unsigned used = parser.ingest(data + at, n, false, changed, picture);
        if (used > n || parser.m_uSliceCount > parser.m_uSliceCapacity)
            std::abort();
        for (unsigned i = 0; i < parser.m_uSliceCount; ++i)
            if (uint64_t(parser.m_pSlices[i].offset) + parser.m_pSlices[i].size > n)
                std::abort();
        if (picture) {
            svg::ConstPacket packet(data + at, n);
            bool restart = false;
            parser.getPictureInfo(packet, restart);
            parser.pquant();
        }
        if (changed)
            parser.getStreamInfo("", nullptr, true);
        at += n;
    }
    parser.profile();
    parser.level();
    return 0;
}
