/*
 * Converts UTF-16 script text to bytes and back in a named encoding. getEncoding turns the name
 * into a StringEncoding; encodeString goes from text to bytes, and decodeString, or
 * decodeStringLatin1 for single-byte output, from bytes to text, so the base64 and hex decoders
 * serve encodeString and their encoders serve decodeString. getByteLength and getCharsLength size
 * the output beforehand, and the converters stop at the capacity they are given. ChunkDecoder sits
 * on top for streams: it puts its held bytes before a new chunk, runs decodeString and holds what
 * was not consumed.
 */
#include "device/svglib/script/StringEncoding.h"

#include "utils/Unicode.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <immintrin.h>

namespace svg {

namespace {

// The order is the value order, and encodeBase64Blocks4 loads the 64 characters as one vector, so
// they must stay contiguous.
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, first one first in memory: a group of three bytes
// is two lookups in place of four.
struct Base64Pairs {
    char pair[4096][2];
    Base64Pairs()
    {
        // The bytes 4D 61 6E form 0x4D616E: the upper 12 bits, 0x4D6, split into 19 and 22 ("TW"),
        // the lower, 0x16E, into 5 and 46 ("Fu").
        for (int v = 0; v < 4096; ++v) {
            pair[v][0] = kBase64[v >> 6];
            pair[v][1] = kBase64[v & 63];
        }
    }
};

// 0 to 63 for the alphabet, 0 for "=", -1 for anything else.
struct Base64Table {
    int8_t value[128];
    Base64Table()
    {
        // memset fills bytes, which gives -1 in an entry only because the entries are one byte
        // wide.
        std::memset(value, -1, sizeof value);
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kBase64[i])] = static_cast<int8_t>(i);
        // Padding counts as valid so that a padded group passes the validity test of decodeBase64,
        // which then looks at the characters themselves to see where the data ends.
        value['='] = 0;
    }
};

// The value of one base64 character, or -1. The range test comes first because the table ends at
// 127 while a code unit can be as large as 65535.
int base64Value(char16_t unit)
{
    static const Base64Table s_table;
    return unit < 128 ? s_table.value[unit] : -1;
}

// Takes digits of either case, so 'b' and 'B' both give 11; -1 tells decodeHex to stop.
int hexValue(char16_t unit)
{
    if (unit >= '0' && unit <= '9')
        return unit - '0';
    if (unit >= 'A' && unit <= 'F')
        return unit - 'A' + 10;
    if (unit >= 'a' && unit <= 'f')
        return unit - 'a' + 10;
    return -1;
}

