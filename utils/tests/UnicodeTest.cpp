#include "utils/Unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using U16 = std::vector<unsigned short>;
using U32 = std::vector<unsigned int>;

U16 to16(const std::string& s)
{
    UTF16String out;
    utf8To16N(s.data(), static_cast<int>(s.size()), out);
    return U16(out.begin(), out.end());
}

U32 toUCS4(const std::string& s)
{
    U32 out(s.size() + 1);
    int n = utf8ToUCS4N(s.data(), static_cast<int>(s.size()), out.data(), false);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Straightforward decoder written from the rules, to check the optimised one against.
template <bool Wide16>
std::vector<unsigned> referenceDecode(const std::string& s)
{
    std::vector<unsigned> out;
    auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    auto at = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])); };
    for (size_t i = 0; i < s.size();) {
        unsigned b = at(i);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
        } else if (b < 0xC0) {
            ++i;
        } else if (b < 0xE0) {
            if (!cont(i + 1)) {
                out.push_back('?');
                ++i;
                continue;
            }
            unsigned c = (b & 0x1F) << 6 | (at(i + 1) & 0x3F);
            out.push_back(c < 0x80 ? '?' : c);
            i += 2;
        } else if (b < 0xF0) {
            if (!cont(i + 1) || !cont(i + 2)) {
                out.push_back('?');
                ++i;
                continue;
            }
            unsigned c = (b & 0x0F) << 12 | (at(i + 1) & 0x3F) << 6 | (at(i + 2) & 0x3F);
            out.push_back(c < 0x800 ? '?' : c);
            i += 3;
        } else {
            unsigned c = 0;
            bool ok = b < 0xF8 && cont(i + 1) && cont(i + 2) && cont(i + 3);
            if (ok) {
                c = (b & 7) << 18 | (at(i + 1) & 0x3F) << 12 | (at(i + 2) & 0x3F) << 6 | (at(i + 3) & 0x3F);
                i += 4;
            } else {
                ++i;
            }
            if (ok && c >= 0x10000 && c <= 0x10FFFF) {
                if (Wide16) {
                    out.push_back(0xD800 + ((c - 0x10000) >> 10));
                    out.push_back(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    out.push_back(c);
                }
            } else {
                out.push_back('?');
                if (Wide16)
                    out.push_back('?');
            }
        }
    }
    return out;
}

struct DecodeCase {
    const char* name;
    std::string in;
    U16 utf16;
    U32 ucs4;
    bool valid;
};

const DecodeCase kDecodeCases[] = {
    {"ascii", "Ab", {0x41, 0x62}, {0x41, 0x62}, true},
    {"twoByte", "\x41\xC3\xA9", {0x41, 0xE9}, {0x41, 0xE9}, true},
    {"leadWithoutContinuation", "\xC3\x41", {'?', 0x41}, {'?', 0x41}, false},
    {"overlongTwoByte", "\xC0\x80", {'?'}, {'?'}, false},
    {"overlongThreeByte", "\xE0\x80\xAF", {'?'}, {'?'}, false},
    {"threeByte", "\xE2\x82\xAC", {0x20AC}, {0x20AC}, true},
    {"threeByteMissingSecond", "\xE2\x82\x41", {'?', 0x41}, {'?', 0x41}, false},
    {"fourByte", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, {0x1F600}, true},
    {"fourByteMax", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}, {0x10FFFF}, true},
    {"aboveMax", "\xF4\x90\x80\x80", {'?', '?'}, {'?'}, false},
    {"overlongFourByte", "\xF0\x8F\xBF\xBF", {'?', '?'}, {'?'}, false},
    {"fourByteCut", "\xF0\x9F\x98", {'?', '?'}, {'?'}, false},
    {"leadF8", "\xF8\x41", {'?', '?', 0x41}, {'?', 0x41}, false},
    {"leadFF", "\xFF", {'?', '?'}, {'?'}, false},
    {"surrogateKept", "\xED\xA0\x80", {0xD800}, {0xD800}, true},
    {"strayContinuation", "a\x80z", {'a', 'z'}, {'a', 'z'}, true},
    {"cutAtEnd", "\xE2\x82", {'?'}, {'?'}, false},
    {"nulInsideCountedInput", std::string("a\0b", 3), {'a', 0, 'b'}, {'a', 0, 'b'}, true},
};

class UnicodeDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

}  // namespace

TEST_P(UnicodeDecodeTest, decodesByTheReplacementRules)
{
    const DecodeCase& c = GetParam();
    const int n = static_cast<int>(c.in.size());
    EXPECT_EQ(to16(c.in), c.utf16);
    EXPECT_EQ(toUCS4(c.in), c.ucs4);
    EXPECT_EQ(isValidUTF8N(c.in.data(), n), c.valid);
    // The measure is an upper bound of what is written.
    EXPECT_GE(utf8NumWords(c.in.data(), n), static_cast<int>(c.utf16.size()));
    EXPECT_GE(utf8NumCodePoints(c.in.data(), n), static_cast<int>(c.ucs4.size()));
    if (c.in.find('\0') == std::string::npos) {
        std::vector<unsigned short> z(c.in.size() * 2 + 2, 0xFFFF);
        int w = utf8To16Z(c.in.c_str(), z.data(), true);
        EXPECT_EQ(U16(z.begin(), z.begin() + w), c.utf16);
        EXPECT_EQ(z[static_cast<size_t>(w)], 0);
        EXPECT_EQ(isValidUTF8Z(c.in.c_str()), c.valid);
        UCS4String s;
        utf8ToUCS4Z(c.in.c_str(), s);
        EXPECT_EQ(U32(s.begin(), s.end()), c.ucs4);
        // The resumable zero-terminated forms walk the text without measuring it first.
        const char* p = c.in.c_str();
        std::vector<unsigned short> m(c.in.size() * 2 + 2);
        int wm = utf8To16MaxZ(p, m.data(), static_cast<int>(m.size()));
        EXPECT_EQ(U16(m.begin(), m.begin() + wm), c.utf16);
        EXPECT_EQ(*p, '\0');
        p = c.in.c_str();
        std::vector<unsigned> m4(c.in.size() + 1);
        int w4 = utf8ToUCS4MaxZ(p, m4.data(), static_cast<int>(m4.size()));
        EXPECT_EQ(U32(m4.begin(), m4.begin() + w4), c.ucs4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnicodeDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UnicodeTest, truncatedSequenceIsReplacedOrHeldBackForTheNextBlock)
{
    const char in[] = "\xE2\x82";
    unsigned short out[4] = {};

    const char* p = in;
    int count = 2;
    EXPECT_EQ(utf8To16MaxNW(p, count, out, 4), 0);
    EXPECT_EQ(p, in);
    EXPECT_EQ(count, 2);

    p = in;
    count = 2;
    EXPECT_EQ(utf8To16MaxN(p, count, out, 4), 1);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(p, in + 2);
    EXPECT_EQ(count, 0);

    // Held back after the text before it, then completed from the next block.
    std::string stream = "ab\xE2\x82\xAC";
    p = stream.data();
    count = 4;
    EXPECT_EQ(utf8To16MaxNW(p, count, out, 4), 2);
    EXPECT_EQ(p, stream.data() + 2);
    EXPECT_EQ(count, 2);
    count += 1;
    EXPECT_EQ(utf8To16MaxNW(p, count, out, 4), 1);
    EXPECT_EQ(out[0], 0x20AC);
    EXPECT_EQ(count, 0);
}

TEST(UnicodeTest, boundedConversionNeverSplitsACharacter)
{
    const std::string smile = "\xF0\x9F\x98\x80";
    unsigned short out[2] = {};
    const char* p = smile.c_str();
    EXPECT_EQ(utf8To16MaxZ(p, out, 1), 0);
    EXPECT_EQ(p, smile.c_str());
    EXPECT_EQ(utf8To16MaxZ(p, out, 2), 2);
    EXPECT_EQ(*p, '\0');

    // A replacement for a 0xF0+ lead is two units and needs room for both.
    const std::string bad = "\xF8";
    p = bad.c_str();
    EXPECT_EQ(utf8To16MaxZ(p, out, 1), 0);

    const unsigned short pair[] = {0xD83D, 0xDE00, 'x', 0};
    const unsigned short* q = pair;
    char bytes[8];
    int count = 3;
    EXPECT_EQ(utf16To8MaxN(q, count, bytes, 3), 0);
    EXPECT_EQ(q, pair);
    EXPECT_EQ(utf16To8MaxN(q, count, bytes, 4), 4);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::string(bytes, 4), "\xF0\x9F\x98\x80");

    const unsigned euro[] = {0x20AC, 'a', 0};
    const unsigned* r = euro;
    EXPECT_EQ(ucs4ToUTF8MaxZ(r, bytes, 2), 0);
    EXPECT_EQ(ucs4ToUTF8MaxZ(r, bytes, 4), 4);
    EXPECT_EQ(*r, 0u);
}

TEST(UnicodeTest, encodesUTF16DroppingUnpairedSurrogates)
{
    struct Case {
        U16 in;
        std::string out;
    } cases[] = {
        {{0xD800, 0x0041}, "A"},
        {{0x0041, 0xD800}, "A"},
        {{0xDC00, 0x0042}, "B"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0x7F, 0x80, 0x7FF, 0x800, 0xFFFF}, "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        const int n = static_cast<int>(c.in.size());
        std::string s = "previous contents";
        utf16To8N(c.in.data(), n, s);
        EXPECT_EQ(s, c.out);
        EXPECT_EQ(utf16NumBytes(c.in.data(), n), static_cast<int>(c.out.size()));
        U16 z = c.in;
        z.push_back(0);
        std::string sz;
        utf16To8Z(z.data(), sz);
        EXPECT_EQ(sz, c.out);
    }
    const unsigned short smile[] = {0xD83D, 0xDE00, 0xDC00, 'a'};
    EXPECT_EQ(utf16NumCodePoints(smile, 4), 3);  // the pair counts 2, the lone low 0
    EXPECT_EQ(utf16Peek(smile), 0x1F600u);
    EXPECT_EQ(utf16Peek(smile + 2), 0u);
    EXPECT_EQ(utf16Peek(smile + 3), unsigned('a'));
}

TEST(UnicodeTest, encodesUCS4DroppingSurrogatesAndValuesAboveTheRange)
{
    const unsigned top = 0x10FFFF, over = 0x110000;
    EXPECT_EQ(ucs4NumBytes(&top, 1), 4);
    EXPECT_EQ(ucs4NumBytes(&over, 1), 0);
    EXPECT_EQ(ucs4NumWords(&top, 1), 2);
    EXPECT_EQ(ucs4NumWords(&over, 1), 0);

    const unsigned in[] = {'a', 0xD800, 0x110000, 0xE9, 0x10FFFF, 0};
    std::string s;
    EXPECT_EQ(ucs4ToUTF8Z(in, s), 7);
    EXPECT_EQ(s, "a\xC3\xA9\xF4\x8F\xBF\xBF");
    EXPECT_EQ(ucs4NumBytes(in), 1 + 3 + 0 + 2 + 4);  // the surrogate is measured as 3

    // The lone surrogate decoded from UTF-8 disappears on the way back.
    UCS4String u;
    utf8ToUCS4Z("\xED\xA0\x80", u);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0], 0xD800u);
    ucs4ToUTF8N(u.data(), 1, s);
    EXPECT_EQ(s, "");
}

