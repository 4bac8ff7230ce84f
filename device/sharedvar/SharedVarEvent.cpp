/*
 * Turns an input event into a name, a fields text and a microsecond time, and builds an event
 * again from those three. formatEvent and parseEvent each switch on the event type and have to
 * agree on keys and on the order of touch fields, or an event changes on its way between players.
 * Pointer and touch events travel as key=value pieces read through pairs and number, key events as
 * modifier words before a key identifier, typed text as it stands. No state is kept between calls.
 */
#include "device/sharedvar/SharedVarEvent.h"

#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/OrderedReport.h"
#include "utils/StringUtils.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>
#include <vector>

namespace SharedVar {

namespace {

using svg::EventTrigger;

// A state outside 1 to 5 becomes "null", a word touchStateOf does not list and so reads back as 0.
const char* touchStateWord(int32_t state)
{
    switch (state) {
    case 1:
        return "pressed";
    case 2:
        return "static";
    case 3:
        return "moved";
    case 4:
        return "released";
    case 5:
        return "canceled";
    default:
        return "null";
    }
}

int32_t touchStateOf(const std::string& word)
{
    // The position in this array plus one is the state, so the order must match the cases of
    // touchStateWord: "moved" stands at index 2 and gives 3. Case counts.
    static constexpr const char* kWords[] = {"pressed", "static", "moved", "released", "canceled"};
    for (int i = 0; i < 5; ++i)
        if (word == kWords[i])
            return i + 1;
    return 0;
}

// Decimal digits from the start of the value (optional sign), saturated to 32 bits; 0 when
// there are none.
int32_t number(std::string_view v)
{
    size_t i = 0;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+'))
        negative = v[i++] == '-';
    int64_t n = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        n = n * 10 + (v[i] - '0');
        // Clamping at each digit keeps n far from the 64-bit limit however long the text is. The
        // ceiling is one above INT32_MAX so that "-2147483648" still negates to exactly INT32_MIN;
        // a positive 2147483648 is cut to INT32_MAX further down.
        if (n > int64_t(INT32_MAX) + 1)
            n = int64_t(INT32_MAX) + 1;
    }
    if (negative)
        n = -n;
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    return static_cast<int32_t>(n);
}

// The key=value pieces of a fields text, in order; a piece without "=" is skipped.
std::vector<std::pair<std::string, std::string>> pairs(const std::string& fields)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // When start equals the size the piece is empty and is skipped for want of "=", so empty
    // fields or a trailing comma add nothing.
    while (start <= fields.size()) {
        size_t comma = fields.find(',', start);
        if (comma == std::string::npos)
            comma = fields.size();
        std::string_view piece(fields.data() + start, comma - start);
        // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c".
        size_t eq = piece.find('=');
        if (eq != std::string_view::npos)
            out.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
        start = comma + 1;
    }
    return out;
}

// The order here is the order of the words in the text: a keyState of 0x3 writes "Ctrl+Shift+".
constexpr struct {
    int32_t bit;
    const char* word;
} kModifierWords[] = {
    {0x1, "Ctrl+"},     {0x2, "Shift+"},    {0x4, "Alt+"},      {0x8, "Meta+"},
    {0x10, "AltGr+"},   {0x20, "CapsLock+"}, {0x40, "NumLock+"}, {0x80, "Scroll+"},
    {0x100, "LButton+"}, {0x200, "MButton+"}, {0x400, "RButton+"},
};

} // namespace

// The type decides which class the trigger is cast to, with no check at run time, so type() must
// match the object's real class. FOCUSIN and FOCUSOUT have no case and leave fields empty.
void formatEvent(const svg::EventTrigger& trigger, std::string& name, std::string& fields, int64_t& ts)
{
    name = EventTrigger::eventTriggerName(trigger.type());
    // Nanoseconds to microseconds, the rest dropped: 1999 becomes 1, which parseEvent turns into
    // 1000.
    ts = trigger.time() / 1000;
    fields.clear();
    switch (trigger.type()) {
    case EventTrigger::MOUSEDOWN:
    case EventTrigger::MOUSEUP: {
        auto& b = static_cast<const svg::PointerButtonTrigger&>(trigger);
        fields = strfmt("x=%d,y=%d,button=%d,mods=%d", b.x, b.y, static_cast<int>(b.button), b.keyState);
        break;
    }
    case EventTrigger::MOUSEMOVE: {
        auto& m = static_cast<const svg::PointerMoveTrigger&>(trigger);
        fields = strfmt("x=%d,y=%d,mods=%d", m.x, m.y, m.keyState);
        break;
    }
    case EventTrigger::MOUSEWHEEL: {
        auto& w = static_cast<const svg::PointerWheelTrigger&>(trigger);
        fields = strfmt("x=%d,y=%d,delta=%d,deltah=%d,mods=%d", w.x, w.y, w.delta, w.deltah, w.keyState);
        break;
    }
    case EventTrigger::KEYDOWN:
    case EventTrigger::KEYUP: {
        auto& k = static_cast<const svg::KeyboardEventTrigger&>(trigger);
        for (const auto& m : kModifierWords)
            if (k.keyState & m.bit)
                fields += m.word;
        // The location is compared as one masked value, not bit by bit as the modifiers are, so at
        // most one location word is written.
        switch (k.keyState & svg::KEYSTATE_LOCATION_MASK) {
        case svg::KEYSTATE_LOCATION_LEFT:
            fields += "Left+";
            break;
        case svg::KEYSTATE_LOCATION_RIGHT:
            fields += "Right+";
            break;
        case svg::KEYSTATE_LOCATION_KEYPAD:
            fields += "KeyPad+";
            break;
        default:
            break;
        }
        fields += svg::getKeyIdentifierString(k.keyIdentifier);
        break;
    }
    case EventTrigger::TEXTINPUT:
        // Commas and "=" in the text need no escaping because parseEvent takes the whole fields
        // string back as the text.
        fields = static_cast<const svg::TextEventTrigger&>(trigger).text;
        break;
    case EventTrigger::TOUCH: {
        auto& t = static_cast<const svg::TouchEventTrigger&>(trigger);
        fields = strfmt("mods=%d", t.keyState);
        // The id must come first in each slot: parseEvent opens a new slot at every "id" and gives
        // it the s, x and y that follow.
        for (const auto& s : t.slots)
            fields += strfmt(",id=%d,s=%s,x=%d,y=%d", s.id, touchStateWord(s.state), s.x, s.y);
        break;
    }
    default:
        break;
    }
}

