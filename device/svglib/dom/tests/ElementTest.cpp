/*
 * Checks how elements are made from names, how they react to attributes, listeners, ids and
 * copying, and when they count as usable. The parameterised factory test runs one row of a name
 * table at a time, and the other tests mostly parse a small document and look at the elements it
 * yields. The document owns the parsed elements, while elements from the factory or from clone are
 * held in unique_ptr. One test installs a static hook on Element and must reset it, because the
 * hook outlives the test.
 */
#include "device/svglib/dom/Element.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/AttributeListener.h"
#include "device/svglib/dom/ElementNames.h"
#include "device/svglib/dom/NakedElement.h"
#include "device/svglib/dom/PlaceholderElement.h"
#include "device/svglib/dom/SVG.h"

#include <gtest/gtest.h>

namespace {

using svg::Element;
using svg::XMLElement;

const char* const kXHTML = "http://www.w3.org/1999/xhtml";

// One row of the factory table. A kind of SVG_NONE means that the name is expected to yield a
// plain element, not a null result.
struct FactoryCase {
    const char* ns; // namespace URI, "" for none
    const char* local;
    svg::SVGElement kind;
};

class FactoryTest : public ::testing::TestWithParam<FactoryCase> {};

// Passes SVG_NONE as the requested kind, so the factory has to work out the kind from local name
// and namespace. The 7 is an arbitrary line number that must come back from line().
TEST_P(FactoryTest, aNameInItsNamespaceGivesItsKind)
{
    const FactoryCase& c = GetParam();
    svg::XMLDocument doc;
    XMLName name(Quark(c.local), Quark(c.ns));
    std::unique_ptr<XMLElement> e(Element::factory(svg::SVG_NONE, name, nullptr, XMLAttributeMap(), &doc, 7));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), c.kind) << c.local;
    EXPECT_EQ(e->name(), name); // the name as written
    // The cast to Element is made only when a kind was expected. For SVG_NONE the test stays with
    // the XMLElement interface.
    if (c.kind != svg::SVG_NONE) {
        EXPECT_EQ(static_cast<Element*>(e.get())->line(), 7);
    }
}

