// Bit readers of the header parsers and the start-code scanners of the access-unit slicers.
// svg::MPEGBitBuffer reads plain bit strings; svg::H264BitBuffer reads escaped H.264/HEVC NAL
// units and drops emulation-prevention bytes while reading (no unescaped copy is made). Both are
// value types over memory the caller owns; they never read outside it, never allocate, never
// throw. A read past the end returns only the bits that exist (right-aligned; none gives 0) and
// still advances the position by the full count, so a parser checks the position against
// size × 8 after a header. Positions are 64-bit: no stream length or skip can wrap them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace svg {

namespace detail {
// ue(v) over any reader with `pos`, `size` (bytes) and `readBits`: 0 past the end; 0xFFFFFFFF
// for a code longer than 32 zero bits.
template <class Reader> uint32_t read_exp_golomb(Reader& r)
{
    unsigned zeros = 0;
    for (;;) {
        if (r.pos >= r.size * 8)
            return 0;
        if (r.readBits(1))
            break;
        if (++zeros > 32)
            return 0xFFFFFFFFu;
    }
    if (zeros == 0)
        return 0;
    const uint64_t v = (uint64_t(1) << zeros) - 1 + r.readBits(zeros);
    return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}
} // namespace detail

class MPEGBitBuffer {
public:
    MPEGBitBuffer() = default;
    MPEGBitBuffer(const uint8_t* bytes, size_t length) : data(bytes), size(static_cast<int64_t>(length)) {}

    // The next n bits (0 to 32), most significant first.
    uint32_t readBits(unsigned n)
    {
        if (n > 24) {
            const uint32_t high = readBits(16);
            const unsigned rest = n - 16;
            return (high << rest) | readBits(rest);
        }
        return readSmall(n);
    }
    bool readBit() { return readSmall(1) != 0; }
    void skipBits(uint64_t n) { pos = advance(pos, n); }
    void skipBytes(uint64_t n) { pos = advance(pos, n > (UINT64_MAX >> 3) ? UINT64_MAX : n * 8); }
    void byteAlign() { pos = (pos + 7) & ~int64_t(7); }
    // Exp-Golomb codes over unescaped bytes (SEI payloads), as H264BitBuffer reads them.
    uint32_t readUE() { return detail::read_exp_golomb(*this); }
    int64_t bitsTotal() const { return size * 8; }
    // Bits left before the end (negative once reading ran past it).
    int64_t bitsLeft() const { return size * 8 - pos; }
    bool overrun() const { return pos > size * 8; }
    const uint8_t* bytePointer() const { return data + (pos >> 3); }

    // Aligns, then accepts only zero bytes up to a 00 00 01 prefix: true with the position on
    // the prefix's first byte; false at the first other byte (position there) or near the end.
    bool nextStartCode();
    // Aligns, then searches for 00 00 01 followed by at least one byte: true with the position
    // on the prefix; false with the position at the end.
    bool skipToStartCode();

    int64_t pos = 0;              // bits from the first bit of `data`; may run past the end
    const uint8_t* data = nullptr; // not owned
    int64_t size = 0;             // bytes

private:
    static int64_t advance(int64_t p, uint64_t n)
    {
        constexpr uint64_t kFar = uint64_t(1) << 62;
        return static_cast<int64_t>(static_cast<uint64_t>(p) + (n > kFar ? kFar : n));
    }
    uint32_t readSmall(unsigned n)
    {
        const int64_t byte = pos >> 3;
        const unsigned bit = static_cast<unsigned>(pos & 7);
        if (n == 0)
            return 0;
        if (byte >= 0 && byte + 4 <= size) {
            const uint32_t w = (uint32_t(data[byte]) << 24) | (uint32_t(data[byte + 1]) << 16) |
                               (uint32_t(data[byte + 2]) << 8) | data[byte + 3];
            pos += n;
            return (w << bit) >> (32 - n);
        }
        uint32_t v = 0;
        unsigned left = n;
        while (left > 0) {
            const int64_t b = pos >> 3;
            if (b < 0 || b >= size) {
                pos = advance(pos, left);
                break;
            }
            const unsigned at = static_cast<unsigned>(pos & 7);
            const unsigned take = left < 8 - at ? left : 8 - at;
            v = (v << take) | ((data[b] >> (8 - at - take)) & ((1u << take) - 1));
            pos += take;
            left -= take;
        }
        return v;
    }
};

