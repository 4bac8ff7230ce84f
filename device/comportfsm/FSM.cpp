// The protocol machine's run time: steps, the run loop, variables, timers, outputs and its log.
#include "device/comportfsm/FSM.h"

#include "device/comportfsm/Limits.h"
#include "device/comportfsm/internal/Numbers.h"
#include "utils/StringUtils.h"
#include "utils/Unicode.h"
#include "utils/qovlog.h"

#include <algorithm>

namespace comport {

using internal::saturatingAdd;
using internal::saturatingMul;

namespace {

char printable(unsigned char c)
{
    return c >= 32 && c <= 127 ? static_cast<char>(c) : '?';
}

} // namespace

FSM::Action::~Action() = default;
FSM::Transition::~Transition() = default;

const std::string& FSM::loggerName()
{
    static const std::string name = qovlog::append(qovlog::TOP_LOGGER_NAME, "display.comportfsm");
    return name;
}

FSM::FSM() = default;

FSM::~FSM() = default;

// Drops the parsed protocol together with the run state, so a new protocol has to be loaded before
// init() can succeed. The log level is kept.
void FSM::clear()
{
    m_mapStates.clear();
    m_lstGlobalVariables.clear();
    m_lstCommands.clear();
    m_strStartupState.clear();
    m_strStartState.clear();
    m_strTarget.clear();
    m_vOutput.clear();
    m_strState.clear();
    m_strPrevState.clear();
    m_tNextTimeout = 0;
    m_tNow = 0;
    m_strCurCommand.clear();
    m_bCommandPending = false;
    m_ucChar = 0;
    m_bCharPending = false;
    m_bCharConsumed = false;
    m_bIgnorePass = false;
    m_lstLog.clear();
    m_mapTimers.clear();
    m_mapVariables.clear();
    m_iEventSeq = 0;
    m_uParsedTransitions = 0;
    m_uParsedActions = 0;
    m_iStepTransitions = 0;
}

// Each code point becomes one byte, its low eight bits: U+00E9 gives 0xE9, and U+20AC gives 0xAC.
ByteString bytesFromUTF8(const std::string& text)
{
    ByteString bytes;
    if (text.empty())
        return bytes;
    // Patterns are re-made for every byte while a template holds a variable: ASCII, the usual
    // case, is its own byte string.
    if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return ByteString(text.begin(), text.end());
    int count = 0;
    unsigned int* points = utf8ToUCS4AllocN(text.data(), static_cast<int>(text.size()), &count, false);
    if (!points)
        return bytes;
    bytes.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(points[i] & 0xFF);
    // The array was allocated by the converter and belongs to this function, which releases it
    // with free().
    free(points);
    return bytes;
}

// Each byte is taken as the code point of the same number, so 0xE9 becomes the two bytes C3 A9,
// and bytesFromUTF8 turns them back into 0xE9.
std::string utf8FromBytes(const ByteString& bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (unsigned char b : bytes)
        utf8Append(b, text);
    return text;
}

// Common beginning of every step. It discards output of the previous step, so the caller must have
// collected it by then. Variables, timers and the last byte received are kept.
void FSM::start(const svg::UTCClockValue& time)
{
    m_tNow = time.count();
    m_vOutput.clear();
    m_bCommandPending = false;
    m_bCharPending = false;
    m_bCharConsumed = false;
    m_bIgnorePass = false;
    m_iStepTransitions = 0;
}

// Common end of every step: the earliest running timer becomes the deadline the thread waits for.
// Expiries of 900, 400 and 0 give 400, since 0 marks a timer that never fires; with no running
// timer the result is 0.
void FSM::finish()
{
    int64_t next = 0;
    for (const auto& [name, timer] : m_mapTimers)
        if (timer.m_tExpiry > 0 && (next == 0 || timer.m_tExpiry < next))
            next = timer.m_tExpiry;
    m_tNextTimeout = next;
}

bool FSM::init(const svg::UTCClockValue& time)
{
    start(time);
    // Global variables get their configured values again at each init, replacing what a former run
    // left under those names.
    for (const GlobalVariable& g : m_lstGlobalVariables)
        m_mapVariables[g.m_strName] = g.m_strValue;
    m_strCurCommand = "init";
    m_bCommandPending = true;
    m_strState = m_strStartupState;
    bool ok;
    if (m_mapStates.find(m_strStartupState) == m_mapStates.end()) {
        log(Error, "The startup state is not defined.");
        ok = false;
    } else {
        if (tracing())
            log(Trace, "Starting init command.");
        run();
        // Success means only that the startup state exists; whether a transition took the "init"
        // command is not reported.
        ok = true;
    }
    finish();
    return ok;
}

bool FSM::receiveChar(const svg::UTCClockValue& time, unsigned char byte)
{
    start(time);
    m_ucChar = byte;
    m_bCharPending = true;
    if (tracing())
        log(Trace, strfmt("Receiving character code %02X (%c).", byte, printable(byte)));
    // Other transitions may run without using the byte, so a true result from run() is not enough:
    // m_bCharConsumed must be set as well.
    bool result = run() && m_bCharConsumed;
    if (!result) {
        // The second run starts from the state the first one left, with the byte no longer pending
        // but still readable as $IN. Both runs share one output list and one transition count,
        // because start() is not called again.
        m_bIgnorePass = true;
        m_bCharPending = false;
        result = run();
    }
    finish();
    return result;
}

// No timer is named: the transitions of the current state are simply matched against the new time.
// False means that none of them was taken or advanced.
bool FSM::timeout(const svg::UTCClockValue& time)
{
    start(time);
    const bool result = run();
    finish();
    return result;
}

bool FSM::startCommand(const svg::UTCClockValue& time, const std::string& command,
                       const std::vector<std::string>& arguments)
{
    start(time);
    // Parameters count from 1: the arguments "5" and "on" become $PARAM1 and $PARAM2. They are set
    // before the run so that transitions and actions can read them.
    for (size_t i = 0; i < arguments.size(); ++i)
        m_mapVariables[strfmt("$PARAM%zu", i + 1)] = arguments[i];
    m_strCurCommand = command;
    m_bCommandPending = true;
    if (tracing()) {
        std::string text = "Starting command '" + command + "'";
        if (!arguments.empty())
            text += " with arguments ( " + join(arguments, ", ") + " )";
        log(Trace, text + ".");
    }
    // The command counts as started only if something cleared the pending flag during the run;
    // taking unrelated transitions is not enough.
    const bool result = run() && !m_bCommandPending;
    finish();
    return result;
}

// Repeats until no transition of the current state is taken. For a change of state the order is:
// the transition's actions, the old state's Out actions, then the new state's In actions. The
// result tells whether any transition advanced or was taken.
bool FSM::run()
{
    bool reset = false;
    bool result = false;
    for (;;) {
        auto found = m_mapStates.find(m_strState);
        // A goto to an undefined state ends here with false, even if transitions were taken on the
        // way.
        if (found == m_mapStates.end())
            return false;
        State& state = *found->second;
        // In actions run once per entry; a transition without a goto, or with one to its own
        // state, does not run them again.
        if (m_strState != m_strPrevState) {
            if (tracing())
                log(Trace, "Entering state '" + m_strState + "'.");
            for (auto& action : state.m_lstIn)
                action->execute(*this);
            reset = true;
        }
        m_strPrevState = m_strState;

        bool taken = false;
        for (auto& transition : state.m_lstTransitions) {
            // With reset set, after an entry or a taken transition, matching starts afresh. One
            // that merely advances does not end the search, so later transitions see the same
            // input; the first TAKE does, which makes their order significant.
            const int r = transition->match(*this, reset);
            if (r == ADVANCED) {
                result = true;
            } else if (r == TAKE) {
                if (tracing() && !transition->m_strId.empty())
                    log(Trace, "Taking transition '" + transition->m_strId + "'.");
                for (auto& action : transition->m_lstActions)
                    action->execute(*this);
                // Set after the transition's actions, so $STATE still names the old state in
                // those, but already names the new one in the Out actions below.
                if (!transition->m_strGoto.empty())
                    m_strState = transition->m_strGoto;
                result = true;
                taken = true;
                break;
            }
        }
        if (taken) {
            if (m_strState != m_strPrevState) {
                if (tracing())
                    log(Trace, "Leaving state '" + m_strPrevState + "'.");
                for (auto& action : state.m_lstOut)
                    action->execute(*this);
            }
            // A cycle of transitions that are always taken would hold the device-control
            // thread (and its lock) for ever.
            if (++m_iStepTransitions >= MAX_TRANSITIONS_PER_STEP) {
                log(Error, strfmt("Transition limit of %d per step reached in state '%s'; step ended",
                                  MAX_TRANSITIONS_PER_STEP, m_strState.c_str()));
                return result;
            }
            reset = true;
            continue;
        }
        // A transition that only advanced has set result, so its partial match is kept for the
        // next byte.
        if (m_bCharPending && !result) {
            // Nobody used the byte: every input transition starts again, without it.
            m_bCharPending = false;
            for (auto& transition : state.m_lstTransitions)
                if (dynamic_cast<InputCharTransition*>(transition.get()))
                    transition->match(*this, true);
            m_bCharPending = true;
            return false;
        }
        return result;
    }
}

void FSM::log(LogLevel level, const std::string& text)
{
    if (level < m_eLogLevel)
        return;
    LogMessage m;
    // The time is that of the current step, so all messages of one step carry the same time.
    m.m_tTime = m_tNow;
    m.m_iLevel = level;
    m.m_strState = m_strState;
    auto found = m_mapStates.find(m_strState);
    if (found != m_mapStates.end())
        m.m_strStateDesc = found->second->m_strDesc;
    m.m_strCommand = m_strCurCommand;
    m.m_strText = text;
    m_lstLog.push_back(std::move(m));
}

std::string FSM::getVariable(const std::string& name) const
{
    // The built-in names are computed and never looked up in the map, so a value stored under
    // "$CMD" is not seen here. Other names with a dollar sign, such as $PARAM1, are ordinary
    // variables.
    if (!name.empty() && name[0] == '$') {
        if (name == "$CMD")
            return m_strCurCommand;
        if (name == "$STATE")
            return m_strState;
        // Nanoseconds become microseconds: 5,000,000 reads as "5000".
        if (name == "$TIME")
            return strfmt("%ld", static_cast<long>(m_tNow / 1000));
        // For byte 0xE9, $IN is the two-byte UTF-8 form of U+00E9, while $INCODE is "233".
        if (name == "$IN") {
            std::string s;
            utf8Append(m_ucChar, s);
            return s;
        }
        if (name == "$INCODE")
            return strfmt("%d", m_ucChar);
    }
    if (name.empty())
        return std::string();
    auto found = m_mapVariables.find(name);
    return found == m_mapVariables.end() ? std::string() : found->second;
}

double FSM::getVarAsNumber(const std::string& name) const
{
    return strtodC(getVariable(name).c_str(), nullptr);
}

void FSM::setVariable(const std::string& name, const std::string& value)
{
    if (tracing() && name != "$0")
        log(Trace, "Setting variable '" + name + "' to '" + value + "'.");
    m_mapVariables[name] = value;
}

void FSM::setTimer(const std::string& name, int64_t expiration, int64_t period)
{
    Timer t;
    // Expiration is in microseconds from the time of the step, the expiry in nanoseconds: 2000 set
    // at 1,000,000,000 gives 1,002,000,000. Without a valid time the expiry is 0 and the timer
    // never fires. Setting an existing name replaces that timer.
    t.m_tExpiry = m_tNow <= 0 ? 0 : saturatingAdd(m_tNow, saturatingMul(expiration, 1000));
    t.m_iPeriod = period;
    m_mapTimers[name] = t;
}

void FSM::resetTimer(const std::string& name)
{
    m_mapTimers.erase(name);
}

// A true result uses up the timeout: a one-shot timer is erased and a periodic one moved on, so a
// second call in the same step normally gets false.
bool FSM::checkTimeout(const std::string& name)
{
    auto found = m_mapTimers.find(name);
    if (found == m_mapTimers.end())
        return false;
    Timer& t = found->second;
    if (t.m_tExpiry <= 0 || m_tNow < t.m_tExpiry)
        return false;
    if (t.m_iPeriod <= 0) {
        m_mapTimers.erase(found);
    } else {
        // The first multiple of the period after now: missed periods are skipped.
        const int64_t p = saturatingMul(t.m_iPeriod, 1000);
        // With expiry 1,000,000, period 1000 (p is 1,000,000) and now 3,500,000, missed is 2 and
        // the new expiry is 4,000,000. The period is above 0 here, so the division is defined.
        const int64_t missed = (m_tNow - t.m_tExpiry) / p;
        t.m_tExpiry = saturatingAdd(t.m_tExpiry, saturatingMul(p, missed + 1));
    }
    if (tracing())
        log(Trace, "Timer '" + name + "' timed out.");
    return true;
}

void FSM::sendCharsOut(const ByteString& bytes)
{
    if (tracing() && !bytes.empty()) {
        std::string text = "Sending out characters";
        for (unsigned char b : bytes)
            text += strfmt(" %02X", b);
        text += " (";
        for (unsigned char b : bytes)
            text += printable(b);
        text += ").";
        log(Trace, text);
    }
    // Nothing is written yet: the report waits in the output list, with port 0 until
    // Automaton::pass sets the number. Empty data also makes a report, which that loop logs but
    // does not write.
    m_vOutput.push_back(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_SENT, svg::UTCClockValue(), 0,
                                                         std::string(bytes.begin(), bytes.end())));
}

void FSM::updateSharedVariable(const std::string& name, const std::string& value, const svg::UTCClockValue& time)
{
    m_vOutput.push_back(std::make_shared<svg::UpdateReport>(time, name, value));
}

void FSM::addEvent(const std::shared_ptr<svg::EventTrigger>& event)
{
    if (tracing())
        log(Trace, "Firing out " + event->eventString());
    // The event must not be null, because the loop calls kind() on every output without a test.
    m_vOutput.push_back(event);
}

// The outcome appears only in the trace; the lasting effect is that $CMD is empty until the next
// command starts.
void FSM::completeCommand(bool success)
{
    if (tracing())
        log(Trace, "Command '" + m_strCurCommand + "' completed with " + (success ? "success." : "failure."));
    m_strCurCommand.clear();
}

} // namespace comport
