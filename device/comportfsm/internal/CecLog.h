// The logger the HDMI-CEC thread and its back-end write to (HdmiCec::loggerName). Any thread.
#pragma once

#include "utils/qovlog.h"

namespace comport::internal {

const qovlog::LoggerPtr& cecLogger();

} // namespace comport::internal
