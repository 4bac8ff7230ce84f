/*
 * Copies a VEVENT, found by its UID, into an EventDesc and writes an EventDesc back into a
 * calendar. Reading starts from a reset description, so whatever the event lacks shows as -1, 0 or
 * empty. Writing mirrors this: an empty text, a zero priority or a missing rule removes the
 * property. To change one field, a caller therefore reads the description, edits it and writes all
 * of it back.
 */
#include "device/resac/calendar/ICalEventDesc.h"

#include "device/resac/calendar/internal/ICalModule.h"

#include <libical/ical.h>

#include <cstring>

#include "device/resac/calendar/ICalCalendar.h"
#include "device/resac/calendar/internal/ICalComponents.h"

namespace ical {

using internal::calendarsOf;
using internal::childrenOf;

namespace {

const char* const COLOR_PROPERTY = "X-MORVANEL-COLOR";

icalcomponent* findEvent(icalcomponent* calendar, const std::string& uid)
{
    for (icalcomponent* event : childrenOf(calendar, ICAL_VEVENT_COMPONENT)) {
        const char* eventUid = libical().icalcomponent_get_uid(event);
        // The null check has to come first, as comparing a std::string with a null pointer is
        // undefined. The comparison is exact, and of several VEVENTs with one UID the first is
        // taken.
        if (eventUid && uid == eventUid)
            return event;
    }
    return nullptr;
}

icalproperty* findColor(icalcomponent* event)
{
    // All X- properties share one kind in libical, so the colour can only be told apart by its
    // name. That is also why setEventDesc doesn't use removeFirst for it, which would hit
    // whichever X- property comes first.
    for (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_X_PROPERTY); p;
         p = libical().icalcomponent_get_next_property(event, ICAL_X_PROPERTY)) {
        const char* name = libical().icalproperty_get_x_name(p);
        if (name && strcmp(name, COLOR_PROPERTY) == 0)
            return p;
    }
    return nullptr;
}

void removeFirst(icalcomponent* event, icalproperty_kind kind)
{
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, kind)) {
        // Removing only detaches the property; it then belongs to the caller and has to be freed.
        // Further properties of the same kind stay.
        libical().icalcomponent_remove_property(event, p);
        libical().icalproperty_free(p);
    }
}

// The library time of an instant in the zone: floating for the system zone, UTC for UTC,
// tagged with the zone otherwise.
icaltimetype libraryTime(int64_t instant, const TimeZone& zone)
{
    if (zone.zone()) {
        // The 0 asks for a date with a time of day, so an all-day event is not written as a plain
        // date from here.
        icaltimetype t = libical().icaltime_from_timet_with_zone(static_cast<time_t>(instant), 0, zone.zone());
        // The fields already hold local time. For 12:00 UTC in a zone one hour ahead they say
        // 13:00, and with the UTC tag left on they would be read as 13:00 UTC, an hour late.
        t.zone = zone.zone();  // libical leaves the result tagged as UTC
        return t;
    }
    time date;
    zone.convertFromUTC(instant, date);
    icaltimetype t;
    date.get(t);
    return t;
}

}  // namespace

void EventDesc::reset()
{
    uid.clear();
    summary.clear();
    location.clear();
    description.clear();
    sequence = 0;
    // -1 stands for "not known", as in Event.
    stamp = start = end = -1;
    url = URI();
    color.clear();
    // 0 means that there is no priority, unlike the default of 5 in Event; setEventDesc removes
    // the property for it.
    priority = 0;
    rule.clear();
    zone.clear();
}

bool Calendar::getEventDesc(const std::string& uid, EventDesc& desc) const
{
    // Needed although the overload below resets too: with no calendar to visit, the caller would
    // otherwise keep the values of an earlier lookup.
    desc.reset();
    for (icalcomponent* calendar : calendarsOf(m_pRoot))
        if (getEventDesc(calendar, uid, desc))
            return true;
    return false;
}

bool Calendar::getEventDesc(icalcomponent_impl* calendar, const std::string& uid, EventDesc& desc) const
{
    desc.reset();
    icalcomponent* event = findEvent(calendar, uid);
    if (!event)
        return false;
    desc.uid = uid;

    const icaltimetype dtstart = libical().icalcomponent_get_dtstart(event);
    // UTC is tested first because a UTC time can carry a zone pointer too. A floating start
    // matches neither branch and leaves the zone cleared.
    if (libical().icaltime_is_utc(dtstart))
        desc.zone = TimeZone::utc();
    else if (dtstart.zone)
        desc.zone = TimeZone(dtstart.zone, true);
    if (!libical().icaltime_is_null_time(dtstart))
        desc.start = internal::instantOf(dtstart);
    // When the event has no DTEND, libical derives the end from DTSTART and DURATION: 10:00 with
    // PT30M gives 10:30. A null time leaves -1 in place.
    const icaltimetype dtend = libical().icalcomponent_get_dtend(event);
    if (!libical().icaltime_is_null_time(dtend))
        desc.end = internal::instantOf(dtend);
    const icaltimetype dtstamp = libical().icalcomponent_get_dtstamp(event);
    if (!libical().icaltime_is_null_time(dtstamp))
        desc.stamp = internal::instantOf(dtstamp);

    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_SUMMARY_PROPERTY))
        desc.summary = internal::text(libical().icalproperty_get_summary(p));
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_LOCATION_PROPERTY))
        desc.location = internal::text(libical().icalproperty_get_location(p));
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_DESCRIPTION_PROPERTY))
        desc.description = internal::text(libical().icalproperty_get_description(p));
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_URL_PROPERTY)) {
        std::string text = internal::text(libical().icalproperty_get_url(p));
        // The size test keeps size() - 2 from wrapping round. Unlike Event::assignString, a single
        // quote character is left as it is.
        if (text.size() > 1 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        desc.url = URI::fromString(text, false);
    }
    if (icalproperty* p = findColor(event))
        desc.color = internal::text(libical().icalproperty_get_x(p));
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_PRIORITY_PROPERTY))
        desc.priority = static_cast<uint32_t>(libical().icalproperty_get_priority(p));
    if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY))
        desc.rule.set(p);
    const int sequence = libical().icalcomponent_get_sequence(event);
    // A missing or negative SEQUENCE leaves the 0 set by reset.
    if (sequence > 0)
        desc.sequence = sequence;
    return true;
}

