/*
 * Checks svg::Document by writing small texts to scratch files, opening them through a
 * DocumentFrameDriver and reading back the document's state, its counters or single pixels. The
 * fixture's open() makes a new file and a new driver, and doc() then reaches that driver's
 * document, so open() has to come first. Parameterised tests put tables of inputs and expected
 * values on top of the same fixture. Tests that need logging on before the open, or another media
 * type, build a driver of their own. Frame times are milliseconds passed by hand, rising within a
 * document.
 */
#include "device/svglib/dom/Document.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/Discard.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>
#include <string>

namespace {

using svg::testing::DocumentFrameDriver;
using svg::testing::ScratchDir;


// Both strings go in unescaped, so attributes must be complete name="value" pairs, and a prefix
// used in the body, such as xlink, has to be declared among them.
std::string svgDocument(const std::string& attributes, const std::string& body)
{
    return std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" ") + attributes + ">" + body + "</svg>";
}

// Two BGRA pixels within 2 of each other in every channel (colour conversion rounds).
bool near(uint32_t a, uint32_t b)
{
    // Shifts 0, 8, 16 and 24 take in alpha too: 0xffff0000 matches 0xfffd0002, but not 0xfffc0000,
    // which is 3 away in red.
    for (int shift = 0; shift < 32; shift += 8) {
        // The channels become signed before the subtraction; unsigned ones would wrap and make a
        // small negative difference look huge.
        int ca = static_cast<int>((a >> shift) & 0xff), cb = static_cast<int>((b >> shift) & 0xff);
        if (ca - cb > 2 || cb - ca > 2)
            return false;
    }
    return true;
}

class DocumentTest : public ::testing::Test {
protected:
    // Opens the text through a fresh driver of the given raster size.
    bool open(const std::string& text, int width = 100, int height = 100)
    {
        // The counter gives doc1.svg, doc2.svg and so on, so a second open in one test leaves the
        // file of the first alone.
        std::string path = m_oDir.file("doc" + std::to_string(++m_nFiles) + ".svg");
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the driver reads the file.
        std::ofstream(path) << text;
        // The new driver is built before the assignment destroys the old one. Fetch pointers
        // through doc() again after each open().
        m_pDriver = std::make_unique<DocumentFrameDriver>(width, height);
        return m_pDriver->open(path);
    }
    // Needs an earlier open(): until then m_pDriver is null.
    svg::Document* doc() { return m_pDriver->document(); }

    // Declared before the driver, so it is destroyed after it.
    ScratchDir m_oDir{"document"};
    int m_nFiles = 0;
    std::unique_ptr<DocumentFrameDriver> m_pDriver;
};

TEST_F(DocumentTest, opensTheSvgRootAndTheSvgChildOfAPlaylist)
{
    ASSERT_TRUE(open(svgDocument("width=\"10\" height=\"10\"", "<rect width=\"5\" height=\"5\"/>")));
    ASSERT_NE(doc()->root(), nullptr);
    EXPECT_EQ(doc()->getRootElement(), doc()->root());

    // Here the document element is the playlist, and root() has to be the svg child inside it.
    ASSERT_TRUE(open("<qov:playlist xmlns:qov=\"" + std::string(XMLNamespaces::MORVANEL.c_str()) + "\">" +
                     svgDocument("width=\"10\" height=\"10\"", "") + "</qov:playlist>"));
    ASSERT_NE(doc()->root(), nullptr);
    EXPECT_EQ(doc()->root()->kind(), svg::SVG_SVG);
}

TEST_F(DocumentTest, refusesADocumentWithoutSvgRootAndLogsIt)
{
    std::string playlist = "<qov:playlist xmlns:qov=\"" + std::string(XMLNamespaces::MORVANEL.c_str()) +
                           "\"><other/></qov:playlist>";
    // One text has a foreign document element; the other has a playlist whose only child is no
    // svg.
    for (const std::string& text : {std::string("<html><body/></html>"), playlist}) {
        std::string path = m_oDir.file("no-root.xml");
        std::ofstream(path) << text;
        // The log has to be switched on between making the driver and opening the file, which the
        // fixture's open() does in one step. A fresh driver for each text also keeps the entry
        // counts apart.
        DocumentFrameDriver driver(10, 10);
        driver.root().setLogEnabled(true);
        EXPECT_FALSE(driver.open(path));
        auto log = driver.root().takeRenderLog();
        ASSERT_EQ(log.size(), 1u) << text;
        EXPECT_EQ(log[0].type, 9);
        EXPECT_NE(log[0].text.find("Parsing OK but No SVG in the document"), std::string::npos) << log[0].text;
    }
}

