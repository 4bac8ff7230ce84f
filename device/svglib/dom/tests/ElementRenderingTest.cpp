/*
 * Checks how elements enter and leave the rendering tree and what depends on it: load events,
 * focus, copies made by use() and the search for event handlers. Tests open a small markup in the
 * fixture's Runtime, find elements by id and, where events matter, read the ScriptStandIn's calls
 * back as strings such as load@a1. Entry tests first take elements out of the rendering tree, so
 * that listeners or hooks are in place before the entry being tested. The document holds the root
 * and cursor of a running entry walk, which removals and nested entries must respect.
 */
#include "device/svglib/dom/Element.h"

#include "RuntimeTestSupport.h"

#include <gtest/gtest.h>

namespace {

using rttest::Runtime;
using rttest::ScriptStandIn;
using svg::Event;
using Strings = std::vector<std::string>;

class ElementRenderingTest : public ::testing::Test {
protected:
    // Looks the id up afresh on each call, so it gives null once the element has been removed from
    // the document.
    svg::Element* el(const char* id) { return rt.doc()->byId(id); }
    svg::ClockValue t0{svg::ClockValue::Resolved, svg::ticks{0}};

    ScriptStandIn script;
    Runtime rt;
};

// A document whose elements carry attribute listeners gets its load events children first, and
// each element's load dispatched mark only after both events.
TEST_F(ElementRenderingTest, loadEventsRunChildrenFirstOnceEachOnTheElementsOwnRegistrations)
{
    ASSERT_TRUE(rt.open(R"(<svg xmlns='http://www.w3.org/2000/svg' id='root'>
        <g id='a'><rect id='a1'/><rect id='a2'/></g><g id='b'/></svg>)"));
    svg::Element* root = el("root");
    root->leaveRenderingTreeRecursive(rt.doc(), t0);
    for (const char* id : {"root", "a", "a1", "a2", "b"}) {
        script.listen(el(id), rt.doc(), Event::LOAD);
        script.listen(el(id), rt.doc(), Event::SVGLOAD);
    }
    root->enterRenderingTreeRecursive(rt.doc(), t0);
    EXPECT_EQ(script.trace(),
              (Strings{"load@a1", "SVGLoad@a1", "load@a2", "SVGLoad@a2", "load@a", "SVGLoad@a", "load@b",
                       "SVGLoad@b", "load@root", "SVGLoad@root"}));
    EXPECT_TRUE(el("a1")->loadDispatched());
    script.calls.clear();
    // The trace was cleared, and each element is already marked as dispatched, so a second load
    // must send nothing.
    root->load(rt.doc(), t0);
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(ElementRenderingTest, aLoadListenerThatRemovesItsOwnInsertedElementStopsTheLoadWalk)
{
    ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg' id='root'><g id='box'><rect id='r'/></g></svg>"));
    svg::Element* box = el("box");
    svg::Element* r = el("r");
    box->setScriptObject(reinterpret_cast<svg::ScriptRef*>(0x77)); // a script holds it, as the remover would
    box->parent()->removeChildFromTree(box); // detached, kept by the document
    box->leaveRenderingTreeRecursive(rt.doc(), t0);
    script.listen(r, rt.doc(), Event::LOAD);
    // Runs while box's own load event is being delivered, after its child r has had its event.
    script.listen(box, rt.doc(), Event::LOAD, [&](Event* e) {
        box->parent()->removeChild(box, rt.doc(), e->time());
    });
    script.listen(box, rt.doc(), Event::SVGLOAD);
    rt.doc()->documentElement()->insertBefore(box, nullptr, rt.doc(), t0);
    // The removal cuts the sequence between box's two events: SVGLoad is never sent to it, and the
    // dispatched mark, set only after both, stays off.
    EXPECT_EQ(script.trace(), (Strings{"load@r", "load@box"}));
    EXPECT_FALSE(box->loadDispatched());
}

TEST_F(ElementRenderingTest, anEntryWalkSurvivesTheRemovalOfTheElementItIsEntering)
{
    ASSERT_TRUE(rt.open(R"(<svg xmlns='http://www.w3.org/2000/svg' id='root'>
        <switch id='s'><g id='a'/><g id='b'><rect id='b1'/></g><g id='c'/></switch></svg>)"));
    svg::Element* root = el("root");
    root->leaveRenderingTreeRecursive(rt.doc(), t0);
    // The switch is told of every child that enters; when b enters, it is removed, as a script
    // run on entry might do.
    static svg::Element* s_b;
    // The hook's lambda captures nothing, so what it needs lives in statics, which are assigned
    // again on every run.
    static svg::Container* s_doc;
    static int s_calls;
    s_b = el("b");
    s_b->setScriptObject(reinterpret_cast<svg::ScriptRef*>(0x77)); // the remover keeps it alive
    s_doc = rt.doc();
    s_calls = 0;
    svg::Element::ms_pfnSwitchResolve = [](svg::Element*) {
        // The calls come in child order, a then b then c, so the second one falls while the walk
        // stands on b. That c still enters shows that the walk found its way on from a removed
        // element.
        if (++s_calls == 2)
            s_b->parent()->removeChild(s_b, s_doc, svg::ClockValue(svg::ticks{0}));
    };
    root->enterRenderingTreeRecursive(rt.doc(), t0);
    // The hook is a static member shared by all elements, so leaving it set would affect later
    // tests.
    svg::Element::ms_pfnSwitchResolve = nullptr;
    EXPECT_TRUE(el("a")->inRenderingTree());
    EXPECT_TRUE(el("c")->inRenderingTree());
    EXPECT_EQ(el("b"), nullptr);
    EXPECT_FALSE(s_b->inRenderingTree());
    EXPECT_EQ(rt.doc()->m_pEntryWalkRoot, nullptr);
    EXPECT_EQ(rt.doc()->m_pEntryWalkCursor, nullptr);
}

TEST_F(ElementRenderingTest, enteringASubtreeThatAnOuterWalkHasNotReachedYetIsLeftToThatWalk)
{
    ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg' id='root'><g id='a'/><g id='b'/></svg>"));
    svg::Element* root = el("root");
    root->leaveRenderingTreeRecursive(rt.doc(), t0);
    // Imitates an outer walk from root that has got as far as a; b comes later in document order,
    // so entering it now must do nothing and leave the cursor alone.
    rt.doc()->m_pEntryWalkRoot = root;
    rt.doc()->m_pEntryWalkCursor = el("a");
    el("b")->enterRenderingTreeRecursive(rt.doc(), t0);
    EXPECT_FALSE(el("b")->inRenderingTree());
    EXPECT_EQ(rt.doc()->m_pEntryWalkCursor, el("a"));
    // No real walk is running to reset these, so the test does it before the document is torn
    // down.
    rt.doc()->m_pEntryWalkRoot = rt.doc()->m_pEntryWalkCursor = nullptr;
}

TEST_F(ElementRenderingTest, theFocusedElementLeavingTheTreeLeavesNoFocusAndSendsNoFocusout)
{
    ASSERT_TRUE(rt.open("<svg xmlns='http://www.w3.org/2000/svg'><rect id='f'/></svg>"));
    rt.doc()->setFocusedElement(el("f"));
    script.listen(el("f"), rt.doc(), Event::DOMFOCUSOUT);
    // Listening on the document too catches an event that reaches it without passing the element.
    script.listen(rt.doc(), rt.doc(), Event::DOMFOCUSOUT);
    svg::Element* f = el("f");
    f->parent()->removeChild(f, rt.doc(), t0);
    EXPECT_EQ(rt.doc()->focusedElement(), nullptr);
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(ElementRenderingTest, onlyGraphicElementsTbreakAndTspanCanBeCopied)
{
    ASSERT_TRUE(rt.open(R"(<svg xmlns='http://www.w3.org/2000/svg' xmlns:f='urn:foo'>
        <title id='t'>x</title><tspan id='s'>word<tbreak id='tb'/><f:foo/></tspan></svg>)"));
    EXPECT_EQ(el("t")->use(nullptr, nullptr), nullptr);
    svg::Element* copy = el("s")->use(nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->source(), el("s"));
    // The copy carries the id text but is not registered under it, so looking up "s" still finds
    // the source.
    EXPECT_TRUE(copy->id() == "s" && !copy->idRegistered());
    EXPECT_EQ(el("s")->instances().size(), 1u);
    // The text stays (a tspan keeps text), the tbreak is copied, the foreign element is not.
    std::string text;
    copy->getTextContent(text, false);
    EXPECT_EQ(text, "word");
    ASSERT_NE(copy->firstChild(), nullptr);
    ASSERT_NE(copy->firstChild()->rawNextSibling(), nullptr);
    // Exactly two children, the text and the tbreak copy; a copied foreign element would be a
    // third.
    EXPECT_EQ(copy->firstChild()->rawNextSibling()->rawNextSibling(), nullptr);
    EXPECT_EQ(el("tb")->instances().size(), 1u);
    EXPECT_EQ(rt.doc()->getElementById("s"), el("s"));
    // The test owns the copy: it is taken off its source's list before being deleted. The tbreak
    // has an instance entry of its own, cleared last so that it does not outlive the copied child.
    el("s")->removeInstance(copy);
    EXPECT_EQ(el("s")->instances().size(), 0u);
    copy->clear();
    delete copy;
    el("tb")->instances().clear();
}

TEST_F(ElementRenderingTest, hasHandlerForClimbsEngineAncestorsAndStopsAtAPlainElement)
{
    ASSERT_TRUE(rt.open(R"(<svg xmlns='http://www.w3.org/2000/svg' xmlns:f='urn:foo'>
        <g id='g' onclick='x()'><rect id='r'/><f:foo><rect id='inside'/></f:foo></g></svg>)"));
    // r finds the click handler on g, but not one for another event type. The inner rect's parent
    // is a plain element, which ends the climb before g is reached.
    EXPECT_TRUE(el("r")->hasHandlerFor(Event::CLICK));
    EXPECT_FALSE(el("r")->hasHandlerFor(Event::MOUSEUP));
    EXPECT_FALSE(el("inside")->hasHandlerFor(Event::CLICK));
}

} // namespace