// The rows pin down that both parts of the name count. "rect" gives SVG_RECT in the SVG namespace
// but SVG_NONE in the others tried and without a namespace. Case counts too: "auxCmd" is known and
// "auxcmd" is not. Several names may share a kind, as "video" and "textstream" both give SMIL_REF.
INSTANTIATE_TEST_SUITE_P(
    Names, FactoryTest,
    ::testing::Values(FactoryCase{"http://www.w3.org/2000/svg", "rect", svg::SVG_RECT},
                      FactoryCase{"http://www.w3.org/2000/svg", "foo", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/2000/svg", "auxCmd", svg::SVG_AUXCMD},
                      FactoryCase{"http://www.w3.org/2000/svg", "auxcmd", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/2000/svg", "focusHighlight", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/2000/svg", "screen", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/2000/svg", "listener", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/2000/svg", "font-face", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/2000/svg", "title", svg::SVG_TITLE},
                      FactoryCase{"http://www.w3.org/2001/xml-events", "listener", svg::SVG_LISTENER},
                      FactoryCase{"http://www.w3.org/2001/xml-events", "handler", svg::SVG_NONE},
                      FactoryCase{"http://www.morvanel.com/ns/qov", "screen", svg::SVG_SCREEN},
                      FactoryCase{"http://www.morvanel.com/ns/qov", "multiScreen", svg::SVG_MULTI_SCREEN},
                      FactoryCase{"http://www.morvanel.com/ns/qov", "rect", svg::SVG_NONE},
                      FactoryCase{kXHTML, "canvas", svg::SVG_CANVAS}, FactoryCase{kXHTML, "div", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/ns/SMIL", "video", svg::SMIL_REF},
                      FactoryCase{"http://www.w3.org/ns/SMIL", "textstream", svg::SMIL_REF},
                      FactoryCase{"http://www.w3.org/ns/SMIL", "a", svg::SVG_NONE}, // the SMIL a is plain
                      FactoryCase{"http://www.w3.org/ns/SMIL", "smilText", svg::SVG_NONE},
                      FactoryCase{"http://www.w3.org/ns/SMIL", "head", svg::SMIL_HEAD},
                      FactoryCase{"http://www.w3.org/ns/SMIL", "set", svg::SVG_SET},
                      FactoryCase{"", "rect", svg::SVG_NONE}, FactoryCase{"urn:other", "rect", svg::SVG_NONE}));

TEST(ElementTest, theNameTablesHoldSixtyAndThirtySixNames)
{
    EXPECT_EQ(svg::ElementNames::svgTableSize(), 60);
    EXPECT_EQ(svg::ElementNames::smilTableSize(), 36);
    // This table holds "auxcmd" in lower case although the factory accepts "auxCmd", so its texts
    // cannot stand in for the names that the factory matches.
    EXPECT_STREQ(svg::aElementToString[8], "auxcmd");
    EXPECT_STREQ(svg::aElementToString[76], "a");
    // The result here is the text "nullptr", not a null pointer, so a caller can print it without
    // a check, even for a negative kind.
    EXPECT_STREQ(svg::elementKindName(90), "nullptr");
    EXPECT_STREQ(svg::elementKindName(-1), "nullptr");
}

// A requested kind wins over the name: "whatever" with SVG_G becomes a group.
TEST(ElementTest, anExplicitKindAndAKindBeyondTheTableBothWork)
{
    svg::XMLDocument doc;
    XMLName name(Quark("whatever"), XMLNamespaces::SVG);
    std::unique_ptr<XMLElement> g(Element::factory(svg::SVG_G, name, nullptr, XMLAttributeMap(), &doc, 1));
    EXPECT_EQ(g->kind(), svg::SVG_G);
    // A kind of 200 still gives an element, which falls back to SVG_NONE instead of indexing past
    // a table or returning null.
    std::unique_ptr<XMLElement> beyond(
        Element::factory(static_cast<svg::SVGElement>(200), name, nullptr, XMLAttributeMap(), &doc, 1));
    EXPECT_EQ(beyond->kind(), svg::SVG_NONE);
}

// Both attribute orders are tried because a parser that let the last attribute win would pass one
// text and fail the other.
TEST(ElementTest, xmlIdBeatsIdWhateverTheOrder)
{
    for (const char* text : {"<svg><rect id='a' xml:id='b'/></svg>", "<svg><rect xml:id='b' id='a'/></svg>"}) {
        svg::XMLDocument doc;
        ASSERT_TRUE(domtest::parseText(doc, text));
        XMLElement* r = domtest::child(doc.documentElement(), 0);
        EXPECT_EQ(r->id(), "b") << text;
        // The losing id must not be left in the document's index, or a lookup of "a" would still
        // find the rect.
        EXPECT_EQ(doc.getElementById("a"), nullptr) << text;
        EXPECT_EQ(doc.getElementById("b"), r) << text;
    }
}

// The comparison is case-sensitive and does not trim: "TRUE" and " true" both read as false.
TEST(ElementTest, externalResourcesRequiredIsTrueOnlyForExactlyTrue)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc,
                                   "<svg><g externalResourcesRequired='true'/><g externalResourcesRequired='TRUE'/>"
                                   "<g externalResourcesRequired=' true'/></svg>"));
    const bool expected[] = {true, false, false};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(static_cast<Element*>(domtest::child(doc.documentElement(), i))->externalResourcesRequired(),
                  expected[i]);
}

// Counts the click arcs that come from an attribute. Listeners added through addEventListener have
// another kind and are left out, so an element with both still gives 1.
size_t clickArcs(const Element* e)
{
    size_t n = 0;
    for (const auto& arc : e->arcs())
        n += arc.type == svg::Event::CLICK && arc.kind == svg::EventArc::ATTRIBUTE;
    return n;
}

