// svg::ChromiumWebSession: what one content load of a browser page view hands to the request
// hooks: the options of that load, the real place behind the fake origin, the page's own
// origin (the only one that receives the identity headers) and inline markup waiting for its
// first request. Shared between the view (player thread) and its client (engine thread);
// immutable once handed over, except m_bHTMLServed, which only the engine thread touches.
#pragma once

#include "utils/URI.h"

#include <map>
#include <string>

namespace svg {

class WebKitChromium;

struct ChromiumWebSession {
    WebKitChromium* m_pEngine = nullptr;
    bool m_bSecureContext = false;
    std::multimap<std::string, std::string> m_mapHeaders; // extra request headers
    std::string m_strUserAgent;                          // empty: the browser's own
    URI m_uriRealBase;                                   // behind the fake origin; empty otherwise
    URI::Origin m_oPageOrigin;                           // origin of the loaded URI
    URI m_uriPending;                                    // with markup: the URI it answers
    std::string m_strPendingHTML;                        // markup of setHTML, served once
    bool m_bHTMLServed = false;
};

} // namespace svg
