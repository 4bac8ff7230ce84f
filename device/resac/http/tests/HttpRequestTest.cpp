/*
 * Checks the blocking HTTP request from its static parsers up to complete transfers. The parser
 * tests run tables of inputs without a network; the transfer tests use either a shared Nginx or a
 * shared server that misbehaves on purpose, both on the loopback interface. A request object is
 * configured, then run with send() and read() or with perform(), and needs close() before it can
 * run again. Requests made by a ResourceFactory also take part in its stored credentials and its
 * redirect cache. Error statuses are mostly returned to the caller, while broken, cancelled or
 * oversized transfers throw QOVError.
 */
#include "device/resac/logs/HttpLogEntry.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/http/ProgressCallback.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/tests/HostileServer.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestDirs.h"
#include "utils/QOVError.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

namespace {

// The lines are passed with their CRLF, and the expected reason is free of it. A missing reason is
// accepted and gives an empty string.
TEST(HttpRequestTest, parsesStatusLines)
{
    struct Case {
        const char* line;
        bool ok;
        int code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true, 200, "OK"},
        {"HTTP/1.1 200\r\n", true, 200, ""},
        {"HTTP/2 404 Not Found\r\n", true, 404, "Not Found"},
        {"HTTP/1.0 3\r\n", true, 0, ""}, // code left as it was
        {"HTTX/1.1 200 OK\r\n", false, 0, ""},
        {"HTTP/x 200 OK\r\n", false, 0, ""},
    };
    for (const Case& c : cases) {
        // Reset for each case, because "HTTP/1.0 3" is accepted without writing the code: the
        // expected 0 is this start value, not a parsed one.
        int code = 0;
        std::string reason;
        EXPECT_EQ(HttpRequest::parseStatusLine(c.line, strlen(c.line), code, reason), c.ok) << c.line;
        EXPECT_EQ(code, c.code) << c.line;
        EXPECT_EQ(reason, c.reason) << c.line;
    }
}

// In trace output the whole value is replaced by five asterisks, whatever its length, and the
// scheme name disappears with it. The log entry test below expects a different form that keeps
// scheme and length.
TEST(HttpRequestTest, traceMasksEveryCredentialHeader)
{
    for (const char* line :
         {"Authorization: Digest username=\"a\", response=\"b\"", "Proxy-Authorization: Basic dXNlcjpwYXNz",
          "X-Api-Key: k", "x-amz-security-token: tok", "Cookie: sid=1", "Set-Cookie: sid=2; Path=/"}) {
        std::string masked = HttpRequest::maskHeaderLine(line);
        std::string name = std::string(line).substr(0, std::string(line).find(':'));
        EXPECT_EQ(masked, name + ": *****") << line;
    }
    // A header that carries no secret must come through unchanged.
    EXPECT_EQ(HttpRequest::maskHeaderLine("Accept: */*"), "Accept: */*");
}

// Masking works in place and keeps the size of the header text. Of a long Bearer token the first
// and last three characters stay: the 16 characters abcdefghijklmnop become 3 + 10 asterisks + 3.
// The short values 12345 and abc are masked completely.
TEST(HttpRequestTest, logEntryMasksBasicAndBearerKeepingLength)
{
    HttpLogEntry e;
    e.requestHeaders = "GET / HTTP/1.1\r\nAuthorization: Bearer abcdefghijklmnop\r\nX-Api-Key: 12345\r\n"
                       "Authorization: Digest abc\r\nCookie: a=b\r\n";
    std::string before = e.requestHeaders;
    e.obfuscateCredentials();
    EXPECT_EQ(e.requestHeaders.size(), before.size());
    EXPECT_NE(e.requestHeaders.find("Bearer abc**********nop"), std::string::npos) << e.requestHeaders;
    EXPECT_NE(e.requestHeaders.find("X-Api-Key: *****"), std::string::npos);
    // Every scheme's credentials and cookie values are secrets too.
    EXPECT_NE(e.requestHeaders.find("Digest ***"), std::string::npos);
    // Of a cookie only the value is masked; its name stays readable.
    EXPECT_NE(e.requestHeaders.find("Cookie: a=*"), std::string::npos);
}