// Holds only a pointer to the body, so the text it points to must live until the tests have run.
struct ScanCase {
    const char* body;
    bool simple;
};

// WithParamInterface adds just GetParam(). TestWithParam would bring in a second ::testing::Test
// base beside the one from DocumentTest.
class DocumentScanTest : public DocumentTest, public ::testing::WithParamInterface<ScanCase> {};

std::string rects(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "<rect x=\"" + std::to_string(i) + "\" width=\"1\" height=\"1\"/>";
    return s;
}

TEST_P(DocumentScanTest, marksDocumentsOfAFewRectanglesForTheFrameStep)
{
    ASSERT_TRUE(open(svgDocument("width=\"10\" height=\"10\"", GetParam().body)));
    EXPECT_EQ(doc()->frameStep(), GetParam().simple) << GetParam().body;
}

// These strings stay at namespace scope because the cases keep their c_str() pointers. Fifteen
// rectangles are still simple and sixteen are not, which pins the limit from both sides.
const std::string kFifteen = "<g>" + rects(15) + "</g>";
const std::string kSixteen = "<g>" + rects(16) + "</g>";
// Markup inside a title does not spoil the result, and neither do switch and a as containers
// around rectangles.
const std::string kTitled = "<title>any <b>content</b></title><switch><a>" + rects(3) + "</a></switch>";
// A single circle is enough to refuse the document, even nested in a group and with few shapes;
// the one inside defs below does not count.
const std::string kCircle = rects(2) + "<g><circle r=\"3\"/></g>";
const std::string kDefs = "<defs><circle r=\"1\"/></defs>" + rects(1);

INSTANTIATE_TEST_SUITE_P(Scan, DocumentScanTest,
                         ::testing::Values(ScanCase{kFifteen.c_str(), true}, ScanCase{kSixteen.c_str(), false},
                                           ScanCase{kTitled.c_str(), true}, ScanCase{kCircle.c_str(), false},
                                           ScanCase{kDefs.c_str(), true}, ScanCase{"", true}));

// The size expected from a root with these attributes when 800 x 600 is offered.
struct SizeCase {
    const char* attributes;
    bool viewBoxOnly;
    float width, height;
};

class DocumentSizeTest : public DocumentTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DocumentSizeTest, suggestsAViewportSizeFromViewBoxAndSize)
{
    const SizeCase& c = GetParam();
    ASSERT_TRUE(open(svgDocument(c.attributes, "")));
    float w = 0, h = 0;
    doc()->getSuggestedViewPortSize(w, h, 800, 600, c.viewBoxOnly);
    EXPECT_FLOAT_EQ(w, c.width) << c.attributes;
    EXPECT_FLOAT_EQ(h, c.height) << c.attributes;
}

// Without a viewBox, percentages are of the offered size: 50% of 800 is 400 and 25% of 600 is 150.
// With one they are of the viewBox, so 50% of 320 is 160. The 10mm height is 10 * 96 / 25.4 =
// 37.7953 pixels. With viewBoxOnly the width and height attributes are ignored, and with no
// attributes the offered size comes back.
INSTANTIATE_TEST_SUITE_P(
    Sizes, DocumentSizeTest,
    ::testing::Values(SizeCase{"width=\"50%\" height=\"25%\"", false, 400, 150},
                      SizeCase{"viewBox=\"0 0 320 240\" width=\"100\" height=\"50\"", true, 320, 240},
                      SizeCase{"viewBox=\"0 0 320 240\" width=\"100\" height=\"50\"", false, 100, 50},
                      SizeCase{"viewBox=\"0 0 320 240\" width=\"50%\" height=\"10mm\"", false, 160, 37.7953f},
                      SizeCase{"", false, 800, 600}));

