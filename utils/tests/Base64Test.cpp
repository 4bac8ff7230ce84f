/*
 * Runs the standard and the URL-safe Base64 functions over fixed vectors, unclean input and random
 * bytes. The URL-safe form differs in two characters and in carrying no padding, so each case
 * holds a separate expectation for it.
 */
#include "utils/Base64.h"

#include <gtest/gtest.h>

#include <random>

namespace {

struct Vector {
    std::string bytes, standard, urlSafe;
};

// RFC 4648 section 10, plus bytes that differ between the two alphabets.
const Vector kVectors[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xFB\xFF", "+/8=", "-_8"},
    {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    {"\xFF\xFF\xFE", "///+", "___-"},
};

}  // namespace

TEST(Base64Test, encodesAndDecodesTheRFCVectors)
{
    for (const Vector& v : kVectors) {
        EXPECT_EQ(qov::base64Encode(v.bytes.data(), v.bytes.size()), v.standard);
        EXPECT_EQ(qov::base64EncodeURLSafe(v.bytes.data(), v.bytes.size()), v.urlSafe);
        EXPECT_EQ(qov::base64DecodeUTF8(v.standard.data(), v.standard.size()), v.bytes);
        EXPECT_EQ(qov::base64DecodeURLSafeUTF8(v.urlSafe.data(), v.urlSafe.size()), v.bytes);
        auto bytes = qov::base64Decode(v.standard.data(), v.standard.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), v.bytes);
        bytes = qov::base64DecodeURLSafe(v.urlSafe.data(), v.urlSafe.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), v.bytes);
    }
}

TEST(Base64Test, decodingDropsCharactersOutsideTheAlphabet)
{
    // Unlike in Vector, both later fields are decoded bytes: what each decoder makes of the same
    // input. Leftover bits short of a byte are dropped, so "Z" (6 bits) gives nothing and "Zm8"
    // (18 bits) gives two bytes.
    struct Case {
        std::string in, standard, urlSafe;
    } cases[] = {
        {"Zm9v YmFy\r\n", "foobar", "foobar"},
        {"Zm8", "fo", "fo"},
        {"Z", "", ""},
        {"====", "", ""},
        {"-_8", "", "\xFB\xFF"},  // the standard decoder keeps only "8"
        {"+/8=", "\xFB\xFF", ""},
        {std::string("Zm\xC3\xA9\0" "9v", 7), "foo", "foo"},
        {"Zm9=v", "foo", "foo"},  // padding in the middle is dropped too
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qov::base64DecodeUTF8(c.in.data(), c.in.size()), c.standard) << c.in;
        EXPECT_EQ(qov::base64DecodeURLSafeUTF8(c.in.data(), c.in.size()), c.urlSafe) << c.in;
    }
}

TEST(Base64Test, randomBytesRoundTripInBothAlphabets)
{
    // The fixed seed makes a failing length repeat with the same bytes.
    std::mt19937 rng(7);
    for (size_t n = 0; n < 100; ++n) {
        std::string bytes(n, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        std::string s = qov::base64Encode(bytes.data(), n);
        // Each started group of three bytes takes four characters: n = 4 gives (4 + 2) / 3 * 4 =
        // 8.
        EXPECT_EQ(s.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(qov::base64DecodeUTF8(s.data(), s.size()), bytes);
        std::string u = qov::base64EncodeURLSafe(bytes.data(), n);
        // Without padding, a remainder of one byte saves two characters and a remainder of two
        // saves one: n = 4 gives 6, n = 5 gives 7.
        EXPECT_EQ(u.size(), s.size() - (n % 3 == 1 ? 2 : n % 3 == 2 ? 1 : 0));
        EXPECT_EQ(u.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(qov::base64DecodeURLSafeUTF8(u.data(), u.size()), bytes);
    }
}
