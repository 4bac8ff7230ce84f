/*
 * Walks the configuration document element by element and copies known attributes into the
 * ResourceFactoryConfig given at construction. parseElement picks the target by element name, and
 * the read helpers convert file references, clock values and sizes. A missing attribute leaves its
 * field alone, so the defaults already in the object hold.
 */
#include "device/resac/config/internal/XMLReaderResAcFactory.h"

#include "device/svglib/smil/ClockValue.h"
#include "utils/XMLName.h"
#include "utils/XMLNamespaces.h"

#include <libxml/xmlreader.h>

#include <cstdlib>

namespace {

struct Names {
    Quark configFile{"configFile"}, resource{"resource"}, uploader{"uploader"}, virtualHost{"virtualHost"},
        credits{"credits"}, proxy{"proxy"}, networkLog{"networkLog"}, cookieLog{"cookieLog"}, cacheLog{"cacheLog"},
        https{"https"}, cache{"cache"}, factory{"factory"}, modules{"modules"}, cacheManager{"cacheManager"};
};

// Built on the first call, which avoids depending on the order in which static objects of
// different source files are constructed.
const Names& names()
{
    static const Names s_names;
    return s_names;
}

const char* const kHref = "xlink:href";

} // namespace

// Sets the field just for a local reference, so an https target leaves the earlier value in place.
void XMLReaderResAcFactory::readFileReference(std::string& field) const
{
    std::string text = attributeValue(kHref, std::string());
    if (text.empty())
        return;
    URI uri = URI::fromString(text);
    uri.resolve(m_oBase);
    // Both references are taken after resolve, so a relative 'pw.xml' is judged by the scheme it
    // gets from the document's URI.
    const std::string& scheme = uri.getScheme();
    const URI::Path& path = uri.getPath();
    if (scheme == "file" || (scheme.empty() && (path.hasSegments() || path.isDirectory())))
        field = uri.getFileName();
}

void XMLReaderResAcFactory::readClockValue(const char* name, int64_t& field) const
{
    std::string text = attributeValue(name, std::string());
    if (text.empty())
        return;
    // Starts at zero, so text that gives no plain clock value, such as 'indefinite', stores 0
    // rather than keeping the default.
    svg::ClockValue value(svg::ticks(0));
    value.parse(text, false, false);
    // Ticks are nanoseconds and fields are microseconds; the division truncates, so 1.0000019s
    // gives 1000001.
    field = value.ticks.count() / 1000;
}

void XMLReaderResAcFactory::readSize(const char* name, int64_t& field) const
{
    std::string text = attributeValue(name, std::string());
    if (text.empty())
        return;
    // The 32-bit range keeps the product within int64_t: 2^31 times the largest unit, 2^30, is
    // 2^61.
    int64_t number = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    int64_t unit = 1 << 20;
    // The unit letter may stand anywhere and g is tested before k, so '1k2g' is 1 GiB; a number
    // with no g or k counts in MiB, so '16' is 16777216 bytes.
    if (text.find_first_of("gG") != std::string::npos)
        unit = int64_t(1) << 30;
    else if (text.find_first_of("kK") != std::string::npos)
        unit = 1024;
    field = number * unit;
}

int XMLReaderResAcFactory::parseElement()
{
    if (nodeType() != XML_READER_TYPE_ELEMENT)
        return 1;
    XMLName name;
    bool empty = false;
    readElementName(name, empty);
    const Names& n = names();
    ResourceFactoryConfig& c = m_rConfig;
    if (name.ns == XMLNamespaces::QOVCONFIG) {
        // Attributes must be read before skipElement below moves the reader on.
        const Quark& e = name.name;
        if (e == n.configFile || e == n.resource || e == n.uploader)
            return 1; // containers: their content is examined
        if (e == n.virtualHost) {
            std::string host = attributeValue("host", std::string());
            std::string target = attributeValue(kHref, std::string());
            // A repeated host replaces the earlier target.
            if (!host.empty() && !target.empty())
                c.virtualHosts[host] = target;
        } else if (e == n.credits) {
            readFileReference(c.credentialsFile);
        } else if (e == n.proxy) {
            readFileReference(c.proxyFile);
        } else if (e == n.networkLog) {
            readFileReference(c.networkLog);
        } else if (e == n.cookieLog) {
            readFileReference(c.cookieLog);
        } else if (e == n.cacheLog) {
            readFileReference(c.cacheLog);
        } else if (e == n.https) {
            // The field is the inverse of the attribute, so the fallback is inverted too; a value
            // such as 'yes' then leaves it unchanged.
            c.noDefaultCA = !attributeValueAsBool("useDefaultCA", !c.noDefaultCA);
        } else if (e == n.cache) {
            readClockValue("minDuration", c.minDuration);
            readClockValue("maxDuration", c.maxDuration);
            readClockValue("maxDurationFile", c.maxDurationFile);
            readClockValue("errorDuration", c.errorDuration);
            readClockValue("errorDurationFile", c.errorDurationFile);
            c.LMFactor = attributeValueAsFloat("LMFactor", c.LMFactor);
            c.UntrustedFactor = attributeValueAsInt("UntrustedFactor", c.UntrustedFactor);
        } else if (e == n.factory) {
            c.maxSessions = attributeValueAsInt("maxSessions", c.maxSessions);
        } else if (e == n.modules) {
            c.streaming = attributeValueAsBool("streaming", c.streaming);
            c.calendar = attributeValueAsBool("calendar", c.calendar);
        } else if (e == n.cacheManager) {
            c.enable = attributeValueAsBool("enable", c.enable);
            c.root = attributeValue("root", c.root);
            c.maxFile = attributeValueAsInt("maxFile", c.maxFile);
            c.minFreeSpace = attributeValueAsFloat("minFreeSpace", c.minFreeSpace);
            readClockValue("maxFileAge", c.maxFileAge);
            readSize("maxFileSize", c.maxFileSize);
            c.maxThreads = attributeValueAsInt("maxThreads", c.maxThreads);
            readClockValue("checkPeriod", c.checkPeriod);
        }
    }
    // Everything else, and the content of recognised elements, is passed over whole.
    if (!empty)
        skipElement();
    return 1;
}
