// The byte encodings of script text: lengths agree with what the encoders write, characters and
// surrogate pairs are never split at the capacity, and invalid base64 or hex ends the data.
#include "device/svglib/script/StringEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using svg::StringEncoding;

// Encodes the whole text into a buffer of the given capacity and returns only the bytes reported
// as written. When consumed is given, it receives the number of UTF-16 units taken from the text.
std::string encode(const std::u16string& text, StringEncoding encoding, int32_t capacity, int32_t* consumed = nullptr)
{
    // The extra last byte is a guard: an encoder that runs one byte over changes it, unless it
    // happens to write 0xEE. It also keeps the buffer from being empty at capacity zero.
    std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1, 0xEE);
    const int32_t n =
        svg::encodeString(text.data(), static_cast<int32_t>(text.size()), out.data(), capacity, encoding, consumed);
    EXPECT_EQ(out[static_cast<size_t>(capacity)], 0xEE) << "wrote past the capacity";
    return std::string(out.begin(), out.begin() + n);
}

TEST(StringEncoding, Names)
{
    EXPECT_EQ(svg::getEncoding(nullptr), StringEncoding::UTF8);
    EXPECT_EQ(svg::getEncoding(""), StringEncoding::UTF8);
    EXPECT_EQ(svg::getEncoding("utf-16le"), StringEncoding::UCS2);
    EXPECT_EQ(svg::getEncoding("Hex"), StringEncoding::None); // compared exactly
    // Every name, and names one character off or of a name's length.
    const struct {
        const char* name;
        StringEncoding encoding;
    } cases[] = {
        {"ascii", StringEncoding::ASCII},   {"utf8", StringEncoding::UTF8},    {"utf-8", StringEncoding::UTF8},
        {"ucs2", StringEncoding::UCS2},     {"utf16le", StringEncoding::UCS2}, {"utf-16le", StringEncoding::UCS2},
        {"utf16", StringEncoding::UCS2},    {"utf-16", StringEncoding::UCS2},  {"base64", StringEncoding::Base64},
        {"binary", StringEncoding::Binary}, {"hex", StringEncoding::Hex},      {"base65", StringEncoding::None},
        {"base6", StringEncoding::None},    {"base644", StringEncoding::None}, {"utf-7", StringEncoding::None},
        {"he", StringEncoding::None},       {"hexx", StringEncoding::None},    {"ucs-2", StringEncoding::None},
        {"utf-16be", StringEncoding::None}, {"latin1", StringEncoding::None},  {" hex", StringEncoding::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(svg::getEncoding(c.name), c.encoding) << c.name;
}

// With three bytes of room, the first case writes the letter, finds two bytes left for a character
// of three and stops after one unit. UCS2 at capacity 4 does the same: the letter takes two bytes
// and the pair, which needs four, is left out whole. Binary keeps the low byte of a unit, so
// U+0141 becomes 0x41; ASCII keeps seven bits, so 0xE9 becomes 0x69.
TEST(StringEncoding, EncodersStopAtTheCapacityWithoutSplitting)
{
    struct Case {
        std::u16string text;
        StringEncoding encoding;
        int32_t capacity;
        std::string bytes;
        // Counted in UTF-16 units, so a surrogate pair counts as two. Base64 includes its padding,
        // and at capacity 2 the group AQID counts as taken in full although its third byte did not
        // fit. Hex counts whole pairs: the lone 9 in 0aFf9 is left over, which gives 4.
        int32_t consumed;
    } cases[] = {
        {u"a\u20ac", StringEncoding::UTF8, 3, "a", 1}, // U+20AC takes three bytes
        {u"a\u20ac", StringEncoding::UTF8, 4, "a\xe2\x82\xac", 2},
        {u"\U0001F600", StringEncoding::UTF8, 4, "\xf0\x9f\x98\x80", 2}, // one pair, four bytes
        {u"a\U0001F600", StringEncoding::UCS2, 4, std::string("a\0", 2), 1},
        {u"a\U0001F600", StringEncoding::UCS2, 6, std::string("a\0\x3d\xd8\x00\xde", 6), 3},
        {u"abc", StringEncoding::UCS2, 3, std::string("a\0", 2), 1},
        {u"\u00e9\u0141", StringEncoding::Binary, 8, "\xe9\x41", 2},
        {u"\u00e9\u0141", StringEncoding::ASCII, 8, "\x69\x41", 2},
        {u"AQIDBA==", StringEncoding::Base64, 8, "\x01\x02\x03\x04", 8},
        {u"AQIDBA==", StringEncoding::Base64, 2, "\x01\x02", 4},
        {u"AQ-DBA", StringEncoding::Base64, 8, "", 0},
        {u"0aFf9", StringEncoding::Hex, 8, "\x0a\xff", 4},
        {u"0aFf", StringEncoding::Hex, 1, "\x0a", 2},
        {u"0g", StringEncoding::Hex, 8, "", 0},
    };
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a count that is never set fails below.
        int32_t consumed = -1;
        EXPECT_EQ(encode(c.text, c.encoding, c.capacity, &consumed), c.bytes) << int(c.encoding) << " " << c.capacity;
        EXPECT_EQ(consumed, c.consumed) << int(c.encoding) << " " << c.capacity;
    }
}

TEST(StringEncoding, ByteLengthsBoundWhatTheEncodersWrite)
{
    // The second text mixes characters of one, two, three and four UTF-8 bytes: 10 bytes for five
    // UTF-16 units. The last starts with a high surrogate that has no partner, which the length
    // and the encoder must treat alike.
    const std::u16string texts[] = {u"", u"h\u00e9\u20ac\U0001F600", u"AQIDBA==", u"AQID", u"0aFf", u"\xd800x"};
    const StringEncoding encodings[] = {StringEncoding::ASCII,  StringEncoding::UTF8,   StringEncoding::UCS2,
                                        StringEncoding::Binary, StringEncoding::Base64, StringEncoding::Hex};
    for (const std::u16string& t : texts) {
        for (StringEncoding e : encodings) {
            const int32_t n = svg::getByteLength(t.data(), static_cast<int32_t>(t.size()), e);
            // Eight spare bytes keep the capacity from stopping the encoder, so a length that is
            // too small shows as a difference and not as a clipped result.
            const auto written = static_cast<int32_t>(encode(t, e, n + 8).size());
            // Base64 and hex lengths are from the text's length: decoding may end earlier.
            if (e == StringEncoding::Base64 || e == StringEncoding::Hex) {
                // AQIDBA== read as hex writes nothing, because Q is no hex digit, so only an upper
                // bound can hold here.
                EXPECT_LE(written, n) << int(e);
            } else {
                EXPECT_EQ(written, n) << int(e);
            }
        }
    }
}

TEST(StringEncoding, DecodersRoundTripAndKeepCutSequences)
{
    const std::string bytes("h\xc3\xa9\x00\xff\x10", 6);
    const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
    struct Case {
        StringEncoding encoding;
        // UCS2 is read low byte first: 68 C3 gives U+C368, A9 00 gives U+00A9 and FF 10 gives
        // U+10FF.
        std::u16string text;
    } cases[] = {
        {StringEncoding::Hex, u"68C3A900FF10"},
        {StringEncoding::Base64, u"aMOpAP8Q"},
        {StringEncoding::Binary, std::u16string(u"h\u00c3\u00a9\0\u00ff\x10", 6)},
        {StringEncoding::UCS2, u"\uc368\u00a9\u10ff"},
    };
    for (const Case& c : cases) {
        const int32_t capacity = svg::getCharsLength(in, 6, c.encoding);
        std::u16string out(static_cast<size_t>(capacity), u'\0');
        int32_t count = 6;
        // The string is sized by getCharsLength to give the decoder room, then cut to the number
        // of units the decoder returns.
        out.resize(static_cast<size_t>(svg::decodeString(in, count, out.data(), capacity, c.encoding)));
        EXPECT_EQ(out, c.text) << int(c.encoding);
        // And back to the same bytes.
        if (c.encoding != StringEncoding::UCS2) {
            EXPECT_EQ(encode(out, c.encoding, 16), bytes) << int(c.encoding);
        }
    }
    // A high surrogate with no room for its low half waits for more bytes.
    const uint8_t pair[] = {0x61, 0x00, 0x3d, 0xd8, 0x00, 0xde};
    char16_t out[4];
    int32_t count = 4;
    // The four bytes hold the letter and the high surrogate D83D. Only the letter comes out, and
    // count, which goes in as the bytes available, comes back as the bytes used.
    EXPECT_EQ(svg::decodeString(pair, count, out, 4, StringEncoding::UCS2), 1);
    EXPECT_EQ(count, 2);
    count = 6;
    EXPECT_EQ(svg::decodeString(pair, count, out, 4, StringEncoding::UCS2), 3);
    // A UTF-8 sequence cut by the end is left unconsumed.
    const uint8_t cut[] = {0x61, 0xe2, 0x82};
    count = 3;
    EXPECT_EQ(svg::decodeString(cut, count, out, 4, StringEncoding::UTF8), 1);
    EXPECT_EQ(count, 1);
    // Base64 writes whole groups only.
    count = 6;
    // Six bytes would need eight characters. Seven places hold one group of four, and the other
    // three stay unused.
    EXPECT_EQ(svg::decodeString(in, count, out, 7, StringEncoding::Base64), 4);
}

} // namespace