TEST(UnicodeTest, singleCharacterHelpers)
{
    EXPECT_EQ(utf8Peek("\xC3\xA9"), 0xE9u);
    EXPECT_EQ(utf8Peek("\xC0\x80"), 0u);
    EXPECT_EQ(utf8Peek("\xED\xA0\x80"), 0xD800u);
    EXPECT_EQ(utf8Peek("\xF0\x9F\x98\x80"), 0x1F600u);
    EXPECT_EQ(utf8Peek("\xF4\x90\x80\x80"), 0u);
    EXPECT_EQ(utf8Peek("\xE2\x82"), 0u);
    EXPECT_EQ(utf8Peek("\x80"), 0u);

    const char* t = "a\xC3\xA9\x80z";
    EXPECT_EQ(utf8Next(t), t + 1);
    EXPECT_EQ(utf8Next(t + 1), t + 4);  // the stray continuation belongs to the character before
    EXPECT_EQ(utf8Next(t + 5), t + 5);

    std::string s;
    for (unsigned cp : {0x41u, 0x0u, 0xE9u, 0x20ACu, 0xD800u, 0xDFFFu, 0x1F600u, 0x110000u})
        utf8Append(cp, s);
    EXPECT_EQ(s, std::string("A\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 11));

    UTF16String u;
    for (unsigned cp : {0x41u, 0xD800u, 0x1F600u, 0x110000u})
        utf16Append(cp, u);
    EXPECT_EQ(U16(u.begin(), u.end()), (U16{0x41, 0xD800, 0xD83D, 0xDE00}));
}

TEST(UnicodeTest, measuresCountLeadBytes)
{
    const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80";
    EXPECT_EQ(utf8NumCodePoints(s.c_str()), 4);
    EXPECT_EQ(utf8NumWords(s.c_str()), 5);
    EXPECT_EQ(utf8NumWords(s.data(), 0), 0);
    EXPECT_EQ(utf8NumWords(s.data(), -3), 0);
    // Long enough for the eight-byte steps, with leads straddling their edges.
    std::string longer;
    for (int i = 0; i < 13; ++i)
        longer += s;
    EXPECT_EQ(utf8NumCodePoints(longer.c_str()), 13 * 4);
    EXPECT_EQ(utf8NumWords(longer.data(), static_cast<int>(longer.size())), 13 * 5);
}

TEST(UnicodeTest, allocatingFormsTerminateAndReportTheLength)
{
    int len = -1;
    unsigned short* w = utf8To16AllocZ("a\xF0\x9F\x98\x80", &len);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(w[3], 0);
    std::free(w);

    const unsigned short ex[] = {0xE9, 'x', 0};
    char* b = utf16To8AllocZ(ex, &len);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "\xC3\xA9x");
    EXPECT_EQ(len, 3);
    std::free(b);

    const unsigned cps[] = {0xE9, 'x'};
    b = ucs4ToUTF8AllocN(cps, 2, &len, false);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(b, static_cast<size_t>(len)), "\xC3\xA9x");
    std::free(b);

    unsigned* u = utf8ToUCS4AllocN("\xC3\xA9x", 3, &len, true);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(len, 2);
    EXPECT_EQ(u[0], 0xE9u);
    EXPECT_EQ(u[2], 0u);
    std::free(u);

    // Empty input still gives a block (an empty text, not a failure).
    u = utf8ToUCS4AllocN("", 0, &len, false);
    EXPECT_NE(u, nullptr);
    EXPECT_EQ(len, 0);
    std::free(u);
}

