/*
 * Checks how the WebDAV store turns property names into request bodies, and answers into maps,
 * status codes and capability bits, all on strings and without a server. Most parsing tests build
 * an answer with response(), wrap it with ms() and hand it to parse(), which resolves the hrefs
 * against kBase. parseMultiStatus is used in two forms: with a map it tells whether a multistatus
 * was read, and with the body alone it returns one summary status. The functions under test need
 * no store object, but the XML and resource manager initialisation in the suite setup must have
 * run before them.
 */
#include "device/resac/webdav/WebDAVManager.h"

#include "utils/QOVError.h"
#include "utils/XMLNamespaces.h"
#include "utils/XMLReader.h"
#include "utils/XMLUtils.h"

#include "device/resac/tests/FakeStore.h"

#include <gtest/gtest.h>

namespace {

XMLName dav(const Quark& q)
{
    return XMLName(q, XMLNamespaces::WEBDAV);
}

// Names in this namespace get a letter prefix in a request, while those made by dav() are written
// without one, because DAV: is the default namespace there.
XMLName own(const Quark& q)
{
    return XMLName(q, XMLNamespaces::MORVANEL);
}

// Binds the prefix D, which the fragments from response() use but do not declare, so they can be
// parsed only inside this wrapper.
std::string ms(const std::string& responses)
{
    return "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">" + responses + "</D:multistatus>";
}

// Gives one response with a single propstat, so all its properties share one status. The arguments
// go in unescaped: props is markup and href must already be percent-encoded. Tests that need
// several propstats, or one without a status, write the XML out.
std::string response(const std::string& href, const std::string& props, const std::string& status = "200 OK")
{
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props +
           "</D:prop><D:status>HTTP/1.1 " + status + "</D:status></D:propstat></D:response>";
}

// Map keys are relative to this base: /store/sub becomes sub and /store/ itself becomes ./. The
// constant is built at program start, before the suite setup runs.
const URI kBase = URI::fromString("http://dav.example/store/");

// Returns the map whatever the parser said, so a refused body shows as an empty map. Pass ok to
// tell that apart from a valid answer whose entries were all dropped.
ResourceManager::MapSrcProperties parse(const std::string& body, const URI& requested = kBase, bool* ok = nullptr)
{
    ResourceManager::MapSrcProperties m;
    bool r = WebDAVManager::parseMultiStatus(body, m, kBase, requested);
    if (ok)
        *ok = r;
    return m;
}


} // namespace

class WebDAVManagerXMLTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        XMLUtils::init();
        ResourceManager::init();
    }
};

TEST_F(WebDAVManagerXMLTest, allpropBodyIsFixedByteForByte)
{
    // An empty list of names asks for allprop. Comparing the whole string also fixes the CR LF
    // after the declaration and the absence of a newline at the end.
    EXPECT_EQ(WebDAVManager::makePropFindRequest({}),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<propfind xmlns=\"DAV:\"><allprop/></propfind>");
}

TEST_F(WebDAVManagerXMLTest, propfindByNameGivesOnePrefixPerForeignNamespace)
{
    std::string body = WebDAVManager::makePropFindRequest(
        {dav(ResourceManager::GetETag), own(ResourceManager::ETag), own(ResourceManager::AMZETag)});
    // The two names of the same foreign namespace share the prefix A, declared once on the prop
    // element, and the elements keep the order of the list.
    EXPECT_NE(body.find("<propfind xmlns=\"DAV:\"><prop xmlns:A=\"" + XMLNamespaces::MORVANEL.str() +
                        "\"><getetag/><A:etag/><A:amz-etag/></prop></propfind>"),
              std::string::npos)
        << body;
}

// Foreign namespaces take the single letters A to Z in turn: number 0 gets A and number 25 gets Z.
// The next one has no letter left, so both request builders throw and do not return a body with
// some names missing.
TEST_F(WebDAVManagerXMLTest, twentySixForeignNamespacesFitAndTheTwentySeventhDoesNot)
{
    LstXMLName names;
    for (int i = 0; i < 26; ++i)
        names.push_back(XMLName(Quark("p"), Quark("urn:ns:" + std::to_string(i))));
    std::string body = WebDAVManager::makePropFindRequest(names);
    EXPECT_NE(body.find("xmlns:Z=\"urn:ns:25\""), std::string::npos);
    EXPECT_NE(body.find("<Z:p/>"), std::string::npos);
    names.push_back(XMLName(Quark("p"), Quark("urn:ns:26")));
    for (bool patch : {false, true}) {
        try {
            if (patch) {
                ResourceManager::MapNameProperty m;
                for (const XMLName& n : names)
                    m[n] = ResourceManager::DavProperties{"v", 200, false};
                WebDAVManager::makePropPatchRequest(m);
            } else {
                WebDAVManager::makePropFindRequest(names);
            }
            // Reached only if the builder did not throw. Without it a missing exception would go
            // unnoticed, as the checks are in the catch block.
            ADD_FAILURE() << patch;
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::INPUT_TOO_LONG);
            EXPECT_NE(std::string(e.what()).find("Too many different namespaces"), std::string::npos);
        }
    }
}

