/*
 * Checks how an element tree reacts to edits: error codes, parent and sibling links, revision
 * counters, id lookup, text content, base addresses and printed paths. Each test builds its own
 * document from markup with parseText, finds nodes by id or child index, makes its edit and looks
 * at what the document then reports. The set of detached nodes tells whether a removed subtree was
 * kept or freed, so a pointer into a removed part is usable only while something in that part is
 * held.
 */
#include "device/svglib/dom/XMLElement.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Element.h"

#include <gtest/gtest.h>

namespace {

using domtest::child;
using domtest::parseText;
using svg::XMLElement;

// One default-constructed clock value serves the edits here; nothing checked depends on the time.
const svg::ClockValue kTime;

// A bad insertion has to be recognised before the first link changes, so the codes are checked
// together with the revision and the links.
TEST(XMLElementTest, badInsertionsAnswerTheirDOMCodesAndChangeNothing)
{
    svg::XMLDocument doc, other;
    ASSERT_TRUE(parseText(doc, "<svg><g id='outer'><g id='inner'/></g><rect id='r'/></svg>"));
    ASSERT_TRUE(parseText(other, "<svg><rect id='foreign'/></svg>"));
    XMLElement* outer = doc.getElementById("outer");
    XMLElement* inner = doc.getElementById("inner");
    XMLElement* rect = doc.getElementById("r");
    uint32_t before = doc.structureRevision();

    // In the third row `inner` has no children, so the reference is `rect` itself: node and
    // reference are equal, but `outer` is not their parent, and the answer is NOT_FOUND_ERR
    // instead of the success that the next test expects.
    struct Case {
        const char* what;
        XMLElement* parent;
        svg::XMLNode* child;
        svg::XMLNode* ref;
        int code;
    } cases[] = {
        {"into its own descendant", inner, outer, nullptr, XMLElement::HIERARCHY_REQUEST_ERR},
        {"into itself", outer, outer, nullptr, XMLElement::HIERARCHY_REQUEST_ERR},
        {"before a child of another parent", outer, rect, inner->firstChild() ? inner->firstChild() : rect,
         XMLElement::NOT_FOUND_ERR},
        {"a node of another document", outer, other.getElementById("foreign"), nullptr, XMLElement::WRONG_DOCUMENT_ERR},
        {"a node of another document into its own descendant", inner, other.documentElement(), nullptr,
         XMLElement::WRONG_DOCUMENT_ERR},
    };
    // The rows share one tree, so a row that changed it would give the later rows a different
    // start.
    for (const Case& c : cases)
        EXPECT_EQ(c.parent->insertBefore(c.child, c.ref, nullptr, kTime), c.code) << c.what;
    EXPECT_EQ(doc.structureRevision(), before);
    EXPECT_EQ(inner->parent(), outer);
    EXPECT_EQ(rect->parent(), doc.documentElement());
    EXPECT_EQ(rect->rawNextSibling(), nullptr);
    // `inner` is a grandchild of the root; removeChild accepts direct children only.
    EXPECT_EQ(doc.documentElement()->removeChild(inner, nullptr, kTime), XMLElement::NOT_FOUND_ERR);
}

// Taking `b` out first would lose the very position it is to go to, so the call must notice this
// case and return 0 with the revision unmoved.
TEST(XMLElementTest, insertingANodeBeforeItselfSucceedsWithoutChange)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><rect id='a'/><rect id='b'/></svg>"));
    XMLElement* b = doc.getElementById("b");
    uint32_t before = doc.structureRevision();
    EXPECT_EQ(doc.documentElement()->insertBefore(b, b, nullptr, kTime), 0);
    EXPECT_EQ(doc.structureRevision(), before);
    EXPECT_EQ(doc.getElementById("a")->rawNextSibling(), b);
}

TEST(XMLElementTest, movingANodeInsideAnUnheldDocumentKeepsTheDocument)
{
    // The old parent of a moved node lies in the tree: collecting it must not free the document.
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='from'><rect id='r'/></g><g id='to'/></svg>"));
    XMLElement* r = doc.getElementById("r");
    // A null reference appends. `r` leaves `from` within the same call, without a removeChild
    // before it.
    EXPECT_EQ(doc.getElementById("to")->insertBefore(r, nullptr, nullptr, kTime), 0);
    ASSERT_TRUE(doc.documentElement());
    EXPECT_EQ(r->parent(), doc.getElementById("to"));
    EXPECT_EQ(doc.getElementById("from")->firstChild(), nullptr);
    // A move leaves nothing detached: `from` is empty now but still in the tree.
    EXPECT_TRUE(doc.detachedNodes().empty());
}

