/*
 * Checks key codes against their text in both directions, the splitting of modifier words from a
 * key, the translation to Windows virtual key codes and a filter on HID usages. A character key
 * has its Unicode code point as its code, while named keys start at 0x110000, just above the last
 * code point 0x10FFFF, so the two ranges cannot collide. Tables of cases drive the parameterized
 * tests; plain tests cover the round trips and the filter.
 */
#include "device/svglib/dom/KeyIdentifier.h"

#include <gtest/gtest.h>

namespace {

using namespace svg;

struct PrintCase {
    int32_t code;
    const char* text;
};

class KeyIdentifierPrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(KeyIdentifierPrintTest, printsTheCodeAsItsKeyIdentifier)
{
    EXPECT_EQ(getKeyIdentifierString(GetParam().code), GetParam().text);
}

// Character codes print with at least four hex digits, so 0x9 gives "U+0009" while 0x1F600 keeps
// its five. Named keys are consecutive: F24 is F1 + 23, 0x11001E + 0x17 = 0x110035. One past the
// last name, 0x11006D, and a negative code print as an empty string.
INSTANTIATE_TEST_SUITE_P(Codes, KeyIdentifierPrintTest,
                         ::testing::Values(PrintCase{0x41, "U+0041"}, PrintCase{0x1F600, "U+1F600"},
                                           PrintCase{0x9, "U+0009"}, PrintCase{0, "U+0000"},
                                           PrintCase{0x11001A, "Enter"}, PrintCase{0x110000, "Accept"},
                                           PrintCase{0x11001E, "F1"}, PrintCase{0x110035, "F24"},
                                           PrintCase{0x11005E, "Scroll"}, PrintCase{0x110068, "Win"},
                                           PrintCase{0x11006C, "Separator"}, PrintCase{0x11006D, ""},
                                           PrintCase{-1, ""}));

struct ParseCase {
    const char* text;
    int32_t code;
};

class KeyIdentifierParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KeyIdentifierParseTest, parsesTheTextToItsCode)
{
    EXPECT_EQ(getKeyIdentifierFromString(GetParam().text), GetParam().code) << GetParam().text;
}

// A U+ text with a bad digit, too many digits, zero or a value above 0x10FFFF is not refused: it
// falls back to its first character, U, hence 0x55. The same fallback upper-cases, so "abc" gives
// 0x41, and "enter" gives E because key names are case-sensitive. Only an empty text or a lone
// control character gives -1 here.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyIdentifierParseTest,
    ::testing::Values(ParseCase{"u+1f600", 0x1F600}, ParseCase{"U+0041", 0x41}, ParseCase{"U+10FFFF", 0x10FFFF},
                      ParseCase{"U+0000", 0x55}, ParseCase{"U+1234567", 0x55}, ParseCase{"U+110000", 0x55},
                      ParseCase{"U+12G4", 0x55}, ParseCase{"Enter", 0x11001A}, ParseCase{"ScrollLock", 0x11005E},
                      ParseCase{"OS", 0x110068}, ParseCase{"Tab", 0x9}, ParseCase{"Euro", 0x20AC},
                      ParseCase{"enter", 0x45}, ParseCase{"a", 0x41}, ParseCase{"abc", 0x41}, ParseCase{"", -1},
                      ParseCase{"\t", -1}, ParseCase{"\xc3\xa9", 0xE9}, ParseCase{"\xf0\x9f\x98\x80", 0x1F600}));

// Parsing accepts more spellings than printing produces, so going from text to code and back need
// not return the same text.
TEST(KeyIdentifierTest, aliasesAndCharacterNamesPrintInTheirOwnForms)
{
    EXPECT_EQ(getKeyIdentifierString(getKeyIdentifierFromString("ScrollLock")), "Scroll");
    EXPECT_EQ(getKeyIdentifierString(getKeyIdentifierFromString("OS")), "Win");
    EXPECT_EQ(getKeyIdentifierString(getKeyIdentifierFromString("Tab")), "U+0009");
}

TEST(KeyIdentifierTest, everyNamedKeyParsesBackToItsCode)
{
    // Starting from the code, the round trip must be exact, so no two codes in this range may
    // share a printed name.
    for (int32_t code = kNamedKeyBase; code < kNamedKeyBase + kNamedKeyCount; ++code)
        EXPECT_EQ(getKeyIdentifierFromString(getKeyIdentifierString(code)), code) << getKeyIdentifierString(code);
}

struct ModifierCase {
    const char* text;
    int32_t code;
    int32_t keyState;
};

class KeyModifierTest : public ::testing::TestWithParam<ModifierCase> {};

