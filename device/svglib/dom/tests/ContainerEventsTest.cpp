/*
 * Drives input through a whole document: a report is queued, a frame delivers it, and the
 * listeners it reaches are noted in order. The expected strings read "type@id", followed by
 * "/detail" where the event's detail is not zero, with "#doc" for the document itself. A few tests
 * skip the queue and dispatch an event directly, where they need its state afterwards or a nested
 * container. Behaviour is replaced through hooks such as the hit test, so no layout has to match
 * the coordinates.
 */
#include "device/svglib/dom/Container.h"

#include "RuntimeTestSupport.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/Triggers.h"

#include <gtest/gtest.h>

namespace {

using rttest::FrameDriver;
using rttest::Runtime;
using rttest::ScriptStandIn;
using svg::Event;
using svg::EventTrigger;
using Strings = std::vector<std::string>;

// Times here are in nanoseconds; this is one millisecond.
constexpr int64_t kMs = 1000000;

// `other` takes the focus: an element that does not accept it loses it at the end of its frame.
constexpr const char* kDoc = R"(<svg xmlns='http://www.w3.org/2000/svg' id='root'>
  <g id='outer'>
    <g id='inner'><rect id='hit'/><rect id='other' focusable='true'/></g>
  </g>
  <a id='link'><rect id='linked'/></a>
</svg>)";

// Turns a document time into the wall clock stamp that input reports carry. The first frame at 0
// ties the two, so at(10 * kMs) falls at document time 10 ms.
svg::UTCClockValue at(int64_t t)
{
    return svg::UTCClockValue(FrameDriver::kStartUTC + t);
}

class ContainerEventsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt.open(kDoc));
        rt.driver.frame(0);
    }
    svg::Element* el(const char* id) { return rt.doc()->byId(id); }
    // Records `types` on the element and all its ancestors up to the root, and on the document.
    void listenAlongPath(const char* id, std::initializer_list<Event::Type> types)
    {
        // The walk ends when the root has no parent. The document is not an element on that path,
        // so it gets its listeners separately below.
        for (svg::XMLElement* e = el(id); e; e = e->parent())
            for (Event::Type t : types)
                script.listen(static_cast<svg::Element*>(e), rt.doc(), t);
        for (Event::Type t : types)
            script.listen(rt.doc(), rt.doc(), t);
    }
    // Queues one report and runs the frame that delivers it; nothing reaches a listener before
    // that frame. Within a test the frame times must not go back, since an earlier time restarts
    // the document.
    void post(std::shared_ptr<svg::OrderedReport> r, int64_t frameAt)
    {
        rt.driver.post(std::move(r));
        rt.driver.frame(frameAt);
    }

    ScriptStandIn script;
    Runtime rt;
};

TEST_F(ContainerEventsTest, aPointerPressBubblesFromTheTargetThroughItsAncestorsToTheDocument)
{
    listenAlongPath("hit", {Event::MOUSEDOWN});
    post(EventTrigger::mouseDown(at(10 * kMs), EventTrigger::LEFT, 5, 5, 0), 20 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"mousedown@hit/1", "mousedown@inner/1", "mousedown@outer/1",
                                       "mousedown@root/1", "mousedown@#doc/1"}));
}

TEST_F(ContainerEventsTest, pointerEnterAndLeaveGiveMouseoverAndMouseoutAndTheLeaveMarkerClearsThePointer)
{
    svg::Element* current = el("hit");
    // The lambda holds `current` by reference, so assigning to it moves the element under the
    // pointer without replacing the hook.
    rt.doc()->hitTest = [&](int32_t, int32_t) { return current; };
    for (const char* id : {"hit", "other"})
        for (Event::Type t : {Event::MOUSEOVER, Event::MOUSEOUT, Event::MOUSEMOVE})
            script.listen(el(id), rt.doc(), t);
    post(EventTrigger::mouseMove(at(1 * kMs), 1, 1, 0), 2 * kMs);
    current = el("other");
    post(EventTrigger::mouseMove(at(3 * kMs), 2, 2, 0), 4 * kMs);
    // The hit test would still answer "other" here. The mouseout therefore comes from the
    // coordinates -1, -1 themselves, and no mousemove goes with it.
    post(EventTrigger::mouseMove(at(5 * kMs), -1, -1, 0), 6 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"mouseover@hit", "mousemove@hit", "mouseout@hit", "mouseover@other",
                                       "mousemove@other", "mouseout@other"}));
    EXPECT_EQ(rt.doc()->pointerElement(), nullptr);
}

