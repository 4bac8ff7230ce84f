/*
 * Checks the SAX reader against the text reader by running a table of documents through both and
 * comparing the transcripts, so the text reader serves as the expected result and few outputs are
 * written by hand. A second check looks for particular pieces in the SAX transcripts, because two
 * readers that agree prove little if a document never reaches the behaviour it is named for. The
 * remaining tests drive the reader directly through small handlers that count or record callbacks.
 * They cover what a transcript comparison does not state: stopping early, silence after a failure,
 * large line numbers, bounds on text and a null input.
 */
#include "utils/XMLSaxReader.h"

#include "utils/XMLInput.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"
#include "utils/tests/XMLFrontEndTranscript.h"
#include "utils/tests/XMLLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fixture holds no state of its own. It exists so that the suite's set-up runs before the
// first of these tests.
class XMLSaxReaderTest : public ::testing::Test {
protected:
    // GoogleTest calls this once for the whole suite, not once per test, so tests must not undo
    // what it sets up.
    static void SetUpTestSuite() { XMLUtils::init(); }
};

// A count of zero or less gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The text is a std::string rather than a C string because some documents carry zero bytes, as the
// UTF-16 one does; a C string would end at the first of them. Names go into failure traces and are
// also looked up by exact match, so two rows must not share one: the lookup would only find the
// first.
struct Document {
    const char* name;
    std::string text;
};