TEST_F(DocumentTest, answersTheRootsDocumentSettings)
{
    ASSERT_TRUE(open(svgDocument("width=\"10\" height=\"10\" snapshotTime=\"2.5s\" playbackOrder=\"all\" "
                                 "contentScriptType=\"text/ecmascript\"",
                                 "")));
    svg::ClockValue t = doc()->getSnapshotTime();
    // The tick count is read only after this holds; 2.5s is then 2500000000, as ticks count
    // nanoseconds.
    ASSERT_TRUE(t.isResolved());
    EXPECT_EQ(t.ticks.count(), 2500000000LL);
    EXPECT_TRUE(doc()->playbackOrderAll());
    EXPECT_EQ(doc()->getContentScriptType(), "text/ecmascript");
    EXPECT_FALSE(doc()->startAtRandomTime());
    EXPECT_EQ(doc()->getNativeFrameDur().kind, svg::ClockValue::Indefinite);

    // The same questions to a root without the attributes pin the defaults.
    ASSERT_TRUE(open(svgDocument("width=\"10\" height=\"10\"", "")));
    EXPECT_FALSE(doc()->playbackOrderAll());
    EXPECT_EQ(doc()->getSnapshotTime().kind, svg::ClockValue::Indefinite);
}

TEST_F(DocumentTest, replaysAFrozenFrameUntilTheGeometryMoves)
{
    ASSERT_TRUE(open(svgDocument("width=\"100\" height=\"100\"",
                                 "<rect x=\"10\" y=\"10\" width=\"30\" height=\"30\" fill=\"#ff0000\"/>"
                                 "<circle cx=\"70\" cy=\"70\" r=\"20\" fill=\"#0000ff\"/>"),
                     100, 100));
    svg::SVG* root = doc()->root();
    m_pDriver->frame(0);
    EXPECT_EQ(root->m_uWalks, 1u);
    EXPECT_TRUE(root->m_bFrozen);
    // Frames at 40 to 200 ms with unchanged geometry: the walk count stays at 1 while the replays
    // go up to 5.
    for (int i = 1; i <= 5; ++i)
        m_pDriver->frame(i * 40);
    EXPECT_EQ(root->m_uWalks, 1u);
    EXPECT_EQ(root->m_uReplays, 5u);
    // The replay paints what the walk painted.
    EXPECT_TRUE(near(m_pDriver->pixel(20, 20), 0xffff0000u));
    EXPECT_TRUE(near(m_pDriver->pixel(70, 70), 0xff0000ffu));

    // One pixel to the right: the next frame walks again (and records), then replays resume.
    svg::Matrix moved(1, 0, 0, 1, 1, 0);
    m_pDriver->frame(240, true, moved);
    EXPECT_EQ(root->m_uWalks, 2u);
    // Of these two frames with the same matrix, one walks and one replays, taking the walks from 2
    // to 3 and the replays from 5 to 6.
    m_pDriver->frame(280, true, moved);
    m_pDriver->frame(320, true, moved);
    EXPECT_EQ(root->m_uWalks, 3u) << "the moved geometry is recorded once";
    EXPECT_EQ(root->m_uReplays, 6u);
    // The rectangle covered x from 10 up to 40 and now starts at 11, so pixel 10 shows the white
    // ground and pixel 11 is red. A replay of the old record would leave pixel 10 red.
    EXPECT_TRUE(near(m_pDriver->pixel(10, 20), 0xffffffffu));
    EXPECT_TRUE(near(m_pDriver->pixel(11, 20), 0xffff0000u));
}

