// SVGConfig: the logger every configuration reader writes to ("qov.config"), made before main.
#pragma once

#include "utils/qovlog.h"

struct SVGConfig {
    static const qovlog::LoggerPtr ms_pLogger;
};
