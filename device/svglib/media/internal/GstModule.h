// svg::GstModule: every GStreamer (and GObject) call of the engine as the table of the module
// "media-gstreamer" (media/modules/GstLibrary.cpp), so that a run that starts no pipeline never
// maps GStreamer and its plugins' libraries. The engine uses GStreamer's headers (types and
// field macros) but links none of its libraries; call a function as gst().name(...) once
// gstModule() gave a table (add its name to QOV_GST_FUNCTIONS first).
// Folder-private; the pipeline wrapper (GstHelpers.h) and the live sources use it.
#pragma once

#include "utils/QOVModule.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <cstdint>

#define QOV_GST_FUNCTIONS(X)                                                                                           \
    X(g_error_free)                                                                                                    \
    X(g_free)                                                                                                          \
    X(g_signal_connect_data)                                                                                           \
    X(g_signal_handler_disconnect)                                                                                     \
    X(g_type_check_instance_is_a)                                                                                      \
    X(g_type_interface_peek)                                                                                           \
    X(g_value_get_boxed)                                                                                               \
    X(gst_audio_channel_positions_from_mask)                                                                           \
    X(gst_audio_info_from_caps)                                                                                        \
    X(gst_audio_info_init)                                                                                             \
    X(gst_bitmask_get_type)                                                                                            \
    X(gst_buffer_get_type)                                                                                             \
    X(gst_buffer_map)                                                                                                  \
    X(gst_buffer_unmap)                                                                                                \
    X(gst_bus_add_signal_watch)                                                                                        \
    X(gst_bus_remove_signal_watch)                                                                                     \
    X(gst_caps_get_size)                                                                                               \
    X(gst_caps_get_structure)                                                                                          \
    X(gst_caps_is_any)                                                                                                 \
    X(gst_caps_to_string)                                                                                              \
    X(gst_debug_add_log_function)                                                                                      \
    X(gst_debug_category_get_name)                                                                                     \
    X(gst_debug_message_get)                                                                                           \
    X(gst_debug_remove_log_function)                                                                                   \
    X(gst_debug_set_default_threshold)                                                                                 \
    X(gst_element_factory_make)                                                                                        \
    X(gst_element_get_bus)                                                                                             \
    X(gst_element_get_state)                                                                                           \
    X(gst_element_set_state)                                                                                           \
    X(gst_element_state_get_name)                                                                                      \
    X(gst_init)                                                                                                        \
    X(gst_message_has_name)                                                                                            \
    X(gst_message_parse_error)                                                                                         \
    X(gst_message_parse_state_changed)                                                                                 \
    X(gst_object_get_name)                                                                                             \
    X(gst_object_get_type)                                                                                             \
    X(gst_object_ref_sink)                                                                                             \
    X(gst_object_unref)                                                                                                \
    X(gst_pipeline_new)                                                                                                \
    X(gst_structure_get_boolean)                                                                                       \
    X(gst_structure_get_fraction)                                                                                      \
    X(gst_structure_get_int)                                                                                           \
    X(gst_structure_get_name)                                                                                          \
    X(gst_structure_get_string)                                                                                        \
    X(gst_structure_get_value)                                                                                         \
    X(gst_uri_handler_get_type)                                                                                        \
    X(gst_value_get_bitmask)

namespace svg {

namespace detail {
#define QOV_GST_NAME(name) #name,
inline constexpr const char* kGstFunctionNames[] = {QOV_GST_FUNCTIONS(QOV_GST_NAME)};
#undef QOV_GST_NAME
} // namespace detail

struct GstModule {
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kGstFunctionNames, sizeof detail::kGstFunctionNames / sizeof detail::kGstFunctionNames[0]);

#define QOV_GST_MEMBER(name) decltype(&::name) name;
    QOV_GST_FUNCTIONS(QOV_GST_MEMBER)
#undef QOV_GST_MEMBER
};

// The table, the module opened on the first call (any thread); null when it is missing or
// refused (logged once by QOVModule).
const GstModule* gstModule();

// The table on a path that already obtained it from gstModule().
inline const GstModule& gst()
{
    return *gstModule();
}

} // namespace svg
