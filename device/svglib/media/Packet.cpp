#include "device/svglib/media/Packet.h"

#include <cstring>
#include <vector>

namespace svg {

namespace {

// The copy dup() makes of a packet over foreign memory: it owns its payload.
class OwnedPacket : public Packet {
public:
    explicit OwnedPacket(const Packet& source) : Packet(source), m_aBytes(source.data, source.data + source.size)
    {
        data = m_aBytes.empty() ? nullptr : m_aBytes.data();
    }
    Packet* dup() const override { return new OwnedPacket(*this); }

private:
    std::vector<unsigned char> m_aBytes;
};

} // namespace

ConstPacket::ConstPacket(const unsigned char* bytes, uint32_t length)
{
    data = length ? bytes : nullptr;
    size = bytes ? length : 0;
}

Packet* ConstPacket::dup() const
{
    return new OwnedPacket(*this);
}

} // namespace svg