TEST(UnicodeTest, randomBytesMatchTheReferenceInEveryForm)
{
    std::mt19937 rng(1234);
    // Weighted towards ASCII runs and valid sequences so that every path (16-byte ASCII steps
    // included) meets malformed bytes at every offset.
    const std::vector<std::string> pieces = {"a", "0123456789abcdef", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                             "\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\xFF", "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80", "\xC0\x80"};
    for (int round = 0; round < 300; ++round) {
        std::string s;
        int parts = static_cast<int>(rng() % 60);
        for (int i = 0; i < parts; ++i)
            s += (rng() % 3 == 0) ? std::string(1, static_cast<char>(rng() % 255 + 1)) : pieces[rng() % pieces.size()];
        const int n = static_cast<int>(s.size());
        auto ref16 = referenceDecode<true>(s);
        auto ref32 = referenceDecode<false>(s);
        U16 got16 = to16(s);
        ASSERT_EQ(std::vector<unsigned>(got16.begin(), got16.end()), ref16) << round;
        U32 got32 = toUCS4(s);
        ASSERT_EQ(std::vector<unsigned>(got32.begin(), got32.end()), ref32) << round;
        ASSERT_LE(ref16.size(), static_cast<size_t>(utf8NumWords(s.data(), n)));

        // Piecewise bounded conversion gives the same units.
        for (int cap : {2, 3, 17}) {  // a pair needs two units, so 1 could stall
            std::vector<unsigned> pieced;
            const char* p = s.data();
            int left = n;
            std::vector<unsigned short> buf(static_cast<size_t>(cap));
            for (int guard = 0; left > 0 && guard < n + 2; ++guard) {
                int w = utf8To16MaxN(p, left, buf.data(), cap);
                pieced.insert(pieced.end(), buf.begin(), buf.begin() + w);
            }
            ASSERT_EQ(left, 0);
            ASSERT_EQ(pieced, ref16) << round << " cap " << cap;
        }

        // Back to UTF-8 and again to UTF-16 is stable (lone surrogates aside).
        std::string back;
        utf16To8N(got16.data(), static_cast<int>(got16.size()), back);
        ASSERT_TRUE(isValidUTF8N(back.data(), static_cast<int>(back.size())));
        std::string again;
        U16 twice = to16(back);
        utf16To8N(twice.data(), static_cast<int>(twice.size()), again);
        ASSERT_EQ(again, back);
    }
}

