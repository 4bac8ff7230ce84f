// Set-Cookie values and cookie dates from arbitrary bytes: no crash, no overflow in Max-Age or the
// date fields, and a parsed cookie always has a domain key and a path that starts with "/".
#include "device/resac/cookies/CookieJar.h"
#include "utils/URI.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const URI uri = URI::fromString("http://www.example.co.uk:8080/a/b");
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)CookieJar::parseCookieDate(text);
    std::string name, value, domain, path;
    int64_t expires = 0;
    bool hostOnly = false, httpOnly = false, secure = false;
    if (CookieJar::parseCookieString(text, uri, 1700000000, name, value, expires, domain, path, hostOnly, httpOnly,
                                     secure)) {
        if (domain.empty() || path.empty() || path[0] != '/')
            abort();
        (void)CookieJar::requestPathMatchesCookiePath(text, path);
        (void)CookieJar::domainMatches(uri.getHostName(), domain);
    }
    return 0;
}
