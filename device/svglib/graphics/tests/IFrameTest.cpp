// The iframe element with the fake HTML engine: the viewport it sends, the page view's life
// cycle, the options and content of each load, polling, boxes, hit tests and forwarded input.
#include "PageElementFixture.h"
#include "device/svglib/dom/TopLevel.h"
#include "device/svglib/dom/Triggers.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/graphics/IFrame.h"
#include "utils/QOVSerial.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace svg::webtest {
namespace {

using ::testing::ElementsAre;

// Plays small SVG documents through the fixture and checks what the iframe sends to a fake HTML
// engine, which logs calls as text lines. A test opens a document, which plays one frame at 0 ms,
// then edits attributes, events or the engine's status and plays further frames 40 ms apart. The
// log is shared by the views of a test, and take() hands it over and empties it, so an expected
// list covers what came after the previous take(). The engine's status and colour are set before
// the frame that should see them. Parameterised suites cover the viewport, missing views,
// reopening and script access.
class IFrameTest : public PageElementFixture {
protected:
    // Looks the element up in the document now playing, so a pointer got before open() or reopen()
    // must not be used after it. The lookup is a dynamic_cast and gives null when "f" is a
    // foreignObject.
    IFrame* frameElement() { return byId<IFrame>("f"); }
    // The setViewport lines sent so far.
    std::vector<std::string> viewports()
    {
        // Copies the matching lines and leaves the log as it is, unlike take().
        std::vector<std::string> out;
        for (const std::string& c : webLog().calls)
            if (c.rfind("setViewport", 0) == 0)
                out.push_back(c);
        return out;
    }
};

// The name becomes the suffix of the test's name, so it must be unique in its suite and made of
// letters, digits and underscores, as GoogleTest demands.
struct ViewportCase {
    const char* name;
    const char* markup; // inside the document, the iframe has id "f"
    // In order: raster width and height in device pixels, page width and height, scale from page
    // to raster, scroll x and y, screen width and height.
    const char* viewport;
};

class IFrameViewportTest : public IFrameTest, public ::testing::WithParamInterface<ViewportCase> {};

// ElementsAre with one value also proves that the opening frame sends the viewport exactly once.
TEST_P(IFrameViewportTest, sendsTheNineViewportValues)
{
    // A failed ASSERT inside open() ends open() and not the test, so the lines below still run
    // after a document that did not load.
    open(GetParam().markup);
    EXPECT_THAT(viewports(), ElementsAre(GetParam().viewport));
}

const char* const kSrc = " src=\"http://127.0.0.1/page.html\"";

// The scale is the raster width over the page width: 800 / 1920 = 0.416667, and the page height
// follows as 450 / 0.416667 = 1080. A negative frameWidth counts as 960, giving 800 / 960 =
// 0.833333 and 450 / 0.833333 = 540. A frameHeight of 0 also counts as 960 but leaves the scale at
// 1, so the raster grows to 960 high. Scroll 10.5 rounds to 11 and 2.4 to 2, while a screen width
// of 1280.2 goes up to 1281. Without device sizes the screen is 1920 × 1080, and an unreadable one
// is 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, IFrameViewportTest,
    ::testing::Values(
        ViewportCase{"staticScale2",
                     "<g transform=\"scale(2)\"><iframe id=\"f\" width=\"800\" height=\"450\" "
                     "src=\"http://127.0.0.1/\"/></g>",
                     "setViewport 1600 900 800 450 2 0 0 1920 1080"},
        ViewportCase{"frameWidthScalesThePageDown",
                     "<iframe id=\"f\" width=\"800\" height=\"450\" frameWidth=\"1920\" src=\"http://127.0.0.1/\"/>",
                     "setViewport 800 450 1920 1080 0.416667 0 0 1920 1080"},
        ViewportCase{"negativeFrameWidthIs960",
                     "<iframe id=\"f\" width=\"800\" height=\"450\" frameWidth=\"-5\" src=\"http://127.0.0.1/\"/>",
                     "setViewport 800 450 960 540 0.833333 0 0 1920 1080"},
        ViewportCase{"zeroFrameHeightIs960",
                     "<iframe id=\"f\" width=\"800\" height=\"450\" frameHeight=\"0\" src=\"http://127.0.0.1/\"/>",
                     "setViewport 800 960 800 960 1 0 0 1920 1080"},
        ViewportCase{"autoFrameWidthIsTheWidth",
                     "<iframe id=\"f\" width=\"100\" height=\"50\" frameWidth=\"auto\" src=\"http://127.0.0.1/\"/>",
                     "setViewport 100 50 100 50 1 0 0 1920 1080"},
        ViewportCase{"scrollRoundsAndScreenRoundsUp",
                     "<iframe id=\"f\" width=\"100\" height=\"50\" scrollX=\"10.5\" scrollY=\"2.4\" "
                     "deviceWidth=\"1280.2\" deviceHeight=\"720\" src=\"http://127.0.0.1/\"/>",
                     "setViewport 100 50 100 50 1 11 2 1281 720"},
        ViewportCase{"badScreenWidthIsZero",
                     "<iframe id=\"f\" width=\"100\" height=\"50\" deviceWidth=\"wide\" src=\"http://127.0.0.1/\"/>",
                     "setViewport 100 50 100 50 1 0 0 0 1080"},
        ViewportCase{"rotatedKeepsTheScaleOfItsColumns",
                     "<iframe id=\"f\" width=\"100\" height=\"50\" transform=\"rotate(90)\" "
                     "src=\"http://127.0.0.1/\"/>",
                     "setViewport 100 50 100 50 1 0 0 1920 1080"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoViewCase {
    const char* name;
    const char* markup;
    // Set on the runtime root before the document opens; 0 is the ordinary mode of the other
    // tests.
    int32_t previewMode;
};

class IFrameNoViewTest : public IFrameTest, public ::testing::WithParamInterface<NoViewCase> {};

// A frame that can't show a page must not cost an engine view, and must not hold up whoever waits
// for contentReady() either.
TEST_P(IFrameNoViewTest, makesNoPageView)
{
    Options options;
    options.previewMode = GetParam().previewMode;
    open(GetParam().markup, options);
    // A second frame, without an edit, shows that the view is not merely made one pass late.
    frame(40);
    EXPECT_EQ(webLog().viewsMade, 0);
    EXPECT_EQ(webLog().renders, 0);
    EXPECT_TRUE(frameElement()->contentReady()) << "nothing is pending without a view";
}

// Zero is not treated alike everywhere: a frameWidth of 0 gives no view, while a negative
// frameWidth or a frameHeight of 0 falls back to 960 in the viewport cases. The height of 3 has no
// scale above it, so it is 3 device pixels too, which is too small for a page.
INSTANTIATE_TEST_SUITE_P(
    Cases, IFrameNoViewTest,
    ::testing::Values(
        NoViewCase{"displayNone", "<iframe id=\"f\" width=\"100\" height=\"50\" display=\"none\" src=\"http://a/\"/>", 0},
        NoViewCase{"zeroFrameWidth", "<iframe id=\"f\" width=\"100\" height=\"50\" frameWidth=\"0\" src=\"http://a/\"/>",
                   0},
        NoViewCase{"zeroWidth", "<iframe id=\"f\" width=\"0\" height=\"50\" src=\"http://a/\"/>", 0},
        NoViewCase{"threeDevicePixelsHigh", "<iframe id=\"f\" width=\"100\" height=\"3\" src=\"http://a/\"/>", 0},
        NoViewCase{"previewMode3", "<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://a/\"/>", 3},
        NoViewCase{"noContent", "<iframe id=\"f\" width=\"100\" height=\"50\"/>", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IFrameTest, withoutAnEngineNothingIsShownAndTheNextPassTriesAgain)
{
    Options options;
    options.engine = WebKit::EngineNone;
    // The opening frame already takes the src, yet finds no engine to make a view with.
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/a.html\"/>", options);
    EXPECT_EQ(webLog().viewsMade, 0);
    EXPECT_FALSE(frameElement()->frame().visible);
    // The engine comes later: the content taken while there was none is still loaded.
    m_pDriver->root().setHTMLEngine(WebKit::EngineBrowser);
    // The frame carries the whole opening sequence, in the order a new view needs it: created and
    // made transparent, then sized, then given its options, and the address last, so the load
    // starts with the right size and options.
    next();
    EXPECT_THAT(webLog().take(),
                ElementsAre("create", "setAlpha 0", "setViewport 100 50 100 50 1 0 0 1920 1080",
                            "setOpenOptions 0|||api 0|secure 0|origin -", "setURI http://127.0.0.1/a.html"));
}

TEST_F(IFrameTest, reloadsInTheSameViewAndDropsItWhenHiddenOrEmpty)
{
    // Both sources are given, and src wins: the inline markup does not show up in the calls below.
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/a.html\" srcdoc=\"&lt;p&gt;\"/>");
    EXPECT_THAT(webLog().take(),
                ElementsAre("create", "setAlpha 0", "setViewport 100 50 100 50 1 0 0 1920 1080",
                            "setOpenOptions 0|||api 0|secure 0|origin -", "setURI http://127.0.0.1/a.html"));
    next();
    EXPECT_TRUE(webLog().take().empty()) << "nothing changed, nothing is sent";
    // One render for each of the two frames played, even though the second sent nothing to the
    // view.
    EXPECT_EQ(webLog().renders, 2);

    // The new address goes to the view that is already there. Options are sent again ahead of it
    // because they belong to a load, while the unchanged viewport is not repeated.
    setAttribute(frameElement(), "src", "http://127.0.0.1/b.html");
    next();
    EXPECT_THAT(webLog().take(),
                ElementsAre("setOpenOptions 0|||api 0|secure 0|origin -", "setURI http://127.0.0.1/b.html"));
    EXPECT_EQ(webLog().viewsMade, 1);

    // srcdoc counts once src is empty.
    setAttribute(frameElement(), "src", "");
    next();
    EXPECT_THAT(webLog().take(), ElementsAre("setOpenOptions 0|||api 0|secure 0|origin -", "setHTML <p>"));

    // Hiding destroys the view rather than pausing it, so showing the frame again must repeat
    // everything from "create" on, with the srcdoc still in force.
    setAttribute(frameElement(), "display", "none");
    next();
    EXPECT_EQ(webLog().viewsAlive, 0);
    setAttribute(frameElement(), "display", "inline");
    next();
    EXPECT_THAT(webLog().take(),
                ElementsAre("create", "setAlpha 0", "setViewport 100 50 100 50 1 0 0 1920 1080",
                            "setOpenOptions 0|||api 0|secure 0|origin -", "setHTML <p>"));

    // With src already empty, this takes away the last content and the view goes with it.
    setAttribute(frameElement(), "srcdoc", "");
    next();
    EXPECT_EQ(webLog().viewsAlive, 0);
    // The two are the view of the opening and the one made after display came back; neither change
    // of content made another.
    EXPECT_EQ(webLog().viewsMade, 2);
}

// The pixel in the middle of the zone of the pages below: the first view's picture, the next
// view's, and the white background of an empty zone.
constexpr uint32_t kFirstPicture = 0xff0080ff, kNextPicture = 0xffff4000, kEmptyZone = 0xffffffff;

// Both pages put their zone over the pixel that zone() reads. reopen() writes a document that does
// not declare the qov prefix, so an "after" page using qov attributes would have to declare it
// itself.
struct ReopenCase {
    const char* name;
    const char* before; // the page of the document playing; it has painted
    const char* after;  // the page of its new version, whose view has not painted yet
    bool held;          // the first picture stays until the new view paints
};

class IFrameReopenTest : public IFrameTest, public ::testing::WithParamInterface<ReopenCase> {
protected:
    // (60, 40) lies inside the box from (20, 20) to (120, 70) that the pages below share.
    uint32_t zone() { return m_pDriver->pixel(60, 40); }
};

// Closing a document leaves the picture of its page in the root's pageStills(), where a page with
// the same content and size in the next document can take it. It is shown until the page's own
// view paints, so a new version of a document does not flash white.
TEST_P(IFrameReopenTest, theLastPictureStaysUntilTheNewViewPaints)
{
    open(GetParam().before);
    // The page with display none never painted, so it has no first picture to check.
    if (!std::strstr(GetParam().before, "display")) {
        ASSERT_EQ(zone(), kFirstPicture);
    }
    // From here the engine reports no frame, so the reopened page's view has nothing of its own to
    // show. The other colour is set now as well, to tell the new view's picture from the held one.
    webLog().status = WebView::StatusNothing;
    const unsigned char next[3] = {255, 64, 0};
    std::copy(next, next + 3, webLog().colour);
    const uint32_t waiting = GetParam().held ? kFirstPicture : kEmptyZone;
    // The old document is closed before the new one opens, in the same root; the stills would not
    // outlive a root made anew, as open() does.
    reopen(GetParam().after, m_iLast + 40);
    EXPECT_EQ(zone(), waiting);
    // Its server still away: opened once more, the picture stays.
    reopen(GetParam().after, m_iLast + 40);
    EXPECT_EQ(zone(), waiting);
    // A plain frame, with no reopening and no edit: the picture also has to last from one frame to
    // the next.
    frame(m_iLast + 40);
    EXPECT_EQ(zone(), waiting);
    // The page showing the picture has taken it out of the store. This is checked for held cases
    // alone, since a picture that no page claimed can still wait there.
    if (GetParam().held) {
        EXPECT_EQ(m_pDriver->root().pageStills().count(), 0u) << "taken";
    }
    // The new view's first frame shows, whatever it is (an error page too).
    webLog().status = WebView::StatusFirstFrame;
    // The document is not marked as modified, so the change must be noticed by polling the view.
    frame(m_iLast + 40);
    EXPECT_EQ(zone(), kNextPicture);
    // Looked up as PageElement because one case uses a foreignObject, for which frameElement()
    // would give null.
    EXPECT_TRUE(byId<PageElement>("f")->contentReady());
}

// The base page of most cases: the others change one thing in it, such as the address, the size or
// the place in the tree.
const char* const kPage = "<iframe id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/p.html\"/>";

INSTANTIATE_TEST_SUITE_P(
    Cases, IFrameReopenTest,
    ::testing::Values(
        ReopenCase{"theSamePage", kPage, kPage, true},
        ReopenCase{"theSamePageBesideOthers", kPage,
                   "<rect width=\"10\" height=\"10\"/><g>"
                   "<iframe x=\"20\" y=\"120\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/q.html\"/>"
                   "<iframe id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\" src=\"p.html\" "
                   "xml:base=\"http://127.0.0.1/\"/></g>",
                   true},
        ReopenCase{"theSameInlinePage",
                   "<iframe id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\" srcdoc=\"&lt;p&gt;\"/>",
                   "<iframe id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\" srcdoc=\"&lt;p&gt;\"/>", true},
        ReopenCase{"theSameXHTML",
                   "<foreignObject id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\">"
                   "<p xmlns=\"http://www.w3.org/1999/xhtml\">board</p></foreignObject>",
                   "<foreignObject id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\">"
                   "<p xmlns=\"http://www.w3.org/1999/xhtml\">board</p></foreignObject>",
                   true},
        ReopenCase{"anotherPage", kPage,
                   "<iframe id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/o.html\"/>",
                   false},
        ReopenCase{"theSamePageAtAnotherSize", kPage,
                   "<iframe id=\"f\" x=\"20\" y=\"20\" width=\"120\" height=\"50\" src=\"http://127.0.0.1/p.html\"/>",
                   false},
        ReopenCase{"thePageWasNotShown",
                   "<iframe id=\"f\" x=\"20\" y=\"20\" width=\"100\" height=\"50\" display=\"none\" "
                   "src=\"http://127.0.0.1/p.html\"/>",
                   kPage, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The address has an opening bracket that is never closed, so it does not parse. An empty
// reference would resolve to the document itself, and with "qov-api" allowed that page would count
// as the document's own content. Hence neither an address nor options may be sent.
TEST_F(IFrameTest, aSourceThatIsNoURILoadsNothingRatherThanTheDocument)
{
    open("<iframe id=\"f\" width=\"100\" height=\"50\" allow=\"qov-api\" src=\"http://[::1/\"/>");
    for (const std::string& c : webLog().calls) {
        EXPECT_EQ(c.rfind("setURI", 0), std::string::npos) << c;
        EXPECT_EQ(c.rfind("setOpenOptions", 0), std::string::npos) << c;
    }
}

// The light pass may create the view but does not feed it, so the full pass after it must still
// send viewport, options and address although the view already exists.
TEST_F(IFrameTest, theLightPassMakesAMissingViewThatTheNextFullPassFeeds)
{
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/a.html\"/>"
         "<iframe id=\"e\" width=\"100\" height=\"50\"/>");
    // A frame played while hidden drops the view of the opening. Turning display back on without
    // playing a frame leaves the element visible with its view missing, which is the state the
    // light pass has to meet.
    setAttribute(frameElement(), "display", "none");
    next();
    setAttribute(frameElement(), "display", "inline");
    webLog().take();
    // The time of the next frame, 40 ms on, with milliseconds turned into the finer unit by the
    // factor 1000000.
    const ClockValue t(ticks((m_iLast + 40) * 1000000));
    frameElement()->applyAnimationAfterLight(t, doc());
    // The element without content goes through the same pass, and the single "create" below shows
    // that it gets no view.
    byId<IFrame>("e")->applyAnimationAfterLight(t, doc());
    EXPECT_THAT(webLog().take(), ElementsAre("create", "setAlpha 0")) << "nothing is sent by the light pass";
    EXPECT_TRUE(frameElement()->frame().paintChanged) << "the frozen frame thaws for a full pass";
    EXPECT_TRUE(frameElement()->frame().painted);
    EXPECT_FALSE(byId<IFrame>("e")->frame().painted) << "no content, no page";
    // No second "create" follows: the view of the light pass is the one that gets fed.
    next();
    EXPECT_THAT(webLog().take(), ElementsAre("setViewport 100 50 100 50 1 0 0 1920 1080",
                                             "setOpenOptions 0|||api 0|secure 0|origin -",
                                             "setURI http://127.0.0.1/a.html"));
    EXPECT_EQ(webLog().viewsAlive, 1);
}

TEST_F(IFrameTest, leavingTheRenderingTreeDropsThePage)
{
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\"/>");
    ASSERT_EQ(webLog().viewsAlive, 1);
    // Called directly, with no frame in between, so the view must go at once and not at the next
    // pass. Once it is gone nothing is pending, and the element counts as ready.
    frameElement()->leaveRenderingTree(doc(), ClockValue(ticks(0)));
    EXPECT_EQ(webLog().viewsAlive, 0);
    EXPECT_TRUE(frameElement()->contentReady());
}

TEST_F(IFrameTest, theDocumentsCacheDropReachesThePage)
{
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\"/>");
    webLog().take();
    // Goes in through the runtime root, so the call has to travel through the document down to the
    // element's view.
    m_pDriver->root().clearAllCache(m_pDriver->context());
    EXPECT_THAT(webLog().take(), ElementsAre("clearAllCache"));
}

TEST_F(IFrameTest, aHiddenGroupTellsTheFrameBelowIt)
{
    open("<g id=\"g\"><iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\"/></g>");
    ASSERT_EQ(webLog().viewsAlive, 1);
    // The iframe's own display stays as it was, and display does not inherit, so the element can't
    // learn this from its own attributes.
    setAttribute(static_cast<Element*>(doc()->getElementById("g")), "display", "none");
    next();
    EXPECT_EQ(webLog().viewsAlive, 0);
}

// The fields are the hidden scrollbar flag, the user agent, the headers, the script access, the
// secure context flag and the granted origin. The identity headers follow the element's own,
// joined by CR LF. The markup writes that line break as character references because an XML parser
// turns plain line breaks in attributes into spaces.
TEST_F(IFrameTest, openOptionsCarryTheAttributesAndTheIdentityHeaders)
{
    // The serial number is static and shared by the whole process. It is put back right after
    // open(), which has already sent the options, and before the first ASSERT, which could leave
    // the test early.
    const std::string saved = QOVSerial::ms_strSerialNumber;
    QOVSerial::ms_strSerialNumber = "SN42";
    Options options;
    options.version = "9.1";
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\" qov:userAgent=\"UA/1\" "
         "qov:customHeaders=\"A: 1&#13;&#10;B: 2\" qov:scrollbar=\"hidden\" qov:secureContext=\"on\"/>",
         options);
    QOVSerial::ms_strSerialNumber = saved;
    auto calls = webLog().take();
    // The five calls are create, setAlpha, setViewport, setOpenOptions and the load, so index 3 is
    // the options. The size must be asserted before indexing.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], "setOpenOptions 1|UA/1|A: 1\r\nB: 2\r\nX-morvanel-serial: SN42\r\nX-telvora-version: 9.1|"
                        "api 0|secure 1|origin -");
}

// "Hidden" and "ON" differ from the keywords in case alone and leave both flags at 0.
TEST_F(IFrameTest, keywordsAreExact)
{
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\" qov:scrollbar=\"Hidden\" "
         "qov:secureContext=\"ON\"/>");
    auto calls = webLog().take();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[3], "setOpenOptions 0|||api 0|secure 0|origin -");
}

