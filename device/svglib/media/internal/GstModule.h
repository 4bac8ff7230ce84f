// svg::GstModule: every GStreamer (and GObject) call of the engine as the table of the module
// "media-gstreamer" (media/modules/GstLibrary.cpp), so that a run that starts no pipeline never
// maps GStreamer and its plugins' libraries. The engine uses GStreamer's headers (types and
// field macros) but links none of its libraries; call a function as gst().name(...) once
// gstModule() gave a table (add its name to QOV_GST_FUNCTIONS first).
// Folder-private; the pipeline wrapper (GstHelpers.h) and the live sources use it.
#pragma once

#include "utils/QOVModule.h"

#include <gst/app/gstappsink.h>
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <gst/net/gstnetaddressmeta.h>
#include <gst/tag/tag.h>

#include <cstdint>

// Each name must be a function that the headers above declare, because the list is expanded twice
// below: to strings for the version and to pointer members typed by the declarations. A header
// macro that hides a call needs the function behind it listed: GST_TYPE_BIN stands for a call of
// gst_bin_get_type, so that one is here and is called through the table. Used bare, such a macro
// would name the library's own symbol, which nothing links. Keep the backslash on each line but
// the last, and put no // comment inside: the joined lines would lose every entry after it.
#define QOV_GST_FUNCTIONS(X)                                                                                           \
    X(g_error_free)                                                                                                    \
    X(g_free)                                                                                                          \
    X(g_list_append)                                                                                                   \
    X(g_list_free)                                                                                                     \
    X(g_object_set)                                                                                                    \
    X(g_signal_connect_data)                                                                                           \
    X(g_signal_handler_disconnect)                                                                                     \
    X(g_signal_handlers_disconnect_matched)                                                                            \
    X(g_socket_address_to_native)                                                                                      \
    X(g_type_name)                                                                                                     \
    X(g_type_check_instance_is_a)                                                                                      \
    X(g_type_interface_peek)                                                                                           \
    X(g_value_get_boxed)                                                                                               \
    X(g_value_get_string)                                                                                              \
    X(g_value_unset)                                                                                                   \
    X(gst_app_sink_pull_sample)                                                                                        \
    X(gst_app_sink_set_callbacks)                                                                                      \
    X(gst_app_sink_set_drop)                                                                                           \
    X(gst_app_sink_set_emit_signals)                                                                                   \
    X(gst_app_sink_set_max_buffers)                                                                                    \
    X(gst_audio_channel_positions_from_mask)                                                                           \
    X(gst_audio_info_from_caps)                                                                                        \
    X(gst_audio_info_init)                                                                                             \
    X(gst_bin_add)                                                                                                     \
    X(gst_bin_get_type)                                                                                                \
    X(gst_bin_remove)                                                                                                  \
    X(gst_bitmask_get_type)                                                                                            \
    X(gst_buffer_get_meta)                                                                                             \
    X(gst_buffer_get_type)                                                                                             \
    X(gst_buffer_map)                                                                                                  \
    X(gst_buffer_unmap)                                                                                                \
    X(gst_bus_add_signal_watch)                                                                                        \
    X(gst_bus_post)                                                                                                    \
    X(gst_bus_remove_signal_watch)                                                                                     \
    X(gst_bus_set_sync_handler)                                                                                        \
    X(gst_caps_from_string)                                                                                            \
    X(gst_caps_get_size)                                                                                               \
    X(gst_caps_get_structure)                                                                                          \
    X(gst_caps_is_any)                                                                                                 \
    X(gst_caps_to_string)                                                                                              \
    X(gst_clock_get_time)                                                                                              \
    X(gst_debug_add_log_function)                                                                                      \
    X(gst_debug_category_get_name)                                                                                     \
    X(gst_debug_message_get)                                                                                           \
    X(gst_debug_remove_log_function)                                                                                   \
    X(gst_debug_set_default_threshold)                                                                                 \
    X(gst_element_factory_make)                                                                                        \
    X(gst_element_get_base_time)                                                                                       \
    X(gst_element_get_bus)                                                                                             \
    X(gst_element_get_clock)                                                                                           \
    X(gst_element_get_state)                                                                                           \
    X(gst_element_get_static_pad)                                                                                      \
    X(gst_element_link)                                                                                                \
    X(gst_element_make_from_uri)                                                                                       \
    X(gst_element_send_event)                                                                                          \
    X(gst_element_set_state)                                                                                           \
    X(gst_element_state_get_name)                                                                                      \
    X(gst_element_sync_state_with_parent)                                                                              \
    X(gst_event_new_select_streams)                                                                                    \
    X(gst_event_parse_caps)                                                                                            \
    X(gst_event_parse_group_id)                                                                                        \
    X(gst_event_parse_stream)                                                                                          \
    X(gst_event_parse_stream_collection)                                                                               \
    X(gst_event_parse_stream_group_done)                                                                               \
    X(gst_event_parse_tag)                                                                                             \
    X(gst_init)                                                                                                        \
    X(gst_message_has_name)                                                                                            \
    X(gst_message_new_application)                                                                                     \
    X(gst_message_parse_error)                                                                                         \
    X(gst_message_parse_state_changed)                                                                                 \
    X(gst_message_parse_stream_collection)                                                                             \
    X(gst_message_parse_streams_selected)                                                                              \
    X(gst_mini_object_is_writable)                                                                                     \
    X(gst_mini_object_unref)                                                                                           \
    X(gst_net_address_meta_api_get_type)                                                                               \
    X(gst_object_get_name)                                                                                             \
    X(gst_object_get_parent)                                                                                           \
    X(gst_object_get_type)                                                                                             \
    X(gst_object_ref)                                                                                                  \
    X(gst_object_ref_sink)                                                                                             \
    X(gst_object_unref)                                                                                                \
    X(gst_pad_add_probe)                                                                                               \
    X(gst_pad_link)                                                                                                    \
    X(gst_pad_query_caps)                                                                                              \
    X(gst_pipeline_new)                                                                                                \
    X(gst_plugin_load_by_name)                                                                                         \
    X(gst_sample_get_buffer)                                                                                           \
    X(gst_stream_collection_get_size)                                                                                  \
    X(gst_stream_collection_get_stream)                                                                                \
    X(gst_stream_get_caps)                                                                                             \
    X(gst_stream_get_stream_flags)                                                                                     \
    X(gst_stream_get_stream_id)                                                                                        \
    X(gst_stream_get_stream_type)                                                                                      \
    X(gst_stream_get_tags)                                                                                             \
    X(gst_stream_type_get_name)                                                                                        \
    X(gst_structure_get_boolean)                                                                                       \
    X(gst_structure_get_fraction)                                                                                      \
    X(gst_structure_get_int)                                                                                           \
    X(gst_structure_get_name)                                                                                          \
    X(gst_structure_get_string)                                                                                        \
    X(gst_structure_get_value)                                                                                         \
    X(gst_structure_new_empty)                                                                                         \
    X(gst_tag_get_language_code_iso_639_2B)                                                                            \
    X(gst_tag_get_language_code_iso_639_2T)                                                                            \
    X(gst_tag_get_nick)                                                                                                \
    X(gst_tag_list_copy_value)                                                                                         \
    X(gst_tag_list_foreach)                                                                                            \
    X(gst_tag_list_get_string)                                                                                         \
    X(gst_uri_handler_get_type)                                                                                        \
    X(gst_value_get_bitmask)                                                                                           \
    X(gst_value_serialize)

