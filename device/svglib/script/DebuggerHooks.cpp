#include "device/svglib/script/DebuggerHooks.h"

namespace svg {

DebuggerHooks::~DebuggerHooks() = default;

int32_t DebuggerHooks::throw_hook(JSContext*, JSObject*, JSObject*)
{
    return 1;
}

void DebuggerHooks::new_script_hook(JSContext*, const char*, uint32_t, JSObject*, JSObject*) {}

void DebuggerHooks::destroy_script_hook(JSContext*, JSObject*) {}

void DebuggerHooks::call_hook(JSContext*, JSObject*, bool, bool*) {}

bool DebuggerHooks::handle_op(JSContext*)
{
    return true;
}

void DebuggerHooks::webstorage_hook(int32_t, int32_t, const std::string&, const std::string&, const std::string&,
                                    const std::string&)
{
}

void DebuggerHooks::sharedvar_hook(bool, const std::string&) {}

void DebuggerHooks::toplevelchange_hook() {}

} // namespace svg