// True for the first unit of a surrogate pair. The UCS-2 paths use it to keep both halves of a
// pair in the same output.
bool isHigh(char16_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool isLow(char16_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

const unsigned short* asShorts(const char16_t* p)
{
    return reinterpret_cast<const unsigned short*>(p);
}

// Writes the units low byte first (0x0041 becomes 41 00) and returns the units consumed, not the
// bytes; encodeString doubles the result for its byte count.
int32_t encodeUCS2(const char16_t* in, int32_t n, uint8_t* out, int32_t capacity)
{
    if (n < 1 || capacity < 2)
        return 0;
    const int32_t most = std::min(n, capacity / 2);
    int32_t i = 0;
    while (i < most) {
        const char16_t u = in[i];
        // Looks ahead as far as `n`, not `most`, so a pair of which only half fits is noticed:
        // with D83D DE00 and 2 bytes of room, `most` is 1, the pair needs 4 bytes, and nothing is
        // written. A high surrogate without its partner is written as a plain unit.
        if (isHigh(u) && i + 1 < n && isLow(in[i + 1])) {
            // A pair is never split.
            if (capacity - 2 * i < 4)
                break;
            for (int k = 0; k < 2; ++k) {
                out[2 * (i + k)] = static_cast<uint8_t>(in[i + k] & 0xFF);
                out[2 * (i + k) + 1] = static_cast<uint8_t>(in[i + k] >> 8);
            }
            i += 2;
            continue;
        }
        out[2 * i] = static_cast<uint8_t>(u & 0xFF);
        out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        ++i;
    }
    return i;
}

// Decodes group by group and stops at the first group with a character outside the alphabet, at
// padding or at a full buffer. What was decoded before that point stands. One to three characters
// left after the last whole group are not decoded.
int32_t decodeBase64(const char16_t* in, int32_t n, uint8_t* out, int32_t capacity, int32_t* consumed)
{
    int32_t written = 0, groups = 0;
    if (capacity >= 1 && n >= 4) {
        for (int32_t i = 0; i + 4 <= n && written < capacity; i += 4) {
            int c[4];
            bool valid = true;
            for (int k = 0; k < 4; ++k)
                valid &= (c[k] = base64Value(in[i + k])) >= 0;
            if (!valid)
                break;
            // The four values make 24 bits, taken out from the top. "TWE=" gives 19, 22, 4, 0,
            // which is 0x4D6100: bytes 4D and 61, and the '=' in fourth place stops the third.
            const uint32_t v = (uint32_t(c[0]) << 18) | (uint32_t(c[1]) << 12) | (uint32_t(c[2]) << 6) | uint32_t(c[3]);
            ++groups;
            out[written++] = static_cast<uint8_t>(v >> 16);
            // Padding in third place means the group carries one byte, as in "TQ==", which yields
            // only 4D.
            if (written >= capacity || in[i + 2] == '=')
                break;
            out[written++] = static_cast<uint8_t>((v >> 8) & 0xFF);
            if (written >= capacity || in[i + 3] == '=')
                break;
            out[written++] = static_cast<uint8_t>(v & 0xFF);
        }
    }
    // Counted in whole groups: a group whose first byte was written counts with all four of its
    // characters, padding included.
    if (consumed)
        *consumed = std::min(4 * groups, n);
    return written;
}

// Two digits make a byte, and the first pair with a non-digit ends the data: "414g" yields the
// single byte 41 with 2 units consumed. An odd digit at the end is left over.
int32_t decodeHex(const char16_t* in, int32_t n, uint8_t* out, int32_t capacity, int32_t* consumed)
{
    int32_t written = 0;
    if (n >= 2 && capacity >= 1) {
        for (int32_t i = 0; i + 2 <= n && written < capacity; i += 2) {
            const int hi = hexValue(in[i]), lo = hexValue(in[i + 1]);
            if (hi < 0 || lo < 0)
                break;
            out[written++] = static_cast<uint8_t>(hi * 16 + lo);
        }
    }
    if (consumed)
        *consumed = 2 * written;
    return written;
}

// Four whole groups at a time (12 bytes in, 16 characters out) with SSSE3's byte shuffles: the
// six-bit values moved into bytes by two multiplies, then each value's offset to its character
// looked up by its range. Reads 16 bytes, so it stops 4 short of `n`; the same characters as
// the loops below. Returns the bytes consumed (a multiple of 12, at most 3 × `groups`).
__attribute__((target("ssse3"))) int32_t encodeBase64Blocks(const uint8_t* in, int32_t n, char* out,
                                                            int32_t groups)
{
    // Lays the three bytes of a group out as 1, 0, 2, 1. In each 16-bit half two neighbouring
    // bytes then stand in numeric order, so every six-bit value lies whole inside one half and can
    // be moved by a 16-bit multiply.
    const __m128i gather = _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // The high half of a product with a power of two is a right shift: 0x0040 moves bits 10-15
    // down by 10 and 0x0400 moves bits 6-11 down by 6, two different shifts in one instruction.
    // They bring the first and third values into the low bytes.
    const __m128i highMask = _mm_set1_epi32(0x0fc0fc00), highMul = _mm_set1_epi32(0x04000040);
    // Here the low half of the product is a left shift, by 4 and by 8, which puts the second and
    // fourth values into the high bytes, clear of the other two.
    const __m128i lowMask = _mm_set1_epi32(0x003f03f0), lowMul = _mm_set1_epi32(0x01000010);
    // Offsets by range: 0-25 'A', 26-51 'a' - 26, 52-61 '0' - 52, 62 '+' - 62, 63 '/' - 63.
    const __m128i offsets = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                          '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    int32_t i = 0;
    // The first limit keeps the 16 characters stored inside the output the caller counted in
    // `groups`; the second keeps the 16-byte load inside the input, though only 12 of those bytes
    // are used.
    for (const int32_t whole = 3 * groups; i + 12 <= whole && i + 16 <= n; i += 12, out += 16) {
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)), gather);
        const __m128i high = _mm_mulhi_epu16(_mm_and_si128(bytes, highMask), highMul);
        const __m128i low = _mm_mullo_epi16(_mm_and_si128(bytes, lowMask), lowMul);
        const __m128i values = _mm_or_si128(high, low);
        // Range index: 0 for 26-51, 1-11 for 52-63, 13 for 0-25.
        __m128i range = _mm_subs_epu8(values, _mm_set1_epi8(51));
        // The saturating subtraction gave 0 to all values up to 51, so the compare has to tell
        // 0-25 apart. Value 1 gets index 13 and becomes 'A' + 1, 30 keeps index 0 and becomes 'e',
        // and 63 has index 12, the offset of '/'.
        range = _mm_or_si128(range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), values), _mm_set1_epi8(13)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(_mm_shuffle_epi8(offsets, range), values));
    }
    return i;
}

