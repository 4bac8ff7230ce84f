/*
 * Stands in front of a calendar file and plays what the calendar schedules. A get reads and parses
 * the file, builds a schedule for the coming hour, picks the event at the resource time and wraps
 * its URL or location in a small SVG document held as a data URI. Reads, seeks and skips go to
 * that document, so they need a get first. The period and resource URI recorded for the event last
 * served are shared state: get consults them to decide whether the document can be reused, and
 * hasChanged compares the current event with them.
 */
#include "device/resac/calendar/ResAcCalendar.h"

#include "device/resac/calendar/ICalEvent.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/resac/ResourceFactory.h"
#include "utils/QOVError.h"

namespace {

const qovlog::LoggerPtr s_log = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_CAL));

const int64_t NS_PER_S = 1000000000;
const int64_t WINDOW_NS = 3600 * NS_PER_S;  // the schedule covers one hour ahead
const int MAX_OCCURRENCES = 100;            // per event and window
const int MIN_DISTANCE_S = 1;
const size_t READ_PIECE = 1024;

const char* const DEFAULT_DOCUMENT = "calendar_default.svg";
const char* const TEMPLATE_MIME = "application/x-template-svg+xml";

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text, as the entity for an ampersand does, is not matched again. The searched text must not be
// empty, since find would then match at every position.
std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Picks the SVG media element for a MIME type. The order matters: image/gif is caught by the video
// test before the general image test, so it becomes "video" while image/png becomes "image". An
// empty or unknown type ends as "animation".
const char* elementFor(const std::string& type)
{
    const std::string major = type.substr(0, type.find('/'));
    if (major == "video" || type == "image/gif" || type == "application/x-shockwave-flash" ||
        type == "application/vnd.rn-realmedia" || type == "application/x-rtsp")
        return "video";
    if (major == "image")
        return type == "image/svg+xml" || type == TEMPLATE_MIME ? "animation" : "image";
    if (major == "audio")
        return "audio";
    return "animation";
}

URI withoutFragment(URI uri)
{
    uri.setFragment(std::string());
    return uri;
}

}  // namespace

// The base initializer runs before the null check in the body, so it has to test the pointer
// itself.
ResAcCalendar::ResAcCalendar(ResourceFactory* factory, ResAcPtr calendar, const URI& initiatorURI,
                             int32_t initiatorLine)
    : ResAc(factory, TYPE_CALENDAR, calendar ? calendar->baseURI() : URI(), initiatorURI, initiatorLine)
{
    if (!calendar)
        throw QOVError(QOVError::SYS_NULL_POINTER);
    m_oURI = calendar->effectiveURI();
    setInner(calendar);
}

ResAcCalendar::~ResAcCalendar() = default;

size_t ResAcCalendar::read(void* buffer, size_t count, bool flag)
{
    if (!m_pDocument)
        throw QOVError(QOVError::INPUT_BAD_STATE);
    return m_pDocument->read(buffer, count, flag);
}

// Unlike read, seek, skip and eof, this may be called before the first get: the document is then
// simply passed over.
void ResAcCalendar::close()
{
    if (m_pDocument)
        m_pDocument->close();
    ResAc::close();
}

int64_t ResAcCalendar::seek(int64_t offset, Seek origin)
{
    if (!m_pDocument)
        throw QOVError(QOVError::INPUT_BAD_STATE);
    return m_pDocument->seek(offset, origin);
}

size_t ResAcCalendar::skip(size_t count)
{
    if (!m_pDocument)
        throw QOVError(QOVError::INPUT_BAD_STATE);
    return m_pDocument->skip(count);
}

bool ResAcCalendar::eof() const
{
    if (!m_pDocument)
        throw QOVError(QOVError::INPUT_BAD_STATE);
    return m_pDocument->eof();
}

// Width and height are ignored because the generated script sizes the media from the viewport at
// run time. The text takes effect when makeDocument next runs.
void ResAcCalendar::setDocSize(int, int, const std::string& text)
{
    m_strPreserveAspectRatio = text;
}

