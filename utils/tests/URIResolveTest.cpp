/*
 * Checks how whole URIs are combined and taken apart. A reference is parsed, resolved against a
 * base in place and compared in printed form; the reverse step makes a URI relative to a base when
 * the two share an origin. The later tests take paths and file names out of URIs, where a result
 * that could lead elsewhere than its text suggests is given as empty. Printed text is normalized,
 * so an expected string may differ from its input.
 */
#include "utils/URI.h"

#include <gtest/gtest.h>

namespace {

struct ResolveCase {
    const char* ref;
    const char* result;
};

// resolve changes the reference and leaves the base alone. The result is compared as printed text,
// so each expected string also depends on toString.
std::string resolved(const char* ref, const char* base)
{
    URI uri = URI::fromString(ref);
    uri.resolve(URI::fromString(base));
    return uri.toString();
}

// RFC 3986 section 5.4 against the base "http://a/b/c/d;p?q". Deviations the URI model makes on
// purpose: "//g" is a file URI, queries escape '/', and "http:g" resolves like "g".
TEST(URIResolveTest, rfc3986Examples)
{
    // An empty reference keeps the base's path and query, "?y" keeps the path alone, and any path
    // in the reference drops the query. Climbing past the top is cut off: "../../../g" on
    // "/b/c/d;p" finds only two directories and gives "/g".
    const ResolveCase cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "file://g/"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y%2F.%2Fx"},
        {"g?y/../x", "http://a/b/c/g?y%2F..%2Fx"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http://a/b/c/g"},
    };
    for (const ResolveCase& c : cases)
        EXPECT_EQ(resolved(c.ref, "http://a/b/c/d;p?q"), c.result) << c.ref;
}

TEST(URIResolveTest, fileReferencesClampAtTheRootOfAnAbsoluteBase)
{
    struct Case {
        const char* ref;
        const char* base;
        const char* result;
    } const cases[] = {
        {"../../../../x.png", "file:/srv/app/doc.svg", "file:/x.png"},
        {"../../../../x.png", "file:///srv/app/", "file:/x.png"},
        {"/../x.png", "file:/srv/a.svg", "file:/x.png"},
        {"../x.png", "file:/srv/app/doc.svg", "file:/srv/x.png"},
        {"../../x", "file://localhost/a/b", "file://localhost/x"},
        {"../../x", "a/b", "../x"}, // a relative base: nothing to clamp at
    };
    // In the first row the base offers two directories, srv and app, for four climbs; the two left
    // over are dropped and the result is "/x.png".
    for (const Case& c : cases) {
        EXPECT_EQ(resolved(c.ref, c.base), c.result) << c.ref << " against " << c.base;
        // resolve returns the URI, so the calls can be chained. The search is for ".." after a
        // slash: the relative result "../x" in the last row has none and passes.
        EXPECT_EQ(URI::fromString(c.ref).resolve(URI::fromString(c.base)).toString().find("/.."), std::string::npos);
    }
}

TEST(URIResolveTest, schemeExceptionsAndReferenceForms)
{
    struct Case {
        const char* ref;
        const char* base;
        const char* result;
    };
    // A reference with a scheme of its own normally stays as it is. "http:foo" is the exception,
    // resolved as if it had no scheme, while "uvc:video0" is left alone even on a base of the same
    // scheme. An empty reference drops the base's fragment but keeps its query. Data URIs print as
    // base64, so "x" shows as "eA==".
    const Case cases[] = {
        {"b.svg", "http://h/a/c.svg", "http://h/a/b.svg"},
        {"../x", "http://h/a/b/c", "http://h/a/x"},
        {"../../../x", "http://h/a/b", "http://h/x"},
        {"?q", "http://h/a/b?z", "http://h/a/b?q"},
        {"#f", "http://h/a/b?z", "http://h/a/b?z#f"},
        {"", "http://h/a/b?z#y", "http://h/a/b?z"},
        {"http:foo", "http://h/a/b", "http://h/a/foo"},
        {"ftp://x/y", "http://h/a", "ftp://x/y"},
        {"http://x/y", "http://h/a", "http://x/y"},
        {"//other/x", "https://h/", "file://other/x"},
        {"data:,x", "http://h/a", "data:text/plain;charset=US-ASCII;base64,eA=="},
        {"udp://@:5000", "http://h/a", "udp://@:5000/"},
        {"rtp://239.1.1.1:5004", "rtp://h/a", "rtp://239.1.1.1:5004/"},
        {"uvc:video0", "uvc:/dev/", "uvc:video0"},
        {"x", "http://u:p@h:81/a/", "http://u:p@h:81/a/x"},
        {"x", "file:/srv/app/", "file:/srv/app/x"},
        {"x", "a/b", "a/x"},
        {"../../x", "a/b", "../x"},
        {"x", "mailto:a", "mailto:x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolved(c.ref, c.base), c.result) << c.ref << " against " << c.base;

    URI fileRef = URI::fromFileName("a/b.svg");
    fileRef.resolve(URI::fromFileName("/srv/app/"));
    EXPECT_EQ(fileRef.toString(), "file:/srv/app/a/b.svg");

    // Built from its parts because the text "//other/x" would parse as a file URI. With an empty
    // scheme it takes that of the base and keeps its own host.
    URI net(URI::Origin("", "other", 0), URI::Path::fromEscapedURIPath("/x"));
    net.resolve(URI::fromString("https://h/"));
    EXPECT_EQ(net.toString(), "https://other/x");
    // The port was given as 0, which stands for none; once the scheme is https, its default is
    // reported.
    EXPECT_EQ(net.getPort(), 443u);
}

TEST(URIResolveTest, makeRelativeAndCommonBase)
{
    struct Case {
        const char* uri;
        const char* base;
        const char* result;
    };
    const Case cases[] = {
        {"http://h/a/b/c.svg", "http://h/a/d/e.svg", "../b/c.svg"},
        {"http://h/a/b/c.svg", "https://h/a/", "http://h/a/b/c.svg"},
        {"http://h/a/b/c.svg?q#f", "http://h/a/", "b/c.svg?q#f"},
        {"http://h:81/a", "http://h/a", "http://h:81/a"},
        {"data:,x", "data:,y", "data:text/plain;charset=US-ASCII;base64,eA=="},
        {"urn:a:b", "urn:a:c", "urn:a:b"},
        {"a/b", "http://h/", "a/b"},
    };
    for (const Case& c : cases) {
        URI uri = URI::fromString(c.uri);
        uri.makeRelative(URI::fromString(c.base));
        EXPECT_EQ(uri.toString(), c.result) << c.uri << " relative to " << c.base;
    }
    URI rel = URI::fromString("http://h/a/b/c.svg");
    rel.makeRelative(URI::fromString("http://h/a/d/e.svg"));
    // The origin has to be gone from the object itself and not only from the printed text, or a
    // later resolve would treat the URI as complete.
    EXPECT_TRUE(rel.getScheme().empty());
    EXPECT_TRUE(rel.getHostName().empty());
    EXPECT_EQ(rel.getPort(), 0u);

    EXPECT_EQ(URI::commonBase(URI::fromString("http://h/x/y"), URI::fromString("http://h/x/z")).toString(),
              "http://h/x/");
    // The user name is kept in the result and the query and fragment are dropped. It also has to
    // match, as the next check shows: with "u@" on one side only there is no common base.
    EXPECT_EQ(URI::commonBase(URI::fromString("http://u@h/x?q#f"), URI::fromString("http://u@h/x/y")).toString(),
              "http://u@h/x/");
    EXPECT_TRUE(URI::commonBase(URI::fromString("http://h/x"), URI::fromString("http://u@h/x")).isEmpty());
    EXPECT_TRUE(URI::commonBase(URI::fromString("http://h/x"), URI::fromString("http://h:81/x")).isEmpty());
}

TEST(URIResolveTest, getPathUnderGivesOnlySafeRelativePaths)
{
    struct Case {
        const char* uri;
        const char* base;
        bool under;
        const char* path;
    };
    // The user name plays no part here, unlike in commonBase, but scheme and port do. The base
    // itself counts as under and gives "./". Names are compared whole, so "/ab" is not under
    // "/a/".
    const Case cases[] = {
        {"http://h/a/b/c", "http://h/a/", true, "b/c"},
        {"http://h/a/b/c", "http://h:8080/a/", false, ""},
        {"http://u@h/a/b/", "http://h/a", true, "b/"},
        {"http://h/a", "http://h/a/", true, "./"},
        {"http://h/ab", "http://h/a/", false, ""},
        {"https://h/a/b", "http://h/a/", false, ""},
        {"data:,x", "data:,x", false, ""},
        {"http://h/a/..%2F..%2Fetc%2Fpasswd", "http://h/a/", false, ""},
        {"http://h/a/b%00c", "http://h/a/", false, ""},
        {"file:/a/../../x", "file:/", false, ""}, // no authority: a leading ".." stays in the path
    };
    for (const Case& c : cases) {
        // Filled beforehand so that a refused call is seen to empty the output; a caller that
        // ignores the result must not go on with an old path.
        URI::Path path = URI::Path::fromEscapedURIPath("/stale");
        EXPECT_EQ(URI::fromString(c.uri).getPathUnder(URI::fromString(c.base), path), c.under) << c.uri;
        EXPECT_EQ(path.toEscapedURIPath(), c.path) << c.uri;
        if (!c.under) {
            EXPECT_EQ(path.compare(URI::Path::Empty), 0) << c.uri;
        }
    }
}

TEST(URIResolveTest, fileNamesRoundTripAndRefuseEncodedSeparators)
{
    struct Case {
        const char* uri;
        const char* fileName; // "" when there is none
    };
    // A file URI may name no host or localhost; another host gives no file name. Query and
    // fragment are left out. "/srv/../x" loses its ".." in dot removal and is accepted as "/x",
    // while a ".." that is still there afterwards makes the name empty.
    const Case cases[] = {
        {"file://localhost/tmp/x", "/tmp/x"},
        {"file://server/x", ""},
        {"http://h/x", ""},
        {"a/b", "a/b"},
        {"../a/b", ""}, // only configuration names may climb (see below)
        {"%2e%2e/%2e%2e/etc/passwd", ""},
        {"file:/tmp/d/", "/tmp/d/"},
        {"file:///tmp/a%20b?q#f", "/tmp/a b"},
        {"file:///srv/www/..%2F..%2Fetc%2Fpasswd", ""},
        {"file:///srv/www/a%2Fb", ""},
        {"file:///srv/www/x%00.svg", ""},
        {"file:///srv/www/%2E%2E/%2E%2E/etc/passwd", "/etc/passwd"}, // decoded dots are dot segments
        {"file:/srv/../x", "/x"},
        {"file:/../x", ""}, // no authority: relative dot removal keeps the leading ".."
        {"file:", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URI::fromString(c.uri).getFileName(), c.fileName) << c.uri;
    // A configuration name asks for its leading ".." run; every other dot segment stays refused.
    const Case config[] = {{"../a/b", "../a/b"},
                           {"%2e%2e/%2e%2e/etc/passwd", "../../etc/passwd"},
                           {"a/../../b", "../b"},
                           {"file:/../x", ""},
                           {"file:///srv/www/..%2F..%2Fetc", ""}};
    // With true, "a/../../b" first shrinks to "../b" and the remaining lead is allowed.
    // "file:/../x" is still refused because its path is absolute.
    for (const Case& c : config)
        EXPECT_EQ(URI::fromString(c.uri).getFileName(true), c.fileName) << c.uri;

    // Each name holds something that printing has to protect: a space, a literal '%', UTF-8 bytes,
    // or '#', '?' and ';'. "x%41.svg" must come back with its "%41" and not as "xA.svg".
    const char* names[] = {"/tmp/a b.svg", "/srv/app/", "rel/x%41.svg", "../up", "/", "/t\xC3\xA9st/#?;"};
    for (const char* name : names) {
        URI uri = URI::fromFileName(name);
        // Read with true because "../up" is in the list; without it that name is refused, as
        // checked after the loop.
        EXPECT_EQ(uri.getFileName(true), name);
        URI back = URI::fromString(uri.toString());
        EXPECT_EQ(back.getFileName(true), name) << uri.toString();
    }
    EXPECT_EQ(URI::fromFileName("../up").getFileName(), "");
    EXPECT_EQ(URI::fromFileName("/tmp/a b.svg").toString(), "file:/tmp/a%20b.svg");
    // Two leading slashes are refused here, although Path::fromFileName collapses them.
    EXPECT_TRUE(URI::fromFileName("//x").isEmpty());
    // The length 8 covers the zero byte and the 'b' behind it; a plain literal would end after
    // "/tmp/a" and be accepted.
    EXPECT_TRUE(URI::fromFileName(std::string("/tmp/a\0b", 8)).isEmpty());
    URI emptyName = URI::fromFileName("");
    EXPECT_EQ(emptyName.getScheme(), "file");
    EXPECT_TRUE(emptyName.getPath().isEmpty());
}

TEST(URIResolveTest, resourceNameAndDir)
{
    EXPECT_EQ(URI::fromString("http://h/a/b.svg").resourceName(), "b.svg");
    EXPECT_EQ(URI::fromString("http://h/a/").resourceName(), "");
    // The name is decoded, so it may hold a '/' that is no separator. It cannot be used as a file
    // name without a further check.
    EXPECT_EQ(URI::fromString("http://h/a/b%2Fc").resourceName(), "b/c");
    // The directory keeps scheme and host but drops the user name, query and fragment.
    EXPECT_EQ(URI::fromString("http://u@h/a/b.svg?x#y").resourceDir().toString(), "http://h/a/");
    EXPECT_EQ(URI::fromString("http://h/").resourceDir().toString(), "http://h/");
    EXPECT_EQ(URI::fromString("a/b").resourceDir().toString(), "a/");
}

} // namespace
