/*
 * Reads a signature packet's fields by fixed position for version 3, and by position plus a scan
 * of sub-packets for version 4. parseFirst picks the packet, parse chooses by the version octet,
 * and the parser for that version checks lengths before it reads. Fields may already be set when
 * the result is false, and the has flags are not cleared, so start from a fresh object.
 */
#include "updater/pgp/PGPSigData.h"

#include "updater/Logger.h"

#include <cstring>

namespace updater {

namespace {

uint32_t be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

} // namespace

bool PGPSigData::parse(const PGPPacket& packet)
{
    if (packet.blen == 0 || packet.tag != 2)
        return false;
    version = packet.body[0];
    if (version == 3)
        return parseSigV3(packet);
    if (version == 4)
        return parseSigV4(packet);
    logMessage(ERROR, "signature packet version %u unknown", static_cast<unsigned>(version));
    return false;
}

bool PGPSigData::parseSigV3(const PGPPacket& packet)
{
    const uint8_t* b = packet.body;
    if (packet.blen < 17 || b[0] != 3 || b[1] != 5)
        return false;
    sigType = b[2];
    created = be32(b + 3);
    hasCreated = 1;
    memcpy(keyID, b + 7, 8);
    hasKeyID = 1;
    pubkeyAlgo = b[15];
    hashAlgo = b[16];
    return true;
}

bool PGPSigData::parseSigV4(const PGPPacket& packet)
{
    const uint8_t* b = packet.body;
    size_t blen = packet.blen;
    if (blen < 6 || b[0] != 4)
        return false;
    sigType = b[1];
    pubkeyAlgo = b[2];
    hashAlgo = b[3];
    size_t hashed = (static_cast<size_t>(b[4]) << 8) | b[5];
    if (hashed > blen - 6)
        return false;
    PGPSubPacketSeq subs;
    if (!subs.append(b + 6, hashed))
        return false;
    // The unhashed length follows 6 fixed octets and the hashed area, so hashed + 8 octets must
    // exist before it is read.
    if (blen < hashed + 8)
        return false;
    size_t unhashed = (static_cast<size_t>(b[6 + hashed]) << 8) | b[7 + hashed];
    if (unhashed > blen - hashed - 8)
        return false;
    if (!subs.append(b + 8 + hashed, unhashed))
        return false;
    // Other types succeed with created and keyID unset, though their sub-packet areas had to be
    // well formed.
    if (sigType != 0)
        return true;
    // Hashed sub-packets come first in subs and the flags stop later ones, so the first of a kind
    // wins. 0x90, issuer with the critical bit, does not match 16.
    for (const auto& s : subs) {
        if (s.tag == 2 && !hasCreated) {
            if (s.blen < 4)
                return false;
            created = be32(s.body);
            hasCreated = 1;
        } else if (s.tag == 16 && !hasKeyID) {
            if (s.blen < 8)
                return false;
            memcpy(keyID, s.body, 8);
            hasKeyID = 1;
        }
    }
    return true;
}

bool PGPSigData::parseFirst(const PGPPacketSeq& seq)
{
    // A refused first signature ends the search; later ones are not tried.
    for (const auto& p : seq)
        if (p.tag == 2)
            return parse(p);
    return false;
}

std::string keyIDText(const uint8_t keyID[8])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 8; ++i) {
        s += digits[keyID[i] >> 4];
        s += digits[keyID[i] & 15];
    }
    return s;
}

} // namespace updater
