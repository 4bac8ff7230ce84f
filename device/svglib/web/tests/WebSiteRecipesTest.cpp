// Site recipes: the file's problems as the render log shows them (a faulty recipe skipped, the
// others kept), and which recipes a page gets, in what order.
#include "device/svglib/web/WebSiteRecipes.h"

#include "device/resac/ResourceFactory.h"
#include "device/resac/config/ResourceFactoryConfig.h"
#include "device/svglib/dom/testing/DocumentFrameDriver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class WebSiteRecipesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/qov-recipes-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_strDir = dir;
        std::ofstream(m_strDir + "/doc.svg") << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"/>";
        m_pDriver = std::make_unique<svg::testing::DocumentFrameDriver>(16, 16);
        ASSERT_TRUE(m_pDriver->open(m_strDir + "/doc.svg"));
        m_pDriver->root().setLogEnabled(true);
        m_oConfig.enable = false;
        m_oConfig.tempDir = m_strDir + "/factory/";
        m_pFactory = std::make_unique<ResourceFactory>(&m_oConfig, "");
    }
    void TearDown() override
    {
        m_pFactory.reset();
        m_pDriver.reset();
        std::filesystem::remove_all(m_strDir);
    }
    std::vector<std::string> log()
    {
        std::vector<std::string> out;
        for (const svg::RenderLogEntry& e : m_pDriver->root().takeRenderLog())
            out.push_back(e.text);
        return out;
    }
    void load(const std::string& text)
    {
        const std::string path = m_strDir + "/recipes.json";
        std::ofstream(path) << text;
        m_oRecipes.initFromFile(m_pDriver->document(), m_pFactory.get(), URI::fromFileName(path));
    }
    // The "id" members of the recipes `page` gets, in order.
    std::string ids(const std::string& page)
    {
        std::vector<JSON::Ptr> got;
        m_oRecipes.getRecipes(URI::fromString(page), got);
        std::string out;
        for (const JSON::Ptr& r : got) {
            const JSON* id = r->get("id");
            out += (out.empty() ? "" : ",") + (id ? id->toString() : std::string("?"));
        }
        return out;
    }

    std::string m_strDir;
    std::unique_ptr<svg::testing::DocumentFrameDriver> m_pDriver;
    ResourceFactoryConfig m_oConfig;
    std::unique_ptr<ResourceFactory> m_pFactory;
    svg::WebSiteRecipes m_oRecipes;
};

TEST_F(WebSiteRecipesTest, fileProblemsAreReportedAndFaultyRecipesSkipped)
{
    struct Case {
        std::string text;
        std::vector<std::string> reports;
    } cases[] = {
        {"not json", {"Failed to load recipe file 'recipes.json': not a json object"}},
        {"[1]", {"Failed to load recipe file 'recipes.json': not a json object"}},
        {"{\"other\": []}", {"Failed to load recipe file 'recipes.json': siteRecipes array not found"}},
        {"{\"siteRecipes\": {}}", {"Failed to load recipe file 'recipes.json': siteRecipes array not found"}},
        {R"({"siteRecipes": [{"hosts": "a.test", "id": "x"}, {"hosts": ["a.test"], "id": "ok"}]})",
         {"Syntax error in recipe file 'recipes.json': hosts must be an array"}},
        {R"({"siteRecipes": [{"hosts": ["a.test"], "pathRegex": 3}, {"hosts": ["a.test"], "id": "ok"}]})",
         {"Syntax error in recipe file 'recipes.json': pathRegex must be a string"}},
        {R"({"siteRecipes": [{"hosts": ["a.test"], "pathRegex": "(["}, {"hosts": ["a.test"], "id": "ok"}]})",
         {"Syntax error in recipe file 'recipes.json': pathRegex invalid: "}},
        // Expressions are bounded: recipe files come from wherever documents do.
        {(R"({"siteRecipes": [{"hosts": ["a.test"], "pathRegex": ")" + std::string(257, 'a') +
          R"("}, {"hosts": ["a.test"], "id": "ok"}]})").c_str(),
         {"Syntax error in recipe file 'recipes.json': pathRegex invalid: longer than 256 characters"}},
        {R"({"siteRecipes": [{"hosts": [1, "a.test"], "id": "ok"}]})",
         {"Syntax error in recipe file 'recipes.json': hosts must be an array of strings"}},
        {R"({"siteRecipes": [{"uri": 5}, {"hosts": ["a.test"], "id": "ok"}]})",
         {"Syntax error in recipe file 'recipes.json': uri must be a string"}},
        {R"({"siteRecipes": [{"uri": "data:text/html,x"}, {"uri": "urn:x:y"}, {"uri": "no-scheme"},
            {"hosts": ["a.test"], "id": "ok"}]})",
         {"Syntax error in recipe file 'recipes.json': uri must be valid URL",
          "Syntax error in recipe file 'recipes.json': uri must be valid URL",
          "Syntax error in recipe file 'recipes.json': uri must be valid URL"}},
        {R"({"siteRecipes": [{"description": "none"}, {"hosts": ["a.test"], "id": "ok"}]})",
         {"Syntax error in recipe file 'recipes.json': uri or hosts must be specified"}},
    };
    for (const Case& c : cases) {
        load(c.text);
        const std::vector<std::string> got = log();
        ASSERT_EQ(got.size(), c.reports.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].rfind(c.reports[i], 0), 0u) << c.text << " gave " << got[i];
        // The recipes after a faulty one still load; a faulty file loads none.
        const bool fileFault = c.reports[0].rfind("Failed", 0) == 0;
        EXPECT_EQ(ids("https://a.test/"), fileFault ? "" : "ok") << c.text;
    }
}

