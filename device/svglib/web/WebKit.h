// svg::WebKit: an HTML engine, the maker of page views. At most one instance per engine kind
// for the process, made on first use and deleted by shutdown. The engines register their
// makers in the two seams; until one does, its kind has no engine and elements show nothing.
// Player thread only (the instance pointers have no lock).
#pragma once

#include "utils/URI.h"

#include <cstdint>
#include <memory>

class ResourceFactory;

namespace svg {

class Container;
class WebView;

class WebKit {
public:
    enum Engine : int32_t { EngineNone = 0, EngineHeadless = 1, EngineBrowser = 2 };

    virtual ~WebKit() = default;

    // A new view for a document, with its site-recipe file (empty: none) and the surface
    // sharing setting; empty when the engine cannot make one now.
    virtual std::shared_ptr<WebView> createWebView(Container* container, const URI& recipes,
                                                   bool surfaceSharing) = 0;

    // The engine of that kind, made with `factory` on first use; null for a kind without one.
    static WebKit* getWebKit(ResourceFactory* factory, int32_t engine);
    // Deletes the instances; harmless when there are none.
    static void shutdown();

    // Makers of the engines, each giving a new engine the caller owns (null: not built in).
    static WebKit* (*ms_pfnCreateWebKitCEF)(ResourceFactory* factory);
    static WebKit* (*ms_pfnCreateWebKitPhantomJS)(ResourceFactory* factory);
};

} // namespace svg
