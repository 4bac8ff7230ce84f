/*
 * Translates keys between three forms: identifier text, a single integer code, and the Windows
 * virtual-key number. Codes up to 0x10FFFF are Unicode characters and named keys are numbered
 * directly above them, so one int32_t holds either without overlap. Parsing tries the "U+" form,
 * then the names, then the first character of the text. The modifier parser strips its prefixes
 * and passes the rest to that same parser, and the key state it fills selects keypad and
 * right-hand variants in the Windows mapping. A separate filter decides on HID usage pages.
 */
#include "device/svglib/dom/KeyIdentifier.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace svg {

namespace {

// Printing table, in code order from 0x110000.
constexpr const char* kNamedKeys[kNamedKeyCount] = {
    "Accept", "Again", "AllCandidates", "Alphanumeric", "Alt", "AltGraph", "Apps", "Attn", "BrowserBack",
    "BrowserFavorites", "BrowserForward", "BrowserHome", "BrowserRefresh", "BrowserSearch", "BrowserStop",
    "CapsLock", "Clear", "CodeInput", "Compose", "Control", "Crsel", "Convert", "Copy", "Cut", "Down", "End",
    "Enter", "EraseEof", "Execute", "Exsel", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11",
    "F12", "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24", "FinalMode", "Find",
    "FullWidth", "HalfWidth", "HangulMode", "HanjaMode", "Help", "Hiragana", "Home", "Insert", "JapaneseHiragana",
    "JapaneseKatakana", "JapaneseRomaji", "JunjaMode", "KanaMode", "KanjiMode", "Katakana", "LaunchApplication1",
    "LaunchApplication2", "LaunchMail", "Left", "Meta", "MediaNextTrack", "MediaPlayPause", "MediaPreviousTrack",
    "MediaStop", "ModeChange", "Nonconvert", "NumLock", "PageDown", "PageUp", "Paste", "Pause", "Play",
    "PreviousCandidate", "PrintScreen", "Process", "Props", "Right", "RomanCharacters", "Scroll", "Select",
    "SelectMedia", "Shift", "Stop", "Up", "Undo", "VolumeDown", "VolumeMute", "VolumeUp", "Win", "Zoom", "Print",
    "Sleep", "Separator",
};

// The meaning of `code` depends on the table: a key identifier in kExtraNames, a Windows
// virtual-key number in the table inside windowsKeyFromKeyIdentifier.
struct NamedCode {
    const char* name;
    int32_t code;
};

// Accepted when parsing, never printed: aliases and character keys by name.
constexpr NamedCode kExtraNames[] = {
    {"OS", 0x110068},
    {"ScrollLock", 0x11005E},
    {"BackSpace", 0x0008},
    {"Tab", 0x0009},
    {"Cancel", 0x0018},
    {"Escape", 0x001B},
    {"BackQuote", 0x0060},
    {"LeftCurlyBracket", 0x007B},
    {"VerticalBar", 0x007C},
    {"RightCurlyBracket", 0x007D},
    {"Delete", 0x007F},
    {"InvertedExclamationMark", 0x00A1},
    {"DeadGrave", 0x0300},
    {"DeadAcute", 0x0301},
    {"DeadCircumflex", 0x0302},
    {"DeadTilde", 0x0303},
    {"DeadMacron", 0x0304},
    {"DeadBreve", 0x0306},
    {"DeadAboveDot", 0x0307},
    {"DeadDiaeresis", 0x0308},
    {"DeadAboveRing", 0x030A},
    {"DeadDoubleacute", 0x030B},
    {"DeadCaron", 0x030C},
    {"DeadCedilla", 0x0327},
    {"DeadOgonek", 0x0328},
    {"DeadIota", 0x0345},
    {"Euro", 0x20AC},
    {"DeadVoicedSound", 0x3099},
    {"DeadSemivoicedSound", 0x309A},
};

using KeyMap = std::unordered_map<std::string_view, int32_t>;

// Built on the first call. The string_view keys point into string literals, which live as long as
// the program, so nothing is copied. Lookups are case-sensitive.
const KeyMap& parseMap()
{
    static const KeyMap map = [] {
        KeyMap m;
        for (int32_t i = 0; i < kNamedKeyCount; ++i)
            m.emplace(kNamedKeys[i], kNamedKeyBase + i);
        for (const NamedCode& e : kExtraNames)
            m.emplace(e.name, e.code);
        return m;
    }();
    return map;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// First UTF-8 code point; -1 for a broken sequence.
int32_t firstCodePoint(const std::string& s)
{
    // The text must not be empty; getKeyIdentifierFromString checks that first. The lead byte
    // gives the number of continuation bytes and the top bits, and each further byte adds six
    // bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    auto b = static_cast<unsigned char>(s[0]);
    int extra = 0;
    int32_t c = 0;
    if (b < 0x80)
        return b;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
    } else {
        return -1;
    }
    // Stops a truncated sequence before the loop reads past its end.
    if (s.size() < static_cast<size_t>(extra) + 1)
        return -1;
    for (int i = 1; i <= extra; ++i) {
        auto n = static_cast<unsigned char>(s[i]);
        if ((n & 0xC0) != 0x80)
            return -1;
        c = (c << 6) | (n & 0x3F);
    }
    return c;
}

// `at` throws for an unknown name, so a name used in the Windows table must also be in kNamedKeys
// or kExtraNames.
int32_t namedKey(const char* name)
{
    return parseMap().at(name);
}

} // namespace