// The same eight groups at a time (24 bytes in, 32 characters out) with AVX2: each 128-bit lane
// does what the loop above does, the high lane over the 12 bytes after the low lane's. Reads 28
// bytes, so it stops 4 short of `n`. Returns the bytes consumed (a multiple of 24).
__attribute__((target("avx2"))) int32_t encodeBase64Blocks2(const uint8_t* in, int32_t n, char* out, int32_t groups)
{
    // The AVX2 byte shuffle works within each 128-bit lane, so the pattern, like the offsets
    // below, is written twice.
    const __m256i gather = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4,
                                            7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i highMask = _mm256_set1_epi32(0x0fc0fc00), highMul = _mm256_set1_epi32(0x04000040);
    const __m256i lowMask = _mm256_set1_epi32(0x003f03f0), lowMul = _mm256_set1_epi32(0x01000010);
    const __m256i offsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                             'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                             '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    int32_t i = 0;
    for (const int32_t whole = 3 * groups; i + 24 <= whole && i + 28 <= n; i += 24, out += 32) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        // Loading at 12 instead of 16 gives each lane four whole groups; one 32-byte load would
        // cut a group at the lane border.
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        const __m256i bytes =
            _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), gather);
        const __m256i values = _mm256_or_si256(_mm256_mulhi_epu16(_mm256_and_si256(bytes, highMask), highMul),
                                               _mm256_mullo_epi16(_mm256_and_si256(bytes, lowMask), lowMul));
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_or_si256(
            range, _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(26), values), _mm256_set1_epi8(13)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_add_epi8(_mm256_shuffle_epi8(offsets, range), values));
    }
    return i;
}

