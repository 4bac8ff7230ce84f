// Input and focus of svg::Document: hit tests in reverse paint order, Tab and nav-* moves, the
// focus highlight's outline.
#include "device/svglib/dom/Document.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/FocusHighlight.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;

class DocumentInputTest : public ::testing::Test {
protected:
    void open(const std::string& body, int width = 200, int height = 200)
    {
        std::string path = m_oDir.file("doc" + std::to_string(++m_nFiles) + ".svg");
        std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\""
                            << height << "\" viewBox=\"0 0 " << width << " " << height << "\">" << body << "</svg>";
        m_pDriver = std::make_unique<DocumentFrameDriver>(width, height);
        ASSERT_TRUE(m_pDriver->open(path));
        m_pDriver->frame(0);
    }
    svg::Document* doc() { return m_pDriver->document(); }
    svg::Element* byId(const char* id)
    {
        svg::XMLElement* e = doc()->getElementById(id);
        return e && e->isEngineElement() ? static_cast<svg::Element*>(e) : nullptr;
    }
    std::string focusedId()
    {
        svg::Element* f = doc()->focusedElement();
        return f ? f->id() : "-";
    }
    std::string hitAt(int x, int y, int64_t ms = 0)
    {
        svg::MouseEvent move(svg::Event::MOUSEMOVE, svg::ClockValue(svg::ticks(ms * 1000000)), nullptr, 0, x, y,
                             static_cast<float>(x), static_cast<float>(y), 0, 0);
        doc()->dispatchPointerEvent(m_pDriver->context(), &move);
        svg::Element* e = doc()->pointerElement();
        return !e ? "-" : e == doc()->root() ? "root" : e->id();
    }

    ScratchDir m_oDir{"document-input"};
    int m_nFiles = 0;
    std::unique_ptr<DocumentFrameDriver> m_pDriver;
};

const char* const kStack = "<rect id=\"below\" x=\"10\" y=\"10\" width=\"100\" height=\"100\" fill=\"red\"/>"
                           "<rect id=\"above\" x=\"50\" y=\"50\" width=\"100\" height=\"100\" fill=\"blue\"/>"
                           "<rect id=\"hidden\" x=\"0\" y=\"150\" width=\"50\" height=\"50\" fill=\"green\" "
                           "display=\"none\" pointer-events=\"all\"/>"
                           "<rect id=\"ghost\" x=\"150\" y=\"0\" width=\"50\" height=\"50\" fill=\"none\"/>";

TEST_F(DocumentInputTest, hitsTheTopmostElementInReversePaintOrder)
{
    open(kStack);
    struct Case {
        int x, y;
        const char* hit;
    };
    const Case cases[] = {
        {20, 20, "below"},   {80, 80, "above"}, {140, 140, "above"},
        {190, 190, "root"},  // nothing there: the root
        {10, 170, "root"},   // display none is never hit, whatever pointer-events says
        {170, 20, "root"},   // no fill, no stroke: not painted, not hit
    };
    for (const Case& c : cases)
        EXPECT_EQ(hitAt(c.x, c.y), c.hit) << c.x << "," << c.y;
}

TEST_F(DocumentInputTest, tabMovesThroughFocusableElementsInDocumentOrderAndWraps)
{
    open("<rect id=\"a\" focusable=\"true\" width=\"10\" height=\"10\"/>"
         "<rect id=\"skip\" width=\"10\" height=\"10\"/>"
         "<rect id=\"b\" focusable=\"true\" x=\"20\" width=\"10\" height=\"10\"/>"
         "<rect id=\"c\" focusable=\"true\" x=\"40\" width=\"10\" height=\"10\" display=\"none\"/>"
         "<rect id=\"d\" focusable=\"true\" x=\"60\" width=\"10\" height=\"10\"/>");
    svg::ClockValue t(svg::ticks(0));
    std::vector<std::string> forward, backward;
    for (int i = 0; i < 4; ++i) {
        doc()->moveSVGFocusForward(t);
        forward.push_back(focusedId());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"a", "b", "d", "a"}));
    for (int i = 0; i < 3; ++i) {
        doc()->moveSVGFocusBackward(t);
        backward.push_back(focusedId());
    }
    EXPECT_EQ(backward, (std::vector<std::string>{"d", "b", "a"}));
}

TEST_F(DocumentInputTest, withNothingFocusableTheFocusBecomesNone)
{
    open("<rect id=\"a\" width=\"10\" height=\"10\"/>");
    doc()->moveSVGFocusForward(svg::ClockValue(svg::ticks(0)));
    EXPECT_EQ(focusedId(), "-");
}

struct NavCase {
    const char* attributes; // of the focused element "a"
    svg::Focusable::Navigation direction;
    bool strict;
    int32_t code;
    const char* focused; // afterwards
};

class DocumentNavigationTest : public DocumentInputTest, public ::testing::WithParamInterface<NavCase> {};

TEST_P(DocumentNavigationTest, followsTheNavAttributesWithADocumentOrderFallback)
{
    const NavCase& c = GetParam();
    open(std::string("<rect id=\"a\" focusable=\"true\" width=\"10\" height=\"10\" ") + c.attributes +
         "/><rect id=\"b\" focusable=\"true\" x=\"20\" width=\"10\" height=\"10\"/>"
         "<rect id=\"z\" focusable=\"true\" x=\"40\" width=\"10\" height=\"10\"/>"
         "<rect id=\"off\" focusable=\"false\" x=\"60\" width=\"10\" height=\"10\"/>");
    svg::ClockValue t(svg::ticks(0));
    ASSERT_TRUE(doc()->switchSVGFocus(byId("a"), t, false));
    EXPECT_EQ(doc()->navigateSVGFocusCode(c.direction, t, c.strict), c.code) << c.attributes;
    EXPECT_EQ(focusedId(), c.focused) << c.attributes;
}

