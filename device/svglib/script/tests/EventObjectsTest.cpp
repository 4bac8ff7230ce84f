// Script event objects: one cached object per event for all its listeners, detached once the
// event is gone, and the fields of the subclasses (mouse, wheel, keyboard, text, time, touch,
// serial port, HID, storage, progress).
#include "ScriptTestSupport.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/script/internal/Bindings.h"

#include "device/svglib/webstorage/tests/WebStoreTestSupport.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

// Each call of listener() returns a new function. Whichever runs first marks the event object and
// keeps it in kept; one that runs later records whether it was given that same object and can see
// the mark. The second rectangle serves as a related target.
const char* const kListeners =
    "<rect id='r' width='10' height='10'/><rect id='other' width='5' height='5'/>"
    "<script>var seen = [], kept = null; var r = document.getElementById('r');"
    "function listener() { return function (e) { if (kept) seen.push(e === kept, e.mark); "
    "else { e.mark = 'set by first'; kept = e; } }; } var first = listener(), second = listener();</script>";

// The cast is unchecked and the result may be used at once, so id has to name an element in the
// test's own markup.
svg::Element* element(ScriptDocument& d, const char* id)
{
    return static_cast<svg::Element*>(d.doc()->getElementById(id));
}

// The event stays owned by the caller. Script objects made for it are attached only as long as the
// caller keeps it alive, which is why several tests put the event in a block of its own.
void dispatch(ScriptDocument& d, const char* id, svg::Event& event)
{
    d.doc()->dispatchEvent(element(d, id), &event);
}

// Checks that the listeners of one event share an object, and what that object still answers once
// the event has been destroyed.
TEST(EventObjects, OneObjectPerEventThenDetached)
{
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // first and second are separate functions, so both are registered; adding the same function
    // twice would count as one listener.
    d.eval("r.addEventListener('click', first, false); r.addEventListener('click', second, false);"
           "r.addEventListener('click', function (e) { seen.push(e.type, e.target === r, e.which, e.screenX, "
           "e.clientY, String(e.relatedTarget && e.relatedTarget.getAttribute('id')), e.cancelable, "
           "e.detail); }, false);");
    {
        // Distinct values make a mixed-up field visible: 7 must arrive as screenX and 3.5 as
        // clientY, and neither equals its neighbour on the other axis.
        svg::MouseEvent click(svg::Event::CLICK, d.doc()->currentTime(), element(d, "r"), 1, 7, 8, 2.5f, 3.5f, 0, 0,
                              element(d, "other"));
        dispatch(d, "r", click);
    }
    // The listeners' order is the arc set's: the recorded values, whichever ran first.
    std::string seen = d.eval("seen.join()");
    EXPECT_NE(seen.find("click,true,1,7,3.5,other"), std::string::npos) << seen;
    EXPECT_NE(seen.find("true,set by first"), std::string::npos) << seen;
    // The kept object has no event any more.
    EXPECT_EQ(d.eval("[typeof kept.type, kept.target, kept.cancelable, typeof kept.which, kept.mark].join()"),
              "undefined,,false,undefined,set by first");
    // Script cannot make events itself: calling the constructor fails with 9, with new or without.
    EXPECT_EQ(d.eval("try { new MouseEvent(); 'made' } catch (x) { String(x.code) }"), "9");
    EXPECT_EQ(d.eval("try { Event(); 'made' } catch (x) { String(x.code) }"), "9");
    EXPECT_EQ(d.eval("[Object.getPrototypeOf(WheelEvent.prototype) === MouseEvent.prototype, "
                     "Object.getPrototypeOf(KeyboardEvent.prototype) === UIEvent.prototype, "
                     "Object.getPrototypeOf(TimeEvent.prototype) === Event.prototype].join()"),
              "true,true,true");
}

