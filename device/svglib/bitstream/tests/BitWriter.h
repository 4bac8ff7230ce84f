// BitWriter: the test helper that writes bitstream fixtures field by field (most significant bit
// first), with Exp-Golomb codes, alignment, rbsp trailing bits, emulation prevention and NAL or
// start-code framing, so a test states a header the way the standard's syntax tables do.
// Header-only; shared by the parser tests of every codec. Value type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace bitstreamtest {

class BitWriter {
public:
    // n bits of v (beyond 64, the high bits are zeros).
    BitWriter& bits(unsigned n, uint64_t v)
    {
        for (unsigned i = n; i-- > 0;)
            bit(i < 64 && ((v >> i) & 1));
        return *this;
    }
    BitWriter& bit(bool b)
    {
        if (m_nBits % 8 == 0)
            m_aBytes.push_back(0);
        if (b)
            m_aBytes.back() |= static_cast<uint8_t>(0x80 >> (m_nBits % 8));
        ++m_nBits;
        return *this;
    }
    BitWriter& flag(bool b) { return bit(b); }
    // ue(v) and se(v).
    BitWriter& ue(uint64_t v)
    {
        const uint64_t code = v + 1;
        unsigned len = 0;
        while ((code >> len) > 1)
            ++len;
        bits(len, 0);
        return bits(len + 1, code);
    }
    BitWriter& se(int64_t v) { return ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    BitWriter& byte(uint8_t b) { return bits(8, b); }
    BitWriter& bytes(std::initializer_list<uint8_t> list)
    {
        for (uint8_t b : list)
            byte(b);
        return *this;
    }
    BitWriter& bytes(const std::vector<uint8_t>& list)
    {
        for (uint8_t b : list)
            byte(b);
        return *this;
    }
    BitWriter& text(const std::string& s)
    {
        for (char c : s)
            byte(static_cast<uint8_t>(c));
        return *this;
    }
    // Zero bits up to the next byte boundary.
    BitWriter& align()
    {
        while (m_nBits % 8)
            bit(false);
        return *this;
    }
    // rbsp_trailing_bits: a one, then zeros to the boundary.
    BitWriter& trailing()
    {
        bit(true);
        return align();
    }
    size_t bitCount() const { return m_nBits; }
    const std::vector<uint8_t>& data() const { return m_aBytes; }

    // The written bytes with 03 inserted after every 00 00 that precedes a byte up to 03.
    std::vector<uint8_t> escaped() const { return escape(m_aBytes); }
    static std::vector<uint8_t> escape(const std::vector<uint8_t>& raw)
    {
        std::vector<uint8_t> out;
        unsigned zeros = 0;
        for (uint8_t b : raw) {
            if (zeros >= 2 && b <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
        return out;
    }
    // 00 00 01, the header bytes, then the escaped payload (an H.264/HEVC NAL unit).
    std::vector<uint8_t> nal(std::initializer_list<uint8_t> header, bool fourByteStartCode = false) const
    {
        std::vector<uint8_t> out;
        if (fourByteStartCode)
            out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), header);
        const std::vector<uint8_t> e = escaped();
        out.insert(out.end(), e.begin(), e.end());
        return out;
    }
    // 00 00 01 code, then the bytes as written (start-code formats without escaping).
    std::vector<uint8_t> unit(uint8_t code) const
    {
        std::vector<uint8_t> out = {0, 0, 1, code};
        out.insert(out.end(), m_aBytes.begin(), m_aBytes.end());
        return out;
    }

private:
    std::vector<uint8_t> m_aBytes;
    size_t m_nBits = 0;
};

// Concatenation of fixture pieces.
inline std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One more piece at the end of `out` (fixtures built in a loop).
inline void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& part)
{
    out.insert(out.end(), part.begin(), part.end());
}

} // namespace bitstreamtest
