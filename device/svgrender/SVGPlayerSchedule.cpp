// Schedules: the JSON schedule linked from the interface document, its expansion into the
// occurrences active now, and the choice of what plays.
//
// The schedule is the `…/schedule/…schedule.json` that qov://interface/index.svg links: an array
// of events, each with `resource.href` (what plays; "/…" is below qov://interface), `startDate`
// and `endDate` ("YYYY-MM-DD"), `startTime` ("HH:MM", default 00:00), `duration` in seconds
// (default a day), `allDay`, `days` (true: every day; an array: those weekdays), `powerOff` (the
// screen off instead) or `default` (plays when nothing else does).
#include "device/svgrender/SVGPlayer.h"

#include "device/resac/calendar/ICalTimeZone.h"
#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svgrender/PlayerGlobals.h"
#include "device/svgrender/RenderControl.h"
#include "device/svgrender/SVGDisplay.h"
#include "utils/JSON.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

namespace {

const char* const kInterfaceIndex = "qov://interface/index.svg";
// Neither the interface document nor a schedule is read past this; a bigger one is cut there.
constexpr size_t kMaxScheduleBytes = 16 * 1024 * 1024;
// An event's "duration" is held to this many seconds either way (about 31 million years), so that
// begin plus duration stays a 64-bit number whatever the schedule says (infinite included).
constexpr double kMaxEventSeconds = 1e15;

// Opened in place of an event's own document when a powerOff event wins: a black picture whose
// script sends PowerOff to the monitor. openScheduleFile queues the matching PowerOn in the other
// cases.
const char* const kPowerOffDocument = "<?xml version='1.0' encoding='utf-8'?>\n"
                                      "<svg xmlns='http://www.w3.org/2000/svg' viewport-fill='black'>\n"
                                      " <script><![CDATA[sendComPort( 'monitor', 'PowerOff' );]]></script>\n"
                                      "</svg>\n";

std::string readAll(const std::shared_ptr<ResAc>& res)
{
    res->get(ResAc::GET_DEFAULT);
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxScheduleBytes) {
        size_t n = res->read(buffer, sizeof buffer, false);
        if (n == 0)
            break;
        text.append(buffer, n);
    }
    res->close();
    // The last read can carry the text past the limit by up to 4095 bytes, because the loop tests
    // the size only before reading.
    if (text.size() > kMaxScheduleBytes)
        text.resize(kMaxScheduleBytes);
    return text;
}

// Leading digits of text[pos, pos+len) as strtol reads them; false without a digit.
bool field(const std::string& text, size_t pos, size_t len, int& value)
{
    // substr throws when the position lies beyond the end, so a short text is turned away here.
    if (pos >= text.size())
        return false;
    // Copying the field first stops strtol at its width: in "2024-05-17", position 5 with length 2
    // gives "05" and so 5.
    std::string part = text.substr(pos, len);
    const char* s = part.c_str();
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (end == s)
        return false;
    value = static_cast<int>(v);
    return true;
}

// "YYYY-MM-DD" by fixed positions; false when a field holds no number.
bool readDate(const std::string& text, ical::time& date)
{
    date = ical::time();
    return field(text, 0, 4, date.year) && field(text, 5, 2, date.month) && field(text, 8, 2, date.day);
}

// "H:MM" or "HH:MM": the hour before the colon, two digits of minutes after it.
bool readTime(const std::string& text, int& hour, int& minute)
{
    size_t colon = text.find(':');
    // The colon may stand at index 1 or 2 with two characters after it, so "9:05" and "09:05" pass
    // and "9:5" does not. Text after the minutes is ignored: "09:30:15" reads as 9:30.
    if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() < colon + 3)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    if (!std::isdigit(static_cast<unsigned char>(text[colon + 1])) ||
        !std::isdigit(static_cast<unsigned char>(text[colon + 2])))
        return false;
    hour = std::atoi(text.substr(0, colon).c_str());
    minute = std::atoi(text.substr(colon + 1, 2).c_str());
    return hour <= 23 && minute <= 59;
}

} // namespace

// Keeps the earliest switch time offered, with -1 meaning none so far. It can only move the time
// earlier, which is why openScheduleFile resets it before each evaluation.
void SVGPlayer::lowerSwitch(int64_t t)
{
    if (m_iNextScheduleSwitch == -1 || m_iNextScheduleSwitch > t)
        m_iNextScheduleSwitch = t;
}

