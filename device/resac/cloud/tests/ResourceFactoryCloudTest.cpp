#include "device/resac/cloud/CloudConfig.h"
#include "device/resac/http/HttpRequestSimple.h"
#include "device/resac/ResourceFactory.h"

#include "device/resac/tests/LoopbackServers.h"
#include "device/resac/tests/TestDirs.h"
#include "device/resac/tests/TestTLS.h"
#include "utils/JSON.h"
#include "utils/QOVError.h"
#include "utils/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

constexpr int64_t kSecondNs = 1000000000LL;
const char* const kUUID = "0123abcd-0123-4567-89ab-0123456789ab";

// The token service of fake-cloud.py on loopback.
class FakeCloud : public qovtest::PythonPeer {
public:
    FakeCloud() : PythonPeer(QOV_TEST_DATA "/fake-cloud.py", "cloud") {}
};

class StaticAWSCredentials : public AWSCredentials {
public:
    StaticAWSCredentials() : AWSCredentials("us-east-1", "execute-api", 0) {}
    Keys getKeys() const override { return {"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""}; }
};

class ResourceFactoryCloudTest : public testing::Test {
protected:
    ResourceFactoryCloudTest()
    {
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        cfg.cookieDir = dir.file("cookies/");
        factory = std::make_unique<ResourceFactory>(&cfg, "9.9");
        factory->cloudConfig().setCloudService(URI::fromString(cloud.url("/")),
                                               std::make_shared<StaticAWSCredentials>());
        auto servers = ResourceFactory::defaultAuthorizedServers();
        servers["api.example.test"] = {2, "acme", ""};
        servers["sig.example.test"] = {1, "acmesign", ""};
        servers["q.example.test"] = {2, "acmeq", "access_token"};
        factory->setAuthorizedServers(servers);
    }

    static svg::UTCClockValue now() { return svg::UTCClockValue::now(); }

    struct Result {
        bool applied = false;
        URI uri;
        std::string authorization;
        std::string error;
    };
    Result authorize(const std::string& text, bool renew = false, const std::string& method = "GET")
    {
        Result r;
        r.uri = URI::fromString(text);
        std::string account;
        try {
            r.applied = factory->authorizeRequest(now(), method, r.uri, account, r.authorization, renew, "", "");
        } catch (const std::exception& e) {
            r.error = e.what();
        }
        return r;
    }

    // Request counts and last bodies of the fake service.
    JSON::Ptr stats()
    {
        std::unique_ptr<HttpRequestSimple> rq =
            factory->newHttpRequest(URI::fromString(cloud.url("/stats")), URI(), -1);
        std::string body;
        rq->perform(body, nullptr, 1.0);
        return JSON::parse(body);
    }
    int count(const std::string& path)
    {
        JSON::Ptr s = stats();
        const JSON* c = s ? s->getPath("counts") : nullptr;
        const JSON* n = c ? c->get(path) : nullptr;
        return n ? static_cast<int>(static_cast<double>(*n)) : 0;
    }
    std::string cloudPath(const std::string& group4, const char* last = "token")
    {
        return "/iotplayer/" + factory->serialNumber() + "/" + group4 + "/" + kUUID + "/" + last;
    }

    FakeCloud cloud;
    ScratchDir dir;
    std::unique_ptr<ResourceFactory> factory;
};

TEST(CloudConfigTest, stagesSelectTheirEndpointsAndUnknownStagesAreRefused)
{
    CloudConfig prod("prod");
    EXPECT_EQ(prod.m_oCloudEndpoint.getScheme(), "https");
    EXPECT_EQ(prod.m_oCloudEndpoint.getPath().toEscapedURIPath(), "/");
    EXPECT_EQ(prod.m_oFinanceURI.getPath().toEscapedURIPath(), "/v1/finance/");
    EXPECT_EQ(prod.m_oWeatherURI.getPath().toEscapedURIPath(), "/v1/weather/proxy/");
    CloudConfig beta("beta");
    EXPECT_EQ(beta.m_oCloudEndpoint.getPath().toEscapedURIPath(), "/beta/");
    for (const char* stage : {"staging", "pre-prod", "brellin-staging", "brellin-pre-prod"}) {
        CloudConfig c(stage);
        std::string label = std::string(stage).substr(std::string(stage).rfind("brellin-", 0) == 0 ? 8 : 0);
        EXPECT_NE(("." + c.m_oCloudEndpoint.getHostName() + ".").find("." + label + "."), std::string::npos) << stage;
        EXPECT_EQ(c.m_oFinanceURI.getPath().toEscapedURIPath(), "/v1/finance/") << stage;
    }
    try {
        CloudConfig bad("production");
        FAIL() << "no error";
    } catch (const QOVError& e) {
        EXPECT_EQ(e.code(), QOVError::INPUT_NOT_VALID);
        EXPECT_NE(std::string(e.what()).find("invalid stage name"), std::string::npos);
    }
}

TEST(CloudConfigTest, apiKeysComeFromTheSettingAndGoUnderTheirServiceOnly)
{
    CloudConfig none("prod");
    EXPECT_EQ(none.apiKeyFor(none.m_oWeatherURI), ""); // no key is built in
    CloudConfig::ms_mApiKeys["production"] = "k-production";
    CloudConfig c("prod");
    CloudConfig::ms_mApiKeys.clear();
    URI w = c.m_oWeatherURI;
    w.setPath(URI::Path::fromEscapedURIPath("/v1/weather/proxy/today"));
    EXPECT_EQ(c.apiKeyFor(w), "k-production");
    URI f = c.m_oFinanceURI;
    f.setPath(URI::Path::fromEscapedURIPath("/v1/finance/quote"));
    EXPECT_EQ(c.apiKeyFor(f), "k-production");
    URI other = f;
    other.setHostName("elsewhere.example");
    EXPECT_EQ(c.apiKeyFor(other), "");
    f.setPath(URI::Path::fromEscapedURIPath("/v1/other"));
    EXPECT_EQ(c.apiKeyFor(f), "");
}

TEST_F(ResourceFactoryCloudTest, requestsWithoutAnAccountNeedNoToken)
{
    const char* cases[] = {"http://acct@api.example.test/x", "https://api.example.test/x",
                           "https://user:pw@api.example.test/x", "https://acct@unlisted.example/x",
                           // a malformed UUID is no cloud account, and the host is not listed
                           "https://oauth2.acme.g4.0123abcd-0123-4567-89ab-0123456789a@unlisted.example/x"};
    for (const char* text : cases) {
        Result r = authorize(text);
        EXPECT_FALSE(r.applied) << text;
        EXPECT_EQ(r.error, "") << text;
        EXPECT_EQ(r.authorization, "") << text;
        EXPECT_FALSE(factory->hasAutoCredentials(URI::fromString(text))) << text;
    }
    EXPECT_EQ(authorize("http://acct@api.example.test/x").uri.getUserInfo(), "acct");
}

TEST_F(ResourceFactoryCloudTest, cloudAccountTokenIsAppliedAsBearerQueryOrSignature)
{
    std::string head = std::string("oauth2.acme.plain.") + kUUID;
    Result r = authorize("https://" + head + "@api.example.test/feed");
    ASSERT_EQ(r.error, "");
    EXPECT_TRUE(r.applied);
    EXPECT_EQ(r.authorization.rfind("Bearer tok-", 0), 0u) << r.authorization;
    EXPECT_EQ(r.uri.getUserInfo(), "");

    r = authorize(std::string("https://oauth2+access_token.acmeq.qp.") + kUUID + "@q.example.test/feed?a=1");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.authorization, "");
    EXPECT_EQ(r.uri.getQuery().rfind("a=1&access_token=tok-", 0), 0u) << r.uri.getQuery();

    // Renewing on the URI authorised before replaces the token parameter instead of adding one.
    std::string account = std::string("oauth2+access_token.acmeq.qp.") + kUUID;
    std::string auth;
    URI again = r.uri;
    ASSERT_TRUE(factory->authorizeRequest(now(), "GET", again, account, auth, true, "", ""));
    EXPECT_EQ(again.getQuery().find("access_token="), again.getQuery().rfind("access_token=")) << again.getQuery();
    EXPECT_NE(again.getQuery(), r.uri.getQuery());
    EXPECT_EQ(again.getQuery().rfind("a=1&access_token=tok-", 0), 0u) << again.getQuery();

    r = authorize(std::string("https://oauth1.acmesign.sg.") + kUUID + "@sig.example.test/api?x=%20y", false, "GET");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.authorization.rfind("OAuth tok-", 0), 0u) << r.authorization;

