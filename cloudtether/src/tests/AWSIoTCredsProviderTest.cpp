#include "cloudtether/src/AWSIoTCredsProvider.h"

#include "cloudtether/src/tests/Peers.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <regex>

using namespace cttest;

namespace {

// Providers keep a reference to the device facts, as the daemon's live for the whole process.
const DeviceInfo& device()
{
    static const DeviceInfo d = [] {
        DeviceInfo i;
        i.serial = "SN1";
        return i;
    }();
    return d;
}

// An HTTP date n seconds from now.
std::string httpDate(int64_t offset)
{
    GDateTime* t = g_date_time_new_from_unix_utc(time(nullptr) + offset);
    gchar* s = g_date_time_format(t, "%a, %d %b %Y %H:%M:%S GMT");
    std::string out = s;
    g_free(s);
    g_date_time_unref(t);
    return out;
}

std::string credentialsBody(const std::string& expiration, bool withSecret = true)
{
    return std::string(R"({"credentials": {"accessKeyId": "AKIATEST", )") +
           (withSecret ? R"("secretAccessKey": "s3cr3t-Key/Value", )" : "") +
           R"("sessionToken": "tok3n-Session-Value", "expiration": ")" + expiration + "\"}}";
}

CurlMessage reply(int status, const std::string& body, const std::string& date = "")
{
    CurlMessage m("https://x/");
    m.status = status;
    m.body = body;
    m.content_type = "application/json";
    m.resp_end_tstamp = time(nullptr);
    if (!date.empty())
        m.resp_headers.emplace_back("date", date);
    return m;
}

// The delays of the "scheduled ... refresh in N seconds" lines, in order.
std::vector<unsigned> scheduled(const GLog& log)
{
    std::vector<unsigned> out;
    std::regex re("DEBUG scheduled AWS IoT credentials refresh in ([0-9]+) seconds");
    for (const auto& l : log.lines()) {
        std::smatch m;
        if (std::regex_match(l, m, re))
            out.push_back(static_cast<unsigned>(std::stoul(m[1])));
    }
    return out;
}

int64_t secondsLeft(const cloudtether::AWSCredentials& c)
{
    return (c.expire_at - g_get_monotonic_time()) / G_USEC_PER_SEC;
}

} // namespace

TEST(AWSIoTCredsParseTest, durationFollowsTheServersDateAndItsLimits)
{
    const DeviceInfo& d = device();
    struct Case {
        const char* what;
        int64_t dateOffset; // server clock minus device clock
        int64_t expiresAfterDate;
        unsigned delay;
        int64_t left;
        bool warned;
    } cases[] = {
        {"exactly one hour", 0, 3600, 3420, 3600, false},
        {"server two hours behind", -7200, 3600, 3420, 3600, false},
        {"server two hours ahead", 7200, 1800, 1620, 1800, false},
        {"too long", 0, 3700, 3420, 3600, true},
        {"just within the margin", 0, 3660, 3480, 3660, false},
        {"short", 0, 200, 60, 200, false},
        {"already past", 0, -100, 60, -100, false},
    };
    for (const auto& c : cases) {
        AWSIoTCredsProvider p(d, "https://x/", "", "", CurlSession::create());
        GLog log;
        unsigned delay = 0;
        ASSERT_TRUE(p.parse_credentials(reply(200, credentialsBody(isoTime(c.dateOffset + c.expiresAfterDate)),
                                              httpDate(c.dateOffset)),
                                        delay))
            << c.what << log.text();
        EXPECT_NEAR(delay, c.delay, 1) << c.what; // the clock may tick between making and reading the reply
        EXPECT_NEAR(secondsLeft(p), c.left, 2) << c.what;
        EXPECT_EQ(log.has("WARNING computed credentials duration"), c.warned) << c.what << log.text();
        EXPECT_EQ(p.not_expired(), c.left > 302) << c.what;
        EXPECT_EQ(p.access_key_id, "AKIATEST");
        EXPECT_EQ(p.secret_access_key, "s3cr3t-Key/Value");
        EXPECT_EQ(p.session_token, "tok3n-Session-Value");
    }
}

