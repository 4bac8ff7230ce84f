// svg::Debugger: a script debugger for a front end outside the player. It stops the player
// thread at breakpoints, on thrown exceptions, on request and after a step, lets the front end
// inspect the stopped script (call stack, scopes, variables, members of values) and resumes it.
// A front end derives from it, overrides engineModeChanged, attaches it with
// TopLevel::attachDebugger and calls the operations below from a thread of its own.
//
// Threads: the player thread runs every engine-side entry point and parks inside a stop, with
// its render-side hold on the runtime root's RenderLock released (the model side gives up
// instead of waiting). The engine may be used only on the player thread, so while stopped the
// front end's engine work (inspection, breakpoints, the exception's text) is handed to the
// parked thread, which does it and parks again; while running, breakpoint changes are applied
// by the player thread at its next script call or interrupt check.
//
// Locks, always taken in this order: the render lock (player thread only), m_mutex (stop and
// step state, the flags), m_tablesMutex (breakpoints, scripts, traps). The script hooks take
// only m_tablesMutex, so a script compiled or destroyed while the stop holds m_mutex (a getter
// run by the inspection) does not wait for itself. Front-end operations must not be called by
// a thread that holds the render lock; engineModeChanged runs with m_mutex held and must not
// call operations that take it.
#pragma once

#include "device/svglib/script/DebuggerHooks.h"
#include "utils/URI.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace svg {

class Debugger : public DebuggerHooks {
public:
    struct Breakpoint {
        URI uri;
        unsigned line = 0;
        friend bool operator<(const Breakpoint& a, const Breakpoint& b)
        {
            if (a.uri < b.uri)
                return true;
            if (b.uri < a.uri)
                return false;
            return a.line < b.line;
        }
    };
    struct Location {
        URI uri;
        unsigned line = 0;
    };
    // The lines a script covers: firstLine up to, not including, endLine.
    struct ScriptExtent {
        URI uri;
        unsigned firstLine = 0;
        unsigned endLine = 0;
    };
    // Engine scripts are named by a number the debugger gives each one (the engine's objects
    // move in memory); `pc` is the instruction's offset in the script.
    using ScriptId = uint32_t;
    struct ActiveTrap {
        ScriptId script = 0;
        uint32_t pc = 0;
        friend bool operator<(const ActiveTrap& a, const ActiveTrap& b)
        {
            return a.script != b.script ? a.script < b.script : a.pc < b.pc;
        }
    };
    enum class StepMode : int32_t { Continue = 0, Break = 1, StepInto = 2, StepOver = 3, StepOut = 4 };
    enum class EngineMode : int32_t { Stopped = 0, Running = 1, SteppingInto = 2, SteppingOver = 3, SteppingOut = 4 };

    // Inspection records, owned by the debugger and valid until the next resume. `object` and
    // `holder` are handles of engine objects kept for the stop (0: none), which the front end
    // hands back to the operations that open a value.
    class PropertyInfo {
    public:
        virtual ~PropertyInfo() = default;
        std::string type;
        std::string name;
        std::string value;
        std::string className;
        uint32_t object = 0;
        uint32_t holder = 0;
        bool isObject() const { return object != 0; }
    };
    class ScopeInfo {
    public:
        virtual ~ScopeInfo() = default;
        PropertyInfo* object = nullptr;
        std::string name;
        URI uri;
        unsigned baseLine = 0;
    };
    class StackFrame {
    public:
        virtual ~StackFrame() = default;
        std::string name;
        URI uri;
        unsigned line = 0;
        PropertyInfo* thisInfo = nullptr;
        ScopeInfo* scope = nullptr;
    };

    Debugger();
    ~Debugger() override;

    uint32_t overrides() const override;
    int32_t throw_hook(JSContext* cx, JSObject* frame, JSObject* script) override;
    void new_script_hook(JSContext* cx, const char* file, uint32_t line, JSObject* script,
                         JSObject* function) override;
    void destroy_script_hook(JSContext* cx, JSObject* script) override;
    void call_hook(JSContext* cx, JSObject* frame, bool before, bool* ok) override;
    bool handle_op(JSContext* cx) override;
    // The engine stops or resumes (front end's thread, m_mutex held).
    virtual void engineModeChanged(EngineMode mode);

