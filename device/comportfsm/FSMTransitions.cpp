// What each transition matches (the byte matcher of onInput among them) and what each action does.
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/internal/Numbers.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "utils/StringUtils.h"
#include "utils/Unicode.h"

namespace comport {

using internal::roundToInt64;
using internal::saturatingMul;
using internal::secondsToMicros;
using internal::toInt32;

// --- transitions -----------------------------------------------------------------------------

void FSM::InputCharTransition::closeGroup()
{
    if (!m_vOpenGroups.empty())
        m_vOpenGroups.pop_back();
}

// One step of the pattern for byte c from the current position; never backtracks, consumes at
// most one byte. False when the pattern failed (the position is then at the end).
bool FSM::InputCharTransition::patternStep(FSM& fsm, unsigned char c)
{
    const ByteString& p = m_strPattern;
    const size_t n = p.size();
    for (;;) {
        if (p[m_uPosition] == '(') {
            m_vCaptures.emplace_back();
            m_vOpenGroups.push_back(static_cast<int>(m_vCaptures.size() - 1));
            if (++m_uPosition == n)
                break;
        }
        const size_t atom = m_uPosition;
        size_t after = atom + 1; // first byte after the atom
        bool matches = false;
        bool toEnd = false; // the atom reaches the end of the pattern: a match finishes it
        if (p[atom] == '[') {
            if (atom + 1 == n)
                break;
            size_t i = atom + 1;
            bool negate = false;
            if (p[i] == '^') {
                negate = true;
                ++i;
                if (i == n) {
                    matches = true; // "[^" at the very end takes any byte
                    toEnd = true;
                }
            }
            if (!toEnd) {
                size_t close = i;
                while (close < n && p[close] != ']')
                    ++close;
                bool in = false;
                for (size_t k = i; k < close;) {
                    if (k + 2 < close && p[k + 1] == '-') {
                        in = in || (c >= p[k] && c <= p[k + 2]);
                        k += 3;
                    } else {
                        in = in || c == p[k];
                        ++k;
                    }
                }
                matches = negate ? !in : in;
                if (close == n)
                    toEnd = true; // a class without "]" is used as written so far
                else
                    after = close + 1;
            }
        } else if (p[atom] == '\\') {
            if (atom + 1 == n) {
                matches = c == '\\';
                toEnd = true;
            } else {
                matches = c == p[atom + 1];
                after = atom + 2;
            }
        } else {
            matches = c == p[atom];
        }

        bool consumed = false;
        if (toEnd || after == n) {
            if (!matches)
                break;
            consumed = true;
            m_uPosition = n;
        } else if (p[after] == '?') {
            m_uPosition = after + 1;
            consumed = matches;
        } else if (p[after] == '*') {
            if (matches)
                consumed = true; // stays on the atom, which may match again
            else
                m_uPosition = after + 1;
        } else {
            if (!matches)
                break;
            consumed = true;
            m_uPosition = after;
        }

        if (consumed) {
            for (int g : m_vOpenGroups) {
                ByteString& capture = m_vCaptures[static_cast<size_t>(g)];
                if (capture.size() >= MAX_CAPTURE_BYTES) {
                    fsm.log(Warning, strfmt("Input pattern capture longer than %zu bytes; match failed",
                                            MAX_CAPTURE_BYTES));
                    m_uPosition = n;
                    return false;
                }
                capture.push_back(c);
            }
            if (m_uPosition != n && p[m_uPosition] == ')') {
                closeGroup();
                ++m_uPosition;
            }
            return true;
        }
        if (m_uPosition == n)
            break;
        if (p[m_uPosition] == ')') {
            closeGroup();
            if (++m_uPosition == n)
                break;
        }
    }
    m_uPosition = n;
    return false;
}

int FSM::InputCharTransition::match(FSM& fsm, bool reset)
{
    if (reset) {
        if (!m_strSource.empty()) {
            m_strPattern = bytesFromUTF8(fsm.format(m_strSource));
            if (m_strPattern.size() > MAX_PATTERN_BYTES) {
                fsm.log(Warning, strfmt("Input pattern cut at %zu bytes", MAX_PATTERN_BYTES));
                m_strPattern.resize(MAX_PATTERN_BYTES);
            }
        }
        m_uPosition = 0;
        m_vCaptures.assign(1, ByteString());
        m_vOpenGroups.assign(1, 0);
    }
    const size_t n = m_strPattern.size();
    if (!fsm.m_bCharPending || m_uPosition >= n)
        return NO;
    const unsigned char c = fsm.m_ucChar;
    if (!m_bMatch) {
        if (m_strPattern[m_uPosition] != c) {
            m_uPosition = n;
            return NO;
        }
        ++m_uPosition;
        m_vCaptures[0].push_back(c);
    } else if (!patternStep(fsm, c)) {
        return NO;
    }
    fsm.m_bCharConsumed = true;
    if (m_uPosition != n)
        return ADVANCED;
    for (size_t i = 0; i < m_vCaptures.size(); ++i)
        fsm.setVariable(strfmt("$%zu", i), utf8FromBytes(m_vCaptures[i]));
    fsm.m_bCharPending = false;
    return TAKE;
}

int FSM::IgnoredCharTransition::match(FSM& fsm, bool)
{
    if (!fsm.m_bIgnorePass)
        return NO;
    fsm.m_bIgnorePass = false;
    std::string text;
    utf8Append(fsm.m_ucChar, text);
    fsm.setVariable("$IGNORED", text);
    return TAKE;
}

int FSM::TimeoutTransition::match(FSM& fsm, bool)
{
    return fsm.checkTimeout(m_strTimer) ? TAKE : NO;
}

int FSM::StartCommandTransition::match(FSM& fsm, bool)
{
    if (!fsm.m_bCommandPending || m_strCommand != fsm.m_strCurCommand)
        return NO;
    fsm.m_bCommandPending = false;
    return TAKE;
}

int FSM::ConditionalTransition::match(FSM& fsm, bool)
{
    const std::string v = fsm.getVariable(m_strVar);
    bool take = false;
    if (m_iTest == STRING_EQUAL || m_iTest == STRING_NOT_EQUAL) {
        const bool equal = v == fsm.format(m_strValue);
        take = m_iTest == STRING_EQUAL ? equal : !equal;
    } else {
        const double a = strtodC(v.c_str(), nullptr);
        const double b = fsm.eval(m_strValue);
        // Each test is the negation of its opposite, so NaN takes every test but "not equal".
        switch (m_iTest) {
        case NUMBER_EQUAL:
            take = !(a < b) && !(a > b);
            break;
        case NUMBER_NOT_EQUAL:
            take = a < b || a > b;
            break;
        case NUMBER_LESS:
            take = !(a >= b);
            break;
        case NUMBER_LESS_OR_EQUAL:
            take = !(a > b);
            break;
        case NUMBER_GREATER:
            take = !(a <= b);
            break;
        case NUMBER_GREATER_OR_EQUAL:
            take = !(a < b);
            break;
        default:
            break;
        }
    }
    return take ? TAKE : NO;
}

int FSM::UnconditionalTransition::match(FSM&, bool)
{
    return TAKE;
}

// --- actions ---------------------------------------------------------------------------------

void FSM::ActionCharsOut::execute(FSM& fsm)
{
    fsm.sendCharsOut(bytesFromUTF8(fsm.format(m_strData)));
}

void FSM::ActionLogMessage::execute(FSM& fsm)
{
    if (m_iLevel >= fsm.m_eLogLevel)
        fsm.log(static_cast<LogLevel>(m_iLevel), fsm.format(m_strMessage));
}

void FSM::ActionSetTimer::execute(FSM& fsm)
{
    fsm.setTimer(m_strTimer, m_iExpiration, m_iPeriod);
}

void FSM::ActionResetTimer::execute(FSM& fsm)
{
    fsm.resetTimer(m_strTimer);
}

void FSM::ActionSetVariable::execute(FSM& fsm)
{
    fsm.setVariable(m_strVar, fsm.format(m_strValue));
}

void FSM::ActionUpdateSharedVariable::execute(FSM& fsm)
{
    int64_t time = fsm.m_tNow;
    if (!m_strTime.empty())
        time = saturatingMul(secondsToMicros(fsm.eval(m_strTime)), 1000);
    const std::string value = fsm.format(m_strValue);
    const std::string name = fsm.format(m_strName);
    fsm.updateSharedVariable(name, value, svg::UTCClockValue(time));
}

void FSM::ActionCompleteCommand::execute(FSM& fsm)
{
    fsm.completeCommand(m_bSuccess);
}

void FSM::ActionFireEvent::execute(FSM& fsm)
{
    int64_t nanos = fsm.m_tNow;
    if (!m_strTime.empty())
        nanos = saturatingMul(roundToInt64(fsm.eval(m_strTime)), 1000000000);
    const svg::UTCClockValue time(nanos);
    auto number = [&fsm](const std::string& expression) { return toInt32(fsm.eval(expression)); };
    std::shared_ptr<svg::EventTrigger> event;
    switch (m_iKind) {
    case svg::EventTrigger::MOUSEDOWN:
    case svg::EventTrigger::MOUSEUP: {
        const auto button = static_cast<svg::EventTrigger::Button>(number(m_strButton));
        const int32_t x = number(m_strX), y = number(m_strY);
        event = m_iKind == svg::EventTrigger::MOUSEDOWN ? svg::EventTrigger::mouseDown(time, button, x, y, 0)
                                                        : svg::EventTrigger::mouseUp(time, button, x, y, 0);
        break;
    }
    case svg::EventTrigger::MOUSEMOVE:
        event = svg::EventTrigger::mouseMove(time, number(m_strX), number(m_strY), 0);
        break;
    case svg::EventTrigger::MOUSEWHEEL:
        event = svg::EventTrigger::mouseWheel(time, number(m_strX), number(m_strY), number(m_strDelta), 0, 0);
        break;
    case svg::EventTrigger::KEYDOWN:
    case svg::EventTrigger::KEYUP: {
        int32_t code = 0, modifiers = 0;
        svg::parseKeyIdentifierAndModifiers(fsm.format(m_strKey), code, modifiers);
        event = m_iKind == svg::EventTrigger::KEYDOWN ? svg::EventTrigger::keyDown(time, code, 0, modifiers)
                                                      : svg::EventTrigger::keyUp(time, code, 0, modifiers);
        break;
    }
    case svg::EventTrigger::TEXTINPUT:
        event = svg::EventTrigger::keyText(time, fsm.format(m_strData), 0);
        break;
    case svg::EventTrigger::FOCUSIN:
        event = svg::EventTrigger::focusIn(time);
        break;
    case svg::EventTrigger::FOCUSOUT:
        event = svg::EventTrigger::focusOut(time);
        break;
    default:
        return;
    }
    event->setSequence(fsm.m_iEventSeq++);
    fsm.addEvent(event);
}

} // namespace comport
