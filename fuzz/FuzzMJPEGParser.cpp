// Motion JPEG frames through the parser in both modes: the first byte picks the mode (bit 0) and
// how many frames the rest is cut into; every frame is described, and in slice mode every slice
// must lie within the frame.
#include "device/svglib/bitstream/BitstreamLimits.h"
#include "device/svglib/bitstream/MJPEGBitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool slices = data[0] & 1;
    const size_t pieces = 1 + (data[0] >> 1) % 4;
    ++data;
    --size;
    svg::MJPEGBitstreamParser parser(25, 1, svg::ticks(40000000), svg::ClockValue(), slices);
    const size_t piece = size / pieces + 1;
    for (size_t at = 0; at < size; at += piece) {
        const unsigned n = static_cast<unsigned>(std::min(piece, size - at));
        bool changed = false, picture = false;
        const unsigned used = parser.ingest(data + at, n, true, changed, picture);
        if (used > n || parser.slices.size() > svg::bitstream_limits::kMaxJpegScans)
            std::abort();
        for (const auto& s : parser.slices)
            if (uint64_t(s.dataOffset) + s.dataSize > n)
                std::abort();
        if (picture) {
            svg::ConstPacket packet(data + at, n);
            bool restart = false;
            parser.getPictureInfo(packet, restart);
        }
        if (changed) {
            parser.getStreamInfo("", nullptr, true);
            parser.getColorsEncoding();
            parser.frameHeader.getComponentById(1);
        }
    }
    parser.profile();
    parser.level();
    return 0;
}