// Sixteen groups at a time (48 bytes in, 64 characters out) with AVX-512 VBMI: a byte permute
// puts each group's bytes in the order the loops above do, a multishift takes the four six-bit
// values of each out to whole bytes, and a second byte permute looks them up in the alphabet.
// Reads 64 bytes, so it stops 16 short of `n`. Returns the bytes consumed (a multiple of 48).
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int32_t encodeBase64Blocks4(const uint8_t* in, int32_t n,
                                                                                   char* out, int32_t groups)
{
    // The constants are little-endian: 0x01020001 is the byte order 1, 0, 2, 1. This permute
    // reaches across the whole register, so one plain 64-byte load is enough and the indices run
    // on to 0x2f, byte 47.
    const __m512i gather = _mm512_setr_epi32(0x01020001, 0x04050304, 0x07080607, 0x0a0b090a, 0x0d0e0c0d, 0x10110f10,
                                             0x13141213, 0x16171516, 0x191a1819, 0x1c1d1b1c, 0x1f201e1f, 0x22232122,
                                             0x25262425, 0x28292728, 0x2b2c2a2b, 0x2e2f2d2e);
    // Per 64 bits, the start bits of the values, first character first: 10, 4, 22, 16 in the
    // low group's 32 bits and 32 more for the high group's.
    const __m512i shifts = _mm512_set1_epi64(0x3036242a1016040a);
    const __m512i alphabet = _mm512_loadu_si512(kBase64);
    int32_t i = 0;
    for (const int32_t whole = 3 * groups; i + 48 <= whole && i + 64 <= n; i += 48, out += 64) {
        const __m512i bytes = _mm512_permutexvar_epi8(gather, _mm512_loadu_si512(in + i));
        // The multishift leaves two foreign bits above each six-bit value. The permute uses only
        // the low six bits of an index, so no mask is needed.
        _mm512_storeu_si512(out, _mm512_permutexvar_epi8(_mm512_multishift_epi64_epi8(shifts, bytes), alphabet));
    }
    return i;
}

// Asks the processor once and keeps the answer. encodeBase64Blocks4 may run only when this is
// true, as its instructions fault on a processor without them; the two checks below guard the
// narrower versions in the same way.
bool haveAVX512VBMI()
{
    static const bool s_bHave = __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
    return s_bHave;
}

bool haveSSSE3()
{
    static const bool s_bHave = __builtin_cpu_supports("ssse3");
    return s_bHave;
}

bool haveAVX2()
{
    static const bool s_bHave = __builtin_cpu_supports("avx2");
    return s_bHave;
}

// Encodes into char or char16_t and writes only complete groups of four characters, so the result
// is a multiple of 4 and never passes `capacity`. The vector versions store single bytes and
// therefore serve the char form alone.
template <class Char> int32_t encodeBase64(const uint8_t* in, int32_t n, Char* out, int32_t capacity)
{
    if (n >= 3 && capacity < 4)
        return 0;
    int32_t written = 0, i = 0;
    // Whole groups that fit, without a test per group.
    const int32_t groups = std::min(n / 3, capacity / 4);
    if constexpr (sizeof(Char) == 1) {
        if (haveAVX512VBMI())
            i = encodeBase64Blocks4(in, n, out, groups);
        // Each narrower version goes on where the wider one stopped, with input, output and group
        // count moved along: after 48 bytes the output stands at 48 / 3 * 4 = 64.
        if (haveAVX2())
            i += encodeBase64Blocks2(in + i, n - i, out + i / 3 * 4, groups - i / 3);
        if (haveSSSE3())
            i += encodeBase64Blocks(in + i, n - i, out + i / 3 * 4, groups - i / 3);
        written = i / 3 * 4;
        static const Base64Pairs s_pairs;
        // Takes the whole groups the vector versions left, among them those too near the end of
        // the input for their wide loads.
        for (const int32_t whole = 3 * groups; i < whole; i += 3) {
            const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
            std::memcpy(out + written, s_pairs.pair[v >> 12], 2);
            std::memcpy(out + written + 2, s_pairs.pair[v & 4095], 2);
            written += 4;
        }
    }
    // Does the work for char16_t output; for char output `i` has already reached `whole` and the
    // loop does not run.
    for (const int32_t whole = 3 * groups; i < whole; i += 3) {
        const uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        out[written] = kBase64[b0 >> 2];
        out[written + 1] = kBase64[((b0 & 3) << 4) | (b1 >> 4)];
        out[written + 2] = kBase64[((b1 & 15) << 2) | (b2 >> 6)];
        out[written + 3] = kBase64[b2 & 63];
        written += 4;
    }
    if (i + 3 <= n) // out of room
        return written;
    const int32_t rest = n - i;
    if (rest > 0 && capacity - written >= 4) {
        // The missing bytes count as zero bits. One byte 4D gives 19 and 16, "TQ=="; two bytes 4D
        // 61 give 19, 22 and 4, "TWE=".
        const uint32_t v = (uint32_t(in[i]) << 16) | (rest == 2 ? uint32_t(in[i + 1]) << 8 : 0);
        out[written++] = kBase64[v >> 18];
        out[written++] = kBase64[(v >> 12) & 63];
        out[written++] = rest == 2 ? kBase64[(v >> 6) & 0x3C] : '=';
        out[written++] = '=';
    }
    return written;
}

