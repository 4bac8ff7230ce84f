// The error reporter and the reporting of failed script entries.
#include "device/svglib/dom/Container.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Debugger.h"
#include "device/svglib/script/internal/Runtime.h"
#include "device/svglib/script/internal/ScriptLog.h"
#include "utils/Unicode.h"

#include <js/friend/ErrorMessages.h>

namespace svg {

namespace {

constexpr RenderLogEntry::Type kLogInfo = 3;
constexpr RenderLogEntry::Type kLogWarning = 4;
constexpr RenderLogEntry::Type kLogError = 5;

std::string utf16(const char16_t* text, size_t count)
{
    std::string out;
    utf16To8N(reinterpret_cast<const unsigned short*>(text), static_cast<int>(count), out);
    return out;
}

// Errors of the engine's own classes carry their place; any other thrown value is reported
// with the place its stack names.
bool isErrorObject(JSContext* cx, JS::HandleValue value)
{
    if (!value.isObject())
        return false;
    JS::RootedObject object(cx, &value.toObject());
    js::ESClass cls;
    return JS::GetBuiltinClass(cx, object, &cls) && cls == js::ESClass::Error;
}

// Promise jobs that fail are reported in the realm of their global.
struct JobPreparer final : js::ScriptEnvironmentPreparer {
    void invoke(JS::HandleObject global, Closure& closure) override
    {
        JSContext* cx = jsa::threadContext();
        JSAutoRealm realm(cx, global);
        if (!closure(cx))
            jsa::reportPending(cx);
    }
};

JobPreparer gs_oJobPreparer;

} // namespace

void installJobPreparer(JSContext* cx)
{
    js::SetScriptEnvironmentPreparer(cx, &gs_oJobPreparer);
}

std::string formatReport(const char* message, const JSErrorReport* report, bool uncaughtValue)
{
    std::string text = message ? message : "";
    std::string context;
    if (report && report->linebuf()) {
        size_t length = report->linebufLength();
        size_t token = std::min(report->tokenOffset(), length);
        context = utf16(report->linebuf(), token) + " -> <- " + utf16(report->linebuf() + token, length - token);
    }
    if (report && report->filename) {
        text += uncaughtValue ? ": thrown at " : ": at ";
        text += report->filename;
        text += ":" + std::to_string(report->lineno);
    }
    if (!context.empty())
        text += ": " + context;
    size_t end = text.find_last_not_of("\n\r\t ");
    if (end != std::string::npos)
        text.erase(end + 1);
    return text;
}

void jscript_error_reporter(JSContext*, const char* message, JSErrorReport* report, bool uncaughtValue)
{
    Container* container = ms_cx.container;
    if (!report) {
        if (container)
            container->log(kLogError, ms_cx.time, message ? message : "");
        else
            QOVLOG_ERROR(scriptlog::logger(), "%s", message ? message : "");
        return;
    }
    std::string text = formatReport(message, report, uncaughtValue);
    if (report->isWarning()) {
        QOVLOG_WARN(scriptlog::logger(), "%s", text.c_str());
        if (container)
            container->log(kLogWarning, ms_cx.time, text);
        return;
    }
    if (container)
        container->log(kLogError, ms_cx.time, text);
    else
        QOVLOG_ERROR(scriptlog::logger(), "%s", text.c_str());
}

void jscript_warning_reporter(JSContext* cx, JSErrorReport* report)
{
    // A script stopped by the watchdog or the memory check: that stop has its own log line.
    if (report && report->errorNumber == JSMSG_TERMINATED)
        return;
    jscript_error_reporter(cx, report && report->message() ? report->message().c_str() : "", report, false);
}

void reportInfo(const std::string& text)
{
    QOVLOG_INFO(scriptlog::logger(), "%s", text.c_str());
    if (ms_cx.container)
        ms_cx.container->log(kLogInfo, ms_cx.time, text);
}

namespace jsa {

void reportPending(JSContext* cx)
{
    if (!JS_IsExceptionPending(cx))
        return; // an uncatchable stop (watchdog, memory limit): nothing to report
    JS::ExceptionStack exception(cx);
    if (!JS::StealPendingExceptionStack(cx, &exception)) {
        JS_ClearPendingException(cx);
        return;
    }
    JS::ErrorReportBuilder builder(cx);
    if (!builder.init(cx, exception, JS::ErrorReportBuilder::WithSideEffects)) {
        JS_ClearPendingException(cx);
        return;
    }
    JS_ClearPendingException(cx);
    JSErrorReport* report = builder.report();
    // "TypeError: x is null" for errors, the engine's "uncaught exception: ..." for other values.
    const char* message = builder.toStringResult() ? builder.toStringResult().c_str() : nullptr;
    if (!message)
        message = report && report->message() ? report->message().c_str() : "";
    jscript_error_reporter(cx, message, report, !isErrorObject(cx, exception.exception()));
}

} // namespace jsa
} // namespace svg