namespace svg {

namespace detail {
// The # operator turns the entry into a string literal, so X(g_free) becomes "g_free", with its
// comma. The comma separates the entries, and the one left after the last entry is allowed in a
// braced initializer, so the list needs no special last item. The operand of # is not
// macro-expanded, so the string holds the name as written in the list even where a header also
// defines a macro of that name. The helper is undefined right after its one use, so that it does
// not leak into the files that include this header.
#define QOV_GST_NAME(name) #name,
// The names in list order, which is also the order of the table's members: index 0 is
// "g_error_free", index 1 "g_free", index 2 "g_list_append", and the first three pointers of
// GstModule are the same functions. The array must be constexpr and stand before the struct,
// because kVersion is computed from it at compile time. Its length is deduced from the list, so no
// count has to be kept in step. Being inline, it is one object for the whole program, however many
// source files include the header.
inline constexpr const char* kGstFunctionNames[] = {QOV_GST_FUNCTIONS(QOV_GST_NAME)};
#undef QOV_GST_NAME
} // namespace detail

// One function pointer for each entry of the list and nothing else in an object, since the static
// kVersion takes no room in it. The layout is therefore the list order: with 8-byte pointers
// g_error_free is at offset 0, g_free at 8 and g_list_append at 16. The code that fills the table
// and the code that calls through it must be built from the same list. If one side had the first
// two entries swapped, a call of g_free would land in g_error_free, with nothing at the call to
// show it.
struct GstModule {
    // Computed from the names and their count, so adding, removing, renaming or moving an entry
    // changes what is hashed and no number has to be raised by hand. The division gives the count:
    // three names with 8-byte pointers would be 24 / 8 = 3. Only names go in, not the functions'
    // types; those come from the GStreamer and GLib headers each side is compiled with. After an
    // edit of the list, rebuild the module together with the engine, as a table built from the old
    // list carries the old value.
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kGstFunctionNames, sizeof detail::kGstFunctionNames / sizeof detail::kGstFunctionNames[0]);

// The type is taken from the header's declaration, so X(g_free) declares a member g_free of the
// type "pointer to the function g_free", and arguments are checked as in a direct call. decltype
// does not evaluate its operand, so naming the function here makes no reference to its symbol and
// the engine still links without the library. The leading :: is needed: the member has the same
// name as the function, and the type must come from the global one. A variadic function such as
// g_object_set stays variadic, so its calls still end with NULL.
#define QOV_GST_MEMBER(name) decltype(&::name) name;
    // No semicolon follows, since each expanded entry brings its own. The members have no default
    // value, so a table must be filled completely before it is handed out; a pointer left out is
    // null or indeterminate, depending on how the object was created. Keeping the functions' own
    // names lets GLib's convenience macros work through the table: gst().g_signal_connect(a, "x",
    // f, d) is rewritten by the preprocessor to a call of g_signal_connect_data, which is a
    // member. This is why the list holds the function behind the macro.
    QOV_GST_FUNCTIONS(QOV_GST_MEMBER)
#undef QOV_GST_MEMBER
};

// The table, the module opened on the first call (any thread); null when it is missing or
// refused (logged once by QOVModule).
const GstModule* gstModule();

// The table on a path that already obtained it from gstModule().
inline const GstModule& gst()
{
    // There is no null check, so call this only after gstModule() has returned a table; without
    // the module it would dereference null. One successful check is enough for the rest of the
    // process, from any thread, because gstModule() keeps its first result in a static and returns
    // the same pointer from then on. Callbacks of a pipeline that was built through the table can
    // therefore use gst() directly. A path that may run before any pipeline exists has to test
    // gstModule() itself: used there first, gst() would start the lookup and could not report its
    // failure.
    return *gstModule();
}

} // namespace svg