template <class Char> int32_t encodeHex(const uint8_t* in, int32_t n, Char* out, int32_t capacity)
{
    static const char kDigits[] = "0123456789ABCDEF";
    if (n < 1 || capacity < 2)
        return 0;
    // Only bytes whose two digits both fit are written, so an odd capacity leaves its last place
    // unused.
    const int32_t most = std::min(n, capacity / 2);
    for (int32_t i = 0; i < most; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 15];
    }
    return 2 * most;
}

// Reads little-endian units and, once past the first test, sets `n` to the bytes consumed, which
// is how ChunkDecoder learns what to hold back.
int32_t decodeUCS2(const uint8_t* in, int32_t& n, char16_t* out, int32_t capacity)
{
    if (capacity < 1 || n < 2)
        return 0;
    const int32_t available = n;
    int32_t written = 0;
    while (2 * written + 2 <= available && written < capacity) {
        const char16_t u = static_cast<char16_t>(in[2 * written] | (in[2 * written + 1] << 8));
        // A high surrogate is taken only when two more bytes follow it and there is room for two
        // units. Otherwise it stays unconsumed, so that a pair cut by the end of a chunk can be
        // joined later.
        if (isHigh(u) && (2 * written + 4 > available || written + 2 > capacity))
            break;
        out[written++] = u;
    }
    n = 2 * written;
    return written;
}

} // namespace

StringEncoding getEncoding(const char* name)
{
    if (!name || !*name)
        return StringEncoding::UTF8;
    struct Name {
        std::string_view text;
        StringEncoding encoding;
    } static const kNames[] = {
        {"ascii", StringEncoding::ASCII},   {"utf8", StringEncoding::UTF8},    {"utf-8", StringEncoding::UTF8},
        {"ucs2", StringEncoding::UCS2},     {"utf16le", StringEncoding::UCS2}, {"utf-16le", StringEncoding::UCS2},
        {"utf16", StringEncoding::UCS2},    {"utf-16", StringEncoding::UCS2},  {"base64", StringEncoding::Base64},
        {"binary", StringEncoding::Binary}, {"hex", StringEncoding::Hex}};
    // Measured once: the names of other lengths are passed without a compare (a call of
    // toString or write looks its encoding up each time).
    const std::string_view text(name);
    for (const Name& n : kNames)
        if (n.text == text)
            return n.encoding;
    return StringEncoding::None;
}

// For base64 and hex this is an upper bound found without checking the characters: encodeString
// writes fewer bytes when it meets an invalid one.
int32_t getByteLength(const char16_t* units, int32_t n, StringEncoding encoding)
{
    if (n <= 0)
        return 0;
    switch (encoding) {
    case StringEncoding::ASCII:
    case StringEncoding::Binary:
        return n;
    case StringEncoding::UTF8:
        return utf16NumBytes(asShorts(units), n);
    case StringEncoding::UCS2:
        // Clamped, since doubling a larger count would overflow.
        return n > INT32_MAX / 2 ? INT32_MAX : 2 * n;
    case StringEncoding::Base64: {
        int32_t bytes = (n / 4) * 3;
        // Padding is taken off only when the length is a whole number of groups: "TQ==" has 3 - 2
        // = 1 byte.
        if (n % 4 == 0 && n >= 4) {
            bytes -= units[n - 1] == '=';
            bytes -= units[n - 2] == '=';
        }
        return bytes;
    }
    case StringEncoding::Hex:
        return n / 2;
    case StringEncoding::None:
        break;
    }
    return 0;
}

