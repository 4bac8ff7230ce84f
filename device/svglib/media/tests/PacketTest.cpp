// Packets and their payload buffers.
#include "device/svglib/media/Packet.h"
#include "device/svglib/media/SharedPacket.h"
#include "device/svglib/media/StreamInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using svg::MMSource2;
using svg::ticks;

// A ConstPacket points at memory of its caller, so its dup() has to copy the bytes to outlive
// them.
TEST(PacketTest, dupOfAConstPacketHoldsItsOwnCopyWithPadding)
{
    unsigned char bytes[] = {1, 2, 3, 4};
    svg::ConstPacket p(bytes, sizeof bytes);
    p.pts = ticks(40);
    p.captions = std::make_shared<svg::DTVCC>();
    std::unique_ptr<svg::Packet> copy(p.dup());
    // Overwrites the source after the copy was made; a duplicate still pointing at it would now
    // read 9s.
    std::memset(bytes, 9, sizeof bytes);
    auto* shared = dynamic_cast<MMSource2::SharedPacket*>(copy.get());
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(copy->size, 4u);
    EXPECT_EQ(copy->data[0], 1);
    EXPECT_EQ(copy->data[3], 4);
    // The padding lies behind the payload and is not part of `size`, which stays 4. It must be
    // zeroed.
    for (uint32_t i = 0; i < MMSource2::RefCountedBuffer::kPadding; ++i)
        EXPECT_EQ(copy->data[4 + i], 0);
    EXPECT_EQ(copy->pts.count(), 40);
    // The captions are shared and not copied: both packets hold the same object.
    EXPECT_EQ(copy->captions, p.captions);
}

TEST(PacketTest, sharedPacketsShareOneBufferAndFreeItWithTheLastCopy)
{
    MMSource2::RefCountedBufferPtr buffer(new MMSource2::RefCountedBuffer(reinterpret_cast<const unsigned char*>("abcdef"), 6));
    EXPECT_EQ(buffer->count(), 1u);
    auto info = std::make_shared<svg::StreamInfo>(STREAM_TYPE_DATA);
    {
        // Offset 2 and size 3 select "cde" out of "abcdef". The packet points into the buffer and
        // adds one reference.
        MMSource2::SharedPacket a(1, info, ticks(0), ticks(0), 0, buffer, 2, 3, true, 1, 0, false, 5, nullptr, 0);
        EXPECT_EQ(buffer->count(), 2u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.data), a.size), "cde");
        std::unique_ptr<svg::Packet> b(a.dup());
        EXPECT_EQ(buffer->count(), 3u);
        EXPECT_EQ(b->data, a.data);
        EXPECT_EQ(b->info, info);
        MMSource2::SharedPacket c;
        c = a;
        EXPECT_EQ(buffer->count(), 4u);
        // Setting new bytes makes the packet drop its share of the old buffer, so the count goes
        // from 4 to 3.
        c.set(0, nullptr, ticks(1), ticks(0), 0, reinterpret_cast<const unsigned char*>("x"), 1, false, 0, 0, false, 0,
              nullptr, 0);
        EXPECT_EQ(buffer->count(), 3u);
        EXPECT_EQ(c.data[0], 'x');
    }
    // The remaining two holders, `a` and `b`, end with the block, which leaves the reference held
    // by the test itself.
    EXPECT_EQ(buffer->count(), 1u);
}

TEST(PacketTest, anEmptySharedPacketHoldsNoBuffer)
{
    // With a size of 0 the data pointer is null even though a valid pointer was passed.
    MMSource2::SharedPacket p(0, nullptr, ticks(0), ticks(0), 0, reinterpret_cast<const unsigned char*>("x"), 0, true,
                              0, 0, false, 0, nullptr, 0);
    EXPECT_EQ(p.data, nullptr);
    EXPECT_FALSE(p.buffer());
    MMSource2::RefCountedBufferPtr buffer(new MMSource2::RefCountedBuffer(8));
    MMSource2::SharedPacket q(0, nullptr, ticks(0), ticks(0), 0, buffer, 0, 0, true, 0, 0, false, 0, nullptr, 0);
    EXPECT_EQ(q.data, nullptr);
    // An empty packet takes no reference to a buffer it is given either.
    EXPECT_EQ(buffer->count(), 1u);
}

TEST(PacketTest, markersCarryTheirReservedStructures)
{
    // Markers travel as ordinary packets and are told apart by reserved picStruct values, 0x1000
    // for a flush and 0x2000 for a push. dup() through the base type must keep them, or a copied
    // marker would pass for data.
    svg::FlushPacket f(3);
    EXPECT_EQ(f.picStruct, 0x1000);
    EXPECT_TRUE(f.key);
    EXPECT_EQ(f.poc, -1);
    // A flush has no time of its own and carries the lowest possible one.
    EXPECT_EQ(f.pts, ticks::min());
    std::unique_ptr<svg::Packet> g(f.dup());
    EXPECT_EQ(g->streamIndex, 3);
    EXPECT_EQ(g->picStruct, 0x1000);

    svg::PushPacket p(2, ticks(100), ticks(20), -5);
    EXPECT_EQ(p.picStruct, 0x2000);
    EXPECT_FALSE(p.key);
    std::unique_ptr<svg::Packet> q(p.dup());
    EXPECT_EQ(q->pts.count(), 100);
    EXPECT_EQ(q->duration.count(), 20);
    EXPECT_EQ(q->ppm, -5);
    EXPECT_EQ(q->poc, -1);
}

} // namespace