std::string getKeyIdentifierString(int32_t code)
{
    // Characters print with at least four hex digits: 0x41 gives "U+0041" and 0x1F600 gives
    // "U+1F600". The longest result, "U+10FFFF", needs nine bytes with its terminator.
    if (code >= 0 && code <= 0x10FFFF) {
        char buf[16];
        snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(code));
        return buf;
    }
    if (code >= kNamedKeyBase && code < kNamedKeyBase + kNamedKeyCount)
        return kNamedKeys[code - kNamedKeyBase];
    // Negative codes and codes past the last named key give an empty string.
    return std::string();
}

int32_t getKeyIdentifierFromString(const std::string& text)
{
    // Three to eight characters mean one to six hex digits, so the value is at most 0xFFFFFF and
    // cannot overflow.
    if (text.size() >= 3 && text.size() <= 8 && (text[0] == 'U' || text[0] == 'u') && text[1] == '+') {
        int32_t value = 0;
        bool ok = true;
        for (size_t i = 2; i < text.size(); ++i) {
            int h = hexValue(text[i]);
            if (h < 0) {
                ok = false;
                break;
            }
            value = value * 16 + h;
        }
        // A value out of range, like a bad digit, is not an error here: the text goes on to the
        // lookups below, so "U+0" ends up as the character 'U' (0x55).
        if (ok && value >= 1 && value <= 0x10FFFF)
            return value;
    }
    // Names come before characters; otherwise "Enter" would be read as 'E'.
    auto it = parseMap().find(std::string_view(text));
    if (it != parseMap().end())
        return it->second;
    if (text.empty())
        return -1;
    int32_t c = firstCodePoint(text);
    // Covers the -1 of a broken sequence, control characters, and four-byte sequences, whose 21
    // bits can exceed the Unicode range.
    if (c < 0x20 || c > 0x10FFFF)
        return -1;
    // A letter key has one code whichever case is typed. The "U+" form skips this step, so
    // "U+0061" stays 0x61.
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 'A';
    return c;
}

