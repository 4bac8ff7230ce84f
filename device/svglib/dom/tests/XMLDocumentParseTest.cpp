/*
 * Parses fixtures and in-memory texts into svg::XMLDocument and checks the trees, ids, line
 * numbers, log messages and cache state that result. Files and string resources go through
 * cachedParse, where a null ParseCache means a plain parse. String resources count their reads and
 * closes, which is how the cache tests tell a hit from a new parse. Expected trees are tables of
 * child-index paths that at() resolves from the root. A LogCapture has to exist before the parse
 * whose messages it should hold. The last tests drive ParseCache directly with made-up weights.
 */
#include "device/svglib/dom/XMLDocument.h"

#include "DomTestSupport.h"
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/Element.h"
#include "device/svglib/dom/ParseCache.h"
#include "device/svglib/dom/SVG.h"
#include "device/svglib/dom/internal/DomLimits.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using domtest::child;
using domtest::dataPath;
using domtest::StringResAc;
using svg::XMLElement;

// One node of an expected tree. A table lists just the nodes a test cares about, so extra nodes in
// the document do not fail it.
struct Expected {
    const char* path; // from the root, by child index (text nodes count)
    svg::SVGElement kind;
    const char* name;
    const char* ns;
};

// Each character is one level down, so a path can name children 0 to 9 only. "210" is child 2 of
// the root, then its child 1, then that one's child 0; the empty path is the root itself. The
// result is null when an index runs past the last sibling or the path goes on below a text node.
const svg::XMLNode* at(const XMLElement* root, const std::string& path)
{
    const svg::XMLNode* n = root;
    for (char c : path) {
        if (!n || !n->isElement())
            return nullptr;
        n = static_cast<const XMLElement*>(n)->firstChild();
        for (int i = 0; n && i < c - '0'; ++i)
            n = n->rawNextSibling();
    }
    return n;
}

void expectTree(const svg::XMLDocument& doc, const std::vector<Expected>& expected)
{
    // A failed ASSERT leaves this helper but not the test that called it, so code after the call
    // still runs.
    ASSERT_TRUE(doc.documentElement());
    for (const Expected& e : expected) {
        // The cast is unchecked: a path in a table must lead to an element, never to text.
        auto* node = static_cast<const XMLElement*>(at(doc.documentElement(), e.path));
        ASSERT_TRUE(node) << e.path;
        EXPECT_EQ(node->kind(), e.kind) << e.path;
        EXPECT_EQ(node->name().name.str(), e.name) << e.path;
        EXPECT_EQ(node->name().ns.str(), e.ns) << e.path;
    }
}

const char* const kSVG = "http://www.w3.org/2000/svg";
const char* const kSMIL = "http://www.w3.org/ns/SMIL";

// Opens the fixture anew on each call, so two parses of one name never share a resource object.
bool parseFile(svg::XMLDocument& doc, const std::string& name, svg::ParseCache* cache = nullptr)
{
    return doc.cachedParse(domtest::openFile(dataPath(name)), cache);
}

