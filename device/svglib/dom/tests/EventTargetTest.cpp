/*
 * Checks how event targets store registrations and when they root the script objects behind them.
 * The fixture swaps the script-engine hooks for counters, so the tests can follow rooting without
 * an engine. Each registration is an arc with a type, a kind and a handler pointer, and the tests
 * drive arcs through adding, removing, entering and leaving the rendering tree, and restart. An
 * element roots on entering the tree and unroots on leaving, while a container roots as soon as a
 * listener is added.
 */
#include "device/svglib/dom/EventTarget.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/AttributeListener.h"
#include "device/svglib/dom/Element.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using svg::Event;
using svg::EventArc;
using svg::EventTarget;

// Turns a number into a pretend script object. The pointer is an identity to compare and is never
// read through here.
svg::ScriptRef* object(uintptr_t n)
{
    return reinterpret_cast<svg::ScriptRef*>(n);
}

// Counts rooting through the script-engine seam with a pretend context.
class EventTargetTest : public ::testing::Test {
protected:
    // Holds roots minus unroots for each object, so 1 means rooted and 0 balanced. It is static
    // because the hooks cannot capture the fixture.
    static std::map<svg::ScriptRef*, int>& roots()
    {
        static std::map<svg::ScriptRef*, int> s_roots;
        return s_roots;
    }
    void SetUp() override
    {
        // The map outlives a single test, so counts from the one before must be dropped.
        roots().clear();
        // Any non-null context will do, as a target without one does no rooting.
        EventTarget::ms_pfnScriptContext = [](svg::Container*) { return reinterpret_cast<JSContext*>(0x1); };
        EventTarget::ms_pfnRoot = [](JSContext*, svg::ScriptRef* o, const char*) { ++roots()[o]; };
        EventTarget::ms_pfnUnroot = [](JSContext*, svg::ScriptRef* o) { --roots()[o]; };
    }
    // Runs before the fixture's members are destroyed, so m_doc and its elements go away with the
    // hooks already cleared.
    void TearDown() override
    {
        EventTarget::ms_pfnScriptContext = nullptr;
        EventTarget::ms_pfnRoot = nullptr;
        EventTarget::ms_pfnUnroot = nullptr;
    }
    // The returned element belongs to m_doc and stays valid as long as the fixture does.
    svg::Element* element()
    {
        EXPECT_TRUE(domtest::parseText(m_doc, "<svg><rect id='r'/></svg>"));
        return static_cast<svg::Element*>(m_doc.getElementById("r"));
    }
    JSContext* cx() { return reinterpret_cast<JSContext*>(0x1); }

    svg::XMLDocument m_doc;
};

TEST_F(EventTargetTest, theSameFunctionTwiceForOneTypeIsOneRegistration)
{
    svg::Element* r = element();
    r->addEventListener(nullptr, cx(), Event::CLICK, object(0x10));
    r->addEventListener(nullptr, cx(), Event::CLICK, object(0x10));
    r->addEventListener(nullptr, cx(), Event::KEYUP, object(0x10));
    // Three calls leave two arcs. Type and function together identify a registration, so the
    // repeated click is dropped and the keyup stays.
    EXPECT_EQ(r->arcs().size(), 2u);
    EXPECT_TRUE(r->hasEventListener(Event::CLICK));
    EXPECT_FALSE(r->hasEventListener(Event::LOAD));
    r->removeEventListener(cx(), Event::CLICK, object(0x10));
    r->removeEventListener(cx(), Event::CLICK, object(0x10)); // a missing one is a no-op
    EXPECT_FALSE(r->hasEventListener(Event::CLICK));
    EXPECT_EQ(r->arcs().size(), 1u);
}

TEST_F(EventTargetTest, anElementRootsItsListenersOnlyWhileInTheRenderingTree)
{
    svg::Element* r = element();
    r->addEventListener(nullptr, cx(), Event::CLICK, object(0x10));
    EXPECT_EQ(roots()[object(0x10)], 0);
    r->enterRenderingTree(nullptr, svg::ClockValue());
    EXPECT_EQ(roots()[object(0x10)], 1);
    // Added while the element is already in the tree, so it has to be rooted right away instead of
    // at the next entry.
    r->addEventListener(nullptr, cx(), Event::KEYUP, object(0x20));
    EXPECT_EQ(roots()[object(0x20)], 1);
    r->leaveRenderingTree(nullptr, svg::ClockValue());
    EXPECT_EQ(roots()[object(0x10)], 0);
    EXPECT_EQ(roots()[object(0x20)], 0);
    EXPECT_EQ(r->arcs().size(), 2u); // kept, just not rooted
}

