/*
 * Exercises the pull reader over libxml2: walking nodes, handing them to parseElement, converting
 * attribute values, and reporting or forgiving parser errors. Most tests load a string and then
 * either step with readNode or let parse call back into a function, whose result decides whether
 * the walk goes on. After the walk they compare the recorded nodes with readError, the message
 * list and the captured log. Some tests feed the error callback hand-made errors, so that a rule
 * can be checked without a document that triggers it.
 */
#include "utils/XMLReader.h"

#include "utils/URI.h"
#include "utils/XMLAttributeMap.h"
#include "utils/XMLInput.h"
#include "utils/XMLName.h"
#include "utils/XMLOutput.h"
#include "utils/XMLUtils.h"
#include "utils/XMLWriter.h"
#include "utils/tests/CommaLocale.h"
#include "utils/tests/XMLLogCapture.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A reader whose parseElement is a function of the test.
class FnReader : public XMLReader {
public:
    // The message list is passed as a pointer and stays the test's own, so tests declare it ahead
    // of the reader.
    explicit FnReader(std::function<int(FnReader&)> fn, int options = 0, std::list<std::string>* messages = nullptr)
        : XMLReader(options, messages), m_fn(std::move(fn))
    {
    }
    // The result steers parse: 1 goes on to the next node, 0 ends the parse without an error, and
    // a negative value ends it and marks the reader failed.
    int parseElement() override { return m_fn(*this); }

private:
    // The function gets the reader as its argument, so a lambda can query the node without
    // capturing the variable that is still being initialised with it.
    std::function<int(FnReader&)> m_fn;
};

// Gives a node as "1:a@0": type, name, depth, the root being at depth 0. The types are libxml2's:
// 1 start tag, 3 text, 4 CDATA, 8 comment, 14 significant white space, 15 end tag.
std::string describeNode(XMLReader& r)
{
    return std::to_string(r.nodeType()) + ":" + r.nodeName() + "@" + std::to_string(r.nodeDepth());
}

class XMLReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XMLUtils::init(); }

    // Every node parse hands to parseElement, as "type:name@depth".
    static std::vector<std::string> parsedNodes(const std::string& text, int options = 0, int* result = nullptr)
    {
        std::vector<std::string> nodes;
        FnReader r(
            [&](FnReader& self) {
                nodes.push_back(describeNode(self));
                return 1;
            },
            options);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function has to return one.
        EXPECT_TRUE(r.initForString(text));
        // A depth of -1 lies above the root's 0, so no end tag matches it and the parse runs to
        // the end of the document.
        int rc = r.parse(-1);
        if (result)
            *result = rc;
        return nodes;
    }
};

TEST_F(XMLReaderTest, neverInitialisedReaderAnswersItsDefaults)
{
    // Without an init there is nothing to query, so each call has to fall back to the caller's
    // default or a neutral answer.
    XMLReader r;
    EXPECT_TRUE(r.isFailed());
    EXPECT_EQ(r.nodeType(), 0);
    EXPECT_EQ(r.nodeDepth(), -1);
    EXPECT_EQ(r.nodeName(), "");
    EXPECT_EQ(r.attributeValue("a", "def"), "def");
    EXPECT_EQ(r.attributeValueAsInt("a", 7), 7);
    EXPECT_TRUE(r.attributeValueAsBool("a", true));
    EXPECT_EQ(r.readValue(), nullptr);
    EXPECT_EQ(r.readNode(), 0);
    EXPECT_FALSE(r.moveToNextAttribute());
    EXPECT_TRUE(r.readError());
    int line = 0, column = 0;
    EXPECT_EQ(r.getParsePoint(line, column), -1);
    // line started as 0, so -1 shows that a failing getParsePoint still writes its results.
    EXPECT_EQ(line, -1);
    XMLName name(Quark("untouched"));
    r.readElementName(name);
    // In contrast, readElementName leaves the caller's name alone when there is no node to read.
    EXPECT_STREQ(name.name.c_str(), "untouched");
}

