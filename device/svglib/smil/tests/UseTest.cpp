/*
 * Opens small documents, runs frames and checks the copy of a referenced element that a use shows:
 * when it is built, where it is painted and when it is dropped. Frames build and rebuild the copy,
 * so a new href or a forced reuse shows only after the next one. Copies are registered with their
 * source element and counted for the whole document. The tests at the end drive that count and the
 * nesting depth to their limits.
 */
#include "device/svglib/smil/Use.h"

#include "device/svglib/dom/internal/DomLimits.h"
#include "device/svglib/graphics/tests/StructureFixture.h"

#include <cmath>

namespace {

using namespace svg;
using namespace svg::structuretest;

class UseTest : public StructureFixture {
protected:
    // The cast is unchecked, so id has to name a use element that has its graphic object.
    Use* use(const char* id) { return static_cast<Use*>(el(id)->graphic()); }
    // The kind and id of the instance root ("-" without instance).
    std::string instance(const char* id)
    {
        // The copy's source() leads back to the element it was made from, and that element's id is
        // the one reported.
        Element* root = use(id)->instanceRoot();
        return root ? std::string(aElementToString[root->kind()]) + "#" + root->source()->id() : "-";
    }
};

TEST_F(UseTest, showsACopyOfTheReferencedElementTranslatedByXAndY)
{
    open("<defs><rect id='r' width='10' height='20' fill='red'/></defs>"
         "<use id='u' xlink:href='#r' x='30' y='40' transform='scale(2)'/>");
    frame(0);
    EXPECT_EQ(instance("u"), "rect#r");
    Element* copy = use("u")->instanceRoot();
    EXPECT_EQ(copy->parent(), el("u"));
    EXPECT_EQ(el("u")->firstChild(), nullptr); // a shadow root, not a child
    EXPECT_EQ(el("u")->shadowRoot(), copy);
    EXPECT_TRUE(copy->inRenderingTree());
    EXPECT_TRUE(copy->isInstance());
    // The source sits in defs and is not painted itself, so the only call comes from the copy.
    ASSERT_EQ(ctx.calls().size(), 1u);
    // Painted at scale(2) × translate(30, 40): the copy's own rectangle lands at (60, 80).
    const auto& call = ctx.calls()[0];
    EXPECT_EQ(call.op, "fillSolidRect");
    // Region holds edges, not a size: the 10 by 20 rectangle doubles to 20 by 40 and so ends at
    // (80, 120).
    EXPECT_EQ(call.rect, (Region{60, 80, 80, 120}));
}

TEST_F(UseTest, theInstanceInheritsThePropertiesOfTheUseElement)
{
    open("<defs><rect id='r' width='10' height='20'/></defs><use id='u' xlink:href='#r' stroke-width='6'/>");
    frame(0);
    Element* copy = use("u")->instanceRoot();
    ASSERT_TRUE(copy);
    // The copy's properties hang below those of the use, not below the defs where its source
    // stands. That link is how stroke-width 6 reaches a rectangle that does not set it.
    EXPECT_EQ(copy->properties()->parent(), el("u")->properties());
    EXPECT_EQ(Properties::getNumber(copy->properties(), PROP_STROKE_WIDTH, at(0)), 6);
}

// A pointer to a member function lets one test body run against four matrix functions with the
// same signature.
struct MatrixCase {
    const char* name;
    Matrix (Use::*matrix)(const ClockValue&);
};

class UseMatrixTest : public UseTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(UseMatrixTest, appendsTheTranslationToEveryMatrix)
{
    open("<g transform='translate(1 2)'><use id='u' x='10' y='-5' transform='scale(3)'/></g>");
    frame(0);
    Matrix m = (use("u")->*GetParam().matrix)(at(0));
    // translate(1, 2) * scale(3) * translate(10, -5) puts the origin at 1 + 30 = 31 and 2 - 15 =
    // -13. The use has no reference, so the matrix does not depend on an instance.
    EXPECT_EQ(m, (Matrix{3, 0, 0, 3, 31, -13}));
}

INSTANTIATE_TEST_SUITE_P(AllFour, UseMatrixTest,
                         ::testing::Values(MatrixCase{"ctm", &Use::ctm}, MatrixCase{"ctm_fast", &Use::ctm_fast},
                                           MatrixCase{"static_ctm", &Use::static_ctm},
                                           MatrixCase{"static_ctm_fast", &Use::static_ctm_fast}),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) { return std::string(info.param.name); });

