/*
 * Checks the two printed forms of a URI and the query helpers. toString gives the escaped text,
 * which fromString must read back as an equal URI. toUserString is for display: it decodes escapes
 * where the meaning stays clear, hides passwords and secret query values, and shortens data
 * payloads. Further tests cover origins, the conversion between query text and maps, and a mode in
 * which text between [[ and ]] is kept as it stands.
 */
#include "utils/URI.h"

#include <gtest/gtest.h>

namespace {

struct PrintCase {
    const char* text;
    const char* uriText;
    const char* userText;
};

TEST(URITextTest, printsUriAndDisplayForms)
{
    // The display form decodes letters such as %C3%A9 but keeps escapes that would change the
    // structure, such as %2F and %3F in a path or %26 and %3D in a query. A space is shown plain
    // in a path and stays %20 in a query. A plus in a path is escaped for http but not for rtsp.
    const PrintCase cases[] = {
        {"http://host:80/a%20b?x=%41#f", "http://host/a%20b?x=A#f", "http://host/a b?x=A#f"},
        {"http://[fe80::1%25eth0]:8080/", "http://[fe80::1%25eth0]:8080/", "http://[fe80::1%25eth0]:8080/"},
        {"file:///tmp/a b", "file:/tmp/a%20b", "file:/tmp/a b"},
        {"udp://@239.0.0.1:5000", "udp://239.0.0.1:5000/", "udp://239.0.0.1:5000/"},
        {"udp://@:1234", "udp://@:1234/", "udp://@:1234/"},
        {"rtp://", "rtp://@/", "rtp://@/"},
        {"rtsp://cam/a+b", "rtsp://cam/a+b", "rtsp://cam/a+b"},
        {"http://h/a+b", "http://h/a%2Bb", "http://h/a+b"},
        {"http://h/a@b", "http://h/a%40b", "http://h/a@b"},
        {"http://h/a?a=%C3%A9&b=%20", "http://h/a?a=%C3%A9&b=%20", "http://h/a?a=\xC3\xA9&b=%20"},
        {"http://h/?x=%26&y=%3D%23%25", "http://h/?x=%26&y=%3D%23%25", "http://h/?x=%26&y=%3D%23%25"},
        {"http://h/#%C3%A9%23", "http://h/#%C3%A9%23", "http://h/#\xC3\xA9%23"},
        // The password stays in the URI text but never reaches the display form.
        {"http://us%C3%A9r:p%40ss@h/", "http://us%C3%A9r:p%40ss@h/", "http://us\xC3\xA9r:***@h/"},
        {"ftp://anon@h/", "ftp://anon@h/", "ftp://anon@h/"},
        {"http://:secret@h/", "http://:secret@h/", "http://:***@h/"},
        {"http://h/%E6%97%A5%2F%3F", "http://h/%E6%97%A5%2F%3F", "http://h/\xE6\x97\xA5%2F%3F"},
        {"http://b%C3%BCcher.example:8080/", "http://xn--bcher-kva.example:8080/",
         "http://xn--bcher-kva.example:8080/"},
        {"qov://my host/x", "qov://my%20host/x", "qov://my%20host/x"},
        {"HTTPS://H:443", "https://h/", "https://h/"},
        {"ftps://h:21/", "ftps://h:21/", "ftps://h:21/"},
    };
    for (const PrintCase& c : cases) {
        URI uri = URI::fromString(c.text);
        ASSERT_FALSE(uri.isEmpty()) << c.text;
        EXPECT_EQ(uri.toString(), c.uriText) << c.text;
        EXPECT_EQ(uri.toUserString(), c.userText) << c.text;
        // Only the URI text has to survive a round trip. The display form loses the password, so
        // it is not parsed back.
        EXPECT_EQ(URI::fromString(uri.toString()).compare(uri), 0) << "URI text parses back: " << c.text;
    }
}

TEST(URITextTest, pathsThatWouldReadBackDifferentlyGetADotSegment)
{
    struct Case {
        const char* text;
        const char* base; // made relative to this when set
        const char* printed;
    };
    const Case cases[] = {
        {"file:////etc/passwd", nullptr, "file:/.//etc/passwd"}, // not the host "etc"
        {"ftp:////x", nullptr, "ftp:/.//x"},
        {"./x:y", nullptr, "./x:y"}, // not the scheme "x"
        {"mailto:x:y", nullptr, "mailto:x:y"},
        {"http://h//x", nullptr, "http://h//x"},
        {"http://h/a//b", "http://h/a/", ".//b"},
    };
    for (const Case& c : cases) {
        URI uri = URI::fromString(c.text);
        if (c.base)
            uri.makeRelative(URI::fromString(c.base));
        EXPECT_EQ(uri.toString(), c.printed) << c.text;
        URI back = URI::fromString(uri.toString());
        EXPECT_EQ(back.compare(uri), 0) << c.text;
        // The added dot segment must vanish again on parsing, leaving the same segments as before.
        EXPECT_EQ(back.getPath().getSegments(), uri.getPath().getSegments()) << c.text;
    }
}

TEST(URITextTest, originForms)
{
    EXPECT_EQ(URI::fromString("https://example.com:8443/a/b").getOrigin().toString(), "https://example.com:8443/");
    EXPECT_EQ(URI::fromString("qov://my host/x").getOrigin().toString(), "qov://my%20host/");
    // Without a host only the scheme is printed, with no slashes after it.
    EXPECT_EQ(URI::fromString("mailto:x").getOrigin().toString(), "mailto:");
    EXPECT_EQ(URI::Origin("", "h", 0).toString(), "//h/");

    // The stored zone has a plain %; the escaped form adds the brackets and writes the sign as
    // %25.
    URI::Origin v6("http", "fe80::1%eth0", 8080);
    EXPECT_EQ(v6.escapedHost(), "[fe80::1%25eth0]");
    EXPECT_EQ(v6.escapedHostPort(), "[fe80::1%25eth0]:8080");
    EXPECT_EQ(URI::Origin("http", "h", 80).escapedHostPort(), "h");
    EXPECT_EQ(URI::Origin("http", "h", 81).escapedHostPort(), "h:81");
    // In a free-form host the colon is part of the name, so it is escaped, and the port is not
    // printed at all.
    EXPECT_EQ(URI::Origin("qov", "a:b", 81).escapedHostPort(), "a%3Ab");
    // Port 0 is "no port", also when the scheme has a default.
    URI::Origin noPort;
    noPort.setScheme("https");
    noPort.setHostName("h");
    EXPECT_EQ(noPort.escapedHostPort(), "h");
}

TEST(URITextTest, dataUrisPrintTheirPayloadInBase64)
{
    URI uri = URI::fromString("data:text/html;charset=utf-8,%3Cp%3E");
    EXPECT_EQ(uri.toString(), "data:text/html;charset=utf-8;base64,PHA+");
    EXPECT_EQ(uri.toUserString(), "data:text/html;charset=utf-8,[...]");
    URI noPayload;
    noPayload.setScheme("data");
    EXPECT_EQ(noPayload.toString(), "data:");
    EXPECT_EQ(URI::fromData(std::string("x"), "a b/c").toString(), "data:a%20b/c;base64,eA==");
}

TEST(URITextTest, queryMaps)
{
    // The two ways to split differ on odd input. queryString keeps the first of two equal names
    // and drops empty ones, while splitQueryString keeps the last and stores empty names too, so a
    // is "1" in one and "2" in the other.
    URI uri = URI::fromString("http://h/?a=1&a=2&&=z&b");
    EXPECT_EQ(uri.queryString(), (URI::QueryMap{{"a", "1"}, {"b", ""}}));
    URI::QueryMap split;
    // A leftover entry shows that splitQueryString clears the map before filling it.
    split["stale"] = "x";
    URI::splitQueryString(uri.getQuery(), split);
    EXPECT_EQ(split, (URI::QueryMap{{"", "z"}, {"a", "2"}, {"b", ""}}));

    URI canon = URI::fromString("http://h/?b=%7e&a=x%2fy&a=2");
    EXPECT_EQ(canon.queryStringCanonical(), (URI::QueryMap{{"a", "x%2Fy"}, {"b", "~"}}));
    // A plus stays a plus and does not become a space. Names are decoded before they are compared,
    // so the second k%20y counts as a duplicate.
    URI decoded = URI::fromString("http://h/?k%20y=v+w%3D&k%20y=later&e=");
    EXPECT_EQ(decoded.queryString(), (URI::QueryMap{{"e", ""}, {"k y", "v+w="}}));
    URI weird;
    // setQuery takes a broken escape unchecked. Decoding leaves %zz as it is, while the canonical
    // form escapes its percent sign.
    weird.setQuery("x=%zz&c=a b");
    EXPECT_EQ(weird.queryString(), (URI::QueryMap{{"c", "a b"}, {"x", "%zz"}}));
    EXPECT_EQ(weird.queryStringCanonical(), (URI::QueryMap{{"c", "a%20b"}, {"x", "%25zz"}}));

    // Empty text still gives one entry, with an empty name and value. In the next text only the
    // first = splits, and the trailing & adds another empty entry.
    URI::splitQueryString("", split);
    EXPECT_EQ(split, (URI::QueryMap{{"", ""}}));
    URI::splitQueryString("a=b=c&", split);
    EXPECT_EQ(split, (URI::QueryMap{{"", ""}, {"a", "b=c"}}));

    EXPECT_EQ(URI::makeQueryString({{"a", "x y"}, {"b", ""}}), "a=x%20y&b=");
    EXPECT_EQ(URI::makeQueryString({}), "");
    EXPECT_EQ(URI::makeQueryString({{"", ""}, {"k&=", "\xC3\xA9/"}}), "=&k%26%3D=%C3%A9%2F");
    URI set = URI::fromString("http://h/p");
    set.setQuery(URI::QueryMap{{"q", "1 2"}});
    EXPECT_EQ(set.toString(), "http://h/p?q=1%202");
}

TEST(URITextTest, bracketModeQueriesKeepRunsOpaque)
{
    URI::QueryMap map;
    // With the flag set, & and = between [[ and ]] do not separate anything. Without it the same
    // text is cut at the &, as the next case shows.
    URI::splitQueryString("a=[[x&y=z]]&b=[[1]]&c=[[2&3]]", map, true);
    EXPECT_EQ(map, (URI::QueryMap{{"a", "[[x&y=z]]"}, {"b", "[[1]]"}, {"c", "[[2&3]]"}}));
    URI::splitQueryString("a=[[x&y]]", map, false);
    EXPECT_EQ(map, (URI::QueryMap{{"a", "[[x"}, {"y]]", ""}}));
    // Only the bracketed run is copied unescaped; the space after it still becomes %20.
    EXPECT_EQ(URI::makeQueryString({{"k", "[[a b]] c"}}, true), "k=[[a b]]%20c");

    // Inside the brackets /, ? and # do not end a component. toString needs the flag as well to
    // print the runs back unescaped.
    URI uri = URI::fromString("http://h/[[a/b?c]]/d?q=[[#]]&r#f[[#]]", true);
    ASSERT_FALSE(uri.isEmpty());
    EXPECT_EQ(uri.getPath().getSegments(), (std::vector<std::string>{"[[a/b?c]]", "d"}));
    EXPECT_EQ(uri.getQuery(), "q=[[#]]&r");
    EXPECT_EQ(uri.getFragment(), "f[[#]]");
    EXPECT_EQ(uri.toString(true), "http://h/[[a/b?c]]/d?q=[[#]]&r#f[[#]]");
}

} // namespace