TEST_F(XMLReaderTest, emptyTextFailsWithoutALogLine)
{
    // The capture has to exist before the init call, since only lines logged during its life are
    // collected.
    XMLLogCapture log;
    XMLReader r;
    EXPECT_FALSE(r.initForString(""));
    EXPECT_TRUE(r.isFailed());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(XMLReaderTest, parseHandsEveryNodeTypeToParseElement)
{
    // 99 is a result parse is not expected to give, so a value that was never written back would
    // fail the check.
    int rc = 99;
    auto nodes = parsedNodes("<a x='1'>t<b/><!--c--><![CDATA[d]]></a>", 0, &rc);
    EXPECT_EQ(rc, 0);
    // The attribute is not handed over as a node, and the empty element b appears once, without an
    // end tag. A function that counts levels by end tags has to allow for that.
    EXPECT_EQ(nodes, (std::vector<std::string>{"1:a@0", "3:#text@1", "1:b@1", "8:#comment@1", "4:#cdata-section@1",
                                               "15:a@0"}));
}

TEST_F(XMLReaderTest, parseElementResultStopsParse)
{
    // What parseElement returns on the second node, and whether the reader then counts as failed.
    // parse passes both 0 and -2 on unchanged.
    struct Stop {
        int result;
        bool failed;
    };
    for (Stop s : {Stop{0, false}, Stop{-2, true}}) {
        int calls = 0;
        FnReader r([&](FnReader&) { return ++calls == 2 ? s.result : 1; });
        ASSERT_TRUE(r.initForString("<a><b/><c/><d/></a>"));
        EXPECT_EQ(r.parse(-1), s.result);
        // Node one is a and node two is b, so c and d are never handed over after the stop.
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(r.isFailed(), s.failed);
        EXPECT_EQ(r.readError(), s.failed);
    }
}

// A nested reader takes over the content of one element. The group is at depth 1, so parse(1)
// hands x, y, the end of x and the text to the inner function and stops on the group's end tag.
// Neither function sees that end tag, and the outer parse continues with "after".
TEST_F(XMLReaderTest, subReaderParsesOneElementAndHandsBack)
{
    std::vector<std::string> outer, inner;
    FnReader r([&](FnReader& self) {
        outer.push_back(describeNode(self));
        XMLName name;
        // Starting from true means that a call which left the flag alone would start no inner
        // parse.
        bool empty = true;
        self.readElementName(name, empty);
        if (self.nodeType() == 1 && !empty && name.name == Quark("group")) {
            FnReader sub([&](FnReader& s) {
                inner.push_back(describeNode(s));
                return 1;
            });
            // The inner reader works on the outer one's position in the document rather than on a
            // copy, so what it reads is consumed for the outer reader too.
            EXPECT_TRUE(sub.init(&self));
            return sub.parse(self.nodeDepth()); // 1: stopped on the group's end tag
        }
        return 1;
    });
    ASSERT_TRUE(r.initForString("<r><group><x><y/></x>t</group><after/></r>"));
    EXPECT_EQ(r.parse(-1), 0);
    EXPECT_FALSE(r.isFailed());
    EXPECT_EQ(inner, (std::vector<std::string>{"1:x@2", "1:y@3", "15:x@2", "3:#text@2"}));
    EXPECT_EQ(outer, (std::vector<std::string>{"1:r@0", "1:group@1", "1:after@1", "15:r@0"}));
}

// An empty element has no end tag to stop on. The inner parse has to notice this and return
// without reading on; otherwise it would swallow "after" and run into the end of r. Unlike the
// test above, the function here does not check for emptiness first.
TEST_F(XMLReaderTest, aSubParseStartedOnAnEmptyElementKeepsTheNextSibling)
{
    std::vector<std::string> outer;
    FnReader r([&](FnReader& self) {
        outer.push_back(describeNode(self));
        XMLName name;
        self.readElementName(name);
        if (self.nodeType() == 1 && name.name == Quark("group")) {
            FnReader sub([&](FnReader&) { return 1; });
            EXPECT_TRUE(sub.init(&self));
            return sub.parse(self.nodeDepth());
        }
        return 1;
    });
    ASSERT_TRUE(r.initForString("<r><group/><after/></r>"));
    EXPECT_EQ(r.parse(-1), 0);
    EXPECT_EQ(outer, (std::vector<std::string>{"1:r@0", "1:group@1", "1:after@1", "15:r@0"}));
}

TEST_F(XMLReaderTest, skipElementStopsOnItsOwnEndTag)
{
    // Inside a there are further elements, two of them named b, so the skip has to run past
    // several end tags and stop at the one on a's own depth.
    XMLReader r;
    ASSERT_TRUE(r.initForString("<r><a><b><c>x</c></b><d/><b>y</b></a><e/></r>"));
    EXPECT_EQ(r.readNode(), 1); // r
    EXPECT_EQ(r.readNode(), 1); // a
    r.skipElement();
    EXPECT_EQ(describeNode(r), "15:a@1");
    // The reader rests on the end tag itself, not behind it, so this readNode gives the next
    // sibling.
    EXPECT_EQ(r.readNode(), 1);
    EXPECT_EQ(r.nodeName(), "e");
    EXPECT_EQ(r.readNode(), 15); // r
    EXPECT_EQ(r.readNode(), 0);
    EXPECT_FALSE(r.isFailed());
}

TEST_F(XMLReaderTest, parseElementMaySkipOrGatherWhatItStandsOn)
{
    // Elements whose content is text alone, reached through parse, skip and gather correctly too.
    std::vector<std::string> seen;
    // Filled from inside the callback; skipping and gathering both move the reader that parse is
    // walking with.
    std::string text;
    FnReader r([&](FnReader& self) {
        if (self.nodeType() != 1)
            return 1;
        seen.push_back(self.nodeName());
        if (self.nodeName() == "skip")
            self.skipElement();
        else if (self.nodeName() == "name")
            text = self.skipSignificantText();
        // After a skip or a gather the reader stands on that element's end tag, and 1 lets parse
        // move on from there. Seeing "last" at the end proves that no sibling was lost on the way.
        return 1;
    });
    ASSERT_TRUE(r.initForString("<r><skip>only text</skip><name> Lobby <!--x--> </name><skip><i/>t</skip><last/></r>"));
    // In the name element the text " Lobby " and the blank after the comment come back as "Lobby",
    // without white space at either end.
    EXPECT_EQ(r.parse(-1), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"r", "skip", "name", "skip", "last"}));
    EXPECT_EQ(text, "Lobby");
}

TEST_F(XMLReaderTest, skipSignificantTextJoinsTextAndBlankNodes)
{
    struct Case {
        const char* doc;
        const char* text;
    };
    // Gathering passes over comments, CDATA and processing instructions and ends at the first end
    // tag, even a child's: "x" and "y" are joined, but "z" comes after </i> and is left out. In
    // the first row one blank fewer remains between a and b than the raw pieces hold, two and not
    // three. An empty element gives an empty string.
    for (Case c : {Case{"<e>  a <!--c-->  <!--d-->b</e>", "a  b"}, Case{"<e>x<i>y</i>z</e>", "xy"},
                   Case{"<e>p<![CDATA[q]]><?pi r?>s</e>", "ps"}, Case{"<e/>", ""}}) {
        XMLReader r;
        ASSERT_TRUE(r.initForString(c.doc));
        ASSERT_EQ(r.readNode(), 1);
        EXPECT_EQ(r.skipSignificantText(), c.text) << c.doc;
    }
}

