/*
 * Converts text between UTF-8, UTF-16 and UCS-4, and measures, validates and shortens it. The
 * string and allocating forms measure the input first, then run an unbounded conversion into that
 * room, so a measure must never be smaller than what its converter writes, bad input included.
 * Decoding UTF-8 writes '?' for a malformed sequence and skips stray continuation bytes; encoding
 * to UTF-8 drops what it cannot represent. The Max forms write no terminator, stop in front of a
 * character that does not fit and move the caller's pointer there, so that the next call
 * continues.
 */
#include "utils/Unicode.h"

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// One decoder and two encoders, each a template over how the input ends (a count or a zero
// element) and whether the output is bounded; the public functions are thin instantiations.
// Zero-terminated forms that need no resumption measure the input with strlen first and take the
// counted path, which has the 16-byte ASCII fast path; the resumable zero-terminated forms walk
// byte by byte because they must not read past the terminator.

namespace {

using u8 = unsigned char;
using u16 = unsigned short;
using u32 = unsigned int;

// With Count the input ends at the end pointer and may contain zeros; with Zero the end pointer is
// not looked at, and callers pass nullptr.
enum class End { Count, Zero };

constexpr uint64_t kHigh = 0x8080808080808080ULL;

// Number of bytes whose bit 7 is set in a word that holds nothing but such bits. A multiply, not
// popcount: the baseline x86-64 target has no POPCNT instruction and calls libgcc instead.
inline size_t countHighBits(uint64_t highBits)
{
    // The shift leaves 0 or 1 in each byte, and the multiply adds all eight into the top byte. The
    // sum is at most 8, so no carry spoils it: three marked bytes give 3.
    return static_cast<size_t>(((highBits >> 7) * 0x0101010101010101ULL) >> 56);
}

inline bool isCont(u8 b)
{
    // True for 0x80 to 0xBF. Zero is not among them, so a scan over continuation bytes ends at a
    // terminator.
    return (b & 0xC0) == 0x80;
}

inline const u8* bytes(const char* s)
{
    // Unsigned, because with a signed char the bytes from 0x80 up would be negative and fail the
    // range tests on lead bytes.
    return reinterpret_cast<const u8*>(s);
}

inline int clampCount(int count)
{
    // Has to run before the cast to size_t: a count of -1 would otherwise become a huge length.
    // Negative counts thus act as empty input.
    return count > 0 ? count : 0;
}

template <typename T>
size_t lengthZ(const T* s)
{
    // Counts the elements before the zero element, which must exist.
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// UTF-8 to UTF-16 or UCS-4. Without Bounded the caller guarantees room for the measured size.
// HoldPartial leaves a sequence that the end of a counted input cuts short unconsumed.
template <typename OutT, End E, bool Bounded, bool HoldPartial>
size_t decode8(const u8*& pp, const u8* end, OutT* out, size_t capacity)
{
    constexpr bool k16 = sizeof(OutT) == 2;
    // A bad lead byte from 0xF0 up gets this many '?' too. numWords8 counts two units for such a
    // lead without looking at what follows, so the decoder has to write two in either case to
    // match the measure.
    constexpr size_t kWide = k16 ? 2 : 1;  // units written for a lead byte from 0xF0 up
    const u8* p = pp;
    OutT* o = out;
    // Unbounded callers pass capacity 0, so oEnd means nothing there and may be consulted only
    // behind Bounded.
    OutT* const oEnd = out + capacity;
    auto more = [&] {
        if constexpr (E == End::Count)
            return p < end;
        else
            return *p != 0;
    };
    // In zero-terminated input the terminator is no continuation byte, so the continuation tests
    // themselves stop at it and never read beyond.
    auto avail = [&](std::ptrdiff_t k) {
        if constexpr (E == End::Count)
            return end - p >= k;
        else
            return true;
    };
    auto replace = [&](size_t units) {
        for (size_t i = 0; i < units; ++i)
            *o++ = '?';
    };

    while (more()) {
        u8 b = *p;
        if (b < 0x80) {
            if constexpr (E == End::Count) {
                // Tried only once an ASCII byte was seen, so runs of other text do not pay for the
                // load. Sixteen input bytes become sixteen output elements, hence the same limit
                // on both sides.
                while (end - p >= 16 && (!Bounded || oEnd - o >= 16)) {
                    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
                    if (mask != 0) {
                        // Each mask bit stands for one byte with bit 7 set, so the lowest set bit
                        // is the length of the ASCII prefix: mask 0x0008 copies three bytes. The
                        // prefix is shorter than 16 and fits the room already checked.
                        unsigned k = static_cast<unsigned>(std::countr_zero(mask));
                        for (unsigned i = 0; i < k; ++i)
                            o[i] = p[i];
                        p += k;
                        o += k;
                        break;
                    }
                    __m128i zero = _mm_setzero_si128();
                    // Interleaving with zero bytes widens each byte to 16 bits; for UCS-4 a second
                    // interleave widens to 32 bits and needs four stores.
                    if constexpr (k16) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
                    } else {
                        __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(lo, zero));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 4), _mm_unpackhi_epi16(lo, zero));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpacklo_epi16(hi, zero));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 12), _mm_unpackhi_epi16(hi, zero));
                    }
                    p += 16;
                    o += 16;
                }
                // The block loop has moved p, so b is stale. It is read again, and a byte that is
                // not ASCII goes back to the top to be decoded as a sequence.
                if (p >= end)
                    break;
                b = *p;
                if (b >= 0x80)
                    continue;
            }
            // The room is tested before p moves, which leaves the character for the next call.
            if (Bounded && o == oEnd)
                break;
            *o++ = b;
            ++p;
            continue;
        }
        // Skipped before any test for room, so strays are consumed even when the output is full.
        if (b < 0xC0) {  // stray continuation byte
            ++p;
            continue;
        }
        if (b < 0xE0) {
            if constexpr (HoldPartial)
                if (end - p < 2)
                    break;
            if (Bounded && o == oEnd)
                break;
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9. An overlong form such as C0 80 is consumed whole
            // and becomes one '?'. When the continuation byte is missing only the lead is
            // consumed, so C3 41 gives "?A" and the letter survives.
            if (avail(2) && isCont(p[1])) {
                u32 c = (u32(b & 0x1F) << 6) | (p[1] & 0x3Fu);
                *o++ = static_cast<OutT>(c < 0x80 ? u32('?') : c);
                p += 2;
            } else {
                *o++ = '?';
                ++p;
            }
            continue;
        }
        if (b < 0xF0) {
            if constexpr (HoldPartial)
                if (end - p < 3)
                    break;
            if (Bounded && o == oEnd)
                break;
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. With a continuation byte missing only
            // the lead is replaced; one that did follow it is then skipped as a stray, so E2 82 41
            // gives "?A".
            if (avail(3) && isCont(p[1]) && isCont(p[2])) {
                u32 c = (u32(b & 0x0F) << 12) | (u32(p[1] & 0x3F) << 6) | (p[2] & 0x3Fu);
                *o++ = static_cast<OutT>(c < 0x800 ? u32('?') : c);
                p += 3;
            } else {
                *o++ = '?';
                ++p;
            }
            continue;
        }
        if constexpr (HoldPartial)
            if (end - p < 4)
                break;
        // Both halves of a surrogate pair must fit, so a pair is never split between two calls;
        // with one unit left the lead byte stays unconsumed.
        if (Bounded && static_cast<size_t>(oEnd - o) < kWide)
            break;
        if (b < 0xF8 && avail(4) && isCont(p[1]) && isCont(p[2]) && isCont(p[3])) {
            u32 c = (u32(b & 0x07) << 18) | (u32(p[1] & 0x3F) << 12) | (u32(p[2] & 0x3F) << 6) | (p[3] & 0x3Fu);
            p += 4;
            // F0 9F 98 80 gives 0x1F600; less 0x10000 that is 0xF600, whose upper and lower ten
            // bits give the units D83D and DE00. F4 90 80 80 gives 0x110000, which is out of
            // range: all four bytes are consumed and replaced.
            if (c >= 0x10000 && c <= 0x10FFFF) {
                if constexpr (k16) {
                    *o++ = static_cast<OutT>(0xD800 + ((c - 0x10000) >> 10));
                    *o++ = static_cast<OutT>(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    *o++ = c;
                }
            } else {
                replace(kWide);
            }
        } else {
            replace(kWide);
            ++p;
        }
    }
    // Hands the resume position back; the unbounded callers pass a copy and ignore it.
    pp = p;
    return static_cast<size_t>(o - out);
}