// The request is never sent, so the address is only a placeholder for the constructor. What counts
// is that bad input is refused when it is set, before it could reach the wire.
TEST(HttpRequestTest, settersValidateStateAndHeaders)
{
    HttpRequestSimple r(URI::fromString("http://127.0.0.1:1/"), URI(), -1, nullptr, nullptr);
    EXPECT_THROW(r.setCustomHeader("Bad Name", "v"), QOVError);
    EXPECT_THROW(r.setCustomHeader("X-A", " leading"), QOVError);
    EXPECT_THROW(r.setCustomHeader("X-A", "a\nb"), QOVError);
    // A tab inside a value is legal, while the newline above would end the header line and let the
    // rest pass as another header.
    EXPECT_NO_THROW(r.setCustomHeader("X-A", "a\tb"));
    EXPECT_NO_THROW(r.setCustomHeader("", ""));
    // The method is stored in upper case, which is also the value the refused calls below must
    // leave in place.
    r.setMethod("post");
    EXPECT_EQ(r.method(), "POST");
    // A method reaches the request line verbatim: only tokens, and a refused one changes nothing.
    for (const char* bad : {"GET\r\nX-Injected: 1", "GET\n", "GET /x", "PO\x01ST", "GET\t", "M(E)"}) {
        EXPECT_THROW(r.setMethod(bad), QOVError) << bad;
        EXPECT_EQ(r.method(), "POST");
    }
    EXPECT_NO_THROW(r.setMethod("PROPFIND"));
    EXPECT_NO_THROW(r.setMethod("X-Custom.Method~1"));
    // There is no status before a response has arrived, so asking for one throws instead of
    // returning a default.
    EXPECT_THROW(r.statusCode(), QOVError);
}

// Shares one Nginx among all tests of the suite, including those further down in other namespace
// blocks. The files below www are not reset between tests, so each test writes what it needs.
class HttpRequestServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_nginx = new qovtest::Nginx(); }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }
    static qovtest::Nginx* s_nginx;
};
qovtest::Nginx* HttpRequestServerTest::s_nginx = nullptr;

// Follows the states of a request: send() returns with the status once the headers are in, read()
// delivers the body, and the end of the body completes the request.
TEST_F(HttpRequestServerTest, sendStopsAtBodyAndReadDeliversIt)
{
    std::string body(100000, 'x');
    qovtest::writeFile(s_nginx->www + "/big.txt", body);
    HttpRequestSimple r(URI::fromString(s_nginx->url("/big.txt")), URI(), -1, nullptr, nullptr);
    EXPECT_EQ(r.send(), 200);
    EXPECT_GE(r.state(), HttpRequest::STATE_BODY); // a small body may already be complete
    EXPECT_EQ(r.contentLength(), 100000);
    // Nginx writes this header as ETag, so finding it in lower case shows that the lookup ignores
    // case.
    EXPECT_FALSE(r.responseHeader("etag").empty());
    EXPECT_GT(r.lastModified().count(), 0);
    std::string got;
    // Much smaller than the body, so that it has to be fetched in pieces: 100000 bytes need at
    // least 15 reads of 7000.
    char buf[7000];
    size_t n;
    while ((n = r.read(buf, sizeof buf)) > 0)
        got.append(buf, n);
    // Compared with EXPECT_TRUE so that a failure prints only the size and not two strings of
    // 100000 characters.
    EXPECT_TRUE(got == body) << got.size();
    EXPECT_EQ(r.state(), HttpRequest::STATE_COMPLETE);
    // Reading past the end returns 0 again and is no error, whereas a second send() without
    // close() is one.
    EXPECT_EQ(r.read(buf, sizeof buf), 0u);
    EXPECT_THROW(r.send(), QOVError);
    r.close();
    EXPECT_EQ(r.send(), 200); // reusable after close
    r.discardResponseBody();
}

TEST_F(HttpRequestServerTest, rangeRequestGives206AndTheRightBytes)
{
    std::string body;
    // The letters repeat every 26 bytes, so a range that is off by a few bytes gives different
    // text. Offset 100, for example, must begin with 'w', since 100 % 26 is 22.
    for (int i = 0; i < 1000; ++i)
        body += static_cast<char>('a' + i % 26);
    qovtest::writeFile(s_nginx->www + "/range.txt", body);
    HttpRequestSimple r(URI::fromString(s_nginx->url("/range.txt")), URI(), -1, nullptr, nullptr);
    r.setCustomHeader("Range", "bytes=100-199");
    std::string got;
    EXPECT_EQ(r.perform(got, nullptr, 1.0), 206);
    // Both ends of an HTTP range are inclusive: 100-199 is 100 bytes, hence substr(100, 100).
    EXPECT_EQ(got, body.substr(100, 100));
    int64_t f, l, t;
    ASSERT_TRUE(r.contentRange(f, l, t));
    EXPECT_EQ(f, 100);
    EXPECT_EQ(l, 199);
    EXPECT_EQ(t, 1000);
}

// Caching times are in microseconds. An excessive max-age is capped at INT32_MAX seconds, so the
// caller gets a very long time and not a negative or short one.
TEST_F(HttpRequestServerTest, hugeMaxAgeSaturatesInsteadOfWrapping)
{
    qovtest::writeFile(s_nginx->www + "/huge/a.txt", "a");
    qovtest::writeFile(s_nginx->www + "/cached/a.txt", "a");
    HttpRequestSimple r(URI::fromString(s_nginx->url("/huge/a.txt")), URI(), -1, nullptr, nullptr);
    r.perform();
    // The cast comes before the multiplication, which would overflow in 32 bits.
    EXPECT_EQ(r.cachingTime(), static_cast<int64_t>(INT32_MAX) * 1000000);
    r.close();
    r.setURI(URI::fromString(s_nginx->url("/cached/a.txt")));
    r.perform();
    // Three seconds. The same object is used again, so this also shows that the capped value of
    // the first response does not linger.
    EXPECT_EQ(r.cachingTime(), 3000000);
}

