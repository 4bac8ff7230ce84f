// The module "soundserver-pulse": libpulse's calls of the sound server requests (device/soundserver/internal/PulseModule.h).
#include "device/soundserver/internal/PulseModule.h"
#include "utils/QOVModule.h"

namespace soundserver {

namespace {

#define QOV_PULSE_ADDRESS(name) &::name,
const PulseModule s_table{QOV_PULSE_FUNCTIONS(QOV_PULSE_ADDRESS)};
#undef QOV_PULSE_ADDRESS

} // namespace

} // namespace soundserver

QOV_MODULE_DEFINE("soundserver-pulse", soundserver::PulseModule, soundserver::s_table)
