#include "updater/UpdaterConfig.h"

#include "updater/Limits.h"
#include "updater/SystemPaths.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <libxml/xmlreader.h>
#include <memory>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace updater {

namespace {

// No DTD loading: an external subset could name a FIFO or device and hang the reader.
constexpr int kReaderOptions =
    XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOCDATA;

struct ReaderFree {
    void operator()(xmlTextReader* r) const { xmlFreeTextReader(r); }
};
using ReaderPtr = std::unique_ptr<xmlTextReader, ReaderFree>;

const char* name(const xmlNode* n)
{
    return reinterpret_cast<const char*>(n->name);
}

bool isNamed(const xmlNode* n, const char* s)
{
    return n->type == XML_ELEMENT_NODE && strcmp(name(n), s) == 0;
}

const xmlChar* nsHref(const xmlNode* n)
{
    return n->ns ? n->ns->href : nullptr;
}

// A child in the same namespace as its recognised parent (both none in a plain file).
bool sameNamespace(const xmlNode* parent, const xmlNode* child)
{
    const xmlChar* a = nsHref(parent);
    const xmlChar* b = nsHref(child);
    if (!a || !b)
        return a == b;
    return xmlStrEqual(a, b);
}

ReaderPtr openReader(const std::string& text, const std::string& name)
{
    return ReaderPtr(
        xmlReaderForMemory(text.data(), static_cast<int>(text.size()), name.c_str(), nullptr, kReaderOptions));
}

// strtol-like base-10 port: leading C-locale blanks and a sign allowed, the whole text used.
bool parsePort(const std::string& text, long& port)
{
    size_t i = 0;
    while (i < text.size() && strchr(" \t\n\v\f\r", text[i]))
        ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        neg = text[i++] == '-';
    if (i >= text.size())
        return false;
    long v = 0;
    auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, 10);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
        return false;
    port = neg ? -v : v;
    return true;
}

class ConfigReader {
public:
    ConfigReader(UpdaterConfig& c, bool defaults) : m_config(c), m_bDefaults(defaults) {}

    bool handleRepository(xmlNode* e)
    {
        Repository repo;
        if (!xmlNodeAttribute(e, "id", repo.id)) {
            logMessage(ERROR, "no 'id' attribute in 'repository' element");
            return false;
        }
        if (repo.id == "vtqsix") {
            logMessage(DEBUG, "replacing repo ID '%s' by 'base' for backwards compatibility", repo.id.c_str());
            repo.id = "base";
        }
        std::string enabled;
        repo.enabled = !xmlNodeAttribute(e, "enabled", enabled) || enabled == "true";
        for (xmlNode* c = e->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || !sameNamespace(e, c))
                continue;
            if (isNamed(c, "name")) {
                if (!xmlNodeText(c, repo.name))
                    return false;
            } else if (isNamed(c, "location")) {
                if (!xmlNodeAttribute(c, "href", repo.location)) {
                    logMessage(ERROR, "no 'href' attribute in 'location' element");
                    return false;
                }
            }
        }
        if (repo.location.empty()) {
            logMessage(ERROR, "no URI for repository '%s'", repo.id.c_str());
            return false;
        }
        for (auto it = m_config.repositories.begin(); it != m_config.repositories.end(); ++it) {
            if (it->id != repo.id)
                continue;
            if (!it->replaceable) {
                logMessage(ERROR, "more than one repository with same ID");
                return false;
            }
            logMessage(DEBUG, "replacing default definition of repo '%s'", repo.id.c_str());
            m_config.repositories.erase(it);
            break;
        }
        repo.replaceable = m_bDefaults;
        m_config.repositories.push_back(repo);
        return true;
    }

    bool handleLog(xmlNode* e)
    {
        std::string level;
        if (xmlNodeAttribute(e, "level", level) && !level.empty())
            m_config.logLevel = parseLogLevel(level);
        for (xmlNode* c = e->children; c; c = c->next) {
            if (!isNamed(c, "logger") || !sameNamespace(e, c))
                continue;
            std::string type;
            if (!xmlNodeAttribute(c, "type", type))
                return false;
            if (type == "stderr") {
                m_config.logToStderr = true;
            } else if (type == "syslog") {
                std::string facility;
                bool have = false;
                for (xmlNode* f = c->children; f; f = f->next) {
                    if (!isNamed(f, "facility"))
                        continue;
                    if (!xmlNodeText(f, facility))
                        return false;
                    have = true;
                }
                if (!have)
                    return false;
                m_config.syslogFacility = parseSyslogFacility(facility);
                m_config.logToSyslog = true;
            } else {
                logMessage(DEBUG, "ignoring unknown '%s' logger type", type.c_str());
            }
        }
        return true;
    }

    static bool singleName(xmlNode* e, std::string& out)
    {
        std::vector<std::string> names;
        if (!readPackageNames(e->children, names, nullptr) || names.size() != 1)
            return false;
        out = names.front();
        return true;
    }

    bool handleProduct(xmlNode* e)
    {
        for (xmlNode* c = e->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || !sameNamespace(e, c))
                continue;
            if (isNamed(c, "name")) {
                if (!xmlNodeText(c, m_config.productName))
                    return false;
            } else if (isNamed(c, "packages")) {
                for (xmlNode* p = c->children; p; p = p->next) {
                    if (p->type != XML_ELEMENT_NODE || !sameNamespace(c, p))
                        continue;
                    bool ok = true;
                    if (isNamed(p, "release"))
                        ok = singleName(p, m_config.firmwareReleasePackage);
                    else if (isNamed(p, "fw-upgrade-pkg"))
                        ok = singleName(p, m_config.firmwareUpgradePackage);
                    else if (isNamed(p, "addons"))
                        ok = readPackageNames(p->children, m_config.addonPackages, &m_config.addonGroups);
                    else if (isNamed(p, "preliminary"))
                        ok = readPackageNames(p->children, m_config.preliminaryPackages, nullptr);
                    else if (isNamed(p, "repo-required"))
                        ok = readPackageNames(p->children, m_config.repoRequiredPackages, nullptr);
                    if (!ok)
                        return false;
                }
            }
        }
        return true;
    }

    bool handleUserAgent(xmlNode* e)
    {
        for (xmlNode* c = e->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || !sameNamespace(e, c))
                continue;
            if (isNamed(c, "base")) {
                if (!xmlNodeText(c, m_config.userAgentBase))
                    return false;
            } else if (isNamed(c, "prodname")) {
                if (!xmlNodeText(c, m_config.userAgentProductName))
                    return false;
            }
        }
        return true;
    }

