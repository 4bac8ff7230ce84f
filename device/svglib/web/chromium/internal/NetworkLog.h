// The network log of a page: the browser's Network events of one target turned into one
// HttpLogEntry a request (timings, headers, bodies up to about 1 MiB, error names). The caller
// asks the browser for a finished request's body and hands it in; entries go to the resource
// factory's log, which masks secrets where it prints.
//
// While the resource factory's network log is on when a view is made, the view's traffic is logged
// (Network events; bodies fetched when a request is done, kept up to about 1 MiB; credential forms
// left out; the log masks the rest where it prints).
//
// While the cookie log is on, the cookies a response sets are logged as the browser stored them
// (asked back with Network.getCookies; "engine" "HTML"; the log masks the values).
#pragma once

#include "device/resac/logs/CookieLogEntry.h"
#include "device/resac/logs/HttpLogEntry.h"
#include "utils/JSON.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace svg::chromium {

// The log's name of a browser error code ("ERR_NAME_NOT_RESOLVED" for -105); "ERR_UNKNOWN" for a
// code outside the table.
const char* errorName(int32_t code);
// The same for the browser's error text ("net::ERR_NAME_NOT_RESOLVED").
std::string errorNameOfText(const std::string& text);

// The browser error code of an error name ("ERR_CERT_DATE_INVALID" gives -201), 0 for none.
int32_t errorCodeOfName(const std::string& name);
// The render log's text of a certificate error code ("Unknown validation error" for a code
// without one); empty for a code that is no certificate error (outside -200 to -299).
std::string certificateErrorText(int32_t code);

// Whether a request body is a credential form (URL-encoded or multipart with a password-like
// field): such bodies stay out of the log.
bool isCredentialForm(const ContentType& type, const std::string& contentTypeText, const std::string& body);

// The cookie log's entry of a cookie as the browser stores it (domain without its leading dot,
// host-only when it had none, expiry only when the cookie has one); `now` is the entry's time.
std::shared_ptr<CookieLogEntry> cookieLogEntry(const JSON* cookie, int64_t now);
// A cookie name from a Set-Cookie line, blanks trimmed.
std::string trimmedCookieName(const std::string& text);
// The system clock in nanoseconds since the epoch.
int64_t nowNs();

class NetworkRecorder {
public:
    // The bound of a captured response body.
    static constexpr size_t kBodyCapture = 0xFFFFF;

    // One Network event. Returns the id of a request whose body the caller should fetch (then
    // `finish` it), or empty.
    std::string onEvent(const std::string& method, const JSON* params);
    // A finished request with its body (base64 when `base64`); the entry, or null when unknown.
    std::shared_ptr<HttpLogEntry> finish(const std::string& requestId, const std::string& body, bool base64);
    // Entries completed without a body (failures, redirects), taken by the caller.
    std::shared_ptr<HttpLogEntry> takeCompleted();
    size_t pending() const { return m_mapRequests.size(); }

private:
    struct Request {
        std::shared_ptr<HttpLogEntry> entry;
        int64_t startNs = 0, responseNs = 0;
        bool finished = false;
    };
    void complete(Request& r, int64_t endNs);
    void takeResponse(Request& r, const JSON* response, int64_t nowNs);

    std::map<std::string, Request> m_mapRequests;
    std::vector<std::shared_ptr<HttpLogEntry>> m_vCompleted;
};

} // namespace svg::chromium
