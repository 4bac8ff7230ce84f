/*
 * Checks that a parse does not open an external DTD or entity file, and that libxml2 errors become
 * log lines with the right level and suffix. The refusal tests hand their input to read(), which
 * watches the fixture files with inotify, captures the log, runs the parse and returns what it saw
 * as an Outcome. watchSeesOpens shows that the watch does notice an open, so a count of zero
 * elsewhere has meaning. The suite calls XMLUtils::init() once before its tests, and the entity
 * loader this puts in place belongs to the whole process.
 */
#include "utils/XMLUtils.h"

#include "utils/URI.h"
#include "utils/XMLInput.h"
#include "utils/XMLReader.h"
#include "utils/XMLWriter.h"
#include "utils/tests/XMLLogCapture.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

namespace {

const std::string DATA = QOV_TEST_DATA "/xml/";

// Counts the times the watched files are opened while it lives.
class OpenWatch {
public:
    // Non-blocking, because in a passing test no event ever comes and a blocking read() in
    // events() would hang.
    explicit OpenWatch(std::initializer_list<std::string> paths) : m_fd(inotify_init1(IN_NONBLOCK))
    {
        // IN_ACCESS reports reads as well, so one open can give several events. Compare the count
        // with zero, not with a number of opens.
        for (const std::string& p : paths)
            inotify_add_watch(m_fd, p.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { close(m_fd); }
    bool valid() const { return m_fd >= 0; }
    // Empties the queue, so a second call counts just the events since the first.
    int events()
    {
        int n = 0;
        // The buffer is read through inotify_event pointers and needs their alignment.
        alignas(struct inotify_event) char buf[4096];
        ssize_t r;
        // An empty queue makes read() return -1, which ends the loop. Records vary in size: each
        // header is followed by len bytes of name, so the step must add both.
        while ((r = read(m_fd, buf, sizeof buf)) > 0)
            for (char* p = buf; p < buf + r;
                 p += sizeof(struct inotify_event) + reinterpret_cast<struct inotify_event*>(p)->len)
                ++n;
        return n;
    }

private:
    int m_fd;
};

class XMLUtilsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { XMLUtils::init(); }

    struct Outcome {
        int parse;
        std::string leak; // the attribute the refused DTD would have defaulted
        std::vector<std::string> warnings;
        int opens;
    };

    // Takes over an input that the caller has already initialised. The watch and the log capture
    // must exist before the parse, and both are read before they go out of scope.
    static Outcome read(std::unique_ptr<XMLInput> input, int options)
    {
        OpenWatch watch({DATA + "secret.dtd", DATA + "secret.ent"});
        EXPECT_TRUE(watch.valid());
        XMLLogCapture log;
        Outcome o;
        class Reader : public XMLReader {
        public:
            Reader(int options, std::string* leak) : XMLReader(options), m_leak(leak) {}
            int parseElement() override
            {
                // The attribute can reach r through the DTD's ATTLIST default, so an empty leak
                // means that the DTD had no effect.
                if (nodeType() == 1 && nodeName() == "r")
                    *m_leak = attributeValue("leak", "");
                return 1;
            }
            std::string* m_leak;
        } r(options, &o.leak);
        EXPECT_TRUE(r.init(std::move(input)));
        o.parse = r.parse(-1);
        o.warnings = log.at("WARN");
        o.opens = watch.events();
        return o;
    }
};

TEST_F(XMLUtilsTest, watchSeesOpens)
{
    // The check below is only worth something if opening a watched file is seen. The watch is on
    // a file of its own: the tests run in parallel, and the others would count an open of the fixture.
    char dir[] = "/tmp/qov-xmlwatch-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string copy = std::string(dir) + "/secret.dtd";
    // The temporary stream closes at the end of this statement, so the file is complete and its
    // own writing is over before the watch starts.
    std::ofstream(copy, std::ios::binary) << "<!ATTLIST r leak CDATA \"leaked\">\n";
    {
        OpenWatch watch({copy});
        ASSERT_TRUE(watch.valid());
        XMLFileInput in(copy);
        ASSERT_TRUE(in.init(""));
        EXPECT_GT(watch.events(), 0);
    }
    unlink(copy.c_str());
    rmdir(dir);
}

TEST_F(XMLUtilsTest, externalDtdNamedAsSystemIdIsNeverRead)
{
    // With options 0 the refusal is silent; with the recovering options the loader is asked once
    // and warns once.
    for (int options : {0, XMLReader::OPT_RECOVER | XMLReader::OPT_ALLOW_UNDECLARED_XLINK}) {
        auto in = std::make_unique<XMLFileInput>(DATA + "doctype-system.xml");
        ASSERT_TRUE(in->init(""));
        Outcome o = read(std::move(in), options);
        EXPECT_EQ(o.parse, 0);
        EXPECT_EQ(o.leak, "");
        EXPECT_EQ(o.opens, 0);
        if (options == 0) {
            EXPECT_TRUE(o.warnings.empty()); // configuration readers do not even ask for it
        } else {
            ASSERT_EQ(o.warnings.size(), 1u);
            // The message gives the DTD as a URI, so the plain path is converted before the
            // comparison.
            EXPECT_EQ(o.warnings[0],
                      "Attempt to load external entity thwarted: " + URI::fromFileName(DATA + "secret.dtd").toString());
        }
    }
}

TEST_F(XMLUtilsTest, absoluteSystemIdInAStringDocumentIsNeverRead)
{
    // A document from a string has no file name to resolve a relative system id against, so the
    // path is absolute.
    const std::string doc = "<!DOCTYPE r SYSTEM \"" + DATA + "secret.dtd\"><r/>";
    Outcome o = read(std::make_unique<XMLStringInput>(doc), XMLReader::OPT_RECOVER);
    EXPECT_EQ(o.parse, 0);
    EXPECT_EQ(o.leak, "");
    EXPECT_EQ(o.opens, 0);
    ASSERT_EQ(o.warnings.size(), 1u);
    EXPECT_NE(o.warnings[0].find("secret.dtd"), std::string::npos);
}

TEST_F(XMLUtilsTest, externalParameterEntityIsNeverRead)
{
    // The cast gives both items the type int; a braced list in a range-for cannot mix types.
    for (int options : {0, int(XMLReader::OPT_RECOVER)}) {
        auto in = std::make_unique<XMLFileInput>(DATA + "parameter-entity.xml");
        ASSERT_TRUE(in->init(""));
        Outcome o = read(std::move(in), options);
        EXPECT_EQ(o.leak, "");
        EXPECT_EQ(o.opens, 0);
        if (options == 0) {
            EXPECT_EQ(o.parse, 0);
            EXPECT_TRUE(o.warnings.empty());
        } else {
            int thwarted = 0;
            // Counts the lines that begin with the refusal text and also name the entity file.
            // Other warnings may appear beside it when recovering.
            for (const std::string& w : o.warnings)
                thwarted += w.rfind("Attempt to load external entity thwarted: ", 0) == 0 &&
                            w.find("secret.ent") != std::string::npos;
            EXPECT_EQ(thwarted, 1);
        }
    }
}

TEST_F(XMLUtilsTest, loaderRefusesEvenWithoutAParserContext)
{
    XMLLogCapture log;
    EXPECT_EQ(xmlGetExternalEntityLoader(), &XMLUtils::xmlNullExternalEntityLoader);
    EXPECT_EQ(XMLUtils::xmlNullExternalEntityLoader((DATA + "secret.dtd").c_str(), nullptr, nullptr), nullptr);
    EXPECT_EQ(XMLUtils::xmlNullExternalEntityLoader(nullptr, nullptr, nullptr), nullptr);
    // Two refusals leave one warning between them: a null URL has no name to report.
    EXPECT_EQ(log.at("WARN").size(), 1u);
}

struct ErrorCase {
    int level;
    int domain;
    int code;
    int line;
    const char* file;
    const char* log;
};

class XMLUtilsErrorTest : public XMLUtilsTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(XMLUtilsErrorTest, genericHandlerFormatsByWhatTheErrorKnows)
{
    const ErrorCase& c = GetParam();
    XMLLogCapture log;
    xmlError e = {};
    e.level = static_cast<xmlErrorLevel>(c.level);
    e.domain = c.domain;
    e.code = c.code;
    e.line = c.line;
    // Holds the column for a parser error. It is 7 in each case, yet appears only where the line
    // is not 0.
    e.int2 = 7;
    e.file = const_cast<char*>(c.file);
    e.message = const_cast<char*>("msg\n");
    XMLUtils::errorFunc(nullptr, &e);
    // The message ends in a newline and the suffix follows it, but both belong to one log entry.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], c.log);
}

// Error and fatal both log as ERROR, warning and none as WARN. The last case has level error too,
// but its domain and code for a network attempt lower it to TRACE.
INSTANTIATE_TEST_SUITE_P(Errors, XMLUtilsErrorTest,
                         ::testing::Values(ErrorCase{XML_ERR_ERROR, 1, 76, 3, "a.xml",
                                                     "ERROR msg\n [line 3, col 7, file a.xml, domain 1, code 76]"},
                                           ErrorCase{XML_ERR_FATAL, 1, 76, 3, nullptr,
                                                     "ERROR msg\n [line 3, col 7, file <unknown>, domain 1, code 76]"},
                                           ErrorCase{XML_ERR_WARNING, 2, 5, 0, "b.xml",
                                                     "WARN msg\n [file b.xml, domain 2, code 5]"},
                                           ErrorCase{XML_ERR_NONE, 2, 5, 0, nullptr, "WARN msg\n [domain 2, code 5]"},
                                           ErrorCase{XML_ERR_ERROR, XML_FROM_IO, XML_IO_NETWORK_ATTEMPT, 0, nullptr,
                                                     "TRACE msg\n [domain 8, code 1543]"}));

TEST_F(XMLUtilsTest, writerErrorsReachTheLogThroughTheGenericHandler)
{
    XMLLogCapture log;
    XMLWriter w;
    ASSERT_TRUE(w.initForString(nullptr));
    EXPECT_TRUE(w.startElement("a"));
    // An XML declaration cannot follow an open element, so libxml2 itself raises this error.
    EXPECT_FALSE(w.startDocument("1.0", "", XMLWriter::STANDALONE_OMIT));
    ASSERT_EQ(log.at("ERROR").size(), 1u);
    EXPECT_EQ(log.at("ERROR")[0], "xmlTextWriterStartDocument : not allowed in this context!\n [domain 25, code 1]");
}

TEST_F(XMLUtilsTest, initAndFiniAreCounted)
{
    // The count goes from 1 to 2 and back to 1, so this fini() must not take the loader down.
    XMLUtils::init();
    XMLUtils::fini(); // the suite's own init keeps the layer up
    EXPECT_EQ(xmlGetExternalEntityLoader(), &XMLUtils::xmlNullExternalEntityLoader);
    XMLReader r;
    ASSERT_TRUE(r.initForString("<a/>"));
    EXPECT_EQ(r.readNode(), 1);
    EXPECT_EQ(XMLUtils::loggerName(), "qov.utils.xml");
}

} // namespace
