// RTP and RTCP datagrams through every elementary-stream depacketizer. The first byte picks the
// payload format (and whether the stream is tuned at once); the rest is a run of datagrams, each
// a 16-bit length and its bytes: a datagram whose first byte is 0x81 or 0x80 with a report type
// goes to RTCP, any other is an RTP packet (header read as the source reads it) whose payload
// the subsession takes apart, slices and queues. The JPEG and MP4A-LATM depacketizers and the
// StreamMuxConfig reader also get each datagram as it is.
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/VideoStreamInfo.h"
#include "device/svglib/streaming/RTPDepacketizers.h"
#include "device/svglib/streaming/RTSPMedia.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct Format {
    const char* medium;
    const char* codec;
    uint32_t rate;
    const char* config;
};

const Format kFormats[] = {
    {"video", "H264", 90000, ""},        {"video", "JPEG", 90000, ""},          {"video", "MPV", 90000, ""},
    {"video", "MP4V-ES", 90000, ""},     {"audio", "MPEG4-GENERIC", 48000, "1190"},
    {"audio", "MP4A-LATM", 48000, "400023203fc0"}, {"audio", "MP4A-LATM", 48000, "41002320"},
    {"audio", "MPA", 90000, ""},         {"audio", "AC3", 48000, ""},           {"audio", "L16", 44100, ""},
    {"audio", "L8", 8000, ""},           {"audio", "PCMU", 8000, ""},           {"audio", "G726-32", 8000, ""},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // A source of its own per input: a stream that tunes registers itself with it.
    svg::RTSPSource2 source(nullptr, std::string());
    const Format& f = kFormats[(data[0] & 0x7F) % (sizeof kFormats / sizeof kFormats[0])];
    const bool tuned = data[0] & 0x80;
    svg::RTSPSource2::Subsession s;
    s.medium = f.medium;
    s.codec = f.codec;
    s.protocol = "RTP";
    s.rtpFrequency = f.rate;
    s.channels = 2;
    s.config = f.config;
    std::shared_ptr<svg::StreamInfo> info;
    if (s.medium == "video") {
        auto v = std::make_shared<svg::VideoStreamInfo>();
        v->width = 320;
        v->height = 240;
        info = v;
        svg::RTSPSource2::getVideoStreamInfoForCodec(s.codec, info, s, "");
    } else {
        auto a = std::make_shared<svg::AudioStreamInfo>();
        a->sampleRate = s.rtpFrequency;
        a->channels = 2;
        svg::RTSPSource2::getAudioStreamInfoForCodec(s.codec, *a, s);
        info = a;
    }
    svg::RTSPSource2::MediaSubsessionState state(&source, s, info, tuned ? 0 : -1);
    svg::JPEGDepacketizer jpeg(65536);
    svg::LATMDepacketizer latm(4096, data[0] & 3);
    uint64_t frames = 0;
    const svg::FrameSink count = [&](const uint8_t* frame, uint32_t n) {
        frames += n ? frame[n - 1] : 0; // every byte handed out is readable
    };
    size_t at = 1;
    uint32_t timestamp = 0;
    while (at + 2 <= size) {
        const size_t n = std::min<size_t>((size_t(data[at]) << 8) | data[at + 1], size - at - 2);
        const uint8_t* d = data + at + 2;
        at += 2 + n;
        svg::parseStreamMuxConfigStr(std::string(reinterpret_cast<const char*>(d), std::min<size_t>(n, 64)).c_str());
        jpeg.push(d, uint32_t(n), timestamp, n && (d[0] & 1), count);
        if (n && (d[0] & 2))
            latm.lost();
        latm.push(d, uint32_t(n), n && (d[0] & 4), count);
        if (n >= 2 && (d[0] >> 6) == 2 && d[1] >= 200 && d[1] <= 204) {
            state.onRTCP(d, n);
            continue;
        }
        svg::RTSPSource2::RTPHeader h;
        if (!svg::RTSPSource2::parseRTPHeader(d, uint32_t(n), h))
            continue;
        if (h.payloadOffset + h.payloadSize > n)
            std::abort();
        timestamp = h.timestamp;
        state.noteRTPHeader(h.sequence, h.marker, h.ssrc);
        const uint32_t payload = std::min(h.payloadSize, state.bufferSize());
        std::memcpy(state.buffer(), d + h.payloadOffset, payload);
        state.afterGetting(payload, timestamp, state.presentationUs(timestamp, 1000000), 0, 0);
    }
    // Whatever was queued is readable.
    source.afterBuffering();
    std::lock_guard<std::mutex> g(source.packetMutex());
    const svg::Packet* p = nullptr;
    bool lost = false;
    while (state.getFrameOut(state.streamIndex(), source, &p, lost))
        if (p->size)
            frames += p->data[p->size - 1];
    return frames == uint64_t(-1) ? 1 : 0;
}
