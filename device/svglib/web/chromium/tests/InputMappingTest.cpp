// The player's input vocabulary in the browser's terms: modifiers, buttons, key locations,
// pointer rounding, the control characters of a key-down and the touch states.
#include "device/svglib/web/chromium/internal/InputMapping.h"

#include <gtest/gtest.h>

namespace svg::chromium {
namespace {

TEST(InputMappingTest, modifierBitsBecomeTheBrowsersOwn)
{
    struct Case {
        int32_t player, browser, buttons, location;
    };
    const Case cases[] = {
        {0, 0, 0, 0},          {0x1, 2, 0, 0},         {0x2, 8, 0, 0},        {0x4, 1, 0, 0},
        {0x8, 4, 0, 0},        {0x10, 1, 0, 0},        {0x14, 1, 0, 0},       {0x1F, 15, 0, 0},
        {0x20 | 0x40 | 0x80, 0, 0, 0}, {0x100, 0, 1, 0}, {0x200, 0, 4, 0},    {0x400, 0, 2, 0},
        {0x1000, 0, 0, 1},     {0x2000, 0, 0, 2},      {0x3000, 0, 0, 3},     {0x4000, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(browserModifiers(c.player), c.browser) << std::hex << c.player;
        EXPECT_EQ(browserButtons(c.player), c.buttons) << std::hex << c.player;
        EXPECT_EQ(keyLocation(c.player), c.location) << std::hex << c.player;
    }
}

TEST(InputMappingTest, pointerCoordinatesRoundHalvesAwayFromZero)
{
    EXPECT_EQ(pagePixel(101, 2), 51);
    EXPECT_EQ(pagePixel(50, 2), 25);
    EXPECT_EQ(pagePixel(-101, 2), -51);
    EXPECT_EQ(pagePixel(5, 1.5f), 3);
    EXPECT_EQ(pagePixel(7, 0), 7) << "no zoom yet: the coordinate stays";
}

TEST(InputMappingTest, controlCharactersOfAKeyDown)
{
    constexpr int32_t kEnter = 1114138;
    struct Case {
        int32_t key, windows, modifiers;
        uint32_t character;
    };
    const Case cases[] = {
        {65, 65, 0x1, 1},    {90, 90, 0x1, 26},  {24, 3, 0x1, 3},    {8, 8, 0x1, 127},   {kEnter, 13, 0x1, 10},
        {49, 49, 0x1, 0},    {9, 9, 0, 9},       {kEnter, 13, 0, 13}, {27, 27, 0, 27},   {8, 8, 0, 8},
        {65, 65, 0, 0},      {65, 65, 0x2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(controlCharacter(c.key, c.windows, c.modifiers), c.character) << c.key << " " << c.modifiers;
}

TEST(InputMappingTest, keysThatTypeNothingCarryTheirNames)
{
    // Pages and the browser's own lists tell these keys by name alone.
    const struct {
        int32_t windows;
        const char* name;
    } cases[] = {
        {8, "Backspace"}, {9, "Tab"},        {13, "Enter"},     {27, "Escape"},     {32, " "},
        {33, "PageUp"},   {34, "PageDown"},  {35, "End"},       {36, "Home"},       {37, "ArrowLeft"},
        {38, "ArrowUp"},  {39, "ArrowRight"}, {40, "ArrowDown"}, {45, "Insert"},     {46, "Delete"},
        {112, "F1"},      {123, "F12"},      {16, "Shift"},     {17, "Control"},    {18, "Alt"},
        // Characters come with their text (keyPress), which the key event has not got.
        {65, ""},         {49, ""},          {0, ""},           {124, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namedKey(c.windows), c.name) << c.windows;
}

TEST(InputMappingTest, touchStates)
{
    EXPECT_EQ(touchType(0), "");
    EXPECT_EQ(touchType(2), "");
    EXPECT_EQ(touchType(1), "touchStart");
    EXPECT_EQ(touchType(3), "touchMove");
    EXPECT_EQ(touchType(4), "touchEnd");
    EXPECT_EQ(touchType(5), "touchCancel");
    EXPECT_EQ(touchType(9), "touchMove");
}

} // namespace
} // namespace svg::chromium