TEST_F(UseTest, theXlinkHrefWinsOverThePlainHrefInEitherOrder)
{
    // first and second carry the same two references in opposite order; plain has only the href
    // without a namespace.
    open("<rect id='a' width='1' height='1'/><rect id='b' width='1' height='1'/>"
         "<use id='first' xlink:href='#a' href='#b'/><use id='second' href='#b' xlink:href='#a'/>"
         "<use id='plain' href='#b'/>");
    frame(0);
    EXPECT_EQ(instance("first"), "rect#a");
    EXPECT_EQ(instance("second"), "rect#a");
    EXPECT_EQ(instance("plain"), "rect#b");
}

struct ReferenceCase {
    const char* href;
    bool builds;
};

class UseReferenceTest : public UseTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(UseReferenceTest, followsOnlyFragmentsOfRenderedElementsOutsideItsOwnAncestry)
{
    // The use sits inside the group "parent", so "#parent" names its own ancestor, and a copy of
    // that would contain the use again.
    open(std::string("<g id='parent'><use id='u' xlink:href='") + GetParam().href +
         "'/></g><rect id='shape' width='1' height='1'/><title id='t'>x</title>"
         "<linearGradient id='lg'/><foo xmlns='urn:x' id='plainId'/>");
    frame(0);
    EXPECT_EQ(use("u")->instanceRoot() != nullptr, GetParam().builds) << GetParam().href;
    // The empty text equals the reference of a use that never built anything: nothing runs.
    EXPECT_EQ(use("u")->instantiated(), *GetParam().href != 0);
}

// The title, the gradient and the element from another namespace exist under their ids but build
// nothing, just like a missing id. Text without a leading "#", or with a file name before it, is
// not followed either.
INSTANTIATE_TEST_SUITE_P(References, UseReferenceTest,
                         ::testing::Values(ReferenceCase{"#shape", true}, ReferenceCase{"#parent", false},
                                           ReferenceCase{"#u", false}, ReferenceCase{"#", false},
                                           ReferenceCase{"", false}, ReferenceCase{"shape", false},
                                           ReferenceCase{"other.svg#shape", false}, ReferenceCase{"#missing", false},
                                           ReferenceCase{"#t", false}, ReferenceCase{"#lg", false},
                                           ReferenceCase{"#plainId", false}));

TEST_F(UseTest, aCycleThroughNestedInstancesStopsAfterOneLevel)
{
    open("<g id='g1'><rect width='1' height='1'/><use id='u1' xlink:href='#g2'/></g>"
         "<g id='g2'><use id='u2' xlink:href='#g1'/></g>");
    frame(0);
    // A second frame, so that a nested copy built one frame late would show up too.
    frame(1);
    // u1 shows g2, whose copied use tries g1: an ancestor of that copy, so it shows nothing.
    Element* copyOfG2 = use("u1")->instanceRoot();
    ASSERT_TRUE(copyOfG2);
    auto* nestedUse = static_cast<Use*>(static_cast<Element*>(static_cast<XMLElement*>(copyOfG2->firstChild()))->graphic());
    ASSERT_TRUE(nestedUse);
    EXPECT_EQ(nestedUse->instanceRoot(), nullptr);
    // The nested use did try: instantiated() is true while instanceRoot() stays null.
    EXPECT_TRUE(nestedUse->instantiated());
}

