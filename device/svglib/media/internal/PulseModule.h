// PulseModule: libpulse's calls of the audio output (PulseAudioContext.cpp) and the camera source's sound (UVCSource2Audio.cpp, on the GLib main loop) as the table of the module
// "media-pulse" (modules/PulseLibrary.cpp), so that only a run that plays or records sound maps
// libpulse and the libraries it links (D-Bus, systemd, libsndfile and its codecs). A new call is
// added to QOV_PULSE_FUNCTIONS and made as pulseModule()->name(...) on objects made after
// pulseModule() gave the table. Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <pulse/glib-mainloop.h>
#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include <cstdint>

// X(name) for each libpulse function called here.
#define QOV_PULSE_FUNCTIONS(X) \
    X(pa_context_connect) \
    X(pa_context_disconnect) \
    X(pa_context_errno) \
    X(pa_context_get_card_info_by_name) \
    X(pa_context_get_server) \
    X(pa_context_get_source_info_by_index) \
    X(pa_context_get_source_info_list) \
    X(pa_context_get_state) \
    X(pa_context_new) \
    X(pa_context_set_source_port_by_index) \
    X(pa_context_set_state_callback) \
    X(pa_context_unref) \
    X(pa_glib_mainloop_free) \
    X(pa_glib_mainloop_get_api) \
    X(pa_glib_mainloop_new) \
    X(pa_mainloop_free) \
    X(pa_mainloop_get_api) \
    X(pa_mainloop_iterate) \
    X(pa_mainloop_new) \
    X(pa_mainloop_wakeup) \
    X(pa_operation_unref) \
    X(pa_stream_connect_playback) \
    X(pa_stream_connect_record) \
    X(pa_stream_disconnect) \
    X(pa_stream_drop) \
    X(pa_stream_get_buffer_attr) \
    X(pa_stream_get_channel_map) \
    X(pa_stream_get_context) \
    X(pa_stream_get_device_index) \
    X(pa_stream_get_device_name) \
    X(pa_stream_get_sample_spec) \
    X(pa_stream_get_state) \
    X(pa_stream_get_timing_info) \
    X(pa_stream_new) \
    X(pa_stream_peek) \
    X(pa_stream_set_buffer_attr) \
    X(pa_stream_set_latency_update_callback) \
    X(pa_stream_set_read_callback) \
    X(pa_stream_set_state_callback) \
    X(pa_stream_unref) \
    X(pa_stream_writable_size) \
    X(pa_stream_write) \
    X(pa_stream_write_ext_free) \
    X(pa_strerror) \
    X(pa_usec_to_bytes)

namespace svg {

QOV_MODULE_FORWARDING_TABLE(PulseModule, QOV_PULSE_FUNCTIONS);

// The table, the module opened on the first call (any thread); null when it is missing or
// refused (logged once by QOVModule): the audio output then fails to open.
inline const PulseModule* pulseModule()
{
    return QOVModule::get<PulseModule>("media-pulse");
}

} // namespace svg
