/*
 * Checks how a graphic element derives its per-frame state: its matrix, visibility, boxes, filter
 * engine and change flags. Most cases build a small tree of Box elements, run applyAnimationAfter
 * to compute the frame, and read the result from frame(). cacheTransform then stands for the paint
 * and sets the state that the next frame is compared with, so the order of these two calls decides
 * the change flags. Hooks such as the viewport transform and the culling rectangle are static
 * function pointers, which the fixtures reset after each test.
 */
#include "device/svglib/dom/Locatable.h"

#include "device/svglib/dom/XMLDocument.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace svg;

using Attrs = std::initializer_list<std::pair<const char*, const char*>>;

const ClockValue kTime(svg::ticks(0));

// A graphic element with a fixed 10 by 10 box at the origin; paints nothing.
class Box : public Locatable {
public:
    Box(XMLElement* parent, Attrs attrs, XMLDocument* doc, SVGElement kind = SVG_RECT)
        : Locatable(parent, XMLName(Quark("box"), XMLNamespaces::SVG), map(attrs), kind, doc)
    {
        // Called from the constructor body, when the base class already holds the attributes
        // passed to it.
        parseAttributes();
    }
    // The other element's `box` is not carried over: the copy starts again with the default 10 by
    // 10 box.
    Box(const Box& other, XMLElement* parent, XMLDocument* doc) : Locatable(other, parent, doc) {}
    XMLElement* duplicate(XMLElement* parent, XMLDocument* doc) const override { return new Box(*this, parent, doc); }
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1, Document*,
                        const ClockValue& t) override
    {
        boundingBoxOfRegion(m, t, withStroke, box[0], box[1], box[2], box[3], &x0, &y0, &x1, &y1);
        return true;
    }
    // Painting draws nothing but still records the frame, as later change flags are computed
    // against it.
    void paintWithOpacity(PaintCtx*, Document*, const ClockValue& t, float) override { cacheTransform(t); }

    // Static because the constructor needs the map as an argument for its base class, before any
    // member of Box exists.
    static XMLAttributeMap map(Attrs attrs)
    {
        XMLAttributeMap m;
        for (const auto& [n, v] : attrs)
            m.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
        return m;
    }

    // Left, top, right and bottom in the element's own coordinates; tests overwrite them to get
    // fractional edges.
    float box[4] = {0, 0, 10, 10};
};

class LocatableTest : public ::testing::Test {
protected:
    // The hook is shared by all elements in the process, so one left installed would change the
    // matrices of later tests.
    void TearDown() override { Locatable::ms_pfnViewportTransform = nullptr; }
    // A new document element; the one it replaces stays the test's until the test ends.
    Box* root(Attrs attrs, SVGElement kind = SVG_G)
    {
        auto* b = new Box(nullptr, attrs, &m_oDoc, kind);
        // Some tests call root() twice. The former element is taken over before it is replaced, so
        // pointers to it stay valid for the rest of the test.
        if (XMLElement* former = m_oDoc.documentElement())
            m_vFormerRoots.emplace_back(former);
        m_oDoc.setDocumentElement(b);
        return b;
    }
    XMLDocument m_oDoc;
    std::vector<std::unique_ptr<XMLElement>> m_vFormerRoots; // freed before the document
};

TEST_F(LocatableTest, composesTheParentsMatrixWithItsOwnTransform)
{
    Box* g = root({{"transform", "translate(5,0)"}});
    auto* child = new Box(g, {{"transform", "translate(10,20) scale(2)"}}, &m_oDoc);
    // The child's own matrix is scale 2 with offset (10,20), since the translation is applied
    // outside the scale. The parent's shift of 5 makes the offset (15,20).
    EXPECT_EQ(child->ctm(kTime), Matrix(2, 0, 0, 2, 15, 20));
    // The parent goes first, so that its matrix for this frame is ready when the child composes
    // its own.
    g->applyAnimationAfter(kTime, nullptr);
    child->applyAnimationAfter(kTime, nullptr);
    EXPECT_EQ(child->frame().ctmCache, Matrix(2, 0, 0, 2, 15, 20));
    EXPECT_EQ(child->static_ctm_fast(kTime), Matrix(2, 0, 0, 2, 15, 20));
}

struct TransformCase {
    const char* text;
    Matrix expected;
};