TEST(XMLDocumentParseTest, anSVGFixtureParsesToItsKindsPathsAndGenerator)
{
    domtest::AddressedDocument doc;
    ASSERT_TRUE(parseFile(doc, "media.svg"));
    expectTree(doc, {
                        {"", svg::SVG_SVG, "svg", kSVG},
                        {"0", svg::SVG_TITLE, "title", kSVG},
                        {"1", svg::SVG_DESC, "desc", kSVG},
                        {"2", svg::SVG_G, "g", kSVG},
                        {"20", svg::SVG_RECT, "rect", kSVG},
                        {"21", svg::SVG_TEXT, "text", kSVG},
                        {"22", svg::SVG_NONE, "foo", kSVG},
                        {"23", svg::SVG_LISTENER, "listener", "http://www.w3.org/2001/xml-events"},
                        {"24", svg::SVG_HANDLER, "handler", kSVG},
                        {"3", svg::SVG_VIDEO, "video", kSVG},
                        {"4", svg::SVG_SCREEN, "screen", "http://www.morvanel.com/ns/qov"},
                        {"5", svg::SVG_NONE, "screen", kSVG},
                        {"6", svg::SVG_NONE, "svg", kSVG}, // a second svg is not rendered
                    });
    EXPECT_EQ(doc.generator(), "Playlist Studio 1.0");
    EXPECT_EQ(doc.uri().toString(), URI::fromFileName(dataPath("media.svg")).toString());
    const svg::XMLNode* welcome = at(doc.documentElement(), "210");
    ASSERT_TRUE(welcome);
    // With no stop node the path starts at the document's address and runs down to the text. The
    // number in brackets is the child index, and the root shows -1. Passing the root, as below,
    // leaves the address out.
    EXPECT_EQ(welcome->getPath(nullptr), "file:///data/media.svg:[-1]<svg>/[2]<g id=menu>/[1]<text>/[0]\"Welcome...\"");
    EXPECT_EQ(static_cast<const XMLElement*>(at(doc.documentElement(), "3"))->getPath(doc.documentElement()),
              "[-1]<svg>/[3]<video href=clip.mp4>");
    auto* root = static_cast<svg::Element*>(doc.documentElement());
    EXPECT_EQ(root->line(), 5); // the reader dates a start tag by the line it ends on
    EXPECT_EQ(static_cast<const svg::Element*>(at(doc.documentElement(), "20"))->line(), 9);
    // Child 0 of the handler at "24", which is the script text itself and therefore CharacterData,
    // not an element.
    auto* script = static_cast<const svg::CharacterData*>(at(doc.documentElement(), "240"));
    ASSERT_TRUE(script);
    EXPECT_NE(script->text().find("var x = 1;"), std::string::npos);
    EXPECT_GT(script->line(), 0);
    EXPECT_TRUE(doc.getElementById("h")); // xml:id on an engine element
    EXPECT_TRUE(doc.getElementById("frame"));
}

TEST(XMLDocumentParseTest, smilFixturesParseInTheSMILNamespaceWithMediaAsRef)
{
    for (const char* name : {"show.smil", "show-ns.smil"}) {
        svg::XMLDocument doc;
        ASSERT_TRUE(parseFile(doc, name)) << name;
        EXPECT_EQ(doc.documentElement()->kind(), svg::SMIL_SMIL) << name;
        EXPECT_EQ(doc.documentElement()->name().ns.str(), kSMIL) << name;
    }
    svg::XMLDocument doc;
    ASSERT_TRUE(parseFile(doc, "show.smil"));
    // The kind and the name are checked apart: video, img and ref share the kind SMIL_REF while
    // each keeps its tag name. The last row has an SVG kind in the SMIL namespace, so code must
    // not derive one from the other.
    expectTree(doc, {
                        {"0", svg::SMIL_HEAD, "head", kSMIL},
                        {"00", svg::SMIL_LAYOUT, "layout", kSMIL},
                        {"000", svg::SMIL_ROOT_LAYOUT, "root-layout", kSMIL},
                        {"001", svg::SMIL_REGION, "region", kSMIL},
                        {"1", svg::SMIL_BODY, "body", kSMIL},
                        {"10", svg::SMIL_PAR, "par", kSMIL},
                        {"100", svg::SMIL_REF, "video", kSMIL}, // keeps the name it was written with
                        {"101", svg::SMIL_REF, "img", kSMIL},
                        {"102", svg::SMIL_SEQ, "seq", kSMIL},
                        {"1020", svg::SMIL_REF, "ref", kSMIL},
                        {"1021", svg::SVG_ANIMATE, "animate", kSMIL},
                    });
    svg::XMLDocument ns;
    ASSERT_TRUE(parseFile(ns, "show-ns.smil"));
    expectTree(ns, {{"0", svg::SMIL_BODY, "body", kSMIL}, {"000", svg::SMIL_REF, "video", kSMIL}});
}

