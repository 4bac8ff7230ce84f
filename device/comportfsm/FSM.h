// comport::FSM: the protocol state machine of one serial port, built from an XML protocol
// description and driven in steps. No lock of its own: only the device-control thread calls it,
// holding that thread's lock; it never throws for bad protocols or bad bytes (parse errors come
// back as text, run-time problems go into the machine's own log).
#pragma once

#include "device/svglib/dom/OrderedReport.h"
#include "device/svglib/smil/UTCClockValue.h"
#include "utils/Quark.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

class XMLAttributeMap;
class XMLName;
class XMLReader;

namespace comport {

// Bytes as sent and received on a line.
using ByteString = std::basic_string<unsigned char>;

class FSM {
public:
    enum LogLevel : int { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

    // The protocol vocabulary, interned by FSM::init(); every quark is null before that.
    struct QOV {
        static Quark PROTOCOL, STARTUP, START, TARGET, CONFIG, PARAM, NAME, VALUE, TYPE, DESC, STATE, _IN, _OUT;
        static Quark ONINPUT, ONIGNORED, ONTIMEOUT, _ONTIMEOUT, ONSTART, ONTEST, ONFALLBACK;
        static Quark GOTO, MATCH, DATA, TIMER, COMMAND, VAR;
        static Quark STRINGEQUALTO, STRINGNOTEQUALTO, NUMBEREQUALTO, NUMBERNOTEQUALTO, NUMBERLESSTHAN,
            NUMBERLESSTHANOREQUAL, NUMBERGREATERTHAN, NUMBERGREATERTHANOREQUAL;
        static Quark WRITE, LOG, SETTIMER, RESETTIMER, SET, UPDATE, COMPLETE, FIRE;
        static Quark LEVEL, MESSAGE, EXPIRATION, PERIOD, TO, TIME, STATUS;
        static Quark EVENT, BUTTON, X, Y, DELTA, KEY, KEYSTATE;
        static void init();
    };
    // The local name of xml:id.
    struct XML {
        static Quark ID;
        static void init();
    };

    struct GlobalVariable {
        std::string m_strName, m_strValue, m_strType, m_strDesc;
        bool operator==(const GlobalVariable&) const = default;
    };

    struct LogMessage {
        int64_t m_tTime = 0; // UTC nanoseconds of the step
        int m_iLevel = 0;
        std::string m_strState, m_strStateDesc, m_strCommand, m_strText;
    };

    struct Timer {
        int64_t m_tExpiry = 0; // UTC nanoseconds; 0 never fires
        int64_t m_iPeriod = 0; // microseconds; 0 one-shot
    };

    class Action {
    public:
        virtual ~Action();
        virtual void execute(FSM& fsm) = 0;
    };
    using ActionList = std::list<std::unique_ptr<Action>>;

    // Results of Transition::match.
    enum MatchResult : int { TAKE = 0, NO = 1, ADVANCED = 2 };

    class Transition {
    public:
        virtual ~Transition();
        // TAKE, NO or ADVANCED (an input transition used the byte and is not finished).
        virtual int match(FSM& fsm, bool reset) = 0;
        std::string m_strId;
        std::string m_strGoto;
        ActionList m_lstActions;
    };
    using TransitionList = std::list<std::unique_ptr<Transition>>;

    class InputCharTransition : public Transition {
    public:
        int match(FSM& fsm, bool reset) override;
        bool m_bMatch = false; // the source came from "match" (a pattern), not "data"
        std::string m_strSource;
        ByteString m_strPattern;
        size_t m_uPosition = 0; // == m_strPattern.size(): finished, failed or never armed
        std::vector<ByteString> m_vCaptures;
        std::vector<int> m_vOpenGroups;

    private:
        bool patternStep(FSM& fsm, unsigned char c);
        void closeGroup();
    };
    class IgnoredCharTransition : public Transition {
    public:
        int match(FSM& fsm, bool reset) override;
    };
    class TimeoutTransition : public Transition {
    public:
        int match(FSM& fsm, bool reset) override;
        std::string m_strTimer;
    };
    class StartCommandTransition : public Transition {
    public:
        int match(FSM& fsm, bool reset) override;
        std::string m_strCommand;
    };
    class ConditionalTransition : public Transition {
    public:
        enum Test : int {
            STRING_EQUAL = 0,
            STRING_NOT_EQUAL = 1,
            NUMBER_EQUAL = 2,
            NUMBER_NOT_EQUAL = 3,
            NUMBER_LESS = 4,
            NUMBER_LESS_OR_EQUAL = 5,
            NUMBER_GREATER = 6,
            NUMBER_GREATER_OR_EQUAL = 7
        };
        int match(FSM& fsm, bool reset) override;
        std::string m_strVar;
        int m_iTest = STRING_EQUAL;
        std::string m_strValue;
    };
    class UnconditionalTransition : public Transition {
    public:
        int match(FSM& fsm, bool reset) override;
    };