inline int utf8Length(u32 c)
{
    // Returns 0 for surrogates and for values above 0x10FFFF, which callers take as "write
    // nothing".
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return (c >= 0xD800 && c <= 0xDFFF) ? 0 : 3;
    return c <= 0x10FFFF ? 4 : 0;
}

// Writes a code point that utf8Length gave n > 0 bytes for.
inline u8* put8(u8* o, u32 c, int n)
{
    // The lead byte carries the length mark and the top bits, and each later byte six bits: 0x20AC
    // becomes E2 82 AC. The default case is n == 4.
    switch (n) {
    case 1:
        *o++ = static_cast<u8>(c);
        break;
    case 2:
        *o++ = static_cast<u8>(0xC0 | (c >> 6));
        *o++ = static_cast<u8>(0x80 | (c & 0x3F));
        break;
    case 3:
        *o++ = static_cast<u8>(0xE0 | (c >> 12));
        *o++ = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<u8>(0x80 | (c & 0x3F));
        break;
    default:
        *o++ = static_cast<u8>(0xF0 | (c >> 18));
        *o++ = static_cast<u8>(0x80 | ((c >> 12) & 0x3F));
        *o++ = static_cast<u8>(0x80 | ((c >> 6) & 0x3F));
        *o++ = static_cast<u8>(0x80 | (c & 0x3F));
        break;
    }
    return o;
}