TEST_F(IFrameTest, theFirstFrameOfThePageMakesItReady)
{
    // Set before open(), because the opening frame already polls the new view.
    webLog().status = WebView::StatusNothing;
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\"/>");
    EXPECT_FALSE(frameElement()->contentReady());
    webLog().status = WebView::StatusFirstFrame;
    next();
    EXPECT_TRUE(frameElement()->contentReady());
    // A new viewport waits for the page again.
    webLog().status = WebView::StatusNewFrame;
    // The status stays at StatusNewFrame, so a page that merely goes on painting does not count as
    // ready at its new width.
    setAttribute(frameElement(), "width", "120");
    next();
    EXPECT_FALSE(frameElement()->contentReady());
}

TEST_F(IFrameTest, eachChangeOfTheInputModeAsksForTheKeyboardOnce)
{
    open("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\"/>");
    // The serial is a process-wide counter that other tests may have moved, so only its growth
    // since "before" is compared.
    auto requests = [] { return VirtualKeyboardRequestTrigger::ms_qwVirtualKeyboardRequestSerial.load(); };
    const uint64_t before = requests();
    // Two frames with the same mode raise one request: the change counts, not the mode. Going back
    // to 0 is a change too and raises the second.
    webLog().mode = 3;
    next();
    next();
    EXPECT_EQ(requests(), before + 1);
    webLog().mode = 0;
    next();
    EXPECT_EQ(requests(), before + 2);
}

