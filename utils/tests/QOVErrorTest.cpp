/*
 * Pins down the texts and codes that QOVError and its subclasses give for curl, FTP, HTTP, APR and
 * errno failures. The throwing helpers are run through capture(), which turns the exception into a
 * plain Thrown record that table-driven cases compare; the convert functions return their error
 * and are checked directly. Several tables hold literal numbers or texts, so a change to the
 * enum's values, the descriptions or the detail format shows up here.
 */
#include "utils/QOVError.h"

#include "utils/URI.h"
#include "utils/Unicode.h"

#include <apr_errno.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

TEST(QOVErrorTest, messageIsDescriptionAndStrippedDetail)
{
    EXPECT_STREQ(QOVError(QOVError::NET_CONNECT).what(), "Could not connect to server");
    EXPECT_STREQ(QOVError(QOVError::NET_CONNECT, "x\r\n\r\n").what(), "Could not connect to server : x");
    // A detail made up of line ends alone is stripped to nothing, yet the separator stays; the
    // first case, with no detail at all, has none.
    EXPECT_STREQ(QOVError(QOVError::NET_CONNECT, "\n").what(), "Could not connect to server : ");
}

TEST(QOVErrorTest, codesOutsideTheTableReadEntryZero)
{
    EXPECT_EQ(QOVError::toString(QOVError::UNKNOWN_ERROR), "Unknown Network Error");
    // 55 and -1 have no entry and fall back to entry zero's text, while 53 below has an entry of
    // its own whose text is empty.
    EXPECT_EQ(QOVError::toString(static_cast<QOVError::Errors>(55)), "Network Error");
    EXPECT_EQ(QOVError::toString(static_cast<QOVError::Errors>(-1)), "Network Error");
    EXPECT_EQ(QOVError::toString(static_cast<QOVError::Errors>(53)), "");
    EXPECT_EQ(QOVError::toScope(QOVError::CANCELED), QOVError::SCOPE_USER);
    EXPECT_EQ(QOVError::toString(QOVError::INPUT_EMPTY), "Empthy input string not allowed");
}

namespace {

// Runs a throwing helper and hands back what it threw.
struct Thrown {
    // Stays -1 when the helper throws nothing, which matches no error code expected in the tables.
    int code = -1;
    std::string what;
    bool auth = false;
    std::string realm;
    std::string authURI;
};

// The handler for QOVAuthError must come before the one for its base QOVError, which would
// otherwise take it and lose realm and URI. Exceptions of other types pass through to the test.
Thrown capture(const std::function<void()>& f)
{
    Thrown t;
    try {
        f();
    } catch (const QOVAuthError& e) {
        t = {e.code(), e.what(), true, e.realm(), e.uri().toString()};
    } catch (const QOVError& e) {
        t = {e.code(), e.what(), false, "", ""};
    }
    return t;
}

const URI kURI = URI::fromString("http://example.com/x.svg");

std::string repeat(const std::string& s, int n)
{
    std::string r;
    for (int i = 0; i < n; ++i)
        r += s;
    return r;
}

} // namespace