class H264BitBuffer {
public:
    H264BitBuffer() = default;
    H264BitBuffer(const uint8_t* bytes, size_t length) : data(bytes), size(static_cast<int64_t>(length)) {}

    uint32_t readBits(unsigned n)
    {
        if (n > 24) {
            const uint32_t high = readBits(16);
            const unsigned rest = n - 16;
            return (high << rest) | readBits(rest);
        }
        uint32_t v = 0;
        while (n > 0) {
            int64_t b = pos >> 3;
            const unsigned at = static_cast<unsigned>(pos & 7);
            if (at == 0 && b >= 2 && b < size && data[b] == 3 && data[b - 1] == 0 && data[b - 2] == 0) {
                pos += 8;
                ++epb;
                ++b;
            }
            if (b < 0 || b >= size) {
                pos += n;
                break;
            }
            const unsigned take = n < 8 - at ? n : 8 - at;
            v = (v << take) | ((data[b] >> (8 - at - take)) & ((1u << take) - 1));
            pos += take;
            n -= take;
        }
        return v;
    }
    bool readBit() { return readBits(1) != 0; }
    // Skips n bits, escaped bytes counted as they are met.
    void skipBits(uint64_t n)
    {
        while (n > 0) {
            if (pos >= size * 8) {
                constexpr uint64_t kFar = uint64_t(1) << 62;
                pos = static_cast<int64_t>(static_cast<uint64_t>(pos) + (n > kFar ? kFar : n));
                return;
            }
            const unsigned step = n > 24 ? 24 : static_cast<unsigned>(n);
            readBits(step);
            n -= step;
        }
    }
    void byteAlign() { pos = (pos + 7) & ~int64_t(7); }
    // ue(v): 0 past the end; 0xFFFFFFFF for a code longer than 32 zero bits (no valid element
    // is that large, so range checks refuse it).
    uint32_t readUE() { return detail::read_exp_golomb(*this); }
    int32_t readSE()
    {
        const uint32_t k = readUE();
        if (k & 1)
            return static_cast<int32_t>((uint64_t(k) + 1) / 2);
        return -static_cast<int32_t>(k / 2);
    }
    // Whether slice or parameter-set syntax follows before the rbsp stop bit.
    bool more_rbsp_data() const;
    int64_t bitsTotal() const { return size * 8; }
    bool overrun() const { return pos > size * 8; }

    int64_t pos = 0;              // bits of the escaped data, skipped bytes included
    const uint8_t* data = nullptr; // escaped NAL unit bytes, not owned
    int64_t size = 0;             // bytes
    int64_t epb = 0;              // emulation-prevention bytes skipped so far
};

// The byte offset of the 00 00 01 prefix that starts the next picture, or a negative value.
int scan_for_mpeg2_pic_start(const uint8_t* data, unsigned size);
int scan_for_mpeg4_pic_start(const uint8_t* data, unsigned size);
// H.264: the first four-byte start code 00 00 00 01 (offset of its leading zero).
int scan_for_h264_pic_start(const uint8_t* data, unsigned size);
int scan_for_vc1_pic_start(const uint8_t* data, unsigned size);

// The offset of the first 00 00 01 within [data, data + size) followed by at least one byte,
// or -1 (the pixel kernels' search).
int64_t find_start_code(const uint8_t* data, size_t size);

// The end of a NAL unit that starts at `begin` and runs at most to `end`: zero bytes before the
// next start code (trailing_zero_8bits, the leading zero of a four-byte start code) are not
// part of it, since a NAL unit never ends in a zero byte. Keeps at least the unit's first
// `keep` bytes.
inline uint64_t nal_unit_end(const uint8_t* data, uint64_t begin, uint64_t end, uint64_t keep = 4)
{
    while (end > begin + keep && data[end - 1] == 0)
        --end;
    return end;
}

} // namespace svg
