#include "updater/downloader/NetworkCredentials.h"

#include "updater/Logger.h"
#include "updater/UpdaterConfig.h"
#include "updater/downloader/URLFetcher.h"

#include <cstring>
#include <libxml/xmlreader.h>
#include <memory>
#include <ne_uri.h>

namespace updater {

namespace {

const xmlChar kXLinkNamespace[] = "http://www.w3.org/1999/xlink";

struct ReaderFree {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};

const char* orNull(const char* s)
{
    return s ? s : "<null>";
}

} // namespace

NetworkCredentials::NetworkCredentials(const std::string& scheme, const std::string& host, unsigned port)
    : m_strScheme(scheme), m_strHost(host), m_port(port ? port : ne_uri_defaultport(scheme.c_str()))
{
}

bool NetworkCredentials::load(const std::string& path)
{
    auto text = readSettingsFile(path);
    if (!text) {
        logMessage(ERROR, "could not open network credentials file");
        return false;
    }
    return loadText(*text);
}

bool NetworkCredentials::loadText(const std::string& text)
{
    // No DTD, no network, no entity substitution beyond the predefined ones.
    std::unique_ptr<xmlTextReader, ReaderFree> reader(xmlReaderForMemory(
        text.data(), static_cast<int>(text.size()), "qovpasswd.xml", nullptr,
        XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NOWARNING | XML_PARSE_NOERROR));
    if (!reader) {
        logMessage(ERROR, "could not open network credentials file");
        return false;
    }
    logMessage(TRACE, "loading network credentials for scheme '%s', host '%s', port '%u'", m_strScheme.c_str(),
               m_strHost.c_str(), m_port);
    int r = xmlTextReaderRead(reader.get());
    while (r == 1) {
        if (xmlTextReaderNodeType(reader.get()) == XML_READER_TYPE_ELEMENT) {
            const char* name = reinterpret_cast<const char*>(xmlTextReaderConstName(reader.get()));
            int depth = xmlTextReaderDepth(reader.get());
            if (depth == 0 && strcmp(name, "credits") != 0) {
                logMessage(ERROR, "bad top-level element, '%s' instead of 'credits'", name);
                return false;
            }
            if (depth == 1 && strcmp(name, "creditentials") == 0) {
                xmlNode* node = xmlTextReaderExpand(reader.get());
                if (!node) {
                    logMessage(ERROR, "failed to expand node in network credentials file");
                    return false;
                }
                addElement(node);
                r = xmlTextReaderNext(reader.get());
                continue;
            }
        }
        r = xmlTextReaderRead(reader.get());
    }
    return r == 0;
}

bool NetworkCredentials::addElement(xmlNode* e)
{
    auto attr = [&](const char* name, const xmlChar* ns) -> std::unique_ptr<xmlChar, void (*)(void*)> {
        xmlChar* v = ns ? xmlGetNsProp(e, reinterpret_cast<const xmlChar*>(name), ns)
                        : xmlGetNoNsProp(e, reinterpret_cast<const xmlChar*>(name));
        return {v, xmlFree};
    };
    auto href = attr("href", kXLinkNamespace);
    auto realm = attr("realm", nullptr);
    auto user = attr("username", nullptr);
    auto password = attr("password", nullptr);
    auto c = [](const std::unique_ptr<xmlChar, void (*)(void*)>& p) { return reinterpret_cast<const char*>(p.get()); };
    return add(c(href), c(realm), c(user), c(password));
}

bool NetworkCredentials::add(const char* uri, const char* realm, const char* user, const char* password)
{
    if (!uri) {
        logMessage(WARNING, "ignoring network credential with no URI");
        return false;
    }
    logMessage(TRACE, "network credential for URI '%s', realm '%s', user '%s'", uri, orNull(realm), orNull(user));
    ne_uri parsed{};
    std::string neon;
    if (!FetchURI::forNeon(uri, neon) || ne_uri_parse(neon.c_str(), &parsed) != 0) {
        ne_uri_free(&parsed);
        logMessage(WARNING, "invalid syntax for URI '%s' in network credentials\n", uri);
        return false;
    }
    unsigned port = parsed.port;
    if (port == 0 && parsed.scheme)
        port = ne_uri_defaultport(parsed.scheme);
    bool match =
        parsed.scheme && parsed.host && m_strScheme == parsed.scheme && m_strHost == parsed.host && port == m_port;
    if (!match) {
        ne_uri_free(&parsed);
        logMessage(TRACE, "server does not match, discarded");
        return false;
    }
    NetworkCredential c;
    c.path = parsed.path && *parsed.path ? parsed.path : "/";
    c.realm = realm ? realm : "";
    c.user = user ? user : "";
    c.password = password ? password : "";
    ne_uri_free(&parsed);
    m_vEntries.push_back(c);
    logMessage(TRACE, "server matches, loaded");
    return true;
}

const NetworkCredential* NetworkCredentials::find(const std::string& realm, const std::string& path)
{
    logMessage(TRACE, "%p searching credentials for '%s' @ '%s'", static_cast<void*>(this), realm.c_str(),
               path.c_str());
    while (m_cursor < m_vEntries.size()) {
        const NetworkCredential& c = m_vEntries[m_cursor++];
        if ((c.realm.empty() || c.realm == realm) && ne_path_childof(c.path.c_str(), path.c_str()))
            return &c;
    }
    return nullptr;
}

} // namespace updater
