#include "device/resac/calendar/ICalSchedule.h"

#include "device/resac/calendar/internal/ICalModule.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstdlib>

#include "device/resac/calendar/ICalCalendar.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/resac/calendar/internal/ICalComponents.h"

namespace ical {

using internal::calendarsOf;
using internal::childrenOf;

namespace {

// libical misreads windows that reach back to the epoch itself.
const int64_t EARLIEST_EXPANSION = 86400;
// Occurrences of one event the overlapping schedule takes, and their smallest spacing.
const int OVERLAPPING_MAX_OCCURRENCES = 100;
const int OVERLAPPING_MIN_DISTANCE = 1;

// Per-event state of the occurrence filter.
struct OccurrenceFilter {
    Schedule* schedule;
    const Event* event;
    int maxOccurrences;
    int64_t minDistance;
    bool floating;  // DTSTART carries no zone: libical's spans are wall-clock times read as UTC
    // A DTSTART that is a date: libical stretches such an event to 23:59:59 of its DTEND date,
    // though DTEND is exclusive; the event's own length (nominal, as UTC) is used instead.
    bool allDay;
    int64_t allDayLength;
    int taken = 0;
    int64_t lastStart = 0;
};

// A span of a zone-less event, which libical computes as if it were UTC, as device time.
int64_t floatingToInstant(time_t asUTC)
{
    time date;
    TimeZone::utc().convertFromUTC(static_cast<int64_t>(asUTC), date);
    date.isDaylight = false;
    return TimeZone::system().convertToUTC(date);
}

// The nominal length of an event whose DTSTART is a date: up to its (exclusive) DTEND, or
// DTSTART plus DURATION, or one day when it has neither.
int64_t allDayLength(icalcomponent* vevent, const icaltimetype& dtstart)
{
    const icaltimetype dtend = libical().icalcomponent_get_dtend(vevent);
    if (libical().icaltime_is_null_time(dtend))
        return 86400;
    icaltimezone* utc = libical().icaltimezone_get_utc_timezone();
    icaltimetype from = dtstart;
    icaltimetype to = dtend;
    from.zone = to.zone = nullptr;
    return std::max<int64_t>(0, static_cast<int64_t>(libical().icaltime_as_timet_with_zone(to, utc)) -
                                    static_cast<int64_t>(libical().icaltime_as_timet_with_zone(from, utc)));
}

void takeOccurrence(icalcomponent*, icaltime_span* span, void* data)
{
    auto* f = static_cast<OccurrenceFilter*>(data);
    const int64_t s = f->floating ? floatingToInstant(span->start) : static_cast<int64_t>(span->start);
    const time_t spanEnd = f->allDay ? span->start + static_cast<time_t>(f->allDayLength) : span->end;
    const int64_t e = f->floating ? floatingToInstant(spanEnd) : static_cast<int64_t>(spanEnd);
    if (s >= f->schedule->end || e <= f->schedule->start)
        return;
    // The distance either way: libical hands RDATEs over after the RRULE occurrences, so an
    // occurrence may come earlier than the one taken last.
    if (std::llabs(s - f->lastStart) < f->minDistance)
        return;
    // libical 3.0 cannot be told to stop: the rest of the occurrences are ignored one by one.
    if (f->taken >= f->maxOccurrences)
        return;
    ++f->taken;
    f->lastStart = s;
    f->schedule->addEvent(Event(*f->event, s, e));
}

void expandEvent(icalcomponent* vevent, const Event& event, Schedule& schedule, int maxOccurrences,
                 int minDistance)
{
    const icaltimetype dtstart = libical().icalcomponent_get_dtstart(vevent);
    OccurrenceFilter filter{&schedule, &event, maxOccurrences, minDistance,
                            !libical().icaltime_is_null_time(dtstart) && dtstart.zone == nullptr, dtstart.is_date != 0, 0};
    if (filter.allDay)
        filter.allDayLength = allDayLength(vevent, dtstart);
    int64_t from = std::max(schedule.start, EARLIEST_EXPANSION);
    int64_t to = std::max(schedule.end, EARLIEST_EXPANSION);
    if (filter.floating) {
        // libical compares zone-less occurrences with the window as UTC; widen it by a day so
        // none that fall into the window in device time are missed (the filter cuts the rest).
        from = std::max(from - 86400, EARLIEST_EXPANSION);
        to += 86400;
    }
    icaltimezone* utc = libical().icaltimezone_get_utc_timezone();
    libical().icalcomponent_foreach_recurrence(vevent, libical().icaltime_from_timet_with_zone(static_cast<time_t>(from), 0, utc),
                                     libical().icaltime_from_timet_with_zone(static_cast<time_t>(to), 0, utc),
                                     takeOccurrence, &filter);
}

}  // namespace

void Schedule::clear()
{
    events.clear();
    start = end = -1;
}

void Schedule::insert(Event&& piece)
{
    const int64_t key = piece.end;
    events.emplace(key, std::move(piece));  // a taken key keeps its piece
}

void Schedule::addEvent(const Event& ev)
{
    const int32_t p = ev.priority;
    const int64_t s = ev.start;
    const int64_t e = ev.end;
    int64_t a = s;  // start of the part of the new piece not yet placed

    for (auto it = events.upper_bound(s); it != events.end();) {
        Event& existing = it->second;
        const int64_t sn = existing.start;
        const int64_t en = existing.end;
        if (sn >= e || end <= a)
            break;
        const int32_t pn = existing.priority;
        bool newWins;
        if (p != pn)
            newWins = p < pn;
        else if (sn != s)
            newWins = sn < s;  // the piece that starts later wins
        else if (e - s != en - sn)
            newWins = e - s < en - sn;  // the shorter piece wins
        else
            newWins = ev.uid > existing.uid;

        if (newWins && sn < a) {
            const Event old = existing;
            it = events.erase(it);
            if (a > start && a > sn)
                insert(Event(old, -1, a));
            if (en > e && end > e) {
                insert(Event(old, e, -1));
                break;
            }
        } else if (newWins) {
            if (e >= std::min(en, end)) {
                it = events.erase(it);
            } else {
                existing.start = e;  // keyed by its end, which stays
                ++it;
            }
        } else {
            if (sn > a && sn > start)
                insert(Event(ev, a, sn));
            a = en;
            ++it;
        }
    }
    if (a < e && a < end)
        insert(Event(ev, a, e));
    if (s == e && a <= s && s <= end)
        insert(Event(ev, s, e));
}

const Event* Schedule::getEvent(int64_t t) const
{
    auto it = events.upper_bound(t);
    if (it == events.end() || it->second.start > t)
        return nullptr;
    return &it->second;
}

void OverlappingSchedule::clear()
{
    events.clear();
    start = end = -1;
}

void Calendar::buildSchedule(int64_t start, int64_t end, Schedule& schedule, int maxOccurrences,
                             int minDistance) const
{
    schedule.clear();
    schedule.start = start;
    schedule.end = end;
    for (icalcomponent* calendar : calendarsOf(m_pRoot))
        buildSchedule(calendar, start, end, schedule, maxOccurrences, minDistance);
}

void Calendar::buildSchedule(icalcomponent_impl* calendar, int64_t start, int64_t end, Schedule& schedule,
                             int maxOccurrences, int minDistance) const
{
    schedule.start = start;
    schedule.end = end;
    for (icalcomponent* vevent : childrenOf(calendar, ICAL_VEVENT_COMPONENT)) {
        const Event event(vevent, -1, -1, false, false);
        expandEvent(vevent, event, schedule, maxOccurrences, minDistance);
    }
}

void Calendar::buildOverlappingSchedule(int64_t start, int64_t end, OverlappingSchedule& schedule,
                                        bool ignorePriority, bool collectExtra) const
{
    schedule.clear();
    schedule.start = start;
    schedule.end = end;
    for (icalcomponent* calendar : calendarsOf(m_pRoot))
        buildOverlappingSchedule(calendar, start, end, schedule, ignorePriority, collectExtra);
}

void Calendar::buildOverlappingSchedule(icalcomponent_impl* calendar, int64_t start, int64_t end,
                                        OverlappingSchedule& schedule, bool ignorePriority,
                                        bool collectExtra) const
{
    schedule.start = start;
    schedule.end = end;
    for (icalcomponent* vevent : childrenOf(calendar, ICAL_VEVENT_COMPONENT)) {
        const Event event(vevent, -1, -1, ignorePriority, collectExtra);
        // The occurrences of one event are first merged among themselves.
        Schedule own;
        own.start = start;
        own.end = end;
        expandEvent(vevent, event, own, OVERLAPPING_MAX_OCCURRENCES, OVERLAPPING_MIN_DISTANCE);
        for (auto& [key, piece] : own.events)
            schedule.events.insert(std::move(piece));
    }
}

}  // namespace ical
