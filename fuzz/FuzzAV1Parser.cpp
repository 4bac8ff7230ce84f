// AV1 OBU streams through the AV1 parser: the first byte picks short or full frame headers and
// the platform, the second the size of the successive ingest calls the rest is cut into; every
// temporal unit is described, and the stream is described.
#include "device/svglib/bitstream/AV1BitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const kPlatforms[] = {"", "Quendal", "QuendalT", "Ostrel", "tessaro-x"};
    const bool full = data[0] & 1;
    const char* platform = kPlatforms[(data[0] >> 1) % 5];
    const size_t piece = 16 + static_cast<size_t>(data[1]) * 32;
    data += 2;
    size -= 2;
    svg::AV1BitstreamParser parser(full);
    bool first = true;
    for (size_t at = 0; at < size;) {
        const unsigned n = static_cast<unsigned>(std::min(piece, size - at));
        bool changed = false, picture = false;
        const unsigned used = parser.ingest(data + at, n, first, changed, picture);
        if (used > n)
            std::abort();
        first = false;
        if (picture) {
            svg::ConstPacket packet(data + at, n);
            bool restart = false;
            parser.getPictureInfo(packet, restart);
            parser.isRandomAccessPoint();
        }
        if (changed) {
            parser.getStreamInfo(platform, nullptr, false);
            parser.profile();
            parser.level();
        }
        at += used ? used : n;
    }
    parser.getStreamInfo(platform, nullptr, true);
    return 0;
}
