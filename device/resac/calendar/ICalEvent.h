// ical::Event: one occurrence of a VEVENT read for playback (texts, priority, one start and end,
// optionally its other properties as JSON). Value type; copies share the extra object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class JSON;
struct icalcomponent_impl;

namespace ical {

class Event {
public:
    Event() = default;
    // Reads a VEVENT. start and end (seconds since the epoch, -1 when not known) are this
    // occurrence's. ignorePriority keeps the priority at 5; collectExtra gathers the properties
    // not read into fields (UID, EXDATE, X-properties...) into extra.
    Event(icalcomponent_impl* event, int64_t start, int64_t end, bool ignorePriority, bool collectExtra);
    // A copy with its own start and end; -1 keeps the source's value.
    Event(const Event& other, int64_t start, int64_t end);
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;

    // Replaces out by a non-null library text, then removes one pair of enclosing double quotes.
    static void assignString(const char* text, std::string& out);

    std::string uid;
    int32_t sequence = 0;
    int64_t start = -1;  // seconds since the epoch (UTC)
    int64_t end = -1;
    std::string url;
    int32_t priority = 5;  // PRIORITY 0..9; 5 when absent or ignored
    std::string summary;
    std::string location;
    std::string description;
    // Other properties: date values as milliseconds since the epoch, others as text, each
    // parameter as key + "_" + name. Null when not collected or when there were none.
    std::shared_ptr<JSON> extra;
};

// No UID is generated here: always the empty text.
std::string gen_guid();

}  // namespace ical
