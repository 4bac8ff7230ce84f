// svg::WebKit: an HTML engine, the maker of page views. At most one instance per engine kind
// for the process, made on first use and deleted by shutdown. The engines register their
// makers in the two seams; until one does, its kind has no engine and elements show nothing.
// Player thread only (the instance pointers have no lock).
#pragma once

#include "utils/URI.h"
#include "utils/qovlog.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class ResourceFactory;

namespace svg {

class Container;
class WebSiteRecipes;
class WebView;

class WebKit {
public:
    enum Engine : int32_t { EngineNone = 0, EngineHeadless = 1, EngineBrowser = 2 };

    // A new view for a document, with its site-recipe file (empty: none) and the surface
    // sharing setting; empty when the engine cannot make one now.
    virtual std::shared_ptr<WebView> createWebView(Container* container, const URI& recipes,
                                                   bool surfaceSharing) = 0;
    // Writes every cookie the engine holds to the cookie log; the base does nothing.
    virtual void visitCookies() {}
    // Deletes the cookies called `name` that apply to `url` (`domain` is for engines that need
    // it); the base deletes nothing and answers false.
    virtual bool eraseCookie(const std::string& url, const std::string& domain, const std::string& name);
    // Deletes every cookie; the base answers false.
    virtual bool clearAllCookies();

    virtual ~WebKit() = default;

    // The engine of that kind, made with `factory` on first use; null for a kind without one.
    static WebKit* getWebKit(ResourceFactory* factory, int32_t engine);
    // Whether the player's thread may wait for a page (the browser's start, the view's creation,
    // the first load): true where the document clock does not follow the wall clock (every frame
    // one period on, fast play), so a wait costs no document time; false in real-time play,
    // where the page shows once its first frame came and every other zone goes on meanwhile.
    static std::atomic<bool> ms_bPlayerWaits;
    // Deletes the instances; harmless when there are none.
    static void shutdown();
    // The cookie operations of the embedded browser engine, when it exists: nothing, false
    // and false otherwise (none is made for them).
    static void visitAllCookies();
    static bool deleteCookie(const std::string& url, const std::string& domain, const std::string& name);
    static bool deleteAllCookies();

    // Makers of the engines, each giving a new engine the caller owns (null: not built in).
    static WebKit* (*ms_pfnCreateWebKitChromium)(ResourceFactory* factory);
    static WebKit* (*ms_pfnCreateWebKitWebRender)(ResourceFactory* factory);

    // Site recipes of the player itself, asked before each view's own; nothing fills it.
    static WebSiteRecipes ms_oBuiltinRecipes;
};

// The HTML engines' logger ("webkit" under the media branch).
extern const qovlog::LoggerPtr gs_pWebKitLogger;

} // namespace svg
