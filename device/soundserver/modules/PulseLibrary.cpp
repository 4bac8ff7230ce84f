// The module "soundserver-pulse": libpulse's calls of the sound server requests
// (device/soundserver/internal/PulseModule.h).
#include "device/soundserver/internal/PulseModule.h"
#include "utils/QOVModule.h"

namespace soundserver {

namespace {

const PulseModule s_table = QOV_MODULE_FORWARDING_VALUE(PulseModule, QOV_PULSE_FUNCTIONS);

} // namespace

} // namespace soundserver

QOV_MODULE_DEFINE("soundserver-pulse", soundserver::PulseModule, soundserver::s_table)
