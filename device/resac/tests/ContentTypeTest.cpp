#include "device/resac/ContentType.h"

#include "utils/URI.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

struct HeaderCase {
    const char* text;
    const char* mime;
    std::map<std::string, std::string> params;
};

const HeaderCase kHeaderCases[] = {
    {"Text/HTML; Charset=UTF-8", "text/html", {{"charset", "UTF-8"}}},
    {"text/plain ; a=1;b=\"x;y\"", "text/plain", {{"a", "1"}, {"b", "x;y"}}},
    {"text/plain;a; b=c", "text/plain", {{"a; b", "c"}}},
    {"text/plain; q=\"say \"\"hi\"\"\"", "text/plain", {{"q", "say \"\"hi\"\""}}},
    {"text/plain; q=\"open", "text/plain", {}},                // unterminated quote stores nothing
    {"text/plain; a=1; q=\"open", "text/plain", {{"a", "1"}}}, // what came before stays
    {"text/plain; a=1 \t; b=2", "text/plain", {{"a", "1"}, {"b", "2"}}},
    {"text/plain; a=\"1\" junk; b=2", "text/plain", {{"a", "1"}}}, // stops after a quoted value not followed by ';'
    {"text/plain; a=1; a=2", "text/plain", {{"a", "2"}}},
    {"text/plain; noequals", "text/plain", {}},
    {"/jpg", "image/jpeg", {}},
    {"image/jpg", "image/jpg", {}},
    {"IMAGE/PNG", "image/png", {}},
    {"application/json\t;charset=utf-8", "application/json", {{"charset", "utf-8"}}},
};

class ContentTypeHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ContentTypeHeader, parsesTypeAndParametersKeepingFullText)
{
    const HeaderCase& c = GetParam();
    ContentType t(c.text);
    EXPECT_EQ(t.fullText(), c.text);
    EXPECT_EQ(t.mimeType(), c.mime);
    EXPECT_EQ(t.params(), c.params) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentTypeHeader, testing::ValuesIn(kHeaderCases));

} // namespace

TEST(ContentTypeTest, emptyTextGivesEmptyTypeAndReparseClearsParameters)
{
    ContentType t("");
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(t.fullText().empty());
    t.updateFromContentType("text/html; charset=x");
    t.updateFromContentType("image/png");
    EXPECT_TRUE(t.params().empty());
    EXPECT_EQ(t.param("charset"), "");
}

TEST(ContentTypeTest, typeFromUriUsesLastSegmentAndParameters)
{
    ContentType t;
    t.updateFromUri(URI::fromString("http://h/media/Clip.MP4?x=1"), "");
    EXPECT_EQ(t.mimeType(), "video/mp4");
    EXPECT_EQ(t.fullText(), "video/mp4");
    t.updateFromUri(URI::fromString("file:///a/b/doc.svg"), "charset=utf-8");
    EXPECT_EQ(t.mimeType(), "image/svg+xml");
    EXPECT_EQ(t.fullText(), "image/svg+xml;charset=utf-8");
    EXPECT_EQ(t.param("charset"), "utf-8");
    t.updateFromUri(URI::fromString("http://h/folder.svg/"), "");
    EXPECT_EQ(t.mimeType(), "");
    EXPECT_TRUE(t.params().empty());
    t.updateFromUri(URI::fromString("http://h/README"), "");
    EXPECT_EQ(t.mimeType(), "");
}

namespace {

struct XmlCase {
    const char* text;
    bool ok;
    const char* charset;
};

const XmlCase kXmlCases[] = {
    {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", true, "iso-8859-1"},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", true, "utf-8"},
    {"<?xml version=\"1.0\"\r\n encoding = \"Windows-1252' ?>", true, "windows-1252"}, // either quote closes
    {"<?xml version=\"1.0\" encoding=\"\"   ?>", true, ""},
    {"<?xml version=\"1.0\" standalone=\"yes\"?>", false, ""},
    {"<?xml version=\"1.0\" encoding=UTF-8 ?>", false, ""},  // no quote
    {"<?xml version=\"1.0\" encoding\v=\"x\"?>", false, ""}, // control character in a gap
    {"<?xml version=\"1.0\" encoding=\"utf-8", false, ""},   // no "?>"
    {"<?xml enc='x'?>                    ", false, ""},      // body too short
    {"<?xml version='1.0' encoding=?>", false, ""},          // "encoding" too close to the end
    {" <?xml version='1.0' encoding='x'?>", false, ""},      // must start the buffer
    {"<?xml   version='1.0' encoding='ab'?>", true, "ab"},
    {"<?xml version='1.0' encoding=\"a?>", false, ""},
};

class ContentTypeXml : public testing::TestWithParam<XmlCase> {};

TEST_P(ContentTypeXml, readsEncodingOfDeclaration)
{
    const XmlCase& c = GetParam();
    std::string out = "unchanged";
    EXPECT_EQ(ContentType::getCharsetFromXML(c.text, std::strlen(c.text), out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.charset : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentTypeXml, testing::ValuesIn(kXmlCases));

} // namespace

TEST(ContentTypeTest, charsetNeedsEighteenBytesAndStaysInsideTheBuffer)
{
    std::string out;
    const char* decl = "<?xml version='1.0' encoding='ISO-8859-1'?>";
    EXPECT_FALSE(ContentType::getCharsetFromXML(decl, 17, out));
    // Cut before "?>": the declaration's end lies outside the given length.
    EXPECT_FALSE(ContentType::getCharsetFromXML(decl, std::strlen(decl) - 2, out));
    EXPECT_TRUE(ContentType::getCharsetFromXML(decl, std::strlen(decl), out));
    EXPECT_EQ(out, "iso-8859-1");
    EXPECT_FALSE(ContentType::getCharsetFromXML(nullptr, 40, out));
}

TEST(ContentTypeTest, textualTypes)
{
    for (const char* t :
         {"text/plain", "text/calendar", "application/xml", "application/atom+xml", "image/svg+xml", "application/json",
          "application/x-amz-json-1.1", "application/javascript", "application/x-javascript", "application/ecmascript",
          "application/x-www-form-urlencoded", "multipart/mixed", "TEXT/HTML", "a+xml"})
        EXPECT_TRUE(ContentType::isTextual(ContentType(t))) << t;
    for (const char* t :
         {"image/svg", "+xml", "image/png", "application/octet-stream", "textual/x", "application/jsonx", ""})
        EXPECT_FALSE(ContentType::isTextual(ContentType(t))) << t;
}