    class ActionCharsOut : public Action {
    public:
        void execute(FSM& fsm) override;
        std::string m_strData;
    };
    class ActionLogMessage : public Action {
    public:
        void execute(FSM& fsm) override;
        int m_iLevel = Warning;
        std::string m_strMessage;
    };
    class ActionSetTimer : public Action {
    public:
        void execute(FSM& fsm) override;
        std::string m_strTimer;
        int64_t m_iExpiration = 0; // microseconds
        int64_t m_iPeriod = 0;     // microseconds, 0 one-shot
    };
    class ActionResetTimer : public Action {
    public:
        void execute(FSM& fsm) override;
        std::string m_strTimer;
    };
    class ActionSetVariable : public Action {
    public:
        void execute(FSM& fsm) override;
        std::string m_strVar;
        std::string m_strValue;
    };
    class ActionUpdateSharedVariable : public Action {
    public:
        void execute(FSM& fsm) override;
        std::string m_strName, m_strValue, m_strTime;
    };
    class ActionCompleteCommand : public Action {
    public:
        void execute(FSM& fsm) override;
        bool m_bSuccess = false;
    };
    class ActionFireEvent : public Action {
    public:
        void execute(FSM& fsm) override;
        int m_iKind = 0; // svg::EventTrigger::Type
        std::string m_strTime, m_strButton, m_strX, m_strY, m_strDelta, m_strKey, m_strKeyState, m_strData;
    };

    struct State {
        std::string m_strDesc;
        ActionList m_lstIn, m_lstOut;
        TransitionList m_lstTransitions;
    };

    // Interns the vocabulary and starts the XML layer (counted); once, at start-up, before any
    // protocol is parsed. fini() releases the XML layer.
    static void init();
    static void fini();
    // "qov.display.comportfsm": the device-control module's logger.
    static const std::string& loggerName();

    FSM();
    FSM(const FSM&) = delete;
    FSM& operator=(const FSM&) = delete;
    virtual ~FSM();

    // Description and run-time state emptied; the event counter back to 0.
    void clear();

    // Reads a protocol from a reader already set on its text. False with `error` holding the
    // reason and " at line %d, column %d"; the machine is then partly filled.
    bool parseFromXML(XMLReader& reader, std::string& error);
    bool parseConfig(XMLReader& reader, const XMLAttributeMap& attributes, std::string& error);
    bool parseState(XMLReader& reader, const XMLAttributeMap& attributes, std::string& error);
    bool parseActionList(XMLReader& reader, ActionList& actions, std::string& error);

    // A time value of setTimer ("1.5", "250ms") in microseconds.
    static int64_t parseTimeValue(const char* text);

    // The steps. Each empties m_vOutput first; the thread takes what they produced afterwards.
    bool init(const svg::UTCClockValue& time);
    bool receiveChar(const svg::UTCClockValue& time, unsigned char byte);
    bool timeout(const svg::UTCClockValue& time);
    bool startCommand(const svg::UTCClockValue& time, const std::string& command,
                      const std::vector<std::string>& arguments);
    void start(const svg::UTCClockValue& time);
    void finish();
    bool run();

    void log(LogLevel level, const std::string& text);
    bool tracing() const { return m_eLogLevel <= Trace; }

    std::string getVariable(const std::string& name) const;
    double getVarAsNumber(const std::string& name) const;
    void setVariable(const std::string& name, const std::string& value);

    void setTimer(const std::string& name, int64_t expiration, int64_t period);
    void resetTimer(const std::string& name);
    bool checkTimeout(const std::string& name);

    void sendCharsOut(const ByteString& bytes);
    void updateSharedVariable(const std::string& name, const std::string& value, const svg::UTCClockValue& time);
    void addEvent(const std::shared_ptr<svg::EventTrigger>& event);
    void completeCommand(bool success);

    // Expressions and format templates over the variables; errors are logged at warning.
    double eval(const std::string& text);
    double evalSum(const char*& p);
    double evalProduct(const char*& p);
    double evalAtom(const char*& p);
    std::string format(const std::string& text);

    // Description (filled by parseFromXML).
    std::map<std::string, std::unique_ptr<State>> m_mapStates;
    std::list<GlobalVariable> m_lstGlobalVariables;
    std::list<std::string> m_lstCommands;
    std::string m_strStartupState, m_strStartState, m_strTarget;

    // Run-time state; the device-control thread reads m_vOutput, m_strState, m_tNextTimeout and
    // m_lstLog directly and sets m_eLogLevel.
    std::vector<svg::ReportPtr> m_vOutput;
    std::string m_strState;
    std::string m_strPrevState;
    int64_t m_tNextTimeout = 0;
    int64_t m_tNow = 0;
    std::string m_strCurCommand;
    bool m_bCommandPending = false;
    unsigned char m_ucChar = 0;
    bool m_bCharPending = false;
    bool m_bCharConsumed = false;
    bool m_bIgnorePass = false;
    LogLevel m_eLogLevel = Info;
    std::list<LogMessage> m_lstLog;
    std::map<std::string, Timer> m_mapTimers;
    std::map<std::string, std::string> m_mapVariables;
    int64_t m_iEventSeq = 0;

private:
    bool readTransition(const XMLName& name, const XMLAttributeMap& attributes, const std::string& stateName,
                        std::unique_ptr<Transition>& transition, std::string& error);
    bool makeAction(const XMLName& name, const XMLAttributeMap& attributes, std::unique_ptr<Action>& action,
                    std::string& error);
    std::string formatConversion(const std::string& conversion, const std::string& argument);

    // Parse totals against the limits.
    size_t m_uParsedTransitions = 0;
    size_t m_uParsedActions = 0;
    // Transitions taken in the current step, against MAX_TRANSITIONS_PER_STEP.
    int m_iStepTransitions = 0;
    int m_iEvalDepth = 0;
};

// Bytes from UTF-8 text: each decoded code point reduced to its low 8 bits.
ByteString bytesFromUTF8(const std::string& text);
// UTF-8 text of bytes taken as code points 0 to 255.
std::string utf8FromBytes(const ByteString& bytes);

} // namespace comport
