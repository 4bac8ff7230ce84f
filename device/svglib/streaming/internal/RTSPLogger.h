// The logger of the RTSP, RTP and UDP source and its subsession states ("qov.svglib.media.rtsp").
// Folder-private; any thread.
#pragma once

#include "utils/qovlog.h"

namespace svg {

const qovlog::LoggerPtr& rtspLogger();

} // namespace svg
