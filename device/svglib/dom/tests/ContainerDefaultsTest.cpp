#include "device/svglib/dom/Container.h"

#include "RuntimeTestSupport.h"
#include "device/svglib/dom/KeyIdentifier.h"
#include "device/svglib/dom/Triggers.h"

#include <gtest/gtest.h>

namespace {

using rttest::Runtime;
using rttest::ScriptStandIn;
using svg::Event;
using Strings = std::vector<std::string>;

class ContainerDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg' id='root'><g id='g'><text id='t'>hi</text>"
                            "</g></svg>"));
        rt.driver.frame(0);
    }
    svg::Element* el(const char* id) { return rt.doc()->byId(id); }
    void send(Event& e, const char* id) { rt.doc()->dispatchEvent(el(id), &e); }

    // Declared before the runtime, so it is destroyed after it and still exists while the document
    // closes.
    ScriptStandIn script;
    Runtime rt;
};

// An editable text takes clicks and, while editing, keys other than Tab as its default action.
TEST_F(ContainerDefaultsTest, aClickOnEditableTextNeverReachesItsListenersOrAncestorsButTabDoes)
{
    // The hook lambda captures nothing, so its record must be static, and it is cleared because it
    // outlives one run.
    static std::vector<std::string> consumed;
    consumed.clear();
    svg::Container::ms_pfnEditableDefault = [](svg::Element* e, Event* ev, svg::Container*) {
        bool take = ev->type() == Event::CLICK ||
                    (ev->type() == Event::KEYDOWN && static_cast<svg::KeyboardEvent*>(ev)->keyIdentifier != svg::KEY_TAB);
        if (take)
            consumed.push_back(e->id() + ":" + Event::getEventName(ev->type()));
        return take;
    };
    for (const char* id : {"t", "g", "root"}) {
        script.listen(el(id), rt.doc(), Event::CLICK);
        script.listen(el(id), rt.doc(), Event::KEYDOWN);
    }
    svg::MouseEvent click(Event::CLICK, svg::ClockValue(svg::ticks{0}), rt.doc(), 1, 0, 0, 0, 0, 0, 0);
    send(click, "t");
    svg::KeyboardEvent letter(Event::KEYDOWN, svg::ClockValue(svg::ticks{0}), rt.doc(), 0x41, 30, 0);
    send(letter, "t");
    svg::KeyboardEvent tab(Event::KEYDOWN, svg::ClockValue(svg::ticks{0}), rt.doc(), svg::KEY_TAB, 15, 0);
    send(tab, "t");
    // The hook is a static member: left set, it would act on the events of later tests.
    svg::Container::ms_pfnEditableDefault = nullptr;
    EXPECT_EQ(consumed, (Strings{"t:click", "t:keydown"}));
    EXPECT_EQ(script.trace(), (Strings{"keydown@t", "keydown@g", "keydown@root"}));
    EXPECT_TRUE(click.stopPropagation());
}

TEST_F(ContainerDefaultsTest, aRestartInPlaceDropsScriptListenersAndRunsTheLoadEventsAgain)
{
    script.listen(el("g"), rt.doc(), Event::CLICK);
    ASSERT_TRUE(el("g")->hasEventListener(Event::CLICK));
    // Scheduled only to put an entry on the wall clock timeline, which the restart must then
    // empty.
    rt.doc()->scheduleAtWallClock(svg::UTCClockValue(), new svg::UITrigger(svg::EventTrigger::focusIn(
                                                              svg::UTCClockValue())));
    EXPECT_TRUE(rt.doc()->restart(svg::ClockValue(svg::ticks{0}), false));
    EXPECT_FALSE(el("g")->hasEventListener(Event::CLICK));
    EXPECT_TRUE(rt.doc()->wallClockTimeline().empty());
    EXPECT_EQ(rt.doc()->timeOffset(), 0);
    EXPECT_EQ(rt.doc()->restarts.size(), 1u);
}

} // namespace
