// JsonGlib: every json-glib call of the library (the JSON object reader and the mode settings
// file) as one table, opened from the system's json-glib by its soname on first use, so that a
// run that reads no JSON (a preview) maps no json-glib. (Not a player module, for the same
// reason as Libdrm.h: the daemons link this library outside the player's module folder.) A new
// call is added to QOV_JSONGLIB_FUNCTIONS and made through jsonGlib(). Folder-private.
#pragma once

#include "utils/QOVModule.h"

#include <json-glib/json-glib.h>

// X(name) for each json-glib function called here.
#define QOV_JSONGLIB_FUNCTIONS(X)                                                                                      \
    X(json_array_get_element)                                                                                          \
    X(json_array_get_length)                                                                                           \
    X(json_node_copy)                                                                                                  \
    X(json_node_get_array)                                                                                             \
    X(json_node_get_node_type)                                                                                         \
    X(json_node_get_object)                                                                                            \
    X(json_node_get_string)                                                                                            \
    X(json_node_get_value_type)                                                                                        \
    X(json_node_ref)                                                                                                   \
    X(json_node_seal)                                                                                                  \
    X(json_node_type_name)                                                                                             \
    X(json_node_unref)                                                                                                 \
    X(json_object_get_member)                                                                                          \
    X(json_object_get_members)                                                                                         \
    X(json_parser_error_quark)                                                                                         \
    X(json_parser_get_root)                                                                                            \
    X(json_parser_load_from_data)                                                                                      \
    X(json_parser_load_from_file)                                                                                      \
    X(json_parser_new_immutable)                                                                                       \
    X(json_path_query)                                                                                                 \
    X(json_reader_end_element)                                                                                         \
    X(json_reader_end_member)                                                                                          \
    X(json_reader_get_boolean_value)                                                                                   \
    X(json_reader_get_double_value)                                                                                    \
    X(json_reader_get_error)                                                                                           \
    X(json_reader_get_int_value)                                                                                       \
    X(json_reader_is_array)                                                                                            \
    X(json_reader_is_object)                                                                                           \
    X(json_reader_is_value)                                                                                            \
    X(json_reader_new)                                                                                                 \
    X(json_reader_read_element)                                                                                        \
    X(json_reader_read_member)

namespace modeset {

struct JsonGlib {
    QOV_JSONGLIB_FUNCTIONS(QOV_MODULE_MEMBER_OF)
};

// The soname opened.
inline constexpr const char* kJsonGlibSoname = "libjson-glib-1.0.so.0";

// The table, the library opened by the first call (any thread); null when it cannot be opened or
// lacks a function (logged once at warning level, never retried). Callers then fail the document
// they were to read, with its usual parse error.
const JsonGlib* jsonGlib();

// The table over library `soname`, bound at once and never closed; null (logged at warning level)
// when it cannot be opened or lacks one of the functions.
const JsonGlib* openJsonGlib(const char* soname);

// The error text of a document read without the library.
inline constexpr const char* kNoJsonGlib = "the JSON library json-glib cannot be opened";

} // namespace modeset
