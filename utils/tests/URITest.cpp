/*
 * Pins down how URI text is parsed, normalised, compared and printed. A table drives
 * URI::fromString and checks the components and the printed text of each row. The tests after it
 * go into single parts: the length bound, default ports, origin parsing, IP text checks, host
 * canonicalisation, ordering, constructors and setters. Host conversion is compared with the
 * external idn program, so that test needs the program and a shell to be present.
 */
#include "utils/URI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

namespace {

// One row of the parsing table. When ok is false the test returns early, so the fields after it
// are not read and the rows fill them with empty values.
struct ParseCase {
    const char* text;
    bool ok;
    const char* scheme;
    const char* host;
    uint32_t port;
    const char* printed; // URI text of the result
};

// GoogleTest finds this operator through the argument's namespace and prints the URI text as the
// parameter of a failed case. Without it the struct would show up as raw bytes.
std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << c.text;
}

class URIParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(URIParseTest, parsesToNormalisedComponents)
{
    const ParseCase& c = GetParam();
    URI uri = URI::fromString(c.text);
    // A refused text gives an empty URI and not an exception, so emptiness stands for the parse
    // result. ASSERT ends the case here, because the component checks below mean nothing once this
    // one fails.
    ASSERT_EQ(!uri.isEmpty(), c.ok) << uri.toString();
    if (!c.ok) {
        // A refused text must compare equal to URI::Empty, so no component read before the failure
        // may remain in the result.
        EXPECT_EQ(uri.compare(URI::Empty), 0);
        return;
    }
    EXPECT_EQ(uri.getScheme(), c.scheme);
    EXPECT_EQ(uri.getHostName(), c.host);
    EXPECT_EQ(uri.getPort(), c.port);
    EXPECT_EQ(uri.toString(), c.printed);
}

