/*
 * Checks how an InstanceUser builds, keeps and drops the copy of the element its reference names,
 * and how a copy and its source stay linked. The fixture tests open markup, call instanciate and
 * then read both ends of the link: instanceRoot on the user and the instances list on the source.
 * The last test calls use on elements of a bare XMLDocument instead, so that source and copies can
 * be freed in either order.
 */
#include "device/svglib/dom/InstanceUser.h"

#include "device/svglib/graphics/tests/StructureFixture.h"

namespace {

using namespace svg;
using namespace svg::structuretest;

class InstanceUserTest : public StructureFixture {};

TEST_F(InstanceUserTest, theSameReferenceBuildsOneTreeAndAForcedReuseBuildsANewOne)
{
    open("<g id='g'><rect width='2' height='3'/></g>");
    InstanceUser user;
    user.instanciate(nullptr, doc(), at(0), "#g");
    Element* first = user.instanceRoot();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->parent(), nullptr); // no owner: a free-standing copy
    EXPECT_FALSE(first->inRenderingTree());
    // A later time with an unchanged reference must not rebuild: the pointer stays the same and
    // the source lists one copy, not two.
    user.instanciate(nullptr, doc(), at(1), "#g");
    EXPECT_EQ(user.instanceRoot(), first);
    EXPECT_EQ(el("g")->instances().size(), 1u);
    // The stored reference goes together with the copy, so the same "#g" below no longer counts as
    // unchanged and builds a tree again.
    user.forceReuse(doc(), at(2));
    EXPECT_EQ(user.instanceRoot(), nullptr);
    EXPECT_EQ(user.reference(), "");
    EXPECT_EQ(el("g")->instances().size(), 0u);
    user.instanciate(nullptr, doc(), at(3), "#g");
    ASSERT_TRUE(user.instanceRoot());
    EXPECT_EQ(user.instanceRoot()->source(), el("g"));
    user.clearInstanceRoot();
    EXPECT_EQ(el("g")->instances().size(), 0u);
}

TEST_F(InstanceUserTest, referencesThatResolveToNothingLeaveItEmptyButInstantiated)
{
    open("<rect id='r' width='1' height='1'/>");
    // The id r exists here, but "r" lacks the leading # and "other.svg#r" points into another
    // document; "#missing" is well formed and matches no element.
    for (const char* reference : {"r", "#missing", "other.svg#r"}) {
        InstanceUser user;
        user.instanciate(nullptr, doc(), at(0), reference);
        EXPECT_EQ(user.instanceRoot(), nullptr) << reference;
        // A failed lookup still counts as done, so instantiated() does not promise a root: test
        // instanceRoot() for null.
        EXPECT_TRUE(user.instantiated()) << reference;
        EXPECT_TRUE(user.instanceChanged()) << reference;
    }
}

TEST_F(InstanceUserTest, theReferencedElementLeavingTheRenderingTreeDropsTheCopy)
{
    open("<g id='holder'><rect id='r' width='1' height='1'/></g>");
    InstanceUser user;
    user.instanciate(nullptr, doc(), at(0), "#r");
    ASSERT_TRUE(user.instanceRoot());
    ASSERT_EQ(el("holder")->removeChild(el("r"), doc(), at(1)), 0);
    EXPECT_EQ(user.instanceRoot(), nullptr);
}

TEST_F(InstanceUserTest, theBoxOfAnInstanceWithDisplayNoneLeavesTheOutputsUnchanged)
{
    open("<rect id='shown' x='1' y='1' width='4' height='4' transform='scale(2)'/>"
         "<rect id='gone' width='4' height='4' display='none'/>");
    InstanceUser shown, gone;
    shown.instanciate(nullptr, doc(), at(0), "#shown");
    gone.instanciate(nullptr, doc(), at(0), "#gone");
    float x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    EXPECT_FALSE(gone.getInstanceBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(0), 0, 0));
    EXPECT_EQ(std::vector<float>({x0, y0, x1, y1}), std::vector<float>({-1, -1, -1, -1}));
    // given matrix × translate(x, y) × motion × transform
    ASSERT_TRUE(shown.getInstanceBox(Matrix{1, 0, 0, 1, 0, 100}, false, x0, y0, x1, y1, nullptr, at(0), 10, 0));
    // Near corner (1, 1) scales to (2, 2), shifts to (12, 2), then to (12, 102); far corner (5, 5)
    // goes through (10, 10) to (20, 110).
    EXPECT_EQ(std::vector<float>({x0, y0, x1, y1}), std::vector<float>({12, 102, 20, 110}));
    shown.clearInstanceRoot();
    gone.clearInstanceRoot();
}

} // namespace

namespace {

// Outside a container nothing leaves the rendering tree, so the copies outlive their source.
TEST(InstanceUserFreeTest, aFreedSourceLeavesItsCopiesWithoutSourceAndAFreedCopyLeavesItsSourcesList)
{
    svg::XMLDocument doc;
    int line = -1, column = -1;
    unsigned elements = 0;
    ASSERT_TRUE(doc.parse(std::make_unique<XMLStringInput>(svgDocument(
                              "<rect id='a' width='1' height='1'/><rect id='b' width='1' height='1'/>")),
                          line, column, elements, true));
    InstanceUser first, second;
    auto* a = static_cast<Element*>(doc.getElementById("a"));
    auto* b = static_cast<Element*>(doc.getElementById("b"));
    Element* copyOfA = a->use(&first, nullptr);
    Element* copyOfB = b->use(&second, nullptr);
    ASSERT_TRUE(copyOfA && copyOfB);
    ASSERT_EQ(a->instances().size(), 1u);
    ASSERT_EQ(doc.documentElement()->removeChild(a, nullptr, at(1)), 0); // frees the source
    EXPECT_EQ(copyOfA->source(), nullptr);
    // The copies have no parent to free them, so the test does. copyOfA goes last, when its source
    // is already null.
    delete copyOfB;
    EXPECT_EQ(b->instances().size(), 0u);
    delete copyOfA;
}

} // namespace
