// The player's own answers: fake-origin content through the resource factory and the
// authorisation endpoint, on a factory with files in a scratch folder.
#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/resac/tests/LoopbackServers.h"
#include "device/svglib/web/chromium/internal/ResourceHandlers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>

namespace svg::chromium {
namespace {

// Each test gets its own folder tree with one file below the base and one beside it, so a lookup
// that climbed out of the base would find a real file and answer 200 instead of 404.
class ResourceHandlersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_strDir = qovtest::makeTempDir("handlers");
        // mkdir makes one level per call, so content has to exist before content/img.
        mkdir((m_strDir + "/content").c_str(), 0755);
        mkdir((m_strDir + "/content/img").c_str(), 0755);
        qovtest::writeFile(m_strDir + "/content/img/a.txt", "hello");
        // The target of the climbing cases: from content/, the path ../secret.txt leads here, and
        // so does img/../../secret.txt once its escapes are decoded.
        qovtest::writeFile(m_strDir + "/secret.txt", "outside");
        m_oConfig.enable = false;
        m_oConfig.tempDir = m_strDir + "/tmp/";
        // The factory is given the config's address, so the settings are made first. The config is
        // declared before the factory and therefore destroyed after it.
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, "");
        // The slash at the end matters: when a relative path is resolved against a URI, whatever
        // follows the last slash is replaced, so without it img/a.txt would be looked up beside
        // content.
        m_uriBase = URI::fromString("file://" + m_strDir + "/content/");
    }
    void TearDown() override
    {
        // The factory goes first, because its temp folder lies inside the tree that is removed
        // next.
        m_pFactory.reset();
        qovtest::removeTree(m_strDir);
    }
    // Returns the value of the first header with exactly this name, case included. The marker for
    // a missing header lets a test tell it from one that is present with an empty value.
    std::string header(const LocalAnswer& a, const std::string& name)
    {
        for (const auto& [n, v] : a.headers)
            if (n == name)
                return v;
        return "<none>";
    }
    std::string m_strDir;
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    URI m_uriBase;
};

TEST_F(ResourceHandlersTest, fakeOriginContentComesFromTheFactoryBelowTheBase)
{
    struct Case {
        const char* method;
        const char* url;
        int status;
        const char* body;
    };
    // The climbing cases use escaped dots and slashes, since plain ones may already be folded away
    // when the URL is parsed and would then never reach the handler.
    const Case cases[] = {
        {"GET", "http://content.qov.invalid/img/a.txt", 200, "hello"},
        {"GET", "http://content.qov.invalid/img/a.txt?x=1#f", 200, "hello"}, // the query dropped
        {"POST", "http://content.qov.invalid/img/a.txt", 405, ""},
        {"", "http://content.qov.invalid/img/a.txt", 405, ""},
        {"GET", "http://content.qov.invalid/img/none.txt", 404, ""},
        {"GET", "http://content.qov.invalid/%2e%2e/secret.txt", 404, ""}, // never above the base
        {"GET", "http://content.qov.invalid/img/..%2f..%2fsecret.txt", 404, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.url);
        LocalAnswer a = serveFakeOrigin(m_pFactory.get(), m_uriBase, c.method, URI::fromString(c.url), URI());
        // A refusal is still an answer: 404 and 405 arrive as a status, with the failed flag left
        // unset.
        EXPECT_FALSE(a.failed);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        // Checked before the split by status, because refusals must carry no-store as well.
        // Otherwise a 404 could be remembered after the file has appeared.
        EXPECT_EQ(header(a, "Cache-Control"), "no-store");
        if (c.status == 200) {
            // The body "hello" is five bytes long.
            EXPECT_EQ(header(a, "Content-Length"), "5");
            // A starts-with test: rfind from position 0 can match only at the front, so a charset
            // parameter after the type is accepted.
            EXPECT_EQ(header(a, "Content-Type").rfind("text/plain", 0), 0u);
        } else {
            EXPECT_EQ(header(a, "Content-Length"), "<none>");
        }
    }
    EXPECT_EQ(serveFakeOrigin(m_pFactory.get(), m_uriBase, "GET", URI::fromString("http://content.qov.invalid/img/a.txt"),
                              URI()).statusText,
              "OK");
    // The method is refused even where the path names the base folder itself and no file in it.
    EXPECT_EQ(serveFakeOrigin(m_pFactory.get(), m_uriBase, "POST", URI::fromString("http://content.qov.invalid/"),
                              URI()).statusText,
              "Method Not Allowed");
}

