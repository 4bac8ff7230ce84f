// WavFixture: builds RIFF/WAVE files chunk by chunk for the test-sound tests.
#pragma once

#include <cstdint>
#include <string>

namespace soundpicktest {

inline std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

inline std::string le16(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

// A chunk with its header; odd bodies get the RIFF pad byte unless pad is false.
inline std::string chunk(const std::string& id, const std::string& body, bool pad = true)
{
    std::string c = id + le32(static_cast<uint32_t>(body.size())) + body;
    if (pad && (body.size() & 1))
        c += '\0';
    return c;
}

inline std::string fmtBody(uint16_t channels, uint32_t rate, uint16_t bits = 16, uint16_t tag = 1)
{
    uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

inline std::string riff(const std::string& chunks)
{
    return "RIFF" + le32(static_cast<uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}

// A plain file: the format chunk and `samples` bytes of data.
inline std::string wav(uint16_t channels, uint32_t rate, const std::string& samples)
{
    return riff(chunk("fmt ", fmtBody(channels, rate)) + chunk("data", samples));
}

} // namespace soundpicktest