const ParseCase PARSE_CASES[] = {
    // scheme and host folding, default ports
    {"HTTP://Example.COM", true, "http", "example.com", 80, "http://example.com/"},
    {"hTtPs://EXAMPLE.com/A", true, "https", "example.com", 443, "https://example.com/A"},
    {"rtsp://cam/live", true, "rtsp", "cam", 554, "rtsp://cam/live"},
    {"coaps+tcp://dev/x", true, "coaps+tcp", "dev", 5684, "coaps+tcp://dev/x"},
    {"mqtts://broker", true, "mqtts", "broker", 8883, "mqtts://broker/"},
    {"gopher://h/", true, "gopher", "h", 0, "gopher://h/"},
    // ports
    {"http://example.com:", false, "", "", 0, ""},
    {"http://example.com:0", true, "http", "example.com", 80, "http://example.com/"},
    {"http://example.com:80/", true, "http", "example.com", 80, "http://example.com/"},
    {"http://example.com:65535/", true, "http", "example.com", 65535, "http://example.com:65535/"},
    {"http://example.com:65536", false, "", "", 0, ""},
    {"http://example.com:99999999999999999999", false, "", "", 0, ""},
    {"http://example.com:8a", false, "", "", 0, ""},
    {"http://example.com:-1", false, "", "", 0, ""},
    {"http://example.com: 80", false, "", "", 0, ""},
    // user information
    {"http://user:pw@host/x", true, "http", "host", 80, "http://user:pw@host/x"},
    {"http://a@b@c/", false, "", "", 0, ""},
    {"http://us%65r%3a@host/", true, "http", "host", 80, "http://user%3A@host/"},
    {"http://u%2Cv,w@host/", true, "http", "host", 80, "http://u%2Cv,w@host/"},
    {"http://u v@host/", true, "http", "host", 80, "http://u%20v@host/"},
    {"http://u%zz@host/", true, "http", "host", 80, "http://u%25zz@host/"},
    {"http://[u]@host/", false, "", "", 0, ""},
    // host bytes
    {"http://my_host/", false, "", "", 0, ""},
    {"http://-a.com/", false, "", "", 0, ""},
    {"http://a-/", false, "", "", 0, ""},
    {"http://a..b/", false, "", "", 0, ""},
    {"http://b%C3%BCcher.example/", true, "http", "xn--bcher-kva.example", 80, "http://xn--bcher-kva.example/"},
    {"http://B\xC3\xBC"
     "cher.EXAMPLE/",
     true, "http", "xn--bcher-kva.example", 80, "http://xn--bcher-kva.example/"},
    {"http://ex%41mple.com/", true, "http", "example.com", 80, "http://example.com/"},
    {"http://ex%zzample.com/", false, "", "", 0, ""},
    {"http://ex%00ample.com/", false, "", "", 0, ""},
    {"http://10.0.0.1:8080/", true, "http", "10.0.0.1", 8080, "http://10.0.0.1:8080/"},
    // IPv6 literals and zones
    {"http://[fe80::1%25eth0]:8080/", true, "http", "fe80::1%eth0", 8080, "http://[fe80::1%25eth0]:8080/"},
    {"http://[fe80::1%25eth%30]/", true, "http", "fe80::1%eth0", 80, "http://[fe80::1%25eth0]/"},
    {"http://[fe80::1%eth0]/", false, "", "", 0, ""},
    {"http://[fe80::1%25]/", false, "", "", 0, ""},
    {"http://[fe80::1%25e_0]/", false, "", "", 0, ""},
    {"http://[fe80::1%25e%2F0]/", false, "", "", 0, ""},
    {"http://[fe80::1%25e%zz]/", false, "", "", 0, ""},
    {"http://[1:2:3:4:5:6:7:8%25x]/", true, "http", "1:2:3:4:5:6:7:8%x", 80, "http://[1:2:3:4:5:6:7:8%25x]/"},
    {"http://[::]/", false, "", "", 0, ""},
    {"http://[::1]/", true, "http", "::1", 80, "http://[::1]/"},
    {"http://[::ffff:1.2.3.4]/", true, "http", "::ffff:1.2.3.4", 80, "http://[::ffff:1.2.3.4]/"},
    {"http://[FE80::1]/", true, "http", "FE80::1", 80, "http://[FE80::1]/"},
    {"http://[::1]x/", false, "", "", 0, ""},
    {"http://[::1]:/", false, "", "", 0, ""},
    {"http://[::1/", false, "", "", 0, ""},
    {"http://[]/", false, "", "", 0, ""},
    // empty hosts
    {"ftp:///x", true, "ftp", "", 0, "ftp:/x"},
    {"ftp://:21/x", false, "", "", 0, ""},
    {"udp://@:1234", true, "udp", "", 1234, "udp://@:1234/"},
    {"udp://@239.0.0.1:5000", true, "udp", "239.0.0.1", 5000, "udp://239.0.0.1:5000/"},
    {"file://:5/x", true, "file", "", 5, "file:/x"},
    {"http://", true, "http", "", 0, "http:/"},
    // free-form authority
    {"qov://any%20thing/x", true, "qov", "any thing", 0, "qov://any%20thing/x"},
    {"project://p:1/x", true, "project", "p:1", 0, "project://p%3A1/x"},
    {"qov://a%01b/", false, "", "", 0, ""},
    {"qov://a%zz/", false, "", "", 0, ""},
    // path, query, fragment
    {"http://host/a?b/c", true, "http", "host", 80, "http://host/a?b%2Fc"},
    {"http://host/a?x=%7e", true, "http", "host", 80, "http://host/a?x=~"},
    {"http://host/a?x=%2f&y=+;[]", true, "http", "host", 80, "http://host/a?x=%2F&y=+;[]"},
    {"http://host/a?q r\xC3\xA9", true, "http", "host", 80, "http://host/a?q%20r%C3%A9"},
    {"http://host/a?%zz", false, "", "", 0, ""},
    {"http://host/a?%4", false, "", "", 0, ""},
    {"http://host/a#%7E%41b", true, "http", "host", 80, "http://host/a#~Ab"},
    {"http://host/#a#b", true, "http", "host", 80, "http://host/#a%23b"},
    {"http://host/#a%2fb/c?d@e", true, "http", "host", 80, "http://host/#a/b/c?d@e"},
    {"http://host/#%", false, "", "", 0, ""},
    {"http://host/a%zz", false, "", "", 0, ""},
    {"http://host/a/../../b", true, "http", "host", 80, "http://host/b"},
    {"http://host/a/%2E%2E/b", true, "http", "host", 80, "http://host/b"},
    {"http://host/%7e%2f%41b%3a%40", true, "http", "host", 80, "http://host/~%2FAb:%40"},
    {"http://host?q", true, "http", "host", 80, "http://host/?q"},
    {"file:../a", true, "file", "", 0, "file:../a"},
    {"a/./b", true, "", "", 0, "a/b"},
    {"//server/share/x", true, "file", "server", 0, "file://server/share/x"},
    {"data://x/y", false, "", "", 0, ""},
    {"mailto:a@b", true, "mailto", "", 0, "mailto:a%40b"},
    {"a/b:c", true, "", "", 0, "a/b:c"},
    {"1http://x/", true, "", "", 0, "1http://x/"},
    {"", false, "", "", 0, ""},
};

