// The player's answers to a page's requests it serves itself: content of the fake origin read
// through the resource factory, and the cloud-authorisation endpoint. Each gives a whole answer
// (status, headers, body) that the client hands to the browser.
//
// Requests to the fake origin (content.qov.invalid) are answered from the element's content:
// through the resource factory (GET only, else 405; the path below the real base, its query
// dropped, dot segments refused; "Content-Length" only with a known size; at most 32 MiB a body),
// or, when the content is on a web server, by the browser from there. A frame the browser last saw
// on another origin gets nothing. The authorisation endpoint (https://oauth.qov.invalid/authorize
// and /renew) answers only the main frame of a view holding the page API on the player's own
// content, and shares its answer with that origin alone (never "*"); the factory authorises only
// https requests to the account's own service hosts. Both are answered on the engine thread (a
// token fetch holds the other views' events meanwhile).
#pragma once

#include "utils/URI.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class ResourceFactory;

namespace svg::chromium {

struct LocalAnswer {
    int status = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool failed = false; // no answer at all: the request fails
};

// The largest body served from the fake origin (one browser message carries it whole).
constexpr size_t kMaxServedBody = 32u << 20;

// A fake-origin request for content below `realBase`: GET only (405 otherwise), the request's
// path below the base's (its query and fragment dropped; dot segments refused), 404 when it
// cannot be read, "Content-Length" only when the size is known.
LocalAnswer serveFakeOrigin(ResourceFactory* factory, const URI& realBase, const std::string& method,
                            const URI& request, const URI& referrer);

// The authorisation endpoint: "authorize" or "renew" with "account", "method", "uri",
// "contentType" and "content"; the header as {"header": …}. `pageOrigin` is the only origin the
// answer is shared with.
LocalAnswer serveOAuth(ResourceFactory* factory, const std::string& method, const URI& request,
                       const URI::Origin& pageOrigin);

} // namespace svg::chromium