int32_t encodeString(const char16_t* units, int32_t n, uint8_t* out, int32_t capacity, StringEncoding encoding,
                     int32_t* consumed)
{
    int32_t used = 0, written = 0;
    if (n < 0)
        n = 0;
    if (capacity < 0)
        capacity = 0;
    switch (encoding) {
    case StringEncoding::ASCII:
    case StringEncoding::Binary: {
        const int32_t m = std::min(n, capacity);
        // Only the low bits of a unit survive: U+20AC becomes AC in Binary and 2C in ASCII.
        const uint8_t mask = encoding == StringEncoding::ASCII ? 0x7F : 0xFF;
        for (int32_t i = 0; i < m; ++i)
            out[i] = static_cast<uint8_t>(units[i] & mask);
        used = written = m;
        break;
    }
    case StringEncoding::UTF8: {
        const unsigned short* in = asShorts(units);
        int remaining = n;
        // `remaining` comes back as the units not converted, from which the consumed count
        // follows.
        written = utf16To8MaxN(in, remaining, reinterpret_cast<char*>(out), capacity);
        used = n - remaining;
        break;
    }
    case StringEncoding::UCS2:
        used = encodeUCS2(units, n, out, capacity);
        written = 2 * used;
        break;
    case StringEncoding::Base64:
        written = decodeBase64(units, n, out, capacity, &used);
        break;
    case StringEncoding::Hex:
        written = decodeHex(units, n, out, capacity, &used);
        break;
    case StringEncoding::None:
        break;
    }
    if (consumed)
        *consumed = used;
    return written;
}

int32_t getCharsLength(const uint8_t* bytes, int32_t n, StringEncoding encoding)
{
    if (n <= 0)
        return 0;
    switch (encoding) {
    case StringEncoding::ASCII:
    case StringEncoding::Binary:
        return n;
    case StringEncoding::UTF8:
        return utf8NumWords(reinterpret_cast<const char*>(bytes), n);
    case StringEncoding::UCS2:
        return n / 2;
    case StringEncoding::Base64:
        // Rounds up to whole groups because the output is padded: 4 bytes need 8 characters. The
        // sum is made in 64 bits so that it cannot overflow.
        return static_cast<int32_t>(((int64_t(n) + 2) / 3) * 4);
    case StringEncoding::Hex:
        return n > INT32_MAX / 2 ? INT32_MAX : 2 * n;
    case StringEncoding::None:
        break;
    }
    return 0;
}

int32_t decodeStringLatin1(const uint8_t* bytes, int32_t n, char* out, int32_t capacity, StringEncoding encoding)
{
    if (n < 0 || capacity < 0)
        return 0;
    switch (encoding) {
    case StringEncoding::ASCII:
    case StringEncoding::Binary: {
        const int32_t m = std::min(n, capacity);
        if (encoding == StringEncoding::Binary) {
            std::memcpy(out, bytes, static_cast<size_t>(m));
        } else {
            // ASCII drops the top bit and turns a zero byte into a space; a byte 80 still comes
            // out as character 0, since the test is made before the mask. decodeString follows the
            // same rule.
            for (int32_t i = 0; i < m; ++i)
                out[i] = bytes[i] == 0 ? ' ' : static_cast<char>(bytes[i] & 0x7F);
        }
        return m;
    }
    case StringEncoding::Base64:
        return encodeBase64(bytes, n, out, capacity);
    case StringEncoding::Hex:
        return encodeHex(bytes, n, out, capacity);
    default:
        return -1;
    }
}

