// The base bodies of the page view: the XHTML document made from a foreignObject's inline
// children, and the status of an engine that keeps the base poll.
#include "device/svglib/graphics/tests/PageElementFixture.h"
#include "device/svglib/web/WebView.h"

#include <gtest/gtest.h>

namespace svg::webtest {
namespace {

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n";

class XHTMLDocumentTest : public PageElementFixture {
protected:
    std::string documentOf(const std::string& children)
    {
        open("<foreignObject id=\"o\" width=\"100\" height=\"50\">" + children + "</foreignObject>");
        XMLElement* element = doc()->getElementById("o");
        EXPECT_NE(element, nullptr);
        return element ? xhtmlDocumentOf(element) : std::string();
    }
};

TEST_F(XHTMLDocumentTest, aHeadWithoutBodyGivesTheHeadAlone)
{
    EXPECT_EQ(documentOf("<head xmlns=\"http://www.w3.org/1999/xhtml\"><title>t</title></head>"),
              kDecl + "<head xmlns=\"http://www.w3.org/1999/xhtml\"><title>t</title></head></html>\r\n");
}

TEST_F(XHTMLDocumentTest, looseElementsGoInABodyOfTheirOwnInOrder)
{
    const std::string ns = " xmlns=\"http://www.w3.org/1999/xhtml\"";
    EXPECT_EQ(documentOf("<p" + ns + ">a</p><rect xmlns=\"http://www.w3.org/2000/svg\"/>text<p" + ns + ">b</p><div" + ns +
                         "><i>c</i></div>"),
              kDecl + "<body>\r\n<p" + ns + ">a</p><p" + ns + ">b</p><div" + ns + "><i>c</i></div></body>\r\n</html>\r\n");
}

TEST_F(XHTMLDocumentTest, theFirstHeadAndBodyWinAndTheRestIsLeftOut)
{
    const std::string ns = " xmlns=\"http://www.w3.org/1999/xhtml\"";
    EXPECT_EQ(documentOf("<p" + ns + ">x</p><body" + ns + "><p>1</p></body><head" + ns + "/><body" + ns + ">2</body>"),
              kDecl + "<head" + ns + "/><body" + ns + "><p>1</p></body></html>\r\n");
}

TEST_F(XHTMLDocumentTest, noXHTMLChildrenGiveAnEmptyBody)
{
    EXPECT_EQ(documentOf(""), kDecl + "<body>\r\n</body>\r\n</html>\r\n");
}

class BaseView : public WebView {
public:
    void setViewport(int32_t, int32_t, int32_t, int32_t, float, int32_t, int32_t, int32_t, int32_t) override {}
    void setAlpha(bool) override {}
    void setOpenOptions(Scrollbar, const std::string&, const std::string&, bool, bool, const URI::Origin&) override {}
    bool setHTML(const std::string& markup, const URI& base, const ClockValue&) override
    {
        html = markup;
        this->base = base;
        return true;
    }
    bool setURI(const URI&, const ClockValue&) override { return false; }
    bool drawsFast(int32_t, int32_t) override { return false; }
    void render(PaintCtx*, const Matrix&, float, const vector<Region>&, float) override {}
    void mouseClick(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseDown(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseUp(int32_t, int32_t, EventTrigger::Button, int32_t) override {}
    void mouseMove(int32_t, int32_t, int32_t) override {}
    void mouseWheel(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
    void mouseOut() override {}
    void keyDown(int32_t, int32_t, int32_t) override {}
    void keyUp(int32_t, int32_t, int32_t) override {}
    void keyPress(const std::string&, int32_t) override {}
    void focusIn() override {}
    void focusOut() override {}
    void touchFrame(const std::vector<TouchSlot>&, int32_t) override {}

    std::string html;
    URI base;
};

TEST(WebViewBaseTest, theBasePollReportsAFirstFrameAndNoKeyboard)
{
    BaseView view;
    for (int i = 0; i < 3; ++i) {
        TextInputMode mode = static_cast<TextInputMode>(5);
        EXPECT_EQ(view.pollStatus(mode), WebView::StatusFirstFrame);
        EXPECT_EQ(mode, TextInputNone);
    }
    // The pushes of the base are dropped without harm.
    view.updateSharedVariable("v", "1", 0);
    view.onReadCOM(1, "ab");
}

TEST_F(XHTMLDocumentTest, setXHTMLHandsTheDocumentToSetHTMLWithTheElementsBase)
{
    open("<foreignObject id=\"o\" xml:base=\"http://h/d/\" width=\"1\" height=\"1\"/>");
    BaseView view;
    ASSERT_TRUE(view.setXHTML(doc()->getElementById("o"), ClockValue()));
    EXPECT_EQ(view.html, kDecl + "<body>\r\n</body>\r\n</html>\r\n");
    EXPECT_EQ(view.base.toString(), "http://h/d/");
}

} // namespace
} // namespace svg::webtest
