#include "device/resac/logs/internal/LogMasking.h"

namespace logmask {

URI forLog(const URI& uri)
{
    URI masked = uri;
    const std::string& user = uri.getUserInfo();
    size_t colon = user.find(':');
    if (colon != std::string::npos)
        masked.setUserInfo(user.substr(0, colon) + ":***");
    if (!uri.getQuery().empty()) {
        std::string q = uri.getQuery();
        URI::maskSecretQueryValues(q, 0, q.size());
        masked.setQuery(q);
    }
    return masked;
}

void maskURIText(std::string& text, size_t begin, size_t end)
{
    size_t scheme = text.find("://", begin);
    if (scheme != std::string::npos && scheme < end) {
        size_t authority = scheme + 3;
        size_t authorityEnd = text.find_first_of("/?#", authority);
        if (authorityEnd == std::string::npos || authorityEnd > end)
            authorityEnd = end;
        size_t at = text.rfind('@', authorityEnd);
        if (at != std::string::npos && at >= authority) {
            size_t colon = text.find(':', authority);
            if (colon != std::string::npos && colon < at)
                for (size_t i = colon + 1; i < at; ++i)
                    text[i] = '*';
        }
    }
    size_t q = text.find('?', begin);
    if (q != std::string::npos && q < end)
        URI::maskSecretQueryValues(text, q + 1, end);
}

} // namespace logmask