TEST(XMLElementTest, removingAnUnheldElementFreesItAndAHeldDescendantKeepsItDetached)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='a'><rect id='held'/></g><g id='b'/></svg>"));
    XMLElement* root = doc.documentElement();
    // Nothing in `b` has a script object, so the removal frees it and its pointer must not be used
    // afterwards.
    EXPECT_EQ(root->removeChild(doc.getElementById("b"), nullptr, kTime), 0);
    EXPECT_TRUE(doc.detachedNodes().empty());
    EXPECT_EQ(doc.getElementById("b"), nullptr);

    XMLElement* a = doc.getElementById("a");
    // Both pointers are fetched before the removal, since a lookup by id does not reach into a
    // detached subtree.
    XMLElement* held = doc.getElementById("held");
    // A marker, not an object: it only has to be non-null and must never be dereferenced.
    auto* wrapper = reinterpret_cast<svg::ScriptRef*>(0x1);
    held->setScriptObject(wrapper);
    EXPECT_EQ(root->removeChild(a, nullptr, kTime), 0);
    // The hold is on the child, but the set records the top of the cut-off subtree: one entry,
    // `a`, and none for `held`.
    ASSERT_EQ(doc.detachedNodes().size(), 1u);
    EXPECT_EQ(*doc.detachedNodes().begin(), a);
    EXPECT_EQ(doc.getElementById("held"), nullptr); // not in the tree
    held->unlink();                                 // the wrapper went: the subtree goes too
    EXPECT_TRUE(doc.detachedNodes().empty());
}

TEST(XMLElementTest, aDetachedSubtreeCanComeBackIntoTheTree)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='a'><rect id='r'/></g></svg>"));
    XMLElement* a = doc.getElementById("a");
    // Without this hold the removal would free `a`, and the insertion below would work on a dead
    // pointer.
    a->setScriptObject(reinterpret_cast<svg::ScriptRef*>(0x1));
    ASSERT_EQ(doc.documentElement()->removeChild(a, nullptr, kTime), 0);
    EXPECT_EQ(doc.getElementById("r"), nullptr);
    ASSERT_EQ(doc.documentElement()->insertBefore(a, nullptr, nullptr, kTime), 0);
    EXPECT_TRUE(doc.detachedNodes().empty());
    // Coming back restores the id lookup for descendants too, not just for the node that was
    // inserted.
    EXPECT_EQ(doc.getElementById("r")->parent(), a);
}

TEST(XMLElementTest, textContentReplacesTheOnlyTextOrAllChildren)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='g'><rect/>x<rect/></g><title id='t'>old</title></svg>"));
    XMLElement* g = doc.getElementById("g");
    // Empty text on mixed children (element, text, element) removes all three and creates no text
    // node.
    EXPECT_EQ(g->setTextContent("", nullptr, kTime), 0);
    EXPECT_EQ(g->firstChild(), nullptr);

    XMLElement* t = doc.getElementById("t");
    // Kept to prove identity: the text alone would not tell a reused node from a new one.
    svg::XMLNode* text = t->firstChild();
    EXPECT_EQ(t->setTextContent("", nullptr, kTime), 0);
    EXPECT_EQ(t->firstChild(), text); // the one text node stays, emptied
    EXPECT_EQ(static_cast<svg::CharacterData*>(text)->text(), "");

    EXPECT_EQ(g->setTextContent("new", nullptr, kTime), 0);
    ASSERT_TRUE(g->firstChild());
    // First and last child being equal means exactly one node was made.
    EXPECT_EQ(g->firstChild(), g->lastChild());
    std::string out;
    g->getTextContent(out, false);
    EXPECT_EQ(out, "new");
}

TEST(XMLElementTest, textContentCollectsInDocumentOrderAndTrimsOnlyTheFourBlanks)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(
        parseText(doc, "<svg><text id='t'>\t a<tspan>b</tspan>c\xC2\xA0\n\t </text><text id='e'> \n</text></svg>"));
    std::string out;
    doc.getElementById("t")->getTextContent(out, false);
    EXPECT_EQ(out, "\t abc\xC2\xA0\n\t ");
    // getTextContent appends to the string, so it is emptied between the calls.
    out.clear();
    doc.getElementById("t")->getTextContent(out, true);
    EXPECT_EQ(out, "abc\xC2\xA0"); // a no-break space is not trimmed
    out = "keep:";
    doc.getElementById("e")->getTextContent(out, true);
    // Text of blanks only trims to nothing, and the trim must stop at what the string held before.
    EXPECT_EQ(out, "keep:");
}

TEST(XMLElementTest, baseURIResolvesRelativeBasesFromTheOutermostAndSkipsFragments)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g xml:base='sub/'><g xml:base='#x'><rect id='r'/></g>"
                               "<g xml:base='http://cdn.example/a/'><rect id='abs'/></g></g></svg>"));
    // Set after parsing, so the bases must be resolved when they are asked for.
    doc.setURI(URI::fromString("file:///data/a/doc.svg?x=1#f"));
    // 'sub/' replaces the file name of the document's address; '#x' on the inner group adds
    // nothing.
    EXPECT_EQ(doc.getElementById("r")->getBaseURI(), URI::fromString("file:///data/a/sub/"));
    EXPECT_EQ(doc.getElementById("abs")->getBaseURI(), URI::fromString("http://cdn.example/a/"));
    // Without a base of its own the root answers the document's address less query and fragment.
    EXPECT_EQ(doc.documentElement()->getBaseURI(), URI::fromString("file:///data/a/doc.svg"));
}

