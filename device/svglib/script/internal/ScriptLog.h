// The script logger (the render log's companion for script messages). Folder-private (script and
// scripthost); any thread.
#pragma once

#include "utils/qovlog.h"

namespace svg::scriptlog {

const qovlog::LoggerPtr& logger();

} // namespace svg::scriptlog
