/*
 * Keeps one slot per engine kind and fills it when getWebKit first asks for that kind. The static
 * cookie calls look only at the browser slot and forward to the engine's virtual methods, whose
 * defaults report false. Shutdown empties both slots, after which a new request would make an
 * engine again.
 */
#include "device/svglib/web/WebKit.h"

#include "device/svglib/dom/EngineInit.h"
#include "device/svglib/dom/LoggerName.h"
#include "device/svglib/web/WebSiteRecipes.h"
#include "device/svglib/web/WebView.h"

namespace svg {

WebKit* (*WebKit::ms_pfnCreateWebKitChromium)(ResourceFactory*) = nullptr;
WebKit* (*WebKit::ms_pfnCreateWebKitWebRender)(ResourceFactory*) = nullptr;
WebSiteRecipes WebKit::ms_oBuiltinRecipes;
std::atomic<bool> WebKit::ms_bPlayerWaits{true};

const qovlog::LoggerPtr gs_pWebKitLogger = qovlog::getLogger(loggerName(MEDIA_WEBKIT));

namespace {

std::unique_ptr<WebKit> gs_pBrowser;
std::unique_ptr<WebKit> gs_pHeadless;

WebKit* instance(std::unique_ptr<WebKit>& slot, WebKit* (*make)(ResourceFactory*), ResourceFactory* factory)
{
    // A missing maker, or one that returns null, leaves the slot empty, so the next request tries
    // again. Once the slot is filled, `factory` is ignored.
    if (!slot && make)
        slot.reset(make(factory));
    return slot.get();
}

// The assignment is what matters: it runs during static initialisation and installs the shutdown
// hook, while the comma expression merely gives the constant its value.
[[maybe_unused]] const bool gs_bShutdownHooked = (EngineHooks::ms_pfnWebKitShutdown = &WebKit::shutdown, true);

} // namespace

WebKit* WebKit::getWebKit(ResourceFactory* factory, int32_t engine)
{
    switch (engine) {
    case EngineBrowser:
        return instance(gs_pBrowser, ms_pfnCreateWebKitChromium, factory);
    case EngineHeadless:
        return instance(gs_pHeadless, ms_pfnCreateWebKitWebRender, factory);
    default:
        return nullptr;
    }
}

void WebKit::shutdown()
{
    // Moving the pointer out first means the global slot is already null while the engine's
    // destructor runs, so a cookie call made from there finds no browser. The browser engine is
    // gone before the headless one is touched.
    std::unique_ptr<WebKit> browser = std::move(gs_pBrowser);
    browser.reset();
    std::unique_ptr<WebKit> headless = std::move(gs_pHeadless);
    headless.reset();
}

bool WebKit::eraseCookie(const std::string&, const std::string&, const std::string&)
{
    return false;
}

bool WebKit::clearAllCookies()
{
    return false;
}

void WebKit::visitAllCookies()
{
    if (gs_pBrowser)
        gs_pBrowser->visitCookies();
}

bool WebKit::deleteCookie(const std::string& url, const std::string& domain, const std::string& name)
{
    return gs_pBrowser && gs_pBrowser->eraseCookie(url, domain, name);
}

bool WebKit::deleteAllCookies()
{
    return gs_pBrowser && gs_pBrowser->clearAllCookies();
}

} // namespace svg