// An error status does not make perform() throw: it returns 404 after handing the status to one
// callback and the error page to the other. Only the explicit throwHTTPError() turns it into an
// exception.
TEST_F(HttpRequestServerTest, errorStatusThrowsItsErrorAndKeepsTheBody)
{
    HttpRequestSimple r(URI::fromString(s_nginx->url("/missing.txt")), URI(), -1, nullptr, nullptr);
    std::string sinkData;
    int statusSeen = 0;
    int s = r.perform(
        [&](const void* d, size_t n) {
            sinkData.append(static_cast<const char*>(d), n);
            return true;
        },
        [&](int st, long) { statusSeen = st; }, nullptr, 1.0);
    EXPECT_EQ(s, 404);
    EXPECT_EQ(statusSeen, 404);
    EXPECT_NE(sinkData.find("404"), std::string::npos);
    try {
        r.throwHTTPError("");
        FAIL();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::FILE_NOT_FOUND);
    }
}

// A sink that returns false must surface as CANCELED, not as a network error, and well before the
// 4 MiB have been delivered.
TEST_F(HttpRequestServerTest, sinkReturningFalseAbortsTheTransfer)
{
    qovtest::writeFile(s_nginx->www + "/abort.bin", std::string(4 << 20, 'z'));
    HttpRequestSimple r(URI::fromString(s_nginx->url("/abort.bin")), URI(), -1, nullptr, nullptr);
    size_t received = 0;
    try {
        r.perform(
            [&](const void*, size_t n) {
                received += n;
                return false;
            },
            nullptr, nullptr, 1.0);
        FAIL() << "a refusing sink must end the transfer";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::CANCELED);
    }
    EXPECT_LT(received, static_cast<size_t>(4 << 20));
    // After an aborted transfer close() has to bring the object back to idle, as it does after a
    // complete one.
    r.close();
    EXPECT_EQ(r.state(), HttpRequest::STATE_IDLE);
}

TEST_F(HttpRequestServerTest, redirectsAreFollowedAndCachedThroughTheFactory)
{
    qovtest::writeFile(s_nginx->www + "/auth/secret.txt", "the secret\n");
    ResourceFactory factory(nullptr, "1.0");
    // The login is registered for /auth/ only. The request starts at /to-same, outside that path,
    // so it has to be found again for the address the redirect leads to.
    factory.addCredentials(std::make_shared<UserCredentials>(Credentials::HTTP, "alice", "wonderland"),
                           URI::fromString(s_nginx->url("/auth/")));
    auto r = factory.newHttpRequest(URI::fromString(s_nginx->url("/to-same")), URI(), -1);
    std::string body;
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body, "the secret\n");
    EXPECT_EQ(r->effectiveURI().getPath().toString(), "/auth/secret.txt");
    URI target;
    bool toGet = false;
    // The cache is looked up with the address first asked for, not with the one finally reached.
    EXPECT_TRUE(factory.getCachedRedirect(URI::fromString(s_nginx->url("/to-same")), target, toGet));

    r->close();
    // A redirect that leads back to itself must end with its own error code and not run forever.
    r->setURI(URI::fromString(s_nginx->url("/loop")));
    try {
        r->perform();
        FAIL();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::NET_TOO_MANY_REDIRECTS);
    }
}

// A caller can supply credentials in two ways, as an object and as an Authorization header. Both
// are set here, and neither may follow the redirect to another origin, where the server echoes
// what it received.
TEST_F(HttpRequestServerTest, explicitCredentialsAreNotSentToAnotherOrigin)
{
    ResourceFactory factory(nullptr, "1.0");
    auto r = factory.newHttpRequest(URI::fromString(s_nginx->url("/to-other")), URI(), -1);
    r->setCredentials(std::make_shared<UserCredentials>(Credentials::HTTP, "alice", "wonderland"));
    r->setCustomHeader("Authorization", "Bearer secret-token");
    std::string body;
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body, "auth=[]");

    // The same credentials on their own origin do arrive.
    r->close();
    r->setURI(URI::fromString(s_nginx->url("/echo")));
    // Set again after close(), so the test does not depend on which headers a closed request
    // keeps.
    r->setCustomHeader("Authorization", "Bearer secret-token");
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_NE(body.find("auth=[Bearer secret-token]"), std::string::npos) << body;
}