    // The token request was signed and carried the digest of its body; OAuth 1 sent the request.
    JSON::Ptr s = stats();
    const JSON* sign = s->getPath("last")->get(cloudPath("sg", "sign"));
    ASSERT_NE(sign, nullptr);
    JSON::Ptr body = JSON::parse(static_cast<const JSONString&>(*sign->get("body")));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(static_cast<const JSONString&>(*body->get("method")), "GET");
    EXPECT_EQ(static_cast<const JSONString&>(*body->get("url")), "https://sig.example.test/api");
    EXPECT_EQ(static_cast<const JSONString&>(*body->getPath("qs.x")), " y");
    EXPECT_EQ(static_cast<const JSONString&>(*sign->get("sha")).size(), 64u);
    EXPECT_EQ(static_cast<const JSONString&>(*sign->get("auth")).rfind("AWS4-HMAC-SHA256", 0), 0u);
}

TEST_F(ResourceFactoryCloudTest, cloudTokenGoesOnlyToItsServicesHosts)
{
    // An account of the "acme" service named on another service's host, or on any https host,
    // must not make the player fetch that account's token and hand it over.
    for (const char* host : {"evil.example", "graph.facebook.com", "q.example.test"}) {
        Result r = authorize(std::string("https://oauth2.acme.plain.") + kUUID + "@" + host + "/steal");
        EXPECT_FALSE(r.applied) << host;
        EXPECT_EQ(r.authorization, "") << host;
        EXPECT_EQ(r.uri.getQuery(), "") << host;
        EXPECT_FALSE(factory->hasAutoCredentials(
            URI::fromString(std::string("https://oauth2.acme.plain.") + kUUID + "@" + host + "/")));
    }
    EXPECT_EQ(count(cloudPath("plain")), 0);
    EXPECT_TRUE(factory->hasAutoCredentials(
        URI::fromString(std::string("https://oauth2.acme.plain.") + kUUID + "@api.example.test/")));
}