TEST_F(DocumentTest, discardRemovesItsTargetOrItsParentOnce)
{
    // The cases in turn: a reference to a sibling removes that sibling; no reference removes the
    // parent group, with the discard inside it; a reference without '#' and one to an unknown id
    // remove nothing but the discard itself, hence "d" as the id that is gone.
    struct Case {
        const char* body;
        const char* gone;  // id that is gone afterwards
        const char* stays; // id that stays
    };
    // Applied by hand here; the timing's own begin is the animation tests' case.
    const Case cases[] = {
        {"<rect id=\"t\" width=\"1\" height=\"1\"/><discard id=\"d\" begin=\"indefinite\" xlink:href=\"#t\"/><rect "
         "id=\"s\"/>",
         "t", "s"},
        {"<g id=\"t\"><discard id=\"d\" begin=\"indefinite\"/></g><rect id=\"s\"/>", "t", "s"},
        {"<rect id=\"s\" width=\"1\" height=\"1\"/><discard id=\"d\" begin=\"indefinite\" xlink:href=\"t\"/>", "d",
         "s"},
        {"<rect id=\"s\" width=\"1\" height=\"1\"/><discard id=\"d\" begin=\"indefinite\" xlink:href=\"#nothing\"/>",
         "d", "s"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(open(svgDocument("xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" height=\"10\"",
                                     c.body)));
        m_pDriver->frame(0);
        // The casts are unchecked, but a null pointer stays null through them, so the assertion
        // below still catches a failed look-up.
        auto* discard = static_cast<svg::Discard*>(static_cast<svg::Element*>(doc()->getElementById("d")));
        ASSERT_NE(discard, nullptr) << c.body;
        EXPECT_EQ(discard->kind(), svg::SVG_DISCARD);
        doc()->applyDiscard(discard, svg::ClockValue(svg::ticks(0)));
        EXPECT_EQ(doc()->getElementById(c.gone), nullptr) << c.body;
        EXPECT_EQ(doc()->getElementById("d"), nullptr) << c.body;
        EXPECT_NE(doc()->getElementById(c.stays), nullptr) << c.body;
        EXPECT_TRUE(doc()->modified());
        // Nothing is checked after this frame; it shows that the document can still be played once
        // elements have been removed.
        m_pDriver->frame(40);
    }
}

TEST_F(DocumentTest, discardOnlyActsInsideAnSvgDocument)
{
    ASSERT_TRUE(open(svgDocument("width=\"10\" height=\"10\"",
                                 "<rect id=\"t\"/><discard id=\"d\" begin=\"indefinite\" href=\"#t\"/>")));
    m_pDriver->frame(0);
    auto* discard = static_cast<svg::Discard*>(static_cast<svg::Element*>(doc()->getElementById("d")));
    ASSERT_NE(discard, nullptr);
    // Without a document the call must leave the target in place, and must not use up the discard
    // either: the same object removes it in the second call.
    discard->begin(nullptr, svg::ClockValue(svg::ticks(0)));
    EXPECT_NE(doc()->getElementById("t"), nullptr);
    discard->begin(doc(), svg::ClockValue(svg::ticks(0)));
    EXPECT_EQ(doc()->getElementById("t"), nullptr);
    // Once in the rendering tree, the reference is fixed.
}

// Records the events the document dispatches at the root through a timing registration.
std::vector<svg::Event::Type> gs_vSeen;

TEST_F(DocumentTest, reportsASizeChangeAsResizeThenSVGResizeButNotTheFirstSize)
{
    ASSERT_TRUE(open(svgDocument("viewBox=\"0 0 10 10\"", "<rect width=\"5\" height=\"5\"/>"), 100, 100));
    // The hook is static and so shared beyond this test; it has to be put back at the end. The
    // checks from here on are EXPECTs, which do not leave the function, so the restore is reached.
    // Keep it that way, or restore through a scope object.
    auto saved = svg::Container::ms_pfnTimingTrig;
    svg::Container::ms_pfnTimingTrig = [](svg::SMILTiming*, svg::Container*, svg::EventTarget*, svg::Event* e) {
        gs_vSeen.push_back(e->type());
    };
    // The lambda captures nothing and writes to a namespace-scope vector, which may still hold
    // events of an earlier run.
    gs_vSeen.clear();
    // Its address is only the key under which the arcs are added and later removed; the hook above
    // never looks at the timing it is handed.
    int marker = 0;
    static_cast<svg::EventTarget*>(doc()->root())->addArc(svg::Event::RESIZE, svg::EventArc::TIMING, &marker);
    static_cast<svg::EventTarget*>(doc()->root())->addArc(svg::Event::SVGRESIZE, svg::EventArc::TIMING, &marker);
    m_pDriver->frame(0);
    m_pDriver->frame(40);
    EXPECT_TRUE(gs_vSeen.empty()) << "the first size is no change";
    // The width goes from 100 to 200, and the events are expected after the next frame.
    doc()->setViewport(200, 100, "xMidYMid meet", "");
    m_pDriver->frame(80);
    EXPECT_EQ(gs_vSeen, (std::vector<svg::Event::Type>{svg::Event::RESIZE, svg::Event::SVGRESIZE}));
    m_pDriver->frame(120);
    EXPECT_EQ(gs_vSeen.size(), 2u) << "the same size again is no change";
    // The arcs go before the hook is restored and before marker leaves scope, so neither the
    // original hook nor a later event meets this address.
    static_cast<svg::EventTarget*>(doc()->root())->removeArc(svg::Event::RESIZE, svg::EventArc::TIMING, &marker);
    static_cast<svg::EventTarget*>(doc()->root())->removeArc(svg::Event::SVGRESIZE, svg::EventArc::TIMING, &marker);
    svg::Container::ms_pfnTimingTrig = saved;
}

TEST_F(DocumentTest, aSmilDocumentDoesNotOpenUntilItsPlayerJoins)
{
    std::string path = m_oDir.file("show.smil");
    std::ofstream(path) << "<smil xmlns=\"http://www.w3.org/ns/SMIL\"><body/></smil>";
    // The fixture's open() passes no media type, so this test uses its own driver.
    DocumentFrameDriver driver(10, 10);
    EXPECT_FALSE(driver.open(path, "application/smil+xml"));
    EXPECT_EQ(driver.document(), nullptr);
}

TEST_F(DocumentTest, aConditionalChangeBeforeTheFirstFrameDoesNothing)
{
    ASSERT_TRUE(open(svgDocument("width=\"10\" height=\"10\"", "<rect width=\"5\" height=\"5\"/>")));
    doc()->notifyConditionalChange();
    EXPECT_FALSE(doc()->conditionalChangeMark());
    m_pDriver->frame(0);
    m_pDriver->frame(40);
    EXPECT_TRUE(doc()->root()->m_bFrozen);
    doc()->notifyConditionalChange();
    EXPECT_TRUE(doc()->conditionalChangeMark());
    // Taken just before the frame, so the check does not depend on how many walks the earlier
    // frames needed.
    uint64_t walks = doc()->root()->m_uWalks;
    m_pDriver->frame(80);
    EXPECT_EQ(doc()->root()->m_uWalks, walks + 1) << "a conditional change thaws the record";
}

} // namespace

