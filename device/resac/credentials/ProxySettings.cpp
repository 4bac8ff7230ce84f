#include "device/resac/credentials/ProxySettings.h"

#include "device/resac/ResAc.h"
#include "device/resac/ResourceFactory.h"
#include "device/resac/credentials/internal/XMLReaderProxy.h"
#include "utils/QOVSerial.h"
#include "utils/qovlog.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>

#include <vector>

static const qovlog::LoggerPtr s_log = qovlog::getLogger(Resource::loggerName(Resource::LOGGER_RESOURCE));

ProxySettings::ProxySettings()
{
    if (!QOVSerial::ms_strMainNetIface.empty())
        m_strMainInterface = QOVSerial::ms_strMainNetIface;
}

void ProxySettings::setCustomProxy(const std::string& scheme, const std::string& host, int port, bool bypassLocal,
                                   const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_bSystemProxy = false;
    m_oProxy = URI::Origin(scheme, host, static_cast<uint32_t>(port < 0 ? 0 : port));
    m_bBypassLocal = bypassLocal;
    m_strUser = user;
    m_strPassword = password;
    QOVLOG_INFO(s_log, "New Proxy: %s User '%s'", m_oProxy.toString().c_str(), user.c_str());
}

void ProxySettings::setUseSystemProxy()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_bSystemProxy = true;
}

void ProxySettings::setMainInterface(const std::string& name)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_strMainInterface = name;
}

bool ProxySettings::interfaceNetwork(const std::string& name, uint32_t& address, uint32_t& netmask)
{
    // getifaddrs lists every interface, whatever the gaps in their indices.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask || name != i->ifa_name)
            continue;
        address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        netmask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        found = true;
        break;
    }
    freeifaddrs(list);
    return found;
}

namespace {

std::vector<uint32_t> resolveIPv4(const std::string& host)
{
    std::vector<uint32_t> addrs;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), "80", &hints, &res) == 0) {
        for (addrinfo* a = res; a; a = a->ai_next)
            addrs.push_back(ntohl(reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
        freeaddrinfo(res);
    }
    return addrs;
}

} // namespace

std::vector<uint32_t> (*ProxySettings::ms_pfnResolve)(const std::string& host) = resolveIPv4;

bool ProxySettings::getProxyForURI(const URI::Origin& destination, URI::Origin& proxy, std::string& local,
                                   std::string* user, std::string* password)
{
    // A copy taken under the lock; the interface and name lookups below run without it.
    URI::Origin configured;
    bool bypassLocal;
    std::string mainInterface, proxyUser, proxyPassword;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_bSystemProxy || m_oProxy.getHostName().empty()) {
            local.clear();
            return false;
        }
        configured = m_oProxy;
        bypassLocal = m_bBypassLocal;
        mainInterface = m_strMainInterface;
        proxyUser = m_strUser;
        proxyPassword = m_strPassword;
    }
    local.clear();
    const std::string& host = destination.getHostName();
    if (host == "localhost" || host == "localhost." || host == "127.0.0.1" || host == "::1")
        return false;
    if (bypassLocal) {
        if (host.find('.') == std::string::npos)
            return false;
        uint32_t address = 0, netmask = 0;
        if (interfaceNetwork(mainInterface, address, netmask) && netmask != 0) {
            uint32_t network = address & netmask;
            std::vector<uint32_t> addrs = ms_pfnResolve(host);
            for (uint32_t a : addrs) {
                if ((a & netmask) != network)
                    continue;
                if (addrs.size() == 1)
                    return false;
                in_addr ia{htonl(a)};
                char text[INET_ADDRSTRLEN];
                local = inet_ntop(AF_INET, &ia, text, sizeof text) ? text : "";
            }
            if (!local.empty())
                return false;
        }
    }
    proxy = configured;
    if (user)
        *user = proxyUser;
    if (password)
        *password = proxyPassword;
    return true;
}

bool ProxySettings::applyXML(const std::string& xml, std::string& error)
{
    XMLReaderProxy reader(*this);
    return reader.read(xml, error);
}

void ProxySettings::loadProxyConfig(ResourceFactory* factory, const std::string& path)
{
    QOVLOG_DEBUG(s_log, "Using proxy file: '%s'", path.c_str());
    try {
        ResourceOptions options;
        options.freshness = ResourceOptions::FRESHNESS_FIXED;
        options.freshnessTime = 0;
        options.usage = ResourceOptions::USAGE_DATA;
        ResAcPtr file = factory->newResAc(URI::fromFileName(path), URI::fromString("qov://config/"), -1, options);
        file->setLogErrors(false);
        file->get(ResAc::GET_DEFAULT);
        XMLReaderProxy reader(*this);
        std::string error;
        if (!reader.read(file, error))
            QOVLOG_WARN(s_log, "Error reading proxy file '%s': %s", path.c_str(), error.c_str());
    } catch (const std::exception& e) {
        QOVLOG_WARN(s_log, "Error reading proxy file '%s': %s", path.c_str(), e.what());
    }
}