// The first target echoes only Authorization, so it cannot show whether the cookie was sent. A
// second redirect, to an address that echoes the cookie, is needed for that.
TEST_F(HttpRequestServerTest, customCredentialHeadersDoNotFollowARedirectToAnotherOrigin)
{
    ResourceFactory factory(nullptr, "1.0");
    auto r = factory.newHttpRequest(URI::fromString(s_nginx->url("/to-other")), URI(), -1);
    r->setCustomHeader("Authorization", "Bearer secret-token");
    r->setCustomHeader("Cookie", "session=secret");
    std::string body;
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body, "auth=[]");

    r->close();
    r->setURI(URI::fromString(s_nginx->url("/to-other-echo-cookie")));
    r->setCustomHeader("Cookie", "session=secret");
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body, "cookie=[]");

    // Within the origin the caller's cookie goes on.
    r->close();
    r->setURI(URI::fromString(s_nginx->url("/to-same-echo-cookie")));
    r->setCustomHeader("Cookie", "session=secret");
    EXPECT_EQ(r->perform(body, nullptr, 1.0), 200);
    EXPECT_EQ(body, "cookie=[session=secret]");
}

// The announced length must be exact, since the server relies on it to find the end of the body.
// The test builds the same body by hand and compares the sizes.
TEST_F(HttpRequestServerTest, multipartUploadUsesARandomBoundaryAndAnnouncesItsLength)
{
    ResourceFactory factory(nullptr, "1.0");
    std::string file = s_nginx->dir() + "/upload.txt";
    qovtest::writeFile(file, "abc");
    HttpRequestSimple::ListPostData parts(2);
    parts.front().name = "a";
    parts.front().value = "1";
    // The kind set here makes the part a file: its content is read from uri, while the first part
    // sends its value as it is.
    parts.back().kind = 1;
    parts.back().name = "f";
    parts.back().uri = URI::fromFileName(file);
    std::string boundaries[2], response;
    for (std::string& b : boundaries) {
        auto r = factory.newHttpRequest(URI::fromString(s_nginx->url("/echo")), URI(), -1);
        r->setMethod("POST");
        EXPECT_EQ(r->perform(response, parts, nullptr, 1.0), 200);
        b = r->multipartBoundary();
        // The boundary occurs three times, before each part and at the end, so its length counts
        // three times. The file part shows only the last component of the path, and its type
        // text/plain goes with the .txt name.
        std::string expected = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
                               "\r\nContent-Transfer-Encoding: binary\r\nContent-Type: text/plain\r\n"
                               "Content-Disposition: form-data; name=\"f\"; filename=\"upload.txt\"\r\n\r\nabc\r\n--" +
                               b + "--\r\n";
        EXPECT_EQ(r->uploadSize(), static_cast<int64_t>(expected.size()));
    }
    // Two identical uploads must not share a boundary; a constant one could be predicted and
    // placed inside the content.
    EXPECT_NE(boundaries[0], boundaries[1]);
    // A quote would end the quoted name early and change the part's header, so the upload is
    // refused with an exception.
    parts.front().name = "bad\"name";
    auto r = factory.newHttpRequest(URI::fromString(s_nginx->url("/echo")), URI(), -1);
    EXPECT_THROW(r->perform(response, parts, nullptr, 1.0), QOVError);
}

} // namespace