// Consumes words that end in '+' and parses what remains as the key. "Ctrl+Shift+U+0041" sets two
// bits, stops at "U" and yields 0x41. The result is true in every case; a key that could not be
// read shows as code -1.
bool parseKeyIdentifierAndModifiers(const std::string& text, int32_t& code, int32_t& keyState)
{
    struct Word {
        const char* name;
        int32_t bits;
    };
    static constexpr Word kWords[] = {
        {"Ctrl", KEYSTATE_CTRL},         {"Shift", KEYSTATE_SHIFT},     {"Alt", KEYSTATE_ALT},
        {"Meta", KEYSTATE_META},         {"AltGr", KEYSTATE_ALTGR},     {"CapsLock", KEYSTATE_CAPSLOCK},
        {"NumLock", KEYSTATE_NUMLOCK},   {"Scroll", KEYSTATE_SCROLL},   {"LButton", KEYSTATE_LBUTTON},
        {"MButton", KEYSTATE_MBUTTON},   {"RButton", KEYSTATE_RBUTTON},
    };
    keyState = 0;
    size_t pos = 0;
    for (;;) {
        size_t plus = text.find('+', pos);
        // A '+' right at `pos` is the key itself: in "Ctrl++" the rest after the first separator
        // is "+", giving 0x2B.
        if (plus == std::string::npos || plus == pos)
            break;
        std::string word = text.substr(pos, plus - pos);
        // This '+' belongs to the "U+" notation and must stay in the rest.
        if (word == "U" || word == "u")
            break;
        // "Left" and "Right" are locations only when a '+' follows; in "Ctrl+Left" the last word
        // is the arrow key. Each replaces a location set earlier.
        if (strcasecmp(word.c_str(), "Left") == 0) {
            keyState = (keyState & ~KEYSTATE_LOCATION_MASK) | KEYSTATE_LOCATION_LEFT;
        } else if (strcasecmp(word.c_str(), "Right") == 0) {
            keyState = (keyState & ~KEYSTATE_LOCATION_MASK) | KEYSTATE_LOCATION_RIGHT;
        } else if (strcasecmp(word.c_str(), "KeyPad") == 0) {
            keyState |= KEYSTATE_LOCATION_KEYPAD;
        } else {
            // Modifier words match without regard to case, unlike key names, and unknown words are
            // skipped silently.
            for (const Word& w : kWords)
                if (strcasecmp(word.c_str(), w.name) == 0)
                    keyState |= w.bits;
        }
        pos = plus + 1;
    }
    code = getKeyIdentifierFromString(text.substr(pos));
    return true;
}

