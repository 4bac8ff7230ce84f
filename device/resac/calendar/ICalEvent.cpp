/*
 * Reads one VEVENT into plain fields for a given occurrence, whose start and end come from the
 * caller and not from the component. Texts pass through assignString, which strips enclosing
 * quotes. On request, the properties without a field of their own are walked and stored in a JSON
 * object, with a numbered key for repeated names and one more member for each named parameter.
 */
#include "device/resac/calendar/ICalEvent.h"

#include "device/resac/calendar/internal/ICalModule.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstring>

#include "device/resac/calendar/internal/ICalComponents.h"
#include "utils/JSON.h"

namespace ical {

namespace {

// Properties read into fields (or, like DTSTART, meaningless per occurrence) stay out of extra.
bool isExtra(icalproperty_kind kind)
{
    switch (kind) {
    case ICAL_DESCRIPTION_PROPERTY:
    case ICAL_DTEND_PROPERTY:
    case ICAL_DTSTAMP_PROPERTY:
    case ICAL_DTSTART_PROPERTY:
    case ICAL_LOCATION_PROPERTY:
    case ICAL_PRIORITY_PROPERTY:
    case ICAL_RRULE_PROPERTY:
    case ICAL_SEQUENCE_PROPERTY:
    case ICAL_SUMMARY_PROPERTY:
    case ICAL_URL_PROPERTY:
        return false;
    default:
        // UID isn't in the list, so it ends up in extra as well as in the uid field.
        return true;
    }
}

// The first free key of key, key_2 .. key_100; the plain key (to be replaced) when all are taken.
std::string freeKey(const JSON* extra, const std::string& key)
{
    if (!extra || !extra->get(key))
        return key;
    // A second EXDATE is stored as "EXDATE_2" and a third as "EXDATE_3". The parameters build on
    // the chosen key, so the TZID of the second becomes "EXDATE_2_TZID".
    for (int i = 2; i <= 100; ++i) {
        std::string candidate = key + "_" + std::to_string(i);
        if (!extra->get(candidate))
            return candidate;
    }
    return key;
}

void addMember(std::shared_ptr<JSON>& extra, const std::string& key, JSON::Ptr&& value)
{
    // The object is created with its first member, so extra stays null when no property qualifies.
    if (!extra)
        extra = JSON::Object();
    extra->set(key, std::move(value));
}

void collectExtra(icalcomponent* event, std::shared_ptr<JSON>& extra)
{
    // libical keeps the position of this walk inside the component, so the loop body must not
    // start another property walk on the same event.
    for (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); p;
         p = libical().icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
        if (!isExtra(libical().icalproperty_isa(p)))
            continue;
        const char* name = libical().icalproperty_get_property_name(p);
        if (!name)
            continue;
        const std::string key = freeKey(extra.get(), name);

        icalvalue* value = libical().icalproperty_get_value(p);
        const icalvalue_kind kind = value ? libical().icalvalue_isa(value) : ICAL_NO_VALUE;
        if (kind == ICAL_DATE_VALUE || kind == ICAL_DATETIME_VALUE) {
            // The event is passed along so that libical can look up the property's TZID in the
            // calendar around it. Seconds become milliseconds: 1700000000 is stored as
            // 1700000000000.
            const icaltimetype t = libical().icalproperty_get_datetime_with_component(p, event);
            addMember(extra, key, JSON::Number(double(internal::instantOf(t)) * 1000.0));
        } else {
            std::string text;
            // A property without a value gives an empty text, so its key and parameters still
            // appear in extra.
            Event::assignString(value ? libical().icalvalue_as_ical_string(value) : nullptr, text);
            addMember(extra, key, JSON::String(std::move(text)));
        }

        for (icalparameter* param = libical().icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER); param;
             param = libical().icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
            const icalparameter_kind pkind = libical().icalparameter_isa(param);
            // X- and IANA parameters carry their own names; the kind alone would not tell two of
            // them apart.
            const char* pname = pkind == ICAL_X_PARAMETER      ? libical().icalparameter_get_xname(param)
                                : pkind == ICAL_IANA_PARAMETER ? libical().icalparameter_get_iana_name(param)
                                                               : libical().icalparameter_kind_to_string(pkind);
            if (!pname)
                continue;
            std::string ptext;
            if (const char* v = libical().icalparameter_get_xvalue(param)) {
                ptext = v;
            } else if (const char* whole = libical().icalparameter_as_ical_string(param)) {
                // An enumerated value has no text of its own: take libical's "NAME=VALUE".
                const char* eq = strchr(whole, '=');
                // For VALUE=DATE the whole text is "VALUE=DATE" and "DATE" is kept. Only the first
                // "=" splits, so a value may contain others.
                ptext = eq ? eq + 1 : "";
            }
            addMember(extra, key + "_" + pname, JSON::String(std::move(ptext)));
        }
    }
}

}  // namespace

// With a null event only start and end are set and the other fields keep their defaults. The last
// parameter is called wantExtra because the header's name, collectExtra, would hide the function
// called below.
Event::Event(icalcomponent_impl* event, int64_t s, int64_t e, bool ignorePriority, bool wantExtra)
    : start(s), end(e)
{
    if (!event)
        return;
    uid = internal::text(libical().icalcomponent_get_uid(event));
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_URL_PROPERTY))
        assignString(libical().icalproperty_get_url(p), url);
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY))
        assignString(libical().icalproperty_get_summary(p), summary);
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_LOCATION_PROPERTY))
        assignString(libical().icalproperty_get_location(p), location);
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY))
        assignString(libical().icalproperty_get_description(p), description);
    if (!ignorePriority)
        if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_PRIORITY_PROPERTY))
            priority = libical().icalproperty_get_priority(p);
    // Negative sequence numbers are raised to 0.
    sequence = std::max(0, libical().icalcomponent_get_sequence(event));
    if (wantExtra)
        collectExtra(event, extra);
}

Event::Event(const Event& other, int64_t s, int64_t e) : Event(other)
{
    // Since -1 means "keep", this constructor can't turn a known time back into an unknown one.
    if (s != -1)
        start = s;
    if (e != -1)
        end = e;
}

void Event::assignString(const char* text, std::string& out)
{
    if (text)
        out = text;
    // The quotes are checked even when text is null and out kept its old content. Only one pair
    // goes: ""a"" becomes "a" with its inner quotes. A lone quote is first and last character at
    // once and yields an empty text.
    if (!out.empty() && out.front() == '"' && out.back() == '"') {
        if (out.size() == 1)
            out.clear();
        else
            out = out.substr(1, out.size() - 2);
    }
}

std::string gen_guid()
{
    return std::string();
}

}  // namespace ical
