// ical::ICalModule: every libical call of the calendar folder (parsing, components, properties,
// recurrence expansion, time zones) as the table of the module "calendar-ical"
// (calendar/modules/ICalLibrary.cpp), so that a run that reads no calendar and uses no libical
// zone never maps libical and the ICU library it links. The folder uses libical's headers (its
// structures, enumerations and macros) but links none of its libraries.
// Folder-private; built from one tree with the module.
//
// Calling libical from the calendar code: add the function's name to QOV_ICAL_FUNCTIONS below and
// call it as libical().name(...) on a path that already holds a libical object (a component, a
// parser, a zone: they exist only once the module is open), or through libicalModule() where it
// may be missing. The table's layout version follows the list, so a module file of another list
// is refused rather than called wrongly.
// - Null from libicalModule() means the module is missing or refused (logged once by QOVModule,
//   never retried): a calendar fails to parse ("calendar support is not available"), zones by
//   name (UTC included) give the system zone, and no built-in zone is listed.
// - resac takes only libical's include folders; calendar/modules/CMakeLists.txt links the library.
//   Tests, tools and fuzz targets that call libical themselves link PkgConfig::PKG_libical.
#pragma once

#include "utils/QOVModule.h"

#include <libical/ical.h>

#include <cstdint>

// X(name) for each libical function the calendar folder calls; the table's member carries its
// name and type.
#define QOV_ICAL_FUNCTIONS(X)                                                                                          \
    X(icalarray_element_at)                                                                                            \
    X(icalcomponent_add_component)                                                                                     \
    X(icalcomponent_add_property)                                                                                      \
    X(icalcomponent_as_ical_string_r)                                                                                  \
    X(icalcomponent_foreach_recurrence)                                                                                \
    X(icalcomponent_foreach_tzid)                                                                                      \
    X(icalcomponent_free)                                                                                              \
    X(icalcomponent_get_dtend)                                                                                         \
    X(icalcomponent_get_dtstamp)                                                                                       \
    X(icalcomponent_get_dtstart)                                                                                       \
    X(icalcomponent_get_first_component)                                                                               \
    X(icalcomponent_get_first_property)                                                                                \
    X(icalcomponent_get_next_component)                                                                                \
    X(icalcomponent_get_next_property)                                                                                 \
    X(icalcomponent_get_sequence)                                                                                      \
    X(icalcomponent_get_timezone)                                                                                      \
    X(icalcomponent_get_uid)                                                                                           \
    X(icalcomponent_is_valid)                                                                                          \
    X(icalcomponent_isa)                                                                                               \
    X(icalcomponent_new)                                                                                               \
    X(icalcomponent_new_clone)                                                                                         \
    X(icalcomponent_remove_component)                                                                                  \
    X(icalcomponent_remove_property)                                                                                   \
    X(icalcomponent_set_description)                                                                                   \
    X(icalcomponent_set_dtend)                                                                                         \
    X(icalcomponent_set_dtstart)                                                                                       \
    X(icalcomponent_set_location)                                                                                      \
    X(icalcomponent_set_sequence)                                                                                      \
    X(icalcomponent_set_summary)                                                                                       \
    X(icalcomponent_set_uid)                                                                                           \
    X(icalmemory_free_buffer)                                                                                          \
    X(icalparameter_as_ical_string)                                                                                    \
    X(icalparameter_get_iana_name)                                                                                     \
    X(icalparameter_get_tzid)                                                                                          \
    X(icalparameter_get_xname)                                                                                         \
    X(icalparameter_get_xvalue)                                                                                        \
    X(icalparameter_isa)                                                                                               \
    X(icalparameter_kind_to_string)                                                                                    \
    X(icalparser_add_line)                                                                                             \
    X(icalparser_free)                                                                                                 \
    X(icalparser_get_line)                                                                                             \
    X(icalparser_get_state)                                                                                            \
    X(icalparser_new)                                                                                                  \
    X(icalparser_parse_string)                                                                                         \
    X(icalparser_set_gen_data)                                                                                         \
    X(icalparser_string_line_generator)                                                                                \
    X(icalproperty_free)                                                                                               \
    X(icalproperty_get_datetime_with_component)                                                                        \
    X(icalproperty_get_description)                                                                                    \
    X(icalproperty_get_first_parameter)                                                                                \
    X(icalproperty_get_location)                                                                                       \
    X(icalproperty_get_next_parameter)                                                                                 \
    X(icalproperty_get_priority)                                                                                       \
    X(icalproperty_get_property_name)                                                                                  \
    X(icalproperty_get_rrule)                                                                                          \
    X(icalproperty_get_summary)                                                                                        \
    X(icalproperty_get_tzid)                                                                                           \
    X(icalproperty_get_url)                                                                                            \
    X(icalproperty_get_value)                                                                                          \
    X(icalproperty_get_x)                                                                                              \
    X(icalproperty_get_x_name)                                                                                         \
    X(icalproperty_get_xlicerror)                                                                                      \
    X(icalproperty_isa)                                                                                                \
    X(icalproperty_new_priority)                                                                                       \
    X(icalproperty_new_rrule)                                                                                          \
    X(icalproperty_new_url)                                                                                            \
    X(icalproperty_new_x)                                                                                              \
    X(icalproperty_set_priority)                                                                                       \
    X(icalproperty_set_rrule)                                                                                          \
    X(icalproperty_set_url)                                                                                            \
    X(icalproperty_set_x)                                                                                              \
    X(icalproperty_set_x_name)                                                                                         \
    X(icalrecurrencetype_clear)                                                                                        \
    X(icalrecurrencetype_day_day_of_week)                                                                              \
    X(icalrecurrencetype_day_position)                                                                                 \
    X(icaltime_as_timet_with_zone)                                                                                     \
    X(icaltime_from_timet_with_zone)                                                                                   \
    X(icaltime_is_null_time)                                                                                           \
    X(icaltime_is_utc)                                                                                                 \
    X(icaltime_is_valid_time)                                                                                          \
    X(icaltime_null_date)                                                                                              \
    X(icaltimezone_copy)                                                                                               \
    X(icaltimezone_free)                                                                                               \
    X(icaltimezone_get_builtin_timezone)                                                                               \
    X(icaltimezone_get_builtin_timezone_from_tzid)                                                                     \
    X(icaltimezone_get_builtin_timezones)                                                                              \
    X(icaltimezone_get_component)                                                                                      \
    X(icaltimezone_get_tzid)                                                                                           \
    X(icaltimezone_get_utc_timezone)                                                                                   \
    X(icaltimezone_new)                                                                                                \
    X(icaltimezone_set_component)                                                                                      \
    X(icalvalue_as_ical_string)                                                                                        \
    X(icalvalue_isa)

namespace ical {

// The module's name: the file libqov-calendar-ical.so.
inline constexpr const char* kICalModuleName = "calendar-ical";

namespace detail {
#define QOV_ICAL_NAME(name) #name,
inline constexpr const char* kICalFunctionNames[] = {QOV_ICAL_FUNCTIONS(QOV_ICAL_NAME)};
#undef QOV_ICAL_NAME
} // namespace detail

struct ICalModule {
    static constexpr uint32_t kVersion = qovModuleLayoutHash(
        detail::kICalFunctionNames, sizeof detail::kICalFunctionNames / sizeof detail::kICalFunctionNames[0]);

#define QOV_ICAL_MEMBER(name) decltype(&::name) name;
    QOV_ICAL_FUNCTIONS(QOV_ICAL_MEMBER)
#undef QOV_ICAL_MEMBER
};

// The table, the module opened on the first call (any thread); null when the module is missing
// or refused (logged once by QOVModule).
const ICalModule* libicalModule();

// The table on a path that already holds a libical object (which only the module can have made).
inline const ICalModule& libical()
{
    return *libicalModule();
}

} // namespace ical
