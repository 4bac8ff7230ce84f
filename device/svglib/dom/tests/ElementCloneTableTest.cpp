// The parse-cache copy of every element kind a document commonly holds: the copy has the same
// structure, attributes and parsed values (read back through the traits), its rarely used parts
// (timing conditions, media settings) are its own, and a document served from the cache draws
// exactly as one parsed afresh.
#include "DomTestSupport.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/Locatable.h"
#include "device/svglib/dom/ParseCache.h"
#include "device/svglib/dom/TraitAccess.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/dom/testing/ParseTree.h"
#include "device/svglib/media/MediaPlayer.h"
#include "device/svglib/smil/SMILTiming.h"
#include "utils/XMLInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// One or more elements of each kind, with the attributes that reach their rarely used parts.
const char* const kDocument = R"svg(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
     xmlns:qov="http://www.morvanel.com/ns/qov" version="1.2" baseProfile="tiny" viewBox="0 0 200 100">
  <defs>
    <linearGradient id="lg" x1="0" x2="1"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient>
    <solidColor id="sc" solid-color="green" solid-opacity="0.5"/>
  </defs>
  <title>clone table</title>
  <desc xml:space="preserve">  kept  </desc>
  <g id="g1" transform="translate(5,6) scale(2)" fill="yellow" stroke="black" stroke-width="0.5" opacity="0.9" onclick="go()">
    <rect id="r1" x="1" y="2" width="30" height="20" rx="3" ry="2" fill="url(#lg)"/>
    <circle cx="50" cy="10" r="8" fill="url(#sc)" focusable="true" nav-next="url(#r1)"/>
    <ellipse cx="70" cy="10" rx="8" ry="4" fill-opacity="0.5"/>
    <line x1="0" y1="40" x2="80" y2="45" stroke="red" stroke-dasharray="2 1"/>
    <polyline points="0,50 10,55 20,50" fill="none" stroke="blue"/>
    <polygon points="30,50 40,55 35,60" fill-rule="evenodd"/>
    <path d="M60 50 L70 60 Q80 40 90 60 Z" stroke-linejoin="round"/>
  </g>
  <a xlink:href="#r1"><rect x="100" y="0" width="10" height="10" fill="#123456"/></a>
  <switch><rect systemLanguage="en" x="110" y="0" width="10" height="10" fill="purple"/><rect x="110" y="0" width="5" height="5"/></switch>
  <text id="t1" x="100 110 120" y="40" rotate="0 5" font-size="12" font-family="DejaVu Sans" text-anchor="start" fill="black">Item <tspan fill="red" font-weight="bold">one</tspan> &amp; café</text>
  <textArea x="100" y="50" width="60" height="40" font-size="8">A long <tbreak/>text area</textArea>
  <image id="i1" x="150" y="0" width="40" height="30" preserveAspectRatio="xMinYMin slice" xlink:href="img/none.png"
         begin="1s; r1.click" end="9s" dur="5s" repeatCount="2" fill="freeze" restart="whenNotActive"
         type="image/png" qov:accounting-tag="tag-1" qov:audio="fr" qov:subtitles="en" qov:syncVar="sv"/>
  <video id="v1" x="150" y="40" width="40" height="30" xlink:href="clip.mp4" begin="0s" end="indefinite"
         qov:customHeaders="X-A: 1" qov:subtitlesFormat="srt"/>
  <animation id="n1" x="0" y="70" width="20" height="20" xlink:href="other.svg" begin="2s"/>
  <use id="u1" xlink:href="#r1" x="0" y="75"/>
  <rect id="target" x="0" y="90" width="10" height="10">
    <animate attributeName="width" from="10" to="50" begin="0s" dur="2s" fill="freeze"/>
    <set attributeName="fill" to="orange" begin="1s" end="r1.click"/>
    <animateTransform attributeName="transform" type="rotate" from="0" to="90" dur="3s"/>
    <animateMotion path="M0 0 L10 0" dur="1s" calcMode="linear"/>
  </rect>
  <discard xlink:href="#u1" begin="20s"/>
  <audio xlink:href="sound.wav" begin="0s" audio-level="0.5"/>
</svg>
)svg";

using svg::testing::parseUncached;

