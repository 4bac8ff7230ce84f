// Test support of the slicer tests: a source that only carries a platform name, a feeder that
// pushes a stream in pieces of random size and pulls every access unit, and file reading.
#pragma once

#include "device/svglib/media/MMSource2.h"
#include "device/svglib/streaming/SlicerCodecs.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace slicertest {

// What Slicer::init needs of a source: its platform name and the video fix-up (none here).
class PlatformSource : public svg::MMSource2 {
public:
    explicit PlatformSource(const std::string& platform = "Generic") : MMSource2(SOURCE_LIVE) { deviceType = platform; }
    bool isOpen() const override { return true; }
    DemuxStatus demuxToTime(svg::ticks, svg::ticks, const svg::UTCClockValue&, svg::ticks, svg::Container*) override
    {
        return DEMUX_CONTINUE;
    }
    URI uri() const override { return URI(); }
};

struct Unit {
    std::vector<uint8_t> bytes;
    int64_t pts;
    int64_t wallClock;
    int64_t duration;
    bool key;
    bool hasInfo;
};

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline int readCount(const std::string& path)
{
    std::ifstream in(path);
    int n = -1;
    in >> n;
    return n;
}

// Everything pull hands out now.
inline void pullAll(svg::MMSource2::Slicer& slicer, std::vector<Unit>& out)
{
    svg::MMSource2::SharedPacket packet;
    int64_t wall = 0;
    while (slicer.pull(packet, wall))
        out.push_back(Unit{std::vector<uint8_t>(packet.data, packet.data + packet.size), packet.pts.count(), wall,
                           packet.duration.count(), packet.key, packet.info != nullptr});
}

// Pushes `data` in pieces of 1 to `maxPiece` bytes (a fixed seed), pulling after each.
inline std::vector<Unit> feedRandom(svg::MMSource2::Slicer& slicer, const std::vector<uint8_t>& data,
                                    uint32_t maxPiece = 4000, uint32_t seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> piece(1, maxPiece);
    std::vector<Unit> out;
    for (size_t at = 0; at < data.size();) {
        const uint32_t n = uint32_t(std::min<size_t>(piece(rng), data.size() - at));
        slicer.push(data.data() + at, n);
        at += n;
        pullAll(slicer, out);
    }
    return out;
}

} // namespace slicertest
