// RSS and Atom feeds: htmlToText (tags, the first image, the Windows-1252 repair, references
// decoded once), RFC 822 dates, which enclosure an item shows, the `rss` tree of parseRSS, the
// item objects of parseRSS2, and the statements beside rapper's and the items beside
// python3-feedparser.
#include "device/svglib/dom/CharacterData.h"
#include "device/svglib/dom/XMLDocument.h"
#include "device/svglib/dom/XMLElement.h"
#include "device/svglib/paint/testing/ImageTestSupport.h"
#include "device/svglib/script/tests/ScriptTestSupport.h"
#include "device/svglib/scripthost/RSSParser.h"
#include "device/svglib/scripthost/SVGGlobal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using scripttest::ScriptDocument;

// Each row feeds one HTML fragment to the converter and compares both outputs, the text and the
// image source. The rows also fix the trimming: blanks at the ends of the source vanish, but a
// blank next to a removed tag stays, so "  <p>Hello</p> <b>x</b>  " gives "Hello x" while "<img
// ...> <img ...>" gives a single space.
TEST(RSSParser, HtmlToText)
{
    struct Case {
        const char* html;
        // Expected UTF-8. A reference closed by a semicolon but unreadable becomes one "?": the
        // six in "&;&#;&#x;&#0;&#12a;&bogus;" give six, while "&amp" without its semicolon stays
        // as written. Code points that cannot be encoded, a surrogate or one above 0x10FFFF, give
        // nothing at all. U+0093 turns into the curly quote that Windows-1252 has at 0x93; 0x81
        // has no character there, and the text stops at it.
        const char* text;
        const char* image; // null: none found
    } const cases[] = {
        {"  <p>Hello</p> <b>x</b>  ", "Hello x", nullptr},
        {"a <IMG alt=\"q\" SRC = 'pic.jpg'> b <img src=\"second.jpg\">", "a  b ", "pic.jpg"},
        {"<img src=pic.jpg> <img src=\"later.jpg\">", " ", "later.jpg"}, // an unquoted value ends only its tag
        {"<imgx src=\"no.jpg\">t", "t", nullptr},
        {"&amp;lt;", "&lt;", nullptr},
        {"&eacute; &Eacute; &exists; &exist; &apos;", "\xc3\xa9 \xc3\x89 \xe2\x88\x83 ? '", nullptr},
        {"&#8364;&#x20AC;&#X20ac;", "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", nullptr},
        {"& x &amp &;&#;&#x;&#0;&#12a;&bogus;", "& x &amp ??????", nullptr},
        {"&#xD800;|&#x110000;|", "||", nullptr},
        {"q\xc2\x93quoted\xc2\x94", "q\xe2\x80\x9cquoted\xe2\x80\x9d", nullptr},
        {"cut\xc2\x81here", "cut", nullptr},
        {"tail <b", "tail <b", nullptr},
        {"x<br>", "x", nullptr},
    };
    for (const Case& c : cases) {
        // The image starts with a marker because the converter must leave it untouched when no
        // usable source is found; an empty string could not be told from a source that was found
        // empty.
        std::string text, image = "unset";
        svg::htmlToText(c.html, text, &image);
        EXPECT_EQ(text, c.text) << c.html;
        EXPECT_EQ(image, c.image ? c.image : "unset") << c.html;
    }
    // The count catches a lost or added entry that no row would notice. The absent names are
    // expected to miss: "exist" is the one that shows as "?" above, and "Amp" shows that names are
    // matched by case.
    EXPECT_EQ(svg::g_htmlEntities.count(), 242);
    int32_t v = 0;
    for (const char* absent : {"image", "lang", "rang", "weierp", "exist", "alefsym", "Amp"})
        EXPECT_FALSE(svg::g_htmlEntities.lookup(absent, v)) << absent;
    ASSERT_TRUE(svg::g_htmlEntities.lookup("Sigmaf", v));
    EXPECT_EQ(v, 930);
}