TEST(URITextTest, displayFormMasksTheValuesOfSecretQueryParameters)
{
    struct Case {
        const char* text;
        // A masked value gets one star per character of its escaped text, so %26%3D becomes six
        // stars and an empty value none. Names match in either case, but monkey and keys are left
        // alone although they contain key.
        const char* userText;
    } const cases[] = {
        {"https://b.example/"
         "k.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=abc123def&X-Amz-Security-Token=Fw%2Bz",
         "https://b.example/"
         "k.mp4?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Signature=*********&X-Amz-Security-Token=******"},
        {"https://h/a?access_token=s3cr3t&page=2", "https://h/a?access_token=******&page=2"},
        {"https://h/a?KEY=v&sig=w&monkey=x&token=y", "https://h/a?KEY=*&sig=*&monkey=x&token=*"},
        {"https://h/a?x=1&api_key=%26%3D#frag", "https://h/a?x=1&api_key=******#frag"},
        {"https://h/a?token&password=", "https://h/a?token&password="},
        {"https://h/a?keys=1&name=token", "https://h/a?keys=1&name=token"},
    };
    for (const Case& c : cases) {
        URI uri = URI::fromString(c.text);
        EXPECT_EQ(uri.toUserString(), c.userText) << c.text;
        EXPECT_EQ(uri.toString(), c.text) << "the URI text keeps what servers need";
    }
    for (const char* name : {"X-Amz-Signature", "x-amz-security-token", "access_token", "client_secret", "Password",
                             "X-Amz-Credential", "apikey", "key", "SIG"})
        EXPECT_TRUE(URI::isSecretQueryName(name)) << name;
    // Sharing letters with a secret name is not enough: signed begins with sig and monkeys
    // contains key, yet neither counts.
    for (const char* name : {"keys", "page", "signed", "monkeys", ""})
        EXPECT_FALSE(URI::isSecretQueryName(name)) << name;
}