class LocatableTransformTest : public LocatableTest, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(LocatableTransformTest, takesEveryTransformTextAndFallsBackToTheIdentity)
{
    const TransformCase& c = GetParam();
    Box* b = root({{"transform", c.text}});
    EXPECT_EQ(b->ctm(kTime), c.expected);
    // Filled with nines to show that the trait writes the whole matrix, even when the text is
    // unusable and the answer is the identity.
    Matrix m(9, 9, 9, 9, 9, 9);
    EXPECT_EQ(b->getMatrixTrait(0, false, kTime, m), 0);
    EXPECT_EQ(m, c.expected);
}

// An unclosed function, `inherit` and plain nonsense all end as the identity matrix; none of them
// is an error when it comes from an attribute.
INSTANTIATE_TEST_SUITE_P(Texts, LocatableTransformTest,
                         ::testing::Values(TransformCase{"rotate(30", Matrix()}, TransformCase{"inherit", Matrix()},
                                           TransformCase{"scale(2)", Matrix(2, 0, 0, 2, 0, 0)},
                                           TransformCase{"garbage", Matrix()}));

TEST_F(LocatableTest, startsARefTransformFromTheViewportNotTheParents)
{
    Locatable::ms_pfnViewportTransform = [](XMLDocument*, Matrix& out) {
        out = Matrix(1, 0, 0, 1, 7, 0);
        return true;
    };
    Box* g = root({{"transform", "scale(3)"}});
    auto* child = new Box(g, {{"transform", "ref(svg, 100, 50)"}}, &m_oDoc);
    Matrix m = child->ctm(kTime);
    EXPECT_EQ(m.a, 1);
    // The viewport's 7 plus the reference's 100 gives 107. The parent's scale of 3 takes no part,
    // or `a` would be 3.
    EXPECT_EQ(m.e, 107);
    EXPECT_EQ(m.f, 50);
}

TEST_F(LocatableTest, findsTransformMotionPropertiesAndFocusTargets)
{
    Box* b = root({});
    EXPECT_EQ(b->findTarget("transform"), &b->transformProperty);
    EXPECT_EQ(b->findTarget(""), &b->motionProperty());
    EXPECT_NE(b->findTarget("fill"), nullptr);
    EXPECT_EQ(b->findTarget("focusable"), &b->focusableProperty());
    EXPECT_EQ(b->findTarget("nonsense"), nullptr);
}

TEST_F(LocatableTest, setsTheTransformTraitOrRefusesBadText)
{
    Box* b = root({{"transform", "scale(2)"}});
    EXPECT_EQ(b->setStringTrait(0, "none", nullptr), 0);
    EXPECT_EQ(b->ctm(kTime), Matrix());
    EXPECT_EQ(b->setStringTrait(0, "translate(1,2)", nullptr), 0);
    // Refused text leaves the last good value, translate(1,2), in force. This differs from the
    // attribute, where bad text falls back to the identity.
    EXPECT_EQ(b->setStringTrait(0, "rotate(", nullptr), 15);
    EXPECT_EQ(b->ctm(kTime), Matrix(1, 0, 0, 1, 1, 2));
    EXPECT_EQ(b->setStringTrait(1, "none", nullptr), 9);
    std::string text;
    // The text is written from the stored matrix, so a caller gets the matrix form and not the
    // words that were set.
    EXPECT_EQ(b->getStringTrait(0, true, kTime, text), 0);
    EXPECT_EQ(text, Matrix(1, 0, 0, 1, 1, 2).unparse());
}

TEST_F(LocatableTest, roundsTheFastDeviceBoxOutwardsAndIsNeverExact)
{
    Box* b = root({});
    // The low edges are rounded down, 10.2 and 10.7 to 10, and the high edges up, 15.2 and 15.7 to
    // 16, so the integer box covers every pixel touched.
    b->box[0] = 10.2f;
    b->box[1] = 10.7f;
    b->box[2] = 15.2f;
    b->box[3] = 15.7f;
    int x0, y0, x1, y1;
    // Starts as true, so the test fails if the call leaves the flag alone instead of clearing it.
    bool exact = true;
    ASSERT_TRUE(b->getDeviceBoundingBox_fast(x0, y0, x1, y1, exact, nullptr, kTime, nullptr, nullptr));
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(y0, 10);
    EXPECT_EQ(x1, 16);
    EXPECT_EQ(y1, 16);
    EXPECT_FALSE(exact);
}