private:
    UpdaterConfig& m_config;
    bool m_bDefaults;
};

} // namespace

void initConfig(UpdaterConfig& config)
{
    config = UpdaterConfig();
    config.syslogFacility = LOG_DAEMON;
    Repository usb;
    usb.id = "local-usb";
    usb.name = "Updates from local USB storage";
    usb.enabled = false;
    usb.replaceable = true;
    usb.location = SystemPaths::ms_strUsbUpdates;
    struct stat st;
    if (stat(SystemPaths::ms_strUsbUpdates.c_str(), &st) != 0 &&
        stat(SystemPaths::ms_strLegacyUsbUpdates.c_str(), &st) == 0) {
        usb.location = SystemPaths::ms_strLegacyUsbUpdates;
        logMessage(WARNING, "falling back to legacy USB update source '%s'", usb.location.c_str());
    }
    config.repositories.push_back(usb);
}

std::optional<std::string> readSettingsFile(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int e = errno;
            close(fd);
            errno = e;
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (text.size() + static_cast<size_t>(n) > kMaxSettingsFileBytes) {
            close(fd);
            errno = EFBIG;
            return std::nullopt;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

bool parseConfigFile(UpdaterConfig& config, const std::string& path, bool defaults)
{
    auto text = readSettingsFile(path);
    if (!text) {
        logMessage(ERROR, "could not open configuration file '%s'", path.c_str());
        return false;
    }
    if (!parseConfigText(config, *text, defaults, path))
        return false;
    if (!defaults)
        parseProxyFile(config, SystemPaths::ms_strProxyFile);
    return true;
}

bool parseConfigText(UpdaterConfig& config, const std::string& text, bool defaults, const std::string& name)
{
    ReaderPtr reader = openReader(text, name);
    if (!reader)
        return false;
    ConfigReader handler(config, defaults);
    int r;
    while ((r = xmlTextReaderRead(reader.get())) == 1) {
        if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT)
            continue;
        const char* elem = reinterpret_cast<const char*>(xmlTextReaderConstName(reader.get()));
        if (xmlTextReaderDepth(reader.get()) == 0) {
            if (strcmp(elem, "updater") != 0) {
                logMessage(ERROR, "bad top-level element, '%s' instead of 'updater'", elem);
                return false;
            }
            continue;
        }
        bool (ConfigReader::*handle)(xmlNode*) = nullptr;
        if (strcmp(elem, "repository") == 0)
            handle = &ConfigReader::handleRepository;
        else if (strcmp(elem, "log") == 0)
            handle = &ConfigReader::handleLog;
        else if (strcmp(elem, "product") == 0)
            handle = &ConfigReader::handleProduct;
        else if (strcmp(elem, "user-agent") == 0)
            handle = &ConfigReader::handleUserAgent;
        if (!handle)
            continue;
        xmlNode* node = xmlTextReaderExpand(reader.get());
        if (!node || !(handler.*handle)(node))
            return false;
    }
    return r == 0;
}

void parseProxyFile(UpdaterConfig& config, const std::string& path)
{
    auto text = readSettingsFile(path);
    if (!text) {
        if (errno == ENOENT) {
            logMessage(DEBUG, "no proxy configuration file '%s'", path.c_str());
        } else {
            std::string err = errnoText();
            logMessage(ERROR, "could not read proxy configuration file '%s' (%s)", path.c_str(), err.c_str());
        }
        return;
    }
    parseProxyText(config, *text);
}

void parseProxyText(UpdaterConfig& config, const std::string& text)
{
    ReaderPtr reader = openReader(text, "proxy configuration");
    if (!reader)
        return;
    int r = xmlTextReaderRead(reader.get());
    while (r == 1) {
        if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) {
            r = xmlTextReaderRead(reader.get());
            continue;
        }
        const char* elem = reinterpret_cast<const char*>(xmlTextReaderConstName(reader.get()));
        if (xmlTextReaderDepth(reader.get()) == 0) {
            if (strcmp(elem, "proxyconf") != 0) {
                logMessage(ERROR, "bad top-level element, '%s' instead of 'proxyconf'", elem);
                return;
            }
            r = xmlTextReaderRead(reader.get());
            continue;
        }
        if (strcmp(elem, "proxy") != 0) {
            r = xmlTextReaderRead(reader.get());
            continue;
        }
        xmlNode* node = xmlTextReaderExpand(reader.get());
        if (!node)
            return;
        if (!config.proxyServer.empty())
            logMessage(WARNING, "multiple proxy servers in configuration file, using last occurence");
        std::string server, portText, bypass;
        if (!xmlNodeAttribute(node, "server", server) || server.empty()) {
            logMessage(ERROR, "no 'server' attribute in 'proxy' element");
            return;
        }
        if (!xmlNodeAttribute(node, "port", portText) || portText.empty()) {
            logMessage(ERROR, "no 'port' attribute in 'proxy' element");
            return;
        }
        long port = -1;
        if (!parsePort(portText, port) || port < 0 || port > 65534) {
            logMessage(ERROR, "invalid port number '%s'", portText.c_str());
            return;
        }
        bool bypassOn =
            !(xmlNodeAttribute(node, "bypassLocalNetwork", bypass) && (bypass == "off" || bypass == "false"));
        config.proxyUser.clear();
        config.proxyPassword.clear();
        if (port == 0) {
            // Port 0 reaches nothing: every download would fail through it.
            logMessage(WARNING, "proxy '%s' has port 0, not using a proxy", server.c_str());
            config.proxyServer.clear();
            config.proxyPort = 0;
        } else {
            config.proxyServer = server;
            config.proxyPort = static_cast<uint16_t>(port);
            config.proxyBypassLocalNetwork = bypassOn;
            logMessage(DEBUG, "configured proxy '%s' port %u bypass %i", server.c_str(), config.proxyPort,
                       bypassOn ? 1 : 0);
            xmlNodeAttribute(node, "username", config.proxyUser);
            xmlNodeAttribute(node, "password", config.proxyPassword);
        }
        r = xmlTextReaderNext(reader.get());
    }
}

