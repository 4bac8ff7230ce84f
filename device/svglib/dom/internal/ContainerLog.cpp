/*
 * Each accessor passes its logger type to one shared lookup, which returns a reference into a
 * table built on first use.
 */
#include "device/svglib/dom/internal/ContainerLog.h"

#include "device/svglib/dom/LoggerName.h"

namespace svg::containerlog {

namespace {

const qovlog::LoggerPtr& get(LoggerType type)
{
    // The order here must match the indexes in the switch below; the table is filled once, even
    // when threads race to the first call.
    static const qovlog::LoggerPtr s_loggers[] = {
        qovlog::getLogger(loggerName(JSCRIPT)), qovlog::getLogger(loggerName(MEDIA)),
        qovlog::getLogger(loggerName(MEDIA_WEBKIT)), qovlog::getLogger(loggerName(CONTENT)),
        qovlog::getLogger(loggerName(MULTISCREEN))};
    switch (type) {
    case JSCRIPT:
        return s_loggers[0];
    case MEDIA:
        return s_loggers[1];
    case MEDIA_WEBKIT:
        return s_loggers[2];
    case CONTENT:
        return s_loggers[3];
    // MULTISCREEN lands here, as does any type without its own case.
    default:
        return s_loggers[4];
    }
}

} // namespace

const qovlog::LoggerPtr& script()
{
    return get(JSCRIPT);
}
const qovlog::LoggerPtr& media()
{
    return get(MEDIA);
}
const qovlog::LoggerPtr& webkit()
{
    return get(MEDIA_WEBKIT);
}
const qovlog::LoggerPtr& content()
{
    return get(CONTENT);
}
const qovlog::LoggerPtr& multiscreen()
{
    return get(MULTISCREEN);
}

} // namespace svg::containerlog