TEST_F(LocatableTest, widensAStrokedPolygonBoxByTheFullWidth)
{
    Box* b = root({{"stroke", "red"}, {"stroke-width", "2"}});
    float x0, y0, x1, y1;
    const float pts[4] = {0, 0, 10, 10};
    b->boundingBoxOfPolygon(Matrix(3, 0, 0, 3, 0, 0), kTime, true, pts, 2, &x0, &y0, &x1, &y1);
    // The width 2 under a scale of 3 adds 6 on each side: 0 becomes -6, and the far edge 30
    // becomes 36. Half the width would give -3 and 33.
    EXPECT_FLOAT_EQ(x0, -6);
    EXPECT_FLOAT_EQ(y1, 36);
    Box* none = root({{"stroke", "none"}, {"stroke-width", "2"}});
    none->boundingBoxOfPolygon(Matrix(3, 0, 0, 3, 0, 0), kTime, true, pts, 2, &x0, &y0, &x1, &y1);
    // With no stroke paint the width is ignored, even though the caller asks for the box with
    // stroke.
    EXPECT_FLOAT_EQ(x0, 0);
}

TEST_F(LocatableTest, groupsAreNeverPointerTargets)
{
    Box* g = root({{"fill", "red"}}, SVG_G);
    // The point (5,5) lies inside the 10 by 10 box and the group has a fill, so only its kind can
    // rule it out.
    EXPECT_FALSE(g->isPointerEventsTarget(nullptr, 5, 5, nullptr, kTime));
}

// A hidden group has to stay in the walk because a child may set `visibility` back to visible.
// `display` set to none removes the whole subtree, so the group itself becomes invisible.
TEST_F(LocatableTest, aGroupStaysVisibleWhenHiddenButNotWithoutDisplay)
{
    Box* g = root({{"visibility", "hidden"}}, SVG_G);
    g->applyAnimationAfter(kTime, nullptr);
    EXPECT_TRUE(g->frame().visible);
    Box* gone = root({{"display", "none"}}, SVG_G);
    gone->applyAnimationAfter(kTime, nullptr);
    EXPECT_FALSE(gone->frame().visible);
}

TEST_F(LocatableTest, movingTheParentMovesChildrenWithoutFlaggingThem)
{
    Box* g = root({{"transform", "translate(1,0)"}});
    auto* child = new Box(g, {{"fill", "red"}}, &m_oDoc);
    auto* ref = new Box(g, {{"fill", "red"}, {"transform", "ref(svg)"}}, &m_oDoc);
    // Runs one full frame with its paint for all three elements; without this baseline the flags
    // below would have no earlier state to differ from.
    for (Locatable* e : {static_cast<Locatable*>(g), static_cast<Locatable*>(child), static_cast<Locatable*>(ref)}) {
        e->applyAnimationAfter(kTime, nullptr);
        e->cacheTransform(kTime);
    }
    g->setStringTrait(0, "translate(5,0)", nullptr);
    ClockValue later(svg::ticks(40));
    g->applyAnimationAfter(later, nullptr);
    child->applyAnimationAfter(later, nullptr);
    ref->applyAnimationAfter(later, nullptr);
    EXPECT_TRUE(g->frame().geometryChanged);
    // The child's matrix does change, its offset going from 1 to 5, but its own flag stays clear.
    // Code that looks for moved elements therefore has to consider the flags of the ancestors as
    // well.
    EXPECT_FALSE(child->frame().geometryChanged);
    EXPECT_EQ(child->frame().ctmCache.e, 5);
    // A `ref` transform does not follow the parent's matrix, so this child cannot rely on the
    // parent's flag and carries its own.
    EXPECT_TRUE(ref->frame().geometryChanged);
}

TEST_F(LocatableTest, clearCacheDissolvesTheGroupItRoots)
{
    Box* g = root({});
    std::vector<Box*> members;
    for (int i = 0; i < 3; ++i) {
        members.push_back(new Box(g, {}, &m_oDoc));
        members.back()->frame().m_pCacheRoot = g;
        g->frame().m_vCacheMembers.append(members.back());
    }
    // The root of a cache group points to itself, and each member points to it. clearCache on the
    // root must reset both directions, or a member would still refer to a group that no longer
    // exists.
    g->frame().m_pCacheRoot = g;
    g->clearCache();
    EXPECT_EQ(g->frame().m_pCacheRoot, nullptr);
    EXPECT_EQ(g->frame().m_vCacheMembers.count(), 0u);
    for (Box* m : members)
        EXPECT_EQ(m->frame().m_pCacheRoot, nullptr);
}