struct ClickCase {
    const char* name;
    // Counted from press to press; the release carries the same time as its press.
    int64_t secondPressAfter; // ns after the first press
    int32_t dx, dy;
    EventTrigger::Button button;
    // 2 if the second press continues the series, 1 if it starts a new one.
    int32_t secondDetail;
};

class ClickCountTest : public ContainerEventsTest, public ::testing::WithParamInterface<ClickCase> {};

// Both limits are inclusive: 1000 ms still counts as a second click, one nanosecond more does not.
// The distance is taken on each axis by itself, so 16 across and 16 up passes although the
// diagonal is about 22.6 pixels, while 17 on either axis fails. A press outside a limit still
// gives a click, with detail 1.
TEST_P(ClickCountTest, countsASecondPressIntoTheSeriesOnlyWithinOneSecondSixteenPixelsAndTheSameButton)
{
    const ClickCase& c = GetParam();
    script.listen(el("hit"), rt.doc(), Event::CLICK);
    int64_t t0 = 100 * kMs;
    post(EventTrigger::mouseDown(at(t0), EventTrigger::LEFT, 50, 50, 0), t0);
    post(EventTrigger::mouseUp(at(t0), EventTrigger::LEFT, 50, 50, 0), t0);
    int64_t t1 = t0 + c.secondPressAfter;
    post(EventTrigger::mouseDown(at(t1), c.button, 50 + c.dx, 50 + c.dy, 0), t1);
    post(EventTrigger::mouseUp(at(t1), c.button, 50 + c.dx, 50 + c.dy, 0), t1);
    EXPECT_EQ(script.trace(), (Strings{"click@hit/1", "click@hit/" + std::to_string(c.secondDetail)})) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Presses, ClickCountTest,
                         ::testing::Values(ClickCase{"one second apart", 1000 * kMs, 0, 0, EventTrigger::LEFT, 2},
                                           ClickCase{"one nanosecond more", 1000 * kMs + 1, 0, 0, EventTrigger::LEFT, 1},
                                           ClickCase{"sixteen pixels off", 10 * kMs, 16, -16, EventTrigger::LEFT, 2},
                                           ClickCase{"seventeen across", 10 * kMs, 17, 0, EventTrigger::LEFT, 1},
                                           ClickCase{"seventeen down", 10 * kMs, 0, 17, EventTrigger::LEFT, 1},
                                           ClickCase{"another button", 10 * kMs, 0, 0, EventTrigger::RIGHT, 1}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so the readable case names must contain nothing
                             // else but spaces.
                             std::string n = info.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// The missing "/detail" in the expected string is the zero. A release alone thus reaches listeners
// as a mouseup but makes no click.
TEST_F(ContainerEventsTest, aMouseupWithoutAStoredPressGivesDetailZeroAndNoClick)
{
    script.listen(el("hit"), rt.doc(), Event::MOUSEUP);
    script.listen(el("hit"), rt.doc(), Event::CLICK);
    post(EventTrigger::mouseUp(at(kMs), EventTrigger::LEFT, 5, 5, 0), 2 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"mouseup@hit"}));
}

TEST_F(ContainerEventsTest, stoppingPropagationInTheTargetKeepsTheEventFromTheAncestors)
{
    listenAlongPath("hit", {Event::MOUSEDOWN});
    // Inner now has two listeners, the recording one and this one, so it shows up twice in the
    // trace. The stop takes effect above it: outer, the root and the document see nothing.
    script.listen(el("inner"), rt.doc(), Event::MOUSEDOWN, [](Event* e) { e->setStopPropagation(true); });
    post(EventTrigger::mouseDown(at(kMs), EventTrigger::LEFT, 5, 5, 0), 2 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"mousedown@hit/1", "mousedown@inner/1", "mousedown@inner/1"}));
}

TEST_F(ContainerEventsTest, aPreventedClickActivatesNothingAndAnUnpreventedOneDispatchesDOMActivate)
{
    listenAlongPath("hit", {Event::DOMACTIVATE});
    // The listener sits on the document, the last stop of the bubbling click. Preventing there
    // still works, so the default action must wait until the click has been to all its listeners.
    // The returned reference is kept to remove the listener later.
    svg::ScriptRef* preventer =
        script.listen(rt.doc(), rt.doc(), Event::CLICK, [](Event* e) { e->setDefaultPrevented(true); });
    post(EventTrigger::mouseDown(at(kMs), EventTrigger::LEFT, 5, 5, 0), kMs);
    post(EventTrigger::mouseUp(at(kMs), EventTrigger::LEFT, 5, 5, 0), kMs);
    EXPECT_EQ(script.trace(), (Strings{"click@#doc/1"}));
    // The trace grows over the whole test, so the first click is cleared before the second is
    // judged.
    script.calls.clear();
    rt.doc()->removeEventListener(script.cx(), Event::CLICK, preventer);
    // Five seconds is well past the one-second limit, so this press starts a series of its own.
    post(EventTrigger::mouseDown(at(5000 * kMs), EventTrigger::LEFT, 5, 5, 0), 5000 * kMs);
    post(EventTrigger::mouseUp(at(5000 * kMs), EventTrigger::LEFT, 5, 5, 0), 5000 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"DOMActivate@hit/-1", "DOMActivate@inner/-1", "DOMActivate@outer/-1",
                                       "DOMActivate@root/-1", "DOMActivate@#doc/-1"}));
    // Activation moves the focus to the target once.
    EXPECT_EQ(rt.doc()->focusChanges, (Strings{"hit"}));
}