namespace {

// Region, service and keys are constant so that a test can write down the expected credential
// scope. The skew is a clock offset in nanoseconds, passed on to the base class.
class TestAWSCredentials : public AWSCredentials {
public:
    TestAWSCredentials(int64_t skew) : AWSCredentials("us-east-1", "execute-api", skew) {}
    Keys getKeys() const override
    {
        return {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "session-token"};
    }
};

// Hands out a different token for a renewal and records how it was asked.
class TestJWTCredentials : public JWTCredentials {
public:
    TestJWTCredentials() : JWTCredentials("test") {}
    std::string getToken(bool renew) override
    {
        ++calls;
        // Stays true once set, so a later call without renewal cannot hide an earlier one.
        renewed = renewed || renew;
        return renew ? "renewed" : "first";
    }
    int calls = 0;
    bool renewed = false;
};

// Keeps empty fields: "a||b" gives three entries and an empty string gives one. A header missing
// from the echoed line therefore leaves an empty field and does not shift the others.
std::vector<std::string> split(const std::string& s, char c)
{
    // Starts with one element because out.back() is used before any separator has been seen.
    std::vector<std::string> out(1);
    for (char x : s) {
        if (x == c)
            out.emplace_back();
        else
            out.back() += x;
    }
    return out;
}

// The echoed line holds four fields: authorization, date, payload hash and session token. A GET
// has no body, so the hash of an empty payload is signed; a PUT is sent with its payload left out
// of the signature.
TEST_F(HttpRequestServerTest, signedGetCarriesTheEmptyPayloadHashAndPutIsUnsigned)
{
    struct Case {
        const char* method;
        const char* hash;
    } cases[] = {{"GET", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                 {"PUT", "UNSIGNED-PAYLOAD"}};
    for (const Case& c : cases) {
        HttpRequestSimple r(URI::fromString(s_nginx->url("/echo-amz")), URI(), -1, nullptr, nullptr);
        r.setMethod(c.method);
        r.setCredentials(std::make_shared<TestAWSCredentials>(0));
        // An additional x-amz- header has to be included in the signature, in its sorted place
        // between x-amz-date and x-amz-security-token.
        r.setCustomHeader("X-Amz-Meta-Name", "v");
        std::string body;
        EXPECT_EQ(r.perform(body, nullptr, 1.0), 200);
        std::vector<std::string> f = split(body, '|');
        // An ASSERT, because the checks below index all four fields.
        ASSERT_EQ(f.size(), 4u) << body;
        // rfind(prefix, 0) == 0 tests for "starts with". The signature after the prefix changes
        // with the time and is left out. The first eight characters of the date field must
        // reappear in the credential scope.
        EXPECT_EQ(
            f[0].rfind("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/" + f[1].substr(0, 8) +
                           "/us-east-1/execute-api/aws4_request, SignedHeaders="
                           "host;x-amz-content-sha256;x-amz-date;x-amz-meta-name;x-amz-security-token, Signature=",
                       0),
            0u)
            << f[0];
        EXPECT_EQ(f[1].size(), 16u);
        EXPECT_EQ(f[2], c.hash);
        EXPECT_EQ(f[3], "session-token");
    }
}

TEST_F(HttpRequestServerTest, a403FromASkewedClockIsSignedAgainOnce)
{
    // The test keeps its own reference, because the request corrects the skew in this shared
    // object and the value is examined afterwards.
    auto aws = std::make_shared<TestAWSCredentials>(-120LL * 1000000000LL); // two minutes behind
    HttpRequestSimple r(URI::fromString(s_nginx->url("/forbidden")), URI(), -1, nullptr, nullptr);
    r.setCredentials(aws);
    EXPECT_EQ(r.perform(), 403);                               // the second 403 goes to the caller
    EXPECT_LT(std::abs(aws->clockSkew()), 5LL * 1000000000LL); // corrected to the server's Date
}

// With a bearer token a 401 leads to one renewal and a second attempt; if that is rejected too,
// perform() throws. Without credentials a 401 is simply returned, as a later test shows.
TEST_F(HttpRequestServerTest, aSecond401WithABearerTokenIsAnAuthError)
{
    auto jwt = std::make_shared<TestJWTCredentials>();
    HttpRequestSimple r(URI::fromString(s_nginx->url("/unauthorized")), URI(), -1, nullptr, nullptr);
    r.setCredentials(jwt);
    try {
        r.perform();
        FAIL();
    } catch (const QOVAuthError& e) {
        EXPECT_EQ(e.code(), QOVError::FILE_AUTH);
        EXPECT_EQ(e.realm(), "JWT token invalid");
    }
    EXPECT_TRUE(jwt->renewed);
    EXPECT_EQ(jwt->calls, 2);
}

// The echoed method shows that the POST was followed as a GET. The cache entry has to remember
// this change as well, otherwise a later POST served from the cache would be repeated as a POST at
// the target.
TEST_F(HttpRequestServerTest, a302OnPostTurnsIntoGetAndIsCachedAsTemporary)
{
    ResourceFactory factory(nullptr, "1.0");
    auto r = factory.newHttpRequest(URI::fromString(s_nginx->url("/post-redirect")), URI(), -1);
    r->setMethod("POST");
    std::string response;
    EXPECT_EQ(r->perform(response, std::string("a=1"), "application/x-www-form-urlencoded", nullptr, 1.0), 200);
    EXPECT_EQ(response, "GET");
    URI target;
    bool toGet = false;
    ASSERT_TRUE(factory.getCachedRedirect(URI::fromString(s_nginx->url("/post-redirect")), target, toGet));
    EXPECT_TRUE(toGet);
    EXPECT_EQ(target.getPath().toString(), "/echo-method");
}

} // namespace

namespace {

// All three outputs are set even when the value is refused, and the parts read before the fault
// keep their numbers. "100-99/1000" yields first = 100 and nothing more, while "0-1000/1000" also
// yields last = 1000, which is too large because the last byte of 1000 is number 999.
TEST(HttpRequestTest, contentRangeAcceptsOnlyConsistentRanges)
{
    struct Case {
        const char* value;
        bool ok;
        int64_t first, last, total;
    } cases[] = {
        {"bytes */1000", true, -1, -1, 1000},      {"bytes 0-99/1000", true, 0, 99, 1000},
        {"0-99/1000", true, 0, 99, 1000},          {"bytes 0-99/*", true, 0, 99, -1},
        {"bytes 100-99/1000", false, 100, -1, -1}, {"bytes 0-1000/1000", false, 0, 1000, -1},
        {"bytes 0-99", false, -1, -1, -1},         {"bytes -5-9/10", false, -1, -1, -1},
        {"bytes 0-/10", false, 0, -1, -1},         {"bytes */-1", false, -1, -1, -1},
    };
    for (const Case& c : cases) {
        // Deliberately not initialized: the expected -1 values must come from the parser.
        int64_t f, l, t;
        EXPECT_EQ(HttpRequest::parseContentRange(c.value, f, l, t), c.ok) << c.value;
        EXPECT_EQ(f, c.first) << c.value;
        EXPECT_EQ(l, c.last) << c.value;
        EXPECT_EQ(t, c.total) << c.value;
    }
}

// The clock is a constant, so results are exact: an Expires ten seconds after now gives 10000000
// microseconds. A max-age or no-cache decides without Expires, whereas "private" says nothing
// about time and leaves the decision to it.
TEST(HttpRequestTest, cachingTimeFollowsCacheControlOverExpires)
{
    const int64_t now = svg::UTCClockValue::parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT").count();
    struct Case {
        const char* expires;
        const char* cacheControl;
        // In microseconds. 0 means stale at once, and INT64_MIN that the headers give no usable
        // answer. The large max-age is 2^32 + 100, which would turn into 100 seconds if it were
        // cut to 32 bits.
        int64_t result;
    } cases[] = {
        {"", "max-age=60", 60000000},
        {"", "public, no-cache, max-age=60", 0},
        {"Sun, 06 Nov 1994 08:49:47 GMT", "private", 10000000},
        {"Sun, 06 Nov 1994 08:49:47 GMT", "", 10000000},
        {"Sun, 06 Nov 1994 08:00:00 GMT", "", 0},
        {"not a date", "", INT64_MIN},
        {"", "", INT64_MIN},
        {"", "max-age=4294967396", static_cast<int64_t>(INT32_MAX) * 1000000},
        {"", "must-revalidate", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequest::computeCachingTime(c.expires, c.cacheControl, now), c.result)
            << c.expires << " / " << c.cacheControl;
}

// When a second scheme follows in the same value the result is empty, not the first realm. A
// trailing comma does no harm, an unterminated quote gives an empty realm, and an escaped quote is
// returned with its backslash.
TEST(HttpRequestTest, realmComesFromTheFirstChallengeOnly)
{
    struct Case {
        const char* challenge;
        const char* realm;
    } cases[] = {
        {"Basic realm=\"x\"", "x"},
        {"Digest realm=\"r\", nonce=\"n\", qop=\"auth\"", "r"},
        {"Basic realm=\"x\", Digest realm=\"y\"", ""},
        {"Basic realm=tok", "tok"},
        {"Basic realm=\"a\\\"b\"", "a\\\"b"},
        {"Basic realm=\"open", ""},
        {"Basic", ""},
        {"Basic realm=\"x\",", "x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequest::parseRealm(c.challenge), c.realm) << c.challenge;
}

// AutoHttpRequest points an existing request at a new address and closes it at the end of the
// scope, so the object is idle again whether the scope ended after a response or after a failed
// connection.
TEST_F(HttpRequestServerTest, a401CarriesTheRealmAndAutoRequestClosesAfterFailure)
{
    HttpRequestSimple r(URI::fromString("http://127.0.0.1:1/"), URI(), -1, nullptr, nullptr);
    {
        AutoHttpRequest a(r, URI::fromString(s_nginx->url("/auth/secret.txt")), "", URI(), -1);
        // No credentials are set, so the 401 is an ordinary result; the realm of its challenge can
        // be read from the request and is also carried by the exception thrown below.
        EXPECT_EQ(a->perform(), 401);
        EXPECT_EQ(a->realm(), "test realm");
        try {
            a->throwHTTPError("");
            FAIL();
        } catch (const QOVAuthError& e) {
            EXPECT_EQ(e.code(), QOVError::FILE_AUTH);
            EXPECT_EQ(e.realm(), "test realm");
        }
    }
    EXPECT_EQ(r.state(), HttpRequest::STATE_IDLE);
    {
        const qovtest::RefusedPort dead;
        AutoHttpRequest a(r, URI::fromString("http://127.0.0.1:" + std::to_string(dead.port()) + "/"), "GET", URI(),
                          -1);
        EXPECT_THROW(a->send(), QOVError); // connection refused; the destructor must not throw
    }
    EXPECT_EQ(r.state(), HttpRequest::STATE_IDLE);
}

} // namespace

namespace {

// A server whose clock is wrong by whole hours has its date moved by those hours, then the result
// is limited to the local time. Two hours and five seconds behind becomes five seconds behind;
// three hours and seven seconds ahead becomes seven seconds ahead and is cut to the local time.
TEST(HttpRequestTest, responseDatesAlignToTheLocalClockByWholeHours)
{
    // Times are in nanoseconds; l is an arbitrary local time on which the cases are based.
    const int64_t s = 1000000000LL, h = 3600 * s, l = 1700000000 * s;
    struct Case {
        int64_t d, l, result;
    } cases[] = {
        {l - 10 * s, l, l - 10 * s},       // close: the earlier of the two
        {l + 10 * s, l, l},                // never later than the local time
        {l - 2 * h - 5 * s, l, l - 5 * s}, // two hours off: whole hours moved
        {l + 3 * h + 7 * s, l, l},
        {l, 0, l}, // no local time: unchanged
    };
    for (const Case& c : cases)
        EXPECT_EQ(HttpRequest::alignDate(c.d, c.l), c.result) << (c.d - c.l) / s;
}

// Accepts the first increment and refuses the second, so the cancel falls in the middle of a
// transfer and not before it begins.
class Refuser : public ProgressCallback {
public:
    bool updateProgress(double) override { return false; }
    bool addProgress(double v) override
    {
        total += v;
        return ++calls < 2;
    }
    int calls = 0;
    double total = 0;
};

TEST_F(HttpRequestServerTest, aProgressListenerThatRefusesCancelsTheDownload)
{
    qovtest::writeFile(s_nginx->www + "/progress.bin", std::string(1 << 20, 'p'));
    HttpRequestSimple r(URI::fromString(s_nginx->url("/progress.bin")), URI(), -1, nullptr, nullptr);
    Refuser listener;
    std::string body;
    try {
        r.perform(body, &listener, 1.0);
        FAIL();
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::CANCELED);
    }
    // Exactly two calls: the listener must not be asked again after it has refused.
    EXPECT_EQ(listener.calls, 2);
    EXPECT_LT(listener.total, 1.0);
}

} // namespace

namespace {

// The limit itself is still allowed and one byte more is not. Both ways of keeping a body in
// memory are tried, inside the request and in a caller's string.
TEST_F(HttpRequestServerTest, inMemoryBodiesStopAtSixteenMebibytes)
{
    struct Case {
        size_t size;
        bool ok;
    } cases[] = {{HttpRequest::MAX_BODY_SIZE, true}, {HttpRequest::MAX_BODY_SIZE + 1, false}};
    for (const Case& c : cases) {
        qovtest::writeFile(s_nginx->www + "/limit.bin", std::string(c.size, 'l'));
        for (bool toString : {false, true}) {
            // Declared outside the try block so that the state can still be examined in the
            // handler.
            HttpRequestSimple r(URI::fromString(s_nginx->url("/limit.bin")), URI(), -1, nullptr, nullptr);
            std::string body;
            try {
                if (toString)
                    r.perform(body, nullptr, 1.0);
                else
                    r.perform();
                EXPECT_TRUE(c.ok) << c.size;
                EXPECT_EQ(r.state(), HttpRequest::STATE_COMPLETE);
            } catch (const QOVError& e) {
                EXPECT_FALSE(c.ok) << c.size;
                EXPECT_EQ(e.code(), QOVError::FILE_BAD_CONTENT);
                EXPECT_NE(std::string(e.what()).find("Response body too big"), std::string::npos);
                EXPECT_EQ(r.state(), HttpRequest::STATE_COMPLETE); // failed at the end, not in the middle
            }
        }
        // A HEAD announces the size and sends no body: never over the limit.
        HttpRequestSimple head(URI::fromString(s_nginx->url("/limit.bin")), URI(), -1, nullptr, nullptr);
        head.setMethod("HEAD");
        std::string body;
        EXPECT_EQ(head.perform(body, nullptr, 1.0), 200) << c.size;
        EXPECT_EQ(head.contentLength(), static_cast<int64_t>(c.size));
        EXPECT_EQ(body, "");
    }
}

} // namespace

namespace {

// Shares one misbehaving server among the tests of this suite and provides helpers to measure how
// much it sent and how long a test took.
class HttpRequestHostileServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new qovtest::HostileServer(); }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }
    // Asks the server itself for the number, over a separate request, because the client's view
    // would not show data sent after it stopped listening.
    static int64_t sentByLastEndless()
    {
        HttpRequestSimple r(URI::fromString(s_server->url("/stats")), URI(), -1, nullptr, nullptr);
        std::string body;
        r.perform(body, nullptr, 1.0);
        return std::stoll(body.substr(body.find('=') + 1));
    }
    // Uses the steady clock, so an adjustment of the system time cannot distort the measurement.
    static double secondsSince(std::chrono::steady_clock::time_point t)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    }
    static qovtest::HostileServer* s_server;
};
qovtest::HostileServer* HttpRequestHostileServerTest::s_server = nullptr;

