// ResAcCalendar: the accessor put in front of a "text/calendar" document. It serves a generated
// SVG document that plays what the calendar schedules at the accessor's resource time (or
// "calendar_default.svg" next to the calendar), and reports a change when the calendar file or
// the current event moves on. One thread at a time, like every accessor.
#pragma once

#include "device/resac/calendar/ICalCalendar.h"
#include "device/resac/calendar/ICalSchedule.h"
#include "device/resac/ResAc.h"

#include <cstdint>
#include <string>

namespace ical {
class Event;
}

class ResAcCalendar : public ResAc {
public:
    // `calendar` is the calendar file's accessor (already open); it becomes this accessor's inner
    // accessor and is held for this accessor's life.
    ResAcCalendar(ResourceFactory* factory, ResAcPtr calendar, const URI& initiatorURI, int32_t initiatorLine);
    ~ResAcCalendar() override;

    // Passed on to the generated document; QOVError 50 before the first get.
    size_t read(void* buffer, size_t count, bool flag) override;
    void close() override;
    int64_t seek(int64_t offset, Seek origin) override;
    // Keeps the text as the preserveAspectRatio of the generated media element.
    void setDocSize(int width, int height, const std::string& text) override;
    // The base operations; the children are marked as not top-level.
    ResAcPtr newChild(const URI& uri, const URI& initiatorURI, int32_t line, const ResourceOptions& options) override;
    ResAcPtr newChildNonRel(const URI& uri, const URI& initiatorURI, int32_t line,
                            const ResourceOptions& options) override;
    // True when the calendar file changed so that another event applies, the event ended, or the
    // served media changed.
    bool hasChanged(GetType type, size_t size) override;
    // Reloads the calendar and serves the document of the event at the resource time. Throws
    // QOVError 35 "File include itself" for an event that names the calendar itself; exceptions
    // of the generated document and of the factory pass through.
    bool get(GetType type) override;
    size_t skip(size_t count) override;
    bool eof() const override;

    // Reads and parses the calendar file. Throws what the calendar file's get throws.
    void updateCalendar(GetType type);
    // Rebuilds the one-hour schedule unless it covers t (ns since the epoch; <= 0: now).
    void updateSchedule(svg::UTCClockValue t);
    // The event holding t (<= 0: now) that names a resource, or null. Valid until the schedule
    // is rebuilt.
    const ical::Event* getResourceEvent(svg::UTCClockValue t);
    // Records the event served (null: none).
    void updateResourceCalInfo(const ical::Event* event);
    // Takes over the generated document's type, size and times.
    void updateCurrentResourceInfo();

    // The generated document for an event (null: none) and its resource URI.
    std::string makeDocument(const ical::Event* event, const URI& resource);

    const ResAcPtr& document() const { return m_pDocument; }
    const ical::Schedule& schedule() const { return m_oSchedule; }

private:
    static URI resourceURIOf(const ical::Event& event);
    ResAc& calendarFile() const { return *m_pInner; }

    ical::Schedule m_oSchedule;     // events of the current window
    ical::Calendar m_oCalendar;     // the parsed calendar file
    URI m_oCurrentResourceURI;      // resource of the event last served; empty when none
    ResAcPtr m_pDocument;           // accessor of the generated document; null before the first get
    int64_t m_iWindowStart = 0;     // ns since the epoch; 0 forces a rebuild
    int64_t m_iWindowEnd = 0;       // ns, exclusive
    std::string m_strPreserveAspectRatio = "xMidYMid";
    bool m_bCalendarLoaded = false;     // the last update read the calendar file
    bool m_bCalendarGetFailed = false;  // the calendar file's last get failed
};
