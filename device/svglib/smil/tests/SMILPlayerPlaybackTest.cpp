// The SMIL player playing documents: opening, the presentation size, painting against a
// hand-written SVG twin, the pointer hit walk, restart and the viewport fill.
#include "PresentationDriver.h"
#include "device/svglib/dom/SVGElement.h"
#include "device/svglib/dom/UIEvents.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/paint/testing/PixelDriver.h"
#include "device/svglib/smil/MediaObject.h"
#include "device/svglib/smil/SMILRegion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using playertest::PresentationDriver;

namespace {

// QOV_TEST_DATA must be a string literal macro set by the build; the trailing slash lets fixture
// names be appended directly.
const std::string kData = std::string(QOV_TEST_DATA) + "/player/";

// Head and body are pasted in unchecked, and either may be empty, which is how the tests get
// documents without a head or without a body. The default namespace puts every unprefixed element
// into the SMIL vocabulary.
std::string smil(const std::string& head, const std::string& body)
{
    return "<smil xmlns='http://www.w3.org/ns/SMIL'>" + head + body + "</smil>";
}

// Returns a complete head. With no regions the head still has a root-layout with a black
// background, so a presentation with an empty body shows as a black box of w x h.
std::string layout(const std::string& regions, int w = 320, int h = 180)
{
    return "<head><layout><root-layout width='" + std::to_string(w) + "' height='" + std::to_string(h) +
           "' backgroundColor='#000000'/>" + regions + "</layout></head>";
}

// Each channel within 2 of the expected one (colour conversion rounds).
::testing::AssertionResult near(uint32_t got, uint32_t want)
{
    // Only the three low bytes are compared; the top byte of either value is ignored. Against
    // 0xff0000 a pixel 0xfd0200 passes, and 0xfc0000 fails because its red is 3 away.
    for (int shift : {0, 8, 16}) {
        // The bytes are made signed before subtracting. As unsigned values, 0 - 1 would wrap to a
        // huge number and count as a mismatch.
        int a = static_cast<int>((got >> shift) & 0xff), b = static_cast<int>((want >> shift) & 0xff);
        if (a - b > 2 || b - a > 2)
            return ::testing::AssertionFailure() << std::hex << got << " is not " << want;
    }
    return ::testing::AssertionSuccess();
}

// --- opening ---

struct OpenCase {
    const char* name;
    std::string text;
    bool opens;
    // Kept apart from opens because a refusal has two forms: well-formed XML that lacks a smil
    // root or a body logs the message, while text that fails to parse is refused without it.
    bool logsNoBody;
};

class SMILPlayerOpenTest : public ::testing::TestWithParam<OpenCase> {};

// Checks the result of opening together with the log, so that a document refused for the wrong
// reason fails the test too.
TEST_P(SMILPlayerOpenTest, opensOnlyASmilRootWithABody)
{
    PresentationDriver d(320, 180);
    EXPECT_EQ(d.openText(GetParam().text), GetParam().opens);
    bool logged = false;
    std::string all;
    // Every entry is also collected in all, so a failed expectation prints the whole log and not
    // just a false flag.
    for (const svg::RenderLogEntry& e : d.root().takeRenderLog()) {
        all += std::to_string(e.type) + " " + e.text + "\n";
        // Type and text must both match exactly. The text ends in the document's address, so it
        // depends on the name under which openText presents the text.
        if (e.type == 9 && e.text == "Parsing OK but no SMIL or no BODY in the document file:/mem/doc.smil")
            logged = true;
    }
    EXPECT_EQ(logged, GetParam().logsNoBody) << all;
    // A refused document may leave no player at all or a player without a resource. Both are
    // accepted, and the null check has to come first.
    if (!GetParam().opens) {
        EXPECT_FALSE(d.player() && d.player()->resource()) << "a refused document keeps no resource";
    }
}

// A missing head is no obstacle, a missing body is. The svg root is valid XML and so gets the same
// message as the smil document without body.
INSTANTIATE_TEST_SUITE_P(Documents, SMILPlayerOpenTest,
                         ::testing::Values(OpenCase{"withBody", smil(layout(""), "<body/>"), true, false},
                                           OpenCase{"bodyWithoutHead", smil("", "<body/>"), true, false},
                                           OpenCase{"headWithoutBody", smil(layout(""), ""), false, true},
                                           OpenCase{"svgRoot", "<svg xmlns='http://www.w3.org/2000/svg'><rect/></svg>",
                                                    false, true},
                                           OpenCase{"notXML", "this is no document", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the presentation size ---

struct SizeCase {
    const char* name;
    // Markup placed inside the layout element; it may hold several window elements or none.
    std::string rootLayout;
    float width, height;
};

class SMILPlayerSizeTest : public ::testing::TestWithParam<SizeCase> {};

// The values 111 and 222 are the caller's fallbacks, chosen so that they can't be mistaken for a
// layout size. With width 1280 and no height the result is 1280 x 222: each dimension falls back
// on its own.
TEST_P(SMILPlayerSizeTest, theRootLayoutSuggestsItsNumericSizesBeforeAndAfterTheFirstFrame)
{
    PresentationDriver d(640, 360);
    ASSERT_TRUE(d.openText(smil("<head><layout>" + GetParam().rootLayout + "</layout></head>", "<body/>")));
    // The first pass asks before any frame has been played, the second after the frame at the end
    // of the first pass. Both must give the same size.
    for (int frame = 0; frame < 2; ++frame) {
        float w = 0, h = 0;
        d.player()->getSuggestedViewPortSize(w, h, 111, 222, false);
        EXPECT_EQ(w, GetParam().width) << frame;
        EXPECT_EQ(h, GetParam().height) << frame;
        d.frame(0);
    }
}

// With two topLayouts the first one counts, so 5 x 5 must not show up. A layout holding only a
// region has no size to suggest and returns both fallbacks.
INSTANTIATE_TEST_SUITE_P(Layouts, SMILPlayerSizeTest,
                         ::testing::Values(SizeCase{"both", "<root-layout width='1280' height='720'/>", 1280, 720},
                                           SizeCase{"heightAuto", "<root-layout width='1280'/>", 1280, 222},
                                           SizeCase{"firstTopLayout",
                                                    "<topLayout width='400' height='300'/><topLayout width='5' "
                                                    "height='5'/>",
                                                    400, 300},
                                           SizeCase{"none", "<region xml:id='r'/>", 111, 222}),
                         [](const auto& info) { return std::string(info.param.name); });

// Elements of other vocabularies in the head (not engine elements) are passed over on the way
// to the layout, before and after the first frame.
TEST(SMILPlayerSizeTest, foreignElementsBeforeTheLayoutArePassedOver)
{
    // The x:layout element shares the local name of the real layout but not its namespace. A
    // search by local name alone would stop at this empty element and end with 111 x 222.
    PresentationDriver d(640, 360);
    ASSERT_TRUE(d.openText(smil("<head><x:layout xmlns:x='urn:example:other'/><meta name='a' content='b'/>"
                                "<layout><root-layout width='1280' height='720'/></layout></head>",
                                "<body/>")));
    for (int frame = 0; frame < 2; ++frame) {
        float w = 0, h = 0;
        d.player()->getSuggestedViewPortSize(w, h, 111, 222, false);
        EXPECT_EQ(w, 1280) << frame;
        EXPECT_EQ(h, 720) << frame;
        d.frame(0);
    }
}

// --- painting ---

// 0.1 % of the pixels, each channel within 2 %, against rsvg-convert of the twin.
TEST(SMILPlayerPictureTest, regionsMediaAndBrushesStackLikeTheirHandWrittenTwin)
{
    svg::testing::ScratchDir dir("smil-player");
    const std::string ours = dir.file("ours.png"), ref = dir.file("ref.png");
    std::string error;
    // The reference is drawn first, and a failing converter ends the test here with its error
    // text, before there is anything to compare.
    ASSERT_TRUE(svg::testing::PixelDriver::rsvgConvert(kData + "stacking.twin.svg", ref, 640, 360, &error)) << error;
    PresentationDriver d(640, 360);
    ASSERT_TRUE(d.openFile(kData + "stacking.smil"));
    // Both times are compared with the same reference, so the picture has to be the same at 0 and
    // at 2.5 seconds. The second pass overwrites ours.png.
    for (int64_t ms : {0, 2500}) {
        d.frame(ms);
        ASSERT_TRUE(d.writePNG(ours));
        // The limit is a count of differing pixels: 640 x 360 = 230400, of which 0.1 % is 230.4,
        // rounded down to 230.
        EXPECT_LE(svg::testing::PixelDriver::compareAE(ours, ref, 2, false, &error), 230) << ms << " ms " << error;
    }
}

// A width of 0 leaves the presentation without area, so the red brush must not appear anywhere.
// The two points lie near opposite corners, and both have to show the blue fill.
TEST(SMILPlayerPictureTest, aRootLayoutWithoutWidthPaintsOnlyTheViewportFill)
{
    PresentationDriver d(64, 36);
    ASSERT_TRUE(d.openText(smil(layout("", 0, 180), "<body><brush color='#ff0000'/></body>")));
    d.player()->setViewport(64, 36, "xMidYMid meet", "#0000ff");
    d.frame(0);
    EXPECT_TRUE(near(d.rgb(10, 10), 0x0000ffu));
    EXPECT_TRUE(near(d.rgb(60, 30), 0x0000ffu));
}

struct FillCase {
    const char* name;
    std::string fill;
    // Multiplies into the fill: at 0 a valid colour must leave the white below untouched.
    float opacity;
    uint32_t corner; // what shows outside the presentation
};

class SMILPlayerViewportFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(SMILPlayerViewportFillTest, fillsTheViewportBehindAPresentationThatIsNarrower)
{
    // The 100 x 100 presentation fits the 80 x 40 viewport at scale 0.4, giving a 40 x 40 box
    // centred from x = 20 to x = 60. The point at x = 2 is therefore in the left margin and x = 40
    // in the middle of the box.
    PresentationDriver d(80, 40);
    // A square presentation in a wide viewport: the sides show the fill, or the white below.
    ASSERT_TRUE(d.openText(smil(layout("", 100, 100), "<body/>")));
    svg::PaintSpec fill;
    // After a failed parse the spec is replaced by a fresh one, so nothing half read reaches the
    // player. This is how the "#zz" case becomes a case without fill.
    if (!fill.parse(GetParam().fill.c_str()))
        fill = svg::PaintSpec();
    d.player()->setViewportAndFill(0, 0, 80, 40, "xMidYMid meet", fill, GetParam().opacity, svg::AlignNone, 0, 0,
                                   svg::FitNone);
    d.frame(0);
    EXPECT_TRUE(near(d.rgb(2, 20), GetParam().corner));
    EXPECT_TRUE(near(d.rgb(40, 20), 0x000000u)) << "the root layout's background";
}

INSTANTIATE_TEST_SUITE_P(Fills, SMILPlayerViewportFillTest,
                         ::testing::Values(FillCase{"colour", "#00ff00", 1, 0x00ff00u},
                                           FillCase{"transparentFill", "#00ff00", 0, 0xffffffu},
                                           FillCase{"notAPaint", "#zz", 1, 0xffffffu}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the player gets the fill as text and parses it itself, unlike the parameterised test above,
// which hands over a ready PaintSpec. Both the stored kind and the white margin are checked.
TEST(SMILPlayerPictureTest, aFillTextThatDoesNotParseIsNoFill)
{
    PresentationDriver d(80, 40);
    ASSERT_TRUE(d.openText(smil(layout("", 100, 100), "<body/>")));
    d.player()->setViewport(80, 40, "xMidYMid meet", "no-such-paint(");
    d.frame(0);
    EXPECT_EQ(d.player()->viewportFill.kind, svg::PaintSpec::KindNone);
    EXPECT_TRUE(near(d.rgb(2, 20), 0xffffffu));
}

// With no layout there is no region to look up, so left and width count from the root box. The
// brush covers x = 10 to 20: the point at 15 is red, those at 5 and 25 on either side stay white.
TEST(SMILPlayerPictureTest, aDocumentWithoutHeadPlaysItsMediaInTheRootBox)
{
    PresentationDriver d(40, 20, "none");
    ASSERT_TRUE(d.openText(smil("", "<body><brush color='#ff0000' left='10' width='10'/></body>")));
    d.frame(0);
    EXPECT_TRUE(near(d.rgb(15, 10), 0xff0000u));
    EXPECT_TRUE(near(d.rgb(5, 10), 0xffffffu));
    EXPECT_TRUE(near(d.rgb(25, 10), 0xffffffu));
}

// --- the pointer hit walk ---

const std::string kHitDocument =
    smil(layout("<region xml:id='low' left='0' top='0' width='200' height='100' backgroundColor='#444444'/>"
                "<region xml:id='glass' left='0' top='0' width='200' height='100' z-index='2' "
                "backgroundColor='transparent'/>"
                "<region xml:id='faded' left='150' top='0' width='100' height='100' z-index='3' "
                "backgroundColor='#00ff00' backgroundOpacity='0'/>"),
         "<body><par dur='indefinite'>"
         "<brush xml:id='solid' region='glass' color='#ff0000' left='10' top='10' width='20' height='20'/>"
         "<brush xml:id='seeThrough' region='glass' sensitivity='transparent' color='#0000ff' left='50' top='10' "
         "width='20' height='20'/>"
         "<brush xml:id='clear' region='glass' color='transparent' left='90' top='10' width='20' height='20'/>"
         "<brush xml:id='backed' region='glass' color='transparent' backgroundColor='#ffffff' left='130' top='10' "
         "width='20' height='20'/>"
         "</par></body>");

struct HitCase {
    const char* name;
    // In the presentation's coordinates, not the device's: the test hands them to hitTarget
    // directly, without the mapping that dispatchPointerEvent does.
    float x, y;
    const char* target; // id, or empty for none
};

class SMILPlayerHitTest : public ::testing::TestWithParam<HitCase> {};

// The frame at 0 has to come first, since it puts the regions and brushes on display. A miss
// returns null, which is turned into an empty string to compare with the empty target.
TEST_P(SMILPlayerHitTest, findsTheTopmostSensitiveMemberAtThePoint)
{
    PresentationDriver d(320, 180);
    ASSERT_TRUE(d.openText(kHitDocument));
    d.frame(0);
    svg::Element* hit = d.player()->hitTarget(GetParam().x, GetParam().y, svg::ClockValue(svg::ticks(0)));
    EXPECT_EQ(hit ? hit->id() : std::string(), std::string(GetParam().target));
}

// The glass region lies above low but is transparent, so a point that no brush catches falls
// through to low. The brush backed has no colour either, yet its own white background catches the
// point. At x = 200 the region low, 200 wide from 0, has already ended; faded still covers that
// point, but its background opacity of 0 catches nothing.
INSTANTIATE_TEST_SUITE_P(
    Points, SMILPlayerHitTest,
    ::testing::Values(HitCase{"opaqueBrush", 15, 15, "solid"},
                      // A transparent media object lets the click through to the region below.
                      HitCase{"transparentSensitivity", 55, 15, "low"}, HitCase{"brushWithoutColour", 95, 15, "low"},
                      HitCase{"ownBackground", 135, 15, "backed"}, HitCase{"backgroundOpacityZero", 160, 50, "low"},
                      HitCase{"rightEdgeIsOutside", 200, 50, ""}, HitCase{"outsideEverything", 300, 150, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SMILPlayerHitTest, pointersAreMappedThroughTheLayoutTransformAndDroppedWhenItIsSingular)
{
    // The 320 x 180 presentation fills a 640 x 360 viewport: device (30, 30) is player (15, 15).
    PresentationDriver d(640, 360);
    ASSERT_TRUE(d.openText(kHitDocument));
    d.frame(0);
    svg::SMILPlayer* p = d.player();
    const svg::ClockValue t{svg::ticks(0)};
    svg::MouseEvent over(svg::Event::MOUSEMOVE, t, nullptr, 0, 30, 30, 30, 30, 0, 0);
    // Goes through the full path: the device point is taken back through layoutTransform, hit
    // tested, and the element found is remembered as pointerElement.
    p->dispatchPointerEvent(d.context(), &over);
    ASSERT_NE(p->pointerElement(), nullptr);
    EXPECT_EQ(p->pointerElement()->id(), "solid");
    // An all-zero matrix has no inverse, so a device point can't be taken back to player
    // coordinates.
    p->layoutTransform = svg::Matrix(0, 0, 0, 0, 0, 0);
    // Under the former transform this point would be player (300, 150), outside every region. An
    // event that got through would therefore have moved the pointer off the solid brush, which
    // makes the unchanged element a real proof.
    svg::MouseEvent away(svg::Event::MOUSEMOVE, t, nullptr, 0, 600, 300, 600, 300, 0, 0);
    p->dispatchPointerEvent(d.context(), &away);
    EXPECT_EQ(p->pointerElement()->id(), "solid") << "nothing was dispatched";
}

// --- restart ---

TEST(SMILPlayerRestartTest, keepsTheOpenRegionsDisplayedAndDropsEveryMediaObject)
{
    PresentationDriver d(320, 180);
    ASSERT_TRUE(d.openText(kHitDocument));
    d.frame(0);
    svg::SMILPlayer* p = d.player();
    size_t regions = 0, media = 0;
    // The display set mixes regions and media objects; hasMedia() tells them apart. Expected are
    // the regions low, glass and faded and the four brushes.
    for (svg::SMILPlayer::Region* r : p->displaySet)
        (r->hasMedia() ? media : regions)++;
    ASSERT_EQ(regions, 3u);
    ASSERT_EQ(media, 4u);
    p->doRestart(svg::ClockValue(svg::ticks(0)));
    EXPECT_EQ(p->displaySet.size(), 3u);
    EXPECT_EQ(p->animationSet.size(), 3u);
    for (svg::SMILPlayer::Region* r : p->displaySet) {
        EXPECT_FALSE(r->hasMedia());
        // An activeState of 0 means active and 1 inactive: the regions stay active through the
        // restart, while the brush checked below is inactive.
        EXPECT_EQ(r->activeState, 0);
        EXPECT_TRUE(static_cast<svg::SMILRegion*>(r)->mediaObjects.empty());
    }
    // The element itself outlives the restart; only its activation is undone, which shows in the
    // inactive state and an activationOrder of 0.
    auto* solid = static_cast<svg::MediaObject*>(static_cast<svg::Element*>(p->getElementById("solid")));
    EXPECT_EQ(solid->activeState, 1);
    EXPECT_EQ(solid->activationOrder, 0u);
}

TEST(SMILPlayerRestartTest, aFrameBeforeTheLastRestartsAndTheMediaComeBack)
{
    PresentationDriver d(320, 180);
    ASSERT_TRUE(d.openText(kHitDocument));
    d.frame(2000);
    d.frame(500); // the document time went backwards: the container restarts
    // Three regions and four brushes again. A larger number would mean that the restart left old
    // entries behind, a smaller one that some brush did not begin again.
    EXPECT_EQ(d.player()->displaySet.size(), 7u);
    EXPECT_TRUE(near(d.rgb(20, 20), 0xff0000u)) << "the solid brush is painted again";
}

TEST(SMILPlayerRestartTest, closingForgetsTheLayoutSoAReopenStartsClean)
{
    PresentationDriver d(320, 180);
    ASSERT_TRUE(d.openText(kHitDocument));
    d.frame(0);
    // Closing empties the player but keeps the object, so its sets and root layout can still be
    // read afterwards.
    d.root().close();
    svg::SMILPlayer* p = d.player();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->displaySet.empty());
    EXPECT_TRUE(p->animationSet.empty());
    EXPECT_EQ(p->rootLayout, nullptr);
    float w = 0, h = 0;
    // With no layout left, the fallbacks 7 and 9 come back. An answer of 320 x 180 would show that
    // the old root layout is still in use.
    p->getSuggestedViewPortSize(w, h, 7, 9, false);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 9);
    ASSERT_TRUE(d.openText(kHitDocument));
    d.frame(0);
    // Seven entries, as after a first opening: nothing from the closed document is counted along.
    EXPECT_EQ(d.player()->displaySet.size(), 7u);
}

} // namespace
