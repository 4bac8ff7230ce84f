/*
 * Checks that svg::XMLDocument keeps its id registry, its document order and the life of its nodes
 * in step with edits. Tests parse a short text, change the tree through insertBefore, removeChild,
 * setId or clone, and ask the document again after a step. An id lookup answers with the holder
 * that comes first in the tree, so moving or removing an element can change the answer for an id
 * nobody touched. The last two tests use script wrappers, which keep a removed node or a whole
 * document alive.
 */
#include "device/svglib/dom/XMLDocument.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/XMLElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using domtest::parseText;
using svg::XMLElement;

const svg::ClockValue kTime;

// Creates the rect for doc but does not put it into the tree. Until the caller inserts it, a
// lookup of its id does not find it.
XMLElement* makeRect(svg::XMLDocument& doc, const char* id)
{
    XMLAttributeMap attributes;
    attributes.set(XMLName(Quark("id"), XMLNamespaces::SVG), id);
    return svg::Element::factory(svg::SVG_NONE, domtest::svgName("rect"), nullptr, attributes, &doc, 1);
}

TEST(XMLDocumentTest, theEarliestElementInDocumentOrderOwnsADuplicateId)
{
    svg::XMLDocument doc;
    // The widths tell the two holders apart. The nested rect comes first in document order
    // although it lies deeper than the other.
    ASSERT_TRUE(parseText(doc, "<svg><g><rect id='dup' width='1'/></g><rect id='dup' width='2'/></svg>"));
    XMLElement* root = doc.documentElement();
    XMLElement* first = doc.getElementById("dup");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->getAttributeNS(domtest::svgName("width")), "1");

    // A later insertion in front of both wins; removing it uncovers the next one.
    XMLElement* front = makeRect(doc, "dup");
    EXPECT_EQ(doc.getElementById("dup"), first); // not in the tree yet
    ASSERT_EQ(root->insertBefore(front, root->firstChild(), nullptr, kTime), 0);
    EXPECT_EQ(doc.getElementById("dup"), front);
    ASSERT_EQ(root->removeChild(front, nullptr, kTime), 0);
    EXPECT_EQ(doc.getElementById("dup"), first);
    // The rect sits inside the g, so it must be removed through its own parent and not through the
    // root.
    ASSERT_EQ(first->parent()->removeChild(first, nullptr, kTime), 0);
    XMLElement* second = doc.getElementById("dup");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->getAttributeNS(domtest::svgName("width")), "2");
}

// An id held by several elements: whichever registration goes, the others stay found, and an
// element registered again under its own id is still one registration.
TEST(XMLDocumentTest, theRegistryKeepsEveryOtherHolderOfAnIdWhicheverGoes)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='a' class='1'/><g id='a' class='2'/><g id='a' class='3'/>"
                               "<g id='b'/></svg>"));
    XMLElement* root = doc.documentElement();
    // Indexes 0 to 2 are the holders of 'a' and index 3 is 'b'. The pointers are collected before
    // any edit, and those of removed elements are not followed afterwards.
    std::vector<XMLElement*> a;
    for (svg::XMLNode* n = root->firstChild(); n; n = n->rawNextSibling())
        a.push_back(static_cast<XMLElement*>(n));
    ASSERT_EQ(a.size(), 4u);
    XMLElement* b = a[3];

    a[1]->setId("a", &doc); // again: still one registration
    EXPECT_EQ(doc.getElementById("a"), a[0]);
    ASSERT_EQ(root->removeChild(a[0], nullptr, kTime), 0); // the first registered goes
    EXPECT_EQ(doc.getElementById("a"), a[1]);
    // Renaming the first remaining holder takes it out of 'a' and into 'c' in one step, which
    // uncovers a[2] for 'a'.
    a[1]->setId("c", &doc);
    EXPECT_EQ(doc.getElementById("c"), a[1]);
    EXPECT_EQ(doc.getElementById("a"), a[2]);
    ASSERT_EQ(root->removeChild(a[2], nullptr, kTime), 0);
    EXPECT_EQ(doc.getElementById("a"), nullptr);
    // By now nobody holds 'a'. Renaming back has to create the registration again and also drop
    // the one under 'c'.
    a[1]->setId("a", &doc);
    EXPECT_EQ(doc.getElementById("a"), a[1]);
    EXPECT_EQ(doc.getElementById("c"), nullptr);
    EXPECT_EQ(doc.getElementById("b"), b);

    // A copy into another document registers there only; freeing it leaves the source's ids.
    {
        // The block ends the copy's life before the checks on doc that follow. A copy that
        // unregistered its ids from the wrong document would be noticed there.
        svg::XMLDocument other;
        other.setDocumentElement(static_cast<XMLElement*>(root->clone(nullptr, true, &other, nullptr)));
        XMLElement* copyOfB = other.getElementById("b");
        ASSERT_TRUE(copyOfB);
        EXPECT_NE(copyOfB, b);
        EXPECT_EQ(copyOfB->parent(), other.documentElement());
        ASSERT_TRUE(other.getElementById("a"));
        // The copy was taken when a[1] was the only holder of 'a' in the source, so any element
        // found here must be its double.
        EXPECT_NE(other.getElementById("a"), a[1]);
    }
    EXPECT_EQ(doc.getElementById("a"), a[1]);
    EXPECT_EQ(doc.getElementById("b"), b);
}