ResAcPtr ResAcCalendar::newChild(const URI& uri, const URI& initiatorURI, int32_t line, const ResourceOptions& options)
{
    ResAcPtr child = ResAc::newChild(uri, initiatorURI, line, options);
    if (child)
        child->setTopLevel(false);
    return child;
}

ResAcPtr ResAcCalendar::newChildNonRel(const URI& uri, const URI& initiatorURI, int32_t line,
                                       const ResourceOptions& options)
{
    ResAcPtr child = ResAc::newChildNonRel(uri, initiatorURI, line, options);
    if (child)
        child->setTopLevel(false);
    return child;
}

void ResAcCalendar::updateCalendar(GetType type)
{
    // Cleared first, so that it stays false when the file's get fails or throws.
    m_bCalendarLoaded = false;
    ResAc& file = calendarFile();
    m_bCalendarGetFailed = !file.get(type);
    if (m_bCalendarGetFailed)
        return;  // the previous calendar stays in use
    std::string text;
    char piece[READ_PIECE];
    // A piece may be shorter than the buffer; only a count of zero ends the loop. A file of 2500
    // bytes takes at least three reads with data and one that returns zero.
    for (size_t n; (n = file.read(piece, sizeof piece, false)) > 0;)
        text.append(piece, n);
    file.close();
    if (!m_oCalendar.parse(text))
        QOVLOG_WARN(s_log, "Error parsing calendar for '%s'", file.getURIUserStr().c_str());
    // A zero start makes updateSchedule rebuild on its next call. Without it the events of the
    // previous file would be served until the old window ran out.
    m_iWindowStart = m_iWindowEnd = 0;
    m_bCalendarLoaded = true;
}

void ResAcCalendar::updateSchedule(svg::UTCClockValue time)
{
    const int64_t t = time.isSet() ? time.count() : svg::UTCClockValue::now().count();
    // The end is exclusive: a window built at second 7200 serves times up to just before second
    // 10800. A time before the start also causes a rebuild, so the resource time may move
    // backwards.
    if (m_iWindowStart > 0 && t >= m_iWindowStart && t < m_iWindowEnd)
        return;
    m_iWindowStart = t;
    m_iWindowEnd = t + WINDOW_NS;
    m_oCalendar.buildSchedule(m_iWindowStart / NS_PER_S, m_iWindowEnd / NS_PER_S, m_oSchedule, MAX_OCCURRENCES,
                              MIN_DISTANCE_S);
}

const ical::Event* ResAcCalendar::getResourceEvent(svg::UTCClockValue time)
{
    // An unset time is turned into the current time once, so that the window check and the event
    // lookup below use the same instant.
    const int64_t t = time.isSet() ? time.count() : svg::UTCClockValue::now().count();
    updateSchedule(svg::UTCClockValue(t));
    const ical::Event* event = m_oSchedule.getEvent(t / NS_PER_S);
    if (event && (!event->url.empty() || !event->location.empty()))
        return event;
    // Logged only while an event is still recorded as served, which keeps repeated hasChanged
    // calls quiet when nothing is scheduled.
    if (!m_oCurrentResourceURI.isEmpty())
        QOVLOG_DEBUG(s_log, "No even found at %s in '%s'", ical::TimeZone::utc().rfc822(t / NS_PER_S).c_str(),
                     getURIUserStr().c_str());
    return nullptr;
}

// The URL wins over the location. Events from getResourceEvent have at least one of the two.
URI ResAcCalendar::resourceURIOf(const ical::Event& event)
{
    return URI::fromString(event.url.empty() ? event.location : event.url, false);
}

// Overwrites the record of the event last served, so any comparison with that record must come
// first. Event times are in seconds and periods in nanoseconds, hence the multiplication.
void ResAcCalendar::updateResourceCalInfo(const ical::Event* event)
{
    if (event) {
        setPeriod(svg::UTCClockValue(event->start * NS_PER_S), svg::UTCClockValue(event->end * NS_PER_S));
        m_oCurrentResourceURI = resourceURIOf(*event);
    } else {
        setPeriod(svg::UTCClockValue(), svg::UTCClockValue());
        m_oCurrentResourceURI = URI();
    }
}

