// The DOM key identifier vocabulary: "U+%04X" character keys and the 109 named keys at 0x110000
// upward, modifier words and the key-state bits, the Windows virtual-key mapping and the HID usage
// filter. Tables are constant; the functions are reentrant, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace svg {

// Key-state bits of keyboard, pointer and touch reports.
enum KeyState : int32_t {
    KEYSTATE_CTRL = 1,
    KEYSTATE_SHIFT = 2,
    KEYSTATE_ALT = 4,
    KEYSTATE_META = 8,
    KEYSTATE_ALTGR = 16,
    KEYSTATE_CAPSLOCK = 32,
    KEYSTATE_NUMLOCK = 64,
    KEYSTATE_SCROLL = 128,
    KEYSTATE_LBUTTON = 256,
    KEYSTATE_MBUTTON = 512,
    KEYSTATE_RBUTTON = 1024,
    KEYSTATE_LOCATION_LEFT = 0x1000,
    KEYSTATE_LOCATION_RIGHT = 0x2000,
    KEYSTATE_LOCATION_KEYPAD = 0x3000,
    KEYSTATE_LOCATION_MASK = 0x3000,
};

// Codes of named keys: 0x110000 plus the index in the printing table.
constexpr int32_t kNamedKeyBase = 0x110000;
constexpr int32_t kNamedKeyCount = 109;
constexpr int32_t KEY_ENTER = kNamedKeyBase + 0x1A;
constexpr int32_t KEY_TAB = 0x09;

// "U+%04X" for 0 to 0x10FFFF, the name for a named key, "" for anything else.
std::string getKeyIdentifierString(int32_t code);
// A "U+" form of 1 to 6 hex digits (1 to 0x10FFFF), a name of the parsing table, else the first
// code point (a to z upper-cased); -1 for the empty text or a code point outside 0x20..0x10FFFF.
int32_t getKeyIdentifierFromString(const std::string& text);
// Leading "Word+" modifiers into the key state, the rest through getKeyIdentifierFromString.
// Always true.
bool parseKeyIdentifierAndModifiers(const std::string& text, int32_t& code, int32_t& keyState);
// The Windows virtual-key code of a key, 0 when it has none.
int32_t windowsKeyFromKeyIdentifier(int32_t code, int32_t keyState);
// Whether a HID device of that usage page and usage is offered to documents.
bool filterByUsage(int32_t usagePage, int32_t usage);

} // namespace svg