namespace {

// The root's begin as the media begin of a document that an embedding element plays.
struct MediaBeginCase {
    const char* rootAttributes;
    // Whether a media begin is expected at all; if not, kind and nanoseconds are not compared.
    bool set;
    svg::ClockValue::Kind kind;
    int64_t nanoseconds;    // of a resolved media begin
    int64_t deadline;       // the re-evaluation deadline (UTC ns), 0 for none
    // Expected emptiness of the root's m_beginText after the open; also true where there was no
    // begin attribute.
    bool beginTextCleared;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type;
// failures then show the attributes.
std::ostream& operator<<(std::ostream& os, const MediaBeginCase& c)
{
    return os << c.rootAttributes;
}

class DocumentMediaBeginTest : public DocumentTest, public ::testing::WithParamInterface<MediaBeginCase> {};

TEST_P(DocumentMediaBeginTest, theRootsBeginBecomesTheMediaBeginWhenItIsAnOffsetOrADate)
{
    const MediaBeginCase& c = GetParam();
    ASSERT_TRUE(open(svgDocument(std::string("width=\"10\" height=\"10\" ") + c.rootAttributes, "<rect width=\"5\" height=\"5\"/>")));
    EXPECT_EQ(doc()->mediaBeginSet(), c.set);
    if (c.set) {
        EXPECT_EQ(doc()->mediaBegin().kind, c.kind);
        if (c.kind == svg::ClockValue::Resolved) {
            EXPECT_EQ(doc()->mediaBegin().ticks.count(), c.nanoseconds);
        }
    }
    EXPECT_EQ(doc()->reevaluationDeadline(), c.deadline);
    EXPECT_EQ(doc()->root()->m_beginText.empty(), c.beginTextCleared);
}

// A lone positive offset becomes the media begin, 5s giving 5000000000 ns, and its text stays. A
// date gives an indefinite begin plus a deadline, 1893456000 s after 1970 in nanoseconds, and the
// text is cleared. A zero offset, an event, a list of times, or an offset together with
// repeatCount sets no media begin and keeps the text.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentMediaBeginTest,
    ::testing::Values(
        MediaBeginCase{"begin=\"5s\"", true, svg::ClockValue::Resolved, 5000000000, 0, false},
        MediaBeginCase{"begin=\"wallclock(2030-01-01T00:00:00Z)\"", true, svg::ClockValue::Indefinite, 0,
                       1893456000000000000, true},
        MediaBeginCase{"begin=\"0s\"", false, svg::ClockValue::Unresolved, 0, 0, false},
        MediaBeginCase{"begin=\"click\"", false, svg::ClockValue::Unresolved, 0, 0, false},
        MediaBeginCase{"begin=\"2s;4s\"", false, svg::ClockValue::Unresolved, 0, 0, false},
        MediaBeginCase{"begin=\"5s\" repeatCount=\"2\"", false, svg::ClockValue::Unresolved, 0, 0, false},
        MediaBeginCase{"", false, svg::ClockValue::Unresolved, 0, 0, true}));

} // namespace
