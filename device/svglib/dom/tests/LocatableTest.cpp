#include "device/svglib/dom/Locatable.h"

#include "device/svglib/dom/XMLDocument.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <memory>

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
        parseAttributes();
    }
    Box(const Box& other, XMLElement* parent, XMLDocument* doc) : Locatable(other, parent, doc) {}
    XMLElement* duplicate(XMLElement* parent, XMLDocument* doc) const override { return new Box(*this, parent, doc); }
    bool getBoundingBox(const Matrix& m, bool withStroke, float& x0, float& y0, float& x1, float& y1, Document*,
                        const ClockValue& t) override
    {
        boundingBoxOfRegion(m, t, withStroke, box[0], box[1], box[2], box[3], &x0, &y0, &x1, &y1);
        return true;
    }
    void paintWithOpacity(PaintCtx*, Document*, const ClockValue& t, float) override { cacheTransform(t); }

    static XMLAttributeMap map(Attrs attrs)
    {
        XMLAttributeMap m;
        for (const auto& [n, v] : attrs)
            m.set(XMLName(Quark(n), XMLNamespaces::SVG), v);
        return m;
    }

    float box[4] = {0, 0, 10, 10};
};

class LocatableTest : public ::testing::Test {
protected:
    void TearDown() override { Locatable::ms_pfnViewportTransform = nullptr; }
    Box* root(Attrs attrs, SVGElement kind = SVG_G)
    {
        auto* b = new Box(nullptr, attrs, &m_oDoc, kind);
        m_oDoc.setDocumentElement(b);
        return b;
    }
    XMLDocument m_oDoc;
};

TEST_F(LocatableTest, composesTheParentsMatrixWithItsOwnTransform)
{
    Box* g = root({{"transform", "translate(5,0)"}});
    auto* child = new Box(g, {{"transform", "translate(10,20) scale(2)"}}, &m_oDoc);
    EXPECT_EQ(child->ctm(kTime), Matrix(2, 0, 0, 2, 15, 20));
    g->applyAnimationAfter(kTime, nullptr);
    child->applyAnimationAfter(kTime, nullptr);
    EXPECT_EQ(child->ctmCache, Matrix(2, 0, 0, 2, 15, 20));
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
    Matrix m(9, 9, 9, 9, 9, 9);
    EXPECT_EQ(b->getMatrixTrait(0, false, kTime, m), 0);
    EXPECT_EQ(m, c.expected);
}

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
    EXPECT_EQ(m.e, 107);
    EXPECT_EQ(m.f, 50);
}

TEST_F(LocatableTest, findsTransformMotionPropertiesAndFocusTargets)
{
    Box* b = root({});
    EXPECT_EQ(b->findTarget("transform"), &b->transformProperty);
    EXPECT_EQ(b->findTarget(""), &b->motionProperty);
    EXPECT_NE(b->findTarget("fill"), nullptr);
    EXPECT_EQ(b->findTarget("focusable"), &b->m_oFocusable);
    EXPECT_EQ(b->findTarget("nonsense"), nullptr);
}

TEST_F(LocatableTest, setsTheTransformTraitOrRefusesBadText)
{
    Box* b = root({{"transform", "scale(2)"}});
    EXPECT_EQ(b->setStringTrait(0, "none", nullptr), 0);
    EXPECT_EQ(b->ctm(kTime), Matrix());
    EXPECT_EQ(b->setStringTrait(0, "translate(1,2)", nullptr), 0);
    EXPECT_EQ(b->setStringTrait(0, "rotate(", nullptr), 15);
    EXPECT_EQ(b->ctm(kTime), Matrix(1, 0, 0, 1, 1, 2));
    EXPECT_EQ(b->setStringTrait(1, "none", nullptr), 9);
    std::string text;
    EXPECT_EQ(b->getStringTrait(0, true, kTime, text), 0);
    EXPECT_EQ(text, Matrix(1, 0, 0, 1, 1, 2).unparse());
}

