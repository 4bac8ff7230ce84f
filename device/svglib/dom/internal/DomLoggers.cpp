#include "device/svglib/dom/internal/DomLoggers.h"

namespace svg {

const qovlog::LoggerPtr& parseLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger("qov.svglib.parse");
    return s_log;
}

const qovlog::LoggerPtr& engineLogger()
{
    static const qovlog::LoggerPtr s_log = qovlog::getLogger("qov.svglib");
    return s_log;
}

} // namespace svg
