/*
 * Reads site recipes from JSON and files them in two maps, one by host name and one by page
 * address. Each load replaces the whole former set, and a faulty entry is reported and skipped
 * while the rest still load. getRecipes looks a page up in both maps and appends duplicates of
 * what applies, address matches before host matches. One mutex guards both maps, and the methods
 * ending in Locked expect the caller to hold it.
 */
#include "device/svglib/web/WebSiteRecipes.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/svglib/dom/Container.h"

#include <stdexcept>

namespace svg {

namespace {

std::string format(const char* pattern, const std::string& a, const std::string& b = std::string())
{
    // The second search starts after the inserted text, so a "%s" inside `a` is left alone:
    // pattern "'%s': %s" with "x%s" and "bad" gives "'x%s': bad".
    std::string out = pattern;
    const size_t first = out.find("%s");
    if (first != std::string::npos) {
        out.replace(first, 2, a);
        const size_t second = out.find("%s", first + a.size());
        if (second != std::string::npos)
            out.replace(second, 2, b);
    }
    return out;
}

// The page's address as the URI map keys it.
URI keyOf(const URI& uri)
{
    // Loading and lookup both build their keys here and must keep doing so, or entries would never
    // be found. A page asked for with ?x=1#top therefore gets the same recipes as with ?x=2.
    URI key = uri;
    key.setQuery(std::string());
    key.setFragment(std::string());
    key.setUserInfo(std::string());
    return key;
}

// A recipe file may come from anywhere a document does: its expressions are bounded, and so is
// the path they search (the regex engine backtracks by recursion).
constexpr size_t kMaxPathRegex = 256;
constexpr size_t kMaxSearchedPath = 4096;

// Applied to the addresses in a recipe file as well as to the page looked up, so neither side can
// bring in an address of these kinds.
bool hasNoRecipes(const URI& uri)
{
    const std::string& scheme = uri.getScheme();
    return scheme.empty() || scheme == "urn" || scheme == "data";
}

} // namespace

void WebSiteRecipes::clearLocked()
{
    m_mapHosts.clear();
    m_mapURIs.clear();
}

bool WebSiteRecipes::empty() const
{
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_mapHosts.empty() && m_mapURIs.empty();
}

void WebSiteRecipes::initFromFile(Container* container, ResourceFactory* factory, const URI& file)
{
    const std::string name = file.getPath().lastSegmentName();
    std::string text;
    try {
        // Failures found here are thrown so that they end in the same handler as exceptions from
        // the resource calls.
        if (!factory)
            throw std::runtime_error("no resource access");
        ResAcPtr r = factory->newResAc(file, URI(), -1, ResourceOptions());
        if (!r)
            throw std::runtime_error("cannot open");
        r->get(ResAc::GET_DEFAULT);
        char buffer[8192];
        while (!r->eof()) {
            // A read of zero bytes also ends the loop; otherwise a source that never reports its
            // end would keep it spinning.
            const size_t n = r->read(buffer, sizeof buffer, false);
            if (n == 0)
                break;
            text.append(buffer, n);
        }
        r->close();
    } catch (const std::exception& e) {
        // A failed load drops the earlier recipes too. The mutex is still held during the alert,
        // and it is not recursive, so nothing the alert reaches may call back into this object.
        std::lock_guard<std::mutex> hold(m_mutex);
        clearLocked();
        webkitAlert(container, format("Failed to load recipe file '%s': %s", name, e.what()));
        return;
    }
    initFromText(container, name, text);
}

void WebSiteRecipes::initFromText(Container* container, const std::string& name, const std::string& text)
{
    // Parsing comes before the lock, so lookups on another thread are not held up by it. Clearing
    // comes before the checks, so unusable text leaves the set empty.
    JSON::Ptr root = JSON::parse(text);
    std::lock_guard<std::mutex> hold(m_mutex);
    clearLocked();
    loadLocked(container, name, std::move(root));
}

void WebSiteRecipes::loadLocked(Container* container, const std::string& name, JSON::Ptr root)
{
    if (!root || root->type != JSON::TypeObject) {
        webkitAlert(container, format("Failed to load recipe file '%s': not a json object", name));
        return;
    }
    JSON* list = root->get("siteRecipes");
    if (!list || list->type != JSON::TypeArray) {
        webkitAlert(container, format("Failed to load recipe file '%s': siteRecipes array not found", name));
        return;
    }
    auto syntax = [&](const char* what) {
        webkitAlert(container, format("Syntax error in recipe file '%s': %s", name, what));
    };
    for (size_t i = 0; i < list->size(); ++i) {
        JSON::Ptr recipe = list->move(i);
        if (!recipe || recipe->type != JSON::TypeObject) {
            syntax("uri or hosts must be specified");
            continue;
        }
        recipe->unset("description");
        // An entry with both keys is filed by hosts alone. The keys read here are moved out of the
        // object, and what remains is what getRecipes hands out.
        if (recipe->get("hosts")) {
            JSON::Ptr hosts = recipe->move("hosts");
            if (hosts->type != JSON::TypeArray) {
                syntax("hosts must be an array");
                continue;
            }
            // One Recipe serves every host in the list: three names cost three pointers, and the
            // expression is compiled once.
            auto shared = std::make_shared<Recipe>();
            if (recipe->get("pathRegex")) {
                JSON::Ptr re = recipe->move("pathRegex");
                if (re->type != JSON::TypeString) {
                    syntax("pathRegex must be a string");
                    continue;
                }
                // Checked before compiling, so an overlong expression never reaches the regex
                // engine: 256 characters pass, 257 do not.
                if (re->toString().size() > kMaxPathRegex) {
                    webkitAlert(container, format("Syntax error in recipe file '%s': pathRegex invalid: %s", name,
                                                  "longer than " + std::to_string(kMaxPathRegex) + " characters"));
                    continue;
                }
                try {
                    shared->regex = std::regex(re->toString(), std::regex::ECMAScript);
                    shared->hasRegex = true;
                } catch (const std::regex_error& e) {
                    // The whole recipe is dropped, since keeping it without its expression would
                    // apply it to every path of the host.
                    webkitAlert(container,
                                format("Syntax error in recipe file '%s': pathRegex invalid: %s", name, e.what()));
                    continue;
                }
            }
            // Must follow the removal of hosts and pathRegex, because `recipe` is empty after this
            // move.
            shared->recipe = std::move(recipe);
            for (const JSON::Ptr& h : hosts->values()) {
                // A bad element loses only itself; the other names in the list still get the
                // recipe. A name listed twice is filed twice, and a lookup then returns two
                // duplicates.
                if (!h || h->type != JSON::TypeString) {
                    syntax("hosts must be an array of strings");
                    continue;
                }
                m_mapHosts[h->toString()].push_back(shared);
            }
        } else if (recipe->get("uri")) {
            JSON::Ptr uri = recipe->move("uri");
            if (uri->type != JSON::TypeString) {
                syntax("uri must be a string");
                continue;
            }
            const URI parsed = URI::fromString(uri->toString());
            if (hasNoRecipes(parsed)) {
                syntax("uri must be valid URL");
                continue;
            }
            // Several entries may share one address; they are kept in file order.
            m_mapURIs[keyOf(parsed)].push_back(std::move(recipe));
        } else {
            syntax("uri or hosts must be specified");
        }
    }
}

void WebSiteRecipes::getRecipes(const URI& page, std::vector<JSON::Ptr>& out) const
{
    if (hasNoRecipes(page))
        return;
    std::lock_guard<std::mutex> hold(m_mutex);
    // `out` is appended to, not cleared, so a caller can gather from several sets in turn.
    auto u = m_mapURIs.find(keyOf(page));
    if (u != m_mapURIs.end())
        for (const JSON::Ptr& r : u->second)
            out.push_back(r->dup());
    auto h = m_mapHosts.find(page.getHostName());
    if (h == m_mapHosts.end())
        return;
    const std::string path = page.getPath().toCanonicalURIPath();
    // A recipe without an expression applies to the whole host. The search may match anywhere in
    // the path, so "/news" also accepts "/old/news" unless anchored with ^. A path over the limit
    // matches no expression.
    for (const std::shared_ptr<Recipe>& r : h->second)
        if (!r->hasRegex || (path.size() <= kMaxSearchedPath && std::regex_search(path, r->regex)))
            out.push_back(r->recipe->dup());
}

} // namespace svg
