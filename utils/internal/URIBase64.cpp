#include "utils/internal/URIBase64.h"

namespace uri_detail {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
    int8_t value[256];
    constexpr DecodeTable() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = -1;
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int8_t>(i);
    }
};

constexpr DecodeTable DECODE;

}  // namespace

std::string base64Encode(const uint8_t* data, size_t size)
{
    std::string out((size + 2) / 3 * 4, '=');
    size_t o = 0;
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[o++] = ALPHABET[v >> 18];
        out[o++] = ALPHABET[(v >> 12) & 63];
        out[o++] = ALPHABET[(v >> 6) & 63];
        out[o++] = ALPHABET[v & 63];
    }
    if (size - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out[o++] = ALPHABET[v >> 18];
        out[o++] = ALPHABET[(v >> 12) & 63];
    } else if (size - i == 2) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out[o++] = ALPHABET[v >> 18];
        out[o++] = ALPHABET[(v >> 12) & 63];
        out[o++] = ALPHABET[(v >> 6) & 63];
    }
    return out;
}

std::vector<uint8_t> base64Decode(const char* text, size_t size)
{
    std::vector<uint8_t> sextets;
    sextets.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        int8_t v = DECODE.value[static_cast<unsigned char>(text[i])];
        if (v >= 0)
            sextets.push_back(static_cast<uint8_t>(v));
    }
    const size_t n = sextets.size();
    std::vector<uint8_t> out(n / 4 * 3 + (n % 4 == 2 ? 1 : n % 4 == 3 ? 2 : 0));
    size_t o = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        uint32_t v = uint32_t(sextets[i]) << 18 | uint32_t(sextets[i + 1]) << 12 | uint32_t(sextets[i + 2]) << 6 |
                     sextets[i + 3];
        out[o++] = static_cast<uint8_t>(v >> 16);
        out[o++] = static_cast<uint8_t>(v >> 8);
        out[o++] = static_cast<uint8_t>(v);
    }
    if (n - i == 2) {
        uint32_t v = uint32_t(sextets[i]) << 18 | uint32_t(sextets[i + 1]) << 12;
        out[o++] = static_cast<uint8_t>(v >> 16);
    } else if (n - i == 3) {
        uint32_t v = uint32_t(sextets[i]) << 18 | uint32_t(sextets[i + 1]) << 12 | uint32_t(sextets[i + 2]) << 6;
        out[o++] = static_cast<uint8_t>(v >> 16);
        out[o++] = static_cast<uint8_t>(v >> 8);
    }
    return out;
}

}  // namespace uri_detail
