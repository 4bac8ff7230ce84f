// The loggers of the element tree. Folder-private; any thread.
#pragma once

#include "utils/qovlog.h"

namespace svg {

// The engine's parse logger ("qov.svglib.parse").
const qovlog::LoggerPtr& parseLogger();
// The engine logger ("qov.svglib").
const qovlog::LoggerPtr& engineLogger();

} // namespace svg