TEST_F(UseTest, aNewHrefRebuildsTheInstanceOnTheNextFrameAndMarksTheContentChanged)
{
    open("<rect id='a' width='1' height='1'/><circle id='b' r='3'/><use id='u' xlink:href='#a'/>");
    frame(0);
    frame(1);
    // The first frame builds the instance and the second changes nothing, which gives a quiet
    // baseline for the steps below.
    EXPECT_FALSE(use("u")->paintChanged);
    Element* before = use("u")->instanceRoot();
    // The setter returns 0 on success and only notes the new reference.
    EXPECT_EQ(use("u")->setStringTrait(Use::TraitHref, "#b", doc()), 0);
    EXPECT_EQ(use("u")->instanceRoot(), before); // not rebuilt until the frame
    frame(2);
    EXPECT_EQ(instance("u"), "circle#b");
    EXPECT_TRUE(use("u")->paintChanged);
    EXPECT_FALSE(use("u")->instanceChanged()); // cleared by the paint
    frame(3);
    EXPECT_FALSE(use("u")->paintChanged);
    // A rebuild removes the old copy from its source's list and enters the new one with the other
    // element.
    EXPECT_EQ(el("a")->instances().size(), 0u);
    EXPECT_EQ(el("b")->instances().size(), 1u);
}

TEST_F(UseTest, theReferencedElementLeavingTheRenderingTreeRebuildsTheInstance)
{
    open("<rect id='a' width='1' height='1'/><use id='u' xlink:href='#a'/>");
    frame(0);
    Element* first = use("u")->instanceRoot();
    ASSERT_TRUE(first);
    // Removing the referenced element drops the copy; with the id gone nothing is rebuilt.
    ASSERT_EQ(doc()->getRootElement()->removeChild(el("a"), doc(), at(1)), 0);
    EXPECT_EQ(use("u")->instanceRoot(), nullptr);
    frame(2);
    EXPECT_EQ(use("u")->instanceRoot(), nullptr);
    // The calls are those of the latest frame only, so the rectangles painted in frame 0 no longer
    // count.
    EXPECT_TRUE(ctx.calls().empty());
}

TEST_F(UseTest, forcedReuseBuildsAFreshInstanceFromTheChangedSource)
{
    open("<defs><rect id='a' width='1' height='1'/></defs><use id='u' xlink:href='#a'/>");
    frame(0);
    auto width = [&] {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        // With the identity matrix passed in, the box is in the use's own units, so its width is
        // that of the copied rectangle.
        use("u")->getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(3));
        return x1 - x0;
    };
    el("a")->setAttributeNS(XMLName(Quark("width"), XMLNamespaces::SVG), "9", at(1));
    frame(1);
    EXPECT_EQ(width(), 1); // changes inside the source do not reach the copy
    // Drops the copy at once; the next frame builds another from the source as it is now.
    el("a")->forceReuseOfInstances(doc(), at(2));
    EXPECT_EQ(use("u")->instanceRoot(), nullptr);
    frame(2);
    EXPECT_EQ(width(), 9);
    EXPECT_EQ(ctx.calls().size(), 1u);
}

TEST_F(UseTest, animatingXMarksTheTransformChangedOnEveryFrameASingleSetOnlyOnce)
{
    open("<rect id='a' width='1' height='1'/><use id='u' xlink:href='#a'/>");
    frame(0);
    frame(1);
    EXPECT_FALSE(use("u")->geometryChanged);
    EXPECT_EQ(use("u")->setNumberTrait(Use::TraitX, 5, doc()), 0);
    frame(2);
    // One set marks a single frame; the frame after it is clean again.
    EXPECT_TRUE(use("u")->geometryChanged);
    frame(3);
    EXPECT_FALSE(use("u")->geometryChanged);
    // A running animation of x: it changes continuously on every frame.
    auto saved = AnimationTarget::ms_pfnApplyAnimations;
    // The hook is static and shared by all targets, so the earlier one is saved above and put back
    // at the end. This version sets the value to the time in milliseconds, so frame(4) gives x =
    // 4.
    AnimationTarget::ms_pfnApplyAnimations = [](AnimationTarget& target, const ClockValue& time) {
        target.setAnimatedValue(false, std::to_string(time.ticks.count() / 1000000).c_str());
        // Reports a value that goes on changing, which is what marks the transform changed on
        // every frame.
        target.m_bContinuous = true;
    };
    AnimationTarget* x = use("u")->findTarget("x");
    // The pointer serves only as a token that marks x as animated. The lambda above never looks at
    // it, and it must not be dereferenced.
    x->linkAnimation(reinterpret_cast<AnimateCommon*>(0x10));
    for (int64_t ms : {4, 5, 6}) {
        frame(ms);
        EXPECT_TRUE(use("u")->geometryChanged) << ms;
        EXPECT_EQ(use("u")->paintedX(), float(ms));
    }
    // Unlinked before the saved hook returns, so that hook never meets the token.
    x->unlinkAnimation(reinterpret_cast<AnimateCommon*>(0x10));
    AnimationTarget::ms_pfnApplyAnimations = saved;
}

