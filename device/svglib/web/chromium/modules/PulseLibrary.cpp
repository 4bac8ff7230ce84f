// The module "chromium-pulse": libpulse's calls of the page-audio capture
// (device/svglib/web/chromium/internal/PulseModule.h).
#include "device/svglib/web/chromium/internal/PulseModule.h"
#include "utils/QOVModule.h"

namespace svg::chromium {

namespace {

const PulseModule s_table = QOV_MODULE_FORWARDING_VALUE(PulseModule, QOV_PULSE_FUNCTIONS);

} // namespace

} // namespace svg::chromium

QOV_MODULE_DEFINE("chromium-pulse", svg::chromium::PulseModule, svg::chromium::s_table)