TEST(QOVErrorTest, truncateNameCountsCodePoints)
{
    // A name of at most `limit` code points comes back unchanged. A longer one keeps limit / 2
    // code points, rounded down, at each end with "..." between: limit 7 keeps 3 and 3, limit 1
    // keeps none and leaves just the dots. The dots are not counted in the limit, so "abcdefghij"
    // cut at 8 grows from 10 to 11 characters.
    struct Case {
        std::string name;
        int limit;
        std::string expected;
    } cases[] = {
        {repeat("a", 100), 100, repeat("a", 100)},
        {repeat("a", 50) + "b" + repeat("c", 50), 100, repeat("a", 50) + "..." + repeat("c", 50)},
        {"abcdefghij", 7, "abc...hij"},
        {"abcdefghij", 8, "abcd...ghij"},
        {"x", 0, "..."},
        {"", 0, ""},
        {"xy", 1, "..."},
        {"x", 1, "x"},
        {repeat("\xE2\x82\xAC", 60), 100, repeat("\xE2\x82\xAC", 60)}, // 180 bytes, 60 code points
        {repeat("\xC3\xA9", 6), 4, "\xC3\xA9\xC3\xA9...\xC3\xA9\xC3\xA9"},
        {"\xFF" + repeat("a", 8), 4, "?a...aa"}, // an invalid byte in a cut name comes back as "?"
        {"\xFF"
         "abc",
         4,
         "\xFF"
         "abc"}, // an uncut name is returned byte for byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QOVError::truncateName(c.name, c.limit), c.expected) << c.name << " / " << c.limit;
        // The same name handed over as a temporary must give the same text.
        EXPECT_EQ(QOVError::truncateName(std::string(c.name), c.limit), c.expected);
    }
    // 101 four-byte characters are one over the limit, so 50 + 3 + 50 = 103 code points remain.
    // The validity check shows that no cut falls inside a character's bytes.
    std::string cut = QOVError::truncateName(repeat("\xF0\x9F\x98\x80", 101), 100);
    EXPECT_EQ(utf8NumCodePoints(cut.c_str()), 103);
    EXPECT_TRUE(isValidUTF8Z(cut.c_str()));
}

TEST(QOVErrorTest, curlHelperDetailAndMapping)
{
    // curl's own message becomes the end of the detail, with its line end stripped. An empty or
    // null message, as in the two cases below, is replaced by "failed".
    Thrown t = capture([] { QOVError::throwCurlError(6, "GET", kURI, "Could not resolve host: example.com\r\n"); });
    EXPECT_EQ(t.code, QOVError::NET_HOST_LOOKUP);
    EXPECT_EQ(t.what, "Server or proxy hostname lookup failed : HTTP GET http://example.com/x.svg -> "
                      "Could not resolve host: example.com");
    t = capture([] { QOVError::throwCurlError(7, "POST", kURI, ""); });
    EXPECT_EQ(t.what, "Could not connect to server : HTTP POST http://example.com/x.svg -> failed");
    // The protocol word comes from the helper called and not from the URI's scheme, hence "FTP"
    // before an http address.
    t = capture([] { QOVError::throwFTPError(78, "RETR", kURI, nullptr); });
    EXPECT_EQ(t.what, "File not found : FTP RETR http://example.com/x.svg -> failed");

    // A long URI enters the detail shortened to 103 code points.
    URI longURI = URI::fromString("http://example.com/" + repeat("d", 200));
    t = capture([&] { QOVError::throwCurlError(28, "GET", longURI, nullptr); });
    std::string shown = QOVError::truncateName(longURI.toUserString(false), 100);
    EXPECT_EQ(utf8NumCodePoints(shown.c_str()), 103);
    EXPECT_EQ(t.what, "Connection timed out : HTTP GET " + shown + " -> failed");
}