TEST_F(WebDAVManagerXMLTest, proppatchSeparatesSettingsFromRemovalsAndEscapesText)
{
    // The last field of an entry decides where it goes: false puts name and value under set, true
    // puts only the name under remove. A part without entries is left out completely.
    ResourceManager::MapNameProperty m;
    m[own(ResourceManager::ETag)] = {"\"a<b\"", 200, false};
    m[dav(ResourceManager::ResourceType)] = {"<collection/>", 200, false};
    std::string both = WebDAVManager::makePropPatchRequest(m);
    EXPECT_NE(both.find("<A:etag>&quot;a&lt;b&quot;</A:etag>"), std::string::npos) << both;
    // The value of resourcetype is written as markup, unlike the etag above, whose quotes and
    // angle bracket are escaped. Escaping it would turn the collection element into text.
    EXPECT_NE(both.find("<resourcetype><collection/></resourcetype>"), std::string::npos) << both;
    EXPECT_EQ(both.find("<remove>"), std::string::npos);

    ResourceManager::MapNameProperty r;
    r[own(ResourceManager::ETagRef)] = {"", 200, true};
    std::string removal = WebDAVManager::makePropPatchRequest(r);
    EXPECT_EQ(removal.find("<set>"), std::string::npos);
    EXPECT_NE(removal.find("<remove><prop><A:etag-ref/></prop></remove>"), std::string::npos) << removal;
    // An empty map still gives a propertyupdate document; the builder does not treat it as an
    // error.
    EXPECT_NE(WebDAVManager::makePropPatchRequest({}).find("propertyupdate"), std::string::npos);
}

TEST_F(WebDAVManagerXMLTest, multistatusFillsTheMapByPathUnderTheBase)
{
    std::string body = ms(response("/store/", "<D:resourcetype><D:collection/></D:resourcetype>") +
                          response("/store/a%20b.txt", "<D:getetag>\"1\"</D:getetag><D:getcontentlength>5"
                                                       "</D:getcontentlength><D:download-src>http://x/</D:download-src>") +
                          response("/store/sub", "<D:resourcetype><D:collection/></D:resourcetype>"));
    bool ok = false;
    auto m = parse(body, kBase, &ok);
    EXPECT_TRUE(ok);
    // Hrefs are decoded and cut at the base, so /store/a%20b.txt gives the key a b.txt.
    EXPECT_EQ(pathsOf(m), (std::vector<std::string>{"./", "a b.txt", "sub/"}));
    auto file = m.find(URI::Path("a b.txt", false));
    ASSERT_NE(file, m.end());
    EXPECT_EQ(file->second.at(dav(ResourceManager::GetETag)).value, "\"1\"");
    // The server's download-src is stored under the program's own name SrcHRef, and no entry stays
    // under the DAV name. Code that reads the map must look for the own name.
    EXPECT_EQ(file->second.at(own(ResourceManager::SrcHRef)).value, "http://x/");
    EXPECT_EQ(file->second.count(dav(ResourceManager::DownloadSrc)), 0u);
    // The resourcetype makes the path a collection although the href has no trailing slash.
    EXPECT_TRUE(m.find(URI::Path("sub", true))->first.isDirectory());
}

TEST_F(WebDAVManagerXMLTest, hostileHrefsGiveNoEntry)
{
    // The rows cover three kinds of href: paths that leave the base once decoded, single segments
    // that hide a slash or a null character, and addresses with another scheme, host or port than
    // the base. The form with two leading slashes names another host while it takes over the
    // scheme.
    struct {
        const char* href;
        bool alsoWithoutRequest; // refused even when nothing is resolved against a request
    } hrefs[] = {
        {"/store/..%2F..%2Fetc%2Fpasswd", true}, {"/store/%2e%2e/%2e%2e/etc/passwd", true},
        {"/store/a%2Fb", true},                  {"/store/a%00b", true},
        {"../../x", true},                       {"http://other.example/store/x", true},
        {"https://dav.example/store/x", true},   {"http://dav.example:81/store/x", true},
        {"//other.example/store/x", true},       {"/etc/passwd", false},
    };
    for (const auto& c : hrefs) {
        const char* h = c.href;
        for (const URI& requested : {kBase, URI()}) {
            // The plain path outside the base is checked only against a request; for an empty
            // request the table makes no statement about it.
            if (requested.isEmpty() && !c.alsoWithoutRequest)
                continue;
            bool ok = false;
            auto m = parse(ms(response(h, "<D:getetag>x</D:getetag>")), requested, &ok);
            EXPECT_TRUE(m.empty()) << h << " -> " << (m.empty() ? "" : m.begin()->first.toString());
            // A refused href drops just its own entry. The body is still a multistatus, so the
            // parser returns true.
            EXPECT_TRUE(ok);
        }
    }
    // An escaped dot is a dot segment: the base itself, never a step out of it.
    EXPECT_EQ(pathsOf(parse(ms(response("/store/%2E", "<D:getetag>x</D:getetag>")))), std::vector<std::string>{"./"});
}

