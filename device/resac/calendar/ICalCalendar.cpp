/*
 * Turns iCalendar text into a libical component tree, writes it back, and drops events and unused
 * zone definitions from it. Both parse functions free the old tree and then check that the libical
 * module is there before calling it, so a non-null root implies a usable library. The
 * error-logging parse feeds the parser line by line, queues the line numbers of errors and joins
 * them to libical's messages once a component is complete. Removal and zone functions come in
 * pairs: one walks the calendars under the root, the other works on a single calendar.
 */
#include "device/resac/calendar/ICalCalendar.h"

#include "device/resac/calendar/internal/ICalModule.h"

#include <libical/ical.h>

#include <cstring>
#include <deque>

#include "device/resac/calendar/internal/ICalComponents.h"
#include "utils/StringUtils.h"

namespace ical {

using internal::calendarsOf;
using internal::childrenOf;

void init() {}
void fini() {}

Calendar::Calendar(Calendar&& other) noexcept : m_pRoot(other.m_pRoot)
{
    // Ownership moves with the pointer; left set, both destructors would free the same tree.
    other.m_pRoot = nullptr;
}

Calendar& Calendar::operator=(Calendar&& other) noexcept
{
    // Without this test a self-move would free the tree in clear() and leave the calendar empty.
    if (this != &other) {
        clear();
        m_pRoot = other.m_pRoot;
        other.m_pRoot = nullptr;
    }
    return *this;
}

Calendar::~Calendar()
{
    clear();
}

void Calendar::clear()
{
    // libical is called only when there is a tree, so destroying an empty calendar works even
    // where the module could not be loaded.
    if (m_pRoot)
        libical().icalcomponent_free(m_pRoot);
    m_pRoot = nullptr;
}

void Calendar::fixString365(std::string& text)
{
    for (const char* tag : {"TZID:", "TZID="}) {
        const std::string needle = std::string(tag) + '\0';
        size_t pos = 0;
        while ((pos = text.find(needle, pos)) != std::string::npos) {
            // The needle ends with the first NUL of the run, hence the -1: for "TZID:" found at
            // 10, the needle has 6 characters and the run starts at 15.
            const size_t runStart = pos + needle.size() - 1;
            size_t runEnd = runStart;
            while (runEnd < text.size() && text[runEnd] == '\0')
                ++runEnd;
            const size_t length = runEnd - runStart;
            std::string replacement = std::to_string(length);
            // The replacement is exactly as long as the run, so runEnd stays valid after the
            // replace. One NUL becomes "1", twelve become "12" followed by ten "Z". Runs of
            // different length thus get different names, and equal runs the same one.
            replacement.resize(length, 'Z');
            text.replace(runStart, length, replacement);
            pos = runEnd;
        }
    }
}

bool Calendar::parse(const std::string& text)
{
    clear();
    if (!libicalModule()) // missing or refused: logged once by the module loader
        return false;
    // The text is passed as a C string, so reading stops at the first NUL. Neither parse function
    // calls fixString365; a caller with such text has to run it first.
    m_pRoot = libical().icalparser_parse_string(text.c_str());
    if (!m_pRoot)
        return false;
    return libical().icalcomponent_is_valid(m_pRoot) != 0;
}

namespace {

// The layout libical's string line generator keeps as its state.
struct StringLineSource {
    const char* pos;
    const char* str;
};

// libical's string line generator, watched so that the line number of an error is also right
// for the last line of the text, after which the parser holds no line ahead.
struct WatchedLineSource {
    StringLineSource lines;
    bool exhausted;
};

char* watchedLineGenerator(char* out, size_t size, void* data)
{
    auto* source = static_cast<WatchedLineSource*>(data);
    char* line = libical().icalparser_string_line_generator(out, size, &source->lines);
    // The generator returns null once the text is used up. From then on the parser holds no line
    // ahead, which changes the arithmetic in currentLineNumber.
    if (!line)
        source->exhausted = true;
    return line;
}

// The 1-based number of the last physical line of the logical line the parser just took.
int currentLineNumber(const WatchedLineSource& source)
{
    const char* begin = source.lines.str;
    const char* pos = source.lines.pos;
    if (!pos || pos == begin)
        return 0;
    // For "A\nB\nC\n" with an error on A, the parser has already fetched B: two newlines are
    // passed and the result is 2 - 1 = 1. With an error on C the source is exhausted and the
    // result is 3; without the final newline it is 2 + 1 = 3.
    int newlines = 0;
    for (const char* c = begin; c < pos; ++c)
        newlines += *c == '\n';
    const bool lineEnded = pos[-1] == '\n';
    if (source.exhausted)  // nothing held ahead: the error is on the last line read
        return lineEnded ? newlines : newlines + 1;
    // One physical line (or the start of one) is held ahead of the line in error.
    return lineEnded ? newlines - 1 : newlines;
}

// Pairs the pending error lines, in order, with the X-LIC-ERROR properties libical put into the
// finished component, depth first.
void pairErrorLines(icalcomponent* component, std::deque<int>& pending, std::vector<std::string>& errors)
{
    for (icalproperty* p = libical().icalcomponent_get_first_property(component, ICAL_XLICERROR_PROPERTY);
         p && !pending.empty(); p = libical().icalcomponent_get_next_property(component, ICAL_XLICERROR_PROPERTY)) {
        // The number is taken off the queue before the message is looked at, so a skipped "No
        // value for " message still uses up its line and later pairs stay in step.
        const int line = pending.front();
        pending.pop_front();
        const char* message = libical().icalproperty_get_xlicerror(p);
        // libical drops a property without a value itself; that is no fault worth a message.
        if (message && strncmp(message, "No value for ", 13) == 0)
            continue;
        errors.push_back(strfmt("ICal parse error at line %d: %s", line, message ? message : "unknown"));
    }
    for (icalcomponent* child : childrenOf(component, ICAL_ANY_COMPONENT)) {
        if (pending.empty())
            return;
        pairErrorLines(child, pending, errors);
    }
}

void flushErrorLines(std::deque<int>& pending, std::vector<std::string>& errors)
{
    // Takes the line numbers that found no X-LIC-ERROR property, so those errors are still
    // reported, just without a message.
    for (int line : pending)
        errors.push_back(strfmt("ICal parse error at line %d", line));
    pending.clear();
}

}  // namespace

bool Calendar::parseWithErrorLog(const std::string& text, std::vector<std::string>& errors)
{
    clear();
    errors.clear();
    if (!libicalModule()) { // missing or refused: logged once by the module loader
        errors.push_back("calendar support is not available");
        return false;
    }
    icalparser* parser = libical().icalparser_new();
    if (!parser)
        return false;
    // The parser keeps a pointer to this local and reads through it into text, so both have to
    // outlive the loop below.
    WatchedLineSource source = {{nullptr, text.c_str()}, false};
    libical().icalparser_set_gen_data(parser, &source);

    bool begun = false;
    std::deque<int> pending;
    while (char* line = libical().icalparser_get_line(parser, watchedLineGenerator)) {
        icalcomponent* finished = libical().icalparser_add_line(parser, line);
        libical().icalmemory_free_buffer(line);
        const icalparser_state state = libical().icalparser_get_state(parser);
        if (state == ICALPARSER_BEGIN_COMP) {
            begun = true;
        } else if (state == ICALPARSER_ERROR) {
            const int lineNo = currentLineNumber(source);
            // Before the first BEGIN there is no component that could hold an error property, so
            // the message is written at once. Later errors wait until their component is finished.
            if (begun)
                pending.push_back(lineNo);
            else
                errors.push_back(strfmt("ICal parse error at line %d", lineNo));
        }
        if (finished) {
            // Pairing comes first and flushing second, which leaves the queue empty; numbers from
            // this component can't be matched with messages of the next.
            pairErrorLines(finished, pending, errors);
            flushErrorLines(pending, errors);
            // The first component becomes the root itself. A second one creates an XROOT over
            // both, and a third is simply added to that XROOT. The tree owns each component once
            // it is attached.
            if (!m_pRoot) {
                m_pRoot = finished;
            } else if (libical().icalcomponent_isa(m_pRoot) == ICAL_XROOT_COMPONENT) {
                libical().icalcomponent_add_component(m_pRoot, finished);
            } else {
                icalcomponent* xroot = libical().icalcomponent_new(ICAL_XROOT_COMPONENT);
                if (!xroot) {
                    libical().icalcomponent_free(finished);
                    continue;
                }
                libical().icalcomponent_add_component(xroot, m_pRoot);
                libical().icalcomponent_add_component(xroot, finished);
                m_pRoot = xroot;
            }
        }
    }
    flushErrorLines(pending, errors);
    libical().icalparser_free(parser);
    return m_pRoot && libical().icalcomponent_is_valid(m_pRoot);
}

bool Calendar::unparse(std::string& text) const
{
    text.clear();
    if (!m_pRoot)
        return false;
    // The _r variant returns a buffer that belongs to the caller, so it is copied and then
    // released with libical's own function.
    char* s = libical().icalcomponent_as_ical_string_r(m_pRoot);
    if (!s)
        return false;
    text = s;
    libical().icalmemory_free_buffer(s);
    return true;
}

bool Calendar::removeEvent(const std::string& uid)
{
    for (icalcomponent* calendar : calendarsOf(m_pRoot))
        if (removeEvent(calendar, uid))
            return true;
    return false;
}

bool Calendar::removeEvent(icalcomponent_impl* calendar, const std::string& uid)
{
    for (icalcomponent* event : childrenOf(calendar, ICAL_VEVENT_COMPONENT)) {
        const char* eventUid = libical().icalcomponent_get_uid(event);
        if (eventUid && uid == eventUid) {
            // The event is detached before it is freed, otherwise the calendar would keep a
            // pointer to freed memory. The search ends here, so further VEVENTs with the same UID
            // stay.
            libical().icalcomponent_remove_component(calendar, event);
            libical().icalcomponent_free(event);
            return true;
        }
    }
    return false;
}

void Calendar::addZonesToSet(std::set<TimeZone>& zones) const
{
    for (icalcomponent* calendar : calendarsOf(m_pRoot))
        addZonesToSet(calendar, zones);
}

void Calendar::addZonesToSet(icalcomponent_impl* calendar, std::set<TimeZone>& zones) const
{
    for (const std::string& tzid : internal::namedTzids(calendar))
        if (icaltimezone* zone = libical().icalcomponent_get_timezone(calendar, tzid.c_str()))
            zones.insert(TimeZone(zone, false));
}

void Calendar::cleanupTimeZones()
{
    for (icalcomponent* calendar : calendarsOf(m_pRoot))
        cleanupTimeZones(calendar);
}

void Calendar::cleanupTimeZones(icalcomponent_impl* calendar)
{
    // The names are collected once, before anything is removed. After removeEvent has dropped the
    // last event naming a zone, this is the step that drops its definition.
    const std::set<std::string> named = internal::namedTzids(calendar);
    for (icalcomponent* zone : childrenOf(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* tzid = libical().icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
        const char* value = tzid ? libical().icalproperty_get_tzid(tzid) : nullptr;
        // A VTIMEZONE without a readable TZID can't be named by anything, so it is removed as
        // well.
        if (value && named.count(value))
            continue;
        libical().icalcomponent_remove_component(calendar, zone);
        libical().icalcomponent_free(zone);
    }
}

}  // namespace ical
