// How the player's input vocabulary becomes the browser's input events: modifier bits, key
// locations, pointer rounding, the control characters a key-down produces and touch states.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace svg::chromium {

// Browser modifier bits of player modifier bits (Alt 1, Ctrl 2, Meta 4, Shift 8).
int32_t browserModifiers(int32_t playerModifiers);
// Pressed-button mask (left 1, right 2, middle 4) of player modifier bits.
int32_t browserButtons(int32_t playerModifiers);
// Key location of player modifier bits: 0 standard, 1 left, 2 right, 3 keypad.
int32_t keyLocation(int32_t playerModifiers);
// v / zoom to the nearest integer, halves away from zero; v itself for a zoom that is not above 0.
int32_t pagePixel(int32_t v, float zoom);
// The character a key-down sends after it (Ctrl+letter, Ctrl+Cancel/Backspace/Enter, plain
// Enter/Escape/Backspace/Tab), or 0 for none.
uint32_t controlCharacter(int32_t keyIdentifier, int32_t windowsKey, int32_t playerModifiers);
// The DOM key name of a Windows key code that types no character of its own (Enter, Escape, the
// arrows, F1 to F12, ...; Space is " "), or empty: the browser tells keys by this name.
std::string namedKey(int32_t windowsKey);
// Browser touch event type of a slot state; empty for states not forwarded (0, 2).
std::string touchType(int32_t state);

} // namespace svg::chromium