template <End E, bool Bounded>
size_t encodeUCS4(const u32*& pp, const u32* end, u8* out, size_t capacity)
{
    const u32* p = pp;
    u8* o = out;
    u8* const oEnd = out + capacity;
    for (;;) {
        if constexpr (E == End::Count) {
            if (p >= end)
                break;
        } else if (*p == 0) {
            break;
        }
        u32 c = *p;
        // A value without an encoding has n == 0: it passes the room test even in a full buffer,
        // writes nothing and is stepped over, so it cannot stall a resumed conversion.
        int n = utf8Length(c);
        if (Bounded && oEnd - o < n)
            break;
        if (n > 0)
            o = put8(o, c, n);
        ++p;
    }
    pp = p;
    return static_cast<size_t>(o - out);
}

template <End E, bool Bounded>
size_t encodeUTF16(const u16*& pp, const u16* end, u8* out, size_t capacity)
{
    const u16* p = pp;
    u8* o = out;
    u8* const oEnd = out + capacity;
    for (;;) {
        if constexpr (E == End::Count) {
            // ASCII runs, 16 units at a time. The test looks at bits 7..15 of every unit; packing
            // alone would not do, it saturates as signed and turns 0x8000 and up into 0.
            const __m128i nonASCII = _mm_set1_epi16(static_cast<short>(0xFF80));
            // Sixteen ASCII units become sixteen bytes. If any unit of the block is not ASCII, the
            // code below converts a single character and the block test is tried again from the
            // new position.
            while (end - p >= 16 && (!Bounded || oEnd - o >= 16)) {
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
                __m128i high = _mm_and_si128(_mm_or_si128(a, b), nonASCII);
                // Every 16-bit lane must compare equal to zero; each such lane sets two mask bits,
                // so eight of them give 0xFFFF.
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
                    break;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
                p += 16;
                o += 16;
            }
            if (p >= end)
                break;
        } else if (*p == 0) {
            break;
        }
        u32 u = *p;
        if (u >= 0xD800 && u <= 0xDFFF) {
            bool paired = false;
            // Only a high surrogate can open a pair; a low one met here has no partner. In counted
            // input a high surrogate in last place also counts as unpaired, so a caller feeding
            // pieces must not cut between the two halves.
            if (u <= 0xDBFF) {
                // In zero-terminated input p[1] exists because p[0] is not the terminator.
                if constexpr (E == End::Count)
                    paired = end - p >= 2 && (p[1] & 0xFC00) == 0xDC00;
                else
                    paired = (p[1] & 0xFC00) == 0xDC00;
            }
            if (!paired) {  // unpaired surrogates are dropped
                ++p;
                continue;
            }
            if (Bounded && oEnd - o < 4)
                break;
            // D83D DE00 gives (0x3D << 10) | 0x200 = 0xF600, plus 0x10000 = 0x1F600. The result is
            // at least 0x10000, so it takes four bytes.
            u32 c = (((u & 0x3FF) << 10) | (p[1] & 0x3FFu)) + 0x10000;
            o = put8(o, c, 4);
            p += 2;
            continue;
        }
        int n = u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        if (Bounded && oEnd - o < n)
            break;
        o = put8(o, u, n);
        ++p;
    }
    pp = p;
    return static_cast<size_t>(o - out);
}