// An opaque box lets what lies behind be left out, so it may be claimed only if the page fills the
// whole box. A quarter turn keeps the rectangle aligned with the axes; at 30 degrees the box has
// corners the page does not cover, and a page without a frame covers nothing.
TEST_F(IFrameTest, onlyAnAxisAlignedLoadedPageHasAnOpaqueBox)
{
    struct Case {
        const char* transform;
        int32_t status;
        bool opaque;
    };
    const Case cases[] = {{"translate(10,10)", WebView::StatusFirstFrame, true},
                          {"translate(10,10)", WebView::StatusNothing, false},
                          {"rotate(90)", WebView::StatusFirstFrame, true},
                          {"rotate(30)", WebView::StatusFirstFrame, false}};
    for (const Case& c : cases) {
        webLog().status = c.status;
        open(std::string("<iframe id=\"f\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\" transform=\"") +
             c.transform + "\"/>");
        int x0, y0, x1, y1;
        // Starts as true, so the false cases show that the method clears it itself.
        bool opaque = true;
        Region staticBox;
        ASSERT_TRUE(frameElement()->getDeviceBoundingBox_fast(x0, y0, x1, y1, opaque, doc(), ClockValue(ticks(0)),
                                                              nullptr, &staticBox));
        EXPECT_EQ(opaque, c.opaque) << c.transform << " status " << c.status;
        EXPECT_EQ(staticBox, (Region{x0, y0, x1, y1})) << c.transform;
    }
}