TEST_P(KeyModifierTest, splitsModifierWordsFromTheKey)
{
    // No row expects these start values, so an output left unwritten fails the test.
    int32_t code = 0, state = -1;
    // True does not mean that a key was found: "Ctrl+" also returns true, with code -1.
    EXPECT_TRUE(parseKeyIdentifierAndModifiers(GetParam().text, code, state));
    EXPECT_EQ(code, GetParam().code) << GetParam().text;
    EXPECT_EQ(state, GetParam().keyState) << GetParam().text;
}

// A plus sign both separates and is a key: "Ctrl++" gives 0x2B, and "U+002B" is not split. Flags
// add up, as ctrl, alt and meta make 1 + 4 + 8 = 13, but the location in 0x3000 is one value, so
// in "Right+Left+x" the later word replaces the earlier. Unknown words such as Bogus are skipped.
INSTANTIATE_TEST_SUITE_P(
    Texts, KeyModifierTest,
    ::testing::Values(ModifierCase{"Ctrl+Shift+a", 0x41, 3}, ModifierCase{"KeyPad+5", 0x35, 0x3000},
                      ModifierCase{"Right+Left+x", 0x58, 0x1000}, ModifierCase{"Ctrl++", 0x2B, 1},
                      ModifierCase{"Ctrl+", -1, 1}, ModifierCase{"ctrl+alt+meta+Enter", 0x11001A, 13},
                      ModifierCase{"Bogus+Shift+U+0041", 0x41, 2}, ModifierCase{"U+002B", 0x2B, 0},
                      ModifierCase{"AltGr+CapsLock+NumLock+Scroll+q", 0x51, 16 | 32 | 64 | 128},
                      ModifierCase{"LButton+MButton+RButton+F5", 0x110022, 256 | 512 | 1024},
                      ModifierCase{"+", 0x2B, 0}));

struct WindowsCase {
    int32_t code;
    int32_t keyState;
    int32_t vk;
};

class WindowsKeyTest : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowsKeyTest, mapsTheKeyToItsVirtualKeyCode)
{
    EXPECT_EQ(windowsKeyFromKeyIdentifier(GetParam().code, GetParam().keyState), GetParam().vk);
}

// The location bits can change the result: '7' gives 55, but 103 with 0x3000, and '*' has a code
// only there. A result of 0 means no mapping.
INSTANTIATE_TEST_SUITE_P(
    Keys, WindowsKeyTest,
    ::testing::Values(WindowsCase{'a', 0, 65}, WindowsCase{'Z', 0, 90}, WindowsCase{'7', 0, 55},
                      WindowsCase{'7', 0x3000, 103}, WindowsCase{'*', 0x3000, 106}, WindowsCase{'*', 0, 0},
                      WindowsCase{'+', 0, 187}, WindowsCase{'+', 0x3000, 107}, WindowsCase{'=', 0x3000, 146},
                      WindowsCase{'=', 0, 0}, WindowsCase{',', 0, 188}, WindowsCase{0x7F, 0, 46},
                      WindowsCase{0x1B, 0, 27}, WindowsCase{0x18, 0, 3}, WindowsCase{0x11001A, 0, 13},
                      WindowsCase{0x110068, 0, 91}, WindowsCase{0x110068, 0x2000, 92},
                      WindowsCase{0x11001E, 0, 112}, WindowsCase{0x110035, 0, 135}, WindowsCase{0x110001, 0, 0},
                      WindowsCase{0x11006C, 0, 108}, WindowsCase{0xE9, 0, 0}));

TEST(KeyIdentifierTest, hidUsageFilterOffersVendorPagesAndHidesPointersAndKeyboards)
{
    EXPECT_TRUE(filterByUsage(0xFF00, 1));
    EXPECT_TRUE(filterByUsage(0xFFFF, 0));
    EXPECT_FALSE(filterByUsage(11, 0));
    EXPECT_FALSE(filterByUsage(-1, 0));
    // On pages other than 1 the page decides: usage 6 passes here although page 1 refuses it.
    for (int32_t page : {0, 2, 5, 8, 9, 10})
        EXPECT_TRUE(filterByUsage(page, 6)) << page;
    for (int32_t page : {3, 4, 6, 7})
        EXPECT_FALSE(filterByUsage(page, 1)) << page;
    for (int32_t usage : {0, 1, 3, 4, 5, 8, 0x7F, 0x81})
        EXPECT_TRUE(filterByUsage(1, usage)) << usage;
    for (int32_t usage : {2, 6, 7, 0x80})
        EXPECT_FALSE(filterByUsage(1, usage)) << usage;
}

} // namespace