TEST_F(ResourceFactoryCloudTest, proxyAccountOnAnAuthorisedServerUsesTheProxyPaths)
{
    Result r = authorize("https://anyname@api.example.test/feed");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.authorization.rfind("Bearer tok-", 0), 0u);
    r = authorize("https://anyname@sig.example.test/feed", false, "POST");
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.authorization.rfind("OAuth tok-", 0), 0u);
    EXPECT_EQ(count("/proxy/acme/anyname"), 1);
    EXPECT_EQ(count("/proxy/acmesign/anyname/sign"), 1);
    // Cached: the second request fetches nothing.
    authorize("https://anyname@api.example.test/other");
    EXPECT_EQ(count("/proxy/acme/anyname"), 1);
}

TEST_F(ResourceFactoryCloudTest, concurrentCallersShareOneFetch)
{
    std::string text = "https://slowacct@api.example.test/x";
    std::vector<std::future<Result>> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(std::async(std::launch::async, [&] { return authorize(text); }));
    std::set<std::string> tokens;
    for (auto& f : results) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        Result r = f.get();
        EXPECT_EQ(r.error, "");
        tokens.insert(r.authorization);
    }
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(count("/proxy/acme/slowacct"), 1);
}

// Requests whose token was refused at once renew together: one fetch serves them all.
TEST_F(ResourceFactoryCloudTest, concurrentRenewalsShareOneFetch)
{
    std::string text = "https://slowrenewacct@api.example.test/x";
    Result before = authorize(text);
    ASSERT_EQ(before.error, "");
    ASSERT_EQ(count("/proxy/acme/slowrenewacct"), 1);
    std::vector<std::future<Result>> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(std::async(std::launch::async, [&] { return authorize(text, true); }));
    std::set<std::string> tokens;
    for (auto& f : results) {
        ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        Result r = f.get();
        EXPECT_EQ(r.error, "");
        tokens.insert(r.authorization);
    }
    EXPECT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens.count(before.authorization), 0u);
    EXPECT_EQ(count("/proxy/acme/slowrenewacct"), 2);
}