TEST_F(ContainerEventsTest, enterOnAFocusedLinkDispatchesDOMActivateWhichFollowsTheLink)
{
    // Static because the link hook captures nothing and has to reach the record some other way.
    static std::vector<std::string> followed;
    followed.clear();
    svg::Container::ms_pfnActivateLink = [](svg::Element* a, svg::Container*, const svg::ClockValue&) {
        followed.push_back(a->id());
    };
    // Key events go to the focused element, so the link must have the focus before the key
    // arrives.
    rt.doc()->setFocusedElement(el("link"));
    listenAlongPath("link", {Event::DOMACTIVATE, Event::KEYDOWN});
    // Enter first travels as a keydown up to the document, and only then is DOMActivate dispatched
    // as its default action. The expected trace depends on that order.
    post(EventTrigger::keyDown(at(kMs), svg::KEY_ENTER, 28, 0), 2 * kMs);
    svg::Container::ms_pfnActivateLink = nullptr;
    EXPECT_EQ(followed, (Strings{"link"}));
    // The link stops DOMActivate; keydown still bubbles to the document.
    EXPECT_EQ(script.trace(), (Strings{"keydown@link", "keydown@root", "keydown@#doc", "DOMActivate@link/-1"}));
}

// With no focus the key goes to the root. Once "other" has the focus it is the target, and the
// root sees the same keydown by bubbling. That gives the second "keydown@root".
TEST_F(ContainerEventsTest, keysGoToTheFocusedElementOrElseToTheRoot)
{
    script.listen(el("root"), rt.doc(), Event::KEYDOWN);
    script.listen(el("other"), rt.doc(), Event::KEYDOWN);
    script.listen(el("other"), rt.doc(), Event::TEXTINPUT);
    post(EventTrigger::keyDown(at(kMs), 0x41, 30, 0), kMs);
    rt.doc()->setFocusedElement(el("other"));
    post(EventTrigger::keyDown(at(2 * kMs), 0x42, 48, 0), 2 * kMs);
    // Text arrives as a report of its own and makes a textInput event, not another keydown.
    post(EventTrigger::keyText(at(3 * kMs), "b", 0), 3 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"keydown@root", "keydown@other", "keydown@root", "textInput@other"}));
}

// The modifiers held with Tab and the navigation directions expected from them: 0 is forward, 1 is
// backward, and an empty list means that Tab does not navigate. Ctrl or Alt suppresses it, Alt
// even together with Shift.
struct TabCase {
    int32_t keyState;
    std::vector<int32_t> navigations;
};

class TabNavigationTest : public ContainerEventsTest, public ::testing::WithParamInterface<TabCase> {};

TEST_P(TabNavigationTest, tabOnTheTopDocumentNavigatesForwardOrWithShiftBackward)
{
    post(EventTrigger::keyDown(at(kMs), svg::KEY_TAB, 15, GetParam().keyState), kMs);
    EXPECT_EQ(rt.doc()->navigations, GetParam().navigations);
}

INSTANTIATE_TEST_SUITE_P(Modifiers, TabNavigationTest,
                         ::testing::Values(TabCase{0, {0}}, TabCase{svg::KEYSTATE_SHIFT, {1}},
                                           TabCase{svg::KEYSTATE_CTRL, {}},
                                           TabCase{svg::KEYSTATE_SHIFT | svg::KEYSTATE_ALT, {}}));

TEST_F(ContainerEventsTest, tabInANestedDocumentNeverNavigates)
{
    // Having a parent document and a host element is what makes this container nested. It is not
    // opened, and the event is dispatched without a target element.
    rttest::TestContainer nested(nullptr, rt.doc(), el("hit"));
    svg::KeyboardEvent tab(Event::KEYDOWN, svg::ClockValue(svg::ticks{0}), &nested, svg::KEY_TAB, 15, 0);
    nested.dispatchEvent(nullptr, &tab);
    EXPECT_TRUE(nested.navigations.empty());
}

