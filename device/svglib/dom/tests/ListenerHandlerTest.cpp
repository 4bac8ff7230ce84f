/*
 * Opens small SVG documents through a runtime fixture, dispatches mouse clicks into them and
 * compares the recorded script calls with the expected trace. A `listener` names its observer and
 * handler by attributes, while a `handler` with its own `ev:event` is run for events that reach
 * its parent. The cases also cover the string traits of both elements, where a result of 0 means
 * success and other numbers are refusals. Every test must open a document before it looks up an
 * element or clicks.
 */
#include "device/svglib/dom/Listener.h"

#include "RuntimeTestSupport.h"
#include "device/svglib/dom/Handler.h"

#include <gtest/gtest.h>

namespace {

using rttest::Runtime;
using rttest::ScriptStandIn;
using svg::Event;
using Strings = std::vector<std::string>;

// The root tag stays open here; open() appends the body and the closing tag. The `ev` prefix has
// to be bound for the listener attributes, and `f` gives the tests an element from a foreign
// namespace.
constexpr const char* kHead = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:ev='http://www.w3.org/2001/xml-events' "
                              "xmlns:f='urn:foo' id='root'>";

class ListenerHandlerTest : public ::testing::Test {
protected:
    bool open(const std::string& body) { return rt.open(kHead + body + "</svg>"); }
    svg::Element* el(const char* id) { return rt.doc()->byId(id); }
    // Returns only the calls made by this click, because the trace is emptied first. The event
    // lives on the stack, so its two flags are copied into `last` before it goes away.
    Strings click(const char* id)
    {
        script.calls.clear();
        svg::MouseEvent e(Event::CLICK, svg::ClockValue(svg::ticks{0}), rt.doc(), 1, 0, 0, 0, 0, 0, 0);
        rt.doc()->dispatchEvent(el(id), &e);
        last = {e.stopPropagation(), e.defaultPrevented()};
        return script.trace();
    }

