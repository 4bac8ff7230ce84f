// The live-source base's timestamp mapping over arbitrary time sequences: start-up averaging,
// the per-stream and source loops, the stall rule on arbitrary wall clocks, and the completion of
// arbitrary video descriptions (never a division by a zero rate).
#include "device/svglib/media/AudioStreamInfo.h"
#include "device/svglib/media/StreamingSource2.h"
#include "device/svglib/media/VideoStreamInfo.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

class Source : public svg::StreamingSource2 {
public:
    Source() : StreamingSource2(nullptr, std::string()) {}
    // Hands out no packet; the input drives the timestamp methods directly.
    int getNextPacket(int32_t, const svg::Packet*&, bool&) override { return 1; }
    void afterBuffering() override { ++buffered; }
    int buffered = 0;
};

// Reads a T in host byte order and moves data and size past it. When fewer bytes are left, v{}
// leaves the missing ones zero: the last bytes 34 12 read as uint32_t give 0x1234 on a
// little-endian machine.
template <typename T> T take(const uint8_t*& data, size_t& size)
{
    T v{};
    const size_t n = size < sizeof v ? size : sizeof v;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Source s;
    auto video = std::make_shared<svg::VideoStreamInfo>(QOV_CODEC_H264);
    video->width = take<uint16_t>(data, size);
    video->height = take<uint16_t>(data, size);
    video->sarNum = take<int8_t>(data, size);
    video->sarDen = take<int8_t>(data, size);
    video->rateNum = take<uint32_t>(data, size);
    video->rateDen = take<uint32_t>(data, size);
    const uint32_t fpsNum = take<uint16_t>(data, size), fpsDen = take<uint16_t>(data, size);
    s.open(URI::fromString("udp://239.0.0.1:1234"), "", "", svg::ticks(0), svg::ticks(0), 0, 0, fpsNum, fpsDen, -1,
           -1, -1, -1, "", "");
    s.fixVideoStreamInfo(*video);
    // The input can give zero for these rates and for fpsNum and fpsDen alike, yet both rates must
    // be non-zero after the fix.
    if (video->rateNum == 0 || video->rateDen == 0)
        std::abort();
    s.streams.push_back(std::make_unique<svg::StreamingSource2::StreamState>(video, s.pllVariable, "video"));
    s.streams.push_back(std::make_unique<svg::StreamingSource2::StreamState>(
        std::make_shared<svg::AudioStreamInfo>(QOV_CODEC_AAC), s.pllVariable, "audio", 1LL << 33, 90000));
    // One step takes 18 bytes: op, index and two 64-bit times. A shorter rest is dropped.
    while (size >= 18) {
        const uint8_t op = take<uint8_t>(data, size);
        // Gives -1 to 2 while only streams 0 and 1 were added, so both ends are out of range: byte
        // 3 with the top bit of op set gives 0 - 1 = -1.
        const int32_t index = int32_t(take<uint8_t>(data, size) % 3) - (op & 0x80 ? 1 : 0);
        const int64_t a = take<int64_t>(data, size), b = take<int64_t>(data, size);
        switch (op & 3) {
        // A quarter keeps each time within 2^61 either way, so a sum or difference of two still
        // fits in 64 bits.
        case 0: s.updatePTS(index, (op & 4) != 0, svg::ticks(a / 4), svg::ticks(b / 4)); break;
        case 1: s.updatePTS(index, svg::ticks(a / 4), svg::ticks(b / 4)); break;
        case 2: s.updateSubsessionPTS(index, svg::ticks(a / 4), svg::ticks(b / 4)); break;
        default: s.demuxToTime(svg::ticks(0), svg::ticks(a / 4), svg::UTCClockValue(b), svg::ticks(a / 4), nullptr); break;
        }
    }
    if (s.buffered > 1)
        std::abort(); // the start-up ends once
    return 0;
}