bool Calendar::setEventDesc(const EventDesc& desc)
{
    for (icalcomponent* calendar : calendarsOf(m_pRoot))
        if (setEventDesc(calendar, desc))
            return true;
    return false;
}

bool Calendar::setEventDesc(icalcomponent_impl* calendar, const EventDesc& desc)
{
    if (!calendar)
        return false;
    icalcomponent* event = findEvent(calendar, desc.uid);
    if (event) {
        // A sequence of 0 leaves the event's SEQUENCE as it was; the other fields written below
        // remove their property when they are empty.
        if (desc.sequence > 0)
            libical().icalcomponent_set_sequence(event, desc.sequence);
    } else {
        event = libical().icalcomponent_new(ICAL_VEVENT_COMPONENT);
        if (!event)
            return false;
        libical().icalcomponent_set_uid(event, desc.uid.c_str());
        // From here on the calendar owns the new event, so it is not freed in this function.
        libical().icalcomponent_add_component(calendar, event);
    }

    if (icaltimezone* zone = desc.zone.zone()) {
        const std::string tzid = desc.zone.tzid();
        // A time written with a TZID needs a VTIMEZONE of that name in the same calendar. UTC
        // needs none, and a definition that is already there is not added twice.
        if (zone != libical().icaltimezone_get_utc_timezone() && tzid != "UTC" &&
            !libical().icalcomponent_get_timezone(calendar, tzid.c_str())) {
            icalcomponent* definition = libical().icaltimezone_get_component(zone);
            // The definition belongs to the zone, so a clone is added; the original would end up
            // with two owners.
            icalcomponent* clone = definition ? libical().icalcomponent_new_clone(definition) : nullptr;
            if (!clone)
                return false;
            libical().icalcomponent_add_component(calendar, clone);
        }
    }

    libical().icalcomponent_set_dtstart(event, libraryTime(desc.start, desc.zone));
    libical().icalcomponent_set_dtend(event, libraryTime(desc.end, desc.zone));

    if (!desc.summary.empty())
        libical().icalcomponent_set_summary(event, desc.summary.c_str());
    else
        removeFirst(event, ICAL_SUMMARY_PROPERTY);
    if (!desc.location.empty())
        libical().icalcomponent_set_location(event, desc.location.c_str());
    else
        removeFirst(event, ICAL_LOCATION_PROPERTY);
    if (!desc.description.empty())
        libical().icalcomponent_set_description(event, desc.description.c_str());
    else
        removeFirst(event, ICAL_DESCRIPTION_PROPERTY);

    if (!desc.url.isEmpty()) {
        const std::string text = desc.url.toString(false);
        // An existing property is changed in place, which keeps its parameters and its position. A
        // new one belongs to the event once it is added.
        if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_URL_PROPERTY))
            libical().icalproperty_set_url(p, text.c_str());
        else
            libical().icalcomponent_add_property(event, libical().icalproperty_new_url(text.c_str()));
    } else {
        removeFirst(event, ICAL_URL_PROPERTY);
    }

    icalproperty* color = findColor(event);
    if (desc.color.empty()) {
        if (color) {
            libical().icalcomponent_remove_property(event, color);
            libical().icalproperty_free(color);
        }
    } else if (color) {
        libical().icalproperty_set_x(color, desc.color.c_str());
    } else {
        color = libical().icalproperty_new_x(desc.color.c_str());
        // Without this name findColor would not recognise the property on the next read, and the
        // next write would add a second one.
        libical().icalproperty_set_x_name(color, COLOR_PROPERTY);
        libical().icalcomponent_add_property(event, color);
    }

    if (desc.priority != 0) {
        if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_PRIORITY_PROPERTY))
            libical().icalproperty_set_priority(p, static_cast<int>(desc.priority));
        else
            libical().icalcomponent_add_property(event, libical().icalproperty_new_priority(static_cast<int>(desc.priority)));
    } else {
        removeFirst(event, ICAL_PRIORITY_PROPERTY);
    }

    // A null result means there is no rule to write, so an RRULE left from before is removed and
    // the event no longer repeats by it. The rule is passed by value, so the property doesn't
    // depend on desc afterwards.
    if (const icalrecurrencetype* rule = desc.rule.compiled()) {
        if (icalproperty* p = libical().icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY))
            libical().icalproperty_set_rrule(p, *rule);
        else
            libical().icalcomponent_add_property(event, libical().icalproperty_new_rrule(*rule));
    } else {
        removeFirst(event, ICAL_RRULE_PROPERTY);
    }
    return true;
}

}  // namespace ical
