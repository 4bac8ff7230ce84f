/*
 * Creates the configuration logger by appending its own word to the top logger name.
 */
#include "device/svgrender/SVGConfig.h"

const qovlog::LoggerPtr SVGConfig::ms_pLogger = qovlog::getLogger(qovlog::append(qovlog::TOP_LOGGER_NAME, "config"));