// Sends one event of each kind to the same element and compares a single log, which checks the
// fields and the order of delivery together.
TEST(EventObjects, KeyboardTextWheelTimeTouch)
{
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var log = []; function rec(e) { log.push(e.type + ':' + [].slice.call(arguments, 1).join('/')); }"
           "r.addEventListener('keydown', function (e) { log.push([e.keyIdentifier, e.ctrlKey, e.altKey, "
           "e.getModifierState('AltGraph'), e.getModifierState('Control'), e.getModifierState('Hyper'), "
           "e.getModifierState()].join('/')); }, false);"
           "r.addEventListener('textInput', function (e) { log.push('text ' + e.data + ' ' + e.detail); }, false);"
           "r.addEventListener('mousewheel', function (e) { log.push(['wheel', e.wheelDelta, e.deltaX, e.deltaY, "
           "e.which].join(' ')); }, false);"
           "r.addEventListener('touch', function (e) { log.push('touch ' + e.detail); }, false);");
    const svg::ClockValue now = d.doc()->currentTime();
    // Each row pairs a key code with a set of modifier bits.
    struct Key {
        int32_t code;
        int32_t state;
    } const keys[] = {{65, 0x01 | 0x04}, {1114209, 0x10}, {0x41, 0x02}};
    // The bits 0x01 and 0x04 together set ctrlKey and altKey and also count as AltGraph. 0x10
    // alone makes AltGraph and Control true for getModifierState but leaves both key flags false.
    // 0x02 affects none of the logged fields. An unknown name such as 'Hyper', or no name at all,
    // gives false. 65 and 0x41 are the same code, so both log U+0041.
    for (const Key& k : keys) {
        svg::KeyboardEvent key(svg::Event::KEYDOWN, now, element(d, "r"), k.code, 0, k.state);
        dispatch(d, "r", key);
    }
    // The text is UTF-8: its last two bytes form one character, which must reach script whole.
    svg::TextEvent text(now, element(d, "r"), "h\xc3\xa9", 0);
    dispatch(d, "r", text);
    // The vertical amount comes before the horizontal one: -2 is read back as deltaY and also as
    // wheelDelta, and 5 as deltaX.
    svg::WheelEvent wheel(now, element(d, "r"), 1, 2, 3, 4, -2, 5, 0);
    dispatch(d, "r", wheel);
    using Slot = svg::TouchFrameEvent::Slot;
    // Four slots are passed but script reads a detail of 2, so detail is not simply the number of
    // slots.
    svg::TouchFrameEvent touch(
        now, element(d, "r"),
        {Slot{1, 1, 0, 0, 0, 0}, Slot{2, 3, 0, 0, 0, 0}, Slot{3, 4, 0, 0, 0, 0}, Slot{4, 5, 0, 0, 0, 0}}, 0);
    dispatch(d, "r", touch);
    EXPECT_EQ(d.eval("log.join('|')"), "U+0041/true/true/true/true/false/false|" +
                                           svg::getKeyIdentifierString(1114209) +
                                           "/false/false/true/true/false/false|"
                                           "U+0041/false/false/false/false/false/false|"
                                           "text h\xc3\xa9 -1|wheel -2 5 -2 1|touch 2");
    EXPECT_EQ(svg::getKeyIdentifierString(1114209), "Shift");
}

// Checks how a block of received bytes and a device notice look to script.
TEST(EventObjects, SerialPortAndHIDEvents)
{
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // Every getter is read twice and compared with itself: a fresh array or buffer on each read
    // would make these comparisons false.
    d.eval("var got = []; document.documentElement.addEventListener('com', function (e) {"
           "  var a = e.bytes, b = e.bytes; got.push(e.portNumber, a === b, a.length, a[0], a[2],"
           "    a instanceof Uint8Array, e.data === e.data, Buffer.isBuffer(e.data), e.data.toString('hex'));"
           "}, false);"
           "document.documentElement.addEventListener('hid', function (e) { got.push('hid', e.action, "
           "String(e.report), HIDEvent.HID_REPORT_FEATURE); }, false);");
    // The length is given explicitly because the data holds a zero byte, which would otherwise end
    // the string after one byte. The last byte, 0xff, must read as 255 and not as a negative
    // number.
    auto report = std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(1), 3,
                                                   std::string("\x01\x00\xff", 3));
    svg::COMEvent com(d.doc()->currentTime(), d.doc()->getRootElement(), report);
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &com);
    auto plugged = std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_PLUGGED, svg::UTCClockValue(1), nullptr);
    svg::HIDEvent hid(d.doc()->currentTime(), d.doc()->getRootElement(), plugged);
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &hid);
    // The hex text is expected in upper case. The device notice carries no report, so its report
    // reads as null.
    EXPECT_EQ(d.eval("got.join()"), "3,true,3,1,255,true,true,true,0100FF,hid,0,null,3");
}

} // namespace

