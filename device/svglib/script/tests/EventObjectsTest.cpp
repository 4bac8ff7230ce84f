// Script event objects: one cached object per event for all its listeners, detached once the
// event is gone, and the fields of the subclasses (mouse, wheel, keyboard, text, time, touch,
// serial port, HID).
#include "ScriptTestSupport.h"

#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/UIEvents.h"

#include <gtest/gtest.h>

namespace {

using scripttest::ScriptDocument;

const char* const kListeners =
    "<rect id='r' width='10' height='10'/><rect id='other' width='5' height='5'/>"
    "<script>var seen = [], kept = null; var r = document.getElementById('r');"
    "function listener() { return function (e) { if (kept) seen.push(e === kept, e.mark); "
    "else { e.mark = 'set by first'; kept = e; } }; } var first = listener(), second = listener();</script>";

svg::Element* element(ScriptDocument& d, const char* id)
{
    return static_cast<svg::Element*>(d.doc()->getElementById(id));
}

void dispatch(ScriptDocument& d, const char* id, svg::Event& event)
{
    d.doc()->dispatchEvent(element(d, id), &event);
}

TEST(EventObjects, OneObjectPerEventThenDetached)
{
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("r.addEventListener('click', first, false); r.addEventListener('click', second, false);"
           "r.addEventListener('click', function (e) { seen.push(e.type, e.target === r, e.which, e.screenX, "
           "e.clientY, String(e.relatedTarget && e.relatedTarget.getAttribute('id')), e.cancelable, "
           "e.detail); }, false);");
    {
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
    EXPECT_EQ(d.eval("try { new MouseEvent(); 'made' } catch (x) { String(x.code) }"), "9");
    EXPECT_EQ(d.eval("try { Event(); 'made' } catch (x) { String(x.code) }"), "9");
    EXPECT_EQ(d.eval("[Object.getPrototypeOf(WheelEvent.prototype) === MouseEvent.prototype, "
                     "Object.getPrototypeOf(KeyboardEvent.prototype) === UIEvent.prototype, "
                     "Object.getPrototypeOf(TimeEvent.prototype) === Event.prototype].join()"),
              "true,true,true");
}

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
    struct Key {
        int32_t code;
        int32_t state;
    } const keys[] = {{65, 0x01 | 0x04}, {1114209, 0x10}, {0x41, 0x02}};
    for (const Key& k : keys) {
        svg::KeyboardEvent key(svg::Event::KEYDOWN, now, element(d, "r"), k.code, 0, k.state);
        dispatch(d, "r", key);
    }
    svg::TextEvent text(now, element(d, "r"), "h\xc3\xa9", 0);
    dispatch(d, "r", text);
    svg::WheelEvent wheel(now, element(d, "r"), 1, 2, 3, 4, -2, 5, 0);
    dispatch(d, "r", wheel);
    using Slot = svg::TouchFrameEvent::Slot;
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

TEST(EventObjects, SerialPortAndHIDEvents)
{
    ScriptDocument d(kListeners);
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var got = []; document.documentElement.addEventListener('com', function (e) {"
           "  var a = e.bytes, b = e.bytes; got.push(e.portNumber, a === b, a.length, a[0], a[2],"
           "    a instanceof Uint8Array, e.data === e.data, Buffer.isBuffer(e.data), e.data.toString('hex'));"
           "}, false);"
           "document.documentElement.addEventListener('hid', function (e) { got.push('hid', e.action, "
           "String(e.report), HIDEvent.HID_REPORT_FEATURE); }, false);");
    auto report = std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, svg::UTCClockValue(1), 3,
                                                   std::string("\x01\x00\xff", 3));
    svg::COMEvent com(d.doc()->currentTime(), d.doc()->getRootElement(), report);
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &com);
    auto plugged = std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_PLUGGED, svg::UTCClockValue(1), nullptr);
    svg::HIDEvent hid(d.doc()->currentTime(), d.doc()->getRootElement(), plugged);
    d.doc()->dispatchEvent(d.doc()->getRootElement(), &hid);
    EXPECT_EQ(d.eval("got.join()"), "3,true,3,1,255,true,true,true,0100FF,hid,0,null,3");
}

} // namespace
