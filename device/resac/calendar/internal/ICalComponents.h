// Walks over libical component trees shared by the calendar, event and schedule code of this
// folder. Helpers only; they own nothing and hold no state.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ical::internal {

// The calendars of a root: the VCALENDAR children of an XROOT in document order, the root itself
// when it is a VCALENDAR, nothing otherwise (or for a null root).
std::vector<icalcomponent*> calendarsOf(icalcomponent* root);

// The direct children of one kind, in order. Collected first, so the caller may remove them and
// libical's internal iterator of the parent stays free for other walks.
std::vector<icalcomponent*> childrenOf(icalcomponent* parent, icalcomponent_kind kind);

// Every TZID text that a property parameter names anywhere under the component.
std::set<std::string> namedTzids(icalcomponent* component);

// The instant of a library time in its own zone; a floating time or a date (read as its
// midnight) is wall-clock time of the system zone (see TimeZone::setFloatingTimeZone).
int64_t instantOf(const icaltimetype& t);

// libical's text, or the empty text for null.
inline std::string text(const char* s)
{
    return s ? std::string(s) : std::string();
}

}  // namespace ical::internal
