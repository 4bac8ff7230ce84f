/*
 * Turns length-prefixed codec data into start-code form, once for a stream's configuration record
 * and then for its packets. The record fixers walk the parameter sets with a shared bounds-checked
 * reader, build the result in a second buffer and swap it in, and report the prefix size that the
 * packets use. Four-byte prefixes are overwritten in place because a start code has the same
 * length. Shorter ones make the packet grow, so it is measured first and then written to a
 * separate buffer.
 */
#include "device/svglib/media/ExtraData.h"

#include <cstring>

namespace svg {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

uint32_t be16(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Appends start code and the unit when it lies wholly inside [pos, end); advances pos.
bool takeUnit(const std::vector<uint8_t>& in, size_t& pos, std::vector<uint8_t>* out)
{
    // The size is subtracted from what remains, so a large unit length cannot wrap the comparison.
    // On failure pos stays where it was.
    if (in.size() - pos < 2)
        return false;
    const size_t n = be16(in.data() + pos);
    if (in.size() - pos - 2 < n)
        return false;
    if (out) {
        out->insert(out->end(), kStartCode, kStartCode + 4);
        out->insert(out->end(), in.begin() + static_cast<long>(pos + 2), in.begin() + static_cast<long>(pos + 2 + n));
    }
    pos += 2 + n;
    return true;
}

} // namespace

bool isStartCode(const uint8_t* data, uint32_t length)
{
    // Accepts both 00 00 01 and 00 00 00 01; data of zeros alone is refused because no 1 follows.
    uint32_t i = 0;
    while (i < length && data[i] == 0)
        ++i;
    return i >= 2 && i < length && data[i] == 1;
}

void fixH264ExtraData(std::vector<uint8_t>& data, int& nalLengthSize)
{
    nalLengthSize = 0;
    if (data.size() <= 5 || isStartCode(data.data(), static_cast<uint32_t>(data.size())))
        return;
    if (data[0] != 1)
        return;
    // The two low bits hold the prefix size minus one: 0xFF gives 3, so 4 bytes. A value of 2
    // would mean 3-byte prefixes, and such a record is left unchanged.
    const int c = data[4] & 3;
    if (c == 2)
        return;
    nalLengthSize = c + 1;
    std::vector<uint8_t> out;
    const unsigned sps = data[5] & 0x1F;
    size_t pos = 6;
    unsigned read = 0;
    while (read < sps && takeUnit(data, pos, &out))
        ++read;
    if (read == 0 && data.size() <= 6) {
        data.clear();
        return;
    }
    // The PPS count follows the last SPS, so it can be found only when every announced SPS was
    // read whole.
    if (read == sps && pos < data.size()) {
        const unsigned pps = data[pos++];
        for (unsigned i = 0; i < pps && takeUnit(data, pos, &out); ++i) {
        }
    }
    data.swap(out);
}

void fixHEVCExtraData(std::vector<uint8_t>& data, int& nalLengthSize)
{
    if (data.size() <= 22 || isStartCode(data.data(), static_cast<uint32_t>(data.size())) || data[0] != 1)
        return;
    const int c = data[21] & 3;
    if (c == 2)
        return;
    nalLengthSize = c + 1;
    const unsigned arrays = data[22];
    if (arrays == 0 || data.size() <= 26) {
        data.clear();
        return;
    }
    std::vector<uint8_t> out;
    size_t pos = 23;
    for (unsigned a = 0; a < arrays; ++a) {
        if (data.size() - pos < 4)
            break;
        const unsigned type = data[pos] & 0x3F;
        const unsigned units = be16(data.data() + pos + 1);
        pos += 3;
        // Other unit types are still stepped over, with a null output, so that pos reaches the
        // next array.
        const bool keep = type == 32 || type == 33 || type == 34;
        for (unsigned u = 0; u < units; ++u)
            if (!takeUnit(data, pos, keep ? &out : nullptr))
                break;
    }
    data.swap(out);
}

void fixAV1ExtraData(std::vector<uint8_t>& data)
{
    // 0x81 is the av1C marker bit with version 1; the header is four bytes long.
    if (data.size() >= 4 && data[0] == 0x81)
        data.erase(data.begin(), data.begin() + 4);
}

uint32_t replaceNALLengthPrefixes(uint8_t* data, uint32_t size, QOVCodecType codec)
{
    uint32_t split = 0;
    bool firstDelimiter = false;
    uint32_t pos = 0;
    while (data && size - pos >= 4) {
        const uint32_t length = static_cast<uint32_t>(data[pos]) << 24 | static_cast<uint32_t>(data[pos + 1]) << 16 |
                                static_cast<uint32_t>(data[pos + 2]) << 8 | data[pos + 3];
        // Comparing with the remaining bytes avoids the 32-bit overflow that pos + 4 + length
        // could have.
        if (length > size - pos - 4)
            break;
        bool delimiter = false;
        if (codec == QOV_CODEC_H264)
            delimiter = length != 0 && (data[pos + 4] & 0x1f) == 9;
        else if (codec == QOV_CODEC_HEVC)
            delimiter = length > 1 && ((data[pos + 4] >> 1) & 0x3f) == 35;
        if (delimiter) {
            // Only the second delimiter sets split. With a 2-byte delimiter at 0, a 10-byte unit
            // at 6 and another delimiter at 20, the result is 20. Zero can mean none, since a
            // second delimiter never sits at offset 0.
            if (!firstDelimiter)
                firstDelimiter = true;
            else if (split == 0)
                split = pos;
        }
        data[pos] = 0;
        data[pos + 1] = 0;
        data[pos + 2] = 0;
        data[pos + 3] = 1;
        pos += length + 4;
    }
    return split;
}

namespace {

uint32_t shortLength(const uint8_t* p, int lengthSize)
{
    return lengthSize == 2 ? be16(p) : p[0];
}

} // namespace

bool measureShortNALUnits(const uint8_t* data, uint32_t size, int lengthSize, uint32_t& units, uint64_t& written)
{
    units = 0;
    written = 0;
    if (lengthSize != 1 && lengthSize != 2)
        return false;
    const uint32_t prefix = static_cast<uint32_t>(lengthSize);
    uint32_t pos = 0;
    // With 2-byte prefixes, 00 03 a b c 00 01 d gives units = 2 and written = 7 + 5 = 12 from 8
    // input bytes.
    while (data && size - pos >= prefix) {
        const uint32_t length = shortLength(data + pos, lengthSize);
        if (length > size - pos - prefix)
            return false;
        ++units;
        written += 4 + static_cast<uint64_t>(length);
        pos += prefix + length;
    }
    return true;
}

uint32_t writeShortNALUnits(const uint8_t* data, uint32_t size, int lengthSize, uint8_t* out)
{
    if (lengthSize != 1 && lengthSize != 2)
        return 0;
    const uint32_t prefix = static_cast<uint32_t>(lengthSize);
    uint32_t pos = 0;
    uint32_t written = 0;
    while (data && size - pos >= prefix) {
        const uint32_t length = shortLength(data + pos, lengthSize);
        if (length > size - pos - prefix)
            break;
        // Output runs ahead of input, by 3 bytes per unit for 1-byte prefixes, so out must not
        // overlap data.
        out[written] = 0;
        out[written + 1] = 0;
        out[written + 2] = 0;
        out[written + 3] = 1;
        if (length)
            std::memcpy(out + written + 4, data + pos + prefix, length);
        written += 4 + length;
        pos += prefix + length;
    }
    return written;
}

} // namespace svg