TEST_F(UseTest, theStaticMatrixUsesTheSpecifiedXWhileXChangesContinuously)
{
    open("<use id='u' x='4' y='6'/>");
    auto* x = static_cast<Number*>(use("u")->findTarget("x"));
    x->m_oAnimated = 100;
    x->applyAnimation(at(0));
    x->m_bContinuous = true;
    // The static matrix takes the specified 4 and the current one the animated 100. y is not
    // animated and is 6 in both.
    EXPECT_EQ(use("u")->static_ctm(at(0)), (Matrix{1, 0, 0, 1, 4, 6}));
    EXPECT_EQ(use("u")->ctm(at(0)), (Matrix{1, 0, 0, 1, 100, 6}));
}

struct CoordinateCase {
    const char* text;
    float value;
};

class UseCoordinateTest : public UseTest, public ::testing::WithParamInterface<CoordinateCase> {};

TEST_P(UseCoordinateTest, readsXWithZeroForWhatDoesNotRead)
{
    open(std::string("<use id='u' x='") + GetParam().text + "'/>");
    // Starts at -1, so a 0 has to have been written by the call and is not just left over.
    float v = -1;
    EXPECT_EQ(use("u")->getNumberTrait(Use::TraitX, true, at(0), v), 0);
    EXPECT_EQ(v, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, UseCoordinateTest,
                         ::testing::Values(CoordinateCase{"12.5", 12.5f}, CoordinateCase{"-3", -3},
                                           CoordinateCase{"abc", 0}, CoordinateCase{"inherit", 0},
                                           CoordinateCase{"", 0}));

TEST_F(UseTest, itsBoxesAreThoseOfTheInstanceMovedByXAndY)
{
    open("<rect id='a' x='1' y='2' width='10' height='20'/><g id='hidden' display='none'/>"
         "<use id='u' xlink:href='#a' x='100' y='200' transform='scale(2)'/><use id='none' xlink:href='#hidden'/>");
    frame(0);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(use("u")->getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(0)));
    // The copy's box (1, 2, 11, 22) moved by (100, 200). The use's own scale(2) is not part of it.
    EXPECT_EQ(std::vector<float>({x0, y0, x1, y1}), std::vector<float>({101, 202, 111, 222}));
    ASSERT_TRUE(use("u")->getDeviceBoundingBox(x0, y0, x1, y1, nullptr, at(0)));
    // In device units the scale applies to the moved box: 101 * 2 = 202 and 222 * 2 = 444.
    EXPECT_EQ(std::vector<float>({x0, y0, x1, y1}), std::vector<float>({202, 404, 222, 444}));
    int i0 = 0, j0 = 0, i1 = 0, j1 = 0;
    bool exact = false;
    ASSERT_TRUE(use("u")->getDeviceBoundingBox_fast(i0, j0, i1, j1, exact, nullptr, at(0), &ctx, nullptr));
    EXPECT_EQ(std::vector<int>({i0, j0, i1, j1}), std::vector<int>({202, 404, 222, 444}));
    // A marker value: a use without a box returns false and leaves the outputs alone.
    x0 = -5;
    EXPECT_FALSE(use("none")->getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(0)));
    EXPECT_EQ(x0, -5);
}