// TEST_P defines only the pattern; this line turns each row into a test of its own. A row that
// stops at an ASSERT therefore does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Table, URIParseTest, ::testing::ValuesIn(PARSE_CASES));

// Text longer than any address can be used is refused before anything is built from it: a
// path, a host and a query each just past the bound; a data URI carries its content and is not
// bounded so; text at the bound still parses.
TEST(URITest, textPastTheLongestAddressIsRefused)
{
    // The bound is inclusive: a text of exactly n characters parses, and n + 1 is already too
    // long.
    const size_t n = URI::kMaxTextLength;
    const std::string host = "http://" + std::string(n, 'h') + ".example/a.png";
    std::string relative;
    // Each turn adds two characters, so the loop ends one or two characters past the bound,
    // depending on whether n is odd or even.
    while (relative.size() <= n)
        relative += "a/";
    const std::string query = "http://example.com/p?" + std::string(n, 'q');
    for (const std::string& text : {host, relative, query, "file:///" + relative}) {
        // The trace names the failing text by its first 24 characters, which is enough to tell the
        // four apart without printing the whole of it.
        SCOPED_TRACE(text.substr(0, 24));
        EXPECT_TRUE(URI::fromString(text).isEmpty());
    }
    const std::string atBound = "http://example.com/" + std::string(n - 19, 'p');
    ASSERT_EQ(atBound.size(), n);
    EXPECT_EQ(URI::fromString(atBound).getHostName(), "example.com");
    // The prefix data:text/plain, adds 16 characters, so this text is n + 26 long and would be
    // refused under any other scheme tested here.
    const URI data = URI::fromString("data:text/plain," + std::string(n + 10, 'd'));
    EXPECT_FALSE(data.isEmpty());
    EXPECT_EQ(data.getScheme(), "data");
}

TEST(URITest, relativeReferencesKeepTheirPathShape)
{
    URI mailto = URI::fromString("mailto:a@b");
    EXPECT_FALSE(mailto.getPath().isAbsolute());
    // ASSERT and not EXPECT, because the next line reads segment 0 and must not run on an empty
    // list.
    ASSERT_EQ(mailto.getPath().numSegments(), 1u);
    EXPECT_EQ(mailto.getPath().getSegments()[0], "a@b");

    URI ref = URI::fromString("a/b:c");
    EXPECT_TRUE(ref.getScheme().empty());
    // The colon comes after a slash, so it cannot end a scheme. It stays an ordinary character of
    // the second segment.
    EXPECT_EQ(ref.getPath().getSegments(), (std::vector<std::string>{"a", "b:c"}));

    URI root = URI::fromString("HTTP://Example.COM");
    EXPECT_EQ(root.getPath().compare(URI::Path::Root), 0);
}

