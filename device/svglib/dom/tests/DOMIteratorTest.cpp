#include "device/svglib/dom/DOMIterator.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/PlaceholderElement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using svg::XMLElement;
using svg::XMLNode;

// A `use` element holding a shadow tree, as the instance user will.
class TestUse : public svg::PlaceholderElement {
public:
    TestUse(XMLElement* parent, svg::XMLDocument* doc)
        : PlaceholderElement(parent, domtest::svgName("use"), XMLAttributeMap(), svg::SVG_USE, doc)
    {
    }
    ~TestUse() override { delete m_pShadow; }
    XMLElement* shadowRoot() const override { return m_pShadow; }
    void setShadow(XMLElement* root)
    {
        m_pShadow = root;
        root->reparent(this);
    }

private:
    XMLElement* m_pShadow = nullptr;
};

XMLElement* make(const char* name, XMLElement* parent, svg::XMLDocument* doc)
{
    XMLAttributeMap a;
    a.set(XMLName(Quark("id"), XMLNamespaces::SVG), name);
    return svg::Element::factory(svg::SVG_NONE, domtest::svgName(name), parent, a, doc, 1);
}

std::string nameOf(const XMLNode* n)
{
    if (!n)
        return "null";
    if (!n->isElement())
        return "#text";
    return static_cast<const XMLElement*>(n)->name().name.str();
}

// svg > use (shadow: g > rect) > desc, then circle
class DOMIteratorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = make("svg", nullptr, &m_doc);
        m_doc.setDocumentElement(m_root);
        m_use = new TestUse(m_root, &m_doc);
        m_shadowG = make("g", nullptr, nullptr);
        make("rect", m_shadowG, nullptr);
        m_use->setShadow(m_shadowG);
        m_desc = make("desc", m_use, &m_doc);
        m_circle = make("circle", m_root, &m_doc);
    }

    std::vector<std::string> forward(XMLNode* root, bool descendUse = true)
    {
        std::vector<std::string> seen;
        svg::DOMIteratorShadow it(*root);
        seen.push_back(nameOf(it.current()));
        while (it.next(descendUse || it.current() != m_use))
            seen.push_back(nameOf(it.current()));
        return seen;
    }

    svg::XMLDocument m_doc;
    XMLElement* m_root = nullptr;
    TestUse* m_use = nullptr;
    XMLElement* m_shadowG = nullptr;
    XMLElement* m_desc = nullptr;
    XMLElement* m_circle = nullptr;
};

TEST_F(DOMIteratorTest, theForwardWalkVisitsTheShadowTreeBeforeTheUseElementsChildren)
{
    EXPECT_EQ(forward(m_root), (std::vector<std::string>{"svg", "use", "g", "rect", "desc", "circle"}));
    EXPECT_EQ(forward(m_root, false), (std::vector<std::string>{"svg", "use", "circle"}));
    // A walk rooted at the use element still reaches its real children after the shadow tree.
    EXPECT_EQ(forward(m_use), (std::vector<std::string>{"use", "g", "rect", "desc"}));
    EXPECT_EQ(forward(m_shadowG), (std::vector<std::string>{"g", "rect"}));
    EXPECT_LT(m_doc.compare(m_shadowG, m_desc), 0);
    EXPECT_GT(m_doc.compare(m_desc, m_shadowG->firstChild()), 0);
    EXPECT_LT(m_doc.compare(m_use, m_shadowG), 0);
    EXPECT_EQ(m_doc.compare(m_use, m_use), 0);
    EXPECT_EQ(m_use->nextSibling(), m_circle);
    EXPECT_EQ(m_shadowG->nextSibling(), m_desc); // the shadow root continues with the real children
}

TEST_F(DOMIteratorTest, theBackwardWalkIsTheExactReverse)
{
    std::vector<std::string> seen;
    svg::DOMIteratorShadow it(*m_root);
    it.setCurrent(nullptr, 0);
    while (it.prev(nullptr))
        seen.push_back(nameOf(it.current()));
    EXPECT_EQ(seen, (std::vector<std::string>{"circle", "desc", "rect", "g", "use", "svg"}));
}

TEST_F(DOMIteratorTest, aFunctorThatRefusesEverythingStopsAtTheRoot)
{
    struct Refuse : svg::DescendFunctor {
        bool operator()(XMLNode*) override { return false; }
    } refuse;
    svg::DOMIteratorShadow it(*m_root);
    it.setCurrent(nullptr, 0);
    ASSERT_TRUE(it.prev(&refuse));
    EXPECT_EQ(it.current(), m_root);
    EXPECT_EQ(it.depth(), 0);
    EXPECT_FALSE(it.prev(&refuse));
}

TEST_F(DOMIteratorTest, depthFollowsEveryStep)
{
    svg::DOMIteratorShadow it(*m_root);
    std::vector<int> depths{it.depth()};
    while (it.next(true))
        depths.push_back(it.depth());
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 3, 2, 1}));
}

TEST(DOMIterator2Test, postOrderVisitsTextAndChildrenBeforeTheirElementAndEndsAfterTheRoot)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, "<svg><text>a<tspan>b</tspan>c</text><foo><bar/></foo></svg>"));
    svg::DOMIterator2 it(*doc.documentElement());
    std::vector<std::string> seen{nameOf(it.current())};
    while (it.next())
        seen.push_back(nameOf(it.current()));
    EXPECT_EQ(seen, (std::vector<std::string>{"#text", "#text", "tspan", "#text", "text", "bar", "foo", "svg"}));
    EXPECT_FALSE(it.next());
    it.setCurrent(nullptr, 0); // starts again
    ASSERT_TRUE(it.next());
    EXPECT_EQ(nameOf(it.current()), "#text");
}

TEST(DOMIteratorCompareTest, theRootComesBeforeEverythingAndANodeEqualsItself)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, "<svg><g><rect/></g><g/></svg>"));
    XMLElement* root = doc.documentElement();
    auto* rect = static_cast<XMLElement*>(domtest::child(root, 0)->firstChild());
    svg::DOMIteratorBase a(root, root, 0), b(root, rect, 2), c(root, domtest::child(root, 1), 1);
    EXPECT_EQ(svg::DOMIteratorBase::compare(a, a), 0);
    EXPECT_EQ(svg::DOMIteratorBase::compare(a, b), -1);
    EXPECT_EQ(svg::DOMIteratorBase::compare(b, a), 1);
    EXPECT_EQ(svg::DOMIteratorBase::compare(b, c), -1);
    EXPECT_EQ(svg::DOMIteratorBase::compare(c, b), 1);
}

} // namespace
