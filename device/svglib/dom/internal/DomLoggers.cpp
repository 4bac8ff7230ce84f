/*
 * Fetches each logger on the first call and keeps it in a static, so the returned reference
 * outlives the call.
 */
#include "device/svglib/dom/internal/DomLoggers.h"

#include "device/svglib/dom/LoggerName.h"

namespace svg {

const qovlog::LoggerPtr& parseLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(PARSE));
    return s_log;
}

const qovlog::LoggerPtr& engineLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger(loggerName(SVGLIB));
    return s_log;
}

} // namespace svg