size_t numWords8(const u8* p, size_t n)
{
    // Counts one unit per byte that is not a continuation byte and one more for a lead from 0xF0
    // up. That is what decode8 writes for UTF-16, malformed input included, so the unbounded
    // decoder may rely on it.
    size_t words = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        // memcpy reads the word without asking for alignment. Counting does not depend on the
        // order of the bytes in it.
        std::memcpy(&v, p + i, 8);
        // Per byte: bit 7 set and bit 6 clear marks a continuation byte; bits 7..4 set a 0xF0+ lead.
        uint64_t cont = (v & kHigh) & ~((v << 1) & kHigh);
        // Each shift brings a lower bit of the same byte up to bit 7; bits crossing in from the
        // neighbour land lower and are masked off. For F0 9F 98 80 and four letters, cont marks 3
        // and wide 1, so the sum is 8 - 3 + 1 = 6 units.
        uint64_t wide = v & (v << 1) & (v << 2) & (v << 3) & kHigh;
        words += 8 - countHighBits(cont) + countHighBits(wide);
    }
    for (; i < n; ++i)
        words += isCont(p[i]) ? 0 : (p[i] >= 0xF0 ? 2 : 1);
    return words;
}

size_t numCodePoints8(const u8* p, size_t n)
{
    // Counts the bytes that are not continuation bytes, which is the number of elements decode8
    // writes for UCS-4, a '?' for a bad sequence included.
    size_t count = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        uint64_t cont = (v & kHigh) & ~((v << 1) & kHigh);
        count += 8 - countHighBits(cont);
    }
    for (; i < n; ++i)
        count += isCont(p[i]) ? 0 : 1;
    return count;
}

bool valid8(const u8* p, const u8* end)
{
    // Mirrors the tests in decode8: the result is false where the decoder would put a replacement
    // '?'. Keep the two in step.
    while (p < end) {
        if (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            // Eight ASCII bytes are passed over at once; any other word falls through and is
            // examined one sequence at a time.
            if ((v & kHigh) == 0) {
                p += 8;
                continue;
            }
        }
        u8 b = *p;
        if (b < 0xC0) {  // ASCII, or a stray continuation byte that decoding skips
            ++p;
            continue;
        }
        if (b < 0xE0) {
            // The length test comes first, so a sequence cut short by the end fails without
            // reading past it.
            if (end - p < 2 || !isCont(p[1]))
                return false;
            if ((u32(b & 0x1F) << 6 | (p[1] & 0x3Fu)) < 0x80)
                return false;
            p += 2;
            continue;
        }
        if (b < 0xF0) {
            if (end - p < 3 || !isCont(p[1]) || !isCont(p[2]))
                return false;
            if ((u32(b & 0x0F) << 12 | u32(p[1] & 0x3F) << 6 | (p[2] & 0x3Fu)) < 0x800)
                return false;
            p += 3;
            continue;
        }
        if (b >= 0xF8 || end - p < 4 || !isCont(p[1]) || !isCont(p[2]) || !isCont(p[3]))
            return false;
        u32 c = u32(b & 0x07) << 18 | u32(p[1] & 0x3F) << 12 | u32(p[2] & 0x3F) << 6 | (p[3] & 0x3Fu);
        // Below 0x10000 the four-byte form is overlong; above 0x10FFFF there is no code point.
        if (c < 0x10000 || c > 0x10FFFF)
            return false;
        p += 4;
    }
    return true;
}

size_t numBytes16(const u16* p, size_t n)
{
    // Follows encodeUTF16 case by case: a pair counts 4 bytes and skips its second unit, and an
    // unpaired surrogate counts 0 because the encoder drops it.
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        u32 u = p[i];
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (u < 0xD800 || u > 0xDFFF)
            bytes += 3;
        else if (u <= 0xDBFF && i + 1 < n && (p[i + 1] & 0xFC00) == 0xDC00) {
            bytes += 4;
            ++i;
        }
    }
    return bytes;
}

size_t numCodePoints16(const u16* p, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) {
        u32 u = p[i];
        if (u < 0xD800 || u > 0xDFFF)
            count += 1;
        else if (u <= 0xDBFF && i + 1 < n && (p[i + 1] & 0xFC00) == 0xDC00) {
            count += 2;
            ++i;
        }
    }
    return count;
}

size_t numBytes32(const u32* p, size_t n)
{
    size_t bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        u32 c = p[i];
        // An upper bound, not always the exact size: a surrogate value counts 3 here, while
        // encodeUCS4 writes nothing for it.
        bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : c <= 0x10FFFF ? 4 : 0;
    }
    return bytes;
}

size_t numWords32(const u32* p, size_t n)
{
    size_t words = 0;
    for (size_t i = 0; i < n; ++i)
        words += p[i] < 0x10000 ? 1 : (p[i] <= 0x10FFFF ? 2 : 0);
    return words;
}

// Buffer-form helpers over counted input.
int to16(const u8* p, size_t n, u16* out, bool terminate)
{
    // Unbounded, so the capacity of 0 is ignored and out must have room for numWords8 units, plus
    // one when terminate is set. The returned length leaves the terminator out.
    size_t w = decode8<u16, End::Count, false, false>(p, p + n, out, 0);
    if (terminate)
        out[w] = 0;
    return static_cast<int>(w);
}

