// svg::Packet: one compressed access unit (or one whole still picture) handed to a decoder,
// and svg::ConstPacket, a packet over bytes it does not own. A packet is used by one thread at
// a time; dup() gives an independent copy the caller owns.
#pragma once

#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace svg {

class StreamInfo;

class Packet {
public:
    Packet() = default;
    virtual ~Packet() = default;
    // A new packet of the same content, owned by the caller; its payload is its own.
    virtual Packet* dup() const = 0;

    int32_t streamIndex = 0;
    std::shared_ptr<StreamInfo> info; // may be empty
    ticks pts = ticks::min(); // none
    ticks duration{0};     // 0: unknown
    int32_t ppm = 0;
    const unsigned char* data = nullptr; // null when size is 0
    uint32_t size = 0;
    bool key = true;
    int32_t frameType = 0;
    int32_t picStruct = 0;
    bool secondField = false;
    int32_t poc = std::numeric_limits<int32_t>::min();
    float lightLevel = 0;

protected:
    Packet(const Packet&) = default;
    Packet& operator=(const Packet&) = default;
};

// Points at memory owned by someone else, which must outlive the packet; dup() copies it.
class ConstPacket : public Packet {
public:
    ConstPacket(const unsigned char* bytes, uint32_t length);
    Packet* dup() const override;
};

} // namespace svg