std::shared_ptr<svg::EventTrigger> parseEvent(const std::string& name, const std::string& fields, int64_t ts)
{
    int type = 0;
    // Compares with the names formatEvent writes, so both directions share one list. A type of 0
    // stands for no match.
    for (int t = EventTrigger::MOUSEDOWN; t <= EventTrigger::TOUCH; ++t)
        if (!name.empty() && strcasecmp(name.c_str(), EventTrigger::eventTriggerName(t)) == 0)
            type = t;
    if (type == 0)
        return nullptr;
    // Microseconds to nanoseconds, saturated.
    int64_t ns = ts < 1 ? 0 : (ts > INT64_MAX / 1000 ? INT64_MAX : ts * 1000);
    svg::UTCClockValue time(ns);

    // Does not stop at the first hit, so the last duplicate wins: "x=1,x=7" gives 7.
    auto get = [&](const char* key) {
        int32_t v = 0;
        for (const auto& p : pairs(fields))
            if (p.first == key)
                v = number(p.second);
        return v;
    };
    switch (type) {
    case EventTrigger::MOUSEDOWN:
    case EventTrigger::MOUSEUP: {
        auto button = static_cast<EventTrigger::Button>(get("button"));
        return type == EventTrigger::MOUSEDOWN
                   ? EventTrigger::mouseDown(time, button, get("x"), get("y"), get("mods"))
                   : EventTrigger::mouseUp(time, button, get("x"), get("y"), get("mods"));
    }
    case EventTrigger::MOUSEMOVE:
        return EventTrigger::mouseMove(time, get("x"), get("y"), get("mods"));
    case EventTrigger::MOUSEWHEEL:
        return EventTrigger::mouseWheel(time, get("x"), get("y"), get("delta"), get("deltah"), get("mods"));
    case EventTrigger::KEYDOWN:
    case EventTrigger::KEYUP: {
        int32_t code = 0, mods = 0;
        svg::parseKeyIdentifierAndModifiers(fields, code, mods);
        return type == EventTrigger::KEYDOWN ? EventTrigger::keyDown(time, code, 0, mods)
                                             : EventTrigger::keyUp(time, code, 0, mods);
    }
    case EventTrigger::TEXTINPUT:
        return EventTrigger::keyText(time, fields, 0);
    case EventTrigger::FOCUSIN:
        return EventTrigger::focusIn(time);
    case EventTrigger::FOCUSOUT:
        return EventTrigger::focusOut(time);
    default: {
        // Only TOUCH gets here. "mods=0,id=1,s=pressed,x=5,y=6" opens a slot at id=1, then sets
        // its state to 1, x to 5 and y to 6.
        std::vector<EventTrigger::TouchSlot> slots;
        int32_t mods = 0;
        for (const auto& p : pairs(fields)) {
            if (p.first == "mods") {
                mods = number(p.second);
            } else if (p.first == "id") {
                // x and y start at -1, so a coordinate that was not sent differs from one sent as
                // 0. An s, x or y before the first id has no slot and is ignored.
                slots.push_back(EventTrigger::TouchSlot{0, number(p.second), -1, -1});
            } else if (!slots.empty() && p.first == "s") {
                slots.back().state = touchStateOf(p.second);
            } else if (!slots.empty() && p.first == "x") {
                slots.back().x = number(p.second);
            } else if (!slots.empty() && p.first == "y") {
                slots.back().y = number(p.second);
            }
        }
        return EventTrigger::touchFrame(time, std::move(slots), mods);
    }
    }
}

} // namespace SharedVar