TEST(ElementTest, anEventAttributeKeepsOneListenerAndAnEmptyValueRemovesIt)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, "<svg><rect onclick='a()' onload='b()' onSVGLoad='c()'/></svg>"));
    auto* r = static_cast<Element*>(domtest::child(doc.documentElement(), 0));
    XMLName onclick = domtest::svgName("onclick");
    EXPECT_EQ(clickArcs(r), 1u);
    ASSERT_TRUE(r->attributeArc(svg::Event::LOAD)); // onload listens for load, not SVGLoad
    EXPECT_FALSE(r->attributeArc(svg::Event::SVGLOAD));
    EXPECT_TRUE(r->attributeArc(svg::Event::LOAD)->attributeListener()->dirty());
    // An empty value removes the arc instead of storing an empty script, so the count drops from 1
    // to 0.
    r->setAttributeNS(onclick, "", svg::ClockValue());
    EXPECT_EQ(clickArcs(r), 0u);
    r->setAttributeNS(onclick, "x()", svg::ClockValue());
    // The second value replaces the first. The count stays at 1 and the script is "y()", so one
    // click cannot run both handlers.
    r->setAttributeNS(onclick, "y()", svg::ClockValue());
    EXPECT_EQ(clickArcs(r), 1u);
    EXPECT_EQ(r->attributeArc(svg::Event::CLICK)->attributeListener()->script(), "y()");
}

TEST(ElementTest, aCopyTakesItsAttributeListenersButNotScriptRegistrations)
{
    svg::XMLDocument doc, other;
    ASSERT_TRUE(domtest::parseText(doc, "<svg><rect id='r' onclick='go()' externalResourcesRequired='true'/></svg>"));
    auto* r = static_cast<Element*>(doc.getElementById("r"));
    // 0x10 is a made-up handle that serves as an identity. The test passes no script context and
    // never reads through the pointer.
    r->addEventListener(nullptr, nullptr, svg::Event::CLICK, reinterpret_cast<svg::ScriptRef*>(0x10));
    // The clone goes into another document and gets no parent, which is why the id lookup and the
    // registration are checked separately below.
    std::unique_ptr<svg::XMLNode> copy(r->clone(nullptr, true, &other, nullptr));
    auto* c = static_cast<Element*>(static_cast<XMLElement*>(copy.get()));
    EXPECT_EQ(c->kind(), svg::SVG_RECT);
    EXPECT_TRUE(c->externalResourcesRequired());
    EXPECT_EQ(clickArcs(c), 1u);
    EXPECT_FALSE(c->hasEventListener(svg::Event::CLICK));
    EXPECT_EQ(other.getElementById("r"), nullptr); // not in other's tree
    // The id is registered with the new document although getElementById does not return the copy,
    // since that lookup passes over elements outside the tree.
    EXPECT_TRUE(c->idRegistered());
    // Takes the entry out while the copy is still alive. Locals die in reverse order, so the copy
    // goes before the document that indexes it.
    other.removeElementId("r", c);
}

