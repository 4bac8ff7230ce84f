// Description: fills a copy of the device description template for one network context.
// Pure libxml2 work, no network; one thread.
#pragma once

#include <string>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlXPathContext xmlXPathContext;

namespace lanbeacon {

// Where external URLs of the description point.
enum url_scheme { URL_SCHEME_NONE = 0, URL_SCHEME_HTTP = 1, URL_SCHEME_HTTPS = 2 };

constexpr size_t kFriendlyNameMax = 63;
constexpr size_t kModelDescriptionMax = 127;

// What the description of one context shows.
struct desc_values {
    std::string model;
    std::string serial;
    std::string device_name; // empty: none
    std::string udn;
    std::string host; // host name, or the context's address ([..] for IPv6)
    std::string fqdn; // empty: none
    url_scheme scheme = URL_SCHEME_HTTP;
};

// Sets `text` (XML-escaped) as the content of every node the query selects, or removes them
// when `text` is null. False after logging when the query fails or yields no node set.
bool xpath_set_content(xmlXPathContext* xp, const char* query, const char* text);
// A filled deep copy of the template; null after logging.
xmlDoc* create_device_desc(xmlDoc* tmpl, const desc_values& v);
// Cuts a text to at most `max` bytes without splitting a UTF-8 sequence.
std::string cut_utf8(const std::string& s, size_t max);

} // namespace lanbeacon