TEST(XMLDocumentTest, idsThatAreNoNCNameOrSuppressedAreNotRegistered)
{
    svg::XMLDocument doc;
    // An NCName cannot begin with a digit, so '1st' stays out of the registry. The xml:id counts
    // even on an element with an unknown name.
    ASSERT_TRUE(parseText(doc, "<svg><rect id='1st'/><rect id='ok'/><foo xml:id='plain'/></svg>"));
    EXPECT_EQ(doc.getElementById("1st"), nullptr);
    XMLElement* bad = static_cast<XMLElement*>(doc.documentElement()->firstChild());
    EXPECT_EQ(bad->id(), "1st"); // kept as text
    EXPECT_FALSE(bad->idRegistered());
    EXPECT_TRUE(doc.getElementById("ok"));
    EXPECT_TRUE(doc.getElementById("plain"));
    // An empty id and a null element are refused with false, so callers can pass either without a
    // check of their own.
    EXPECT_FALSE(doc.addElementId("", bad));
    EXPECT_FALSE(doc.addElementId("x", nullptr));
    // The same call is made with suppression on and off, so the flag alone decides the result. It
    // has to be switched back before ids can be registered again.
    doc.setSuppressIds(true);
    EXPECT_FALSE(doc.addElementId("x", bad));
    doc.setSuppressIds(false);
    EXPECT_TRUE(doc.addElementId("x", bad));
    EXPECT_TRUE(doc.addElementId("x", bad)); // once only
    // One removal is enough after two successful adds, which shows that the second add made no
    // second registration.
    doc.removeElementId("x", bad);
    EXPECT_EQ(doc.getElementById("x"), nullptr);
}

TEST(XMLDocumentTest, settingAnIdMovesTheRegistration)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><rect id='a'/></svg>"));
    XMLElement* r = doc.getElementById("a");
    r->setId("b", &doc);
    EXPECT_EQ(doc.getElementById("a"), nullptr);
    EXPECT_EQ(doc.getElementById("b"), r);
}

