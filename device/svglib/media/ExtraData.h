// Codec private data normalisation: H.264 and HEVC decoder configuration records (avcC, hvcC)
// rewritten in place into start-code form (00 00 00 01 before every parameter set), with the
// size of the length prefix of the stream's NAL units, and the av1C header removed before the AV1
// configuration OBUs. Data that is not such a record stays as it is. Also the packet side: NAL
// units with 1-, 2- or 4-byte length prefixes turned into start-code form. Stateless; any thread.
#pragma once

#include "device/svglib/media/QOVCodecType.h"

#include <cstdint>
#include <vector>

namespace svg {

// Two or more zero bytes followed by 1: the data is already in start-code form.
bool isStartCode(const uint8_t* data, uint32_t length);
// `nalLengthSize` becomes 1, 2 or 4 for an accepted record, else 0.
void fixH264ExtraData(std::vector<uint8_t>& data, int& nalLengthSize);
// `nalLengthSize` becomes 1, 2 or 4 for an accepted record and is left alone otherwise; only VPS,
// SPS and PPS units are kept.
void fixHEVCExtraData(std::vector<uint8_t>& data, int& nalLengthSize);
void fixAV1ExtraData(std::vector<uint8_t>& data);

// Packets with 4-byte length prefixes, rewritten in place: each prefix whose unit fits becomes
// 00 00 00 01; the walk stops at the first unit that does not fit or when fewer than 4 bytes
// remain. Returns the offset of the prefix of the second access unit delimiter of an H.264 (10)
// or HEVC (12) packet (where a second access unit starts), 0 when there is none.
uint32_t replaceNALLengthPrefixes(uint8_t* data, uint32_t size, QOVCodecType codec);

// Packets with 1- or 2-byte length prefixes. `units` counts the NAL units and `written` the
// bytes of their start-code form (4 + length each); false when a length runs past the data.
// Bytes after the last whole unit (fewer than a prefix) are dropped.
bool measureShortNALUnits(const uint8_t* data, uint32_t size, int lengthSize, uint32_t& units, uint64_t& written);
// Writes the start-code form of a packet measureShortNALUnits accepted into `out` (room for
// `written` bytes); returns the bytes written.
uint32_t writeShortNALUnits(const uint8_t* data, uint32_t size, int lengthSize, uint8_t* out);

} // namespace svg