// Accepts two increments and refuses the third.
class CancelAfter : public ProgressCallback {
public:
    bool updateProgress(double) override { return false; }
    bool addProgress(double) override { return ++calls < 3; }
    int calls = 0;
};

// The body limit and a cancel end the transfer where they happen: libcurl must not go on
// reading a body that never ends (or takes an hour) after the error is known.
TEST_F(HttpRequestHostileServerTest, anEndlessBodyStopsAtTheSixteenMebibyteLimit)
{
    for (bool toString : {false, true}) {
        HttpRequestSimple r(URI::fromString(s_server->url("/endless")), URI(), -1, nullptr, nullptr);
        std::string body;
        auto start = std::chrono::steady_clock::now();
        try {
            if (toString)
                r.perform(body, nullptr, 1.0);
            else
                r.perform();
            // ADD_FAILURE, unlike FAIL, does not leave the function, so the checks below and the
            // second variant still run.
            ADD_FAILURE() << "an endless body was taken whole";
        } catch (const QOVError& e) {
            EXPECT_EQ(e.code(), QOVError::FILE_BAD_CONTENT) << e.what();
            EXPECT_NE(std::string(e.what()).find("Response body too big"), std::string::npos);
        }
        // The state is COMPLETE although the transfer was broken off, the same as for a body of
        // known size over the limit.
        EXPECT_EQ(r.state(), HttpRequest::STATE_COMPLETE);
        // 16 MiB plus what the loopback socket buffers held; a transfer that went on would be
        // gigabytes by the time the stats are asked for.
        EXPECT_LT(sentByLastEndless(), 64LL << 20) << toString;
        EXPECT_LT(secondsSince(start), 20.0); // a bound for a loaded machine, not a speed figure
    }
}