TEST_F(LocatableTest, aCloneHasTheTransformButNoFrameState)
{
    Box* b = root({{"transform", "translate(4,4)"}, {"fill", "red"}});
    b->applyAnimationAfter(kTime, nullptr);
    b->cacheTransform(kTime);
    // Cloned without a parent, so the test owns the copy.
    std::unique_ptr<XMLElement> copy(b->duplicate(nullptr, &m_oDoc));
    auto* c = static_cast<Box*>(copy.get());
    EXPECT_EQ(c->transformProperty.m_oSpecified, b->transformProperty.m_oSpecified);
    // The animated value of the copy starts from the specified one, not from whatever an animation
    // had made of the original.
    EXPECT_EQ(c->transformProperty.m_oAnimated, b->transformProperty.m_oSpecified);
    EXPECT_FALSE(c->frame().wasVisible);
    // The original has just been shown and painted; the copy must not inherit that, since it has
    // not been through a frame of its own.
    EXPECT_FALSE(c->frame().visible);
}

TEST_F(LocatableTest, hasNoClientMatrixOutsideTheRenderingTree)
{
    Box* b = root({});
    Matrix m;
    EXPECT_FALSE(b->getClientCTM(m, kTime));
}

// ---- media timing rule -------------------------------------------------------------------

struct MediaTimingCase {
    // Used in failure messages and also as the test's name suffix, so it must be unique and
    // limited to letters, digits and underscores.
    const char* name;
    Locatable::MediaTiming timing;
    ClockValue t;
    bool visible;
};

// The count is widened to 64 bits before the multiplication: sec(10) is 10,000,000,000 ticks,
// which does not fit in 32 bits.
ClockValue sec(int s)
{
    return ClockValue(svg::ticks(int64_t(s) * 1000000000));
}

// These three carry zero ticks, so the cases that use them turn on the kind of the value and not
// on its number.
const ClockValue kIndefinite(ClockValue::Indefinite, svg::ticks(0));
const ClockValue kUnresolved(ClockValue::Unresolved, svg::ticks(0));
const ClockValue kMedia(ClockValue::Media, svg::ticks(0));

Locatable::MediaTiming timing(ClockValue begin, ClockValue end, int state, bool freeze = false, bool removed = false,
                              bool shown = false)
{
    Locatable::MediaTiming m;
    m.begin = begin;
    m.activeEnd = end;
    m.state = state;
    m.freeze = freeze;
    m.removed = removed;
    m.shownBeforeBegin = shown;
    return m;
}

class MediaTimingTest : public ::testing::TestWithParam<MediaTimingCase> {};

// mediaTimingVisible is called without an element or document: the rule depends only on the timing
// record and the time passed in.
TEST_P(MediaTimingTest, showsMediaInsideItsIntervalHeldOrShownBeforeItsBegin)
{
    const MediaTimingCase& c = GetParam();
    EXPECT_EQ(Locatable::mediaTimingVisible(c.timing, c.t), c.visible) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaTimingTest,
    ::testing::Values(
        MediaTimingCase{"inside", timing(sec(1), sec(10), 3), sec(5), true},
        MediaTimingCase{"atTheBegin", timing(sec(1), sec(10), 3), sec(1), true},
        MediaTimingCase{"beforeTheBegin", timing(sec(1), sec(10), 0), sec(0), false},
        MediaTimingCase{"beforeTheBeginShownAlways", timing(sec(1), sec(10), 0, false, true, true), sec(0), true},
        MediaTimingCase{"afterTheEndPostActive", timing(sec(1), sec(10), 5), sec(11), true},
        MediaTimingCase{"afterTheEndRemoved", timing(sec(1), sec(10), 5, false, true), sec(11), false},
        MediaTimingCase{"activeAtItsEnd", timing(sec(1), sec(10), 3), sec(10), true},
        MediaTimingCase{"activeFrozenPastItsEnd", timing(sec(1), sec(10), 3, true), sec(12), true},
        MediaTimingCase{"activePastItsEndNotFrozen", timing(sec(1), sec(10), 3), sec(12), false},
        MediaTimingCase{"indefiniteEnd", timing(sec(1), kIndefinite, 3), sec(1000), true},
        MediaTimingCase{"unresolvedBegin", timing(kUnresolved, kUnresolved, 0), sec(1), false},
        MediaTimingCase{"indefiniteTimeBeforeAnUnresolvedEnd", timing(sec(1), kUnresolved, 0), kIndefinite, true},
        MediaTimingCase{"indefiniteBeginAtAnUnresolvedTime", timing(kIndefinite, kUnresolved, 0), kUnresolved, false},
        MediaTimingCase{"mediaClockValuesNeverCompare", timing(kMedia, sec(10), 0), sec(5), false}),
    [](const ::testing::TestParamInfo<MediaTimingCase>& info) { return std::string(info.param.name); });