TEST_F(UseTest, leavingTheRenderingTreeDropsTheInstanceAndClearingForgetsIt)
{
    open("<rect id='a' width='1' height='1'/><g id='holder'><use id='u' xlink:href='#a'/></g>");
    frame(0);
    ASSERT_TRUE(use("u")->instanceRoot());
    Element* u = el("u");
    u->leaveRenderingTreeRecursive(doc(), at(1));
    EXPECT_EQ(static_cast<Use*>(u->graphic())->instanceRoot(), nullptr);
    // Leaving the tree also takes the copy off its source's list, which would otherwise still name
    // a copy that is gone.
    EXPECT_EQ(el("a")->instances().size(), 0u);
    u->enterRenderingTreeRecursive(doc(), at(2));
    // Entering the tree again is followed by a frame, which builds the new copy.
    frame(2);
    Use* again = use("u");
    EXPECT_TRUE(again->instanceRoot());
    // clear() goes further than leaving the tree: it drops the reference text along with the
    // instance.
    again->clear();
    EXPECT_EQ(again->instanceRoot(), nullptr);
    EXPECT_EQ(again->reference(), "");
}

TEST_F(UseTest, theClientMatrixAnswersOutsideTheRenderingTree)
{
    open("<use id='u' x='7' y='8'/>");
    Matrix m;
    ASSERT_TRUE(use("u")->getClientCTM(m, at(0)));
    // The client matrix leaves out x and y, so it is the identity here and not a translation by
    // (7, 8).
    EXPECT_EQ(m, (Matrix{1, 0, 0, 1, 0, 0}));
    el("u")->leaveRenderingTreeRecursive(doc(), at(0));
    EXPECT_TRUE(use("u")->getClientCTM(m, at(0)));
}

