// The paint logger of the VA-API code ("qov.svglib.paint") and the failure suffix of VA calls.
// Any thread.
#pragma once

#include "utils/qovlog.h"

#include <string>

namespace svg::gpu {

extern const qovlog::LoggerPtr gs_pPaintLogger;

// "<libva's text> (0x%08x)" of a status, for ": %s (0x%08x)" messages.
std::string vaErrorText(int status);

} // namespace svg::gpu
