// ByteBuffer: size classes, escaping, termination, and the serialiser's text of parsed trees
// (every prefix declared, so the text parses back to the same names).
#include "device/svglib/scripthost/ByteBuffer.h"

#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "utils/XMLNamespaces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The first two classes leave out their own size: 16,383 bytes fit 0x4000, but 16,384 move on to
// 0x20000, and 131,072 move on to a megabyte. Beyond that the capacity is the need rounded up to
// whole megabytes, and an exact multiple stays as it is: one byte over 1 MB gives 2 MB, while 5 MB
// gives 5 MB.
TEST(ByteBuffer, SizeClasses)
{
    struct Case {
        uint64_t need;
        uint64_t capacity;
    } cases[] = {{0, 0x4000},      {1, 0x4000},       {16383, 0x4000},          {16384, 0x20000},
                 {131071, 0x20000}, {131072, 1 << 20}, {(1 << 20) + 1, 2 << 20}, {5 << 20, 5 << 20}};
    for (const Case& c : cases)
        EXPECT_EQ(ByteBuffer::sizeClass(c.need), c.capacity) << c.need;
}

TEST(ByteBuffer, GrowsOnlyPastItsCapacityAndExtendMayShrink)
{
    ByteBuffer b;
    std::string chunk(16384, 'a');
    b.append(chunk.data(), chunk.size());
    EXPECT_EQ(b.length, 16384u);
    EXPECT_EQ(b.capacity, 0x20000u); // a need of exactly 16,384 takes the second class
    // The buffer already holds 0x20000 bytes, so the 16,385th byte fits and append keeps the
    // capacity.
    b.append("b", 1);
    EXPECT_EQ(b.capacity, 0x20000u);
    // extend always reallocates to the class of length + n.
    ByteBuffer small;
    small.append("xy", 2);
    // The need is 2 + 200,000 = 200,002 bytes, past the 131,072 of the second class, so the
    // capacity becomes one megabyte.
    ASSERT_NE(small.extend(200000), nullptr);
    EXPECT_EQ(small.capacity, 1u << 20);
    // The room asked for before was never counted in length, so the need is now 2 + 1 = 3 bytes
    // and the capacity falls back to the first class. The two bytes written must survive the move.
    ASSERT_NE(small.extend(1), nullptr);
    EXPECT_EQ(small.capacity, 0x4000u);
    EXPECT_EQ(small.length, 2u);
    EXPECT_EQ(std::string(small.storage, small.length), "xy");
}

TEST(ByteBuffer, CStrAtFullCapacityGrowsFirst)
{
    ByteBuffer b;
    std::string full(0x4000, 'z');
    // Two steps are needed to fill the buffer to the brim: 0x3FFF bytes take the first class and
    // one more byte just fits. Appending all 0x4000 at once would choose the second class, and
    // length would not equal capacity.
    b.append(full.data(), 0x3FFF);
    b.append("z", 1);
    ASSERT_EQ(b.length, b.capacity);
    // The terminating zero needs a byte after the text, so c_str has to grow a full buffer. The
    // zero is not counted: length stays 0x4000.
    const char* s = b.c_str();
    EXPECT_EQ(b.capacity, 0x20000u);
    EXPECT_EQ(std::string(s), full);
    EXPECT_EQ(b.length, 0x4000u);
}

TEST(ByteBuffer, EscapingAndDetach)
{
    ByteBuffer b;
    // Only the ampersand, the angle brackets and the double quote are replaced. The apostrophe and
    // the control byte 0x01 pass through unchanged.
    b.appendXML("a&b<c>d\"e'f\x01");
    EXPECT_STREQ(b.c_str(), "a&amp;b&lt;c&gt;d&quot;e'f\x01");
    // UTF-16 input comes out as UTF-8, with the surrogate pair joined into one character of four
    // bytes: 1 + 2 + 4 = 7 bytes, the length that detach reports below.
    const unsigned short units[] = {0x48, 0xE9, 0xD83D, 0xDE00};
    ByteBuffer u;
    u.append(units, 4);
    EXPECT_STREQ(u.c_str(), "H\xC3\xA9\xF0\x9F\x98\x80");
    uint32_t length = 0;
    // detach hands the storage to the caller, who releases it with free, and leaves the buffer
    // empty with a null storage.
    char* owned = u.detach(length);
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(u.storage, nullptr);
    EXPECT_EQ(u.capacity, 0u);
    EXPECT_EQ(u.length, 0u);
    std::free(owned);
}