// ---- filter culling, filtered subtrees and the invisibility walk --------------------------

class LocatableFrameTest : public LocatableTest {
protected:
    void SetUp() override
    {
        // These cases check the element's side with the pass-through engine; the real engine
        // (installed by the first `filter` element made) has its own tests.
        m_pfnSavedMake = FilterEngine::ms_pfnMake;
        FilterEngine::ms_pfnMake = nullptr;
        // A frame of 100 by 100 pixels, against which the filtered boxes are tested.
        Locatable::ms_pfnCullingRect = [](Document*, Region& out) {
            out = Region{0, 0, 100, 100};
            return true;
        };
    }
    // Puts back the engine maker that was found, since it may have been installed before this
    // test. The other hooks return to null, and the base class clears its own last.
    void TearDown() override
    {
        FilterEngine::ms_pfnMake = m_pfnSavedMake;
        Locatable::ms_pfnCullingRect = nullptr;
        Locatable::ms_pfnInsideFilteredSubtree = nullptr;
        Locatable::ms_pfnNotifyInvisible = nullptr;
        s_notified.clear();
        LocatableTest::TearDown();
    }
    // A `filter` element (its class joins later: the factory's stand-in of that kind).
    void addFilter(XMLElement* parent, const char* id)
    {
        XMLAttributeMap a;
        a.set(XMLName(Quark("id"), XMLNamespaces::SVG), id);
        // A failed ASSERT returns from this helper only, and needs the function to return void.
        ASSERT_TRUE(Element::factory(SVG_FILTER, XMLName(Quark("filter"), XMLNamespaces::SVG), parent, a, &m_oDoc, 1));
        FilterEngine::ms_pfnMake = nullptr; // the element installs the real engine's maker
    }
    // Updates every element before any is marked as painted, as in a real frame. Callers list
    // parents before their children.
    static void frame(std::initializer_list<Locatable*> elements, const ClockValue& t)
    {
        for (Locatable* e : elements)
            e->applyAnimationAfter(t, nullptr);
        for (Locatable* e : elements)
            e->cacheTransform(t);
    }
    // Static because the notification hook is a plain function pointer, so the lambda installed
    // there cannot capture the fixture.
    static inline std::vector<std::string> s_notified;
    FilterEngine* (*m_pfnSavedMake)(Locatable*) = nullptr;
};

struct CullingCase {
    const char* transform;
    bool painted;
};

class FilterCullingTest : public LocatableFrameTest, public ::testing::WithParamInterface<CullingCase> {};

TEST_P(FilterCullingTest, paintsAFilteredElementOnlyWhenItsResultReachesTheFrame)
{
    Box* g = root({});
    addFilter(g, "f");
    auto* b = new Box(g, {{"filter", "url(#f)"}, {"transform", GetParam().transform}}, &m_oDoc);
    b->applyAnimationAfter(kTime, nullptr);
    ASSERT_TRUE(b->frame().filterEngine);
    // The stored reference is the bare id, without `url(#` and the closing bracket.
    EXPECT_EQ(b->filterRef, "f");
    EXPECT_EQ(b->frame().painted, GetParam().painted);
    EXPECT_EQ(b->frame().visible, GetParam().painted);
    // Tells an element culled through its filter from one that is invisible for another reason;
    // the light update below depends on it.
    EXPECT_EQ(b->frame().filterHidden, !GetParam().painted);
    // While frozen, a hidden filter result keeps the element invisible.
    b->applyAnimationAfterLight(kTime, nullptr);
    EXPECT_EQ(b->frame().visible, GetParam().painted);
}

