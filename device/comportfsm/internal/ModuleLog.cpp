#include "device/comportfsm/internal/ModuleLog.h"

#include "device/comportfsm/FSM.h"

namespace comport::internal {

const qovlog::LoggerPtr& moduleLogger()
{
    static const qovlog::LoggerPtr logger = qovlog::getLogger(FSM::loggerName());
    return logger;
}

// Obtained before main runs, as the other module loggers are.
static const qovlog::LoggerPtr& s_early = moduleLogger();

} // namespace comport::internal