TEST(XMLElementTest, attributeChangesRaiseContentRevisionsAndInsertionsResetThem)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><g id='g'><rect id='r'/></g></svg>"));
    XMLElement* root = doc.documentElement();
    XMLElement* g = doc.getElementById("g");
    XMLElement* r = doc.getElementById("r");
    // Structure revisions are compared with these readings; content revisions are expected to
    // start at 0 after a parse.
    uint32_t rootStructure = root->structureRevision(), docStructure = doc.structureRevision();

    r->setAttributeNS(domtest::svgName("width"), "5", kTime);
    EXPECT_EQ(r->getAttributeNS(domtest::svgName("width")), "5");
    EXPECT_EQ(g->contentRevision(), 1u);
    EXPECT_EQ(root->contentRevision(), 1u);
    EXPECT_EQ(doc.contentRevision(), 1u);
    EXPECT_EQ(root->structureRevision(), rootStructure);
    EXPECT_EQ(r->contentRevision(), 0u); // ancestors only

    XMLElement* e = svg::Element::factory(svg::SVG_NONE, domtest::svgName("rect"), nullptr, XMLAttributeMap(), &doc, 1);
    // An insertion sets the content counters of the ancestors and the document from 1 back to 0
    // and raises the structure counters instead.
    ASSERT_EQ(g->insertBefore(e, r, nullptr, kTime), 0);
    EXPECT_EQ(g->contentRevision(), 0u);
    EXPECT_EQ(root->contentRevision(), 0u);
    EXPECT_EQ(doc.contentRevision(), 0u);
    EXPECT_GT(root->structureRevision(), rootStructure);
    EXPECT_GT(doc.structureRevision(), docStructure);
    EXPECT_EQ(g->firstChild(), e);
}

TEST(XMLElementTest, pathsNameIndexKindIdAndShortenedText)
{
    domtest::AddressedDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg><desc/><title/><g id='menu'><rect/><text>Welcome to all</text></g>"
                               "<g><text>Hello world</text><text>0123456789</text><video xlink:href='v.mp4' "
                               "xmlns:xlink='http://www.w3.org/1999/xlink'/><rect id='frame'/></g></svg>"));
    XMLElement* root = doc.documentElement();
    XMLElement* menu = child(root, 2);
    svg::XMLNode* welcome = child(menu, 1)->firstChild();
    // The root prints index -1; other steps print their position among the siblings. Text over ten
    // characters keeps seven and gets three dots.
    EXPECT_EQ(welcome->getPath(nullptr), "file:///data/media.svg:[-1]<svg>/[2]<g id=menu>/[1]<text>/[0]\"Welcome...\"");
    // The path starts at the given ancestor and includes it.
    EXPECT_EQ(welcome->getPath(menu), "[2]<g id=menu>/[1]<text>/[0]\"Welcome...\"");
    XMLElement* second = child(root, 3);
    EXPECT_EQ(child(second, 0)->firstChild()->getPath(child(second, 0)), "[0]<text>/[0]\"Hello w...\"");
    EXPECT_EQ(child(second, 1)->firstChild()->getPath(child(second, 1)), "[1]<text>/[0]\"0123456789\"");
    EXPECT_EQ(child(second, 2)->getPath(second), "[3]<g>/[2]<video href=v.mp4>");
    EXPECT_EQ(child(second, 3)->getPath(child(second, 3)), "[3]<rect id=frame>");

    svg::XMLDocument plain;
    ASSERT_TRUE(parseText(plain, "<svg><foo/></svg>"));
    // A document without an address gives no prefix, and an element of unknown kind prints
    // `nullptr` as its name.
    EXPECT_EQ(child(plain.documentElement(), 0)->getPath(nullptr), "[-1]<svg>/[0]<nullptr>");
}

TEST(XMLElementTest, xmlAttributesSetIdSpaceAndBase)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseText(doc, "<svg xml:space='preserve'><foo xml:id='f' xml:base='b/'><bar xml:space='odd'/>"
                               "<baz xml:space='default'/></foo></svg>"));
    XMLElement* f = doc.getElementById("f");
    ASSERT_TRUE(f);
    // The xml: attributes work even on an element of unknown kind.
    EXPECT_EQ(f->kind(), svg::SVG_NONE);
    EXPECT_EQ(f->base(), "b/");
    EXPECT_TRUE(f->spacePreserve()); // taken from the parent
    // 'odd' is no valid value, so the inherited setting stays; only 'default' below turns it off.
    EXPECT_TRUE(child(f, 0)->spacePreserve());
    EXPECT_FALSE(child(f, 1)->spacePreserve());
}

} // namespace