int toUCS4(const u8* p, size_t n, u32* out, bool terminate)
{
    // Needs numCodePoints8 elements of room, plus one for the terminator.
    size_t w = decode8<u32, End::Count, false, false>(p, p + n, out, 0);
    if (terminate)
        out[w] = 0;
    return static_cast<int>(w);
}

int from16(const u16* p, size_t n, char* out, bool terminate)
{
    // Needs numBytes16 bytes of room, plus one for the terminator.
    size_t w = encodeUTF16<End::Count, false>(p, p + n, reinterpret_cast<u8*>(out), 0);
    if (terminate)
        out[w] = 0;
    return static_cast<int>(w);
}

int fromUCS4(const u32* p, size_t n, char* out, bool terminate)
{
    size_t w = encodeUCS4<End::Count, false>(p, p + n, reinterpret_cast<u8*>(out), 0);
    if (terminate)
        out[w] = 0;
    return static_cast<int>(w);
}

// Memory comes from malloc, so whoever receives the result of an Alloc form owns it and releases
// it with free, not delete.
template <typename T>
T* allocate(size_t elements)
{
    // At least one element, so that an empty result is not mistaken for a failed allocation.
    return static_cast<T*>(std::malloc((elements ? elements : 1) * sizeof(T)));
}

// Position of the first byte of character n + 1, or npos when the text has at most n characters.
size_t cutPosition(const std::string& text, int n)
{
    // Returns only positions where a character starts, so a cut there never splits a sequence. For
    // the bytes 6E C3 A9 21 and n = 2 it passes the lead bytes at 0 and 1, skips index 2 and
    // returns 3. Counting ends at the first zero byte.
    const u8* p = bytes(text.c_str());
    int chars = 0;
    if (n < 0)
        n = 0;
    for (size_t i = 0; p[i] != 0; ++i) {
        if (isCont(p[i]))
            continue;
        if (chars == n)
            return i;
        ++chars;
    }
    return std::string::npos;
}

}  // namespace

// --- measuring -------------------------------------------------------------------------------

int utf8NumWords(const char* s)
{
    // Like the other measuring functions, leaves the terminator out; a caller who sizes a buffer
    // for terminated output adds one.
    return static_cast<int>(numWords8(bytes(s), std::strlen(s)));
}

int utf8NumWords(const char* s, int count)
{
    return static_cast<int>(numWords8(bytes(s), static_cast<size_t>(clampCount(count))));
}

int utf8NumCodePoints(const char* s)
{
    return static_cast<int>(numCodePoints8(bytes(s), std::strlen(s)));
}

int utf8NumCodePoints(const char* s, int count)
{
    return static_cast<int>(numCodePoints8(bytes(s), static_cast<size_t>(clampCount(count))));
}

int utf16NumBytes(const unsigned short* s)
{
    return static_cast<int>(numBytes16(s, lengthZ(s)));
}

int utf16NumBytes(const unsigned short* s, int count)
{
    return static_cast<int>(numBytes16(s, static_cast<size_t>(clampCount(count))));
}

int utf16NumCodePoints(const unsigned short* s)
{
    return static_cast<int>(numCodePoints16(s, lengthZ(s)));
}

int utf16NumCodePoints(const unsigned short* s, int count)
{
    return static_cast<int>(numCodePoints16(s, static_cast<size_t>(clampCount(count))));
}

int ucs4NumBytes(const unsigned int* s)
{
    return static_cast<int>(numBytes32(s, lengthZ(s)));
}

int ucs4NumBytes(const unsigned int* s, int count)
{
    return static_cast<int>(numBytes32(s, static_cast<size_t>(clampCount(count))));
}

int ucs4NumWords(const unsigned int* s)
{
    return static_cast<int>(numWords32(s, lengthZ(s)));
}

int ucs4NumWords(const unsigned int* s, int count)
{
    return static_cast<int>(numWords32(s, static_cast<size_t>(clampCount(count))));
}

// --- one character ---------------------------------------------------------------------------

const char* utf8Next(const char* p)
{
    // Stays on the terminator, so a loop cannot step past the end. Otherwise it moves at least one
    // byte, even from a stray continuation byte.
    if (*p == 0)
        return p;
    ++p;
    while (isCont(static_cast<u8>(*p)))
        ++p;
    return p;
}

