// PGPSigData: the fields of one OpenPGP signature packet (version 3 or 4) needed for the signer
// trust decision: type, creation time, issuer key ID and algorithms. Nothing cryptographic here.
#pragma once

#include "updater/pgp/PGPPacket.h"

#include <cstdint>
#include <string>

namespace updater {

struct PGPSigData {
    uint8_t version = 0;
    uint8_t sigType = 0;
    uint32_t created = 0;
    uint8_t keyID[8] = {};
    uint8_t pubkeyAlgo = 0;
    uint8_t hashAlgo = 0;
    uint8_t hasCreated : 1 = 0;
    uint8_t hasKeyID : 1 = 0;

    bool parse(const PGPPacket& packet);
    bool parseSigV3(const PGPPacket& packet);
    bool parseSigV4(const PGPPacket& packet);
    // The first packet with tag 2; false when there is none.
    bool parseFirst(const PGPPacketSeq& seq);
};

// 16 lowercase hexadecimal digits, octets in packet order.
std::string keyIDText(const uint8_t keyID[8]);

} // namespace updater
