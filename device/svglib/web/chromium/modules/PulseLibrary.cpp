// The module "chromium-pulse": libpulse's calls of the page-audio capture (device/svglib/web/chromium/internal/PulseModule.h).
#include "device/svglib/web/chromium/internal/PulseModule.h"
#include "utils/QOVModule.h"

namespace svg::chromium {

namespace {

#define QOV_PULSE_ADDRESS(name) &::name,
const PulseModule s_table{QOV_PULSE_FUNCTIONS(QOV_PULSE_ADDRESS)};
#undef QOV_PULSE_ADDRESS

} // namespace

} // namespace svg::chromium

QOV_MODULE_DEFINE("chromium-pulse", svg::chromium::PulseModule, svg::chromium::s_table)
