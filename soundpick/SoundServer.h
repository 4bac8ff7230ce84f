// The requests the audio tool sends are the sound server library's (device/soundserver).
#pragma once

#include "device/soundserver/SoundServer.h"
#include "soundpick/CardInfo.h"

namespace soundpick {

using soundserver::make_pulse_server;
using soundserver::SoundServer;

} // namespace soundpick