std::string ResAcCalendar::makeDocument(const ical::Event* event, const URI& resource)
{
    std::string doc = "<?xml version='1.0' encoding='UTF-8'?>\n"
                      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                      "height='100%' width='100%' xml:id='svg'>\n"
                      "<script><![CDATA[function on_resize(){\n"
                      "var docViewBox=document.documentElement.viewport;\n"
                      "var preserveAspectRatio=document.documentElement.getTrait('preserveAspectRatio');\n"
                      "media=document.getElementById('media');\n"
                      "media.setAttribute('width', docViewBox.width);\n"
                      "media.setAttribute('height', docViewBox.height);\n"
                      "media.setAttribute('preserveAspectRatio',preserveAspectRatio);\n"
                      "}\n"
                      "document.documentElement.addEventListener( 'resize', on_resize, false );\n"
                      "on_resize( );\n"
                      "]]></script>";
    if (!resource.isEmpty()) {
        URI resolved = resource;
        // The link is written in resolved form, because the document is a data URI and offers no
        // folder to resolve against: "clip.mp4" named by "shows/day.ics" becomes "shows/clip.mp4".
        resolved.resolve(calendarFile().baseURI());
        const ContentType type = m_pFactory ? m_pFactory->getContentType(resolved, m_oInitiatorURI,
                                                                          m_iInitiatorLine, true, nullptr)
                                            : ContentType();
        // Ampersands go first; in the other order the ampersand of each apostrophe entity would be
        // escaped a second time. Apostrophes must go because the attribute is quoted with them.
        const std::string link =
            replaceAll(replaceAll(resolved.toString(false), "&", "&amp;"), "'", "&apos;");
        doc += "<";
        doc += elementFor(type.mimeType());
        doc += " xlink:href='" + link + "'";
        if (event) {
            // The start is written in UTC to match the trailing Z: second 90061 gives
            // 1970-01-02T01:01:01Z.
            ical::time begin;
            ical::TimeZone::utc().convertFromUTC(event->start, begin);
            doc += strfmt(" begin='wallclock(%04d-%02d-%02dT%02d:%02d:%02dZ)'", begin.year, begin.month, begin.day,
                          begin.hour, begin.minute, begin.second);
        }
        // The media repeats without limit and the event's end is not written here; get hands the
        // end to the document as its resource end time, and hasChanged reports when the event is
        // over. The id must stay "media", which the script looks up.
        doc += " xml:id='media' dur='media' repeatDur='indefinite' preserveAspectRatio='" +
               m_strPreserveAspectRatio + "'/>";
    }
    doc += "</svg>";
    return doc;
}