TEST(AWSIoTCredsParseTest, badRepliesKeepTheOldCredentials)
{
    AWSIoTCredsProvider p(device(), "https://x/", "", "", CurlSession::create());
    unsigned delay = 0;
    ASSERT_TRUE(p.parse_credentials(reply(200, credentialsBody(isoTime(3600))), delay));
    struct Case {
        CurlMessage reply;
        const char* logged;
    } cases[] = {
        {reply(200, credentialsBody(isoTime(3600), false)),
         "WARNING failed parsing credentials response: missing member 'secretAccessKey'"},
        {reply(200, "{\"credentials\": "), "WARNING AWS IoT credentials parsing failed: "},
        {reply(200, ""), "WARNING AWS IoT credentials provider response is empty, ignoring"},
        {reply(200, "[]"), "WARNING failed parsing credentials response: expected object in JSON but got "},
    };
    for (auto& c : cases) {
        GLog log;
        EXPECT_FALSE(p.parse_credentials(c.reply, delay)) << c.logged;
        EXPECT_TRUE(log.has(c.logged)) << log.text();
        EXPECT_EQ(p.secret_access_key, "s3cr3t-Key/Value");
    }
    CurlMessage unfinished = reply(200, credentialsBody(isoTime(3600)));
    unfinished.resp_end_tstamp = -1;
    EXPECT_FALSE(p.parse_credentials(unfinished, delay));
    EXPECT_FALSE(p.parse_credentials(reply(404, credentialsBody(isoTime(3600))), delay));
}

TEST(AWSIoTCredsParseTest, missingOrBadExpirationAndDateFallBack)
{
    AWSIoTCredsProvider p(device(), "https://x/", "", "", CurlSession::create());
    unsigned delay = 0;
    GLog log;
    ASSERT_TRUE(p.parse_credentials(reply(200, credentialsBody("soon")), delay));
    EXPECT_EQ(delay, 3420u);
    EXPECT_NEAR(secondsLeft(p), 3600, 2);
    EXPECT_TRUE(log.has("WARNING missing or invalid credentials expiration time 'soon', assuming 3600 duration"));
    ASSERT_TRUE(p.parse_credentials(reply(200, credentialsBody(isoTime(1000)), "yesterday-ish"), delay));
    EXPECT_TRUE(log.has("WARNING ignoring invalid server date 'yesterday-ish' in AWS IoT credentials provider response"));
    EXPECT_NEAR(delay, 820, 1);
}

TEST(AWSIoTCredsRefreshTest, startArmsTheRefreshFromTheTimeLeft)
{
    struct Case {
        int64_t left; // seconds; 0: no credentials yet
        unsigned delay;
    } cases[] = {{0, 0}, {3700, 3420}, {3601, 3420}, {3600, 3420}, {200, 20}, {100, 0}, {-50, 0}};
    for (const auto& c : cases) {
        AWSIoTCredsProvider p(device(), "https://x/", "", "", CurlSession::create());
        if (c.left)
            p.expire_at = g_get_monotonic_time() + c.left * G_USEC_PER_SEC + G_USEC_PER_SEC / 2;
        GLog log;
        p.start_auto_refresh();
        EXPECT_EQ(scheduled(log), std::vector<unsigned>{c.delay}) << c.left;
        EXPECT_TRUE(p.refresh_armed());
        p.stop_auto_refresh();
        EXPECT_FALSE(p.refresh_armed());
    }
}

TEST(AWSIoTCredsRefreshTest, anUnreadableCertificateRetriesInsteadOfStoppingForGood)
{
    ScratchDir dir;
    AWSIoTCredsProvider p(device(), "https://127.0.0.1:1/", dir.file("being-rewritten.pem"), dir.file("k.pem"),
                          CurlSession::create());
    GLog log;
    p.start_auto_refresh();
    ASSERT_TRUE(runUntil([&] { return scheduled(log).size() >= 2; }, 5000)) << log.text();
    EXPECT_EQ(scheduled(log), (std::vector<unsigned>{0, 60}));
    EXPECT_TRUE(log.has("WARNING invalid client certificate: failed to open certificate file"));
    EXPECT_TRUE(p.refresh_armed());
}

