// PulseModule: libpulse's calls of the sound server requests (PulseSoundServer.cpp) as the table of the module
// "soundserver-pulse" (modules/PulseLibrary.cpp), so that only a run that plays or records sound maps
// libpulse and the libraries it links (D-Bus, systemd, libsndfile and its codecs). A new call is
// added to QOV_PULSE_FUNCTIONS and made as pulseModule()->name(...) on objects made after
// pulseModule() gave the table. Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>

// X(name) for each libpulse function called here.
#define QOV_PULSE_FUNCTIONS(X) \
    X(pa_context_get_card_info_by_name) \
    X(pa_context_get_card_info_list) \
    X(pa_context_get_sink_info_list) \
    X(pa_context_get_sink_input_info_list) \
    X(pa_context_move_sink_input_by_name) \
    X(pa_context_set_card_profile_by_index) \
    X(pa_context_set_default_sink) \
    X(pa_context_set_sink_port_by_index) \
    X(pa_context_set_sink_volume_by_name) \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_subscribe) \
    X(pa_cvolume_set) \
    X(pa_operation_unref) \
    X(pa_proplist_gets)

namespace soundserver {

QOV_MODULE_FORWARDING_TABLE(PulseModule, QOV_PULSE_FUNCTIONS);

// The table, the module opened on the first call (any thread); null when it is missing or
// refused (logged once by QOVModule): make_pulse_server then gives no object.
inline const PulseModule* pulseModule()
{
    return QOVModule::get<PulseModule>("soundserver-pulse");
}

} // namespace soundserver