// The user rectangle runs from (5, 10) to (45, 30). Doubled, that is (10, 20) to (90, 60). The
// second matrix maps x to -2y and y to 2x: y from 10 to 30 gives x from -60 to -20, and x from 5
// to 45 gives y from 10 to 90. The corners must therefore be sorted again after the mapping.
TEST_F(IFrameTest, boxesCoverThePageRaster)
{
    open("<g transform=\"scale(2)\"><iframe id=\"f\" x=\"5\" y=\"10\" width=\"40\" height=\"20\" "
         "src=\"http://127.0.0.1/\"/></g>");
    float x0, y0, x1, y1;
    ASSERT_TRUE(frameElement()->getBoundingBox(Matrix(2, 0, 0, 2, 0, 0), false, x0, y0, x1, y1, doc(),
                                               ClockValue(ticks(0))));
    EXPECT_EQ((std::vector<float>{x0, y0, x1, y1}), (std::vector<float>{10, 20, 90, 60}));
    ASSERT_TRUE(frameElement()->getBoundingBox(Matrix(0, 2, -2, 0, 0, 0), false, x0, y0, x1, y1, doc(),
                                               ClockValue(ticks(0))));
    EXPECT_EQ((std::vector<float>{x0, y0, x1, y1}), (std::vector<float>{-60, 10, -20, 90}));
}