TEST(URITest, stringFormIsReadUpToTheFirstNul)
{
    // The explicit length 16 counts the NUL and the five characters after it. Built from the
    // literal alone, the string would already end after 10 characters and the test would prove
    // nothing.
    std::string text("http://h/a\0/evil", 16);
    EXPECT_EQ(URI::fromString(text).toString(), "http://h/a");
    // The cast selects the const char* overload, for which a null pointer gives the empty URI.
    EXPECT_TRUE(URI::fromString(static_cast<const char*>(nullptr)).isEmpty());
}

TEST(URITest, defaultPortsAreExactAndCaseSensitive)
{
    // The last rows guard against loose matching: "http " and "htt" must not match http by prefix,
    // and "HTTP" gets 0 because the lookup does not fold case. Parsing has to lower the scheme
    // before it asks for the port.
    const std::map<std::string, uint32_t> table = {
        {"file", 0},         {"qov", 0},     {"project", 0},  {"http", 80},       {"ws", 80},
        {"https", 443},      {"wss", 443},   {"rtmps", 443},  {"rtsp", 554},      {"ftp", 21},
        {"ftpes", 21},       {"ftps", 990},  {"coap", 5683},  {"coap+tcp", 5683}, {"coaps", 5684},
        {"coaps+tcp", 5684}, {"mqtt", 1883}, {"mqtts", 8883}, {"rtmp", 1935},     {"udp", 0},
        {"rtp", 0},          {"", 0},        {"HTTP", 0},     {"http ", 0},       {"htt", 0},
    };
    for (const auto& [scheme, port] : table)
        EXPECT_EQ(URI::defaultPort(scheme), port) << scheme;
}

TEST(URITest, originConstructorAppliesDefaultPortOnly)
{
    URI::Origin o("HTTPS", "Host", 0);
    EXPECT_EQ(o.getScheme(), "HTTPS"); // stored unchanged
    EXPECT_EQ(o.getHostName(), "Host");
    EXPECT_EQ(o.getPort(), 0u); // "HTTPS" is not "https"
    // Port 0 asks the constructor for the scheme's default, while a nonzero port such as 8443 is
    // kept.
    EXPECT_EQ(URI::Origin("https", "h", 0).getPort(), 443u);
    EXPECT_EQ(URI::Origin("https", "h", 8443).getPort(), 8443u);

    // This constructor takes a full URI text, folds scheme and host as parsing does, and leaves
    // out the path and query. With a text that does not parse, like the one below, the origin ends
    // up equal to a default one.
    URI::Origin parsed(std::string("HTTP://Example.COM:8080/path?q"));
    EXPECT_EQ(parsed.compare(URI::Origin("http", "example.com", 8080)), 0);
    URI::Origin bad(std::string("http://a b/"));
    EXPECT_EQ(bad.compare(URI::Origin()), 0);
}

TEST(URITest, parseFromURIReportsUserInfoAuthorityAndRest)
{
    URI::Origin o;
    std::string user;
    // Starts as true so that the EXPECT_FALSE below shows that parseFromURI really writes the
    // flag.
    bool authority = true;
    const char* text = "mailto:x@y";
    // The result points into the given text, at the first character not consumed: mailto: has 7
    // characters, so it is text + 7. EXPECT_EQ compares the pointers themselves, not the
    // characters, and the text must outlive the use of the result.
    EXPECT_EQ(o.parseFromURI(text, &user, &authority), text + 7);
    EXPECT_FALSE(authority);
    const char* text2 = "http://me@h:81/p?q";
    EXPECT_STREQ(o.parseFromURI(text2, &user, &authority), "/p?q");
    EXPECT_TRUE(authority);
    EXPECT_EQ(user, "me");
    EXPECT_EQ(o.getPort(), 81u);
    const char* text3 = "no scheme/x:y";
    // With no scheme and no authority nothing is consumed, so the start of the text comes back.
    // The two output arguments may be left out.
    EXPECT_EQ(o.parseFromURI(text3), text3);
    EXPECT_TRUE(o.getScheme().empty());
    // A malformed port gives a null pointer, so a caller must test the result before it reads the
    // rest of the text from it.
    EXPECT_EQ(o.parseFromURI("http://h:x/"), nullptr);
}

struct HostTextCase {
    const char* host;
    bool ipv4;
    bool ipv6;
};