// The base value of the attribute, through the element's trait when it has one readable as text
// or number; false when the element has no such trait.
bool traitText(svg::Element* e, const XMLName& name, std::string& out)
{
    // Leaves out untouched on every path that returns false, so a caller that starts with empty
    // strings sees two unreadable attributes as equal.
    svg::TraitAccess::TraitInfo info;
    if (!e->lookupTrait(name, info) || !info.proxy)
        return false;
    // Source and copy are both read at tick 0, so the moment of reading cannot make them differ.
    const svg::ClockValue at(svg::ticks(0));
    // Text is tried first, and a trait that offers both forms falls through to the number only
    // when the text read does not return TRAIT_OK. The prefix keeps the two forms apart: a text
    // trait holding 30 gives "s:30", a number trait holding 30 gives "n:30.000000", so a copy
    // answering in the other form fails the comparison.
    if (info.flags & svg::TraitAccess::STRING) {
        std::string v;
        if (info.proxy->getStringTrait(info.object, info.id, false, at, v) == svg::TraitAccess::TRAIT_OK) {
            out = "s:" + v;
            return true;
        }
    }
    if (info.flags & svg::TraitAccess::NUMBER) {
        float v = 0;
        if (info.proxy->getNumberTrait(info.object, info.id, false, at, v) == svg::TraitAccess::TRAIT_OK) {
            out = "n:" + std::to_string(v);
            return true;
        }
    }
    return false;
}

// Structure, names, ids, attributes and traits, node by node.
void expectSameTree(const svg::XMLNode* a, const svg::XMLNode* b, int& elements, int& traits)
{
    // A fatal assertion returns from this call only, not from the test: the caller's sibling loop
    // goes on with the next pair, so one broken subtree does not hide differences in the others.
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->isElement(), b->isElement());
    // Other nodes are compared in kind only; their text is left to the getTextContent comparison
    // of the enclosing element.
    if (!a->isElement())
        return;
    auto* ea = static_cast<const svg::XMLElement*>(a);
    auto* eb = static_cast<const svg::XMLElement*>(b);
    // These traces stack up through the recursion, so a failure deep in the tree prints the path
    // of elements leading to it.
    SCOPED_TRACE(std::string("element ") + ea->name().name.c_str() + " #" + ea->id());
    ++elements;
    // A copy that shared nodes with its source would pass every comparison of values below; only
    // the addresses tell the two apart.
    EXPECT_NE(ea, eb);
    EXPECT_EQ(ea->kind(), eb->kind());
    EXPECT_EQ(ea->name(), eb->name());
    EXPECT_EQ(ea->id(), eb->id());
    EXPECT_EQ(ea->spacePreserve(), eb->spacePreserve());
    // Fatal, because the loop indexes both lists with the same i. Attributes are compared by
    // position, so a copy that holds the same ones in another order fails too.
    ASSERT_EQ(ea->attributes().size(), eb->attributes().size());
    for (int i = 0; i < ea->attributes().size(); ++i) {
        const XMLAttributeMap::NV& na = ea->attributes()[i];
        const XMLAttributeMap::NV& nb = eb->attributes()[i];
        SCOPED_TRACE(std::string("attribute ") + na.name.name.c_str());
        EXPECT_EQ(na.name, nb.name);
        EXPECT_STREQ(na.value, nb.value);
        // The casts to svg::Element are valid only for engine elements; plain ones are compared by
        // name and value alone. The const_cast is there because traitText takes a non-const
        // element.
        if (ea->isEngineElement()) {
            std::string va, vb;
            bool has = traitText(const_cast<svg::Element*>(static_cast<const svg::Element*>(ea)), na.name, va);
            EXPECT_EQ(has, traitText(const_cast<svg::Element*>(static_cast<const svg::Element*>(eb)), nb.name, vb));
            EXPECT_EQ(va, vb);
            // Adds 1 for each attribute read back through a trait. The caller checks the total,
            // since two reads that both fail would also count as a match.
            traits += has;
        }
    }
    if (ea->isEngineElement()) {
        auto* ta = static_cast<const svg::Element*>(ea)->timing();
        auto* tb = static_cast<const svg::Element*>(eb)->timing();
        // Both or neither must have timing; fatal, as tb is dereferenced below whenever ta is set.
        ASSERT_EQ(ta == nullptr, tb == nullptr);
        if (ta) {
            // The timing block must be a separate object with equal texts, otherwise a change to
            // one tree's conditions would show up in the other.
            EXPECT_NE(ta, tb);
            EXPECT_EQ(ta->m_beginText.str(), tb->m_beginText.str());
            EXPECT_EQ(ta->m_endText.str(), tb->m_endText.str());
            EXPECT_EQ(ta->m_exprText.str(), tb->m_exprText.str());
            EXPECT_EQ(ta->m_endsyncIdAttr.str(), tb->m_endsyncIdAttr.str());
        }
    }
    std::string ta, tb;
    ea->getTextContent(ta, false);
    eb->getTextContent(tb, false);
    EXPECT_EQ(ta, tb);
    const svg::XMLNode* ca = ea->firstChild();
    const svg::XMLNode* cb = eb->firstChild();
    // Both child lists advance in step and the loop ends with the shorter one. If one tree has an
    // extra child, its pointer is still non-null here and the check after the loop reports it.
    for (; ca && cb; ca = ca->rawNextSibling(), cb = cb->rawNextSibling())
        expectSameTree(ca, cb, elements, traits);
    EXPECT_EQ(ca == nullptr, cb == nullptr) << "child counts differ";
}