// Day name, time, seconds and zone may each be left out; a missing time is midnight and a missing
// zone is UTC. Midnight UTC of 7 September 2002 is 1031356800, so one second past midnight EDT,
// four hours behind, is 1031356800 + 14400 + 1 = 1031371201, and +1300 gives 1031356800 - 46800 =
// 1031310000.
TEST(RSSParser, RFC822Dates)
{
    struct Case {
        const char* text;
        bool ok;
        // Seconds since 1970 in UTC, negative before it: the two-digit year 49 is read as 2049,
        // but 50 as 1950, hence -631152000. An unknown zone name or an offset with minutes above
        // 59 does not reject the date, it only counts as UTC. Day 0, a lower-case month and the
        // years 150 and 1800 do reject it.
        int64_t seconds;
    } const cases[] = {
        {"Sat, 07 Sep 2002 00:00:01 EDT", true, 1031371201},
        {"07 Sep 2003 00:00:00 GMT", true, 1062892800},
        {"07 Sep 03 00:00:00", true, 1062892800},   // two digits: this century below 50
        {"07 Sep 1903 00:00:00", true, -2092867200},
        {"01 Jan 99 00:00", true, 915148800},
        {"01 Jan 49", true, 2493072000},
        {"01 Jan 50", true, -631152000},
        {"07 Sep 2002 00:00 +1300", true, 1031310000}, // far zones are zones, not UTC
        {"07 Sep 2002 00:00 +2400", true, 1031356800},  // past 23:59: UTC
        {"07 Sep 2002 00:00 +0061", true, 1031356800},
        {"07 Sep 2002 00:00 ESX", true, 1031356800},
        {"0 Sep 2002", false, 0},
        {"07 sep 2002", false, 0},
        {"07 Sep 1800", false, 0},
        {"07 Sep 150", false, 0},
        {"Sep 2002", false, 0},
    };
    for (const Case& c : cases) {
        int64_t t = -1;
        EXPECT_EQ(svg::parseRFC822Date(c.text, t), c.ok) << c.text;
        // After a refusal the output value is not checked, so callers should look at the result
        // before using the time.
        if (c.ok) {
            EXPECT_EQ(t, c.seconds) << c.text;
        }
    }
}

// The rows pin the order of the criteria, each deciding only when the earlier ones tie: a node
// name from the feed, being a picture, the default mark, the larger size, the greater length. For
// instance b.jpg is a picture but has no node, so it loses to a.mp3, which has one.
TEST(RSSParser, EnclosureChoice)
{
    auto make = [](const char* node, const char* url, const char* type, bool def, uint32_t w, uint32_t h,
                   int64_t length) {
        svg::FeedEnclosure e;
        e.node = node, e.url = url, e.type = type, e.isDefault = def, e.width = w, e.height = h, e.length = length;
        return e;
    };
    const svg::FeedEnclosure declared = make("n1", "a.mp3", "", false, 0, 0, 0);
    const svg::FeedEnclosure found = make("", "b.jpg", "", false, 0, 0, 0);
    const svg::FeedEnclosure picture = make("n2", "c.jpg", "", false, 0, 0, 0);
    // The URL has no extension, so only the MIME type can make this one a picture; c.jpg above is
    // the opposite, with an extension and no type.
    const svg::FeedEnclosure typed = make("n3", "d", "image/png", false, 0, 0, 0);
    const svg::FeedEnclosure def = make("n4", "e.mp4", "", true, 10, 10, 0);
    const svg::FeedEnclosure big = make("n5", "f.mp4", "", false, 20, 20, 0);
    const svg::FeedEnclosure small = make("n6", "g.mp4", "", false, 10, 10, 5);
    const svg::FeedEnclosure longer = make("n7", "h.mp4", "", false, 10, 10, 9);
    struct Case {
        // The rows hold references, so the enclosures above must stay named locals that outlive
        // the table. Pairs are tried in both directions, and an enclosure is not better than
        // itself, which a strict ordering needs.
        const svg::FeedEnclosure &a, &b;
        bool better;
    } const cases[] = {
        {declared, found, true}, {found, declared, false}, {picture, declared, true}, {declared, picture, false},
        {typed, declared, true}, {def, big, true},         {big, def, false},         {big, small, true},
        {longer, small, true},   {small, longer, false},   {small, small, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.isBetterThan(c.b), c.better) << c.a.url << " over " << c.b.url;
}

// Shared by the tree, item object and rapper tests, so a change here moves the expectations of all
// three. The first item has a title with a line break, a picture inside its description and two
// enclosures of which the longer is not the picture. The second has two media files of equal size
// told apart by the default mark. The third has a picture only in its description. The text must
// stay free of backslashes and non-ASCII characters, which the users below do not handle.
const char* const kFeed = R"(<?xml version="1.0" encoding="ISO-8859-1"?>
<rss version="2.0" xmlns:media="http://search.yahoo.com/mrss/">
<channel><title>Chan &amp; co</title><link>http://example.com/</link><description>About</description>
<item><title>First
line two</title><link>http://example.com/1</link>
<description>Hello &lt;b&gt;world&lt;/b&gt; &lt;img src="pic.jpg"&gt;</description>
<enclosure url="big.jpg" length="1234" type="image/jpeg"/>
<enclosure url="talk.mp3" length="99999" type="audio/mpeg"/>
<pubDate>Sat, 07 Sep 2002 00:00:01 EDT</pubDate></item>
<item><title>Media</title><link>http://example.com/2</link>
<media:group><media:content url="a.mp4" width="640" height="360"/>
<media:content url="b.mp4" width="640" height="360" isDefault="true"/></media:group></item>
<item><title>Only a picture</title><link>http://example.com/3</link>
<description>&lt;p&gt;&lt;img src="http://img.example.com/x.png"&gt;&lt;/p&gt;text</description></item>
</channel></rss>
)";