TEST(QOVErrorTest, curlCodesMapToErrors)
{
    constexpr int A = -1, N = -2; // QOVAuthError with FILE_AUTH / NET_AUTH
    // Each row is a curl code, then the error code expected from throwCurlError, then the one from
    // throwFTPError. Row {10, 1, 7} means that curl code 10 gives error 1 over HTTP but 7 over
    // FTP. The codes are plain numbers, so renumbering the enum fails this test even if the
    // mapping is unchanged. Curl codes without a mapping of their own, such as -5 and 99, are
    // expected to give 1.
    struct Case {
        int curl, http, ftp;
    } cases[] = {
        {-5, 1, 1},  {0, 1, 1},    {1, 49, 1},  {2, 50, 1},  {3, 49, 1},  {4, 26, 1},  {5, 2, 2},   {6, 2, 2},
        {7, 7, 7},   {8, 9, 1},    {9, A, A},   {10, 1, 7},  {12, 1, 8},  {15, 1, 2},  {16, 9, 1},  {18, 9, 9},
        {19, 1, 9},  {23, 9, 9},   {25, A, A},  {26, 9, 9},  {27, 19, 1}, {28, 8, 8},  {33, 39, 1}, {34, 9, 1},
        {35, 7, 7},  {36, 39, 1},  {41, 26, 1}, {42, 9, 1},  {43, 49, 1}, {47, 15, 1}, {48, 49, 1}, {52, 9, 1},
        {53, 26, 1}, {54, 49, 1},  {55, 9, 1},  {56, 9, 1},  {58, 14, 1}, {59, 14, 7}, {60, 14, 1}, {61, 9, 1},
        {63, 26, 1}, {64, 14, 14}, {65, 10, 1}, {67, N, N},  {70, 43, 1}, {73, 33, 1}, {75, 9, 1},  {76, 9, 1},
        {77, 14, 1}, {78, 30, 30}, {80, 12, 1}, {81, 10, 1}, {82, 14, 1}, {83, 14, 1}, {88, 9, 1},  {90, 14, 1},
        {91, 14, 1}, {92, 9, 1},   {93, 50, 1}, {94, 1, 1},  {99, 1, 1},
    };
    // The auth markers are handled first, since they are not error codes. A is -1, like the code
    // of an empty Thrown, but a helper that throws nothing still fails here because `auth` is then
    // false. These two helpers take no realm, so an empty one is expected.
    auto check = [](int expected, const Thrown& t, int curl, const char* which) {
        if (expected == A || expected == N) {
            EXPECT_TRUE(t.auth) << which << " " << curl;
            EXPECT_EQ(t.code, expected == A ? QOVError::FILE_AUTH : QOVError::NET_AUTH) << which << " " << curl;
            EXPECT_EQ(t.realm, "");
            EXPECT_EQ(t.authURI, kURI.toString());
        } else {
            EXPECT_FALSE(t.auth) << which << " " << curl;
            EXPECT_EQ(t.code, expected) << which << " " << curl;
        }
    };
    for (const Case& c : cases) {
        check(c.http, capture([&] { QOVError::throwCurlError(c.curl, "GET", kURI, nullptr); }), c.curl, "http");
        check(c.ftp, capture([&] { QOVError::throwFTPError(c.curl, "STOR", kURI, nullptr); }), c.curl, "ftp");
    }
}