TEST(URITest, ipTextTests)
{
    const HostTextCase cases[] = {
        {"1.2.3.4", true, false},
        {"010.0.0.255", true, false},
        {"0000000001.2.3.4", true, false},
        {"256.1.1.1", false, false},
        {"1.2.3", false, false},
        {"1.2.3.4.5", false, false},
        {"1..3.4", false, false},
        {".1.2.3", false, false},
        {"1.2.3.4.", false, false},
        {"1.2.3.4%x", false, false},
        {"", false, false},
        {"a.b.c.d", false, false},
        {"::1", false, true},
        {"1::", false, true},
        {"1:2:3:4:5:6:7:8", false, true},
        {"1:2:3:4:5:6:7", false, false},
        {"1:2:3:4:5:6:7:8:9", false, false},
        {"1::3:4:5:6:7:8", false, true},
        {"1::2:3:4:5:6:7:8", false, false},
        {"::", false, false},
        {":::", false, false},
        {"1:::2", false, false},
        {":1::2", false, false},
        {"1::2:", false, false},
        {"1::2::3", false, false},
        {"12345::1", false, false},
        {"abcd:EF01::1", false, true},
        {"g::1", false, false},
        {"::ffff:1.2.3.4", false, true},
        {"1:2:3:4:5:6:1.2.3.4", false, true},
        {"1:2:3:4:5:6:7:1.2.3.4", false, false},
        {"::1.2.3", false, false},
        {"fe80::1%eth0", false, true},
        {"fe80::1%", false, true},
        {"%eth0", false, false},
        {"::%eth0", false, false},
    };
    for (const HostTextCase& c : cases) {
        URI::Origin o;
        // Setting the host directly goes around URI parsing, so malformed texts reach the two
        // checks as well.
        o.setHostName(c.host);
        EXPECT_EQ(o.isIPv4(), c.ipv4) << c.host;
        EXPECT_EQ(o.isIPv6(), c.ipv6) << c.host;
    }
}

struct NormalizeCase {
    const char* scheme;
    const char* host;
    // Passed on to normalizeHostName; true lets the host end in a hyphen.
    bool trailingHyphen;
    bool ok;
    // The host expected after the call. For a refused row it equals the input.
    const char* result;
};

TEST(URITest, normalizeHostNameValidatesSetterHosts)
{
    // Here a zone follows a plain %, not the %25 of URI text, and an IPv6 address needs its
    // opening bracket: bare ::1 is refused. Success strips the brackets. The free-form scheme qov
    // accepts a space but not a control character such as a tab.
    const NormalizeCase cases[] = {
        {"http", "", false, true, ""},
        {"http", "Example.COM", false, true, "example.com"},
        {"http",
         "b\xC3\xBC"
         "cher.example",
         false, true, "xn--bcher-kva.example"},
        {"http", "a_b", false, false, "a_b"},
        {"http", "-a", false, false, "-a"},
        {"http", "a-", false, false, "a-"},
        {"http", "a-", true, true, "a-"},
        {"http", "[fe80::1%eth0]", false, true, "fe80::1%eth0"},
        {"http", "[fe80::1%e_0]", false, false, "[fe80::1%e_0]"},
        {"http", "[fe80::1%]", false, false, "[fe80::1%]"},
        {"http", "[::1x", false, true, "::1"}, // the last byte goes, whatever it is
        {"http", "[", false, false, "["},
        {"http", "::1", false, false, "::1"},
        {"qov", "any thing", false, true, "any thing"},
        {"qov", "a\tb", false, false, "a\tb"},
    };
    for (const NormalizeCase& c : cases) {
        URI::Origin o(c.scheme, c.host, 0);
        EXPECT_EQ(o.normalizeHostName(c.trailingHyphen), c.ok) << c.host;
        // Checked for refused rows too, since a failed call must leave the stored host as it was.
        EXPECT_EQ(o.getHostName(), c.result) << c.host;
    }
}