TEST(UnicodeTest, randomUnitsEncodeLikeTheReference)
{
    std::mt19937 rng(99);
    const unsigned short sample[] = {'a', 'z', 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF};
    for (int round = 0; round < 300; ++round) {
        U16 in;
        int n = static_cast<int>(rng() % 80);
        for (int i = 0; i < n; ++i) {
            int run = (rng() % 4 == 0) ? 20 : 1;  // ASCII runs reach the 16-unit steps
            for (int k = 0; k < run; ++k)
                in.push_back(run > 1 ? static_cast<unsigned short>('A' + k) : sample[rng() % std::size(sample)]);
        }
        std::string ref;
        for (size_t i = 0; i < in.size(); ++i) {
            unsigned u = in[i];
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
                utf8Append((((u & 0x3FF) << 10) | (in[i + 1] & 0x3FFu)) + 0x10000, ref);
                ++i;
            } else {
                utf8Append(u, ref);  // drops lone surrogates
            }
        }
        std::string got;
        utf16To8N(in.data(), static_cast<int>(in.size()), got);
        ASSERT_EQ(got, ref) << round;
        ASSERT_EQ(utf16NumBytes(in.data(), static_cast<int>(in.size())), static_cast<int>(ref.size()));
    }
}

TEST(UnicodeTest, longTextsConvertWholeThroughTheStringForms)
{
    std::string s;
    for (int i = 0; i < 700; ++i)
        s += "x\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    UTF16String w;
    EXPECT_EQ(utf8To16Z(s.c_str(), w), 700 * 5);
    std::string back;
    utf16To8N(w.data(), static_cast<int>(w.size()), back);
    EXPECT_EQ(back, s);
    UCS4String u;
    EXPECT_EQ(utf8ToUCS4Z(s.c_str(), u), 700 * 4);
    ucs4ToUTF8N(u.data(), static_cast<int>(u.size()), back);
    EXPECT_EQ(back, s);
}

TEST(UnicodeTest, truncateKeepsWholeCharacters)
{
    const std::string three = "a\xC3\xA9\xE2\x82\xAC";
    EXPECT_EQ(truncateUTF8(three, 3, "..."), three);
    EXPECT_EQ(truncateUTF8(three, 2, "..."), "a\xC3\xA9...");
    EXPECT_EQ(truncateUTF8(three, 1), "a");
    EXPECT_EQ(truncateUTF8(three, 0, "~"), "~");
    EXPECT_EQ(truncateUTF8(std::string(three), 2, nullptr), "a\xC3\xA9");
    EXPECT_EQ(truncateUTF8(std::string(), 0, "..."), "");
}
