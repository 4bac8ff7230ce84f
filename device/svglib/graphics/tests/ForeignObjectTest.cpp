// The foreignObject element with the fake HTML engine: a transparent page of its inline
// content, its viewport from the static transform, reloads on subtree changes and its life
// cycle.
#include "PageElementFixture.h"
#include "device/svglib/graphics/ForeignObject.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace svg::webtest {
namespace {

using ::testing::ElementsAre;

// Nothing stands between the start tag and the body, so the body is the element's first child,
// which the subtree test relies on.
const char* const kXHTML = "<body xmlns=\"http://www.w3.org/1999/xhtml\"><p>hi</p></body>";

// Builds on the shared page fixture, whose webLog() records the calls the fake engine receives as
// text, so that most tests compare exact call sequences.
class ForeignObjectTest : public PageElementFixture {
protected:
    void openObject(const std::string& attributes, const Options& options = Options())
    {
        open("<foreignObject id=\"o\" " + attributes + ">" + kXHTML + "</foreignObject>", options);
    }
    ForeignObject* object() { return byId<ForeignObject>("o"); }
};

TEST_F(ForeignObjectTest, loadsItsInlineContentAsATransparentPage)
{
    open(std::string("<g transform=\"scale(2)\"><foreignObject id=\"o\" x=\"3\" width=\"100.5\" height=\"50\">") +
         kXHTML + "</foreignObject></g>");
    // The width 100.5 becomes 101 user units, and the group's scale of 2 makes the page 202 by 100
    // device pixels. The x of 3 plays no part in the viewport.
    EXPECT_THAT(webLog().take(), ElementsAre("create", "setAlpha 1", "setViewport 202 100 101 50 2 0 0 1920 1080",
                                             "setOpenOptions 2|||api 0|secure 0|origin -", "setXHTML"));
    // The scale already went into the page size, so the transform keeps only the offset: 3 * 2 =
    // 6.
    EXPECT_EQ(object()->pageTransform(), Matrix(1, 0, 0, 1, 6, 0));
    next();
    // A frame in which nothing changed must send the engine nothing.
    EXPECT_TRUE(webLog().take().empty());
}

TEST_F(ForeignObjectTest, aChangedSubtreeIsLoadedAgain)
{
    openObject("width=\"100\" height=\"50\"");
    // Taking the log empties it, so the later comparison sees only what the change caused.
    webLog().take();
    XMLElement* body = static_cast<XMLElement*>(object()->firstChild());
    ASSERT_NE(body, nullptr);
    auto* extra = new XMLElement(nullptr, XMLName(Quark("p"), XMLNamespaces::XHTML), XMLAttributeMap(), doc(), SVG_NONE);
    ASSERT_EQ(body->insertBefore(extra, nullptr, doc(), ClockValue(ticks(0))), 0);
    next();
    // No "create" and no "setViewport": the same view is kept and only its content is sent again.
    EXPECT_THAT(webLog().take(), ElementsAre("setOpenOptions 2|||api 0|secure 0|origin -", "setXHTML"));
}

TEST_F(ForeignObjectTest, keepsAViewFromFourDevicePixelsOn)
{
    openObject("width=\"3\" height=\"100\"");
    // Three pixels wide is too narrow even though the height is 100. Setting the width to 4 below
    // is enough to get a view at the next frame.
    EXPECT_EQ(webLog().viewsMade, 0);
    ASSERT_EQ(object()->setNumberTrait(ForeignObject::Width, 4, doc()), 0);
    next();
    EXPECT_EQ(webLog().viewsAlive, 1);
}

TEST_F(ForeignObjectTest, hidingDropsTheViewAndShowingSendsEverythingAgain)
{
    openObject("width=\"100\" height=\"50\"");
    webLog().take();
    setAttribute(object(), "display", "none");
    next();
    EXPECT_EQ(webLog().viewsAlive, 0);
    setAttribute(object(), "display", "inline");
    next();
    // The new view knows nothing of the old one, so alpha, viewport, options and content are all
    // sent once more.
    EXPECT_THAT(webLog().take(), ElementsAre("create", "setAlpha 1", "setViewport 100 50 100 50 1 0 0 1920 1080",
                                             "setOpenOptions 2|||api 0|secure 0|origin -", "setXHTML"));
}

TEST_F(ForeignObjectTest, anAnimatedZoomStretchesThePageInsteadOfResizingIt)
{
    open(std::string("<foreignObject id=\"o\" width=\"100\" height=\"50\">"
                     "<animateTransform attributeName=\"transform\" type=\"scale\" from=\"1\" to=\"2\" dur=\"2s\"/>") +
         kXHTML + "</foreignObject>");
    frame(500);
    frame(1000);
    std::vector<std::string> viewports;
    // Finding the text at position 0 is a prefix test; the other calls do not matter here.
    for (const std::string& c : webLog().take())
        if (c.rfind("setViewport", 0) == 0)
            viewports.push_back(c);
    // Halfway through the two seconds the scale is 1.5, yet the page stays at 100 by 50 and the
    // factor shows up in the render matrix instead.
    EXPECT_THAT(viewports, ElementsAre("setViewport 100 50 100 50 1 0 0 1920 1080"));
    EXPECT_EQ(webLog().lastRender, Matrix(1.5f, 0, 0, 1.5f, 0, 0));
}

TEST_F(ForeignObjectTest, aChangedStaticTransformResizesThePage)
{
    openObject("width=\"100\" height=\"50\"");
    webLog().take();
    setAttribute(object(), "transform", "scale(1.5)");
    next();
    // 100 * 1.5 = 150 and 50 * 1.5 = 75. The content is not loaded again, unlike after a subtree
    // change.
    EXPECT_THAT(webLog().take(), ElementsAre("setViewport 150 75 100 50 1.5 0 0 1920 1080"));
}

TEST_F(ForeignObjectTest, previewMode3NeverMakesAView)
{
    Options options;
    options.previewMode = 3;
    openObject("width=\"100\" height=\"50\"", options);
    next();
    EXPECT_EQ(webLog().viewsMade, 0);
}

struct GrantCase {
    const char* attributes;
    const char* tail; // "api N|secure N|origin O", DOC standing for the document's origin
};

TEST_F(ForeignObjectTest, grantsTheScriptAPIOnlyToTheDocumentsOrigin)
{
    // Both attributes are matched exactly: a trailing space or a capital letter is enough to lose
    // the grant. A secure context alone brings no origin with it.
    const GrantCase cases[] = {{"allow=\"qov-api\"", "api 1|secure 0|origin DOC"},
                               {"allow=\"qov-api \"", "api 0|secure 0|origin -"},
                               {"qov:secureContext=\"on\"", "api 0|secure 1|origin -"},
                               {"qov:secureContext=\"On\"", "api 0|secure 0|origin -"}};
    for (const GrantCase& c : cases) {
        // Each case opens a new document, and an emptied log keeps the options call at index 3,
        // after create, setAlpha and setViewport.
        webLog().reset();
        openObject(std::string("width=\"100\" height=\"50\" ") + c.attributes);
        std::string expected = c.tail;
        // Only the first case holds the placeholder; the others are compared as written.
        if (const size_t at = expected.find("DOC"); at != std::string::npos)
            expected.replace(at, 3, documentOrigin());
        ASSERT_EQ(webLog().calls.size(), 5u) << c.attributes;
        EXPECT_EQ(webLog().calls[3], "setOpenOptions 2|||" + expected) << c.attributes;
    }
}

TEST_F(ForeignObjectTest, sizesReadBackAsTheAttributeRulesSay)
{
    struct Case {
        const char* value;
        float width;
    };
    // Negative and unreadable widths both read as 0, and a percentage reads as a plain fraction,
    // not as a share of some viewport.
    const Case cases[] = {{"-5", 0}, {"wide", 0}, {"50%", 0.5f}, {"12.5", 12.5f}};
    for (const Case& c : cases) {
        openObject(std::string("height=\"10\" width=\"") + c.value + "\"");
        // No case expects -1, so a getter that reports success without writing the value is
        // noticed.
        float w = -1;
        EXPECT_EQ(object()->getNumberTrait(ForeignObject::Width, false, ClockValue(ticks(0)), w), 0);
        EXPECT_EQ(w, c.width) << c.value;
    }
}

TEST_F(ForeignObjectTest, hitTestsTakeTheWholeRectangleButNeverTheStroke)
{
    openObject("x=\"10\" y=\"10\" width=\"100\" height=\"50\"");
    const ClockValue t(ticks(0));
    PaintCtx* ctx = m_pDriver->context();
    // The right edge lies at 10 + 100 = 110 and still counts, while 111 is outside.
    EXPECT_TRUE(object()->isPointIn(ctx, InTestFill, 110, 35, doc(), t)) << "the right edge is inside";
    EXPECT_FALSE(object()->isPointIn(ctx, InTestStroke, 50, 35, doc(), t));
    EXPECT_FALSE(object()->isPointIn(ctx, InTestFill, 111, 35, doc(), t));
    int x0, y0, x1, y1;
    // Starts as true so that the false expected below has to be written by the call.
    bool opaque = true;
    ASSERT_TRUE(object()->getDeviceBoundingBox_fast(x0, y0, x1, y1, opaque, doc(), t, ctx, nullptr));
    EXPECT_FALSE(opaque) << "a transparent page never covers its box";
    EXPECT_EQ((Region{x0, y0, x1, y1}), (Region{10, 10, 110, 60}));
}

} // namespace
} // namespace svg::webtest
