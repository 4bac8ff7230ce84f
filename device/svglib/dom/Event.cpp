/*
 * Translates between event type numbers and names in both directions and looks after the script
 * wrapper of an event. One table indexed by type serves the number-to-name calls and seeds the
 * lookup map of the parser; a second table feeds the map for event attributes. The wrapper is made
 * on the first request through a hook, held by the event, and detached before it is released when
 * the event dies.
 */
#include "device/svglib/dom/Event.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

namespace svg {

void (*Event::ms_pfnNullify)(ScriptRef*) = nullptr;
ScriptRef* (*Event::ms_pfnCreateEventObject)(JSContext*, Container*, Event*, int32_t) = nullptr;

namespace {

struct EventNames {
    const char* dom;
    const char* timing;
};

// Indexed by the type number, so a row must stand at the position of its enumerator: row 19 is
// SVGZOOM, which gives "SVGZoom" as DOM name and "zoom" as timing name. A row left out would shift
// the later ones and leave a null name at the end.
constexpr EventNames kNames[Event::TYPE_COUNT] = {
    {"DOMFocusIn", "focusin"},
    {"DOMFocusOut", "focusout"},
    {"DOMActivate", "activate"},
    {"click", "click"},
    {"mousedown", "mousedown"},
    {"mouseup", "mouseup"},
    {"mouseover", "mouseover"},
    {"mousemove", "mousemove"},
    {"mouseout", "mouseout"},
    {"mousewheel", ""},
    {"textInput", ""},
    {"keydown", ""},
    {"keyup", ""},
    {"load", "load"},
    {"SVGLoad", ""},
    {"resize", "resize"},
    {"SVGResize", ""},
    {"scroll", "scroll"},
    {"SVGScroll", ""},
    {"SVGZoom", "zoom"},
    {"SVGRotate", "rotate"},
    {"QOVTransform", ""},
    {"beginEvent", "beginEvent"},
    {"endEvent", "endEvent"},
    {"repeatEvent", "repeatEvent"},
    {"SVGTimer", ""},
    {"storage", ""},
    {"hid", ""},
    {"com", ""},
    {"error", ""},
    {"readystatechange", ""},
    {"loadstart", ""},
    {"progress", ""},
    {"abort", ""},
    {"timeout", ""},
    {"loadend", ""},
    {"touch", ""},
    {"virtualKeyboardRequest", ""},
};

struct NameToType {
    const char* name;
    Event::Type type;
};

// The attribute does not always name the type by its own spelling: "onzoom" gives SVGZOOM, while
// "onload" gives LOAD and not SVGLOAD.
constexpr NameToType kAttributeToType[Event::kEventAttributeCount] = {
    {"onfocusin", Event::DOMFOCUSIN},   {"onfocusout", Event::DOMFOCUSOUT},
    {"onactivate", Event::DOMACTIVATE}, {"onclick", Event::CLICK},
    {"onmousedown", Event::MOUSEDOWN},  {"onmouseup", Event::MOUSEUP},
    {"onmouseover", Event::MOUSEOVER},  {"onmousemove", Event::MOUSEMOVE},
    {"onmouseout", Event::MOUSEOUT},    {"onmousewheel", Event::MOUSEWHEEL},
    {"ontextinput", Event::TEXTINPUT},  {"onkeydown", Event::KEYDOWN},
    {"onkeyup", Event::KEYUP},          {"onload", Event::LOAD},
    {"onresize", Event::RESIZE},        {"onscroll", Event::SCROLL},
    {"onzoom", Event::SVGZOOM},         {"onrotate", Event::SVGROTATE},
    {"onbegin", Event::BEGIN_EVENT},    {"onend", Event::END_EVENT},
    {"onrepeat", Event::REPEAT_EVENT},  {"onvirtualkeyboardrequest", Event::VIRTUAL_KEYBOARD_REQUEST},
};

using NameMap = std::unordered_map<std::string_view, Event::Type>;

// Built once, on first use (thread-safe static initialisation), read-only afterwards.
const NameMap& eventTypeMap()
{
    // The keys are views of string literals, which live as long as the program, so the map needs
    // no copies of the text.
    static const NameMap map = [] {
        NameMap m;
        for (int i = 0; i < Event::TYPE_COUNT; ++i)
            m.emplace(kNames[i].dom, static_cast<Event::Type>(i));
        // The three timing names accepted beside the 38 DOM names, 41 in all. Other timing names
        // that differ from the DOM name, such as "zoom", are not found.
        m.emplace("focusin", Event::DOMFOCUSIN);
        m.emplace("focusout", Event::DOMFOCUSOUT);
        m.emplace("activate", Event::DOMACTIVATE);
        return m;
    }();
    return map;
}

const NameMap& eventAttributeMap()
{
    static const NameMap map = [] {
        NameMap m;
        for (const auto& e : kAttributeToType)
            m.emplace(e.name, e.type);
        return m;
    }();
    return map;
}

bool find(const NameMap& map, const char* name, Event::Type& type)
{
    // A string_view must not be built from a null pointer.
    if (!name)
        return false;
    auto it = map.find(std::string_view(name));
    if (it == map.end())
        return false;
    type = it->second;
    return true;
}

} // namespace

Event::Event(Type type, const ClockValue& time, EventTarget* target)
    : m_eType(type), m_oTime(time), m_pTarget(target), m_pCurrentTarget(target)
{
}

Event::~Event()
{
    // The detaching comes before the release, while the handle is still held. An exception must
    // not leave a destructor, as that would end the process, so it is swallowed and the release
    // still runs.
    if (m_pScriptObject && ms_pfnNullify) {
        try {
            ms_pfnNullify(m_pScriptObject);
        } catch (...) {
        }
    }
    releaseScriptRef(m_pScriptObject);
}

ScriptRef* Event::createEventObject(JSContext* cx, Container* container)
{
    return ms_pfnCreateEventObject ? ms_pfnCreateEventObject(cx, container, this, 0) : nullptr;
}

ScriptRef* Event::getEventObject(JSContext* cx, Container* container)
{
    // The creation call is virtual, so a subclass supplies its own wrapper. A null result is not
    // remembered: the next call tries again.
    if (!m_pScriptObject)
        resetScriptRef(m_pScriptObject, createEventObject(cx, container));
    return m_pScriptObject;
}

void Event::forgetScriptObject()
{
    // Only the handle is dropped; ms_pfnNullify is not called, unlike in the destructor.
    resetScriptRef(m_pScriptObject, nullptr);
}

const char* Event::getEventName(int32_t type)
{
    return type >= 0 && type < TYPE_COUNT ? kNames[type].dom : "";
}

const char* Event::getAnimationEventName(int32_t type)
{
    return type >= 0 && type < TYPE_COUNT ? kNames[type].timing : "";
}

bool Event::parseEventType(const char* name, Type& type)
{
    return find(eventTypeMap(), name, type);
}

bool Event::parseEventAttribute(const char* name, Type& type)
{
    return find(eventAttributeMap(), name, type);
}

} // namespace svg
