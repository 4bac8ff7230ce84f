/*
 * Checks how a clip-path reference becomes clip rectangles in device pixels on the element that
 * makes it. Most tests open a small document, run a frame and read the regions that the frame left
 * on the element's graphic. The cycle tests look at the recorded paint calls instead, because
 * there the element must not be painted. Tests that edit the tree do so at a time between two
 * frames, since a change shows in the regions only after the next frame. The last tests ask the
 * clip path object itself for its rectangle and its units trait.
 */
#include "device/svglib/graphics/ClipPath.h"

#include "device/svglib/graphics/Rect.h"
#include "device/svglib/graphics/tests/StructureFixture.h"

namespace {

using namespace svg;
using namespace svg::structuretest;

class ClipPathTest : public StructureFixture {
protected:
    // The clip regions of the element after one frame.
    std::vector<Region> clipsOf(const char* id, int64_t ms = 0)
    {
        // The regions are a result of the frame, so it has to run before they are read. After an
        // edit, callers pass a later time than the edit's.
        frame(ms);
        std::vector<Region> out;
        // Copied into a std::vector, so the result can be compared with a literal list and does
        // not change with a later frame.
        for (const Region& r : el(id)->graphic()->frame().clipRegions)
            out.push_back(r);
        return out;
    }
};

struct ContentCase {
    const char* name;
    const char* clipPath; // the clipPath element with its children
    // False means that the element gets no clip region and is left unclipped, not that it is
    // clipped away to nothing.
    bool clips;
    Region box; // under the group's scale of 2
};

class ClipPathContentTest : public ClipPathTest, public ::testing::WithParamInterface<ContentCase> {};

TEST_P(ClipPathContentTest, clipsWithTheFirstRectChildInUserSpaceOnly)
{
    const ContentCase& c = GetParam();
    open(std::string("<defs>") + c.clipPath +
         "</defs><g transform='scale(2)'><rect id='r' width='100' height='100' clip-path='url(#c)'/></g>");
    std::vector<Region> clips = clipsOf("r");
    if (!c.clips) {
        EXPECT_TRUE(clips.empty());
        return;
    }
    // Stops the test before clips[0] is read from a list of the wrong length.
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0], c.box);
}

// Boxes are left, top, right, bottom after the scale of 2: the rect at (1, 2) sized 3 x 4 ends at
// (4, 6) and gives {2, 4, 8, 12}. Fractions grow outward: 1.25 to 3.75 becomes 2.5 to 7.5 and then
// 2 to 8, while 0.3 to 0.6 becomes 0.6 to 1.2 and then 0 to 2. Children other than rects are
// passed over, and without a usable rect nothing is clipped.
INSTANTIATE_TEST_SUITE_P(
    Contents, ClipPathContentTest,
    ::testing::Values(
        ContentCase{"rect", "<clipPath id='c'><rect x='10' y='10' width='50' height='20'/></clipPath>", true,
                    {20, 20, 120, 60}},
        ContentCase{"circleThenRect",
                    "<clipPath id='c'><circle r='5'/><rect x='1' y='2' width='3' height='4'/></clipPath>", true,
                    {2, 4, 8, 12}},
        ContentCase{"pathOnly", "<clipPath id='c'><path d='M0 0 L10 10 L0 10 Z'/></clipPath>", false, {}},
        ContentCase{"twoRects",
                    "<clipPath id='c'><rect width='5' height='5'/><rect width='50' height='50'/></clipPath>", true,
                    {0, 0, 10, 10}},
        ContentCase{"objectBoundingBox",
                    "<clipPath id='c' clipPathUnits='objectBoundingBox'><rect width='1' height='1'/></clipPath>",
                    false, {}},
        ContentCase{"unknownUnitsAreUserSpace",
                    "<clipPath id='c' clipPathUnits='bogus'><rect width='1' height='1'/></clipPath>", true,
                    {0, 0, 2, 2}},
        ContentCase{"radiusAndTransformIgnored",
                    "<clipPath id='c'><rect rx='3' transform='translate(40 40)' x='1.25' y='1.25' width='2.5' "
                    "height='2.5'/></clipPath>",
                    true, {2, 2, 8, 8}},
        ContentCase{"fractionsRoundOutward",
                    "<clipPath id='c'><rect x='0.3' y='0.3' width='0.3' height='0.3'/></clipPath>", true,
                    {0, 0, 2, 2}},
        ContentCase{"empty", "<clipPath id='c'/>", false, {}}),
    [](const ::testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.name); });