TEST_F(XMLReaderTest, skipSignificantTextOnATruncatedDocumentKeepsWhatItGathered)
{
    XMLReader r;
    // The document breaks off at the lone "<", so " two " never arrives as a node. The first piece
    // is still returned, which means that a caller has to ask readError to tell a partial text
    // from a whole one.
    ASSERT_TRUE(r.initForString("<r><e> part one <!--c--> two <"));
    ASSERT_EQ(r.readNode(), 1);
    ASSERT_EQ(r.readNode(), 1);
    EXPECT_EQ(r.skipSignificantText(), "part one");
    EXPECT_TRUE(r.readError());
}

// An attribute text and what each conversion makes of it. A field equal to the matching default
// below means that the conversion refused the text.
struct AttrCase {
    const char* text;
    int asInt;
    unsigned asUnsigned;
    unsigned long asU64;
    long asI64;
    bool asBool;
    float asFloat;
    double asDouble;
};

// Fallback values that no text in the table spells, so a default in a result cannot be mistaken
// for a converted number. The bool conversion has no such spare value and is always asked with
// true.
constexpr int DI = -77;
constexpr unsigned DU = 77;
constexpr unsigned long DU64 = 7777;
constexpr long DI64 = -7777;
constexpr float DF = -1.5f;
constexpr double DD = -2.5;

class XMLReaderAttributeTest : public XMLReaderTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(XMLReaderAttributeTest, convertsOrFallsBack)
{
    const AttrCase& c = GetParam();
    // The writer builds the document, so the attribute text is quoted and escaped by it and not by
    // hand.
    XMLWriter w;
    XMLStringOutput* out = nullptr;
    ASSERT_TRUE(w.initForString(&out));
    w.startElement("e");
    w.writeAttribute("v", c.text);
    w.endElement();
    // No endDocument follows, so the flush is what brings the buffered element into the string.
    w.flush();
    XMLReader r;
    ASSERT_TRUE(r.initForString(out->getString()));
    ASSERT_EQ(r.readNode(), 1);
    EXPECT_EQ(r.attributeValue("v", "none"), c.text);
    EXPECT_EQ(r.attributeValueAsInt("v", DI), c.asInt);
    EXPECT_EQ(r.attributeValueAsUnsigned("v", DU), c.asUnsigned);
    EXPECT_EQ(r.attributeValueAsUnsigned64("v", DU64), c.asU64);
    EXPECT_EQ(r.attributeValueAsInt64("v", DI64), c.asI64);
    // Times are read like signed 64-bit numbers and share their expected column.
    EXPECT_EQ(r.attributeValueAsTime("v", DI64), c.asI64);
    EXPECT_EQ(r.attributeValueAsBool("v", true), c.asBool);
    EXPECT_EQ(r.attributeValueAsFloat("v", DF), c.asFloat);
    EXPECT_EQ(r.attributeValueAsDouble("v", DD), c.asDouble);
    // An absent attribute gives every default.
    EXPECT_EQ(r.attributeValue("w", "none"), "none");
    // Absence is the one case in this test where the int conversion uses its default; for a
    // present attribute it gives some number, 0 for text such as "true".
    EXPECT_EQ(r.attributeValueAsInt("w", DI), DI);
    EXPECT_EQ(r.attributeValueAsUnsigned64("w", DU64), DU64);
    EXPECT_EQ(r.attributeValueAsDouble("w", DD), DD);
}

// The int form reads leading digits and keeps the low 32 bits: "42abc" is 42, 4294967295 is -1 and
// 4294967296, which is 2^32, is 0. The unsigned and 64-bit forms refuse trailing characters, a
// leading blank and values out of range, though signed 64-bit gives 0 for "" and "-". The float
// form falls back for 1e-40, which is below the smallest normal float, while double takes it.
INSTANTIATE_TEST_SUITE_P(
    Values, XMLReaderAttributeTest,
    ::testing::Values(
        AttrCase{"42abc", 42, DU, DU64, DI64, true, DF, DD}, AttrCase{"-5", -5, DU, DU64, -5, true, DF, -5.0},
        AttrCase{"4294967295", -1, 4294967295u, 4294967295ul, 4294967295l, true, 4294967295.0f, 4294967295.0},
        AttrCase{"4294967296", 0, DU, 4294967296ul, 4294967296l, true, 4294967296.0f, 4294967296.0},
        AttrCase{"18446744073709551615", -1, DU, ULONG_MAX, DI64, true, 18446744073709551615.0f,
                 18446744073709551615.0},
        AttrCase{"18446744073709551616", -1, DU, DU64, DI64, true, 18446744073709551616.0f, 18446744073709551616.0},
        AttrCase{"9223372036854775807", -1, DU, 9223372036854775807ul, LONG_MAX, true, 9223372036854775807.0f,
                 9223372036854775807.0},
        AttrCase{"-9223372036854775808", 0, DU, DU64, DI64, true, DF, -9223372036854775808.0},
        AttrCase{"-", 0, DU, DU64, 0, true, DF, DD}, AttrCase{"", 0, DU, DU64, 0, true, DF, DD},
        AttrCase{" 7", 7, DU, DU64, DI64, true, 7.0f, 7.0}, AttrCase{"2.5", 2, DU, DU64, DI64, true, 2.5f, 2.5},
        AttrCase{"0", 0, 0, 0, 0, true, DF, 0.0}, AttrCase{"1e-40", 1, DU, DU64, DI64, true, DF, 1e-40},
        AttrCase{"1.5 ", 1, DU, DU64, DI64, true, DF, DD}, AttrCase{"true", 0, DU, DU64, DI64, true, DF, DD},
        AttrCase{"off", 0, DU, DU64, DI64, false, DF, DD}, AttrCase{"on", 0, DU, DU64, DI64, true, DF, DD},
        AttrCase{"false", 0, DU, DU64, DI64, false, DF, DD}, AttrCase{"True", 0, DU, DU64, DI64, true, DF, DD}));

