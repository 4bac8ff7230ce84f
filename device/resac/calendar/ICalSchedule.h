// ical::Schedule (a timeline of non-overlapping event pieces, conflicts settled by priority) and
// ical::OverlappingSchedule (all occurrences side by side), built from a Calendar for a window of
// time. Value types holding copies of the events; one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "device/resac/calendar/ICalEvent.h"

namespace ical {

class Schedule {
public:
    // Empties the timeline and unsets the window.
    void clear();
    // Merges one piece [start, end) into the timeline within the window: the lower PRIORITY value
    // wins, then the later start, then the shorter piece, then the greater UID; the loser is cut
    // around the winner. A zero-length piece is kept where nothing covers it.
    void addEvent(const Event& event);
    // The piece with start <= t < end, or null. Valid until the schedule changes.
    const Event* getEvent(int64_t t) const;

    std::map<int64_t, Event> events;  // keyed by the piece's end; pieces never overlap
    int64_t start = -1;               // window [start, end), seconds since the epoch
    int64_t end = -1;

private:
    void insert(Event&& piece);
};

class OverlappingSchedule {
public:
    struct ByPriorityThenStart {
        bool operator()(const Event& a, const Event& b) const
        {
            return a.priority != b.priority ? a.priority < b.priority : a.start < b.start;
        }
    };

    void clear();

    // Equal entries keep their insertion order.
    std::multiset<Event, ByPriorityThenStart> events;
    int64_t start = -1;
    int64_t end = -1;
};

}  // namespace ical