TEST_F(ClipPathTest, anElementsOwnClipRectangleFollowsItsAncestorsRectangles)
{
    open("<clipPath id='outer'><rect width='100' height='100'/></clipPath>"
         "<clipPath id='inner'><rect x='10' y='10' width='10' height='10'/></clipPath>"
         "<g clip-path='url(#outer)'><rect id='r' width='50' height='50' clip-path='url(#inner)'/></g>");
    // The ancestor's rectangle comes first and the element's own last. They stay two entries,
    // although the inner one lies wholly inside the outer and an intersection would give the same
    // area.
    EXPECT_EQ(clipsOf("r"), (std::vector<Region>{{0, 0, 100, 100}, {10, 10, 20, 20}}));
}

TEST_F(ClipPathTest, referencesThatNameNoClipPathClipNothing)
{
    // Three kinds of bad reference: an element of another type, an id that does not exist, and a
    // value without the url() form. All leave the element unclipped, whereas a cycle stops it from
    // being painted.
    open("<rect id='notclip' width='1' height='1'/>"
         "<rect id='a' width='5' height='5' clip-path='url(#notclip)'/>"
         "<rect id='b' width='5' height='5' clip-path='url(#missing)'/>"
         "<rect id='c' width='5' height='5' clip-path='#notclip'/>");
    for (const char* id : {"a", "b", "c"})
        EXPECT_TRUE(clipsOf(id).empty()) << id;
}

// A clip-path reference that comes back to itself is an error: the element making it is not
// painted (it used to be painted unclipped); the rest of the document is.
struct CycleCase {
    const char* name;
    // Has to define a clipPath with the id "a", because that is the one the tested rect refers to.
    const char* clips;
};

class ClipPathCycleTest : public ClipPathTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(ClipPathCycleTest, anElementWhoseClipReferenceCyclesIsNotPainted)
{
    // The blue rect comes after the faulty one in document order, so it also shows that painting
    // goes on past the error.
    open(std::string(GetParam().clips) +
         "<rect id='r' width='100' height='100' fill='red' clip-path='url(#a)'/>"
         "<rect id='ok' x='150' width='10' height='10' fill='blue'/>");
    frame(0);
    // A red rect painted by mistake would add a second call with the box {0, 0, 100, 100}.
    ASSERT_EQ(ctx.calls().size(), 1u);
    EXPECT_EQ(ctx.calls()[0].rect, (Region{150, 0, 160, 10}));
}