TEST_F(LocatableTest, roundsTheFastDeviceBoxOutwardsAndIsNeverExact)
{
    Box* b = root({});
    b->box[0] = 10.2f;
    b->box[1] = 10.7f;
    b->box[2] = 15.2f;
    b->box[3] = 15.7f;
    int x0, y0, x1, y1;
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
    EXPECT_FLOAT_EQ(x0, -6);
    EXPECT_FLOAT_EQ(y1, 36);
    Box* none = root({{"stroke", "none"}, {"stroke-width", "2"}});
    none->boundingBoxOfPolygon(Matrix(3, 0, 0, 3, 0, 0), kTime, true, pts, 2, &x0, &y0, &x1, &y1);
    EXPECT_FLOAT_EQ(x0, 0);
}

TEST_F(LocatableTest, groupsAreNeverPointerTargets)
{
    Box* g = root({{"fill", "red"}}, SVG_G);
    EXPECT_FALSE(g->isPointerEventsTarget(nullptr, 5, 5, nullptr, kTime));
}

TEST_F(LocatableTest, aGroupStaysVisibleWhenHiddenButNotWithoutDisplay)
{
    Box* g = root({{"visibility", "hidden"}}, SVG_G);
    g->applyAnimationAfter(kTime, nullptr);
    EXPECT_TRUE(g->visible);
    Box* gone = root({{"display", "none"}}, SVG_G);
    gone->applyAnimationAfter(kTime, nullptr);
    EXPECT_FALSE(gone->visible);
}

TEST_F(LocatableTest, movingTheParentMovesChildrenWithoutFlaggingThem)
{
    Box* g = root({{"transform", "translate(1,0)"}});
    auto* child = new Box(g, {{"fill", "red"}}, &m_oDoc);
    auto* ref = new Box(g, {{"fill", "red"}, {"transform", "ref(svg)"}}, &m_oDoc);
    for (Locatable* e : {static_cast<Locatable*>(g), static_cast<Locatable*>(child), static_cast<Locatable*>(ref)}) {
        e->applyAnimationAfter(kTime, nullptr);
        e->cacheTransform(kTime);
    }
    g->setStringTrait(0, "translate(5,0)", nullptr);
    ClockValue later(svg::ticks(40));
    g->applyAnimationAfter(later, nullptr);
    child->applyAnimationAfter(later, nullptr);
    ref->applyAnimationAfter(later, nullptr);
    EXPECT_TRUE(g->geometryChanged);
    EXPECT_FALSE(child->geometryChanged);
    EXPECT_EQ(child->ctmCache.e, 5);
    EXPECT_TRUE(ref->geometryChanged);
}

TEST_F(LocatableTest, clearCacheDissolvesTheGroupItRoots)
{
    Box* g = root({});
    std::vector<Box*> members;
    for (int i = 0; i < 3; ++i) {
        members.push_back(new Box(g, {}, &m_oDoc));
        members.back()->m_pCacheRoot = g;
        g->m_vCacheMembers.append(members.back());
    }
    g->m_pCacheRoot = g;
    g->clearCache();
    EXPECT_EQ(g->m_pCacheRoot, nullptr);
    EXPECT_EQ(g->m_vCacheMembers.count(), 0u);
    for (Box* m : members)
        EXPECT_EQ(m->m_pCacheRoot, nullptr);
}

TEST_F(LocatableTest, aCloneHasTheTransformButNoFrameState)
{
    Box* b = root({{"transform", "translate(4,4)"}, {"fill", "red"}});
    b->applyAnimationAfter(kTime, nullptr);
    b->cacheTransform(kTime);
    std::unique_ptr<XMLElement> copy(b->duplicate(nullptr, &m_oDoc));
    auto* c = static_cast<Box*>(copy.get());
    EXPECT_EQ(c->transformProperty.m_oSpecified, b->transformProperty.m_oSpecified);
    EXPECT_EQ(c->transformProperty.m_oAnimated, b->transformProperty.m_oSpecified);
    EXPECT_FALSE(c->wasVisible);
    EXPECT_FALSE(c->visible);
}

TEST_F(LocatableTest, hasNoClientMatrixOutsideTheRenderingTree)
{
    Box* b = root({});
    Matrix m;
    EXPECT_FALSE(b->getClientCTM(m, kTime));
}

} // namespace
