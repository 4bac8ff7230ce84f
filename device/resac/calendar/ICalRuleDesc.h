// ical::RuleDesc: the editable form of one RRULE (plain fields and lists) and its conversion to
// and from libical's recurrence structure. Value type; copies own their compiled structure.
#pragma once

#include <cstdint>
#include <vector>

#include "device/resac/calendar/ICalTime.h"

struct icalrecurrencetype;
struct icalproperty_impl;

namespace ical {

class RuleDesc {
public:
    struct DayOfTheWeek {
        int8_t position = 0;  // 0 every such weekday; n-th from the period's start (> 0) or end (< 0)
        uint8_t day = 0;      // 0 Sunday .. 6 Saturday
        bool operator==(const DayOfTheWeek&) const = default;
    };

    RuleDesc() = default;
    RuleDesc(const RuleDesc& other);
    RuleDesc& operator=(const RuleDesc& other);
    virtual ~RuleDesc();

    // Frees the compiled structure (no rule); the plain fields stay, so compile() rebuilds it.
    void clear();
    // Reads an RRULE property into a new compiled structure and the plain fields; a rule of no
    // frequency leaves no rule.
    void set(icalproperty_impl* rrule);
    // Plain fields from the compiled structure (which must exist).
    void decompile();
    // Compiled structure from the plain fields; lists longer than libical's arrays are cut. False
    // without libical (its module missing).
    bool compile();
    // The rule in libical's form, owned by this object; null when there is no rule.
    const icalrecurrencetype* compiled() const { return m_pCompiled; }

    int32_t freq = 3;  // libical frequency: 0 secondly .. 6 yearly, 7 none
    int32_t interval = 1;
    std::vector<int32_t> bySecond;
    std::vector<int32_t> byMinute;
    std::vector<int32_t> byHour;
    std::vector<DayOfTheWeek> byDay;
    std::vector<int32_t> byMonthDay;  // negative values count from the month's end
    std::vector<int32_t> byYearDay;
    int32_t weekStart = 0;  // 0 Sunday .. 6 Saturday
    std::vector<int32_t> byWeekNo;
    std::vector<int32_t> byMonth;  // 0 January .. 11 December
    std::vector<int32_t> bySetPos;
    int32_t count = -1;  // -1 never ends, > 0 COUNT, 0 ends at until
    time until;          // UNTIL, used when count is 0

private:
    icalrecurrencetype* m_pCompiled = nullptr;  // owned
};

}  // namespace ical
