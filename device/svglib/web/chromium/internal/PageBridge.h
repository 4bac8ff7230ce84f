// The player's side of the page bridge: what a page's script API asks of the document that
// shows it (serial ports, device commands, shared variables), taken from one binding call of
// the page. The caller has already checked that the call comes from a context that holds the
// page API (chromium::bridgeCallAllowed).
//
// Every page gets globalThis.__qovBridge (a script given to each new document and to each main
// world): send(name, ...args) calls the __qovBridgeSend binding with {"name", "args"}, and
// addListener(f) hears the player's "update" (name, value, time in microseconds) and "com" (port,
// one UTF-16 unit per byte). The client acts on a call only from the main world of the main frame
// whose origin is the one the API is granted to now (ChromiumWebView::apiGrantOrigin(): the
// element's own content with the API option, gone once the main frame leaves it); iframes, other
// worlds and other pages are not heard. The player's answers go only to that world
// (internal/PageBridge.* holds the messages: "readCOM", "writeCOMPort", "sendCOMPort", "set",
// "testAndSet"; "subscribe" and "unsubscribe" through the document's web watches).
#pragma once

#include "utils/JSON.h"
#include "utils/URI.h"

#include <cstdint>
#include <string>

namespace svg {

class Container;
class WebView;

namespace chromium {

// What the bridge keeps per view.
struct BridgeState {
    bool readingCOM = false; // the view is among the document's serial readers
};

// Whether a bridge call from a context may act: only the page's main world of its main frame,
// at the origin the API is granted to now. `frameId` and `mainFrameId` are the browser's frame
// ids; an empty grant grants nothing.
bool bridgeCallAllowed(const URI::Origin& contextOrigin, bool defaultWorld, const std::string& frameId,
                       const std::string& mainFrameId, const URI::Origin& granted);

// A context origin as the browser writes it ("http://127.0.0.1:8080"); empty for an opaque one.
URI::Origin parseContextOrigin(const std::string& text);

// One message of the page: {"name": …, "args": […]}. Returns false for a message that is not
// one of the bridge's names (nothing done); a known name with wrong arguments does nothing and
// returns true.
bool handleBridgeMessage(Container* container, WebView* view, BridgeState& state, const std::string& payload);

// The bytes of a serial write: each UTF-16 code unit of the text (UTF-8 here) cut to its low
// eight bits.
std::string bytesOfUnits(const std::string& utf8);

} // namespace chromium
} // namespace svg