// The fixture stores no credentials, so no account can succeed here; the test covers the refusals
// and their headers.
TEST_F(ResourceHandlersTest, theAuthorisationEndpointAnswersOnlyItsOwnPathsAndSharesWithThePageOnly)
{
    // Port 0 stands for no explicit port, as the header expected below carries none.
    const URI::Origin page("http", "content.qov.invalid", 0);
    struct Case {
        const char* method;
        const char* url;
        int status;
    };
    // The path is judged before the account: /other stays 404 although it names one, while
    // authorize and renew as the sole segment get as far as 403. A POST to a valid path is 405.
    const Case cases[] = {
        {"GET", "https://oauth.qov.invalid/authorize", 403},            // no account
        {"GET", "https://oauth.qov.invalid/authorize?account=nobody&uri=https%3A%2F%2Fapi.example%2F", 403},
        {"GET", "https://oauth.qov.invalid/renew?account=nobody", 403},
        {"GET", "https://oauth.qov.invalid/authorize/more?account=a", 404}, // two segments
        {"GET", "https://oauth.qov.invalid/other?account=a", 404},
        {"GET", "https://oauth.qov.invalid/", 404},
        {"POST", "https://oauth.qov.invalid/authorize?account=a", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.url);
        LocalAnswer a = serveOAuth(m_pFactory.get(), c.method, URI::fromString(c.url), page);
        EXPECT_EQ(a.status, c.status);
        EXPECT_TRUE(a.body.empty());
        // Refusals name the page's origin too. Without this header the browser would hide the
        // status from a script on the page that made the request across origins.
        EXPECT_EQ(header(a, "Access-Control-Allow-Origin"), "http://content.qov.invalid");
        EXPECT_EQ(header(a, "Cache-Control"), "no-store");
    }
    EXPECT_EQ(serveOAuth(m_pFactory.get(), "GET", URI::fromString("https://oauth.qov.invalid/x"), page).statusText,
              "Not Found");
    EXPECT_EQ(serveOAuth(m_pFactory.get(), "GET", URI::fromString("https://oauth.qov.invalid/authorize"), page)
                  .statusText,
              "Forbidden");
}

// Which answers the cache keeps copies of, by kind and headers.
struct KeepCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* resourceType;
    const char* headers; // the browser's [{name, value}] list
    bool kept;
};

class PageCopyKeepTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(PageCopyKeepTest, keepsOnlyWhatCanBeShownAndEnds)
{
    const KeepCase& c = GetParam();
    JSON::Ptr headers = JSON::parse(c.headers);
    // Several cases expect false, so a typing error in a case's JSON must stop the test here and
    // not pass for a refusal.
    ASSERT_TRUE(headers) << c.headers;
    EXPECT_EQ(worthKeeping(c.resourceType, headers.get()), c.kept);
}

// The bound is inclusive: 33554432 is 32 × 1024 × 1024 and is kept, one byte more is not. A
// chunked document is kept without a length, whereas a picture or font without one is refused. The
// lower-case content-length row shows that the case of a header name does not matter, and the
// multipart row that a stated length does not save a stream of replacing pictures.
INSTANTIATE_TEST_SUITE_P(
    Answers, PageCopyKeepTest,
    ::testing::Values(
        KeepCase{"aDocumentOfKnownLength", "Document", R"([{"name":"Content-Length","value":"160"}])", true},
        KeepCase{"aDocumentSentInChunks", "Document", R"([{"name":"Transfer-Encoding","value":"chunked"}])", true},
        KeepCase{"aPictureOfKnownLength", "Image", R"([{"name":"content-length","value":"4096"}])", true},
        KeepCase{"aPictureOfUnknownLength", "Image", "[]", false},
        KeepCase{"aFontOfUnknownLength", "Font", "[]", false},
        KeepCase{"atTheShownBound", "Script", R"([{"name":"Content-Length","value":"33554432"}])", true},
        KeepCase{"pastTheShownBound", "Script", R"([{"name":"Content-Length","value":"33554433"}])", false},
        KeepCase{"aCamerasReplacingPictures", "Image",
                 R"([{"name":"Content-Type","value":"multipart/x-mixed-replace; boundary=f"},)"
                 R"({"name":"Content-Length","value":"10"}])",
                 false},
        KeepCase{"aLengthThatIsNoNumber", "Image", R"([{"name":"Content-Length","value":"many"}])", false}),
    [](const ::testing::TestParamInfo<KeepCase>& i) { return std::string(i.param.name); });

// The names returned are those a page load error carries in the browser, so they are compared in
// full.
TEST(PageCopyFailureTest, onlyAServerAwayIsAnsweredByTheCopyAndItIsNamedAsTheBrowserNamesIt)
{
    EXPECT_EQ(serverAway("ConnectionRefused"), "net::ERR_CONNECTION_REFUSED");
    EXPECT_EQ(serverAway("NameNotResolved"), "net::ERR_NAME_NOT_RESOLVED");
    EXPECT_EQ(serverAway("TimedOut"), "net::ERR_TIMED_OUT");
    // A refused certificate is "Failed": it stays refused. So do the player's own refusals.
    for (const char* other : {"Failed", "Aborted", "BlockedByClient", "BlockedByResponse", "AccessDenied", ""})
        EXPECT_EQ(serverAway(other), "") << other;
}

} // namespace
} // namespace svg::chromium