bool ResAcCalendar::get(GetType type)
{
    try {
        updateCalendar(type);
    } catch (const std::exception& e) {
        // Serving goes on with the calendar read before.
        m_bCalendarGetFailed = true;
        QOVLOG_WARN(s_log, "Cannot read calendar '%s': %s", calendarFile().getURIUserStr().c_str(), e.what());
    }

    const ical::Event* event = getResourceEvent(m_tResourceTime);
    const URI resource = event ? resourceURIOf(*event) : URI::fromString(DEFAULT_DOCUMENT, false);

    // Compares with the record of the previous get, in whole seconds like the event times. An
    // event is required, so the default document is generated anew on each get.
    const bool reuse = event && m_pDocument && event->start == m_tPeriodStart.count() / NS_PER_S &&
                       event->end == m_tPeriodEnd.count() / NS_PER_S && resource.compare(m_oCurrentResourceURI) == 0;
    if (!reuse) {
        const URI data = URI::fromData(makeDocument(event, resource), "image/svg+xml");
        m_pDocument = calendarFile().newChild(data, m_oInitiatorURI, m_iInitiatorLine, ResourceOptions());
    }
    // Must follow the reuse test, which needs the old record, and precede the two calls below,
    // which pass on the new period.
    updateResourceCalInfo(event);
    if (!m_pDocument)
        throw QOVError(QOVError::SYS_NULL_POINTER);
    m_pDocument->setResourceTime(m_tPeriodStart);
    m_pDocument->setResourceEndTime(m_tPeriodEnd);

    // The generated document is a data URI and never equals the calendar's own; what must not
    // name the calendar is the resource it plays, or the calendar would open itself again and
    // again.
    if (!resource.isEmpty()) {
        URI resolved = resource;
        resolved.resolve(calendarFile().baseURI());
        // Fragments are dropped on both sides, so an event naming "day.ics#a" inside "day.ics" is
        // caught as well.
        if (withoutFragment(resolved).compare(withoutFragment(calendarFile().baseURI())) == 0)
            throw QOVError(QOVError::FILE_BAD_PATH, "File include itself");
    }

    const bool ok = m_pDocument->get(type);
    // Runs whether or not the get succeeded, but not when it threw.
    updateCurrentResourceInfo();
    return ok;
}

void ResAcCalendar::updateCurrentResourceInfo()
{
    if (!m_pDocument) {
        m_oContentType = ContentType();
        m_iLength = -1;
        m_bLengthKnown = false;
        m_tLastGetTime = svg::UTCClockValue();
        m_iCachingTime = 0;
        setBaseURI(calendarFile().baseURI(), true);
        return;
    }
    // For a data document the base stays that of the calendar file, so relative references still
    // resolve next to the calendar.
    if (m_pDocument->type() == TYPE_DATA) {
        m_oContentType = ContentType("image/svg+xml");
        setBaseURI(calendarFile().baseURI(), true);
    } else {
        m_oContentType = m_pDocument->getContentType();
        m_bLengthKnown = m_pDocument->isLengthKnown();
        // An unknown length is stored as 0 here, so m_bLengthKnown has to be checked before the
        // length is used.
        m_iLength = m_bLengthKnown ? m_pDocument->length() : 0;
        m_tLastGetTime = m_pDocument->lastGetTime();
        m_iCachingTime = m_pDocument->cachingTime();
        setBaseURI(m_pDocument->baseURI(), true);
    }
}

// May reload the calendar and rebuild the schedule, but leaves the record of the served event
// alone. A difference from that record therefore keeps being reported until get serves the new
// event.
bool ResAcCalendar::hasChanged(GetType type, size_t)
{
    // The calendar file is closed after every read, so there is no transfer in progress to wait
    // for: its own answer decides whether it is read again.
    const bool fileChanged = calendarFile().hasChanged(type, 0);
    if (fileChanged) {
        try {
            updateCalendar(type);
        } catch (const std::exception& e) {
            // Report a change, so that the next get tells what went wrong.
            QOVLOG_DEBUG(s_log, "Cannot read calendar '%s': %s", calendarFile().getURIUserStr().c_str(), e.what());
            return true;
        }
        // The file could not be fetched, so what is being served stays in place and no change is
        // reported.
        if (m_bCalendarGetFailed)
            return false;
    }
    const ical::Event* event = getResourceEvent(m_tResourceTime);
    // With the default document the recorded URI is empty, so a calendar that still has nothing to
    // play reports no change.
    if (!event)
        return m_pDocument && !m_oCurrentResourceURI.isEmpty();  // the event served has ended
    if (event->start != m_tPeriodStart.count() / NS_PER_S || event->end != m_tPeriodEnd.count() / NS_PER_S ||
        resourceURIOf(*event).compare(m_oCurrentResourceURI) != 0)
        return true;
    // The same event still applies, so the answer is the document's own; before the first get
    // there is none and a change is reported.
    return m_pDocument ? m_pDocument->hasChanged(GET_DEFAULT, 0) : true;
}