TEST_F(WebDAVManagerXMLTest, theFirstPropstatNamingAPropertyWins)
{
    // The etag is named twice, first with 200 and a value, then empty with 404. If the later one
    // replaced it, the value would be lost. The display name appears only in the 404 block and so
    // keeps that status, and the last block has no status at all.
    std::string body = ms("<D:response><D:href>/store/f</D:href>"
                          "<D:propstat><D:prop><D:getetag>good</D:getetag></D:prop><D:status>HTTP/1.1 200 OK"
                          "</D:status></D:propstat>"
                          "<D:propstat><D:prop><D:getetag/><D:displayname/></D:prop><D:status>HTTP/1.1 404 Not Found"
                          "</D:status></D:propstat>"
                          "<D:propstat><D:prop><D:creationdate>x</D:creationdate></D:prop></D:propstat>"
                          "</D:response>");
    auto m = parse(body);
    ASSERT_EQ(m.size(), 1u);
    const auto& p = m.begin()->second;
    EXPECT_EQ(p.at(dav(ResourceManager::GetETag)).value, "good");
    EXPECT_EQ(p.at(dav(ResourceManager::GetETag)).status, 200);
    EXPECT_EQ(p.at(dav(ResourceManager::DisplayName)).status, 404);
    EXPECT_EQ(p.count(dav(ResourceManager::CreationDate)), 0u); // no status: dropped

    // The reader form of the parser takes further arguments. The final true keeps properties
    // without a status and gives them 200, where the call above dropped them. The 7 comes back as
    // the text of SrcNum on the entry.
    XMLReader r;
    ASSERT_TRUE(r.initForString(body));
    ResourceManager::MapSrcProperties kept;
    EXPECT_TRUE(WebDAVManager::parseMultiStatus(r, kept, kBase, kBase, 0, 7, true));
    EXPECT_EQ(kept.begin()->second.at(dav(ResourceManager::CreationDate)).status, 200);
    EXPECT_EQ(kept.begin()->second.at(own(ResourceManager::SrcNum)).value, "7");
}

TEST_F(WebDAVManagerXMLTest, notAMultistatusReadsAsFalse)
{
    // The right element name in another namespace is not enough, and neither is a proper
    // multistatus without any response.
    for (const char* body : {"", "not xml", "<multistatus xmlns=\"urn:other\"><response/></multistatus>",
                             "<D:multistatus xmlns:D=\"DAV:\"></D:multistatus>"}) {
        // Starts as true, so a false afterwards must come from the parser's return value.
        bool ok = true;
        EXPECT_TRUE(parse(body, kBase, &ok).empty()) << body;
        EXPECT_FALSE(ok) << body;
        EXPECT_EQ(WebDAVManager::parseMultiStatus(std::string(body)), 0) << body;
    }
}

TEST_F(WebDAVManagerXMLTest, queriesOfHrefsAreKept)
{
    auto m = parse(ms(response("/store/f?v=2", "<D:getetag>x</D:getetag>")));
    ASSERT_EQ(m.size(), 1u);
    // The query is stored as a property of the entry, without the question mark.
    EXPECT_EQ(m.begin()->second.at(own(ResourceManager::Query)).value, "v=2");
}

