/*
 * Translates Linux key codes through a table of 256 rows that buildUS fills at compile time.
 * keyIdUC reads the plain column and the location for key reports, while getTextKeyId picks a
 * column by the Shift and AltGraph state and then applies CapsLock. An entry of 0 means that there
 * is nothing for that combination, and unmapped rows stay at 0 throughout.
 */
#include "device/svgrender/InputKeyMap.h"

#include "device/svglib/dom/KeyIdentifier.h"

#include <glib.h>

#include <array>

namespace {

constexpr int named(int n)
{
    return svg::kNamedKeyBase + n;
}
constexpr int kLeft = svg::KEYSTATE_LOCATION_LEFT;
constexpr int kRight = svg::KEYSTATE_LOCATION_RIGHT;
constexpr int kPad = svg::KEYSTATE_LOCATION_KEYPAD;

struct Table {
    int rows[256][5] = {};

    // Repeats the pair in the two AltGraph columns, so AltGraph does not change what such a key
    // types.
    constexpr void chars(int code, int plain, int shifted)
    {
        rows[code][0] = plain;
        rows[code][1] = shifted;
        rows[code][2] = plain;
        rows[code][3] = shifted;
    }
    constexpr void same(int code, int c, int location = 0)
    {
        chars(code, c, c);
        rows[code][4] = location;
    }
    // Leaves the Shift columns at 0: a keypad key set this way types nothing while Shift is held,
    // yet is still reported by its plain column.
    constexpr void pad(int code, int c)
    {
        rows[code][0] = c;
        rows[code][2] = c;
        rows[code][4] = kPad;
    }
    // Fills just the plain column. Key reports read that column whatever the modifiers, but text
    // lookup with Shift or AltGraph finds 0.
    constexpr void only(int code, int id, int location = 0)
    {
        rows[code][0] = id;
        rows[code][4] = location;
    }
};

constexpr Table buildUS()
{
    Table t;
    // Each string holds plain and shifted characters in pairs, in the order of consecutive key
    // codes. Here i = 1 gives code 3 the pair '2' and '@'.
    const char* digits = "1!2@3#4$5%6^7&8*9(0)-_=+";
    for (int i = 0; i < 12; ++i)
        t.chars(2 + i, digits[2 * i], digits[2 * i + 1]);
    // Covers codes 16 to 27, from 'q' and 'Q' to ']' and '}'.
    const char* top = "qQwWeErRtTyYuUiIoOpP[{]}";
    for (int i = 0; i < 12; ++i)
        t.chars(16 + i, top[2 * i], top[2 * i + 1]);
    // Covers codes 30 to 41; the last pair gives code 41 the characters '`' and '~'.
    const char* home = "aAsSdDfFgGhHjJkKlL;:'\"`~";
    for (int i = 0; i < 12; ++i)
        t.chars(30 + i, home[2 * i], home[2 * i + 1]);
    t.chars(43, '\\', '|');
    // Ten pairs rather than twelve, for codes 44 to 53; the loop bound must follow the string
    // length.
    const char* bottom = "zZxXcCvVbBnNmM,<.>/?";
    for (int i = 0; i < 10; ++i)
        t.chars(44 + i, bottom[2 * i], bottom[2 * i + 1]);
    t.chars(86, '\\', '|');
    t.same(57, ' ');
    t.same(124, 0xA5);
    // Set through same() and not pad(), so unlike the keys in the list below it also types its
    // character with Shift.
    t.same(55, '*', kPad);
    const std::array<std::array<int, 2>, 18> keypad{{{71, '7'},
                                                     {72, '8'},
                                                     {73, '9'},
                                                     {74, '-'},
                                                     {75, '4'},
                                                     {76, '5'},
                                                     {77, '6'},
                                                     {78, '+'},
                                                     {79, '1'},
                                                     {80, '2'},
                                                     {81, '3'},
                                                     {82, '0'},
                                                     {83, '.'},
                                                     {98, '/'},
                                                     {117, '='},
                                                     {121, ','},
                                                     {179, '('},
                                                     {180, ')'}}};
    // The location set by pad() is what tells a keypad '7' (code 71) from the '7' of the digit row
    // (code 8) in key reports.
    for (const auto& k : keypad)
        t.pad(k[0], k[1]);
    // Control characters are stored as they are. keyIdUC returns those below 0x20 unchanged, and
    // the key composer turns them into no text.
    t.only(1, 0x1B);
    t.only(14, 0x08);
    t.only(15, 0x09);
    t.only(28, named(26));         // Enter
    t.only(29, named(19), kLeft);  // Control
    t.only(42, named(97), kLeft);  // Shift
    t.only(54, named(97), kRight); // Shift
    t.only(56, named(4), kLeft);   // Alt
    t.only(58, named(15));         // CapsLock
    // Codes and identifiers both run without a gap here: code 59 gets named(30) and code 68 gets
    // named(39). The next two function keys have codes elsewhere and are set one by one.
    for (int i = 0; i < 10; ++i)
        t.only(59 + i, named(30 + i)); // F1 to F10
    t.only(69, named(82));             // NumLock
    t.only(70, named(94));             // Scroll
    t.only(87, named(40));             // F11
    t.only(88, named(41));             // F12
    t.only(90, named(70));             // Katakana
    t.only(91, named(61));             // Hirigana
    t.only(93, named(68));             // KanaMode
    t.only(96, named(26), kPad);       // Enter
    t.only(97, named(19), kRight);     // Control
    t.only(99, named(89));             // PrintScreen
    t.only(100, named(4), kRight);     // Alt
    t.only(102, named(62));            // Home
    t.only(103, named(99));            // Up
    t.only(104, named(84));            // PageUp
    t.only(105, named(74));            // Left
    t.only(106, named(92));            // Right
    t.only(107, named(25));            // End
    t.only(108, named(24));            // Down
    t.only(109, named(83));            // PageDown
    t.only(110, named(63));            // Insert
    t.only(111, 0x7F);
    t.only(113, named(102));         // VolumeMute
    t.only(114, named(101));         // VolumeDown
    t.only(115, named(103));         // VolumeUp
    t.only(119, named(86));          // Pause
    t.only(122, named(58));          // HangulMode
    t.only(123, named(59));          // HanjaMode
    t.only(125, named(104), kLeft);  // Win
    t.only(126, named(104), kRight); // Win
    t.only(127, named(18));          // Compose
    t.only(128, named(98));          // Stop
    t.only(129, named(1));           // Again
    t.only(130, named(91));          // Props
    t.only(131, named(100));         // Undo
    t.only(133, named(22));          // Copy
    t.only(134, named(28));          // Execute
    t.only(135, named(85));          // Paste
    t.only(136, named(55));          // Find
    t.only(137, named(23));          // Cut
    t.only(138, named(60));          // Help
    t.only(148, named(71));          // LaunchApplication1
    t.only(149, named(72));          // LaunchApplication2
    t.only(155, named(73));          // LaunchMail
    t.only(156, named(9));           // BrowserFavorites
    t.only(158, named(8));           // BrowserBack
    t.only(159, named(10));          // BrowserForward
    t.only(163, named(76));          // MediaNextTrack
    t.only(164, named(77));          // MediaPlayPause
    t.only(165, named(78));          // MediaPreviousTrack
    t.only(172, named(11));          // BrowserHome
    t.only(173, named(12));          // BrowserRefresh
    // Runs from code 183 with named(42) to code 194 with named(53).
    for (int i = 0; i < 12; ++i)
        t.only(183 + i, named(42 + i)); // F13 to F24
    t.only(207, named(87));             // Play
    t.only(215, named(73));             // LaunchMail
    t.only(217, named(13));             // BrowserSearch
    t.only(223, 0x18);
    return t;
}

// Being constexpr, the table is evaluated by the compiler, so an index beyond row 255 in buildUS
// stops the build instead of writing outside the array.
constexpr Table kUS = buildUS();

// With one of these held a key is a command and types no text. AltGraph is left out because it
// selects columns of its own.
constexpr int kNoText = svg::KEYSTATE_CTRL | svg::KEYSTATE_ALT | svg::KEYSTATE_META;

} // namespace