// The 10 by 10 box is cut by the frame from 0 to 100. A shift of -7 leaves 3 pixels on each axis
// and is painted, while -8 leaves only 2 columns and is not, although all 10 rows are inside.
INSTANTIATE_TEST_SUITE_P(Boxes, FilterCullingTest,
                         ::testing::Values(CullingCase{"translate(0,0)", true}, CullingCase{"translate(200,0)", false},
                                           // 3 by 3 pixels inside: painted; 2 by 10: not
                                           CullingCase{"translate(97,97)", true},
                                           CullingCase{"translate(98,0)", false},
                                           CullingCase{"translate(-7,-7)", true},
                                           CullingCase{"translate(-8,0)", false}));

TEST_F(LocatableFrameTest, anEngineLivesOnlyWhileTheFilterNamesAFilterElement)
{
    Box* g = root({});
    addFilter(g, "f");
    auto* b = new Box(g, {{"filter", "url(#f)"}}, &m_oDoc);
    frame({g, b}, kTime);
    ASSERT_TRUE(b->frame().filterEngine);
    EXPECT_FALSE(b->frame().filterChanged); // a new engine on a first frame compares with nothing
    frame({g, b}, sec(1));
    EXPECT_FALSE(b->frame().filterChanged);
    // In turn: an id that no element has, no filter, a reference without the hash, and one with an
    // empty id. Each drops the engine but leaves the element painted, just unfiltered.
    for (const char* value : {"url(#g)", "none", "url(f)", "url(#)"}) {
        EXPECT_TRUE(b->parseAttribute(XMLName(Quark("filter"), XMLNamespaces::SVG), value));
        b->applyAnimationAfter(sec(2), nullptr);
        EXPECT_FALSE(b->frame().filterEngine) << value;
        EXPECT_TRUE(b->frame().painted) << value;
    }
    EXPECT_TRUE(b->frame().filterChanged); // the reference went away since the last paint
    b->parseAttribute(XMLName(Quark("filter"), XMLNamespaces::SVG), "url(#f)");
    b->applyAnimationAfter(sec(3), nullptr);
    EXPECT_TRUE(b->frame().filterEngine);
    // The reference is the same as at the last paint, but that paint's engine was dropped in the
    // loop, so the new one counts as a change.
    EXPECT_TRUE(b->frame().filterChanged);
}

TEST_F(LocatableFrameTest, insideAFilteredSubtreeElementsAreVisibleWithoutTesting)
{
    Box* b = root({{"opacity", "0"}}, SVG_RECT);
    b->applyAnimationAfter(kTime, nullptr);
    EXPECT_FALSE(b->frame().visible);
    // From here on the opacity of 0 no longer hides the element: inside a filtered subtree the
    // visibility tests are skipped.
    Locatable::ms_pfnInsideFilteredSubtree = [](Document*) { return true; };
    b->applyAnimationAfter(sec(1), nullptr);
    EXPECT_TRUE(b->frame().visible);
    EXPECT_TRUE(b->frame().painted);
}

TEST_F(LocatableFrameTest, aGroupThatStopsBeingShownTellsTheMediaInsideItsGroups)
{
    Locatable::ms_pfnNotifyInvisible = [](Element* e, Document*) { s_notified.push_back(e->id()); };
    Box* g = root({});
    auto media = [&](XMLElement* parent, SVGElement kind, const char* name, const char* id) {
        XMLAttributeMap a;
        a.set(XMLName(Quark("id"), XMLNamespaces::SVG), id);
        return Element::factory(kind, XMLName(Quark(name), XMLNamespaces::SVG), parent, a, &m_oDoc, 1);
    };
    media(g, SVG_VIDEO, "video", "v1");
    auto* inner = new Box(g, {}, &m_oDoc, SVG_G);
    media(inner, SVG_IMAGE, "image", "i1");
    media(inner, SVG_AUDIO, "audio", "a1");
    auto* shape = new Box(g, {}, &m_oDoc, SVG_RECT);
    media(shape, SVG_VIDEO, "video", "hidden-under-a-shape");
    // Shown and painted once, so that the next frame is a change from visible to invisible; that
    // change is what triggers the notices.
    frame({g}, kTime);
    EXPECT_TRUE(s_notified.empty());
    g->parseAttribute(XMLName(Quark("display"), XMLNamespaces::SVG), "none");
    g->applyAnimationAfter(sec(1), nullptr);
    EXPECT_FALSE(g->frame().visible);
    // The walk goes in document order and enters nested groups, but not the `rect`, so the video
    // placed under that shape is missing.
    EXPECT_EQ(s_notified, (std::vector<std::string>{"v1", "i1", "a1"}));
    // Only on the frame it becomes invisible.
    g->cacheTransform(sec(1));
    // The invisible frame has been recorded by now, so this one is no change and adds no fourth
    // notice.
    g->applyAnimationAfter(sec(2), nullptr);
    EXPECT_EQ(s_notified.size(), 3u);
}