// Returns 0 when the key has no Windows number. Letters and digits share their ASCII values with
// the virtual keys; keypad digits start at 96, so '5' with the keypad location gives 101.
int32_t windowsKeyFromKeyIdentifier(int32_t code, int32_t keyState)
{
    bool keypad = (keyState & KEYSTATE_LOCATION_MASK) == KEYSTATE_LOCATION_KEYPAD;
    // Lower-case codes can still arrive from the "U+" form.
    if (code >= 'a' && code <= 'z')
        return code - 'a' + 'A';
    if (code >= 'A' && code <= 'Z')
        return code;
    if (code >= '0' && code <= '9')
        return keypad ? 96 + (code - '0') : code;
    switch (code) {
    case '*':
        return keypad ? 106 : 0;
    case '+':
        return keypad ? 107 : 187;
    case '-':
        return keypad ? 109 : 189;
    case '.':
        return keypad ? 110 : 190;
    case '/':
        return keypad ? 111 : 191;
    case '=':
        return keypad ? 146 : 0;
    case ',':
        return 188;
    case ';':
        return 186;
    case '\'':
        return 222;
    case '[':
        return 219;
    case '\\':
        return 220;
    case ']':
        return 221;
    // These control and character codes are what names such as "BackQuote", "Delete" and "Escape"
    // parse to. They lie below the named range, so the table further down cannot serve them.
    case 0x60:
        return 192;
    case 0x7F:
        return 46;
    case 0x08:
        return 8;
    case 0x09:
        return 9;
    case 0x1B:
        return 27;
    case ' ':
        return 32;
    case 0x18:
        return 3;
    default:
        break;
    }
    if (code < kNamedKeyBase || code >= kNamedKeyBase + kNamedKeyCount)
        return 0;
    // Filled once, on the first named key that gets here. Entries go by name and are turned into
    // codes through the parse map, so they do not depend on positions in kNamedKeys. Named keys
    // without an entry, such as "Copy", give 0.
    static const std::unordered_map<int32_t, int32_t> kNamed = [] {
        static constexpr NamedCode kTable[] = {
            {"Accept", 30},
            {"Alt", 18},
            {"AltGraph", 18},
            {"Apps", 93},
            {"Attn", 246},
            {"BrowserBack", 166},
            {"BrowserFavorites", 171},
            {"BrowserForward", 167},
            {"BrowserHome", 172},
            {"BrowserRefresh", 168},
            {"BrowserSearch", 170},
            {"BrowserStop", 169},
            {"CapsLock", 20},
            {"Clear", 12},
            {"Control", 17},
            {"Crsel", 247},
            {"Convert", 28},
            {"Down", 40},
            {"End", 35},
            {"Enter", 13},
            {"EraseEof", 249},
            {"Execute", 43},
            {"Exsel", 248},
            {"FinalMode", 24},
            {"HangulMode", 21},
            {"HanjaMode", 25},
            {"Help", 47},
            {"Home", 36},
            {"Insert", 45},
            {"JunjaMode", 23},
            {"KanaMode", 21},
            {"KanjiMode", 25},
            {"LaunchApplication1", 182},
            {"LaunchApplication2", 183},
            {"LaunchMail", 180},
            {"Left", 37},
            {"MediaNextTrack", 176},
            {"MediaPlayPause", 179},
            {"MediaPreviousTrack", 177},
            {"MediaStop", 178},
            {"ModeChange", 31},
            {"Nonconvert", 29},
            {"NumLock", 144},
            {"PageDown", 34},
            {"PageUp", 33},
            {"Pause", 19},
            {"Play", 250},
            {"PrintScreen", 44},
            {"Process", 229},
            {"Right", 39},
            {"Scroll", 145},
            {"Select", 41},
            {"SelectMedia", 181},
            {"Shift", 16},
            {"Up", 38},
            {"VolumeDown", 174},
            {"VolumeMute", 173},
            {"VolumeUp", 175},
            {"Win", 91},
            {"Zoom", 251},
            {"Print", 42},
            {"Sleep", 95},
            {"Separator", 108},
        };
        std::unordered_map<int32_t, int32_t> m;
        for (const NamedCode& e : kTable)
            m.emplace(namedKey(e.name), e.code);
        // Relies on F1 to F24 being consecutive in kNamedKeys from index 0x1E: F1 maps to 112 and
        // F24, at index 53, to 135.
        for (int32_t f = 1; f <= 24; ++f)
            m.emplace(kNamedKeyBase + 0x1E + f - 1, 111 + f);
        return m;
    }();
    auto it = kNamed.find(code);
    if (it == kNamed.end())
        return 0;
    // The Windows key is the one named key whose side matters here: 91 is the left one, 92 the
    // right.
    if (it->second == 91 && (keyState & KEYSTATE_LOCATION_MASK) == KEYSTATE_LOCATION_RIGHT)
        return 92;
    return it->second;
}

// Decides by HID usage page and usage. Vendor-defined pages (0xFF00 to 0xFFFF) pass and must be
// tested first, because the next check refuses everything above 10.
bool filterByUsage(int32_t usagePage, int32_t usage)
{
    if (usagePage >= 0xFF00 && usagePage <= 0xFFFF)
        return true;
    if (usagePage > 10 || usagePage < 0)
        return false;
    switch (usagePage) {
    case 3:
    case 4:
    case 6:
    case 7:
        return false;
    case 1:
        // On the generic desktop page the mouse (2), keyboard (6), keypad (7) and system control
        // (0x80) are refused; a game pad (5), for example, passes.
        return !(usage == 2 || usage == 6 || usage == 7 || usage == 0x80);
    default:
        return true;
    }
}

} // namespace svg