TEST_F(ContainerEventsTest, anAccessKeyFiresItsHandlerArcsBeforeTheDocumentsKeydownListeners)
{
    // Opens a second document in place of the fixture's, so `rt.doc()` must be asked again and a
    // first frame must be run for it.
    ASSERT_TRUE(rt.open(R"(<svg xmlns='http://www.w3.org/2000/svg' xmlns:ev='http://www.w3.org/2001/xml-events'>
        <handler id='h' ev:event='DOMActivate'>x()</handler></svg>)",
                        "file:///data/keys.svg"));
    rt.driver.frame(0);
    auto* h = static_cast<svg::Handler*>(rt.doc()->byId("h"));
    // The arc is put into the access key table by hand, under the same key code that the report
    // below carries. No timing attribute has to be parsed for it.
    rt.doc()->accessKeys()[0x41].insert(svg::EventArc{Event::KEYDOWN, svg::EventArc::HANDLER,
                                                       svg::ClockValue(svg::ClockValue::Indefinite, svg::ticks{0}), h});
    // The document would get the keydown anyway; the trace shows that the handler's arc comes
    // first.
    script.listen(rt.doc(), rt.doc(), Event::KEYDOWN);
    post(EventTrigger::keyDown(at(kMs), 0x41, 30, 0), kMs);
    EXPECT_EQ(script.trace(), (Strings{"keydown@handler:h", "keydown@#doc"}));
}

// The event is dispatched directly rather than posted, because its flags have to be read after the
// dispatch ends.
TEST_F(ContainerEventsTest, removingTheTargetInItsOwnListenerStopsPropagationAndPreventsTheDefault)
{
    listenAlongPath("hit", {Event::MOUSEDOWN});
    bool prevented = false;
    el("hit")->setScriptObject(reinterpret_cast<svg::ScriptRef*>(0x77)); // the script keeps its element
    script.listen(el("hit"), rt.doc(), Event::MOUSEDOWN, [&](Event* e) {
        svg::Element* hit = el("hit");
        hit->parent()->removeChild(hit, rt.doc(), e->time());
        // Read inside the listener, right after the removal, the flag is still false. It is true
        // once the dispatch has returned, so the dispatch sets it after the listener, not the
        // removal itself.
        prevented = e->defaultPrevented();
    });
    svg::MouseEvent down(Event::MOUSEDOWN, svg::ClockValue(svg::ticks{0}), rt.doc(), 1, 5, 5, 5, 5, 0, 0);
    bool left = false;
    // The last argument reports that the target left the document during the dispatch.
    rt.doc()->dispatchEvent(el("hit"), &down, &left);
    EXPECT_TRUE(left);
    EXPECT_TRUE(down.stopPropagation());
    EXPECT_TRUE(down.defaultPrevented());
    EXPECT_FALSE(prevented);
    // The target's recording listener and the removing one both ran; its former ancestors were not
    // visited.
    EXPECT_EQ(script.trace().size(), 2u); // the two listeners of the target only
    EXPECT_EQ(rt.doc()->byId("hit"), nullptr);
}

// The first finger down is the primary one and plays the mouse. A second finger pressed beside it
// makes no mouse event of its own. When the primary lifts, the mouse is released and pressed again
// for the finger that remains. That finger is at 80, 80, far more than sixteen pixels from the
// first press, and its mousedown has detail 1.
TEST_F(ContainerEventsTest, liftingThePrimaryFingerWhileAnotherStaysDownGivesMouseupThenMousedownThere)
{
    using Slot = EventTrigger::TouchSlot;
    svg::Element* target = el("hit");
    rt.doc()->hitTest = [&](int32_t, int32_t) { return target; };
    for (Event::Type t : {Event::MOUSEDOWN, Event::MOUSEUP, Event::MOUSEMOVE})
        script.listen(target, rt.doc(), t);
    post(EventTrigger::touchFrame(at(kMs), {{Slot::PRESSED, 1, 10, 10}}, 0), kMs);
    post(EventTrigger::touchFrame(at(2 * kMs), {{Slot::MOVED, 1, 12, 12}, {Slot::PRESSED, 2, 80, 80}}, 0), 2 * kMs);
    post(EventTrigger::touchFrame(at(3 * kMs), {{Slot::RELEASED, 1, 12, 12}, {Slot::STATIC, 2, 80, 80}}, 0),
         3 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"mousedown@hit/1", "mousemove@hit", "mouseup@hit/1", "mousedown@hit/1"}));
}