struct HitCase {
    InTest test;
    float x, y;
    bool hit;
};

TEST_F(IFrameTest, hitsItsRectangleWithEveryTestButStroke)
{
    open("<iframe id=\"f\" x=\"10\" y=\"10\" width=\"100\" height=\"50\" src=\"http://127.0.0.1/\"/>");
    // The rectangle runs from (10, 10) to (110, 60). Its far corner still counts as a hit, half a
    // unit beyond does not. The stroke test fails even in the middle, as the element has no stroke
    // to hit.
    const HitCase cases[] = {{InTestFill, 50, 30, true},      {InTestStroke, 50, 30, false},
                             {InTestBoundingBox, 110, 60, true}, {InTestPainted, 110.5f, 30, false},
                             {InTestFill, 9, 30, false},      {InTestFill, 150, 150, false}};
    for (const HitCase& c : cases)
        EXPECT_EQ(frameElement()->isPointIn(m_pDriver->context(), c.test, c.x, c.y, doc(), ClockValue(ticks(0))),
                  c.hit)
            << c.test << " at " << c.x << "," << c.y;
}

TEST_F(IFrameTest, pointerInputReachesThePageInItsRasterPixels)
{
    // 400 × 225 user units at (50, 25) under a static scale of 2: the raster lies at (100, 50)
    // and is 800 × 450 pixels.
    open("<g transform=\"scale(2)\"><iframe id=\"f\" x=\"50\" y=\"25\" width=\"400\" height=\"225\" "
         "src=\"http://127.0.0.1/\"/></g>");
    webLog().take();
    const ClockValue t(ticks(0));
    // The raster's corner is subtracted: 500 - 100 = 400 and 275 - 50 = 225. The result is not
    // divided by the scale of 2, since the page takes raster pixels. The right button arrives as 2
    // and the modifiers 4 unchanged.
    MouseEvent click(Event::CLICK, t, nullptr, 1, 500, 275, 500, 275, EventTrigger::RIGHT, 4);
    frameElement()->dispatchPointerEvent(&click);
    MouseEvent move(Event::MOUSEMOVE, t, nullptr, 0, 101, 51, 101, 51, 0, 0);
    frameElement()->dispatchPointerEvent(&move);
    // 900 - 100 = 800 and 500 - 50 = 450 is the raster's far corner, and it is forwarded as it is,
    // without clamping.
    WheelEvent wheel(t, nullptr, 900, 500, 900, 500, 2, -1, 1);
    frameElement()->dispatchPointerEvent(&wheel);
    // Sends nothing: the log goes from the wheel straight to mouseOut, which carries no
    // coordinates.
    MouseEvent over(Event::MOUSEOVER, t, nullptr, 0, 101, 51, 101, 51, 0, 0);
    frameElement()->dispatchPointerEvent(&over);
    MouseEvent out(Event::MOUSEOUT, t, nullptr, 0, -1, -1, -1, -1, 0, 0);
    frameElement()->dispatchPointerEvent(&out);
    // Each touch point is shifted like the mouse, so (301, 151) becomes (201, 101). The log writes
    // a point's second number ahead of its first: {7, 1, ...} reads 1/7.
    TouchFrameEvent touch(t, nullptr, {{7, 1, 100, 50, 0, 0}, {8, 3, 301, 151, 0, 0}}, 0);
    frameElement()->dispatchTouchFrameEvent(&touch);
    EXPECT_THAT(webLog().take(), ElementsAre("mouseClick 400 225 2 4", "mouseMove 1 1 0", "mouseWheel 800 450 2 -1 1",
                                             "mouseOut", "touchFrame 1/7/0,0 3/8/201,101 0"));
}

