/*
 * Gives each packet kind its constructor and its dup; the markers carry no payload, so they are
 * duplicated from their few fields alone.
 */
#include "device/svglib/media/Packet.h"

#include "device/svglib/media/SharedPacket.h"

namespace svg {

ConstPacket::ConstPacket(const unsigned char* bytes, uint32_t length)
{
    // A null pointer or a zero length clears both fields, so data is null exactly when size is 0.
    data = length ? bytes : nullptr;
    size = bytes ? length : 0;
}

Packet* ConstPacket::dup() const
{
    return new MMSource2::SharedPacket(streamIndex, info, pts, duration, ppm, data, size, key, frameType,
                                       picStruct, secondField, poc, captions, lightLevel);
}

FlushPacket::FlushPacket(int32_t index)
{
    streamIndex = index;
    key = true;
    picStruct = PIC_STRUCT_FLUSH;
    poc = -1;
}

Packet* FlushPacket::dup() const
{
    return new FlushPacket(streamIndex);
}

PushPacket::PushPacket(int32_t index, ticks time, ticks length, int32_t correction)
{
    streamIndex = index;
    pts = time;
    duration = length;
    ppm = correction;
    key = false;
    picStruct = PIC_STRUCT_PUSH;
    poc = -1;
}

Packet* PushPacket::dup() const
{
    return new PushPacket(streamIndex, pts, duration, ppm);
}

} // namespace svg
