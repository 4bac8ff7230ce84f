// MPEG audio frames: the frame-header reader walks the input frame by frame and the parser
// describes each frame and the stream.
#include "device/svglib/bitstream/MPEGAudioBitstreamParser.h"
#include "device/svglib/media/SharedPacket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    svg::MPEGAudioBitstreamParser parser;
    size_t at = 0;
    while (at + 4 <= size) {
        svg::mpeg_audio_frame_header h;
        if (!svg::parse_mpeg_audio_frame_header(data + at, static_cast<unsigned>(size - at), h)) {
            ++at;
            continue;
        }
        if (h.frame_length == 0 || h.sample_rate == 0)
            std::abort();
        bool changed = false, picture = false;
        parser.ingest(data + at, static_cast<unsigned>(size - at), false, changed, picture);
        svg::ConstPacket packet(data + at, 4);
        bool restart = false;
        parser.getPictureInfo(packet, restart);
        if (packet.duration.count() <= 0)
            std::abort();
        at += h.frame_length;
    }
    parser.getStreamInfo("", nullptr, true);
    return 0;
}