TEST_F(XMLReaderTest, boolDefaultIsKeptForOtherSpellings)
{
    XMLReader r;
    // Each default is the opposite of what a lenient reading of the text would give, so accepting
    // another letter case or "1" would change a result.
    ASSERT_TRUE(r.initForString("<e a='True' b='OFF' c='1'/>"));
    ASSERT_EQ(r.readNode(), 1);
    EXPECT_FALSE(r.attributeValueAsBool("a", false));
    EXPECT_TRUE(r.attributeValueAsBool("b", true));
    EXPECT_FALSE(r.attributeValueAsBool("c", false));
}

TEST_F(XMLReaderTest, attributesTakeTheirNamespaceOrTheElementsInDocumentOrder)
{
    XMLReader r;
    ASSERT_TRUE(
        r.initForString("<s:svg xmlns:s='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
                        "width='1' xlink:href='#a' xml:space='preserve' height='2'/>"));
    ASSERT_EQ(r.readNode(), 1);
    XMLName name;
    std::string qname;
    bool empty = false;
    // This form also gives the name as written, prefix included, beside the resolved one.
    r.readElementName(name, qname, empty);
    EXPECT_EQ(name, XMLName(Quark("svg"), XMLNamespaces::SVG));
    EXPECT_EQ(qname, "s:svg");
    EXPECT_TRUE(empty);
    EXPECT_EQ(r.prefix(), "s");
    // Six, because the two namespace declarations count as attributes along with width, href,
    // space and height.
    EXPECT_EQ(r.attributeCount(), 6);

    XMLAttributeMap attrs;
    XMLNamespaces::Registry prefixes;
    // Using up ns0 first shows below whether the counter survives readAttributes.
    EXPECT_EQ(prefixes.prefixForNS(Quark("urn:before")), "ns0");
    r.readAttributes(attrs, name, prefixes);
    ASSERT_EQ(attrs.size(), 6);
    // Listed in document order and compared by index, so a map that sorted its entries would fail.
    // The declarations themselves belong to the XMLNS namespace.
    std::vector<std::pair<XMLName, std::string>> want = {
        {XMLName(Quark("s"), XMLNamespaces::XMLNS), "http://www.w3.org/2000/svg"},
        {XMLName(Quark("xlink"), XMLNamespaces::XMLNS), "http://www.w3.org/1999/xlink"},
        {XMLName(Quark("width"), XMLNamespaces::SVG), "1"}, // unprefixed: the element's namespace
        {XMLName(Quark("href"), XMLNamespaces::XLINK), "#a"},
        {XMLName(Quark("space"), XMLNamespaces::XML), "preserve"},
        {XMLName(Quark("height"), XMLNamespaces::SVG), "2"},
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(attrs[i].name, want[i].first) << i << " " << attrs[i].name.name.str();
        EXPECT_EQ(attrs[i].value, want[i].second) << i;
    }
    // The registry now holds exactly the prefixes the attributes used; its counter goes on.
    EXPECT_EQ(prefixes.prefixForNS(XMLNamespaces::XLINK), "xlink");
    EXPECT_EQ(prefixes.prefixForNS(XMLNamespaces::XMLNS), "xmlns");
    EXPECT_EQ(prefixes.prefixForNS(XMLNamespaces::XML), "xml");
    // A fresh registry answers "svg" here. readAttributes has replaced the known prefixes with
    // those in use, and no attribute used one for SVG, so the next number after ns0 is generated.
    EXPECT_EQ(prefixes.prefixForNS(XMLNamespaces::SVG), "ns1");

    XMLAttributeMap again;
    XMLReader r2;
    ASSERT_TRUE(r2.initForString("<svg xmlns='http://www.w3.org/2000/svg' a='1'><g/></svg>"));
    ASSERT_EQ(r2.readNode(), 1);
    // One call for name, emptiness and attributes. The default namespace puts the unprefixed
    // attribute into SVG through its element, and the next readNode still reaches the child g.
    r2.readElement(name, empty, again);
    EXPECT_FALSE(empty);
    EXPECT_STREQ(again.get(XMLName(Quark("a"), XMLNamespaces::SVG)), "1");
    EXPECT_EQ(r2.readNode(), 1);
    EXPECT_EQ(r2.nodeName(), "g");
}

// libxml2 warns that the namespace name "DAV:" is not an absolute URI. The warning would come with
// each WebDAV answer, so the reader drops it from both the log and the message list.
TEST_F(XMLReaderTest, webdavResponseParsesQuietly)
{
    XMLLogCapture log;
    std::list<std::string> messages;
    std::vector<XMLName> names;
    FnReader r(
        [&](FnReader& self) {
            XMLName n;
            if (self.nodeType() == 1) {
                self.readElementName(n);
                names.push_back(n);
            }
            return 1;
        },
        0, &messages);
    ASSERT_TRUE(r.initForString("<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'><D:response><D:href>/a</D:href>"
                                "</D:response></D:multistatus>"));
    EXPECT_EQ(r.parse(-1), 0);
    EXPECT_FALSE(r.readError());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(messages.empty());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[2], XMLName(Quark("href"), XMLNamespaces::WEBDAV));
}

// An error level together with the text libxml2 passes as str1, here the namespace name, and what
// should come out in the log and in the message list.
struct ProtocolCase {
    int level;
    const char* str1;
    const char* log;     // "" when nothing is logged
    const char* message; // "" when nothing is listed
};