// Finds the media settings of an element through its timing object. Gives null when the id is
// unknown, when the element has no timing, or when its timing is not a MediaPlayer. The pointer
// refers to the element's own object, so it shows later changes and must not be used after the
// element is gone.
svg::MediaPlayer* mediaOf(svg::XMLDocument& doc, const char* id)
{
    auto* e = static_cast<svg::Element*>(doc.getElementById(id));
    return e ? dynamic_cast<svg::MediaPlayer*>(e->timing()) : nullptr;
}

TEST(ElementCloneTableTest, aCopyHasTheSourcesStructureAttributesAndTraits)
{
    std::unique_ptr<svg::XMLElement> cached(parseUncached(kDocument));
    ASSERT_TRUE(cached);
    svg::XMLDocument doc;
    // The parsed tree stays with the unique_ptr as the source, and the clone is made for doc and
    // becomes its root. Here doc is declared after the source, so it is destroyed first.
    doc.setDocumentElement(static_cast<svg::XMLElement*>(cached->clone(nullptr, true, &doc, nullptr)));
    int elements = 0, traits = 0;
    expectSameTree(cached.get(), doc.documentElement(), elements, traits);
    // Guards against a comparison that passes because it visited little. The markup holds 36
    // elements, from the svg root to the audio element, so the bound tolerates one less.
    EXPECT_GE(elements, 35);
    EXPECT_GE(traits, 60) << "the table reads most attributes back through traits";
    // A copy of a copy is the same again.
    svg::XMLDocument again;
    again.setDocumentElement(static_cast<svg::XMLElement*>(doc.documentElement()->clone(nullptr, true, &again, nullptr)));
    int elements2 = 0, traits2 = 0;
    expectSameTree(doc.documentElement(), again.documentElement(), elements2, traits2);
    // Equal totals show that the second copy lost no element and no readable trait compared with
    // the first.
    EXPECT_EQ(elements2, elements);
    EXPECT_EQ(traits2, traits);
}

