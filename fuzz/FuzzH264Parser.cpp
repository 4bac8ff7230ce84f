// H.264 byte streams through the H.264 parser: the first byte picks the mode (first slice or all
// slices), the platform and the size of the successive ingest calls the rest is cut into; every
// picture is described and run through both picture-buffer models, and the stream is described.
#include "device/svglib/bitstream/H264BitstreamParser.h"
#include "device/svglib/bitstream/H264ReferenceDPB.h"
#include "device/svglib/bitstream/H264ReorderDPB.h"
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
    const bool allSlices = data[0] & 1;
    const char* platform = kPlatforms[(data[0] >> 1) % 5];
    const size_t piece = 16 + static_cast<size_t>(data[1]) * 32;
    data += 2;
    size -= 2;
    svg::H264BitstreamParser parser(allSlices);
    svg::H264ReorderDPB reorder(2, 25, 1);
    svg::H264ReferenceDPB reference(4);
    std::vector<CountedFrame> frames(64);
    size_t next = 0;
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
            CountedFrame& f = frames[next++ % frames.size()];
            if (f.refs == 0) {
                f.picStruct = packet.picStruct;
                reference.checkGaps(parser);
                if (!reference.addReferencePicture(parser, &f)) {
                    reference.reset();
                    parser.m_bPrevRefHasMMCO5 = true;
                    reference.addReferencePicture(parser, &f);
                }
                svg::Frame* out = nullptr;
                reorder.push(packet.poc, restart, &f, out);
                if (out)
                    out->release();
            }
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
    svg::Frame* out = nullptr;
    while (reorder.flush(out))
        if (out)
            out->release();
    reference.reset();
    for (const CountedFrame& f : frames)
        if (f.refs != 0 || f.overReleased)
            std::abort(); // a model leaked or double-released a frame
    return 0;
}
