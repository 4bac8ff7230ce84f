// OpenPGP packet framing: one packet or signature sub-packet found in a caller's buffer, and the
// sequences of them. Records point into the buffer, which must outlive them; no length read from
// the data is trusted beyond the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace updater {

struct PGPPacket {
    uint32_t tag = 0; // for a sub-packet the whole type octet, critical bit included
    size_t size = 0;  // header and body octets
    size_t blen = 0;  // body octets
    const uint8_t* body = nullptr;

    bool parse(const uint8_t* data, size_t avail);
};

// A new-format length at data: false when it is partial, truncated or runs past avail.
bool parseNewLength(const uint8_t* data, size_t avail, size_t& length, size_t& lengthOctets);

class PGPPacketSeq : public std::vector<PGPPacket> {
public:
    // Appends every packet of the buffer; false at the first malformed one (earlier ones stay).
    bool append(const uint8_t* data, size_t size);
};

class PGPSubPacketSeq : public std::vector<PGPPacket> {
public:
    bool append(const uint8_t* data, size_t size);
};

} // namespace updater
