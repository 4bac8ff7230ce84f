/*
 * Looks up the script logger once and shares it.
 */
#include "device/svglib/script/internal/ScriptLog.h"

#include "device/svglib/dom/LoggerName.h"

namespace svg::scriptlog {

const qovlog::LoggerPtr& logger()
{
    // Initialised on the first call; concurrent first callers wait for it.
    static const qovlog::LoggerPtr s_logger = qovlog::getLogger(loggerName(JSCRIPT));
    return s_logger;
}

} // namespace svg::scriptlog