TEST(XMLDocumentParseTest, whitespaceOnlyTextStaysOnlyWhereTextMatters)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseFile(doc, "plain.svg"));
    XMLElement* root = doc.documentElement();
    EXPECT_EQ(root->name().ns.str(), kSVG); // no declaration: everything in the SVG namespace
    XMLElement* g = child(root, 0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind(), svg::SVG_G);
    struct Case {
        int index;
        svg::SVGElement kind;
        const char* text; // null: no child
    } cases[] = {
        {0, svg::SVG_RECT, nullptr},  {1, svg::SVG_TEXT, "  spaced  "}, {2, svg::SVG_TSPAN, " "},
        {3, svg::SVG_TEXT_AREA, " "}, {4, svg::SVG_TITLE, " "},         {5, svg::SVG_A, nullptr},
    };
    for (const Case& c : cases) {
        XMLElement* e = child(g, c.index);
        ASSERT_TRUE(e) << c.index;
        EXPECT_EQ(e->kind(), c.kind) << c.index;
        if (!c.text) {
            // Null text still allows an element as first child: case 5, the a, holds the switch
            // that is looked at below.
            EXPECT_TRUE(!e->firstChild() || e->firstChild()->isElement()) << c.index;
            continue;
        }
        ASSERT_TRUE(e->firstChild()) << c.index;
        // Compares the blanks around the word too: "  spaced  " has to come back untrimmed.
        EXPECT_EQ(static_cast<svg::CharacterData*>(e->firstChild())->text(), c.text) << c.index;
    }
    XMLElement* sw = child(child(g, 5), 0); // a switch inside an a inside a g: the g decides
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->kind(), svg::SVG_SWITCH);
    EXPECT_EQ(sw->firstChild(), nullptr);
    XMLElement* foreign = child(root, 1);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->kind(), svg::SVG_NONE);
    EXPECT_EQ(foreign->name().ns.str(), "urn:example:other");
    EXPECT_EQ(child(foreign, 0)->name().ns.str(), "urn:example:other");
    ASSERT_TRUE(foreign->lastChild());
    EXPECT_FALSE(foreign->lastChild()->isElement()); // kept inside an element the engine does not model
    EXPECT_EQ(root->lastChild(), foreign);           // blanks between the root's children went
}

TEST(XMLDocumentParseTest, xhtmlCanvasIsAnEngineElementAndOtherXHTMLIsPlain)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(parseFile(doc, "xhtml.svg"));
    // The canvas is at 01 and not at 00, because a blank text node comes before it and counts as a
    // child.
    expectTree(doc, {{"0", svg::SVG_FOREIGN_OBJECT, "foreignObject", kSVG},
                     {"01", svg::SVG_CANVAS, "canvas", "http://www.w3.org/1999/xhtml"},
                     {"03", svg::SVG_NONE, "div", "http://www.w3.org/1999/xhtml"}});
    // A foreignObject keeps the blanks between its children.
    EXPECT_FALSE(at(doc.documentElement(), "00")->isElement());
}

struct GeneratorCase {
    const char* text;
    const char* generator;
};

class GeneratorTest : public ::testing::TestWithParam<GeneratorCase> {};

TEST_P(GeneratorTest, onlyTheFirstLeadingGeneratorCommentCounts)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, GetParam().text));
    EXPECT_EQ(doc.generator(), GetParam().generator);
}

// Line breaks, tabs and spaces around the value are trimmed, and the space after the colon is
// optional. The word needs its capital G. Another comment may come before it, but a generator
// comment inside the root leaves the result empty.
INSTANTIATE_TEST_SUITE_P(Cases, GeneratorTest,
                         ::testing::Values(GeneratorCase{"<!-- Generator: X 1.0 --><svg/>", "X 1.0"},
                                           GeneratorCase{"<!--\n\tGenerator:X 1.0\n--><svg/>", "X 1.0"},
                                           GeneratorCase{"<!-- Generator: A --><!-- Generator: B --><svg/>", "A"},
                                           GeneratorCase{"<!-- made by hand --><!-- Generator: B --><svg/>", "B"},
                                           GeneratorCase{"<svg><!-- Generator: X 1.0 --></svg>", ""},
                                           GeneratorCase{"<!-- generator: X --><svg/>", ""}));

// The column xmllint shows for the first error of a file, from its caret line.
bool xmllintErrorPosition(const std::string& path, int& line, int& column)
{
    // Errors go to stderr, so the redirection is what brings them into the pipe. The single quotes
    // keep a path with spaces in one piece.
    std::string cmd = "xmllint --noout '" + path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    std::vector<std::string> lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, p))
        lines.emplace_back(buf);
    pclose(p);
    std::regex head(R"(:(\d+): parser error)");
    // The caret stands two lines below the message, after the quoted source line. The bound i + 2
    // < size keeps that look-ahead inside the output.
    for (size_t i = 0; i + 2 < lines.size(); ++i) {
        std::smatch m;
        if (std::regex_search(lines[i], m, head)) {
            line = std::stoi(m[1]);
            // find() counts from zero and columns from one, so a caret at offset 4 is column 5.
            // With no caret on that line npos becomes -1 and the column 0.
            column = static_cast<int>(lines[i + 2].find('^')) + 1;
            return true;
        }
    }
    // Also reached when xmllint cannot be run: popen still succeeds in starting the shell, but the
    // shell's own message does not match the pattern.
    return false;
}