TEST(XMLDocumentTest, documentOrderComparesAncestorsSiblingsAndTheRoot)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='a'><rect id='a1'/></g><g id='b'><rect id='b1'/></g></svg>"));
    XMLElement* root = doc.documentElement();
    XMLElement* a = doc.getElementById("a");
    XMLElement* a1 = doc.getElementById("a1");
    XMLElement* b1 = doc.getElementById("b1");
    // An ancestor sorts before its descendants, and null sorts before the root. Elements with
    // different parents are ordered by the branches they lie in: a1 comes before b1 because a
    // comes before b.
    struct Case {
        const svg::XMLNode *x, *y;
        int sign;
    } cases[] = {
        {root, root, 0}, {root, a1, -1}, {a1, root, 1},       {a, a1, -1},        {a1, a, 1},
        {a1, b1, -1},    {b1, a, 1},     {nullptr, root, -1}, {root, nullptr, 1},
    };
    for (const Case& c : cases) {
        int r = doc.compare(c.x, c.y);
        // Reduces the result to -1, 0 or 1, so compare() is free to return any size of number.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

// Ten thousands of siblings cost n log n to order and to register under one id; the walks these
// replace made such a document run for minutes (the test's bound is that it finishes).
TEST(XMLDocumentTest, manySiblingsOrderAndShareAnIdWithoutQuadraticWalks)
{
    constexpr int kSiblings = 40000;
    std::string text = "<svg>";
    for (int i = 0; i < kSiblings; ++i)
        text += "<g id='a'/>";
    text += "</svg>";
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, text));
    XMLElement* root = doc.documentElement();
    std::vector<const svg::XMLNode*> order;
    for (const svg::XMLNode* n = root->firstChild(); n; n = n->rawNextSibling())
        order.push_back(n);
    ASSERT_EQ(order.size(), size_t(kSiblings));
    EXPECT_EQ(doc.getElementById("a"), order.front());

    // Starts from the exact reverse, so an order that comes out right cannot be left over from the
    // input.
    std::vector<const svg::XMLNode*> shuffled(order.rbegin(), order.rend());
    std::stable_sort(shuffled.begin(), shuffled.end(),
                     [&](const svg::XMLNode* a, const svg::XMLNode* b) { return doc.compare(a, b) < 0; });
    EXPECT_TRUE(shuffled == order);

    // An edit renumbers: a node moved to the front sorts first, the old first one second.
    auto* last = const_cast<svg::XMLNode*>(order.back());
    // Moves a node that is still in the tree; it need not be removed first. Any stored order
    // numbers are out of date from here on.
    ASSERT_EQ(root->insertBefore(last, root->firstChild(), nullptr, kTime), 0);
    EXPECT_LT(doc.compare(last, order.front()), 0);
    EXPECT_GT(doc.compare(order[1], order.front()), 0);
    // All the siblings share the id, so the move changes the owner as well, and the removal below
    // gives it back to the old first node.
    EXPECT_EQ(doc.getElementById("a"), last);
    ASSERT_EQ(root->removeChild(last, nullptr, kTime), 0);
    EXPECT_EQ(doc.getElementById("a"), order.front());
}

TEST(XMLDocumentTest, clearFreesTreeDetachedNodesAndRegistry)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='g'/><rect id='r'/></svg>"));
    XMLElement* g = doc.getElementById("g");
    // A non-null wrapper marks g as held by a script, so its removal puts it among the detached
    // nodes, where clear() has to find it. The value points to no real object and must not be
    // followed.
    g->setScriptObject(reinterpret_cast<svg::ScriptRef*>(0x1));
    ASSERT_EQ(doc.documentElement()->removeChild(g, nullptr, kTime), 0);
    EXPECT_EQ(doc.detachedNodes().size(), 1u);
    doc.clear();
    EXPECT_EQ(doc.documentElement(), nullptr);
    EXPECT_TRUE(doc.detachedNodes().empty());
    EXPECT_EQ(doc.getElementById("r"), nullptr);
}

TEST(XMLDocumentTest, aDocumentOnlyAScriptHeldGoesWithItsLastWrapper)
{
    // Created with new and never deleted here, because the document frees itself when its last
    // wrapper goes. A local variable would be destroyed a second time at the end of the scope.
    auto* doc = new svg::XMLDocument;
    ASSERT_TRUE(parseText(*doc, "<svg><rect id='r'/></svg>"));
    doc->setScriptObject(reinterpret_cast<svg::ScriptRef*>(0x1));
    doc->getElementById("r")->setScriptObject(reinterpret_cast<svg::ScriptRef*>(0x2));
    doc->unlink(); // the document's wrapper went; an element's wrapper still holds it
    ASSERT_TRUE(doc->documentElement());
    // Neither doc nor the rect may be used after this call. The order matters: the document's own
    // wrapper went first, so this one is the last.
    doc->getElementById("r")->unlink(); // frees the document; the sanitizer build checks it
}

} // namespace