unsigned int utf8Peek(const char* s)
{
    // Returns 0 at the terminator but also for a stray, malformed, overlong or out-of-range
    // sequence, so 0 alone does not prove the end of the text. Each test short-circuits at the
    // first byte that is no continuation, and so nothing after a terminator is read.
    const u8* p = bytes(s);
    u8 b = p[0];
    if (b < 0x80)
        return b;
    if (b < 0xC0)
        return 0;
    if (b < 0xE0) {
        if (!isCont(p[1]))
            return 0;
        u32 c = u32(b & 0x1F) << 6 | (p[1] & 0x3Fu);
        return c < 0x80 ? 0 : c;
    }
    if (b < 0xF0) {
        if (!isCont(p[1]) || !isCont(p[2]))
            return 0;
        u32 c = u32(b & 0x0F) << 12 | u32(p[1] & 0x3F) << 6 | (p[2] & 0x3Fu);
        return c < 0x800 ? 0 : c;
    }
    if (b >= 0xF8 || !isCont(p[1]) || !isCont(p[2]) || !isCont(p[3]))
        return 0;
    u32 c = u32(b & 0x07) << 18 | u32(p[1] & 0x3F) << 12 | u32(p[2] & 0x3F) << 6 | (p[3] & 0x3Fu);
    return (c >= 0x10000 && c <= 0x10FFFF) ? c : 0;
}

unsigned int utf16Peek(const unsigned short* p)
{
    // p[1] is read only after a high surrogate; in terminated text it is at worst the terminator.
    // An unpaired surrogate gives 0.
    u32 u = p[0];
    if (u < 0xD800 || u > 0xDFFF)
        return u;
    if (u <= 0xDBFF && (p[1] & 0xFC00) == 0xDC00)
        return (((u & 0x3FF) << 10) | (p[1] & 0x3FFu)) + 0x10000;
    return 0;
}