class XMLReaderProtocolTest : public XMLReaderTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(XMLReaderProtocolTest, logsAndListsByLevel)
{
    const ProtocolCase& c = GetParam();
    XMLLogCapture log;
    std::list<std::string> messages;
    // The reader is never initialised, as the callback needs only the object. With no input there
    // is no file name, hence the two blanks after "File" in the expected lines.
    XMLReader r(0, &messages);
    xmlError e = {};
    e.domain = XML_FROM_NAMESPACE;
    e.code = XML_WAR_NS_URI;
    e.level = static_cast<xmlErrorLevel>(c.level);
    // One of the two line ends is stripped and the other stays in the expected texts.
    e.message = const_cast<char*>("something odd\n\n");
    e.line = 4;
    // libxml2 carries the column of a parser error in int2.
    e.int2 = 9;
    e.str1 = const_cast<char*>(c.str1);
    XMLReader::structuredErrorCallback(&r, &e);
    EXPECT_EQ(log.lines().empty() ? std::string() : log.lines()[0], c.log);
    EXPECT_EQ(messages.empty() ? std::string() : messages.front(), c.message);
}

// No level gives DEBUG and no message, a warning gives INFO and "WARNING:", an error gives INFO
// and "ERROR:", and a fatal error gives WARN and "ERROR:". "DAV:" is passed over only as a
// warning; the same name in an error is reported like any other.
INSTANTIATE_TEST_SUITE_P(
    Levels, XMLReaderProtocolTest,
    ::testing::Values(
        ProtocolCase{XML_ERR_WARNING, "DAV:", "", ""}, // WebDAV's relative namespace name
        ProtocolCase{XML_ERR_NONE, "x", "DEBUG File  Line 4 Column 9 'something odd\n' (Domain 3 Code 99)", ""},
        ProtocolCase{XML_ERR_WARNING, "x", "INFO File  Line 4 Column 9 'something odd\n' (Domain 3 Code 99)",
                     "WARNING: line 4 column 9: something odd\n"},
        ProtocolCase{XML_ERR_ERROR, "DAV:", "INFO File  Line 4 Column 9 'something odd\n' (Domain 3 Code 99)",
                     "ERROR: line 4 column 9: something odd\n"},
        ProtocolCase{XML_ERR_FATAL, "x", "WARN File  Line 4 Column 9 'something odd\n' (Domain 3 Code 99)",
                     "ERROR: line 4 column 9: something odd\n"}));