TEST_F(WebDAVManagerXMLTest, summaryIsTheFirstFailureElseTheFirstSuccess)
{
    // Document order decides, not severity: 423 comes before 500 and wins, although a 200 stands
    // ahead of both. Without a failure the first success counts, so 201 wins over 204. A status
    // that cannot be read makes the summary 0, even after a 200, and so does an answer without
    // responses.
    struct {
        std::vector<const char*> statuses;
        int summary;
    } cases[] = {
        {{"200 OK", "423 Locked", "500 Internal Server Error"}, 423},
        {{"201 Created", "204 No Content"}, 201},
        {{}, 0},
        {{"200 OK", "garbage"}, 0},
        {{"424 Failed Dependency"}, 424},
    };
    for (const auto& c : cases) {
        std::string body;
        for (const char* s : c.statuses)
            body += std::string("<D:response><D:href>/x</D:href><D:status>HTTP/1.1 ") + s + "</D:status></D:response>";
        EXPECT_EQ(WebDAVManager::parseMultiStatus(ms(body)), c.summary) << body;
    }
    // Statuses inside propstats count too.
    EXPECT_EQ(WebDAVManager::parseMultiStatus(ms(response("/x", "<D:getetag/>", "403 Forbidden"))), 403);
}

TEST_F(WebDAVManagerXMLTest, writtenMultistatusKeepsKnownNamespacesAndPresentProperties)
{
    ResourceManager::MapSrcProperties m;
    // The value is written as markup, so it brings its own declaration of the prefix D and does
    // not depend on the prefixes of the document around it.
    m[URI::Path("dir", true)][dav(ResourceManager::ResourceType)] = {"<D:collection xmlns:D=\"DAV:\"/>", 200, false};
    m[URI::Path("a b", false)][own(ResourceManager::ETag)] = {"\"e&\"", 200, false};
    m[URI::Path("a b", false)][dav(ResourceManager::GetETag)] = {"gone", 404, false};
    m[URI::Path("a b", false)][XMLName(Quark("x"), Quark("urn:fifth"))] = {"left out", 200, false};
    // The writer has to replace this text. If it appended to it, the result would not be
    // well-formed and the reading back below would fail.
    std::string out = "unchanged";
    ASSERT_TRUE(WebDAVManager::writeMultistatus(m, out));
    // Hrefs are written as absolute paths from the root, percent-encoded, with a trailing slash
    // for a folder.
    EXPECT_NE(out.find("<href>/dir/</href>"), std::string::npos) << out;
    EXPECT_NE(out.find("<href>/a%20b</href>"), std::string::npos) << out;
    EXPECT_NE(out.find("<qov:etag>&quot;e&amp;&quot;</qov:etag>"), std::string::npos) << out;
    // Left out because its status is 404; the next check is for a property whose namespace the
    // writer has no prefix for.
    EXPECT_EQ(out.find("gone"), std::string::npos);
    EXPECT_EQ(out.find("left out"), std::string::npos);
    // What is written reads back.
    ResourceManager::MapSrcProperties back;
    // The written hrefs start at the root, so a base with the path / turns them into the original
    // relative keys.
    ASSERT_TRUE(WebDAVManager::parseMultiStatus(out, back, URI::fromString("http://h/"), URI::fromString("http://h/")));
    EXPECT_EQ(pathsOf(back), (std::vector<std::string>{"a b", "dir/"}));
}

// The value is compared as text and not parsed, which explains the uneven rows: an unclosed
// element counts, and a space after the name is accepted with the prefix D but not without a
// prefix. A longer name such as collectionx does not match.
TEST_F(WebDAVManagerXMLTest, collectionTestLooksAtTheRawText)
{
    struct {
        const char* value;
        bool collection;
    } cases[] = {{"<D:collection/>", true}, {"<collection/>", true}, {"<D:collection></D:collection>", true},
                 {"<collection>", true},    {"<collection />", false}, {"<D:collectionx/>", false},
                 {"", false},               {"<D:collection xmlns:D=\"DAV:\"/>", true}};
    for (const auto& c : cases)
        EXPECT_EQ(is_resource_type_collection(c.value), c.collection) << c.value;
}

// Both headers add to one set of bits. The lowest bit is set only in rows whose Allow names GET,
// in whatever case: 1,3 with GET gives 0x1F, but 1, 2 with an empty Allow gives 0x3E. The bit 0x20
// appears only where the DAV header lists 2. The address in the last row adds nothing, so its
// result equals that of the first row.
TEST_F(WebDAVManagerXMLTest, capabilitiesFromDavAndAllow)
{
    struct {
        const char* dav;
        const char* allow;
        uint8_t bits;
    } cases[] = {
        {"1, 2", "", 0x3E},
        {"", "OPTIONS, GET, HEAD, PUT, DELETE, MKCOL", 0x03},
        {"", "get, copy, move", 0x05},
        {"1,3", "GET", 0x1F},
        {"", "", 0x00},
        {"2", "PROPFIND", 0x28},
        // Repeated header lines reach us joined by CR LF.
        {"1,2\r\n<http://apache.org/dav/propset/fs/1>", "", 0x3E},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebDAVManager::parseServerCapabilities(c.dav, c.allow).toByte(), c.bits) << c.dav << "|" << c.allow;
}
