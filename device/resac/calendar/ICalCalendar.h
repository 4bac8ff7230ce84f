// ical::Calendar: one parsed iCalendar text (one VCALENDAR, or an XROOT over several) as a libical
// tree, with parsing, writing, event removal, zone collection and the event-description and
// schedule operations. Move-only; one thread at a time.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "device/resac/calendar/ICalTimeZone.h"

struct icalcomponent_impl;

namespace ical {

class EventDesc;
class Schedule;
class OverlappingSchedule;

// Module start and stop hooks of the playback controller; nothing to do.
void init();
void fini();

class Calendar {
public:
    Calendar() = default;
    Calendar(Calendar&& other) noexcept;
    Calendar& operator=(Calendar&& other) noexcept;
    Calendar(const Calendar&) = delete;
    Calendar& operator=(const Calendar&) = delete;
    virtual ~Calendar();

    // Frees the tree; the calendar is empty afterwards.
    void clear();
    bool empty() const { return m_pRoot == nullptr; }
    // The tree, owned by the calendar; null when empty.
    icalcomponent_impl* root() const { return m_pRoot; }

    // Replaces runs of NUL characters that start a TZID value ("TZID:" or "TZID=") by their
    // length padded with "Z" ("\0\0\0" becomes "3ZZ"), so libical does not cut the text there.
    static void fixString365(std::string& text);

    // Replaces the tree with the parse of the text. True when a tree was made and libical finds it
    // valid; an invalid tree stays in place.
    bool parse(const std::string& text);
    // Like parse, and collects one message per faulty line ("ICal parse error at line %d[: %s]").
    bool parseWithErrorLog(const std::string& text, std::vector<std::string>& errors);
    // The whole tree as iCalendar text; false when empty or libical cannot write it.
    bool unparse(std::string& text) const;

    // Removes and frees the first VEVENT with that UID, in calendar order.
    bool removeEvent(const std::string& uid);
    bool removeEvent(icalcomponent_impl* calendar, const std::string& uid);

    // Adds a non-owning handle for each zone the calendars define and name. The handles point into
    // this tree and are valid only while the calendar holds it.
    void addZonesToSet(std::set<TimeZone>& zones) const;
    void addZonesToSet(icalcomponent_impl* calendar, std::set<TimeZone>& zones) const;

    // Removes the VTIMEZONEs whose TZID no property parameter names.
    void cleanupTimeZones();
    void cleanupTimeZones(icalcomponent_impl* calendar);

    // Event descriptions by UID; see ICalEventDesc.h.
    bool getEventDesc(const std::string& uid, EventDesc& desc) const;
    bool getEventDesc(icalcomponent_impl* calendar, const std::string& uid, EventDesc& desc) const;
    bool setEventDesc(const EventDesc& desc);
    bool setEventDesc(icalcomponent_impl* calendar, const EventDesc& desc);

    // Schedules over a window [start, end) in seconds since the epoch; see ICalSchedule.h.
    // maxOccurrences and minDistance (seconds) limit what one event contributes.
    void buildSchedule(int64_t start, int64_t end, Schedule& schedule, int maxOccurrences, int minDistance) const;
    void buildSchedule(icalcomponent_impl* calendar, int64_t start, int64_t end, Schedule& schedule,
                       int maxOccurrences, int minDistance) const;
    void buildOverlappingSchedule(int64_t start, int64_t end, OverlappingSchedule& schedule, bool ignorePriority,
                                  bool collectExtra) const;
    void buildOverlappingSchedule(icalcomponent_impl* calendar, int64_t start, int64_t end,
                                  OverlappingSchedule& schedule, bool ignorePriority, bool collectExtra) const;

private:
    icalcomponent_impl* m_pRoot = nullptr;  // owned
};

}  // namespace ical
