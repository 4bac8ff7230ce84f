// The text element: attributes and traits, the text it feeds into its layout, when a frame lays
// it out again, boxes, hit tests, painting and the caret blink.
#include "device/svglib/text/Text.h"

#include "device/svglib/text/tests/TextDocument.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace svg;
using namespace svg::texttest;

namespace {

// The bidi control characters as UTF-8 bytes. The feed tests concatenate them with plain text to
// spell out what the layout must receive, so a missing or misplaced control shows up as a string
// mismatch.
const char* const kLRE = "\xE2\x80\xAA";
const char* const kRLE = "\xE2\x80\xAB";
const char* const kPDF = "\xE2\x80\xAC";
const char* const kLRO = "\xE2\x80\xAD";
const char* const kRLO = "\xE2\x80\xAE";

class TextTest : public TextDocumentTest {
protected:
    // The text element's own id is "t".
    Text* openText(const std::string& attributes, const std::string& content = "Hello")
    {
        // The font family and size are written before the caller's attributes, so a caller must
        // not pass either again: XML refuses an element with the same attribute twice. EXPECT is
        // used because ASSERT cannot stand in a function that returns a value; a failed open is
        // recorded and the test goes on.
        EXPECT_TRUE(open("<text id='t' font-family='DejaVu Sans' font-size='20' " + attributes + ">" + content +
                         "</text>"));
        return text();
    }
    // The layout's text after a fresh layout.
    std::string laidOut(Text* t)
    {
        // Lays out with no paint context and no frame pass, so the returned string depends on the
        // document alone. The pointer is used unchecked.
        t->doLayout(nullptr, Matrix::identity, at(0));
        return t->text;
    }
    // Stands for an animation that holds the transform: base and presentation value change
    // without a tree edit.
    static void holdTransform(Text* t, const Matrix& m)
    {
        // With both values set, the outcome is the same whether the presentation value is read as
        // it stands or derived again from the base value. Going round setAttributeNS is the point:
        // an attribute edit raises the revision, and that alone could force a new layout.
        t->transformProperty.m_oSpecified = ReffedMatrix(m);
        t->transformProperty.m_oAnimated = ReffedMatrix(m);
        t->transformProperty.markStale();
    }
    // Tests compare this pointer between frames to tell a kept layout from a new one. Null means
    // the boxes have been discarded and nothing has been laid out since.
    static PangoLayout* firstLayout(Text* t) { return t->boxes.empty() ? nullptr : t->layoutOf(t->boxes[0]); }
};

// --- traits ---

struct TraitCase {
    const char* attributes;
    // Index of the list: 0 is x, 1 is y and 2 is rotate. The lookup test below ties the names x
    // and rotate to the same numbers.
    int32_t id;
    // What getNumberTrait must return: 0 when the list reads as a single number, which includes an
    // empty list, and 17 when it holds several values.
    int32_t numberCode;
    // Compared only when numberCode is 0.
    float number;
    const char* string;
};

class TextTraitTest : public TextTest, public ::testing::WithParamInterface<TraitCase> {};

TEST_P(TextTraitTest, answersNumberAndStringTraitsOfItsLists)
{
    const TraitCase& c = GetParam();
    Text* t = openText(c.attributes);
    ASSERT_NE(t, nullptr);
    // No case expects -99, so finding it afterwards proves that a refused read left the output
    // untouched.
    float v = -99;
    EXPECT_EQ(t->getNumberTrait(c.id, true, at(0), v), c.numberCode);
    EXPECT_EQ(v, c.numberCode == 0 ? c.number : -99.0f);
    std::string s;
    EXPECT_EQ(t->getStringTrait(c.id, true, at(0), s), 0);
    EXPECT_EQ(s, c.string);
}

// An empty or absent list reads as the number 0 and the string "0", while values are printed with
// four decimals and joined by commas. The malformed '1,,2' also gives the number 0, but its string
// is "0.0000", the form of a list holding one zero.
INSTANTIATE_TEST_SUITE_P(
    Lists, TextTraitTest,
    ::testing::Values(TraitCase{"x='10 20 30'", 0, 17, 0, "10.0000,20.0000,30.0000"},
                      TraitCase{"y='7'", 1, 0, 7, "7.0000"}, TraitCase{"", 2, 0, 0, "0"},
                      TraitCase{"x=''", 0, 0, 0, "0"}, TraitCase{"x='1,,2'", 0, 0, 0, "0.0000"},
                      TraitCase{"rotate='45 90'", 2, 17, 0, "45.0000,90.0000"}));

TEST_F(TextTest, traitSettersStoreOneValueOrAParsedListAndRefuseOtherText)
{
    Text* t = openText("x='10 20'");
    // Text that does not parse is refused with 15, and the read that follows shows the old list
    // still complete: a failed set must not leave a half-parsed list behind.
    EXPECT_EQ(t->setStringTrait(0, "a b", nullptr), 15);
    std::string s;
    t->getStringTrait(0, false, at(0), s);
    EXPECT_EQ(s, "10.0000,20.0000");
    EXPECT_EQ(t->setStringTrait(1, "3 4 5", nullptr), 0);
    t->getStringTrait(1, true, at(1), s);
    EXPECT_EQ(s, "3.0000,4.0000,5.0000");
    EXPECT_EQ(t->setNumberTrait(0, 12.5f, nullptr), 0);
    float v = 0;
    EXPECT_EQ(t->getNumberTrait(0, true, at(2), v), 0);
    EXPECT_EQ(v, 12.5f);
    // The lists have ids 0 to 2. Ids outside that range, on either side, are answered with 9 by
    // getters and setters alike.
    EXPECT_EQ(t->getNumberTrait(3, true, at(2), v), 9);
    EXPECT_EQ(t->setNumberTrait(7, 1, nullptr), 9);
    EXPECT_EQ(t->setStringTrait(-1, "1", nullptr), 9);
}

TEST_F(TextTest, traitLookupFindsListsThenEditableThenTransform)
{
    Text* t = openText("");
    // An id does not name a trait by itself: x and editable both answer 0 and differ in their
    // flags, so a caller has to keep the two together.
    for (auto [name, id, flags] : {std::tuple{"x", 0, 0x10003u}, std::tuple{"rotate", 2, 0x10003u},
                                   std::tuple{"editable", 0, 0x10102u}}) {
        TraitAccess::TraitInfo info;
        ASSERT_TRUE(t->lookupTrait(XMLName(Quark(name), XMLNamespaces::SVG), info)) << name;
        EXPECT_EQ(info.id, id) << name;
        EXPECT_EQ(info.flags, flags) << name;
    }
    TraitAccess::TraitInfo info;
    EXPECT_TRUE(t->lookupTrait(XMLName(Quark("fill"), XMLNamespaces::SVG), info));
    // A trait that lookupTrait knows need not have a target: editable was found above, yet
    // findTarget gives null for it, while x and text-decoration lead to the element's own value
    // objects.
    EXPECT_EQ(t->findTarget("editable"), nullptr);
    EXPECT_EQ(t->findTarget("x"), &t->x);
    EXPECT_EQ(t->findTarget("text-decoration"), &t->textDecoration);
}

TEST_F(TextTest, textDecorationKeywordsOutsideTheTableActAsNone)
{
    const std::pair<const char*, int> cases[] = {{"underline", 2}, {"line-through", 4}, {"blink", 1}, {"", 1}};
    std::string body;
    for (size_t i = 0; i < std::size(cases); ++i)
        body += "<text id='d" + std::to_string(i) + "' text-decoration='" + cases[i].first + "'>a</text>";
    ASSERT_TRUE(open(body + "<text id='t'><tspan text-decoration='underline'>a</tspan>b</text>"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        Text* t = text(("d" + std::to_string(i)).c_str());
        ASSERT_NE(t, nullptr);
        // The test reads the field directly, so the presentation value has to be brought to the
        // wanted time first.
        t->textDecoration.bringUpToDate(at(0));
        EXPECT_EQ(t->textDecoration.m_oAnimated, cases[i].second) << cases[i].first;
    }
    Text* t = text();
    t->doLayout(nullptr, Matrix::identity, at(0));
    // The content is "ab" with only the a inside the underlined span, so there are two paint runs.
    // The runs are ordered by position: the first belongs to a, the last to b, and b shows that
    // the span's decoration does not leak past its end.
    ASSERT_EQ(t->paintRuns.size(), 2u);
    EXPECT_EQ(t->paintRuns.begin()->second.decoration, Properties::TextDecorationUnderline);
    EXPECT_EQ(t->paintRuns.rbegin()->second.decoration, Properties::TextDecorationNone);
}

TEST_F(TextTest, copiesTakeTheBaseValuesAndNoLayout)
{
    Text* t = openText("x='5 6' rotate='30' text-decoration='underline'");
    // The source is laid out before it is copied; otherwise the empty boxes and layoutX of the
    // copy would prove nothing.
    t->doLayout(nullptr, Matrix::identity, at(0));
    std::unique_ptr<XMLElement> copy(t->duplicate(nullptr, t->document()));
    auto* c = dynamic_cast<Text*>(copy.get());
    ASSERT_NE(c, nullptr);
    // The presentation value is checked on x and the base value on rotate: the copy has usable
    // values of both kinds without having been through a frame.
    EXPECT_EQ(c->x.m_oAnimated, (CoordListSpec{5, 6}));
    EXPECT_EQ(c->rotate.m_oSpecified, (CoordListSpec{30}));
    EXPECT_EQ(c->textDecoration.m_oAnimated, 2);
    EXPECT_TRUE(c->boxes.empty());
    EXPECT_TRUE(c->layoutX.empty());
    EXPECT_EQ(c->elementKind, SVG_TEXT);
}

// --- what the layout is given ---

struct FeedCase {
    const char* name;
    const char* attributes;
    const char* content;
    std::string expected;
};

class TextFeedTest : public TextTest, public ::testing::WithParamInterface<FeedCase> {};

TEST_P(TextFeedTest, feedsTheLayoutItsTextWithBidiControls)
{
    const FeedCase& c = GetParam();
    EXPECT_EQ(laidOut(openText(c.attributes, c.content)), c.expected);
}

// Controls are written even where no text is: a hidden embedding still gives its opening and
// closing control, and an override without text gives just the pair. The single space is put in
// only when the string would otherwise be empty. Collapsing looks across element borders: in "a
// <tspan> b </tspan> c" the space after a survives and the span's leading one is dropped, then the
// same happens after b, giving "a b c". With preserved space, two spaces plus one give three.
INSTANTIATE_TEST_SUITE_P(
    Walk, TextFeedTest,
    ::testing::Values(
        FeedCase{"emptyIsOneSpace", "", "", " "},
        FeedCase{"overrideWithoutTextHasNoSpace", "unicode-bidi='bidi-override'", "", std::string(kLRO) + kPDF},
        FeedCase{"rtlOverride", "unicode-bidi='bidi-override' direction='rtl'", "ab",
                 std::string(kRLO) + "ab" + kPDF},
        FeedCase{"nestedEmbeddingsCloseInnerFirst", "",
                 "<tspan unicode-bidi='embed' direction='rtl'>a<tspan unicode-bidi='embed' direction='ltr'>b</tspan>c</tspan>d",
                 std::string(kRLE) + "a" + kLRE + "b" + kPDF + "c" + kPDF + "d"},
        FeedCase{"embeddingAtTheEndClosesAtTheEnd", "", "x<tspan unicode-bidi='embed'>y</tspan>",
                 std::string("x") + kLRE + "y" + kPDF},
        FeedCase{"hiddenEmbeddingClosesAtOnce", "", "<tspan unicode-bidi='embed' display='none'>x</tspan>y",
                 std::string(kLRE) + kPDF + "y"},
        FeedCase{"tbreakContributesNothing", "", "a<tbreak/>b", "ab"},
        FeedCase{"otherElementsAreSkipped", "", "a<rect width='1' height='1'>r</rect>b", "ab"},
        FeedCase{"spacesCollapseAcrossSpans", "", "a  <tspan> b </tspan> c", "a b c"},
        FeedCase{"preservedSpacesStay", "xml:space='preserve'", "a  <tspan> b</tspan>", "a   b"}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return std::string(info.param.name); });

TEST_F(TextTest, anEmptyTextHasABoxOneLineHighAndACaretPlace)
{
    Text* t = openText("x='10' y='50' editable='simple'", "");
    float x0, y0, x1, y1;
    // No frame has run yet, so the box query has to produce the layout itself.
    ASSERT_TRUE(t->getTextBBox(x0, y0, x1, y1, nullptr, at(0)));
    // 20 * 1.164 is 23.28; the tolerance of 2.5 leaves room for rounded font metrics.
    EXPECT_NEAR(y1 - y0, 20 * 1.164, 2.5); // DejaVu Sans ascent plus descent
    EXPECT_LT(y0, 50);
    float cx = -1;
    EXPECT_TRUE(t->getAtPos(0, cx));
    EXPECT_NEAR(cx, 10, 0.5);
}

// --- relayout ---

TEST_F(TextTest, aTranslationReusesTheLayoutAndAScaleMakesANewOne)
{
    Text* t = openText("x='10' y='50'");
    frame(0);
    PangoLayout* first = firstLayout(t);
    ASSERT_NE(first, nullptr);
    // Only the translation part differs from the identity. The next matrix keeps 40 and 5 and
    // changes the scale, so the scale alone must account for the new layout.
    holdTransform(t, Matrix(1, 0, 0, 1, 40, 5));
    frame(10);
    EXPECT_EQ(firstLayout(t), first);
    EXPECT_FALSE(t->frame().paintChanged);
    holdTransform(t, Matrix(2, 0, 0, 2, 40, 5));
    frame(20);
    ASSERT_NE(firstLayout(t), nullptr);
    EXPECT_NE(firstLayout(t), first);
}

TEST_F(TextTest, unchangedFramesKeepTheLayoutAndANaNPositionDiscardsItEveryFrame)
{
    Text* t = openText("x='10' y='50'");
    frame(0);
    PangoLayout* first = firstLayout(t);
    for (int64_t f = 1; f < 4; ++f) {
        frame(f * 10);
        EXPECT_EQ(firstLayout(t), first);
    }
    // NaN never compares equal, not even to itself, so comparing the last position with the
    // current one reports a change each time. The text must then be treated as changed in every
    // pass instead of keeping a layout made for an unusable position.
    t->x.m_oSpecified = CoordListSpec{std::numeric_limits<float>::quiet_NaN()};
    t->x.markStale();
    for (int64_t f = 4; f < 7; ++f) {
        // Painting comes before animating here, so the check sees the state the pass leaves
        // behind, whatever painting did with the layout.
        paint(m_ctx, f * 10);
        animate(f * 10 + 5);
        EXPECT_TRUE(t->boxes.empty()) << f;
        EXPECT_TRUE(t->frame().paintChanged);
    }
}

TEST_F(TextTest, inputChangesAndTreeEditsMakeTheNextFrameLayOutAgain)
{
    Text* t = openText("x='10' y='50'", "<tspan id='s'>Hello</tspan>");
    struct Change {
        const char* what;
        std::function<void()> apply;
    } changes[] = {
        {"anchor", [&] { t->setAttributeNS(XMLName(Quark("text-anchor"), XMLNamespaces::SVG), "middle", at(0)); }},
        {"y list", [&] { t->setNumberTrait(1, 60, nullptr); }},
        {"span text", [&] { TextEditable::getCDATA(el("s"))->setText("World"); }},
        {"span font", [&] { el("s")->setAttributeNS(XMLName(Quark("font-size"), XMLNamespaces::SVG), "30", at(0)); }},
    };
    int64_t t0 = 0;
    frame(t0);
    for (const Change& c : changes) {
        // Guards the check after the pass: the boxes must exist before the change, or finding them
        // empty would not show that this change discarded them. The paint at the end of the loop
        // lays the text out for the next round.
        ASSERT_FALSE(t->boxes.empty()) << c.what;
        c.apply();
        animate(t0 += 10);
        EXPECT_TRUE(t->boxes.empty()) << c.what;
        EXPECT_TRUE(t->frame().paintChanged) << c.what;
        paint(m_ctx, t0);
    }
}

// A box asked for after x changed but before the frame's pass reached the text (a script's move,
// or a filtered ancestor asking first) is the box the text has now; the pass still reports the
// move, so a kept picture of the text is painted again.
TEST_F(TextTest, aBoxAskedBeforeThePassAnswersForTheCurrentPosition)
{
    struct Change {
        const char* what;
        std::function<void(Text*)> apply;
    } changes[] = {
        {"x attribute", [&](Text* t) { t->setAttributeNS(XMLName(Quark("x"), XMLNamespaces::SVG), "110", at(0)); }},
        {"x trait", [&](Text* t) { t->setNumberTrait(0, 110, nullptr); }},
    };
    for (const Change& c : changes) {
        // The document is opened afresh for each change, so x starts at 10 again and the pointer
        // is new; this is why the changes take the text as a parameter instead of capturing it.
        Text* t = openText("x='10' y='50'");
        frame(0);
        float before[4], after[4];
        ASSERT_TRUE(t->getBoundingBox(Matrix::identity, false, before[0], before[1], before[2], before[3], nullptr,
                                      at(0)));
        c.apply(t);
        ASSERT_TRUE(t->getBoundingBox(Matrix::identity, false, after[0], after[1], after[2], after[3], nullptr,
                                      at(10)));
        // x goes from 10 to 110, so both edges must move by 100. If only one moved, the box would
        // mix the old and the new position.
        EXPECT_NEAR(after[0], before[0] + 100, 0.01) << c.what;
        EXPECT_NEAR(after[2], before[2] + 100, 0.01) << c.what;
        animate(10);
        EXPECT_TRUE(t->frame().paintChanged) << c.what;
        paint(m_ctx, 10);
        animate(20);
        EXPECT_FALSE(t->frame().paintChanged) << c.what << ": reported once";
    }
}

TEST_F(TextTest, aColourChangeOfSingleColourTextRepaintsWithoutANewLayout)
{
    Text* t = openText("x='10' y='50' fill='red'");
    frame(0);
    PangoLayout* first = firstLayout(t);
    // Precondition of the shortcut: with one colour for the whole text, the colour can change
    // without touching the runs. Text in several colours does not qualify.
    ASSERT_TRUE(t->frame().singleColour);
    t->setAttributeNS(XMLName(Quark("fill"), XMLNamespaces::SVG), "blue", at(0));
    // An attribute edit raises the revision; the light pass notices it, a held colour animation
    // would not: mimic the latter by restoring the pair.
    t->layoutRevision = internal::RevisionPair::of(*t);
    animate(10);
    // The two flags split the work: geometryChanged asks for a repaint, while paintChanged staying
    // false says the layout is still good.
    EXPECT_TRUE(t->frame().geometryChanged);
    EXPECT_FALSE(t->frame().paintChanged);
    EXPECT_EQ(firstLayout(t), first);
    // The repaint shows the new colour.
    m_ctx.events.clear();
    paint(m_ctx, 10);
    ASSERT_EQ(m_ctx.ops(), "F G G");
    // Event 0 is the font selection and event 1 the first glyph segment, which carries the fill.
    // Red 0 and blue 1 show that the kept layout is painted with the new colour.
    const ColorSpec& c = m_ctx.events[1].params.fill.color;
    EXPECT_NEAR(c[0], 0, 1e-5);
    EXPECT_NEAR(c[2], 1, 1e-5);
}

TEST_F(TextTest, hiddenTextHoldsNoLayoutAndPaintsNothing)
{
    Text* t = openText("x='10' y='50'");
    frame(0);
    ASSERT_FALSE(t->boxes.empty());
    t->setAttributeNS(XMLName(Quark("display"), XMLNamespaces::SVG), "none", at(0));
    // Dropping the events of the first frame makes the later emptiness check speak for the hidden
    // frame alone.
    m_ctx.events.clear();
    frame(10);
    EXPECT_TRUE(t->boxes.empty());
    EXPECT_TRUE(m_ctx.events.empty());
}

TEST_F(TextTest, theLightPassLaysOutAgainOnlyAfterATreeEdit)
{
    Text* t = openText("x='10' y='50'", "<tspan id='s'>Hello</tspan>");
    frame(0);
    PangoLayout* first = firstLayout(t);
    // The second argument selects the light pass. Nothing was edited since the last frame, so it
    // must leave the layout in place; the setText below is a tree edit and must make the same pass
    // discard it.
    animate(10, true);
    EXPECT_EQ(firstLayout(t), first);
    EXPECT_FALSE(t->frame().paintChanged);
    TextEditable::getCDATA(el("s"))->setText("Hallo");
    animate(20, true);
    EXPECT_TRUE(t->boxes.empty());
    EXPECT_TRUE(t->frame().paintChanged);
}

// --- boxes, hits, painting ---

TEST_F(TextTest, getBBoxIsTheLogicalBoxAndTheNextFrameLaysOutAgain)
{
    Text* t = openText("x='10' y='50'");
    frame(0);
    float x0, y0, x1, y1;
    ASSERT_TRUE(t->getTextBBox(x0, y0, x1, y1, nullptr, at(5)));
    EXPECT_EQ(x0, t->logicalBox.minX);
    EXPECT_NEAR(x0, 10, 0.01);
    EXPECT_GT(x1, 60);
    EXPECT_LT(y0, 50);
    EXPECT_GT(y1, 50);
    float s0, s1, s2, s3;
    ASSERT_TRUE(t->getSelfBoundingBox(s0, s1, s2, s3, nullptr, at(5)));
    EXPECT_EQ(s2, x1);
    // Nothing in the document changed between the two frames, so the discarded boxes are the
    // effect of the query itself. Layout pointers must not be held across a box query and the next
    // pass.
    animate(10);
    EXPECT_TRUE(t->boxes.empty());
}

TEST_F(TextTest, whileTheCaretShowsTheDeviceBoxLeavesTheStrokeOut)
{
    Text* t = openText("x='10' y='50' stroke='black' stroke-width='4'");
    float a[4], b[4];
    ASSERT_TRUE(t->getBoundingBox(Matrix::identity, true, a[0], a[1], a[2], a[3], nullptr, at(0)));
    ASSERT_TRUE(t->getBoundingBox(Matrix::identity, false, b[0], b[1], b[2], b[3], nullptr, at(0)));
    // The device box grows by the full stroke width on each side, 4 for a stroke of 4, and not by
    // half of it.
    EXPECT_NEAR(a[0], b[0] - 4, 0.01);
    EXPECT_NEAR(a[2], b[2] + 4, 0.01);
    // Set by hand, without a caret or a running blink, to show that the box depends on this flag.
    // The edges must then equal the unstroked ones exactly.
    t->caretPhase = true;
    ASSERT_TRUE(t->getBoundingBox(Matrix::identity, true, a[0], a[1], a[2], a[3], nullptr, at(0)));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[2], b[2]);
    // Scaled, the box follows the matrix.
    ASSERT_TRUE(t->getBoundingBox(Matrix(2, 0, 0, 2, 0, 0), false, a[0], a[1], a[2], a[3], nullptr, at(0)));
    // The tolerances are wider than above because a layout at twice the scale need not give
    // exactly twice the glyph metrics.
    EXPECT_NEAR(a[0], 2 * b[0], 0.5);
    EXPECT_NEAR(a[2], 2 * b[2], 1.0);
}

TEST_F(TextTest, isHitByItsInkBoxInsideTheClipAndNeedsAPaintForThePaintedTest)
{
    Text* t = openText("x='10' y='50'");
    frame(0);
    // The ink box's own middle keeps the hits independent of the font's exact metrics. Of the
    // three points, x 30 lies within the text, x 5 is left of its start at 10, and y 80 is well
    // below the baseline at 50.
    const float midY = (t->inkBox.minY + t->inkBox.maxY) / 2;
    EXPECT_TRUE(t->isPointIn(&m_ctx, InTestPainted, 30, midY, nullptr, at(0)));
    EXPECT_FALSE(t->isPointIn(&m_ctx, InTestPainted, 5, midY, nullptr, at(0)));
    EXPECT_FALSE(t->isPointIn(&m_ctx, InTestPainted, 30, 80, nullptr, at(0)));
    // Far outside the device and past the 32-bit range: no hit, no overflow.
    for (float far : {1e12f, -1e12f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(t->isPointIn(&m_ctx, InTestPainted, far, far, nullptr, at(0)));
}

TEST_F(TextTest, unpaintedTextIsMissedByThePaintedTestOnly)
{
    Text* t = openText("fill='none' x='10' y='50'");
    // The same point is asked twice, so the test mode alone decides: without a fill or stroke the
    // painted test misses, the bounding box test still hits.
    EXPECT_FALSE(t->isPointIn(&m_ctx, InTestPainted, 30, 45, nullptr, at(0)));
    EXPECT_TRUE(t->isPointIn(&m_ctx, InTestBoundingBox, 30, 45, nullptr, at(0)));
}

TEST_F(TextTest, paintsOneFontSelectionForItsGlyphRun)
{
    openText("x='10' y='50'");
    frame(0);
    EXPECT_EQ(m_ctx.ops(), "F G G"); // the last glyph of a run is a segment of its own
    // Five glyphs for "Hello", four in the first segment and one in the last; the sum shows that
    // splitting neither loses nor repeats a glyph.
    EXPECT_EQ(m_ctx.events[1].glyphs.size() + m_ctx.events[2].glyphs.size(), 5u);
}

TEST_F(TextTest, hugeFontSizesAndPositionsLayOutWithoutOverflow)
{
    // The elements are written out here instead of using openText, which would give font-size
    // twice. 3e38 is close to the largest float, so a little arithmetic on it can reach infinity,
    // and such values do not fit an integer type.
    const char* cases[] = {"font-size='3e6'", "x='3e38' y='-3e38'", "font-size='1e-30'", "x='1e10 -1e10 5'"};
    std::string body;
    for (size_t i = 0; i < std::size(cases); ++i)
        body += "<text id='h" + std::to_string(i) + "' " + cases[i] + ">Hello</text>";
    ASSERT_TRUE(open(body));
    frame(0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        Text* t = text(("h" + std::to_string(i)).c_str());
        float x0, y0, x1, y1;
        // The results are not checked on purpose: for such input no particular box or index is
        // promised, and the test is that the calls return.
        t->getTextBBox(x0, y0, x1, y1, nullptr, at(0));
        int index = 0;
        t->getAtCursor(1e30f, -1e30f, index);
        t->isPointIn(&m_ctx, InTestPainted, 1e30f, 1e30f, nullptr, at(0));
    }
}

TEST_F(TextTest, spansOfSeveralColoursAndACaretKeepTheirLayoutAcrossFrames)
{
    Text* t = openText("x='10' y='50' editable='simple'", "a<tspan fill='blue'>b</tspan>c");
    frame(0);
    ASSERT_FALSE(t->frame().singleColour);
    PangoLayout* first = firstLayout(t);
    frame(10);
    EXPECT_EQ(firstLayout(t), first);
    EXPECT_FALSE(t->frame().paintChanged);
    t->setMarks(1, -1);
    frame(20);
    // Setting the caret may cost one new layout, so the reference pointer is taken again after
    // that frame. From then on a standing caret must not cause another.
    first = firstLayout(t);
    frame(30);
    EXPECT_EQ(firstLayout(t), first);
    EXPECT_FALSE(t->frame().paintChanged);
}

// --- caret ---

TEST_F(TextTest, theCaretShowsForHalfOfEverySecondAfterItMoved)
{
    Text* t = openText("x='10' y='50' editable='simple'");
    frame(0);
    t->setMarks(2, -1);
    // setMarks is given no time, so the blink starts at the first pass after it: caretTime becomes
    // 1000, the time of this pass.
    animate(1000);
    EXPECT_TRUE(t->caretPhase);
    EXPECT_TRUE(t->frame().paintChanged);
    // The text has one fill, but a visible caret takes away the single-colour shortcut.
    EXPECT_FALSE(t->frame().singleColour);
    EXPECT_EQ(t->caretTime, 1000);
    paint(m_ctx, 1000);
    EXPECT_TRUE(t->paintedCaretPhase);
    struct Step {
        int64_t t;
        bool phase, changed;
    } steps[] = {{300000000, true, false},  {500000999, true, false},  {500001000, false, true},
                 {900000000, false, false}, {1000001000, true, true}, {1000002000, true, false}};
    // Times are in nanoseconds and count from caretTime 1000. At 500000999 the elapsed time is
    // 499999999, still in the visible half; one later it is exactly half a second and the caret
    // goes. At 1000001000 a full second has passed and it returns. A change is reported in the
    // pass where the phase flips and not again, since the paint after each step records the phase
    // shown.
    for (const Step& s : steps) {
        animate(s.t);
        EXPECT_EQ(t->caretPhase, s.phase) << s.t;
        EXPECT_EQ(t->frame().paintChanged, s.changed) << s.t;
        paint(m_ctx, s.t);
    }
    // Moving the caret restarts the blink in its visible half.
    t->setMarks(3, -1);
    // Counted from the old start, this time would be 599999000 into its second, in the dark half.
    // A visible caret therefore proves that the move restarted the blink.
    animate(1600000000);
    EXPECT_TRUE(t->caretPhase);
    EXPECT_EQ(t->caretTime, 1600000000);
}

} // namespace