// Unlike the test above, the events go to the document, which has to find the target itself: by
// position for the pointer, by focus for keys and text.
TEST_F(IFrameTest, theDocumentRoutesPointerKeyTextAndFocusToThePage)
{
    open("<iframe id=\"f\" x=\"10\" y=\"10\" width=\"100\" height=\"50\" focusable=\"true\" "
         "src=\"http://127.0.0.1/\"/>");
    webLog().take();
    const ClockValue t(ticks(0));
    // With the frame at (10, 10) and no scale, (20, 30) reaches the page as (10, 20); the left
    // button is 0.
    MouseEvent down(Event::MOUSEDOWN, t, nullptr, 1, 20, 30, 20, 30, EventTrigger::LEFT, 0);
    doc()->dispatchPointerEvent(m_pDriver->context(), &down);
    // Focus has to be given before the keys, which carry no position to find the page by.
    ASSERT_TRUE(doc()->switchSVGFocus(frameElement(), t, false));
    KeyboardEvent key(Event::KEYDOWN, t, nullptr, 65, 38, 0);
    doc()->dispatchKeyboardEvent(&key);
    TextEvent text(t, nullptr, "a", 0);
    doc()->dispatchKeyboardEvent(&text);
    // A frame must be played for the element to see the page's input mode before it loses the
    // focus; the loss then ends with resetTextInputMode.
    webLog().mode = 2;
    next();
    ASSERT_TRUE(doc()->switchSVGFocus(nullptr, t, false));
    EXPECT_THAT(webLog().take(), ElementsAre("mouseDown 10 20 0 0", "focusIn", "keyDown 65 38 0", "keyPress a 0",
                                             "focusOut", "resetTextInputMode"));
}

