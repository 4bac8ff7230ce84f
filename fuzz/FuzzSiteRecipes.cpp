// Fuzzes site-recipe files: the first line is a page address, the rest the file's text. The
// recipes are loaded, selected for the page and turned into the two page scripts with a login.
// Nothing may crash, and a selected recipe never keeps its selection members.
#include "device/svglib/web/WebSiteRecipes.h"
#include "device/svglib/web/chromium/internal/PageAutomation.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nl = input.find('\n');
    const std::string page = input.substr(0, nl == std::string::npos ? 0 : nl);
    const std::string text = nl == std::string::npos ? input : input.substr(nl + 1);
    svg::WebSiteRecipes recipes;
    recipes.initFromText(nullptr, "fuzz.json", text);
    std::vector<JSON::Ptr> got;
    recipes.getRecipes(URI::fromString(page), got);
    for (const JSON::Ptr& r : got)
        if (!r || r->get("hosts") || r->get("pathRegex") || r->get("description"))
            std::abort();
    svg::chromium::PageLogin login;
    login.present = true;
    login.user = "user\"</script>";
    login.password = "pass\\word";
    (void)svg::chromium::actionManagerCall(got, login);
    (void)svg::chromium::passwordManagerCall(got, login);
    return 0;
}
