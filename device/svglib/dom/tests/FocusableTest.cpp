/*
 * Checks when an element accepts focus and how its focusable and navigation values are parsed,
 * read, written and copied. A minimal element class supplies what Locatable leaves abstract, and
 * the fixture's document holds the root that each test builds. Many calls are qualified with
 * Focusable:: to reach that class's own handling and not an override. Trait calls return 0 on
 * success, 9 for an unknown trait number and 15 for a refused value.
 */
#include "device/svglib/dom/Focusable.h"

#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/XMLDocument.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

namespace {

using namespace svg;

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

// One fixed time for all reads, as nothing here is animated.
const ClockValue kTime(svg::ticks(0));

// The smallest concrete Locatable: it has no bounding box, paints nothing and cannot be
// duplicated, so the tests depend on its attributes and kind alone.
class Item : public Locatable {
public:
    Item(XMLElement* parent, SVGElement kind, Attrs attrs, XMLDocument* doc)
        : Locatable(parent, XMLName(Quark("item"), XMLNamespaces::SVG), map(attrs), kind, doc)
    {
        // Called from this constructor, after the bases are complete. Inside a base constructor,
        // virtual calls would not yet reach the overrides of the classes derived from it.
        parseAttributes();
    }
    XMLElement* duplicate(XMLElement*, XMLDocument*) const override { return nullptr; }
    bool getBoundingBox(const Matrix&, bool, float&, float&, float&, float&, Document*, const ClockValue&) override
    {
        return false;
    }
    void paintWithOpacity(PaintCtx*, Document*, const ClockValue&, float) override {}
    static XMLAttributeMap map(Attrs attrs)
    {
        XMLAttributeMap m;
        // Each name goes into the SVG namespace, which is also the one the tests use when they
        // call parseAttribute directly.
        for (const auto& [n, v] : attrs)
            m.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
        return m;
    }
};

class FocusableTest : public ::testing::Test {
protected:
    // Hands the new item to the document, which then owns it. The returned pointer is for use
    // during the test and must not be deleted.
    Item* root(SVGElement kind, Attrs attrs)
    {
        auto* i = new Item(nullptr, kind, attrs, &m_oDoc);
        m_oDoc.setDocumentElement(i);
        return i;
    }
    XMLDocument m_oDoc;
};

struct AcceptCase {
    SVGElement kind;
    const char* focusable;
    const char* display;
    bool accepts;
};

class FocusableAcceptTest : public FocusableTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(FocusableAcceptTest, acceptsFocusByKindFocusableAndDisplay)
{
    const AcceptCase& c = GetParam();
    // Visibility is hidden in every case, yet some cases accept focus, so hidden elements are not
    // ruled out the way undisplayed ones are.
    Item* i = root(c.kind, {{"focusable", c.focusable}, {"display", c.display}, {"visibility", "hidden"}});
    EXPECT_EQ(i->acceptsFocus(kTime), c.accepts);
}

// With "auto" the kind decides: a link accepts and a rect does not. "true" and "false" override
// the kind, display "none" overrides "true", and the unknown word "yes" counts as "auto".
INSTANTIATE_TEST_SUITE_P(Cases, FocusableAcceptTest,
                         ::testing::Values(AcceptCase{SVG_RECT, "auto", "inline", false},
                                           AcceptCase{SVG_A, "auto", "inline", true},
                                           AcceptCase{SVG_A, "false", "inline", false},
                                           AcceptCase{SVG_CIRCLE, "true", "inline", true},
                                           AcceptCase{SVG_CIRCLE, "true", "none", false},
                                           AcceptCase{SVG_RECT, "yes", "inline", false}));

TEST_F(FocusableTest, aListenerForFocusinMakesAnElementFocusableUnlessAnAncestorIsNotDisplayed)
{
    Item* g = root(SVG_G, {});
    // Created with g as its parent, so it becomes part of the tree and is not deleted here.
    auto* r = new Item(g, SVG_RECT, {}, &m_oDoc);
    EXPECT_FALSE(r->acceptsFocus(kTime));
    int handler = 0;
    // The address is just an identity for the arc. Its presence alone turns an "auto" rect from
    // refusing focus to accepting it.
    r->addArc(Event::DOMFOCUSIN, EventArc::LISTENER, &handler);
    EXPECT_TRUE(r->acceptsFocus(kTime));
    // Changes the parent only. The rect's own display stays as it was, so the refusal that follows
    // must come from looking at the ancestors.
    g->Properties::parseAttribute(XMLName(Quark("display"), XMLNamespaces::SVG), "none", nullptr);
    EXPECT_FALSE(r->acceptsFocus(kTime));
}

TEST_F(FocusableTest, takesAnyFocusableWordAsAutoButRefusesItAsATrait)
{
    // Parsing is lenient and the setter is strict: the attribute "yes" is stored as "auto", while
    // the same word given to trait 10 returns 15.
    Item* i = root(SVG_RECT, {{"focusable", "yes"}, {"focusHighlight", "off"}});
    std::string text;
    EXPECT_EQ(i->Focusable::getStringTrait(10, false, kTime, text), 0);
    EXPECT_EQ(text, "auto");
    EXPECT_TRUE(i->focusHighlight());
    EXPECT_EQ(i->Focusable::setStringTrait(10, "yes", nullptr), 15);
    EXPECT_EQ(i->Focusable::setStringTrait(11, "off", nullptr), 15);
    EXPECT_EQ(i->Focusable::setStringTrait(10, "false", nullptr), 0);
    i->Focusable::getStringTrait(10, false, kTime, text);
    EXPECT_EQ(text, "false");
    EXPECT_EQ(i->Focusable::getStringTrait(12, false, kTime, text), 9);
}

// Tries no attribute, "false" and "true", since a copy must take over the value its source was
// given and not fall back to the default.
TEST_F(FocusableTest, aCopyHasTheFocusableValueItsSourceWasGivenAndItsOwnChanges)
{
    struct Case {
        const char* given; // null: no attribute
        const char* read;
        bool accepts;
    };
    for (const Case& c : {Case{nullptr, "auto", false}, Case{"false", "false", false}, Case{"true", "true", true}}) {
        SCOPED_TRACE(c.given ? c.given : "none");
        XMLDocument doc; // one document a case: it owns the case's element
        Item* i = c.given ? new Item(nullptr, SVG_CIRCLE, {{"focusable", c.given}}, &doc)
                          : new Item(nullptr, SVG_CIRCLE, {}, &doc);
        doc.setDocumentElement(i);
        // The copy is made from the item's Focusable part and is tied to the same element, so kind
        // and display are the same for both.
        Focusable copy(*i, i);
        std::string text;
        EXPECT_EQ(copy.getStringTrait(10, true, kTime, text), 0);
        EXPECT_EQ(text, c.read);
        EXPECT_EQ(copy.acceptsFocus(kTime), c.accepts);
        // Writes the opposite of the current answer, so acceptsFocus must flip for the copy while
        // the source keeps its own.
        EXPECT_EQ(copy.setStringTrait(10, c.accepts ? "false" : "true", nullptr), 0);
        EXPECT_EQ(copy.acceptsFocus(kTime), !c.accepts);
        EXPECT_EQ(i->acceptsFocus(kTime), c.accepts) << "the source keeps its value";
    }
}

TEST_F(FocusableTest, makesTheTenNavigationValuesTogetherOnFirstUse)
{
    Item* i = root(SVG_RECT, {});
    // Starts as "x" to show that reading a value that was never set succeeds and writes an empty
    // text.
    std::string text = "x";
    EXPECT_EQ(i->Focusable::getStringTrait(Focusable::NavLeft, false, kTime, text), 0);
    EXPECT_EQ(text, "");
    // Reading must not create the values, so an element that is merely queried does not pay for
    // them.
    EXPECT_FALSE(i->hasNavigation());
    EXPECT_EQ(i->Focusable::setStringTrait(Focusable::NavLeft, "url(#b)", nullptr), 0);
    EXPECT_TRUE(i->hasNavigation());
    EXPECT_EQ(i->navigation(Focusable::NavLeft, kTime), "url(#b)");
    // Setting one direction creates the others empty, so NavUp can be read at once and does not
    // pick up NavLeft's text.
    EXPECT_EQ(i->navigation(Focusable::NavUp, kTime), "");
}

TEST_F(FocusableTest, parsesNavAttributesAndLeavesUnknownOnesUnhandled)
{
    Item* i = root(SVG_RECT, {{"nav-next", "self"}});
    EXPECT_EQ(i->navigation(Focusable::NavNext, kTime), "self");
    // False tells the caller that the attribute was not taken, so a misspelled direction is not
    // silently stored.
    EXPECT_FALSE(i->Focusable::parseAttribute(XMLName(Quark("nav-sideways"), XMLNamespaces::SVG), "x", nullptr));
}

} // namespace