TEST(QOVErrorTest, httpStatusesMapToErrors)
{
    // The method matters for two statuses and is compared with its case: 405 means "exists" for
    // MKCOL but "not supported" for mkcol, and 412 means "exists" for COPY, MOVE and PUT but a
    // general HTTP error for GET and put. Statuses that are no failure, such as 200 and 0, still
    // throw the general error.
    struct Case {
        int status;
        const char* method;
        int code;
        bool auth;
    } cases[] = {
        {400, "GET", QOVError::FILE_BAD_REQUEST, false},
        {401, "GET", QOVError::FILE_AUTH, true},
        {403, "GET", QOVError::FILE_METHOD_NOT_ALLOWED, false},
        {404, "GET", QOVError::FILE_NOT_FOUND, false},
        {410, "GET", QOVError::FILE_NOT_FOUND, false},
        {405, "MKCOL", QOVError::FILE_EXISTS, false},
        {405, "mkcol", QOVError::FILE_NOT_SUPPORTED, false},
        {405, "GET", QOVError::FILE_NOT_SUPPORTED, false},
        {501, "GET", QOVError::FILE_NOT_SUPPORTED, false},
        {407, "GET", QOVError::NET_PROXY_AUTH, true},
        {408, "GET", QOVError::FILE_RETRY, false},
        {409, "PUT", QOVError::FILE_RETRY, false},
        {421, "GET", QOVError::FILE_RETRY, false},
        {429, "GET", QOVError::FILE_RETRY, false},
        {502, "GET", QOVError::FILE_RETRY, false},
        {503, "GET", QOVError::FILE_RETRY, false},
        {504, "GET", QOVError::FILE_RETRY, false},
        {412, "COPY", QOVError::FILE_EXISTS, false},
        {412, "MOVE", QOVError::FILE_EXISTS, false},
        {412, "PUT", QOVError::FILE_EXISTS, false},
        {412, "GET", QOVError::FILE_HTTP_ERROR, false},
        {412, "put", QOVError::FILE_HTTP_ERROR, false},
        {500, "GET", QOVError::FILE_SERVER_ERROR, false},
        {507, "PUT", QOVError::FILE_NO_STORAGE, false},
        {418, "GET", QOVError::FILE_HTTP_ERROR, false},
        {200, "GET", QOVError::FILE_HTTP_ERROR, false},
        {0, "GET", QOVError::FILE_HTTP_ERROR, false},
    };
    for (const Case& c : cases) {
        // The realm is passed in every case but checked just for the statuses that raise
        // QOVAuthError, as the base class has none to read.
        Thrown t = capture([&] { QOVError::throwHTTPError(c.status, c.method, kURI, "site", ""); });
        EXPECT_EQ(t.code, c.code) << c.status << " " << c.method;
        EXPECT_EQ(t.auth, c.auth) << c.status << " " << c.method;
        if (c.auth) {
            EXPECT_EQ(t.realm, "site");
            EXPECT_EQ(t.authURI, kURI.toString());
        }
    }
    Thrown t = capture([] { QOVError::throwHTTPError(404, "GET", kURI, "", "Not Found"); });
    EXPECT_EQ(t.what, "File not found : HTTP GET http://example.com/x.svg -> 404 Not Found");
    // Without a reason phrase the text ends at the status number, with no trailing space.
    t = capture([] { QOVError::throwHTTPError(503, "PUT", kURI, "", ""); });
    EXPECT_EQ(t.what, "Retry : HTTP PUT http://example.com/x.svg -> 503");
}

TEST(QOVErrorTest, aprAndPosixConversions)
{
    // On POSIX systems APR uses errno values as its own status codes, so both kinds can share the
    // table.
    struct Case {
        int status;
        int code;
    } cases[] = {
        {ENOENT, QOVError::FILE_NOT_FOUND},
        {ENOTDIR, QOVError::FILE_NOT_FOUND},
        {ENOMEM, QOVError::SYS_NO_MEMORY},
        {EACCES, QOVError::FILE_ACCESS},
        {EEXIST, QOVError::FILE_EXISTS},
        {ENAMETOOLONG, QOVError::INPUT_TOO_LONG},
        {EPROTO, QOVError::NET_CONNECTION_LOST},
        {ECONNABORTED, QOVError::NET_CONNECTION_LOST},
        {ECONNRESET, QOVError::NET_CONNECTION_LOST},
        {ENOTSOCK, QOVError::SYS_TCP_SOCKET},
        {ECONNREFUSED, QOVError::NET_CONNECT},
        {APR_TIMEUP, QOVError::SYS_TIMEOUT},
    };
    for (const Case& c : cases) {
        QOVError e = QOVError::convertAPRError(c.status, "/data/x.svg");
        EXPECT_EQ(e.code(), c.code) << c.status;
        // For a mapped status the detail is the name alone, without the system's text; with a null
        // name the separator goes too.
        EXPECT_EQ(std::string(e.what()), QOVError::toString(e.code()) + " : /data/x.svg");
        EXPECT_EQ(std::string(QOVError::convertAPRError(c.status, nullptr).what()), QOVError::toString(e.code()));
    }
    char buf[64];
    // An unmapped status keeps APR's text, as the code alone would not tell what happened. The
    // expected wording is asked from APR itself, so the test does not depend on it.
    const std::string aprText = apr_strerror(APR_EOF, buf, sizeof buf);
    QOVError e = QOVError::convertAPRError(APR_EOF, "sock");
    EXPECT_EQ(e.code(), QOVError::SYS_UNKNOWN);
    EXPECT_EQ(std::string(e.what()), "Unknown System Error : " + aprText + ": sock");
    EXPECT_EQ(std::string(QOVError::convertAPRError(APR_EOF, nullptr).what()), "Unknown System Error : " + aprText);
    // 151 code points, over the limit of 100, so the name enters the text cut in the middle.
    std::string longName = "/" + repeat("n", 150);
    e = QOVError::convertAPRError(ENOENT, longName.c_str());
    EXPECT_EQ(std::string(e.what()), "File not found : " + QOVError::truncateName(longName, 100));

    // Here the caller chooses the error code and errno supplies just the text. The name comes
    // before that text, the reverse of the APR fallback above.
    e = QOVError::convertPosixError(QOVError::FILE_ACCESS, EACCES, "/var/x");
    EXPECT_EQ(e.code(), QOVError::FILE_ACCESS);
    EXPECT_STREQ(e.what(), "File cannot be accessed : /var/x: Permission denied");
    EXPECT_STREQ(QOVError::convertPosixError(QOVError::FILE_READ, EIO, nullptr).what(),
                 "File read error : Input/output error");
}

