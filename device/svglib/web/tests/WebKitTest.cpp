// The engine instances: one per kind, made on first use by the registered maker, none for
// other kinds, and shutdown that may run any number of times.
#include "device/svglib/web/WebKit.h"

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/web/WebView.h"

#include <gtest/gtest.h>

namespace {

int g_made = 0;
int g_deleted = 0;

class CountingEngine : public svg::WebKit {
public:
    CountingEngine() { ++g_made; }
    ~CountingEngine() override { ++g_deleted; }
    std::shared_ptr<svg::WebView> createWebView(svg::Container*, const URI&, bool) override { return nullptr; }
};

class WebKitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        svg::WebKit::shutdown();
        g_made = g_deleted = 0;
        svg::WebKit::ms_pfnCreateWebKitChromium = [](ResourceFactory*) -> svg::WebKit* { return new CountingEngine; };
    }
    void TearDown() override
    {
        svg::WebKit::shutdown();
        svg::WebKit::ms_pfnCreateWebKitChromium = nullptr;
    }
};

TEST_F(WebKitTest, oneInstancePerKindMadeOnFirstUse)
{
    svg::WebKit* first = svg::WebKit::getWebKit(nullptr, svg::WebKit::EngineBrowser);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(svg::WebKit::getWebKit(nullptr, svg::WebKit::EngineBrowser), first);
    EXPECT_EQ(g_made, 1);
}

TEST_F(WebKitTest, kindsWithoutAnEngineGiveNoneAndMakeNothing)
{
    for (int32_t kind : {0, 3, -1})
        EXPECT_EQ(svg::WebKit::getWebKit(nullptr, kind), nullptr) << kind;
    // No maker registered for the headless renderer in this build.
    EXPECT_EQ(svg::WebKit::getWebKit(nullptr, svg::WebKit::EngineHeadless), nullptr);
    EXPECT_EQ(g_made, 0);
}

TEST_F(WebKitTest, shutdownDeletesAndMayRunTwice)
{
    ASSERT_NE(svg::WebKit::getWebKit(nullptr, svg::WebKit::EngineBrowser), nullptr);
    svg::WebKit::shutdown();
    svg::WebKit::shutdown();
    EXPECT_EQ(g_deleted, 1);
    ASSERT_NE(svg::WebKit::getWebKit(nullptr, svg::WebKit::EngineBrowser), nullptr);
    EXPECT_EQ(g_made, 2) << "a fresh instance after shutdown";
}

TEST_F(WebKitTest, theEngineShutdownHookIsTheEnginesShutdown)
{
    EXPECT_EQ(svg::EngineHooks::ms_pfnWebKitShutdown, &svg::WebKit::shutdown);
}

} // namespace

namespace {

class CookieEngine : public svg::WebKit {
public:
    std::shared_ptr<svg::WebView> createWebView(svg::Container*, const URI&, bool) override { return nullptr; }
    void visitCookies() override { ++visits; }
    bool eraseCookie(const std::string& url, const std::string& domain, const std::string& name) override
    {
        erased = url + "|" + domain + "|" + name;
        return true;
    }
    bool clearAllCookies() override { return true; }
    static inline int visits = 0;
    static inline std::string erased;
};

TEST_F(WebKitTest, cookieStaticsNeedTheBrowserEngineAndMakeNone)
{
    svg::WebKit::visitAllCookies();
    EXPECT_FALSE(svg::WebKit::deleteAllCookies());
    EXPECT_FALSE(svg::WebKit::deleteCookie("http://a/", "", "n"));
    EXPECT_EQ(g_made, 0) << "no engine is made for a cookie operation";
    // An engine that keeps the base slots answers with the defaults.
    ASSERT_NE(svg::WebKit::getWebKit(nullptr, svg::WebKit::EngineBrowser), nullptr);
    EXPECT_FALSE(svg::WebKit::deleteAllCookies());
    EXPECT_FALSE(svg::WebKit::deleteCookie("http://a/", "", "n"));
}

TEST_F(WebKitTest, cookieStaticsReachTheEnginesOwnSlots)
{
    svg::WebKit::ms_pfnCreateWebKitChromium = [](ResourceFactory*) -> svg::WebKit* { return new CookieEngine; };
    ASSERT_NE(svg::WebKit::getWebKit(nullptr, svg::WebKit::EngineBrowser), nullptr);
    svg::WebKit::visitAllCookies();
    EXPECT_EQ(CookieEngine::visits, 1);
    EXPECT_TRUE(svg::WebKit::deleteCookie("http://a/", "d", "n"));
    EXPECT_EQ(CookieEngine::erased, "http://a/|d|n");
    EXPECT_TRUE(svg::WebKit::deleteAllCookies());
}

} // namespace