// Documents that reach every behaviour of the document reader: namespaces, entities, DTD
// defaults, xml:space, CDATA, comments, processing instructions, encodings, text across the
// pieces the parser is fed in, forgiven and unforgiven errors.
std::vector<Document> documents()
{
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">";
    // Spelling matters in these rows. The UTF-16 row passes its length, 10, since the literal has
    // embedded zeros: two bytes of byte order mark and four characters of two bytes. The bad
    // character row splits its literal because the b after \x01 would otherwise be read as another
    // hex digit. Rows that end in "then error" pair something forgiven with a later fatal fault,
    // to show which of the two is reported. Renaming a row that theTableReachesEachBehaviour looks
    // up breaks that test.
    std::vector<Document> d = {
        {"plain", svg + "<rect x=\"1\" y='2' width=\"3\"/><g id=\"a\"><circle r=\"4\"/></g></svg>"},
        {"declaration and generator", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- Generator: Tool 1.0 -->\n"
                                      "<!---->" + svg + "<!-- inside --></svg>\n<!-- after -->"},
        {"prefixes", "<a:root xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" b:x=\"1\" y=\"2\"><b:child a:z=\"3\"/>"
                     "<child xmlns=\"urn:c\" q=\"4\"/><a:root xmlns:a=\"urn:a\"/><c xmlns=\"\"/></a:root>"},
        {"xml prefix", "<r xmlns:xml=\"http://www.w3.org/XML/1998/namespace\" xml:lang=\"en\" xml:base=\"b/\"/>"},
        {"undeclared xlink", "<svg xmlns=\"http://www.w3.org/2000/svg\"><image xlink:href=\"i.png\"/>"
                             "<use xlink:href=\"#a\" x=\"1\"/></svg>"},
        {"undeclared xlink then error", "<svg><image xlink:href=\"i.png\"/>\n<g></svg>"},
        {"undeclared element prefix", "<svg><p:g/></svg>"},
        {"undeclared other attribute prefix", "<svg><g p:q=\"1\"/></svg>"},
        {"text and whitespace", svg + "\n  <text x=\"1\">  Hello &amp; caf\xc3\xa9 &#x41;&#66; </text>\n"
                                      "<desc>   </desc><g>  \n\t </g></svg>"},
        {"xml:space", "<svg xml:space=\"preserve\"><g> </g><g xml:space=\"default\"> <t> </t>"
                      "<u xml:space=\"other\"> </u><v xml:space=\"preserve\"> </v></g></svg>"},
        {"cdata", "<svg><script><![CDATA[a < b]]></script><script>\n<![CDATA[x]]><![CDATA[]]>y<![CDATA[ ]]></script>"
                  "<style><![CDATA[]]>  </style><text><![CDATA[ ]]></text></svg>"},
        {"comments and pis split text", "<svg><text>a<!--c-->b<?pi data?>c</text><g> <!--x--> </g>"
                                        "<text> <?p?>d</text></svg>"},
        {"internal entities", "<!DOCTYPE svg [\n<!ENTITY t \"text &#38;amp; more\">\n"
                              "<!ENTITY e \"<g id='in'>x<h/></g>tail\">\n<!-- dtd comment -->\n<?dtd pi?>\n]>\n"
                              "<svg a=\"&t;\">&t;&e;<k>&e;&e;</k>&t;</svg>"},
        {"entity with comment and newlines", "<!DOCTYPE r [<!ENTITY e \"\n<!--ec-->\n<i>\n</i>\n\">]>"
                                             "<r>\n&e;\n<script>&e;</script></r>"},
        {"dtd defaults", "<!DOCTYPE svg [\n<!ATTLIST svg xmlns CDATA #FIXED \"http://www.w3.org/2000/svg\" "
                         "version CDATA \"1.1\">\n<!ATTLIST text xml:space (default|preserve) \"preserve\" "
                         "fill CDATA \"red\">\n<!ATTLIST g xmlns:l CDATA \"urn:l\" l:k CDATA \"v\">]>\n"
                         "<svg><text> </text><text fill=\"blue\" xml:space=\"default\"> </text><g/></svg>"},
        {"dtd id", "<!DOCTYPE r [<!ATTLIST e i ID #IMPLIED>]><r><e i=\"a\"/><e i=\"b\"/></r>"},
        {"dtd id twice", "<!DOCTYPE r [<!ATTLIST e i ID #IMPLIED>\n<!ATTLIST p:f p:j ID #IMPLIED>]>"
                         "<r xmlns:p=\"urn:p\"><e i=\"a\"/><e i=\"a\"/>\n<p:f p:j=\"a\"/><e i=\"\"/><e i=\"\"/></r>"},
        {"xml:id twice", "<svg><g xml:id=\"h\"/>" + repeat("<rect/>\n", 200) + "<g xml:id=\"h\"><g xml:id=\"h\"/></g></svg>"},
        {"xml:id in an entity, then again", "<!DOCTYPE svg [<!ENTITY e \"<g xml:id='k'/><g xml:id='1k'/>\">]>"
                                            "<svg>&e;&e;<g xml:id=\"k\"/></svg>"},
        {"xml:id twice then error", "<svg><g xml:id=\"h\"/>\n<g xml:id=\"h\"/>\n<!-- a -- b --></svg>"},
        {"xml:id not a name", "<svg><g xml:id=\"1bad\"/><g xml:id=\"good\"/></svg>"},
        {"xml:id not a name then error", "<svg><g xml:id=\"1bad\"/>\n<g x=\"1\" x=\"2\"/></svg>"},
        {"undeclared entity with external subset", "<!DOCTYPE svg SYSTEM \"none.dtd\"><svg>a&undeclared;b</svg>"},
        {"undeclared entity", "<svg>a&undeclared;b</svg>"},
        {"attribute normalisation", "<svg a=\"x\ny\tz\" b=\"&lt;&amp;&#10;\" c=\"\" d='\"'/>"},
        {"latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg t=\"caf\xe9\">\xe9t\xe9</svg>"},
        {"bom", "\xef\xbb\xbf<svg>x</svg>"},
        {"utf-16", std::string("\xff\xfe<\0s\0/\0>\0", 10)},
        {"unclosed", svg + "<g>"},
        {"mismatched", svg + "<g></h></svg>"},
        {"second root", "<svg/><svg/>"},
        {"garbage after root", "<svg/>\n junk"},
        {"duplicate attribute", "<svg><g x=\"1\" x=\"2\"/></svg>"},
        {"empty", ""},
        {"only whitespace", "  \n"},
        {"not xml", "hello"},
        {"truncated in a tag", svg + "<rect x=\"1"},
        {"bad character", std::string("<svg>a\x01" "b</svg>")},
        {"long text across pieces", "<svg><text>" + repeat("0123456789 &amp; ", 400) + "</text><script>" +
                                        repeat("x", 5000) + "<![CDATA[" + repeat("y", 3000) + "]]></script></svg>"},
        {"many elements across pieces", svg + repeat("<g id=\"g\" transform=\"translate(1,2)\">\n <rect x=\"1\" "
                                                     "y=\"2\"/>\n <text>Item &amp; x</text>\n</g>\n",
                                                     300) + "</svg>"},
        {"error late", svg + repeat("<rect x=\"1\"/>\n", 800) + "<g></svg>"},
        {"entity references past the limit",
         "<!DOCTYPE r [<!ENTITY e \"x\">]><r>" + repeat("&e;", 100001) + "</r>"},
        {"nested entities", "<!DOCTYPE r [<!ENTITY a \"1\"><!ENTITY b \"&a;&a;\"><!ENTITY c \"&b;<i>&b;</i>\">]>"
                            "<r>&c;&c;<j v=\"&b;\"/></r>"},
        {"recursive entity", "<!DOCTYPE r [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><r>&a;</r>"},
        {"deep but allowed", repeat("<g>", 200) + "x" + repeat("</g>", 200)},
        {"too deep", "<r>\n" + repeat("<g>", 300) + "x" + repeat("</g>", 300) + "</r>"},
    };
    return d;
}