TEST_F(LocatableFrameTest, anInvisibleElementKeepsLastFramesPaintAndClip)
{
    Box* b = root({{"fill", "red"}}, SVG_RECT);
    b->applyAnimationAfter(kTime, nullptr);
    ASSERT_EQ(b->paintParams().fill.type, PaintServer::SOLID);
    // A marker region that an ordinary update would replace. It survives because the update leaves
    // paint and clip alone once the element is found invisible.
    b->frame().clipRegions.append(Region{1, 2, 3, 4});
    b->parseAttribute(XMLName(Quark("display"), XMLNamespaces::SVG), "none");
    b->applyAnimationAfter(sec(1), nullptr);
    EXPECT_FALSE(b->frame().visible);
    EXPECT_EQ(b->paintParams().fill.type, PaintServer::SOLID);
    EXPECT_EQ(b->frame().clipRegions.count(), 1u);
}

// ---- children's boxes ---------------------------------------------------------------------

TEST_F(LocatableTest, theChildrensExactBoxIsTheUnionOfTheShownChildren)
{
    Box* g = root({}, SVG_G);
    float x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    EXPECT_FALSE(g->getBoundingBoxOfChildren(Matrix(), false, x0, y0, x1, y1, nullptr, kTime));
    EXPECT_EQ(x0, -1); // untouched without children
    new Box(g, {{"transform", "translate(20,30)"}}, &m_oDoc);
    new Box(g, {{"transform", "scale(2)"}, {"stroke", "black"}, {"stroke-width", "1"}}, &m_oDoc);
    // With `display` none this child is left out; counted, it would push the right edge to 610 in
    // the first measurement.
    new Box(g, {{"transform", "translate(500,500)"}, {"display", "none"}}, &m_oDoc);
    ASSERT_TRUE(g->getBoundingBoxOfChildren(Matrix(1, 0, 0, 1, 100, 0), false, x0, y0, x1, y1, nullptr, kTime));
    EXPECT_EQ(x0, 100);
    EXPECT_EQ(y0, 0);
    // The children cover (20,30) to (30,40) and (0,0) to (20,20). Their union ends at (30,40), and
    // the passed matrix moves it right by 100.
    EXPECT_EQ(x1, 130);
    EXPECT_EQ(y1, 40);
    ASSERT_TRUE(g->getBoundingBoxOfChildren(Matrix(), true, x0, y0, x1, y1, nullptr, kTime));
    EXPECT_EQ(x0, -2); // the stroked child widened by its full width under its scale of 2
    EXPECT_EQ(x1, 30);
}

// Children with a fixed device box and exactness.
class ExactBox : public Box {
public:
    ExactBox(XMLElement* parent, XMLDocument* doc, Region box, bool exact)
        : Box(parent, {}, doc), m_oBox(box), m_bExact(exact)
    {
        // No frame is run in these tests, and the fast union counts only children marked as
        // painted.
        frame().painted = true;
    }
    bool getDeviceBoundingBox_fast(int& x0, int& y0, int& x1, int& y1, bool& exact, Document*, const ClockValue&,
                                   PaintCtx*, Region* staticBox) override
    {
        x0 = m_oBox.x0;
        y0 = m_oBox.y0;
        x1 = m_oBox.x1;
        y1 = m_oBox.y1;
        // The static box is optional. It is shifted by 1000 so that a test can tell it from the
        // device box if the two are mixed up.
        if (staticBox)
            *staticBox = Region{m_oBox.x0 + 1000, m_oBox.y0, m_oBox.x1 + 1000, m_oBox.y1};
        exact = m_bExact;
        return true;
    }
    Region m_oBox;
    bool m_bExact;
};