struct GrantCase {
    const char* name;
    const char* attributes; // of an iframe with a page of 100 × 50
    // "DOC" stands for the origin of the test's document, which is known only after open() has
    // written the file.
    const char* api;        // the tail of setOpenOptions: "api N|secure N|origin O"
};

class IFrameGrantTest : public IFrameTest, public ::testing::WithParamInterface<GrantCase> {};

// Access needs the exact word "qov-api" in allow and content with an origin to bind it to. The
// grant names that origin, so it is tied to the page the document asked for.
TEST_P(IFrameGrantTest, grantsTheScriptAPIOnlyToTheOriginOfItsOwnContent)
{
    open(std::string("<iframe id=\"f\" width=\"100\" height=\"50\" ") + GetParam().attributes + "/>");
    std::string options;
    // Keeps the part from "api " on. If no options were sent the string stays empty and the
    // comparison fails, so a refused grant is told apart from no load.
    for (const std::string& c : webLog().calls)
        if (c.rfind("setOpenOptions", 0) == 0)
            options = c.substr(c.find("api "));
    std::string expected = GetParam().api;
    if (const size_t at = expected.find("DOC"); at != std::string::npos)
        expected.replace(at, 3, documentOrigin());
    EXPECT_EQ(options, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IFrameGrantTest,
    ::testing::Values(
        GrantCase{"httpSource", "allow=\"qov-api\" src=\"http://a.example:8080/p/i.html\"",
                  "api 1|secure 0|origin http://a.example:8080/"},
        GrantCase{"capitalisedWord", "allow=\"QOV-API\" src=\"http://a.example/\"", "api 0|secure 0|origin -"},
        GrantCase{"otherWord", "allow=\"camera\" src=\"http://a.example/\"", "api 0|secure 0|origin -"},
        GrantCase{"noAllow", "src=\"http://a.example/\"", "api 0|secure 0|origin -"},
        GrantCase{"relativeSourceIsTheDocuments", "allow=\"qov-api\" src=\"page.html\"", "api 1|secure 0|origin DOC"},
        GrantCase{"inlineMarkupIsTheDocuments", "allow=\"qov-api\" srcdoc=\"&lt;p&gt;\"", "api 1|secure 0|origin DOC"},
        GrantCase{"opaqueDataSource", "allow=\"qov-api\" src=\"data:text/html,hi\"", "api 0|secure 0|origin -"},
        GrantCase{"scriptSource", "allow=\"qov-api\" src=\"javascript:alert(1)\"", "api 0|secure 0|origin -"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IFrameTest, aCloneStartsWithoutAPage)
{
    open("<iframe id=\"f\" width=\"100\" height=\"50\" allow=\"qov-api\" src=\"http://127.0.0.1/\"/>");
    // The caller owns the copy. It takes over the attributes, seen below in the width of 100 and
    // the script access, but not the view, so two elements don't drive one page.
    std::unique_ptr<XMLElement> copy(frameElement()->duplicate(nullptr, doc()));
    auto* clone = dynamic_cast<IFrame*>(copy.get());
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->webView(), nullptr);
    EXPECT_TRUE(clone->apiAccess());
    float w = 0;
    EXPECT_EQ(clone->getNumberTrait(IFrame::Width, false, ClockValue(ticks(0)), w), 0);
    EXPECT_EQ(w, 100);
}

TEST_F(IFrameTest, numberTraitsTurnNegativeSizesIntoZero)
{
    open("<iframe id=\"f\" width=\"-4\" height=\"fifty\" src=\"http://127.0.0.1/\"/>");
    // Starts at 1, so the 0 below was really written by the getter. A negative width and a height
    // that is no number both read as 0.
    float v = 1;
    const ClockValue t(ticks(0));
    EXPECT_EQ(frameElement()->getNumberTrait(IFrame::Width, false, t, v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(frameElement()->getNumberTrait(IFrame::Height, true, t, v), 0);
    EXPECT_EQ(v, 0);
    // A negative width is accepted, with the same 0 as a good value, and still reads back as 0. X
    // is a position and keeps its -3.
    EXPECT_EQ(frameElement()->setNumberTrait(IFrame::Width, -3, doc()), 0);
    EXPECT_EQ(frameElement()->getNumberTrait(IFrame::Width, false, t, v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(frameElement()->setNumberTrait(IFrame::X, -3, doc()), 0);
    EXPECT_EQ(frameElement()->getNumberTrait(IFrame::X, false, t, v), 0);
    EXPECT_EQ(v, -3);
    // The getter and the setter both answer 9 for trait number 4, where the traits used above
    // answer 0.
    EXPECT_EQ(frameElement()->setNumberTrait(4, 1, doc()), 9);
    EXPECT_EQ(frameElement()->getNumberTrait(4, false, t, v), 9);
}

} // namespace
} // namespace svg::webtest