    // Declared before the runtime, so it is constructed first and destroyed last, and outlives
    // everything the runtime does.
    ScriptStandIn script;
    Runtime rt;
    // Holds whether propagation was stopped, then whether the default action was prevented, for
    // the latest click() only.
    std::pair<bool, bool> last;
};

TEST_F(ListenerHandlerTest, aListenerRunsItsHandlerWhenTheEventReachesTheObserver)
{
    ASSERT_TRUE(open("<handler id='h'>run()</handler><g id='g'><rect id='r'/></g>"
                     "<ev:listener id='l' ev:event='click' ev:observer='g' ev:handler='#h'/>"));
    // A second listener on the root shows whether the event went on bubbling after the observer
    // `g`.
    script.listen(el("root"), rt.doc(), Event::CLICK);
    EXPECT_EQ(click("r"), (Strings{"click@handler:h", "click@root/1"}));
    EXPECT_EQ(last, std::make_pair(false, false));
}

TEST_F(ListenerHandlerTest, propagateStopAndDefaultActionCancelApplyBeforeTheHandler)
{
    ASSERT_TRUE(open("<handler id='h'>run()</handler><g id='g'><rect id='r'/></g>"
                     "<ev:listener ev:event='click' ev:observer='g' ev:handler='#h' ev:propagate='stop' "
                     "ev:defaultAction='cancel'/>"));
    script.listen(el("root"), rt.doc(), Event::CLICK);
    // The handler still runs although its listener stops propagation; only the root's listener,
    // further up, is missing from the trace.
    EXPECT_EQ(click("r"), (Strings{"click@handler:h"}));
    EXPECT_EQ(last, std::make_pair(true, true));
}

// The listener sits on the clicked element itself and has a valid handler, so the capture phase is
// the only thing left to keep it from running.
TEST_F(ListenerHandlerTest, aCapturePhaseListenerNeverFiresButItsOtherValuesReadBack)
{
    ASSERT_TRUE(open("<handler id='h'>run()</handler><rect id='r'/>"
                     "<ev:listener id='l' ev:event='click' ev:observer='r' ev:handler='#h' ev:phase='capture' "
                     "ev:propagate='stop' ev:defaultAction='cancel'/>"));
    EXPECT_TRUE(click("r").empty());
    auto* l = static_cast<svg::Listener*>(el("l"));
    std::string v;
    svg::ClockValue t;
    EXPECT_EQ(l->getStringTrait(4, false, t, v), 0);
    EXPECT_EQ(v, "capture");
    EXPECT_EQ(l->getStringTrait(5, false, t, v), 0);
    EXPECT_EQ(v, "stop");
    EXPECT_EQ(l->getStringTrait(6, false, t, v), 0);
    EXPECT_EQ(v, "cancel");
    // Indexes 4 to 6 read phase, propagate and default action; the next index is refused with 9.
    EXPECT_EQ(l->getStringTrait(7, false, t, v), 9);
}

// The listener comes before its observer in the document, so the id cannot be resolved when the
// listener is parsed. The link has to be made once the `rect` is inserted.
TEST_F(ListenerHandlerTest, anObserverDefinedLaterLinksWhenItEntersTheTree)
{
    ASSERT_TRUE(open("<handler id='h'>run()</handler>"
                     "<ev:listener id='l' ev:event='click' ev:observer='later' ev:handler='#h'/><rect id='later'/>"));
    EXPECT_EQ(static_cast<svg::Listener*>(el("l"))->linkedObserver(), el("later"));
    EXPECT_EQ(click("later"), (Strings{"click@handler:h"}));
}

// Both rects are children of the observer `g`, so either click bubbles to it. Only the one whose
// target is `s` passes the listener's filter.
TEST_F(ListenerHandlerTest, withATargetOnlyEventsAimedAtThatElementRunTheHandler)
{
    ASSERT_TRUE(open("<handler id='h'>run()</handler><g id='g'><rect id='r'/><rect id='s'/></g>"
                     "<ev:listener ev:event='click' ev:observer='g' ev:target='s' ev:handler='#h'/>"));
    EXPECT_TRUE(click("r").empty());
    EXPECT_EQ(click("s"), (Strings{"click@handler:h"}));
}

TEST_F(ListenerHandlerTest, aHandlerReferenceWithoutHashRunsNothing)
{
    // Differs from a working listener only in `ev:handler`, which says `h` where a local reference
    // needs `#h`.
    ASSERT_TRUE(open("<handler id='h'>run()</handler><rect id='r'/>"
                     "<ev:listener ev:event='click' ev:observer='r' ev:handler='h'/>"));
    EXPECT_TRUE(click("r").empty());
}

TEST_F(ListenerHandlerTest, eventAttributesTakeAnyDomNameWhileTheEventTraitTakesOnlySmilNames)
{
    ASSERT_TRUE(open("<handler id='h'>run()</handler><rect id='r'/>"
                     "<ev:listener id='l' ev:event='SVGLoad' ev:observer='r' ev:handler='#h'/>"
                     "<g id='g'><handler id='gh' ev:event='SVGLoad'>x()</handler></g>"));
    auto* l = static_cast<svg::Listener*>(el("l"));
    auto* gh = static_cast<svg::Handler*>(el("gh"));
    EXPECT_EQ(l->event(), Event::SVGLOAD);
    EXPECT_EQ(gh->event(), Event::SVGLOAD);
    std::string v = "x";
    EXPECT_EQ(gh->getStringTrait(0, false, svg::ClockValue(), v), 0);
    EXPECT_EQ(v, "");
    // The same text that the attribute accepted is refused with 15 when it comes through the
    // trait, and the refusal leaves the earlier event in place.
    EXPECT_EQ(l->setStringTrait(0, "SVGLoad", rt.doc()), 15);
    EXPECT_EQ(gh->setStringTrait(0, "SVGLoad", rt.doc()), 15);
    EXPECT_EQ(gh->event(), Event::SVGLOAD);
    EXPECT_EQ(l->setStringTrait(4, "sideways", rt.doc()), 15);
    // An accepted event name takes effect at once: the next click on the observer runs the
    // handler, with no reopening of the document.
    EXPECT_EQ(l->setStringTrait(0, "click", rt.doc()), 0);
    EXPECT_EQ(click("r"), (Strings{"click@handler:h"}));
}

// The handler has no listener element. It hears the click because `r` is its sibling and the event
// bubbles through their common parent `g`.
TEST_F(ListenerHandlerTest, settingTheHandlerEventTraitRelinksIt)
{
    ASSERT_TRUE(open("<g id='g'><handler id='gh' ev:event='mousedown'>x()</handler><rect id='r'/></g>"));
    auto* gh = static_cast<svg::Handler*>(el("gh"));
    EXPECT_TRUE(click("r").empty());
    EXPECT_EQ(gh->setStringTrait(0, "click", rt.doc()), 0);
    EXPECT_EQ(click("r"), (Strings{"click@handler:gh"}));
    EXPECT_EQ(gh->setStringTrait(0, "", rt.doc()), 0);
    EXPECT_TRUE(click("r").empty());
    EXPECT_EQ(gh->setStringTrait(1, "click", rt.doc()), 9);
}

TEST_F(ListenerHandlerTest, twoHandlersOfOneParentBothFireAndAPlainParentKeepsTheMarksClear)
{
    ASSERT_TRUE(open("<g id='g'><handler id='a' ev:event='click'>a()</handler>"
                     "<handler id='b' ev:event='click'>b()</handler><rect id='r'/></g>"
                     "<f:foo><handler id='orphan' ev:event='click'>c()</handler></f:foo>"));
    Strings calls = click("r");
    // Sorted so that the test demands both calls without fixing the order in which handlers of one
    // parent run.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (Strings{"click@handler:a", "click@handler:b"}));
    auto* orphan = static_cast<svg::Handler*>(rt.doc()->getElementById("orphan"));
    ASSERT_NE(orphan, nullptr);
    rttest::TestContainer fresh(&rt.root);
    // The orphan's parent is an element of a foreign namespace, so linking it must not mark the
    // new container as having frame work or registered targets.
    orphan->xlink(&fresh);
    EXPECT_FALSE(fresh.frameStep());
    EXPECT_FALSE(fresh.registeredTargets());
}

TEST_F(ListenerHandlerTest, aDuplicatedHandlerKeepsItsEvent)
{
    ASSERT_TRUE(open("<g id='g'><handler id='h' ev:event='click'>x()</handler></g>"));
    auto* h = static_cast<svg::Handler*>(el("h"));
    // The copy has no parent and no document, so nothing else frees it and the test has to clear
    // and delete it itself.
    svg::XMLElement* copy = h->duplicate(nullptr, nullptr);
    EXPECT_EQ(static_cast<svg::Handler*>(copy)->event(), Event::CLICK);
    EXPECT_EQ(static_cast<svg::Handler*>(copy)->dispatchCount(), 0u);
    copy->clear();
    delete copy;
}

TEST_F(ListenerHandlerTest, withoutAScriptEngineAHandlerRecordsThatItWouldRun)
{
    ASSERT_TRUE(open("<g id='g'><handler id='h' ev:event='click'>x()</handler><rect id='r'/></g>"));
    // With no run hook the dispatch is still counted and its event type kept, but the document is
    // not marked as touched by scripts.
    svg::Handler::ms_pfnRun = nullptr;
    click("r");
    auto* h = static_cast<svg::Handler*>(el("h"));
    EXPECT_EQ(h->dispatchCount(), 1u);
    EXPECT_EQ(h->lastDispatched(), Event::CLICK);
    EXPECT_FALSE(rt.doc()->touchedByScripts());
}

} // namespace
