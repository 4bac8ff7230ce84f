// SharedVar::CoAPModule: every libcoap call of the service's CoAP face and links (contexts,
// endpoints, sessions, messages and options, resources and observers) as the table of the module
// "sharedvar-coap" (modules/CoAPLibrary.cpp), so that a run without a
// CoAP face or link never maps libcoap and the TLS library it links. The folder uses libcoap's
// headers (its structures, enumerations and macros) but links none of its libraries.
// Folder-private; built from one tree with the module.
//
// Calling libcoap from the folder: add the function's name to QOV_COAP_FUNCTIONS below and call it
// as libcoap().name(...) on a path that already holds a libcoap object (a context, a session, a
// message: they exist only once the module is open), or through libcoapModule() where it may be
// missing. The table's layout version follows the list, so a module file of another list is
// refused rather than called wrongly.
// - Null from libcoapModule() means the module is missing or refused (logged once by QOVModule,
//   never retried): the CoAP context is not made, so the CoAP face and the CoAP links do not
//   start (as when the library cannot make a context).
// - sharedvar takes only libcoap's include folders; modules/CMakeLists.txt links the library.
//   Tests and fuzz targets that call libcoap themselves link it.
#pragma once

#include "utils/QOVModule.h"

#include <coap3/coap.h>

#include <cstdint>

// X(name) for each libcoap function the folder calls; the table's member carries its name and
// type.
#define QOV_COAP_FUNCTIONS(X)                                                                                          \
    X(coap_add_data)                                                                                                   \
    X(coap_add_option)                                                                                                 \
    X(coap_add_resource)                                                                                               \
    X(coap_add_token)                                                                                                  \
    X(coap_address_init)                                                                                               \
    X(coap_check_option)                                                                                               \
    X(coap_context_get_coap_fd)                                                                                        \
    X(coap_context_set_keepalive)                                                                                      \
    X(coap_context_set_psk2)                                                                                           \
    X(coap_decode_var_bytes)                                                                                           \
    X(coap_delete_pdu)                                                                                                 \
    X(coap_endpoint_str)                                                                                               \
    X(coap_free_context)                                                                                               \
    X(coap_get_app_data)                                                                                               \
    X(coap_get_data)                                                                                                   \
    X(coap_io_prepare_epoll)                                                                                           \
    X(coap_io_process)                                                                                                 \
    X(coap_make_str_const)                                                                                             \
    X(coap_new_client_session)                                                                                         \
    X(coap_new_client_session_psk2)                                                                                    \
    X(coap_new_context)                                                                                                \
    X(coap_new_endpoint)                                                                                               \
    X(coap_new_message_id)                                                                                             \
    X(coap_opt_length)                                                                                                 \
    X(coap_opt_size)                                                                                                   \
    X(coap_opt_value)                                                                                                  \
    X(coap_option_filter_clear)                                                                                        \
    X(coap_option_filter_set)                                                                                          \
    X(coap_option_iterator_init)                                                                                       \
    X(coap_option_next)                                                                                                \
    X(coap_pdu_get_code)                                                                                               \
    X(coap_pdu_get_token)                                                                                              \
    X(coap_pdu_init)                                                                                                   \
    X(coap_pdu_set_code)                                                                                               \
    X(coap_print_addr)                                                                                                 \
    X(coap_register_event_handler)                                                                                     \
    X(coap_register_handler)                                                                                           \
    X(coap_register_nack_handler)                                                                                      \
    X(coap_register_response_handler)                                                                                  \
    X(coap_resource_init)                                                                                              \
    X(coap_resource_notify_observers)                                                                                  \
    X(coap_resource_set_get_observable)                                                                                \
    X(coap_send)                                                                                                       \
    X(coap_session_get_addr_remote)                                                                                    \
    X(coap_session_get_app_data)                                                                                       \
    X(coap_session_get_context)                                                                                        \
    X(coap_session_max_pdu_size)                                                                                       \
    X(coap_session_release)                                                                                            \
    X(coap_session_set_app_data)                                                                                       \
    X(coap_set_app_data)                                                                                               \
    X(coap_set_log_handler)                                                                                            \
    X(coap_set_log_level)                                                                                              \
    X(coap_set_show_pdu_output)                                                                                        \
    X(coap_split_path)                                                                                                 \
    X(coap_startup)                                                                                                    \
    X(coap_ticks)

namespace SharedVar {

// The module's name: the file libqov-sharedvar-coap.so.
inline constexpr const char* kCoAPModuleName = "sharedvar-coap";

namespace detail {
#define QOV_COAP_NAME(name) #name,
inline constexpr const char* kCoAPFunctionNames[] = {QOV_COAP_FUNCTIONS(QOV_COAP_NAME)};
#undef QOV_COAP_NAME
} // namespace detail

struct CoAPModule {
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kCoAPFunctionNames, sizeof detail::kCoAPFunctionNames / sizeof detail::kCoAPFunctionNames[0]);

#define QOV_COAP_MEMBER(name) decltype(&::name) name;
    QOV_COAP_FUNCTIONS(QOV_COAP_MEMBER)
#undef QOV_COAP_MEMBER
};

// The table, the module opened on the first call (any thread); null when the module is missing
// or refused (logged once by QOVModule).
const CoAPModule* libcoapModule();

// The table on a path that already holds a libcoap object (which only the module can have made).
inline const CoAPModule& libcoap()
{
    return *libcoapModule();
}

} // namespace SharedVar
