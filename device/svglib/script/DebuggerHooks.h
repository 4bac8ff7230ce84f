// svg::DebuggerHooks: what a script debugger attached to a runtime root
// (TopLevel::attachDebugger) hears of the engine: new and destroyed scripts, frames entered and
// left, thrown exceptions, the periodic operation check, and the runtime root's own web-storage,
// shared-variable and document-change notices. The base class does nothing; a debugger
// overrides what it needs and says so in `overrides`, and the engine installs only those
// hooks (an unused hook costs nothing: the throw hook alone makes throwing loops ten times
// slower). Engine objects cross as the engine's Debugger API objects (Debugger.Script,
// Debugger.Frame), which live in the debugger's own compartment. Player thread only.
#pragma once

#include <cstdint>
#include <string>

struct JSContext;
class JSObject;

namespace svg {

class DebuggerHooks {
public:
    // Bits of `overrides`, one per engine-reached operation.
    enum Operation : uint32_t {
        OP_THROW = 1,
        OP_NEW_SCRIPT = 2,
        OP_DESTROY_SCRIPT = 4,
        OP_CALL = 8,
        OP_HANDLE_OP = 16,
    };

    DebuggerHooks() = default;
    DebuggerHooks(const DebuggerHooks&) = delete;
    DebuggerHooks& operator=(const DebuggerHooks&) = delete;
    virtual ~DebuggerHooks();

    virtual uint32_t overrides() const { return 0; }

    // An exception is thrown in `frame`; 1: continue (the exception propagates).
    virtual int32_t throw_hook(JSContext* cx, JSObject* frame, JSObject* script);
    // A script was compiled (a program or a function), with its file name and first line.
    virtual void new_script_hook(JSContext* cx, const char* file, uint32_t line, JSObject* script, JSObject* function);
    // A script of a document whose global object went (the engine has no destroyed-script
    // notice of its own).
    virtual void destroy_script_hook(JSContext* cx, JSObject* script);
    // A frame is entered (`before`) or left (`*ok` tells whether it completed).
    virtual void call_hook(JSContext* cx, JSObject* frame, bool before, bool* ok);
    // Called from the operation check while a script runs; false stops it.
    virtual bool handle_op(JSContext* cx);
    // A web-storage change made through the runtime root (operation 0 added, 1 changed, 2
    // removed, 3 cleared; area 0 session, 1 local).
    virtual void webstorage_hook(int32_t operation, int32_t area, const std::string& key, const std::string& oldValue,
                                 const std::string& newValue, const std::string& origin);
    virtual void sharedvar_hook(bool subscribed, const std::string& uri);
    // The runtime root opened another document.
    virtual void toplevelchange_hook();
};

} // namespace svg