TEST_F(XMLSaxReaderTest, reportsWhatTheTextReaderReportsForEveryDocumentAndOption)
{
    // Each set adds to the one before, so a document with an undeclared xlink prefix is compared
    // both with and without the allowance.
    const int optionSets[] = {0, XMLReader::OPT_ALLOW_UNDECLARED_XLINK,
                              XMLReader::OPT_ALLOW_UNDECLARED_XLINK | XMLReader::OPT_IGNORE_ENCODING};
    for (const Document& d : documents()) {
        for (int options : optionSets) {
            SCOPED_TRACE(std::string(d.name) + " options " + std::to_string(options));
            std::string expected = qovtest::readerTranscript(d.text, options);
            EXPECT_EQ(qovtest::saxTranscript(d.text, options), expected);
        }
    }
}

// An encoding the input names (a resource's character set) against the document's declaration.
TEST_F(XMLSaxReaderTest, anInputsEncodingIsObeyedAsTheTextReaderObeysIt)
{
    // The same accented letter is written as the single byte e9 (Latin-1) or the pair c3 a9
    // (UTF-8), with a declaration that is missing or contradicts the bytes. The second text
    // declares UTF-8 but holds Latin-1 bytes; the third is the reverse.
    const std::string texts[] = {
        "<svg t=\"caf\xe9\">\xe9t\xe9</svg>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><svg t=\"caf\xe9\">\xe9t\xe9</svg>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg t=\"caf\xc3\xa9\">x</svg>",
        "<svg t=\"caf\xc3\xa9\">x</svg>",
    };
    const char* encodings[] = {"", "ISO-8859-1", "UTF-8", "windows-1252", "no-such-encoding"};
    // The cast gives both elements of the braced list the type int, since a range-for over such a
    // list needs a single type.
    for (const std::string& text : texts)
        for (const char* encoding : encodings)
            for (int options : {int(XMLReader::OPT_ALLOW_UNDECLARED_XLINK),
                                XMLReader::OPT_ALLOW_UNDECLARED_XLINK | XMLReader::OPT_IGNORE_ENCODING}) {
                SCOPED_TRACE(text + " as " + encoding + " options " + std::to_string(options));
                EXPECT_EQ(qovtest::saxTranscript(text, options, encoding),
                          qovtest::readerTranscript(text, options, encoding));
            }
    // An absolute check beside the relative ones, which would also pass if both readers failed
    // alike: byte e9 read as ISO-8859-1 must come out as the UTF-8 pair c3 a9.
    EXPECT_NE(qovtest::saxTranscript(texts[0], 0, "ISO-8859-1").find("caf\xc3\xa9"), std::string::npos);
}

// The comparison above holds only if the documents reach what it claims to compare.
TEST_F(XMLSaxReaderTest, theTableReachesEachBehaviour)
{
    // Rebuilds the table for each lookup and returns an empty string for an unknown name. A check
    // that something is absent would then pass by accident, so pair it with one that needs a
    // match, as the two xml:space checks do.
    auto sax = [](const char* name) {
        for (const Document& d : documents())
            if (std::string(d.name) == name)
                return qovtest::saxTranscript(d.text, XMLReader::OPT_ALLOW_UNDECLARED_XLINK);
        return std::string();
    };
    // An attribute without a prefix is expected in its element's namespace, here the SVG one, not
    // in no namespace.
    EXPECT_NE(sax("plain").find("<{http://www.w3.org/2000/svg}rect@1 {http://www.w3.org/2000/svg}x=\"1\""),
              std::string::npos);
    // With the option set, the undeclared prefix stays as part of the attribute's name and the
    // namespace is the element's.
    EXPECT_NE(sax("undeclared xlink").find("{http://www.w3.org/2000/svg}xlink:href=\"i.png\""), std::string::npos);
    EXPECT_NE(sax("xml:space").find("text14@1 \" \""), std::string::npos);
    EXPECT_EQ(sax("xml:space").find("text13@"), std::string::npos); // blank text is always significant
    EXPECT_NE(sax("cdata").find("text4@1 \"a < b\""), std::string::npos);
    EXPECT_NE(sax("internal entities").find("<{}g@0 {}id=\"in\">"), std::string::npos);
    // The svg tag in this row has no attributes at all: both the version and the namespace it is
    // reported in come from the DTD's defaults.
    EXPECT_NE(sax("dtd defaults").find("{http://www.w3.org/2000/svg}version=\"1.1\""), std::string::npos);
    EXPECT_NE(sax("xml:id not a name").find("is not an NCName"), std::string::npos);
    // With an external subset the entity might be declared there, so XML does not make the
    // reference a fatal error, and it is reported as a node of its own.
    EXPECT_NE(sax("undeclared entity with external subset").find("node5"), std::string::npos);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the transcript begins with the failure.
    EXPECT_EQ(sax("unclosed").rfind("failed at", 0), 0u);
    EXPECT_EQ(sax("entity references past the limit").rfind("failed at", 0), 0u);
    EXPECT_EQ(sax("too deep").rfind("failed at", 0), 0u);
    EXPECT_EQ(sax("xml:id not a name then error"), "failed at 1:22\n"); // the forgiven error's place
    EXPECT_NE(sax("latin-1").find("caf\xc3\xa9"), std::string::npos);
}

