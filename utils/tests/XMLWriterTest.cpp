/*
 * Compares the exact text XMLWriter produces on string, file and prepared outputs, and lets
 * xmllint judge much of it for well-formedness. The table cases run their steps through written(),
 * which sets up a string writer, flushes it and returns the text. Other tests cover the failed
 * flag, a second init on the same writer and errors from the sink. xmllint is run as a command
 * through the shell, so it has to be installed for these tests to pass.
 */
#include "utils/XMLWriter.h"

#include "utils/XMLOutput.h"
#include "utils/XMLUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <unistd.h>

namespace {

// mkstemp() creates the file as well as the name, which keeps the name reserved. The caller has to
// unlink it.
std::string tempPath()
{
    char tmpl[] = "/tmp/qovxmlwriterXXXXXX";
    int fd = mkstemp(tmpl);
    close(fd);
    return tmpl;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// True when xmllint finds the file well-formed.
bool xmllintAccepts(const std::string& path)
{
    // The quotes suffice for names from tempPath(), which contain no quote. A missing xmllint also
    // gives a non-zero status and so counts as a refusal.
    std::string cmd = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    return system(cmd.c_str()) == 0;
}

bool xmllintAcceptsText(const std::string& text)
{
    std::string path = tempPath();
    // The temporary stream is closed at the end of the statement, before xmllint reads the file.
    std::ofstream(path, std::ios::binary) << text;
    bool ok = xmllintAccepts(path);
    unlink(path.c_str());
    return ok;
}

class XMLWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XMLUtils::init(); }

    // Runs the writing steps on a string writer and returns the text.
    std::string written(const std::function<void(XMLWriter&)>& steps)
    {
        XMLWriter w;
        XMLStringOutput* out = nullptr;
        EXPECT_TRUE(w.initForString(&out));
        steps(w);
        // Text can still sit in the writer's buffer, so the flush comes before getString(), and
        // both happen while w is alive.
        EXPECT_TRUE(w.flush());
        return out->getString();
    }
};

TEST_F(XMLWriterTest, writesATypicalRequestBodyThatXmllintAccepts)
{
    std::string text = written([](XMLWriter& w) {
        EXPECT_TRUE(w.startDocument("1.0", "utf-8", XMLWriter::STANDALONE_OMIT));
        EXPECT_TRUE(w.startElementNS("D", "propfind", "DAV:"));
        // The start tag is still open here, so the declaration lands in propfind. It comes out
        // before xmlns:D, which is written when the tag closes.
        EXPECT_TRUE(w.declareNS("q", "http://example.com/q"));
        // An empty namespace with a prefix writes the prefix and no new declaration, relying on
        // the one already in scope.
        EXPECT_TRUE(w.startElementNS("D", "prop", ""));
        EXPECT_TRUE(w.writeElementNS("q", "size", "", "12 < 13 & \"x\""));
        EXPECT_TRUE(w.writeFmtElementNS("D", "getetag", "", "%d-%s", 7, "a"));
        EXPECT_TRUE(w.startElement("empty"));
        EXPECT_TRUE(w.writeFmtAttribute("n", "%u", 3u));
        // Closes empty, prop and propfind in that order, then adds the final newline.
        EXPECT_TRUE(w.endDocument());
    });
    EXPECT_EQ(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<D:propfind xmlns:q=\"http://example.com/q\" xmlns:D=\"DAV:\"><D:prop>"
                    "<q:size>12 &lt; 13 &amp; &quot;x&quot;</q:size><D:getetag>7-a</D:getetag><empty n=\"3\"/></D:prop>"
                    "</D:propfind>\n");
    EXPECT_TRUE(xmllintAcceptsText(text));
}

struct Case {
    // Becomes the test's name, so it must be unique and made of letters, digits or underscores.
    const char* what;
    // The steps ignore return values; a step that fails shows up as wrong text.
    std::function<void(XMLWriter&)> steps;
    const char* text;
};