// Parses `xml` as a document of its own and serialises the element with id "t".
class Markup {
public:
    explicit Markup(const std::string& xml) : m_oDir("bytebuffer"), m_oDriver(10, 10)
    {
        std::string path = m_oDir.file("doc.svg");
        // The unnamed stream is closed at the end of this statement, so the whole text is on disk
        // before the driver opens the path.
        std::ofstream(path) << xml;
        m_bOpened = m_oDriver.open(path);
    }
    // Failures come back as text starting with '!', which serialised markup cannot start with, so
    // a comparison shows the cause. Without withElement only the element's content is written.
    std::string text(const char* id, bool withElement)
    {
        if (!m_bOpened)
            return "!not opened";
        svg::XMLElement* e = m_oDriver.document()->getElementById(id);
        if (!e)
            return "!no element";
        ByteBuffer b;
        b.appendElement(e, withElement);
        return b.length ? std::string(b.storage, b.length) : std::string();
    }

private:
    // Declared before the driver, so it is made first and destroyed last.
    svg::testing::ScratchDir m_oDir;
    svg::testing::DocumentFrameDriver m_oDriver;
    bool m_bOpened = false;
};

TEST(ByteBuffer, SerialiserForms)
{
    Markup m("<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
             "xmlns:f='urn:foo' width='10' height='10'>"
             "<g id='empty'/>"
             "<g id='t' class='a&amp;&quot;b&apos;'><text id='e'></text><use xlink:href='#x'/>"
             "<f:thing f:attr='1'>x &lt; y</f:thing></g>"
             "<g id='two'><a:p xmlns:a='urn:one'/><b:q xmlns:b='urn:two'/></g>"
             "</svg>");
    EXPECT_EQ(m.text("empty", false), "");
    EXPECT_EQ(m.text("empty", true), "<g xmlns=\"http://www.w3.org/2000/svg\" id=\"empty\"/>");
    // The root that declares f is outside the serialised part, so urn:foo gets the generated
    // prefix ns0. The xlink prefix is kept and declared on the element that uses it. An element
    // without content is written in the short form, even if the source had an end tag.
    EXPECT_EQ(m.text("t", true),
              "<g xmlns=\"http://www.w3.org/2000/svg\" id=\"t\" class=\"a&amp;&quot;b'\">"
              "<text id=\"e\"/>"
              "<use xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#x\"/>"
              "<ns0:thing xmlns:ns0=\"urn:foo\" attr=\"1\">x &lt; y</ns0:thing></g>");
    // Declarations keep their prefixes; the default namespace is declared where it starts.
    EXPECT_EQ(m.text("two", false), "<a:p xmlns:a=\"urn:one\"/><b:q xmlns:b=\"urn:two\"/>");
}

} // namespace

namespace {

TEST(ByteBuffer, OuterMarkupParsesBackToTheSameNames)
{
    const std::string source =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "xmlns:ev='http://www.w3.org/2001/xml-events' xmlns:f='urn:foo' id='root' width='10' height='10'>"
        "<g id='g' f:note='n'><rect width='1' height='1' xlink:title='t' class='a&#9;b&#10;c'/><f:meta xmlns='urn:bar'>"
        "<inner a='1'/><svg:circle xmlns:svg='http://www.w3.org/2000/svg' r='1'/></f:meta>"
        "<text xml:space='preserve'>a &amp; b</text></g></svg>";
    Markup first(source);
    const std::string text = first.text("root", true);
    ASSERT_FALSE(text.empty());
    // Stops here if Markup returned one of its failure texts, which would otherwise be written out
    // and parsed as a document.
    ASSERT_NE(text[0], '!') << text;
    svg::testing::ScratchDir dir("bytebuffer-xmllint");
    const std::string a = dir.file("a.xml");
    std::ofstream(a) << text;
    // An undeclared prefix is a namespace error for xmllint.
    EXPECT_TRUE(svg::testing::run("xmllint --noout " + a));
    // Parsed back, the tree gives the same text.
    Markup second(text);
    EXPECT_EQ(second.text("root", true), text);
    // The xmlns='urn:bar' of f:meta is not written, so the SVG default namespace still holds
    // inside it. That is why inner needs a prefix of its own, while circle can drop its prefix
    // although its declaration stays.
    EXPECT_NE(text.find("<f:meta>"), std::string::npos) << text;
    EXPECT_NE(text.find("<ns0:inner xmlns:ns0=\"urn:bar\" a=\"1\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("<circle xmlns:svg=\"http://www.w3.org/2000/svg\" r=\"1\"/>"), std::string::npos) << text;
    EXPECT_NE(text.find("xml:space=\"preserve\""), std::string::npos) << text;
    // Tabs and line feeds of attribute values survive the parser's value normalisation.
    EXPECT_NE(text.find("class=\"a&#9;b&#10;c\""), std::string::npos) << text;
}

} // namespace
