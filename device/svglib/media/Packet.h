// svg::Packet: one compressed access unit (or one whole still picture) of one stream, with its
// times and picture information, or a marker that flushes or pushes a decoder; svg::ConstPacket
// over bytes it does not own, svg::FlushPacket and svg::PushPacket (the markers). A packet is
// used by one thread at a time; dup() gives an independent copy the caller owns (the shared
// kind, svg::MMSource2::SharedPacket in SharedPacket.h, shares its payload by reference count).
#pragma once

#include "device/svglib/media/DMCVTData.h"
#include "device/svglib/smil/Ticks.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace svg {

class StreamInfo;

// Picture coding type the parsers give a packet (1 marks an intra picture).
enum FrameType : int32_t { FRAME_TYPE_UNKNOWN = 0, FRAME_TYPE_I = 1, FRAME_TYPE_P = 2, FRAME_TYPE_B = 3 };

// Picture structure, numbered as H.264 pic_struct, and the two marker values.
enum PicStruct : int32_t {
    PIC_STRUCT_FRAME = 0,
    PIC_STRUCT_TOP_FIELD = 1,
    PIC_STRUCT_BOTTOM_FIELD = 2,
    PIC_STRUCT_TOP_BOTTOM = 3,
    PIC_STRUCT_BOTTOM_TOP = 4,
    PIC_STRUCT_TOP_BOTTOM_TOP = 5,
    PIC_STRUCT_BOTTOM_TOP_BOTTOM = 6,
    PIC_STRUCT_FRAME_DOUBLING = 7,
    PIC_STRUCT_FRAME_TRIPLING = 8,
    PIC_STRUCT_FLUSH = 0x1000, // svg::FlushPacket and the end marker of the timing models
    PIC_STRUCT_PUSH = 0x2000,  // svg::PushPacket
};

// Picture order counts: none known; a picture decoders and timing models drop.
constexpr int32_t kPocNone = std::numeric_limits<int32_t>::min();
constexpr int32_t kPocSkip = std::numeric_limits<int32_t>::min() + 1;

class Packet {
public:
    Packet() = default;
    virtual ~Packet() = default;
    // A new packet of the same content, owned by the caller.
    virtual Packet* dup() const = 0;

    int32_t streamIndex = 0;
    std::shared_ptr<StreamInfo> info; // may be empty (always for markers)
    ticks pts = ticks::min();        // none
    ticks duration{0};                // 0: unknown
    int32_t ppm = 0;                  // clock-rate correction of the frame duration
    const unsigned char* data = nullptr; // null when size is 0
    uint32_t size = 0;
    bool key = true; // a random-access point
    int32_t frameType = FRAME_TYPE_UNKNOWN;
    int32_t picStruct = PIC_STRUCT_FRAME;
    bool secondField = false;
    int32_t poc = kPocNone;
    std::shared_ptr<DTVCC> captions; // may be empty
    float lightLevel = 0;            // peak light level in cd/m²; 0: unknown

protected:
    Packet(const Packet&) = default;
    Packet& operator=(const Packet&) = default;
};

// Points at memory owned by someone else, which must outlive the packet; dup() gives a
// svg::MMSource2::SharedPacket with a copy of the bytes.
class ConstPacket : public Packet {
public:
    ConstPacket(const unsigned char* bytes, uint32_t length);
    Packet* dup() const override;
};

// Asks a sink's timing model and decoder for everything they still hold.
class FlushPacket : public Packet {
public:
    explicit FlushPacket(int32_t streamIndex);
    Packet* dup() const override;
};

// Asks a sink that repeats pictures for the next output at `pts`.
class PushPacket : public Packet {
public:
    PushPacket(int32_t streamIndex, ticks pts, ticks duration, int32_t ppm);
    Packet* dup() const override;
};

} // namespace svg