TEST_F(XMLReaderTest, forgivenErrorsClearTheParserErrorNumber)
{
    // A real parser context, because forgiving an error means resetting errNo in the context the
    // error points to. Nothing is parsed with it, and all the cases share it.
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    ASSERT_NE(ctxt, nullptr);
    struct Case {
        int options;
        int domain;
        int code;
        const char* str1;
        const char* str2;
        bool forgiven;
    };
    // Each forgiven error stands beside near misses: another attribute, another prefix, the option
    // not set, or a different code of the same domain. Only the exact combination may be cleared,
    // since a cleared number lets the document count as well-formed.
    const Case cases[] = {
        {XMLReader::OPT_ALLOW_UNDECLARED_XLINK, XML_FROM_NAMESPACE, XML_NS_ERR_UNDEFINED_NAMESPACE, "xlink", "href",
         true},
        {XMLReader::OPT_ALLOW_UNDECLARED_XLINK, XML_FROM_NAMESPACE, XML_NS_ERR_UNDEFINED_NAMESPACE, "xlink", "role",
         false},
        {XMLReader::OPT_ALLOW_UNDECLARED_XLINK, XML_FROM_NAMESPACE, XML_NS_ERR_UNDEFINED_NAMESPACE, "xl", "href",
         false},
        {0, XML_FROM_NAMESPACE, XML_NS_ERR_UNDEFINED_NAMESPACE, "xlink", "href", false},
        {XMLReader::OPT_RECOVER, XML_FROM_DTD, XML_DTD_XMLID_VALUE, nullptr, nullptr, true},
        {0, XML_FROM_DTD, XML_DTD_XMLID_VALUE, nullptr, nullptr, false},
        {XMLReader::OPT_RECOVER, XML_FROM_DTD, XML_DTD_ID_REDEFINED, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        XMLReader r(c.options);
        xmlError e = {};
        e.domain = c.domain;
        e.code = c.code;
        e.level = XML_ERR_ERROR;
        e.str1 = const_cast<char*>(c.str1);
        e.str2 = const_cast<char*>(c.str2);
        e.ctxt = ctxt;
        // Set anew for each case, because a forgiven error in the round before leaves 0 here.
        ctxt->errNo = c.code;
        XMLReader::structuredErrorCallback(&r, &e);
        EXPECT_EQ(ctxt->errNo, c.forgiven ? 0 : c.code) << c.options << " " << c.code;
    }
    // A plain C object that no reader owns, so the test frees it.
    xmlFreeParserCtxt(ctxt);
}

TEST_F(XMLReaderTest, undeclaredXlinkPrefixIsForgivenOnlyWithItsOption)
{
    const std::string doc = "<svg xmlns='http://www.w3.org/2000/svg'><a xlink:href='#x'/><b/></svg>";
    std::list<std::string> messages;
    int rc = 99;
    auto nodes = parsedNodes(doc, XMLReader::OPT_ALLOW_UNDECLARED_XLINK, &rc);
    EXPECT_EQ(rc, 0);
    // Ending on the root's end tag shows that the parse went past the undeclared prefix instead of
    // stopping quietly at a.
    EXPECT_EQ(nodes.back(), "15:svg@0");

    FnReader strict([](FnReader&) { return 1; }, 0, &messages);
    ASSERT_TRUE(strict.initForString(doc));
    EXPECT_LT(strict.parse(-1), 0);
    EXPECT_TRUE(strict.readError());
    ASSERT_FALSE(messages.empty());
    // The column is the one right after the attribute: 40 characters of the svg tag and 18 up to
    // the closing quote make 58, so the parser stands at 59.
    EXPECT_EQ(messages.front(), "ERROR: line 1 column 59: Namespace prefix xlink for href on a is not defined");

    // Other undeclared prefixes stay errors.
    parsedNodes("<r><a foo:href='#x'/></r>", XMLReader::OPT_ALLOW_UNDECLARED_XLINK, &rc);
    // rc was 0 after the first parse, so a negative value can only come from this one.
    EXPECT_LT(rc, 0);
}

TEST_F(XMLReaderTest, xmlIdThatIsNoNCNameIsForgivenInRecoverMode)
{
    // An xml:id has to be an NCName, and "1bad" starts with a digit. libxml2 reports that as the
    // XML_DTD_XMLID_VALUE error from the callback test above, here raised by a real document.
    const std::string doc = "<r><a xml:id='1bad'/><b/></r>";
    int rc = 99;
    auto nodes = parsedNodes(doc, XMLReader::OPT_RECOVER, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(nodes.back(), "15:r@0");
    parsedNodes(doc, 0, &rc);
    EXPECT_LT(rc, 0);
}

TEST_F(XMLReaderTest, malformedDocumentReportsWhereItBroke)
{
    XMLLogCapture log;
    std::list<std::string> messages;
    FnReader r([](FnReader&) { return 1; }, 0, &messages);
    // The mismatch is on the second line: two blanks, <a> and </b> are 9 characters, which gives
    // column 10 in the message.
    ASSERT_TRUE(r.initForString("<r>\n  <a></b>\n</r>"));
    EXPECT_LT(r.parse(-1), 0);
    int line = 0, column = 0;
    EXPECT_TRUE(r.readError(&line, &column));
    EXPECT_EQ(line, 2);
    EXPECT_GT(column, 0);
    // The error is permanent. readNode keeps answering 0, the same as at a normal end, so only
    // readError tells the two apart.
    EXPECT_EQ(r.readNode(), 0); // stays failed
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "ERROR: line 2 column 10: Opening and ending tag mismatch: a line 2 and b");
    ASSERT_FALSE(log.at("WARN").empty());
    EXPECT_EQ(log.at("WARN")[0],
              "File  Line 2 Column 10 'Opening and ending tag mismatch: a line 2 and b' (Domain 1 Code 76)");
}

TEST_F(XMLReaderTest, fileInputNamesTheFileInMessagesAndResolvesAgainstIt)
{
    XMLLogCapture log;
    const std::string path = QOV_TEST_DATA "/xml/config.xml";
    // The input is opened before it is handed over, so a missing test file fails here and not as a
    // parse error later.
    auto in = std::make_unique<XMLFileInput>(path);
    ASSERT_TRUE(in->init(""));
    std::vector<std::string> sources;
    std::string name;
    int version = 0;
    FnReader r([&](FnReader& self) {
        // End tags and text also arrive here, and reading attributes makes sense only on a start
        // tag.
        if (self.nodeType() != 1)
            return 1;
        XMLName n;
        self.readElementName(n);
        EXPECT_EQ(n.ns, XMLNamespaces::QOVCONFIG);
        if (n.name == Quark("config"))
            version = self.attributeValueAsInt("version", 0);
        else if (n.name == Quark("source"))
            sources.push_back(self.attributeValue("uri", "") + " " +
                              std::to_string(self.attributeValueAsUnsigned("duration", 5)) + " " +
                              (self.attributeValueAsBool("enabled", false) ? "on" : "off"));
        else if (n.name == Quark("name"))
            name = self.skipSignificantText();
        return 1;
    });
    ASSERT_TRUE(r.init(std::move(in)));
    EXPECT_EQ(in, nullptr); // handed over
    EXPECT_EQ(r.parse(-1), 0);
    EXPECT_EQ(version, 3);
    EXPECT_EQ(sources, (std::vector<std::string>{"http://example.com/a.svg 10 on", "file:///srv/b.svg 5 off"}));
    EXPECT_EQ(name, "Lobby   screen");
    EXPECT_TRUE(log.lines().empty());

    XMLReader missing;
    // init accepts an input whose file cannot be opened; the failure appears with the first
    // readNode.
    ASSERT_TRUE(missing.init(std::make_unique<XMLFileInput>("/nonexistent/x.xml")));
    EXPECT_EQ(missing.readNode(), 0);
    EXPECT_TRUE(missing.readError());
}

TEST_F(XMLReaderTest, queriesOnTheCurrentNode)
{
    XMLReader r;
    ASSERT_TRUE(r.initForString("<r xml:base='http://h/d/'>\n<a k='v'>x<b>y</b></a></r>"));
    ASSERT_EQ(r.readNode(), 1);
    ASSERT_EQ(r.readNode(), 14); // the line break, significant by default
    ASSERT_EQ(r.readNode(), 1);
    EXPECT_EQ(r.readLineNumber(), 2);
    EXPECT_TRUE(r.hasAttribute());
    EXPECT_FALSE(r.isEmptyElement());
    EXPECT_FALSE(r.hasValue());
    // The base is inherited: xml:base stands on r, while the current node is its child a.
    EXPECT_EQ(r.baseUri(), "http://h/d/");
    EXPECT_NE(r.currentNodePtr(), nullptr);
    EXPECT_GT(r.byteConsumed(), 0);
    std::string s;
    // Fetching the inner markup, the outer markup or the joined text does not move the reader, so
    // the three can follow one another on the same element. Each call replaces the content of s.
    r.readInnerXml(s);
    EXPECT_EQ(s, "x<b>y</b>");
    r.readOuterXml(s);
    // The markup is written out anew from the tree, which is why the single quotes of the source
    // come back as double ones.
    EXPECT_EQ(s, "<a k=\"v\">x<b>y</b></a>");
    r.readString(s);
    EXPECT_EQ(s, "xy");
    // Now the current node is the attribute, and readValue gives its value instead of the
    // element's.
    EXPECT_TRUE(r.moveToNextAttribute());
    r.readValue(s);
    EXPECT_EQ(s, "v");
    EXPECT_STREQ(r.readValue(), "v");
    EXPECT_FALSE(r.moveToNextAttribute());
    // Reading on from an attribute continues with the element's first child, so looking at
    // attributes costs no content.
    ASSERT_EQ(r.readNode(), 3);
    EXPECT_STREQ(r.readValue(), "x");
    int line = 0, column = 0;
    EXPECT_GE(r.getParsePoint(line, column), 0);
    EXPECT_EQ(line, 2);
}

TEST_F(XMLReaderTest, encodingCanBeImposedOrTheDeclarationIgnored)
{
    // Latin-1 bytes without a declaration, read as the input's encoding says.
    auto latin = std::make_unique<XMLStringInput>("<t>caf\xe9</t>");
    // The encoding travels with the input; the reader passes it to the parser, which would
    // otherwise take the bytes as UTF-8 and reject e9.
    ASSERT_TRUE(latin->init("ISO-8859-1"));
    XMLReader r;
    ASSERT_TRUE(r.init(std::move(latin)));
    ASSERT_EQ(r.readNode(), 1);
    EXPECT_EQ(r.skipSignificantText(), "caf\xc3\xa9");

    // UTF-8 bytes under a wrong declaration.
    const std::string doc = "<?xml version='1.0' encoding='ISO-8859-1'?><t>caf\xc3\xa9</t>";
    // The cast gives both entries the type int, without which the braced list has no common
    // element type to deduce.
    for (int options : {0, int(XMLReader::OPT_IGNORE_ENCODING)}) {
        XMLReader d(options);
        ASSERT_TRUE(d.initForString(doc));
        ASSERT_EQ(d.readNode(), 1);
        // When the declaration is believed, c3 and a9 count as two Latin-1 characters and become
        // two bytes each, c3 83 and c2 a9. With the option the bytes are read as the UTF-8 they
        // are.
        EXPECT_EQ(d.skipSignificantText(), options ? "caf\xc3\xa9" : "caf\xc3\x83\xc2\xa9");
    }
}

TEST_F(XMLReaderTest, writtenDocumentReadsBackTheSame)
{
    XMLWriter w;
    XMLStringOutput* out = nullptr;
    ASSERT_TRUE(w.initForString(&out));
    w.startDocument("1.0", "UTF-8", XMLWriter::STANDALONE_OMIT);
    // An empty prefix makes SVG the default namespace, so image and text read back as SVG elements
    // although they are started without one.
    w.startElementNS("", "svg", "http://www.w3.org/2000/svg");
    w.declareNS("xlink", "http://www.w3.org/1999/xlink");
    w.startElement("image");
    w.writeAttribute("width", "100");
    // Holds the characters that need care in an attribute value: ampersand, angle brackets, both
    // kinds of quote and a letter outside ASCII.
    w.writeAttributeNS("xlink", "href", "", "a b&c<d>\"e'\xc3\xa9");
    w.endElement();
    w.writeElement("text", "  two\nlines & <more> ");
    // svg has no endElement call of its own; ending the document closes it.
    ASSERT_TRUE(w.endDocument());

    XMLReader r;
    ASSERT_TRUE(r.initForString(out->getString()));
    XMLName name;
    bool empty = false;
    XMLAttributeMap attrs;
    // The XML declaration is not a node, so the first one is already svg and the second is image.
    ASSERT_EQ(r.readNode(), 1);
    ASSERT_EQ(r.readNode(), 1);
    r.readElement(name, empty, attrs);
    EXPECT_EQ(name, XMLName(Quark("image"), XMLNamespaces::SVG));
    EXPECT_TRUE(empty);
    EXPECT_STREQ(attrs.get(XMLName(Quark("width"), XMLNamespaces::SVG)), "100");
    EXPECT_STREQ(attrs.get(XMLName(Quark("href"), XMLNamespaces::XLINK)), "a b&c<d>\"e'\xc3\xa9");
    ASSERT_EQ(r.readNode(), 1);
    std::string text;
    r.readString(text);
    EXPECT_EQ(text, "  two\nlines & <more> ");
}

TEST_F(XMLReaderTest, entityExpansionBombStaysSmall)
{
    // a0 is 16 bytes and each further entity names the one before it ten times, so a11 would
    // expand to 16 * 10^11 bytes from a document of little more than a kilobyte.
    std::string doc = "<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxxxxxxxx\">";
    for (int i = 1; i < 12; ++i) {
        std::string refs;
        for (int k = 0; k < 10; ++k)
            refs += "&a" + std::to_string(i - 1) + ";";
        doc += "<!ENTITY a" + std::to_string(i) + " \"" + refs + "\">";
    }
    doc += "]><r>&a11;</r>";
    for (int options : {0, int(XMLReader::OPT_RECOVER)}) {
        XMLReader r(options);
        ASSERT_TRUE(r.initForString(doc));
        size_t text = 0;
        for (int type; (type = r.readNode()) != 0;) {
            // Only text nodes are added up. Without OPT_RECOVER the reference is kept as it is and
            // its expansion does not arrive as text.
            if (type == 3) {
                std::string s;
                r.readString(s);
                text += s.size();
            }
        }
        EXPECT_LT(text, 1u << 20) << options; // 16 * 10^11 bytes if it were expanded
        if (options == XMLReader::OPT_RECOVER) {
            EXPECT_TRUE(r.readError()); // libxml2's amplification guard stops the expansion
        }
    }
}

TEST_F(XMLReaderTest, numberAttributesReadTheSameUnderADecimalCommaLocale)
{
    CommaLocale comma;
    QOV_REQUIRE_COMMA_LOCALE(comma);
    XMLReader r;
    ASSERT_TRUE(r.initForString("<e v='1.5' c='1,5'/>"));
    ASSERT_EQ(r.readNode(), 1);
    EXPECT_EQ(r.attributeValueAsDouble("v", -1), 1.5);
    EXPECT_EQ(r.attributeValueAsFloat("v", -1), 1.5f);
    // Under this locale a conversion that followed it would read "1,5" as one and a half. The
    // value has to be refused, just as "1.5" has to be accepted.
    EXPECT_EQ(r.attributeValueAsDouble("c", -1), -1);
}

TEST_F(XMLReaderTest, readerWarningsShowAPreSignedAddressWithoutItsSignature)
{
    // A string input that claims an address with credentials in its query. The reader takes the
    // address for its messages from baseURI, so no network is needed.
    class PresignedInput : public XMLStringInput {
    public:
        // The document is malformed on purpose, so that there is something to log.
        PresignedInput() : XMLStringInput("<a><b></a>") {}
        URI baseURI() override
        {
            return URI::fromString("https://h.example/doc.xml?X-Amz-Signature=0ddba11&access_token=tok3n");
        }
    };
    XMLLogCapture log;
    XMLReader r;
    ASSERT_TRUE(r.init(std::make_unique<PresignedInput>()));
    while (r.readNode() != 0) {
    }
    // Without at least one line the loop below would check nothing and pass.
    ASSERT_FALSE(log.lines().empty());
    for (const std::string& line : log.lines()) {
        // The host and path have to stay readable; only the secret parts of the query may go.
        EXPECT_NE(line.find("h.example/doc.xml"), std::string::npos) << line;
        EXPECT_EQ(line.find("0ddba11"), std::string::npos) << line;
        EXPECT_EQ(line.find("tok3n"), std::string::npos) << line;
    }
}

// Values the reader puts together from several pieces (entity references a non-substituting
// reader keeps) share one buffer of the reader's; each keeps its own text beside the plain ones.
TEST_F(XMLReaderTest, attributeValuesMadeOfEntityReferencesKeepTheirOwnText)
{
    const char* doc = "<!DOCTYPE r [<!ENTITY e \"v\"><!ENTITY f \"w\">]>"
                      "<r a='1&e;2' b='z' c='3&f;4' d='&amp;' xml:space='default'/>";
    for (int options : {0, int(XMLReader::OPT_RECOVER)}) {
        SCOPED_TRACE("options " + std::to_string(options));
        XMLReader r(options);
        ASSERT_TRUE(r.initForString(doc));
        int type;
        // Steps over the document type node to the start tag; the check for 0 ends the loop if the
        // parse fails before it.
        while ((type = r.readNode()) != 0 && type != 1) {
        }
        ASSERT_EQ(type, 1);
        XMLName name;
        bool empty = false;
        XMLAttributeMap attrs;
        r.readElement(name, empty, attrs);
        std::string got;
        for (const XMLAttributeMap::NV& e : attrs)
            got += e.name.name.str() + "=" + e.value + ";";
        // a is put together from "1", the entity's "v" and "2", and c in the same way from "3",
        // "w" and "4". If the shared buffer were not copied in between, a would show the later
        // text. The names are local ones, so xml:space appears as "space".
        EXPECT_EQ(got, "a=1v2;b=z;c=3w4;d=&;space=default;");
        EXPECT_EQ(attrs.poolUsed(), attrs.poolCapacity()); // one block of the exact size
    }
}

TEST_F(XMLReaderTest, manyEntityReferencesFailWithTheReadersError)
{
    // Builds one element holding the given number of references. The space is reserved up front,
    // with 8 bytes to cover the closing tag, because the string grows past a million characters.
    auto document = [](size_t refs, const char* ref) {
        std::string doc = "<!DOCTYPE r [<!ENTITY e \"x\">]><r>";
        doc.reserve(doc.size() + refs * strlen(ref) + 8);
        for (size_t i = 0; i < refs; ++i)
            doc += ref;
        return doc + "</r>";
    };
    // How many references, of which kind and under which options, and whether the reader has to
    // refuse the document.
    struct Case {
        size_t refs;
        const char* ref;
        int options;
        bool fails;
    } const cases[] = {
        {400000, "&e;", XMLReader::OPT_RECOVER, true},
        {XMLReader::MAX_ENTITY_REFERENCES + 1, "&e;", XMLReader::OPT_RECOVER, true},
        {XMLReader::MAX_ENTITY_REFERENCES - 10, "&e;", XMLReader::OPT_RECOVER, false},
        {400000, "&amp;", XMLReader::OPT_RECOVER, false}, // predefined: cheap, not counted
        {400000, "&#65;", XMLReader::OPT_RECOVER, false},
        {400000, "&e;", 0, false}, // no substitution: nothing to bound
    };
    // The limit is tested from both sides: one reference above it fails, ten below it passes. It
    // counts references to declared entities while they are being substituted, so character
    // references, &amp; and a reader that keeps its references get through with 400000.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refs) + c.ref + " options " + std::to_string(c.options));
        XMLLogCapture log;
        XMLReader r(c.options);
        ASSERT_TRUE(r.initForString(document(c.refs, c.ref)));
        while (r.readNode() != 0) {
        }
        EXPECT_EQ(r.readError(), c.fails);
        std::string logged;
        for (const std::string& line : log.lines())
            logged += line + "\n";
        // The log has to name the reason exactly when the read fails, which tells this refusal
        // from libxml2's own errors.
        EXPECT_EQ(logged.find("entity references; the document is refused") != std::string::npos, c.fails)
            << logged.substr(0, 500);
    }
}

} // namespace