// Two copies of one source are made, one of them is changed, and then the other copy and a third
// one taken afterwards are read, so sharing in either direction would be seen.
TEST(ElementCloneTableTest, aCopysRarelyUsedPartsAreItsOwn)
{
    std::unique_ptr<svg::XMLElement> cached(parseUncached(kDocument));
    ASSERT_TRUE(cached);
    svg::XMLDocument a, b;
    a.setDocumentElement(static_cast<svg::XMLElement*>(cached->clone(nullptr, true, &a, nullptr)));
    b.setDocumentElement(static_cast<svg::XMLElement*>(cached->clone(nullptr, true, &b, nullptr)));
    svg::MediaPlayer* ia = mediaOf(a, "i1");
    svg::MediaPlayer* ib = mediaOf(b, "i1");
    svg::MediaPlayer* va = mediaOf(a, "v1");
    // Fatal, since the pointers are dereferenced from here on; a null would mean that the copy
    // lost its media settings or its id lookup.
    ASSERT_TRUE(ia && ib && va);
    EXPECT_EQ(ia->m_beginText.str(), "1s; r1.click");
    EXPECT_EQ(ia->m_endText.str(), "9s");
    EXPECT_EQ(ia->typeHint.str(), "image/png");
    EXPECT_EQ(ia->accountingTag.str(), "tag-1");
    EXPECT_EQ(ia->audioTrack.str(), "fr");
    EXPECT_EQ(ia->subtitleTrack.str(), "en");
    EXPECT_EQ(ia->syncVariable.str(), "sv");
    // The image has no customHeaders attribute and the video no audio one, so the unset fields
    // must read as empty rather than carry over a value from another element.
    EXPECT_TRUE(ia->customHeaders.empty());
    EXPECT_EQ(va->customHeaders.str(), "X-A: 1");
    EXPECT_EQ(va->subtitleFormat.str(), "srt");
    EXPECT_TRUE(va->audioTrack.empty());

    // Changed on one copy, through the attribute as a script would: the other copy and the
    // cached source keep their values.
    const svg::ClockValue t0(svg::ticks(0));
    auto* elementA = static_cast<svg::Element*>(a.getElementById("i1"));
    // ia was fetched before this call and is read again after it, so the test also relies on the
    // attribute change updating the existing MediaPlayer instead of replacing it.
    elementA->setAttributeNS(XMLName(Quark("audio"), XMLNamespaces::MORVANEL), "de", t0);
    elementA->setAttributeNS(domtest::svgName("type"), "image/jpeg", t0);
    EXPECT_EQ(ia->audioTrack.str(), "de");
    EXPECT_EQ(ia->typeHint.str(), "image/jpeg");
    EXPECT_EQ(ib->audioTrack.str(), "fr");
    EXPECT_EQ(ib->typeHint.str(), "image/png");
    // Written straight into the field, not through the attribute, which checks that the stored
    // value itself is not shared between the copies.
    va->customHeaders = "";
    EXPECT_TRUE(va->customHeaders.empty());
    EXPECT_EQ(mediaOf(b, "v1")->customHeaders.str(), "X-A: 1");

    // The source tree still copies as it parsed.
    svg::XMLDocument c;
    // Taken after the changes to a, so a value that had leaked back into the cached source would
    // appear in this copy.
    c.setDocumentElement(static_cast<svg::XMLElement*>(cached->clone(nullptr, true, &c, nullptr)));
    EXPECT_EQ(mediaOf(c, "i1")->audioTrack.str(), "fr");
    EXPECT_EQ(mediaOf(c, "v1")->customHeaders.str(), "X-A: 1");
    // Each document must resolve the id to the element in its own tree: found in a, and not the
    // same object as in c.
    EXPECT_NE(a.getElementById("r1"), nullptr);
    EXPECT_NE(a.getElementById("r1"), c.getElementById("r1"));
}

// How many graphic elements of the tree there are, and how many hold per-frame state.
void countFrameRecords(const svg::XMLNode* n, int& graphics, int& records)
{
    // Counts are added to the caller's variables, which must therefore be zeroed before each walk.
    if (n->isElement() && static_cast<const svg::XMLElement*>(n)->isEngineElement()) {
        auto* e = static_cast<const svg::Element*>(n);
        // An element counts only when graphic() returns the element itself, so one that answers
        // with another object is not counted in its place.
        if (const svg::Locatable* g = e->graphic(); g && g == e) {
            ++graphics;
            // frameIfAny returns null where no record exists, so counting does not create the
            // records it counts.
            records += g->frameIfAny() != nullptr;
        }
    }
    // Descends through plain elements as well, so engine elements nested in foreign markup are
    // reached.
    if (n->isElement())
        for (const svg::XMLNode* c = static_cast<const svg::XMLElement*>(n)->firstChild(); c; c = c->rawNextSibling())
            countFrameRecords(c, graphics, records);
}

