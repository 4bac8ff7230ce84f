// The attribute readers' own decimal path must give strtod_l's and strtof_l's results bit for
// bit, end pointer included, under a decimal-comma process locale as well.
#include "device/svglib/style/internal/CNumber.h"

#include <bit>
#include <cerrno>
#include <cfenv>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "device/svglib/dom/tests/CommaLocale.h"

using namespace svg::internal;

namespace {

// Adds nothing to the base fixture; the class exists so that these tests run inside the base's
// locale set-up under a suite name of their own.
class CNumberTest : public CommaLocaleTest {};

// Both readers against the C library, on one text.
void expectSameAsTheCLibrary(const std::string& text)
{
    // The four end pointers below point into this one buffer, so they can be compared as offsets
    // from s.
    const char* s = text.c_str();
    char* wantEnd = nullptr;
    char* gotEnd = nullptr;
    const double want = strtod_l(s, &wantEnd, cLocale());
    const double got = strtodC(s, &gotEnd);
    // Bits are compared because == would let -0 pass for 0 and would fail two identical NaNs.
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << '"' << text << "\" " << got << " vs " << want;
    EXPECT_EQ(gotEnd - s, wantEnd - s) << '"' << text << '"';
    char* wantEndF = nullptr;
    char* gotEndF = nullptr;
    // The float is read from the text again, not narrowed from the double: rounding twice can land
    // on a different float when the decimal lies very close to the midpoint between two floats.
    const float wantF = strtof_l(s, &wantEndF, cLocale());
    const float gotF = strtofC(s, &gotEndF);
    EXPECT_EQ(std::bit_cast<uint32_t>(gotF), std::bit_cast<uint32_t>(wantF)) << '"' << text << "\" " << gotF << " vs " << wantF;
    EXPECT_EQ(gotEndF - s, wantEndF - s) << '"' << text << '"';
}

TEST_F(CNumberTest, trickyTextsReadAsTheCLibraryReadsThem)
{
    // Many entries sit on a rounding boundary: 16777217 is 2^24 + 1, the first integer a float
    // cannot hold, and 9007199254740993 is 2^53 + 1, the same for a double. The no-break space
    // entry is split into two literals because a hex escape would otherwise take the following 1
    // as another hex digit.
    const char* const texts[] = {
        // plain forms the own path takes
        "0", "-0", "+0", "-0.0", "0.", ".5", "-.5", "5.", "1", "12.5", "-12.5e1", "1e3", "1E3", "1e-3", "1e+3",
        "0.1", "0.2", "0.3", "0.7", "3.14159", "1920", "1080.25", "123456789", "0.000123", "000123.4500",
        "16777216", "16777217", "16777218", "0.1f", "2.5px", "10%", "1,5", "7.0e-0",
        // exact-power and mantissa limits
        "9007199254740992", "9007199254740993", "9007199254740991e1", "1e22", "1e23", "1e-22", "1e-23",
        "4.35e10", "1e10", "1e11", "1e-10", "1e-11", "3e38", "1234567e-10", "1234567890123456789",
        "12345678901234567890", "0.1234567890123456789", "0.12345678901234567890", "9999999999999999999",
        // exponents that are not part of the number
        "1e", "1E", "1e+", "1e-", "1e+x", "1.e", ".e1", "1ee2", "1e1.5", "1e-0", "1e00000000000000000003",
        // range
        "1e400", "-1e400", "1e-400", "4.9e-324", "2.4703282292062327e-324", "2.2250738585072011e-308",
        "1.17549435e-38", "1.4e-45", "7e-46", "3.4028235e38", "3.4028236e38", "0e99999", "-0e-99999",
        "179769313486231580793728971405303415079934132710037826936173778980444968292764750946649017977587207",
        // others the C library keeps
        "", ".", "-", "+", "-.", "e5", " 1", "\t2.5", "\n-3", "0x10", "0X1p3", "-0x1.8p1", "0x", "0xg", "00x1",
        "inf", "-INF", "infinity", "nan", "NaN(123)", "-nan", "+.e", "..5", "5..", "1.2.3", "--1", "+-1",
        "\xc2\xa0" "1", "1\xc2\xa0",
    };
    for (const char* t : texts)
        expectSameAsTheCLibrary(t);
}

TEST_F(CNumberTest, randomTextsOverTheNumberAlphabetReadAsTheCLibraryReadsThem)
{
    // Repeated characters weigh the draw: 0, 1 and the dot come up more often than the other
    // characters, so more of the texts look like numbers.
    static const char kAlphabet[] = "0123456789000111...eE+-x ";
    std::mt19937 rng(50);
    // sizeof counts the terminating NUL and the distribution includes its upper bound: 26 bytes
    // give a last index of 24, the space. A drawn NUL would cut the text short in c_str().
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    std::uniform_int_distribution<int> length(1, 24);
    for (int i = 0; i < 200000; ++i) {
        std::string t;
        const int n = length(rng);
        for (int k = 0; k < n; ++k)
            t += kAlphabet[pick(rng)];
        expectSameAsTheCLibrary(t);
        // EXPECT failures do not stop the loop, so leaving here keeps one mismatch from turning
        // into thousands of reports.
        if (HasFailure())
            return;
    }
}

TEST_F(CNumberTest, randomNumbersNearTheLimitsReadAsTheCLibraryReadsThem)
{
    // Digits up to the mantissa limits, exponents across the exact powers and past them.
    std::mt19937_64 rng(2026);
    for (int i = 0; i < 200000; ++i) {
        // The random shift of 0 to 63 spreads the mantissa over all bit lengths; unshifted 64-bit
        // values would nearly all have 19 or 20 digits.
        const uint64_t mantissa = rng() >> (rng() % 64);
        // Gives -35 to 34, which passes 10^22, the largest power of ten a double holds exactly, on
        // both sides.
        const int exponent = static_cast<int>(rng() % 70) - 35;
        const int point = static_cast<int>(rng() % 21);
        std::string digits = std::to_string(mantissa);
        // point counts the digits after the dot, so 12345 with 2 becomes 123.45. With 0, or with
        // no digit left in front, the number stays an integer.
        if (point > 0 && point < static_cast<int>(digits.size()))
            digits.insert(digits.size() - point, ".");
        const std::string t = (rng() % 2 ? "-" : "") + digits + "e" + std::to_string(exponent);
        expectSameAsTheCLibrary(t);
        if (HasFailure())
            return;
    }
}

void expectSameIntegerAsTheCLibrary(const std::string& text)
{
    const char* s = text.c_str();
    char* wantEnd = nullptr;
    char* gotEnd = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an ERANGE from an earlier
    // text would otherwise leak into this comparison.
    errno = 0;
    const long want = strtol_l(s, &wantEnd, 10, cLocale());
    // Saved before the second call, which reports through the same errno. With a 64-bit long,
    // 9223372036854775807 and 9223372036854775808 return the same value and differ only here.
    const int wantErrno = errno;
    errno = 0;
    const long got = strtolC(s, &gotEnd);
    EXPECT_EQ(got, want) << '"' << text << '"';
    EXPECT_EQ(gotEnd - s, wantEnd - s) << '"' << text << '"';
    EXPECT_EQ(errno, wantErrno) << '"' << text << '"';
}

TEST_F(CNumberTest, integersReadAsTheCLibraryReadsThem)
{
    for (const char* t : {"0", "-0", "+7", "12", "-12", "007", "12px", "1.5", "1e3", "0x10", "", "-", "+", " 5",
                          "\t-5", "999999999999999999", "-999999999999999999", "9223372036854775807",
                          "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
                          "123456789012345678901234", "--1", "+-1", "a1"})
        expectSameIntegerAsTheCLibrary(t);
    std::mt19937 rng(18);
    static const char kAlphabet[] = "0123456789999-+ x";
    std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
    for (int i = 0; i < 100000; ++i) {
        std::string t;
        // Up to 22 characters, with extra nines in the alphabet, reach past the 19 digits of the
        // largest 64-bit value, so overflow comes up as well.
        const int n = 1 + static_cast<int>(rng() % 22);
        for (int k = 0; k < n; ++k)
            t += kAlphabet[pick(rng)];
        expectSameIntegerAsTheCLibrary(t);
        if (HasFailure())
            return;
    }
}

TEST_F(CNumberTest, theOwnPathFollowsTheRoundingMode)
{
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        ASSERT_EQ(std::fesetround(mode), 0);
        // Inexact values, since exact ones read alike in every mode. The negative ones matter:
        // upward rounding moves -0.1 towards zero, so a reader that rounds the magnitude upward
        // and then adds the sign gives the wrong neighbour.
        for (const char* t : {"0.1", "-0.1", "0.3", "1e-7", "3.14159", "-2.7e-5", "16777217", "9007199254740993"})
            expectSameAsTheCLibrary(t);
        // The rounding mode outlives the test body and would change the floating-point results of
        // later tests on this thread.
        std::fesetround(FE_TONEAREST);
    }
}

} // namespace
