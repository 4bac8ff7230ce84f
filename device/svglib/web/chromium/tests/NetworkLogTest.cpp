// The network log's entries from the browser's Network events: fields, redirects, failures,
// error names, the body bound, and credential forms left out.
#include "device/svglib/web/chromium/internal/NetworkLog.h"

#include <gtest/gtest.h>

#include <string>

namespace svg::chromium {
namespace {

// Feeds hand-written JSON in the form of the browser's events to a NetworkRecorder, and smaller
// pieces to the helper functions beside it. A request opens at requestWillBeSent and gets its
// status at responseReceived. When loadingFinished returns the request's id, the caller hands the
// body to finish and gets the entry; redirects and failures have no body to wait for and come out
// of takeCompleted. Text that is not JSON is reported here but does not stop the test, so the null
// pointer still goes on to the call.
JSON::Ptr parse(const std::string& s)
{
    JSON::Ptr p = JSON::parse(s);
    EXPECT_TRUE(p) << s;
    return p;
}

TEST(NetworkLogTest, errorNames)
{
    EXPECT_STREQ(errorName(-105), "ERR_NAME_NOT_RESOLVED");
    EXPECT_STREQ(errorName(-2), "ERR_FAILED");
    EXPECT_STREQ(errorName(-501), "ERR_INSECURE_RESPONSE");
    // The code lies among the certificate errors, yet a code without a name of its own gets the
    // fallback, not a neighbour's name.
    EXPECT_STREQ(errorName(-209), "ERR_UNKNOWN") << "not in the table";
    EXPECT_STREQ(errorName(0), "ERR_UNKNOWN");
    EXPECT_EQ(errorNameOfText("net::ERR_NAME_NOT_RESOLVED"), "ERR_NAME_NOT_RESOLVED");
    // Text goes through the same fallback as codes: a name the table lacks is not copied into the
    // entry.
    EXPECT_EQ(errorNameOfText("net::ERR_BLOCKED_BY_CLIENT"), "ERR_UNKNOWN");
    EXPECT_EQ(errorNameOfText(""), "ERR_UNKNOWN");
}

TEST(NetworkLogTest, cookieEntriesFromTheBrowsersCookies)
{
    // The leading dot marks a cookie that subdomains share: it is cut off and remembered as
    // hostOnly false. Expiry goes from seconds to nanoseconds with its fraction: 1800000000.5 s
    // becomes 1800000000500000000.
    auto domain = cookieLogEntry(parse(R"({"name":"a","value":"v","domain":".example.test","path":"/p",
        "expires":1800000000.5,"session":false,"secure":true,"httpOnly":false})").get(), 7);
    EXPECT_EQ(domain->domain, "example.test");
    EXPECT_FALSE(domain->hostOnly);
    EXPECT_EQ(domain->expires, 1800000000500000000LL);
    EXPECT_TRUE(domain->secure);
    EXPECT_TRUE(domain->engine);
    EXPECT_EQ(domain->updated, 7);
    // A domain without a dot belongs to that host alone. A session cookie has no expiry, so the
    // browser's -1 is stored as 0 and not as a time before the epoch.
    auto session = cookieLogEntry(parse(R"({"name":"b","value":"w","domain":"h.test","path":"/","expires":-1,
        "session":true,"httpOnly":true})").get(), 7);
    EXPECT_EQ(session->domain, "h.test");
    EXPECT_TRUE(session->hostOnly);
    EXPECT_EQ(session->expires, 0);
    EXPECT_TRUE(session->httpOnly);
    EXPECT_TRUE(cookieLogEntry(parse(R"({})").get(), 0)->hostOnly) << "an empty domain is host-only";
    EXPECT_EQ(trimmedCookieName(" tok \t"), "tok");
}

TEST(NetworkLogTest, certificateErrorTexts)
{
    struct Case {
        const char* name;
        const char* text;
    };
    // Each name is first turned into its code and the code into a text. Errors outside the
    // certificate range, and names nobody knows, must give an empty text, as that is how they
    // differ from a certificate failure.
    const Case cases[] = {
        {"net::ERR_CERT_COMMON_NAME_INVALID", "Common name invalid"},
        {"net::ERR_CERT_DATE_INVALID", "Date invalid / Expired certificate"},
        {"net::ERR_CERT_AUTHORITY_INVALID", "Authority invalid"},
        {"net::ERR_CERT_VALIDITY_TOO_LONG", "Validity too long"},
        {"net::ERR_CONNECTION_REFUSED", ""},
        {"net::ERR_SOMETHING_NEW", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(certificateErrorText(errorCodeOfName(c.name)), c.text) << c.name;
    // Codes down to -299 count as certificate errors even when unnamed; -300 is the first one past
    // the range.
    EXPECT_EQ(certificateErrorText(-209), "Unknown validation error");
    EXPECT_EQ(certificateErrorText(-299), "Unknown validation error");
    EXPECT_EQ(certificateErrorText(-300), "");
    EXPECT_EQ(errorCodeOfName("ERR_NAME_NOT_RESOLVED"), -105);
}

TEST(NetworkLogTest, aRequestBecomesOneEntryWithItsBodyCutNearOneMebibyte)
{
    NetworkRecorder r;
    r.onEvent("Network.requestWillBeSent",
              parse(R"({"requestId":"1","wallTime":1700000000.5,"request":{"url":"https://h.test/a?x=1",
                "method":"POST","referrer":"https://h.test/","headers":{"Content-Type":"text/plain","X-a":""},
                "postDataEntries":[{"bytes":"aGVsbG8="}]}})").get());
    r.onEvent("Network.responseReceived",
              parse(R"({"requestId":"1","response":{"status":200,"statusText":"","headers":{"content-type":"text/html"},
                "remoteIPAddress":"127.0.0.1","remotePort":443}})").get());
    // The returned id tells the caller that this request now waits for its body.
    EXPECT_EQ(r.onEvent("Network.loadingFinished", parse(R"({"requestId":"1","encodedDataLength":3145728})").get()), "1");
    // 3 << 20 is 3145728 bytes, well past the bound, and the same number the event gave as the
    // encoded length.
    auto e = r.finish("1", std::string(3 << 20, 'x'), false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->uri.toString(), "https://h.test/a?x=1");
    EXPECT_EQ(e->method, "POST");
    // The events carry no protocol here. An empty statusText gives HTTP/2, which has no reason
    // phrase; the redirect test's "Found" gives HTTP/1.1.
    EXPECT_EQ(e->protocol, "HTTP/2");
    EXPECT_EQ(e->status, 200);
    // A header with an empty value still gets its line.
    EXPECT_EQ(e->requestHeaders, "Content-Type: text/plain\r\nX-a: \r\n");
    EXPECT_EQ(e->requestBody, "hello");
    EXPECT_EQ(e->uploadLength, 5);
    EXPECT_EQ(e->responseHeaders, "content-type: text/html\r\n");
    EXPECT_EQ(e->initiatorURI.toString(), "https://h.test/");
    // The length is the one the browser reported, so cutting the body does not change it.
    EXPECT_EQ(e->contentLength, 3145728);
    EXPECT_EQ(e->time, 1700000000500000000LL);
    // One byte more than the bound is kept, so a cut body can be told from one that just fits.
    EXPECT_EQ(e->responseBody.size(), NetworkRecorder::kBodyCapture + 1);
    EXPECT_EQ(e->port, 443);
    EXPECT_EQ(r.pending(), 0u);
    EXPECT_FALSE(r.finish("1", "", false)) << "once";
}

// The browser's numbers are doubles: one no integer of its field holds is left unknown.
TEST(NetworkLogTest, numbersPastTheirFieldsAreLeftUnknown)
{
    NetworkRecorder r;
    r.onEvent("Network.requestWillBeSent",
              parse(R"({"requestId":"1","request":{"url":"http://h.test/","method":"GET","headers":{}}})").get());
    // Converting a double to an integer type that cannot hold it is undefined in C++, so the range
    // has to be checked before the cast. A negative port far below 32 bits tests the lower end.
    r.onEvent("Network.responseReceived",
              parse(R"({"requestId":"1","response":{"status":1e300,"statusText":"OK","headers":{},
                "remotePort":-3e10}})").get());
    EXPECT_EQ(r.onEvent("Network.loadingFinished", parse(R"({"requestId":"1","encodedDataLength":3.3e109})").get()),
              "1");
    auto e = r.finish("1", "", false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 0);
    EXPECT_EQ(e->port, 0);
    // Unknown is -1 here, not 0, because 0 is a real length.
    EXPECT_EQ(e->contentLength, -1);
}

TEST(NetworkLogTest, redirectsAndFailuresCompleteWithoutABody)
{
    NetworkRecorder r;
    r.onEvent("Network.requestWillBeSent", parse(R"({"requestId":"7","request":{"url":"http://a.test/","method":"GET"}})").get());
    // A redirect reuses the request's id. The redirectResponse belongs to the earlier address, so
    // that entry must be completed with 302 before the new address replaces it.
    r.onEvent("Network.requestWillBeSent",
              parse(R"({"requestId":"7","request":{"url":"http://b.test/","method":"GET"},
                "redirectResponse":{"status":302,"statusText":"Found","headers":{}}})").get());
    auto first = r.takeCompleted();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 302);
    EXPECT_EQ(first->protocol, "HTTP/1.1");
    EXPECT_EQ(first->uri.toString(), "http://a.test/");
    // The failure ends the second hop under the same id; no finish call follows.
    r.onEvent("Network.loadingFailed", parse(R"({"requestId":"7","errorText":"net::ERR_NAME_NOT_RESOLVED"})").get());
    auto second = r.takeCompleted();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->uri.toString(), "http://b.test/");
    EXPECT_EQ(second->error, "ERR_NAME_NOT_RESOLVED");
    EXPECT_FALSE(r.takeCompleted());
    // Events of unknown requests, and of none, do nothing.
    EXPECT_EQ(r.onEvent("Network.loadingFinished", parse(R"({"requestId":"8"})").get()), "");
    // The empty id tells the caller that there is no body to fetch.
    EXPECT_EQ(r.onEvent("Network.requestWillBeSent", parse(R"({})").get()), "");
}

TEST(NetworkLogTest, credentialFormsStayOutOfTheLog)
{
    struct Case {
        const char* type;
        const char* body;
        bool credential;
    };
    // A form is judged by its field names, in both encodings and with parameters after the type.
    // Plain text is not a form, so the same word in it hides nothing.
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "user=a&password=s3cret", true},
        {"application/x-www-form-urlencoded; charset=UTF-8", "login=a&pwd=x", true},
        {"application/x-www-form-urlencoded", "q=weather&page=2", false},
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"Passwd\"\r\n\r\nx\r\n--b--", true},
        {"multipart/form-data; boundary=b", "--b\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nx\r\n--b--", false},
        {"text/plain", "password=visible", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ContentType t;
        t.updateFromContentType(c.type);
        EXPECT_EQ(isCredentialForm(t, c.type, c.body), c.credential);
    }
    NetworkRecorder r;
    r.onEvent("Network.requestWillBeSent",
              parse(R"({"requestId":"1","request":{"url":"https://h.test/login","method":"POST",
                "headers":{"Content-Type":"application/x-www-form-urlencoded"},
                "postDataEntries":[{"bytes":"dXNlcj1hJnBhc3N3b3JkPXMzY3JldA=="}]}})").get());
    r.onEvent("Network.loadingFinished", parse(R"({"requestId":"1"})").get());
    auto e = r.finish("1", "", false);
    ASSERT_TRUE(e);
    // The length stays though the body is withheld: 32 base64 characters with two of padding are
    // 24 - 2 = 22 bytes.
    EXPECT_EQ(e->uploadLength, 22);
    EXPECT_EQ(e->requestBody, "");
}

} // namespace
} // namespace svg::chromium