INSTANTIATE_TEST_SUITE_P(
    Navigation, DocumentNavigationTest,
    ::testing::Values(NavCase{"nav-right=\"self\"", svg::Focusable::NavRight, true, 0, "a"},
                      NavCase{"nav-right=\"url(#z)\"", svg::Focusable::NavRight, true, 0, "z"},
                      NavCase{"nav-right=\"url(#nothing)\"", svg::Focusable::NavRight, true, 11, "a"},
                      NavCase{"nav-right=\"url(#nothing)\"", svg::Focusable::NavRight, false, 0, "b"},
                      NavCase{"nav-right=\"url(#off)\"", svg::Focusable::NavRight, false, 11, "a"},
                      NavCase{"", svg::Focusable::NavRight, true, 15, "a"},
                      NavCase{"", svg::Focusable::NavRight, false, 0, "b"},
                      NavCase{"", svg::Focusable::NavLeft, false, 0, "z"},
                      NavCase{"nav-up=\"url(#z)\"", svg::Focusable::NavDown, true, 15, "a"},
                      NavCase{"nav-down=\"#z\"", svg::Focusable::NavDown, true, 11, "a"}));

TEST_F(DocumentInputTest, focusingTheSameElementAgainChangesNothing)
{
    open("<rect id=\"a\" focusable=\"true\" width=\"10\" height=\"10\"/>");
    svg::ClockValue t(svg::ticks(0));
    ASSERT_TRUE(doc()->switchSVGFocus(byId("a"), t, false));
    svg::FocusHighlight* h = doc()->focusHighlight();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->svg::XMLElement::parent(), doc()->root());
    EXPECT_EQ(byId("a")->nextSibling(), h);
    doc()->setModified(false);
    EXPECT_TRUE(doc()->switchSVGFocus(byId("a"), t, false));
    EXPECT_EQ(doc()->focusHighlight(), h);
    EXPECT_FALSE(doc()->modified());
}

TEST_F(DocumentInputTest, refusesAnElementThatDoesNotTakeTheFocus)
{
    open("<rect id=\"a\" focusable=\"true\" width=\"10\" height=\"10\"/><rect id=\"n\" width=\"10\" height=\"10\"/>");
    svg::ClockValue t(svg::ticks(0));
    ASSERT_TRUE(doc()->switchSVGFocus(byId("a"), t, false));
    EXPECT_FALSE(doc()->switchSVGFocus(byId("n"), t, false));
    EXPECT_EQ(focusedId(), "a");
    ASSERT_TRUE(doc()->switchSVGFocus(nullptr, t, false));
    EXPECT_EQ(doc()->focusHighlight(), nullptr);
}

TEST_F(DocumentInputTest, outlinesTheFocusedElementsDeviceBoxWithADottedPixelLine)
{
    // The rectangle's device box is (10.5, 20.2, 50.1, 40.9): the outline is (10, 20, 51, 41).
    open("<rect id=\"r\" focusable=\"true\" x=\"10.5\" y=\"20.2\" width=\"39.6\" height=\"20.7\" fill=\"#cccccc\"/>",
         100, 100);
    svg::ClockValue t(svg::ticks(40000000));
    ASSERT_TRUE(doc()->switchSVGFocus(byId("r"), t, false));
    m_pDriver->frame(40);
    svg::FocusHighlight* h = doc()->focusHighlight();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_oHighlightBox, (svg::Region{10, 20, 51, 41}));
    // Alternating black pixels along the top edge through the pixel centres of row 20.
    int black = 0, light = 0;
    for (int x = 10; x < 51; ++x) {
        uint32_t p = m_pDriver->pixel(x, 20);
        if ((p & 0xffffff) == 0)
            ++black;
        else
            ++light;
    }
    EXPECT_GE(black, 19);
    EXPECT_GE(light, 19);
    // Nothing outside the outline's box is black.
    EXPECT_NE(m_pDriver->pixel(9, 20) & 0xffffff, 0u);
    EXPECT_NE(m_pDriver->pixel(30, 19) & 0xffffff, 0u);

    // The same box again: nothing to repaint; a one-pixel move sets paintChanged.
    m_pDriver->frame(80);
    EXPECT_FALSE(h->frame().paintChanged);
    byId("r")->setAttributeNS(domtest::svgName("x"), "11.5", svg::ClockValue(svg::ticks(120000000)));
    m_pDriver->frame(120);
    EXPECT_EQ(h->m_oHighlightBox, (svg::Region{11, 20, 52, 41}));
}

TEST_F(DocumentInputTest, noOutlineForAnElementWithoutHighlightAndNeverACloneOfIt)
{
    open("<rect id=\"r\" focusable=\"true\" focusHighlight=\"none\" width=\"40\" height=\"20\" fill=\"#cccccc\"/>");
    svg::ClockValue t(svg::ticks(0));
    ASSERT_TRUE(doc()->switchSVGFocus(byId("r"), t, false));
    m_pDriver->frame(40);
    svg::FocusHighlight* h = doc()->focusHighlight();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->frame().visible);
    EXPECT_EQ(h->clone(nullptr, true, doc(), nullptr), nullptr);
}

} // namespace