namespace {

// The single-byte decoders write what the UTF-16 ones write, also when the room runs out
// mid-way (base64 in whole groups of four, hex in pairs), on both sides of the 12-, 24- and
// 48-byte blocks and of the bytes those blocks read past their end.
TEST(StringEncoding, SingleByteDecodersMatchTheWideOnes)
{
    // The factor 37 is odd, so the first 256 bytes take each value once before the pattern
    // repeats, including those from 0x80 up.
    std::vector<uint8_t> bytes(301);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    // 299, 300 and 301 leave remainders of 2, 0 and 1 when divided by three, so the long base64
    // texts end with one pad, none and two.
    const int32_t lengths[] = {0,  1,  2,  3,  4,  5,   11,  12,  13,  15,  16,  17,  23,  24, 25,
                               27, 28, 29, 31, 47, 48,  49,  51,  52,  53,  55,  56,  57,  63, 64,
                               65, 79, 95, 96, 97, 111, 112, 113, 127, 128, 129, 299, 300, 301};
    for (StringEncoding e : {StringEncoding::ASCII, StringEncoding::Binary, StringEncoding::Base64,
                             StringEncoding::Hex}) {
        for (int32_t n : lengths) {
            const int32_t chars = svg::getCharsLength(bytes.data(), n, e);
            for (int32_t capacity : {chars, chars - 1, chars - 4, 3, 0}) {
                if (capacity < 0)
                    continue;
                std::u16string wide(static_cast<size_t>(chars) + 1, u'\0');
                int32_t count = n;
                const int32_t w = svg::decodeString(bytes.data(), count, wide.data(), capacity, e);
                std::string narrow(static_cast<size_t>(chars) + 1, '\0');
                const int32_t m = svg::decodeStringLatin1(bytes.data(), n, narrow.data(), capacity, e);
                ASSERT_EQ(m, w) << int(e) << " " << n << " " << capacity;
                // Where char is signed, a byte of 0xE9 would widen to 0xFFE9 without the step
                // through unsigned char and differ from the wide 0x00E9.
                for (int32_t i = 0; i < w; ++i)
                    ASSERT_EQ(static_cast<char16_t>(static_cast<unsigned char>(narrow[i])), wide[i])
                        << int(e) << " " << n << " " << capacity << " at " << i;
            }
        }
    }
    // Every pair of first and second bytes, the third running through all values beside each
    // second byte: every 12-bit half of a base64 group.
    std::vector<uint8_t> groups;
    // This gives 65536 groups of three bytes, so the base64 text has 262144 characters and no
    // padding.
    for (int b0 = 0; b0 < 256; ++b0)
        for (int b1 = 0; b1 < 256; ++b1)
            groups.insert(groups.end(), {uint8_t(b0), uint8_t(b1), uint8_t(b0 ^ (b1 >> 4))});
    const auto n = static_cast<int32_t>(groups.size());
    const int32_t chars = svg::getCharsLength(groups.data(), n, StringEncoding::Base64);
    std::u16string wide(static_cast<size_t>(chars), u'\0');
    int32_t count = n;
    ASSERT_EQ(svg::decodeString(groups.data(), count, wide.data(), chars, StringEncoding::Base64), chars);
    std::string narrow(static_cast<size_t>(chars), '\0');
    ASSERT_EQ(svg::decodeStringLatin1(groups.data(), n, narrow.data(), chars, StringEncoding::Base64), chars);
    EXPECT_TRUE(std::equal(narrow.begin(), narrow.end(), wide.begin(),
                           [](char a, char16_t b) { return static_cast<char16_t>(static_cast<unsigned char>(a)) == b; }));
    char out[4];
    // Both encodings can yield units above 0xFF, which one byte cannot hold. The refusal is -1, so
    // it differs from an empty result.
    EXPECT_EQ(svg::decodeStringLatin1(bytes.data(), 3, out, 4, StringEncoding::UTF8), -1);
    EXPECT_EQ(svg::decodeStringLatin1(bytes.data(), 3, out, 4, StringEncoding::UCS2), -1);
}

} // namespace