int32_t decodeString(const uint8_t* bytes, int32_t& n, char16_t* out, int32_t capacity, StringEncoding encoding)
{
    if (n < 0 || capacity < 0)
        return 0;
    switch (encoding) {
    case StringEncoding::ASCII:
    case StringEncoding::Binary: {
        const int32_t m = std::min(n, capacity);
        for (int32_t i = 0; i < m; ++i) {
            if (encoding == StringEncoding::Binary)
                out[i] = bytes[i];
            else
                out[i] = bytes[i] == 0 ? u' ' : static_cast<char16_t>(bytes[i] & 0x7F);
        }
        return m;
    }
    case StringEncoding::UTF8: {
        const char* in = reinterpret_cast<const char*>(bytes);
        int remaining = n;
        const int written = utf8To16MaxNW(in, remaining, reinterpret_cast<unsigned short*>(out), capacity);
        // From the bytes left over to the bytes consumed, the meaning `n` has for the caller.
        n -= remaining;
        return written;
    }
    case StringEncoding::UCS2:
        return decodeUCS2(bytes, n, out, capacity);
    case StringEncoding::Base64:
        return encodeBase64(bytes, n, out, capacity);
    case StringEncoding::Hex:
        return encodeHex(bytes, n, out, capacity);
    case StringEncoding::None:
        break;
    }
    return 0;
}

// With base64, a chunk 4D 61 appends nothing and is held; when 6E follows, the three bytes give
// "TWFu". Encoded apart they would put padding in the middle of the text. A call with no bytes and
// `final` set flushes what is held.
int32_t ChunkDecoder::decode(const uint8_t* bytes, int32_t count, std::u16string& out, bool final)
{
    if (count < 0 || m_eEncoding == StringEncoding::None)
        return 0;
    std::string chunk(reinterpret_cast<const char*>(m_aHeld), static_cast<size_t>(m_iHeld));
    if (bytes && count > 0)
        chunk.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
    // The held bytes are in `chunk` now. The count is set again below only when something is left,
    // so a final call ends with nothing held.
    m_iHeld = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(chunk.data());
    int32_t n = static_cast<int32_t>(std::min<size_t>(chunk.size(), INT32_MAX));
    int32_t take = n;
    // Base64 gives whole groups unless this is the end, when the last group may be padded. UCS-2
    // gives whole units even at the end.
    if (!final && m_eEncoding == StringEncoding::Base64)
        take = n - n % 3;
    else if (m_eEncoding == StringEncoding::UCS2)
        take = n - n % 2;
    const int32_t capacity = getCharsLength(data, take, m_eEncoding);
    const size_t start = out.size();
    // Grown to the computed length so that the text is decoded straight into the string, then cut
    // back to what was written; text already in `out` is kept.
    out.resize(start + static_cast<size_t>(capacity));
    int32_t consumed = take;
    const int32_t written = decodeString(data, consumed, out.data() + start, capacity, m_eEncoding);
    out.resize(start + static_cast<size_t>(std::max(written, 0)));
    if (m_eEncoding != StringEncoding::UTF8 && m_eEncoding != StringEncoding::UCS2)
        consumed = take;
    // Counted from `n`, not `take`, so the bytes cut off above are held too. For UCS-2 that can be
    // 3 bytes: a high surrogate and the first byte of the next unit.
    const int32_t rest = n - consumed;
    // An incomplete character is at most 3 bytes of UTF-8; a longer rest is not one and goes.
    // At the end, what is left (a lone UCS-2 byte, a cut UTF-8 sequence) is no character.
    if (!final && rest > 0 && rest <= 7) {
        std::memcpy(m_aHeld, data + consumed, static_cast<size_t>(rest));
        m_iHeld = rest;
    }
    return std::max(written, 0);
}

} // namespace svg