// Runs Debian's idn program (libidn's own front end) on one host.
std::string idnProgram(const std::string& host)
{
    // The host stands between single quotes in a shell command, so it must not contain one itself.
    // CHARSET fixes how idn reads the bytes whatever the locale is, and -- keeps a host such as
    // -a.b from being taken for an option.
    std::string cmd =
        "CHARSET=UTF-8 idn --quiet -a --allow-unassigned --usestd3asciirules -- '" + host + "' 2>/dev/null";
    // popen starts a shell, so a missing idn program does not give null here. It shows later as a
    // nonzero exit status.
    FILE* f = popen(cmd.c_str(), "r");
    if (!f)
        return "(no idn)";
    std::string out;
    char buf[256];
    // fgets returns at most 255 characters a time, and appending the pieces lets the output be
    // longer than the buffer.
    while (fgets(buf, sizeof buf, f))
        out += buf;
    // pclose waits for the command and returns its status, so it comes after the output has been
    // read to its end. A nonzero status counts as a refusal.
    int rc = pclose(f);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (rc != 0)
        return "(refused)";
    // Folds ASCII capitals to match the lower case that canonicalizeHostName returns: E is 0x45,
    // and 0x45 | 0x20 is 0x65, which is e.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c | 0x20);
    return out;
}

TEST(URITest, canonicalHostNamesAgreeWithTheIdnProgram)
{
    // Some literals are split because a hex escape takes in every hex digit that follows: in
    // "\xBCcher" the first c would become part of the escape.
    const char* hosts[] = {
        "b\xC3\xBC"
        "cher.example",
        "Stra\xC3\x9F"
        "e.de",
        "\xC3\x84\xC3\x96\xC3\x9C.example",
        "\xE6\x97\xA5\xE6\x9C\xAC.jp",
        "xn--bcher-kva.example",
        "XN--BCHER-KVA.Example",
        "Example.COM",
        "a--b.c",
        "a.",
        "a..b",
        ".a",
        "a-.b",
        "-a.b",
        "xn--",
        "a_b",
        "1.2.3.4",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.b",
        "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.b",
        "b\xC3\xBC"
        "cher\xE2\x80\x8B.example",
    };
    // Without a working idn program each host would come back as refused or "(no idn)", and the
    // loop would report misleading failures. One known conversion is therefore required first.
    ASSERT_EQ(idnProgram("b\xC3\xBC"
                         "cher.example"),
              "xn--bcher-kva.example")
        << "idn program not usable";
    for (const char* h : hosts) {
        // canonicalizeHostName changes its argument in place, so each round works on a copy and
        // keeps h for the comparison after a refusal.
        std::string host = h;
        bool ok = URI::canonicalizeHostName(host, false);
        std::string expected = idnProgram(h);
        if (expected == "(refused)") {
            EXPECT_FALSE(ok) << h;
            EXPECT_EQ(host, h) << "a failed conversion keeps the host";
        } else {
            EXPECT_TRUE(ok) << h;
            EXPECT_EQ(host, expected) << h;
        }
    }
}

TEST(URITest, canonicalizeHostNameKeepsOnlyATrailingHyphenWhenAllowed)
{
    std::string host = "Ab-";
    EXPECT_TRUE(URI::canonicalizeHostName(host, true));
    EXPECT_EQ(host, "ab-");
    host = "Ab-";
    EXPECT_FALSE(URI::canonicalizeHostName(host, false));
    EXPECT_EQ(host, "Ab-");
    host = "B\xC3\xBC-";
    EXPECT_TRUE(URI::canonicalizeHostName(host, true));
    // The expected text is converted without the hyphen, which is added afterwards, because the
    // STD3 rules given to idn do not let a label end in one.
    EXPECT_EQ(host, idnProgram("b\xC3\xBC") + "-");
    host = "-"; // too short to strip
    EXPECT_FALSE(URI::canonicalizeHostName(host, true));
    // The explicit length keeps the NUL inside the string. A check that stopped there would see
    // only "a" and accept the host.
    host = std::string("a\0b", 3);
    EXPECT_FALSE(URI::canonicalizeHostName(host, false));
}