namespace {

// Sends one storage event per operation and checks which fields script may see for each.
TEST(EventObjects, StorageEventsByOperation)
{
    wstest::ScratchInitialDir dir; // where the area behind storageArea keeps its file
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // Fields are turned into strings before joining, so that null shows as "null" and is not lost
    // as an empty place.
    d.eval("var got = []; document.documentElement.addEventListener('storage', function (e) {"
           "  got.push([String(e.key), String(e.oldValue), String(e.newValue), e.url, String(e.storageArea),"
           "    e instanceof StorageEvent, e.storageArea === localStorage].join('/')); kept = e; }, false);");
    using Info = svg::StorageTriggerInfo;
    struct Row {
        Info::Operation op;
        const char* expected;
    } const rows[] = {
        {Info::Added, "k/null/new/http://example.com/a.svg/[object Storage]/true/true"},
        {Info::Changed, "k/old/new/http://example.com/a.svg/[object Storage]/true/true"},
        {Info::Removed, "k/old/null/http://example.com/a.svg/[object Storage]/true/true"},
        {Info::Cleared, "null/null/null/http://example.com/a.svg/[object Storage]/true/true"},
    };
    // The counter is shared by the whole program, so the test compares its growth, not its value.
    const uint64_t before = Info::ms_qwSerial;
    for (const Row& row : rows) {
        // Every row passes both "old" and "new"; the operation decides what script sees. An added
        // key has a null old value, a removed key a null new value, and clearing gives null for
        // key and both values.
        auto info = std::make_shared<const Info>(row.op, svg::WEBSTORAGE_LOCAL, row.op == Info::Cleared ? "" : "k",
                                                 "old", "new", URI::fromString("http://example.com/a.svg"));
        svg::StorageEvent e(d.doc()->currentTime(), d.doc()->getRootElement(), info);
        d.doc()->dispatchEvent(d.doc()->getRootElement(), &e);
    }
    // Each trigger record raises the serial by one, four in all, and dispatching raises it no
    // further.
    EXPECT_EQ(Info::ms_qwSerial, before + 4);
    EXPECT_EQ(d.eval("got.join('|')"), std::string(rows[0].expected) + "|" + rows[1].expected + "|" +
                                           rows[2].expected + "|" + rows[3].expected);
    // Detached: the no-event values.
    EXPECT_EQ(d.eval("[JSON.stringify(kept.key), kept.oldValue, kept.newValue, typeof kept.url, "
                     "typeof kept.storageArea].join()"),
              "\"\",,,undefined,undefined");
}

TEST(EventObjects, ProgressEventCountsAre64Bit)
{
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var got = []; document.documentElement.addEventListener('progress', function (e) {"
           "  got.push(e.type, e.lengthComputable, e.loaded, e.total, "
           "Object.getPrototypeOf(ProgressEvent.prototype) === Event.prototype); kept = e; }, false);");
    // 5 << 32 is 21474836480, which would become 0 if cut to 32 bits. 2^53 is the end of the range
    // in which a script number holds every integer exactly.
    svg::ProgressEvent e(svg::Event::PROGRESS, d.doc()->currentTime(), d.doc()->getRootElement(), true,
                         int64_t(5) << 32, (int64_t(1) << 53) + 0);
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &e);
    EXPECT_EQ(d.eval("got.join()"), "progress,true,21474836480,9007199254740992,true");
    EXPECT_EQ(d.eval("got = []; 'x'"), "x");
    {
        // An event whose length is not computable still gives counts of 0; they turn undefined
        // only when the event is gone at the end of this block.
        svg::ProgressEvent none(svg::Event::PROGRESS, d.doc()->currentTime(), d.doc()->getRootElement(), false, 0,
                                0);
        d.doc()->dispatchEvent(d.doc()->getRootElement(), &none);
    }
    EXPECT_EQ(d.eval("got.join() + ' ' + [typeof kept.loaded, typeof kept.lengthComputable].join()"),
              "progress,false,0,0,true undefined,undefined");
}

// The HID device and report objects come from the host's HID classes: stand-ins here that
// record what they were asked for.
// Stand-ins for the HID classes of a later issue: plain objects carrying the device number and
// the report id; the report hook counts its calls.
int s_iReports = 0;

// Returns null when the object cannot be created.
JSObject* plainObjectWith(JSContext* cx, const char* name, int32_t value)
{
    // Rooted because defining the property can trigger a garbage collection, which must not free
    // or lose track of the new object.
    JS::RootedObject o(cx, JS_NewPlainObject(cx));
    if (o)
        JS_DefineProperty(cx, o, name, value, JSPROP_ENUMERATE);
    return o;
}

// Needs a device. The row without one yields an empty device field in script, so this hook is not
// called for it.
JSObject* standInHID(JSContext* cx, svg::TopLevel*, const std::shared_ptr<svg::HIDDevice>& device)
{
    return plainObjectWith(cx, "number", static_cast<int32_t>(device->number));
}

JSObject* standInHIDReport(JSContext* cx, svg::TopLevel*, const std::shared_ptr<const svg::HIDReport>& report)
{
    // Counts creations, so the test can tell a reused report object from one built on every read.
    ++s_iReports;
    return plainObjectWith(cx, "id", static_cast<int32_t>(report->reportId));
}

TEST(EventObjects, HIDEventDeviceAndReportFromTheHost)
{
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    // The counter is static and would otherwise carry over from an earlier run in the same
    // process.
    s_iReports = 0;
    // The hooks are static and apply to every document, so they must be set before the listener
    // first reads device or report, and taken out again afterwards.
    svg::HostHooks::ms_pfnGetHID = &standInHID;
    svg::HostHooks::ms_pfnGetHIDReport = &standInHIDReport;
    // For an event with a report this reads e.report four times, which makes the call count
    // checked at the end meaningful.
    d.eval("var got = []; document.documentElement.addEventListener('hid', function (e) {"
           "  got.push([e.action, e.device && e.device.number, e.report && e.report.id, e.report === e.report]"
           "    .join('/')); }, false);");
    auto device = std::make_shared<svg::HIDDevice>();
    device->number = 7;
    struct Row {
        svg::OrderedReport::Kind kind;
        std::shared_ptr<svg::HIDDevice> device;
    } const rows[] = {{svg::OrderedReport::HID_PLUGGED, device},
                      {svg::OrderedReport::HID_INPUT, device},
                      {svg::OrderedReport::HID_FEATURE, device},
                      {svg::OrderedReport::HID_REMOVED, nullptr},
                      {svg::OrderedReport::HID_OUTPUT, device}};
    for (const Row& row : rows) {
        auto report = std::make_shared<svg::HIDReport>(row.kind, svg::UTCClockValue(1), row.device, 4);
        svg::HIDEvent hid(d.doc()->currentTime(), d.doc()->getRootElement(), report);
        d.doc()->dispatchEvent(d.doc()->getRootElement(), &hid);
    }
    // Cleared before the checks, so that later tests find no hooks, whatever the outcome here.
    svg::HostHooks::ms_pfnGetHID = nullptr;
    svg::HostHooks::ms_pfnGetHIDReport = nullptr;
    // Only the input and feature rows show the report id 4. The output row has a device but
    // neither an action nor a report, and the removed row has an action alone.
    EXPECT_EQ(d.eval("got.join('|')"), "0/7//true|2/7/4/true|3/7/4/true|1///true|/7//true");
    // Two calls for two events that carry a report: the object is made once per event, and the
    // hook is not asked for the other three kinds.
    EXPECT_EQ(s_iReports, 2);
}

} // namespace
