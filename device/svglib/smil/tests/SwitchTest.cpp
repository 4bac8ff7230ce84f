/*
 * Parses small documents with a switch element and checks which child it selects, then that only
 * this child paints and counts for the bounding box. Each child's conditions are matched against
 * the root's languages and screen id and the result is kept, so the fixture sets those before any
 * document is opened. Later tests change the languages, remove or insert children, or instantiate
 * the switch through a use element, and check the selection again.
 */
#include "device/svglib/smil/Switch.h"

#include "device/svglib/graphics/Conditional.h"
#include "device/svglib/graphics/tests/StructureFixture.h"

namespace {

using namespace svg;
using namespace svg::structuretest;

const std::string kTiny = Conditional::kTinyFeaturePrefix;
const std::string kOwn = Conditional::kExtensionPrefix;

class SwitchTest : public StructureFixture {
protected:
    // Configures "en" without a region and "de" only with the region CH; the language rows of the
    // table depend on this difference.
    void SetUp() override
    {
        rt.root.setSystemLanguages("en, de-CH");
        rt.root.setScreenId("s2");
    }
    // The cast is unchecked, so the id must name a switch element that exists.
    Switch* sw(const char* id = "sw") { return static_cast<Switch*>(el(id)->graphic()); }
    // Gives "-" when nothing is selected, so that tables can state that case as a plain string.
    std::string selectedId(const char* id = "sw")
    {
        Element* e = sw(id)->selected();
        return e ? e->id() : "-";
    }
};

// children is a std::string because some rows are joined from the prefixes above at run time.
struct SelectionCase {
    const char* name;
    std::string children;
    const char* selected;
};

class SwitchSelectionTest : public SwitchTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SwitchSelectionTest, rendersTheFirstChildWhoseConditionsHold)
{
    open("<switch id='sw'>" + GetParam().children + "</switch>");
    EXPECT_EQ(selectedId(), GetParam().selected);
    // Painting has to happen before the calls are counted at the end.
    frame(0);
    // Only the selected child is ok, so only it paints.
    for (XMLNode* n = el("sw")->firstChild(); n; n = n->rawNextSibling())
        if (n->isElement() && static_cast<XMLElement*>(n)->isEngineElement()) {
            // The filter above lets only engine elements through, since text nodes and foreign
            // elements such as foo are not Element objects and this cast would be invalid for
            // them.
            auto* e = static_cast<Element*>(static_cast<XMLElement*>(n));
            EXPECT_EQ(e->ok(nullptr), e->id() == GetParam().selected) << e->id();
        }
    // Each rect paints with one call, so a selection gives 1 and "-" gives 0.
    EXPECT_EQ(ctx.calls().size(), std::string(GetParam().selected) == "-" ? 0u : 1u);
}

