// The `iCalendar` script class: the parsed calendar of parseICAL, owned by its object, with
// getScheduleAsJSON (an Array of occurrences with Date values and the events' other properties)
// and getScheduleAsRSS (an `rss` tree of `item` rows with formatted dates). Player thread.
#include "device/resac/calendar/ICalCalendar.h"
#include "device/resac/calendar/ICalSchedule.h"
#include "device/resac/calendar/ICalTimeZone.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Container.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/script/ScriptRuntime.h"
#include "device/svglib/script/internal/Bindings.h"
#include "device/svglib/script/internal/Exceptions.h"
#include "device/svglib/script/internal/ValueHelpers.h"
#include "device/svglib/scripthost/internal/Host.h"
#include "utils/JSON.h"
#include "utils/Quark.h"
#include "utils/Unicode.h"
#include "utils/XMLNamespaces.h"

#include <js/Date.h>

#include <cmath>
#include <memory>

namespace svg {

namespace {

// Gives scripts a calendar object whose reserved slot owns an ical::Calendar, deleted by the
// finalizer. getiCalendarObject builds the object from the prototype kept in the runtime. Both
// script methods take the calendar from `this`, turn their first two arguments into a window in
// seconds, let the calendar fill a local schedule and convert its events, one to an array, the
// other to an XML tree. Their result is null from the start, so an early return that reports
// success hands null to the script instead of an exception.
void icalendar_finalize(JS::GCContext*, JSObject* object)
{
    delete jsa::privateOf<ical::Calendar>(object);
}

const JSClassOps kICalendarOps = {nullptr, nullptr,            nullptr, nullptr, nullptr,
                                  nullptr, icalendar_finalize, nullptr, nullptr, nullptr};
// Foreground finalization keeps the delete of the calendar off the collector's background threads.
// The address of this struct also serves as the type tag that thisCalendar passes along.
const JSClass kICalendarClass = {"iCalendar", JSCLASS_HAS_RESERVED_SLOTS(1) | JSCLASS_FOREGROUND_FINALIZE,
                                 &kICalendarOps,  nullptr, nullptr, nullptr};

// Callers take a null result as "not a calendar" and answer null, so a method borrowed for some
// other object does not read a foreign slot as a calendar.
ical::Calendar* thisCalendar(const JS::CallArgs& args)
{
    return args.thisv().isObject() ? jsa::privateOf<ical::Calendar>(&args.thisv().toObject(), &kICalendarClass)
                                   : nullptr;
}

// The window in seconds from two Date values in milliseconds (toward zero).
bool windowOf(JSContext* cx, const JS::CallArgs& args, int64_t& start, int64_t& end)
{
    if (args.length() < 2)
        return false;
    double a = 0, b = 0;
    // Converting an object can run its script valueOf, which may throw. The exception is cleared
    // because the callers go on to report success, and that must not happen with one pending.
    if (!JS::ToNumber(cx, args[0], &a) || !JS::ToNumber(cx, args[1], &b)) {
        JS_ClearPendingException(cx);
        return false;
    }
    // An invalid Date converts to NaN and is refused here. The bound lies just below 2^63 (about
    // 9.223e18), beyond which the casts to int64_t would be undefined.
    if (!std::isfinite(a) || !std::isfinite(b) || std::fabs(a) > 9.2e18 || std::fabs(b) > 9.2e18)
        return false;
    // Integer division drops the remainder toward zero: 1999 ms gives 1, and -1500 ms gives -1,
    // not -2.
    start = static_cast<int64_t>(a) / 1000;
    end = static_cast<int64_t>(b) / 1000;
    return true;
}

bool setString(JSContext* cx, JS::HandleObject object, const char* name, const std::string& text)
{
    JS::RootedValue v(cx);
    return jsa::utf8Value(cx, text, &v) && JS_SetProperty(cx, object, name, v);
}

// Takes milliseconds. TimeClip turns a value outside the Date range into NaN, so such an event
// gets an invalid Date and the call does not fail for it.
bool setDate(JSContext* cx, JS::HandleObject object, const char* name, double ms)
{
    JS::RootedObject date(cx, JS::NewDateObject(cx, JS::TimeClip(ms)));
    if (!date)
        return false;
    JS::RootedValue v(cx, JS::ObjectValue(*date));
    return JS_SetProperty(cx, object, name, v);
}

// Entries between memory checks.
constexpr size_t kEntriesPerMemoryCheck = 256;

bool getScheduleAsJSON(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    ical::Calendar* calendar = thisCalendar(args);
    int64_t start = 0, end = 0;
    if (!calendar || !windowOf(cx, args, start, end))
        return true;
    // Only a positive third argument replaces the default. 0, a negative number or NaN (which
    // ToInt32 turns into 0) keeps 100, and 2.9 gives 2.
    int32_t most = 100;
    if (args.length() > 2) {
        int32_t n = 0;
        if (JS::ToInt32(cx, args[2], &n) && n > 0)
            most = n;
        JS_ClearPendingException(cx);
    }
    // Declared outside the block because it must outlive the realm entered there and be wrapped
    // for the caller afterwards.
    JS::RootedValue result(cx);
    {
        JS::RootedObject global(cx, jsa::resultGlobal(cx));
        JSAutoRealm realm(cx, global ? global.get() : JS::CurrentGlobalOrNull(cx));
        JS::RootedObject array(cx, JS::NewArrayObject(cx, 0));
        if (!array) {
            JS_ClearPendingException(cx);
            return true;
        }
        FeedParseScope tolerance(ms_cx.topLevel);
        ical::OverlappingSchedule schedule;
        calendar->buildOverlappingSchedule(start, end, schedule, false, true);
        ScriptRuntime* runtime = currentRuntime();
        // Shared exit for the failures inside the loop, whether memory ran short or a property
        // could not be set. The result is still null at that point, so a partly filled array is
        // dropped rather than returned.
        auto tooMany = [&]() {
            JS_ClearPendingException(cx);
            if (ms_cx.container)
                ms_cx.container->jscriptLog(3, "iCalendar parse error: too many events");
            return true;
        };
        // Serves as array position and as count of entries made. The memory check therefore falls
        // at 255, 511 and so on, and does not run under the default limit of 100.
        uint32_t index = 0;
        JS::RootedObject entry(cx);
        JS::RootedValue v(cx);
        for (const ical::Event& e : schedule.events) {
            if (index >= static_cast<uint32_t>(most))
                break;
            // The occurrences are built without bound; a quarter of the root's limit stays free.
            if (index % kEntriesPerMemoryCheck == kEntriesPerMemoryCheck - 1 && runtime &&
                !runtime->fitsMemory(runtime->root->scriptMemoryLimit() / 4))
                return tooMany();
            entry = JS_NewPlainObject(cx);
            // The chain stops at the first failure, so no further engine call is made with an
            // exception pending. Event times are in seconds and are widened to double before the
            // multiplication, which avoids integer overflow.
            if (!entry || !JS_SetElement(cx, array, index++, entry) || !setString(cx, entry, "title", e.summary) ||
                !setString(cx, entry, "description", e.description) ||
                !setDate(cx, entry, "startDate", static_cast<double>(e.start) * 1000) ||
                !setDate(cx, entry, "endDate", static_cast<double>(e.end) * 1000) ||
                !setString(cx, entry, "enclosure", e.url) || !setString(cx, entry, "location", e.location))
                return tooMany();
            v.setInt32(e.priority);
            if (!JS_SetProperty(cx, entry, "priority", v))
                return tooMany();
            if (!e.extra || e.extra->type != JSON::TypeObject)
                continue;
            // These members are set after the seven fixed properties, so one with the same name,
            // such as "location", replaces the fixed value.
            for (const auto& [key, member] : e.extra->keys()) {
                if (!member)
                    continue;
                bool ok;
                // A number is taken as a time in milliseconds and becomes a Date; a member of
                // another type is passed on as its string form.
                if (member->type == JSON::TypeNumber) {
                    JS::RootedObject date(cx, JS::NewDateObject(cx, JS::TimeClip(static_cast<double>(*member))));
                    ok = date != nullptr;
                    v = date ? JS::ObjectValue(*date) : JS::UndefinedValue();
                } else {
                    ok = jsa::utf8Value(cx, member->toString(), &v);
                }
                std::u16string name;
                for (const char* p = key.c_str(); *p;) { // the name in UTF-16
                    const unsigned int cp = utf8Peek(p);
                    p = utf8Next(p);
                    // Code points above the basic plane need a surrogate pair: 0x1F600 less
                    // 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
                    if (cp >= 0x10000) {
                        name.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                        name.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                    } else {
                        name.push_back(static_cast<char16_t>(cp));
                    }
                }
                if (!ok || !JS_SetUCProperty(cx, entry, name.data(), name.size(), v))
                    return tooMany();
            }
        }
        result.setObject(*array);
    }
    // The array was made in the realm entered above, and the caller may live in another
    // compartment, so it needs a wrapper there. A failure here does reach the script as an
    // exception.
    if (!JS_WrapValue(cx, &result))
        return false;
    args.rval().set(result);
    return true;
}

bool getScheduleAsRSS(JSContext* cx, unsigned argc, JS::Value* vp)
{
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    args.rval().setNull();
    ical::Calendar* calendar = thisCalendar(args);
    int64_t start = 0, end = 0;
    if (!calendar || !windowOf(cx, args, start, end))
        return true;
    XMLDocument* document = nullptr;
    // Owns the new document until a script object has taken it over, so the early returns free it.
    std::unique_ptr<XMLDocument> fresh;
    // An omitted, null or primitive third argument selects a new document, while an object that is
    // not a document ends the call with null.
    if (args.length() > 2 && args[2].isObject()) {
        JS::RootedObject object(cx, &args[2].toObject());
        if (!isDocumentObject(object) || !(document = getXMLDocument(cx, object, nullptr)))
            return true;
    } else {
        fresh = std::make_unique<XMLDocument>();
        document = fresh.get();
    }
    bool formatted = false;
    std::string format;
    if (args.length() > 3) {
        JS::RootedString text(cx, JS::ToString(cx, args[3]));
        if (text) {
            // Set as soon as the argument converts to a string, so an empty format still goes to
            // strftime. RFC 822 dates are used when the argument is omitted or its conversion
            // throws.
            formatted = true;
            if (!jsa::toUTF8(cx, text, format))
                format.clear();
        }
        JS_ClearPendingException(cx);
    }
    XMLElement* root = Element::factory(SVG_NONE, XMLName(Quark("rss"), XMLNamespaces::GLOBAL), nullptr,
                                        XMLAttributeMap(), document, 0);
    if (!root)
        return true;
    ical::OverlappingSchedule schedule;
    calendar->buildOverlappingSchedule(start, end, schedule, false, false);
    const ical::TimeZone zone = ical::TimeZone::system();
    static const char* const kFields[] = {"title", "description", "startDate", "endDate", "enclosure", "location"};
    uint32_t items = 0;
    for (const ical::Event& e : schedule.events) {
        if (items >= 100)
            break;
        XMLElement* item = Element::factory(SVG_NONE, XMLName(Quark("item"), XMLNamespaces::GLOBAL), root,
                                            XMLAttributeMap(), document, 0);
        if (!item)
            break;
        ++items;
        auto date = [&](int64_t t) { return formatted ? zone.strftime(format, t) : zone.rfc822(t); };
        // The order must match kFields, because the loop below pairs name and text by index.
        const std::string texts[] = {e.summary, e.description, date(e.start), date(e.end), e.url, e.location};
        for (size_t i = 0; i < 6; ++i)
            if (XMLElement* child = Element::factory(SVG_NONE, XMLName(Quark(kFields[i]), XMLNamespaces::GLOBAL),
                                                     item, XMLAttributeMap(), document, 0))
                new CharacterData(child, texts[i], document);
    }
    // Seven elements for each item (the item and its six fields) plus the root: 3 items count as
    // 22.
    if (ms_cx.topLevel)
        ms_cx.topLevel->addActivity(7 * items + 1);
    if (!fresh) {
        // With a caller's document the tree is not inserted: the root is handed over as a detached
        // element, and the script receives that element instead of a document.
        document->addDetached(root);
        JSObject* object = getElementObject(cx, root);
        if (!object)
            JS_ClearPendingException(cx);
        args.rval().setObjectOrNull(object);
        return true;
    }
    fresh->setDocumentElement(root);
    // If this fails, `fresh` still owns the document and frees it on return; releasing it earlier
    // would leak it.
    JSObject* object = getXMLDocumentObject(cx, fresh.get());
    if (!object) {
        JS_ClearPendingException(cx);
        return true;
    }
    fresh.release(); // its Document object owns it now
    args.rval().setObject(*object);
    return true;
}

const JSFunctionSpec kICalendarFunctions[] = {JS_FN("getScheduleAsRSS", getScheduleAsRSS, 2, 0),
                                              JS_FN("getScheduleAsJSON", getScheduleAsJSON, 3, 0), JS_FS_END};

} // namespace

JSObject* getiCalendarProto(JSContext* cx, JS::HandleObject global)
{
    return jsa::initClass(cx, global, nullptr, &kICalendarClass, &no_constructor, 0, nullptr, kICalendarFunctions);
}

// Takes ownership of the calendar only on success. When null is returned the calendar has not been
// stored, and it stays with the caller.
JSObject* getiCalendarObject(JSContext* cx, TopLevel* root, ical::Calendar* calendar)
{
    ScriptRuntime* runtime = runtimeOf(root);
    JSObject* proto = runtime ? runtime->slot(SLOT_ICALENDAR_PROTO) : nullptr;
    if (!proto || !calendar)
        return nullptr;
    JS::RootedObject p(cx, proto);
    JS::RootedObject shared(cx, runtime->sharedGlobal);
    JSAutoRealm realm(cx, shared);
    JSObject* object = JS_NewObjectWithGivenProto(cx, &kICalendarClass, p);
    if (object)
        jsa::setPrivate(object, calendar);
    return object;
}

} // namespace svg
