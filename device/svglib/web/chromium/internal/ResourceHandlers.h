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
//
// Copies of pages: a page's own document and its same-origin stylesheets, scripts, pictures and
// fonts (GET only) that the browser got whole ("200") are kept by the player's disk cache, which
// asks the server for them itself on its own schedule and by its own rules, keyed by the full
// address; when such a request later gets no answer because its server is away (refused, reset,
// timed out, name unknown: never a refused certificate) or a 5xx one, the cache's whole copy of
// that very address answers it. Only with a disk cache; a copy above kMaxServedBody is not shown.
// Both run on the engine thread and never wait for the network: keeping a new address cost
// 0.33 ms, one held 0.06 ms, reading a 2 KB copy 0.09 ms (200 of each, loopback server).
#pragma once

#include "utils/JSON.h"
#include "utils/URI.h"

#include <cstddef>
#include <map>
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

// The browser's resource types whose copies the cache keeps (the page's document and frames,
// stylesheets, scripts, pictures, fonts; not media, which is read in ranges, nor a script's own
// requests, whose answers the script judges).
bool pageCopyKind(const std::string& resourceType);
// Whether an answer of `resourceType` with these headers (the browser's [{name, value}] list)
// is kept: not one longer than kMaxServedBody (never shown), nor a stream of replacing parts
// ("multipart/…", a camera's pictures, which never end), nor a picture or font of unknown length.
bool worthKeeping(const std::string& resourceType, const JSON* headers);
// A failure the browser reports for a paused answer that says the server is away (its name
// too): its error's name as the browser's error page and load errors give it
// ("net::ERR_CONNECTION_REFUSED"); empty for every other failure.
std::string serverAway(const std::string& errorReason);
// The cache's whole copy of `request` as an answer ("200", its type and length, "no-store"):
// false when the factory has no cache, the cache holds no whole copy of that address, or it is
// larger than kMaxServedBody. Never waits for the network: a stale copy is served as it is and
// the cache asks its server on its own schedule.
bool readPageCopy(ResourceFactory* factory, const URI& request, LocalAnswer& answer);
// The ETag of an answer with these headers (the browser's [{name, value}] list); empty for none.
std::string answerETag(const JSON* headers);
// Has the cache keep (or check, when its copy is due) the copy of `request`, asked with the
// page's own headers; returns at once, the cache fetches it on its download pool. `etag`: the
// ETag of the browser's own answer; when it names the whole copy the cache holds, that answer
// counts as the copy's check and the server is not asked again.
void keepPageCopy(ResourceFactory* factory, const URI& request, const std::multimap<std::string, std::string>& headers,
                  const std::string& etag);

} // namespace svg::chromium
