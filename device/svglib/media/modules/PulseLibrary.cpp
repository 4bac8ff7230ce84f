// The module "media-pulse": libpulse's calls of the audio output
// (device/svglib/media/internal/PulseModule.h).
#include "device/svglib/media/internal/PulseModule.h"
#include "utils/QOVModule.h"

namespace svg {

namespace {

const PulseModule s_table = QOV_MODULE_FORWARDING_VALUE(PulseModule, QOV_PULSE_FUNCTIONS);

} // namespace

} // namespace svg

QOV_MODULE_DEFINE("media-pulse", svg::PulseModule, svg::s_table)
