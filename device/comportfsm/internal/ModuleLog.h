// The device-control module's own logger (named by FSM::loggerName), which the Linux side and the
// serial ports write to; the logger given with Automaton::setLogger is the loop's. Any thread.
#pragma once

#include "utils/qovlog.h"

namespace comport::internal {

const qovlog::LoggerPtr& moduleLogger();

} // namespace comport::internal