struct ChildBoxCase {
    const char* name;
    std::vector<std::pair<Region, bool>> children;
    Region box;
    bool exact;
};

class ChildrenFastBoxTest : public LocatableTest, public ::testing::WithParamInterface<ChildBoxCase> {};

TEST_P(ChildrenFastBoxTest, unitesThePaintedChildrenAndKeepsExactOnlyWhenCovered)
{
    const ChildBoxCase& c = GetParam();
    Box* g = root({}, SVG_G);
    for (const auto& [box, exact] : c.children)
        new ExactBox(g, &m_oDoc, box, exact);
    // The sevens show that the box is reset to zeros even when there are no children and the call
    // returns false.
    int x0 = 7, y0 = 7, x1 = 7, y1 = 7;
    bool exact = true;
    Region fixed;
    EXPECT_EQ(g->getDeviceBoundingBoxOfChildren_fast(x0, y0, x1, y1, exact, nullptr, kTime, nullptr, &fixed),
              !c.children.empty());
    EXPECT_EQ((Region{x0, y0, x1, y1}), c.box) << c.name;
    EXPECT_EQ(exact, c.exact) << c.name;
    if (!c.children.empty()) {
        EXPECT_EQ(fixed, (Region{c.box.x0 + 1000, c.box.y0, c.box.x1 + 1000, c.box.y1})) << c.name;
    }
}

// The union is exact only if one exact child covers all of it. Boxes 0 to 100 and 90 to 120 are
// both exact, but their union of 0 to 120 has corners that neither fills, so the flag is dropped.
// An inexact child lying inside an exact one does no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildrenFastBoxTest,
    ::testing::Values(ChildBoxCase{"none", {}, Region{0, 0, 0, 0}, true},
                      ChildBoxCase{"oneExact", {{Region{0, 0, 10, 10}, true}}, Region{0, 0, 10, 10}, true},
                      ChildBoxCase{"secondInsideFirst",
                                   {{Region{0, 0, 100, 100}, true}, {Region{10, 10, 20, 20}, false}},
                                   Region{0, 0, 100, 100}, true},
                      ChildBoxCase{"secondSticksOut",
                                   {{Region{0, 0, 100, 100}, true}, {Region{90, 90, 120, 120}, true}},
                                   Region{0, 0, 120, 120}, false},
                      ChildBoxCase{"secondCoversTheFirst",
                                   {{Region{10, 10, 20, 20}, true}, {Region{0, 0, 100, 100}, true}},
                                   Region{0, 0, 100, 100}, true},
                      ChildBoxCase{"inexactSecondCovers",
                                   {{Region{10, 10, 20, 20}, true}, {Region{0, 0, 100, 100}, false}},
                                   Region{0, 0, 100, 100}, false}),
    [](const ::testing::TestParamInfo<ChildBoxCase>& info) { return std::string(info.param.name); });

TEST_F(LocatableTest, aFilteredChildCountsWithItsPixelBoxAndIsNotExact)
{
    Box* g = root({}, SVG_G);
    auto* child = new ExactBox(g, &m_oDoc, Region{0, 0, 10, 10}, true);
    new ExactBox(g, &m_oDoc, Region{2, 2, 4, 4}, false); // an unpainted child does not count
    static_cast<Locatable*>(g->firstChild()->rawNextSibling())->frame().painted = false;

    // A filter whose result spreads 5 pixels each way.
    class Spread : public FilterEngine {
    public:
        using FilterEngine::FilterEngine;
        void getPixelBoundingBox(bool, const Region& in, Region& out) const override
        {
            out = Region{in.x0 - 5, in.y0 - 5, in.x1 + 5, in.y1 + 5};
        }
    };
    // Set directly on the frame, so neither a `filter` element nor the engine maker is involved.
    child->frame().filterEngine = std::make_unique<Spread>(child);
    int x0, y0, x1, y1;
    bool exact = true;
    ASSERT_TRUE(g->getDeviceBoundingBoxOfChildren_fast(x0, y0, x1, y1, exact, nullptr, kTime, nullptr, nullptr));
    // The child's 0 to 10 grows by 5 on each side. The result is not exact although the child
    // reports an exact box, because a filter's pixel box says nothing about which pixels are
    // filled.
    EXPECT_EQ((Region{x0, y0, x1, y1}), (Region{-5, -5, 15, 15}));
    EXPECT_FALSE(exact);
}

} // namespace
