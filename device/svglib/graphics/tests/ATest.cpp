/*
 * Opens small documents, activates their links at chosen times and checks what follows: a timed
 * element begins, a media element gets a new href, or a container is left with a pending
 * navigation request. The first two are seen through static hooks that Recorder installs for the
 * length of each test, the third through pending(), which takes the request as it reads it. Trait
 * access, animated hrefs and clones are checked on the same parsed elements. Because the hooks
 * find their recorder through one static pointer, two recorders must not be alive together.
 */
#include "device/svglib/graphics/A.h"

#include "device/svglib/dom/PlaceholderElement.h"
#include "device/svglib/graphics/tests/StructureFixture.h"
#include "device/svglib/smil/SMILTiming.h"

#include <string>
#include <vector>

namespace {

using namespace svg;
using namespace svg::structuretest;

// An element of the given kind with a timing model, as the timed elements will have.
class TimedStandIn : public PlaceholderElement {
public:
    // The parent must not be null, since its document is read while the base class arguments are
    // built.
    TimedStandIn(XMLElement* parent, SVGElement kind, const char* id)
        : PlaceholderElement(parent, XMLName(Quark(aElementToString[kind]), XMLNamespaces::SVG), idAttribute(id),
                             kind, parent->document()),
          m_oTiming(this, SMILTiming::SemanticsNone)
    {
        // Set in the body because m_oTiming, a member, is built after the base class; the
        // inherited pointer is what makes the element count as timed.
        m_pTiming = &m_oTiming;
    }

private:
    // Static because it runs while the base class arguments are evaluated, before any member of
    // this object exists.
    static XMLAttributeMap idAttribute(const char* id)
    {
        XMLAttributeMap map;
        map.set(XMLName(Quark("id"), XMLNamespaces::SVG), id);
        return map;
    }
    SMILTiming m_oTiming;
};

// What the link drove: begins (element id @ ms) and media hrefs (element id = href).
struct Recorder {
    Recorder()
    {
        // Set before the hooks go in, since both of them write through this pointer.
        current() = this;
        A::ms_pfnBeginElementAt = [](SMILTiming*, const ClockValue& time, int64_t offset, Container*) {
            (void)offset;
            // Ticks are nanoseconds, so 250 ms arrives as 250000000 and is stored as 250. The
            // element is not recorded, so tests tell begins apart by their times.
            current()->begins.push_back(time.ticks.count() / 1000000);
        };
        A::ms_pfnSetMediaHref = [](Element* media, const std::string& href) {
            current()->hrefs.push_back(media->id() + "=" + href);
        };
    }
    ~Recorder()
    {
        // The hooks go before the pointer is cleared; a hook called afterwards would write through
        // null.
        A::ms_pfnBeginElementAt = nullptr;
        A::ms_pfnSetMediaHref = nullptr;
        current() = nullptr;
    }
    // Returns a reference to the static pointer itself, so the constructor and destructor can
    // assign through it. Lambdas without captures need such a static path to reach the recorder.
    static Recorder*& current()
    {
        static Recorder* s = nullptr;
        return s;
    }
    std::vector<int64_t> begins;
    std::vector<std::string> hrefs;
};

class ATest : public StructureFixture {
protected:
    void openWithTimed(const std::string& body)
    {
        open(body);
        XMLElement* root = doc()->getRootElement();
        new TimedStandIn(root, SVG_ANIMATE, "anim");
        new TimedStandIn(root, SVG_VIDEO, "vid");
        new TimedStandIn(root, SVG_AUDIO, "aud");
    }
    // The cast is unchecked: the id must exist and belong to a link element.
    A* link(const char* id) { return static_cast<A*>(el(id)->graphic()); }
    // The pending request of a container, taken (and so cleared).
    static std::string pending(Container* c)
    {
        // A null container and one without a request both give "-". A second call after a
        // successful one also gives "-", unless another request has come in between.
        std::string target;
        int64_t time = 0;
        return c && c->getHyperlinkRequest(target, time) ? target : std::string("-");
    }