// A loop can run through the clip-path of a clipPath or of the rect inside it, and the last case
// mixes both. A cycle check therefore has to follow the two kinds of link together.
INSTANTIATE_TEST_SUITE_P(
    Cycles, ClipPathCycleTest,
    ::testing::Values(
        CycleCase{"clipPathNamesItself",
                  "<clipPath id='a' clip-path='url(#a)'><rect width='10' height='10'/></clipPath>"},
        CycleCase{"itsRectNamesIt", "<clipPath id='a'><rect width='10' height='10' clip-path='url(#a)'/></clipPath>"},
        CycleCase{"twoClipPathsNameEachOther",
                  "<clipPath id='a' clip-path='url(#b)'><rect width='10' height='10'/></clipPath>"
                  "<clipPath id='b' clip-path='url(#a)'><rect width='20' height='20'/></clipPath>"},
        CycleCase{"aRectClosesTheLoop",
                  "<clipPath id='a' clip-path='url(#b)'><rect width='10' height='10'/></clipPath>"
                  "<clipPath id='b'><rect width='20' height='20' clip-path='url(#a)'/></clipPath>"}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

TEST_F(ClipPathTest, aChainOfClipPathsWithoutACycleStillClips)
{
    open("<clipPath id='a' clip-path='url(#b)'><rect width='10' height='10'/></clipPath>"
         "<clipPath id='b'><rect width='20' height='20'/></clipPath>"
         "<rect id='r' width='100' height='100' clip-path='url(#a)'/>");
    // The clipPath "b" adds no entry of its own to the list, unlike a clip on an ancestor element.
    // The reference from "a" to "b" is legal because it ends there.
    EXPECT_EQ(clipsOf("r"), (std::vector<Region>{{0, 0, 10, 10}}));
}

TEST_F(ClipPathTest, aRemovedRectStopsClippingAndTheNextRectTakesOver)
{
    open("<clipPath id='c'><rect id='first' width='10' height='10'/><rect id='second' width='30' height='30'/>"
         "</clipPath><rect id='r' width='100' height='100' clip-path='url(#c)'/>");
    EXPECT_EQ(clipsOf("r", 0), (std::vector<Region>{{0, 0, 10, 10}}));
    auto* clip = as<ClipPath>("c");
    // Removed at time 1, between the frames at 0 and 2. The clip path must let go of the rect it
    // was using and look for the next one.
    ASSERT_EQ(clip->removeChild(el("first"), doc(), at(1)), 0);
    EXPECT_EQ(clipsOf("r", 2), (std::vector<Region>{{0, 0, 30, 30}}));
    // Moved elsewhere in the document, the last rect stops clipping too.
    ASSERT_EQ(doc()->getRootElement()->insertBefore(el("second"), nullptr, doc(), at(3)), 0);
    EXPECT_TRUE(clipsOf("r", 4).empty());
}

TEST_F(ClipPathTest, aRectAddedBeforeTheClippingRectTakesOverAtTheNextFrame)
{
    open("<clipPath id='c'><rect width='10' height='10'/></clipPath>"
         "<rect id='r' width='100' height='100' clip-path='url(#c)'/>");
    EXPECT_EQ(clipsOf("r", 0), (std::vector<Region>{{0, 0, 10, 10}}));
    XMLAttributeMap attrs;
    attrs.set(XMLName(Quark("width"), XMLNamespaces::SVG), "40");
    attrs.set(XMLName(Quark("height"), XMLNamespaces::SVG), "40");
    // The new rect belongs to no parent yet and changes nothing until it is inserted below.
    XMLElement* added = Element::factory(SVG_NONE, XMLName(Quark("rect"), XMLNamespaces::SVG), nullptr, attrs,
                                         doc(), 1);
    // It has to go in front of the existing child. Appended after it, the old rect would still be
    // the first one and the clip would stay 10 x 10.
    ASSERT_EQ(el("c")->insertBefore(added, el("c")->firstChild(), doc(), at(1)), 0);
    EXPECT_EQ(clipsOf("r", 2), (std::vector<Region>{{0, 0, 40, 40}}));
}

TEST_F(ClipPathTest, aChangedClipRectangleMarksTheGeometryChangedAfterAPaint)
{
    open("<clipPath id='c'><rect id='cr' width='10' height='10'/></clipPath>"
         "<rect id='r' width='100' height='100' clip-path='url(#c)'/>");
    frame(0);
    // The second frame changes nothing after the first has painted, so the flag must be down.
    // Without this baseline the later true would prove nothing.
    frame(1);
    EXPECT_FALSE(el("r")->graphic()->frame().geometryChanged);
    // The change is made to the clip's rect, not to "r" itself, so the flag on "r" can rise only
    // through its clip.
    ASSERT_EQ(static_cast<Rect*>(el("cr")->graphic())->setNumberTrait(Rect::Width, 20, doc()), 0);
    frame(2);
    EXPECT_TRUE(el("r")->graphic()->frame().geometryChanged);
    // Only the width was written, so the box grows to 20 across and keeps its height of 10.
    EXPECT_EQ(el("r")->graphic()->frame().clipRegions[0], (Region{0, 0, 20, 10}));
}

TEST_F(ClipPathTest, aClipPathOutOfTheRenderingTreeGivesNoRectangle)
{
    open("<clipPath id='c'><rect x='1' y='2' width='3' height='4'/></clipPath>");
    auto* clip = as<ClipPath>("c");
    float x = -1, y = -1, w = -1, h = -1;
    ASSERT_TRUE(clip->rect(nullptr, at(0), x, y, w, h));
    EXPECT_EQ(std::vector<float>({x, y, w, h}), std::vector<float>({1, 2, 3, 4}));
    // The recursive form takes the rect inside out of the rendering tree as well as the clip path.
    clip->leaveRenderingTreeRecursive(doc(), at(1));
    // Set back to a marker value to show that a failed call does not write to its outputs.
    x = -1;
    EXPECT_FALSE(clip->rect(nullptr, at(1), x, y, w, h));
    EXPECT_EQ(x, -1);
}

TEST_F(ClipPathTest, aCloneFindsItsOwnRectangleOnceItEntersTheRenderingTree)
{
    open("<clipPath id='c'><rect x='5' width='3' height='4'/></clipPath><g id='holder'/>");
    XMLNode* copy = el("c")->clone(nullptr, true, doc(), nullptr);
    ASSERT_TRUE(copy);
    auto* clip = dynamic_cast<ClipPath*>(copy);
    ASSERT_TRUE(clip);
    float x = 0, y = 0, w = 0, h = 0;
    // The clone already has its copied rect child, but it finds no rectangle before it enters the
    // rendering tree.
    EXPECT_FALSE(clip->rect(nullptr, at(0), x, y, w, h));
    ASSERT_EQ(el("holder")->insertBefore(copy, nullptr, doc(), at(0)), 0);
    ASSERT_TRUE(clip->rect(nullptr, at(0), x, y, w, h));
    EXPECT_EQ(x, 5);
    // The rect in use must be the clone's own child. A pointer carried over from the source would
    // tie the clone to another element's geometry and lifetime.
    EXPECT_EQ(static_cast<XMLNode*>(clip->checkRect()), clip->firstChild());
}

struct UnitsTraitCase {
    const char* attribute; // null: none given
    const char* set;       // text given to setStringTrait
    // This goes through the trait call, which is stricter than the attribute: unknown text is
    // refused here, while in markup it is taken as user space.
    int32_t result;
    const char* after;
};

class ClipPathUnitsTraitTest : public ClipPathTest, public ::testing::WithParamInterface<UnitsTraitCase> {};

TEST_P(ClipPathUnitsTraitTest, readsAndWritesTheUnitsAsKeywords)
{
    const UnitsTraitCase& c = GetParam();
    open(c.attribute ? std::string("<clipPath id='c' clipPathUnits='") + c.attribute + "'/>" : "<clipPath id='c'/>");
    auto* clip = as<ClipPath>("c");
    EXPECT_EQ(clip->setStringTrait(0, c.set, doc()), c.result);
    std::string out;
    EXPECT_EQ(clip->getStringTrait(0, true, at(0), out), 0);
    EXPECT_EQ(out, c.after);
    // A clip path has no trait with id 1, so the read returns 9 instead of a value.
    EXPECT_EQ(clip->getStringTrait(1, true, at(0), out), 9);
}

// Result 15 marks refused text, and the units keep what they were, be it the default or the
// attribute's value. The word "inherit" is accepted with 0 and puts the default userSpaceOnUse
// back.
INSTANTIATE_TEST_SUITE_P(
    Traits, ClipPathUnitsTraitTest,
    ::testing::Values(UnitsTraitCase{nullptr, "objectBoundingBox", 0, "objectBoundingBox"},
                      UnitsTraitCase{nullptr, "bogus", 15, "userSpaceOnUse"},
                      UnitsTraitCase{"objectBoundingBox", "bogus", 15, "objectBoundingBox"},
                      UnitsTraitCase{"objectBoundingBox", "userSpaceOnUse", 0, "userSpaceOnUse"},
                      UnitsTraitCase{"objectBoundingBox", "inherit", 0, "userSpaceOnUse"}));

TEST_F(ClipPathTest, theUnitsTraitIsFoundByNameAndPresentationPropertiesStillReachTheSet)
{
    open("<clipPath id='c' fill='red'/>");
    TraitAccess::TraitInfo info;
    ASSERT_TRUE(el("c")->lookupTrait(XMLName(Quark("clipPathUnits"), XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, 0);
    std::string out;
    // Reads through the proxy, object and id that the lookup filled in, the way a caller that
    // knows only the trait's name would do it.
    EXPECT_EQ(info.proxy->getStringTrait(info.object, info.id, false, at(0), out), 0);
    EXPECT_EQ(out, "userSpaceOnUse");
    TraitAccess::TraitInfo fill;
    // The clip path has no fill trait of its own, so this lookup has to go on to the presentation
    // properties.
    EXPECT_TRUE(el("c")->lookupTrait(XMLName(Quark("fill"), XMLNamespaces::SVG), fill));
}

} // namespace
