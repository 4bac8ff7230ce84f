// PulseModule: libpulse's calls of the page-audio capture (internal/PageAudioCapture.cpp) as the table of the module
// "chromium-pulse" (modules/PulseLibrary.cpp), so that only a run that plays or records sound maps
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
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_get_sink_info_by_name) \
    X(pa_context_get_sink_input_info) \
    X(pa_context_get_state) \
    X(pa_context_load_module) \
    X(pa_context_new) \
    X(pa_context_set_state_callback) \
    X(pa_context_set_subscribe_callback) \
    X(pa_context_subscribe) \
    X(pa_context_unload_module) \
    X(pa_context_unref) \
    X(pa_operation_get_state) \
    X(pa_operation_unref) \
    X(pa_stream_connect_record) \
    X(pa_stream_disconnect) \
    X(pa_stream_drop) \
    X(pa_stream_new) \
    X(pa_stream_peek) \
    X(pa_stream_readable_size) \
    X(pa_stream_set_read_callback) \
    X(pa_stream_unref) \
    X(pa_threaded_mainloop_free) \
    X(pa_threaded_mainloop_get_api) \
    X(pa_threaded_mainloop_lock) \
    X(pa_threaded_mainloop_new) \
    X(pa_threaded_mainloop_signal) \
    X(pa_threaded_mainloop_start) \
    X(pa_threaded_mainloop_stop) \
    X(pa_threaded_mainloop_unlock) \
    X(pa_threaded_mainloop_wait)

namespace svg::chromium {

QOV_MODULE_FORWARDING_TABLE(PulseModule, QOV_PULSE_FUNCTIONS);

// The table, the module opened on the first call (any thread); null when it is missing or
// refused (logged once by QOVModule): page audio then stays silent.
inline const PulseModule* pulseModule()
{
    return QOVModule::get<PulseModule>("chromium-pulse");
}

} // namespace svg::chromium
