// The module "media-pulse": libpulse's calls of the audio output (device/svglib/media/internal/PulseModule.h).
#include "device/svglib/media/internal/PulseModule.h"
#include "utils/QOVModule.h"

namespace svg {

namespace {

#define QOV_PULSE_ADDRESS(name) &::name,
const PulseModule s_table{QOV_PULSE_FUNCTIONS(QOV_PULSE_ADDRESS)};
#undef QOV_PULSE_ADDRESS

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("media-pulse", svg::PulseModule, svg::s_table)
