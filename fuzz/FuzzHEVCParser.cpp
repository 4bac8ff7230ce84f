// HEVC byte streams through the HEVC parser: the first byte picks the depth (first slice header
// only, every slice at the reference depth, every slice in full) and the platform, the second the
// size of the successive ingest calls the rest is cut into; every picture is described and run
// through the reference buffer, and the stream is described.
#include "device/svglib/bitstream/HEVCBitstreamParser.h"
#include "device/svglib/bitstream/HEVCReferenceDPB.h"
#include "device/svglib/bitstream/tests/CountedFrame.h"
#include "device/svglib/media/SharedPacket.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

using bitstreamtest::CountedFrame;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const kPlatforms[] = {"", "Quendal", "QuendalT", "Ostrel", "tessaro-x"};
    const unsigned depth = data[0] % 3;
    const char* platform = kPlatforms[(data[0] / 3) % 5];
    const size_t piece = 16 + static_cast<size_t>(data[1]) * 32;
    data += 2;
    size -= 2;
    svg::HEVCBitstreamParser parser(depth > 0, depth == 2);
    svg::HEVCReferenceDPB reference(6);
    std::vector<CountedFrame> frames(64);
    size_t next = 0;
    bool first = true;
    for (size_t at = 0; at < size;) {
        const unsigned n = static_cast<unsigned>(std::min(piece, size - at));
        bool changed = false, picture = false;
        const unsigned used = parser.ingest(data + at, n, first, changed, picture);
        if (used > n || parser.m_sliceCount > svg::bitstream_limits::kMaxHevcSlices)
            std::abort();
        first = false;
        if (picture) {
            svg::ConstPacket packet(data + at, n);
            bool restart = false;
            parser.getPictureInfo(packet, restart);
            CountedFrame& f = frames[next++ % frames.size()];
            if (f.refs == 0 && !reference.decodeRPS(parser, &f))
                reference.reset(6);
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
    reference.reset(6);
    for (const CountedFrame& f : frames)
        if (f.refs != 0 || f.overReleased)
            std::abort(); // the reference buffer leaked or double-released a frame
    return 0;
}