class XMLWriterCaseTest : public XMLWriterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(XMLWriterCaseTest, writes)
{
    std::string text = written(GetParam().steps);
    EXPECT_EQ(text, GetParam().text);
    EXPECT_TRUE(xmllintAcceptsText(text)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, XMLWriterCaseTest,
    ::testing::Values(
        Case{"nullContentIsAnEmptyElement", [](XMLWriter& w) { w.writeElement("a", nullptr); }, "<a/>"},
        Case{"emptyContentHasBothTags", [](XMLWriter& w) { w.writeElement("a", ""); }, "<a></a>"},
        Case{"defaultNamespaceOnElement", [](XMLWriter& w) { w.writeElementNS("", "a", "urn:x", "t"); },
             "<a xmlns=\"urn:x\">t</a>"},
        Case{"noPrefixNoNamespace",
             [](XMLWriter& w) {
                 w.startElementNS("", "a", "");
                 w.endElement();
             },
             "<a/>"},
        Case{"emptyPrefixDeclaresTheDefault",
             [](XMLWriter& w) {
                 w.startElement("a");
                 w.declareNS("", "urn:y");
                 w.endElement();
             },
             "<a xmlns=\"urn:y\"/>"},
        Case{"unknownStandaloneIsOmitted",
             [](XMLWriter& w) {
                 // The value 5 only leaves the standalone attribute out; the declaration is still
                 // written.
                 w.startDocument("1.0", "", 5);
                 w.writeElement("a", nullptr);
                 w.endDocument();
             },
             "<?xml version=\"1.0\"?>\n<a/>\n"},
        Case{"standaloneYes",
             [](XMLWriter& w) {
                 w.startDocument("1.0", "", XMLWriter::STANDALONE_YES);
                 w.writeElement("a", nullptr);
                 w.endDocument();
             },
             "<?xml version=\"1.0\" standalone=\"yes\"?>\n<a/>\n"},
        Case{"endDocumentClosesEveryOpenElement",
             [](XMLWriter& w) {
                 // An empty version comes out as 1.0 and an empty encoding is left out.
                 w.startDocument("", "", XMLWriter::STANDALONE_NO);
                 w.startElement("a");
                 w.startElement("b");
                 w.writeString("x");
                 w.endDocument();
             },
             "<?xml version=\"1.0\" standalone=\"no\"?>\n<a><b>x</b></a>\n"},
        Case{"attributesCommentsPICDATABase64",
             [](XMLWriter& w) {
                 w.startElement("r");
                 // The xmlns:xlink declaration is held back until the start tag closes, so it
                 // follows the later attribute s in the expected text.
                 w.writeAttributeNS("xlink", "href", "http://www.w3.org/1999/xlink", "#a");
                 w.startAttribute("s");
                 // Between startAttribute() and endAttribute() a string goes into the value, where
                 // & becomes &amp;.
                 w.writeString("1&2");
                 w.endAttribute();
                 w.writeComment("note");
                 w.writeFmtPI("app", "v=%d", 2);
                 w.writeFmtCDATA("<%s>", "raw");
                 // The second argument is the length in bytes: 5 bytes give 8 characters, the last
                 // one padding.
                 w.writeBase64("hello", 5);
                 // Raw text is not escaped, so this becomes a real element k.
                 w.writeFmtRaw("<%s/>", "k");
                 w.endElement();
             },
             "<r xlink:href=\"#a\" s=\"1&amp;2\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><!--note--><?app v=2?>"
             "<![CDATA[<raw>]]>aGVsbG8=<k/></r>"},
        Case{"indentation",
             [](XMLWriter& w) {
                 // Set before the first element. Each level is indented by one space, and the
                 // root's end tag is followed by a newline even without endDocument().
                 w.setIndent(true);
                 w.startElement("a");
                 w.writeElement("b", "1");
                 w.endElement();
             },
             "<a>\n <b>1</b>\n</a>\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

// The flag is sticky, so a caller can write a whole document and check once at the end.
TEST_F(XMLWriterTest, failedFlagStaysAfterALaterSuccess)
{
    XMLWriter w;
    ASSERT_TRUE(w.initForString(nullptr));
    EXPECT_FALSE(w.isFailed());
    EXPECT_FALSE(w.endElement()); // nothing open
    EXPECT_TRUE(w.isFailed());
    EXPECT_TRUE(w.writeElement("a", "b"));
    EXPECT_TRUE(w.isFailed());
}

TEST_F(XMLWriterTest, uninitialisedWriterRefusesEverything)
{
    XMLWriter w;
    EXPECT_FALSE(w.startElement("a"));
    EXPECT_TRUE(w.isFailed());
    XMLStringOutput notReady; // its own init never ran
    // notReady lives on the stack, so a refused init() must leave the ownership with the caller.
    EXPECT_FALSE(w.init(&notReady));
}

TEST_F(XMLWriterTest, fileWriterProducesAFileXmllintAccepts)
{
    std::string path = tempPath();
    {
        // The scope destroys the writer, which finishes the file before it is read back.
        XMLWriter w;
        ASSERT_TRUE(w.initForFile(path));
        w.startDocument("1.0", "UTF-8", XMLWriter::STANDALONE_OMIT);
        w.startElementNS("svg", "svg", "http://www.w3.org/2000/svg");
        w.writeAttribute("width", "10");
        w.writeElementNS("svg", "title", "", "caf\xc3\xa9");
        EXPECT_TRUE(w.endDocument());
        EXPECT_FALSE(w.isFailed());
    }
    EXPECT_EQ(slurp(path), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg:svg width=\"10\" "
                           "xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:title>caf\xc3\xa9</svg:title></svg:svg>\n");
    EXPECT_TRUE(xmllintAccepts(path));
    unlink(path.c_str());
    XMLWriter bad;
    // The missing directory is reported by the init itself, not by a later write.
    EXPECT_FALSE(bad.initForFile("/nonexistent/dir/out.xml"));
}

TEST_F(XMLWriterTest, aSecondInitFinishesTheFirstDocument)
{
    std::string first = tempPath();
    std::string second = tempPath();
    {
        XMLWriter w;
        ASSERT_TRUE(w.initForFile(first));
        w.startElement("a");
        w.writeAttribute("n", "1");
        // This must close element a, flush and let go of the first file. The check of that file
        // below runs while w is still alive, so nothing may wait for the destructor.
        ASSERT_TRUE(w.initForFile(second)); // the first document is still open
        w.startElement("b");
        EXPECT_TRUE(w.endDocument());
        // There is no trailing newline here, because endDocument() was not called for this
        // document; the second file, where it was, has one.
        EXPECT_EQ(slurp(first), "<a n=\"1\"/>") << "the buffered bytes reached the first file";
        XMLStringOutput* out = nullptr;
        ASSERT_TRUE(w.initForString(&out));
        w.startElement("c");
        EXPECT_TRUE(w.endDocument());
        EXPECT_EQ(out->getString(), "<c/>\n");
    }
    EXPECT_EQ(slurp(second), "<b/>\n");
    unlink(first.c_str());
    unlink(second.c_str());
}

TEST_F(XMLWriterTest, sinkErrorsReachTheWriter)
{
    XMLWriter w;
    // Linux lets /dev/full be opened, but writes to it fail for lack of space, so the init
    // succeeds and the error comes later.
    ASSERT_TRUE(w.initForFile("/dev/full"));
    w.startElement("a");
    // 1 << 17 is 131072 characters, far more than a buffer of a few kilobytes could hold back.
    w.writeString(std::string(1 << 17, 'x'));
    w.endElement();
    // The error may surface at the end of the document, at the flush or in the flag, depending on
    // buffering. The test only asks that not all three look good.
    EXPECT_FALSE(w.endDocument() && w.flush() && !w.isFailed());
    EXPECT_TRUE(w.isFailed());
}

TEST_F(XMLWriterTest, preparedOutputConvertsTheEncoding)
{
    XMLStringOutput* out = new XMLStringOutput();
    ASSERT_TRUE(out->init("ISO-8859-1"));
    XMLWriter w;
    ASSERT_TRUE(w.init(out)); // the writer owns it now
    w.startDocument("1.0", "ISO-8859-1", XMLWriter::STANDALONE_OMIT);
    // The caller passes UTF-8 whatever the output encoding is: the two bytes c3 a9 come out as the
    // single byte e9.
    w.writeElement("t", "caf\xc3\xa9");
    ASSERT_TRUE(w.endDocument());
    EXPECT_EQ(out->getString(), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<t>caf\xe9</t>\n");
    EXPECT_TRUE(xmllintAcceptsText(out->getString()));
}

TEST(XMLEncodingTest, namesTheTableAndNothingOutsideIt)
{
    EXPECT_STREQ(XMLEncoding::getName(0), "UTF-8");
    EXPECT_STREQ(XMLEncoding::getName(2), "UTF-16");
    EXPECT_STREQ(XMLEncoding::getName(4), "ISO-10646-UCS-4");
    EXPECT_STREQ(XMLEncoding::getName(6), "ISO-8859-1");
    EXPECT_STREQ(XMLEncoding::getName(14), "ISO-8859-9");
    EXPECT_STREQ(XMLEncoding::getName(16), "Shift_JIS");
    EXPECT_STREQ(XMLEncoding::getName(17), "EUC-JP");
    // 17 is the last index in the table, so 18 and -1 test the bounds on either side.
    EXPECT_EQ(XMLEncoding::getName(18), nullptr);
    EXPECT_EQ(XMLEncoding::getName(-1), nullptr);
}

} // namespace