    // Front-end operations.
    // 2: stopped on an exception, 3: stopped otherwise, reported once per stop; 0 otherwise.
    // Never blocks. `wait` does not change the behaviour.
    int dbg_wait(bool wait);
    void dbg_continue();
    void dbg_step_over();
    void dbg_step_into();
    void dbg_step_out();
    // Stopped: cancels a chosen step without resuming; running: asks the script running in
    // `cx`'s thread to stop (null: nothing).
    void dbg_break(JSContext* cx);
    void dbg_disable_trapping();
    void dbg_enable_trapping();
    // Resumes a stop with the current step mode; the caller holds m_mutex.
    void untrap();
    // The caller holds m_mutex.
    bool setInterrupt(StepMode mode, JSContext* cx);
    // False when the breakpoint exists already (set) or did not exist (clear). `cx` is not
    // needed: the player thread sets and clears the engine's traps.
    bool dbg_set_trap(JSContext* cx, const URI& uri, unsigned line);
    bool dbg_clear_trap(JSContext* cx, const URI& uri, unsigned line);
    void dbg_get_trap_list(std::vector<Location>& out);
    // Valid while stopped.
    Location dbg_get_pc();
    std::string dbg_get_exception();

    // Inspection of a stopped script; valid while stopped.
    void dbg_get_call_stack(std::vector<StackFrame*>& out);
    ScopeInfo* dbg_get_parent_scope(const ScopeInfo& scope);
    PropertyInfo* dbg_lookup_variable(const ScopeInfo& scope, const std::string& name);
    PropertyInfo* dbg_lookup_property(const PropertyInfo& property, const std::string& name);
    void dbg_get_properties(const PropertyInfo& property, std::vector<PropertyInfo*>& out);
    void clearStash();

    // The class member table: class name → member names in order ("[Class]" entries stand for
    // that class's members, "..." for the object's own properties after them).
    const std::map<std::string, std::vector<std::string>>& classMembers() const { return m_classMembers; }

    // Engine-side work of the trap handlers (player thread, inside the engine's handler):
    // `kind` 0 breakpoint, 1 break request, 2 step, 3 the end of a frame requested with stops
    // off; true when the frame is to return at once.
    bool handleTrap(JSContext* cx, JSObject* frame, int kind);
    // The player thread enters a script call: breakpoint changes made meanwhile take effect.
    void enterCall(JSContext* cx);

private:
    friend struct DebuggerEngine;
    struct Work;
    // Runs `fn` on the player thread: at once when called there inside the stop, else handed
    // to the parked thread; false when not stopped.
    bool onScriptThread(const std::function<void(JSContext*)>& fn);
    void resume();
    // Stopped: resumes with `mode` as the step (takes the mutex).
    void resumeWith(StepMode mode);
    void clearStepState();

    std::vector<StackFrame*> m_callStack;
    std::set<Breakpoint> m_breakpoints;
    std::map<ScriptId, ScriptExtent> m_scripts;
    std::set<ActiveTrap> m_traps;
    std::vector<std::unique_ptr<PropertyInfo>> m_propertyStash;
    std::vector<std::unique_ptr<ScopeInfo>> m_scopeStash;
    std::vector<std::unique_ptr<StackFrame>> m_frameStash;
    std::map<std::string, std::vector<std::string>> m_classMembers;
    std::set<std::string> m_arrayLikeClasses;
protected:
    // Held by a front end around setInterrupt and untrap.
    std::mutex m_mutex;

private:
    std::condition_variable m_resume;
    std::mutex m_tablesMutex;
    bool m_stopped = false;
    bool m_breakRequested = false;
    bool m_trappingDisabled = false;
    uint32_t m_stopPc = 0;
    JSContext* m_stopCx = nullptr;
    ScriptId m_stopScript = 0;
    // The latest stop was caused by an exception (the value itself stays in the engine).
    bool m_exception = false;
    StepMode m_stepMode = StepMode::Continue;
    ScriptId m_stepScript = 0;
    int32_t m_stepLine = 0;
    int32_t m_stepDepth = 0;
    bool m_stopReported = false;

    Location m_stopLocation;
    // Work handed to the parked thread, and its completion.
    std::vector<Work*> m_work;
    std::condition_variable m_workDone;
    // Breakpoints changed since the player thread last applied them.
    std::atomic<bool> m_trapsDirty{false};
};

} // namespace svg