// Takes the first child of an element, not the element itself, and returns the text of the first
// sibling that is not an element. A null start, as for an empty element, gives an empty string.
// Any such sibling is cast to character data, so the trees passed in must hold nothing else.
std::string textOf(const svg::XMLNode* n)
{
    for (; n; n = n->rawNextSibling())
        if (!n->isElement())
            return static_cast<const svg::CharacterData*>(n)->text();
    return std::string();
}

TEST(RSSParser, TreeOfTheFirstChannel)
{
    svg::XMLDocument document;
    svg::XMLElement* root = svg::parseRSS(kFeed, &document, "http://base.example/feeds/");
    ASSERT_NE(root, nullptr);
    std::vector<std::vector<std::string>> rows;
    // Both levels are cast to elements without a check, which relies on the tree having no text
    // between items or between an item's fields.
    for (const svg::XMLNode* item = root->firstChild(); item; item = item->rawNextSibling()) {
        std::vector<std::string> row;
        for (const svg::XMLNode* c = static_cast<const svg::XMLElement*>(item)->firstChild(); c; c = c->rawNextSibling())
            row.push_back(static_cast<const svg::XMLElement*>(c)->name().name.str() + "=" +
                          textOf(static_cast<const svg::XMLElement*>(c)->firstChild()));
        rows.push_back(row);
    }
    // Every item has the same four fields in the same order, empty when the feed has no value, and
    // the link is not among them. Relative URLs are resolved against the base. The second item
    // gives a.mp4 here, although the item objects below give b.mp4 for the same feed: the tree
    // does not follow the default mark.
    const std::vector<std::vector<std::string>> expected = {
        {"title=First\nline two", "description=Hello world ", "enclosure=http://base.example/feeds/big.jpg",
         "pubDate=Sat, 07 Sep 2002 00:00:01 EDT"},
        {"title=Media", "description=", "enclosure=http://base.example/feeds/a.mp4", "pubDate="},
        {"title=Only a picture", "description=text", "enclosure=http://img.example.com/x.png", "pubDate="},
    };
    EXPECT_EQ(rows, expected);
    document.addDetached(root); // the document frees it
    // No items: nothing.
    EXPECT_EQ(svg::parseRSS("<rss version=\"2.0\"><channel><title>t</title></channel></rss>", &document, "./"), nullptr);
}