TEST_F(EventTargetTest, aContainerRootsAtOnce)
{
    EventTarget container(EventTarget::TARGET_CONTAINER);
    container.addEventListener(nullptr, cx(), Event::LOAD, object(0x30));
    EXPECT_EQ(roots()[object(0x30)], 1);
    container.removeEventListener(cx(), Event::LOAD, object(0x30));
    EXPECT_EQ(roots()[object(0x30)], 0);
}

TEST_F(EventTargetTest, aRestartDropsScriptListenersAndResetsTheOthers)
{
    svg::Element* r = element();
    int timing = 0;
    // The address of a local serves as the timing model's identity, and its value is never used.
    r->addArc(Event::BEGIN_EVENT, EventArc::TIMING, &timing);
    r->addEventListener(nullptr, cx(), Event::CLICK, object(0x10));
    r->setAttributeListener(Event::CLICK, new svg::AttributeListener("go()"), nullptr);
    // The arcs are reached as const, yet lastFired can be written, so it must not take part in
    // their order.
    for (const EventArc& arc : r->arcs())
        arc.lastFired = svg::ClockValue(svg::ticks(5));
    r->notifyDocumentRestart(svg::ClockValue(), nullptr);
    EXPECT_FALSE(r->hasEventListener(Event::CLICK));
    // Of three arcs, the script listener is gone, while the timing arc and the attribute listener
    // remain with their last firing time reset.
    ASSERT_EQ(r->arcs().size(), 2u);
    for (const EventArc& arc : r->arcs())
        EXPECT_EQ(arc.lastFired.kind, svg::ClockValue::Indefinite);
    // The attribute listener sorts first within its type.
    r->addEventListener(nullptr, cx(), Event::CLICK, object(0x1));
    auto it = r->arcs().begin();
    EXPECT_EQ(it->kind, EventArc::ATTRIBUTE);
}

TEST_F(EventTargetTest, leavingTheTreeLetsTimingModelsUnlinkAndDropsElementRegistrations)
{
    svg::Element* r = element();
    static int s_unlinks;
    s_unlinks = 0;
    auto* const installed = EventTarget::ms_pfnBackunlink; // the timing model's, when linked in
    // The hook erases arcs while the target is going through them, so that walk must not hold on
    // to an arc across the call.
    EventTarget::ms_pfnBackunlink = [](void* timing, svg::Container*, EventTarget* t) {
        ++s_unlinks;
        t->removeArc(Event::BEGIN_EVENT, EventArc::TIMING, timing); // erases its own arcs
        t->removeArc(Event::END_EVENT, EventArc::TIMING, timing);
    };
    int timing = 0, other = 0, handler = 0;
    r->addArc(Event::BEGIN_EVENT, EventArc::TIMING, &timing);
    r->addArc(Event::END_EVENT, EventArc::TIMING, &timing);
    r->addArc(Event::REPEAT_EVENT, EventArc::TIMING, &other);
    r->addArc(Event::CLICK, EventArc::HANDLER, &handler);
    r->enterRenderingTree(nullptr, svg::ClockValue());
    r->leaveRenderingTree(nullptr, svg::ClockValue());
    EventTarget::ms_pfnBackunlink = installed;
    // The begin and end arcs share one model and cause one call, and the repeat arc of the other
    // model causes the second. The hook removes begin and end arcs only, so the repeat arc
    // survives.
    EXPECT_EQ(s_unlinks, 2);         // once per run of arcs of one model
    ASSERT_EQ(r->arcs().size(), 1u); // handler registrations go; the other model keeps its arc
    EXPECT_EQ(r->arcs().begin()->handler, &other);
}

TEST_F(EventTargetTest, withoutAScriptContextNothingIsRootedButRegistrationsStay)
{
    // Undoes part of SetUp to act as if no script engine were present. The rooting hooks stay in
    // place, so a stray call would show in the count.
    EventTarget::ms_pfnScriptContext = nullptr;
    svg::Element* r = element();
    r->enterRenderingTree(nullptr, svg::ClockValue());
    r->addEventListener(nullptr, nullptr, Event::CLICK, object(0x10));
    EXPECT_TRUE(r->hasEventListener(Event::CLICK));
    EXPECT_EQ(roots()[object(0x10)], 0);
    r->leaveRenderingTree(nullptr, svg::ClockValue());
}

TEST_F(EventTargetTest, clearDeletesAttributeListenersAndErasesEverything)
{
    svg::Element* r = element();
    r->setAttributeListener(Event::CLICK, new svg::AttributeListener("a()"), nullptr);
    r->addEventListener(nullptr, cx(), Event::CLICK, object(0x10));
    // The qualified name picks the EventTarget version, whatever a derived class may declare under
    // the same name.
    r->EventTarget::clear();
    EXPECT_TRUE(r->arcs().empty());
}

} // namespace