TEST(XMLDocumentParseTest, everyFixtureIsWellFormedForXmllint)
{
    for (const auto& entry : std::filesystem::directory_iterator(QOV_TEST_DATA)) {
        std::string name = entry.path().filename().string();
        // malformed.svg is the fixture that has to fail, and the next test uses it. Files with
        // other extensions are no documents for this check.
        if (name == "malformed.svg" || !(entry.path().extension() == ".svg" || entry.path().extension() == ".smil"))
            continue;
        std::string cmd = "xmllint --noout '" + entry.path().string() + "' 2>&1";
        // The status is also nonzero when the tool cannot be found, so this test needs xmllint on
        // the PATH.
        EXPECT_EQ(system(cmd.c_str()), 0) << name;
    }
}

TEST(XMLDocumentParseTest, aMalformedDocumentNamesTheLineAndColumnXmllintReports)
{
    int line = 0, column = 0;
    // The expected position is asked from xmllint at run time, so the fixture can be edited
    // without changing numbers here.
    ASSERT_TRUE(xmllintErrorPosition(dataPath("malformed.svg"), line, column));
    LogCapture log("qov.svglib.parse");
    svg::XMLDocument doc;
    auto file = domtest::openFile(dataPath("malformed.svg"));
    // The parse goes through a file object kept by the test, because the expected message quotes
    // the name this object gives itself.
    EXPECT_FALSE(doc.cachedParse(file, nullptr));
    EXPECT_EQ(doc.documentElement(), nullptr);
    std::string expected = "WARN Parse error at line " + std::to_string(line) + ", column " + std::to_string(column) +
                           " in '" + file->getURIUserStr() + "'";
    EXPECT_NE(log.text().find(expected), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("DEBUG <svg"), std::string::npos); // the small document's text
    EXPECT_EQ(doc.getElementById("a"), nullptr);                 // no partial tree, no registry entry
}

TEST(XMLDocumentParseTest, aReadErrorIsAFileErrorNotAParseError)
{
    LogCapture log("qov.svglib.parse");
    auto res = std::make_shared<StringResAc>("<svg><g/></svg>");
    // The text is well formed, so the failing read is the only reason left for the refusal.
    res->failReads = true;
    svg::XMLDocument doc;
    EXPECT_FALSE(doc.cachedParse(res, nullptr));
    EXPECT_NE(log.text().find("WARN File error reading '" + res->getURIUserStr() + "'"), std::string::npos)
        << log.text();
    // The resource must be closed on the failure path as well. More than one close is accepted
    // here.
    EXPECT_GE(res->closes, 1);
}

TEST(XMLDocumentParseTest, externalDTDAndParameterEntitiesReadNothing)
{
    for (const char* name : {"external-dtd.svg", "external-pe.svg"}) {
        svg::ParseCache cache;
        svg::XMLDocument doc;
        // The return value is ignored on purpose of the check: parsing and refusing are both
        // allowed, as long as no external value gets into the tree.
        parseFile(doc, name, &cache);
        if (!doc.documentElement())
            continue; // refused outright is fine too
        // The attribute is looked up under two namespaces, since a default value from a DTD could
        // turn up under either. Absence reads as an empty string through getAttributeNS and as
        // null through the attribute map.
        EXPECT_EQ(doc.documentElement()->getAttributeNS(XMLName(Quark("leak"), XMLNamespaces::SVG)), "") << name;
        EXPECT_EQ(doc.documentElement()->attributes().get(XMLName(Quark("leak"), XMLNamespaces::GLOBAL)), nullptr);
    }
    // Internal entities are still substituted.
    svg::XMLDocument doc;
    ASSERT_TRUE(parseFile(doc, "internal-entity.svg"));
    std::string text;
    doc.documentElement()->getTextContent(text, false);
    EXPECT_EQ(text, "Welcome to all");
}