Repository* findRepository(UpdaterConfig& config, const std::string& id)
{
    for (auto& r : config.repositories)
        if (r.id == id)
            return &r;
    return nullptr;
}

bool xmlNodeText(xmlNode* element, std::string& text)
{
    if (!element->children) {
        logMessage(DEBUG, "no string list for node '%s'", name(element));
        return false;
    }
    xmlChar* s = xmlNodeListGetString(element->doc, element->children, 1);
    text = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return true;
}

bool xmlNodeAttribute(xmlNode* element, const char* attr, std::string& text)
{
    xmlChar* s = xmlGetNoNsProp(element, reinterpret_cast<const xmlChar*>(attr));
    if (!s) {
        logMessage(DEBUG, "no attribute '%s' for node '%s'", attr, name(element));
        return false;
    }
    text = reinterpret_cast<const char*>(s);
    xmlFree(s);
    return true;
}

bool readPackageNames(xmlNode* first, std::vector<std::string>& packages, std::vector<std::string>* groups)
{
    for (xmlNode* e = first; e; e = e->next) {
        bool isPackage = isNamed(e, "package");
        if (!isPackage && !isNamed(e, "group"))
            continue;
        for (xmlNode* c = e->children; c; c = c->next) {
            if (!isNamed(c, "name"))
                continue;
            std::string n;
            if (!xmlNodeText(c, n))
                return false;
            if (isPackage)
                packages.push_back(n);
            else if (groups)
                groups->push_back(n);
            else
                logMessage(WARNING, "ignoring package group named '%s' in config file line %hu", n.c_str(),
                           static_cast<unsigned short>(xmlGetLineNo(e)));
        }
    }
    return true;
}

} // namespace updater