// A canceled touch ends like a pointer that leaves: the element gets a mouseout and the document
// forgets its pointer element.
TEST_F(ContainerEventsTest, aCanceledPrimaryTouchLeavesThePointer)
{
    using Slot = EventTrigger::TouchSlot;
    rt.doc()->hitTest = [&](int32_t, int32_t) { return el("hit"); };
    script.listen(el("hit"), rt.doc(), Event::MOUSEOUT);
    post(EventTrigger::touchFrame(at(kMs), {{Slot::PRESSED, 4, 10, 10}}, 0), kMs);
    post(EventTrigger::touchFrame(at(2 * kMs), {{Slot::CANCELED, 4, 10, 10}}, 0), 2 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"mouseout@hit"}));
    EXPECT_EQ(rt.doc()->pointerElement(), nullptr);
}

TEST_F(ContainerEventsTest, inputReportsOfOneFrameExpireInTheirTimeOrder)
{
    script.listen(el("root"), rt.doc(), Event::KEYDOWN);
    script.listen(el("root"), rt.doc(), Event::KEYUP);
    // Posted in reverse, the later keyup first, so the order in the trace can come only from the
    // time stamps.
    rt.driver.post(EventTrigger::keyUp(at(3 * kMs), 0x41, 30, 0));
    rt.driver.post(EventTrigger::keyDown(at(2 * kMs), 0x41, 30, 0));
    rt.driver.frame(5 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"keydown@root", "keyup@root"}));
}

// The subscription is held by the top level and follows the listeners: the first one of a type
// subscribes the document, removing the last one ends it. HID and serial are kept apart, and both
// reports arrive as events on the document.
TEST_F(ContainerEventsTest, theDocumentListenersSubscribeToHIDAndSerialReportsAndUnsubscribeWhenTheLastGoes)
{
    svg::ScriptRef* hid = script.listen(rt.doc(), rt.doc(), Event::HID);
    svg::ScriptRef* com = script.listen(rt.doc(), rt.doc(), Event::COM);
    EXPECT_TRUE(rt.root.hidSubscribed(rt.doc()));
    EXPECT_TRUE(rt.root.comSubscribed(rt.doc()));
    auto dev = std::make_shared<svg::HIDDevice>(svg::HIDDevice{3});
    post(std::make_shared<svg::HIDReport>(svg::OrderedReport::HID_INPUT, at(kMs), dev, 1), kMs);
    post(std::make_shared<svg::COMReport>(svg::OrderedReport::COM_RECEIVED, at(2 * kMs), 1, "OK"), 2 * kMs);
    EXPECT_EQ(script.trace(), (Strings{"hid@#doc", "com@#doc"}));
    rt.doc()->removeEventListener(script.cx(), Event::HID, hid);
    rt.doc()->removeEventListener(script.cx(), Event::COM, com);
    EXPECT_FALSE(rt.root.hidSubscribed(rt.doc()));
    EXPECT_FALSE(rt.root.comSubscribed(rt.doc()));
}

TEST_F(ContainerEventsTest, aVirtualKeyboardRequestCarriesTheIdPathOfItsElementInTheTopDocument)
{
    svg::VirtualKeyboardRequestTrigger withId(1, el("hit"));
    EXPECT_EQ(withId.idPath(), (Strings{"hit"}));
    svg::VirtualKeyboardRequestTrigger later(1, el("hit"));
    // Both requests name the same element, so their order rests on the serial, which grows with
    // each request made.
    EXPECT_LT(withId.serial(), later.serial());
    EXPECT_TRUE(withId.isBefore(later));
    // The nested document hangs on "other", so a path from inside it starts with the id of that
    // host element.
    rttest::TestContainer nested(nullptr, rt.doc(), el("other"));
    ASSERT_TRUE(nested.open(std::make_shared<domtest::StringResAc>(
                                "<svg xmlns='http://www.w3.org/2000/svg'><rect id='field'/><rect/></svg>",
                                ResAc::TYPE_FILE, "file:///data/nested.svg"),
                            ContentType()));
    svg::VirtualKeyboardRequestTrigger nestedRequest(1, nested.byId("field"));
    EXPECT_EQ(nestedRequest.idPath(), (Strings{"other", "field"}));
    // The second rect has no id. Its path is then empty altogether, not cut down to the host's
    // "other".
    auto* anonymous = static_cast<svg::Element*>(static_cast<svg::XMLElement*>(
        nested.documentElement()->lastChild()));
    svg::VirtualKeyboardRequestTrigger noId(1, anonymous);
    EXPECT_TRUE(noId.idPath().empty());
}

} // namespace