namespace {

// Received bytes cut anywhere decode as the whole stream does: a cut character waits.
TEST(StringEncoding, ChunksCutInsideACharacterDecodeAsTheWhole)
{
    struct Case {
        StringEncoding encoding;
        std::string bytes;
        // Ascending byte offsets from the start, not piece lengths: 1 and 4 cut hello into h, ell
        // and o. Padding may come from the final call alone, since h encoded on its own would put
        // pads in the middle of the text.
        std::vector<size_t> cuts;
        std::u16string whole;
    } const cases[] = {
        {StringEncoding::UTF8, "a\xE2\x82\xAC" "b", {2}, u"a\u20ACb"},
        {StringEncoding::UTF8, "\xF0\x9F\x98\x80", {1, 2, 3}, u"\U0001F600"},
        {StringEncoding::UCS2, std::string("A\0B\0", 4), {1, 3}, u"AB"},
        {StringEncoding::Base64, "hello", {1, 4}, u"aGVsbG8="},
        {StringEncoding::Hex, "\x01\xFF", {1}, u"01FF"},
    };
    for (const Case& c : cases) {
        // One decoder serves the whole case, because it carries the bytes of a cut character from
        // one call to the next, and out gathers the text of all its calls.
        svg::ChunkDecoder decoder(c.encoding);
        std::u16string out;
        size_t at = 0;
        for (size_t cut : c.cuts) {
            decoder.decode(reinterpret_cast<const uint8_t*>(c.bytes.data()) + at, static_cast<int32_t>(cut - at), out);
            at = cut;
        }
        decoder.decode(reinterpret_cast<const uint8_t*>(c.bytes.data()) + at, static_cast<int32_t>(c.bytes.size() - at),
                       out, true);
        EXPECT_TRUE(out == c.whole) << static_cast<int>(c.encoding) << " " << out.size();
    }
}

} // namespace