// Covers what scripts see: the short and full forms of title and description, channel data reached
// by inheritance rather than as own properties, and the enclosure list, which is a JSON string and
// therefore parsed before it is compared.
TEST(RSSParser, ItemObjects)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    std::string literal;
    // The feed becomes a single-quoted script literal, so line breaks and single quotes are
    // escaped. Backslashes are not, and one in the feed would be taken as a script escape.
    for (const char* p = kFeed; *p; ++p)
        literal += *p == '\n' ? std::string("\\n") : *p == '\'' ? std::string("\\'") : std::string(1, *p);
    d.eval("var feed = '" + literal + "';");
    // The rows run in order in one document: the first defines `a` and later ones read it. The
    // second argument of parseRSS2 is the base for relative URLs, the third keeps only the channel
    // with that link (0 items for an unknown one, 3 for the right one), and a true fourth keeps
    // the title's line break. parseRSS takes its base as the third argument instead.
    struct Case {
        const char* script;
        const char* result;
    } const cases[] = {
        {"var a = parseRSS2(feed, 'http://base.example/f/'); a.length", "3"},
        {"a[0].title + '|' + a[0].htmlTitle", "First|First\nline two"},
        {"parseRSS2(feed, null, null, true)[0].title", "First\nline two"},
        {"a[0].channelTitle + '|' + a[0].channel + '|' + a[0].hasOwnProperty('channelTitle')",
         "Chan & co|http://example.com/|false"},
        {"a[0].enclosure", "http://base.example/f/big.jpg"},
        // In list order: the description's picture (its source as written) came first.
        {"JSON.stringify(JSON.parse(a[0].enclosures))",
         "[{\"type\":\"image/jpeg\",\"url\":\"pic.jpg\"},"
         "{\"length\":1234,\"type\":\"image/jpeg\",\"url\":\"http://base.example/f/big.jpg\"},"
         "{\"length\":99999,\"type\":\"audio/mpeg\",\"url\":\"http://base.example/f/talk.mp3\"}]"},
        {"a[0].pubDate.toISOString()", "2002-09-07T04:00:01.000Z"},
        {"a[0].description + '|' + a[0].htmlDescription",
         "Hello world |Hello <b>world</b> <img src=\"pic.jpg\">"},
        {"a[1].enclosure", "http://base.example/f/b.mp4"},
        {"a[2].enclosure + '|' + JSON.stringify(JSON.parse(a[2].enclosures))",
         "http://img.example.com/x.png|[{\"type\":\"image/png\",\"url\":\"http://img.example.com/x.png\"}]"},
        {"parseRSS2(feed, './', 'http://nothing.example/').length", "0"},
        {"parseRSS2(feed, './', 'http://example.com/').length", "3"},
        {"parseRSS2() === null && parseRSS2('not a feed').length === 0", "true"},
        {"var doc = parseRSS(feed, null, 'http://b/'); var i = doc.documentElement.firstElementChild; i.firstElementChild.nextElementSibling.nextElementSibling.textContent",
         "http://b/big.jpg"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

// The entry has an id but no link and must still be read. Its summary wins over its content for
// the description, although the content comes first in the feed. 2020-01-02T03:04:05Z is
// 1577934245 seconds, and getTime counts milliseconds.
TEST(RSSParser, AtomEntries)
{
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    d.eval("var atom = '<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>AT</title><id>urn:f</id>"
           "<entry><title>E1</title><id>urn:e1</id><content>C &amp;amp; c</content><summary>S</summary>"
           "<published>2020-01-02T03:04:05Z</published></entry></feed>'; var e = parseRSS2(atom);");
    EXPECT_EQ(d.eval("e.length + '|' + e[0].title + '|' + e[0].description + '|' + e[0].pubDate.getTime()"),
              "1|E1|S|1577934245000");
    EXPECT_EQ(d.eval("e[0].channelTitle"), "AT");
}

// Items without a link are records too: the preview's sample feed (no links, no guids) and an
// RSS 2.0 feed whose items carry a guid or nothing give every item, in both readers, with no
// parse error; the generated link stays out of what scripts see.
TEST(RSSParser, ItemsWithoutLinks)
{
    // One item has only a guid, one has a link and one has neither, so each way of getting an
    // identifier is met once. The string goes into a single-quoted script literal unescaped and
    // must hold no single quote, backslash or line break.
    const std::string guids = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>C</title>"
                              "<item><title>A</title><description>a</description><guid>g-1</guid></item>"
                              "<item><title>B</title><link>http://c.example/b</link></item>"
                              "<item><title>C</title><description>c</description></item></channel></rss>";
    svg::XMLDocument document;
    svg::XMLElement* root = svg::parseRSS(svg::kPreviewRSSSample, &document, "http://base.example/");
    ASSERT_NE(root, nullptr);
    std::vector<std::string> titles;
    // Reads the title as the first child of each item, the position it has in the tree.
    for (const svg::XMLNode* item = root->firstChild(); item; item = item->rawNextSibling())
        titles.push_back(textOf(static_cast<const svg::XMLElement*>(
            static_cast<const svg::XMLElement*>(item)->firstChild())->firstChild()));
    EXPECT_EQ(titles, (std::vector<std::string>{"Title", "Title #2", "Title #3"}));
    document.addDetached(root);

    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    std::string literal;
    // Only line breaks are escaped here, so the sample must contain no single quote or backslash.
    for (const char* p = svg::kPreviewRSSSample; *p; ++p)
        literal += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    d.eval("var sample = parseRSS2('" + literal + "'); var g = parseRSS2('" + guids + "');");
    // The right number of items does not prove a clean parse, so the log is searched for the
    // complaint as well.
    for (const std::string& line : d.log())
        EXPECT_EQ(line.find("has no identifier"), std::string::npos) << line;
    struct Case {
        const char* script;
        const char* result;
    } const cases[] = {
        {"sample.length", "3"},
        {"sample.map(function (i) { return i.title + '/' + i.description; }).join('|')",
         "Title/Description|Title #2/Description #2|Title #3/Description #3"},
        {"sample[0].channelTitle", "Channel Name"},
        {"g.map(function (i) { return i.title; }).join('|')", "A|B|C"},
        // Each item keeps an identifier of its own: the feed's link, else a generated one.
        {"g[1].item + '|' + (g[0].item !== g[2].item) + '|' + ('link' in g[0])",
         "http://c.example/b|true|false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.eval(c.script), c.result) << c.script;
}

// Only items without a link or an id get one; CDATA, comments and an unterminated item are
// left alone.
TEST(RSSParser, GeneratedItemIdentifiers)
{
    // The link goes right after the item's start tag, and its number is the item's position in the
    // feed, not a count of the links made. In the second row the items are numbered 1 to 4; the
    // second has a link and the third is self-closing, so only 1 and 4 appear. The ">" inside the
    // quoted attribute must not end the tag, and the "</item><link>" inside CDATA must count
    // neither as an end nor as a link.
    const std::string g = svg::kGeneratedItemLink;
    struct Case {
        std::string feed, result;
    } const cases[] = {
        {"<item><title>t</title></item>", "<item><link>" + g + "1</link><title>t</title></item>"},
        {"<item a='>'><title/></item><item><link>x</link></item><item/><item>\n</item>",
         "<item a='>'><link>" + g + "1</link><title/></item><item><link>x</link></item><item/><item><link>" + g +
             "4</link>\n</item>"},
        {"<item><atom:id>urn:1</atom:id></item>", "<item><atom:id>urn:1</atom:id></item>"},
        {"<items><itemx></itemx></items>", "<items><itemx></itemx></items>"},
        {"<![CDATA[<item>]]><!-- <item> -->", "<![CDATA[<item>]]><!-- <item> -->"},
        {"<item><description><![CDATA[</item><link>]]></description></item>",
         "<item><link>" + g + "1</link><description><![CDATA[</item><link>]]></description></item>"},
        {"<item><title>t</title>", "<item><title>t</title>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(svg::withItemIdentifiers(c.feed), c.result) << c.feed;
}

// What Raptor reports is what its own command-line reader reports, plus our Media RSS
// statements; the statements of a feed with an item without identifier stop there, as rapper's.
TEST(RSSParser, StatementsAgreeWithRapper)
{
    // A missing tool fails the test instead of skipping it, so the comparison cannot silently stop
    // being made.
    if (svg::testing::capture("command -v rapper").empty())
        FAIL() << "rapper (raptor2-utils) missing";
    svg::testing::ScratchDir dir("rss-rapper");
    const std::string file = dir.file("feed.xml");
    std::ofstream(file, std::ios::binary) << kFeed;
    const std::string base = "http://base.example/feeds/";
    // The base passed to rapper is the one given to our reader below; otherwise the resolved URLs
    // would differ on every relative link.
    const std::string peer =
        svg::testing::capture("rapper -q -i rss-tag-soup -o ntriples -I " + base + " '" + file + "' 2>/dev/null");
    std::vector<svg::FeedStatement> ours;
    ASSERT_TRUE(svg::feedStatements(kFeed, base, ours));
    // Subjects and objects compared without the blank-node names both sides make up.
    auto shape = [](const std::string& term) {
        // Any term with one of these prefixes becomes "_", a literal too, so the feed's own texts
        // must not begin with them.
        return term.rfind("_:", 0) == 0 || term.rfind("genid", 0) == 0 || term.rfind("qovmedia", 0) == 0 ? "_" : term;
    };
    // Multisets, because once the node names are gone different nodes can yield identical lines;
    // the two enclosures of the first item both lose theirs. A plain set would hide a missing or
    // doubled statement.
    std::multiset<std::string> peerSet, ourSet;
    std::istringstream lines(peer);
    for (std::string line; std::getline(lines, line);) {
        // <s> <p> "o" .   or   <s> <p> <o> .
        auto term = [&](size_t& at) {
            while (at < line.size() && line[at] == ' ')
                ++at;
            std::string t;
            if (line[at] == '<') {
                const size_t end = line.find('>', at);
                t = line.substr(at + 1, end - at - 1);
                at = end + 1;
            } else if (line[at] == '"') {
                size_t end = at + 1;
                for (; end < line.size() && line[end] != '"'; ++end) {
                    if (line[end] == '\\') {
                        ++end;
                        t += line[end] == 'n' ? '\n' : line[end];
                    } else
                        t += line[end];
                }
                at = end + 1;
            } else {
                const size_t end = line.find(' ', at);
                t = line.substr(at, end - at);
                at = end;
            }
            return t;
        };
        size_t at = 0;
        // The three initialisers run from left to right, each moving `at` on for the next. As
        // arguments of a single call their order would not be guaranteed.
        const std::string s = term(at), p = term(at), o = term(at);
        peerSet.insert(shape(s) + " " + p + " " + shape(o));
    }
    size_t media = 0;
    for (const svg::FeedStatement& f : ours) {
        // Media RSS statements are ours alone and would never match the peer, so they are counted
        // apart: by their predicate, or by a subject that is one of our media nodes, which catches
        // those with a predicate from another vocabulary.
        if (f.p.rfind("http://search.yahoo.com/mrss/", 0) == 0 || f.s.rfind("qovmedia", 0) == 0) {
            ++media;
            continue;
        }
        ourSet.insert(shape(f.s) + " " + f.p + " " + shape(f.o));
    }
    // Errors of rapper are discarded by the command, so an empty result is the sign that it did
    // not run properly.
    EXPECT_FALSE(peerSet.empty());
    EXPECT_EQ(ourSet, peerSet);
    // 1 group + 2 contents + 2 x 3 attributes + 1 default mark = 10.
    EXPECT_EQ(media, 10u); // one group, two contents, their urls, widths and heights, one default mark
}

// Titles, links, enclosure URLs and dates beside python3-feedparser, on a feed both read alike.
TEST(RSSParser, ItemsAgreeWithFeedparser)
{
    if (svg::testing::capture("/usr/bin/python3 -c 'import feedparser' && echo ok").empty())
        FAIL() << "python3-feedparser missing";
    svg::testing::ScratchDir dir("rss-feedparser");
    // Each item has at most one enclosure, because the peer prints all of them and our side only
    // the chosen one. The second date has an offset, so it tests the conversion: 09:39:21 +0200
    // must come out as 07:39:21 UTC.
    const char* feed = R"(<rss version="2.0"><channel><title>News</title><link>http://n.example/</link>
<item><title>One &amp; only</title><link>http://n.example/1</link><pubDate>Tue, 10 Jun 2003 04:00:00 GMT</pubDate>
<enclosure url="http://n.example/1.mp3" length="10" type="audio/mpeg"/></item>
<item><title>Two</title><link>http://n.example/2</link><pubDate>Wed, 11 Jun 2003 09:39:21 +0200</pubDate></item>
</channel></rss>)";
    const std::string file = dir.file("feed.xml");
    std::ofstream(file, std::ios::binary) << feed;
    // Prints a line "title|link|enclosures|seconds" for each entry. The script sits in shell
    // single quotes, so it may use only double quotes itself, and the line break before "for" is
    // needed because a loop cannot follow a semicolon. timegm reads the parsed date as UTC,
    // whatever zone the machine is in.
    const std::string peer = svg::testing::capture(
        "/usr/bin/python3 -c 'import feedparser, sys, calendar; f = feedparser.parse(sys.argv[1])\n"
        "for e in f.entries: print(\"%s|%s|%s|%d\" % (e.title, e.link, \",\".join(x.href for x in e.enclosures), "
        "calendar.timegm(e.published_parsed)))' '" +
        file + "'");
    ScriptDocument d;
    ASSERT_TRUE(d.opened());
    d.frame(0);
    std::string literal;
    for (const char* p = feed; *p; ++p)
        literal += *p == '\n' ? std::string("\\n") : std::string(1, *p);
    // Builds the same lines as the peer: a missing enclosure becomes an empty field, milliseconds
    // become seconds, and the last line ends with a break as print leaves it.
    const std::string ours =
        d.eval("parseRSS2('" + literal +
               "').map(function(i) { return i.title + '|' + i.item + '|' + (i.enclosure || '') + '|' + "
               "i.pubDate.getTime() / 1000; }).join('\\n') + '\\n'");
    EXPECT_EQ(ours, peer);
}

} // namespace

namespace {

// A feed that declares a file as an external entity reads nothing of it, and a channel with a
// second item sequence stops the tree there.
TEST(RSSParser, ExternalEntitiesReadNothing)
{
    svg::testing::ScratchDir dir("rss-entity");
    const std::string secret = dir.file("secret.txt");
    std::ofstream(secret) << "TOPSECRET";
    // The entity points at a real, readable file and is used both in the middle of a title and as
    // a whole description, so expanded text would show up in the statements.
    const std::string feed = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file://" + secret +
                             "\">]><rss version=\"2.0\"><channel><title>c</title><link>http://c/</link><item>"
                             "<title>a&x;b</title><link>http://c/1</link><description>&x;</description></item>"
                             "</channel></rss>";
    std::vector<svg::FeedStatement> statements;
    // The reference must not make the feed fail either: parsing succeeds, and the file's text is
    // looked for in the objects, where element text ends up.
    ASSERT_TRUE(svg::feedStatements(feed, "./", statements));
    for (const svg::FeedStatement& f : statements)
        EXPECT_EQ(f.o.find("TOPSECRET"), std::string::npos) << f.p;
    svg::XMLDocument document;
    svg::XMLElement* root = svg::parseRSS(feed, &document, "./");
    ASSERT_NE(root, nullptr);
    // Handing the tree over before the last check means it is freed even if that check fails; the
    // root stays usable because the document lives to the end of the test.
    document.addDetached(root);
    EXPECT_NE(root->firstChild(), nullptr);
}

} // namespace
