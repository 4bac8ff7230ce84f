/*
 * Encodes bytes as Base64 text and decodes it again, in the standard and the URL-safe alphabet.
 * The public functions only pick the alphabet or table and the output type; encode and decode do
 * the work. Decoding does not reject input: characters outside the chosen alphabet, padding
 * included, are dropped.
 */
#include "utils/Base64.h"

#include <array>
#include <cstdint>

namespace qov {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURLSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Cannot clash with a real value, since those end at 63.
constexpr uint8_t kNot = 0xFF;

using Table = std::array<uint8_t, 256>;

// Inverts an alphabet at compile time: in the standard one 'A' maps to 0 and '/' to 63.
constexpr Table makeTable(const char* alphabet)
{
    Table t{};
    for (auto& v : t)
        v = kNot;
    for (int i = 0; i < 64; ++i)
        t[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
}

constexpr Table kStandardTable = makeTable(kStandard);
constexpr Table kURLSafeTable = makeTable(kURLSafe);

std::string encode(const unsigned char* in, size_t size, const char* alphabet, bool pad)
{
    size_t full = size / 3, rest = size % 3;
    // Four bytes make one full group and a rest of 1: 8 characters with padding, 6 without.
    size_t length = full * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
    // Filled with '=' beforehand, so the tail code writes only the data characters and the padding
    // is already in place.
    std::string out(length, '=');
    char* o = out.data();
    for (size_t i = 0; i < full; ++i, in += 3) {
        // "Man" is 0x4D616E, which splits into 19, 22, 5, 46 and gives "TWFu".
        uint32_t v = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 0x3F];
        *o++ = alphabet[(v >> 6) & 0x3F];
        *o++ = alphabet[v & 0x3F];
    }
    // A single "M" gives 19 and 16, so "TQ" plus any padding.
    if (rest == 1) {
        uint32_t v = uint32_t(in[0]) << 16;
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 0x3F];
    } else if (rest == 2) {
        uint32_t v = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8;
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 0x3F];
        *o++ = alphabet[(v >> 6) & 0x3F];
    }
    return out;
}

// Out is a vector of bytes or a string; both are sized once before writing.
template <typename Out>
Out decode(const char* text, size_t size, const Table& table)
{
    // Filtering comes first, so a line break inside the text does not shift the groups and the
    // exact output size is known.
    std::vector<uint8_t> kept;
    kept.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        uint8_t v = table[static_cast<unsigned char>(text[i])];
        if (v != kNot)
            kept.push_back(v);
    }
    size_t n = kept.size(), groups = n / 4, rest = n % 4;
    Out out;
    // Two leftover values carry 12 bits, enough for one byte, and three carry 18, enough for two.
    // A single one has only 6 bits and is dropped.
    out.resize(groups * 3 + (rest == 2 ? 1 : rest == 3 ? 2 : 0));
    auto* o = out.data();
    const uint8_t* k = kept.data();
    for (size_t g = 0; g < groups; ++g, k += 4) {
        uint32_t v = uint32_t(k[0]) << 18 | uint32_t(k[1]) << 12 | uint32_t(k[2]) << 6 | k[3];
        *o++ = static_cast<typename Out::value_type>(v >> 16);
        *o++ = static_cast<typename Out::value_type>((v >> 8) & 0xFF);
        *o++ = static_cast<typename Out::value_type>(v & 0xFF);
    }
    if (rest >= 2) {
        // For "TQ==" the values 19 and 16 give 0x4D0000, whose top byte is "M" again.
        uint32_t v = uint32_t(k[0]) << 18 | uint32_t(k[1]) << 12 | (rest == 3 ? uint32_t(k[2]) << 6 : 0);
        *o++ = static_cast<typename Out::value_type>(v >> 16);
        if (rest == 3)
            *o++ = static_cast<typename Out::value_type>((v >> 8) & 0xFF);
    }
    return out;
}

}  // namespace

std::string base64Encode(const unsigned char* data, std::size_t size)
{
    return encode(data, size, kStandard, true);
}

std::string base64EncodeURLSafe(const unsigned char* data, std::size_t size)
{
    return encode(data, size, kURLSafe, false);
}

std::vector<unsigned char> base64Decode(const char* text, std::size_t size)
{
    return decode<std::vector<unsigned char>>(text, size, kStandardTable);
}

std::string base64DecodeUTF8(const char* text, std::size_t size)
{
    // The decoded bytes go into the string as they are, with no check of their encoding.
    return decode<std::string>(text, size, kStandardTable);
}

std::vector<unsigned char> base64DecodeURLSafe(const char* text, std::size_t size)
{
    // The text must use the URL-safe alphabet: '+' and '/' are not in this table and would be
    // skipped, shifting all that follows.
    return decode<std::vector<unsigned char>>(text, size, kURLSafeTable);
}

std::string base64DecodeURLSafeUTF8(const char* text, std::size_t size)
{
    return decode<std::string>(text, size, kURLSafeTable);
}

}  // namespace qov