TEST(QOVErrorTest, subclassesCarryTheirURIsAndCopyIndependently)
{
    URI target = URI::fromString("https://example.org/new");
    QOVRedirectError r(QOVError::NET_REDIRECT, kURI, target, true, "moved\n");
    QOVRedirectError copy = r;
    EXPECT_EQ(copy.code(), QOVError::NET_REDIRECT);
    EXPECT_STREQ(copy.what(), "Redirect : moved");
    EXPECT_EQ(copy.source(), kURI);
    EXPECT_EQ(copy.target(), target);
    EXPECT_TRUE(copy.isPermanent());

    // An empty detail leaves the description alone, with no separator.
    QOVAuthError a(QOVError::NET_AUTH, kURI, "", "realm");
    EXPECT_STREQ(a.what(), "User authentication failed on server");
    EXPECT_EQ(a.realm(), "realm");
    // Caught by reference to the base, the object keeps its dynamic type, so the cast back to
    // QOVAuthError must succeed.
    try {
        throw a;
    } catch (const QOVError& base) {
        EXPECT_EQ(base.code(), QOVError::NET_AUTH);
        EXPECT_NE(dynamic_cast<const QOVAuthError*>(&base), nullptr);
    }
    EXPECT_STREQ(QOVError(static_cast<QOVError::Errors>(53)).what(), "");
}

TEST(QOVErrorTest, errorTextsOfAPreSignedAddressHoldNoSignatureOrToken)
{
    const URI presigned = URI::fromString("https://bucket.example/v.mp4?X-Amz-Credential=AKIAEXAMPLE%2F20261217"
                                          "&X-Amz-Signature=f00dfeedcafe&X-Amz-Security-Token=IQoJbEXAMPLE");
    // One text for each helper. If a helper threw nothing, its text would stay empty and fail the
    // host check below, so the absence of the secrets cannot pass by default.
    std::string texts[2];
    try {
        QOVError::throwHTTPError(403, "GET", presigned, "", "Forbidden");
    } catch (const QOVError& e) {
        texts[0] = e.what();
    }
    try {
        QOVError::throwCurlError(28, "GET", presigned, "Timeout was reached");
    } catch (const QOVError& e) {
        texts[1] = e.what();
    }
    for (const std::string& t : texts) {
        // The host must survive, so that the message still tells which server failed once the
        // query values are gone.
        EXPECT_NE(t.find("bucket.example"), std::string::npos) << t;
        for (const char* secret : {"AKIAEXAMPLE", "f00dfeedcafe", "IQoJbEXAMPLE"})
            EXPECT_EQ(t.find(secret), std::string::npos) << t;
    }
}
