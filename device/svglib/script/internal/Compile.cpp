#include "device/svglib/script/internal/Compile.h"

#include "device/svglib/dom/Container.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Runtime.h"
#include "utils/Unicode.h"

#include <optional>

namespace svg {

namespace {

// The engine reports syntax errors of a document's text to that document's render log.
struct ReportScope {
    explicit ReportScope(Container* container)
    {
        if (container && ms_cx.active == 0)
            scope.emplace(container, container->currentTime());
    }
    std::optional<ScriptCallScope> scope;
};

bool sourceOf(JSContext* cx, const std::string& text, UTF16String& units, JS::SourceText<char16_t>& source)
{
    utf8To16N(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)), units);
    return source.init(cx, reinterpret_cast<const char16_t*>(units.data()), units.size(),
                       JS::SourceOwnership::Borrowed);
}

JSObject* realmFor(Container* container)
{
    JSObject* global = jsa::documentGlobal(container);
    if (global)
        return global;
    ScriptRuntime* runtime = container ? runtimeOf(container->topLevel()) : currentRuntime();
    return runtime ? runtime->sharedGlobal.get() : nullptr;
}

} // namespace

RefPtr<JS::Stencil> compileStencil(JSContext* cx, Container* container, const std::string& text,
                                   const std::string& file, int32_t line, bool scoped)
{
    JS::RootedObject global(cx, realmFor(container));
    if (!global)
        return nullptr;
    ReportScope report(container);
    JSAutoRealm realm(cx, global);
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), static_cast<unsigned>(std::max(line, 1)));
    options.setNonSyntacticScope(scoped);
    UTF16String units;
    JS::SourceText<char16_t> source;
    if (!sourceOf(cx, text, units, source)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, source);
    if (!stencil)
        jsa::reportPending(cx);
    return stencil;
}

bool runStencil(JSContext* cx, JS::Stencil* stencil, const std::string& file, int32_t line, JS::HandleObject scope,
                JS::MutableHandleValue rval)
{
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), static_cast<unsigned>(std::max(line, 1)));
    options.setNonSyntacticScope(scope != nullptr);
    JS::InstantiateOptions instantiate(options);
    JS::RootedScript script(cx, JS::InstantiateGlobalStencil(cx, instantiate, stencil));
    if (!script)
        return false;
    if (!scope)
        return JS_ExecuteScript(cx, script, rval);
    JS::RootedObjectVector chain(cx);
    if (!chain.append(scope))
        return false;
    return JS_ExecuteScript(cx, chain, script, rval);
}

JSFunction* compileFunction(JSContext* cx, const std::string& name, const std::vector<std::string>& parameters,
                            const std::string& body, const std::string& file, int32_t line)
{
    JS::CompileOptions options(cx);
    options.setFileAndLine(file.c_str(), static_cast<unsigned>(std::max(line, 1)));
    UTF16String units;
    JS::SourceText<char16_t> source;
    if (!sourceOf(cx, body, units, source)) {
        JS_ClearPendingException(cx);
        return nullptr;
    }
    std::vector<const char*> names;
    for (const std::string& p : parameters)
        names.push_back(p.c_str());
    JS::RootedObjectVector chain(cx);
    JSFunction* function = JS::CompileFunction(cx, chain, options, name.empty() ? nullptr : name.c_str(),
                                               static_cast<unsigned>(names.size()), names.data(), source);
    if (!function)
        jsa::reportPending(cx);
    return function;
}

} // namespace svg