// A file of the scratch folder, removed at the end.
class ScratchFile {
public:
    // The process id keeps test processes that run side by side from sharing a file. Within one
    // process two objects of the same name would share it, and the first to go would delete it for
    // both. Nothing is created until write() is called.
    explicit ScratchFile(const std::string& name)
        : m_path(testing::TempDir() + "dom-" + std::to_string(getpid()) + "-" + name)
    {
    }
    ~ScratchFile() { std::remove(m_path.c_str()); }
    // The stream is a temporary, closed at the end of the statement, so the text can be read back
    // at once. An existing file is replaced, not appended to.
    void write(const std::string& text) const { std::ofstream(m_path, std::ios::binary | std::ios::trunc) << text; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A document of exactly `weight`: two elements (256) and the rest as text.
std::string documentOfWeight(uint32_t weight)
{
    // A weight of 200000 gives 200000 - 256 = 199744 letters. The subtraction is unsigned, so the
    // weight must not be below 256.
    return "<svg><desc>" + std::string(weight - 2 * svg::ParseCache::kElementWeight, 'a') + "</desc></svg>";
}

TEST(XMLDocumentParseTest, aCacheHitIsADeepCopyWithItsOwnIds)
{
    ScratchFile file("hit.svg");
    file.write("<!-- Generator: Tool 2 --><svg><g id='g'><rect id='r'/></g></svg>");
    svg::ParseCache cache;
    svg::XMLDocument first, second;
    ASSERT_TRUE(first.cachedParse(domtest::openFile(file.path()), &cache));
    EXPECT_EQ(cache.size(), 1u);
    uint32_t weight = cache.totalWeight();
    auto again = domtest::openFile(file.path());
    ASSERT_TRUE(second.cachedParse(again, &cache));
    // An unchanged total shows that the second parse neither added an entry nor counted the first
    // one twice.
    EXPECT_EQ(cache.totalWeight(), weight);
    EXPECT_EQ(second.generator(), "Tool 2");
    XMLElement* r1 = first.getElementById("r");
    XMLElement* r2 = second.getElementById("r");
    ASSERT_TRUE(r1 && r2);
    EXPECT_NE(r1, r2);
    EXPECT_EQ(r2->document(), &second);
    // The line number has to survive both copies, the one into the cache and the one out of it.
    EXPECT_EQ(static_cast<svg::Element*>(r2)->line(), 1);
    // Removes the rect from one document only. If the two shared nodes or a registry, the lookup
    // in the second document would now fail.
    r1->parent()->removeChild(r1, nullptr, svg::ClockValue());
    EXPECT_EQ(second.getElementById("r"), r2);
    // The cached tree itself belongs to no document.
    EXPECT_EQ(cache.use(second.uri())->root->document(), nullptr);
}

TEST(XMLDocumentParseTest, aChangedStampReplacesTheEntry)
{
    auto res = std::make_shared<StringResAc>("<svg><rect id='old'/></svg>");
    svg::ParseCache cache;
    svg::XMLDocument a;
    ASSERT_TRUE(a.cachedParse(res, &cache));
    EXPECT_EQ(res->reads > 0, true);

    // Same stamp: served from memory, the resource is not read.
    auto same = std::make_shared<StringResAc>("<svg><rect id='new'/></svg>");
    svg::XMLDocument b;
    ASSERT_TRUE(b.cachedParse(same, &cache));
    EXPECT_EQ(same->reads, 0);
    // A hit closes the resource too, although nothing was read from it. The caller may rely on
    // that as after a real parse.
    EXPECT_EQ(same->closes, 1);
    // The text of this resource has only the id 'new', so finding 'old' proves that the tree came
    // from the cache.
    EXPECT_TRUE(b.getElementById("old"));

    // Just the stamp changes while the address stays. The entry is therefore replaced and the
    // cache still holds one document.
    same->setETag("stamp-2");
    svg::XMLDocument c;
    ASSERT_TRUE(c.cachedParse(same, &cache));
    EXPECT_TRUE(c.getElementById("new"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.use(c.uri())->changeStamp, "stamp-2");
}

// Colours are stored as the colour mode of the parse draws them, so a tree cached in one mode is
// parsed again in another: a player going back from Rec2020 to sRGB drew sRGB red with the
// linear Rec2020 components as codes (159, 17, 4).
TEST(XMLDocumentParseTest, aTreeCachedInAnotherColourModeIsParsedAgain)
{
    // Reads the root's colour as the parse stored it. The check inside is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    auto colourIn = [](const svg::XMLDocument& d) {
        svg::ColorSpec c;
        auto* root = static_cast<const svg::SVG*>(d.documentElement());
        EXPECT_EQ(root->getRGBColorTrait(svg::PROP_COLOR, false, svg::ClockValue(), c), 0);
        return c;
    };
    auto res = std::make_shared<StringResAc>("<svg xmlns='http://www.w3.org/2000/svg' color='red'/>");
    svg::ParseCache cache;
    // The mode is set through a static call and so holds for the whole process, not for one
    // document. It has to be set before the parse, which converts the colours. The second call
    // below leaves sRGB in force for whatever runs next.
    svg::ColorSpec::setRenderingMode(svg::Rec2020, svg::Gamma, 400);
    svg::XMLDocument wide;
    ASSERT_TRUE(wide.cachedParse(res, &cache));
    const svg::ColorSpec wideRed = colourIn(wide);
    EXPECT_NEAR(wideRed[0], 0.627f, 0.01f) << "sRGB red in linear Rec2020";
    svg::XMLDocument wideAgain;
    // The first parse has already read the resource, so later counts are compared with this
    // snapshot and not with zero.
    const int reads = res->reads;
    ASSERT_TRUE(wideAgain.cachedParse(res, &cache));
    EXPECT_EQ(res->reads, reads) << "the same mode is served from the cache";
    svg::ColorSpec::setRenderingMode(svg::sRGB, svg::Gamma, 400);
    svg::XMLDocument narrow;
    ASSERT_TRUE(narrow.cachedParse(res, &cache));
    EXPECT_GT(res->reads, reads);
    const svg::ColorSpec red = colourIn(narrow);
    EXPECT_FLOAT_EQ(red[0], 1.0f);
    EXPECT_FLOAT_EQ(red[1], 0.0f);
    EXPECT_FLOAT_EQ(red[2], 0.0f);
    // The sRGB tree took the place of the Rec2020 one. The mode decides whether an entry may be
    // used, but does not get an entry of its own.
    EXPECT_EQ(cache.size(), 1u);
}

// Attribute values count with their text bytes (a namespace declaration's too; names and
// terminators not), entities counted as replaced.
TEST(XMLDocumentParseTest, theCacheWeightCountsAttributeValueBytes)
{
    svg::ParseCache cache;
    auto doc = std::make_shared<StringResAc>("<svg xmlns='http://www.w3.org/2000/svg' width='100' height=''>"
                                             "<rect id='r&amp;' x='1'/>text</svg>",
                                             ResAc::TYPE_NET, "http://h/attributes.svg");
    svg::XMLDocument a;
    ASSERT_TRUE(a.cachedParse(doc, &cache));
    // sizeof a literal counts the terminator, hence the - 1, which leaves 26 bytes.
    const uint32_t xmlns = sizeof "http://www.w3.org/2000/svg" - 1;
    // Two elements make 256. Added to that are 26 for xmlns, 3 for "100", 0 for the empty height,
    // 2 for "r&" once the entity is replaced, 1 for x and 4 for the text, which makes 292.
    EXPECT_EQ(cache.totalWeight(), 2 * svg::ParseCache::kElementWeight + xmlns + 3 + 0 + 2 + 1 + 4);
}

TEST(XMLDocumentParseTest, aDocumentOfTheLimitWeightIsCachedAndOneMoreIsRememberedAsTooLarge)
{
    svg::ParseCache cache;
    // Each document gets its own address, because the cache finds entries by URI and a shared one
    // would replace the other.
    auto fits = std::make_shared<StringResAc>(documentOfWeight(200000), ResAc::TYPE_NET, "http://h/fits.svg");
    svg::XMLDocument a;
    ASSERT_TRUE(a.cachedParse(fits, &cache));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.totalWeight(), 200000u);

    auto big = std::make_shared<StringResAc>(documentOfWeight(200001), ResAc::TYPE_CACHED, "http://h/big.svg");
    svg::XMLDocument b;
    ASSERT_TRUE(b.cachedParse(big, &cache));
    // Being too heavy for the cache is no parse failure: the document keeps the tree, the existing
    // entry stays, and the address alone is remembered.
    EXPECT_TRUE(b.documentElement());
    EXPECT_EQ(b.documentElement()->document(), &b);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.isTooLarge(b.uri()));
    // Taken after the first parse, so the growth checked below can only come from reading the
    // resource again.
    int reads = big->reads;
    svg::XMLDocument c;
    ASSERT_TRUE(c.cachedParse(big, &cache)); // parsed directly every time
    EXPECT_GT(big->reads, reads);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(XMLDocumentParseTest, dataDocumentsAndPreviewNeverUseTheCache)
{
    svg::ParseCache cache;
    // A cache is handed in here, so the empty cache afterwards shows that the resource type alone
    // keeps the document out of it.
    auto data = std::make_shared<StringResAc>("<svg/>", ResAc::TYPE_DATA, "data:image/svg+xml,%3Csvg/%3E");
    svg::XMLDocument a;
    ASSERT_TRUE(a.cachedParse(data, &cache));
    EXPECT_EQ(cache.size(), 0u);
    auto file = std::make_shared<StringResAc>("<svg/>");
    svg::XMLDocument b;
    ASSERT_TRUE(b.cachedParse(file, nullptr)); // preview: the runtime root hands no cache
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(b.documentElement()->document(), &b);
}

TEST(XMLDocumentParseTest, theURIDropsQueryAndFragment)
{
    // The query and the fragment both have to go, and the plain address before them must stay as
    // it was.
    auto res = std::make_shared<StringResAc>("<svg/>", ResAc::TYPE_NET, "http://h/a.svg?x=1#frag");
    svg::XMLDocument doc;
    ASSERT_TRUE(doc.cachedParse(res, nullptr));
    EXPECT_EQ(doc.uri().toString(), "http://h/a.svg");
}

TEST(XMLDocumentParseTest, tooDeepNestingIsRefusedWhole)
{
    std::string text;
    // With the root that makes 301 open elements. The text is well formed, so its depth is the
    // only ground for refusing it, and no part of the tree may remain.
    for (int i = 0; i < 300; ++i)
        text += "<g>";
    for (int i = 0; i < 300; ++i)
        text += "</g>";
    svg::XMLDocument doc;
    EXPECT_FALSE(domtest::parseText(doc, "<svg>" + text + "</svg>"));
    EXPECT_EQ(doc.documentElement(), nullptr);
}

// Past line 65535, where libxml2's node tree stopped counting, elements and script text keep
// their real lines.
TEST(XMLDocumentParseTest, linesPast65535AreTheRealOnes)
{
    svg::XMLDocument doc;
    ASSERT_TRUE(domtest::parseText(doc, "<svg>" + std::string(70000, '\n') + "<rect/>\n<script>x</script></svg>"));
    // dynamic_cast gives null for a node that is no svg::Element, so the ASSERT below catches a
    // wrong type before line() is called.
    auto* rect = dynamic_cast<svg::Element*>(child(doc.documentElement(), 0));
    auto* script = dynamic_cast<svg::Element*>(child(doc.documentElement(), 1));
    ASSERT_TRUE(rect && script);
    EXPECT_EQ(rect->kind(), svg::SVG_RECT);
    EXPECT_EQ(rect->line(), 70001);
    EXPECT_EQ(script->line(), 70002);
    ASSERT_TRUE(script->firstChild() && !script->firstChild()->isElement());
    EXPECT_EQ(static_cast<const svg::CharacterData*>(script->firstChild())->line(), 70002);
}

// Past the element limit the document is refused like a parse error, at the element that crossed
// it, before its cost grows with its size; at the limit it parses.
TEST(XMLDocumentParseTest, aDocumentWithTooManyElementsIsRefusedWhole)
{
    const unsigned limit = svg::dom_limits::kMaxDocumentElements;
    auto document = [](unsigned elements) {
        std::string text = "<svg>\n";
        for (unsigned i = 1; i < elements; ++i)
            text += "<g/>\n";
        return text + "</svg>";
    };
    svg::XMLDocument atLimit;
    EXPECT_TRUE(domtest::parseText(atLimit, document(limit)));

    // Eight times the limit: refused at the first element past it, well within 1 GiB (3 GiB in a
    // sanitizer build, whose shadow memory and freed-memory quarantine add to every element).
    svg::XMLDocument over;
    int line = 0, column = 0;
    // The position is handed back through the two pointers, which lets the test see where the
    // parse stopped and not just that it failed.
    EXPECT_FALSE(domtest::parseText(over, document(limit * 8), &line, &column));
    EXPECT_EQ(over.documentElement(), nullptr);
    EXPECT_EQ(line, static_cast<int>(limit) + 1); // "<svg>" on line 1, one element a line
    EXPECT_EQ(column, 1);
    struct rusage use {};
    // ru_maxrss is the peak of the whole process so far, so memory used by earlier tests in the
    // same run counts towards the bound as well.
    getrusage(RUSAGE_SELF, &use);
#if defined(__SANITIZE_THREAD__)
    constexpr long kBoundKiB = 6L << 20; // ThreadSanitizer's shadow is twice the memory touched, plus its meta map
#elif defined(__SANITIZE_ADDRESS__)
    constexpr long kBoundKiB = 3L << 20;
#else
    // Linux reports the peak in KiB, and 1 << 20 KiB is 1 GiB.
    constexpr long kBoundKiB = 1L << 20;
#endif
    EXPECT_LT(use.ru_maxrss, kBoundKiB) << "KiB";
}

// One bare element is enough for the cache tests, since ParseCache takes the weight from its
// caller and does not measure the tree in add().
std::shared_ptr<XMLElement> fakeTree()
{
    return std::shared_ptr<XMLElement>(
        new XMLElement(nullptr, XMLName(Quark("x"), XMLNamespaces::GLOBAL), XMLAttributeMap(), nullptr, svg::SVG_NONE));
}

TEST(ParseCacheTest, evictionDropsLeastRecentlyUsedEntriesUntilTheNewOneFits)
{
    svg::ParseCache cache;
    URI a = URI::fromString("file:///a"), b = URI::fromString("file:///b"), c = URI::fromString("file:///c");
    URI d = URI::fromString("file:///d");
    // The cache gets a fresh copy, and nothing in this test frees it afterwards: the pointer is
    // handed over. The tree it was copied from is a temporary and goes at the end of the
    // statement.
    cache.add(a, "1", new XMLElement(*fakeTree(), nullptr, nullptr), 400000, "");
    cache.add(b, "1", new XMLElement(*fakeTree(), nullptr, nullptr), 300000, "");
    cache.add(c, "1", new XMLElement(*fakeTree(), nullptr, nullptr), 200000, "");
    EXPECT_EQ(cache.totalWeight(), 900000u);
    ASSERT_TRUE(cache.use(a)); // b is now the least recently used
    // 900000 + 150000 is over the limit. Dropping b takes off 300000, and 600000 + 150000 gives
    // the 750000 expected below, so a and c can stay.
    cache.add(d, "1", new XMLElement(*fakeTree(), nullptr, nullptr), 150000, "");
    EXPECT_EQ(cache.totalWeight(), 750000u);
    EXPECT_EQ(cache.use(b), nullptr);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_LE(cache.totalWeight(), svg::ParseCache::kMaxTotalWeight);
    // The front is the next to be evicted. The use of a moved it behind c, and the new d came in
    // last.
    EXPECT_EQ(cache.useOrder().front(), c);
}

TEST(ParseCacheTest, theTooLargeSetStartsOverPastItsLimit)
{
    svg::ParseCache cache;
    // Exactly 512 addresses still fit. The one added after the loop empties the set first and then
    // stands in it alone, so the 512 before it are forgotten.
    for (int i = 0; i < 512; ++i)
        cache.addTooLarge(URI::fromString("file:///big/" + std::to_string(i)));
    EXPECT_EQ(cache.tooLargeCount(), 512u);
    cache.addTooLarge(URI::fromString("file:///big/last"));
    EXPECT_EQ(cache.tooLargeCount(), 1u);
    EXPECT_TRUE(cache.isTooLarge(URI::fromString("file:///big/last")));
}

} // namespace