TEST_F(ResourceFactoryCloudTest, tokenNearItsExpiryIsRenewedAndRenewCallsFetchAgain)
{
    std::string shortText = "https://shortacct@api.example.test/x";
    Result a = authorize(shortText);
    Result b = authorize(shortText); // expires in 30 s: inside the 60 s margin of OAuth 2
    EXPECT_NE(a.authorization, b.authorization);
    EXPECT_EQ(count("/proxy/acme/shortacct"), 2);
    JSON::Ptr s = stats();
    EXPECT_EQ(static_cast<const JSONString&>(*s->getPath("last")->get("/proxy/acme/shortacct")->get("body")), "{}");

    std::string longText = "https://longacct@api.example.test/x";
    Result c = authorize(longText);
    EXPECT_EQ(authorize(longText).authorization, c.authorization);
    Result d = authorize(longText, true);
    EXPECT_NE(d.authorization, c.authorization);
    EXPECT_EQ(count("/proxy/acme/longacct"), 2);

    // OAuth 1 has a 5 s margin: a 30 s token serves on.
    std::string sig = "https://shortsig@sig.example.test/x";
    EXPECT_EQ(authorize(sig).authorization, authorize(sig).authorization);
}

TEST_F(ResourceFactoryCloudTest, failuresEndInTheUnauthorisedErrorAfterThreeFetches)
{
    LogCapture log(ResourceFactory::ms_pNetLogger->getName());
    for (const char* account : {"failacct", "htmlacct", "notokenacct"}) {
        Result r = authorize(std::string("https://") + account + "@api.example.test/x");
        EXPECT_FALSE(r.applied);
        EXPECT_NE(r.error.find("401"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("Failed to get an OAuth token"), std::string::npos) << r.error;
        EXPECT_EQ(count(std::string("/proxy/acme/") + account), 3) << account;
    }
    // The service's reply is never logged, not even at debug level.
    EXPECT_EQ(log.text().find("leaked-in-error"), std::string::npos);
    EXPECT_NE(log.text().find("OAuth service response was: "), std::string::npos);
}

TEST_F(ResourceFactoryCloudTest, tokenOfTheLastAllowedFetchServesTheRequest)
{
    Result r = authorize("https://thirdacct@api.example.test/x");
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.applied);
    EXPECT_EQ(r.authorization.rfind("Bearer tok-", 0), 0u);
    EXPECT_EQ(count("/proxy/acme/thirdacct"), 3);
}

TEST_F(ResourceFactoryCloudTest, cloudAccountWithoutCloudCredentialsWarnsThreeTimes)
{
    factory->cloudConfig().setCloudService(URI::fromString(cloud.url("/")), nullptr);
    LogCapture log(ResourceFactory::ms_pNetLogger->getName());
    Result r = authorize(std::string("https://oauth2.acme.nocreds.") + kUUID + "@api.example.test/x");
    EXPECT_NE(r.error.find("Failed to get an OAuth token"), std::string::npos);
    size_t n = 0;
    for (const std::string& l : log.lines())
        n += l.find("no cloud credentials available") != std::string::npos;
    EXPECT_EQ(n, 3u);
}