// libcurl takes a response whose connection closes inside its headers for a whole one with an
// empty body: the request must fail, naming its address, whether it stops at the body or runs
// the whole transfer.
TEST_F(HttpRequestHostileServerTest, aResponseCutInsideItsHeadersFails)
{
    for (const char* at : {"status", "line", "half", "error"}) {
        for (bool whole : {false, true}) {
            // Adds the cut position and the call used to each failure message, since eight
            // combinations share the same checks.
            SCOPED_TRACE(std::string(at) + (whole ? " perform" : " send"));
            HttpRequestSimple r(URI::fromString(s_server->url(std::string("/cut?at=") + at)), URI(), -1, nullptr,
                                nullptr);
            try {
                if (whole)
                    r.perform();
                else
                    r.send();
                ADD_FAILURE() << "a cut response was taken for a whole one, status " << r.statusCode();
            } catch (const QOVError& e) {
                EXPECT_EQ(e.code(), QOVError::NET_PRECONDITION) << e.what();
                EXPECT_NE(std::string(e.what()).find("/cut?at="), std::string::npos) << e.what();
            }
        }
    }
}

TEST_F(HttpRequestHostileServerTest, aCancellingProgressListenerStopsTheTransferAtOnce)
{
    // 64 MiB at 320 KiB/s: the whole body would take more than three minutes.
    HttpRequestSimple r(URI::fromString(s_server->url("/slow?size=67108864")), URI(), -1, nullptr, nullptr);
    CancelAfter listener;
    size_t got = 0;
    auto start = std::chrono::steady_clock::now();
    try {
        // The sink accepts everything, so only the listener can be the cause of the cancel.
        r.perform([&](const void*, size_t n) { got += n; return true; }, nullptr, &listener, 1.0);
        ADD_FAILURE() << "the cancel was ignored";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::CANCELED) << e.what();
    }
    EXPECT_EQ(listener.calls, 3);
    // At 320 KiB/s one MiB takes about three seconds, so the bound leaves room for data already
    // under way and still shows that the transfer stopped early.
    EXPECT_LT(got, size_t(1) << 20);
    EXPECT_LT(secondsSince(start), 20.0);
}