    // As a fixture member it puts the hooks in place before the test body and removes them
    // afterwards, even when an ASSERT ends the body early.
    Recorder recorder;
};

// After the link that works come three fragments with nothing to begin: a shape without timing, an
// id that is not there and a lone "#". The count staying at one shows that none of them began
// anything, and the last check that none fell back to navigation.
TEST_F(ATest, aFragmentLinkBeginsTheTimedElementAtTheActivationTimeAndNeverNavigates)
{
    openWithTimed("<a id='l' xlink:href='#anim'><rect width='10' height='10'/></a>"
                  "<a id='shape' xlink:href='#r'><rect id='r' width='10' height='10'/></a>"
                  "<a id='none' xlink:href='#missing'/><a id='bare' xlink:href='#'/>");
    link("l")->activate(doc(), at(250));
    EXPECT_EQ(recorder.begins, (std::vector<int64_t>{250}));
    for (const char* id : {"shape", "none", "bare"})
        link(id)->activate(doc(), at(300));
    EXPECT_EQ(recorder.begins.size(), 1u);
    EXPECT_EQ(pending(doc()), "-");
}

// One link has no href at all and the other an empty one. Their targets, a video and the top
// container, would each have an effect if the target were looked at first.
TEST_F(ATest, anEmptyHrefDoesNothingWhateverItsTarget)
{
    openWithTimed("<a id='l' target='vid'/><a id='t' target='_top' href=''/>");
    link("l")->activate(doc(), at(0));
    link("t")->activate(doc(), at(0));
    EXPECT_TRUE(recorder.begins.empty());
    EXPECT_TRUE(recorder.hrefs.empty());
    EXPECT_EQ(pending(doc()), "-");
}

struct TargetCase {
    const char* target; // null: no attribute
    const char* receiver; // "nested", "top" or "none"
};

class ATargetTest : public ATest, public ::testing::WithParamInterface<TargetCase> {};

// The nested container hangs on the element "owner" of the top document, so the two possible
// receivers are distinct. Both are read in each case, which also catches a request sent to the
// wrong one or to both.
TEST_P(ATargetTest, sendsTheRequestToTheContainerTheTargetNames)
{
    open("<g id='owner'/>");
    rttest::TestContainer nested(&rt.root, doc(), el("owner"));
    // A null target leaves the attribute out, while "" writes target='', so a missing and an empty
    // attribute are separate cases.
    std::string attr = GetParam().target ? std::string(" target='") + GetParam().target + "'" : "";
    ASSERT_TRUE(nested.open(std::make_shared<domtest::StringResAc>(
                                svgDocument("<a id='l' xlink:href='next.svg'" + attr + "/><rect id='plain'/>"),
                                ResAc::TYPE_FILE, "file:///data/nested.svg"),
                            ContentType("image/svg+xml")));
    ASSERT_TRUE(nested.byId("l"));
    auto* a = static_cast<A*>(nested.byId("l")->graphic());
    a->activate(&nested, at(10));
    const std::string r = GetParam().receiver;
    EXPECT_EQ(pending(&nested), r == "nested" ? "next.svg" : "-");
    EXPECT_EQ(pending(doc()), r == "top" ? "next.svg" : "-");
}

// Keywords are matched with their case: "_Self" is treated like an unknown name and goes to the
// top. So does "plain", an element of the nested document that is no media. With one level of
// nesting, "_parent" and "_top" meet in the same container.
INSTANTIATE_TEST_SUITE_P(Keywords, ATargetTest,
                         ::testing::Values(TargetCase{nullptr, "nested"}, TargetCase{"", "nested"},
                                           TargetCase{"_self", "nested"}, TargetCase{"_replace", "nested"},
                                           TargetCase{"_parent", "top"}, TargetCase{"_top", "top"},
                                           TargetCase{"_blank", "top"}, TargetCase{"_Self", "top"},
                                           TargetCase{"plain", "top"}, TargetCase{"nosuchid", "top"}));

// Without a parent to receive it the request is dropped, not kept by the document itself.
TEST_F(ATest, aParentTargetInATopDocumentDoesNothing)
{
    open("<a id='l' xlink:href='x.svg' target='_parent'/>");
    link("l")->activate(doc(), at(0));
    EXPECT_EQ(pending(doc()), "-");
}

TEST_F(ATest, aMediaTargetLoadsTheLinkIntoThatElementAndBeginsIt)
{
    openWithTimed("<a id='v' xlink:href='clip.mp4' target='vid'/><a id='s' href='tune.mp3' target='aud'/>");
    link("v")->activate(doc(), at(40));
    link("s")->activate(doc(), at(50));
    EXPECT_EQ(recorder.hrefs, (std::vector<std::string>{"vid=clip.mp4", "aud=tune.mp3"}));
    EXPECT_EQ(recorder.begins, (std::vector<int64_t>{40, 50}));
    EXPECT_EQ(pending(doc()), "-");
}

// The first read takes one.svg; the "-" after it shows that the second link was refused, not
// queued behind the first.
TEST_F(ATest, twoActivationsInOneFrameKeepTheFirstRequest)
{
    open("<a id='one' xlink:href='one.svg'/><a id='two' xlink:href='two.svg'/>");
    link("one")->activate(doc(), at(0));
    link("two")->activate(doc(), at(0));
    EXPECT_EQ(pending(doc()), "one.svg");
    EXPECT_EQ(pending(doc()), "-");
}

// The event is aimed at the rectangle inside the link, so it has to travel up from its target to
// reach the link.
TEST_F(ATest, activationReachesTheLinkThroughTheContainersDispatch)
{
    open("<a id='l' xlink:href='go.svg'><rect id='hit' width='10' height='10'/></a>");
    EXPECT_TRUE(doc()->registeredTargets());
    Event activate(Event::DOMACTIVATE, at(5), el("hit"));
    doc()->dispatchEvent(el("hit"), &activate);
    EXPECT_EQ(pending(doc()), "go.svg");
}

struct ParseCase {
    const char* attributes;
    const char* href;
    const char* target;
};

class AParseTest : public ATest, public ::testing::WithParamInterface<ParseCase> {};

// Trait 0 is the href and trait 1 the target, and a result of 0 means success. Unlike in
// ShapeNumber::parse, "inherit" is plain text here, and a missing attribute reads as an empty
// string.
TEST_P(AParseTest, keepsHrefAndTargetTextsUnchanged)
{
    open(std::string("<a id='l' ") + GetParam().attributes + "/>");
    std::string href, target;
    EXPECT_EQ(link("l")->getStringTrait(0, false, at(0), href), 0);
    EXPECT_EQ(link("l")->getStringTrait(1, true, at(0), target), 0);
    EXPECT_EQ(href, GetParam().href);
    EXPECT_EQ(target, GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Attributes, AParseTest,
                         ::testing::Values(ParseCase{"xlink:href='a.svg'", "a.svg", ""},
                                           ParseCase{"href='b.svg' target='_top'", "b.svg", "_top"},
                                           ParseCase{"xlink:href='inherit' target='inherit'", "inherit", "inherit"},
                                           ParseCase{"", "", ""}));

// Trait 2 is the first id past the link's own two and is refused for reading and writing alike.
// The lookup of "fill" shows that names the link does not handle itself are still found.
TEST_F(ATest, traitWritesChangeTheFollowedLinkAndUnknownIdsAnswer9)
{
    open("<a id='l' xlink:href='old.svg'/>");
    EXPECT_EQ(link("l")->setStringTrait(0, "new.svg", doc()), 0);
    EXPECT_EQ(link("l")->setStringTrait(2, "x", doc()), 9);
    std::string out;
    EXPECT_EQ(link("l")->getStringTrait(2, false, at(0), out), 9);
    link("l")->activate(doc(), at(1));
    EXPECT_EQ(pending(doc()), "new.svg");
    TraitAccess::TraitInfo info;
    ASSERT_TRUE(el("l")->lookupTrait(XMLName(Quark("href"), XMLNamespaces::XLINK), info));
    EXPECT_EQ(info.id, 0);
    ASSERT_TRUE(el("l")->lookupTrait(XMLName(Quark("target"), XMLNamespaces::SVG), info));
    EXPECT_EQ(info.id, 1);
    ASSERT_TRUE(el("l")->lookupTrait(XMLName(Quark("fill"), XMLNamespaces::SVG), info));
}

// Comparing pointers matters: an animation linked under one form of the name must be seen under
// the others. "target" has an object of its own.
TEST_F(ATest, hrefAndTargetAreAnimationTargetsByEveryNameForm)
{
    open("<a id='l'/>");
    AnimationTarget* href = el("l")->findTarget("href");
    ASSERT_NE(href, nullptr);
    EXPECT_EQ(el("l")->findTarget("xlink:href"), href);
    EXPECT_EQ(el("l")->findTarget("http://www.w3.org/1999/xlink|href"), href);
    EXPECT_NE(el("l")->findTarget("target"), nullptr);
    EXPECT_NE(el("l")->findTarget("target"), href);
    EXPECT_NE(el("l")->findTarget("fill"), nullptr);
}

TEST_F(ATest, anAnimatedHrefIsFollowedWithItsValueAtTheActivationTime)
{
    open("<a id='l' xlink:href='base.svg'/>");
    auto saved = AnimationTarget::ms_pfnApplyAnimations;
    // An animation that shows another link from 100 ms on.
    AnimationTarget::ms_pfnApplyAnimations = [](AnimationTarget& target, const ClockValue& time) {
        // Below 100 ms the value is left alone, so the activation at 50 ms follows base.svg and
        // the one at 150 ms animated.svg.
        if (time.ticks.count() >= 100 * 1000000)
            target.setAnimatedValue(false, "animated.svg");
    };
    AnimationTarget* href = el("l")->findTarget("href");
    // The address is a mere token that must never be followed; the hook above ignores it. The same
    // value has to be given to unlinkAnimation.
    href->linkAnimation(reinterpret_cast<AnimateCommon*>(0x10));
    link("l")->activate(doc(), at(50));
    EXPECT_EQ(pending(doc()), "base.svg");
    link("l")->activate(doc(), at(150));
    EXPECT_EQ(pending(doc()), "animated.svg");
    href->unlinkAnimation(reinterpret_cast<AnimateCommon*>(0x10));
    // The hook is static, so leaving the lambda in place would animate targets in later tests.
    AnimationTarget::ms_pfnApplyAnimations = saved;
}

// The copy is made without a parent and released before the frame is painted, so the single
// drawing operation is the original's rectangle.
TEST_F(ATest, aCloneFollowsTheSameLinkAndPaintsNothingItself)
{
    open("<a id='l' xlink:href='c.svg' target='_top'><rect width='4' height='4'/></a>");
    XMLNode* copy = el("l")->clone(nullptr, true, doc(), nullptr);
    auto* a = dynamic_cast<A*>(copy);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->href(at(0)), "c.svg");
    EXPECT_EQ(a->target(at(0)), "_top");
    copy->garbageCollect();
    frame(0);
    EXPECT_EQ(ops().size(), 1u); // the rectangle only
}

} // namespace