TEST_F(ResourceFactoryCloudTest, oauthOneCacheIsBounded)
{
    for (size_t i = 0; i < ResourceFactory::kTokenCacheLimit + 20; ++i) {
        Result r = authorize("https://acct@sig.example.test/page" + std::to_string(i));
        ASSERT_EQ(r.error, "");
    }
    // The oldest entries were evicted: asking for the first URL again fetches again.
    authorize("https://acct@sig.example.test/page0");
    EXPECT_EQ(count("/proxy/acmesign/acct/sign"), static_cast<int>(ResourceFactory::kTokenCacheLimit) + 21);
    // A recent one is still cached.
    authorize("https://acct@sig.example.test/page" + std::to_string(ResourceFactory::kTokenCacheLimit + 19));
    EXPECT_EQ(count("/proxy/acmesign/acct/sign"), static_cast<int>(ResourceFactory::kTokenCacheLimit) + 21);
}

// Cloud authorisation is https-only. A redirect to a page of the same authorised server is
// authorised again, so a 401 there renews the token once, as on the first page.
TEST(ResourceFactoryCloudTLSTest, tokenIsRenewedOnARefusalAfterARedirect)
{
    qovtest::TestCA ca;
    qovtest::PythonPeer cloud(QOV_TEST_DATA "/fake-cloud.py", "tlscloud", {ca.certFile(), ca.keyFile()}, "https");
    std::string out = qovtest::inTrustingChild(ca, [&] {
        ScratchDir dir;
        ResourceFactory::ms_strReleaseFile = dir.file("no-release");
        ResourceFactoryConfig cfg;
        cfg.tempDir = dir.file("tmp/");
        cfg.cookieDir = dir.file("cookies/");
        ResourceFactory factory(&cfg, "9.9");
        factory.cloudConfig().setCloudService(URI::fromString(cloud.url("/", "localhost")),
                                              std::make_shared<StaticAWSCredentials>());
        auto servers = ResourceFactory::defaultAuthorizedServers();
        servers["localhost"] = {2, "acme", ""};
        factory.setAuthorizedServers(servers);
        std::string result;
        try {
            std::string body;
            auto rq = factory.newHttpRequest(URI::fromString(cloud.url("/auth/hop", "acct@localhost")), URI(), -1);
            result = std::to_string(rq->perform(body, nullptr, 1.0)) + " " + body;
        } catch (const std::exception& e) {
            result = std::string("error ") + e.what();
        }
        std::string stats;
        factory.newHttpRequest(URI::fromString(cloud.url("/stats", "localhost")), URI(), -1)->perform(stats, nullptr,
                                                                                                      1.0);
        JSON::Ptr s = JSON::parse(stats);
        const JSON* n = s ? s->getPath("counts") : nullptr;
        n = n ? n->get("/proxy/acme/acct") : nullptr;
        return result + " fetches=" + std::to_string(n ? static_cast<int>(static_cast<double>(*n)) : 0);
    });
    if (out.rfind(qovtest::kTLSSkip, 0) == 0)
        GTEST_SKIP() << out;
    EXPECT_EQ(out, "200 Bearer tok-2 fetches=2");
}

TEST_F(ResourceFactoryCloudTest, metadataAfterTheAccountIsDecoded)
{
    std::string v, t;
    ASSERT_TRUE(factory->checkMetadata(URI::fromString("https://acct,v%201,text%2Fxml@api.example.test/x"), v, t));
    EXPECT_EQ(v, "v 1");
    EXPECT_EQ(t, "text/xml");
    ASSERT_TRUE(factory->checkMetadata(URI::fromString("https://acct,v2@api.example.test/x"), v, t));
    EXPECT_EQ(v, "v2");
    EXPECT_EQ(t, "");
    ASSERT_TRUE(factory->checkMetadata(URI::fromString("https://acct,v,a,b@api.example.test/x"), v, t));
    EXPECT_EQ(t, "a,b");
    ASSERT_TRUE(factory->checkMetadata(URI::fromString("https://acct@api.example.test/x"), v, t));
    EXPECT_EQ(v, "");
    v = "keep";
    EXPECT_FALSE(factory->checkMetadata(URI::fromString("http://acct,x@api.example.test/x"), v, t));
    EXPECT_EQ(v, "keep");
}

} // namespace
