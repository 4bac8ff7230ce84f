// The protocol description reader: vocabulary, document structure, time values and parse errors.
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/svglib/dom/OrderedReport.h"
#include "utils/StringUtils.h"
#include "utils/XMLAttributeMap.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"

#include <cstring>
#include <mutex>

namespace comport {

Quark FSM::QOV::PROTOCOL, FSM::QOV::STARTUP, FSM::QOV::START, FSM::QOV::TARGET, FSM::QOV::CONFIG, FSM::QOV::PARAM,
    FSM::QOV::NAME, FSM::QOV::VALUE, FSM::QOV::TYPE, FSM::QOV::DESC, FSM::QOV::STATE, FSM::QOV::_IN, FSM::QOV::_OUT;
Quark FSM::QOV::ONINPUT, FSM::QOV::ONIGNORED, FSM::QOV::ONTIMEOUT, FSM::QOV::_ONTIMEOUT, FSM::QOV::ONSTART,
    FSM::QOV::ONTEST, FSM::QOV::ONFALLBACK;
Quark FSM::QOV::GOTO, FSM::QOV::MATCH, FSM::QOV::DATA, FSM::QOV::TIMER, FSM::QOV::COMMAND, FSM::QOV::VAR;
Quark FSM::QOV::STRINGEQUALTO, FSM::QOV::STRINGNOTEQUALTO, FSM::QOV::NUMBEREQUALTO, FSM::QOV::NUMBERNOTEQUALTO,
    FSM::QOV::NUMBERLESSTHAN, FSM::QOV::NUMBERLESSTHANOREQUAL, FSM::QOV::NUMBERGREATERTHAN,
    FSM::QOV::NUMBERGREATERTHANOREQUAL;
Quark FSM::QOV::WRITE, FSM::QOV::LOG, FSM::QOV::SETTIMER, FSM::QOV::RESETTIMER, FSM::QOV::SET, FSM::QOV::UPDATE,
    FSM::QOV::COMPLETE, FSM::QOV::FIRE;
Quark FSM::QOV::LEVEL, FSM::QOV::MESSAGE, FSM::QOV::EXPIRATION, FSM::QOV::PERIOD, FSM::QOV::TO, FSM::QOV::TIME,
    FSM::QOV::STATUS;
Quark FSM::QOV::EVENT, FSM::QOV::BUTTON, FSM::QOV::X, FSM::QOV::Y, FSM::QOV::DELTA, FSM::QOV::KEY,
    FSM::QOV::KEYSTATE;
Quark FSM::XML::ID;

void FSM::QOV::init()
{
    // Threads that open ports may race here (the device-control thread's makers call it too).
    static std::once_flag once;
    std::call_once(once, [] {
        struct Entry {
            Quark* q;
            const char* text;
        };
        static const Entry kNames[] = {
            {&PROTOCOL, "protocol"},
            {&STARTUP, "startup"},
            {&START, "start"},
            {&TARGET, "target"},
            {&CONFIG, "config"},
            {&PARAM, "param"},
            {&NAME, "name"},
            {&VALUE, "value"},
            {&TYPE, "type"},
            {&DESC, "desc"},
            {&STATE, "state"},
            {&_IN, "in"},
            {&_OUT, "out"},
            {&ONINPUT, "onInput"},
            {&ONIGNORED, "onIgnored"},
            {&ONTIMEOUT, "onTimeout"},
            {&_ONTIMEOUT, "onTimeOut"},
            {&ONSTART, "onStart"},
            {&ONTEST, "onTest"},
            {&ONFALLBACK, "onFallback"},
            {&GOTO, "goto"},
            {&MATCH, "match"},
            {&DATA, "data"},
            {&TIMER, "timer"},
            {&COMMAND, "command"},
            {&VAR, "var"},
            {&STRINGEQUALTO, "stringEqualTo"},
            {&STRINGNOTEQUALTO, "stringNotEqualTo"},
            {&NUMBEREQUALTO, "numberEqualTo"},
            {&NUMBERNOTEQUALTO, "numberNotEqualTo"},
            {&NUMBERLESSTHAN, "numberLessThan"},
            {&NUMBERLESSTHANOREQUAL, "numberLessThanOrEqual"},
            {&NUMBERGREATERTHAN, "numberGreaterThan"},
            {&NUMBERGREATERTHANOREQUAL, "numberGreaterThanOrEqual"},
            {&WRITE, "write"},
            {&LOG, "log"},
            {&SETTIMER, "setTimer"},
            {&RESETTIMER, "resetTimer"},
            {&SET, "set"},
            {&UPDATE, "update"},
            {&COMPLETE, "complete"},
            {&FIRE, "fire"},
            {&LEVEL, "level"},
            {&MESSAGE, "message"},
            {&EXPIRATION, "expiration"},
            {&PERIOD, "period"},
            {&TO, "to"},
            {&TIME, "time"},
            {&STATUS, "status"},
            {&EVENT, "event"},
            {&BUTTON, "button"},
            {&X, "x"},
            {&Y, "y"},
            {&DELTA, "delta"},
            {&KEY, "key"},
            {&KEYSTATE, "keystate"},
        };
        static_assert(sizeof kNames / sizeof kNames[0] == 56);
        for (const Entry& e : kNames)
            e.q->init(e.text);
    });
}

void FSM::XML::init()
{
    static std::once_flag once;
    std::call_once(once, [] { ID.init("id"); });
}

void FSM::init()
{
    XMLUtils::init();
    QOV::init();
    XML::init();
}

void FSM::fini()
{
    XMLUtils::fini();
}

namespace {

const char* attr(const XMLAttributeMap& attributes, const Quark& name)
{
    return attributes.get(XMLName(name, XMLNamespaces::MORVANEL));
}

std::string attrOr(const XMLAttributeMap& attributes, const Quark& name, const char* fallback)
{
    const char* v = attr(attributes, name);
    return v ? std::string(v) : std::string(fallback);
}

const char* xmlId(const XMLAttributeMap& attributes)
{
    return attributes.get(XMLName(FSM::XML::ID, XMLNamespaces::XML));
}

bool isProtocolNS(const XMLName& name)
{
    return name.ns == XMLNamespaces::MORVANEL && !name.ns.isNull();
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool missing(const char* v)
{
    return v == nullptr || *v == '\0';
}

// A required attribute: false with `text` as the error when it is absent.
bool need(const XMLAttributeMap& attributes, const Quark& name, const char* text, const char*& value,
          std::string& error)
{
    value = attr(attributes, name);
    if (!value)
        error = text;
    return value != nullptr;
}

int logLevelOf(const char* text)
{
    if (!text)
        return FSM::Warning;
    static const struct {
        const char* word;
        int level;
    } kLevels[] = {{"trace", FSM::Trace},     {"debug", FSM::Debug}, {"info", FSM::Info},
                   {"warning", FSM::Warning}, {"warn", FSM::Warning}, {"error", FSM::Error}};
    for (const auto& l : kLevels)
        if (std::strcmp(text, l.word) == 0)
            return l.level;
    return FSM::Warning;
}

int eventKindOf(const std::string& text)
{
    static const char* const kKinds[] = {"mousedown", "mouseup",   "mousemove", "mousewheel", "keydown",
                                         "keyup",     "textInput", "focusin",   "focusout"};
    for (int i = 0; i < 9; ++i)
        if (text == kKinds[i])
            return i + 1;
    return 0;
}

} // namespace

int64_t FSM::parseTimeValue(const char* s)
{
    if (!s)
        return 0;
    while (isBlank(*s))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
        while (isBlank(*s))
            ++s;
    }
    // Whole part, saturating well above both limits below.
    uint64_t whole = 0;
    bool huge = false;
    for (; isDigit(*s); ++s) {
        if (whole > 100000000000000000ULL)
            huge = true;
        else
            whole = whole * 10 + static_cast<uint64_t>(*s - '0');
    }
    std::string fraction;
    if (*s == '.' && isDigit(s[1])) {
        ++s;
        for (; isDigit(*s); ++s)
            fraction += *s;
    }
    const bool ms = s[0] == 'm' && s[1] == 's';
    if (huge || (!ms && whole > 9223372036854ULL) || (ms && whole > 9223372036854775ULL))
        return 0;
    const size_t digits = ms ? 3 : 6;
    fraction.resize(digits, '0'); // drops digits beyond the unit's resolution, pads the rest
    uint64_t frac = 0;
    for (char c : fraction)
        frac = frac * 10 + static_cast<uint64_t>(c - '0');
    // The largest whole parts plus a fraction pass INT64_MAX: saturate rather than wrap.
    const unsigned __int128 total = static_cast<unsigned __int128>(whole) * (ms ? 1000u : 1000000u) + frac;
    const int64_t value = total > static_cast<unsigned __int128>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(total);
    return negative ? -value : value;
}

bool FSM::parseFromXML(XMLReader& reader, std::string& error)
{
    clear();
    error.clear();
    bool seenProtocol = false;
    for (;;) {
        const int type = reader.readNode();
        if (type == 0) {
            error = "parse error";
            break;
        }
        if (type == 1) {
            XMLName name;
            bool empty = false;
            XMLAttributeMap attributes;
            reader.readElement(name, empty, attributes);
            if (!isProtocolNS(name))
                continue;
            if (name.name == QOV::PROTOCOL) {
                if (seenProtocol) {
                    error = "nesting <protocol> tags not allowed";
                    break;
                }
                seenProtocol = true;
                m_strStartupState = attrOr(attributes, QOV::STARTUP, "startup");
                m_strStartState = attrOr(attributes, QOV::START, "start");
                m_strTarget = attrOr(attributes, QOV::TARGET, "");
            } else if (name.name == QOV::STATE && !empty) {
                if (!seenProtocol) {
                    error = "<state> must be inside <protocol>";
                    break;
                }
                if (!parseState(reader, attributes, error))
                    break;
            } else if (name.name == QOV::CONFIG && !empty) {
                if (!seenProtocol) {
                    error = "<config> must be inside <protocol>";
                    break;
                }
                if (!parseConfig(reader, attributes, error))
                    break;
            }
            continue;
        }
        if (type == 15) {
            XMLName name;
            reader.readElementName(name);
            if (isProtocolNS(name) && name.name == QOV::PROTOCOL)
                return true;
        }
    }
    int line = -1, column = -1;
    reader.getParsePoint(line, column);
    error += strfmt(" at line %d, column %d", line, column);
    return false;
}

bool FSM::parseConfig(XMLReader& reader, const XMLAttributeMap& /*attributes*/, std::string& error)
{
    for (;;) {
        const int type = reader.readNode();
        if (type == 0)
            return true;
        if (type == 1) {
            XMLName name;
            bool empty = false;
            XMLAttributeMap attributes;
            reader.readElement(name, empty, attributes);
            if (!isProtocolNS(name))
                continue;
            if (name.name == QOV::PARAM) {
                const char* pname;
                if (!need(attributes, QOV::NAME, "<param> missing 'name'.", pname, error))
                    return false;
                if (m_lstGlobalVariables.size() >= MAX_PARAMS) {
                    error = strfmt("too many <param> elements (limit %zu)", MAX_PARAMS);
                    return false;
                }
                m_lstGlobalVariables.push_back(GlobalVariable{pname, attrOr(attributes, QOV::VALUE, ""),
                                                              attrOr(attributes, QOV::TYPE, ""),
                                                              attrOr(attributes, QOV::DESC, "")});
            } else if (name.name == QOV::CONFIG) {
                error = "Nesting of <config> not allowed.";
                return false;
            }
        } else if (type == 15) {
            XMLName name;
            reader.readElementName(name);
            if (isProtocolNS(name) && name.name == QOV::CONFIG)
                return true;
        }
    }
}

bool FSM::readTransition(const XMLName& name, const XMLAttributeMap& attributes, const std::string& stateName,
                         std::unique_ptr<Transition>& transition, std::string& error)
{
    const char* id = xmlId(attributes);
    const char* go = attr(attributes, QOV::GOTO);
    const Quark& n = name.name;
    if (n == QOV::ONINPUT) {
        auto t = std::make_unique<InputCharTransition>();
        const char* match = attr(attributes, QOV::MATCH);
        const char* data = attr(attributes, QOV::DATA);
        if (!match && !data) {
            error = "input transition has neither 'match' nor 'data'";
            return false;
        }
        t->m_bMatch = match != nullptr;
        t->m_strSource = match ? match : data;
        if (t->m_strSource.size() > MAX_PATTERN_SOURCE) {
            error = strfmt("input transition pattern longer than %zu bytes", MAX_PATTERN_SOURCE);
            return false;
        }
        transition = std::move(t);
    } else if (n == QOV::ONIGNORED) {
        transition = std::make_unique<IgnoredCharTransition>();
    } else if (n == QOV::ONTIMEOUT || n == QOV::_ONTIMEOUT) {
        const char* timer;
        if (!need(attributes, QOV::TIMER, "timeout transition missing 'timer'", timer, error))
            return false;
        auto t = std::make_unique<TimeoutTransition>();
        t->m_strTimer = timer;
        transition = std::move(t);
    } else if (n == QOV::ONSTART) {
        const char* command;
        if (!need(attributes, QOV::COMMAND, "start command transition missing 'command'", command, error))
            return false;
        auto t = std::make_unique<StartCommandTransition>();
        t->m_strCommand = command;
        m_lstCommands.push_back(command);
        transition = std::move(t);
    } else if (n == QOV::ONTEST) {
        if (!go) {
            error = "onTest missing goto";
            return false;
        }
        if (stateName == go) {
            error = "onTest must link to another state";
            return false;
        }
        const char* var;
        if (!need(attributes, QOV::VAR, "conditional transition missing 'var'", var, error))
            return false;
        const Quark* const kTests[] = {&QOV::STRINGEQUALTO,         &QOV::STRINGNOTEQUALTO,  &QOV::NUMBEREQUALTO,
                                       &QOV::NUMBERNOTEQUALTO,      &QOV::NUMBERLESSTHAN,    &QOV::NUMBERLESSTHANOREQUAL,
                                       &QOV::NUMBERGREATERTHAN,     &QOV::NUMBERGREATERTHANOREQUAL};
        auto t = std::make_unique<ConditionalTransition>();
        t->m_strVar = var;
        bool found = false;
        for (int i = 0; i < 8 && !found; ++i) {
            if (const char* v = attr(attributes, *kTests[i])) {
                t->m_iTest = i;
                t->m_strValue = v;
                found = true;
            }
        }
        if (!found) {
            error = "conditional transition missing test";
            return false;
        }
        transition = std::move(t);
    } else if (n == QOV::ONFALLBACK) {
        if (!go) {
            error = "onFallback missing 'goto'";
            return false;
        }
        if (stateName == go) {
            error = "onFallback must link to another state";
            return false;
        }
        transition = std::make_unique<UnconditionalTransition>();
    } else {
        return true; // not a transition
    }
    if (++m_uParsedTransitions > MAX_TRANSITIONS) {
        transition.reset();
        error = strfmt("too many transitions (limit %zu)", MAX_TRANSITIONS);
        return false;
    }
    transition->m_strId = id ? id : "";
    transition->m_strGoto = go ? go : "";
    return true;
}

bool FSM::parseState(XMLReader& reader, const XMLAttributeMap& attributes, std::string& error)
{
    const char* id = xmlId(attributes);
    if (!id) {
        error = "state missing xml:id";
        return false;
    }
    const std::string stateName = id;
    auto state = std::make_unique<State>();
    state->m_strDesc = attrOr(attributes, QOV::DESC, "");
    for (;;) {
        const int type = reader.readNode();
        if (type == 0)
            return false;
        if (type == 1) {
            XMLName name;
            bool empty = false;
            XMLAttributeMap attrs;
            reader.readElement(name, empty, attrs);
            if (!isProtocolNS(name))
                continue;
            const Quark& n = name.name;
            if (n == QOV::_IN || n == QOV::_OUT) {
                if (empty)
                    continue;
                ActionList actions;
                if (!parseActionList(reader, actions, error))
                    return false;
                (n == QOV::_IN ? state->m_lstIn : state->m_lstOut) = std::move(actions);
            } else if (n == QOV::STATE) {
                error = "Nesting of <state> not allowed";
                return false;
            } else {
                std::unique_ptr<Transition> transition;
                if (!readTransition(name, attrs, stateName, transition, error))
                    return false;
                if (!transition)
                    continue; // another element of the namespace: its content is read on here
                if (!empty && !parseActionList(reader, transition->m_lstActions, error))
                    return false;
                state->m_lstTransitions.push_back(std::move(transition));
            }
        } else if (type == 15) {
            XMLName name;
            reader.readElementName(name);
            if (isProtocolNS(name) && name.name == QOV::STATE) {
                auto it = m_mapStates.find(stateName);
                if (it != m_mapStates.end()) {
                    it->second = std::move(state);
                } else {
                    if (m_mapStates.size() >= MAX_STATES) {
                        error = strfmt("too many states (limit %zu)", MAX_STATES);
                        return false;
                    }
                    m_mapStates.emplace(stateName, std::move(state));
                }
                return true;
            }
        }
    }
}

bool FSM::parseActionList(XMLReader& reader, ActionList& actions, std::string& error)
{
    int depth = 1;
    for (;;) {
        const int type = reader.readNode();
        if (type == 0) {
            if (error.empty())
                error = "end of file encountered inside action list";
            actions.clear();
            return false;
        }
        if (type == 1) {
            XMLName name;
            bool empty = false;
            XMLAttributeMap attributes;
            reader.readElement(name, empty, attributes);
            if (!empty)
                ++depth;
            if (!isProtocolNS(name))
                continue;
            std::unique_ptr<Action> action;
            if (!makeAction(name, attributes, action, error)) {
                actions.clear();
                return false;
            }
            if (action)
                actions.push_back(std::move(action));
        } else if (type == 15) {
            if (--depth == 0)
                return true;
        }
    }
}

bool FSM::makeAction(const XMLName& name, const XMLAttributeMap& attributes, std::unique_ptr<Action>& action,
                     std::string& error)
{
    const Quark& n = name.name;
    if (n == QOV::WRITE) {
        const char* data;
        if (!need(attributes, QOV::DATA, "write missing 'data'", data, error))
            return false;
        auto a = std::make_unique<ActionCharsOut>();
        a->m_strData = data;
        action = std::move(a);
    } else if (n == QOV::LOG) {
        const char* message;
        if (!need(attributes, QOV::MESSAGE, "log missing 'message'", message, error))
            return false;
        auto a = std::make_unique<ActionLogMessage>();
        a->m_iLevel = logLevelOf(attr(attributes, QOV::LEVEL));
        a->m_strMessage = message;
        action = std::move(a);
    } else if (n == QOV::SETTIMER) {
        const char* timer;
        if (!need(attributes, QOV::TIMER, "setTimer missing 'timer'", timer, error))
            return false;
        const char* expiration;
        if (!need(attributes, QOV::EXPIRATION, "setTimer missing 'expiration'", expiration, error))
            return false;
        auto a = std::make_unique<ActionSetTimer>();
        a->m_strTimer = timer;
        a->m_iExpiration = parseTimeValue(expiration);
        if (a->m_iExpiration < 0) {
            error = "setTimer expiration value must be >= 0";
            return false;
        }
        if (const char* period = attr(attributes, QOV::PERIOD)) {
            a->m_iPeriod = parseTimeValue(period);
            if (a->m_iPeriod < 1) {
                error = "setTimer period value must be > 0";
                return false;
            }
        }
        action = std::move(a);
    } else if (n == QOV::RESETTIMER) {
        const char* timer;
        if (!need(attributes, QOV::TIMER, "resetTimer missing 'timer'", timer, error))
            return false;
        auto a = std::make_unique<ActionResetTimer>();
        a->m_strTimer = timer;
        action = std::move(a);
    } else if (n == QOV::SET) {
        const char* var;
        if (!need(attributes, QOV::VAR, "set missing 'var'", var, error))
            return false;
        const char* to;
        if (!need(attributes, QOV::TO, "set missing 'to'", to, error))
            return false;
        auto a = std::make_unique<ActionSetVariable>();
        a->m_strVar = var;
        a->m_strValue = to;
        action = std::move(a);
    } else if (n == QOV::UPDATE) {
        const char* vname;
        if (!need(attributes, QOV::NAME, "update missing 'name'", vname, error))
            return false;
        const char* value;
        if (!need(attributes, QOV::VALUE, "update missing 'value'", value, error))
            return false;
        auto a = std::make_unique<ActionUpdateSharedVariable>();
        a->m_strName = vname;
        a->m_strValue = value;
        a->m_strTime = attrOr(attributes, QOV::TIME, "");
        action = std::move(a);
    } else if (n == QOV::COMPLETE) {
        const char* status;
        if (!need(attributes, QOV::STATUS, "complete missing 'status'", status, error))
            return false;
        auto a = std::make_unique<ActionCompleteCommand>();
        a->m_bSuccess = std::strcmp(status, "success") == 0;
        action = std::move(a);
    } else if (n == QOV::FIRE) {
        const char* event = attr(attributes, QOV::EVENT);
        const char* button = attr(attributes, QOV::BUTTON);
        const char* x = attr(attributes, QOV::X);
        const char* y = attr(attributes, QOV::Y);
        const char* delta = attr(attributes, QOV::DELTA);
        const char* key = attr(attributes, QOV::KEY);
        const char* data = attr(attributes, QOV::DATA);
        if (!event) {
            error = "fire missing 'event'";
            return false;
        }
        auto a = std::make_unique<ActionFireEvent>();
        a->m_iKind = eventKindOf(event);
        switch (a->m_iKind) {
        case svg::EventTrigger::MOUSEDOWN:
        case svg::EventTrigger::MOUSEUP:
            if (missing(button) || missing(x) || missing(y)) {
                error = "fire event mouse up/down needs 'button', 'x' and 'y'";
                return false;
            }
            break;
        case svg::EventTrigger::MOUSEMOVE:
            if (missing(x) || missing(y)) {
                error = "fire event mousemove needs 'x' and 'y'";
                return false;
            }
            break;
        case svg::EventTrigger::MOUSEWHEEL:
            if (missing(x) || missing(y) || missing(delta)) {
                error = "fire event mousewheel needs 'x', 'y' and 'delta'";
                return false;
            }
            break;
        case svg::EventTrigger::KEYDOWN:
        case svg::EventTrigger::KEYUP:
            if (missing(key)) {
                error = "fire event key up/down needs 'key'";
                return false;
            }
            break;
        case svg::EventTrigger::TEXTINPUT:
            if (missing(data)) {
                error = "fire event textInput needs 'data'";
                return false;
            }
            break;
        case svg::EventTrigger::FOCUSIN:
        case svg::EventTrigger::FOCUSOUT:
            break;
        default:
            error = std::string("fire event unknown: '") + event + "'";
            return false;
        }
        a->m_strTime = attrOr(attributes, QOV::TIME, "");
        a->m_strButton = button ? button : "";
        a->m_strX = x ? x : "";
        a->m_strY = y ? y : "";
        a->m_strDelta = delta ? delta : "";
        a->m_strKey = key ? key : "";
        a->m_strKeyState = attrOr(attributes, QOV::KEYSTATE, "");
        a->m_strData = data ? data : "";
        action = std::move(a);
    } else {
        return true; // not an action: skipped
    }
    if (++m_uParsedActions > MAX_ACTIONS) {
        action.reset();
        error = strfmt("too many actions (limit %zu)", MAX_ACTIONS);
        return false;
    }
    return true;
}

} // namespace comport
