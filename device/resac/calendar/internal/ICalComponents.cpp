/*
 * Finds calendars, children and TZID names in libical trees, and turns library times into epoch
 * seconds. The component pointers returned still belong to the tree, so they are valid only as
 * long as it is.
 */
#include "device/resac/calendar/internal/ICalComponents.h"
#include "device/resac/calendar/internal/ICalModule.h"

#include "device/resac/calendar/ICalTimeZone.h"

namespace ical::internal {

std::vector<icalcomponent*> calendarsOf(icalcomponent* root)
{
    if (!root)
        return {};
    // A parsed text with several top-level components comes back from libical under one XROOT.
    switch (libical().icalcomponent_isa(root)) {
    case ICAL_XROOT_COMPONENT:
        return childrenOf(root, ICAL_VCALENDAR_COMPONENT);
    case ICAL_VCALENDAR_COMPONENT:
        return {root};
    default:
        return {};
    }
}

std::vector<icalcomponent*> childrenOf(icalcomponent* parent, icalcomponent_kind kind)
{
    std::vector<icalcomponent*> children;
    if (!parent)
        return children;
    for (icalcomponent* c = libical().icalcomponent_get_first_component(parent, kind); c;
         c = libical().icalcomponent_get_next_component(parent, kind))
        children.push_back(c);
    return children;
}

std::set<std::string> namedTzids(icalcomponent* component)
{
    std::set<std::string> tzids;
    if (!component)
        return tzids;
    // The callback is a plain C function pointer and can capture nothing, so the set travels
    // through the data argument. Repeated names collapse in the set.
    libical().icalcomponent_foreach_tzid(
        component,
        [](icalparameter* param, void* data) {
            if (const char* tzid = libical().icalparameter_get_tzid(param))
                static_cast<std::set<std::string>*>(data)->insert(tzid);
        },
        &tzids);
    return tzids;
}

int64_t instantOf(const icaltimetype& t)
{
    // UTC and zoned times end here; the rest is for times without a zone.
    if (t.zone)
        return static_cast<int64_t>(libical().icaltime_as_timet_with_zone(t, t.zone));
    // Stock libical reads zone-less times as UTC; here they are the device's wall-clock time.
    time date;
    date.set(t);
    // A date carries no time of day, so the fields are set to midnight explicitly.
    if (t.is_date)
        date.hour = date.minute = date.second = 0;
    return TimeZone::system().convertToUTC(date);
}

}  // namespace ical::internal