std::string SVGPlayer::findScheduleFile()
{
    std::string text;
    try {
        ResAcPtr res = m_pFactory->newResAc(URI::fromString(kInterfaceIndex), URI(), -1, ResourceOptions());
        {
            std::lock_guard<std::mutex> g(m_watchMutex);
            ++m_iWatchCounter;
            // The interface document joins the watch list before it is read, so it is watched even
            // if reading fails or it holds no schedule link.
            m_watchList.push_back(res);
            --m_iWatchCounter;
        }
        text = readAll(res);
    } catch (const std::exception&) {
        return std::string();
    }
    size_t start = text.find("/schedule/");
    size_t end = start == std::string::npos ? std::string::npos : text.find("schedule.json", start);
    if (end == std::string::npos) {
        QOVLOG_WARN(SVGDisplay::ms_pLoggerRender, "Link to schedule not found");
        return std::string();
    }
    return "qov://interface" + text.substr(start, end + 13 - start);
}

bool SVGPlayer::fixEventDate(ScheduledItem& item, bool allDay, const std::string& startTime, double duration,
                             int64_t day)
{
    ical::TimeZone zone;
    ical::time t;
    // day may be any instant within the wanted day. Only its local date survives, as the time of
    // day is replaced below.
    zone.convertFromUTC(day, t);
    t.second = 0;
    if (allDay) {
        t.hour = 0;
        t.minute = 0;
        item.begin = zone.convertToUTC(t);
        item.end = item.begin + 86400;
        return true;
    }
    int hour = 0, minute = 0;
    if (!readTime(startTime, hour, minute))
        return false;
    t.hour = hour;
    t.minute = minute;
    item.begin = zone.convertToUTC(t);
    // Clamping comes before the cast because converting a double outside the 64-bit range is
    // undefined. Fractions are cut, so 90.9 adds 90 seconds. A negative duration ends before it
    // begins, and checkEventDays never lists such an occurrence.
    item.end = item.begin + static_cast<int64_t>(std::clamp(duration, -kMaxEventSeconds, kMaxEventSeconds));
    return true;
}

void SVGPlayer::checkEventDays(std::vector<ScheduledItem>& active, const ScheduledItem& itemIn, bool allDay,
                               const std::string& startTime, double duration, int64_t day, int64_t now)
{
    // Works on a copy, since callers pass the same event for several days and each occurrence gets
    // its own begin and end.
    ScheduledItem item = itemIn;
    if (!fixEventDate(item, allDay, startTime, duration, day))
        return;
    if (now < item.begin) {
        // A future occurrence is not listed but still counts as a possible next switch. The end of
        // a running one is left to openScheduleFile, which uses only the winner's.
        lowerSwitch(item.begin);
        return;
    }
    if (now >= item.end)
        return;
    auto it = active.begin();
    // Keeps the list ordered by begin, and for equal begins puts the longer one first. Events at
    // 08:00-18:00, 12:00-13:00 and 12:00-12:30 stay in that order, and openScheduleFile, reading
    // from the back, tries the 12:00-12:30 one first.
    for (; it != active.end(); ++it)
        if (item.begin < it->begin || (item.begin == it->begin && item.end > it->end))
            break;
    active.insert(it, item);
}