TEST_F(HttpRequestHostileServerTest, aBlockingRequestEndsAtTheOverallDeadline)
{
    // Declared first so that it is destroyed last: the factory below keeps its cache, temporary
    // files and cookies in this directory, and the request in turn refers to the factory.
    ScratchDir dir;
    ResourceFactory::ms_strReleaseFile = dir.file("no-release");
    ResourceFactoryConfig cfg;
    cfg.root = dir.file("cache/");
    cfg.tempDir = dir.file("tmp/");
    cfg.cookieDir = dir.file("cookiejar/");
    cfg.credentialsFile = "";
    cfg.enable = false;
    EXPECT_EQ(cfg.transferTimeout, 21600); // generous unless set
    // In seconds, against a default of six hours. It has to be set before the factory is
    // constructed from this configuration.
    cfg.transferTimeout = 1;
    ResourceFactory f(&cfg, "test");
    // Never below the low-speed limit (it trickles steadily), never finished within the second.
    HttpRequestSimple r(URI::fromString(s_server->url("/slow?size=67108864")), URI(), -1, &f, nullptr);
    auto start = std::chrono::steady_clock::now();
    try {
        r.perform();
        ADD_FAILURE() << "no deadline";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::NET_TIMEOUT) << e.what();
    }
    EXPECT_LT(secondsSince(start), 20.0);
}

// Keys the caller set belong to the request URI's origin, as its Authorization does.
TEST_F(HttpRequestHostileServerTest, callerSetKeysStayBehindOnARedirectToAnotherOrigin)
{
    ResourceFactory factory(nullptr, "1.0");
    std::string other = s_server->url("/echo-headers");
    other.replace(other.find("127.0.0.1"), 9, "localhost"); // the same peer under another origin
    struct Case {
        std::string target;
        const char* echoed;
    } cases[] = {{other, "key=[] auth=[]"}, {"/echo-headers", "key=[k-secret] auth=[]"}};
    for (const Case& c : cases) {
        auto r = factory.newHttpRequest(URI::fromString(s_server->url("/redirect?to=" + c.target)), URI(), -1);
        r->setCustomHeader("X-Api-Key", "k-secret");
        std::string body;
        EXPECT_EQ(r->perform(body, nullptr, 1.0), 200) << c.target;
        EXPECT_EQ(body, c.echoed) << c.target;
    }
}

} // namespace