// Counts callbacks and asks for a stop at the third element.
class StopAt : public XMLSaxReader::Handler {
public:
    // Returning false stops the read. The count goes up first, so the refused element is included:
    // calls one and two return true, and the third makes it 3 and returns false.
    bool startElement(XMLSaxReader&, const XMLName&, long) override { return ++elements < 3; }
    void endElement() override {}
    void text(int, const char*, size_t, long) override { ++texts; }
    void comment(const char*) override {}
    int elements = 0;
    int texts = 0;
};

TEST_F(XMLSaxReaderTest, aHandlerStopsTheReadWithoutAnError)
{
    XMLSaxReader reader;
    StopAt handler;
    // The elements a and b pass, t is the one text, and c is refused, so d, u and e are never
    // handed out. A stopped read still returns true from parse; isStopped tells it apart from a
    // complete one.
    ASSERT_TRUE(reader.parse(std::make_unique<XMLStringInput>("<a><b/>t<c/><d/>u<e/></a>"), handler));
    EXPECT_EQ(handler.elements, 3);
    EXPECT_EQ(handler.texts, 1);
    EXPECT_TRUE(reader.isStopped());
    EXPECT_FALSE(reader.readError());
}

// As the text reader, which stops at a failing piece: no node is handed out past the first
// error that fails the read, though libxml2 goes on in recover mode.
TEST_F(XMLSaxReaderTest, noNodeIsHandedOutAfterTheReadFails)
{
    // Each fault comes after svg and g, which are the two elements allowed, and before two rect
    // elements that would take the count to three or more if anything leaked through.
    for (const std::string& error : {std::string("</h>"), std::string("<p:q/>"), std::string("<g a='1' a='2'/>")}) {
        SCOPED_TRACE(error);
        XMLSaxReader reader;
        StopAt handler; // stops at the third element, which must never come
        // parse returns true here although the document is broken: its result does not say whether
        // the read succeeded, so callers must ask readError.
        ASSERT_TRUE(reader.parse(std::make_unique<XMLStringInput>("<svg><g>" + error + "<rect/><rect/></g></svg>"),
                                 handler));
        EXPECT_LE(handler.elements, 2);
        EXPECT_FALSE(reader.isStopped());
        EXPECT_TRUE(reader.readError());
    }
}

TEST_F(XMLSaxReaderTest, linesPastTheTreesShortFieldAreTheRealOnes)
{
    std::string text = "<svg>" + repeat("\n", 70000) + "<g/>" + repeat("\n", 10) + "<script>x</script></svg>";
    std::string out = qovtest::saxTranscript(text, 0);
    EXPECT_NE(out.find("<{}g@70001>"), std::string::npos) << out;
    EXPECT_NE(out.find("text3@70011 \"x\""), std::string::npos) << out;
}

