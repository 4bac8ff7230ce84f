// The loggers of the document runtime (script, media, HTML engine, content, multiscreen).
// Folder-private; any thread.
#pragma once

#include "utils/qovlog.h"

namespace svg::containerlog {

const qovlog::LoggerPtr& script();
const qovlog::LoggerPtr& media();
const qovlog::LoggerPtr& webkit();
const qovlog::LoggerPtr& content();
const qovlog::LoggerPtr& multiscreen();

} // namespace svg::containerlog