// Trait calls report through their return value: 0 is success, and 9 comes back here for a wrong
// value type or an unknown trait number.
TEST(ElementTest, theIdTraitReadsAndWritesTheIdAndAShadowCopyIgnoresWrites)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, "<svg><rect id='r'/><g/></svg>"));
    auto* r = static_cast<Element*>(doc.getElementById("r"));
    // The id trait is found under both the SVG and the XML namespace, with the same number and
    // flags.
    for (const Quark& ns : {XMLNamespaces::SVG, XMLNamespaces::XML}) {
        svg::TraitAccess::TraitInfo info;
        ASSERT_TRUE(r->lookupTrait(XMLName(XML::ID, ns), info));
        EXPECT_EQ(info.id, 0);
        EXPECT_EQ(info.flags, 0x2u);
        std::string value;
        EXPECT_EQ(info.proxy->getStringTrait(info.object, info.id, false, svg::ClockValue(), value), 0);
        EXPECT_EQ(value, "r");
        float f;
        EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, false, svg::ClockValue(), f), 9);
    }
    // A failed lookup must leave the caller's structure alone, so proxy keeps its initial null.
    svg::TraitAccess::TraitInfo untouched;
    EXPECT_FALSE(r->lookupTrait(XMLName(XML::ID, XMLNamespaces::XLINK), untouched));
    EXPECT_EQ(untouched.proxy, nullptr);

    auto* g = static_cast<Element*>(domtest::child(doc.documentElement(), 1));
    // Filled beforehand, so the test can tell an empty id being written from the output being left
    // untouched.
    std::string value = "x";
    EXPECT_EQ(g->getStringTrait(0, false, svg::ClockValue(), value), 0);
    EXPECT_EQ(value, "");
    EXPECT_EQ(g->getStringTrait(1, false, svg::ClockValue(), value), 9);
    // Writing the trait must also update the document's index, as the lookup on the next line
    // shows.
    EXPECT_EQ(g->setStringTrait(0, "g2", &doc), 0);
    EXPECT_EQ(doc.getElementById("g2"), g);

    // With a source set, the setter still returns 0 but the id stays "g2". Code that needs to know
    // whether a write took effect cannot rely on the return value.
    g->setSource(r, nullptr); // as a shadow copy
    EXPECT_EQ(g->setStringTrait(0, "g3", &doc), 0);
    EXPECT_EQ(g->id(), "g2");
    EXPECT_FALSE(g->parseAttribute(XMLName(XML::ID, XMLNamespaces::SVG), "g4"));
    g->setSource(nullptr, nullptr);
}

TEST(ElementTest, okFollowsTheConditionsAndTheSwitchSelection)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, "<svg><switch><g id='one'/><g id='two'/></switch><g id='free'/></svg>"));
    auto* one = static_cast<Element*>(doc.getElementById("one"));
    auto* two = static_cast<Element*>(doc.getElementById("two"));
    auto* free = static_cast<Element*>(doc.getElementById("free"));
    EXPECT_TRUE(free->ok(nullptr));
    free->setConditionsMatched(false);
    EXPECT_FALSE(free->ok(nullptr));
    // Static because the hook is a plain function pointer, so its lambda cannot capture. The value
    // is assigned separately since a static initializer runs once, and a repeated run of the test
    // would keep an element of an earlier document.
    static const Element* s_selected;
    s_selected = one;
    Element::ms_pfnSwitchSelected = [](const Element*) {
        return static_cast<svg::XMLNode*>(const_cast<Element*>(s_selected));
    };
    EXPECT_TRUE(one->ok(nullptr));
    EXPECT_FALSE(two->ok(nullptr));
    // The hook is shared by all elements, so it is cleared before later tests call ok().
    Element::ms_pfnSwitchSelected = nullptr;
}

TEST(ElementTest, aConstructorThatThrowsLeavesNoChildBehind)
{
    // Throws after the base constructor has finished. C++ then runs the base destructors, and
    // these have to undo any link to the parent.
    struct Throwing : svg::PlaceholderElement {
        Throwing(XMLElement* parent)
            : PlaceholderElement(parent, domtest::svgName("g"), XMLAttributeMap(), svg::SVG_G, parent->document())
        {
            throw std::runtime_error("no");
        }
    };
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, "<svg><rect/></svg>"));
    XMLElement* root = doc.documentElement();
    svg::XMLNode* only = root->firstChild();
    EXPECT_THROW(new Throwing(root), std::runtime_error);
    EXPECT_EQ(root->firstChild(), only);
    EXPECT_EQ(root->lastChild(), only);
    // The sibling link is checked as well as the two ends, because a pointer left there would lead
    // to freed memory.
    EXPECT_EQ(only->rawNextSibling(), nullptr);
}

} // namespace
