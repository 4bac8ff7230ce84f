// Pages from the player's disk cache against the real browser: a page and its same-origin
// stylesheet that loaded once are shown from the cache while their server fails or is away, the
// live page comes back on the error schedule, and nothing of another address or origin is kept
// or shown. The page's server is the test's own, failed and stopped in the middle.
#include "ChromiumEngineFixture.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/cache/CacheMetaData.h"
#include "device/resac/cache/ResAcCached2.h"
#include "device/svglib/web/chromium/internal/ResourceHandlers.h"
#include "utils/tests/LogCapture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace svg::chromiumtest {
namespace {

class PageCopyFixture : public ChromiumFixture {
protected:
    void SetUp() override
    {
        ChromiumWorld::withCache() = true;
        ChromiumFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!world().factory()->cacheManager())
            GTEST_SKIP() << "the browser's world was made without a disk cache (run this test alone)";
    }
    // The body of the whole copy the cache holds of `url`, read from its file: a look that asks
    // the server nothing. (readPageCopy is a get, and a get of a copy past its caching time,
    // 0.3 s here and soon passed on a busy machine, has the cache check it with its server.)
    bool storedCopy(const std::string& url, std::string& body)
    {
        ResourceOptions o;
        o.freshness = ResourceOptions::FRESHNESS_HTTP;
        o.usage = ResourceOptions::USAGE_DATA;
        o.logErrors = false;
        ResAcPtr r = world().factory()->newResAc(URI::fromString(url), URI(), -1, o);
        auto* cached = dynamic_cast<ResAcCached2*>(r.get());
        bool whole = false;
        if (CacheMetaData* entry = cached ? cached->entry() : nullptr) {
            const unsigned v = entry->lockVersion(0);
            if (v != 0 && entry->checkData(false, v, -1, true) > 0) {
                body = qovtest::fileText(entry->path() + entry->filename(v, 0));
                whole = true;
            }
            entry->releaseVersion(v);
        }
        if (r)
            r->close();
        return whole;
    }
    // Waits until the cache holds a whole copy of `url` that contains `part`.
    bool waitCopy(const std::string& url, const std::string& part)
    {
        std::string last;
        for (int i = 0; i < kPatienceMs / 50; ++i) {
            std::string body;
            if (storedCopy(url, body)) {
                if (body.find(part) != std::string::npos)
                    return true;
                last = body;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no copy of " << url << " with '" << part << "'; last: " << last;
        return false;
    }
    // True when no entry with `part` comes from the page at `uri` within `ms`. The page before
    // may still report (a reload of it on the error schedule was under way): its lines name
    // its own address.
    bool noLogFrom(const std::string& part, const std::string& uri, int ms)
    {
        const std::string from = URI::fromString(uri).toString();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (RenderLogEntry& e : m_pDriver->root().takeRenderLog())
                m_vLog.push_back(e);
            for (const RenderLogEntry& e : m_vLog)
                if (e.text.find(part) != std::string::npos && e.uri.toString() == from) {
                    ADD_FAILURE() << "'" << e.text << "' from " << from;
                    return false;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return true;
    }
    bool waitLine(LogCapture& log, const std::string& line)
    {
        for (int i = 0; i < kPatienceMs / 50; ++i) {
            if (log.text().find(line) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "no line '" << line << "' in:\n" << log.text();
        return false;
    }
};

TEST_F(PageCopyFixture, aPageTheCacheHoldsIsShownWhileItsServerFailsOrIsAwayAndTheLiveOneReturns)
{
    LogCapture log("qov.svglib.media.webkit");
    // "down" in the site's folder makes the server answer 503; no-cache has every load checked.
    qovtest::Nginx server("    types { text/html html; text/css css; }\n"
                          "    location /site/ { add_header Cache-Control no-cache; "
                          "if (-f $document_root/site/down) { return 503; } }\n");
    mkdir((server.www + "/site").c_str(), 0755);
    // Another origin, whose requests are logged.
    const std::string otherLog = server.dir() + "/other-access.log";
    qovtest::Nginx logged("    types { text/css css; }\n    access_log " + otherLog + ";\n");
    const std::string foreign = logged.url("/other.css");
    qovtest::writeFile(logged.www + "/other.css", "p { color: red; }");
    const auto version = [&](const std::string& v) {
        qovtest::writeFile(server.www + "/site/copy.html",
                           "<!doctype html><html><head><link rel=stylesheet href='copy.css'><link rel=stylesheet "
                           "href='" + foreign + "'></head><body><script>addEventListener('load', () => "
                           "console.log('copy " + v + " ' + getComputedStyle(document.body).backgroundColor))"
                           "</script></body></html>");
    };
    version("v1");
    qovtest::writeFile(server.www + "/site/copy.css", "body { background: rgb(0, 128, 0); }");
    const std::string url = server.url("/site/copy.html");
    auto v = makeView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    ASSERT_TRUE(waitLog("copy v1 rgb(0, 128, 0)"));
    // The page and its own stylesheet are kept whole.
    ASSERT_TRUE(waitCopy(url, "copy v1"));
    ASSERT_TRUE(waitCopy(server.url("/site/copy.css"), "rgb(0, 128, 0)"));

    // The server fails while the page changes on it: the cache's copy, stylesheet and all, is
    // shown (the browser would show the 503 page), said once, and asked again on the schedule.
    qovtest::writeFile(server.www + "/site/down", "");
    // Longer: the server's validators (modification second and length) tell it from the first.
    version("v2 (changed)");
    m_vLog.clear();
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    EXPECT_TRUE(waitLog("copy v1 rgb(0, 128, 0)"));
    EXPECT_TRUE(waitLine(log, "WARN Web page '" + url + "' could not be loaded: HTTP 503; shown from the cache"));
    // Back: the live page replaces the copy without a new load of the element's.
    unlink((server.www + "/site/down").c_str());
    m_vLog.clear();
    EXPECT_TRUE(waitLog("copy v2 (changed) rgb(0, 128, 0)"));
    ASSERT_TRUE(waitCopy(url, "copy v2"));

    // Away: its latest copy is shown, and the page is still loaded again on the schedule.
    server.stop();
    m_vLog.clear();
    const size_t before = world().sent().size();
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    EXPECT_TRUE(waitLog("copy v2 (changed) rgb(0, 128, 0)"));
    EXPECT_TRUE(waitLine(log, "WARN Web page '" + url + "' could not be loaded: net::ERR_CONNECTION_REFUSED; shown from the cache"));
    const size_t shown = world().sent().size();
    EXPECT_TRUE(waitSent(shown, {"Page.navigate", "copy.html"})) << "no load after the copy was shown";
    EXPECT_FALSE(world().sent().matching(before, {"Fetch.fulfillRequest", "responseCode"}).empty());
    EXPECT_EQ(log.text().find("ERR_CONNECTION_REFUSED; shown from the cache",
                              log.text().find("ERR_CONNECTION_REFUSED; shown from the cache") + 1),
              std::string::npos)
        << "said more than once:\n" << log.text();

    // Another address (its query differs) has no copy: the browser's own error.
    m_vLog.clear();
    ASSERT_TRUE(v->setURI(URI::fromString(url + "?q=1"), ClockValue()));
    EXPECT_TRUE(waitLog("Load error in frame 'main': net::ERR_CONNECTION_REFUSED"));
    EXPECT_TRUE(noLogFrom("copy v", url + "?q=1", 300));

    // The other origin's stylesheet was asked by the browser alone: the cache kept no copy of it.
    const std::string asked = qovtest::fileText(otherLog);
    EXPECT_NE(asked.find("GET /other.css"), std::string::npos) << asked;
    size_t lines = 0;
    for (size_t at = asked.find("GET /other.css"); at != std::string::npos; at = asked.find("GET /other.css", at + 1))
        ++lines;
    size_t chrome = 0;
    for (size_t at = asked.find("Chrome/"); at != std::string::npos; at = asked.find("Chrome/", at + 1))
        ++chrome;
    EXPECT_EQ(lines, chrome) << asked;
}

TEST_F(PageCopyFixture, aReloadTheServerAnsweredWithTheKeptVersionIsNotAskedAgainByTheCacheAChangedOneIs)
{
    // Every load of the page is checked with the server (no-cache); its requests are logged.
    const std::string dir = qovtest::makeTempDir("page-copy-asked");
    const std::string accessLog = dir + "/access.log";
    qovtest::Nginx server("    types { text/html html; }\n    access_log " + accessLog + ";\n"
                          "    location /board/ { add_header Cache-Control no-cache; }\n");
    mkdir((server.www + "/board").c_str(), 0755);
    const auto version = [&](const std::string& v) {
        qovtest::writeFile(server.www + "/board/page.html",
                           "<!doctype html><html><body><script>console.log('board " + v + "')</script></body></html>");
    };
    const auto asked = [&] {
        const std::string text = qovtest::fileText(accessLog);
        size_t n = 0;
        for (size_t at = text.find("GET /board/page.html"); at != std::string::npos;
             at = text.find("GET /board/page.html", at + 1))
            ++n;
        return n;
    };
    version("v1");
    const std::string url = server.url("/board/page.html");
    auto v = makeView();
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    ASSERT_TRUE(waitLog("board v1"));
    ASSERT_TRUE(waitCopy(url, "board v1"));
    const size_t first = asked();

    // Reloaded after the copy's caching time (0.3 s), the page comes back unchanged: the
    // browser's answer names the kept version, and the cache asks nothing of its own.
    constexpr int kReloads = 3;
    for (int i = 0; i < kReloads; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        m_vLog.clear();
        ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
        ASSERT_TRUE(waitLog("board v1"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(asked(), first + kReloads) << qovtest::fileText(accessLog);

    // Changed (longer: another ETag), the new version is still kept.
    version("v2 (changed)");
    m_vLog.clear();
    ASSERT_TRUE(v->setURI(URI::fromString(url), ClockValue()));
    ASSERT_TRUE(waitLog("board v2 (changed)"));
    EXPECT_TRUE(waitCopy(url, "board v2"));
    server.stop();
    qovtest::removeTree(dir);
}

} // namespace
} // namespace svg::chromiumtest