// Records element names with their attributes and the size and start of each text node.
class Outline : public XMLSaxReader::Handler {
public:
    bool startElement(XMLSaxReader& reader, const XMLName& name, long) override
    {
        XMLAttributeMap attributes;
        // Attributes are not passed to the callback; the handler asks the reader for them while
        // the element is being started.
        reader.readAttributes(attributes, name);
        out += "<" + std::string(name.name.c_str()) + qovtest::describeAttributes(attributes) + ">";
        return true;
    }
    void endElement() override {}
    void text(int, const char* value, size_t length, long) override
    {
        // Writes the length in bytes and at most the first three bytes, so huge nodes stay
        // comparable: "after ab" gives [8 aft] and "z" gives [1 z].
        out += "[" + std::to_string(length) + " " + std::string(value, std::min<size_t>(length, 3)) + "]";
    }
    void comment(const char*) override {}
    std::string out;
};

// Text that a hostile author makes with entities (or writes out): a text node past the node
// bound, and all text past the document's bound with the entities expanded, are left out with
// one warning each; every element is still read, attributes keep their entities, and the read
// does not fail.
TEST_F(XMLSaxReaderTest, textPastItsBoundsIsLeftOutAndTheElementsStay)
{
    // Taken from the reader's own constants, so the documents below scale if the bounds change.
    const size_t node = XMLReader::MAX_TEXT_NODE_BYTES, document = XMLReader::MAX_DOCUMENT_TEXT_BYTES;
    const std::string k = std::string(1000, 'k');
    const std::string dtd = "<!DOCTYPE svg [<!ENTITY k \"" + k + "\"><!ENTITY s \"ab\">]>";
    // Nodes of 60 % of the node bound: the document's bound falls inside the node that passes it.
    const int perNode = static_cast<int>(node * 6 / 10 / 1000);
    // The number of whole nodes that stay within the document's bound. If the bounds were 10000
    // and 20000 bytes, perNode would be 6, a node 6000 bytes, and three nodes would fit; the
    // fourth would reach 24000.
    const int fitting = static_cast<int>(document / (perNode * 1000));
    std::string many;
    // Two nodes more than fit: the first passes the bound and the second shows that text stays
    // left out afterwards. Neither is too long for a single node, so only the document's bound can
    // apply.
    for (int i = 0; i < fitting + 2; ++i)
        many += "<text>" + repeat("&k;", perNode) + "</text>";
    std::string fits;
    for (int i = 0; i < fitting; ++i)
        fits += "<text>[" + std::to_string(perNode * 1000) + " kkk]";
    // The outline is the exact record expected from the handler, where a text that was left out
    // simply has no bracket after its tag. The warning is a fragment to be found in the single
    // message. Dividing the node bound by 1000 and adding one gives enough references to pass it
    // whatever the remainder.
    struct Case {
        const char* name;
        std::string text, outline, warning;
    } cases[] = {
        {"one node of entity references",
         dtd + "<svg><text>" + repeat("&k;", static_cast<int>(node / 1000 + 1)) +
             "</text><rect/><text>after &s;</text></svg>",
         "<svg><text><rect><text>[8 aft]", "a text at line 1 holds more than"},
        {"one node written out", "<svg><script>" + std::string(node + 1, 'y') + "</script><g>z</g></svg>",
         "<svg><script><g>[1 z]", "a text at line 1 holds more than"},
        {"the node before an element with entities in its attributes",
         dtd + "<svg><text>" + repeat("&k;", static_cast<int>(node / 1000 + 1)) +
             "<tspan a=\"&s;&k;\">x</tspan></text></svg>",
         "<svg><text><tspan {}a=\"ab" + k + "\">[1 x]", "a text at line 1 holds more than"},
        {"the document's text", dtd + "<svg>" + many + "<rect/><text>after</text></svg>",
         "<svg>" + fits + "<text><text><rect><text>", "the text of the document passes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created afresh for each case and before the reader, so the count below covers this
        // document's warnings alone.
        XMLLogCapture log;
        XMLSaxReader reader(XMLReader::OPT_ALLOW_UNDECLARED_XLINK);
        Outline handler;
        ASSERT_TRUE(reader.parse(std::make_unique<XMLStringInput>(c.text), handler));
        EXPECT_FALSE(reader.readError());
        EXPECT_EQ(handler.out, c.outline);
        std::vector<std::string> warnings = log.at("WARN");
        // An assertion rather than an expectation, because the next line indexes the first
        // warning. In the last case three texts are left out, the short "after" among them, and
        // there is still one message.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
    }
}

TEST_F(XMLSaxReaderTest, aMissingInputIsRefused)
{
    XMLSaxReader reader;
    StopAt handler;
    // The one case here where parse itself returns false. readError is set as well, so a caller
    // who checks only that also sees the failure.
    EXPECT_FALSE(reader.parse(nullptr, handler));
    EXPECT_TRUE(reader.readError());
}

} // namespace