TEST(AWSIoTClientCertErrorTest, onlyTheCertificateAlertsOfTheSslLibraryQualify)
{
    GQuark curl = CurlSession::libcurl_error_domain();
    struct Case {
        GQuark domain;
        int code;
        const char* text;
        bool qualifies;
    } cases[] = {
        {curl, 35, "OpenSSL/3.0.19: error:0A000418:SSL routines::tlsv1 alert unknown ca", true},
        {curl, 56, "OpenSSL SSL_read: error:0A000418:SSL routines::tlsv1 alert unknown ca, errno 0", true},
        {curl, 35, "error:0A000412:SSL routines::sslv3 alert bad certificate", true},
        {curl, 35, "x error:0A000415:SSL routines::sslv3 alert certificate expired", true},
        {curl, 35, "OpenSSL/3.0.19: error:0A000417:SSL routines::illegal parameter", false},
        {curl, 35, "OpenSSL/3.0.19:error:0A000418:SSL routines", false}, // not after white space
        {curl, 35, "error:0A000418 no colon", false},
        {curl, 35, "error:8A000418:SSL routines", false},  // system error flag
        {curl, 35, "error:0A080418:SSL routines", false},  // common reason flag
        {curl, 35, "error:06000418:other library", false}, // library 12
        {curl, 28, "error:0A000418:SSL routines::tlsv1 alert unknown ca", false},
        {G_IO_ERROR, 35, "error:0A000418:SSL routines::tlsv1 alert unknown ca", false},
        {curl, 35, "no code at all", false},
    };
    for (const auto& c : cases) {
        GError* e = g_error_new_literal(c.domain, c.code, c.text);
        EXPECT_EQ(AWSIoTCredsProvider::is_client_cert_error(e), c.qualifies) << c.text << " code " << c.code;
        g_error_free(e);
    }
    EXPECT_FALSE(AWSIoTCredsProvider::is_client_cert_error(nullptr));
}

namespace {

// The provider against the stand-in, with the test CA trusted by the session.
class AWSIoTCredsFetchTest : public testing::Test {
protected:
    static void SetUpTestSuite() { s_pki = new TestPKI(); }
    static void TearDownTestSuite() { delete s_pki; }
    void SetUp() override
    {
        m_standIn = std::make_unique<CredsStandIn>(*s_pki);
        m_session = CurlSession::create();
        m_session->set_ca_file(s_pki->file("ca.pem"));
    }
    std::unique_ptr<AWSIoTCredsProvider> provider(const std::string& client = "client")
    {
        return providerFor(*m_standIn, client);
    }
    std::unique_ptr<AWSIoTCredsProvider> providerFor(CredsStandIn& standIn, const std::string& client)
    {
        auto p = std::make_unique<AWSIoTCredsProvider>(m_device, standIn.url(), s_pki->file(client + ".pem"),
                                                       s_pki->file(client + ".key"), m_session);
        p->add_credentials_notify([this] { ++m_fresh; });
        p->add_client_cert_error_notify([this] { ++m_certErrors; });
        return p;
    }
    // Starts the refresh and runs until the completion has armed the next refresh (the completion
    // arms the retry first and any later delay in the same call).
    std::vector<unsigned> fetch(AWSIoTCredsProvider& p, GLog& log)
    {
        p.start_auto_refresh();
        EXPECT_TRUE(runUntil([&] { return scheduled(log).size() >= 2; })) << log.text();
        auto s = scheduled(log);
        return std::vector<unsigned>(s.begin() + 1, s.end());
    }
    static TestPKI* s_pki;
    const DeviceInfo& m_device = device();
    std::unique_ptr<CredsStandIn> m_standIn;
    CurlSession::sptr m_session;
    int m_fresh = 0, m_certErrors = 0;
};

TestPKI* AWSIoTCredsFetchTest::s_pki = nullptr;

} // namespace

TEST_F(AWSIoTCredsFetchTest, fetchNamesTheThingAndStoresCredentialsWithoutLoggingSecrets)
{
    m_standIn->reply(200, {{"Content-Type", "application/json"}, {"Date", httpDate(-7200)}},
                     credentialsBody(isoTime(-7200 + 3600)));
    auto p = provider();
    GLog log;
    auto delays = fetch(*p, log);
    ASSERT_EQ(delays.size(), 2u) << log.text();
    EXPECT_EQ(delays[0], 60u);
    EXPECT_NEAR(delays[1], 3420, 1);
    EXPECT_EQ(m_fresh, 1);
    EXPECT_NEAR(secondsLeft(*p), 3600, 3);
    const std::string seen = m_standIn->requests();
    EXPECT_NE(seen.find("x-amzn-iot-thingname: SN1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Accept: application/json\n"), std::string::npos) << seen;
    EXPECT_TRUE(log.has("DEBUG received AWS credentials with accessKeyId AKIATEST")) << log.text();
    EXPECT_FALSE(log.has("s3cr3t-Key")) << log.text();
    EXPECT_FALSE(log.has("tok3n-Session")) << log.text();
}

