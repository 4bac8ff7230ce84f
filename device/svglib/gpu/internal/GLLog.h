// The GL paint logger of the gpu folder ("qov.svglib.paint.gl") and the C-locale number writer
// of generated shader texts. Any thread.
#pragma once

#include "utils/qovlog.h"

#include <string>

namespace svg {

extern const qovlog::LoggerPtr gs_pGLPaintLogger;

// "%f": six decimals, C locale whatever the process locale.
std::string glslFloat(double value);

} // namespace svg