TEST(ElementCloneTableTest, onlyADrawnTreeHoldsFrameStateAndItsCopyStartsWithout)
{
    // The same tree is counted in three stages: opened, drawn once, and copied after drawing.
    // Records must go from none, to one for each graphic element, to none again in the copy.
    svg::testing::DocumentFrameDriver driver(160, 120);
    ASSERT_TRUE(driver.open(domtest::dataPath("document/opacity-group.svg")));
    svg::XMLElement* root = driver.document()->getRootElement();
    int graphics = 0, records = 0;
    countFrameRecords(root, graphics, records);
    EXPECT_GE(graphics, 3);
    EXPECT_EQ(records, 0) << "a document opened but not yet shown";

    driver.frame(0);
    graphics = records = 0;
    countFrameRecords(root, graphics, records);
    EXPECT_EQ(records, graphics) << "every element of the shown document was updated";

    svg::XMLDocument doc;
    // The source holds a record on every graphic element at this point, so any record in the copy
    // could only have come from cloning.
    doc.setDocumentElement(static_cast<svg::XMLElement*>(root->clone(nullptr, true, &doc, nullptr)));
    int copies = 0, copiedRecords = 0;
    countFrameRecords(doc.documentElement(), copies, copiedRecords);
    EXPECT_EQ(copies, graphics);
    EXPECT_EQ(copiedRecords, 0) << "a copy of a drawn tree starts with the initial state";
    svg::Locatable* copy = nullptr; // the copy of the first rect
    // Skips text nodes, plain elements and engine elements without a graphic, and stops at the
    // first child that has one.
    for (svg::XMLNode* c = doc.documentElement()->firstChild(); c && !copy; c = c->rawNextSibling())
        if (c->isElement() && static_cast<svg::XMLElement*>(c)->isEngineElement())
            copy = static_cast<svg::Element*>(c)->graphic();
    ASSERT_NE(copy, nullptr);
    // With no record of its own, the element must still answer with the initial values: nothing
    // visible or painted, opacity 1, identity matrix. The frameIfAny check has to follow this
    // read, as it proves that the read allocated nothing.
    const svg::Locatable::FrameRecord& initial = copy->readFrame();
    EXPECT_FALSE(initial.visible || initial.painted || initial.wasVisible || initial.geometryChanged);
    EXPECT_EQ(initial.opacity, 1.0f);
    EXPECT_EQ(initial.m_pCacheRoot, nullptr);
    EXPECT_TRUE(initial.ctmCache == svg::Matrix::identity);
    EXPECT_EQ(copy->frameIfAny(), nullptr) << "reading makes no record";
}

// A frame of a document served from the runtime's parse cache (a deep copy of the cached tree)
// and of the same document parsed afresh (preview mode keeps no cache): the same pixels exactly.
class ElementClonePictureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ElementClonePictureTest, aCachedCopyDrawsAsAFreshParse)
{
    const std::string path = domtest::dataPath(std::string("document/") + GetParam());
    svg::testing::DocumentFrameDriver fresh(160, 120), copied(160, 120);
    // Set before open, because the mode decides whether the document goes through a cache. The two
    // assertions below confirm that the drivers really take different routes; otherwise the test
    // would compare a route with itself.
    fresh.root().setPreviewMode(1);
    ASSERT_EQ(fresh.root().parseCache(), nullptr);
    ASSERT_NE(copied.root().parseCache(), nullptr);
    ASSERT_TRUE(fresh.open(path));
    ASSERT_TRUE(copied.open(path));
    EXPECT_EQ(copied.root().parseCache()->size(), 1u) << "the copied document came from the cache";
    // Both drivers step through the same times in rising order, so animations stand at the same
    // point in each compared pair of frames.
    for (int64_t ms : {0, 700, 1500}) {
        SCOPED_TRACE(ms);
        fresh.frame(ms);
        copied.frame(ms);
        // Differences are summed over the 160 by 120 = 19200 pixels and checked once, so a
        // mismatch gives one failure with a count instead of thousands.
        int differing = 0, drawn = 0;
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) {
                differing += fresh.pixel(x, y) != copied.pixel(x, y);
                drawn += fresh.pixel(x, y) != 0xffffffffu;
            }
        EXPECT_EQ(differing, 0);
        // Two frames with nothing on them would also agree, so the first must have at least one
        // pixel other than 0xffffffff. Later frames only have to match each other.
        if (ms == 0) {
            EXPECT_GT(drawn, 0) << "the first frame shows the document";
        }
    }
}

// Each name becomes a separate test with its own pair of drivers; it is a file name inside the
// document folder of the test data.
INSTANTIATE_TEST_SUITE_P(Fixtures, ElementClonePictureTest,
                         ::testing::Values("shapes.svg", "gradients.svg", "paths.svg", "transforms.svg", "opacity.svg",
                                           "opacity-group.svg", "use.svg", "switch.svg", "image.svg",
                                           "viewbox-slice.svg", "animate-transform.svg", "animate-motion.svg",
                                           "animate-color.svg", "animated-set.svg", "discard.svg", "clone-text.svg"));

} // namespace
