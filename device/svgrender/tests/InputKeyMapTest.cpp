#include "device/svgrender/InputKeyMap.h"

#include "device/svglib/dom/KeyIdentifier.h"

#include <gtest/gtest.h>

#if QOV_HAVE_XKBCOMMON
#include <xkbcommon/xkbcommon.h>
#endif

#include <memory>
#include <string>

namespace {

constexpr int kShift = svg::KEYSTATE_SHIFT;
constexpr int kCaps = svg::KEYSTATE_CAPSLOCK;
constexpr int kAltGr = svg::KEYSTATE_ALTGR;
constexpr int kNum = svg::KEYSTATE_NUMLOCK;

int named(const char* name)
{
    for (int n = 0; n < svg::kNamedKeyCount; ++n)
        if (svg::getKeyIdentifierString(svg::kNamedKeyBase + n) == name)
            return svg::kNamedKeyBase + n;
    ADD_FAILURE() << "no key identifier " << name;
    return 0;
}

struct TextCase {
    unsigned code;
    int modifiers;
    int text;
};

class InputKeyMapText : public ::testing::TestWithParam<TextCase> {};

TEST_P(InputKeyMapText, givesTheTextOfTheKeyUnderTheModifiers)
{
    InputKeyMap map(InputKeyMap::US);
    const TextCase& c = GetParam();
    EXPECT_EQ(map.getTextKeyId(c.code, c.modifiers), c.text) << "code " << c.code << " modifiers " << c.modifiers;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputKeyMapText,
    ::testing::Values(
        TextCase{30, 0, 'a'}, TextCase{30, kShift, 'A'}, TextCase{30, kCaps, 'A'}, TextCase{30, kCaps | kShift, 'a'},
        TextCase{2, kCaps, '1'}, TextCase{2, kCaps | kShift, '!'}, TextCase{3, kShift, '@'}, TextCase{40, kShift, '"'},
        // Control, Alt and Meta stop all text; AltGraph gives the same as without it.
        TextCase{30, svg::KEYSTATE_CTRL, 0}, TextCase{30, svg::KEYSTATE_ALT, 0}, TextCase{30, svg::KEYSTATE_META, 0},
        TextCase{30, kAltGr, 'a'}, TextCase{30, kAltGr | kShift, 'A'},
        // Keypad: only without Shift, Num Lock changes nothing.
        TextCase{79, 0, '1'}, TextCase{79, kShift, 0}, TextCase{79, kNum, '1'}, TextCase{98, kNum, '/'},
        TextCase{55, kShift, '*'},
        // Extra key left of Z is the backslash key, as on code 43.
        TextCase{86, 0, '\\'}, TextCase{86, kShift, '|'}, TextCase{57, kShift, ' '}, TextCase{124, kShift, 0xA5},
        TextCase{28, 0, svg::KEY_ENTER}, TextCase{1, 0, 0x1B}, TextCase{14, kShift, 0}, TextCase{111, 0, 0x7F}));

TEST(InputKeyMapTest, reportsLettersUpperCaseWithTheirLocation)
{
    InputKeyMap map(InputKeyMap::US);
    struct {
        unsigned code;
        int id;
        int location;
    } cases[] = {
        {30, 'A', 0},
        {2, '1', 0},
        {42, named("Shift"), svg::KEYSTATE_LOCATION_LEFT},
        {54, named("Shift"), svg::KEYSTATE_LOCATION_RIGHT},
        {96, named("Enter"), svg::KEYSTATE_LOCATION_KEYPAD},
        {55, '*', svg::KEYSTATE_LOCATION_KEYPAD},
        {125, named("Win"), svg::KEYSTATE_LOCATION_LEFT},
        {126, named("Win"), svg::KEYSTATE_LOCATION_RIGHT},
        {127, named("Compose"), 0},
        {58, named("CapsLock"), 0},
        {183, named("F13"), 0},
        {194, named("F24"), 0},
        {217, named("BrowserSearch"), 0},
        {124, 0xA5, 0},
        {223, 0x18, 0},
    };
    for (const auto& c : cases) {
        int location = -1;
        EXPECT_EQ(map.keyIdUC(c.code, location), c.id) << c.code;
        EXPECT_EQ(location, c.location) << c.code;
    }
}

TEST(InputKeyMapTest, noRowGivesMetaOrAltGraph)
{
    for (const auto& row : InputKeyMap::s_aiKeyMapUS)
        for (int col = 0; col < 4; ++col) {
            EXPECT_NE(row[col], named("Meta"));
            EXPECT_NE(row[col], named("AltGraph"));
        }
}

TEST(InputKeyMapTest, refusesCodesAboveTheTableAndMapsWithoutATableNothing)
{
    InputKeyMap map(InputKeyMap::US);
    int location = 77;
    EXPECT_EQ(map.keyIdUC(300, location), 0);
    EXPECT_EQ(location, 77);
    EXPECT_FALSE(map.hasKey(0));
    EXPECT_TRUE(map.hasKey(30));
    EXPECT_FALSE(map.hasKey(300));

    InputKeyMap none(static_cast<InputKeyMap::Keyboard>(1));
    EXPECT_FALSE(none.hasKey(30));
    EXPECT_EQ(none.keyIdUC(30, location), 0);
    EXPECT_EQ(none.getTextKeyId(30, 0), 0);
    InputKeyMap null(static_cast<const InputKeyMap::Row*>(nullptr));
    EXPECT_FALSE(null.hasKey(30));
}

#if QOV_HAVE_XKBCOMMON
// The character keys agree with xkbcommon's "us" layout, with and without Shift.
TEST(InputKeyMapTest, characterKeysEqualTheUsLayoutOfXkbcommon)
{
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> ctx(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                   xkb_context_unref);
    ASSERT_TRUE(ctx);
    xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(ctx.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
    ASSERT_TRUE(keymap);
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> plain(xkb_state_new(keymap.get()), xkb_state_unref);
    std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> shifted(xkb_state_new(keymap.get()), xkb_state_unref);
    xkb_state_update_key(shifted.get(), 42 + 8, XKB_KEY_DOWN);

    InputKeyMap map(InputKeyMap::US);
    int checked = 0;
    auto check = [&](unsigned code) {
        EXPECT_EQ(map.getTextKeyId(code, 0), static_cast<int>(xkb_state_key_get_utf32(plain.get(), code + 8)))
            << "code " << code;
        EXPECT_EQ(map.getTextKeyId(code, kShift), static_cast<int>(xkb_state_key_get_utf32(shifted.get(), code + 8)))
            << "code " << code << " with Shift";
        ++checked;
    };
    for (unsigned c = 2; c <= 13; ++c)
        check(c);
    for (unsigned c = 16; c <= 27; ++c)
        check(c);
    for (unsigned c = 30; c <= 41; ++c)
        check(c);
    for (unsigned c = 43; c <= 53; ++c)
        check(c);
    check(57);
    EXPECT_EQ(checked, 48);

    // Where the table deliberately differs: code 86 is a second backslash key (xkbcommon's pc105
    // gives < and >), and keypad keys type their character whatever Num Lock says.
    EXPECT_NE(map.getTextKeyId(86, 0), static_cast<int>(xkb_state_key_get_utf32(plain.get(), 86 + 8)));
    EXPECT_EQ(xkb_state_key_get_utf32(plain.get(), 79 + 8), 0u); // Num Lock off: KP_End
    EXPECT_EQ(map.getTextKeyId(79, 0), '1');
}
#endif

} // namespace
