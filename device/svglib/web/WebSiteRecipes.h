// svg::WebSiteRecipes: the site recipes of one page view (what to do on a page once it has
// loaded), read once from a JSON file and selected per page URI: recipes for one exact URI
// first, then those of the page's host whose path expression finds a match, each group in file
// order. A path expression is at most 256 characters, and pages whose path is longer than
// 4096 characters get no recipe that has one. Both maps are guarded by one mutex (loaded on the view's thread, read on the engine's).
#pragma once

#include "utils/JSON.h"
#include "utils/URI.h"

#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

class ResourceFactory;

namespace svg {

class Container;

class WebSiteRecipes {
public:
    struct Recipe {
        std::regex regex;
        bool hasRegex = false;
        JSON::Ptr recipe; // without "description", "hosts" and "pathRegex"
    };

    WebSiteRecipes() = default;
    WebSiteRecipes(const WebSiteRecipes&) = delete;
    WebSiteRecipes& operator=(const WebSiteRecipes&) = delete;

    // Replaces the recipes with those of the file; problems go to the container's render log
    // (a faulty recipe is skipped, an unreadable file leaves none).
    void initFromFile(Container* container, ResourceFactory* factory, const URI& file);
    // The same from the file's text (`name` as the reports show it).
    void initFromText(Container* container, const std::string& name, const std::string& text);
    // Appends copies of the recipes that apply to `page`, in selection order.
    void getRecipes(const URI& page, std::vector<JSON::Ptr>& out) const;
    bool empty() const;

private:
    void clearLocked();
    void loadLocked(Container* container, const std::string& name, JSON::Ptr root);

    mutable std::mutex m_mutex; // guards both maps
    std::map<std::string, std::vector<std::shared_ptr<Recipe>>> m_mapHosts;
    std::map<URI, std::vector<JSON::Ptr>> m_mapURIs;
};

} // namespace svg