TEST_F(AWSIoTCredsFetchTest, jsonWithACharsetParameterIsStillJson)
{
    m_standIn->reply(200, {{"Content-Type", "Application/JSON; charset=utf-8"}}, credentialsBody(isoTime(1000)));
    auto p = provider();
    GLog log;
    auto delays = fetch(*p, log);
    ASSERT_EQ(delays.size(), 2u) << log.text();
    EXPECT_EQ(delays[0], 60u);
    EXPECT_NEAR(delays[1], 820, 2); // the reply was written a moment before the request
    EXPECT_EQ(m_fresh, 1);
}

TEST_F(AWSIoTCredsFetchTest, errorRepliesAreLoggedWithTheirTypeAndRetried)
{
    struct Case {
        int status;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        std::vector<std::string> logged;
    } cases[] = {
        {403,
         {{"Content-Type", "application/json"}, {"X-Amzn-ErrorType", "ForbiddenException:"}},
         "{\"message\":\"Access Denied\"}\r\n",
         {"WARNING AWS IoT credentials request returned error 403",
          "WARNING credentials provider request failed with status code 403, ErrorType ForbiddenException:: "
          "{\"message\":\"Access Denied\"}"}},
        {503, {{"Content-Type", "application/json"}}, "{}",
         {"ErrorType <unknown>: {}"}},
        {200, {{"Content-Type", "text/html"}}, "<html/>", {"WARNING response is not JSON but text/html, ignoring"}},
        {302, {{"Content-Type", "application/json"}}, "{}",
         {"WARNING unexpected HTTP status on AWS IoT credentials provider response 302"}},
    };
    for (const auto& c : cases) {
        m_standIn->reply(c.status, c.headers, c.body);
        auto p = provider();
        GLog log;
        EXPECT_EQ(fetch(*p, log), (std::vector<unsigned>{60})) << c.status;
        for (const auto& l : c.logged)
            EXPECT_TRUE(log.has(l)) << l << "\n" << log.text();
        EXPECT_EQ(m_fresh, 0);
        EXPECT_TRUE(p->access_key_id.empty());
    }
}

// TLS 1.2 puts the server's verdict on the certificate into the handshake (code 35); with 1.3 it
// arrives after it (code 56, or a reset the client cannot tell apart from other failures).
TEST_F(AWSIoTCredsFetchTest, anUnknownClientCertificateCallsTheCertificateErrorListeners)
{
    CredsStandIn tls12(*s_pki, "server", true);
    auto p = providerFor(tls12, "otherclient");
    GLog log;
    EXPECT_EQ(fetch(*p, log), (std::vector<unsigned>{60}));
    EXPECT_EQ(m_certErrors, 1) << log.text();
    EXPECT_TRUE(log.has("WARNING client certificate error detected - notifying subscribers")) << log.text();
}

TEST_F(AWSIoTCredsFetchTest, aProviderCertifiedByAnotherCaIsRefused)
{
    CredsStandIn other(*s_pki, "otherserver");
    auto p = std::make_unique<AWSIoTCredsProvider>(m_device, other.url(), s_pki->file("client.pem"),
                                                   s_pki->file("client.key"), m_session);
    GLog log;
    EXPECT_EQ(fetch(*p, log), (std::vector<unsigned>{60}));
    EXPECT_TRUE(log.has("DEBUG error domain: libcurl-error-quark, error code: 60")) << log.text();
    EXPECT_EQ(other.requests(), "");
}

TEST_F(AWSIoTCredsFetchTest, stopCancelsTheRequestInFlightAndItsCompletionIsIgnored)
{
    auto p = provider();
    GLog log;
    p->start_auto_refresh();
    ASSERT_TRUE(runUntil([&] { return !p->refresh_armed(); }, 5000)); // the request is under way
    p->stop_auto_refresh();
    p.reset();
    // Let the transfer end: its completion must touch nothing of the provider that is gone.
    runUntil([] { return false; }, 1500);
    EXPECT_EQ(scheduled(log).size(), 1u) << log.text();
    EXPECT_EQ(m_fresh, 0);
}