std::vector<SVGPlayer::ScheduledItem> SVGPlayer::findActive(const JSON* root)
{
    std::vector<ScheduledItem> active;
    if (!root || root->type != JSON::TypeArray)
        return active;
    ical::TimeZone zone;
    for (const JSON::Ptr& slot : root->values()) {
        const JSON* e = slot.get();
        if (!e)
            continue;
        ScheduledItem item;
        if (const JSON* res = e->get("resource")) {
            if (const JSON* href = res->get("href")) {
                item.uri = href->toString();
                if (!item.uri.empty() && item.uri[0] == '/')
                    item.uri = "qov://interface" + item.uri;
            }
        }
        if (const JSON* off = e->get("powerOff"))
            item.powerOff = static_cast<bool>(*off);
        // Having the key is enough, whatever its value, and the dates are not looked at. The item
        // keeps begin 0 and end -1 and goes to the front, so it is tried after the dated events.
        // Of several defaults, the one written first is tried first.
        if (e->get("default")) {
            active.insert(active.begin(), item);
            continue;
        }
        int64_t now = scheduleNow();
        ical::time today;
        zone.convertFromUTC(now, today);
        const JSON* startDate = e->get("startDate");
        ical::time date;
        std::string startText = startDate ? startDate->toString() : std::string();
        if (!startDate || startText.size() != 10 || !readDate(startText, date)) {
            QOVLOG_WARN(SVGDisplay::ms_pLoggerRender, "startDate is invalid, event ignored");
            continue;
        }
        int64_t startDay = zone.convertToUTC(date);
        const JSON* days = e->get("days");
        bool repeat = !days ? false : days->type == JSON::TypeBoolean ? static_cast<bool>(*days) : true;
        // For a repeating event, now + 1 means no end, as the test below can then never find the
        // range over. A single event lasts its start day unless endDate says otherwise.
        int64_t rangeEnd = repeat ? now + 1 : startDay + 86400;
        const JSON* endDate = e->get("endDate");
        if (endDate && endDate->type == JSON::TypeString && endDate->toString().size() == 10) {
            ical::time endT;
            // The end is exclusive: with an endDate of "2024-05-20" the event is already out of
            // range when the 20th begins.
            if (readDate(endDate->toString(), endT))
                rangeEnd = zone.convertToUTC(endT);
        }
        const JSON* allDayValue = e->get("allDay");
        bool allDay = allDayValue && static_cast<bool>(*allDayValue);
        const JSON* st = e->get("startTime");
        std::string startTime = st ? st->toString() : std::string("00:00");
        const JSON* du = e->get("duration");
        double duration = du ? static_cast<double>(*du) : 86400.0;
        if (duration != duration) // NaN: no usable length
            continue;
        if (now < startDay || now >= rangeEnd) {
            // Outside its range an event cannot be active, but one still to come must set the
            // switch time. The probe works out its begin on the start day; for a range already
            // over, that begin lies in the past and changes nothing.
            ScheduledItem probe = item;
            if (fixEventDate(probe, allDay, startTime, duration, startDay) && now < probe.begin)
                lowerSwitch(probe.begin);
            continue;
        }
        int wd = today.dayOfWeek();
        if (!repeat) {
            checkEventDays(active, item, allDay, startTime, duration, now, now);
        } else if (days->type == JSON::TypeArray) {
            for (const JSON::Ptr& dv : days->values()) {
                if (!dv)
                    continue;
                double dd = static_cast<double>(*dv);
                // Rejects NaN and huge numbers before the cast, which also keeps the
                // multiplication by 86400 within 64 bits.
                if (dd != dd || dd < -1e6 || dd > 1e6)
                    continue;
                int64_t d = static_cast<int64_t>(dd);
                // Goes back to the wanted weekday in an earlier week; the loop then tries three
                // consecutive weeks. If wd - 1 is 3 and d is 5, the days tried are 5 back, 2 ahead
                // and 9 ahead. The early one catches a long occurrence still running, the later
                // ones supply the next switch.
                int64_t t = now - ((wd - 1) - d + 7) * 86400;
                for (int w = 0; w < 3; ++w) {
                    bool ad = allDayValue && static_cast<bool>(*allDayValue);
                    checkEventDays(active, item, ad, startTime, duration, t + w * 604800, now);
                }
            }
        } else {
            for (int k = 0; k <= 7; ++k)
                checkEventDays(active, item, allDay, startTime, duration, now - (wd - 1) * 86400 + k * 86400, now);
        }
    }
    return active;
}

bool SVGPlayer::openScheduleFile(const std::string& link)
{
    std::string text;
    try {
        ResAcPtr res = m_pFactory->newResAc(URI::fromString(link), URI(), -1, ResourceOptions());
        // Cleared only once the resource exists, so if creating it throws, the previous switch
        // time stays.
        m_iNextScheduleSwitch = -1;
        text = readAll(res);
    } catch (const std::exception&) {
        return false;
    }
    JSON::Ptr root = JSON::parse(text);
    std::vector<ScheduledItem> active = findActive(root.get());
    const ScheduledItem* winner = nullptr;
    // Goes from the latest begin to the earliest and takes the first item that opens, so an event
    // whose document fails gives way to the one beneath it. A powerOff item wins without its own
    // uri being opened.
    for (auto it = active.rbegin(); it != active.rend(); ++it) {
        if (it->powerOff || tryOpenFile(URI::fromString(it->uri))) {
            winner = &*it;
            break;
        }
    }
    // Also sent when nothing wins, so that a screen turned off by an earlier event comes back for
    // whatever plays instead.
    if (!winner || !winner->powerOff)
        m_pRender->addAuxCommand(svg::ClockValue(svg::ticks(0)), "monitor", "PowerOn", {});
    if (!winner)
        return false;
    if (winner->powerOff)
        tryOpenFile(URI::fromData(kPowerOffDocument, "image/svg+xml"));
    // The winner's end counts only if no other event begins sooner: with an end at 13:00 and
    // another begin at 12:30, the switch stays at 12:30. A default has no end, so only coming
    // begins can set the time.
    if (winner->end != -1)
        lowerSwitch(winner->end);
    return true;
}