TEST_F(UseTest, traitsAreFoundByNameAndUnknownIdsAnswer9)
{
    open("<use id='u' xlink:href='#x'/>");
    TraitAccess::TraitInfo info;
    // The lookup fills in a proxy, an object and an id, and reads and writes then go through those
    // three without knowing that the element is a use.
    ASSERT_TRUE(el("u")->lookupTrait(XMLName(Quark("y"), XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, 2);
    float v = 0;
    EXPECT_EQ(info.proxy->setNumberTrait(info.object, info.id, 3, doc()), 0);
    EXPECT_EQ(info.proxy->getNumberTrait(info.object, info.id, true, at(0), v), 0);
    EXPECT_EQ(v, 3);
    std::string href;
    ASSERT_TRUE(el("u")->lookupTrait(XMLName(Quark("href"), XMLNamespaces::XLINK), info));
    EXPECT_EQ(info.proxy->getStringTrait(info.object, info.id, false, at(0), href), 0);
    EXPECT_EQ(href, "#x");
    // 0 means success for trait calls; an id that names no trait of the requested kind gives 9, as
    // with id 1 in the string setter below.
    EXPECT_EQ(use("u")->getNumberTrait(0, false, at(0), v), 9);
    EXPECT_EQ(use("u")->setStringTrait(1, "x", doc()), 9);
}

TEST_F(UseTest, aCloneOfAUseBuildsItsOwnInstance)
{
    open("<rect id='a' width='1' height='1'/><g id='g'><use id='u' xlink:href='#a' x='2'/></g>"
         "<use id='outer' xlink:href='#g'/>");
    frame(0);
    frame(1);
    // The copy of the group holds its own copied use, reached as the first child.
    Element* copyOfG = use("outer")->instanceRoot();
    ASSERT_TRUE(copyOfG);
    auto* copiedUse = dynamic_cast<Use*>(static_cast<XMLElement*>(copyOfG->firstChild()));
    ASSERT_TRUE(copiedUse);
    EXPECT_TRUE(copiedUse->instanceRoot());
    EXPECT_NE(copiedUse->instanceRoot(), use("u")->instanceRoot());
    // The copy carries the x attribute of its source.
    EXPECT_EQ(copiedUse->x(at(1)), 2);
    // The use in the document and its copy each show "a", so both copies are registered there.
    EXPECT_EQ(el("a")->instances().size(), 2u);
}

} // namespace

namespace {

using namespace svg;
using namespace svg::structuretest;

class UseLimitTest : public StructureFixture {
protected:
    // Copies every instance tree of the document holds, walking into nested instances.
    int64_t copies()
    {
        int64_t n = 0;
        // isInstance() adds 1 for a copied element and 0 for any other.
        walk(at(0), [&](Element* e) { n += e->isInstance(); });
        return n;
    }
};

TEST_F(UseLimitTest, nestedInstancesStopAtTheNestingLimit)
{
    // g1 shows g0, g2 shows g1, ... each level one use deeper than the last.
    std::string body = "<defs><g id='g0'><rect width='1' height='1'/></g>";
    // 24 groups reach well past the limit: with no limit the loop below would count 24.
    for (int i = 1; i <= 24; ++i)
        body += "<g id='g" + std::to_string(i) + "'><use xlink:href='#g" + std::to_string(i - 1) + "'/></g>";
    body += "</defs><use id='top' xlink:href='#g24'/>";
    open(body);
    frame(0);
    int depth = 0;
    for (XMLElement* e = static_cast<Use*>(el("top")->graphic())->instanceRoot(); e;) {
        // The first child of a copied group is the next use. At g0 it is a rectangle, so the cast
        // gives null and the walk ends there even if the limit never applied.
        auto* u = dynamic_cast<Use*>(static_cast<XMLElement*>(e->firstChild()));
        if (!u || !u->instanceRoot())
            break;
        ++depth;
        e = u->instanceRoot();
    }
    EXPECT_EQ(depth, 15); // the top use and 15 nested ones: 16 levels
}

TEST_F(UseLimitTest, aDocumentAskingForExponentiallyManyCopiesGetsAtMostTheBudget)
{
    // Ten uses of the level below on every level: 10^6 rectangles asked for.
    std::string body = "<defs><g id='l0'>";
    for (int j = 0; j < 10; ++j)
        body += "<rect width='1' height='1'/>";
    body += "</g>";
    for (int i = 1; i <= 5; ++i) {
        body += "<g id='l" + std::to_string(i) + "'>";
        for (int j = 0; j < 10; ++j)
            body += "<use xlink:href='#l" + std::to_string(i - 1) + "'/>";
        body += "</g>";
    }
    body += "</defs><use id='top' xlink:href='#l5'/>";
    open(body);
    frame(0);
    const int64_t n = copies();
    // A lower bound as well: the budget has to cut off late, not refuse the document as a whole.
    EXPECT_GT(n, 10000);
    EXPECT_LE(n, dom_limits::kMaxInstanceElements);
    // The document's running count has to agree with the copies found by walking the tree, since
    // the budget is judged by that count.
    EXPECT_EQ(doc()->instanceElements(), n);
    doc()->getRootElement()->removeChild(el("top"), doc(), at(1));
    // Removing the top use gives back its whole share, nested copies included.
    EXPECT_EQ(doc()->instanceElements(), 0);
}

TEST_F(UseLimitTest, aLargeGroupUsedManyTimesIsCountedOnlyUpToTheBudget)
{
    // 50,000 children used 5,000 times: each refused use stops counting at the budget (counting
    // the whole group each time took minutes); the first use of the small group still shows.
    std::string body = "<defs><g id='big'>";
    for (int j = 0; j < 50000; ++j)
        body += "<g/>";
    body += "</g><rect id='small' width='1' height='1'/></defs><use id='first' xlink:href='#small'/>";
    for (int i = 0; i < 5000; ++i)
        body += "<use xlink:href='#big'/>";
    open(body);
    frame(0);
    // A use is refused whole, not cut short: no child of "big" is copied, and the one copy is the
    // small rectangle.
    EXPECT_EQ(copies(), 1);
    EXPECT_EQ(doc()->instanceElements(), 1);
}

} // namespace