// Language matching goes one way: a requested "en-GB" is met by the configured "en", but a
// requested "de" is not met by the configured "de-CH". A multiScreenId list holds if one entry is
// the screen's id, here s2. desc, title and foreign elements are passed over even though they
// carry no failing condition.
INSTANTIATE_TEST_SUITE_P(
    Table, SwitchSelectionTest,
    ::testing::Values(
        SelectionCase{"languageFailsThenNone",
                      "<rect id='a' systemLanguage='fr' width='5' height='5'/><rect id='b' width='5' height='5'/>", "b"},
        SelectionCase{"bothHoldFirstWins", "<rect id='a' width='5' height='5'/><rect id='b' width='5' height='5'/>",
                      "a"},
        SelectionCase{"regionOfAConfiguredLanguage",
                      "<rect id='a' systemLanguage='fr' width='5' height='5'/>"
                      "<rect id='b' systemLanguage='en-GB' width='5' height='5'/>",
                      "b"},
        SelectionCase{"bareLanguageOfAConfiguredRegion", "<rect id='a' systemLanguage='de' width='5' height='5'/>",
                      "-"},
        SelectionCase{"exactLanguageAndRegion", "<rect id='a' systemLanguage='de-CH' width='5' height='5'/>", "a"},
        SelectionCase{"tinyFeature",
                      "<rect id='a' requiredFeatures='" + kTiny + "Font' width='5' height='5'/>"
                      "<rect id='b' requiredFeatures='" + kTiny + "Shape' width='5' height='5'/>",
                      "b"},
        SelectionCase{"svg11Feature",
                      "<rect id='a' requiredFeatures='http://www.w3.org/TR/SVG11/feature#BasicFont' width='5' "
                      "height='5'/><rect id='b' requiredFeatures='http://www.w3.org/TR/SVG11/feature#BasicText' "
                      "width='5' height='5'/>",
                      "b"},
        SelectionCase{"extension",
                      "<rect id='a' requiredExtensions='http://example.com/x' width='5' height='5'/>"
                      "<rect id='b' requiredExtensions='" + kOwn + "AuxCmd' width='5' height='5'/>",
                      "b"},
        SelectionCase{"multiScreenId",
                      "<rect id='a' qov:multiScreenId='s1' width='5' height='5'/>"
                      "<rect id='b' qov:multiScreenId='s1,s2' width='5' height='5'/>",
                      "b"},
        SelectionCase{"nonRenderedFirst", "<desc id='d'>x</desc><title id='t'>y</title><rect id='a' width='5' height='5'/>",
                      "a"},
        SelectionCase{"plainElementSkipped", "<foo xmlns='urn:x' id='p'/><rect id='a' width='5' height='5'/>", "a"},
        SelectionCase{"noneQualifies",
                      "<rect id='a' systemLanguage='fr' width='5' height='5'/><desc id='d'/>", "-"}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

TEST_F(SwitchTest, withNoQualifyingChildItsBoxIsEmpty)
{
    open("<switch id='sw'><rect systemLanguage='fr' width='5' height='5'/></switch>");
    frame(0);
    float x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    EXPECT_FALSE(sw()->getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(0)));
    // The outputs keep their starting value of -1 when the box is empty, so callers must look at
    // the return value.
    EXPECT_EQ(x0, -1);
}

TEST_F(SwitchTest, itsBoxIsThatOfTheSelectedChildOnly)
{
    open("<switch id='sw'><rect x='1' y='1' width='5' height='5'/><rect width='50' height='50'/></switch>");
    frame(0);
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(sw()->getBoundingBox(Matrix::identity, false, x0, y0, x1, y1, nullptr, at(0)));
    // The first rect spans 1 to 1 + 5 = 6 on both axes. Had the 50 by 50 sibling counted, the box
    // would be 0, 0, 50, 50.
    EXPECT_EQ(std::vector<float>({x0, y0, x1, y1}), std::vector<float>({1, 1, 6, 6}));
}

TEST_F(SwitchTest, aChangedSystemLanguageReselectsWithoutReparsing)
{
    open("<switch id='sw'><rect id='fr' systemLanguage='fr' width='5' height='5'/>"
         "<rect id='other' width='5' height='5'/></switch>");
    EXPECT_EQ(selectedId(), "other");
    // What the document does when the root's languages change: re-evaluate, then reselect.
    rt.root.setSystemLanguages("fr");
    // The match results must be stored before reselecting, because resolveSelected works from
    // them. An element without conditions may have none to match, hence the null test.
    for (const char* id : {"fr", "other"})
        if (const Conditional* c = el(id)->conditions())
            el(id)->setConditionsMatched(c->match(doc()));
    sw()->resolveSelected();
    EXPECT_EQ(selectedId(), "fr");
}

TEST_F(SwitchTest, aRemovedSelectedChildIsNoLongerTheSelection)
{
    open("<switch id='sw'><rect id='a' width='5' height='5'/><rect id='b' width='5' height='5'/></switch>");
    EXPECT_EQ(selectedId(), "a");
    // Removal alone must move the selection on to b, with no call to resolveSelected; removing b
    // as well leaves none.
    ASSERT_EQ(el("sw")->removeChild(el("a"), doc(), at(1)), 0);
    EXPECT_EQ(selectedId(), "b");
    ASSERT_EQ(el("sw")->removeChild(el("b"), doc(), at(2)), 0);
    EXPECT_EQ(selectedId(), "-");
}

TEST_F(SwitchTest, anInsertedQualifyingChildBeforeTheSelectionTakesOver)
{
    // Rect a starts outside the switch, so b is selected until a is moved in front of it.
    open("<switch id='sw'><rect id='b' width='5' height='5'/></switch><rect id='a' width='5' height='5'/>");
    EXPECT_EQ(selectedId(), "b");
    ASSERT_EQ(el("sw")->insertBefore(el("a"), el("b"), doc(), at(1)), 0);
    EXPECT_EQ(selectedId(), "a");
}

TEST_F(SwitchTest, aClonedSwitchInsideAnInstanceSelectsItsOwnChild)
{
    open("<defs><switch id='sw'><rect id='fr' systemLanguage='fr' width='5' height='5'/>"
         "<rect id='en' systemLanguage='en' width='5' height='5'/></switch></defs>"
         "<use id='u' xlink:href='#sw'/>");
    frame(0);
    // Without a shadow root this yields null, and the ASSERT below then fails the test instead of
    // letting it dereference a null pointer.
    auto* copy = dynamic_cast<Switch*>(static_cast<Element*>(
        static_cast<Element*>(el("u"))->shadowRoot() ? static_cast<Element*>(el("u")->shadowRoot()) : nullptr));
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->selected());
    // The selected child is the instance's own copy, whose source is the original "en" rect; the
    // next line rules out the original itself.
    EXPECT_EQ(copy->selected()->source(), el("en"));
    EXPECT_NE(copy->selected(), el("en"));
    // The switch inside defs does not paint, so the single call comes from the instance.
    EXPECT_EQ(ctx.calls().size(), 1u);
}

TEST_F(SwitchTest, drawsNothingItselfAndDescendsWhileVisible)
{
    open("<switch id='sw'/><switch id='off' display='none'/>");
    frame(0);
    EXPECT_TRUE(ctx.calls().empty());
    // Even an empty switch is descended into; only display='none' stops it.
    EXPECT_TRUE(el("sw")->descend(at(0)));
    EXPECT_FALSE(el("off")->descend(at(0)));
}

} // namespace
