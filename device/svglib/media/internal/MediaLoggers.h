// The engine loggers of the demux sources and timing models. Folder-private; any thread.
#pragma once

#include "utils/qovlog.h"

namespace svg {

const qovlog::LoggerPtr& mediaLogger();      // sources, streams, timing anomalies
const qovlog::LoggerPtr& ffmpegLogger();     // FFmpeg's own messages
const qovlog::LoggerPtr& sendPacketLogger(); // the packet trace
const qovlog::LoggerPtr& flagsLogger();      // skip levels and seek pre-rolls

} // namespace svg