const InputKeyMap::Row (&InputKeyMap::s_aiKeyMapUS)[256] = kUS.rows;

// A null table is a valid state: the lookups test for it and answer that there is no key.
InputKeyMap::InputKeyMap(Keyboard keyboard) : m_pTable(keyboard == US ? s_aiKeyMapUS : nullptr) {}

bool InputKeyMap::hasKey(unsigned code) const
{
    // The plain column decides, so a row filled only in its other columns would count as unmapped.
    return m_pTable && code < 256 && m_pTable[code][0] != 0;
}

int InputKeyMap::keyIdUC(unsigned code, int& location) const
{
    if (!m_pTable || code > 255)
        return 0;
    location = m_pTable[code][4];
    int c = m_pTable[code][0];
    // Code 30 holds 'a' and is reported as 'A'. Values outside the range skip the case mapping,
    // which is meant for Unicode characters.
    if (c >= 0x20 && c <= 0x10FFFF)
        return static_cast<int>(g_unichar_toupper(static_cast<gunichar>(c)));
    return c;
}

int InputKeyMap::getTextKeyId(unsigned code, int modifiers) const
{
    if (!m_pTable || code > 255 || (modifiers & kNoText))
        return 0;
    // The column is 0 plain, 1 Shift, 2 AltGraph, 3 both, matching the order that chars() writes.
    int column = (modifiers & svg::KEYSTATE_ALTGR) ? 2 : 0;
    if (modifiers & svg::KEYSTATE_SHIFT)
        ++column;
    int r = m_pTable[code][column];
    // CapsLock inverts the effect of Shift on letters: code 30 gives 'A' with CapsLock alone, and
    // 'a' with both. Characters without case, such as '2' or '@', pass through unchanged.
    if (r != 0 && r <= 0x10FFFF && (modifiers & svg::KEYSTATE_CAPSLOCK)) {
        auto u = static_cast<gunichar>(r);
        return static_cast<int>((modifiers & svg::KEYSTATE_SHIFT) ? g_unichar_tolower(u) : g_unichar_toupper(u));
    }
    return r;
}