TEST(URITest, comparisonOrdersByFieldsAndIgnoresPayload)
{
    const char* ordered[] = {
        "", // the empty URI
        "a",
        "file:/a",
        "http://a/",
        "http://a:81/",
        "http://b/",
        "http://u@b/",
        "http://u@b/x",
        "http://u@b/x?a",
        "http://u@b/x?a#f",
        "https://a/",
    };
    for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
        URI a = URI::fromString(ordered[i]);
        URI b = URI::fromString(ordered[i + 1]);
        EXPECT_LT(a.compare(b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(b.compare(a), 0);
        EXPECT_TRUE(a < b);
        EXPECT_EQ(a.compare(URI::fromString(ordered[i])), 0);
    }
    // A result of 0 does not prove equal content for data URIs, because compare looks at neither
    // payload nor media type. sameResource is the check that tells these two apart.
    EXPECT_EQ(URI::fromString("data:,a").compare(URI::fromString("data:text/html,b")), 0);
    EXPECT_EQ(URI::fromString("HTTP://X:80/%61").compare(URI::fromString("http://x/a")), 0);

    // Both URIs are stored as origins, so their different paths are dropped and the set keeps a
    // single element.
    std::set<URI::Origin> origins;
    origins.insert(URI::fromString("http://h/a")); // a URI serves as its origin
    origins.insert(URI::fromString("http://h/b"));
    EXPECT_EQ(origins.size(), 1u);
}

TEST(URITest, constructorsSetThePathByOrigin)
{
    // An origin with a host gets the root path, and one without a host gets an empty path, which
    // is why the second prints as file: with no slash.
    URI withHost(URI::Origin("http", "h", 0));
    EXPECT_EQ(withHost.getPath().compare(URI::Path::Root), 0);
    EXPECT_EQ(withHost.toString(), "http://h/");
    URI noHost(URI::Origin("file", "", 0));
    EXPECT_TRUE(noHost.getPath().isEmpty());
    EXPECT_EQ(noHost.toString(), "file:");

    // The constructor makes a relative path absolute when the origin has a host, but keeps its dot
    // segments. setPath also removes them, which turns the same a/../b/ into /b/ below.
    URI made(URI::Origin("http", "h", 0), URI::Path::fromEscapedURIPath("a/../b/"));
    EXPECT_TRUE(made.getPath().isAbsolute());
    EXPECT_EQ(made.toString(), "http://h/a/../b/"); // no dot removal here

    URI copy = made;
    copy.setPath(URI::Path::fromEscapedURIPath("a/../b/"));
    EXPECT_EQ(copy.toString(), "http://h/b/");
    EXPECT_EQ(made.toString(), "http://h/a/../b/") << "copies are independent";
    URI rel(URI::Path::fromEscapedURIPath("x/../../y"));
    // Hands the URI its own path to set off the dot removal. x cancels one .. and the second stays
    // in front, since a relative path has no root to stop at.
    rel.setPath(rel.getPath());
    EXPECT_EQ(rel.toString(), "../y");

    URI moved = std::move(copy);
    EXPECT_EQ(moved.toString(), "http://h/b/");
    EXPECT_TRUE(URI().isEmpty());
    EXPECT_TRUE(URI::Empty.isEmpty());
    // A path of ./ alone is enough to make a URI count as not empty.
    EXPECT_FALSE(URI(URI::Path::fromEscapedURIPath("./")).isEmpty());
}

TEST(URITest, settersStoreTextUnchecked)
{
    URI uri = URI::fromString("http://h/p");
    // The setters escape nothing, so the caller must pass text that is already escaped. Otherwise
    // the printed URI can read back differently, as with the two @ signs here.
    uri.setQuery("a b").setFragment("#x").setUserInfo("u@v");
    EXPECT_EQ(uri.toString(), "http://u@v@h/p?a b##x");
    // Replaces scheme, host and port; user information, path, query and fragment stay.
    uri.setOrigin(URI::Origin("https", "k", 0));
    EXPECT_EQ(uri.toString(), "https://u@v@k/p?a b##x");
}

} // namespace