TEST_F(WebSiteRecipesTest, aMissingFileIsReportedWithItsName)
{
    m_oRecipes.initFromFile(m_pDriver->document(), m_pFactory.get(), URI::fromFileName(m_strDir + "/gone.json"));
    const std::vector<std::string> got = log();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("Failed to load recipe file 'gone.json': ", 0), 0u) << got[0];
    EXPECT_TRUE(m_oRecipes.empty());
}

TEST_F(WebSiteRecipesTest, pagesGetURIRecipesFirstThenHostRecipesInFileOrder)
{
    load(R"({"siteRecipes": [
        {"hosts": ["shop.test"], "id": "h-any", "description": "every path"},
        {"hosts": ["shop.test", "other.test"], "pathRegex": "^/login", "id": "h-login"},
        {"hosts": ["shop.test"], "pathRegex": "cart", "id": "h-cart"},
        {"uri": "https://shop.test/login/form?x=1#f", "id": "u-form"},
        {"hosts": ["Shop.test"], "id": "h-case"},
        {"hosts": ["shop.test"], "uri": "https://nowhere.test/", "id": "h-with-uri"},
        {"uri": "https://shop.test/login/form", "id": "u-form2"}
    ]})");
    EXPECT_TRUE(log().empty());
    struct Case {
        const char* page;
        const char* want;
    } cases[] = {
        {"https://shop.test/login/form", "u-form,u-form2,h-any,h-login,h-with-uri"},
        // Query, fragment and user information do not take part in the URI match.
        {"https://user:pw@shop.test/login/form?y=2#z", "u-form,u-form2,h-any,h-login,h-with-uri"},
        {"https://shop.test/a/cart/b", "h-any,h-cart,h-with-uri"},
        // The anchored expression applies to every path that begins with it.
        {"https://shop.test/loginpage", "h-any,h-login,h-with-uri"},
        {"https://other.test/login", "h-login"},
        {"https://other.test/x/login", ""},
        // Hosts compare exactly ("Shop.test" is no page's host: page hosts are parsed in lower
        // case); "uri" of a host recipe is ignored.
        {"https://SHOP.test/", "h-any,h-with-uri"},
        {"https://nowhere.test/", ""},
        {"http://shop.test/login/form", "h-any,h-login,h-with-uri"},
        {"data:text/html,shop.test", ""},
        {"urn:shop.test", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(c.page), c.want) << c.page;
}

TEST_F(WebSiteRecipesTest, selectedRecipesLoseTheirSelectionMembers)
{
    load(R"({"siteRecipes": [{"hosts": ["a.test"], "pathRegex": "/", "description": "d",
        "onload": [{"action": "click", "targetSelector": "#b"}]}, {"uri": "https://b.test/", "description": "d", "later": []}]})");
    std::vector<JSON::Ptr> got;
    m_oRecipes.getRecipes(URI::fromString("https://a.test/"), got);
    m_oRecipes.getRecipes(URI::fromString("https://b.test/"), got);
    ASSERT_EQ(got.size(), 2u);
    std::string a, b;
    got[0]->stringify(a, -1);
    got[1]->stringify(b, -1);
    EXPECT_EQ(a, R"({ "onload": [ { "action": "click", "targetSelector": "#b" } ] })");
    EXPECT_EQ(b, R"({ "later": [ ] })");
    // A new file replaces the recipes.
    load(R"({"siteRecipes": []})");
    EXPECT_TRUE(m_oRecipes.empty());
}

} // namespace
