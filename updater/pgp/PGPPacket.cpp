/*
 * Splits a buffer of OpenPGP data into records holding a tag, a body pointer and sizes, without
 * copying the bodies. Both append loops read one header at the current position, store the record
 * and step on by its size, which is at least 1, so they end. A length is compared with the octets
 * left before the position moves.
 */
#include "updater/pgp/PGPPacket.h"

namespace updater {

bool parseNewLength(const uint8_t* data, size_t avail, size_t& length, size_t& lengthOctets)
{
    if (avail < 1)
        return false;
    uint8_t first = data[0];
    if (first < 192) {
        length = first;
        lengthOctets = 1;
    } else if (first <= 223) {
        if (avail < 2)
            return false;
        // 192 is added back because smaller lengths use the one-octet form: c0 00 gives 0 + 0 +
        // 192 = 192, and df ff gives 7936 + 255 + 192 = 8383.
        length = ((static_cast<size_t>(first) - 192) << 8) + data[1] + 192;
        lengthOctets = 2;
    } else if (first == 255) {
        if (avail < 5)
            return false;
        length = (static_cast<size_t>(data[1]) << 24) | (static_cast<size_t>(data[2]) << 16) |
                 (static_cast<size_t>(data[3]) << 8) | data[4];
        lengthOctets = 5;
    } else {
        return false; // partial body lengths are not supported
    }
    // avail is at least lengthOctets here, so the subtraction cannot wrap.
    return length <= avail - lengthOctets;
}

bool PGPPacket::parse(const uint8_t* data, size_t avail)
{
    if (avail < 1 || !(data[0] & 0x80))
        return false;
    if (data[0] & 0x40) {
        tag = data[0] & 0x3f;
        if (avail < 2)
            return false;
        size_t len, octets;
        if (!parseNewLength(data + 1, avail - 1, len, octets))
            return false;
        body = data + 1 + octets;
        blen = len;
        size = 1 + octets + len;
    } else {
        // 0x89 gives tag 2 and type 1, a two-octet length.
        tag = (data[0] >> 2) & 0x0f;
        int type = data[0] & 3;
        if (type == 3) {
            body = data + 1;
            blen = avail - 1;
            size = avail;
        } else {
            size_t octets = type == 0 ? 1 : type == 1 ? 2 : 4;
            size_t header = 1 + octets;
            if (header > avail)
                return false;
            size_t len = 0;
            for (size_t i = 1; i <= octets; ++i)
                len = (len << 8) | data[i];
            body = data + header;
            blen = len;
            // Compared before the sum is formed, so a huge len cannot wrap size.
            if (len > avail - header)
                return false;
            size = header + len;
        }
    }
    return size <= avail;
}

bool PGPPacketSeq::append(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    while (pos < size) {
        PGPPacket p;
        if (!p.parse(data + pos, size - pos))
            return false;
        push_back(p);
        pos += p.size;
    }
    return true;
}

bool PGPSubPacketSeq::append(const uint8_t* data, size_t size)
{
    size_t pos = 0;
    while (pos < size) {
        size_t len, octets;
        // The length counts the type octet, so 0 would leave no type and make len - 1 wrap; 9
        // means a type and 8 body octets.
        if (!parseNewLength(data + pos, size - pos, len, octets) || len == 0)
            return false;
        PGPPacket p;
        p.tag = data[pos + octets];
        p.blen = len - 1;
        p.body = data + pos + octets + 1;
        p.size = octets + len;
        push_back(p);
        pos += p.size;
    }
    return true;
}

} // namespace updater
