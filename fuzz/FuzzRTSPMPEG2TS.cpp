// The transport-stream subsession: the input is received as frames (the first byte sets the
// frame size, the second the audio preference) by a state of a source that is never started;
// packets, PAT/PMT, stream choice, PES reassembly, slicing and queueing all run, and the queues
// are emptied after each frame as the player thread would.
#include "device/svglib/media/Packet.h"
#include "device/svglib/streaming/RTSPMPEG2TS.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const char* const kAudio[] = {"", "fra", "eng-ac3", "#2", "*-aac"};
    svg::RTSPSource2 source(nullptr, std::string());
    svg::RTSPSource2::Subsession s;
    s.medium = "video";
    s.codec = "MP2T";
    s.protocol = "UDP";
    s.port = 5004;
    svg::RTSPSource2::MPEG2TSSubsessionState state(&source, s, std::string(), -1, -1, -1, -1,
                                                    kAudio[data[1] % 5], data[1] & 0x80 ? "und" : "");
    const size_t frame = 188 + size_t(data[0]) * 8;
    int64_t wall = 1766000000LL * 1000000;
    for (size_t at = 2; at < size; at += frame) {
        const size_t n = std::min(frame, size - at);
        std::memcpy(state.buffer(), data + at, std::min<size_t>(n, state.bufferSize()));
        state.afterGetting(uint32_t(n), 0, wall += 1000, 0, 0);
        for (int32_t i = 0; i < 4; ++i) {
            const svg::Packet* p = nullptr;
            bool lost = false;
            while (state.getFrameOut(i, source, &p, lost))
                if (p->size && !p->data)
                    std::abort();
        }
    }
    return 0;
}