void utf8Append(unsigned int codePoint, std::string& out)
{
    // Surrogate values and values above 0x10FFFF leave out unchanged; code point 0 appends a zero
    // byte.
    int n = utf8Length(codePoint);
    if (n == 0)
        return;
    u8 buf[4];
    put8(buf, codePoint, n);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

void utf16Append(unsigned int codePoint, UTF16String& out)
{
    // Values above 0xFFFF are split into a pair, 0x1F600 into D83D and DE00; above 0x10FFFF
    // nothing is appended.
    if (codePoint < 0x10000) {
        out.push_back(static_cast<u16>(codePoint));
    } else if (codePoint <= 0x10FFFF) {
        out.push_back(static_cast<u16>(0xD800 + ((codePoint - 0x10000) >> 10)));
        out.push_back(static_cast<u16>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
    }
}

// --- validation ------------------------------------------------------------------------------

bool isValidUTF8Z(const char* s)
{
    const u8* p = bytes(s);
    return valid8(p, p + std::strlen(s));
}

bool isValidUTF8N(const char* s, int count)
{
    const u8* p = bytes(s);
    // A count of zero or less is an empty range and therefore valid.
    return valid8(p, p + clampCount(count));
}

// --- UCS-4 to UTF-8 --------------------------------------------------------------------------

int ucs4ToUTF8Z(const unsigned int* in, char* out, bool terminate)
{
    return fromUCS4(in, lengthZ(in), out, terminate);
}

int ucs4ToUTF8N(const unsigned int* in, int count, char* out, bool terminate)
{
    return fromUCS4(in, static_cast<size_t>(clampCount(count)), out, terminate);
}

int ucs4ToUTF8N(const unsigned int* in, int count, std::string& out)
{
    size_t n = static_cast<size_t>(clampCount(count));
    out.resize(numBytes32(in, n));
    int w = fromUCS4(in, n, out.data(), false);
    // Needed because numBytes32 may exceed what was written: a lone 0xD800 measures 3 bytes and
    // writes none.
    out.resize(static_cast<size_t>(w));
    return w;
}

int ucs4ToUTF8Z(const unsigned int* in, std::string& out)
{
    return ucs4ToUTF8N(in, static_cast<int>(lengthZ(in)), out);
}

// Call again until *in is 0. A capacity of at least 4 is needed for certain progress, since a
// character that does not fit is left unconsumed and the call may then return 0.
int ucs4ToUTF8MaxZ(const unsigned int*& in, char* out, int capacity)
{
    return static_cast<int>(
        encodeUCS4<End::Zero, true>(in, nullptr, reinterpret_cast<u8*>(out), static_cast<size_t>(clampCount(capacity))));
}

int ucs4ToUTF8MaxN(const unsigned int*& in, int& count, char* out, int capacity)
{
    // The encoder moves in, so the start is kept to work out how many elements were consumed;
    // count then holds the rest and is 0 when all is done.
    const u32* start = in;
    size_t w = encodeUCS4<End::Count, true>(in, in + clampCount(count), reinterpret_cast<u8*>(out),
                                            static_cast<size_t>(clampCount(capacity)));
    count -= static_cast<int>(in - start);
    return static_cast<int>(w);
}

char* ucs4ToUTF8AllocZ(const unsigned int* in, int* length)
{
    return ucs4ToUTF8AllocN(in, static_cast<int>(lengthZ(in)), length, true);
}

char* ucs4ToUTF8AllocN(const unsigned int* in, int count, int* length, bool terminate)
{
    size_t n = static_cast<size_t>(clampCount(count));
    // Returns nullptr when the allocation fails and leaves *length unset in that case. Without
    // terminate the text has no closing zero, and the caller depends on the length.
    char* out = allocate<char>(numBytes32(in, n) + (terminate ? 1 : 0));
    if (!out)
        return nullptr;
    int w = fromUCS4(in, n, out, terminate);
    if (length)
        *length = w;
    return out;
}

// --- UTF-16 to UTF-8 -------------------------------------------------------------------------

int utf16To8Z(const unsigned short* in, char* out, bool terminate)
{
    return from16(in, lengthZ(in), out, terminate);
}

int utf16To8N(const unsigned short* in, int count, char* out, bool terminate)
{
    return from16(in, static_cast<size_t>(clampCount(count)), out, terminate);
}

int utf16To8N(const unsigned short* in, int count, std::string& out)
{
    size_t n = static_cast<size_t>(clampCount(count));
    // Sized before writing, because the encoder stores through the raw pointer and does not grow
    // the string.
    out.resize(numBytes16(in, n));
    int w = from16(in, n, out.data(), false);
    out.resize(static_cast<size_t>(w));
    return w;
}

int utf16To8Z(const unsigned short* in, std::string& out)
{
    return utf16To8N(in, static_cast<int>(lengthZ(in)), out);
}

int utf16To8MaxZ(const unsigned short*& in, char* out, int capacity)
{
    return static_cast<int>(
        encodeUTF16<End::Zero, true>(in, nullptr, reinterpret_cast<u8*>(out), static_cast<size_t>(clampCount(capacity))));
}

// Same contract as ucs4ToUTF8MaxN: count drops by the units consumed, and a pair counts as two. A
// high surrogate at the end of the range is dropped, not held for the next call.
int utf16To8MaxN(const unsigned short*& in, int& count, char* out, int capacity)
{
    const u16* start = in;
    size_t w = encodeUTF16<End::Count, true>(in, in + clampCount(count), reinterpret_cast<u8*>(out),
                                             static_cast<size_t>(clampCount(capacity)));
    count -= static_cast<int>(in - start);
    return static_cast<int>(w);
}

char* utf16To8AllocZ(const unsigned short* in, int* length)
{
    return utf16To8AllocN(in, static_cast<int>(lengthZ(in)), length);
}

char* utf16To8AllocN(const unsigned short* in, int count, int* length)
{
    size_t n = static_cast<size_t>(clampCount(count));
    // This form always terminates, hence the extra byte, which *length does not include.
    char* out = allocate<char>(numBytes16(in, n) + 1);
    if (!out)
        return nullptr;
    int w = from16(in, n, out, true);
    if (length)
        *length = w;
    return out;
}

// --- UTF-8 to UTF-16 -------------------------------------------------------------------------

int utf8To16Z(const char* in, unsigned short* out, bool terminate)
{
    return to16(bytes(in), std::strlen(in), out, terminate);
}

int utf8To16N(const char* in, int count, unsigned short* out, bool terminate)
{
    return to16(bytes(in), static_cast<size_t>(clampCount(count)), out, terminate);
}

int utf8To16N(const char* in, int count, UTF16String& out)
{
    size_t n = static_cast<size_t>(clampCount(count));
    out.resize(numWords8(bytes(in), n));
    int w = to16(bytes(in), n, out.data(), false);
    out.resize(static_cast<size_t>(w));
    return w;
}

int utf8To16Z(const char* in, UTF16String& out)
{
    size_t n = std::strlen(in);
    out.resize(numWords8(bytes(in), n));
    int w = to16(bytes(in), n, out.data(), false);
    out.resize(static_cast<size_t>(w));
    return w;
}

// A capacity below 2 can stall: a character that needs a surrogate pair is never split, so the
// call returns 0 and in does not move.
int utf8To16MaxZ(const char*& in, unsigned short* out, int capacity)
{
    const u8* p = bytes(in);
    size_t w = decode8<u16, End::Zero, true, false>(p, nullptr, out, static_cast<size_t>(clampCount(capacity)));
    in = reinterpret_cast<const char*>(p);
    return static_cast<int>(w);
}

// A sequence cut short by the end of the range is turned into '?', so this form suits the last or
// only piece of a text.
int utf8To16MaxN(const char*& in, int& count, unsigned short* out, int capacity)
{
    const u8* p = bytes(in);
    size_t w = decode8<u16, End::Count, true, false>(p, p + clampCount(count), out,
                                                    static_cast<size_t>(clampCount(capacity)));
    count -= static_cast<int>(p - bytes(in));
    in = reinterpret_cast<const char*>(p);
    return static_cast<int>(w);
}

// For text that arrives in pieces: a sequence cut short by the end stays unconsumed. From 61 E2 82
// it writes 'a' and leaves count at 2; the caller puts those two bytes before the next piece,
// where AC completes 0x20AC. At the end of the text utf8To16MaxN can flush what is left.
int utf8To16MaxNW(const char*& in, int& count, unsigned short* out, int capacity)
{
    const u8* p = bytes(in);
    size_t w = decode8<u16, End::Count, true, true>(p, p + clampCount(count), out,
                                                   static_cast<size_t>(clampCount(capacity)));
    count -= static_cast<int>(p - bytes(in));
    in = reinterpret_cast<const char*>(p);
    return static_cast<int>(w);
}

unsigned short* utf8To16AllocZ(const char* in, int* length)
{
    return utf8To16AllocN(in, static_cast<int>(std::strlen(in)), length);
}

unsigned short* utf8To16AllocN(const char* in, int count, int* length)
{
    size_t n = static_cast<size_t>(clampCount(count));
    // One unit more than measured, for the terminator that to16 writes.
    u16* out = allocate<u16>(numWords8(bytes(in), n) + 1);
    if (!out)
        return nullptr;
    int w = to16(bytes(in), n, out, true);
    if (length)
        *length = w;
    return out;
}

// --- UTF-8 to UCS-4 --------------------------------------------------------------------------

int utf8ToUCS4Z(const char* in, unsigned int* out, bool terminate)
{
    return toUCS4(bytes(in), std::strlen(in), out, terminate);
}

int utf8ToUCS4Z(const char* in, UCS4String& out)
{
    size_t n = std::strlen(in);
    out.resize(numCodePoints8(bytes(in), n));
    int w = toUCS4(bytes(in), n, out.data(), false);
    out.resize(static_cast<size_t>(w));
    return w;
}

int utf8ToUCS4N(const char* in, int count, unsigned int* out, bool terminate)
{
    return toUCS4(bytes(in), static_cast<size_t>(clampCount(count)), out, terminate);
}

// One element per character, so a capacity of 1 is enough to make progress.
int utf8ToUCS4MaxZ(const char*& in, unsigned int* out, int capacity)
{
    const u8* p = bytes(in);
    size_t w = decode8<u32, End::Zero, true, false>(p, nullptr, out, static_cast<size_t>(clampCount(capacity)));
    in = reinterpret_cast<const char*>(p);
    return static_cast<int>(w);
}

unsigned int* utf8ToUCS4AllocZ(const char* in, int* length)
{
    return utf8ToUCS4AllocN(in, static_cast<int>(std::strlen(in)), length, true);
}

unsigned int* utf8ToUCS4AllocN(const char* in, int count, int* length, bool terminate)
{
    size_t n = static_cast<size_t>(clampCount(count));
    // Room for the terminator is added only when terminate is set, so the same flag must reach
    // toUCS4.
    u32* out = allocate<u32>(numCodePoints8(bytes(in), n) + (terminate ? 1 : 0));
    if (!out)
        return nullptr;
    int w = toUCS4(bytes(in), n, out, terminate);
    if (length)
        *length = w;
    return out;
}

// --- shortening ------------------------------------------------------------------------------

std::string truncateUTF8(const std::string& text, int n, const char* suffix)
{
    // n limits the kept characters, not the result: the suffix comes on top, and only when
    // something was cut off. A negative n acts as 0.
    size_t cut = cutPosition(text, n);
    if (cut == std::string::npos)
        return text;
    std::string result(text, 0, cut);
    if (suffix)
        result += suffix;
    return result;
}

std::string truncateUTF8(std::string&& text, int n, const char* suffix)
{
    size_t cut = cutPosition(text, n);
    if (cut != std::string::npos) {
        // Shortens the caller's string in place, which saves the copy made by the const overload.
        text.resize(cut);
        if (suffix)
            text += suffix;
    }
    // Moves the buffer into the result, so the caller's string must not be relied on afterwards.
    return std::move(text);
}
